/*
 * Translates byte ranges of a file into the ranges stored on a server, where each block of up to
 * md5Size data bytes is followed by its MD5 as hex text and the whole may be cut into numbered
 * parts. SplitIntoParts widens a range to whole blocks with MapToPhysical and cuts it at part
 * boundaries; VerifyAndStrip later checks a fetched body and removes the texts. Ranges include
 * both ends, so callers must deal with empty ranges and empty files beforehand.
 */
#include "streaming/transport/transport_layout.h"

#include <cstring>

#include "core/hash/md5.h"

namespace Korvath {
namespace Streaming {
namespace Transport {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a run of 32 hex digits counts as a digest.
bool ParseDigest(const char* text, uint8_t digest[Hash::MD5::kDigestSize]) {
  for (size_t i = 0; i < Hash::MD5::kDigestSize; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

const char* ParseNumber(const char* text, uint64_t* value) {
  if (*text < '0' || *text > '9') return nullptr;
  uint64_t result = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const uint64_t digit = static_cast<uint64_t>(*text - '0');
    // Tests before multiplying, so a number beyond 64 bits is refused instead of wrapping.
    if (result > (UINT64_MAX - digit) / 10) return nullptr;
    result = result * 10 + digit;
  }
  *value = result;
  return text;
}

uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t Max(uint64_t a, uint64_t b) { return a > b ? a : b; }

// Logical byte span [start, end] of the blocks in physical [first, last].
void LogicalSpan(const Layout& layout, uint64_t fileSize, uint64_t first, uint64_t last,
                 uint64_t* start, uint64_t* end) {
  if (!layout.md5Size) {
    *start = first;
    *end = last;
    return;
  }
  // Whole blocks come out: with blocks of 16384, physical 49248 to 65663 is block 3, logical 49152
  // to 65535.
  const uint64_t stride = layout.md5Size + kDigestTextSize;
  *start = first / stride * layout.md5Size;
  *end = Min((last / stride + 1) * layout.md5Size, fileSize) - 1;
}

}  // namespace

bool IsValidLayout(const Layout& layout) {
  // Parts must end on a block boundary, or a block and its text would be split over two files and
  // neither piece could be verified alone.
  if (layout.md5Size && layout.splitSize && layout.splitSize % layout.md5Size) return false;
  // Keeps every product below within 64 bits.
  return layout.md5Size < (uint64_t(1) << 40) && layout.splitSize < (uint64_t(1) << 40);
}

uint64_t PartSize(const Layout& layout) {
  if (!layout.md5Size) return layout.splitSize;
  return layout.splitSize + layout.splitSize / layout.md5Size * kDigestTextSize;
}

PhysicalRange MapToPhysical(const Layout& layout, uint64_t fileSize, uint64_t first,
                            uint64_t last) {
  PhysicalRange range;
  const uint64_t m = layout.md5Size;
  if (!m) {
    range.first = first;
    range.last = last;
    return range;
  }
  // With blocks of 16384 and a file of 40000, the range 30000 to 39999 gives skip 13616, first
  // 16416 and last 39999 + 96 = 40095.
  range.skip = first % m;
  range.first = (first - range.skip) + kDigestTextSize * (first / m);
  const uint64_t j = last / m;
  // The file's last block may be short, and its text follows directly after the data.
  const uint64_t blockEnd = Min((j + 1) * m - 1, fileSize - 1);
  range.last = blockEnd + kDigestTextSize * (j + 1);
  return range;
}

std::vector<Piece> SplitIntoParts(const Layout& layout, const std::string& remotePath,
                                  uint64_t fileSize, uint64_t first, uint64_t last) {
  const PhysicalRange physical = MapToPhysical(layout, fileSize, first, last);
  std::vector<Piece> pieces;
  const uint64_t partSize = PartSize(layout);
  if (!layout.splitSize || !partSize) {
    Piece piece;
    piece.name = remotePath;
    piece.first = physical.first;
    piece.last = physical.last;
    piece.dataLength = last - first + 1;
    pieces.push_back(piece);
    return pieces;
  }
  for (uint64_t i = physical.first / partSize; i <= physical.last / partSize; ++i) {
    const uint64_t partStart = i * partSize;
    const uint64_t a = Max(physical.first, partStart);
    const uint64_t b = Min(physical.last, partStart + partSize - 1);
    Piece piece;
    piece.name = remotePath + "." + std::to_string(i);
    piece.first = a - partStart;
    piece.last = b - partStart;
    uint64_t start = 0, end = 0;
    LogicalSpan(layout, fileSize, a, b, &start, &end);
    // Counts only the wanted bytes of the piece's blocks: for 60000 to 70000 with parts of 65536,
    // the pieces give 5536 and 4465, together 10001.
    piece.dataLength = Min(end, last) - Max(start, first) + 1;
    pieces.push_back(piece);
  }
  return pieces;
}

// Works in place, so after a failure the body may already be partly moved, and dataLength is left
// unset.
bool VerifyAndStrip(char* body, uint64_t bodyLength, uint64_t md5Size, uint64_t* dataLength) {
  if (!md5Size) return false;
  uint64_t r = 0, w = 0;
  while (r < bodyLength) {
    const uint64_t remaining = bodyLength - r;
    // A block needs at least one data byte before its text.
    if (remaining <= kDigestTextSize) return false;
    // Only the final block may be short: a body of 23680 bytes holds one full stride of 16416,
    // then 7264, of which 7232 are data.
    const uint64_t d =
        remaining < md5Size + kDigestTextSize ? remaining - kDigestTextSize : md5Size;
    uint8_t expected[Hash::MD5::kDigestSize];
    if (!ParseDigest(body + r + d, expected)) return false;
    uint8_t actual[Hash::MD5::kDigestSize];
    Hash::MD5::Digest(actual, body + r, static_cast<size_t>(d));
    if (Hash::MD5::Differs(actual, expected)) return false;
    // Source and target can overlap, since the gap grows by just one text per block.
    if (w != r) memmove(body + w, body + r, static_cast<size_t>(d));
    r += d + kDigestTextSize;
    w += d;
  }
  *dataLength = w;
  return true;
}

bool ParseContentRange(const char* text, uint64_t* first, uint64_t* last, uint64_t* total) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  if (strncmp(text, "bytes", 5) != 0) return false;
  text += 5;
  if (*text != ' ') return false;
  while (*text == ' ') ++text;
  // A total given as "*" stays at UINT64_MAX.
  uint64_t a = 0, b = 0, t = UINT64_MAX;
  if (!(text = ParseNumber(text, &a)) || *text++ != '-') return false;
  if (!(text = ParseNumber(text, &b)) || *text++ != '/') return false;
  if (*text == '*') {
    ++text;
  } else if (!(text = ParseNumber(text, &t)) || b >= t) {
    return false;
  }
  while (*text == ' ' || *text == '\t') ++text;
  // Trailing text or a reversed range fails, and the outputs are written only after every check
  // has passed.
  if (*text || a > b) return false;
  *first = a;
  *last = b;
  *total = t;
  return true;
}

}  // namespace Transport
}  // namespace Streaming
}  // namespace Korvath
