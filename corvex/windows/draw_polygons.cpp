// Polygons and polygon arrows: drawn point by point without crossing themselves.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/winsys.h"
#include "windows/draw_shapes.h"

namespace {

// Builds polygons from mouse clicks, lets their corners be dragged, and paints them, with an arrow
// across one edge in the arrow variant. While a polygon is being drawn, the last entry of m_vecPts
// is not fixed yet: PlaceEnd moves it, a release fixes it by appending a copy, and closing the
// shape drops it before Finish. PlaceEnd and MoveHandle refuse a position whose new edges would
// meet the edges they check, and the previous position then stays.
constexpr int32_t kBand = 5;
constexpr int32_t kArrowArm = 22;
constexpr int32_t kSideProbe = 3;
constexpr int32_t kTextOffset = 24;

DRAW_FPOINT_S F(ZQPOINT p) { return DRAW_FPOINT_S{double(p.x), double(p.y)}; }

// Neighbouring edges meet in a common corner, so a shared endpoint is allowed; any other contact
// counts as a collision.
bool Harmless(SEG_RELATION_E rel) { return rel == SEG_APART || rel == SEG_ENDPOINT_SHARED; }

}  // namespace

void CZQPolygon::Reset() {
  CZQDrawBase::Reset();
  m_lMaxPoints = 6;
  m_lMinPoints = 3;
}

std::vector<ZQPOINT> CZQPolygon::Pixels() const {
  std::vector<ZQPOINT> px;
  for (const ZQPOINT& p : m_vecPts) px.push_back(ToPixel(p));
  return px;
}

bool CZQPolygon::Collides(DRAW_FPOINT_S a, DRAW_FPOINT_S b, const std::vector<std::pair<ZQPOINT, ZQPOINT>>& edges) {
  for (const auto& e : edges)
    if (!Harmless(DrawClassifySegments(a, b, F(e.first), F(e.second)))) return true;
  return false;
}

void CZQPolygon::PlaceEnd(ZQPOINT ptUnits) {
  if (m_vecPts.size() < 2) return;
  // The new edge from the last fixed point may not meet the fixed edges before it.
  size_t n = m_vecPts.size();
  // With four entries, 0 to 2 are fixed and 3 follows the mouse: edges 0-1 and 1-2 are tested
  // against the new edge from 2.
  std::vector<std::pair<ZQPOINT, ZQPOINT>> fixed;
  for (size_t i = 0; i + 2 < n; ++i) fixed.emplace_back(m_vecPts[i], m_vecPts[i + 1]);
  if (Collides(F(m_vecPts[n - 2]), F(ptUnits), fixed)) return;
  m_vecPts.back() = ptUnits;
}

void CZQPolygon::MoveHandle(int32_t lHandle, ZQPOINT ptUnits) {
  size_t n = m_vecPts.size();
  if (lHandle < 0 || size_t(lHandle) >= n || n < 3) return;
  // Adding n before subtracting 1 keeps the unsigned index from wrapping: corner 0 of 5 has 4 as
  // its predecessor.
  size_t i = size_t(lHandle), prev = (i + n - 1) % n, next = (i + 1) % n;
  std::vector<std::pair<ZQPOINT, ZQPOINT>> others;
  for (size_t k = 0; k < n; ++k) {
    size_t k1 = (k + 1) % n;
    if (k == i || k1 == i) continue;  // the two edges at the vertex
    others.emplace_back(m_vecPts[k], m_vecPts[k1]);
  }
  // Both edges at the moved corner have to be clear, or the corner does not move.
  if (Collides(F(m_vecPts[prev]), F(ptUnits), others) || Collides(F(ptUnits), F(m_vecPts[next]), others)) return;
  m_vecPts[i] = ptUnits;
}

void CZQPolygon::Finish() {
  // The state is settled before UpdateRgn, which adds the closing edge only when the shape is no
  // longer being drawn.
  m_lState = DRAW_STATE_IDLE;
  m_bChanged = false;
  m_bFinished = true;
  UpdateRgn();
}

int32_t CZQPolygon::OnLButtonUp(ZQPOINT pt) {
  if (!IsDrawing()) return CZQDrawBase::OnLButtonUp(pt);
  m_bPressed = false;
  std::vector<ZQPOINT> px = Pixels();
  int32_t count = int32_t(m_vecPts.size());
  ZQRECT first{px[0].x - 5, px[0].y - 5, px[0].x + 5, px[0].y + 5};
  bool onFirst = pt.x >= first.left && pt.x < first.right && pt.y >= first.top && pt.y < first.bottom;
  // The count includes the point under the mouse: with a minimum of 3 it must be 4, so that three
  // fixed points remain after the pop.
  if (onFirst && count > m_lMinPoints) {
    m_vecPts.pop_back();  // the point that followed the mouse
    Finish();
    return 1;
  }
  // With a maximum of 6 the list stops at 7 entries, six fixed and one following; from then on a
  // release only closes the shape at its first point.
  if (count < m_lMaxPoints + 1) m_vecPts.push_back(m_vecPts.back());
  UpdateRgn();
  return 0;
}

// Closes the polygon with its fixed points if there are enough, and otherwise changes nothing. The
// answer is 1 only when no drawing was under way.
int32_t CZQPolygon::UndoPoint(ZQPOINT) {
  if (!IsDrawing()) return 1;
  int32_t count = int32_t(m_vecPts.size());
  if (count > m_lMinPoints && count <= m_lMaxPoints + 1) {
    m_vecPts.pop_back();
    Finish();
  }
  return 0;
}

uint32_t CZQPolygon::GetCursor(ZQPOINT pt) const {
  if (!IsDrawing()) return CZQDrawBase::GetCursor(pt);
  if (m_vecPts.size() < 3) return 0;
  ZQPOINT p0 = ToPixel(m_vecPts[0]);
  return std::abs(pt.x - p0.x) < 5 && std::abs(pt.y - p0.y) < 5 ? plat::IDC_WAIT : 0;
}

void CZQPolygon::UpdateRgn() {
  m_vecHandles.clear();
  m_rgnOutline.Clear();
  if (m_vecPts.empty() || !m_pArea) return;
  std::vector<ZQPOINT> px = Pixels();
  size_t n = px.size();
  for (const ZQPOINT& p : px) AddHandle(p);
  // An open line of n points has n - 1 edges; the closing one joins in when the shape is finished.
  size_t edges = IsDrawing() ? n - 1 : n;
  for (size_t i = 0; i < edges; ++i) m_rgnOutline.AddBand(px[i], px[(i + 1) % n], kBand);
}

void CZQPolygon::SetShapeParam(const cJSON* pJson) {
  int32_t v = 0;
  // A limit outside 3 to 12 is ignored rather than clamped, so the earlier one stays.
  if (DrawJsonInt(pJson, "MaxPointNum", v) && v >= 3 && v <= 12) m_lMaxPoints = v;
  if (DrawJsonInt(pJson, "MinPointNum", v) && v >= 3 && v <= 12) m_lMinPoints = v;
  std::vector<ZQPOINT> pts;
  size_t count = 0;
  if (!DrawJsonPoints(pJson, size_t(kPointSlots), pts, count)) return;
  // An array longer than the maximum, or one too short for a polygon, leaves it empty.
  m_vecPts = count <= size_t(m_lMaxPoints) && pts.size() >= 3 ? pts : std::vector<ZQPOINT>{};
}

void CZQPolygon::GetParam(cJSON* pJson) const {
  // During drawing the last point is still provisional, so no points are reported.
  if (!IsDrawing()) DrawJsonAddPoints(pJson, m_vecPts);
}

void CZQPolygon::Draw(ZQHDC hDc) {
  if (m_vecPts.size() < 2) return;
  std::vector<ZQPOINT> px = Pixels();
  SelectTools(hDc);
  if (IsDrawing())
    ZQDC_Polyline(hDc, px.data(), int32_t(px.size()));
  else
    ZQDC_Polygon(hDc, px.data(), int32_t(px.size()));
  if (!m_strText.empty()) {
    // Beyond the first point, away from the centre of the points.
    double cx = 0, cy = 0;
    for (const ZQPOINT& p : px) cx += p.x, cy += p.y;
    cx /= double(px.size()), cy /= double(px.size());
    // The lower bound of 1 avoids a division by zero when the first point is the centre. An offset
    // of 30, 40 has length 50 and moves the text by 14 and 19 pixels.
    double dx = px[0].x - cx, dy = px[0].y - cy, len = std::max(std::hypot(dx, dy), 1.0);
    DrawText(hDc, px[0].x + int32_t(dx / len * kTextOffset), px[0].y + int32_t(dy / len * kTextOffset), m_strText,
             m_stPen.ulColor);
  }
  DrawHandles(hDc);
}

void CZQPolygonArrow::Draw(ZQHDC hDc) {
  CZQPolygon::Draw(hDc);
  if (IsDrawing() || m_vecPts.size() < 3 || (m_lDirection != 3 && m_lDirection != 4)) return;
  std::vector<ZQPOINT> px = Pixels();
  size_t n = px.size();
  for (size_t i = 0; i < n; ++i) {
    ZQPOINT a = px[i], b = px[(i + 1) % n];
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    if (len < 1) continue;
    // For the edge from (0,0) to (100,0) the normal is (0,1) and the middle (50,0). In a square
    // lying below it, the probe at (50,3) is inside and the one at (50,-3) outside, so direction 3
    // runs from (50,-22) to (50,22) and direction 4 back.
    double nx = -dy / len, ny = dx / len, mx = (a.x + b.x) / 2.0, my = (a.y + b.y) / 2.0;
    bool in = DrawPointInPolygon(px, mx + nx * kSideProbe, my + ny * kSideProbe);
    bool out = DrawPointInPolygon(px, mx - nx * kSideProbe, my - ny * kSideProbe);
    if (!in || out) continue;
    // The first edge with the inside on its normal's side: the arrow crosses its middle.
    double sign = m_lDirection == 3 ? 1 : -1;
    ZQPOINT from{int32_t(std::lround(mx - sign * nx * kArrowArm)), int32_t(std::lround(my - sign * ny * kArrowArm))};
    ZQPOINT to{int32_t(std::lround(mx + sign * nx * kArrowArm)), int32_t(std::lround(my + sign * ny * kArrowArm))};
    SelectTools(hDc);
    ZQDC_MoveTo(hDc, from.x, from.y);
    ZQDC_LineTo(hDc, to.x, to.y);
    DrawArrowHead(hDc, from, to);
    return;
  }
}
