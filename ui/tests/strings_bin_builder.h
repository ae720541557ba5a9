// Small STRINGS.BIN tables built in memory, for cases the product's table
// does not show; and the product's table as the program embeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace UiTest {

struct TestLocale {
  std::string code;
  std::map<std::string, std::string> strings;  // every locale needs the same keys
  bool decimalComma = false;
  std::vector<std::string> lcids = {"0x0009"};
  std::string region;
  std::string nativeName = "Name";
  std::vector<std::string> fonts;
};

std::vector<uint8_t> BuildStringsBin(
    const std::vector<TestLocale>& locales,
    const std::vector<std::pair<std::string, std::string>>& aliases = {});

// The product's STRINGS.BIN from the module's resources; false when the
// module carries none. Shaped as StringTable::Platform's loader.
bool ProductStringsData(const uint8_t** data, size_t* size);

}  // namespace UiTest
