/*
 * Resizes a window's pixel store, copies clipped images into it and copies it out as bytes. Rows
 * are packed without padding, so pixel x, y sits at y * lWidth + x.
 */
#include "framebuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace plat {

// Swaps red and blue: 0x00332211 becomes 0x00112233.
uint32_t WsFbPixel(ZQCOLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

bool WsFbResize(WsFramebuffer* fb, int32_t w, int32_t h, ZQCOLORREF background) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  if (w == fb->lWidth && h == fb->lHeight) return true;
  std::vector<uint32_t> px;
  try {
    px.assign(size_t(w) * size_t(h), WsFbPixel(background));
  } catch (const std::exception&) {  // bad_alloc, or length_error past the vector's limit
    return false;
  }
  // The rows are copied one by one because the old and new widths may differ.
  int32_t keepW = std::min(w, fb->lWidth), keepH = std::min(h, fb->lHeight);
  for (int32_t y = 0; y < keepH; ++y)
    memcpy(&px[size_t(y) * w], &fb->oPixels[size_t(y) * fb->lWidth], size_t(keepW) * 4);
  fb->oPixels.swap(px);
  fb->lWidth = w;
  fb->lHeight = h;
  return true;
}

ZQRECT WsFbPut(WsFramebuffer* fb, const uint8_t* pixels, int32_t stride, int32_t width,
               int32_t height, int32_t x, int32_t y) {
  // The sums are 64-bit so that a far-off position cannot overflow. With x = -10 and width = 30
  // the cut runs from 0 to 20, and each row's copy starts 10 pixels, or 40 bytes, into the source.
  ZQRECT cut{std::max(x, 0), std::max(y, 0),
             static_cast<int32_t>(std::min<int64_t>(int64_t(x) + width, fb->lWidth)),
             static_cast<int32_t>(std::min<int64_t>(int64_t(y) + height, fb->lHeight))};
  if (cut.right <= cut.left || cut.bottom <= cut.top) return ZQRECT{0, 0, 0, 0};
  for (int32_t row = cut.top; row < cut.bottom; ++row)
    memcpy(&fb->oPixels[size_t(row) * fb->lWidth + cut.left],
           pixels + size_t(row - y) * stride + size_t(cut.left - x) * 4,
           size_t(cut.right - cut.left) * 4);
  return cut;
}

void WsFbCopyOut(const WsFramebuffer& fb, std::vector<uint8_t>* pixels) {
  pixels->resize(fb.oPixels.size() * 4);
  if (!fb.oPixels.empty()) memcpy(pixels->data(), fb.oPixels.data(), pixels->size());
}

}  // namespace plat
