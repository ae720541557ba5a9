// The font face of the interface texts.
#pragma once

#include <string>

namespace ui {

// The face of the font resource that the window registers.
constexpr const char kDefaultFace[] = "Korvath";

// The face that labels without a face of their own draw with; initially
// kDefaultFace. GUI thread.
const std::string& GetInterfaceFace();
void SetInterfaceFace(const std::string& face);

// Makes the current language's preferred installed face the interface face,
// or kDefaultFace when the language has none. GUI thread.
void ChooseInterfaceFace();

}  // namespace ui
