#include "bridge/lib_callbacks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ZQPlayer.h"
#include "ZQRM_Module.h"
#include "base/log.h"
#include "bridge/plugin_ctrl.h"
#include "windows/player_dlg.h"
#include "windows/static_unit.h"

void PlayerWriteLogCBF(uint32_t, uint32_t, uint32_t, const char* pszFile, uint32_t ulLine, const char* pszText) {
  va_list none{};
  WriteLogByType(LOG_KIND_ZQ, pszFile ? pszFile : "", int(ulLine), "%s", none, pszText ? pszText : "");
}

void RmWriteLogCallBack(int32_t, const char* pszFile, int32_t lLine, const char* pszFormat, ...) {
  if (!pszFormat) return;
  va_list args;
  va_start(args, pszFormat);
  WriteLogByType(LOG_KIND_RM, pszFile ? pszFile : "", lLine, pszFormat, args, nullptr);
  va_end(args);
}

uint32_t PageCodeOfRunMsg(uint32_t ulCode) {
  static const struct {
    uint32_t ulPlayer, ulPage;
  } kCodes[] = {{3, 504},   {5, 507},   {262, 509}, {264, 671}, {266, 512}, {268, 503}, {269, 690},
                {516, 677}, {521, 680}, {542, 687}, {545, 688}, {769, 669}, {770, 670}, {771, 676},
                {772, 679}, {773, 682}, {774, 683}, {775, 684}, {776, 685}, {777, 674}, {778, 689},
                {1285, 520}, {1286, 521}};
  for (const auto& c : kCodes)
    if (c.ulPlayer == ulCode) return c.ulPage;
  return 0;
}

namespace {
// A new picture size moves the picture rectangle of a pane that keeps the aspect ratio.
void NoteVideoSize(CStaticUnit& unit, const char* pszText) {
  uint32_t scale = 0;
  uint32_t rc = unit.GetRendScale(scale);
  if (rc != 0) {
    WRITE_LOG("GetRendScale Faild, Errcode = %u.\n", rc);
    return;
  }
  int width = 0, height = 0;
  if (scale != 0 && std::sscanf(pszText, "width:%d&height:%d", &width, &height) == 2) unit.SetVideoSize(height, width);
}
}  // namespace

void PlayerRunInfoCBF(uint32_t ulMsgType, void* pMsgBody) {
  if (ulMsgType >= 5 && ulMsgType <= 11) return;
  if (!pMsgBody) return;
  REPORT_MSG_BODY_S msg;
  std::memcpy(&msg, pMsgBody, sizeof msg);
  msg.aucValue[sizeof msg.aucValue - 1] = 0;
  WRITE_LOG("Get Port[%03u] Report Info(%u).\n", msg.ulPort, msg.ulCode);
  std::shared_ptr<CPlayerDlg> dlg = CPlayerDlg::FindByPort(int32_t(msg.ulPort));
  if (!dlg) {
    WRITE_LOG("Port[%03u] Is Not In Player Map.\n", msg.ulPort);
    return;
  }
  int32_t resId = 0;
  if (!dlg->ResIdOfPort(int32_t(msg.ulPort), resId)) {
    WRITE_LOG("Port[%03u] Is Not In Channel Port Map.\n", msg.ulPort);
    return;
  }
  if (msg.ulCode == REPORT_RECORD_SPLIT) return;
  uint32_t page = PageCodeOfRunMsg(msg.ulCode);
  if (page == 0) {
    WRITE_LOG("Unknown ErrCode[%u].\n", msg.ulCode);
    return;
  }
  // A resource id that names no pane (the live channel) skips the pane steps.
  std::shared_ptr<CStaticUnit> unit = resId >= 0 && resId < dlg->UnitNum() ? dlg->Unit(resId) : nullptr;
  if (msg.ulCode == REPORT_PICTURE_SIZE && unit) NoteVideoSize(*unit, reinterpret_cast<const char*>(msg.aucValue));
  if (msg.ulCode == REPORT_FISHEYE_ON || msg.ulCode == REPORT_FISHEYE_OFF) {
    if (!unit) return;
    unit->m_bFishEye = msg.ulCode == REPORT_FISHEYE_ON;
  }
  PageEventError ev{resId, page, 0, {}};
  if (msg.ulCode == REPORT_RECORD_STOPPED || msg.ulCode == REPORT_RECORD_WRITE_FAILED || msg.ulCode == REPORT_PICTURE_SIZE)
    std::memcpy(ev.szText, msg.aucValue, sizeof ev.szText - 1);  // at most 256 bytes are taken
  if (msg.ulCode == REPORT_PLAY_END || msg.ulCode == REPORT_SNAPSHOT_DONE)
    std::memcpy(&ev.ulReserved, msg.aucValue, sizeof ev.ulReserved);
  dlg->PostMsgToWeb(&ev, PAGE_MSG_ERROR);
}

namespace {
// The pane that owns a session: by the registry, or, for the stream-rank reports that arrive
// inside the start on the caller's own thread, the pane whose start runs there.
std::shared_ptr<CStaticUnit> UnitOfSession(uint32_t ulSession, uint32_t ulCode) {
  if (auto unit = CStaticUnit::FindBySession(ulSession)) return unit;
  if (ulCode >= RM_STREAM_MAIN && ulCode <= RM_STREAM_THIRD) return CStaticUnit::StartingOnThisThread();
  return nullptr;
}
}  // namespace

void RmStreamStatusCallBack(uint32_t ulSession, uint32_t ulCode) {
  // Runs on the RTSP library's main thread, maybe under a session lock: it takes only the
  // registry's short lock and the window's send path, never a lock held across an RTSP call.
  std::shared_ptr<CStaticUnit> unit = UnitOfSession(ulSession, ulCode);
  std::shared_ptr<CPlayerDlg> dlg = unit ? unit->Owner() : nullptr;
  if (!dlg) return;
  PageEventError ev{unit->Index(), ulCode, 0, {}};
  dlg->PostMsgToWeb(&ev, PAGE_MSG_RTSP_STATE);
}

void RmStreamOutputCallBack(uint32_t ulSession, const uint8_t* pucData, int32_t lLen) {
  if (!pucData || lLen <= 0) return;
  std::shared_ptr<CStaticUnit> unit = CStaticUnit::FindBySession(ulSession);
  if (!unit) return;
  // Picture bundles (the picture-push transport) are saved by the bundle receiver, which is not
  // in this build; every other transport's media goes into the pane's port.
  if (unit->TransProtl() == UNIT_TRANS_PICTURE_PUSH) return;
  unit->InputMediaData(ulSession, pucData, uint32_t(lLen));
}
