/*
 * Derives a window record's client size from its rectangle and border, and keeps its pixel copy at
 * that size whenever the record is filled or moved.
 */
#include "wintree.h"

namespace plat {

int32_t WsBorder(const WsNode& n) { return (n.style & kWsBorder) ? 1 : 0; }

namespace {
int32_t ClientSide(int32_t from, int32_t to, int32_t border) {
  // With a border, 10 to 110 gives 98, while 10 to 11 gives -1 and is clamped to 0. The 64-bit
  // difference cannot overflow.
  return int32_t(std::clamp<int64_t>(int64_t(to) - from - 2 * border, 0, INT32_MAX));
}
}  // namespace

void WsClientSize(const WsNode& n, int32_t* w, int32_t* h) {
  *w = ClientSide(n.rc.left, n.rc.right, WsBorder(n));
  *h = ClientSide(n.rc.top, n.rc.bottom, WsBorder(n));
}

bool WsResizeFramebuffer(WsNode* n) {
  int32_t w, h;
  WsClientSize(*n, &w, &h);
  return WsFbResize(&n->fb, w, h, n->background);
}

bool WsNodeInit(WsNode* n, const WsCreate& params) {
  n->parent = params.hParent;
  n->rc = params.stRect;
  n->title = params.strTitle;
  n->cls = params.strClass;
  n->style = params.ulStyle;
  n->shown = params.ulStyle & kWsVisible;
  n->background = params.ulBackground;
  return WsResizeFramebuffer(n);
}

bool WsNodeMove(WsNode* n, const ZQRECT& rect, bool* sizeChanged) {
  int32_t w0, h0, w1, h1;
  WsClientSize(*n, &w0, &h0);
  ZQRECT before = n->rc;
  // The resize below measures n->rc, so the new rectangle goes in first and is put back if memory
  // runs out.
  n->rc = rect;
  if (!WsResizeFramebuffer(n)) {
    n->rc = before;
    return false;
  }
  WsClientSize(*n, &w1, &h1);
  *sizeChanged = w0 != w1 || h0 != h1;
  return true;
}

ZQRECT WsNodeClientRect(const WsNode& n) {
  ZQRECT rect{0, 0, 0, 0};
  WsClientSize(n, &rect.right, &rect.bottom);
  return rect;
}

// The visible bit is taken from shown, because style keeps what was given at creation.
uint32_t WsNodeStyle(const WsNode& n) { return (n.style & ~kWsVisible) | (n.shown ? kWsVisible : 0); }

void WsNodeSetRegion(WsNode* n, const WsRegion* region) {
  n->hasRegion = region != nullptr;
  n->region = region ? *region : WsRegion();
}

void WsNodeCapture(const WsNode& n, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height) {
  WsFbCopyOut(n.fb, pixels);
  *width = n.fb.lWidth;
  *height = n.fb.lHeight;
}

}  // namespace plat
