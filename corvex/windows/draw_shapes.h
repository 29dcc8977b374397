// The twelve drawing-object shapes (type numbers in draw_base.h), by family: lines (line, line
// arrow, vernier, angle), rectangles (rectangle, rectangle arrow, concentric rectangles),
// polygons (polygon, polygon arrow) and marks (point, title, motion grid).
#pragma once
#include <ctime>

#include "windows/draw_base.h"

class CZQLine : public CZQDrawBase {
 public:
  explicit CZQLine(int32_t lType = DRAW_LINE) : CZQDrawBase(lType) {}
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;

 protected:
  void PlaceEnd(ZQPOINT ptUnits) override;
  void MoveHandle(int32_t lHandle, ZQPOINT ptUnits) override;
  // The two ends would come closer than 6 pixels in both directions.
  bool TooShort(ZQPOINT a, ZQPOINT b) const;
  ZQPOINT PixelAt(size_t i) const { return ToPixel(m_vecPts[i]); }
};

class CZQLineArrow : public CZQLine {
 public:
  explicit CZQLineArrow(int32_t lType = DRAW_LINE_ARROW) : CZQLine(lType) {}
  void Draw(ZQHDC hDc) override;

 protected:
  // The 22-pixel direction arrow across the line's middle, with the labels A and B.
  void DrawDirection(ZQHDC hDc) const;
};

class CZQLineArrowVernier : public CZQLineArrow {
 public:
  CZQLineArrowVernier() : CZQLineArrow(DRAW_VERNIER) {}
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;
  void Reset() override;

 protected:
  void StartShape(ZQPOINT ptUnits) override;
  void PlaceEnd(ZQPOINT ptUnits) override;
  void MoveHandle(int32_t lHandle, ZQPOINT ptUnits) override;

 private:
  bool m_bShowVernier = true;
  ZQPEN m_stVernierPen{ZQ_PS_SOLID, 1, 0xFF0000};
};

class CZQAngle : public CZQDrawBase {
 public:
  CZQAngle() : CZQDrawBase(DRAW_ANGLE) {}
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;
  void Reset() override;
  int32_t OnLButtonUp(ZQPOINT pt) override;
  int32_t UndoPoint(ZQPOINT) override { return IsDrawing() ? 0 : 1; }
  bool IsDrawing() const override { return m_lState == DRAW_STATE_DRAWING; }
  int32_t GetPointNum() const override { return int32_t(m_vecPts.size()); }
  double AngleValue() const { return m_dAngle; }

 protected:
  void PlaceEnd(ZQPOINT ptUnits) override;
  void MoveHandle(int32_t lHandle, ZQPOINT ptUnits) override;

 private:
  // The angle at the apex in degrees, or false when an arm has no length.
  bool CalcAngle(const std::vector<ZQPOINT>& vecPts, double& dAngle) const;
  // Takes the points when their angle keeps the limit; the value follows them.
  void TakeIfAllowed(const std::vector<ZQPOINT>& vecPts);
  double m_dAngle = 0;
  int32_t m_lAngleLimit = 0;
};

class CZQRect : public CZQDrawBase {
 public:
  explicit CZQRect(int32_t lType = DRAW_RECT) : CZQDrawBase(lType) {}
  void CheckLimit() override;
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;
  void Reset() override;
  // Left, top, right and bottom in pixels (empty without a rectangle).
  ZQRECT PixelRect() const;

 protected:
  bool CanStart() const override { return m_bSizable; }
  void PlaceEnd(ZQPOINT ptUnits) override;
  void MoveHandle(int32_t lHandle, ZQPOINT ptUnits) override;

 private:
  void Normalise();
  // Width and height limits in units, and the aspect kept when asked.
  void ApplyLimits(ZQPOINT ptFixed, ZQPOINT& ptMoving) const;
  bool m_bSizable = true;
  bool m_bModifyValue = false;
  int32_t m_lMinHeightValue = 1000, m_lMaxHeightValue = 9999, m_lMinWidthValue = 1000, m_lMaxWidthValue = 9999;
};

class CZQRectArrow : public CZQRect {
 public:
  CZQRectArrow() : CZQRect(DRAW_RECT_ARROW) {}
  void Draw(ZQHDC hDc) override;
};

class CZQConcentric : public CZQDrawBase {
 public:
  CZQConcentric() : CZQDrawBase(DRAW_CONCENTRIC) {}
  void CheckLimit() override;
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;

 protected:
  bool CanStart() const override { return true; }
  void StartShape(ZQPOINT ptUnits) override;
  void PlaceEnd(ZQPOINT ptUnits) override;
  void MoveHandle(int32_t lHandle, ZQPOINT ptUnits) override;

 private:
  // The rectangles in pixels: points 0, 1 the inner one, 2, 3 the outer one.
  ZQRECT PixelRect(size_t ulFirst) const;
  void SetFromPixels(const ZQRECT& rcInner, const ZQRECT& rcOuter);
  ZQPEN m_stInnerPen{ZQ_PS_SOLID, 1, 0xFF0000};
};

class CZQPolygon : public CZQDrawBase {
 public:
  static constexpr int32_t kPointSlots = 14;
  explicit CZQPolygon(int32_t lType = DRAW_POLYGON) : CZQDrawBase(lType) {}
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;
  void Reset() override;
  uint32_t GetCursor(ZQPOINT pt) const override;
  int32_t OnLButtonUp(ZQPOINT pt) override;
  int32_t UndoPoint(ZQPOINT pt) override;
  bool IsDrawing() const override { return m_lState == DRAW_STATE_DRAWING; }
  int32_t GetPointNum() const override { return int32_t(m_vecPts.size()); }
  int32_t MaxPoints() const { return m_lMaxPoints; }

 protected:
  void PlaceEnd(ZQPOINT ptUnits) override;
  void MoveHandle(int32_t lHandle, ZQPOINT ptUnits) override;
  std::vector<ZQPOINT> Pixels() const;

 private:
  // The edge a-b crosses, touches or overlaps one of the edges listed.
  static bool Collides(DRAW_FPOINT_S a, DRAW_FPOINT_S b, const std::vector<std::pair<ZQPOINT, ZQPOINT>>& vecEdges);
  void Finish();
  int32_t m_lMaxPoints = 6;
  int32_t m_lMinPoints = 3;
};

class CZQPolygonArrow : public CZQPolygon {
 public:
  CZQPolygonArrow() : CZQPolygon(DRAW_POLYGON_ARROW) {}
  void Draw(ZQHDC hDc) override;
};

class CZQPoint : public CZQDrawBase {
 public:
  CZQPoint() : CZQDrawBase(DRAW_POINT) {}
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;
  void OnLButtonDown(ZQPOINT pt) override;
  void OnMouseMove(ZQPOINT) override {}
  bool IsDrawing() const override { return true; }
};

// The date and the time of a title of OSD type 3 at a local time: the date format (0 to 24,
// others none) and the time format (0 to 6, others none).
std::string DrawTitleDate(int32_t lFormat, const std::tm& stTime);
std::string DrawTitleTime(int32_t lFormat, const std::tm& stTime);

class CZQTitle : public CZQDrawBase {
 public:
  CZQTitle() : CZQDrawBase(DRAW_TITLE) {}
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;
  // Brings the box back inside the area.
  void KeepBoxInside();
  const std::string& ShownText() const { return m_strShown; }

 protected:
  bool CanStart() const override { return false; }
  void Shift(int32_t lDx, int32_t lDy) override;

 private:
  ZQRECT PixelBox() const;
  void SizeBox();
  int32_t m_lOsdType = 0;
  std::string m_strShown;
};

class CZQMotionDetect : public CZQDrawBase {
 public:
  static constexpr size_t kMaxCells = 396;  // the cell bytes of the player's draw information
  CZQMotionDetect() : CZQDrawBase(DRAW_MOTION) {}
  void UpdateRgn() override;
  void GetParam(cJSON* pJson) const override;
  void SetShapeParam(const cJSON* pJson) override;
  void Draw(ZQHDC hDc) override;
  void Reset() override;
  void OnLButtonDown(ZQPOINT pt) override;
  void OnMouseMove(ZQPOINT pt) override;
  int32_t OnLButtonUp(ZQPOINT pt) override;
  bool CellOn(int32_t lRow, int32_t lCol) const;

 private:
  ZQRECT CellRect(int32_t lRow, int32_t lCol) const;
  // The cell under a point, false outside the grid.
  bool CellAt(ZQPOINT pt, int32_t& lRow, int32_t& lCol) const;
  void FreeGrid();
  int32_t m_lRows = 0, m_lCols = 0;
  std::vector<uint8_t> m_vecCells;  // one per cell, row by row
  ZQPEN m_stMotionPen{ZQ_PS_SOLID, 1, 255};
  ZQCOLORREF m_ulMotionFill = 255;
  bool m_bHighLight = true;
  bool m_bSelecting = false;
  int32_t m_lFirstRow = 0, m_lFirstCol = 0, m_lLastRow = 0, m_lLastCol = 0;
};
