/*
 * Builds small PNG files in memory, decodes them through a buffer source and compares single
 * pixels in blue, green, red, alpha order. The success cases cover palette, 16-bit, grey and
 * low-depth input as well as gamma and premultiplying. The failure cases check that no bitmap
 * comes back and, for a truncated file, that no GDI object is left over. The last test exercises
 * the buffer source alone.
 */
#include "ui/drawing/png_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ui/drawing/gdi_objects.h"
#include "ui/tests/png_fixture.h"

namespace ui {
namespace {

using UiTest::MakePng;
using UiTest::PngSpec;

struct Decoded {
  GdiObject<HBITMAP> bitmap;
  // bmBits points into the bitmap, so Pixel works only after a successful decode and while the
  // bitmap is held.
  DIBSECTION section = {};
  std::string error;
  // Blue, green, red, alpha of the pixel at (x, y) from the top.
  std::vector<int> Pixel(int x, int y) const {
    const uint8_t* p =
        static_cast<const uint8_t*>(section.dsBm.bmBits) + y * section.dsBm.bmWidthBytes + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

void Decode(const std::vector<uint8_t>& file, Decoded* out) {
  CReadFromBuffer source(file.data(), static_cast<uint32_t>(file.size()));
  out->bitmap.Reset(DecodePng(source, &out->error));
  // On failure the section stays zeroed, which is why the tests assert a bitmap before they read
  // pixels.
  if (out->bitmap) GetObjectW(out->bitmap.Get(), sizeof(out->section), &out->section);
}

TEST(DecodePng, RgbaBecomesTopDownPremultipliedBgra) {
  PngSpec spec;
  spec.width = 2;
  spec.height = 2;
  // Rows are read top-down from the pixel pointer.
  spec.rows = {255, 0, 0,   255, 0,   255, 0,  128,  // top row: opaque red, half green
               0,   0, 255, 0,   200, 100, 50, 51};
  Decoded d;
  Decode(MakePng(spec), &d);
  ASSERT_NE(nullptr, d.bitmap.Get()) << d.error;
  EXPECT_EQ(32, d.section.dsBm.bmBitsPixel);
  EXPECT_EQ(2, d.section.dsBm.bmWidth);
  EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), d.Pixel(0, 0));
  EXPECT_EQ((std::vector<int>{0, 128, 0, 128}), d.Pixel(1, 0));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), d.Pixel(0, 1));  // fully transparent
  // Red 200, green 100 and blue 50 at alpha 51 are divided by 5 and come out in reverse order.
  EXPECT_EQ((std::vector<int>{10, 20, 40, 51}), d.Pixel(1, 1));
}

TEST(DecodePng, PaletteWithTransparencyBecomesPremultiplied32Bit) {
  PngSpec spec;
  spec.width = 3;
  spec.colourType = 3;
  spec.palette = {255, 255, 255, 10, 20, 30, 100, 200, 0};
  // One alpha per palette entry: white becomes fully transparent, and entry 2 at alpha 102 gives
  // 100 * 102 / 255 = 40 and 200 * 102 / 255 = 80.
  spec.transparency = {0, 255, 102};
  spec.rows = {0, 1, 2};
  Decoded d;
  Decode(MakePng(spec), &d);
  ASSERT_NE(nullptr, d.bitmap.Get()) << d.error;
  EXPECT_EQ(32, d.section.dsBm.bmBitsPixel);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), d.Pixel(0, 0));
  EXPECT_EQ((std::vector<int>{30, 20, 10, 255}), d.Pixel(1, 0));
  EXPECT_EQ((std::vector<int>{0, 80, 40, 102}), d.Pixel(2, 0));
}

// Images without alpha still decode to 32 bits, opaque, so that they blend
// with per-pixel alpha like every other image.
TEST(DecodePng, SixteenBitRgbWithOddWidthBecomesOpaque32Bit) {
  PngSpec spec;
  spec.width = 3;
  spec.colourType = 2;
  spec.bitDepth = 16;
  // Two bytes per sample, high byte first; the decoder keeps the high one, so 0x1234 becomes 0x12.
  spec.rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x80, 0, 0x01, 0};
  Decoded d;
  Decode(MakePng(spec), &d);
  ASSERT_NE(nullptr, d.bitmap.Get()) << d.error;
  EXPECT_EQ(32, d.section.dsBm.bmBitsPixel);
  EXPECT_EQ((std::vector<int>{0x9A, 0x56, 0x12, 255}), d.Pixel(0, 0));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 255}), d.Pixel(1, 0));
  EXPECT_EQ((std::vector<int>{0x01, 0x80, 0xFF, 255}), d.Pixel(2, 0));
}

TEST(DecodePng, GrayAndGrayAlphaBecomeRgb) {
  PngSpec gray;
  gray.width = 2;
  gray.colourType = 0;
  gray.rows = {0x40, 0xC0};
  Decoded g;
  Decode(MakePng(gray), &g);
  ASSERT_NE(nullptr, g.bitmap.Get()) << g.error;
  EXPECT_EQ((std::vector<int>{0x40, 0x40, 0x40, 255}), g.Pixel(0, 0));

  PngSpec grayAlpha;
  grayAlpha.colourType = 4;
  grayAlpha.rows = {200, 51};
  Decoded ga;
  Decode(MakePng(grayAlpha), &ga);
  ASSERT_NE(nullptr, ga.bitmap.Get()) << ga.error;
  EXPECT_EQ((std::vector<int>{40, 40, 40, 51}), ga.Pixel(0, 0));

  PngSpec lowDepth;
  lowDepth.width = 8;
  lowDepth.colourType = 0;
  lowDepth.bitDepth = 1;
  // The first pixel is the top bit: 1 expands to 255 and the seven zeros to black.
  lowDepth.rows = {0x80};
  Decoded ld;
  Decode(MakePng(lowDepth), &ld);
  ASSERT_NE(nullptr, ld.bitmap.Get()) << ld.error;
  EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), ld.Pixel(0, 0));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 255}), ld.Pixel(1, 0));
}

TEST(DecodePng, GammaOfTheScreenLeavesValuesAndAnotherChangesThem) {
  PngSpec spec;
  spec.colourType = 2;
  spec.rows = {128, 128, 128};
  spec.gamma = 45455;  // 1 / 2.2
  Decoded same;
  Decode(MakePng(spec), &same);
  ASSERT_NE(nullptr, same.bitmap.Get()) << same.error;
  EXPECT_EQ((std::vector<int>{128, 128, 128, 255}), same.Pixel(0, 0));

  spec.gamma = 100000;  // linear data shown on a 2.2 screen gets brighter
  Decoded other;
  Decode(MakePng(spec), &other);
  ASSERT_NE(nullptr, other.bitmap.Get()) << other.error;
  // The file's gamma is stored times 100000, so it is 1.0 here: 128 becomes about 255 * (128 /
  // 255)^(1 / 2.2) = 186, above the bound.
  EXPECT_GT(other.Pixel(0, 0)[0], 160);
}

TEST(DecodePng, BadSignatureGivesNoneAtOnce) {
  std::vector<uint8_t> file = MakePng(PngSpec());
  file[1] = 'Q';
  Decoded d;
  Decode(file, &d);
  EXPECT_EQ(nullptr, d.bitmap.Get());
  EXPECT_EQ("not a PNG", d.error);
  Decoded shortFile;
  // Five bytes cannot fill the signature, so the first read comes back short.
  Decode(std::vector<uint8_t>(file.begin(), file.begin() + 5), &shortFile);
  EXPECT_EQ(nullptr, shortFile.bitmap.Get());
}

// A truncated file ends in libpng's error handler; the decoder must come
// back from it (no C++ unwinding through libpng) and free everything.
TEST(DecodePng, TruncatedFileFailsWithReadErrorAndLeaksNothing) {
  PngSpec spec;
  spec.width = 64;
  spec.height = 64;
  spec.rows.assign(64 * 64 * 4, 0x5A);
  std::vector<uint8_t> file = MakePng(spec);
  // IEND takes 12 bytes and the CRC before it 4, so the cut reaches past both.
  file.resize(file.size() - 30);  // inside the image data
  // The bitmap is created before the image data is read, so each failing decode has one to delete;
  // leaking it would raise the count by 100.
  const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  for (int i = 0; i < 100; ++i) {
    Decoded d;
    Decode(file, &d);
    ASSERT_EQ(nullptr, d.bitmap.Get());
    ASSERT_EQ(kPngReadError, d.error);
  }
  EXPECT_EQ(before, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
}

TEST(DecodePng, DamagedHeaderFails) {
  std::vector<uint8_t> file = MakePng(PngSpec());
  // The signature, length, type and 13 data bytes fill 0 to 28, so byte 29 is the first of the
  // stored CRC.
  file[29] ^= 0xFF;  // inside IHDR: its CRC no longer matches
  Decoded d;
  Decode(file, &d);
  EXPECT_EQ(nullptr, d.bitmap.Get());
  EXPECT_FALSE(d.error.empty());
}

TEST(CReadFromBuffer, ReadsInPiecesThenReportsTheEnd) {
  const char data[] = "abcdef";
  CReadFromBuffer source(data, 6);
  char buffer[8] = {};
  EXPECT_EQ(4, source.Read(buffer, 4));
  // Only two bytes are left, and they land at the start of the buffer.
  EXPECT_EQ(2, source.Read(buffer, 4));
  EXPECT_EQ(0, std::memcmp(buffer, "ef", 2));
  EXPECT_EQ(-1, source.Read(buffer, 4));
  CReadFromBuffer closed(data, 6);
  closed.Close();
  EXPECT_EQ(-1, closed.Read(buffer, 1));
}

}  // namespace
}  // namespace ui
