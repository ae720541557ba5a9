/*
 * Tells whether a font face is installed by enumerating the fonts of that name and noting whether
 * the callback runs at all.
 */
#include "ui/font_presence.h"

#include <cwchar>

#include "core/system/win32.h"

namespace ui {
namespace {

int CALLBACK CountFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

}  // namespace

bool IsFontInstalled(const std::string& face) {
  LOGFONTW font = {};
  font.lfCharSet = DEFAULT_CHARSET;
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, face.c_str(), -1, font.lfFaceName,
                                        LF_FACESIZE);
  // An empty name would match every font. A name that does not fit LF_FACESIZE with its terminator
  // fails the conversion.
  if (face.empty() || units <= 0) return false;
  HDC screen = GetDC(nullptr);
  if (!screen) return false;
  bool found = false;
  EnumFontFamiliesExW(screen, &font, &CountFace, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace ui
