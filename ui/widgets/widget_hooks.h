// The process-wide hooks through which widgets resolve what their resources
// name: texts ("{Btn_Close}") and image names ("{WINDOW_BACKGROUND}").
//
// The controller sets both at construction, before the first screen is
// built, and clears them when it goes; tests swap them with
// Korvath::Util::ScopedOverride. GUI thread only. Unset hooks return the text
// unchanged.
#pragma once

#include <functional>
#include <string>

namespace ui {

using TextHook = std::function<std::string(const std::string& text)>;

TextHook& GetTextHook();
TextHook& GetAssetHook();

// The text hook's result for `text`; used when a widget refreshes its texts.
std::string ResolveWidgetText(const std::string& text);
// The asset hook's result for `name`; used when an image name is read.
std::string ResolveAssetName(const std::string& name);

}  // namespace ui
