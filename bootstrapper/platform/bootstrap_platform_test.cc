/*
 * Runs the real hold and release on small files in a temp folder: a matching copy stays readable
 * but refuses writing and deletion until released, and a differing or missing copy is not held.
 */
#include "bootstrapper/platform/bootstrap_platform.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/win32.h"
#include "tests/support/temp_folder.h"

namespace Bootstrapper {
namespace {

using TestSupport::TempFolder;

class HeldCopy : public ::testing::Test {
 protected:
  void Write(const std::string& path, const std::string& text) {
    std::ofstream(TempFolder::ToWide(path).c_str(), std::ios::binary) << text;
  }
  // Must stay declared before the two paths, whose initializers use it.
  TempFolder folder;
  std::string source = folder.Utf8() + "\\source.exe";
  std::string copy = folder.Utf8() + "\\copy.exe";
};

TEST_F(HeldCopy, RefusesWritersAndDeletionWhileHeld) {
  Write(source, "program bytes");
  Write(copy, "program bytes");
  const BootstrapPlatform& platform = DefaultBootstrapPlatform();
  void* holder = platform.holdCopy(copy.c_str(), source.c_str());
  ASSERT_NE(nullptr, holder);
  const std::wstring wide = TempFolder::ToWide(copy);
  // The writer itself shares reading and writing, so the refusal comes from the holder's share
  // mode.
  HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(DeleteFileW(wide.c_str()));
  HANDLE reader =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  platform.releaseCopy(holder);
  // Deletion working again shows that the release closed the handle.
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
}

TEST_F(HeldCopy, ChangedCopyIsNotHeld) {
  Write(source, "program bytes");
  // Same length, with only the last byte different, so comparing sizes would not be enough.
  Write(copy, "program bytez");
  EXPECT_EQ(nullptr, DefaultBootstrapPlatform().holdCopy(copy.c_str(), source.c_str()));
  EXPECT_EQ(nullptr,
            DefaultBootstrapPlatform().holdCopy((copy + ".missing").c_str(), source.c_str()));
}

}  // namespace
}  // namespace Bootstrapper
