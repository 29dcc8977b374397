// Drawing objects: shapes that a page lays over a video pane. Each keeps its geometry in
// integers 0 to 9999 across the drawing area (the pane's picture rectangle), takes and gives
// its parameters as JSON, draws itself on the draw callback's device context, keeps hit
// regions of its own for the mouse, and runs a small state machine for drawing, moving,
// resizing and locking.
//
// An object keeps no device context: the context is valid only during the draw call, and text
// is measured without one. Objects have no lock: the pane's draw lock serialises the UI,
// connection and render threads that reach them through the drawing manager.
#pragma once
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZQCanvas.h"

// The drawing area in client pixels; every object of a manager points at the manager's one.
struct DRAW_AREA_S {
  int32_t left, top, right, bottom;
};

// Object types (the manager's first table index); type 9 has no class.
enum DRAW_TYPE_E : int32_t {
  DRAW_LINE = 0,
  DRAW_LINE_ARROW = 1,
  DRAW_RECT = 2,
  DRAW_RECT_ARROW = 3,
  DRAW_POLYGON = 4,
  DRAW_POLYGON_ARROW = 5,
  DRAW_CONCENTRIC = 6,
  DRAW_POINT = 7,
  DRAW_TITLE = 8,
  DRAW_VERNIER = 10,
  DRAW_MOTION = 11,
  DRAW_ANGLE = 12,
  DRAW_TYPE_NUM = 13,
};

enum DRAW_STATE_E : int32_t {
  DRAW_STATE_IDLE = 0,
  DRAW_STATE_DRAWING = 1,
  DRAW_STATE_RESIZE = 2,
  DRAW_STATE_MOVE = 3,
  DRAW_STATE_LOCKED = 4,
};

constexpr int32_t kDrawUnits = 9999;  // a shape's coordinates run 0 .. 9999 across the area

// Pixels of the area from 0..9999 units and back; lengths too. Areas of no size count as 1.
ZQPOINT DrawToPixel(const DRAW_AREA_S& stArea, ZQPOINT ptUnits);
ZQPOINT DrawToUnits(const DRAW_AREA_S& stArea, ZQPOINT ptPixel);
int32_t DrawLengthToUnitsX(const DRAW_AREA_S& stArea, int32_t lPixels);
int32_t DrawLengthToUnitsY(const DRAW_AREA_S& stArea, int32_t lPixels);

// A point set for hit tests: rectangles, rings (a rectangle less an inner one), polygons and
// bands around segments.
class CDrawRegion {
 public:
  void Clear() { m_vecParts.clear(); }
  void AddRect(const ZQRECT& rc);
  void AddRing(const ZQRECT& rcOuter, const ZQRECT& rcInner);
  void AddPolygon(const std::vector<ZQPOINT>& vecPts);
  // The band of lHalf pixels on each side of the segment.
  void AddBand(ZQPOINT a, ZQPOINT b, int32_t lHalf);
  bool Contains(ZQPOINT pt) const;
  bool IsEmpty() const { return m_vecParts.empty(); }

 private:
  struct Part {
    std::vector<ZQPOINT> vecOuter;  // a polygon (rectangles as four corners)
    ZQRECT rcHole{};                // a hole of a ring (empty: none)
  };
  std::vector<Part> m_vecParts;
};
// Even-odd test of a point against a closed polygon.
bool DrawPointInPolygon(const std::vector<ZQPOINT>& vecPts, double dX, double dY);

// How two segments lie to each other.
enum SEG_RELATION_E : int32_t {
  SEG_ZERO_LENGTH = 0,        // one of them has no length
  SEG_IDENTICAL = 1,
  SEG_COLLINEAR_JOINED = 2,   // on one line, meeting at one end only
  SEG_COLLINEAR_OVERLAP = 3,
  SEG_TOUCHING = 4,           // an end lies on the other segment
  SEG_ENDPOINT_SHARED = 5,    // they have only an end point in common
  SEG_CROSSING = 6,
  SEG_APART = 7,
};
struct DRAW_FPOINT_S {
  double x, y;
};
SEG_RELATION_E DrawClassifySegments(DRAW_FPOINT_S a0, DRAW_FPOINT_S a1, DRAW_FPOINT_S b0, DRAW_FPOINT_S b1);

// Reading of the page's JSON parameters: a key present with a number (in 32 bits).
bool DrawJsonInt(const cJSON* pJson, const char* pszKey, int32_t& lValue);
// A JSON array of {PointX, PointY} read into units, stopping at an entry without both keys and
// taking at most ulMax entries (ulCount: the array's own length); false when the key is missing or
// is no array.
bool DrawJsonPoints(const cJSON* pJson, size_t ulMax, std::vector<ZQPOINT>& vecPts, size_t& ulCount);
void DrawJsonAddPoints(cJSON* pJson, const std::vector<ZQPOINT>& vecPts);
// "Left", "Top", "Right", "Bottom" of the first two points, when there are two.
void DrawJsonAddBox(cJSON* pJson, const std::vector<ZQPOINT>& vecPts);

class CZQDrawBase {
 public:
  static constexpr size_t kTextMax = 256;  // characters of Text kept

  explicit CZQDrawBase(int32_t lType);
  virtual ~CZQDrawBase() = default;
  CZQDrawBase(const CZQDrawBase&) = delete;
  CZQDrawBase& operator=(const CZQDrawBase&) = delete;

  void SetArea(const DRAW_AREA_S* pArea) { m_pArea = pArea; }
  int32_t Type() const { return m_lType; }

  virtual void CheckLimit() {}
  // Rebuilds the handle and outline regions from the points.
  virtual void UpdateRgn() = 0;
  // The common keys, then the shape's own.
  virtual void SetParam(const cJSON* pJson);
  virtual void GetParam(cJSON* pJson) const = 0;
  // Empties the shape (the selected flag stays).
  virtual void Reset();
  virtual void SetShapeParam(const cJSON* pJson) = 0;
  virtual void Draw(ZQHDC hDc) = 0;
  // The cursor the shape asks for at a point (0: none, the pane keeps its own).
  virtual uint32_t GetCursor(ZQPOINT pt) const;
  virtual void OnLButtonDown(ZQPOINT pt);
  virtual void OnMouseMove(ZQPOINT pt);
  // Ends a press: 1 when the shape changed.
  virtual int32_t OnLButtonUp(ZQPOINT pt);
  // A double click: 1 when the pane may toggle its maximise.
  virtual int32_t UndoPoint(ZQPOINT) { return 1; }
  // The right button: a shape being drawn drops its points (1), others ignore it (0).
  virtual int32_t CancelDraw(ZQPOINT pt);
  virtual bool IsDrawing() const { return false; }
  bool IsSelected() const { return m_bSelected; }
  // Stores the switches and makes the default pen, brush and font.
  virtual void Init(int32_t lDrawEnable, int32_t lDrawStyle);
  int32_t GetState() const { return m_lState; }
  virtual int32_t GetPointNum() const { return 0; }

  // Flags the manager reads and sets.
  bool Shown() const { return m_bShown; }
  bool Finished() const { return m_bFinished; }
  bool Changed() const { return m_bChanged; }
  bool Linked() const { return m_bLinked; }
  bool Redrawable() const { return m_bRedrawable; }
  int32_t DrawEnable() const { return m_lDrawEnable; }
  void SetSelected(bool bSelected);
  // Prepares a shape for drawing with the mouse.
  void Prepare();
  // The press hits the outline or a handle.
  bool Hit(ZQPOINT pt) const { return HandleAt(pt) >= 0 || m_rgnOutline.Contains(pt); }
  // The motion data (one byte per cell after an 8-byte head) and threshold of the next draw.
  void SetMotion(const uint8_t* pucData, size_t ulLen, int32_t lThreshold);

 protected:
  // Geometry helpers over the area.
  ZQPOINT ToPixel(ZQPOINT ptUnits) const { return DrawToPixel(*m_pArea, ptUnits); }
  ZQPOINT ToUnits(ZQPOINT ptPixel) const { return DrawToUnits(*m_pArea, ptPixel); }
  bool InArea(ZQPOINT pt) const;
  ZQPOINT ClampToArea(ZQPOINT pt) const;
  // The handle under a point, or -1.
  int32_t HandleAt(ZQPOINT pt) const;
  void AddHandle(ZQPOINT ptPixel);
  // Brings every point back into 0..9999 by shifting them all, then clamps what is left.
  static void KeepInside(std::vector<ZQPOINT>& vecPts);

  // Steps of the shared mouse machine; each answers whether it changed the shape.
  virtual bool CanStart() const { return m_lDrawEnable == 1; }
  virtual void StartShape(ZQPOINT ptUnits);
  virtual void PlaceEnd(ZQPOINT ptUnits);
  virtual void MoveHandle(int32_t lHandle, ZQPOINT ptUnits);
  virtual void Shift(int32_t lDx, int32_t lDy);

  // Drawing helpers with the shape's pen, brush, font and colours.
  void SelectTools(ZQHDC hDc) const;
  void DrawText(ZQHDC hDc, int32_t lX, int32_t lY, const std::string& strText, ZQCOLORREF ulColor) const;
  ZQSIZE MeasureText(const std::string& strText) const;
  void DrawHandles(ZQHDC hDc) const;
  // Two 10-pixel strokes at 45 degrees back from the tip along the direction from -> tip.
  static void DrawArrowHead(ZQHDC hDc, ZQPOINT ptFrom, ZQPOINT ptTip);

  const DRAW_AREA_S* m_pArea = nullptr;
  int32_t m_lDrawEnable = 0;
  bool m_bRedrawable = true;
  bool m_bChanged = false;
  bool m_bFinished = false;
  bool m_bLinked = false;
  int32_t m_lMotionThreshold = 256;
  int32_t m_lDrawStyle = 0;
  int32_t m_lDirection = 0;
  const uint8_t* m_pucMotion = nullptr;  // valid only during the draw call that set it
  size_t m_ulMotionLen = 0;
  bool m_bShown = false;
  bool m_bSelected = false;
  bool m_bPressed = false;
  bool m_bArrow = false;
  bool m_bFill = false;
  bool m_bModifyLimit = false;
  bool m_bScaleRect = false;
  int32_t m_lActiveHandle = -1;
  int32_t m_lMinHeight = 10, m_lMaxHeight = 100, m_lMinWidth = 10, m_lMaxWidth = 100;  // percent
  int32_t m_lScaleWidth = 1, m_lScaleHeight = 1;
  ZQPOINT m_ptLast{};
  ZQPOINT m_ptPress{};
  std::vector<ZQRECT> m_vecHandles;  // 10 x 10 pixel squares
  CDrawRegion m_rgnOutline;
  ZQPEN m_stPen{ZQ_PS_SOLID, 1, 0xFF0000};
  ZQCOLORREF m_ulFillColor = 0x565758;
  ZQFONT m_stFont{};
  std::string m_strText;  // UTF-8
  int32_t m_lType;
  int32_t m_lState = DRAW_STATE_IDLE;
  int32_t m_lFontAlign = 1;
  std::vector<ZQPOINT> m_vecPts;  // the shape's points in units
};

// Makes the object of a type (null for type 9 and others).
CZQDrawBase* DrawCreateObject(int32_t lType);
