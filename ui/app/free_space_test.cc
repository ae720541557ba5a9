#include "ui/app/free_space.h"

#include <gtest/gtest.h>

#include "core/file/file.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(FreeSpaceForPath, AMissingInstallFolderCountsTheNearestExistingOne) {
  TestSupport::TempFolder temp;
  const uint64_t expected = Korvath::File::GetFreeSpace(temp.Utf8().c_str());
  ASSERT_GT(expected, 0u);
  const uint64_t found = Bootstrapper::GetFreeSpaceForPath(temp.Utf8() + "\\Games\\Voidmarch\\");
  // Another test may write meanwhile: the same volume, about the same figure.
  EXPECT_NEAR(static_cast<double>(found), static_cast<double>(expected), 64.0 * 1024 * 1024);
  EXPECT_EQ(Bootstrapper::GetFreeSpaceForPath("Q:no-such-root"), 0u);
}

}  // namespace
