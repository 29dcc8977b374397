// The overlay drawing primitives: lines, marks, rectangles and direction arrows drawn with
// 3-pixel pens, texts in "Arial" or the GUI font at pixel sizes, temperature texts and the
// display-delay text. Coordinates are pixels of the device context's picture; colours are GDI
// colours (0x00BBGGRR). Nothing is kept between calls, so render threads draw at once, each on
// its own device context.
#pragma once
#include <cstdint>

#include "ZQCanvas.h"
#include "ZQWindow.h"

constexpr uint32_t DRAW_ERR_PARAM = 1025;                    // unknown style, rule without an edge
constexpr uint32_t PLAYER_ERR_INNER_DRAW_PARAM = 0xF000003C;  // missing text to measure
constexpr uint32_t DRAW_TEMP_TEXT_LEN = 32;                 // UTF-16 units, terminator included

struct DRAW_RECTF_S {
  float fX;
  float fY;
  float fWidth;
  float fHeight;
};

// The colour of an overlay colour code of the analytics and thermal records; black for codes
// that are not in the table.
uint32_t ColorCodeToRgb(uint32_t code);

// ---- lines and shapes: 0 (drawing failures are not reported) ----
uint32_t GdiplusDrawLine(ZQPOINT p1, ZQPOINT p2, ZQCOLORREF colour, ZQHDC dc);
// A closed outline through the points; fewer than two points draw nothing.
uint32_t GdiplusDrawPloygon(const ZQPOINT* points, int32_t count, ZQCOLORREF colour, ZQHDC dc);
// An open line through the points; fewer than two points draw nothing.
uint32_t GdiplusDrawBrokenLine(const ZQPOINT* points, int32_t count, ZQCOLORREF colour, ZQHDC dc);
// A cross of 12-pixel arms through the point, cut at the rectangle's edges.
uint32_t GdiplusDrawCross(const ZQRECT* rect, ZQPOINT pt, ZQCOLORREF colour, ZQHDC dc);
// Four arms from 6 to 12 pixels off the point, cut at the rectangle's edges, and a small circle.
uint32_t GdiplusDrawPointMark(const ZQRECT* rect, ZQPOINT pt, ZQCOLORREF colour, ZQHDC dc);
// Style 0 whole, 1 corner thirds, 2 dashed; other styles give DRAW_ERR_PARAM.
uint32_t DATA_GdiplusDrawRectangle(ZQPOINT corner2, ZQPOINT corner1, int32_t penWidth,
                                   ZQCOLORREF colour, uint32_t style, ZQHDC dc);
// The direction mark of a line rule: a 22-pixel perpendicular each side of the midpoint with an
// arrowhead at one end (kind 0 or 1) or both (kind 2). Equal points draw nothing.
uint32_t GdiplusDrawLabelLine(ZQPOINT p1, ZQPOINT p2, ZQCOLORREF colour, uint32_t kind, ZQHDC dc);
// The same across the first edge of an area rule, the arrowhead toward the area's centre
// (kind 0), away from it (1) or both (2). Fewer than two points give DRAW_ERR_PARAM.
uint32_t GdiplusDrawRectLabelLine(const ZQPOINT* points, int32_t count, ZQCOLORREF colour,
                                  uint32_t kind, ZQHDC dc);

// ---- texts (UTF-16): the device context's status (ZQDC_*) ----
uint32_t GdiplusDrawString(const char16_t* text, float size, ZQCOLORREF colour, ZQPOINT pt, ZQHDC dc);
uint32_t GdiplusDrawStringRect(ZQHDC dc, const DRAW_RECTF_S* rect, const char16_t* text, float size,
                               ZQCOLORREF colour);
// "Arial": the width per character (rounded up) and the height (rounded up); an empty text
// measures 0 x 0.
uint32_t GdiplusMeasureText(const char16_t* text, float size, ZQHDC dc, int32_t* charWidth,
                            int32_t* height);
// "Arial" laid out in the rectangle's width: its bounding box from the rectangle's corner.
// A missing text gives PLAYER_ERR_INNER_DRAW_PARAM.
uint32_t GdiplusMeasureString(const char16_t* text, ZQHWND wnd, float size, const DRAW_RECTF_S* layout,
                              DRAW_RECTF_S* box);
// The GUI font: width and height, rounded up.
uint32_t GdiplusMeasureGuiText(const char16_t* text, float size, ZQHDC dc, int32_t* width,
                               int32_t* height);
// A translucent black box with a square bullet in the colour and the text in white.
uint32_t GdiplusDrawAttrText(ZQCOLORREF colour, ZQPOINT pos, int32_t width, int32_t height,
                             const char16_t* text, float size, ZQHDC dc);
// The display delay in red at the top left, in a size of 16 % of the window's client width.
uint32_t GdiDrawFrameDiffTime(ZQHWND wnd, int32_t delayMs, ZQHDC dc);

// ---- temperature texts: value in 1/100 degree Celsius; true when the kind has a text ----
bool DATA_FormatLabelTemp(int32_t value, uint32_t kind, uint32_t fahrenheit,
                          char16_t out[DRAW_TEMP_TEXT_LEN]);
bool DATA_FormatRuleTemp(int32_t value, uint32_t kind, uint32_t fahrenheit,
                         char16_t out[DRAW_TEMP_TEXT_LEN]);
void DATA_FormatAttrTemp(int32_t value, uint32_t fahrenheit, char16_t out[DRAW_TEMP_TEXT_LEN]);
