/*
 * Asks GDI to enumerate a face and reports whether the callback ran at least once.
 */
#include "ui/drawing/font_presence.h"

#include "core/base/win32.h"
#include "core/string/utf.h"
#include "ui/drawing/gdi_objects.h"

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
  // The name is converted straight into lfFaceName, which holds LF_FACESIZE units; a conversion
  // that does not finish counts as not installed.
  if (face.empty() || Korvath::String::Utf8ToUtf16(font.lfFaceName, LF_FACESIZE, face.c_str()) !=
                          Korvath::String::UTF_DONE) {
    return false;
  }
  const ScreenDC screen(GetDC(nullptr));
  if (!screen) return false;
  bool found = false;
  EnumFontFamiliesExW(screen.Get(), &font, &CountFace, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

}  // namespace ui
