/*
 * Keeps a pane's drawing objects in slots by type and number, sets them from JSON, passes the
 * mouse to the selected one and draws those shown. CtrlDrawObj fills a slot on first use and gives
 * its object the address of the shared area, so a new area reaches them all, but their pixel hit
 * regions follow only after UpdateAllRgn. SelDrawObj keeps m_pSelected in step with the objects'
 * own selected flags. A press goes to the selected object first, then to shown objects under the
 * point, then to free space, where draw style 1 may begin a new shape.
 */
#include "windows/draw_manager.h"

#include <algorithm>

#include "base/log.h"
#include "windows/draw_shapes.h"

CZQDrawBase* DrawCreateObject(int32_t lType) {
  switch (lType) {
    case DRAW_LINE: return new CZQLine;
    case DRAW_LINE_ARROW: return new CZQLineArrow;
    case DRAW_RECT: return new CZQRect;
    case DRAW_RECT_ARROW: return new CZQRectArrow;
    case DRAW_POLYGON: return new CZQPolygon;
    case DRAW_POLYGON_ARROW: return new CZQPolygonArrow;
    case DRAW_CONCENTRIC: return new CZQConcentric;
    case DRAW_POINT: return new CZQPoint;
    case DRAW_TITLE: return new CZQTitle;
    case DRAW_VERNIER: return new CZQLineArrowVernier;
    case DRAW_MOTION: return new CZQMotionDetect;
    case DRAW_ANGLE: return new CZQAngle;
    default: return nullptr;
  }
}

CZQDrawManager::CZQDrawManager(int32_t lLeft, int32_t lTop, int32_t lRight, int32_t lBottom) {
  // An empty side is widened to one pixel so the area has a size from the start; SetDrawArea
  // instead ignores an empty rectangle and keeps the last area.
  m_stArea = DRAW_AREA_S{lLeft, lTop, lRight == lLeft ? lLeft + 1 : lRight, lBottom == lTop ? lTop + 1 : lBottom};
}

CZQDrawManager::~CZQDrawManager() = default;

CZQDrawBase* CZQDrawManager::Object(int32_t lType, int32_t lNum) const {
  if (lType < 0 || lType >= DRAW_TYPE_NUM || lNum < 0 || lNum >= kMaxObjects) return nullptr;
  return m_apObjects[lType][lNum].get();
}

void CZQDrawManager::SetDrawArea(const ZQRECT& rc) {
  if (rc.right == rc.left || rc.bottom == rc.top) return;
  m_stArea = DRAW_AREA_S{rc.left, rc.top, rc.right, rc.bottom};
}

void CZQDrawManager::UpdateAllRgn() {
  for (auto& row : m_apObjects)
    for (auto& obj : row)
      if (obj) obj->UpdateRgn();
}

void CZQDrawManager::SetDrawParam(int32_t lMouseEnable, int32_t lDrawEnable, int32_t lMaxDrawNum, int32_t lCtrl,
                                  int32_t lDrawStyle) {
  m_lMouseEnable = lMouseEnable;
  m_lDrawEnable = lDrawEnable;
  m_lMaxNum = std::clamp(lMaxDrawNum, 0, kMaxObjects);
  m_lCtrl = lCtrl;
  m_lDrawStyle = lDrawStyle;
  if (lDrawEnable != 0) return;
  for (int32_t type = 0; type < DRAW_TYPE_NUM; ++type)
    for (int32_t num = 0; num < m_lMaxNum; ++num)
      if (m_apObjects[type][num]) DelDrawObj(num, type);
}

bool CZQDrawManager::ValidArgs(int32_t lType, int32_t lNum) const {
  if (!ValidNum(lNum)) {
    WRITE_LOG("Invalid Param, lNum=%d.\n", lNum);
    return false;
  }
  if (lType < 0 || lType >= DRAW_TYPE_NUM) {
    WRITE_LOG("Invalid Param, Type=%ld.\n", long(lType));
    return false;
  }
  return true;
}

int32_t CZQDrawManager::CtrlDrawObj(int32_t lType, int32_t lNum, const cJSON* pJson) {
  if (!ValidArgs(lType, lNum)) return 2;
  if (!pJson) {
    WRITE_LOG("Invalid Param, Draw Param Is NULL.\n");
    return 2;
  }
  m_lCreateType = lType;
  auto& slot = m_apObjects[lType][lNum];
  if (!slot) {
    slot.reset(DrawCreateObject(lType));
    if (!slot) {
      WRITE_LOG("Create Instance Failed, Type=%ld \n", long(lType));
      return 1;
    }
    slot->SetArea(&m_stArea);
    slot->Init(m_lDrawEnable, m_lDrawStyle);
  }
  int32_t init = 0;
  // Init must come before SetParam, or its default pen, brush and font would replace those just
  // set.
  if (DrawJsonInt(pJson, "InitObj", init) && init == 1) slot->Init(m_lDrawEnable, m_lDrawStyle);
  slot->SetParam(pJson);
  // SetParam may have changed the selected flag, so the manager's pointer is brought into line.
  // Passing m_lMaxNum as the number is how this class asks for no selection.
  if (slot->IsSelected())
    SelDrawObj(lType, lNum);
  else if (slot.get() == m_pSelected)
    SelDrawObj(lType, m_lMaxNum);
  return 0;
}

void CZQDrawManager::Unflag(CZQDrawBase* pObj) {
  if (pObj && pObj->IsSelected()) pObj->SetSelected(false);
}

int32_t CZQDrawManager::SelDrawObj(int32_t lType, int32_t lNum) {
  // An invalid type or number selects nothing and answers 0, while a valid slot that was never
  // filled answers 2 and leaves the selection alone.
  if (lType < 0 || lType >= DRAW_TYPE_NUM || !ValidNum(lNum)) {
    Unflag(m_pSelected);
    m_pSelected = nullptr;
    // Only draw style 1 clears m_bHasSelection here, which lets the next press on free space start
    // a new shape.
    if (m_lDrawStyle == 1) {
      m_bHasSelection = false;
      m_lCurNum = lNum;
    }
    return 0;
  }
  CZQDrawBase* obj = m_apObjects[lType][lNum].get();
  if (!obj) {
    WRITE_LOG("Obj Type=%d, Num=%d Not Init.\n", lType, lNum);
    return 2;
  }
  if (obj != m_pSelected) {
    Unflag(m_pSelected);
    obj->SetSelected(true);
    m_pSelected = obj;
  }
  m_lCurType = lType;
  m_lCurNum = lNum;
  m_bHasSelection = true;
  return 0;
}

// Takes the number before the type, the reverse of SelDrawObj; both are int32_t, so swapped
// arguments still compile.
int32_t CZQDrawManager::DelDrawObj(int32_t lNum, int32_t lType) {
  if (!ValidArgs(lType, lNum)) return 2;
  CZQDrawBase* obj = m_apObjects[lType][lNum].get();
  if (!obj) {
    WRITE_LOG("Select Obj Not Init.\n");
    return 2;
  }
  // Emptied, not freed: the slot is used again by the next object of its number.
  obj->Reset();
  // Reset leaves the selected flag on, so SelDrawObj has to take it off. m_bHasSelection is
  // cleared separately because SelDrawObj does so only in draw style 1.
  if (obj == m_pSelected) {
    SelDrawObj(lType, m_lMaxNum);
    m_bHasSelection = false;
  }
  return 0;
}

int32_t CZQDrawManager::GetDrawObjParam(int32_t lNum, int32_t lType, cJSON* pJson) const {
  if (lType < 0 || lType >= DRAW_TYPE_NUM || !ValidNum(lNum)) return 2;
  const CZQDrawBase* obj = m_apObjects[lType][lNum].get();
  if (!obj) {
    WRITE_LOG("Obj Type=%d, Num=%d Not Init.\n", lType, lNum);
    return 2;
  }
  // The answer is 0 even when nothing is written: for a hidden object in draw style 0, otherwise
  // for an unfinished one, except a shown motion object.
  bool reports = m_lDrawStyle == 0 ? obj->Shown() : obj->Finished() || (lType == DRAW_MOTION && obj->Shown());
  if (reports) obj->GetParam(pJson);
  return 0;
}

bool CZQDrawManager::TakeSelectionChanged() {
  bool changed = m_bSelChanged;
  m_bSelChanged = false;
  return changed;
}

CZQDrawBase* CZQDrawManager::DrawingObject() const {
  return m_pSelected && m_pSelected->IsDrawing() ? m_pSelected : nullptr;
}

uint32_t CZQDrawManager::ObjCursor(ZQPOINT pt) const {
  return m_pSelected && m_pSelected->Shown() ? m_pSelected->GetCursor(pt) : 0;
}

void CZQDrawManager::OnLButtonDown(ZQPOINT pt) {
  // A shown object still being drawn gets the press even off its outline, as its next point may
  // lie elsewhere.
  if (m_pSelected && m_pSelected->Shown() && (m_pSelected->Hit(pt) || m_pSelected->IsDrawing())) {
    m_pSelected->OnLButtonDown(pt);
    return;
  }
  // Every shown object under the point is tried: the last one in type-then-number order wins.
  for (int32_t type = 0; type < DRAW_TYPE_NUM; ++type) {
    for (int32_t num = 0; num < m_lMaxNum; ++num) {
      CZQDrawBase* obj = m_apObjects[type][num].get();
      if (!obj || !obj->Shown() || !obj->Hit(pt)) continue;
      m_bSelChanged = true;
      // With control 1 the hit is only reported: the first object found is noted and the selection
      // stays.
      if (m_lCtrl == 1) {
        m_lCurType = type;
        m_lCurNum = num;
        return;
      }
      SelDrawObj(type, num);
    }
  }
  // This also runs after a hit, so the same press goes on to the object just selected, if it is
  // redrawable, and a drag can begin at once.
  PressFreeSpace(pt);
}

void CZQDrawManager::PressFreeSpace(ZQPOINT pt) {
  if (!m_bHasSelection && m_lDrawStyle == 1 && m_lMouseEnable == 1 && m_lCreateType >= 0 &&
      m_lCreateType < DRAW_TYPE_NUM) {
    // The next prepared object of the type being created starts at the press.
    for (int32_t num = 0; num < m_lMaxNum; ++num) {
      CZQDrawBase* obj = m_apObjects[m_lCreateType][num].get();
      if (!obj || obj->Finished() || obj->DrawEnable() != 1) continue;
      obj->Prepare();
      SelDrawObj(m_lCreateType, num);
      m_bSelChanged = true;
      obj->OnLButtonDown(pt);
      return;
    }
    return;
  }
  if (m_bHasSelection && m_pSelected && m_pSelected->Shown() && m_pSelected->Redrawable())
    m_pSelected->OnLButtonDown(pt);
}

void CZQDrawManager::OnMouseMove(ZQPOINT pt) {
  if (m_lMouseEnable == 0 || !m_pSelected || !m_pSelected->Shown()) return;
  m_pSelected->OnMouseMove(pt);
  if (!m_bMoved && m_pSelected->Linked() && m_pSelected->Changed()) m_bMoved = true;
}

int32_t CZQDrawManager::OnLButtonUp(ZQPOINT pt) {
  m_bMoved = false;
  if (!m_pSelected || !m_pSelected->Shown()) return 0;
  int32_t changed = m_pSelected->OnLButtonUp(pt);
  // In draw style 1 a release off the shape drops the selection, unless the shape is still being
  // drawn.
  if (m_lDrawStyle == 1 && m_pSelected && !m_pSelected->IsDrawing() && !m_pSelected->Hit(pt)) {
    SelDrawObj(m_lCurType, m_lMaxNum);
  }
  return changed;
}

void CZQDrawManager::DrawAll(ZQHDC hDc, const uint8_t* pucMotion, size_t ulMotionLen, int32_t lThreshold) {
  for (int32_t type = 0; type < DRAW_TYPE_NUM; ++type) {
    for (int32_t num = 0; num < m_lMaxNum; ++num) {
      CZQDrawBase* obj = m_apObjects[type][num].get();
      if (!obj || !obj->Shown()) continue;
      if (type == DRAW_MOTION) obj->SetMotion(pucMotion, ulMotionLen, lThreshold);
      // The selected object is left for last so that it lies on top. Motion data is taken away
      // after each draw since the pointer is valid only during this call.
      if (obj != m_pSelected) obj->Draw(hDc);
      if (type == DRAW_MOTION) obj->SetMotion(nullptr, 0, lThreshold);
    }
  }
  if (m_pSelected && m_pSelected->Shown()) {
    if (m_pSelected->Type() == DRAW_MOTION) m_pSelected->SetMotion(pucMotion, ulMotionLen, lThreshold);
    m_pSelected->Draw(hDc);
    m_pSelected->SetMotion(nullptr, 0, lThreshold);
  }
}
