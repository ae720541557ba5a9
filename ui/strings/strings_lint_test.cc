// Checks of the product's generated string table as the program embeds it.
#include <cstring>

#include <gtest/gtest.h>

#include "ui/strings/format_signature.h"
#include "ui/strings/string_table.h"
#include "ui/strings/strings_bin_format.h"
#include "ui/tests/strings_bin_builder.h"

namespace Bootstrapper {
namespace {

uint16_t English() { return 0x0409; }
bool NoFonts(const std::string&) { return false; }
// The language and font answers are constants, so the results do not depend on the settings or the
// fonts of the machine that runs the tests.
const StringTable::Platform kProduct = {&UiTest::ProductStringsData, &English, &NoFonts};

// Must stay in ascending byte order, because the key test compares it with the table's keys as a
// sequence. In that order capitals and "_" come before small letters: "GAME_LAUNCH_QV" stands
// before "Gigabytes", and "Install_Space_Requirements" before "Installing_App". A key added here
// also changes the count of 41 and the offsets 374 and 82 in the layout test.
const char* const kKeys[] = {"Btn_Cancel",
                             "Btn_Close",
                             "Btn_Continue",
                             "Btn_Launch",
                             "Btn_Repair",
                             "Btn_SelectFolder",
                             "Bytes",
                             "Checking_Version",
                             "Close_Waiting",
                             "Downloading_Setup",
                             "Error_Footer",
                             "Error_Link_Label",
                             "Filtered_Languages",
                             "GAME_LAUNCH_QV",
                             "Gigabytes",
                             "Initializing",
                             "Install_Header_QV",
                             "Install_Space_Requirements",
                             "Installing_App",
                             "Installing_Client",
                             "Kilobytes",
                             "Launching_Client",
                             "Megabytes",
                             "Notice_InsufficientSpace",
                             "Notice_InvalidFolderName",
                             "Notice_InvalidInstallFolder",
                             "Options_Eula_Link",
                             "Options_Link_Change",
                             "Options_Location_Header",
                             "Options_Shortcut_Header_QV",
                             "Select_Language",
                             "Terabytes",
                             "Uninstall_Description_Win",
                             "Uninstall_Header",
                             "Update_Available",
                             "Update_Complete",
                             "Updating_Agent",
                             "Updating_Client",
                             "Updating_Wait",
                             "WindowTitle_Choose_Folder",
                             "WindowTitle_QV"};

class StringsLintTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a table that
  // did not load.
  void SetUp() override { ASSERT_TRUE(table_.Load()); }
  StringTable table_{kProduct};
};

TEST_F(StringsLintTest, HoldsExactlyTheInterfaceKeysAndLocales) {
  std::vector<std::string> keys;
  for (const auto& entry : table_.GetKeys()) keys.push_back(entry.first);
  EXPECT_EQ(std::vector<std::string>(std::begin(kKeys), std::end(kKeys)), keys);
  EXPECT_EQ(
      (std::vector<std::string>{"deDE", "enGB", "enUS", "esES", "esMX", "frFR", "itIT", "jaJP",
                                "koKR", "plPL", "ptBR", "ruRU", "thTH", "zhCN", "zhTW"}),
      table_.GetLocaleCodes());
}

// Reads a little-endian number of `bytes` bytes, at most 4, lowest byte first: 0x76 0x01 gives
// 0x76 | 0x01 << 8 = 0x176 = 374. The caller keeps the range inside the data.
uint32_t At(const uint8_t* data, size_t offset, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
  return v;
}

TEST(StringsLayoutTest, HasTheLayoutOfTheProductTable) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Fatal on failure, since the lines below read through `data`.
  ASSERT_TRUE(UiTest::ProductStringsData(&data, &size));
  // Four bytes are compared, so the 0 that ends "Str" counts as part of the magic.
  EXPECT_EQ(0, std::memcmp(data, "Str", 4));
  EXPECT_EQ(1u, At(data, 4, 4));
  EXPECT_EQ(41u, At(data, 20, 4));
  EXPECT_EQ(15u, At(data, 24, 2));
  EXPECT_EQ(3u, At(data, 26, 2));
  // The alias records follow the locale records: 28 + 15 * 16 = 268. Three records of 8 bytes make
  // the 24 bytes compared here and end at 292, where the key index starts.
  EXPECT_EQ(0, std::memcmp(data + 268, "enCNzhCNenTWzhTWptPTptBR", 24));
  // The index holds 41 offsets of 2 bytes, so the names start at 292 + 82 = 374.
  EXPECT_EQ(374u, At(data, 292, 2));  // the first key name follows the index
  EXPECT_STREQ("Btn_Cancel", reinterpret_cast<const char*>(data + 374));
  // Record 13, counted from 0, with its code field 4 bytes in. The field has zeros inside it, so
  // memcmp is used where a string comparison would stop after "zhCN".
  EXPECT_EQ(0, std::memcmp(data + 28 + 13 * 16 + 4, "zhCN\0CN\0", 8));
  EXPECT_EQ(11u, At(data, 28 + 11 * 16 + 13, 1));  // ruRU: first LCID entry 11, two entries
  EXPECT_EQ(2u, At(data, 28 + 11 * 16 + 14, 1));
  // Each value table opens with its own 41 offsets of 2 bytes, counted from the table's start, so
  // the first value lies at 82 in every locale.
  for (size_t l = 0; l < 15; ++l) EXPECT_EQ(82u, At(data, At(data, 28 + 16 * l, 4), 2)) << l;
  const char* lcids = reinterpret_cast<const char*>(data + At(data, 8, 4));
  EXPECT_STREQ("0x0007", lcids);
  const char* fonts = reinterpret_cast<const char*>(data + At(data, 16, 4));
  EXPECT_STREQ("jaJP", fonts);
}

TEST_F(StringsLintTest, EveryLocaleHasEveryKeyWithDirectivesOfEnUS) {
  for (const std::string& code : table_.GetLocaleCodes()) {
    EXPECT_FALSE(table_.GetNativeName(code).empty()) << code;
    for (const char* key : kKeys) {
      // The same arguments get formatted whichever locale supplies the text, so a translation must
      // take what the enUS text takes; a "%s" in place of "%d" would not fit the number passed.
      const std::string value = table_.LookupIn(code, key);
      EXPECT_FALSE(value.empty()) << code << " " << key;
      EXPECT_TRUE(FormatSignaturesMatch(value, table_.LookupIn("enUS", key)))
          << code << " " << key << ": " << value;
    }
  }
}

// The value is a list of locale codes and not a text to translate, so it has to be identical
// everywhere. It names ten of the fifteen locales; deDE, enUS, esES, frFR and itIT are not in it.
TEST_F(StringsLintTest, EveryLocaleFiltersTheSameLanguages) {
  for (const std::string& code : table_.GetLocaleCodes()) {
    EXPECT_EQ("enGB|esMX|jaJP|koKR|plPL|ptBR|ruRU|thTH|zhCN|zhTW",
              table_.LookupIn(code, "Filtered_Languages"))
        << code;
  }
}

TEST_F(StringsLintTest, OfferedLocalesAreTranslated) {
  for (const std::string& code : table_.GetOfferedLocales()) {
    // enUS is the reference and would only be compared with itself. In the others, a value equal
    // to the English one shows a text that was copied and not translated.
    if (code == "enUS") continue;
    EXPECT_NE(table_.LookupIn("enUS", "Btn_Cancel"), table_.LookupIn(code, "Btn_Cancel")) << code;
    EXPECT_NE(table_.LookupIn("enUS", "Installing_App"), table_.LookupIn(code, "Installing_App"))
        << code;
  }
}

TEST_F(StringsLintTest, KeepsTheValuesTheProgramRelies) {
  EXPECT_EQ("%s bytes", table_.LookupIn("enUS", "Bytes"));
  EXPECT_EQ("%s Required, %s Available", table_.LookupIn("enUS", "Install_Space_Requirements"));
  // LookupIn gives the raw text, with "%%" still doubled; FormatText below turns it into a single
  // "%" and puts 42 in place of "%d".
  EXPECT_EQ("Installing Voidmarch: Ashen Tide... (%d%%)",
            table_.LookupIn("enUS", "Installing_App"));
  EXPECT_EQ("Voidmarch: Ashen Tide Downloader", table_.LookupIn("enUS", "WindowTitle_QV"));
  EXPECT_EQ("Installing Voidmarch: Ashen Tide... (42%)", table_.FormatText("Installing_App", 42));
  // Sizes count in powers of 1000: 1536000000 / 1000^3 = 1.536, shown as 1.54 GB, and 2000 / 1000
  // = 2.00 KB. Powers of 1024 would give 1.43 and 1.95.
  EXPECT_EQ("1.54 GB Required, 2.00 KB Available",
            table_.FormatText("Install_Space_Requirements", table_.FormatByteSize(1536000000),
                              table_.FormatByteSize(2000)));
}

}  // namespace
}  // namespace Bootstrapper
