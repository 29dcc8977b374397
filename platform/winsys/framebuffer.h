// A window's copy of its client pixels, kept by every back end: what images put into the
// window, read back by repaints and captures (and, on a display, drawn again when exposed).
#pragma once
#include <cstdint>
#include <vector>

#include "ZQCanvas.h"

namespace plat {

struct WsFramebuffer {
  std::vector<uint32_t> oPixels;  // 0x00RRGGBB: blue byte first in memory
  int32_t lWidth = 0;
  int32_t lHeight = 0;
};

uint32_t WsFbPixel(ZQCOLORREF colour);
// A new size keeps the picture's top-left part; new pixels take the background colour.
// False, with the framebuffer unchanged, when the memory for the new size cannot be had.
bool WsFbResize(WsFramebuffer* fb, int32_t width, int32_t height, ZQCOLORREF background);
// Copies a 32-bit image to x, y, cut at the edges. Returns the part of the framebuffer that
// changed (empty when the image lies outside it).
ZQRECT WsFbPut(WsFramebuffer* fb, const uint8_t* pixels, int32_t stride, int32_t width,
               int32_t height, int32_t x, int32_t y);
void WsFbCopyOut(const WsFramebuffer& fb, std::vector<uint8_t>* pixels);

}  // namespace plat
