/*
 * Checks how braced keys resolve, using a small table built in memory and a map that each test can
 * replace. SetUp fills the shared buffer and loads the table from it, and Resolve wraps the map in
 * a lookup function.
 */
#include "ui/strings/text_resolver.h"

#include <map>

#include <gtest/gtest.h>

#include "ui/tests/strings_bin_builder.h"

namespace Bootstrapper {
namespace {

// Shared with Data(), a plain function that cannot reach the fixture's members. It must be filled
// before Load asks for the bytes.
std::vector<uint8_t> g_data;
bool Data(const uint8_t** data, size_t* size) {
  *data = g_data.data();
  *size = g_data.size();
  return true;
}
uint16_t English() { return 0x0409; }
bool NoFonts(const std::string&) { return false; }
const StringTable::Platform kPlatform = {&Data, &English, &NoFonts};

class ResolveTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_data =
        UiTest::BuildStringsBin({UiTest::TestLocale{"enUS",
                                                    {{"Btn_Close", "Close"},
                                                     {"Install_Header_QV", "Voidmarch: Ashen Tide"},
                                                     {"Loop", "table loop"}}}});
    ASSERT_TRUE(table_.Load());
  }
  std::string Resolve(const std::string& text) {
    // Looks in map_ at the time of the call, so a test may assign a new map before it resolves.
    ResourceMapLookup lookup = [this](const std::string& key, std::string* mapped) {
      auto it = map_.find(key);
      if (it == map_.end()) return false;
      *mapped = it->second;
      return true;
    };
    return ResolveText(text, lookup, table_);
  }
  StringTable table_{kPlatform};
  std::map<std::string, std::string> map_ = {{"Install_Header", "{Install_Header_QV}"},
                                             {"WINDOW_BACKGROUND", "qv_background.png"},
                                             {"WindowTitle_Setup", "{WindowTitle_QV}"}};
};

TEST_F(ResolveTextTest, ResolvesThroughTheMapThenTheTable) {
  EXPECT_EQ("Close", Resolve("{Btn_Close}"));
  EXPECT_EQ("Voidmarch: Ashen Tide", Resolve("{Install_Header}"));
  EXPECT_EQ("qv_background.png", Resolve("{WINDOW_BACKGROUND}"));
  // The result names the last key reached, WindowTitle_QV, and not the one asked for.
  EXPECT_EQ("{WindowTitle_QV}", Resolve("{WindowTitle_Setup}"));  // the table lacks it
  EXPECT_EQ("{Unknown}", Resolve("{Unknown}"));
}

TEST_F(ResolveTextTest, LeavesOtherTextsAlone) {
  // "{}" fails the length test, as it holds no key. The last two have a space outside the braces,
  // so their first or last character is not a brace.
  for (const char* text : {"", "{}", "{x", "x}", "plain", " {Btn_Close}", "{Btn_Close} "}) {
    EXPECT_EQ(text, Resolve(text));
  }
}

TEST_F(ResolveTextTest, CyclesInTheMapEndAtTheTable) {
  map_ = {{"Loop", "{Other}"}, {"Other", "{Loop}"}, {"Self", "{Self}"}};
  EXPECT_EQ("table loop", Resolve("{Loop}"));  // Loop -> Other -> Loop: the table's Loop
  EXPECT_EQ("{Other}", Resolve("{Other}"));    // Other -> Loop -> Other: the table lacks Other
  // The map sends Self to itself; the second round finds it already seen and asks the table, which
  // has no such key and gives it back in braces.
  EXPECT_EQ("{Self}", Resolve("{Self}"));
}

TEST_F(ResolveTextTest, WorksWithoutAMap) {
  EXPECT_EQ("Close", ResolveText("{Btn_Close}", ResourceMapLookup(), table_));
}

}  // namespace
}  // namespace Bootstrapper
