/*
 * Checks the locale detection against real temporary folders, a faked archive library and an
 * overridden HKEY_CURRENT_USER. GameFolder builds the folder skeleton, PutFile and MakeFolder fill
 * it, and ArchiveScope swaps the archive functions for ones that answer from FakeArchive's static
 * fields. A test that reads an archive needs both an ArchiveScope and a Base.QV2Data file on disk,
 * because the detection checks that the file exists before opening it. Several tests start `out`
 * as "keep" to show that a failed search does not write it.
 */
#include "bootstrapper/locale/installed_locale.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrapper/base/combine_path.h"
#include "bootstrapper/locator/locator.h"
#include "bootstrapper/settings/settings.h"
#include "core/security/tests/hkcu_override.h"
#include "core/base/win32.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace Bootstrapper {
namespace {

using TestSupport::TempFolder;

// CREATE_ALWAYS replaces an existing file, so a test can call this again with new content between
// two detections. A failed ASSERT_NE returns from this helper only; the calling test goes on.
void PutFile(const std::string& path, const std::string& content) {
  const std::wstring wide = TempFolder::ToWide(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

// CreateDirectoryW makes just the last level of a path, so a parent such as Mods has to be made
// before its sub-folder.
void MakeFolder(const std::string& path) {
  CreateDirectoryW(TempFolder::ToWide(path).c_str(), nullptr);
}

// A game folder with its own sub-folders.
class GameFolder {
 public:
  GameFolder() {
    MakeFolder(Path("Mods"));
    MakeFolder(Path("Mods\\Core.QV2Mod"));
    MakeFolder(Path("WTF"));
    MakeFolder(Path("Data"));
  }
  std::string Path(const std::string& relative) const { return folder_.Utf8() + "\\" + relative; }
  const std::string Root() const { return folder_.Utf8(); }

 private:
  TempFolder folder_;
};

// The archive library as the detection sees it: the base data archive opens
// when its file exists and holds one member with the given content.
struct FakeArchive {
  static bool present;
  static std::string content;
  static std::string openedPath;
  static uint32_t openedFlags;
  static int closes;
};
bool FakeArchive::present = false;
std::string FakeArchive::content;
std::string FakeArchive::openedPath;
// A value the detection does not pass, so a later 0 proves that openArchive was called.
uint32_t FakeArchive::openedFlags = 99;
int FakeArchive::closes = 0;

// The archive queries answer from FakeArchive while it lives.
class ArchiveScope {
 public:
  ArchiveScope() : api_(GetLocatorArchiveApi(), FakeApi()) {
    // Resets the fields the tests depend on, except the opened path and flags, which keep their
    // last value until a test clears them.
    FakeArchive::present = true;
    FakeArchive::content.clear();
    FakeArchive::closes = 0;
  }

 private:
  static LocatorArchiveApi FakeApi() {
    LocatorArchiveApi api = GetLocatorArchiveApi();
    api.openArchive = [](const char* path, uint32_t flags) -> HTARCHIVE {
      FakeArchive::openedPath = path;
      FakeArchive::openedFlags = flags;
      // A non-zero handle, since ReadProductLocale takes 0 as a failed open; loadFile checks that
      // the same 7 comes back.
      return 7;
    };
    api.loadFile = [](HTARCHIVE archive, const char* member, std::string* text) {
      if (archive != 7 || !FakeArchive::present || std::string(member) != "ProductLocale.txt")
        return false;
      *text = FakeArchive::content;
      return true;
    };
    api.closeArchive = [](HTARCHIVE) { ++FakeArchive::closes; };
    return api;
  }

  Korvath::Util::ScopedOverride<LocatorArchiveApi> api_;
};

// Builds the little-endian form by hand: FF FE, then the low byte of each unit before the high
// one, so 'd' becomes 64 00.
std::string Utf16WithMark(const std::wstring& text) {
  std::string bytes("\xFF\xFE", 2);
  for (wchar_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return bytes;
}

TEST(InstalledLocaleTest, KnownLocaleTakesTheTablesSpelling) {
  std::string out = "keep";
  EXPECT_TRUE(FindKnownLocale(GameDataLocales, "FRFR", out));
  EXPECT_EQ(out, "frFR");
  out = "keep";
  EXPECT_FALSE(FindKnownLocale(ConfigLocales, "enSG", out));
  EXPECT_FALSE(FindKnownLocale(GameDataLocales, "enCN", out));
  EXPECT_FALSE(FindKnownLocale(GameDataLocales, "frF", out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(FindKnownLocale(ConfigLocales, "entw", out));
  EXPECT_EQ(out, "enTW");
}

TEST(InstalledLocaleTest, ProductLocaleFileGivesAKnownLocale) {
  // The five-byte row splits its literal after FE because the hex escape would otherwise take the
  // d as another digit. In the last row the accented letter takes two UTF-8 bytes, so the four
  // bytes kept are those two plus "nU", which is no locale.
  const struct {
    std::string content;
    bool found;
    std::string locale;
  } cases[] = {
      {"frFR and more", true, "frFR"},
      {"FRFR", true, "frFR"},
      {"xxYY", false, ""},
      {Utf16WithMark(L"deDE\r\n"), true, "deDE"},
      {Utf16WithMark(L"dede"), true, "deDE"},
      // Shorter than a locale: nothing, and nothing read past the content.
      {"", false, ""},
      {"f", false, ""},
      {"frF", false, ""},
      {std::string("\xFF\xFE", 2), false, ""},
      {std::string("\xFF\xFE"
                   "d\0e",
                   5),
       false, ""},
      {Utf16WithMark(L"\u00e9nUS"), false, ""},
  };
  GameFolder game;
  PutFile(game.Path("Mods\\Core.QV2Mod\\Base.QV2Data"), "archive");
  ArchiveScope scope;
  for (const auto& c : cases) {
    FakeArchive::content = c.content;
    std::string out = "keep";
    EXPECT_EQ(ReadProductLocale(game.Root(), out), c.found) << c.content;
    EXPECT_EQ(out, c.found ? c.locale : "keep") << c.content;
  }
  EXPECT_EQ(FakeArchive::openedFlags, 0u);
  // Each case opens the archive once and must close it once, also when no locale is found.
  EXPECT_EQ(FakeArchive::closes, static_cast<int>(sizeof cases / sizeof cases[0]));
}

TEST(InstalledLocaleTest, ProductLocaleNeedsTheArchiveAndItsMember) {
  GameFolder game;
  ArchiveScope scope;
  FakeArchive::content = "deDE";
  std::string out;
  // No archive file: the archive is not even opened.
  FakeArchive::openedPath.clear();
  EXPECT_FALSE(ReadProductLocale(game.Root(), out));
  EXPECT_TRUE(FakeArchive::openedPath.empty());
  PutFile(game.Path("Mods\\Core.QV2Mod\\Base.QV2Data"), "archive");
  FakeArchive::present = false;
  EXPECT_FALSE(ReadProductLocale(game.Root(), out));
  // The archive opened but its member was missing, and the one close still happened.
  EXPECT_EQ(FakeArchive::closes, 1);
  // An archive that does not open.
  Korvath::Util::ScopedOverride<decltype(LocatorArchiveApi::openArchive)> noArchive(
      GetLocatorArchiveApi().openArchive, [](const char*, uint32_t) -> HTARCHIVE { return 0; });
  FakeArchive::present = true;
  EXPECT_FALSE(ReadProductLocale(game.Root(), out));
  EXPECT_TRUE(out.empty());
}

TEST(InstalledLocaleTest, AssetSearchTakesTheFirstLocaleInTableOrder) {
  GameFolder game;
  std::string out = "keep";
  EXPECT_FALSE(FindLocaleByAssets(game.Root(), out));
  EXPECT_EQ(out, "keep");
  PutFile(game.Path("Mods\\Core.QV2Mod\\ruRU.QV2Assets"), "");
  PutFile(game.Path("Mods\\Core.QV2Mod\\esMX.QV2Assets"), "");
  MakeFolder(game.Path("Mods\\Core.QV2Mod\\enGB.QV2Assets"));  // a folder does not count
  EXPECT_TRUE(FindLocaleByAssets(game.Root(), out));
  // esMX comes before ruRU in GameDataLocales, although ruRU was created first; enGB would win
  // over both if folders counted.
  EXPECT_EQ(out, "esMX");
}

TEST(InstalledLocaleTest, GameDataMethodFallsBackToAssetsForAnUnknownLocale) {
  GameFolder game;
  PutFile(game.Path("Mods\\Core.QV2Mod\\Base.QV2Data"), "archive");
  PutFile(game.Path("Mods\\Core.QV2Mod\\itIT.QV2Assets"), "");
  ArchiveScope scope;
  FakeArchive::content = "qqQQ";
  InstalledLocaleChoice choice{InstalledLocaleMethod::kProductThenAssets, ""};
  std::string out;
  EXPECT_TRUE(DetectInstalledGameLocale(choice, game.Root(), out));
  EXPECT_EQ(out, "itIT");
  FakeArchive::content = "plPL";
  EXPECT_TRUE(DetectInstalledGameLocale(choice, game.Root(), out));
  EXPECT_EQ(out, "plPL");
}

// Puts the locale line between two others and separates its parts with three spaces and a tab, so
// the pattern has to find it inside the text and accept mixed whitespace.
std::string LocaleLine(const char* locale) {
  return std::string("SET gxApi \"D3D9\"\r\nSET   locale\t\"") + locale + "\"\r\nSET x \"1\"\r\n";
}

TEST(InstalledLocaleTest, RankedRunOnceFilesAreReadFirst) {
  GameFolder game;
  // Ranks: RunOnce.wtf 4, runonce-other.wtf none, RUNONCE-LAUNCHER.WTF 2 after lower-casing. The
  // launcher file is read first whatever order the folder lists them in.
  PutFile(game.Path("WTF\\RunOnce.wtf"), LocaleLine("frFR"));
  PutFile(game.Path("WTF\\runonce-other.wtf"), LocaleLine("itIT"));
  PutFile(game.Path("WTF\\RUNONCE-LAUNCHER.WTF"), LocaleLine("deDE"));
  PutFile(game.Path("WTF\\Config.wtf"), LocaleLine("esES"));
  std::string out;
  EXPECT_TRUE(DetectConfigLocale(game.Root(), out));
  EXPECT_EQ(out, "deDE");
  // Without a locale line the launcher file gives way to the next rank.
  PutFile(game.Path("WTF\\RUNONCE-LAUNCHER.WTF"), "SET locale \"enSG\"\n");
  // enSG fits the pattern but is not in ConfigLocales, so the rank 2 file gives nothing and rank 4
  // answers.
  EXPECT_TRUE(DetectConfigLocale(game.Root(), out));
  EXPECT_EQ(out, "frFR");
  // An unranked run-once file comes after every ranked one.
  PutFile(game.Path("WTF\\RunOnce.wtf"), "");
  EXPECT_TRUE(DetectConfigLocale(game.Root(), out));
  EXPECT_EQ(out, "itIT");
  // Configuration files only when no run-once file names a locale.
  PutFile(game.Path("WTF\\runonce-other.wtf"), "SET locale \"frfr\"\n");
  // "frfr" lacks the two capitals the pattern asks for, so the last run-once file drops out as
  // well.
  EXPECT_TRUE(DetectConfigLocale(game.Root(), out));
  EXPECT_EQ(out, "esES");
}

TEST(InstalledLocaleTest, ConfigFilesNeedAConfigLocale) {
  GameFolder game;
  PutFile(game.Path("WTF\\Config.wtf"), "SET locale \"enSG\"\nSET locale \"ptBR\"\n");
  MakeFolder(game.Path("WTF\\Config-folder.wtf"));
  std::string out = "keep";
  // The first match decides, and enSG is no configuration locale.
  EXPECT_FALSE(DetectConfigLocale(game.Root(), out));
  EXPECT_EQ(out, "keep");
  // The length 7 keeps the NUL inside the string: four letters, the NUL and two bytes that are not
  // valid UTF-8. The match has to go on past them.
  PutFile(game.Path("WTF\\Config.wtf"), std::string("junk\0\xFF\xFE", 7) + "set locale \"ptBR\"");
  EXPECT_FALSE(DetectConfigLocale(game.Root(), out));  // the keyword is case-sensitive
  PutFile(game.Path("WTF\\Config.wtf"), std::string("junk\0\xFF\xFE", 7) + "SET locale \"ptBR\"");
  EXPECT_TRUE(DetectConfigLocale(game.Root(), out));
  EXPECT_EQ(out, "ptBR");
}

TEST(InstalledLocaleTest, LocaleDataFoldersAreTheLastResort) {
  GameFolder game;
  std::string out = "keep";
  EXPECT_FALSE(DetectConfigLocale(game.Root(), out));
  PutFile(game.Path("Data\\enUS"), "");  // a file does not count
  MakeFolder(game.Path("Data\\ruRU"));
  // enTW stands before ruRU in ConfigLocales, so creation order does not matter; enUS, earlier
  // still, is a file and is passed over.
  MakeFolder(game.Path("Data\\enTW"));
  EXPECT_TRUE(DetectConfigLocale(game.Root(), out));
  EXPECT_EQ(out, "enTW");
  PutFile(game.Path("WTF\\Config-2.wtf"), LocaleLine("koKR"));
  EXPECT_TRUE(DetectConfigLocale(game.Root(), out));
  EXPECT_EQ(out, "koKR");
}

TEST(InstalledLocaleTest, AGameFolderTooLongFindsNothing) {
  // 253 characters: with a separator and the 16 of Mods/Core.QV2Mod the path comes to 270, past
  // the 260 of MAX_PATH.
  const std::string folder = "C:\\" + std::string(250, 'a');
  std::string out = "keep";
  EXPECT_FALSE(DetectConfigLocale(folder, out));
  EXPECT_FALSE(FindLocaleByAssets(folder, out));
  ArchiveScope scope;
  EXPECT_FALSE(ReadProductLocale(folder, out));
  EXPECT_EQ(out, "keep");
}

bool SetLocaleValue(const wchar_t* key, const std::wstring& value) {
  // The size is in bytes and includes the terminator: koKR gives (4 + 1) * 2 = 10.
  return CoreTests::SetRawValue(key, L"Locale", REG_SZ, value.c_str(),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

TEST(InstalledLocaleTest, RegistryLocaleMustHaveFourCharacters) {
  CoreTests::ScopedHkcuOverride hkcu;
  ASSERT_TRUE(hkcu.ok());
  std::string out = "keep";
  // No value has been written yet; the failed read clears "keep", which the other methods would
  // leave.
  EXPECT_FALSE(ReadRegistryLocale("Grimhollow II", out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(SetLocaleValue(L"Software\\Korvath Works\\Grimhollow II", L"koKR"));
  EXPECT_TRUE(ReadRegistryLocale("Grimhollow II", out));
  EXPECT_EQ(out, "koKR");
  ASSERT_TRUE(SetLocaleValue(L"Software\\Korvath Works\\Grimhollow II", L"koKRx"));
  EXPECT_FALSE(ReadRegistryLocale("Grimhollow II", out));
  EXPECT_TRUE(out.empty());
}

TEST(InstalledLocaleTest, TheChosenMethodRuns) {
  CoreTests::ScopedHkcuOverride hkcu;
  ASSERT_TRUE(hkcu.ok());
  ASSERT_TRUE(SetLocaleValue(L"Software\\Korvath Works\\Voidmarch", L"zhTW"));
  GameFolder game;
  PutFile(game.Path("WTF\\Config.wtf"), LocaleLine("zhCN"));
  std::string out;
  EXPECT_TRUE(
      DetectInstalledGameLocale({InstalledLocaleMethod::kRegistry, "Voidmarch"}, game.Root(), out));
  EXPECT_EQ(out, "zhTW");
  EXPECT_TRUE(
      DetectInstalledGameLocale({InstalledLocaleMethod::kConfigFile, ""}, game.Root(), out));
  EXPECT_EQ(out, "zhCN");
  out = "keep";
  EXPECT_FALSE(DetectInstalledGameLocale({InstalledLocaleMethod::kNone, ""}, game.Root(), out));
  // No value was written for this key, so the read empties `out`; the zhTW expected at the end
  // must then come from the Settings call.
  EXPECT_FALSE(DetectInstalledGameLocale({InstalledLocaleMethod::kRegistry, "Ironvale III"},
                                         game.Root(), out));
  // The product's settings choose the registry key "Voidmarch".
  EXPECT_TRUE(Settings::GetInstance().DetectInstalledGameLocale(game.Root(), out));
  EXPECT_EQ(out, "zhTW");
}

}  // namespace
}  // namespace Bootstrapper
