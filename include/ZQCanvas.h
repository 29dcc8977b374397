/* The device context shared by ZQPlayer and Corvex: the player draws its overlays on a picture
 * through it and hands it to the host's draw callback, which draws on the same picture.
 *
 * A device context draws on one 32-bit image whose bytes are blue, green, red and one unused
 * byte per pixel, rows `stride` bytes apart. It keeps GDI's state: the selected pen, brush and
 * font, text colour, background colour and mode, text alignment and the current position.
 * Shapes are drawn crisp, as GDI draws them; text is smoothed unless smoothing is turned off.
 * Colours are GDI's 0x00BBGGRR except where a call says ARGB (GDI+'s 0xAARRGGBB).
 *
 * A context is used by one thread at a time; any thread may use it. Texts are UTF-8. */
#ifndef ZQCANVAS_H
#define ZQCANVAS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZQCanvas_* ZQHDC;

typedef uint32_t ZQCOLORREF; /* 0x00BBGGRR */
typedef uint32_t ZQARGB;     /* 0xAARRGGBB */

#define ZQ_RGB(r, g, b) \
  ((ZQCOLORREF)((uint32_t)(uint8_t)(r) | (uint32_t)(uint8_t)(g) << 8 | (uint32_t)(uint8_t)(b) << 16))
/* The opaque ARGB colour of a GDI colour. */
#define ZQ_COLORREF_TO_ARGB(c) \
  ((ZQARGB)(0xFF000000u | ((uint32_t)(c) & 0xFFu) << 16 | ((uint32_t)(c) & 0xFF00u) | ((uint32_t)(c) >> 16 & 0xFFu)))

typedef struct ZQPOINT {
  int32_t x;
  int32_t y;
} ZQPOINT;

/* Right and bottom are outside the rectangle, as in GDI. */
typedef struct ZQRECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} ZQRECT;

typedef struct ZQSIZE {
  int32_t cx;
  int32_t cy;
} ZQSIZE;

/* Results: the GDI+ status numbers of the same meaning. */
#define ZQDC_OK 0
#define ZQDC_GENERIC_ERROR 1
#define ZQDC_INVALID_PARAMETER 2
#define ZQDC_OUT_OF_MEMORY 3

/* Pens, with GDI's style numbers. A width below 1 counts as 1. Pens wider than 1 pixel have
   round ends and joins, as GDI's geometric pens; a 1-pixel line covers both its end points
   (GDI leaves the last one out). */
#define ZQ_PS_SOLID 0
#define ZQ_PS_NULL 5
typedef struct ZQPEN {
  int32_t lStyle;
  int32_t lWidth;
  ZQCOLORREF ulColor;
} ZQPEN;

/* Brushes: solid, or hollow (nothing is filled). */
#define ZQ_BS_SOLID 0
#define ZQ_BS_NULL 1
typedef struct ZQBRUSH {
  int32_t lStyle;
  ZQCOLORREF ulColor;
} ZQBRUSH;

/* A font: a face name that fontconfig resolves ("Arial" finds its metric twin; characters the
   face lacks come from a face that has them), the em height in pixels and GDI's weight
   (400 normal, 700 bold). */
#define ZQ_FACE_LEN 64
typedef struct ZQFONT {
  char szFace[ZQ_FACE_LEN];
  int32_t lHeight;
  int32_t lWeight;
} ZQFONT;

/* Background modes and text alignments, with GDI's numbers. */
#define ZQ_TRANSPARENT 1
#define ZQ_OPAQUE 2
#define ZQ_TA_TOP 0
#define ZQ_TA_BASELINE 24

/* Smoothing (ZQDC_SetSmoothing). */
#define ZQ_SMOOTH_SHAPES 1u
#define ZQ_SMOOTH_TEXT 2u

/* A context over an image; null when an argument is unusable (no pixels, a size below 1, a
   stride below 4 x width or not a multiple of 4). The image must outlive the context.
   A new context holds GDI's defaults: a black 1-pixel pen, a white brush, the GUI font at 16
   pixels, black text on an opaque white background, top alignment, text smoothing only. */
ZQHDC ZQDC_CreateForImage(uint8_t* pixels, int32_t width, int32_t height, int32_t stride);
/* Finishes every drawing into the image and frees the context; null is ignored. */
void ZQDC_Destroy(ZQHDC dc);

/* Each returns what was selected before. */
ZQPEN ZQDC_SelectPen(ZQHDC dc, ZQPEN pen);
ZQBRUSH ZQDC_SelectBrush(ZQHDC dc, ZQBRUSH brush);
ZQFONT ZQDC_SelectFont(ZQHDC dc, const ZQFONT* font);
ZQCOLORREF ZQDC_SetTextColor(ZQHDC dc, ZQCOLORREF colour);
ZQCOLORREF ZQDC_SetBkColor(ZQHDC dc, ZQCOLORREF colour);
int32_t ZQDC_SetBkMode(ZQHDC dc, int32_t mode);
uint32_t ZQDC_SetTextAlign(ZQHDC dc, uint32_t align);
uint32_t ZQDC_SetSmoothing(ZQHDC dc, uint32_t flags);

/* Lines and shapes with the selected pen; closed shapes are filled with the selected brush.
   Coordinates are pixels of the image; parts outside it are cut off. Each returns ZQDC_OK or
   ZQDC_INVALID_PARAMETER (no context, no points, a negative count). */
int32_t ZQDC_MoveTo(ZQHDC dc, int32_t x, int32_t y);
int32_t ZQDC_LineTo(ZQHDC dc, int32_t x, int32_t y);
int32_t ZQDC_Polyline(ZQHDC dc, const ZQPOINT* points, int32_t count);
int32_t ZQDC_Polygon(ZQHDC dc, const ZQPOINT* points, int32_t count);
int32_t ZQDC_Rectangle(ZQHDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t ZQDC_Ellipse(ZQHDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
/* Fills, or frames with a 1-pixel border, a rectangle in one colour (no pen involved). */
int32_t ZQDC_FillRect(ZQHDC dc, const ZQRECT* rect, ZQCOLORREF colour);
int32_t ZQDC_FrameRect(ZQHDC dc, const ZQRECT* rect, ZQCOLORREF colour);
/* Blends an ARGB colour over a rectangle (alpha 0 leaves it, 255 covers it). */
int32_t ZQDC_FillRectArgb(ZQHDC dc, double x, double y, double width, double height, ZQARGB colour);
/* Copies a 32-bit image (same byte order as the context's) with its top-left corner at x, y. */
int32_t ZQDC_DrawImage(ZQHDC dc, int32_t x, int32_t y, const uint8_t* pixels, int32_t width,
                       int32_t height, int32_t stride);

/* Text with the selected font, text colour, background mode and alignment (GDI's TextOut);
   len -1 takes the text up to its NUL. */
int32_t ZQDC_TextOut(ZQHDC dc, int32_t x, int32_t y, const char* text, int32_t len);
/* Width and height of a text in the selected font (0 x font height for an empty text). */
int32_t ZQDC_GetTextExtent(ZQHDC dc, const char* text, int32_t len, ZQSIZE* size);

/* GDI+-style text that leaves the context's state alone: a face, an em size in pixels and an
   ARGB colour; the text's layout box starts at x, y. */
int32_t ZQDC_DrawString(ZQHDC dc, const char* face, double size, ZQARGB colour, double x, double y,
                        const char* text);
/* The same, wrapped at the rectangle's width and cut at its edges. */
int32_t ZQDC_DrawStringRect(ZQHDC dc, const char* face, double size, ZQARGB colour, double x,
                            double y, double width, double height, const char* text);
/* Size of the text's layout box; a layout width above 0 wraps the text at that width. Needs no
   context. An empty text measures 0 x 0. */
int32_t ZQDC_MeasureString(const char* face, double size, const char* text, double layoutWidth,
                           double* width, double* height);

/* The face of the system's GUI font, read once from fontconfig's sans-serif match. */
const char* ZQDC_GuiFontFace(void);

#ifdef __cplusplus
}
#endif

#endif /* ZQCANVAS_H */
