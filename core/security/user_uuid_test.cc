/*
 * Runs the identifier functions against a redirected HKEY_CURRENT_USER, so that each fixture test
 * starts without a stored value. SetRawValue plants types and lengths that the library itself
 * would not write, the library reads or replaces them, and Stored shows what the registry then
 * holds. The UUID text test needs no fixture because it does not touch the registry.
 */
#include "core/security/user_uuid.h"

#include <ctype.h>

#include <string>

#include <gtest/gtest.h>

#include "core/security/tests/hkcu_override.h"

namespace {

using namespace Korvath::Win32;
using CoreTests::GetRawValue;
using CoreTests::SetRawValue;

// Spelled out instead of built by the library, so a change of the library's path makes these tests
// fail.
const wchar_t kKey[] = L"Software\\Korvath Works\\Korvath Error";

// isxdigit accepts both cases, so lower-case letters are refused separately. The casts matter
// because the ctype functions are undefined for negative char values.
bool IsUuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!isxdigit(static_cast<unsigned char>(c)) || islower(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

class UserUuid : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so nothing is written to the user's
  // real key.
  void SetUp() override { ASSERT_TRUE(hkcu_.ok()) << "RegOverridePredefKey failed"; }
  std::wstring Stored(DWORD* type = nullptr) {
    DWORD t = 0;
    std::wstring data;
    if (!GetRawValue(HKEY_CURRENT_USER, kKey, L"UserUUID", &t, &data, nullptr)) return L"<none>";
    if (type) *type = t;
    return data;
  }
  CoreTests::ScopedHkcuOverride hkcu_;
};

TEST(UuidString, IsUpperCaseEightFourFourFourTwelveAndNew) {
  char a[kUuidBufferSize], b[kUuidBufferSize];
  ASSERT_TRUE(CreateUuidString(a));
  ASSERT_TRUE(CreateUuidString(b));
  EXPECT_TRUE(IsUuidText(a)) << a;
  EXPECT_STRNE(a, b);
}

TEST_F(UserUuid, AMissingIdentifierIsCreatedStoredWithItsTerminatorAndKept) {
  const std::string first = GetUserUuid();
  EXPECT_TRUE(IsUuidText(first)) << first;
  DWORD type = 0;
  const std::wstring stored = Stored(&type);
  EXPECT_EQ(DWORD(REG_SZ), type);
  ASSERT_EQ(37u, stored.size());  // the terminator is stored too
  EXPECT_EQ(L'\0', stored.back());
  // A second call has to find the stored text; creating again would give a different UUID.
  EXPECT_EQ(first, GetUserUuid());
}

TEST_F(UserUuid, AnEmptyTextOrAValueOfAnotherTypeIsReplaced) {
  // Two zero bytes are a lone UTF-16 terminator and read as empty text; REG_BINARY reads
  // successfully but converts nothing. Both must end in a new REG_SZ value.
  const struct {
    DWORD type;
    std::string data;
  } cases[] = {{REG_SZ, std::string(2, '\0')}, {REG_SZ, ""}, {REG_BINARY, "\x01\x02\x03"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(SetRawValue(kKey, L"UserUUID", c.type, c.data.data(), DWORD(c.data.size())));
    const std::string id = GetUserUuid();
    EXPECT_TRUE(IsUuidText(id)) << id;
    DWORD type = 0;
    Stored(&type);
    EXPECT_EQ(DWORD(REG_SZ), type);
  }
}

TEST_F(UserUuid, ADwordReadsAsDecimalAndIsNotReplaced) {
  const DWORD seven = 7;
  ASSERT_TRUE(SetRawValue(kKey, L"UserUUID", REG_DWORD, &seven, sizeof seven));
  EXPECT_EQ("7", GetUserUuid());
  DWORD type = 0;
  Stored(&type);
  EXPECT_EQ(DWORD(REG_DWORD), type);

  // Above INT32_MAX: printed as signed, this would come out as -294967296.
  const DWORD big = 4000000000u;
  ASSERT_TRUE(SetRawValue(kKey, L"UserUUID", REG_DWORD, &big, sizeof big));
  EXPECT_EQ("4000000000", GetUserUuid());
}

TEST_F(UserUuid, StringsAreReadOnlyAsFarAsStoredAndCutTo63Bytes) {
  // Written by another program without a terminator, followed in the
  // registry's copy by nothing: only the stored units count.
  const wchar_t text[] = L"ABCDEFGH";
  // The size is in bytes, so 8 stores four UTF-16 units.
  ASSERT_TRUE(SetRawValue(kKey, L"UserUUID", REG_SZ, text, 8));
  EXPECT_EQ("ABCD", GetUserUuid());

  // An odd byte count drops the half unit.
  ASSERT_TRUE(SetRawValue(kKey, L"UserUUID", REG_SZ, text, 7));
  EXPECT_EQ("ABC", GetUserUuid());

  const std::wstring longText(100, L'Z');
  ASSERT_TRUE(SetRawValue(kKey, L"UserUUID", REG_SZ, longText.c_str(), DWORD(longText.size() * 2)));
  char out[kUuidBufferSize];
  ASSERT_TRUE(ReadUserUuid(out));
  EXPECT_EQ(std::string(63, 'Z'), out);
}

TEST_F(UserUuid, ReadingAMissingValueFailsAndLeavesTheBuffer) {
  char out[kUuidBufferSize] = "unchanged";
  EXPECT_FALSE(ReadUserUuid(out));
  EXPECT_STREQ("unchanged", out);
}

TEST_F(UserUuid, StoreWritesTheTextAsUtf16) {
  // The two UTF-8 bytes c3 a9 become the single unit U+00E9, so six units and a terminator are
  // stored.
  ASSERT_TRUE(StoreUserUuid("0123-\xc3\xa9"));
  EXPECT_EQ(std::wstring(L"0123-\u00e9") + L'\0', Stored());
  char out[kUuidBufferSize];
  ASSERT_TRUE(ReadUserUuid(out));
  EXPECT_STREQ("0123-\xc3\xa9", out);
}

}  // namespace
