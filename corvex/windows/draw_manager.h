// The drawing objects of one pane: a table of objects by type and number that the page creates,
// changes, reads and clears, and that the mouse selects, draws and edits. The pane turns the
// manager's flags into page events.
//
// The manager has no lock of its own: the pane's draw lock serialises the UI thread (mouse,
// resize), the connection thread (page commands), the report thread (a new picture size) and
// the render thread (DrawAll).
#pragma once
#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>

#include "ZQCanvas.h"
#include "windows/draw_base.h"

class CZQDrawManager {
 public:
  static constexpr int32_t kMaxObjects = 256;

  CZQDrawManager(int32_t lLeft, int32_t lTop, int32_t lRight, int32_t lBottom);
  virtual ~CZQDrawManager();
  CZQDrawManager(const CZQDrawManager&) = delete;
  CZQDrawManager& operator=(const CZQDrawManager&) = delete;

  // A rectangle of some size becomes the area; the caller then rebuilds the regions.
  void SetDrawArea(const ZQRECT& rc);
  void UpdateAllRgn();
  // The limit is kept in 0..256; draw enable 0 clears every object below it.
  void SetDrawParam(int32_t lMouseEnable, int32_t lDrawEnable, int32_t lMaxDrawNum, int32_t lCtrl,
                    int32_t lDrawStyle);
  // 0, 1 (the object cannot be made) or 2 (a bad argument).
  int32_t CtrlDrawObj(int32_t lType, int32_t lNum, const cJSON* pJson);
  // 0 or 2.
  int32_t GetDrawObjParam(int32_t lNum, int32_t lType, cJSON* pJson) const;
  int32_t DelDrawObj(int32_t lNum, int32_t lType);
  int32_t SelDrawObj(int32_t lType, int32_t lNum);

  // Client pixels of the pane; the release answers 1 when an object was changed.
  void OnLButtonDown(ZQPOINT pt);
  void OnMouseMove(ZQPOINT pt);
  int32_t OnLButtonUp(ZQPOINT pt);
  // The cursor the selected object asks for at the point (0: none).
  uint32_t ObjCursor(ZQPOINT pt) const;
  // The selected object while it is being drawn, else null (double click, right button).
  CZQDrawBase* DrawingObject() const;
  // Draws the shown objects, the selected one last. The motion data (bytes after the draw
  // information's reserved head) is lent for the call only.
  void DrawAll(ZQHDC hDc, const uint8_t* pucMotion, size_t ulMotionLen, int32_t lThreshold);

  int32_t CurType() const { return m_lCurType; }
  int32_t CurNum() const { return m_lCurNum; }
  // The flag of a new selection; reading it clears it.
  bool TakeSelectionChanged();
  bool Moved() const { return m_bMoved; }
  int32_t DrawStyle() const { return m_lDrawStyle; }
  CZQDrawBase* Object(int32_t lType, int32_t lNum) const;

 private:
  bool ValidNum(int32_t lNum) const { return lNum >= 0 && lNum < m_lMaxNum; }
  // A type and a number of the table under the limit, else logged.
  bool ValidArgs(int32_t lType, int32_t lNum) const;
  void Unflag(CZQDrawBase* pObj);
  void PressFreeSpace(ZQPOINT pt);

  int32_t m_lCurType = DRAW_TYPE_NUM;
  int32_t m_lCurNum = 0;
  bool m_bSelChanged = false;
  bool m_bHasSelection = false;
  DRAW_AREA_S m_stArea{};
  bool m_bMoved = false;
  std::unique_ptr<CZQDrawBase> m_apObjects[DRAW_TYPE_NUM][kMaxObjects];
  CZQDrawBase* m_pSelected = nullptr;
  int32_t m_lCreateType = DRAW_TYPE_NUM;
  int32_t m_lDrawStyle = 0;
  int32_t m_lDrawEnable = 0;
  int32_t m_lMouseEnable = 0;
  int32_t m_lCtrl = 0;
  int32_t m_lMaxNum = kMaxObjects;
};
