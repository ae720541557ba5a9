/*
 * Checks the lookup against a face that the system itself reports, so the test depends on no
 * particular font, and then against names that must fail.
 */
#include "ui/drawing/font_presence.h"

#include <string>

#include <gtest/gtest.h>

#include "core/base/win32.h"
#include "ui/drawing/gdi_objects.h"

namespace ui {
namespace {

int CALLBACK TakeFirstFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM out) {
  // A UTF-16 unit takes at most 3 bytes in UTF-8, so 96 bytes hold a full name of 32 units with
  // its terminator.
  char face[LF_FACESIZE * 3];
  WideCharToMultiByte(CP_UTF8, 0, font->lfFaceName, -1, face, sizeof face, nullptr, nullptr);
  *reinterpret_cast<std::string*>(out) = face;
  return 0;
}

TEST(FontPresenceTest, KnowsInstalledFacesOnly) {
  // The face name stays empty, which asks GDI for all faces rather than one.
  LOGFONTW any = {};
  any.lfCharSet = DEFAULT_CHARSET;
  std::string installed;
  {
    const ScreenDC screen(GetDC(nullptr));
    EnumFontFamiliesExW(screen.Get(), &any, &TakeFirstFace, reinterpret_cast<LPARAM>(&installed),
                        0);
  }
  ASSERT_FALSE(installed.empty());
  EXPECT_TRUE(IsFontInstalled(installed));
  EXPECT_FALSE(IsFontInstalled("No Such Face 7f3a"));
  EXPECT_FALSE(IsFontInstalled(""));
  EXPECT_FALSE(IsFontInstalled(std::string(40, 'A')));  // longer than a face name
}

}  // namespace
}  // namespace ui
