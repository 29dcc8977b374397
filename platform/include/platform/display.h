// Off-screen picture surfaces in place of DirectDraw: planar YUV 4:2:0 and 32-bit RGB images
// with lock and pitch, a scaling and colour-converting blit (libswscale), colour fills, a
// device context on RGB surfaces, and Present into a window through winsys.
//
// A surface is used by one thread at a time (a port's render thread); different surfaces may
// be used by different threads at once.
#pragma once
#include <cstdint>
#include <string>

#include "ZQCanvas.h"
#include "ZQWindow.h"

struct SwsContext;

namespace plat {

enum class PixelFormat { kYuv420, kRgb32 };

enum DispResult : int32_t {
  kDispOk = 0,
  kDispInvalidArg = 1,  // a missing surface, a rectangle outside it, a wrong format
  kDispNoMemory = 2,
  kDispNoWindow = 3,    // the window is gone
  kDispConvert = 4,     // the scaler refused the sizes
};

// What a lock gives: plane pointers and pitches (Y, U, V; RGB uses plane 0 only, 4 bytes per
// pixel, blue first). The chroma planes of odd sizes round up: (width + 1) / 2.
struct SurfaceLock {
  uint8_t* apucPlane[3];
  int32_t alPitch[3];
  int32_t lWidth;
  int32_t lHeight;
  PixelFormat eFormat;
};

class Surface {
 public:
  static constexpr int32_t kMaxSide = 16384;

  // Null for a side below 1 or above kMaxSide, or when memory is short. A new YUV surface is
  // black, a new RGB surface is black.
  static Surface* Create(PixelFormat format, int32_t width, int32_t height);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  PixelFormat Format() const { return m_eFormat; }
  int32_t Width() const { return m_lWidth; }
  int32_t Height() const { return m_lHeight; }

  // The planes stay where they are for the surface's life; a lock only describes them.
  void Lock(SurfaceLock* out) const;

  // A device context on an RGB surface (null for YUV); valid until ReleaseDC.
  ZQHDC GetDC();
  void ReleaseDC(ZQHDC dc);

 private:
  Surface() = default;
  friend int32_t SurfaceBlitPlanes(Surface*, const ZQRECT*, const SurfaceLock&, const ZQRECT*);

  PixelFormat m_eFormat = PixelFormat::kRgb32;
  int32_t m_lWidth = 0;
  int32_t m_lHeight = 0;
  uint8_t* m_apucPlane[3] = {nullptr, nullptr, nullptr};
  int32_t m_alPitch[3] = {0, 0, 0};
  uint8_t* m_pucBuffer = nullptr;
  SwsContext* m_pstScaler = nullptr;  // kept for the next blit into this surface
};

// Scales the source rectangle (all of src when null) onto the destination rectangle (all of dst
// when null), converting YUV to RGB on the way; bilinear. The destination must be RGB; the
// rectangles must lie inside their surfaces and be at least 1 x 1.
int32_t SurfaceBlit(Surface* dst, const ZQRECT* dstRect, Surface* src, const ZQRECT* srcRect);
// The same from planes that no surface holds (a decoded picture), described as a lock would
// describe them; no side above Surface::kMaxSide.
int32_t SurfaceBlitPlanes(Surface* dst, const ZQRECT* dstRect, const SurfaceLock& src, const ZQRECT* srcRect);
// Fills a rectangle (all when null, cut at the edges) of an RGB surface with a GDI colour.
int32_t SurfaceFill(Surface* dst, const ZQRECT* rect, ZQCOLORREF colour);
// Shows an RGB surface in the window's client area with its top-left corner at the rectangle's,
// cut to the rectangle and the client area. Any thread; never waits for the UI thread.
int32_t Present(ZQHWND wnd, Surface* src, const ZQRECT& rect);

// Writes a 32-bit image (blue first) as a PNG file, for people to look at.
bool WritePng(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
              int32_t stride);

}  // namespace plat
