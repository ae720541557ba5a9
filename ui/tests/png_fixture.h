// Writes small PNG files byte by byte for the decoder's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace UiTest {

struct PngSpec {
  uint32_t width = 1;
  uint32_t height = 1;
  uint8_t bitDepth = 8;
  uint8_t colourType = 6;             // 0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA
  std::vector<uint8_t> rows;          // packed scanlines, without filter bytes
  std::vector<uint8_t> palette;       // PLTE: r, g, b per entry
  std::vector<uint8_t> transparency;  // tRNS as written
  uint32_t gamma = 0;                 // gAMA × 100000; 0 writes none
};

// The whole file: signature, IHDR, the optional chunks, IDAT, IEND.
std::vector<uint8_t> MakePng(const PngSpec& spec);

}  // namespace UiTest
