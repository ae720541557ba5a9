#include "ui/resources/resource_data.h"

#include <cstring>

#include <gtest/gtest.h>

#include "ui/strings/font_presence.h"

namespace ui {
namespace {

TEST(ResourceDataTest, FindsResourcesWithoutRegardToCase) {
  const void* upper = nullptr;
  const void* lower = nullptr;
  size_t upperSize = 0, lowerSize = 0;
  ASSERT_TRUE(LoadResourceData(nullptr, L"STRINGS.BIN", "STRINGS", &upper, &upperSize));
  ASSERT_TRUE(LoadResourceData(GetModuleHandleW(nullptr), L"strings.bin", "strings", &lower, &lowerSize));
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(upperSize, lowerSize);
  EXPECT_EQ(0, std::memcmp(upper, "Str", 4));
}

TEST(ResourceDataTest, MissingResourcesGiveNothing) {
  const void* data = &data;
  size_t size = 7;
  EXPECT_FALSE(LoadResourceData(nullptr, L"NO.SUCH.RESOURCE", "STRINGS", &data, &size));
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(0u, size);
  EXPECT_FALSE(LoadResourceData(nullptr, L"STRINGS.BIN", "JSON", &data, &size));
  EXPECT_FALSE(LoadResourceData(nullptr, L"STRINGS.BIN", "\xff", &data, &size));  // not UTF-8
}

int CALLBACK TakeFirstFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM out) {
  char face[LF_FACESIZE * 3];
  WideCharToMultiByte(CP_UTF8, 0, font->lfFaceName, -1, face, sizeof face, nullptr, nullptr);
  *reinterpret_cast<std::string*>(out) = face;
  return 0;
}

TEST(FontPresenceTest, KnowsInstalledFacesOnly) {
  LOGFONTW any = {};
  any.lfCharSet = DEFAULT_CHARSET;
  std::string installed;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &any, &TakeFirstFace, reinterpret_cast<LPARAM>(&installed), 0);
  ReleaseDC(nullptr, screen);
  ASSERT_FALSE(installed.empty());
  EXPECT_TRUE(IsFontInstalled(installed));
  EXPECT_FALSE(IsFontInstalled("No Such Face 7f3a"));
  EXPECT_FALSE(IsFontInstalled(""));
  EXPECT_FALSE(IsFontInstalled(std::string(40, 'A')));  // longer than a face name
}

}  // namespace
}  // namespace ui
