/*
 * Checks the masking of registered texts in memory and in a file. The fixture empties the
 * process-wide table before and after a test, so that no secret carries over to the next one.
 */
#include "core/debug/crash_secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Debug {
namespace {

class CrashSecrets : public ::testing::Test {
 protected:
  CrashSecrets() { detail::ClearCrashSecrets(); }
  ~CrashSecrets() override { detail::ClearCrashSecrets(); }
};

TEST_F(CrashSecrets, MasksEveryUtf8AndUtf16Copy) {
  ASSERT_TRUE(RegisterCrashSecret("tok-42"));
  std::string data = "a tok-42 b tok-42";
  // The UTF-16 form of the token, low byte first: 6 units, 12 bytes. "\000" is written out before
  // the digits because "\04" would be read as one octal escape.
  data.append(std::string("t\0o\0k\0-\0004\0002\0", 12));
  EXPECT_EQ(3u, MaskCrashSecrets(&data[0], data.size()));
  EXPECT_EQ(std::string("a ****** b ******") + std::string(12, '*'), data);
}

TEST_F(CrashSecrets, EmptyAndRepeatedSecretsAddNothing) {
  EXPECT_TRUE(RegisterCrashSecret(""));
  EXPECT_TRUE(RegisterCrashSecret("x1"));
  EXPECT_TRUE(RegisterCrashSecret("x1"));
  EXPECT_FALSE(RegisterCrashSecret(std::string(kMaxCrashSecretLength + 1, 'a').c_str()));
  // Two copies with no gap: the scan resumes right behind the first match.
  std::string data = "x1x1";
  EXPECT_EQ(2u, MaskCrashSecrets(&data[0], data.size()));
}

TEST_F(CrashSecrets, AFileIsMaskedAcrossItsChunks) {
  const std::string secret = "secret-token-0123456789";
  ASSERT_TRUE(RegisterCrashSecret(secret.c_str()));
  // One copy straddles the first chunk boundary, one sits at the very end.
  std::string data(65536 - 5, 'z');
  // The secret has 23 bytes. The first copy covers bytes 65531 to 65553, inside the first window
  // of 65536 + 46 bytes. The last one starts at 135554, so it is found in the third window, which
  // begins at 131072.
  data += secret + std::string(70000, 'y') + secret;
  TestSupport::TempFolder folder;
  const std::wstring path = folder.Wide() + L"\\dump.bin";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD wrote = 0;
  WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr);
  EXPECT_TRUE(MaskCrashSecretsInFile(file));
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string back(data.size(), 0);
  DWORD got = 0;
  ReadFile(file, &back[0], static_cast<DWORD>(back.size()), &got, nullptr);
  CloseHandle(file);
  ASSERT_EQ(data.size(), got);
  EXPECT_EQ(std::string::npos, back.find(secret));
  EXPECT_EQ(std::string(secret.size(), '*'), back.substr(65536 - 5, secret.size()));
  EXPECT_EQ(std::string(secret.size(), '*'), back.substr(back.size() - secret.size()));
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
