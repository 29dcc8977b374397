// Lines, line arrows, verniers and angles.
#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "windows/draw_shapes.h"

namespace {

constexpr int32_t kBand = 5;           // outline bands reach 5 pixels to each side
constexpr int32_t kMinLinePixels = 6;  // two ends closer than this in both directions are one
constexpr int32_t kArrowArm = 22;
constexpr int32_t kLabelGap = 12;
constexpr int32_t kTickArm = 20;
// Slightly above true pi, so acos(-1) * 180 / kPi falls just below 180. WholeDegrees adds 1e-9
// before its floor: a straight angle reads 180, while 179.5 still reads 179.
constexpr double kPi = 3.1415926535898;

// The whole degrees of an angle; the value of pi in use makes a straight angle a hair under 180.
int32_t WholeDegrees(double dAngle) { return int32_t(std::floor(dAngle + 1e-9)); }

ZQPOINT Mid(ZQPOINT a, ZQPOINT b) { return ZQPOINT{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// The unit normal of a-b (zero for a segment of no length).
void Normal(ZQPOINT a, ZQPOINT b, double& nx, double& ny) {
  // For a = (0, 0) and b = (10, 0) the normal is (0, 1). Swapping the ends turns it round, and
  // with it the A and B sides of a line arrow. Between whole pixels len is below 1 only when a
  // equals b.
  double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
  nx = len < 1 ? 0 : -dy / len;
  ny = len < 1 ? 0 : dx / len;
}

ZQPOINT Along(ZQPOINT p, double nx, double ny, double d) {
  return ZQPOINT{p.x + int32_t(std::lround(nx * d)), p.y + int32_t(std::lround(ny * d))};
}

// How far past its end a line's text stands, by font height.
void TextFactors(int32_t lFontHeight, double& fx, double& fy) {
  if (lFontHeight <= 13)
    fx = 1.3, fy = 1.3;
  else if (lFontHeight <= 26)
    fx = 2, fy = 1.5;
  else if (lFontHeight < 40)
    fx = 2.5, fy = 1.7;
  else
    fx = fy = 1;
}

}  // namespace

// ---------------------------------------------------------------- line

bool CZQLine::TooShort(ZQPOINT a, ZQPOINT b) const {
  // Measured in pixels, so whether two unit points are too close depends on the pane's size. Ends
  // 5 by 5 pixels apart are too short; 0 by 6 is long enough.
  ZQPOINT pa = ToPixel(a), pb = ToPixel(b);
  return std::abs(pa.x - pb.x) < kMinLinePixels && std::abs(pa.y - pb.y) < kMinLinePixels;
}

void CZQLine::PlaceEnd(ZQPOINT ptUnits) {
  if (m_vecPts.size() >= 2 && !TooShort(m_vecPts[0], ptUnits)) m_vecPts[1] = ptUnits;
}

void CZQLine::MoveHandle(int32_t lHandle, ZQPOINT ptUnits) {
  if (lHandle < 0 || lHandle > 1 || m_vecPts.size() < 2) return;
  // The end that stays put is 1 - lHandle, so a dragged end can't collapse onto it.
  if (!TooShort(m_vecPts[size_t(1 - lHandle)], ptUnits)) m_vecPts[size_t(lHandle)] = ptUnits;
}

void CZQLine::UpdateRgn() {
  m_vecHandles.clear();
  m_rgnOutline.Clear();
  if (m_vecPts.size() < 2 || !m_pArea) return;
  AddHandle(PixelAt(0));
  AddHandle(PixelAt(1));
  m_rgnOutline.AddBand(PixelAt(0), PixelAt(1), kBand);
}

void CZQLine::SetShapeParam(const cJSON* pJson) {
  std::vector<ZQPOINT> pts;
  size_t count = 0;
  // count is the array's full length, so three entries are refused although only two are read. A
  // refused array leaves the old points in place.
  if (DrawJsonPoints(pJson, 2, pts, count) && count == 2 && pts.size() == 2) m_vecPts = pts;
}

void CZQLine::GetParam(cJSON* pJson) const { DrawJsonAddPoints(pJson, std::vector<ZQPOINT>(m_vecPts.begin(), m_vecPts.begin() + std::min<size_t>(2, m_vecPts.size()))); }

void CZQLine::Draw(ZQHDC hDc) {
  if (m_vecPts.size() < 2) return;
  SelectTools(hDc);
  ZQPOINT a = PixelAt(0), b = PixelAt(1);
  ZQDC_MoveTo(hDc, a.x, a.y);
  ZQDC_LineTo(hDc, b.x, b.y);
  if (m_bArrow) DrawArrowHead(hDc, a, b);
  if (!m_strText.empty()) {
    ZQSIZE size = MeasureText(m_strText);
    double fx = 1, fy = 1, nx = 0, ny = 0;
    TextFactors(m_stFont.lHeight, fx, fy);
    Normal(a, b, nx, ny);  // (nx, ny) turned back gives the line's direction
    // (ux, uy) points from a to b, so the text lies beyond b. For a level line to the right, font
    // height 12 and text 40 by 12, x is b.x + 26 - 20 and y is b.y + 0 + 6.
    double ux = ny, uy = -nx;
    DrawText(hDc, b.x + int32_t(ux * size.cx * fx / 2) - size.cx / 2, b.y + int32_t(uy * size.cy * fy) + size.cy / 2,
             m_strText, m_stPen.ulColor);
  }
  DrawHandles(hDc);
}

// ---------------------------------------------------------------- line arrow

void CZQLineArrow::DrawDirection(ZQHDC hDc) const {
  // Direction 0 shows both arrows, 1 only the A side's and 2 only the B side's; the cross stroke
  // and both letters appear for all three.
  if (m_vecPts.size() < 2 || m_lDirection < 0 || m_lDirection > 2) return;
  ZQPOINT a = PixelAt(0), b = PixelAt(1), m = Mid(a, b);
  double nx = 0, ny = 0;
  Normal(a, b, nx, ny);
  ZQPOINT endA = Along(m, nx, ny, kArrowArm), endB = Along(m, nx, ny, -kArrowArm);
  ZQDC_MoveTo(hDc, endA.x, endA.y);
  ZQDC_LineTo(hDc, endB.x, endB.y);
  if (m_lDirection == 0 || m_lDirection == 1) DrawArrowHead(hDc, m, endA);
  if (m_lDirection == 0 || m_lDirection == 2) DrawArrowHead(hDc, m, endB);
  // The letters stand further off as the font grows: height 24 keeps 12 pixels, 30 gives 12 * 30 /
  // 12 * 0.7 = 21, and 48 gives 12 * 48 / 12 * 0.6 = 28.8 before rounding.
  double gap = kLabelGap;
  if (m_stFont.lHeight > 36)
    gap = kLabelGap * m_stFont.lHeight / 12.0 * 0.6;
  else if (m_stFont.lHeight > 24)
    gap = kLabelGap * m_stFont.lHeight / 12.0 * 0.7;
  ZQPOINT la = Along(endA, nx, ny, gap), lb = Along(endB, nx, ny, -gap);
  DrawText(hDc, la.x, la.y, "A", m_stPen.ulColor);
  DrawText(hDc, lb.x, lb.y, "B", m_stPen.ulColor);
}

void CZQLineArrow::Draw(ZQHDC hDc) {
  // With draw style 1 a line being drawn shows no direction yet.
  if (m_lDrawStyle == 1 && !m_bFinished) {
    CZQLine::Draw(hDc);
    return;
  }
  CZQLine::Draw(hDc);
  SelectTools(hDc);
  DrawDirection(hDc);
}

// ---------------------------------------------------------------- vernier

void CZQLineArrowVernier::Reset() {
  CZQLineArrow::Reset();
  m_bShowVernier = true;
}

// Points 0 and 1 are the line's ends, 2 and 3 its verniers; all four begin at the press.
void CZQLineArrowVernier::StartShape(ZQPOINT ptUnits) { m_vecPts.assign(4, ptUnits); }

void CZQLineArrowVernier::PlaceEnd(ZQPOINT ptUnits) {
  if (m_vecPts.size() < 4 || TooShort(m_vecPts[0], ptUnits)) return;
  m_vecPts[1] = ptUnits;
  m_vecPts[3] = ptUnits;  // a new line's verniers sit on its ends
}

void CZQLineArrowVernier::MoveHandle(int32_t lHandle, ZQPOINT ptUnits) {
  if (lHandle < 2) {
    CZQLine::MoveHandle(lHandle, ptUnits);
    return;
  }
  if (m_vecPts.size() < 4 || lHandle > 3) return;
  // A vernier slides along the line: its y follows from its x.
  ZQPOINT a = m_vecPts[0], b = m_vecPts[1];
  // On a line upright in units, y can't follow from x and the division below would be by zero, so
  // the vernier stays where it is.
  if (a.x == b.x) {
    WRITE_LOG("CalcPointY Failed.\n");
    return;
  }
  // Clamping x keeps the vernier between the ends. With ends (1000, 2000) and (5000, 4000), x 3000
  // gives 2000 + 2000 * 2000 / 4000 = 3000, and x 9000 is held at 5000, giving 4000.
  int32_t x = std::clamp(ptUnits.x, std::min(a.x, b.x), std::max(a.x, b.x));
  int32_t y = int32_t(a.y + int64_t(x - a.x) * (b.y - a.y) / (b.x - a.x));
  m_vecPts[size_t(lHandle)] = ZQPOINT{x, y};
}

void CZQLineArrowVernier::UpdateRgn() {
  CZQLine::UpdateRgn();
  if (m_vecPts.size() < 4 || !m_pArea) return;
  AddHandle(PixelAt(2));
  AddHandle(PixelAt(3));
}

void CZQLineArrowVernier::SetShapeParam(const cJSON* pJson) {
  std::vector<ZQPOINT> pts;
  size_t count = 0;
  if (DrawJsonPoints(pJson, 4, pts, count) && pts.size() >= 2 && count >= 2) {
    bool unset = m_vecPts.size() < 4;
    m_vecPts.resize(4);
    m_vecPts[0] = pts[0];
    m_vecPts[1] = pts[1];
    // Verniers are taken only when four good points were read. Otherwise existing verniers keep
    // their place, and a shape that had none gets them on the line's ends.
    if (count > 3 && pts.size() == 4) {
      m_vecPts[2] = pts[2];
      m_vecPts[3] = pts[3];
    } else if (unset) {
      m_vecPts[2] = pts[0];
      m_vecPts[3] = pts[1];
    }
  }
  int32_t v = 0;
  if (DrawJsonInt(pJson, "ShowVernier", v)) m_bShowVernier = v != 0;
  if (DrawJsonInt(pJson, "VernierColor", v)) m_stVernierPen.ulColor = uint32_t(v) & 0xFFFFFF;
  m_stVernierPen.lWidth = m_stPen.lWidth;
  // A vernier line points to one side only, so 0 (both) and out-of-range values become 1.
  if (m_lDirection != 1 && m_lDirection != 2) m_lDirection = 1;
}

void CZQLineArrowVernier::GetParam(cJSON* pJson) const { DrawJsonAddPoints(pJson, m_vecPts); }

void CZQLineArrowVernier::Draw(ZQHDC hDc) {
  CZQLineArrow::Draw(hDc);
  if (!m_bShowVernier || m_vecPts.size() < 4 || (m_lDrawStyle == 1 && !m_bFinished)) return;
  double nx = 0, ny = 0;
  // The normal comes from pixels, not units, because the area may scale x and y differently and
  // the ticks must stand square to the line on screen.
  Normal(PixelAt(0), PixelAt(1), nx, ny);
  ZQDC_SelectPen(hDc, m_stVernierPen);
  for (size_t i = 2; i < 4; ++i) {
    ZQPOINT p = PixelAt(i), e0 = Along(p, nx, ny, kTickArm), e1 = Along(p, nx, ny, -kTickArm);
    ZQDC_MoveTo(hDc, e0.x, e0.y);
    ZQDC_LineTo(hDc, e1.x, e1.y);
  }
}

// ---------------------------------------------------------------- angle

void CZQAngle::Reset() {
  CZQDrawBase::Reset();
  m_dAngle = 0;
}

bool CZQAngle::CalcAngle(const std::vector<ZQPOINT>& pts, double& dAngle) const {
  if (pts.size() < 3) return false;
  // Pixels rather than units, since the two axes scale differently unless the area is square. The
  // middle point is the vertex: arms (100, 0) and (0, 50) have dot product 0, so the angle is 90.
  ZQPOINT a = ToPixel(pts[0]), o = ToPixel(pts[1]), b = ToPixel(pts[2]);
  double ax = a.x - o.x, ay = a.y - o.y, bx = b.x - o.x, by = b.y - o.y;
  double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  if (la == 0 || lb == 0) return false;
  // Rounding can take the cosine a little past 1.
  double c = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
  dAngle = std::acos(c) * 180 / kPi;
  return true;
}

void CZQAngle::TakeIfAllowed(const std::vector<ZQPOINT>& pts) {
  double angle = m_dAngle;
  // The limit is a minimum: at 30, an angle of 20 is refused and the old points and value stay,
  // while exactly 30 passes. Fewer than three points pass untested.
  if (pts.size() == 3 && CalcAngle(pts, angle) && angle < m_lAngleLimit) return;
  m_vecPts = pts;
  m_dAngle = angle;  // an arm of no length keeps the value it had
}

void CZQAngle::PlaceEnd(ZQPOINT ptUnits) {
  if (m_vecPts.empty()) return;
  std::vector<ZQPOINT> pts = m_vecPts;
  pts.back() = ptUnits;
  TakeIfAllowed(pts);
}

void CZQAngle::MoveHandle(int32_t lHandle, ZQPOINT ptUnits) {
  // Handle 0 is point 0 and handle 1 is point 2, the order in which UpdateRgn adds them; the
  // vertex has no handle.
  if (m_vecPts.size() != 3 || lHandle < 0 || lHandle > 1) return;
  std::vector<ZQPOINT> pts = m_vecPts;
  pts[lHandle == 0 ? 0 : 2] = ptUnits;
  TakeIfAllowed(pts);
}

int32_t CZQAngle::OnLButtonUp(ZQPOINT pt) {
  if (!IsDrawing()) return CZQDrawBase::OnLButtonUp(pt);
  m_bPressed = false;
  // A release with fewer than three points adds one and keeps drawing, answering 0; the release
  // that finds three ends the shape and answers 1.
  if (m_vecPts.size() < 3) {
    m_vecPts.push_back(ToUnits(ClampToArea(pt)));
    TakeIfAllowed(m_vecPts);
    UpdateRgn();
    return 0;
  }
  m_lState = DRAW_STATE_IDLE;
  m_bChanged = false;
  m_bFinished = true;
  UpdateRgn();
  return 1;
}

void CZQAngle::UpdateRgn() {
  m_vecHandles.clear();
  m_rgnOutline.Clear();
  if (m_vecPts.empty() || !m_pArea) return;
  for (size_t i = 0; i + 1 < m_vecPts.size(); ++i) m_rgnOutline.AddBand(ToPixel(m_vecPts[i]), ToPixel(m_vecPts[i + 1]), kBand);
  if (m_vecPts.size() == 3) {
    AddHandle(ToPixel(m_vecPts[0]));
    AddHandle(ToPixel(m_vecPts[2]));
  }
}

void CZQAngle::SetShapeParam(const cJSON* pJson) {
  std::vector<ZQPOINT> pts;
  size_t count = 0;
  // Unlike a line, an angle is emptied by an array that doesn't hold exactly three good points; a
  // missing array leaves it alone.
  if (DrawJsonPoints(pJson, 3, pts, count)) m_vecPts = count == 3 && pts.size() == 3 ? pts : std::vector<ZQPOINT>{};
  int32_t v = 0;
  if (DrawJsonInt(pJson, "AngleLimit", v)) m_lAngleLimit = std::clamp(v, 0, 180);
  // Taken as given, not computed from the points; an accepted mouse edit with two real arms
  // replaces it.
  if (DrawJsonInt(pJson, "AngleValue", v)) m_dAngle = std::clamp(v, 0, 180);
}

void CZQAngle::GetParam(cJSON* pJson) const {
  DrawJsonAddPoints(pJson, m_vecPts);
  cJSON_AddNumberToObject(pJson, "AngleValue", WholeDegrees(m_dAngle));
}

void CZQAngle::Draw(ZQHDC hDc) {
  if (m_vecPts.size() < 2) return;
  SelectTools(hDc);
  std::vector<ZQPOINT> px;
  for (const ZQPOINT& p : m_vecPts) px.push_back(ToPixel(p));
  ZQDC_Polyline(hDc, px.data(), int32_t(px.size()));
  DrawText(hDc, px[0].x - 25, px[0].y + 28, m_strText + std::to_string(WholeDegrees(m_dAngle)) + "°", m_stPen.ulColor);
  DrawHandles(hDc);
}
