/*
 * Checks the formatting of versions, the reading of a real program's version resource, and the
 * different results that the two readers leave behind on failure.
 */
#include "bootstrapper/security/file_version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace Bootstrapper {
namespace {

TEST(FileVersion, FormatsItsFourParts) {
  EXPECT_EQ("1.0.0.2810", FormatFileVersion({1, 0, 0, 2810}));
  EXPECT_EQ("65535.2.3.4", FormatFileVersion({65535, 2, 3, 4}));
}

TEST(FileVersion, ReadsTheVersionResourceOfAProgram) {
  FileVersion version;
  // The path and the expected text both come from the build and must describe the same program.
  ASSERT_TRUE(ReadFileVersion(VOIDMARCH_FAKE_AGENT_EXE_PATH, &version));
  EXPECT_EQ(VOIDMARCH_FAKE_AGENT_VERSION_TEXT, FormatFileVersion(version));

  TestSupport::TempFolder folder;
  const std::string text = folder.Utf8() + "\\plain.exe";
  {
    // The inner block closes the file, so its contents are written out before the version
    // functions open it.
    std::ofstream out(TestSupport::TempFolder::ToWide(text).c_str(), std::ios::binary);
    out << std::string(100, 'a');
  }
  struct Case {
    const char* label;
    std::string path;
  };
  for (const Case& c : {Case{"no version resource", text}, Case{"missing file", text + ".gone"},
                        Case{"a folder", folder.Utf8()}, Case{"empty path", ""}}) {
    SCOPED_TRACE(c.label);
    // Starts from nines so that the zeroing on failure can be seen.
    FileVersion read{9, 9, 9, 9};
    EXPECT_FALSE(ReadFileVersion(c.path, &read));
    EXPECT_EQ("0.0.0.0", FormatFileVersion(read));
    // GetFileVersion leaves its output alone on failure.
    FileVersion kept{9, 9, 9, 9};
    EXPECT_FALSE(GetFileVersion(c.path, &kept));
    EXPECT_EQ("9.9.9.9", FormatFileVersion(kept));
  }
  EXPECT_FALSE(GetFileVersion(VOIDMARCH_FAKE_AGENT_EXE_PATH, nullptr));
}

}  // namespace
}  // namespace Bootstrapper
