/*
 * Each hook is a heap object made on first use and never deleted, so a reference to it stays valid
 * even during exit.
 */
#include "ui/widgets/widget_hooks.h"

namespace ui {

TextHook& GetTextHook() {
  static auto* hook = new TextHook();
  return *hook;
}

TextHook& GetAssetHook() {
  static auto* hook = new TextHook();
  return *hook;
}

std::string ResolveWidgetText(const std::string& text) {
  const TextHook& hook = GetTextHook();
  return hook ? hook(text) : text;
}

std::string ResolveAssetName(const std::string& name) {
  const TextHook& hook = GetAssetHook();
  return hook ? hook(name) : name;
}

}  // namespace ui
