/*
 * Draws lines, marks, boxes and texts into images in memory and compares the result with exact
 * pixels, ranges of ink, return codes and formatted strings. The tests that probe pixels start
 * from a white canvas with smoothing off, so a probed pixel either has the pen's exact colour or
 * does not. Where several inputs share a check, a table lists them and the loop makes a new canvas
 * per row, which keeps one row's ink out of the next. The last test puts the primitives together
 * on one coloured canvas and saves it as a PNG without checking its pixels.
 */
#include "display/module_draw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "../../platform/canvas_image.h"
#include "../log_capture.h"
#include "platform/display.h"
#include "platform/winsys.h"

namespace {

// Red sits in the low byte, so 0x0000FF is red and 0xFF0000 would be blue.
constexpr ZQCOLORREF kRed = 0x0000FF, kGreen = 0x00FF00;

// A white picture whose text is drawn without smoothing, so that pixels compare exactly.
class Crisp : public Image {
 public:
  // With smoothing on, edge pixels would be blends of ink and white, and the comparisons with ==
  // kRed would miss them.
  Crisp(int32_t w = 300, int32_t h = 300) : Image(w, h) { ZQDC_SetSmoothing(Dc(), 0); }
};

// Counts white pixels against the whole area. White ink on the white ground would go unnoticed, so
// the callers draw in red.
bool Untouched(const Image& img) { return img.Count(kWhite) == size_t(img.Width()) * img.Height(); }

// Runs one of the two formatters that share this signature and returns the text it wrote. The bool
// they return is dropped; a refused kind is recognised by the text alone.
std::u16string Temp(bool (*fmt)(int32_t, uint32_t, uint32_t, char16_t*), int32_t v, uint32_t kind,
                    uint32_t f) {
  // The filler shows whether the formatter wrote at all: a refused kind leaves it standing.
  char16_t out[DRAW_TEMP_TEXT_LEN] = u"untouched";
  fmt(v, kind, f, out);
  return out;
}

}  // namespace

// Codes outside the table, including the gap at 4, give 0. Code 1 is a near-black 0x0A0A0A, so it
// can be told from an unknown code.
TEST(DrawPrimitives, ColourCodes) {
  struct Case {
    uint32_t code, colour;
  } cases[] = {{1, 0x0A0A0A}, {2, 0xF0F0F0}, {3, 0xFFFFFF}, {5, 0x0000FF}, {6, 0x00FF00},
               {7, 0xFF0000}, {8, 0x0080FF}, {9, 0xFF0080}, {10, 0xFF00FF}, {11, 0x00FFFF},
               {12, 0x004080}, {13, 0x808080}, {0, 0}, {4, 0}, {14, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(ColorCodeToRgb(c.code), c.colour) << c.code;
}

TEST(DrawPrimitives, LinesUseAThreePixelPenAndGiveThePenBack) {
  Crisp img;
  // A pen unlike the one the line is drawn with, selected beforehand, so that a pen left behind by
  // the draw call would show.
  ZQPEN mine{ZQ_PS_SOLID, 1, 0x123456};
  ZQDC_SelectPen(img.Dc(), mine);
  EXPECT_EQ(GdiplusDrawLine({20, 50}, {80, 50}, kRed, img.Dc()), 0u);
  // Nine rows across the line: a 3-pixel pen centred on y 50 inks 49, 50 and 51, and the rows on
  // both sides must stay clean.
  for (int32_t y = 46; y <= 54; ++y) EXPECT_EQ(img.At(50, y) == kRed, y >= 49 && y <= 51) << y;
  // Selecting a pen returns the one it replaces, so this second selection reads what the draw call
  // left in the context.
  ZQPEN back = ZQDC_SelectPen(img.Dc(), mine);
  EXPECT_EQ(back.ulColor, mine.ulColor);
  EXPECT_EQ(back.lWidth, 1);

  // The probes at y 140 are the midpoints of the two slanted sides: (125,140) lies between the
  // last point and the first, (175,140) between the second and the third. The latter proves that
  // the open figure was drawn at all.
  ZQPOINT tri[] = {{100, 100}, {200, 100}, {150, 180}};
  Crisp closed, open;
  GdiplusDrawPloygon(tri, 3, kRed, closed.Dc());
  GdiplusDrawBrokenLine(tri, 3, kRed, open.Dc());
  EXPECT_EQ(closed.At(125, 140), kRed);  // the closing edge from the last point to the first
  EXPECT_EQ(open.At(125, 140), kWhite);
  EXPECT_EQ(open.At(175, 140), kRed);
  EXPECT_EQ(closed.At(150, 130), kWhite);  // an outline: nothing filled
}

// Polygons and broken lines treat too few points, or a null array, as nothing to do and return 0,
// while the area's direction mark reports DRAW_ERR_PARAM. A caller can't expect the same code from
// all three.
TEST(DrawPrimitives, TooFewPointsDrawNothing) {
  ZQPOINT one[] = {{10, 10}};
  // The negative count matters because it would become a huge number if it were taken as unsigned.
  for (int32_t count : {0, 1, -3}) {
    Crisp img;
    EXPECT_EQ(GdiplusDrawPloygon(one, count, kRed, img.Dc()), 0u);
    EXPECT_EQ(GdiplusDrawBrokenLine(one, count, kRed, img.Dc()), 0u);
    EXPECT_EQ(GdiplusDrawRectLabelLine(one, count, kRed, 0, img.Dc()), DRAW_ERR_PARAM);
    EXPECT_TRUE(Untouched(img)) << count;
  }
  Crisp img;
  EXPECT_EQ(GdiplusDrawPloygon(nullptr, 5, kRed, img.Dc()), 0u);
  EXPECT_EQ(GdiplusDrawRectLabelLine(nullptr, 4, kRed, 0, img.Dc()), DRAW_ERR_PARAM);
  EXPECT_EQ(GdiplusDrawLabelLine({40, 40}, {40, 40}, kRed, 2, img.Dc()), 0u);  // no direction
  // The count is valid here, but the first edge has no length and so no perpendicular. That counts
  // as success with nothing drawn, unlike a bad count.
  ZQPOINT same[] = {{40, 40}, {40, 40}, {90, 90}};
  EXPECT_EQ(GdiplusDrawRectLabelLine(same, 3, kRed, 2, img.Dc()), 0u);
  EXPECT_TRUE(Untouched(img));
}

TEST(DrawPrimitives, MarksAreCutAtTheirRectangle) {
  ZQRECT area{100, 100, 200, 200};
  struct Probe {
    int32_t x, y;
    bool inked;
  };
  struct Case {
    const char* what;
    // Both marks take the clip rectangle first and share this signature, so one table can drive
    // them.
    uint32_t (*draw)(const ZQRECT*, ZQPOINT, ZQCOLORREF, ZQHDC);
    ZQPOINT pt;
    std::vector<Probe> probes;
  } cases[] = {
      // 5 pixels from the left edge: the left arm stops at the edge, the right one reaches 12.
      {"cross", GdiplusDrawCross, {105, 150}, {{101, 150, true}, {97, 150, false}, {116, 150, true},
                                                {120, 150, false}, {105, 140, true}, {105, 135, false}}},
      {"cross at the bottom", GdiplusDrawCross, {150, 195}, {{150, 199, true}, {150, 203, false}}},
      // Arms from 6 to 12 pixels off the point with a gap around a small circle.
      {"point", GdiplusDrawPointMark, {150, 150}, {{148, 150, true}, {146, 150, false}, {141, 150, true},
                                                   {136, 150, false}, {150, 159, true}, {150, 146, false}}},
      {"point by the edge", GdiplusDrawPointMark, {103, 150}, {{95, 150, false}, {111, 150, true}}},
  };
  // Probes come in pairs around a limit. For the cross at x 105 the right arm ends near 105 + 12 =
  // 117, so 116 is inked and 120 is not; the left arm would reach 93 but is cut at 100, so 101 is
  // inked and 97 is not. The point mark at x 103 would ink 95, 8 pixels off, if it were not cut.
  for (const Case& c : cases) {
    Crisp img;
    EXPECT_EQ(c.draw(&area, c.pt, kRed, img.Dc()), 0u);
    for (const Probe& p : c.probes)
      EXPECT_EQ(img.At(p.x, p.y) == kRed, p.inked) << c.what << " at " << p.x << "," << p.y;
  }
}

// With corners at 100 and 130, style 1 leaves the middle third, 110 to 120, open: x 105 and 125
// are inked and 115 is not. In style 2 the pen widths tell the parts apart: a 3-pixel pen on y 100
// also inks y 99, a 1-pixel dash does not, hence the differing probes at (110,99) and (110,100).
TEST(DrawPrimitives, RectangleStyles) {
  struct Probe {
    int32_t x, y;
    bool inked;
  };
  struct Case {
    uint32_t style;
    ZQPOINT c1, c2;
    std::vector<Probe> probes;
  } cases[] = {
      {0, {100, 100}, {130, 130}, {{115, 99, true}, {130, 115, true}, {115, 115, false}}},
      // Corner marks: the first and last third of each side.
      {1, {130, 130}, {100, 100}, {{105, 100, true}, {115, 100, false}, {125, 100, true}, {100, 115, false}}},
      // Dashed: 8 solid pixels at each end with the given pen, 4-pixel dashes of a 1-pixel pen
      // every 8 pixels between. The 20-pixel top side has one dash; the 30-pixel left side two.
      {2, {100, 100}, {120, 130}, {{104, 99, true}, {110, 99, false}, {110, 100, true}, {116, 99, true},
                                   {100, 110, true}, {99, 110, false}, {100, 112, true}, {100, 113, false}, {100, 114, false}, {100, 118, true},
                                   {99, 126, true}}},
      // A side shorter than 8 pixels is drawn whole.
      {2, {100, 100}, {105, 140}, {{102, 99, true}, {102, 141, true}}},
  };
  for (const Case& c : cases) {
    Crisp img;
    // The second corner goes in first, so the rows cover both orders: row 0 passes the bottom
    // right corner first, row 1 the top left. The result must not depend on it.
    EXPECT_EQ(DATA_GdiplusDrawRectangle(c.c2, c.c1, 3, kRed, c.style, img.Dc()), 0u);
    for (const Probe& p : c.probes)
      EXPECT_EQ(img.At(p.x, p.y) == kRed, p.inked) << "style " << c.style << " at " << p.x << "," << p.y;
  }
  // A style past 2 is refused before anything is drawn.
  Crisp img;
  EXPECT_EQ(DATA_GdiplusDrawRectangle({0, 0}, {50, 50}, 3, kRed, 3, img.Dc()), DRAW_ERR_PARAM);
  EXPECT_TRUE(Untouched(img));
}

TEST(DrawPrimitives, DirectionMarksPointTheWayTheKindSays) {
  // A horizontal rule from (100,100) to (200,100): the perpendicular runs from y 78 to 122;
  // an arrowhead's stroke passes (153,118) at the lower end and (153,81) at the upper end.
  struct Case {
    uint32_t kind;
    bool lower, upper;
  } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}};
  // The perpendicular is inked on both sides of the rule for each kind; only the arrowheads at its
  // ends differ.
  for (const Case& c : cases) {
    Crisp img;
    EXPECT_EQ(GdiplusDrawLabelLine({100, 100}, {200, 100}, kRed, c.kind, img.Dc()), 0u);
    EXPECT_EQ(img.At(150, 90), kRed);
    EXPECT_EQ(img.At(150, 110), kRed);
    EXPECT_EQ(img.At(153, 118) == kRed, c.lower) << c.kind;
    EXPECT_EQ(img.At(153, 81) == kRed, c.upper) << c.kind;
  }
  // An unknown kind leaves out the perpendicular as well, not just the arrowheads.
  Crisp none;
  GdiplusDrawLabelLine({100, 100}, {200, 100}, kRed, 3, none.Dc());
  EXPECT_TRUE(Untouched(none));

  // An area's mark sits on its first edge; kind 0 points toward the area's centre whichever
  // way the edge runs, kind 1 away from it.
  ZQPOINT clockwise[] = {{100, 100}, {200, 100}, {200, 200}, {100, 200}};
  ZQPOINT backwards[] = {{200, 100}, {100, 100}, {100, 200}, {200, 200}};
  for (ZQPOINT* area : {clockwise, backwards}) {
    // Only the kinds are taken from the table. The centre (150,150) lies below the first edge in
    // both arrays, so the same side must be inked although the edge runs the other way.
    for (const Case& c : cases) {
      Crisp img;
      EXPECT_EQ(GdiplusDrawRectLabelLine(area, 4, kRed, c.kind, img.Dc()), 0u);
      EXPECT_EQ(img.At(153, 118) == kRed, c.kind != 1) << c.kind;
      EXPECT_EQ(img.At(153, 81) == kRed, c.kind != 0) << c.kind;
    }
  }
}

TEST(DrawPrimitives, TextsMeasureInRanges) {
  Crisp img;
  int32_t cw = -1, h = -1;
  // The width returned here is per character, so the range is around half the text size of 20.
  // Ranges are used because glyph widths depend on the installed font.
  ASSERT_EQ(GdiplusMeasureText(u"Hello", 20, img.Dc(), &cw, &h), 0u);
  EXPECT_GE(cw, 8);
  EXPECT_LE(cw, 12);
  EXPECT_GE(h, 19);
  EXPECT_LE(h, 30);
  ASSERT_EQ(GdiplusMeasureText(u"", 20, img.Dc(), &cw, &h), 0u);  // no division by the length 0
  EXPECT_EQ(cw, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(GdiplusMeasureText(nullptr, 20, img.Dc(), &cw, &h), uint32_t(ZQDC_INVALID_PARAMETER));

  int32_t w;
  // This one returns the width of the whole text: five full-width characters at size 20 come to
  // about 100. Twice as many characters must then give about twice the width.
  ASSERT_EQ(GdiplusMeasureGuiText(u"默认属性值", 20, img.Dc(), &w, &h), 0u);
  EXPECT_GE(w, 90);
  EXPECT_LE(w, 110);
  EXPECT_GE(h, 20);
  EXPECT_LE(h, 35);
  int32_t wEn;
  GdiplusMeasureGuiText(u"默认属性值一二三四五", 20, img.Dc(), &wEn, &h);
  EXPECT_NEAR(wEn, 2 * w, 4);

  LogCapture log;
  DRAW_RECTF_S layout{10, 20, 80, 500}, box{};
  EXPECT_EQ(GdiplusMeasureString(nullptr, nullptr, 20, &layout, &box), PLAYER_ERR_INNER_DRAW_PARAM);
  EXPECT_TRUE(LogCapture::Contains("Failed, invalid param"));
  // Same call as the refused one but with a text, which shows that a null second argument is
  // accepted.
  ASSERT_EQ(GdiplusMeasureString(u"POS 0001 Coffee 2 x 3.50", nullptr, 20, &layout, &box), 0u);
  EXPECT_EQ(box.fX, 10);
  EXPECT_EQ(box.fY, 20);
  EXPECT_LE(box.fWidth, 80);
  // h is still the height of a single line from the measurement above. The limit is 2.5 / 1.5 =
  // 1.67 of it: one line stays below, two lines pass. With h = 24 the box must be higher than 40.
  EXPECT_GT(box.fHeight, 2.5f * h / 1.5f);  // wrapped onto several lines
}

TEST(DrawPrimitives, TextsDrawWhereTheyAreAsked) {
  Crisp img;
  ASSERT_EQ(GdiplusDrawString(u"Max:37.0 ℃", 24, kRed, {20, 30}, img.Dc()), 0u);
  // The point given is the top left of the text, not its baseline. Glyphs start a little lower, so
  // the top gets 10 pixels of room.
  ZQRECT ink = img.Ink();
  EXPECT_GE(ink.left, 20);
  EXPECT_GE(ink.top, 30);
  EXPECT_LT(ink.top, 40);
  EXPECT_GT(img.Count(kRed), 100u);

  Crisp boxed;
  DRAW_RECTF_S r{50, 50, 100, 40};
  ASSERT_EQ(GdiplusDrawStringRect(boxed.Dc(), &r, u"a text that is longer than its box", 18, kGreen), 0u);
  // A text too long for the box may be wrapped or cut, but its ink stays within 50 + 100 = 150 to
  // the right and 50 + 40 = 90 below.
  ink = boxed.Ink();
  EXPECT_GE(ink.left, 50);
  EXPECT_LE(ink.right, 150);
  EXPECT_LE(ink.bottom, 90);
  EXPECT_EQ(GdiplusDrawStringRect(boxed.Dc(), &r, nullptr, 18, kGreen), uint32_t(ZQDC_INVALID_PARAMETER));
}

TEST(DrawPrimitives, AttributeBoxIsTranslucentWithABulletAndWhiteText) {
  Crisp img;
  ASSERT_EQ(GdiplusDrawAttrText(kGreen, {10, 10}, 120, 24, u"Age: 30", 16, img.Dc()), 0u);
  // 0xB2 is 178 of 255, which leaves 255 - 178 = 77 = 0x4D of the white ground. Equal low and high
  // bytes show that the shade has no red or blue tint.
  ZQCOLORREF shade = img.At(12, 12);  // 0xB2 black over white
  EXPECT_NEAR(int(shade & 0xFF), 0x4D, 2);
  EXPECT_EQ(shade & 0xFF, shade >> 16);
  // The bullet covers x 16 to 23 and y 18 to 25, so (19,21) is inside it and (15,21) just left of
  // it.
  EXPECT_EQ(img.At(19, 21), kGreen);  // bullet: side 24 - 2 x 8 at (10 + 6, 10 + 8)
  EXPECT_EQ(img.At(15, 21) == kGreen, false);
  // Counting starts at x 26, past the bullet, and stays inside the box, where the ground is
  // shaded. White found there comes from the text.
  size_t white = 0;
  for (int32_t y = 10; y < 34; ++y)
    for (int32_t x = 26; x < 130; ++x) white += img.At(x, y) == kWhite;
  EXPECT_GT(white, 20u);
  EXPECT_EQ(img.At(131, 20), kWhite);  // outside the box nothing changed
}

// Values are hundredths of a degree, shown with one rounded decimal: 3695 is 36.95 and becomes
// 37.0. The sign needs care because -50 / 100 is 0 in whole numbers and has lost its minus, while
// -4 rounds to zero and must not show one.
TEST(DrawPrimitives, TemperatureTexts) {
  struct Case {
    int32_t value;
    uint32_t kind, fahrenheit;
    bool rule;
    std::u16string text;
  } cases[] = {
      {3695, 0, 0, false, u"37.0 ℃"},
      {3695, 0, 1, false, u"98.5 ℉"},  // 3695 x 1.8 + 3200 = 9851
      {3695, 1, 0, false, u"Max:37.0 ℃"},
      {-2012, 2, 0, false, u"Min:-20.1 ℃"},
      {-50, 0, 0, false, u"-0.5 ℃"},  // the sign of values between -0.05 and -0.99 stays
      {-99, 0, 0, false, u"-1.0 ℃"},
      {-4, 0, 0, false, u"0.0 ℃"},
      {0, 0, 0, false, u"0.0 ℃"},
      {-1001, 0, 1, false, u"14.0 ℉"},  // -1001 x 1.8 + 3200 = 1398.2, truncated
      {-2000, 0, 1, false, u"-4.0 ℉"},
      {2500, 0, 0, true, u"Temp:25.0 ℃"},
      {2500, 3, 0, true, u"Avg:25.0 ℃"},
      {120, 4, 0, true, u"Diff:1.2 ℃"},
      {120, 5, 1, true, u"Ratio:34.2 ℉/min"},
      {3, 0, 0, false, u"0.0 ℃"},
  };
  for (const Case& c : cases) {
    // Labels know the kinds 0 to 2 and rules 0 to 5, so the same kind number can be valid for one
    // and refused by the other.
    auto fmt = c.rule ? DATA_FormatRuleTemp : DATA_FormatLabelTemp;
    EXPECT_EQ(Temp(fmt, c.value, c.kind, c.fahrenheit), c.text) << c.value;
  }
  EXPECT_EQ(Temp(DATA_FormatLabelTemp, 100, 3, 0), u"untouched");
  EXPECT_EQ(Temp(DATA_FormatRuleTemp, 100, 6, 0), u"untouched");
  char16_t out[DRAW_TEMP_TEXT_LEN];
  // -123456789 x 1.8 + 3200 = -222219020.2, shown as -2222190.2. With the unit that is 12
  // characters plus the terminator.
  DATA_FormatAttrTemp(-123456789, 1, out);  // the longest there is still fits
  EXPECT_EQ(std::u16string(out), u"-2222190.2 ℉");
  DATA_FormatAttrTemp(3695, 0, out);
  EXPECT_EQ(std::u16string(out), u"37.0 ℃");
}

TEST(DrawPrimitives, DisplayDelayShowsItsFirstFourCharactersInRed) {
  plat::WsCreate c;
  c.stRect = {0, 0, 500, 300};
  ZQHWND wnd = plat::WsCreateWindow(c);
  ASSERT_NE(wnd, nullptr);
  double w4, w5, h;
  // The widths of four and five digits at the expected size give limits that follow the font in
  // use. Digits of equal width make w5 1.25 times w4, so 0.9 x w5 lies beyond the fourth digit's
  // end and short of a fifth one's.
  ZQDC_MeasureString("Arial", 80, "1234", 0, &w4, &h);
  ZQDC_MeasureString("Arial", 80, "12345", 0, &w5, &h);
  Crisp img(500, 300);
  // The window only supplies the client width that sets the text size; the drawing goes to the
  // image.
  ASSERT_EQ(GdiDrawFrameDiffTime(wnd, 12345, img.Dc()), 0u);  // 16 % of 500: 80 pixels
  ZQRECT ink = img.Ink();
  EXPECT_GT(img.Count(kRed), 500u);
  EXPECT_LT(ink.left, 15);
  EXPECT_LE(ink.right, int32_t(w4) + 1);
  EXPECT_GT(ink.right, 0.8 * w4);
  EXPECT_LT(ink.right, 0.9 * w5);
  EXPECT_LT(ink.bottom, 100);

  LogCapture log;
  plat::WsDestroyWindow(wnd);
  // The handle is stale by now, so no width can be read and the call must fail instead of drawing
  // at size 0.
  Crisp gone(100, 100);
  EXPECT_NE(GdiDrawFrameDiffTime(wnd, 40, gone.Dc()), 0u);  // no client width, no size
  EXPECT_TRUE(LogCapture::Contains("GdiDrawFrameDiffTime fail, error(2)"));
}

TEST(DrawPrimitives, PictureOfThePrimitivesForPeopleToLookAt) {
  Image img(640, 400, 0x405060);
  ZQHDC dc = img.Dc();
  // The same rectangle as the frame drawn next, so the cross at x 25 is visibly cut at the frame's
  // left side.
  ZQRECT area{20, 20, 300, 200};
  DATA_GdiplusDrawRectangle({20, 20}, {300, 200}, 1, 0xFFFFFF, 0, dc);
  GdiplusDrawLine({40, 60}, {280, 60}, ColorCodeToRgb(11), dc);
  GdiplusDrawLabelLine({40, 60}, {280, 60}, ColorCodeToRgb(11), 2, dc);
  ZQPOINT area1[] = {{60, 110}, {160, 100}, {190, 180}, {50, 170}};
  GdiplusDrawPloygon(area1, 4, ColorCodeToRgb(6), dc);
  GdiplusDrawRectLabelLine(area1, 4, ColorCodeToRgb(6), 0, dc);
  ZQPOINT track[] = {{210, 180}, {230, 150}, {260, 160}, {280, 110}};
  GdiplusDrawBrokenLine(track, 4, ColorCodeToRgb(8), dc);
  GdiplusDrawCross(&area, {25, 190}, ColorCodeToRgb(5), dc);
  GdiplusDrawPointMark(&area, {240, 90}, ColorCodeToRgb(9), dc);
  DATA_GdiplusDrawRectangle({330, 30}, {460, 120}, 3, ColorCodeToRgb(5), 2, dc);
  DATA_GdiplusDrawRectangle({480, 30}, {610, 120}, 3, ColorCodeToRgb(6), 1, dc);
  char16_t t[DRAW_TEMP_TEXT_LEN];
  DATA_FormatLabelTemp(3695, 1, 0, t);
  GdiplusDrawString(t, 22, 0x00FFFF, {330, 130}, dc);
  DATA_FormatRuleTemp(-50, 0, 1, t);
  GdiplusDrawString(t, 22, 0xFFFFFF, {330, 160}, dc);
  GdiplusDrawAttrText(ColorCodeToRgb(6), {330, 200}, 200, 24, u"性别: 男", 16, dc);
  GdiplusDrawAttrText(ColorCodeToRgb(7), {330, 226}, 200, 24, u"Age: 30", 16, dc);
  DRAW_RECTF_S pos{20, 220, 280, 160};
  GdiplusDrawStringRect(dc, &pos, u"POS 0001  Coffee 2 x 3.50  Tea 1 x 2.00  Total 9.00  星期日", 20, 0xFFFFFF);
  // Needed for its width alone: the delay text is sized at 16 % of 640, about 102 pixels.
  plat::WsCreate c;
  c.stRect = {0, 0, 640, 400};
  ZQHWND wnd = plat::WsCreateWindow(c);
  GdiDrawFrameDiffTime(wnd, 12345, dc);
  plat::WsDestroyWindow(wnd);

  // Without the variable the picture goes to /tmp. The name is fixed, so a later run replaces it.
  const char* dir = getenv("CORVEX_BINARY_DIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/zqplayer_overlay_primitives.png";
  ASSERT_TRUE(plat::WritePng(path, img.Bytes(), img.Width(), img.Height(), img.Width() * 4));
  std::cout << "overlay picture: " << path << "\n";
}
