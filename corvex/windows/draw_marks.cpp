// Points, titles and the motion-detection grid.
#include <algorithm>
#include <cstdio>

#include <cstdarg>

#include "base/page_json.h"
#include "platform/clock.h"
#include "windows/draw_shapes.h"

namespace {

// Draws and edits the single-position point, the text title and the motion grid. Point and title
// keep their position in drawing units in m_vecPts and convert it to pixels through the area, so
// UpdateRgn has to follow a change of either. A title works out its shown text and its box when
// its parameters are set, and Draw only paints them. The grid always spans the whole area and
// keeps one byte a cell, row after row. A drag over it records a first and a last cell, and the
// cells themselves change on release.
constexpr int32_t kHalf = 5;
constexpr ZQCOLORREF kBlack = 0x000000;
// Red sits in the low byte of these colour values.
constexpr ZQCOLORREF kRed = 0x0000FF;
constexpr ZQCOLORREF kWhite = 0xFFFFFF;
constexpr int32_t kBoxWidth = 40, kBoxHeight = 18;  // OSD type 1
constexpr int32_t kTextDrop = 12;

// Indexed by tm_mon, which counts January as 0.
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first because tm_wday counts from Sunday as 0; the Chinese characters below keep
// the same order.
const char* const kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kWeekdayChars[7] = {"日", "一", "二", "三", "四", "五", "六"};

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* pszFormat, ...) {
  // vsnprintf cuts longer output at 127 bytes and still ends it with a null.
  char buf[128];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(buf, sizeof buf, pszFormat, args);
  va_end(args);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------- point

void CZQPoint::UpdateRgn() {
  // Old regions go first, so a point without a position or an area keeps no stale handle or
  // outline.
  m_vecHandles.clear();
  m_rgnOutline.Clear();
  if (m_vecPts.empty() || !m_pArea) return;
  ZQPOINT p = ToPixel(m_vecPts[0]);
  AddHandle(p);
  m_rgnOutline.AddRect(ZQRECT{p.x - kHalf, p.y - kHalf, p.x + kHalf, p.y + kHalf});
}

// Only the first point of the array counts. A failed read or an empty array leaves the old
// position in place.
void CZQPoint::SetShapeParam(const cJSON* pJson) {
  std::vector<ZQPOINT> pts;
  size_t count = 0;
  if (DrawJsonPoints(pJson, 1, pts, count) && !pts.empty()) m_vecPts = {pts[0]};
}

void CZQPoint::GetParam(cJSON* pJson) const {
  if (!m_vecPts.empty()) DrawJsonAddPoints(pJson, {m_vecPts[0]});
}

void CZQPoint::OnLButtonDown(ZQPOINT pt) {
  if (!InArea(pt) || m_lState == DRAW_STATE_LOCKED) return;
  // A press places the point at once.
  m_bPressed = m_bChanged = true;
  m_ptPress = m_ptLast = pt;
  // UpdateRgn comes after this because the handle and the outline are built from the new position.
  m_vecPts = {ToUnits(pt)};
  UpdateRgn();
}

void CZQPoint::Draw(ZQHDC hDc) {
  if (m_vecPts.empty()) return;
  ZQPOINT p = ToPixel(m_vecPts[0]);
  SelectTools(hDc);
  // Replaces the brush after SelectTools, so that the dot is filled in the pen's colour.
  ZQDC_SelectBrush(hDc, ZQBRUSH{ZQ_BS_SOLID, m_stPen.ulColor});
  ZQDC_Ellipse(hDc, p.x - 3, p.y - 3, p.x + 4, p.y + 4);
  DrawText(hDc, p.x + kHalf, p.y - kHalf, m_strText, m_stPen.ulColor);
  DrawHandles(hDc);
}

// ---------------------------------------------------------------- title

std::string DrawTitleDate(int32_t f, const std::tm& t) {
  // tm_year counts from 1900 and tm_mon from 0. The clamps keep the weekday and month inside their
  // name tables even for an odd std::tm.
  int y = t.tm_year + 1900, m = t.tm_mon + 1, d = t.tm_mday, wd = std::clamp(t.tm_wday, 0, 6);
  const char* month = kMonths[std::clamp(t.tm_mon, 0, 11)];
  // Each known format ends in a blank so that the time can be appended directly: 5 March 2024 in
  // format 0 gives "2024-03-05 ". An unknown number gives an empty text without the blank.
  switch (f) {
    case 0: case 3: case 19: return Format("%d-%02d-%02d ", y, m, d);
    case 1: case 4: return Format("%02d-%02d-%d ", m, d, y);
    case 2: return Format("%02d-%02d-%d ", d, m, y);
    case 5: return Format("%d年%02d月%02d日 ", y, m, d);
    case 6: return Format("%02d月%02d日%d年 ", m, d, y);
    case 7: return Format("%d年%02d月%02d日 星期%s ", y, m, d, kWeekdayChars[wd]);
    case 8: return Format("%02d月%02d日%d年 星期%s ", m, d, y, kWeekdayChars[wd]);
    case 9: case 17: return Format("%02d/%02d/%d ", d, m, y);
    case 10: case 16: return Format("%02d/%02d/%d ", m, d, y);
    case 11: case 22: return Format("%02d %s, %d ", d, month, y);
    case 12: case 21: return Format("%s %02d, %d ", month, d, y);
    case 13: return Format("%s, %02d %s, %d ", kWeekdays[wd], d, month, y);
    case 14: case 20: return Format("%s, %s %02d, %d ", kWeekdays[wd], month, d, y);
    case 15: return Format("%d/%d/%d ", m, d, y);
    case 18: return Format("%d/%02d/%02d ", y, m, d);
    case 23: return Format("%d, %s %02d ", y, month, d);
    // %2d pads the day with a blank instead of a zero, so the 5th reads "March  5".
    case 24: return Format("%s, %d, %s %2d ", kWeekdays[wd], y, month, d);
    default: return "";
  }
}

// At 13:05:09, format 0 gives "01:05:09 PM", format 1 "13:05:09" and format 5 "PM 01:05:09". A
// number outside 0 to 6 gives an empty text.
std::string DrawTitleTime(int32_t f, const std::tm& t) {
  // The 12-hour clock: 00:xx is 12 in the morning, 12:xx 12 in the afternoon.
  int h = t.tm_hour, h12 = h % 12 == 0 ? 12 : h % 12;
  bool pm = h >= 12;
  switch (f) {
    case 0: case 4: return Format("%02d:%02d:%02d %s", h12, t.tm_min, t.tm_sec, pm ? "PM" : "AM");
    case 1: case 2: return Format("%02d:%02d:%02d", h, t.tm_min, t.tm_sec);
    case 3: return Format("%02d:%02d:%02d %s", h12, t.tm_min, t.tm_sec, pm ? "p.m" : "a.m");
    case 5: return Format("%s %02d:%02d:%02d", pm ? "PM" : "AM", h12, t.tm_min, t.tm_sec);
    case 6: return Format("%s %02d:%02d:%02d", pm ? "下午" : "上午", h12, t.tm_min, t.tm_sec);
    default: return "";
  }
}

ZQRECT CZQTitle::PixelBox() const {
  if (m_vecPts.size() < 2 || !m_pArea) return ZQRECT{};
  ZQPOINT a = ToPixel(m_vecPts[0]), b = ToPixel(m_vecPts[1]);
  return ZQRECT{a.x, a.y, b.x, b.y};
}

// Types 1 to 3 size their box from the top-left corner.
void CZQTitle::SizeBox() {
  // Type 0 keeps the two corners the page gave, so it is left alone here.
  if (m_vecPts.empty() || m_lOsdType == 0 || !m_pArea) return;
  ZQSIZE size{kBoxWidth, kBoxHeight};
  // Types 2 and 3 fit the box to the shown text, so m_strShown and the font must be set before
  // this runs.
  if (m_lOsdType >= 2) size = MeasureText(m_strShown);
  ZQPOINT lt = ToPixel(m_vecPts[0]);
  // The size is added in pixels and the corner converted back, as the same pixel size is a
  // different number of units in another area.
  m_vecPts.resize(2);
  m_vecPts[1] = ToUnits(ZQPOINT{lt.x + size.cx, lt.y + size.cy});
}

// SizeBox rebuilds the far corner from the top-left one, which can undo the first KeepInside; the
// second one covers the resized box.
void CZQTitle::KeepBoxInside() {
  KeepInside(m_vecPts);
  SizeBox();
  KeepInside(m_vecPts);
}

void CZQTitle::SetShapeParam(const cJSON* pJson) {
  int32_t v = 0, l = 0, t = 0, r = 0, b = 0;
  // The type is read first because the font, the shown text and the corners below depend on it.
  if (DrawJsonInt(pJson, "OSDType", v)) m_lOsdType = std::clamp(v, 0, 3);
  if (m_lOsdType >= 2) std::snprintf(m_stFont.szFace, sizeof m_stFont.szFace, "%s", "Arial");
  m_strShown = m_strText;
  if (m_lOsdType == 3) {
    // The text names the date format and the time format: two digits, or two numbers with a comma.
    int date = 99, time = 99;
    // "13" means date format 1 and time format 3; "12,5" means 12 and 5. A part that is not read
    // stays 99, which matches no format and adds nothing.
    if (m_strText.find(',') != std::string::npos)
      std::sscanf(m_strText.c_str(), "%d,%d", &date, &time);
    else if (m_strText.size() >= 2)
      date = m_strText[0] - '0', time = m_strText[1] - '0';
    // One reading of the clock serves both halves, so the date and the time cannot fall on
    // different sides of midnight.
    std::tm now = plat::LocalTime(plat::WallNow());
    m_strShown = DrawTitleDate(date, now) + DrawTitleTime(time, now);
  }
  // Without both Left and Top the old box stays. Type 0 also needs Right and Bottom; the other
  // types start with two equal corners, and SizeBox then sets the second.
  if (DrawJsonInt(pJson, "Left", l) && DrawJsonInt(pJson, "Top", t)) {
    ZQPOINT lt{std::clamp(l, 0, kDrawUnits), std::clamp(t, 0, kDrawUnits)};
    if (m_lOsdType == 0 && DrawJsonInt(pJson, "Right", r) && DrawJsonInt(pJson, "Bottom", b))
      m_vecPts = {lt, ZQPOINT{std::clamp(r, 0, kDrawUnits), std::clamp(b, 0, kDrawUnits)}};
    else if (m_lOsdType != 0)
      m_vecPts = {lt, lt};
  }
  SizeBox();
  m_bFinished = true;
}

void CZQTitle::GetParam(cJSON* pJson) const { DrawJsonAddBox(pJson, m_vecPts); }

void CZQTitle::Shift(int32_t lDx, int32_t lDy) {
  CZQDrawBase::Shift(lDx, lDy);
  KeepBoxInside();
}

// A title gets no handles: its whole box is the outline.
void CZQTitle::UpdateRgn() {
  m_vecHandles.clear();
  m_rgnOutline.Clear();
  if (m_vecPts.size() >= 2 && m_pArea) m_rgnOutline.AddRect(PixelBox());
}

void CZQTitle::Draw(ZQHDC hDc) {
  if (m_vecPts.size() < 2) return;
  ZQRECT box = PixelBox();
  SelectTools(hDc);
  if (m_lOsdType == 1) {
    ZQDC_FillRect(hDc, &box, m_ulFillColor);
  }
  // The null brush keeps the frame from painting over the type 1 fill above.
  if (m_lDrawStyle == 0 || m_lOsdType == 0) {
    ZQDC_SelectBrush(hDc, ZQBRUSH{ZQ_BS_NULL, 0});
    ZQDC_Rectangle(hDc, box.left, box.top, box.right, box.bottom);
  }
  DrawText(hDc, box.left, box.top + kTextDrop, m_strShown, m_lOsdType >= 2 ? kRed : kBlack);
}

// ---------------------------------------------------------------- motion grid

void CZQMotionDetect::FreeGrid() {
  // The cells and the two counts are cleared together, since CellOn trusts the counts when it
  // indexes m_vecCells.
  m_vecCells.clear();
  m_lRows = m_lCols = 0;
}

void CZQMotionDetect::Reset() {
  CZQDrawBase::Reset();
  FreeGrid();
  // A selection in progress refers to cells that are now gone, so it is dropped as well.
  m_bSelecting = false;
}

// A cell outside the grid counts as off. With 22 columns, row 2 and column 3 is cell 2 * 22 + 3 =
// 47.
bool CZQMotionDetect::CellOn(int32_t lRow, int32_t lCol) const {
  if (lRow < 0 || lCol < 0 || lRow >= m_lRows || lCol >= m_lCols) return false;
  return m_vecCells[size_t(lRow * m_lCols + lCol)] != 0;
}

// Needs an area and non-zero counts. Multiplying before dividing spreads the remainder and makes
// neighbours share an edge: 3 columns over 100 pixels have their edges at 0, 33, 66 and 100.
ZQRECT CZQMotionDetect::CellRect(int32_t r, int32_t c) const {
  int64_t w = m_pArea->right - m_pArea->left, h = m_pArea->bottom - m_pArea->top;
  return ZQRECT{m_pArea->left + int32_t(w * c / m_lCols), m_pArea->top + int32_t(h * r / m_lRows),
                m_pArea->left + int32_t(w * (c + 1) / m_lCols), m_pArea->top + int32_t(h * (r + 1) / m_lRows)};
}

bool CZQMotionDetect::CellAt(ZQPOINT pt, int32_t& lRow, int32_t& lCol) const {
  if (m_lRows == 0 || m_lCols == 0 || !InArea(pt)) return false;
  // The lower bound of 1 avoids a division by zero in an area without width or height.
  int64_t w = std::max(m_pArea->right - m_pArea->left, 1), h = std::max(m_pArea->bottom - m_pArea->top, 1);
  // An offset of 50 in 100 pixels with 3 columns gives 150 / 100 = column 1. An offset of 100
  // would give 3, which the minimum brings back to the last column, 2.
  lCol = std::min(int32_t((pt.x - m_pArea->left) * int64_t(m_lCols) / w), m_lCols - 1);
  lRow = std::min(int32_t((pt.y - m_pArea->top) * int64_t(m_lRows) / h), m_lRows - 1);
  return true;
}

void CZQMotionDetect::UpdateRgn() {
  m_vecHandles.clear();
  m_rgnOutline.Clear();
  if (m_lRows > 0 && m_lCols > 0 && m_pArea)
    m_rgnOutline.AddRect(ZQRECT{m_pArea->left, m_pArea->top, m_pArea->right, m_pArea->bottom});
}

void CZQMotionDetect::SetShapeParam(const cJSON* pJson) {
  int32_t rows = 0, cols = 0, v = 0;
  // A grid is at most as large as the player's cell bytes: bigger ones are refused.
  if (DrawJsonInt(pJson, "DiamondHeightNum", rows) && DrawJsonInt(pJson, "DiamondLengthNum", cols) && rows >= 0 &&
      cols >= 0 && int64_t(rows) * cols <= int64_t(kMaxCells)) {
    // A new size switches every cell off. Zero rows or columns are accepted and leave an empty
    // grid, which CellAt and Draw skip.
    m_lRows = rows, m_lCols = cols;
    m_vecCells.assign(size_t(rows * cols), 0);
  }
  if (DrawJsonInt(pJson, "MotionColor", v)) m_stMotionPen.ulColor = uint32_t(v) & 0xFFFFFF;
  if (DrawJsonInt(pJson, "MotionWidth", v)) m_stMotionPen.lWidth = std::clamp(v, 1, 64);
  if (DrawJsonInt(pJson, "MotionFill", v)) m_ulMotionFill = uint32_t(v) & 0xFFFFFF;
  if (DrawJsonInt(pJson, "MotionHighLight", v)) m_bHighLight = v == 1;
  const cJSON* diamond = cJSON_GetObjectItemCaseSensitive(pJson, "Diamond");
  // Without the array the cells stay as they are at this point: kept, or all off after a new size.
  if (!cJSON_IsArray(diamond)) return;
  // Eight cells a number, the first in bit 7; cells past a short array stay off.
  std::fill(m_vecCells.begin(), m_vecCells.end(), 0);
  size_t cell = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, diamond) {
    int64_t bits = 0;
    // A number that is missing or outside 0 to 255 ends the reading, and the remaining cells stay
    // off.
    if (cell >= m_vecCells.size() || !PageInteger(item, 0, 255, bits)) break;
    // 160 is 10100000 in binary, so it switches on the first and third of its eight cells. Spare
    // bits of the last number are ignored.
    for (int b = 7; b >= 0 && cell < m_vecCells.size(); --b) m_vecCells[cell++] = uint8_t(bits >> b & 1);
  }
}

// Packs the cells the way SetShapeParam unpacks them. Ten cells make two numbers, the second with
// its low six bits zero.
void CZQMotionDetect::GetParam(cJSON* pJson) const {
  cJSON* arr = cJSON_AddArrayToObject(pJson, "Diamond");
  for (size_t i = 0; i < m_vecCells.size(); i += 8) {
    int32_t bits = 0;
    for (size_t b = 0; b < 8; ++b) bits |= (i + b < m_vecCells.size() && m_vecCells[i + b] ? 1 : 0) << (7 - b);
    cJSON_AddItemToArray(arr, cJSON_CreateNumber(bits));
  }
}

void CZQMotionDetect::OnLButtonDown(ZQPOINT pt) {
  int32_t row = 0, col = 0;
  if (m_lState == DRAW_STATE_LOCKED || !CellAt(pt, row, col)) return;
  m_bPressed = m_bSelecting = true;
  m_ptLast = pt;
  // First and last start on the same cell, so a click without a move changes just that one.
  m_lFirstRow = m_lLastRow = row;
  m_lFirstCol = m_lLastCol = col;
}

void CZQMotionDetect::OnMouseMove(ZQPOINT pt) {
  int32_t row = 0, col = 0;
  // Clamping lets a drag that leaves the area go on selecting along its border.
  if (!m_bSelecting || !CellAt(ClampToArea(pt), row, col)) return;
  m_lLastRow = row;
  m_lLastCol = col;
}

int32_t CZQMotionDetect::OnLButtonUp(ZQPOINT) {
  m_bPressed = false;
  if (!m_bSelecting) return 0;
  m_bSelecting = false;
  // The selection takes the opposite of its first cell's state.
  uint8_t on = CellOn(m_lFirstRow, m_lFirstCol) ? 0 : 1;
  // The drag may run in any direction, hence the minimum and maximum: from row 3, column 5 to row
  // 1, column 2 it covers rows 1 to 3 and columns 2 to 5, 12 cells.
  for (int32_t r = std::min(m_lFirstRow, m_lLastRow); r <= std::max(m_lFirstRow, m_lLastRow); ++r)
    for (int32_t c = std::min(m_lFirstCol, m_lLastCol); c <= std::max(m_lFirstCol, m_lLastCol); ++c)
      m_vecCells[size_t(r * m_lCols + c)] = on;
  m_bFinished = true;
  return 1;
}

void CZQMotionDetect::Draw(ZQHDC hDc) {
  if (m_lRows == 0 || m_lCols == 0) return;
  ZQDC_SelectPen(hDc, m_stMotionPen);
  ZQDC_SelectBrush(hDc, ZQBRUSH{ZQ_BS_NULL, 0});
  constexpr size_t kHead = 8;  // the motion data's four 16-bit values come before the cells
  for (int32_t r = 0; r < m_lRows; ++r) {
    for (int32_t c = 0; c < m_lCols; ++c) {
      if (!CellOn(r, c)) continue;
      ZQRECT rc = CellRect(r, c);
      // The motion data holds its cells in the same row order as m_vecCells, after the head.
      size_t at = kHead + size_t(r * m_lCols + c);
      // The length check covers data shorter than the grid. A value of 0 is never highlighted,
      // even with a threshold of 0.
      if (m_bHighLight && m_pucMotion && at < m_ulMotionLen && m_pucMotion[at] != 0 &&
          m_pucMotion[at] >= m_lMotionThreshold)
        ZQDC_FillRect(hDc, &rc, m_ulMotionFill);
      ZQDC_Rectangle(hDc, rc.left, rc.top, rc.right, rc.bottom);
    }
  }
  if (m_bSelecting) {
    // The frame runs from the top-left cell of the selection to its bottom-right one, whichever
    // was pressed first.
    ZQRECT a = CellRect(std::min(m_lFirstRow, m_lLastRow), std::min(m_lFirstCol, m_lLastCol));
    ZQRECT b = CellRect(std::max(m_lFirstRow, m_lLastRow), std::max(m_lFirstCol, m_lLastCol));
    ZQRECT frame{a.left, a.top, b.right, b.bottom};
    ZQDC_FrameRect(hDc, &frame, kWhite);
  }
}
