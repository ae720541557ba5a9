// The STRINGS.BIN layout: every integer little-endian, every offset in bytes,
// texts UTF-8 and 0-terminated. The generator (tools/make_strings_bin.py)
// writes the same layout.
//
//   header          28 bytes (below)
//   locale records  L x 16 bytes from offset 28, in locale order
//   alias records   A x 8 bytes: alias code, target code (4 characters each)
//   key index       K x u16: offset of each key name from the start; the
//                   names, ascending in byte order, follow
//   value tables    per locale, at its record's offset: K x u16 offsets from
//                   the table's start, then the values
//   LCID area       "0xHHHH" texts, every locale's entries in locale order
//   native names    one per locale, in locale order
//   font lists      per listed locale: code, faces..., ""; "" ends the area
#pragma once

#include <cstddef>
#include <cstdint>

namespace Bootstrapper {
namespace StringsBin {

constexpr char kMagic[4] = {'S', 't', 'r', '\0'};
constexpr uint32_t kVersion = 1;

constexpr size_t kHeaderSize = 28;
constexpr size_t kMagicOffset = 0;
constexpr size_t kVersionOffset = 4;
constexpr size_t kLcidAreaOffset = 8;
constexpr size_t kNativeNamesOffset = 12;
constexpr size_t kFontListsOffset = 16;
constexpr size_t kKeyCountOffset = 20;
constexpr size_t kLocaleCountOffset = 24;  // u16
constexpr size_t kAliasCountOffset = 26;   // u16

constexpr size_t kLocaleRecordSize = 16;
constexpr size_t kRecordTableOffset = 0;  // u32
constexpr size_t kRecordCodeOffset = 4;   // char[8]: code, 0, region, 0
constexpr size_t kRecordCodeSize = 8;
constexpr size_t kRecordCommaOffset = 12;  // u8
constexpr size_t kRecordFirstLcidOffset = 13;
constexpr size_t kRecordLcidCountOffset = 14;

constexpr size_t kAliasRecordSize = 8;
constexpr size_t kLocaleCodeLength = 4;

// The resource that holds the table.
constexpr wchar_t kResourceName[] = L"STRINGS.BIN";
constexpr char kResourceType[] = "STRINGS";

}  // namespace StringsBin
}  // namespace Bootstrapper
