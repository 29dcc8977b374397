#include "wintree.h"

namespace plat {

int32_t WsBorder(const WsNode& n) { return (n.style & kWsBorder) ? 1 : 0; }

void WsClientSize(const WsNode& n, int32_t* w, int32_t* h) {
  *w = std::max(0, n.rc.right - n.rc.left - 2 * WsBorder(n));
  *h = std::max(0, n.rc.bottom - n.rc.top - 2 * WsBorder(n));
}

void WsResizeFramebuffer(WsNode* n) {
  int32_t w, h;
  WsClientSize(*n, &w, &h);
  WsFbResize(&n->fb, w, h, n->background);
}

void WsNodeInit(WsNode* n, const WsCreate& params) {
  n->parent = params.hParent;
  n->rc = params.stRect;
  n->title = params.strTitle;
  n->cls = params.strClass;
  n->style = params.ulStyle;
  n->shown = params.ulStyle & kWsVisible;
  n->background = params.ulBackground;
  WsResizeFramebuffer(n);
}

bool WsNodeMove(WsNode* n, const ZQRECT& rect) {
  int32_t w0, h0, w1, h1;
  WsClientSize(*n, &w0, &h0);
  n->rc = rect;
  WsClientSize(*n, &w1, &h1);
  WsResizeFramebuffer(n);
  return w0 != w1 || h0 != h1;
}

ZQRECT WsNodeClientRect(const WsNode& n) {
  ZQRECT rect{0, 0, 0, 0};
  WsClientSize(n, &rect.right, &rect.bottom);
  return rect;
}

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
