// ASCII-only case folding, independent of the C locale.
#pragma once

namespace Korvath {
namespace Ascii {

inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
inline char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

}  // namespace Ascii
}  // namespace Korvath
