// The screen descriptions embedded in the program.
#pragma once

#include <string>

namespace ui {

// The text of the resource `name` + ".json" of type "JSON" (the screen
// "bootstrap" is "screen.bootstrap"); empty when it is missing. Any thread.
std::string LoadScreenJson(const std::string& name);

// Whether the program holds the screen "interstitial". Any thread.
bool HasInterstitialScreen();

}  // namespace ui
