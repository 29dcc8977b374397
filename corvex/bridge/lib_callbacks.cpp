#include "bridge/lib_callbacks.h"

#include <cstdarg>
#include <cstring>

#include "ZQPlayer.h"
#include "bridge/common_resources.h"
#include "bridge/log.h"
#include "bridge/plugin_ctrl.h"
#include "windows/player_dlg.h"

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

void PlayerRunInfoCBF(uint32_t ulMsgType, void* pMsgBody) {
  if (ulMsgType >= 5 && ulMsgType <= 11) return;
  if (!pMsgBody) return;
  REPORT_MSG_BODY_S msg;
  std::memcpy(&msg, pMsgBody, sizeof msg);
  msg.aucValue[sizeof msg.aucValue - 1] = 0;
  WRITE_LOG("Get Port[%03u] Report Info(%u).\n", msg.ulPort, msg.ulCode);
  CPlayerDlg* dlg = nullptr;
  if (!COMRESOURCE_MANAGER()->m_oPlayerMap.Find(int32_t(msg.ulPort), dlg) || !dlg) {
    WRITE_LOG("Port[%03u] Is Not In Player Map.\n", msg.ulPort);
    return;
  }
  int32_t resId = 0;
  if (!dlg->m_mapChannelPort.FindKey(int32_t(msg.ulPort), resId)) {
    WRITE_LOG("Port[%03u] Is Not In Channel Port Map.\n", msg.ulPort);
    return;
  }
  if (msg.ulCode == REPORT_RECORD_SPLIT) return;
  uint32_t page = PageCodeOfRunMsg(msg.ulCode);
  if (page == 0) {
    WRITE_LOG("Unknown ErrCode[%u].\n", msg.ulCode);
    return;
  }
  bool namesPane = resId >= 0 && resId < dlg->UnitNum();
  // The size, fisheye and pane steps of codes 269, 1285 and 1286 act on the pane a resource id
  // names; windows have no panes in this build yet, so a resource id never names one.
  if ((msg.ulCode == REPORT_FISHEYE_ON || msg.ulCode == REPORT_FISHEYE_OFF) && !namesPane) return;
  PageEventError ev{resId, page, 0, {}};
  if (msg.ulCode == REPORT_RECORD_STOPPED || msg.ulCode == REPORT_PICTURE_SIZE)
    std::memcpy(ev.szText, msg.aucValue, sizeof ev.szText - 1);  // at most 256 bytes are taken
  if (msg.ulCode == REPORT_PLAY_END || msg.ulCode == REPORT_SNAPSHOT_DONE)
    std::memcpy(&ev.ulReserved, msg.aucValue, sizeof ev.ulReserved);
  dlg->PostMsgToWeb(&ev, PAGE_MSG_ERROR);
}
