/*
 * Draws images and texts into a small off-screen canvas and reads single pixels back, so the
 * checks concern the colours and alpha that arrive in the bitmap. Canvas pixels read as
 * 0xAARRGGBB, while SolidImage takes blue, green, red and alpha, then optionally the bits per
 * pixel. The text tests share a fixture whose canvas is larger than the text rectangle, so that
 * stray drawing shows. Each test deletes the images it made with SolidImage, but not the handles
 * it got from LoadImage or GetFont.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/drawing/bitmap.h"
#include "ui/drawing/font_cache.h"
#include "ui/drawing/image_cache.h"
#include "ui/drawing/image_draw.h"
#include "ui/drawing/text_draw.h"
#include "ui/tests/canvas.h"

namespace ui {
namespace {

using UiTest::Canvas;
using UiTest::SolidImage;

constexpr char kFace[] = "Korvath";

TEST(Bitmap, StartsTransparentAndClearsToTransparent) {
  Canvas canvas(8, 4);
  ASSERT_TRUE(canvas.Bitmap().Valid());
  EXPECT_EQ(32, canvas.Bitmap().BitsPerPixel());
  EXPECT_EQ(0u, canvas.Pixel(3, 2));
  HBITMAP red = SolidImage(8, 4, 0, 0, 255, 255);
  DrawImage(canvas.Dc(), red, 0, 0, 8, 4);
  EXPECT_EQ(0xFFFF0000u, canvas.Pixel(7, 3));
  canvas.Bitmap().Clear();
  EXPECT_EQ(0u, canvas.Pixel(7, 3));
  DeleteObject(red);
}

TEST(DrawImage, TakesTheTopLeftPartUnscaled) {
  Canvas canvas(20, 20);
  HBITMAP image = SolidImage(10, 10, 255, 0, 0, 255);
  // Covers columns 2 to 5 and rows 3 to 7, so (5, 7) is the last painted pixel and its right and
  // lower neighbours must stay empty.
  DrawImage(canvas.Dc(), image, 2, 3, 4, 5);
  EXPECT_EQ(0xFF0000FFu, canvas.Pixel(2, 3));
  EXPECT_EQ(0xFF0000FFu, canvas.Pixel(5, 7));
  EXPECT_EQ(0u, canvas.Pixel(6, 7));
  EXPECT_EQ(0u, canvas.Pixel(5, 8));
  DeleteObject(image);
}

TEST(DrawImage, PremultipliedAlphaBlendsOverTheTarget) {
  Canvas canvas(4, 4);
  HBITMAP white = SolidImage(4, 4, 255, 255, 255, 255);
  HBITMAP halfBlack = SolidImage(4, 4, 0, 0, 0, 128);
  DrawImage(canvas.Dc(), white, 0, 0, 4, 4);
  DrawImage(canvas.Dc(), halfBlack, 0, 0, 4, 4);
  // Black at alpha 128 leaves 255 - 128 = 127 of the white, give or take rounding; alpha adds up
  // to 128 + 127 = 255.
  EXPECT_NEAR(127, canvas.Red(1, 1), 1);
  EXPECT_EQ(255, canvas.Alpha(1, 1));
  DeleteObject(white);
  DeleteObject(halfBlack);
}

// An image without an alpha channel must still draw.
TEST(DrawImage, ImageWithoutAlphaChannelDrawsOpaque) {
  Canvas canvas(6, 6);
  // With 24 bits per pixel there is no alpha to store, so the 0 passed for it must not make the
  // image vanish.
  HBITMAP image = SolidImage(6, 6, 10, 20, 30, 0, 24);
  DrawImage(canvas.Dc(), image, 0, 0, 6, 6);
  EXPECT_EQ(30, canvas.Red(3, 3));
  EXPECT_EQ(10, canvas.Blue(3, 3));
  DeleteObject(image);
}

TEST(DrawImage, NullImageDrawsNothing) {
  Canvas canvas(4, 4);
  DrawImage(canvas.Dc(), nullptr, 0, 0, 4, 4);
  EXPECT_EQ(0, canvas.Covered(0, 0, 4, 4));
}

TEST(GetFont, OneFontPerFaceAndAbsoluteSize) {
  HFONT a = GetFont(kFace, 13);
  EXPECT_NE(nullptr, a);
  EXPECT_EQ(a, GetFont(kFace, -13));
  EXPECT_NE(a, GetFont(kFace, 14));
  EXPECT_NE(a, GetFont("Tahoma", 13));
}

TEST(TextFormat, LayoutEntriesAddTheirFlags) {
  EXPECT_EQ(static_cast<UINT>(DT_NOCLIP | DT_WORDBREAK), TextFormat({}));
  // Entries 0 and 2 are set here, 1 and 3 in the next check, so together they cover each of the
  // four positions.
  EXPECT_EQ(static_cast<UINT>(DT_NOCLIP | DT_WORDBREAK | DT_SINGLELINE | DT_VCENTER),
            TextFormat({true, false, true}));
  EXPECT_EQ(static_cast<UINT>(DT_NOCLIP | DT_WORDBREAK | DT_CENTER | DT_PATH_ELLIPSIS),
            TextFormat({false, true, false, true}));
}

class TextDrawing : public ::testing::Test {
 protected:
  Canvas canvas_{200, 60};
  // Spans columns 10 to 159 and rows 10 to 39, which leaves unpainted canvas on every side.
  const Rect rect_{10, 10, 150, 30};
  const TextLayout layout_{true, false, true};
};

TEST_F(TextDrawing, OpaqueTextCoversItsRectOnlyAndIsPremultiplied) {
  DrawLabelText(canvas_.Dc(), "Install Location", 14, "Tahoma", Colour{1, 0.5f, 0, 1}, rect_,
                layout_);
  EXPECT_GT(canvas_.MaxAlpha(10, 10, 160, 40), 200);
  EXPECT_EQ(0, canvas_.Covered(0, 0, 200, 10));
  EXPECT_EQ(0, canvas_.Covered(0, 40, 200, 60));
  // In premultiplied pixels no channel may exceed alpha. The colour has no blue, so blue stays
  // exactly 0 at any coverage.
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 160; ++x) {
      ASSERT_LE(canvas_.Red(x, y), canvas_.Alpha(x, y));
      ASSERT_LE(canvas_.Green(x, y), canvas_.Alpha(x, y));
      ASSERT_EQ(0, canvas_.Blue(x, y));
    }
}

TEST_F(TextDrawing, ColourAlphaFadesTheWholeText) {
  DrawLabelText(canvas_.Dc(), "Install Location", 14, "Tahoma", Colour{1, 1, 1, 0}, rect_, layout_);
  // This also guards the next check: leftovers of the first draw would raise the maximum alpha
  // read after the second.
  EXPECT_EQ(0, canvas_.Covered(0, 0, 200, 60));
  DrawLabelText(canvas_.Dc(), "Install Location", 14, "Tahoma", Colour{1, 1, 1, 0.5f}, rect_,
                layout_);
  const uint8_t half = canvas_.MaxAlpha(0, 0, 200, 60);
  EXPECT_GT(half, 90);
  EXPECT_LE(half, 128);
}

TEST_F(TextDrawing, EmptyRectDrawsNothing) {
  DrawLabelText(canvas_.Dc(), "Text", 14, "Tahoma", Colour{1, 1, 1, 1}, Rect{10, 10, 0, 30},
                layout_);
  // The height 0.5 truncates to 0 whole pixels, so it counts as empty just like the width 0 above.
  DrawLabelText(canvas_.Dc(), "Text", 14, "Tahoma", Colour{1, 1, 1, 1}, Rect{10, 10, 100, 0.5f},
                layout_);
  EXPECT_EQ(0, canvas_.Covered(0, 0, 200, 60));
}

// The first column, from the left, whose pixels are the icon's pure blue.
int IconColumn(const Canvas& canvas) {
  // White text has equal red and blue, so only the icon can match. Columns form the outer loop to
  // make the leftmost match win.
  for (int x = 0; x < 200; ++x)
    for (int y = 0; y < 60; ++y)
      if (canvas.Blue(x, y) == 255 && canvas.Red(x, y) == 0) return x;
  return -1;
}

TEST_F(TextDrawing, LinkIconFollowsTheEndOfTheText) {
  HFONT font = GetFont("Tahoma", 14);
  RECT measured = {0, 0, 150, 30};
  {
    SelectedObject selected(canvas_.Dc(), font);
    // Uses the font, flags and width that DrawLinkText will use, so both arrive at the same text
    // width.
    DrawTextW(canvas_.Dc(), L"Help", 4, &measured, DT_CALCRECT | TextFormat(layout_));
  }
  const int textWidth = measured.right - measured.left;
  ASSERT_GT(textWidth, 10);

  HBITMAP icon = SolidImage(8, 8, 255, 0, 0, 255);
  const Rect box{4, 11, 8, 8};
  DrawLinkText(canvas_.Dc(), "Help", 14, "Tahoma", Colour{1, 1, 1, 1}, rect_, layout_, icon, box);
  EXPECT_EQ(10 + 4 + textWidth, IconColumn(canvas_));
  EXPECT_EQ(255, canvas_.Blue(10 + 4 + textWidth, 10 + 11));

  // The scan returns the leftmost icon, and the uncentred one lies further left than the centred
  // one would.
  canvas_.Bitmap().Clear();
  DrawLinkText(canvas_.Dc(), "Help", 14, "Tahoma", Colour{1, 1, 1, 1}, rect_, {true, true, true},
               icon, box);
  // A centred text ends at (textWidth + 150) / 2: a width of 30 ends at 90, which puts the icon at
  // column 104.
  EXPECT_EQ(10 + 4 + (textWidth + 150) / 2, IconColumn(canvas_));
  DeleteObject(icon);
}

TEST(LoadImage, DecodesProductImagesOnceAndRemembersBadOnes) {
  HBITMAP background = LoadImage("bg_small_window.png");
  ASSERT_NE(nullptr, background);
  EXPECT_EQ(background, LoadImage("bg_small_window.png"));
  BITMAP description = {};
  GetObjectW(background, sizeof(description), &description);
  EXPECT_EQ(408, description.bmWidth);
  EXPECT_EQ(32, description.bmBitsPixel);

  EXPECT_EQ(nullptr, LoadImage("test_not_a_png.png"));
  EXPECT_EQ(nullptr, LoadImage("no_such_image.png"));
  EXPECT_EQ(nullptr, LoadImage(""));
}

}  // namespace
}  // namespace ui
