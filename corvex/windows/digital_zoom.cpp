/*
 * Keeps a pane's zoom window, in 1/10000 of the picture, and turns mouse input into changes of it.
 * Client and video sizes give the picture's size in pixels, and the mouse handlers use that size
 * to convert pixels to window units. A press starts a selection or a pan, depending on the state;
 * moves update it and the release settles it. Apply forces the window back inside the picture, and
 * the release and the wheel rely on that before they test for the full picture. SetScale only
 * stores its value, so the sizes follow it at the next SetVideoSize or SetClientSize.
 */
#include "windows/digital_zoom.h"

#include <algorithm>

namespace {

constexpr int32_t kMinSelectionArea = 16;  // square pixels: a smaller drag is a click
constexpr int32_t kMinWindowSide = 3;

// Orders the corners, so that a drag up or to the left also gives a rectangle with a positive
// width and height.
ZQRECT Normalised(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return ZQRECT{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// The product is taken in 64 bits and the quotient drops its fraction. lFrom must not be 0;
// OnLButtonUp checks the sizes before it calls this.
int32_t Scaled(int32_t lValue, int32_t lTo, int32_t lFrom) { return int32_t(int64_t(lValue) * lTo / lFrom); }

}  // namespace

void CDigitalZoom::SetVideoSize(uint32_t ulWidth, uint32_t ulHeight) {
  m_ulVideoWidth = ulWidth;
  m_ulVideoHeight = ulHeight;
  CalcPictureSize();
}

void CDigitalZoom::SetClientSize(int32_t lWidth, int32_t lHeight) {
  m_lClientWidth = lWidth;
  m_lClientHeight = lHeight;
  CalcPictureSize();
}

// The picture's size inside the client; an unknown picture size counts as the client's.
void CDigitalZoom::CalcPictureSize() {
  // 64-bit copies keep the cross products below from overflowing.
  int64_t vw = m_ulVideoWidth, vh = m_ulVideoHeight, cw = m_lClientWidth, ch = m_lClientHeight;
  if (vw == 0 || vh == 0) {
    m_lPictureWidth = m_lClientWidth;
    m_lPictureHeight = m_lClientHeight;
  } else if (m_lScale == 1) {
    // Compares the two aspect ratios without dividing. A 1920 x 1080 video in a 1000 x 1000 client
    // gives 1920000 against 1080000, so the width fills the client and the height becomes 1080 *
    // 1000 / 1920 = 562.
    if (vw * ch < vh * cw) {  // the client is wider than the picture
      m_lPictureHeight = m_lClientHeight;
      m_lPictureWidth = int32_t(vw * ch / vh);
    } else {
      m_lPictureWidth = m_lClientWidth;
      m_lPictureHeight = int32_t(vh * cw / vw);
    }
  } else {
    // No scaling here: each side is the video's own, cut to the client where the video is larger.
    m_lPictureWidth = int32_t(std::min(vw, cw));
    m_lPictureHeight = int32_t(std::min(vh, ch));
  }
}

void CDigitalZoom::Reset() {
  // The state is left alone, so callers that end a zoom set ZOOM_NONE themselves.
  m_rcSelection = m_rcSelectionInPicture = ZQRECT{};
  m_rcWindow = ZQRECT{0, 0, kFull, kFull};
  m_rcWindowAtPress = ZQRECT{};
}

void CDigitalZoom::SetSelection(const ZQRECT& rc) {
  m_rcSelection = rc;
  int32_t dx = 0, dy = 0;
  // The same comparison as in CalcPictureSize, so the offset falls on the axis that has the empty
  // margins. In a 1000 x 1000 client with a picture 562 high, dy is 219.
  bool wider = int64_t(m_ulVideoWidth) * m_lClientHeight < int64_t(m_ulVideoHeight) * m_lClientWidth;
  if (m_lScale == 1) {
    if (wider)
      dx = (m_lClientWidth - m_lPictureWidth) / 2;
    else
      dy = (m_lClientHeight - m_lPictureHeight) / 2;
  } else if (m_lScale == 2) {
    dx = (m_lClientWidth - m_lPictureWidth) / 2;
    dy = (m_lClientHeight - m_lPictureHeight) / 2;
  }
  // With scale 0 both offsets stay 0 and the two rectangles are equal.
  m_rcSelectionInPicture = ZQRECT{rc.left - dx, rc.top - dy, rc.right - dx, rc.bottom - dy};
}

void CDigitalZoom::ClipSelection(const ZQRECT& rcClip) {
  ZQRECT rc = m_rcSelection;
  rc.left = std::clamp(rc.left, rcClip.left, rcClip.right);
  rc.right = std::clamp(rc.right, rcClip.left, rcClip.right);
  rc.top = std::clamp(rc.top, rcClip.top, rcClip.bottom);
  rc.bottom = std::clamp(rc.bottom, rcClip.top, rcClip.bottom);
  // Goes through SetSelection so that the copy relative to the picture is clipped too.
  SetSelection(rc);
}

void CDigitalZoom::OnLButtonDown(int32_t lX, int32_t lY) {
  m_ptPress = ZQPOINT{lX, lY};
  if (m_lState == ZOOM_NONE) {
    m_lState = ZOOM_SELECTING;
    m_rcSelection = m_rcSelectionInPicture = ZQRECT{};
  } else if (m_lState == ZOOM_ZOOMED) {
    m_lState = ZOOM_DRAGGING;
    // A pan is computed from the window at the press, not from the previous move, so rounding does
    // not add up over a long drag.
    m_rcWindowAtPress = m_rcWindow;
  }
}

bool CDigitalZoom::OnMouseMove(int32_t lX, int32_t lY) {
  if (m_lState == ZOOM_SELECTING) {
    SetSelection(Normalised(m_ptPress.x, m_ptPress.y, lX, lY));
    return false;
  }
  if (m_lState != ZOOM_DRAGGING) return false;
  int32_t width = m_lScale != 0 ? m_lPictureWidth : m_lClientWidth;
  int32_t height = m_lScale != 0 ? m_lPictureHeight : m_lClientHeight;
  if (width <= 0 || height <= 0) return false;  // nothing shown to drag
  const ZQRECT& at = m_rcWindowAtPress;
  // The mouse distance as a share of the visible window: with a window of 2500 to 7500 on 500
  // pixels, 50 pixels to the right give 5000 * 50 / 500 = 500, and the window moves to 2000 to
  // 7000.
  int32_t f = int32_t(int64_t(at.right - at.left) * (lX - m_ptPress.x) / width);
  int32_t e = int32_t(int64_t(at.bottom - at.top) * (lY - m_ptPress.y) / height);
  // The window follows the picture up to the picture's edges and keeps its size there.
  f = std::clamp(f, at.right - kFull, at.left);
  e = std::clamp(e, at.bottom - kFull, at.top);
  m_rcWindow = ZQRECT{at.left - f, at.top - e, at.right - f, at.bottom - e};
  return true;
}

bool CDigitalZoom::OnLButtonUp() {
  if (m_lState == ZOOM_DRAGGING) {
    m_lState = ZOOM_ZOOMED;
    return false;
  }
  if (m_lState != ZOOM_SELECTING) return false;
  m_lState = ZOOM_ZOOMED;
  const ZQRECT& sel = m_rcSelection;
  // A pane or picture of no size has nothing to zoom into.
  int32_t width = m_lScale == 0 ? m_lClientWidth : m_lPictureWidth;
  int32_t height = m_lScale == 0 ? m_lClientHeight : m_lPictureHeight;
  // A 4 x 4 drag has an area of exactly 16 and still counts as a click.
  if (int64_t(sel.right - sel.left) * (sel.bottom - sel.top) > kMinSelectionArea && width > 0 && height > 0) {
    if (m_lScale == 0) {
      m_rcWindow = ZQRECT{Scaled(sel.left, kFull, m_lClientWidth), Scaled(sel.top, kFull, m_lClientHeight),
                          Scaled(sel.right, kFull, m_lClientWidth), Scaled(sel.bottom, kFull, m_lClientHeight)};
    } else {
      const ZQRECT& pic = m_rcSelectionInPicture;
      m_rcWindow = ZQRECT{Scaled(pic.left, kFull, m_lPictureWidth), Scaled(pic.top, kFull, m_lPictureHeight),
                          Scaled(pic.right, kFull, m_lPictureWidth), Scaled(pic.bottom, kFull, m_lPictureHeight)};
    }
  }
  uint32_t rect[4];
  // Called for its clipping: the window may reach past the picture when the selection covered the
  // margins. The rectangle itself is not used here.
  Apply(rect);
  // A click, or a selection of the whole picture, leaves the picture unzoomed.
  if (IsFullWindow()) m_lState = ZOOM_NONE;
  m_rcSelection = m_rcSelectionInPicture = ZQRECT{};
  return true;
}

bool CDigitalZoom::OnMouseWheel(int32_t lDelta) {
  if (m_lState != ZOOM_NONE && m_lState != ZOOM_ZOOMED) return false;
  // Set before Apply runs, because Apply leaves the window untouched in ZOOM_NONE.
  m_lState = ZOOM_ZOOMED;
  ZQRECT& w = m_rcWindow;
  int32_t width = w.right - w.left, height = w.bottom - w.top;
  if (lDelta <= 0) {
    // Widens to about 9/4 of the size, more to the right and bottom: 3000 to 7000 becomes 1000 to
    // 10000. Edges past the picture are cut by Apply.
    w.left -= width / 2;
    w.right += (width + width / 2) / 2;
    w.top -= height / 2;
    w.bottom += (height + height / 2) / 2;
    uint32_t rect[4];
    Apply(rect);
    if (IsFullWindow()) {
      m_lState = ZOOM_NONE;
      Reset();
    }
    return true;
  }
  if (width > kMinWindowSide) {
    // Narrows to about 9/16: 0 to 10000 becomes 2500 to 8125. The window only shrinks inside its
    // old bounds, so it needs no clipping, and a width of 4 ends at 3, the minimum.
    w.left += width / 4;
    w.right -= (width - width / 4) / 4;
  }
  if (height > kMinWindowSide) {
    w.top += height / 4;
    w.bottom -= (height - height / 4) / 4;
  }
  return true;
}

bool CDigitalZoom::Unzoom() {
  if (m_lState != ZOOM_ZOOMED) return false;
  m_lState = ZOOM_NONE;
  Reset();
  return true;
}

bool CDigitalZoom::IsFullWindow() const {
  return m_rcWindow.left == 0 && m_rcWindow.top == 0 && m_rcWindow.right == kFull && m_rcWindow.bottom == kFull;
}

bool CDigitalZoom::Apply(uint32_t aulRect[4]) {
  // Relies on the order of the enum: selecting and dragging count as zoomed, off and none do not.
  if (m_lState < ZOOM_ZOOMED) return false;
  ZQRECT& w = m_rcWindow;
  w.left = std::max(w.left, 0);
  w.top = std::max(w.top, 0);
  w.right = std::min(w.right, kFull);
  w.bottom = std::min(w.bottom, kFull);
  // Grows a side that is too short upwards, or downwards at the far edge: 9999 to 10000 becomes
  // 9997 to 10000.
  auto widen = [](int32_t& lo, int32_t& hi) {
    if (hi - lo >= kMinWindowSide) return;
    if (lo + kMinWindowSide <= kFull)
      hi = lo + kMinWindowSide;
    else
      lo = hi - kMinWindowSide;
  };
  widen(w.left, w.right);
  widen(w.top, w.bottom);
  aulRect[0] = uint32_t(w.left);
  aulRect[1] = uint32_t(w.top);
  aulRect[2] = uint32_t(w.right);
  aulRect[3] = uint32_t(w.bottom);
  return true;
}
