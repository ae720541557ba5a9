/*
 * Checks that the embedded font can be registered and selected under the default face name, and
 * that a language without fonts falls back to that name.
 */
#include "ui/widgets/interface_face.h"

#include <gtest/gtest.h>

#include "ui/drawing/font_cache.h"
#include "ui/drawing/gdi_objects.h"
#include "ui/resources/resource_data.h"
#include "ui/strings/string_table.h"
#include "ui/tests/canvas.h"

namespace ui {
namespace {

using UiTest::Canvas;

// The embedded font registers and GDI then maps the interface face to it.
TEST(InterfaceFont, EmbeddedFontProvidesTheInterfaceFace) {
  const void* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(LoadResourceData(nullptr, L"KorvathReg.ttf", "FONT", &data, &size));
  DWORD fonts = 0;
  const FontResource added(
      AddFontMemResourceEx(const_cast<void*>(data), static_cast<DWORD>(size), nullptr, &fonts));
  ASSERT_NE(nullptr, added.Get());
  EXPECT_EQ(1u, fonts);
  Canvas canvas(4, 4);
  {
    SelectedObject selected(canvas.Dc(), GetFont(kDefaultFace, 13));
    wchar_t face[LF_FACESIZE] = {};
    // Asks GDI which face it really selected, since a missing font would be silently substituted.
    GetTextFaceW(canvas.Dc(), LF_FACESIZE, face);
    EXPECT_STREQ(L"Korvath", face);
  }
}

TEST(InterfaceFace, LanguagesWithoutFontsUseTheDefaultFace) {
  Bootstrapper::StringTable::Instance().SetLanguage("deDE");
  // A different face first, so the test fails if ChooseInterfaceFace changes nothing.
  SetInterfaceFace("Tahoma");
  ChooseInterfaceFace();
  EXPECT_EQ(kDefaultFace, GetInterfaceFace());
  // The table is shared by the process, so later tests would otherwise run in German.
  Bootstrapper::StringTable::Instance().SetLanguage("enUS");
}

}  // namespace
}  // namespace ui
