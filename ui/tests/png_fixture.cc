/*
 * Builds PNG files in memory from a PngSpec, with zlib for the compression and the checksums.
 * MakePng writes the signature and then the chunks in the order PNG asks for, with palette and
 * transparency ahead of the image data.
 */
#include "ui/tests/png_fixture.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace UiTest {
namespace {

// PNG stores its integers with the highest byte first.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// The length counts the data alone, while the CRC covers the type and the data; hence the joined
// body.
void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  Put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Samples per pixel; greyscale (0) and palette (3) images take the default of one.
uint32_t Channels(uint8_t colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

std::vector<uint8_t> MakePng(const PngSpec& spec) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> out(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  Put32(header, spec.width);
  Put32(header, spec.height);
  // The three zeros are the compression method, the filter method and no interlacing.
  header.insert(header.end(), {spec.bitDepth, spec.colourType, 0, 0, 0});
  Chunk(out, "IHDR", header);
  if (spec.gamma) {
    std::vector<uint8_t> g;
    Put32(g, spec.gamma);
    Chunk(out, "gAMA", g);
  }
  if (!spec.palette.empty()) Chunk(out, "PLTE", spec.palette);
  if (!spec.transparency.empty()) Chunk(out, "tRNS", spec.transparency);

  // Rounds up to whole bytes: 3 pixels of one 4-bit channel are 12 bits, so (12 + 7) / 8 = 2
  // bytes.
  const size_t rowBytes =
      (static_cast<size_t>(spec.width) * Channels(spec.colourType) * spec.bitDepth + 7) / 8;
  std::vector<uint8_t> raw;
  for (uint32_t row = 0; row < spec.height; ++row) {
    raw.push_back(0);  // no filter
    for (size_t i = 0; i < rowBytes; ++i) {
      const size_t at = row * rowBytes + i;
      // Rows missing from the spec are filled with zeros, so a test may give only the first ones
      // or none.
      raw.push_back(at < spec.rows.size() ? spec.rows[at] : 0);
    }
  }
  // The worst-case size goes in and compress stores the real one in its place, to which the buffer
  // is then cut.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  Chunk(out, "IDAT", packed);
  Chunk(out, "IEND", {});
  return out;
}

}  // namespace UiTest
