/*
 * Builds a string table in one growing byte vector. BuildStringsBin first sizes the fixed part
 * (header, locale records, alias records, key index), then appends the variable parts: key texts,
 * lcids, native names, font lists and a string table per locale. As each part starts, its position
 * is written back into the fixed part. ProductStringsData builds nothing and hands out the
 * embedded resource instead.
 */
#include "ui/tests/strings_bin_builder.h"

#include <cstring>

#include "core/util/little_endian.h"
#include "ui/resources/resource_data.h"
#include "ui/strings/strings_bin_format.h"

namespace UiTest {
namespace {

// Overwrites bytes that must already exist. Only the low 16 bits are kept, so counts and positions
// must stay below 65536.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  Korvath::Util::StoreLe16(&out[at], static_cast<uint16_t>(v));
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  Korvath::Util::StoreLe32(&out[at], v);
}
void Text(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

}  // namespace

std::vector<uint8_t> BuildStringsBin(
    const std::vector<TestLocale>& locales,
    const std::vector<std::pair<std::string, std::string>>& aliases) {
  using namespace Bootstrapper::StringsBin;
  // The first locale's keys, in the map's sorted order, fix the index that every locale's table
  // shares.
  std::vector<std::string> keys;
  if (!locales.empty()) {
    for (const auto& entry : locales[0].strings) keys.push_back(entry.first);
  }
  const size_t keyIndex =
      kHeaderSize + locales.size() * kLocaleRecordSize + aliases.size() * kAliasRecordSize;
  std::vector<uint8_t> out(keyIndex + 2 * keys.size());
  std::memcpy(out.data(), kMagic, 4);
  Put32(out, kVersionOffset, kVersion);
  Put32(out, kKeyCountOffset, static_cast<uint32_t>(keys.size()));
  Put16(out, kLocaleCountOffset, static_cast<uint32_t>(locales.size()));
  Put16(out, kAliasCountOffset, static_cast<uint32_t>(aliases.size()));
  for (size_t a = 0; a < aliases.size(); ++a) {
    const size_t at = kHeaderSize + locales.size() * kLocaleRecordSize + a * kAliasRecordSize;
    // Copies exactly four bytes of each name, whatever its length, so both need four characters.
    std::memcpy(&out[at], aliases[a].first.data(), 4);
    std::memcpy(&out[at + 4], aliases[a].second.data(), 4);
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    // Key positions count from the start of the file: with keyIndex 100 and keys "a" and "bc",
    // they are 104 and 106.
    Put16(out, keyIndex + 2 * k, static_cast<uint32_t>(out.size()));
    Text(out, keys[k]);
  }
  Put32(out, kLcidAreaOffset, static_cast<uint32_t>(out.size()));
  // Running index into the lcid list: locales with 2 and 1 lcids get first 0 and 2.
  size_t first = 0;
  for (size_t l = 0; l < locales.size(); ++l) {
    const size_t at = kHeaderSize + l * kLocaleRecordSize;
    out[at + kRecordCommaOffset] = locales[l].decimalComma ? 1 : 0;
    out[at + kRecordFirstLcidOffset] = static_cast<uint8_t>(first);
    out[at + kRecordLcidCountOffset] = static_cast<uint8_t>(locales[l].lcids.size());
    std::memcpy(&out[at + kRecordCodeOffset], locales[l].code.data(), 4);
    if (!locales[l].region.empty())
      std::memcpy(&out[at + kRecordCodeOffset + 5], locales[l].region.data(), 2);
    for (const std::string& lcid : locales[l].lcids) Text(out, lcid);
    first += locales[l].lcids.size();
  }
  Put32(out, kNativeNamesOffset, static_cast<uint32_t>(out.size()));
  for (const TestLocale& locale : locales) Text(out, locale.nativeName);
  Put32(out, kFontListsOffset, static_cast<uint32_t>(out.size()));
  for (const TestLocale& locale : locales) {
    if (locale.fonts.empty()) continue;
    Text(out, locale.code);
    for (const std::string& face : locale.fonts) Text(out, face);
    // An empty text ends this locale's faces; the one after the loop ends the whole list.
    Text(out, "");
  }
  Text(out, "");
  for (size_t l = 0; l < locales.size(); ++l) {
    const size_t table = out.size();
    Put32(out, kHeaderSize + l * kLocaleRecordSize + kRecordTableOffset,
          static_cast<uint32_t>(table));
    out.resize(table + 2 * keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      // Unlike key positions, these count from the table's own start, so with two keys the first
      // is 4.
      Put16(out, table + 2 * k, static_cast<uint32_t>(out.size() - table));
      // at() throws when a locale lacks one of the first locale's keys.
      Text(out, locales[l].strings.at(keys[k]));
    }
  }
  return out;
}

bool ProductStringsData(const uint8_t** data, size_t* size) {
  const void* bytes = nullptr;
  if (!ui::LoadResourceData(nullptr, Bootstrapper::StringsBin::kResourceName,
                            Bootstrapper::StringsBin::kResourceType, &bytes, size)) {
    return false;
  }
  *data = static_cast<const uint8_t*>(bytes);
  return true;
}

}  // namespace UiTest
