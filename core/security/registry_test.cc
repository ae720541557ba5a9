/*
 * Checks the registry helpers against a redirected HKEY_CURRENT_USER, so the values they write do
 * not land in the user's own settings. Values go in through the helpers or through SetRawValue,
 * which plays another program that stores its text differently, and come back through the helpers
 * or GetRawValue. The lengths in the cases sit on the limits of the path buffer and of the string
 * read buffer, so a change to either constant means working them out again.
 */
#include "core/security/registry.h"

#include <string>

#include <gtest/gtest.h>

#include "core/security/tests/hkcu_override.h"

namespace {

using CoreTests::GetRawValue;
using CoreTests::SetRawValue;
using Korvath::Win32::BuildMakerKeyPath;
using Korvath::Win32::kMakerKeyPathSize;
using Korvath::Win32::QueryMakerRegistryValue;
using Korvath::Win32::ReadMakerRegistryString;
using Korvath::Win32::WriteMakerRegistryString;

// The override is a member, so each test gets its own. SetUp stops a test whose redirection failed
// before its body can write to the real registry.
class MakerRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hkcu_.ok()) << "RegOverridePredefKey failed"; }
  CoreTests::ScopedHkcuOverride hkcu_;
};

// Needs no fixture, as joining a path does not touch the registry.
TEST(MakerKeyPath, JoinsTheRootAndTheSubKeyOrFailsWithoutCutting) {
  const size_t rootLength = sizeof Korvath::Win32::kMakerKeyRoot - 1;
  char out[kMakerKeyPathSize];
  ASSERT_TRUE(BuildMakerKeyPath("Aldrune Launcher", out));
  EXPECT_STREQ("Software\\Korvath Works\\Aldrune Launcher", out);
  ASSERT_TRUE(BuildMakerKeyPath(nullptr, out));
  EXPECT_STREQ("Software\\Korvath Works\\", out);

  // The longest sub key that fits: 260 - 1 - 23 = 236 characters, giving a path of 259 and its
  // terminator.
  const std::string fits(kMakerKeyPathSize - 1 - rootLength, 'k');
  ASSERT_TRUE(BuildMakerKeyPath(fits.c_str(), out));
  EXPECT_EQ(kMakerKeyPathSize - 1, strlen(out));

  const std::string tooLong = fits + "k";
  EXPECT_FALSE(BuildMakerKeyPath(tooLong.c_str(), out));
  EXPECT_STREQ("", out);
}

TEST_F(MakerRegistry, StringsRoundTripAsUtf16WithoutTerminator) {
  ASSERT_TRUE(WriteMakerRegistryString("Aldrune Launcher", "Locale", "enUS"));
  std::string value;
  ASSERT_TRUE(ReadMakerRegistryString("Aldrune Launcher", "Locale", value));
  EXPECT_EQ("enUS", value);

  // Stored below the redirected HKEY_CURRENT_USER, as UTF-16 units (Wine's
  // registry adds the terminator that Windows leaves out).
  DWORD type = 0, size = 0;
  std::wstring raw;
  ASSERT_TRUE(GetRawValue(hkcu_.key(), L"Software\\Korvath Works\\Aldrune Launcher", L"Locale",
                          &type, &raw, &size));
  EXPECT_EQ(DWORD(REG_SZ), type);
  // 4 units make 8 bytes, or 10 with a terminator; the comparison below takes just the first 4
  // units for the same reason.
  EXPECT_TRUE(size == 8 || size == 10) << size;
  EXPECT_EQ(L"enUS", raw.substr(0, 4));

  // The literal is split because a hex escape takes in every hex digit that follows: the "a" of
  // "ais" would otherwise become part of \xa7.
  ASSERT_TRUE(WriteMakerRegistryString("Aldrune Launcher\\u4", "Region",
                                       "Fran\xc3\xa7"
                                       "ais"));
  ASSERT_TRUE(ReadMakerRegistryString("Aldrune Launcher\\u4", "Region", value));
  EXPECT_EQ(
      "Fran\xc3\xa7"
      "ais",
      value);
}

TEST_F(MakerRegistry, ReadsValuesOfOtherProgramsWithOrWithoutTerminator) {
  const wchar_t withNul[] = L"deDE";
  ASSERT_TRUE(
      SetRawValue(L"Software\\Korvath Works\\Game", L"Locale", REG_SZ, withNul, sizeof withNul));
  std::string value;
  ASSERT_TRUE(ReadMakerRegistryString("Game", "Locale", value));
  EXPECT_EQ("deDE", value);

  // 8 bytes store only "frFR". An "xx" in the result would mean that the size was ignored.
  ASSERT_TRUE(SetRawValue(L"Software\\Korvath Works\\Game", L"Locale", REG_SZ, L"frFRxx", 8));
  ASSERT_TRUE(ReadMakerRegistryString("Game", "Locale", value));
  EXPECT_EQ("frFR", value);
}

TEST_F(MakerRegistry, ValuesOfUpTo510CharactersRead) {
  const std::wstring text(510, L'b');
  // 510 * 2 + 2 = 1022 bytes, terminator included: exactly the room the reader offers.
  ASSERT_TRUE(SetRawValue(L"Software\\Korvath Works\\Game", L"Locale", REG_SZ, text.c_str(),
                          DWORD(text.size() * 2 + 2)));
  std::string value;
  ASSERT_TRUE(ReadMakerRegistryString("Game", "Locale", value));
  EXPECT_EQ(std::string(510, 'b'), value);
}

TEST_F(MakerRegistry, MissingOrOverlongValuesLeaveTheOutputUnchanged) {
  std::string value = "kept";
  EXPECT_FALSE(ReadMakerRegistryString("Nobody", "Locale", value));
  // Creates the key "Game", so the next read fails for the missing value and not for a missing
  // key.
  ASSERT_TRUE(WriteMakerRegistryString("Game", "Other", "x"));
  EXPECT_FALSE(ReadMakerRegistryString("Game", "Locale", value));

  const std::wstring longText(600, L'a');
  // 600 * 2 = 1200 bytes exceed the 1022 on offer, so the query fails before the output is
  // assigned.
  ASSERT_TRUE(SetRawValue(L"Software\\Korvath Works\\Game", L"Locale", REG_SZ, longText.c_str(),
                          DWORD(longText.size() * 2)));
  EXPECT_FALSE(ReadMakerRegistryString("Game", "Locale", value));
  EXPECT_EQ("kept", value);
}

TEST_F(MakerRegistry, KeyPathsThatDoNotFitFailInsteadOfBeingCut) {
  const std::string tooLong(kMakerKeyPathSize, 'k');
  // The 236 characters that a cut path would have kept. Finding no value there shows that the
  // refused write did not land under a shortened key.
  const std::string cut = tooLong.substr(0, kMakerKeyPathSize - 1 - 23);
  EXPECT_FALSE(WriteMakerRegistryString(tooLong.c_str(), "Locale", "enUS"));
  std::string value;
  EXPECT_FALSE(ReadMakerRegistryString(cut.c_str(), "Locale", value));

  DWORD type = 0, size = 0;
  char data[16];
  // Cleared first, so a nonzero code afterwards must come from the query.
  SetLastError(0);
  EXPECT_FALSE(QueryMakerRegistryValue(tooLong.c_str(), "Locale", &type, data, sizeof data, &size));
  EXPECT_NE(0u, GetLastError());
}

TEST_F(MakerRegistry, QueryReportsTypeAndSizeAndSetsTheRegistryError) {
  const DWORD one = 1;
  ASSERT_TRUE(SetRawValue(L"Software\\Korvath Works\\Gamvora", L"AnalyticsEnabled", REG_DWORD, &one,
                          sizeof one));
  DWORD type = 0, size = 0, data = 0;
  ASSERT_TRUE(
      QueryMakerRegistryValue("Gamvora", "AnalyticsEnabled", &type, &data, sizeof data, &size));
  EXPECT_EQ(DWORD(REG_DWORD), type);
  EXPECT_EQ(4u, size);
  EXPECT_EQ(1u, data);

  SetLastError(0);
  EXPECT_FALSE(QueryMakerRegistryValue("Gamvora", "Missing", &type, &data, sizeof data, &size));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  SetLastError(0);
  // A missing key gives the same code as a missing value, so callers cannot tell the two apart by
  // it.
  EXPECT_FALSE(QueryMakerRegistryValue("Nobody", "Missing", &type, &data, sizeof data, &size));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());

  // 20 characters take 40 bytes, ten times the room of the 4-byte `data`.
  ASSERT_TRUE(WriteMakerRegistryString("Gamvora", "Long", "more than four bytes"));
  SetLastError(0);
  EXPECT_FALSE(QueryMakerRegistryValue("Gamvora", "Long", &type, &data, sizeof data, &size));
  EXPECT_EQ(DWORD(ERROR_MORE_DATA), GetLastError());
}

}  // namespace
