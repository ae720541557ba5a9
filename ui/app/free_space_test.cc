#include "ui/app/free_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file/file.h"
#include "core/file/win32_platform.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace {

// The volume is played by the seam, so other processes writing to the real
// disk cannot move the figure.
std::vector<std::wstring> g_queries;
BOOL WINAPI FakeFreeSpace(LPCWSTR directory, PULARGE_INTEGER available, PULARGE_INTEGER,
                          PULARGE_INTEGER) {
  g_queries.push_back(directory ? directory : L"");
  available->QuadPart = 987654321012ULL;
  return TRUE;
}

TEST(FreeSpaceForPath, AMissingInstallFolderCountsTheNearestExistingOne) {
  TestSupport::TempFolder temp;
  g_queries.clear();
  Korvath::File::Win32FilePlatform platform = Korvath::File::GetWin32FilePlatform();
  platform.getDiskFreeSpaceEx = &FakeFreeSpace;
  Korvath::Util::ScopedOverride<Korvath::File::Win32FilePlatform> swap(
      Korvath::File::GetWin32FilePlatform(), platform);
  const uint64_t found = Bootstrapper::GetFreeSpaceForPath(temp.Utf8() + "\\Games\\Voidmarch\\");
  const uint64_t none = Bootstrapper::GetFreeSpaceForPath("Q:no-such-root");
  EXPECT_EQ(987654321012ULL, found);
  ASSERT_FALSE(g_queries.empty());
  // The nearest folder that exists: the missing ones are not asked for.
  EXPECT_EQ(std::wstring::npos, g_queries[0].find(L"Games"));
  EXPECT_EQ(0u, none);
}

}  // namespace
