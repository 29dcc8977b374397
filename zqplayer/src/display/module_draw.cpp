/*
 * Turns overlay requests into calls on a device context and values into text. The shape functions
 * check their arguments, open a PenScope that selects a pen and a hollow brush, and draw straight
 * pieces through Segment or whole figures through the context. Both direction marks share
 * LabelEnds for the geometry and LabelSegment with Arrowhead for the strokes. The text functions
 * convert UTF-16 to UTF-8 on the way to the context, and the three temperature functions choose a
 * prefix and leave rounding and units to FormatTemp.
 */
#include "display/module_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/winsys.h"
#include "core/player_log.h"

namespace {

constexpr int32_t kPen = 3;
constexpr int32_t kCrossArm = 12;
constexpr int32_t kPointGap = 6;
constexpr double kLabelReach = 22;
constexpr double kArrowStroke = 10;
// Style 2 keeps 8 solid pixels at both ends of a side; between them a 4-pixel dash starts every 8
// pixels.
constexpr int32_t kDashEnd = 8;
constexpr int32_t kDashPeriod = 8;
constexpr int32_t kDashLen = 4;
constexpr const char* kArial = "Arial";

// A lookup pair: the record's code and the GDI colour drawn for it, blue in the high byte and red
// in the low one.
struct ColourCode {
  uint32_t code;
  uint32_t colour;
};
constexpr ColourCode kColourCodes[] = {
    {1, 0x0A0A0A},  {2, 0xF0F0F0},  {3, 0xFFFFFF},  {5, 0x0000FF},  {6, 0x00FF00},  {7, 0xFF0000},
    {8, 0x0080FF},  {9, 0xFF0080},  {10, 0xFF00FF}, {11, 0x00FFFF}, {12, 0x004080}, {13, 0x808080},
};

// Selects a solid pen and a hollow brush for one primitive and gives the previous ones back.
class PenScope {
 public:
  // Selecting returns the object that was in place, so the members hold the caller's pen and brush
  // for the destructor.
  PenScope(ZQHDC dc, int32_t width, ZQCOLORREF colour)
      : m_hDc(dc),
        m_stOldPen(ZQDC_SelectPen(dc, ZQPEN{ZQ_PS_SOLID, width, colour})),
        m_stOldBrush(ZQDC_SelectBrush(dc, ZQBRUSH{ZQ_BS_NULL, 0})) {}
  ~PenScope() {
    // Restores what the constructor saved, even if other pens were selected in between, as
    // DATA_GdiplusDrawRectangle does for its dashes.
    ZQDC_SelectPen(m_hDc, m_stOldPen);
    ZQDC_SelectBrush(m_hDc, m_stOldBrush);
  }

 private:
  ZQHDC m_hDc;
  ZQPEN m_stOldPen;
  ZQBRUSH m_stOldBrush;
};

void Segment(ZQHDC dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  ZQDC_MoveTo(dc, x1, y1);
  ZQDC_LineTo(dc, x2, y2);
}

// Rounds to the nearest pixel, with halves going away from zero.
int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// A horizontal or vertical piece [from, to] along one axis, cut to [lo, hi]; false when nothing
// is left.
bool CutSpan(int32_t from, int32_t to, int32_t lo, int32_t hi, int32_t* a, int32_t* b) {
  *a = std::max(from, lo);
  *b = std::min(to, hi);
  // A piece cut to a single coordinate still counts, so the result is false only when the span
  // lies wholly outside the limits.
  return *a <= *b;
}

// A perpendicular of 22 pixels each side of the midpoint of p1-p2; its two ends.
bool LabelEnds(ZQPOINT p1, ZQPOINT p2, double ends[2][2], double mid[2]) {
  // For p1 (0,0) and p2 (100,0) the midpoint is (50,0) and the unit normal (0,1), so end 0 is
  // (50,22) and end 1 is (50,-22). Swapping the points swaps the ends, which is how a rule's
  // direction decides where the arrow goes.
  double dx = p2.x - p1.x, dy = p2.y - p1.y;
  double len = std::hypot(dx, dy);
  // Equal points have no direction to normalise; the callers then draw nothing.
  if (len == 0) return false;
  mid[0] = (p1.x + p2.x) / 2.0;
  mid[1] = (p1.y + p2.y) / 2.0;
  double nx = -dy / len, ny = dx / len;
  ends[0][0] = mid[0] + kLabelReach * nx;
  ends[0][1] = mid[1] + kLabelReach * ny;
  ends[1][0] = mid[0] - kLabelReach * nx;
  ends[1][1] = mid[1] - kLabelReach * ny;
  return true;
}

// Two 10-pixel strokes from the tip back at 45 degrees to each side of the direction from
// `from` to the tip.
void Arrowhead(ZQHDC dc, const double tip[2], const double from[2]) {
  // The two points must differ, because their distance is a divisor; LabelSegment passes an end
  // and a midpoint 22 pixels apart. With the tip at (50,22) and the origin at (50,0), the strokes
  // run from the tip to (57,15) and (43,15).
  double ux = tip[0] - from[0], uy = tip[1] - from[1];
  double len = std::hypot(ux, uy);
  ux /= len;
  uy /= len;
  const double c = std::cos(M_PI / 4), s = std::sin(M_PI / 4);
  for (double sign : {1.0, -1.0}) {
    double rx = ux * c - sign * uy * s, ry = sign * ux * s + uy * c;
    Segment(dc, Round(tip[0]), Round(tip[1]), Round(tip[0] - kArrowStroke * rx),
            Round(tip[1] - kArrowStroke * ry));
  }
}

void LabelSegment(ZQHDC dc, const double ends[2][2], const double mid[2], bool arrow0, bool arrow1) {
  Segment(dc, Round(ends[0][0]), Round(ends[0][1]), Round(ends[1][0]), Round(ends[1][1]));
  if (arrow0) Arrowhead(dc, ends[0], mid);
  if (arrow1) Arrowhead(dc, ends[1], mid);
}

// One side of a rectangle from a to b along an axis: `line(a, b)` draws a piece of it.
template <typename Line>
void DrawSide(int32_t a, int32_t b, uint32_t style, Line line) {
  // Needs a <= b. For a side from 0 to 40, style 1 draws 0-13 and 27-40. Style 2 draws 0-8 and
  // 32-40 solid, then dashes 8-12, 16-20 and 24-28. A side under 8 pixels has no room for the
  // solid ends and is drawn whole; from 8 to 16 pixels the ends meet or overlap and no dash is
  // left.
  int32_t len = b - a;
  if (style == 0) {
    line(a, b, false);
  } else if (style == 1) {
    line(a, a + len / 3, false);
    line(b - len / 3, b, false);
  } else if (len < kDashEnd) {
    line(a, b, false);
  } else {
    line(a, a + kDashEnd, false);
    line(b - kDashEnd, b, false);
    for (int32_t p = a + kDashEnd; p < b - kDashEnd; p += kDashPeriod)
      line(p, std::min(p + kDashLen, b - kDashEnd), true);
  }
}

std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; *p; ++p) {
    uint32_t c = *p;
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. Looking at p[1] stays inside the text, since at the last unit it
    // reads the terminator, which is no low surrogate.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so the replacement character stands in
      // for it.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

size_t Utf16Len(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

int32_t Ceil(double v) { return static_cast<int32_t>(std::ceil(v)); }

// "<prefix><number> <unit><suffix>" rounded to one decimal; the minus sign is kept for every
// negative value that does not round to 0.0.
void FormatTemp(const char* prefix, int32_t value, uint32_t fahrenheit, const char* suffix,
                char16_t out[DRAW_TEMP_TEXT_LEN]) {
  // 64 bits leave room for the multiplication by 18 and for negating the lowest 32-bit value.
  int64_t v = value;
  if (fahrenheit) v = (v * 18 + 32000) / 10;  // v x 1.8 + 3200, truncated toward zero
  // Adding 5 hundredths before cutting to tenths rounds halves away from zero: 3655 becomes 3660
  // and prints 36.6. In Fahrenheit 3655 first becomes 9779, then 9784, and prints 97.8. The value
  // -5 prints -0.1, while -3 prints 0.0 without a sign.
  int64_t a = (v < 0 ? -v : v) + 5;
  int64_t whole = a / 100, tenth = (a % 100) / 10;
  const char* sign = (v < 0 && (whole || tenth)) ? "-" : "";
  char ascii[DRAW_TEMP_TEXT_LEN];
  snprintf(ascii, sizeof ascii, "%s%s%lld.%lld ", prefix, sign, static_cast<long long>(whole),
           static_cast<long long>(tenth));
  std::u16string text(ascii, ascii + strlen(ascii));
  text += fahrenheit ? u'\u2109' : u'\u2103';
  text.append(suffix, suffix + strlen(suffix));
  // Cuts to 31 units so that the terminator fits.
  size_t n = std::min<size_t>(text.size(), DRAW_TEMP_TEXT_LEN - 1);
  std::copy(text.begin(), text.begin() + n, out);
  out[n] = 0;
}

}  // namespace

uint32_t ColorCodeToRgb(uint32_t code) {
  // The codes have gaps, so they are searched for rather than used as an index; code 4, for one,
  // falls through to black.
  for (const ColourCode& c : kColourCodes)
    if (c.code == code) return c.colour;
  return 0x000000;
}

uint32_t GdiplusDrawLine(ZQPOINT p1, ZQPOINT p2, ZQCOLORREF colour, ZQHDC dc) {
  PenScope pen(dc, kPen, colour);
  Segment(dc, p1.x, p1.y, p2.x, p2.y);
  return 0;
}

uint32_t GdiplusDrawPloygon(const ZQPOINT* points, int32_t count, ZQCOLORREF colour, ZQHDC dc) {
  if (!points || count < 2) return 0;
  PenScope pen(dc, kPen, colour);
  ZQDC_Polygon(dc, points, count);
  return 0;
}

uint32_t GdiplusDrawBrokenLine(const ZQPOINT* points, int32_t count, ZQCOLORREF colour, ZQHDC dc) {
  if (!points || count < 2) return 0;
  PenScope pen(dc, kPen, colour);
  ZQDC_Polyline(dc, points, count);
  return 0;
}

uint32_t GdiplusDrawCross(const ZQRECT* rect, ZQPOINT pt, ZQCOLORREF colour, ZQHDC dc) {
  if (!rect) return 0;
  PenScope pen(dc, kPen, colour);
  int32_t a, b;
  // Both arms are cut on their own axis. With the point at x = 5 and the rectangle's left edge at
  // 0, the horizontal arm -7 to 17 becomes 0 to 17.
  if (CutSpan(pt.x - kCrossArm, pt.x + kCrossArm, rect->left, rect->right, &a, &b))
    Segment(dc, a, pt.y, b, pt.y);
  if (CutSpan(pt.y - kCrossArm, pt.y + kCrossArm, rect->top, rect->bottom, &a, &b))
    Segment(dc, pt.x, a, pt.x, b);
  return 0;
}

uint32_t GdiplusDrawPointMark(const ZQRECT* rect, ZQPOINT pt, ZQCOLORREF colour, ZQHDC dc) {
  if (!rect) return 0;
  PenScope pen(dc, kPen, colour);
  int32_t a, b;
  for (int32_t side : {-1, 1}) {
    // On the negative side near is -6 and far is -12, so the minimum and maximum below put the
    // span in the rising order CutSpan needs. For x = 100 the two horizontal arms cover 88 to 94
    // and 106 to 112.
    int32_t near = side * kPointGap, far = side * kCrossArm;
    if (CutSpan(pt.x + std::min(near, far), pt.x + std::max(near, far), rect->left, rect->right, &a, &b))
      Segment(dc, a, pt.y, b, pt.y);
    if (CutSpan(pt.y + std::min(near, far), pt.y + std::max(near, far), rect->top, rect->bottom, &a, &b))
      Segment(dc, pt.x, a, pt.x, b);
  }
  ZQDC_Ellipse(dc, pt.x - 2, pt.y - 2, pt.x + 3, pt.y + 3);
  return 0;
}

uint32_t DATA_GdiplusDrawRectangle(ZQPOINT corner2, ZQPOINT corner1, int32_t penWidth,
                                   ZQCOLORREF colour, uint32_t style, ZQHDC dc) {
  if (style > 2) return DRAW_ERR_PARAM;
  // The corners may come in any order; sorting them gives DrawSide the rising coordinates it
  // relies on.
  int32_t l = std::min(corner1.x, corner2.x), r = std::max(corner1.x, corner2.x);
  int32_t t = std::min(corner1.y, corner2.y), b = std::max(corner1.y, corner2.y);
  PenScope pen(dc, penWidth, colour);
  // Dashes use a 1-pixel pen of the same colour; the solid pieces the given pen.
  auto pick = [&](bool dash) { ZQDC_SelectPen(dc, ZQPEN{ZQ_PS_SOLID, dash ? 1 : penWidth, colour}); };
  for (int32_t y : {t, b})
    DrawSide(l, r, style, [&](int32_t a, int32_t e, bool dash) { pick(dash); Segment(dc, a, y, e, y); });
  for (int32_t x : {l, r})
    DrawSide(t, b, style, [&](int32_t a, int32_t e, bool dash) { pick(dash); Segment(dc, x, a, x, e); });
  return 0;
}

uint32_t GdiplusDrawLabelLine(ZQPOINT p1, ZQPOINT p2, ZQCOLORREF colour, uint32_t kind, ZQHDC dc) {
  double ends[2][2], mid[2];
  // An unknown kind is not an error here: it draws nothing and returns 0, as equal points do.
  if (kind > 2 || !LabelEnds(p1, p2, ends, mid)) return 0;
  PenScope pen(dc, kPen, colour);
  LabelSegment(dc, ends, mid, kind == 0 || kind == 2, kind == 1 || kind == 2);
  return 0;
}

uint32_t GdiplusDrawRectLabelLine(const ZQPOINT* points, int32_t count, ZQCOLORREF colour,
                                  uint32_t kind, ZQHDC dc) {
  if (!points || count < 2) return DRAW_ERR_PARAM;
  double ends[2][2], mid[2];
  if (kind > 2 || !LabelEnds(points[0], points[1], ends, mid)) return 0;
  // The centre is the mean of the corner points, summed in 64 bits so that many large coordinates
  // cannot overflow.
  int64_t sx = 0, sy = 0;
  for (int32_t i = 0; i < count; ++i) {
    sx += points[i].x;
    sy += points[i].y;
  }
  double cx = double(sx / count), cy = double(sy / count);
  auto dist = [&](const double e[2]) { return std::hypot(e[0] - cx, e[1] - cy); };
  // For the square (0,0), (100,0), (100,100), (0,100) the centre is (50,50). End 0 at (50,22) is
  // 28 away and end 1 at (50,-22) is 72 away, so kind 0 puts the arrowhead on end 0 and kind 1 on
  // end 1. Equal distances count end 0 as the nearer.
  bool nearIs0 = dist(ends[0]) <= dist(ends[1]);
  bool arrow0 = kind == 2 || (kind == 0) == nearIs0;
  bool arrow1 = kind == 2 || (kind == 0) != nearIs0;
  PenScope pen(dc, kPen, colour);
  LabelSegment(dc, ends, mid, arrow0, arrow1);
  return 0;
}

uint32_t GdiplusDrawString(const char16_t* text, float size, ZQCOLORREF colour, ZQPOINT pt, ZQHDC dc) {
  if (!text) return ZQDC_INVALID_PARAMETER;
  // The converted text is a temporary that lives until the call returns, so its pointer is good
  // for the whole draw.
  return ZQDC_DrawString(dc, kArial, size, ZQ_COLORREF_TO_ARGB(colour), pt.x, pt.y, Utf16ToUtf8(text).c_str());
}

uint32_t GdiplusDrawStringRect(ZQHDC dc, const DRAW_RECTF_S* rect, const char16_t* text, float size,
                               ZQCOLORREF colour) {
  if (!text || !rect) return ZQDC_INVALID_PARAMETER;
  return ZQDC_DrawStringRect(dc, kArial, size, ZQ_COLORREF_TO_ARGB(colour), rect->fX, rect->fY,
                             rect->fWidth, rect->fHeight, Utf16ToUtf8(text).c_str());
}

uint32_t GdiplusMeasureText(const char16_t* text, float size, ZQHDC dc, int32_t* charWidth,
                            int32_t* height) {
  if (!text || !charWidth || !height || !dc) return ZQDC_INVALID_PARAMETER;
  *charWidth = *height = 0;
  // The length counts UTF-16 units, so a surrogate pair adds two to the divisor. A width of 45.2
  // over 5 units gives 9.04, reported as 10.
  size_t len = Utf16Len(text);
  if (len == 0) return ZQDC_OK;  // nothing to divide the width by
  double w, h;
  int32_t rc = ZQDC_MeasureString(kArial, size, Utf16ToUtf8(text).c_str(), 0, &w, &h);
  if (rc != ZQDC_OK) return rc;
  *charWidth = Ceil(w / double(len));
  *height = Ceil(h);
  return ZQDC_OK;
}

uint32_t GdiplusMeasureString(const char16_t* text, ZQHWND, float size, const DRAW_RECTF_S* layout,
                              DRAW_RECTF_S* box) {
  if (!text || !layout || !box) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, invalid param");
    return PLAYER_ERR_INNER_DRAW_PARAM;
  }
  double w, h;
  int32_t rc = ZQDC_MeasureString(kArial, size, Utf16ToUtf8(text).c_str(), layout->fWidth, &w, &h);
  // On a failed measurement the box keeps its old contents; on success it takes the layout's
  // corner and the measured size.
  if (rc != ZQDC_OK) return rc;
  *box = DRAW_RECTF_S{layout->fX, layout->fY, float(w), float(h)};
  return ZQDC_OK;
}

uint32_t GdiplusMeasureGuiText(const char16_t* text, float size, ZQHDC dc, int32_t* width,
                               int32_t* height) {
  if (!text || !width || !height || !dc) return ZQDC_INVALID_PARAMETER;
  double w, h;
  int32_t rc = ZQDC_MeasureString(ZQDC_GuiFontFace(), size, Utf16ToUtf8(text).c_str(), 0, &w, &h);
  // Unlike GdiplusMeasureText, which has already zeroed its results, a failure here leaves both
  // outputs untouched.
  if (rc != ZQDC_OK) return rc;
  *width = Ceil(w);
  *height = Ceil(h);
  return ZQDC_OK;
}

uint32_t GdiplusDrawAttrText(ZQCOLORREF colour, ZQPOINT pos, int32_t width, int32_t height,
                             const char16_t* text, float size, ZQHDC dc) {
  if (!text) return ZQDC_INVALID_PARAMETER;
  int32_t rc = ZQDC_FillRectArgb(dc, pos.x, pos.y, width, height, 0xB2000000);
  if (rc != ZQDC_OK) return rc;
  // The layout follows from the height. At 24 the bullet is 24 - 16 = 8 pixels square, 6 pixels in
  // and 8 down, and the text starts 16 pixels in, 2 past the bullet.
  int32_t side = height - 2 * (height / 3);
  rc = ZQDC_FillRectArgb(dc, pos.x + height / 4, pos.y + height / 3, side, side, ZQ_COLORREF_TO_ARGB(colour));
  if (rc != ZQDC_OK) return rc;
  return ZQDC_DrawString(dc, ZQDC_GuiFontFace(), size, 0xFFFFFFFF, pos.x + height * 8 / 12, pos.y + 0.5,
                         Utf16ToUtf8(text).c_str());
}

uint32_t GdiDrawFrameDiffTime(ZQHWND wnd, int32_t delayMs, ZQHDC dc) {
  ZQRECT client{};
  plat::WsGetClientRect(wnd, &client);
  char digits[16];
  snprintf(digits, sizeof digits, "%d", delayMs);
  // Sixteen bytes hold any 32-bit number, and index 4 lies inside the buffer for short ones too,
  // whose own terminator comes earlier.
  digits[4] = '\0';  // the first four characters
  int32_t rc = ZQDC_DrawString(dc, kArial, client.right * 1600 / 10000.0, 0xFFFF0000, 0, 0, digits);
  if (rc != ZQDC_OK) PLAYER_LOG(PLAYER_LOG_ERROR, "GdiDrawFrameDiffTime fail, error(%d)", rc);
  return rc;
}

bool DATA_FormatLabelTemp(int32_t value, uint32_t kind, uint32_t fahrenheit,
                          char16_t out[DRAW_TEMP_TEXT_LEN]) {
  static const char* const kPrefix[] = {"", "Max:", "Min:"};
  // An unknown kind returns before the buffer is touched, so the caller must not use the text
  // after false.
  if (kind >= 3) return false;
  FormatTemp(kPrefix[kind], value, fahrenheit, "", out);
  return true;
}

bool DATA_FormatRuleTemp(int32_t value, uint32_t kind, uint32_t fahrenheit,
                         char16_t out[DRAW_TEMP_TEXT_LEN]) {
  static const char* const kPrefix[] = {"Temp:", "Max:", "Min:", "Avg:", "Diff:", "Ratio:"};
  if (kind >= 6) return false;
  // Kind 5 is a rate, hence the "/min" appended after the degree sign.
  FormatTemp(kPrefix[kind], value, fahrenheit, kind == 5 ? "/min" : "", out);
  return true;
}

void DATA_FormatAttrTemp(int32_t value, uint32_t fahrenheit, char16_t out[DRAW_TEMP_TEXT_LEN]) {
  FormatTemp("", value, fahrenheit, "", out);
}
