// The device context in place of GDI and GDI+: Cairo draws on the caller's image, Pango lays out
// the text, fontconfig finds the faces.
#include "ZQCanvas.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

// Paints shapes, images and text into pixels that the caller owns, through a context that
// remembers pen, brush, font, colours and a current position. ZQDC_CreateForImage wraps the pixels
// in a Cairo surface; the Select and Set calls swap one piece of state and return the former one,
// and drawing calls read that state when they run. Shapes build a path, fill it with the brush,
// then stroke it with the pen. Text goes through MakeLayout, which works on a Pango context kept
// per thread, and then ShowLayout. The pixels must stay valid until ZQDC_Destroy.
struct ZQCanvas_ {
  cairo_surface_t* pSurface = nullptr;
  cairo_t* pCr = nullptr;
  // Borrowed from the caller: ZQDC_DrawImage writes here directly, without Cairo, and ZQDC_Destroy
  // does not free it.
  uint8_t* pucPixels = nullptr;
  int32_t lWidth = 0;
  int32_t lHeight = 0;
  int32_t lStride = 0;
  ZQPEN stPen{ZQ_PS_SOLID, 1, 0x000000};
  ZQBRUSH stBrush{ZQ_BS_SOLID, 0xFFFFFF};
  ZQFONT stFont{};
  ZQCOLORREF ulTextColor = 0x000000;
  ZQCOLORREF ulBkColor = 0xFFFFFF;
  int32_t lBkMode = ZQ_OPAQUE;
  uint32_t ulTextAlign = ZQ_TA_TOP;
  uint32_t ulSmoothing = ZQ_SMOOTH_TEXT;
  // Start of the next ZQDC_LineTo; polylines and polygons neither use nor move it.
  ZQPOINT stPos{0, 0};
};

namespace {

constexpr double kDefaultFontPx = 16.0;

// Red sits in the lowest byte, then green, then blue: 0x0000FF gives (1, 0, 0), pure red.
void SetSourceColorRef(cairo_t* cr, ZQCOLORREF c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c >> 16 & 0xFF) / 255.0);
}

// Compared with SetSourceColorRef, red and blue trade places and the top byte is alpha: 0x80FF0000
// gives red 1.0 at alpha 128/255, about 0.5.
void SetSourceArgb(cairo_t* cr, ZQARGB c) {
  cairo_set_source_rgba(cr, (c >> 16 & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        (c >> 24) / 255.0);
}

std::string MatchGuiFace() {
  std::string face = "Sans";
  if (!FcInit()) return face;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  if (!pat) return face;
  // Both substitutions must come before FcFontMatch: the configuration maps sans-serif to real
  // families, and the defaults fill in what the pattern leaves open.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  FcChar8* family = nullptr;
  // The family string belongs to the match pattern, so it is copied before that pattern is
  // destroyed.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
    face = reinterpret_cast<const char*>(family);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pat);
  return face;
}

// Pango's font maps belong to one thread each, so every thread lays out text with its own
// context; it lives as long as the thread.
struct ThreadPango {
  PangoContext* pCtx = nullptr;
  int lAntialias = -1;  // cairo_antialias_t last set on the context
  ~ThreadPango() {
    if (pCtx) g_object_unref(pCtx);
  }
};
thread_local ThreadPango t_pango;

// Gives the calling thread's context, made on first use, with font antialiasing set as asked. The
// pointer is borrowed from t_pango, so callers must not unref it.
PangoContext* ThreadContext(bool smooth) {
  if (!t_pango.pCtx) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    t_pango.pCtx = pango_font_map_create_context(map);
    if (!t_pango.pCtx) return nullptr;
  }
  int aa = smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE;
  // lAntialias starts at -1, which equals neither mode, so the first call sets the options; later
  // calls do so only when the smoothing changes.
  if (aa != t_pango.lAntialias) {
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_antialias(opts, static_cast<cairo_antialias_t>(aa));
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(t_pango.pCtx, opts);
    cairo_font_options_destroy(opts);
    t_pango.lAntialias = aa;
  }
  return t_pango.pCtx;
}

// A layout of one text; null when Pango cannot make one. The caller unrefs it.
PangoLayout* MakeLayout(const char* face, double size, int32_t weight, const char* text,
                        int32_t len, double wrapWidth, bool smooth) {
  PangoContext* ctx = ThreadContext(smooth);
  if (!ctx) return nullptr;
  PangoLayout* layout = pango_layout_new(ctx);
  if (!layout) return nullptr;
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, (face && *face) ? face : ZQDC_GuiFontFace());
  // An absolute size counts device units, not points, so screen resolution plays no part: 16
  // pixels become 16 * 1024 = 16384 Pango units.
  pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
  // A weight of 0 would end up as 100, very thin, which is why the callers that use the selected
  // font turn 0 into 400 first.
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  // With a width of zero or less, lines end only where the text itself breaks. Otherwise they wrap
  // between words, and inside a word only when it does not fit on a line.
  if (wrapWidth > 0) {
    pango_layout_set_width(layout, static_cast<int>(wrapWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  // len counts bytes, not characters; -1 makes Pango read up to the zero byte.
  pango_layout_set_text(layout, text, len);
  return layout;
}

// The logical rectangle covers advances and line height rather than just the inked pixels. Pango
// units are divided by 1024, so 20480 gives 20.0.
void LogicalSize(PangoLayout* layout, double* w, double* h) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  *w = logical.width / double(PANGO_SCALE);
  *h = logical.height / double(PANGO_SCALE);
}

// NaN fails the comparison as well, so it is refused along with zero and negative sizes.
bool ValidSize(double size) { return size > 0 && size < 10000; }

// Needed before each shape, because ZQDC_FillRect and the opaque background of ZQDC_TextOut leave
// antialiasing switched off in the Cairo context.
void ApplyShapeAntialias(ZQHDC dc) {
  cairo_set_antialias(dc->pCr, (dc->ulSmoothing & ZQ_SMOOTH_SHAPES) ? CAIRO_ANTIALIAS_DEFAULT
                                                                    : CAIRO_ANTIALIAS_NONE);
}

int32_t PenWidth(const ZQPEN& pen) { return std::max(pen.lWidth, 1); }

// GDI places a pixel's centre on integer coordinates; an odd-width pen is centred on the
// pixel, an even one on its corner.
double PenOffset(ZQHDC dc) { return (PenWidth(dc->stPen) & 1) ? 0.5 : 0.0; }

// Uses up the path that FillWithBrush preserves: cairo_stroke clears it, and a null pen has to
// drop it explicitly.
void StrokeWithPen(ZQHDC dc) {
  if (dc->stPen.lStyle == ZQ_PS_NULL) {
    cairo_new_path(dc->pCr);
    return;
  }
  int32_t w = PenWidth(dc->stPen);
  cairo_set_line_width(dc->pCr, w);
  // A square cap reaches half a width past each end: a one-pixel line from x 2 to x 5 has its path
  // from 2.5 to 5.5 and covers 2.0 to 6.0, so both end pixels are painted.
  cairo_set_line_cap(dc->pCr, w > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_SQUARE);
  cairo_set_line_join(dc->pCr, w > 1 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  SetSourceColorRef(dc->pCr, dc->stPen.ulColor);
  cairo_stroke(dc->pCr);
}

// Has to run before StrokeWithPen, which clears the path; the outline then lies on top of the
// fill's edge.
void FillWithBrush(ZQHDC dc) {
  if (dc->stBrush.lStyle == ZQ_BS_NULL) return;
  SetSourceColorRef(dc->pCr, dc->stBrush.ulColor);
  cairo_set_fill_rule(dc->pCr, CAIRO_FILL_RULE_EVEN_ODD);  // GDI's default polygon fill mode
  cairo_fill_preserve(dc->pCr);
}

// Reads points[0] unchecked, so count must be at least 1; DrawPoints sees to that.
void PathPoints(ZQHDC dc, const ZQPOINT* points, int32_t count, bool close) {
  double o = PenOffset(dc);
  cairo_new_path(dc->pCr);
  cairo_move_to(dc->pCr, points[0].x + o, points[0].y + o);
  for (int32_t i = 1; i < count; ++i) cairo_line_to(dc->pCr, points[i].x + o, points[i].y + o);
  if (close) cairo_close_path(dc->pCr);
}

// An open line through the points with the pen, or a closed one filled with the brush first.
// Fewer than two points draw nothing.
int32_t DrawPoints(ZQHDC dc, const ZQPOINT* points, int32_t count, bool closed) {
  if (!dc || !points || count < 0) return ZQDC_INVALID_PARAMETER;
  if (count < 2) return ZQDC_OK;
  ApplyShapeAntialias(dc);
  PathPoints(dc, points, count, closed);
  if (closed) FillWithBrush(dc);
  StrokeWithPen(dc);
  return ZQDC_OK;
}

// The caller sets the source colour first. A Cairo context keeps its first error, so a failure
// reported here can stem from an earlier call on the same context.
int32_t ShowLayout(ZQHDC dc, PangoLayout* layout, double x, double y) {
  cairo_move_to(dc->pCr, x, y);
  pango_cairo_show_layout(dc->pCr, layout);
  return cairo_status(dc->pCr) == CAIRO_STATUS_SUCCESS ? ZQDC_OK : ZQDC_GENERIC_ERROR;
}

int32_t TextLen(const char* text, int32_t len) {
  return len < 0 ? static_cast<int32_t>(strlen(text)) : len;
}

}  // namespace

extern "C" {

// call_once lets a single thread run the fontconfig lookup while others wait; face is not changed
// afterwards, so the returned pointer stays good.
const char* ZQDC_GuiFontFace(void) {
  static std::once_flag once;
  static std::string face;
  std::call_once(once, [] { face = MatchGuiFace(); });
  return face.c_str();
}

ZQHDC ZQDC_CreateForImage(uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  // The stride must hold a whole row of 4-byte pixels: width 100 needs 400 or more. Dividing the
  // stride instead of multiplying the width avoids overflow, and a negative stride is refused as
  // well.
  if (!pixels || width < 1 || height < 1 || stride % 4 != 0 || stride / 4 < width) return nullptr;
  auto* dc = new (std::nothrow) ZQCanvas_;
  if (!dc) return nullptr;
  dc->pSurface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, width, height, stride);
  dc->pCr = cairo_create(dc->pSurface);
  // cairo_create returns an object even on failure and carries over the surface's error, so this
  // one check covers both calls, and ZQDC_Destroy can release what they returned.
  if (cairo_status(dc->pCr) != CAIRO_STATUS_SUCCESS) {
    ZQDC_Destroy(dc);
    return nullptr;
  }
  dc->pucPixels = pixels;
  dc->lWidth = width;
  dc->lHeight = height;
  dc->lStride = stride;
  // A family name longer than the array is cut and still ends in a zero byte.
  snprintf(dc->stFont.szFace, sizeof dc->stFont.szFace, "%s", ZQDC_GuiFontFace());
  dc->stFont.lHeight = static_cast<int32_t>(kDefaultFontPx);
  dc->stFont.lWeight = 400;
  return dc;
}

void ZQDC_Destroy(ZQHDC dc) {
  if (!dc) return;
  if (dc->pCr) cairo_destroy(dc->pCr);
  if (dc->pSurface) {
    // Completes pending drawing in the caller's pixels, which remain in use after the context is
    // gone.
    cairo_surface_flush(dc->pSurface);
    cairo_surface_destroy(dc->pSurface);
  }
  delete dc;
}

// Pens are held by value, so a caller restores the former state by selecting the returned pen
// again.
ZQPEN ZQDC_SelectPen(ZQHDC dc, ZQPEN pen) {
  if (!dc) return pen;
  ZQPEN old = dc->stPen;
  dc->stPen = pen;
  return old;
}

ZQBRUSH ZQDC_SelectBrush(ZQHDC dc, ZQBRUSH brush) {
  if (!dc) return brush;
  ZQBRUSH old = dc->stBrush;
  dc->stBrush = brush;
  return old;
}

// A null font changes nothing and just reads the current one.
ZQFONT ZQDC_SelectFont(ZQHDC dc, const ZQFONT* font) {
  ZQFONT old{};
  if (!dc) return old;
  old = dc->stFont;
  if (font) {
    dc->stFont = *font;
    // A name that fills the array would have no end; the forced zero keeps later string reads
    // inside it.
    dc->stFont.szFace[ZQ_FACE_LEN - 1] = '\0';
  }
  return old;
}

ZQCOLORREF ZQDC_SetTextColor(ZQHDC dc, ZQCOLORREF colour) {
  if (!dc) return 0;
  return std::exchange(dc->ulTextColor, colour);
}

ZQCOLORREF ZQDC_SetBkColor(ZQHDC dc, ZQCOLORREF colour) {
  if (!dc) return 0;
  return std::exchange(dc->ulBkColor, colour);
}

// A refused mode returns 0 and leaves the current one in place.
int32_t ZQDC_SetBkMode(ZQHDC dc, int32_t mode) {
  if (!dc || (mode != ZQ_TRANSPARENT && mode != ZQ_OPAQUE)) return 0;
  return std::exchange(dc->lBkMode, mode);
}

uint32_t ZQDC_SetTextAlign(ZQHDC dc, uint32_t align) {
  if (!dc) return 0;
  return std::exchange(dc->ulTextAlign, align);
}

// Other bits are dropped, so the value handed back later can differ from the one passed in.
uint32_t ZQDC_SetSmoothing(ZQHDC dc, uint32_t flags) {
  if (!dc) return 0;
  return std::exchange(dc->ulSmoothing, flags & (ZQ_SMOOTH_SHAPES | ZQ_SMOOTH_TEXT));
}

int32_t ZQDC_MoveTo(ZQHDC dc, int32_t x, int32_t y) {
  if (!dc) return ZQDC_INVALID_PARAMETER;
  dc->stPos = {x, y};
  return ZQDC_OK;
}

int32_t ZQDC_LineTo(ZQHDC dc, int32_t x, int32_t y) {
  if (!dc) return ZQDC_INVALID_PARAMETER;
  ZQPOINT line[2] = {dc->stPos, {x, y}};
  // The position moves on even when a null pen paints nothing, so chained calls stay connected.
  dc->stPos = {x, y};
  return DrawPoints(dc, line, 2, false);
}

int32_t ZQDC_Polyline(ZQHDC dc, const ZQPOINT* points, int32_t count) {
  return DrawPoints(dc, points, count, false);
}

int32_t ZQDC_Polygon(ZQHDC dc, const ZQPOINT* points, int32_t count) {
  return DrawPoints(dc, points, count, true);
}

int32_t ZQDC_Rectangle(ZQHDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!dc) return ZQDC_INVALID_PARAMETER;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // Spans under two pixels draw nothing yet count as success: 10 to 11 is skipped, 10 to 12 is
  // drawn.
  if (right - left < 2 || bottom - top < 2) return ZQDC_OK;
  ApplyShapeAntialias(dc);
  // The outline runs through the outer pixels; right and bottom stay outside, as in GDI.
  double o = PenOffset(dc);
  cairo_new_path(dc->pCr);
  // With left 10, right 20 and a one-pixel pen the path runs from 10.5 to 19.5, so the stroke
  // covers pixels 10 through 19.
  cairo_rectangle(dc->pCr, left + o, top + o, right - left - 1, bottom - top - 1);
  FillWithBrush(dc);
  StrokeWithPen(dc);
  return ZQDC_OK;
}

int32_t ZQDC_Ellipse(ZQHDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!dc) return ZQDC_INVALID_PARAMETER;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // The radii reach the centres of the outer pixels: left 10 and right 20 give rx 4.5 around 15, a
  // path from 10.5 to 19.5. A one-pixel span gives radius 0 and draws nothing.
  double rx = (right - left - 1) / 2.0;
  double ry = (bottom - top - 1) / 2.0;
  if (rx <= 0 || ry <= 0) return ZQDC_OK;
  ApplyShapeAntialias(dc);
  cairo_new_path(dc->pCr);
  cairo_save(dc->pCr);
  cairo_translate(dc->pCr, left + 0.5 + rx, top + 0.5 + ry);
  cairo_scale(dc->pCr, rx, ry);
  cairo_arc(dc->pCr, 0, 0, 1, 0, 2 * G_PI);
  // The path keeps its ellipse shape, but the scale must be gone before the stroke, or the pen's
  // width would be stretched by rx and ry.
  cairo_restore(dc->pCr);
  FillWithBrush(dc);
  StrokeWithPen(dc);
  return ZQDC_OK;
}

// Ignores pen, brush and smoothing flag and fills whole pixels, right and bottom excluded. A
// reversed rectangle draws nothing here, whereas ZQDC_Rectangle swaps its sides.
int32_t ZQDC_FillRect(ZQHDC dc, const ZQRECT* rect, ZQCOLORREF colour) {
  if (!dc || !rect) return ZQDC_INVALID_PARAMETER;
  if (rect->right <= rect->left || rect->bottom <= rect->top) return ZQDC_OK;
  cairo_set_antialias(dc->pCr, CAIRO_ANTIALIAS_NONE);
  cairo_new_path(dc->pCr);
  cairo_rectangle(dc->pCr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  SetSourceColorRef(dc->pCr, colour);
  cairo_fill(dc->pCr);
  return ZQDC_OK;
}

int32_t ZQDC_FrameRect(ZQHDC dc, const ZQRECT* rect, ZQCOLORREF colour) {
  if (!dc || !rect) return ZQDC_INVALID_PARAMETER;
  const ZQRECT& r = *rect;
  if (r.right <= r.left || r.bottom <= r.top) return ZQDC_OK;
  // One-pixel strips just inside the rectangle. They overlap at the corners, which does not show
  // because the colour is opaque.
  ZQRECT sides[4] = {{r.left, r.top, r.right, r.top + 1},
                     {r.left, r.bottom - 1, r.right, r.bottom},
                     {r.left, r.top, r.left + 1, r.bottom},
                     {r.right - 1, r.top, r.right, r.bottom}};
  for (const ZQRECT& s : sides) ZQDC_FillRect(dc, &s, colour);
  return ZQDC_OK;
}

// Blends with the pixels below by alpha; with shape smoothing on, fractional edges cover their
// pixels in part.
int32_t ZQDC_FillRectArgb(ZQHDC dc, double x, double y, double width, double height, ZQARGB colour) {
  if (!dc) return ZQDC_INVALID_PARAMETER;
  if (width <= 0 || height <= 0) return ZQDC_OK;
  ApplyShapeAntialias(dc);
  cairo_new_path(dc->pCr);
  cairo_rectangle(dc->pCr, x, y, width, height);
  SetSourceArgb(dc->pCr, colour);
  cairo_fill(dc->pCr);
  return ZQDC_OK;
}

int32_t ZQDC_DrawImage(ZQHDC dc, int32_t x, int32_t y, const uint8_t* pixels, int32_t width,
                       int32_t height, int32_t stride) {
  if (!dc || !pixels || width < 0 || height < 0 || stride / 4 < width) return ZQDC_INVALID_PARAMETER;
  int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  // x + width can leave the 32-bit range, so the sum is taken in 64 bits and fits again once cut
  // to the canvas.
  int32_t x1 = std::min<int64_t>(int64_t(x) + width, dc->lWidth);
  int32_t y1 = std::min<int64_t>(int64_t(y) + height, dc->lHeight);
  if (x1 <= x0 || y1 <= y0) return ZQDC_OK;
  // Cairo has to finish its own drawing before the rows are written directly, and must be told
  // afterwards that the pixels changed.
  cairo_surface_flush(dc->pSurface);
  // Rows start at the first visible source column: x = -3 gives x0 = 0, so reading begins at
  // column 0 - (-3) = 3.
  for (int32_t row = y0; row < y1; ++row)
    memcpy(dc->pucPixels + size_t(row) * dc->lStride + size_t(x0) * 4,
           pixels + size_t(row - y) * stride + size_t(x0 - x) * 4, size_t(x1 - x0) * 4);
  cairo_surface_mark_dirty(dc->pSurface);
  return ZQDC_OK;
}

int32_t ZQDC_TextOut(ZQHDC dc, int32_t x, int32_t y, const char* text, int32_t len) {
  if (!dc || !text) return ZQDC_INVALID_PARAMETER;
  len = TextLen(text, len);
  if (len == 0) return ZQDC_OK;
  bool smooth = dc->ulSmoothing & ZQ_SMOOTH_TEXT;
  PangoLayout* layout = MakeLayout(dc->stFont.szFace, std::max(dc->stFont.lHeight, 1),
                                   dc->stFont.lWeight ? dc->stFont.lWeight : 400, text, len, 0, smooth);
  if (!layout) return ZQDC_OUT_OF_MEMORY;
  double top = y;
  // Here y names the baseline while Pango draws from the top: with y 100 and a baseline 15 below
  // the top, the layout starts at 85.
  if ((dc->ulTextAlign & ZQ_TA_BASELINE) == ZQ_TA_BASELINE)
    top -= pango_layout_get_baseline(layout) / double(PANGO_SCALE);
  // The background goes first, since it covers what lies below it.
  if (dc->lBkMode == ZQ_OPAQUE) {
    double w, h;
    LogicalSize(layout, &w, &h);
    cairo_set_antialias(dc->pCr, CAIRO_ANTIALIAS_NONE);
    cairo_new_path(dc->pCr);
    cairo_rectangle(dc->pCr, x, top, w, h);
    SetSourceColorRef(dc->pCr, dc->ulBkColor);
    cairo_fill(dc->pCr);
  }
  SetSourceColorRef(dc->pCr, dc->ulTextColor);
  int32_t rc = ShowLayout(dc, layout, x, top);
  g_object_unref(layout);
  return rc;
}

int32_t ZQDC_GetTextExtent(ZQHDC dc, const char* text, int32_t len, ZQSIZE* size) {
  if (!dc || !text || !size) return ZQDC_INVALID_PARAMETER;
  len = TextLen(text, len);
  PangoLayout* layout = MakeLayout(dc->stFont.szFace, std::max(dc->stFont.lHeight, 1),
                                   dc->stFont.lWeight ? dc->stFont.lWeight : 400, text, len, 0,
                                   dc->ulSmoothing & ZQ_SMOOTH_TEXT);
  if (!layout) return ZQDC_OUT_OF_MEMORY;
  double w, h;
  LogicalSize(layout, &w, &h);
  g_object_unref(layout);
  // Rounds to the nearest pixel. Empty text has no width but still reports the height of a line.
  size->cx = len ? static_cast<int32_t>(w + 0.5) : 0;
  size->cy = static_cast<int32_t>(h + 0.5);
  return ZQDC_OK;
}

// Face, size and colour come from the call; of the context's state only the text smoothing flag
// counts, and no background is painted.
int32_t ZQDC_DrawString(ZQHDC dc, const char* face, double size, ZQARGB colour, double x, double y,
                        const char* text) {
  if (!dc || !text || !ValidSize(size)) return ZQDC_INVALID_PARAMETER;
  if (!*text) return ZQDC_OK;
  PangoLayout* layout = MakeLayout(face, size, 400, text, -1, 0, dc->ulSmoothing & ZQ_SMOOTH_TEXT);
  if (!layout) return ZQDC_OUT_OF_MEMORY;
  SetSourceArgb(dc->pCr, colour);
  int32_t rc = ShowLayout(dc, layout, x, y);
  g_object_unref(layout);
  return rc;
}

int32_t ZQDC_DrawStringRect(ZQHDC dc, const char* face, double size, ZQARGB colour, double x,
                            double y, double width, double height, const char* text) {
  if (!dc || !text || !ValidSize(size) || width <= 0 || height <= 0) return ZQDC_INVALID_PARAMETER;
  if (!*text) return ZQDC_OK;
  PangoLayout* layout = MakeLayout(face, size, 400, text, -1, width, dc->ulSmoothing & ZQ_SMOOTH_TEXT);
  if (!layout) return ZQDC_OUT_OF_MEMORY;
  // A clip can only shrink until it is restored, so save and restore confine it to this call.
  // Lines that run past the height are cut off.
  cairo_save(dc->pCr);
  cairo_new_path(dc->pCr);
  cairo_rectangle(dc->pCr, x, y, width, height);
  cairo_clip(dc->pCr);
  SetSourceArgb(dc->pCr, colour);
  int32_t rc = ShowLayout(dc, layout, x, y);
  cairo_restore(dc->pCr);
  g_object_unref(layout);
  return rc;
}

// Needs no context and measures as if text smoothing were on. Empty text gives 0 for both sizes,
// unlike ZQDC_GetTextExtent, which still reports a height.
int32_t ZQDC_MeasureString(const char* face, double size, const char* text, double layoutWidth,
                           double* width, double* height) {
  if (!text || !width || !height || !ValidSize(size)) return ZQDC_INVALID_PARAMETER;
  *width = *height = 0;
  if (!*text) return ZQDC_OK;
  PangoLayout* layout = MakeLayout(face, size, 400, text, -1, layoutWidth, true);
  if (!layout) return ZQDC_OUT_OF_MEMORY;
  LogicalSize(layout, width, height);
  g_object_unref(layout);
  return ZQDC_OK;
}

}  // extern "C"
