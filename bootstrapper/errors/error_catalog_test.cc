/*
 * Checks the shipped catalogs, the blob parser and the registry against the real compiled-in data.
 * The first tests build catalogs directly and pin codes, locales, texts and locale selection; the
 * blob tests feed cut or altered data and switch locales during lookups. The lint tests walk the
 * locales and compare translations with enUS. The registry tests go through the string table and
 * the loaded catalogs, both shared by the whole process, so their fixture sets the language before
 * loading and unloads afterwards.
 */
#include "bootstrapper/errors/error_catalog.h"

#include <cstring>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bootstrapper/errors/error_catalog_data.h"
#include "ui/strings/string_table.h"

namespace Bootstrapper {
namespace {

// In directory order, because GetLocales returns the entries as stored and the comparison is
// exact.
const std::vector<std::string> kDirectory = {"deDE", "enGB", "enUS", "esES", "esMX", "frFR",
                                             "itIT", "jaJP", "koKR", "plPL", "ptBR", "ptPT",
                                             "ruRU", "thTH", "zhCN", "zhTW"};

// Each test gets two new catalogs that start on enUS, so a locale selected in one test does not
// reach the next.
class CatalogTest : public ::testing::Test {
 protected:
  ErrorCatalog bts_{kBtsCatalogData, kBtsCatalogSize};
  ErrorCatalog agt_{kAgtCatalogData, kAgtCatalogSize};
};

TEST_F(CatalogTest, HoldsTheCodesAndLocalesOfEachCatalog) {
  EXPECT_EQ("BTS", bts_.GetId());
  EXPECT_EQ("AGT", agt_.GetId());
  EXPECT_EQ((std::vector<int32_t>{10, 11, 12, 13, 14, 15, 16, 35, 36, 37, 40,  41,   50,
                                  51, 52, 53, 54, 55, 70, 71, 72, 73, 74, 75,  76,   77,
                                  78, 79, 80, 81, 82, 90, 91, 92, 93, 94, 100, 1001, 2000}),
            bts_.GetCodes());
  EXPECT_EQ(97u, agt_.GetCodes().size());
  // The agent catalog has no text for 2600; the fallback tests further down depend on that gap.
  EXPECT_EQ(nullptr, agt_.GetMessage(2600));
  EXPECT_NE(nullptr, agt_.GetMessage(3003));
  EXPECT_EQ(kDirectory, bts_.GetLocales());
  EXPECT_EQ(kDirectory, agt_.GetLocales());
  for (const ErrorCatalog* catalog : {&bts_, &agt_}) {
    // These compare table addresses, not texts: equal pointers show that the two directory entries
    // share one table.
    EXPECT_EQ(catalog->FindLocaleTable("enUS"), catalog->FindLocaleTable("enGB"));
    EXPECT_EQ(catalog->FindLocaleTable("ptBR"), catalog->FindLocaleTable("ptPT"));
    EXPECT_NE(catalog->FindLocaleTable("enUS"), catalog->FindLocaleTable("deDE"));
  }
}

TEST_F(CatalogTest, KeepsTheEnUSTextsExactly) {
  EXPECT_STREQ("Your hard drive is full! Please clear some space and try again.",
               bts_.GetMessage(12));
  EXPECT_STREQ(
      "We're trying to patch a file that is currently in use (\"{filename}\"). Please try closing "
      "the program "
      "and try again. If you see this error again, you may need to reinstall Gamvora.",
      bts_.GetMessage(13));
  // Different codes may carry the same text, so a message does not identify its code.
  EXPECT_STREQ(bts_.GetMessage(70), bts_.GetMessage(82));
  EXPECT_STREQ(bts_.GetMessage(71), bts_.GetMessage(78));
  EXPECT_STREQ("Whoops! Looks like something broke. Error Code: {error_code}",
               bts_.GetMessage(1001));
  EXPECT_STREQ(
      "We're trying to patch \"{filename}\" but it's running so we can't.  Please close it and try "
      "again.",
      agt_.GetMessage(2602));
  // The three escaped bytes are the UTF-8 form of the curly apostrophe U+2019. The last escape
  // ends before the "t" because that is not a hex digit.
  EXPECT_STREQ(
      "We weren\xe2\x80\x99t able to contact the server. Please check your internet connection and "
      "try again.",
      agt_.GetMessage(2201));
  // GetMessage returns the stored form, so the line breaks are still a backslash and an "n" here
  // and the placeholders are unfilled.
  EXPECT_STREQ(
      "We can't install {game_name} because your operating system doesn't meet the minimum specs "
      "to run "
      "it.\\n\\nYour OS: {current_spec}\\nMinimum: {min_spec}",
      agt_.GetMessage(2511));
  EXPECT_STREQ("(enUS) PH AGT_ERROR_PID_NOT_FOUND (2501)", agt_.GetMessage(2501));
}

TEST_F(CatalogTest, SelectsLocalesByTheirFirstFourCharacters) {
  const std::string enUS = bts_.GetMessage(12);
  bts_.SelectLocale("enGB");
  EXPECT_EQ(enUS, bts_.GetMessage(12));
  // An unknown locale keeps the table selected before it, here the one enGB shares with enUS.
  bts_.SelectLocale("xxXX");
  EXPECT_EQ(enUS, bts_.GetMessage(12));
  bts_.SelectLocale("deDE-extra");
  const std::string deDE = bts_.GetMessage(12);
  EXPECT_NE(enUS, deDE);
  bts_.SelectLocale("de");  // too short to name a locale
  EXPECT_EQ(deDE, bts_.GetMessage(12));
  EXPECT_EQ(nullptr, bts_.FindLocaleTable("enU"));
  EXPECT_EQ(nullptr, bts_.FindLocaleTable(""));
}

TEST(CatalogBlobTest, AMalformedBlobGivesNoMessages) {
  // Cuts the blob at every length below 400, then at every 97th. With 39 codes and 16 locales the
  // header, codes and directory end at 12 + 156 + 128 = 296, so each cut inside them is tried.
  for (size_t n = 0; n < kBtsCatalogSize; n += n < 400 ? 1 : 97) {
    ErrorCatalog catalog(kBtsCatalogData, n);
    ASSERT_EQ(nullptr, catalog.GetMessage(12)) << n;
    ASSERT_TRUE(catalog.GetCodes().empty()) << n;
  }
  // A writable copy of the const data; the catalog keeps pointers into it, so it has to outlive
  // the one built below.
  std::vector<uint8_t> bad(kBtsCatalogData, kBtsCatalogData + kBtsCatalogSize);
  bad[8] = 0xff;  // code count far beyond the data
  EXPECT_EQ(nullptr, ErrorCatalog(bad.data(), bad.size()).GetMessage(12));
}

// Both expected texts are fetched before the second thread starts. After that one thread only
// switches locales and the other only looks up, so each text seen must be wholly one or the other.
TEST(CatalogBlobTest, RebindingNeverRacesALookup) {
  ErrorCatalog catalog(kBtsCatalogData, kBtsCatalogSize);
  catalog.SelectLocale("deDE");
  const std::string deDE = catalog.GetMessage(12);
  catalog.SelectLocale("frFR");
  const std::string frFR = catalog.GetMessage(12);
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (int i = 0; i < 20000; ++i) catalog.SelectLocale(i % 2 ? "deDE" : "frFR");
    stop = true;
  });
  std::set<std::string> seen;
  while (!stop) seen.insert(catalog.GetMessage(12));
  // Joined before the results are checked, because the thread uses catalog and stop by reference.
  switcher.join();
  for (const std::string& text : seen) EXPECT_TRUE(text == deDE || text == frFR) << text;
}

// The catalogs as the program checks them before they ship: every code has
// a text in every locale, and a translation names the placeholders and
// line breaks of its enUS text.
TEST(CatalogLintTest, EveryCodeHasATextWithThePlaceholdersOfEnUS) {
  // Matches a name of letters and underscores in braces, with an optional ":bytes" or ":bps"
  // suffix that counts as part of the placeholder.
  const std::regex placeholder("\\{[A-Za-z_]+(:bytes|:bps)?\\}");
  // A multiset ignores order, which a translation may change, but counts repeats. Agent message
  // 2511 gives {game_name}, {current_spec}, {min_spec} and three line break marks.
  auto marks = [&](const std::string& text) {
    std::multiset<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it)
      found.insert(it->str());
    for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 2))
      found.insert("\\n");
    return found;
  };
  for (const auto& blob : {std::make_pair(kBtsCatalogData, kBtsCatalogSize),
                           std::make_pair(kAgtCatalogData, kAgtCatalogSize)}) {
    ErrorCatalog catalog(blob.first, blob.second);
    // Stays on the enUS table its constructor selected while the other catalog moves through the
    // locales.
    ErrorCatalog enUS(blob.first, blob.second);
    for (const std::string& locale : catalog.GetLocales()) {
      catalog.SelectLocale(locale);
      for (int32_t code : catalog.GetCodes()) {
        const char* text = catalog.GetMessage(code);
        // An ASSERT, because strlen and marks below cannot take a null pointer.
        ASSERT_NE(nullptr, text);
        EXPECT_GT(std::strlen(text), 0u) << catalog.GetId() << " " << code << " " << locale;
        EXPECT_EQ(marks(enUS.GetMessage(code)), marks(text))
            << catalog.GetId() << " " << code << " " << locale;
      }
    }
  }
}

// An enUS text left untranslated under one of these locales fails here, even where the placeholder
// check above would accept it.
TEST(CatalogLintTest, OfferedLocalesAreTranslated) {
  ErrorCatalog enUS(kBtsCatalogData, kBtsCatalogSize);
  ErrorCatalog other(kBtsCatalogData, kBtsCatalogSize);
  for (const char* locale : {"deDE", "esES", "frFR", "itIT"}) {
    other.SelectLocale(locale);
    for (int32_t code : enUS.GetCodes()) {
      EXPECT_STRNE(enUS.GetMessage(code), other.GetMessage(code)) << code << " " << locale;
    }
  }
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the load, which takes the catalogs' locale from the string table's current
    // language.
    StringTable::Instance().SetLanguage("enUS");
    LoadErrorCatalogs();
  }
  void TearDown() override { UnloadErrorCatalogs(); }
};

TEST_F(RegistryTest, BindsToTheInterfaceLanguage) {
  EXPECT_EQ("enUS", GetErrorCatalogLocale());
  EXPECT_EQ("Your hard drive is full! Please clear some space and try again.",
            GetBootstrapperErrorMessage(12, {}));
  StringTable::Instance().SetLanguage("deDE");
  // Loading again without unloading replaces both catalogs and picks up the new language.
  LoadErrorCatalogs();
  EXPECT_EQ("deDE", GetErrorCatalogLocale());
  EXPECT_EQ("Deine Festplatte ist voll! Bitte schaffe etwas Platz und versuche es erneut.",
            GetBootstrapperErrorMessage(12, {}));
  // Rebinds the loaded catalogs only; the string table is still on deDE afterwards.
  SelectErrorCatalogsLocale("frFR");
  EXPECT_EQ("frFR", GetErrorCatalogLocale());
  EXPECT_EQ("Votre disque dur est plein ! Libérez de l'espace et réessayez.",
            GetBootstrapperErrorMessage(12, {}));
  // The string table is shared by the process and TearDown does not reset its language.
  StringTable::Instance().SetLanguage("enUS");
}

TEST_F(RegistryTest, FillsPlaceholdersFromTheDetails) {
  // The detail named "unused" matches no placeholder and leaves no trace in the text.
  EXPECT_EQ(
      "We're trying to patch a file that is currently in use (\"C:/Games/x.exe\"). Please try "
      "closing the program "
      "and try again. If you see this error again, you may need to reinstall Gamvora.",
      GetBootstrapperErrorMessage(13, {{"filename", "C:/Games/x.exe"}, {"unused", "y"}}));
  EXPECT_NE(std::string::npos, GetBootstrapperErrorMessage(13, {}).find("(\"{filename}\")"));
  EXPECT_EQ("Whoops! Looks like something broke. std::bad_alloc",
            GetBootstrapperErrorMessage(2000, {{"message", "std::bad_alloc"}}));
  // Setup code 1000 has no entry in the catalog, and setup codes have no fallback message, so the
  // text is empty.
  EXPECT_EQ("", GetBootstrapperErrorMessage(1000, {}));
  EXPECT_EQ("", GetBootstrapperErrorMessage(-1, {}));
}

TEST_F(RegistryTest, TurnsLineBreakMarksIntoLineBreaksButNotInDetails) {
  // The detail C:\new holds a backslash followed by "n". It must come out unchanged while the
  // catalog's own three marks become line breaks.
  const std::string text = GetAgentErrorMessage(
      2511, {{"game_name", "Voidmarch"}, {"current_spec", "C:\\new"}, {"min_spec", "10"}});
  EXPECT_EQ(
      "We can't install Voidmarch because your operating system doesn't meet the minimum specs to "
      "run it.\n\n"
      "Your OS: C:\\new\nMinimum: 10",
      text);
}

TEST_F(RegistryTest, AgentCodesWithoutAMessageFallBackTo1001) {
  // The caller's "error_code" is ignored in favour of the agent's number.
  EXPECT_EQ("Whoops! Looks like something broke. Error Code: 2600",
            GetAgentErrorMessage(2600, {{"error_code", "caller's"}}));
  // The fallback message shows the code in signed decimal, unlike the displayed code text, which
  // is hexadecimal.
  EXPECT_EQ("Whoops! Looks like something broke. Error Code: -5", GetAgentErrorMessage(-5, {}));
  EXPECT_EQ("You have to agree first!", GetAgentErrorMessage(701, {}));
}

TEST_F(RegistryTest, ChoosesTheTextShownForAnException) {
  // 2600 is 0xA28; the code text names the agent error although its message comes from setup code
  // 1001.
  ErrorText agent = GetErrorText(AgentException(2600));
  EXPECT_EQ("KWQGMVAGT00000A28", agent.code);
  EXPECT_EQ("Whoops! Looks like something broke. Error Code: 2600", agent.message);
  // 1000 is 0x3E8. An error without a message still gets its code text, so the two fields must be
  // handled separately.
  ErrorText own = GetErrorText(BootstrapperException(1000));
  EXPECT_EQ("KWQGMVBTS000003E8", own.code);
  EXPECT_EQ("", own.message);
  ErrorText full = GetErrorText(BootstrapperException(12));
  EXPECT_EQ("KWQGMVBTS0000000C", full.code);
  EXPECT_EQ("Your hard drive is full! Please clear some space and try again.", full.message);
}

TEST_F(RegistryTest, UnloadedCatalogsGiveEmptyMessages) {
  std::shared_ptr<ErrorCatalog> held = FindErrorCatalog("BTS");
  ASSERT_NE(nullptr, held);
  UnloadErrorCatalogs();
  EXPECT_EQ(nullptr, FindErrorCatalog("BTS"));
  EXPECT_EQ(nullptr, FindErrorCatalog("AGT"));
  EXPECT_EQ("", GetBootstrapperErrorMessage(12, {}));
  // Without the agent catalog the result is empty at once; the fallback to 1001 applies only when
  // that catalog is loaded but lacks the code.
  EXPECT_EQ("", GetAgentErrorMessage(2600, {}));
  EXPECT_NE(nullptr, held->GetMessage(12));  // a catalog in use outlives the registry's hold
}

}  // namespace
}  // namespace Bootstrapper
