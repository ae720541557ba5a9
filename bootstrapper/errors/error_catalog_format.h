// The layout of an error catalog blob, every integer 32-bit little-endian:
//
//   0         id: 3 letters and a NUL ("BTS", "AGT")
//   4         L, the number of locale directory entries
//   8         N, the number of codes
//   12        the N codes, ascending
//   12 + 4N   L directory entries: 4 locale characters (no NUL), then the
//             offset of that locale's table from the start of the blob
//   table     N offsets from the table's start, one per code in code order;
//             the NUL-terminated UTF-8 messages follow
//
// Entries may share a table (enGB the enUS table, ptPT the ptBR table). The
// generator (tools/make_error_catalogs.py) writes the same layout.
#pragma once

#include <cstddef>

namespace Bootstrapper {
namespace ErrorCatalogFormat {

constexpr size_t kIdOffset = 0;
constexpr size_t kIdSize = 4;
constexpr size_t kLocaleCountOffset = 4;
constexpr size_t kCodeCountOffset = 8;
constexpr size_t kCodesOffset = 12;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kLocaleCodeLength = 4;

}  // namespace ErrorCatalogFormat
}  // namespace Bootstrapper
