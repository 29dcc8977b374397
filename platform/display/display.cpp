// Picture surfaces over plain memory; libswscale scales and converts, winsys shows.
#include "platform/display.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/winsys.h"

namespace plat {

namespace {

// Keeps pictures in memory as one RGB plane or as separate Y, U and V planes, and carries them to
// other surfaces, windows and PNG files. Surface::Create puts the planes into one buffer, and Lock
// hands out their pointers and pitches. Both blits end in SurfaceBlitPlanes, which copies rows
// when RGB sizes match and otherwise runs a scaler kept in the destination. Filling, drawing and
// Present work on RGB surfaces, so a YUV picture has to be blitted to RGB first.
constexpr int32_t kPitchAlign = 32;

// Rounds up to a multiple of 32: five RGB pixels take 20 bytes and get a pitch of 32, while 33
// bytes get 64.
int32_t AlignPitch(int64_t bytes) {
  return static_cast<int32_t>((bytes + kPitchAlign - 1) / kPitchAlign * kPitchAlign);
}

// Empty and reversed rectangles fail too, so sizes computed from an accepted one are at least 1.
bool Inside(const ZQRECT& r, int32_t width, int32_t height) {
  return r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height && r.right > r.left && r.bottom > r.top;
}

ZQRECT Whole(const Surface& s) { return ZQRECT{0, 0, s.Width(), s.Height()}; }

// Swaps red and blue: red as a GDI colour, 0x0000FF, becomes 0xFF0000, which little-endian memory
// stores blue byte first.
uint32_t Pixel(ZQCOLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

}  // namespace

Surface* Surface::Create(PixelFormat format, int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  Surface* s = new (std::nothrow) Surface;
  if (!s) return nullptr;
  s->m_eFormat = format;
  s->m_lWidth = width;
  s->m_lHeight = height;
  size_t sizes[3] = {0, 0, 0};
  if (format == PixelFormat::kRgb32) {
    s->m_alPitch[0] = AlignPitch(int64_t(width) * 4);
    sizes[0] = size_t(s->m_alPitch[0]) * height;
  } else {
    // Rounding up gives an odd last column or row its own chroma: a 5 x 3 picture gets 3 x 2
    // chroma planes.
    int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    s->m_alPitch[0] = AlignPitch(width);
    s->m_alPitch[1] = s->m_alPitch[2] = AlignPitch(cw);
    sizes[0] = size_t(s->m_alPitch[0]) * height;
    sizes[1] = sizes[2] = size_t(s->m_alPitch[1]) * ch;
  }
  size_t total = sizes[0] + sizes[1] + sizes[2];
  void* buffer = nullptr;
  if (posix_memalign(&buffer, kPitchAlign, total) != 0) {
    delete s;
    return nullptr;
  }
  s->m_pucBuffer = static_cast<uint8_t*>(buffer);
  memset(s->m_pucBuffer, 0, sizes[0]);
  s->m_apucPlane[0] = s->m_pucBuffer;
  if (format == PixelFormat::kYuv420) {
    s->m_apucPlane[1] = s->m_pucBuffer + sizes[0];
    s->m_apucPlane[2] = s->m_apucPlane[1] + sizes[1];
    memset(s->m_apucPlane[1], 128, sizes[1] + sizes[2]);  // black is Y 0 with neutral chroma
  }
  return s;
}

// Both calls accept null, which covers a surface that never needed the scaler and one whose buffer
// could not be allocated.
Surface::~Surface() {
  sws_freeContext(m_pstScaler);
  free(m_pucBuffer);
}

void Surface::Lock(SurfaceLock* out) const {
  for (int i = 0; i < 3; ++i) {
    out->apucPlane[i] = m_apucPlane[i];
    out->alPitch[i] = m_alPitch[i];
  }
  out->lWidth = m_lWidth;
  out->lHeight = m_lHeight;
  out->eFormat = m_eFormat;
}

// The context draws straight into plane 0, so it must be released before the surface is deleted.
ZQHDC Surface::GetDC() {
  if (m_eFormat != PixelFormat::kRgb32) return nullptr;
  return ZQDC_CreateForImage(m_apucPlane[0], m_lWidth, m_lHeight, m_alPitch[0]);
}

void Surface::ReleaseDC(ZQHDC dc) { ZQDC_Destroy(dc); }

int32_t SurfaceBlit(Surface* dst, const ZQRECT* dstRect, Surface* src, const ZQRECT* srcRect) {
  if (!src) return kDispInvalidArg;
  SurfaceLock lock;
  src->Lock(&lock);
  return SurfaceBlitPlanes(dst, dstRect, lock, srcRect);
}

int32_t SurfaceBlitPlanes(Surface* dst, const ZQRECT* dstRect, const SurfaceLock& src, const ZQRECT* srcRect) {
  if (!dst || dst->m_eFormat != PixelFormat::kRgb32 || src.lWidth > Surface::kMaxSide ||
      src.lHeight > Surface::kMaxSide)
    return kDispInvalidArg;
  ZQRECT d = dstRect ? *dstRect : Whole(*dst);
  ZQRECT s = srcRect ? *srcRect : ZQRECT{0, 0, src.lWidth, src.lHeight};
  if (!Inside(d, dst->Width(), dst->Height()) || !Inside(s, src.lWidth, src.lHeight)) return kDispInvalidArg;
  int32_t sw = s.right - s.left, sh = s.bottom - s.top;
  int32_t dw = d.right - d.left, dh = d.bottom - d.top;
  uint8_t* out = dst->m_apucPlane[0] + size_t(d.top) * dst->m_alPitch[0] + size_t(d.left) * 4;
  // No scaler is needed here. Rows are copied one at a time because the pitches may differ, and
  // each pixel's fourth byte goes along unchanged.
  if (src.eFormat == PixelFormat::kRgb32 && sw == dw && sh == dh) {
    const uint8_t* in = src.apucPlane[0] + size_t(s.top) * src.alPitch[0] + size_t(s.left) * 4;
    for (int32_t row = 0; row < sh; ++row)
      memmove(out + size_t(row) * dst->m_alPitch[0], in + size_t(row) * src.alPitch[0], size_t(sw) * 4);
    return kDispOk;
  }
  const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  int pitches[4] = {0, 0, 0, 0};
  AVPixelFormat format;
  if (src.eFormat == PixelFormat::kYuv420) {
    format = AV_PIX_FMT_YUV420P;
    planes[0] = src.apucPlane[0] + size_t(s.top) * src.alPitch[0] + s.left;
    // Chroma has half the resolution, so the corner is halved and rounded down: left 5, top 3
    // starts at chroma column 2, row 1.
    for (int i = 1; i < 3; ++i) planes[i] = src.apucPlane[i] + size_t(s.top / 2) * src.alPitch[i] + s.left / 2;
    for (int i = 0; i < 3; ++i) pitches[i] = src.alPitch[i];
  } else {
    format = AV_PIX_FMT_BGR0;
    planes[0] = src.apucPlane[0] + size_t(s.top) * src.alPitch[0] + size_t(s.left) * 4;
    pitches[0] = src.alPitch[0];
  }
  // Returns the same context while sizes and formats stay the same; otherwise it frees the old
  // one, so the result must replace the member even when it is null.
  dst->m_pstScaler = sws_getCachedContext(dst->m_pstScaler, sw, sh, format, dw, dh, AV_PIX_FMT_BGR0,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!dst->m_pstScaler) return kDispConvert;
  uint8_t* outPlanes[4] = {out, nullptr, nullptr, nullptr};
  int outPitches[4] = {dst->m_alPitch[0], 0, 0, 0};
  // sws_scale returns the number of rows it wrote, so a count other than dh means the picture is
  // incomplete.
  if (sws_scale(dst->m_pstScaler, planes, pitches, 0, sh, outPlanes, outPitches) != dh) return kDispConvert;
  return kDispOk;
}

int32_t SurfaceFill(Surface* dst, const ZQRECT* rect, ZQCOLORREF colour) {
  if (!dst || dst->Format() != PixelFormat::kRgb32) return kDispInvalidArg;
  ZQRECT r = rect ? *rect : Whole(*dst);
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, dst->Width());
  r.bottom = std::min(r.bottom, dst->Height());
  SurfaceLock lock;
  dst->Lock(&lock);
  uint32_t px = Pixel(colour);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(lock.apucPlane[0] + size_t(y) * lock.alPitch[0]);
    // A rectangle wholly to the right of a surface 100 wide may have left 200 and right 100 after
    // cutting; starting at the smaller value makes the range empty instead of reversed.
    std::fill(row + std::min(r.left, r.right), row + r.right, px);
  }
  return kDispOk;
}

int32_t Present(ZQHWND wnd, Surface* src, const ZQRECT& rect) {
  if (!src || src->Format() != PixelFormat::kRgb32) return kDispInvalidArg;
  SurfaceLock lock;
  src->Lock(&lock);
  // Nothing is scaled: the smaller of surface and rectangle decides the size on each axis.
  int32_t w = std::min(lock.lWidth, rect.right - rect.left);
  int32_t h = std::min(lock.lHeight, rect.bottom - rect.top);
  // With nothing to show, the result still tells whether the window exists.
  if (w <= 0 || h <= 0) return WsIsWindow(wnd) ? kDispOk : kDispNoWindow;
  return WsPutImage(wnd, lock.apucPlane[0], lock.alPitch[0], w, h, rect.left, rect.top) ? kDispOk
                                                                                         : kDispNoWindow;
}

bool WritePng(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
              int32_t stride) {
  if (!pixels || width < 1 || height < 1 || stride / 4 < width) return false;
  int cstride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  // Cairo takes writable pixels with a stride of its own choosing, while the input is const and
  // may have a wider one, so the rows are repacked.
  std::vector<uint8_t> copy(size_t(cstride) * height);
  for (int32_t y = 0; y < height; ++y)
    memcpy(&copy[size_t(y) * cstride], pixels + size_t(y) * stride, size_t(width) * 4);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(copy.data(), CAIRO_FORMAT_RGB24, width, height, cstride);
  // A surface that could not be created reports its error here, so it needs no separate check.
  bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  // The surface points into copy, so it has to go before the vector is freed on return.
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace plat
