// Building screens from their JSON resources ("screen." + name + ".json").
//
// GUI thread only. The text and asset hooks (widget_hooks.h) must be set
// before the first screen is built.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/screens/screen.h"
#include "ui/widgets/selectable.h"

namespace ui {

// The launch options the "install" screen offers: option key → text key.
using LaunchOptionsSource = std::function<std::map<std::string, std::string>()>;
// Set by the program's parts; unset means no options. Tests swap it with
// Korvath::Util::ScopedOverride.
LaunchOptionsSource& GetLaunchOptionsSource();

// The screen `name` from its resource, with the generated content of
// "language" (one radio button per offered locale) and "install" (one per
// launch option). A missing or malformed resource gives a screen without
// widgets. Never null.
std::unique_ptr<Screen> BuildScreen(const std::string& name);

// The same from a JSON text instead of the resource.
std::unique_ptr<Screen> BuildScreenFromText(const std::string& name, const std::string& text);

// Creates one radio button per value from the panel's template, attached to
// the panel's selector, labelled texts[value] (or the value), appended to
// the screen, indexed under the value, and laid out row by row inside the
// panel's width from its top-left corner.
void FillRadioButtonPanel(RadioButtonPanel& panel, Screen& screen,
                          const std::vector<std::string>& values,
                          const std::map<std::string, std::string>& texts);

}  // namespace ui
