/*
 * Exercises the table through swapped platform functions, so the resource bytes, the user's
 * language and the installed fonts are all under the tests' control. One group loads the product's
 * own table and checks lookup, detection, filtering, fonts and sizes. Another builds small tables
 * by hand to damage single bytes or to give translations that disagree with enUS. The fakes read
 * globals, which a test must set before it calls Load, because loading already detects the
 * language. The last two tests cover language changes during queries and the process-wide
 * instance.
 */
#include "ui/strings/string_table.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ui/strings/strings_bin_format.h"
#include "ui/tests/strings_bin_builder.h"

namespace Bootstrapper {
namespace {

using UiTest::BuildStringsBin;
using UiTest::TestLocale;

// Globals because the platform holds plain function pointers, which cannot carry state of their
// own.
uint16_t g_langId = 0x0409;
std::set<std::string> g_installedFonts;
// A loaded table keeps pointers into these bytes, so they must not change while such a table is
// still queried.
std::vector<uint8_t> g_handmade;

bool NoData(const uint8_t**, size_t*) { return false; }
bool HandmadeData(const uint8_t** data, size_t* size) {
  *data = g_handmade.data();
  *size = g_handmade.size();
  return true;
}
uint16_t FakeLangId() { return g_langId; }
bool FakeFontInstalled(const std::string& face) { return g_installedFonts.count(face) != 0; }

// StringTable stores a reference to its platform, so these objects must outlive the tables built
// on them; namespace scope ensures that.
const StringTable::Platform kProduct = {&UiTest::ProductStringsData, &FakeLangId,
                                        &FakeFontInstalled};
// Also serves tests that pass their bytes directly to Load(data, size), where LoadData is not
// called.
const StringTable::Platform kMissing = {&NoData, &FakeLangId, &FakeFontInstalled};
const StringTable::Platform kHandmade = {&HandmadeData, &FakeLangId, &FakeFontInstalled};

class ProductTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_langId = 0x0409;
    g_installedFonts.clear();
  }
  // A table loaded with the user language `langId`.
  std::unique_ptr<StringTable> Load(uint16_t langId = 0x0409) {
    // Set before Load, which picks the default language from it; a later change would not alter
    // the loaded table's default.
    g_langId = langId;
    auto table = std::make_unique<StringTable>(kProduct);
    EXPECT_TRUE(table->Load());
    return table;
  }
};

TEST_F(ProductTableTest, LooksUpKeysOfTheCurrentLanguage) {
  auto table = Load();
  EXPECT_EQ(41u, table->GetKeys().size());
  EXPECT_EQ(15u, table->GetLocaleCodes().size());
  EXPECT_EQ("enUS", table->GetCurrentLanguage());
  EXPECT_EQ("Cancel", table->Lookup("Btn_Cancel"));
  EXPECT_EQ("Voidmarch: Ashen Tide Downloader", table->Lookup("WindowTitle_QV"));
  EXPECT_EQ("{NoSuchKey}", table->Lookup("NoSuchKey"));
  table->SetLanguage("deDE");
  EXPECT_EQ("deDE", table->GetCurrentLanguage());
  EXPECT_EQ("Abbrechen", table->Lookup("Btn_Cancel"));
}

TEST_F(ProductTableTest, OffersTheUnfilteredLocalesInRecordOrder) {
  auto table = Load();
  // zhCN, jaJP and other locales have records but are missing here, because the table's own filter
  // list removes them.
  EXPECT_EQ((std::vector<std::string>{"deDE", "enUS", "esES", "frFR", "itIT"}),
            table->GetOfferedLocales());
  EXPECT_EQ("Deutsch", table->GetNativeName("deDE"));
  EXPECT_EQ("Français", table->GetNativeName("frFR"));
  EXPECT_EQ("", table->GetNativeName("xxXX"));
}

struct LangCase {
  uint16_t langId;
  const char* detected;
  const char* defaultLanguage;
};
// GoogleTest finds this through the namespace of its argument, so it must stay beside the struct.
// Failures then show the identifier in hexadecimal.
void PrintTo(const LangCase& c, std::ostream* os) { *os << std::hex << c.langId; }

class DetectUserLocaleTest : public ProductTableTest,
                             public ::testing::WithParamInterface<LangCase> {};

TEST_P(DetectUserLocaleTest, ChoosesTheDefaultLanguage) {
  auto table = Load(GetParam().langId);
  EXPECT_EQ(GetParam().detected, table->DetectUserLocale());
  EXPECT_EQ(GetParam().defaultLanguage, table->GetDefaultLanguage());
  EXPECT_EQ(GetParam().defaultLanguage, table->GetCurrentLanguage());
}

// `detected` is the raw match and `defaultLanguage` the result after filtering, so the two differ
// for filtered locales. 0x080a has no exact entry and matches by its low ten bits, 0x000a. 0x0436
// matches nothing and ends at enUS.
INSTANTIATE_TEST_SUITE_P(
    Languages, DetectUserLocaleTest,
    ::testing::Values(LangCase{0x0c07, "deDE", "deDE"},  // German (Austria)
                      LangCase{0x0407, "deDE", "deDE"},
                      LangCase{0x0809, "enGB", "enUS"},  // exact, but filtered
                      LangCase{0x0c09, "enUS", "enUS"}, LangCase{0x0c0a, "esES", "esES"},
                      LangCase{0x080a, "esMX", "enUS"},  // primary 0x000a
                      LangCase{0x040c, "frFR", "frFR"}, LangCase{0x0411, "jaJP", "enUS"},
                      LangCase{0x0404, "zhTW", "enUS"}, LangCase{0x0804, "zhCN", "enUS"},
                      LangCase{0x0423, "ruRU", "enUS"},  // second LCID entry
                      LangCase{0x0436, "", "enUS"}));

TEST_F(ProductTableTest, ResolvesAliasesFilteredAndUnknownCodes) {
  // German as the user's language makes the default differ from enUS, so the unknown codes below
  // show which of the two fallbacks was taken.
  auto table = Load(0x0407);
  EXPECT_EQ("zhCN", table->GetLocaleCode("enCN"));  // an alias is not filtered itself
  EXPECT_EQ("CN", table->GetLocaleRegion("enCN"));
  EXPECT_EQ("enUS", table->GetLocaleCode("zhCN"));
  EXPECT_EQ("", table->GetLocaleRegion("zhCN"));
  EXPECT_EQ("ptBR", table->GetLocaleCode("ptPT"));
  EXPECT_EQ("frFR", table->GetLocaleCode("frFR"));
  EXPECT_EQ("deDE", table->GetLocaleCode("xxXX"));  // the default language
  EXPECT_EQ("deDE", table->GetLocaleCode(""));
  table->SetLanguage("jaJP");
  EXPECT_EQ("enUS", table->GetCurrentLanguage());
}

TEST_F(ProductTableTest, ChoosesTheFirstInstalledFontOfTheCodeAsGiven) {
  auto table = Load();
  EXPECT_EQ("", table->GetLocaleFont("jaJP"));
  g_installedFonts = {"MS PGothic", "Meiryo"};
  // Both fonts are installed; the order of the table's list decides, not that of the set.
  EXPECT_EQ("Meiryo", table->GetLocaleFont("jaJP"));
  g_installedFonts = {"SimSun"};
  EXPECT_EQ("SimSun", table->GetLocaleFont("zhCN"));  // filtered, but not resolved here
  EXPECT_EQ("", table->GetLocaleFont("deDE"));
  EXPECT_EQ("", table->GetLocaleFont("enCN"));
}

struct SizeCase {
  const char* language;
  uint64_t bytes;
  const char* text;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.language << ' ' << c.bytes; }

class FormatByteSizeTest : public ProductTableTest,
                           public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FormatByteSizeTest, KeepsThreeSignificantDigits) {
  auto table = Load();
  table->SetLanguage(GetParam().language);
  EXPECT_EQ(GetParam().text, table->FormatByteSize(GetParam().bytes));
}

// The cases sit on the edges of the rules: 999 and 1000 on either side of a unit change, 999999
// rounding up to "1000" without moving to the next unit, and UINT64_MAX staying in terabytes,
// where no larger unit exists.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatByteSizeTest,
    ::testing::Values(SizeCase{"enUS", 0, "0.00 bytes"}, SizeCase{"enUS", 5, "5.00 bytes"},
                      SizeCase{"enUS", 500, "500 bytes"}, SizeCase{"enUS", 999, "999 bytes"},
                      SizeCase{"enUS", 1000, "1.00 KB"}, SizeCase{"enUS", 12345, "12.3 KB"},
                      SizeCase{"enUS", 999999, "1000 KB"}, SizeCase{"enUS", 1536000000, "1.54 GB"},
                      SizeCase{"enUS", 1000000000000000ull, "1000 TB"},
                      SizeCase{"enUS", UINT64_MAX, "18446744 TB"},
                      SizeCase{"deDE", 2500000, "2,50 MB"},
                      SizeCase{"frFR", 1536000000, "1,54 Go"}));

TEST(StringTableTest, MissingResourceLeavesEverythingEmpty) {
  StringTable table(kMissing);
  EXPECT_FALSE(table.Load());
  EXPECT_EQ("{Btn_Cancel}", table.Lookup("Btn_Cancel"));
  EXPECT_EQ("", table.GetCurrentLanguage());
  EXPECT_EQ("", table.GetDefaultLanguage());
  EXPECT_TRUE(table.GetOfferedLocales().empty());
  EXPECT_EQ("", table.GetLocaleCode("enUS"));
  // With no "Bytes" key the format is the key in braces, which has no place for the number.
  EXPECT_EQ("{Bytes}", table.FormatByteSize(5));
  table.SetLanguage("deDE");
  EXPECT_EQ("", table.GetCurrentLanguage());
}

TEST(StringTableTest, RejectsEveryTruncationOfTheProductTable) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(UiTest::ProductStringsData(&data, &size));
  g_langId = 0x0409;
  StringTable table(kMissing);
  // One table is used for every length, so this also shows that a failed Load leaves nothing
  // behind that would spoil the next. Since even the length size - 1 fails, the last byte of the
  // data is needed.
  for (size_t n = 0; n < size; ++n) {
    ASSERT_FALSE(table.Load(data, n)) << n;
    ASSERT_EQ("{Btn_Cancel}", table.Lookup("Btn_Cancel"));
  }
  EXPECT_TRUE(table.Load(data, size));
}

TEST(StringTableTest, RejectsOffsetsOutsideTheData) {
  g_handmade = BuildStringsBin({TestLocale{"enUS", {{"A", "a"}}}});
  // Shows that the untouched bytes load, so each failure below comes from the one byte changed.
  ASSERT_TRUE(StringTable(kHandmade).Load());
  std::vector<uint8_t> bad = g_handmade;
  // The field is little-endian, so 0x7f in its second byte makes the offset at least 0x7f00, or
  // 32512, far beyond this small table.
  bad[StringsBin::kHeaderSize + StringsBin::kRecordTableOffset + 1] = 0x7f;  // value table far away
  EXPECT_FALSE(StringTable(kMissing).Load(bad.data(), bad.size()));
  bad = g_handmade;
  // This is the highest byte of the field, which moves the area to 0x10000000 or beyond.
  bad[StringsBin::kLcidAreaOffset + 3] = 0x10;
  EXPECT_FALSE(StringTable(kMissing).Load(bad.data(), bad.size()));
  bad = g_handmade;
  bad[0] = 'X';
  EXPECT_FALSE(StringTable(kMissing).Load(bad.data(), bad.size()));
}

// Translations whose directives differ from enUS would read the caller's
// arguments as something else; they are never used.
class MismatchedTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_langId = 0x0409;
    // The German texts cover three cases: "Installing_App" asks for a text where enUS takes an
    // integer, "Pair" ends in a lone "%" and is no valid format, while "Bytes" and "Long" agree
    // with enUS and must be used.
    TestLocale en{"enUS",
                  {{"Installing_App", "Installing (%d%%)"},
                   {"Bytes", "%s bytes"},
                   {"Pair", "%s of %s"},
                   {"Long", "%s"}}};
    TestLocale de{"deDE",
                  {{"Installing_App", "Installation (%s%%)"},
                   {"Bytes", "%s Byte"},
                   {"Pair", "%s von %"},
                   {"Long", "%s"}}};
    de.decimalComma = true;
    de.lcids = {"0x0007"};
    g_handmade = BuildStringsBin({de, en});
    ASSERT_TRUE(table_.Load());
    table_.SetLanguage("deDE");
  }
  // Constructed before SetUp runs but empty until the Load there, by which time g_handmade is
  // filled.
  StringTable table_{kHandmade};
};

TEST_F(MismatchedTranslationTest, FormatLocalizedFallsBackToEnUS) {
  EXPECT_EQ("Installing (42%)", table_.FormatLocalized("Installing_App", 42));
  // The signatures agree here, so the German text is kept; the fallback is decided for each key
  // and not for the whole language.
  EXPECT_EQ("7 Byte", table_.FormatLocalized("Bytes", "7"));
  EXPECT_EQ("a of b", table_.FormatLocalized("Pair", "a", "b"));
}

TEST_F(MismatchedTranslationTest, FormatTextFallsBackToEnUSWithoutThrowing) {
  EXPECT_EQ("Installing (42%)", table_.FormatText("Installing_App", 42));
  EXPECT_EQ("a of b", table_.FormatText("Pair", "a", "b"));
  EXPECT_EQ("7 Byte", table_.FormatText("Bytes", "7"));
  // Arguments that even enUS cannot take give the value as it stands.
  EXPECT_EQ("%s Byte", table_.FormatText("Bytes"));
  // boost::format throws for surplus arguments as they are fed and for missing ones when the text
  // is built. TryFormat turns both into false, for the translation and then for enUS.
  EXPECT_EQ("%s Byte", table_.FormatText("Bytes", 1, 2));
  EXPECT_EQ("{Nothing}", table_.FormatText("Nothing", 1));
}

TEST_F(MismatchedTranslationTest, FormatLocalizedCutsAt1023Bytes) {
  const std::string longText(2000, 'x');
  EXPECT_EQ(std::string(1023, 'x'), table_.FormatLocalized("Long", longText.c_str()));
}

TEST_F(MismatchedTranslationTest, FormatByteSizeUsesTheLocaleOfItsText) {
  // The unit text and the comma both come from the deDE record.
  EXPECT_EQ("5,00 Byte", table_.FormatByteSize(5));
}

TEST_F(ProductTableTest, LanguageChangesNeverMixTwoLanguages) {
  auto table = Load();
  // Chosen before the thread starts, so that even the first size read is in one of the two
  // languages.
  table->SetLanguage("frFR");
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (int i = 0; i < 20000; ++i) table->SetLanguage(i % 2 ? "enUS" : "frFR");
    stop = true;
  });
  std::set<std::string> seen;
  while (!stop) seen.insert(table->FormatByteSize(2500000));
  switcher.join();
  // 2500000 bytes have a different separator and a different unit in each language, so a mix of
  // the two records would show in the text.
  for (const std::string& size : seen) {
    EXPECT_TRUE(size == "2.50 MB" || size == "2,50 Mo") << size;  // never "2,50 MB" or "2.50 Mo"
  }
}

TEST(StringTableInstanceTest, IsLoadedFromTheProgramResource) {
  StringTable& table = StringTable::Instance();
  EXPECT_EQ(&table, &StringTable::Instance());
  EXPECT_EQ(15u, table.GetLocaleCodes().size());
  // This runs on the real platform, where the user's language depends on the machine, so only the
  // presence of a language is checked.
  EXPECT_FALSE(table.GetCurrentLanguage().empty());
  EXPECT_NE("{Btn_Close}", table.Lookup("Btn_Close"));
}

}  // namespace
}  // namespace Bootstrapper
