/*
 * Keeps a region as a list of rectangles that do not overlap. Adding and subtracting both rest on
 * Cut, which splits a rectangle around another; empty rectangles are ignored.
 */
#include <algorithm>

#include "platform/winsys.h"

namespace plat {

namespace {

bool Empty(const ZQRECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The parts of a that b does not cover: up to four rectangles.
void Cut(const ZQRECT& a, const ZQRECT& b, std::vector<ZQRECT>* out) {
  ZQRECT i{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
  if (Empty(i)) {
    out->push_back(a);
    return;
  }
  // Full-width strips above and below the overlap, then the pieces left and right of it, so that
  // no two parts overlap.
  ZQRECT parts[4] = {{a.left, a.top, a.right, i.top},
                     {a.left, i.bottom, a.right, a.bottom},
                     {a.left, i.top, i.left, i.bottom},
                     {i.right, i.top, a.right, i.bottom}};
  for (const ZQRECT& p : parts)
    if (!Empty(p)) out->push_back(p);
}

}  // namespace

// Stores only what is not yet covered: adding 5, 5, 15, 15 to 0, 0, 10, 10 appends 5, 10, 15, 15
// and 10, 5, 15, 10.
void WsRegion::Add(const ZQRECT& rc) {
  if (Empty(rc)) return;
  std::vector<ZQRECT> pieces{rc};
  for (const ZQRECT& have : m_oRects) {
    std::vector<ZQRECT> rest;
    for (const ZQRECT& p : pieces) Cut(p, have, &rest);
    pieces.swap(rest);
  }
  m_oRects.insert(m_oRects.end(), pieces.begin(), pieces.end());
}

void WsRegion::Subtract(const ZQRECT& rc) {
  if (Empty(rc)) return;
  std::vector<ZQRECT> rest;
  for (const ZQRECT& have : m_oRects) Cut(have, rc, &rest);
  m_oRects.swap(rest);
}

void WsRegion::Subtract(const WsRegion& other) {
  for (const ZQRECT& r : other.m_oRects) Subtract(r);
}

bool WsRegion::Contains(int32_t x, int32_t y) const {
  for (const ZQRECT& r : m_oRects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

}  // namespace plat
