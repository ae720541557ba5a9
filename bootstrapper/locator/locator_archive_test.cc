// The Locator's and the locale detection's archive queries over real archives.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/tests/tvk_fixture_builder.h"
#include "bootstrapper/locale/installed_locale.h"
#include "bootstrapper/locator/locator.h"
#include "bootstrapper/tests/locator_fixture.h"
#include "core/file/file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace Bootstrapper {
namespace {

using namespace BootstrapTest;

using ArchiveTest::Bytes;
using ArchiveTest::FixtureMember;

// Storage defaults to sectored, and the setup archive nested in the tome is the one member in
// these tests that asks for kRaw.
FixtureMember Member(const std::string& name, const Bytes& data,
                     ArchiveTest::MemberStorage storage = ArchiveTest::MemberStorage::kSectored) {
  FixtureMember m;
  m.name = name;
  m.data = data;
  m.storage = storage;
  return m;
}

// Copies the characters alone, without a terminating null, so "deDE" becomes exactly four bytes of
// member data.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An archive of `members` with a listfile naming them all.
Bytes Archive(const std::vector<FixtureMember>& members) {
  ArchiveTest::TvkFixtureBuilder builder;
  std::vector<std::string> names;
  for (const FixtureMember& m : members) {
    names.push_back(m.name);
    builder.Add(m);
  }
  // The listfile goes in after the loop because its content is the finished list of names. It does
  // not name itself.
  builder.Add(Member("(listfile)", ArchiveTest::ListfileBytes(names)));
  return builder.Build();
}

class LocatorArchiveTest : public LocatorFixture {
 protected:
  // A failed ASSERT_TRUE returns from this helper alone, so the calling test runs on and fails at
  // its own checks.
  void Write(const std::string& relative, const Bytes& bytes) {
    const std::string path = Path(relative);
    ASSERT_TRUE(Korvath::File::CreateParentDirectory(path.c_str()));
    // Truncation lets a test write the same path again with other content, as the product locale
    // test does three times. Binary mode keeps the archive's bytes unchanged.
    std::ofstream out(TestSupport::TempFolder::ToWide(path).c_str(),
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
};

// The locale comes from the Launcher.db packed inside the archive, since no loose Launcher.db is
// written next to Setup.exe.
TEST_F(LocatorArchiveTest, SetupArchiveBesideTheProcessGivesLocaleAndServiceFolder) {
  Write("media\\SetupWin.tvk", Archive({Member("Launcher.db", Text("deDE")),
                                        Member("Gamvora\\Agent.exe", Text("agent"))}));
  // The capture has to exist before the Locator opens the archive, or the "opened at" line would
  // be missed.
  TestSupport::LogCapture log;
  auto locator = Make({"--processpath=" + Path("media\\Setup.exe")});
  EXPECT_EQ("deDE", locator->GetDetectedLocale());
  EXPECT_EQ(Path("media\\SetupWin.tvk"), locator->GetSetupArchivePath());
  EXPECT_TRUE(log.Contains("I [Main] Setup archive (SetupWin.tvk) opened at " +
                           Path("media\\SetupWin.tvk")));
  const HTARCHIVE archive = locator->OpenSetupArchive();
  ASSERT_NE(0u, archive);
  // A second call gives the same handle, so the archive is opened once and then kept by the
  // Locator.
  EXPECT_EQ(archive, locator->OpenSetupArchive());
  EXPECT_TRUE(locator->SetupArchiveHasServiceFolder());
  std::string text;
  EXPECT_TRUE(Locator::ReadArchiveLauncherDb(archive, &text));
  EXPECT_EQ("deDE", text);
}

// Both names are near misses for the service folder: "Gamvora.txt" starts like it but has no
// separator after the name, and "Other\Gamvora" carries the name below another folder. Neither may
// count as an entry inside it.
TEST_F(LocatorArchiveTest, ServiceFolderNeedsAnEntryInsideIt) {
  Write("media\\SetupWin.tvk", Archive({Member("Gamvora.txt", Text("not a folder")),
                                        Member("Other\\Gamvora", Text("elsewhere"))}));
  auto locator = Make({"--processpath=" + Path("media\\Setup.exe")});
  ASSERT_NE(0u, locator->OpenSetupArchive());
  EXPECT_FALSE(locator->SetupArchiveHasServiceFolder());
  std::string text = "keep";
  // The archive opens but holds no Launcher.db, so the read itself is what fails here.
  EXPECT_FALSE(Locator::ReadArchiveLauncherDb(locator->OpenSetupArchive(), &text));
}

// With no SetupWin.tvk file beside Setup.exe, the Locator has to find it as a member of the tome.
// The inner archive is built first, as plain bytes, and then stored in the outer one.
TEST_F(LocatorArchiveTest, SetupArchiveInsideTheTomeStaysOpen) {
  const Bytes inner =
      Archive({Member("Launcher.db", Text("frFR")), Member("Gamvora\\a.txt", Text("a"))});
  Write("media\\Installer Tome 1.TVK",
        Archive({Member("SetupWin.tvk", inner, ArchiveTest::MemberStorage::kRaw),
                 Member("other.bin", Text("x"))}));
  TestSupport::LogCapture log;
  auto locator = Make({"--processpath=" + Path("media\\Setup.exe")});
  EXPECT_EQ("frFR", locator->GetDetectedLocale());
  EXPECT_TRUE(log.Contains("I [Main] Setup archive (SetupWin.tvk) opened from within " +
                           Path("media\\Installer Tome 1.TVK")));
  // The tome's handle is closed; the nested archive still reads.
  std::string text;
  EXPECT_TRUE(Locator::ReadArchiveLauncherDb(locator->OpenSetupArchive(), &text));
  EXPECT_EQ("frFR", text);
  EXPECT_TRUE(locator->SetupArchiveHasServiceFolder());
}

// Both files have names the Locator looks for, but neither opens as an archive. The handle stays
// 0, the folder query answers false for it, and no path is reported.
TEST_F(LocatorArchiveTest, FilesThatAreNotArchivesOpenNothing) {
  Write("media\\SetupWin.tvk", Text("not an archive at all"));
  Write("media\\Installer Tome 1.TVK", Text("nor this"));
  auto locator = Make({"--processpath=" + Path("media\\Setup.exe")});
  EXPECT_EQ(0u, locator->OpenSetupArchive());
  EXPECT_FALSE(locator->SetupArchiveHasServiceFolder());
  EXPECT_TRUE(locator->GetSetupArchivePath().empty());
}

// Takes one path through three states: no archive, an archive without the right member, and one
// with it. The first two must leave `out` as it was, which the "keep" value shows.
TEST_F(LocatorArchiveTest, ProductLocaleFromTheGamesDataArchive) {
  const std::string game = Path("game");
  std::string out = "keep";
  Write("game\\Mods\\Core.QV2Mod\\Base.QV2Data", Text("no archive"));
  EXPECT_FALSE(ReadProductLocale(game, out));
  // The member's text is a good locale, but it sits under another name and so does not count.
  Write("game\\Mods\\Core.QV2Mod\\Base.QV2Data", Archive({Member("Other.txt", Text("frFR"))}));
  EXPECT_FALSE(ReadProductLocale(game, out));
  EXPECT_EQ("keep", out);
  // The line end is dropped and the letter case put right, so "FRFR\r\n" comes out as "frFR".
  Write("game\\Mods\\Core.QV2Mod\\Base.QV2Data",
        Archive({Member("ProductLocale.txt", Text("FRFR\r\n"))}));
  EXPECT_TRUE(ReadProductLocale(game, out));
  EXPECT_EQ("frFR", out);
}

}  // namespace
}  // namespace Bootstrapper
