/*
 * Converts text in the ANSI code page to UTF-8 by way of UTF-16; null or empty text succeeds with
 * an empty result.
 */
#include "core/string/utf.h"
#include "core/base/win32.h"

namespace Korvath {
namespace String {

bool AnsiToUtf8(char (&destination)[kAnsiToUtf8Size], const char* text) {
  destination[0] = 0;
  if (!text || !*text) return true;
  // This call only measures. Length -1 includes the terminator in the count, so `wide` ends up
  // terminated.
  int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  WideBuffer wide;
  if (units <= 0 || !wide.Resize(static_cast<uint32_t>(units))) return false;
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.Data(), units) != units) {
    destination[0] = 0;
    return false;
  }
  if (WideToUtf8(destination, kAnsiToUtf8Size, wide.Data()) != UTF_DONE) {
    destination[0] = 0;
    return false;
  }
  return true;
}

}  // namespace String
}  // namespace Korvath
