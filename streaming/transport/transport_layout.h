// The remote layout of a streamed file: per-block MD5 texts interleaved with
// the data and an optional cut into numbered part files. Pure arithmetic and
// in-place checks; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korvath {
namespace Streaming {
namespace Transport {

// Hex digits of a block's MD5 text on the server.
constexpr uint64_t kDigestTextSize = 32;

// md5Size M (0: no MD5 texts) and splitSize P (0: one remote file).
struct Layout {
  uint64_t md5Size = 0;
  uint64_t splitSize = 0;
};

// A layout is usable when, with both sizes set, every part holds whole
// blocks; otherwise pieces would be cut inside a block and fail to verify.
bool IsValidLayout(const Layout& layout);

// Bytes of one part file: P + floor(P / M) x 32, or P without MD5 texts.
uint64_t PartSize(const Layout& layout);

struct PhysicalRange {
  uint64_t first = 0;  // inclusive
  uint64_t last = 0;   // inclusive
  uint64_t skip = 0;   // data bytes of the first block before the logical start
};

// The physical bytes that carry logical [first, last] of a file of
// `fileSize` bytes: whole blocks with their MD5 texts. Without MD5 texts the
// range itself. Requires first <= last < fileSize and a valid layout.
PhysicalRange MapToPhysical(const Layout& layout, uint64_t fileSize, uint64_t first, uint64_t last);

struct Piece {
  std::string name;    // remote path, or "<remote path>.<part>"
  uint64_t first = 0;  // inclusive, relative to the remote file's start
  uint64_t last = 0;
  uint64_t dataLength = 0;  // requested logical bytes that the piece carries

  uint64_t PhysicalLength() const { return last - first + 1; }
};

// Cuts the physical range of logical [first, last] into the requests to
// make: one per part file with P set, else one for the whole range.
std::vector<Piece> SplitIntoParts(const Layout& layout, const std::string& remotePath,
                                  uint64_t fileSize, uint64_t first, uint64_t last);

// Checks each block of `body` (whole physical blocks of M data bytes and a
// 32-digit MD5 text, the last block possibly shorter) and moves the data
// bytes together at the front. False at the first block whose text is not
// 32 hex digits of its data's MD5, or when the body does not end on a block
// boundary; `*dataLength` is then undefined. On success `*dataLength` is the
// data bytes now at the front.
bool VerifyAndStrip(char* body, uint64_t bodyLength, uint64_t md5Size, uint64_t* dataLength);

// Parses a Content-Range value "bytes <first>-<last>/<total or *>" strictly
// (decimal digits within 64 bits, first <= last < total). `*total` is
// UINT64_MAX for "*".
bool ParseContentRange(const char* text, uint64_t* first, uint64_t* last, uint64_t* total);

}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
