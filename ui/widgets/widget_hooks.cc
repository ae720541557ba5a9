#include "ui/widgets/widget_hooks.h"

namespace ui {
namespace {

TextHook& TextHookSlot() {
  static auto* hook = new TextHook();
  return *hook;
}

TextHook& AssetHookSlot() {
  static auto* hook = new TextHook();
  return *hook;
}

}  // namespace

void SetTextHook(TextHook hook) { TextHookSlot() = std::move(hook); }
void SetAssetHook(TextHook hook) { AssetHookSlot() = std::move(hook); }

std::string ResolveWidgetText(const std::string& text) {
  const TextHook& hook = TextHookSlot();
  return hook ? hook(text) : text;
}

std::string ResolveAssetName(const std::string& name) {
  const TextHook& hook = AssetHookSlot();
  return hook ? hook(name) : name;
}

}  // namespace ui
