// Rectangles, rectangle arrows and concentric rectangles.
#include <algorithm>
#include <cstdlib>

#include "windows/draw_shapes.h"

namespace {

// Draws and edits plain rectangles, rectangles with a direction arrow and pairs of nested
// rectangles. A plain one keeps two opposite corners in drawing units; a nested pair keeps four
// points, the inner corners first and the outer ones after them. UpdateRgn adds the handles in the
// order whose numbers MoveHandle expects, so the two have to change together. Size rules that are
// meant in pixels are checked on converted rectangles, and the result is stored in units again.
constexpr int32_t kBand = 5;
constexpr int32_t kMinRectPixels = 6;
constexpr int32_t kMinOuterPixels = 12;
constexpr int32_t kConcentricGap = 3;
constexpr int32_t kArrowArm = 22;
constexpr int32_t kEdgeStrip = 5;  // half the width of a rectangle's edge handles
constexpr ZQCOLORREF kWhite = 0xFFFFFF;

// A negative distance shrinks the rectangle.
ZQRECT Grown(const ZQRECT& rc, int32_t d) { return ZQRECT{rc.left - d, rc.top - d, rc.right + d, rc.bottom + d}; }

}  // namespace

// ---------------------------------------------------------------- rectangle

void CZQRect::Reset() {
  CZQDrawBase::Reset();
  m_bSizable = true;
  m_bModifyValue = false;
}

// Makes point 0 the top-left and point 1 the bottom-right corner, which the edge cases of
// MoveHandle rely on.
void CZQRect::Normalise() {
  if (m_vecPts.size() < 2) return;
  ZQPOINT a = m_vecPts[0], b = m_vecPts[1];
  m_vecPts[0] = ZQPOINT{std::min(a.x, b.x), std::min(a.y, b.y)};
  m_vecPts[1] = ZQPOINT{std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Sorts the corners itself, because PlaceEnd stores the end of a drag as it comes, even left of or
// above the start. Without two points or an area the result is empty.
ZQRECT CZQRect::PixelRect() const {
  if (m_vecPts.size() < 2 || !m_pArea) return ZQRECT{};
  ZQPOINT a = ToPixel(m_vecPts[0]), b = ToPixel(m_vecPts[1]);
  return ZQRECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

void CZQRect::PlaceEnd(ZQPOINT ptUnits) {
  if (m_vecPts.size() < 2) return;
  m_vecPts[1] = ptUnits;
}

// Moves ptMoving so that its distance from ptFixed meets the limits. It needs an area when the
// scale is on.
void CZQRect::ApplyLimits(ZQPOINT ptFixed, ZQPOINT& ptMoving) const {
  if (!m_bModifyLimit && !m_bModifyValue) return;
  // The limits in units win when both switches are on. Otherwise they are percentages: 25 stands
  // for a quarter of kDrawUnits.
  int32_t minW = m_bModifyValue ? m_lMinWidthValue : m_lMinWidth * kDrawUnits / 100;
  int32_t maxW = m_bModifyValue ? m_lMaxWidthValue : m_lMaxWidth * kDrawUnits / 100;
  int32_t minH = m_bModifyValue ? m_lMinHeightValue : m_lMinHeight * kDrawUnits / 100;
  int32_t maxH = m_bModifyValue ? m_lMaxHeightValue : m_lMaxHeight * kDrawUnits / 100;
  // std::clamp needs its lower bound not to exceed the upper one, so a maximum below the minimum
  // is raised to it.
  maxW = std::max(maxW, minW), maxH = std::max(maxH, minH);
  // The signs remember on which side of the fixed corner the drag is, so that the limited size is
  // laid out in the same direction.
  int32_t sx = ptMoving.x >= ptFixed.x ? 1 : -1, sy = ptMoving.y >= ptFixed.y ? 1 : -1;
  int32_t w = std::clamp(std::abs(ptMoving.x - ptFixed.x), minW, maxW);
  int32_t h = std::clamp(std::abs(ptMoving.y - ptFixed.y), minH, maxH);
  if (m_bScaleRect && m_lScaleWidth > 0 && m_lScaleHeight > 0) {
    // The height follows the width in the area's pixels.
    int32_t areaW = std::max(m_pArea->right - m_pArea->left, 1), areaH = std::max(m_pArea->bottom - m_pArea->top, 1);
    // Units are relative to each side of the area, so the ratio is taken in pixels: at a scale of
    // 1:1 in an area of 200 by 100, a width of 1000 units needs a height of 2000. The 64-bit
    // product leaves room for the multiplications.
    int64_t hUnits = int64_t(w) * areaW * m_lScaleHeight / m_lScaleWidth / areaH;
    h = int32_t(std::clamp<int64_t>(hUnits, 0, kDrawUnits));
  }
  ptMoving = ZQPOINT{ptFixed.x + sx * w, ptFixed.y + sy * h};
}

void CZQRect::MoveHandle(int32_t lHandle, ZQPOINT pt) {
  if (m_vecPts.size() < 2) return;
  ZQPOINT lt = m_vecPts[0], rb = m_vecPts[1];
  switch (lHandle) {
    case 0: case 1: case 2: case 3: {
      // Corners clockwise from the top left: the opposite one stays.
      static const int kOpposite[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
      // Each table row says whether x and y come from the right and bottom. Handle 0, the top
      // left, has {1, 1} and so fixes the bottom-right corner.
      ZQPOINT fixed{kOpposite[lHandle][0] ? rb.x : lt.x, kOpposite[lHandle][1] ? rb.y : lt.y};
      ApplyLimits(fixed, pt);
      m_vecPts[0] = fixed;
      m_vecPts[1] = pt;
      break;
    }
    // An edge handle changes one coordinate only, so the other three sides stay where they are.
    case 4: m_vecPts[0].y = pt.y; break;  // edges: top, right, bottom, left
    case 5: m_vecPts[1].x = pt.x; break;
    case 6: m_vecPts[1].y = pt.y; break;
    case 7: m_vecPts[0].x = pt.x; break;
    default: return;
  }
  // A handle may be dragged past the opposite side, and the corners have to be sorted again.
  Normalise();
}

void CZQRect::CheckLimit() {
  // Sorting first makes point 1 the right and bottom corner, the one that is moved below to
  // enlarge the box.
  Normalise();
  ZQRECT rc = PixelRect();
  if (m_vecPts.size() < 2) return;
  // The minimum is a pixel size, so its length in units depends on the current area.
  int32_t minW = DrawLengthToUnitsX(*m_pArea, kMinRectPixels), minH = DrawLengthToUnitsY(*m_pArea, kMinRectPixels);
  if (rc.right - rc.left < kMinRectPixels) m_vecPts[1].x = m_vecPts[0].x + minW;
  if (rc.bottom - rc.top < kMinRectPixels) m_vecPts[1].y = m_vecPts[0].y + minH;
  // Runs last because enlarging to the right or downwards can pass the edge of the area.
  KeepInside(m_vecPts);
}

void CZQRect::UpdateRgn() {
  m_vecHandles.clear();
  m_rgnOutline.Clear();
  if (m_vecPts.size() < 2 || !m_pArea) return;
  ZQRECT rc = PixelRect();
  // A rectangle that cannot be sized gets no handles, and its whole surface is the outline.
  if (!m_bSizable) {
    m_rgnOutline.AddRect(rc);
    return;
  }
  // The four corners come first, clockwise from the top left, as handles 0 to 3.
  for (ZQPOINT p : {ZQPOINT{rc.left, rc.top}, ZQPOINT{rc.right, rc.top}, ZQPOINT{rc.right, rc.bottom},
                    ZQPOINT{rc.left, rc.bottom}})
    AddHandle(p);
  if (m_lDrawStyle == 1) {
    // Handles 4 to 7 are strips along the top, right, bottom and left edges, 5 pixels to each side
    // of the line.
    m_vecHandles.push_back(ZQRECT{rc.left, rc.top - kEdgeStrip, rc.right, rc.top + kEdgeStrip});
    m_vecHandles.push_back(ZQRECT{rc.right - kEdgeStrip, rc.top, rc.right + kEdgeStrip, rc.bottom});
    m_vecHandles.push_back(ZQRECT{rc.left, rc.bottom - kEdgeStrip, rc.right, rc.bottom + kEdgeStrip});
    m_vecHandles.push_back(ZQRECT{rc.left - kEdgeStrip, rc.top, rc.left + kEdgeStrip, rc.bottom});
    // The inside is shrunk by the same 5 pixels as the strips reach inwards, so the two do not
    // overlap.
    m_rgnOutline.AddRect(Grown(rc, -kBand));
  } else {
    // Outside style 1 the outline is a band along the frame, 5 pixels to either side, and leaves
    // out the middle.
    m_rgnOutline.AddRing(Grown(rc, kBand), Grown(rc, -kBand));
  }
}

void CZQRect::SetShapeParam(const cJSON* pJson) {
  int32_t l = 0, t = 0, r = 0, b = 0, v = 0;
  // All four sides are needed; if one is missing, the old rectangle stays.
  if (DrawJsonInt(pJson, "Left", l) && DrawJsonInt(pJson, "Top", t) && DrawJsonInt(pJson, "Right", r) &&
      DrawJsonInt(pJson, "Bottom", b)) {
    auto unit = [](int32_t x) { return std::clamp(x, 0, kDrawUnits); };
    m_vecPts = {ZQPOINT{unit(l), unit(t)}, ZQPOINT{unit(r), unit(b)}};
    Normalise();
  }
  if (DrawJsonInt(pJson, "Sizable", v)) m_bSizable = v != 0;
  // Each group ties a switch to its values. A null key ends a shorter group.
  const struct {
    const char* pszSwitch;
    bool* pbSwitch;
    const char* apszKeys[4];
    int32_t* aplValues[4];
  } groups[] = {
      {"ModifyLimit", &m_bModifyLimit, {"MinHeightLimit", "MaxHeightLimit", "MinWidthLimit", "MaxWidthLimit"},
       {&m_lMinHeight, &m_lMaxHeight, &m_lMinWidth, &m_lMaxWidth}},
      {"ModifyValue", &m_bModifyValue, {"MinHeight", "MaxHeight", "MinWidth", "MaxWidth"},
       {&m_lMinHeightValue, &m_lMaxHeightValue, &m_lMinWidthValue, &m_lMaxWidthValue}},
      {"ScaleRect", &m_bScaleRect, {"ScaleWidth", "ScaleHeight", nullptr, nullptr},
       {&m_lScaleWidth, &m_lScaleHeight, nullptr, nullptr}},
  };
  for (const auto& g : groups) {
    // Without its switch in the JSON a group is skipped as a whole, and its values are not read
    // even if they are there.
    if (!DrawJsonInt(pJson, g.pszSwitch, v)) continue;
    *g.pbSwitch = v != 0;
    // The values of ModifyLimit are percentages and stop at 100; those of the other groups stop at
    // kDrawUnits.
    int32_t limit = g.pbSwitch == &m_bModifyLimit ? 100 : kDrawUnits;
    for (int i = 0; i < 4 && g.apszKeys[i]; ++i)
      if (DrawJsonInt(pJson, g.apszKeys[i], v)) *g.aplValues[i] = std::clamp(v, 0, limit);
  }
}

void CZQRect::GetParam(cJSON* pJson) const { DrawJsonAddBox(pJson, m_vecPts); }

void CZQRect::Draw(ZQHDC hDc) {
  if (m_vecPts.size() < 2) return;
  ZQRECT rc = PixelRect();
  SelectTools(hDc);
  ZQDC_Rectangle(hDc, rc.left, rc.top, rc.right, rc.bottom);
  ZQSIZE size = MeasureText(m_strText);
  if (m_lFontAlign)
    DrawText(hDc, rc.left + 8, rc.top + 16, m_strText, m_stPen.ulColor);
  else
    DrawText(hDc, rc.left, rc.top - size.cy / 4, m_strText, m_stPen.ulColor);
  // A selected rectangle of style 1 shows a white frame one pixel outside instead of its handles.
  if (m_bSelected && m_lDrawStyle == 1) {
    ZQRECT frame = Grown(rc, 1);
    ZQDC_FrameRect(hDc, &frame, kWhite);
  } else {
    DrawHandles(hDc);
  }
}

void CZQRectArrow::Draw(ZQHDC hDc) {
  CZQRect::Draw(hDc);
  if (m_vecPts.size() < 2 || (m_lDirection != 3 && m_lDirection != 4)) return;
  ZQRECT rc = PixelRect();
  int32_t x = (rc.left + rc.right) / 2;
  // The arrow crosses the middle of the top edge, 22 pixels to each side. Direction 3 runs from
  // above into the rectangle and 4 the other way.
  ZQPOINT top{x, rc.top - kArrowArm}, bottom{x, rc.top + kArrowArm};
  SelectTools(hDc);
  ZQDC_MoveTo(hDc, top.x, top.y);
  ZQDC_LineTo(hDc, bottom.x, bottom.y);
  if (m_lDirection == 3)
    DrawArrowHead(hDc, top, bottom);
  else
    DrawArrowHead(hDc, bottom, top);
}

// ---------------------------------------------------------------- concentric rectangles

ZQRECT CZQConcentric::PixelRect(size_t ulFirst) const {
  if (m_vecPts.size() < 4 || !m_pArea) return ZQRECT{};
  ZQPOINT a = ToPixel(m_vecPts[ulFirst]), b = ToPixel(m_vecPts[ulFirst + 1]);
  return ZQRECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Writes all four points, so a caller that changes one rectangle has to pass the other as well.
void CZQConcentric::SetFromPixels(const ZQRECT& in, const ZQRECT& out) {
  m_vecPts = {ToUnits(ZQPOINT{in.left, in.top}), ToUnits(ZQPOINT{in.right, in.bottom}),
              ToUnits(ZQPOINT{out.left, out.top}), ToUnits(ZQPOINT{out.right, out.bottom})};
}

// The four points start out equal; point 2 then stays as the anchor from which PlaceEnd spans the
// outer rectangle.
void CZQConcentric::StartShape(ZQPOINT ptUnits) { m_vecPts.assign(4, ptUnits); }

void CZQConcentric::PlaceEnd(ZQPOINT ptUnits) {
  if (m_vecPts.size() < 4) return;
  // The outer one spans the drag, the inner one half of it around the same centre.
  ZQPOINT a = ToPixel(m_vecPts[2]), b = ToPixel(ptUnits);
  ZQRECT out{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  int32_t cx = (out.left + out.right) / 2, cy = (out.top + out.bottom) / 2;
  // A quarter of the size is half the width of the inner one: an outer span of 0 to 100 has its
  // centre at 50 and gives 25 to 75.
  int32_t hw = (out.right - out.left) / 4, hh = (out.bottom - out.top) / 4;
  m_vecPts[3] = ptUnits;
  ZQRECT in{cx - hw, cy - hh, cx + hw, cy + hh};
  m_vecPts[0] = ToUnits(ZQPOINT{in.left, in.top});
  m_vecPts[1] = ToUnits(ZQPOINT{in.right, in.bottom});
}

void CZQConcentric::MoveHandle(int32_t lHandle, ZQPOINT ptUnits) {
  if (m_vecPts.size() < 4 || lHandle < 0 || lHandle > 7) return;
  ZQRECT in = PixelRect(0), out = PixelRect(2);
  // Both rectangles are laid out around the outer one's centre, so dragging one corner moves all
  // four of that rectangle.
  int32_t cx = (out.left + out.right) / 2, cy = (out.top + out.bottom) / 2;
  ZQPOINT p = ToPixel(ptUnits);
  int32_t hw = std::abs(p.x - cx), hh = std::abs(p.y - cy);
  if (lHandle < 4) {
    // The inner one stays 3 pixels inside the outer one and 3 away from the centre.
    hw = std::clamp(hw, kConcentricGap, std::max(kConcentricGap, (out.right - out.left) / 2 - kConcentricGap));
    hh = std::clamp(hh, kConcentricGap, std::max(kConcentricGap, (out.bottom - out.top) / 2 - kConcentricGap));
    in = ZQRECT{cx - hw, cy - hh, cx + hw, cy + hh};
  } else {
    // The nearer side of the area bounds the outer half size, as the rectangle grows both ways
    // from its centre.
    int32_t maxW = std::min(cx - m_pArea->left, m_pArea->right - cx), maxH = std::min(cy - m_pArea->top, m_pArea->bottom - cy);
    // The outer one stays at least 3 pixels beyond the inner one. This minimum wins if the area
    // leaves less room.
    int32_t minW = (in.right - in.left) / 2 + kConcentricGap, minH = (in.bottom - in.top) / 2 + kConcentricGap;
    hw = std::clamp(hw, minW, std::max(minW, maxW));
    hh = std::clamp(hh, minH, std::max(minH, maxH));
    out = ZQRECT{cx - hw, cy - hh, cx + hw, cy + hh};
  }
  SetFromPixels(in, out);
}

void CZQConcentric::CheckLimit() {
  if (m_vecPts.size() < 4) return;
  ZQRECT in = PixelRect(0), out = PixelRect(2);
  // The outer one is enlarged before the inner one is clamped. At 12 pixels, from 0 to 12, the
  // inner left side still has the range 3 to 9, so the clamp's bounds are valid.
  if (out.right - out.left < kMinOuterPixels) out.right = out.left + kMinOuterPixels;
  if (out.bottom - out.top < kMinOuterPixels) out.bottom = out.top + kMinOuterPixels;
  in.left = std::clamp(in.left, out.left + kConcentricGap, out.right - kConcentricGap);
  // Taking in.left as the lower bound keeps the inner rectangle from turning inside out.
  in.right = std::clamp(in.right, in.left, out.right - kConcentricGap);
  in.top = std::clamp(in.top, out.top + kConcentricGap, out.bottom - kConcentricGap);
  in.bottom = std::clamp(in.bottom, in.top, out.bottom - kConcentricGap);
  SetFromPixels(in, out);
  KeepInside(m_vecPts);
}

void CZQConcentric::UpdateRgn() {
  m_vecHandles.clear();
  m_rgnOutline.Clear();
  if (m_vecPts.size() < 4 || !m_pArea) return;
  // The inner rectangle goes first, which gives it handles 0 to 3 and the outer one 4 to 7, as
  // MoveHandle expects.
  for (size_t first : {size_t(0), size_t(2)}) {
    ZQRECT rc = PixelRect(first);
    for (ZQPOINT p : {ZQPOINT{rc.left, rc.top}, ZQPOINT{rc.right, rc.top}, ZQPOINT{rc.right, rc.bottom},
                      ZQPOINT{rc.left, rc.bottom}})
      AddHandle(p);
    m_rgnOutline.AddRing(Grown(rc, kBand), Grown(rc, -kBand));
  }
}

void CZQConcentric::SetShapeParam(const cJSON* pJson) {
  const char* kInner[4] = {"LeftIn", "TopIn", "RightIn", "BottomIn"};
  const char* kOuter[4] = {"LeftOut", "TopOut", "RightOut", "BottomOut"};
  // Reads the four keys before writing a point, so a missing key leaves both points untouched.
  auto read = [pJson](const char* const* keys, ZQPOINT& a, ZQPOINT& b) {
    int32_t v[4];
    for (int i = 0; i < 4; ++i)
      if (!DrawJsonInt(pJson, keys[i], v[i])) return false;
    for (int32_t& x : v) x = std::clamp(x, 0, kDrawUnits);
    a = ZQPOINT{std::min(v[0], v[2]), std::min(v[1], v[3])};
    b = ZQPOINT{std::max(v[0], v[2]), std::max(v[1], v[3])};
    return true;
  };
  // Starts from a copy, so a rectangle that is not given keeps its present corners.
  std::vector<ZQPOINT> pts = m_vecPts.size() == 4 ? m_vecPts : std::vector<ZQPOINT>(4);
  bool inner = read(kInner, pts[0], pts[1]), outer = read(kOuter, pts[2], pts[3]);
  // One rectangle alone is enough only for an object that already has all four points; a new
  // object needs both.
  if ((inner && outer) || ((inner || outer) && m_vecPts.size() == 4)) m_vecPts = pts;
  int32_t v = 0;
  if (DrawJsonInt(pJson, "LineColorIn", v)) m_stInnerPen.ulColor = uint32_t(v) & 0xFFFFFF;
  // The outer rectangle uses the common pen m_stPen, and only the inner one has a pen of its own.
  if (DrawJsonInt(pJson, "LineColorOut", v)) m_stPen.ulColor = uint32_t(v) & 0xFFFFFF;
  if (DrawJsonInt(pJson, "LineWidthIn", v)) m_stInnerPen.lWidth = std::clamp(v, 1, 64);
  if (DrawJsonInt(pJson, "LineWidthOut", v)) m_stPen.lWidth = std::clamp(v, 1, 64);
}

void CZQConcentric::GetParam(cJSON* pJson) const {
  if (m_vecPts.size() < 4) return;
  const char* kKeys[8] = {"LeftIn", "TopIn", "RightIn", "BottomIn", "LeftOut", "TopOut", "RightOut", "BottomOut"};
  const int32_t values[8] = {m_vecPts[0].x, m_vecPts[0].y, m_vecPts[1].x, m_vecPts[1].y,
                             m_vecPts[2].x, m_vecPts[2].y, m_vecPts[3].x, m_vecPts[3].y};
  for (int i = 0; i < 8; ++i) cJSON_AddNumberToObject(pJson, kKeys[i], values[i]);
}

void CZQConcentric::Draw(ZQHDC hDc) {
  if (m_vecPts.size() < 4) return;
  SelectTools(hDc);
  ZQRECT out = PixelRect(2), in = PixelRect(0);
  ZQDC_Rectangle(hDc, out.left, out.top, out.right, out.bottom);
  // Only the pen changes between the two, so the outer one has to be drawn first, with the pen
  // from SelectTools.
  ZQDC_SelectPen(hDc, m_stInnerPen);
  ZQDC_Rectangle(hDc, in.left, in.top, in.right, in.bottom);
  DrawHandles(hDc);
}
