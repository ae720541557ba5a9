/*
 * Checks text from a manifest before it is used as a local path or as part of a URL. The checks
 * keep no state and answer only true or false; none repairs its input. Names are examined
 * component by component, locations from left to right by one moving index.
 */
#include "streaming/manifest/manifest_checks.h"

#include <cstdint>

#include "core/string/string.h"

namespace Korvath {
namespace Streaming {
namespace Manifests {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool HasControl(const std::string& text) {
  // The unsigned type matters: as signed values, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : text)
    if (IsControl(c)) return true;
  return false;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t length = String::Length(prefix);
  return text.size() >= length && String::EqualNoCaseN(text.c_str(), prefix, length);
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices, with any extension.
bool IsDeviceName(const std::string& component) {
  // Only the part before the first dot counts, so "nul.txt" is cut to "nul" and then matches
  // "NUL".
  std::string stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // COM1 to COM9 match, while "COM0" and the five-letter "COM10" do not.
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool IsValidUtf8(const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t value;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // The whole sequence must fit: E2 82 at the end of the text has 2 bytes left but needs 3, so
    // it is refused before reading past the end.
    if (length - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is overlong; ED A0 80 decodes to 0xD800, a
    // surrogate. Two-byte overlong forms were already stopped by the C2 lower bound.
    if ((extra == 2 && value < 0x800) || (extra == 3 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || HasControl(name)) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string::npos) return false;
  size_t start = 0;
  // The equal sign lets the empty component after a trailing separator be looked at; the loop then
  // ends because start becomes size + 1.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    if (IsDeviceName(component)) return false;
    // Windows drops trailing dots and blanks, so "..." and ".. " name the parent too.
    while (!component.empty() && (component.back() == ' ' || component.back() == '.'))
      component.pop_back();
    // The original length decides: ".." and "..." shrink to nothing from two or more characters
    // and are refused, while "." and the empty component of a doubled separator pass.
    if (component.empty() && end - start >= 2) return false;
    start = end + 1;
  }
  return true;
}

bool IsSafeUrlPiece(const std::string& piece) {
  for (unsigned char c : piece)
    if (IsControl(c) || c == ' ' || c == ':') return false;
  return true;
}

bool IsAllowedLocation(const std::string& location, bool allowLocalFiles) {
  if (HasControl(location)) return false;
  if (allowLocalFiles && StartsWithNoCase(location, "file://")) return true;
  size_t i;
  if (StartsWithNoCase(location, "http://"))
    i = 7;
  else if (StartsWithNoCase(location, "https://"))
    i = 8;
  else
    return false;
  const size_t hostStart = i;
  if (i < location.size() && location[i] == '[') {
    ++i;
    while (i < location.size() && (IsHostChar(location[i]) || location[i] == ':')) ++i;
    if (i >= location.size() || location[i] != ']') return false;
    ++i;
  } else {
    while (i < location.size() && IsHostChar(location[i])) ++i;
  }
  // No host characters were taken, as when a third slash follows the scheme.
  if (i == hostStart) return false;
  if (i < location.size() && location[i] == ':') {
    const size_t portStart = ++i;
    while (i < location.size() && location[i] >= '0' && location[i] <= '9') ++i;
    if (i == portStart || i - portStart > 5) return false;
  }
  // The path must start right after the host or port, so a user name with '@' is refused, and so
  // is a location without a path.
  if (i >= location.size() || location[i] != '/') return false;
  return location.find(' ', i) == std::string::npos;
}

bool IsInsideFolder(const std::string& path, const std::string& folder) {
  std::string base = folder;
  while (!base.empty() && base.back() == '\\') base.pop_back();
  if (path.size() < base.size() || !String::EqualNoCaseN(path.c_str(), base.c_str(), base.size()))
    return false;
  // The next character must be a separator, or "C:\data2" would pass as lying inside "C:\data".
  return path.size() == base.size() || path[base.size()] == '\\';
}

}  // namespace Manifests
}  // namespace Streaming
}  // namespace Korvath
