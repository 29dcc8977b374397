// A picture with a device context on it, and ways to look at its pixels, for the tests that
// draw on a device context.
#pragma once
#include <algorithm>
#include <vector>

#include "ZQCanvas.h"

constexpr uint32_t kWhite = 0xFFFFFF;

// An image of 32-bit pixels (0x00RRGGBB in memory order blue first) with a context on it.
class Image {
 public:
  Image(int32_t w, int32_t h, uint32_t fill = kWhite) : m_lW(w), m_lH(h), m_oPx(size_t(w) * h, fill) {
    m_hDc = ZQDC_CreateForImage(reinterpret_cast<uint8_t*>(m_oPx.data()), w, h, w * 4);
  }
  ~Image() { ZQDC_Destroy(m_hDc); }
  ZQHDC Dc() const { return m_hDc; }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(m_oPx.data()); }
  int32_t Width() const { return m_lW; }
  int32_t Height() const { return m_lH; }
  // Pixel as a GDI colour, so that it compares with what was drawn.
  ZQCOLORREF At(int32_t x, int32_t y) const {
    uint32_t p = m_oPx[size_t(y) * m_lW + x];
    return (p >> 16 & 0xFF) | (p & 0xFF00) | (p & 0xFF) << 16;
  }
  // Bounding box of the pixels that differ from the fill.
  ZQRECT Ink(uint32_t fill = kWhite) const {
    ZQRECT r{m_lW, m_lH, -1, -1};
    for (int32_t y = 0; y < m_lH; ++y)
      for (int32_t x = 0; x < m_lW; ++x)
        if ((m_oPx[size_t(y) * m_lW + x] & 0xFFFFFF) != fill) {
          r.left = std::min(r.left, x);
          r.top = std::min(r.top, y);
          r.right = std::max(r.right, x + 1);
          r.bottom = std::max(r.bottom, y + 1);
        }
    return r;
  }
  size_t Count(ZQCOLORREF c) const {
    size_t n = 0;
    for (int32_t y = 0; y < m_lH; ++y)
      for (int32_t x = 0; x < m_lW; ++x) n += At(x, y) == c;
    return n;
  }

 private:
  int32_t m_lW, m_lH;
  std::vector<uint32_t> m_oPx;
  ZQHDC m_hDc;
};
