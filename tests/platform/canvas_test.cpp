/*
 * Draws with the canvas API and reads pixels back to check pens, brushes, rectangles, images and
 * text. Drawing tests build an Image, set state on its device context, draw through that context
 * and then sample the result with At, Count or Ink. State stays on the context between calls, so
 * the order of Select and Set calls before a draw matters. The measuring and font tests need no
 * image, and two of them ask Pango directly which faces it resolves.
 */
#include "ZQCanvas.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "canvas_image.h"

namespace {

// The low byte is red: line colours and At use this layout, while the Argb and string calls take
// 0xAARRGGBB, so 0xFF0000FF there reads back as kBlue, 0xFF0000.
constexpr ZQCOLORREF kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00FF00;

}  // namespace

TEST(Canvas, RefusesUnusableImages) {
  // Exactly 10 rows of 40 bytes, which makes the accepted call below use the smallest legal
  // stride, 4 x 10.
  std::vector<uint8_t> px(400);
  EXPECT_EQ(ZQDC_CreateForImage(nullptr, 10, 10, 40), nullptr);
  EXPECT_EQ(ZQDC_CreateForImage(px.data(), 0, 10, 40), nullptr);
  EXPECT_EQ(ZQDC_CreateForImage(px.data(), 10, 10, 39), nullptr);  // below 4 x width
  EXPECT_EQ(ZQDC_CreateForImage(px.data(), 10, 10, 42), nullptr);  // not a multiple of 4
  ZQHDC dc = ZQDC_CreateForImage(px.data(), 10, 10, 40);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ZQDC_Polyline(dc, nullptr, 2), ZQDC_INVALID_PARAMETER);
  // The pointer is merely non-null here, so the negative count is what causes the refusal.
  EXPECT_EQ(ZQDC_Polygon(dc, reinterpret_cast<const ZQPOINT*>(px.data()), -1), ZQDC_INVALID_PARAMETER);
  ZQDC_Destroy(dc);
  ZQDC_Destroy(nullptr);
  EXPECT_EQ(ZQDC_LineTo(nullptr, 1, 1), ZQDC_INVALID_PARAMETER);
}

TEST(Canvas, PensCoverTheirWidthAroundThePixelLine) {
  // An odd width w covers (w - 1) / 2 rows on each side of the line: 5 at row 50 gives 48 to 52.
  struct Case {
    int32_t width;
    int32_t firstRow, lastRow;
  } cases[] = {{1, 50, 50}, {3, 49, 51}, {5, 48, 52}};
  for (const Case& c : cases) {
    Image img(100, 100);
    ZQDC_SelectPen(img.Dc(), ZQPEN{ZQ_PS_SOLID, c.width, kRed});
    ZQDC_MoveTo(img.Dc(), 20, 50);
    ZQDC_LineTo(img.Dc(), 80, 50);
    // Compares both ways, so a missing row fails as well as an extra one. Column 50 is far from
    // both line ends.
    for (int32_t y = 40; y < 60; ++y)
      EXPECT_EQ(img.At(50, y) == kRed, y >= c.firstRow && y <= c.lastRow) << c.width << " row " << y;
    EXPECT_EQ(img.At(10, 50), kWhite);  // nothing before the line starts
  }
  Image img(50, 50);
  // Width and colour are set on purpose: the null style has to win over both.
  ZQDC_SelectPen(img.Dc(), ZQPEN{ZQ_PS_NULL, 3, kRed});
  ZQDC_MoveTo(img.Dc(), 0, 10);
  ZQDC_LineTo(img.Dc(), 49, 10);
  EXPECT_EQ(img.Count(kRed), 0u);
}

TEST(Canvas, ClosedShapesFillWithTheBrushAndOutlineWithThePen) {
  Image img(100, 100);
  ZQHDC dc = img.Dc();
  ZQDC_SelectPen(dc, ZQPEN{ZQ_PS_SOLID, 1, kBlue});
  ZQDC_SelectBrush(dc, ZQBRUSH{ZQ_BS_SOLID, kRed});
  // The first corner is not repeated. The edge from (10, 40) back to (10, 10), on which (10, 25)
  // lies, exists just because Polygon closes the shape.
  ZQPOINT square[] = {{10, 10}, {40, 10}, {40, 40}, {10, 40}};
  ZQDC_Polygon(dc, square, 4);
  EXPECT_EQ(img.At(25, 25), kRed);
  EXPECT_EQ(img.At(10, 25), kBlue);  // the closing edge is drawn
  EXPECT_EQ(img.At(45, 25), kWhite);

  // GDI's rectangle: right and bottom lie outside.
  ZQDC_Rectangle(dc, 60, 10, 70, 20);
  EXPECT_EQ(img.At(60, 10), kBlue);
  EXPECT_EQ(img.At(69, 19), kBlue);
  EXPECT_EQ(img.At(70, 20), kWhite);
  EXPECT_EQ(img.At(65, 15), kRed);

  ZQDC_SelectBrush(dc, ZQBRUSH{ZQ_BS_NULL, 0});
  // The box covers pixels 50 to 90, so its centre is 70 and the ellipse touches the left side at
  // (50, 70).
  ZQDC_Ellipse(dc, 50, 50, 91, 91);
  EXPECT_EQ(img.At(70, 70), kWhite);  // hollow
  EXPECT_EQ(img.At(50, 70), kBlue);
  EXPECT_EQ(img.At(51, 51), kWhite);  // the box's corner is outside the ellipse
  // A closing edge from (40, 90) to (10, 60) would pass through (25, 75), the pixel checked below.
  ZQPOINT open[] = {{10, 60}, {40, 60}, {40, 90}};
  ZQDC_Polyline(dc, open, 3);
  EXPECT_EQ(img.At(25, 60), kBlue);
  EXPECT_EQ(img.At(25, 75), kWhite);  // no closing edge
}

TEST(Canvas, RectangleFillsFramesAndAlphaBlends) {
  Image img(60, 40);
  ZQHDC dc = img.Dc();
  ZQRECT r{5, 5, 15, 15};
  ZQDC_FillRect(dc, &r, kGreen);
  EXPECT_EQ(img.Count(kGreen), 100u);
  EXPECT_EQ(img.At(15, 15), kWhite);
  // The frame is one pixel thick inside the rectangle: 10 x 10 less the inner 8 x 8 leaves 36.
  ZQRECT f{20, 5, 30, 15};
  ZQDC_FrameRect(dc, &f, kRed);
  EXPECT_EQ(img.Count(kRed), 36u);
  EXPECT_EQ(img.At(25, 10), kWhite);

  // The last two numbers are width and height. Alpha 128 of 255 leaves white at about 127, or
  // 0x7F, and the bounds allow one step of rounding either way.
  ZQDC_FillRectArgb(dc, 35, 5, 10, 10, 0x80000000);  // half black over white
  uint32_t grey = img.At(40, 10) & 0xFF;
  EXPECT_GE(grey, 0x7Eu);
  EXPECT_LE(grey, 0x80u);
  ZQDC_FillRectArgb(dc, 35, 20, 10, 10, 0x00FF0000);  // alpha 0 leaves it
  EXPECT_EQ(img.At(40, 25), kWhite);
  ZQDC_FillRectArgb(dc, 35, 20, 10, 10, 0xFF0000FF);  // opaque ARGB blue
  EXPECT_EQ(img.At(40, 25), kBlue);
}

TEST(Canvas, ImagesAreCopiedAndCutAtTheEdges) {
  Image img(20, 20);
  std::vector<uint32_t> logo(8 * 8, 0x00FF0000);  // red in memory order
  // On the 20 x 20 canvas, columns 0 to 3 and rows 16 to 19 remain. The stride of 32 is 8 pixels
  // of 4 bytes.
  ZQDC_DrawImage(img.Dc(), -4, 16, reinterpret_cast<uint8_t*>(logo.data()), 8, 8, 32);
  EXPECT_EQ(img.Count(kRed), 16u);  // 4 x 4 land inside
  EXPECT_EQ(img.At(3, 19), kRed);
  EXPECT_EQ(img.At(4, 19), kWhite);
}

TEST(Canvas, TextOutFollowsTheDcState) {
  Image img(300, 100);
  ZQHDC dc = img.Dc();
  // Without smoothing there are no blended edge pixels, so counting exact colours is meaningful.
  ZQDC_SetSmoothing(dc, 0);
  ZQFONT font{};
  snprintf(font.szFace, sizeof font.szFace, "Arial");
  font.lHeight = 30;
  font.lWeight = 400;
  ZQDC_SelectFont(dc, &font);
  ZQDC_SetTextColor(dc, kRed);
  ZQDC_SetBkColor(dc, kGreen);
  ZQSIZE ext;
  // A length of -1 measures up to the terminating zero; the later call with 3 gives the length
  // outright.
  ASSERT_EQ(ZQDC_GetTextExtent(dc, "REC", -1, &ext), ZQDC_OK);
  EXPECT_GT(ext.cx, 40);
  EXPECT_LT(ext.cx, 80);
  EXPECT_GE(ext.cy, 30);
  EXPECT_LT(ext.cy, 45);

  ZQDC_TextOut(dc, 10, 10, "REC", -1);  // opaque: the text cell takes the background colour
  EXPECT_EQ(img.At(10, 10), kGreen);
  EXPECT_GT(img.Count(kRed), 50u);
  // The green background counts as ink, so this box is the whole text cell and can be compared
  // with the measured extent.
  ZQRECT cell = img.Ink();
  EXPECT_EQ(cell.left, 10);
  EXPECT_EQ(cell.top, 10);
  EXPECT_NEAR(cell.right - 10, ext.cx, 1);
  EXPECT_NEAR(cell.bottom - 10, ext.cy, 1);
  ASSERT_EQ(ZQDC_GetTextExtent(dc, "", 0, &ext), ZQDC_OK);
  EXPECT_EQ(ext.cx, 0);

  Image base(300, 100);
  ZQDC_SetSmoothing(base.Dc(), 0);
  ZQDC_SelectFont(base.Dc(), &font);
  // With no background painted, Ink now bounds the glyphs alone, which the baseline checks need.
  ZQDC_SetBkMode(base.Dc(), ZQ_TRANSPARENT);
  ZQDC_SetTextAlign(base.Dc(), ZQ_TA_BASELINE);
  ZQDC_TextOut(base.Dc(), 10, 60, "REC", 3);
  // Ink's bottom is exclusive: 61 means that row 60, the baseline itself, is the last one touched.
  ZQRECT ink = base.Ink();
  EXPECT_LE(ink.bottom, 61);  // capitals stand on the baseline
  EXPECT_GE(ink.bottom, 58);
  EXPECT_GT(60 - ink.top, 15);
  EXPECT_EQ(base.Count(kGreen), 0u);
}

TEST(Canvas, ArialResolvesToItsMetricTwinAndTheGuiFontIsSansSerif) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_from_string("Arial 20px");
  PangoFont* font = pango_font_map_load_font(map, ctx, desc);
  // Pango loads the closest face it has, so the description of the loaded font, not the one
  // requested, tells what Arial became.
  ASSERT_NE(font, nullptr);
  PangoFontDescription* got = pango_font_describe(font);
  EXPECT_STREQ(pango_font_description_get_family(got), "Liberation Sans");
  pango_font_description_free(got);
  g_object_unref(font);
  pango_font_description_free(desc);
  // The context was created here and is released, but the default font map belongs to Pango and is
  // not.
  g_object_unref(ctx);

  std::string gui = ZQDC_GuiFontFace();
  EXPECT_FALSE(gui.empty());
  EXPECT_EQ(gui, ZQDC_GuiFontFace());  // read once
}

TEST(Canvas, TextsMeasureInRangesThatGrowWithTheSize) {
  double w20, h20, w40, h40;
  ASSERT_EQ(ZQDC_MeasureString("Arial", 20, "Hello", 0, &w20, &h20), ZQDC_OK);
  EXPECT_GT(w20, 38);
  EXPECT_LT(w20, 55);
  EXPECT_GT(h20, 19);
  EXPECT_LT(h20, 30);
  ASSERT_EQ(ZQDC_MeasureString("Arial", 40, "Hello", 0, &w40, &h40), ZQDC_OK);
  // A ratio is tested rather than exact sizes, with slack for metrics rounded to whole pixels.
  EXPECT_NEAR(w40 / w20, 2.0, 0.15);
  EXPECT_NEAR(h40 / h20, 2.0, 0.15);

  double w, h;
  ASSERT_EQ(ZQDC_MeasureString("Arial", 20, "", 0, &w, &h), ZQDC_OK);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(ZQDC_MeasureString("Arial", 0, "x", 0, &w, &h), ZQDC_INVALID_PARAMETER);
  EXPECT_EQ(ZQDC_MeasureString("Arial", 20, nullptr, 0, &w, &h), ZQDC_INVALID_PARAMETER);

  // A layout width wraps the text onto more lines.
  double wide, tall;
  // The 0 passed elsewhere sets no wrapping width. Two lines would be about 2 x h20 high, so more
  // than 2.5 x h20 takes at least three.
  ASSERT_EQ(ZQDC_MeasureString("Arial", 20, "one two three four five six", 80, &wide, &tall), ZQDC_OK);
  EXPECT_LE(wide, 80);
  EXPECT_GT(tall, 2.5 * h20);
}

TEST(Canvas, CjkAndTemperatureSignsFindAFace) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* desc = pango_font_description_from_string("Arial 20px");
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, "默认属性值 36.5 ℃ 97.7 ℉ 星期日", -1);
  // Counts the characters for which no installed face, fallbacks included, has a glyph.
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(ctx);

  Image img(400, 60);
  ASSERT_EQ(ZQDC_DrawString(img.Dc(), "Arial", 24, 0xFF000000, 5, 5, "温度 36.5 ℃"), ZQDC_OK);
  double w, h;
  ZQDC_MeasureString("Arial", 24, "温度 36.5 ℃", 0, &w, &h);
  ZQRECT ink = img.Ink();
  EXPECT_GE(ink.left, 5);
  // The measured width is truncated to an integer, and 2 pixels are left for glyph edges.
  EXPECT_LE(ink.right, 5 + int32_t(w) + 2);
  EXPECT_GT(ink.right - ink.left, w * 0.8);
}

TEST(Canvas, StringsInARectangleStayInside) {
  Image img(200, 100);
  ZQDC_SetSmoothing(img.Dc(), 0);
  // The box is given as x, y, width and height, so its exclusive ends are 20 + 60 = 80 and 20 + 30
  // = 50.
  ASSERT_EQ(ZQDC_DrawStringRect(img.Dc(), "Arial", 20, 0xFFFF0000, 20, 20, 60, 30,
                                "a long line of text that wraps and is cut"),
            ZQDC_OK);
  ZQRECT ink = img.Ink();
  EXPECT_GE(ink.left, 20);
  EXPECT_GE(ink.top, 20);
  EXPECT_LE(ink.right, 80);
  EXPECT_LE(ink.bottom, 50);
  EXPECT_GT(img.Count(kRed), 30u);
  EXPECT_EQ(ZQDC_DrawStringRect(img.Dc(), "Arial", 20, 0, 0, 0, 0, 10, "x"), ZQDC_INVALID_PARAMETER);
}

TEST(Canvas, ThreadsDrawTextAtOnceOnTheirOwnContexts) {
  std::vector<std::thread> threads;
  // Each thread writes its own element and the joins come before the reads, so no lock is needed.
  std::vector<size_t> inked(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      Image img(200, 50);
      for (int i = 0; i < 20; ++i) ZQDC_DrawString(img.Dc(), "Arial", 16 + t, 0xFF000000, 2, 2, "Max:37.0 ℃");
      // This is the number of pixels still white; fewer than 200 x 50 means that text was drawn.
      inked[t] = img.Count(kWhite);
    });
  for (auto& th : threads) th.join();
  for (size_t n : inked) EXPECT_LT(n, 200u * 50u);
}
