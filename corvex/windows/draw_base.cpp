/*
 * Holds what the drawn shapes share: conversion between pixels and drawing units, hit regions,
 * segment classification, JSON reading and writing, and the base object with its mouse handling
 * and drawing helpers. Points are kept in units relative to the area, while the mouse, the handles
 * and the regions work in pixels. A press chooses between resizing, moving and a possible new
 * shape, moves change the points, and the release checks the limits and reports whether anything
 * changed. Code that changes the points calls UpdateRgn afterwards. The area pointer must be set
 * before the mouse methods run, as they read it unchecked.
 */
#include "windows/draw_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/page_json.h"
#include "platform/winsys.h"

namespace {

constexpr int32_t kHandleHalf = 5;     // handle regions are 10 x 10 pixels
constexpr int32_t kHandleDrawHalf = 3; // handles are drawn 6 x 6
constexpr int32_t kMinMove = 4;        // smaller mouse moves are ignored
constexpr double kTolerance = 0.0001;
constexpr ZQCOLORREF kWhite = 0xFFFFFF;

// At least 1, because the width is a divisor in the conversions and an area may be empty.
int32_t AreaWidth(const DRAW_AREA_S& a) { return std::max(a.right - a.left, 1); }
int32_t AreaHeight(const DRAW_AREA_S& a) { return std::max(a.bottom - a.top, 1); }

}  // namespace

// Both conversions multiply in 64 bits before dividing and drop the fraction, so a pixel converted
// to units and back need not return exactly.
ZQPOINT DrawToPixel(const DRAW_AREA_S& a, ZQPOINT pt) {
  return ZQPOINT{int32_t(int64_t(a.right - a.left) * pt.x / kDrawUnits + a.left),
                 int32_t(int64_t(a.bottom - a.top) * pt.y / kDrawUnits + a.top)};
}

ZQPOINT DrawToUnits(const DRAW_AREA_S& a, ZQPOINT pt) {
  return ZQPOINT{int32_t(int64_t(pt.x - a.left) * kDrawUnits / AreaWidth(a)),
                 int32_t(int64_t(pt.y - a.top) * kDrawUnits / AreaHeight(a))};
}

// For distances, not positions: the area's origin is not subtracted. A move of the mouse is
// converted this way.
int32_t DrawLengthToUnitsX(const DRAW_AREA_S& a, int32_t lPixels) {
  return int32_t(int64_t(lPixels) * kDrawUnits / AreaWidth(a));
}

int32_t DrawLengthToUnitsY(const DRAW_AREA_S& a, int32_t lPixels) {
  return int32_t(int64_t(lPixels) * kDrawUnits / AreaHeight(a));
}

// ---------------------------------------------------------------- regions

bool DrawPointInPolygon(const std::vector<ZQPOINT>& pts, double x, double y) {
  // Even-odd rule: each edge crossed by a ray to the right of the point flips the answer, so the
  // direction in which the points run does not matter. An empty list gives false, since the loop
  // never starts.
  bool inside = false;
  for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
    double xi = pts[i].x, yi = pts[i].y, xj = pts[j].x, yj = pts[j].y;
    // The first test holds only when the edge's ends lie on different sides of y, so the division
    // never meets yj equal to yi, and a corner shared by two edges is not counted twice.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

void CDrawRegion::AddRect(const ZQRECT& rc) { AddRing(rc, ZQRECT{}); }

void CDrawRegion::AddRing(const ZQRECT& o, const ZQRECT& rcInner) {
  Part part;
  part.vecOuter = {{o.left, o.top}, {o.right, o.top}, {o.right, o.bottom}, {o.left, o.bottom}};
  // An empty inner rectangle means no hole, which is how AddRect uses this.
  part.rcHole = rcInner;
  m_vecParts.push_back(part);
}

void CDrawRegion::AddPolygon(const std::vector<ZQPOINT>& vecPts) {
  if (vecPts.size() < 3) return;
  Part part;
  part.vecOuter = vecPts;
  m_vecParts.push_back(part);
}

void CDrawRegion::AddBand(ZQPOINT a, ZQPOINT b, int32_t lHalf) {
  // Whole-number points closer than 1 are the same point. There is no direction then, so a square
  // around it stands in for the band.
  double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
  if (len < 1) {
    AddRect(ZQRECT{a.x - lHalf, a.y - lHalf, a.x + lHalf, a.y + lHalf});
    return;
  }
  // The segment grown by lHalf along and across it.
  double ux = dx / len * lHalf, uy = dy / len * lHalf;
  auto p = [](double x, double y) { return ZQPOINT{int32_t(std::lround(x)), int32_t(std::lround(y))}; };
  // The corners are each end pushed outwards by lHalf and then to both sides. From (0,0) to (10,0)
  // with lHalf 2 the band runs from -2 to 12 across and from -2 to 2 down.
  AddPolygon({p(a.x - ux - uy, a.y - uy + ux), p(b.x + ux - uy, b.y + uy + ux), p(b.x + ux + uy, b.y + uy - ux),
              p(a.x - ux + uy, a.y - uy - ux)});
}

bool CDrawRegion::Contains(ZQPOINT pt) const {
  for (const Part& part : m_vecParts) {
    const ZQRECT& h = part.rcHole;
    // A hole removes points from its own part only; the search goes on, and another part may still
    // contain the point.
    if (h.right > h.left && h.bottom > h.top && pt.x >= h.left && pt.x < h.right && pt.y >= h.top && pt.y < h.bottom)
      continue;
    // Pixel centres, so that a rectangle holds its left and top edges and not its right and bottom.
    if (DrawPointInPolygon(part.vecOuter, pt.x + 0.5, pt.y + 0.5)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- segments

namespace {

bool Near(double a, double b) { return std::fabs(a - b) < kTolerance; }
bool Same(DRAW_FPOINT_S a, DRAW_FPOINT_S b) { return Near(a.x, b.x) && Near(a.y, b.y); }
// Twice the signed area of the triangle o, a, b: zero when b lies on the line through o and a,
// otherwise its sign tells the side.
double Cross(DRAW_FPOINT_S o, DRAW_FPOINT_S a, DRAW_FPOINT_S b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
// p lies on the segment a-b (a, b and p on one line).
bool Within(DRAW_FPOINT_S a, DRAW_FPOINT_S b, DRAW_FPOINT_S p) {
  return p.x >= std::min(a.x, b.x) - kTolerance && p.x <= std::max(a.x, b.x) + kTolerance &&
         p.y >= std::min(a.y, b.y) - kTolerance && p.y <= std::max(a.y, b.y) + kTolerance;
}

}  // namespace

// The order of the tests matters: zero length and identity come first, then collinear pairs,
// shared ends, touching, and last a true crossing. Each later test relies on the earlier cases
// being gone.
SEG_RELATION_E DrawClassifySegments(DRAW_FPOINT_S a0, DRAW_FPOINT_S a1, DRAW_FPOINT_S b0, DRAW_FPOINT_S b1) {
  if (Same(a0, a1) || Same(b0, b1)) return SEG_ZERO_LENGTH;
  if ((Same(a0, b0) && Same(a1, b1)) || (Same(a0, b1) && Same(a1, b0))) return SEG_IDENTICAL;
  double d0 = Cross(a0, a1, b0), d1 = Cross(a0, a1, b1);
  double d2 = Cross(b0, b1, a0), d3 = Cross(b0, b1, a1);
  // Cross products are areas: scale the tolerance by the segment's length.
  double la = std::hypot(a1.x - a0.x, a1.y - a0.y), lb = std::hypot(b1.x - b0.x, b1.y - b0.y);
  // A cross product divided by the segment's length is the distance from its line, so this asks
  // whether the point is within kTolerance of that line.
  bool b0On = std::fabs(d0) < kTolerance * la, b1On = std::fabs(d1) < kTolerance * la;
  bool a0On = std::fabs(d2) < kTolerance * lb, a1On = std::fabs(d3) < kTolerance * lb;
  int shared = int(Same(a0, b0)) + int(Same(a0, b1)) + int(Same(a1, b0)) + int(Same(a1, b1));
  if (b0On && b1On) {  // collinear
    // Counts the ends that lie on the other segment. 0 to 5 and 5 to 10 give 2 with one shared
    // end, so they are joined; 0 to 5 and 0 to 10 give 3, and 0 to 6 with 4 to 10 give 2 without a
    // shared end, so both pairs overlap.
    int inner = int(Within(a0, a1, b0)) + int(Within(a0, a1, b1)) + int(Within(b0, b1, a0)) + int(Within(b0, b1, a1));
    if (inner == 0) return SEG_APART;
    return inner == 2 && shared == 1 ? SEG_COLLINEAR_JOINED : SEG_COLLINEAR_OVERLAP;
  }
  if (shared > 0) return SEG_ENDPOINT_SHARED;
  if ((b0On && Within(a0, a1, b0)) || (b1On && Within(a0, a1, b1)) || (a0On && Within(b0, b1, a0)) ||
      (a1On && Within(b0, b1, a1)))
    return SEG_TOUCHING;
  // Each segment must have its ends on different sides of the other's line. One such test alone
  // would also accept segments that stop short of each other.
  if (((d0 > 0) != (d1 > 0)) && ((d2 > 0) != (d3 > 0))) return SEG_CROSSING;
  return SEG_APART;
}

// ---------------------------------------------------------------- JSON

bool DrawJsonInt(const cJSON* pJson, const char* pszKey, int32_t& lValue) {
  int64_t v = 0;
  // Colours come as unsigned 32-bit numbers; everything else fits in signed 32 bits.
  if (!PageInteger(cJSON_GetObjectItemCaseSensitive(pJson, pszKey), INT32_MIN, UINT32_MAX, v)) return false;
  // Keeps the low 32 bits, so 4294967295 arrives as -1; SetParam casts colours back to unsigned
  // before masking them. On failure lValue keeps its old value.
  lValue = int32_t(uint32_t(uint64_t(v)));
  return true;
}

bool DrawJsonPoints(const cJSON* pJson, size_t ulMax, std::vector<ZQPOINT>& vecPts, size_t& ulCount) {
  const cJSON* arr = cJSON_GetObjectItemCaseSensitive(pJson, "Point");
  if (!cJSON_IsArray(arr)) return false;
  // The length of the array as sent, which may exceed the number of points read: five entries with
  // ulMax 3 give ulCount 5 and three points. A caller compares the two to notice a cut or broken
  // list.
  ulCount = size_t(cJSON_GetArraySize(arr));
  vecPts.clear();
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, arr) {
    ZQPOINT pt{};
    // Stops at the first bad entry and keeps the points before it; the result is still true.
    if (vecPts.size() >= ulMax || !DrawJsonInt(entry, "PointX", pt.x) || !DrawJsonInt(entry, "PointY", pt.y)) break;
    pt.x = std::clamp(pt.x, 0, kDrawUnits);
    pt.y = std::clamp(pt.y, 0, kDrawUnits);
    vecPts.push_back(pt);
  }
  return true;
}

void DrawJsonAddPoints(cJSON* pJson, const std::vector<ZQPOINT>& vecPts) {
  cJSON* arr = cJSON_AddArrayToObject(pJson, "Point");
  for (const ZQPOINT& pt : vecPts) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "PointX", pt.x);
    cJSON_AddNumberToObject(entry, "PointY", pt.y);
    // The array owns the entry from here on, so it is not freed separately.
    cJSON_AddItemToArray(arr, entry);
  }
}

void DrawJsonAddBox(cJSON* pJson, const std::vector<ZQPOINT>& vecPts) {
  // The first two points are written as stored, without sorting them into a left and a right one.
  // With fewer than two points nothing is added.
  if (vecPts.size() < 2) return;
  cJSON_AddNumberToObject(pJson, "Left", vecPts[0].x);
  cJSON_AddNumberToObject(pJson, "Top", vecPts[0].y);
  cJSON_AddNumberToObject(pJson, "Right", vecPts[1].x);
  cJSON_AddNumberToObject(pJson, "Bottom", vecPts[1].y);
}

// ---------------------------------------------------------------- the base object

CZQDrawBase::CZQDrawBase(int32_t lType) : m_lType(lType) { Init(0, 0); }

void CZQDrawBase::Init(int32_t lDrawEnable, int32_t lDrawStyle) {
  m_lDrawEnable = lDrawEnable;
  m_lDrawStyle = lDrawStyle;
  m_stFont = ZQFONT{};
  std::snprintf(m_stFont.szFace, sizeof m_stFont.szFace, "%s", "宋体");
  m_stFont.lHeight = 13;
  m_stFont.lWeight = 400;
  m_stPen = ZQPEN{ZQ_PS_SOLID, 1, 0xFF0000};
  m_ulFillColor = 0x565758;
}

// Every key is optional: one that is absent or not a valid integer leaves its field as it was, so
// a partial update is possible.
void CZQDrawBase::SetParam(const cJSON* pJson) {
  int32_t v = 0;
  if (DrawJsonInt(pJson, "LineColor", v)) m_stPen.ulColor = uint32_t(v) & 0xFFFFFF;
  if (DrawJsonInt(pJson, "LineWidth", v)) m_stPen.lWidth = std::clamp(v, 1, 64);
  if (DrawJsonInt(pJson, "Fill", v)) m_bFill = v != 0;
  if (DrawJsonInt(pJson, "FillColor", v)) m_ulFillColor = uint32_t(v) & 0xFFFFFF;
  if (DrawJsonInt(pJson, "Direction", v)) m_lDirection = v;
  if (DrawJsonInt(pJson, "FontAlign", v)) m_lFontAlign = v;
  if (DrawJsonInt(pJson, "Arrow", v)) m_bArrow = v != 0;
  if (DrawJsonInt(pJson, "FontSize", v)) m_stFont.lHeight = std::clamp(v, 1, 512);
  if (DrawJsonInt(pJson, "FontWeight", v)) m_stFont.lWeight = std::clamp(v, 0, 1000);
  const cJSON* text = cJSON_GetObjectItemCaseSensitive(pJson, "Text");
  if (cJSON_IsString(text)) m_strText = std::string(text->valuestring).substr(0, kTextMax);
  if (DrawJsonInt(pJson, "RedrawAble", v)) m_bRedrawable = v != 0;
  if (DrawJsonInt(pJson, "ButtonLink", v)) m_bLinked = v != 0;
  if (DrawJsonInt(pJson, "SelObj", v)) m_bSelected = v != 0;
  if (DrawJsonInt(pJson, "ShowObj", v)) {
    m_bShown = v != 0;
    // Showing or hiding ends a change in progress, so the release that follows reports nothing.
    // Hiding does not clear m_bFinished.
    m_bChanged = m_bPressed = false;
    if (v != 0) m_bFinished = true;
  }
  if (DrawJsonInt(pJson, "LockObj", v)) m_lState = v != 0 ? DRAW_STATE_LOCKED : DRAW_STATE_IDLE;
  // The shape's own parameters are read before UpdateRgn, so that it works from the new values.
  SetShapeParam(pJson);
  UpdateRgn();
  if (m_lState != DRAW_STATE_LOCKED && m_lDrawStyle == 0) m_lState = DRAW_STATE_IDLE;
}

// Clears the points, flags and limits, but keeps the pen, font, fill, text and selection.
void CZQDrawBase::Reset() {
  m_lState = DRAW_STATE_IDLE;
  m_bShown = m_bChanged = m_bPressed = m_bFinished = false;
  m_bModifyLimit = m_bScaleRect = m_bLinked = false;
  m_bRedrawable = true;
  m_lScaleWidth = m_lScaleHeight = 1;
  m_lMinHeight = m_lMaxHeight = m_lMinWidth = m_lMaxWidth = 100;
  m_lActiveHandle = -1;
  m_vecPts.clear();
  UpdateRgn();
}

void CZQDrawBase::SetSelected(bool bSelected) {
  m_bSelected = bSelected;
  if (!bSelected) m_bPressed = false;
  UpdateRgn();
}

void CZQDrawBase::Prepare() {
  m_bShown = true;
  m_bChanged = m_bPressed = false;
}

void CZQDrawBase::SetMotion(const uint8_t* pucData, size_t ulLen, int32_t lThreshold) {
  // Only the pointer is stored, so the caller's buffer must stay valid until another one is set or
  // the data is no longer used.
  m_pucMotion = pucData;
  m_ulMotionLen = ulLen;
  m_lMotionThreshold = lThreshold;
}

bool CZQDrawBase::InArea(ZQPOINT pt) const {
  // The right and bottom edges count as inside, which matches ClampToArea: a clamped point passes
  // this test.
  return pt.x >= m_pArea->left && pt.x <= m_pArea->right && pt.y >= m_pArea->top && pt.y <= m_pArea->bottom;
}

ZQPOINT CZQDrawBase::ClampToArea(ZQPOINT pt) const {
  return ZQPOINT{std::clamp(pt.x, m_pArea->left, m_pArea->right), std::clamp(pt.y, m_pArea->top, m_pArea->bottom)};
}

int32_t CZQDrawBase::HandleAt(ZQPOINT pt) const {
  // Where handles overlap, the one with the lowest index wins. The base MoveHandle uses this index
  // directly as the index of a point.
  for (size_t i = 0; i < m_vecHandles.size(); ++i) {
    const ZQRECT& h = m_vecHandles[i];
    if (pt.x >= h.left && pt.x < h.right && pt.y >= h.top && pt.y < h.bottom) return int32_t(i);
  }
  return -1;
}

void CZQDrawBase::AddHandle(ZQPOINT p) {
  m_vecHandles.push_back(ZQRECT{p.x - kHandleHalf, p.y - kHandleHalf, p.x + kHandleHalf, p.y + kHandleHalf});
}

void CZQDrawBase::KeepInside(std::vector<ZQPOINT>& vecPts) {
  if (vecPts.empty()) return;
  // The extremes start at the opposite ends of the range, so the first point outside the range
  // replaces the one that matters.
  int32_t minX = kDrawUnits, maxX = 0, minY = kDrawUnits, maxY = 0;
  for (const ZQPOINT& p : vecPts) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  // The whole shape is shifted back, which keeps its size: x values of -3 and 2 become 0 and 5. If
  // it sticks out on both sides, the low side decides and the clamp below squeezes the rest.
  int32_t dx = minX < 0 ? -minX : maxX > kDrawUnits ? kDrawUnits - maxX : 0;
  int32_t dy = minY < 0 ? -minY : maxY > kDrawUnits ? kDrawUnits - maxY : 0;
  for (ZQPOINT& p : vecPts) {
    p.x = std::clamp(p.x + dx, 0, kDrawUnits);
    p.y = std::clamp(p.y + dy, 0, kDrawUnits);
  }
}

uint32_t CZQDrawBase::GetCursor(ZQPOINT pt) const {
  if (m_bPressed) return 0;
  // Handles are asked before the outline, in the same order as OnLButtonDown, so the cursor
  // announces what a press would do.
  if (HandleAt(pt) >= 0) return plat::IDC_CROSS;
  return m_rgnOutline.Contains(pt) ? plat::IDC_SIZEALL : 0;
}

void CZQDrawBase::OnLButtonDown(ZQPOINT pt) {
  if (IsDrawing()) {  // a shape drawn point by point takes its next point at the release
    m_bPressed = true;
    m_ptPress = pt;
    return;
  }
  int32_t handle = HandleAt(pt);
  // A handle on the border reaches up to 5 pixels out of the area and can still be grabbed there.
  if (!InArea(pt) && handle < 0) return;
  m_bPressed = true;
  m_ptPress = m_ptLast = pt;
  // A locked shape remembers the press but keeps its state, so moves do not change it.
  if (m_lState == DRAW_STATE_LOCKED) return;
  if (handle >= 0) {
    m_lState = DRAW_STATE_RESIZE;
    m_lActiveHandle = handle;
  } else {
    // A press beside the outline leaves the shape idle; a following move may then start a new
    // shape.
    m_lState = m_rgnOutline.Contains(pt) ? DRAW_STATE_MOVE : DRAW_STATE_IDLE;
  }
}

void CZQDrawBase::OnMouseMove(ZQPOINT pt) {
  // Measured from the last accepted position, so slow movement adds up: 3 pixels are ignored, and
  // one more in the same direction is accepted.
  if (std::abs(pt.x - m_ptLast.x) < kMinMove && std::abs(pt.y - m_ptLast.y) < kMinMove) return;
  pt = ClampToArea(pt);
  // Shapes drawn point by point follow the mouse between presses too.
  if ((!m_bPressed && m_lState != DRAW_STATE_DRAWING) || m_lState == DRAW_STATE_LOCKED) return;
  ZQPOINT units = ToUnits(pt);
  switch (m_lState) {
    case DRAW_STATE_IDLE:
      if (!CanStart()) return;
      m_lState = DRAW_STATE_DRAWING;
      // The shape starts where the button went down, not where the mouse is now, so the ignored
      // first pixels are not lost.
      StartShape(ToUnits(ClampToArea(m_ptPress)));
      PlaceEnd(units);
      break;
    case DRAW_STATE_DRAWING: PlaceEnd(units); break;
    case DRAW_STATE_RESIZE: MoveHandle(m_lActiveHandle, units); break;
    case DRAW_STATE_MOVE:
      // The step since the last accepted move, not since the press; m_ptLast must therefore be
      // updated after this.
      Shift(DrawLengthToUnitsX(*m_pArea, pt.x - m_ptLast.x), DrawLengthToUnitsY(*m_pArea, pt.y - m_ptLast.y));
      break;
  }
  m_bChanged = true;
  m_ptLast = pt;
  // Must come before UpdateRgn, since it may still shift the points.
  KeepInside(m_vecPts);
  UpdateRgn();
}

int32_t CZQDrawBase::OnLButtonUp(ZQPOINT) {
  m_lActiveHandle = -1;
  m_bPressed = false;
  if (m_lState != DRAW_STATE_LOCKED) m_lState = DRAW_STATE_IDLE;
  // A plain click changed nothing and returns 0, leaving the finished flag alone.
  if (!m_bChanged) return 0;
  // The limits may correct the points, so the region is updated after them.
  CheckLimit();
  UpdateRgn();
  m_bChanged = false;
  m_bFinished = true;
  return 1;
}

int32_t CZQDrawBase::CancelDraw(ZQPOINT) {
  if (!IsDrawing()) return 0;
  m_vecPts.clear();
  m_lState = DRAW_STATE_IDLE;
  UpdateRgn();
  return 1;
}

// Both points start at the same place; PlaceEnd then drags the last one along.
void CZQDrawBase::StartShape(ZQPOINT ptUnits) { m_vecPts.assign(2, ptUnits); }

void CZQDrawBase::PlaceEnd(ZQPOINT ptUnits) {
  if (!m_vecPts.empty()) m_vecPts.back() = ptUnits;
}

void CZQDrawBase::MoveHandle(int32_t lHandle, ZQPOINT ptUnits) {
  if (lHandle >= 0 && size_t(lHandle) < m_vecPts.size()) m_vecPts[size_t(lHandle)] = ptUnits;
}

void CZQDrawBase::Shift(int32_t lDx, int32_t lDy) {
  // The points may leave the unit range here; OnMouseMove brings them back with KeepInside.
  for (ZQPOINT& p : m_vecPts) p.x += lDx, p.y += lDy;
}

// ---------------------------------------------------------------- drawing helpers

void CZQDrawBase::SelectTools(ZQHDC hDc) const {
  ZQDC_SelectPen(hDc, m_stPen);
  ZQDC_SelectBrush(hDc, m_bFill ? ZQBRUSH{ZQ_BS_SOLID, m_ulFillColor} : ZQBRUSH{ZQ_BS_NULL, 0});
}

void CZQDrawBase::DrawText(ZQHDC hDc, int32_t lX, int32_t lY, const std::string& strText, ZQCOLORREF ulColor) const {
  if (strText.empty()) return;
  ZQFONT old = ZQDC_SelectFont(hDc, &m_stFont);
  ZQDC_SetBkMode(hDc, ZQ_TRANSPARENT);
  ZQDC_SetTextAlign(hDc, ZQ_TA_BASELINE);
  ZQDC_SetTextColor(hDc, ulColor);
  ZQDC_TextOut(hDc, lX, lY, strText.c_str(), -1);
  // The alignment and font are put back for the next user of the context; the text colour and the
  // transparent background stay set.
  ZQDC_SetTextAlign(hDc, ZQ_TA_TOP);
  ZQDC_SelectFont(hDc, &old);
}

ZQSIZE CZQDrawBase::MeasureText(const std::string& strText) const {
  double w = 0, h = 0;
  if (!strText.empty()) ZQDC_MeasureString(m_stFont.szFace, m_stFont.lHeight, strText.c_str(), 0, &w, &h);
  // Rounded up, so that the measured box is not smaller than the text. An empty text measures 0 x
  // 0.
  return ZQSIZE{int32_t(std::ceil(w)), int32_t(std::ceil(h))};
}

void CZQDrawBase::DrawHandles(ZQHDC hDc) const {
  if (!m_bSelected || IsDrawing()) return;
  for (size_t i = 0; i < m_vecHandles.size(); ++i) {
    const ZQRECT& h = m_vecHandles[i];
    // Recovers the centre from the region, so a handle of 95 to 105 is drawn from 97 to 103.
    int32_t cx = (h.left + h.right) / 2, cy = (h.top + h.bottom) / 2;
    ZQRECT r{cx - kHandleDrawHalf, cy - kHandleDrawHalf, cx + kHandleDrawHalf, cy + kHandleDrawHalf};
    if (int32_t(i) == m_lActiveHandle)
      ZQDC_FillRect(hDc, &r, kWhite);
    else
      ZQDC_FrameRect(hDc, &r, kWhite);
  }
}

void CZQDrawBase::DrawArrowHead(ZQHDC hDc, ZQPOINT ptFrom, ZQPOINT ptTip) {
  double dx = ptTip.x - ptFrom.x, dy = ptTip.y - ptFrom.y, len = std::hypot(dx, dy);
  // Without a length there is no direction, and the division below would fail.
  if (len < 1) return;
  double ux = dx / len, uy = dy / len;
  // For a line pointing right, the strokes end 7 pixels back from the tip and 7 pixels above and
  // below it, since 10 * cos 45 rounds to 7.
  for (double side : {-1.0, 1.0}) {
    // Back along the line, turned 45 degrees to one side: 10 pixels long.
    double bx = -ux * std::cos(M_PI / 4) - side * uy * std::sin(M_PI / 4);
    double by = -uy * std::cos(M_PI / 4) + side * ux * std::sin(M_PI / 4);
    ZQDC_MoveTo(hDc, ptTip.x, ptTip.y);
    ZQDC_LineTo(hDc, ptTip.x + int32_t(std::lround(bx * 10)), ptTip.y + int32_t(std::lround(by * 10)));
  }
}
