#include "bridge/lib_callbacks.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ZQPlayer.h"
#include "ZQRM_Module.h"
#include "base/common_resources.h"
#include "base/log.h"
#include "bridge/plugin_ctrl.h"
#include "platform/bytes.h"
#include "platform/clock.h"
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

namespace {
constexpr uint32_t kBundleXmlMax = 115200;
constexpr uint32_t kBundleMinFreeMiB = 100;
constexpr size_t kDefaultPathMax = 220;
constexpr uint32_t kErrDiskFull = 671;
constexpr uint32_t kErrPathTooLong = 686;
// Media of a session no pane has yet waits this long for it, within this many bytes.
constexpr int64_t kKeepMediaMs = 5000;
constexpr size_t kKeepMediaBytes = 64u << 20;

// RTP begins with version 2 and MPEG-TS with 0x47: only a picture bundle begins with its magic.
bool IsBundle(const uint8_t* pucData, size_t ulLen) {
  return ulLen >= 4 && plat::LoadU32BE(pucData) == kBundleHeadMagic;
}

void Deliver(CStaticUnit& unit, uint32_t ulSession, const uint8_t* pucData, size_t ulLen);

// Media that arrives between the device's PLAY reply and the moment the start hands the pane
// its session (a live stream's first key frame comes right behind the reply): kept per
// session for a few seconds, then given to the pane that registers it, ahead of anything
// newer. Looking a session's pane up and handing its kept media over happen under one lock,
// so that a pane found there has had everything that came before.
class KeptMedia {
 public:
  // The session's pane, once it has had the media kept for it; null when the data was kept.
  std::shared_ptr<CStaticUnit> PaneOrKeep(uint32_t ulSession, const uint8_t* pucData, size_t ulLen) {
    std::lock_guard<std::mutex> lk(m_oLock);
    std::shared_ptr<CStaticUnit> unit = CStaticUnit::FindBySession(ulSession);
    if (unit) {
      HandOver(*unit, ulSession);
      return unit;
    }
    Keep(ulSession, pucData, ulLen);
    return nullptr;
  }
  // At registration: the kept media reaches the pane; at the stream's end it is dropped.
  void Settle(uint32_t ulSession) {
    std::lock_guard<std::mutex> lk(m_oLock);
    std::shared_ptr<CStaticUnit> unit = CStaticUnit::FindBySession(ulSession);
    if (unit)
      HandOver(*unit, ulSession);
    else
      Take(ulSession);
  }

 private:
  struct Kept {
    uint32_t ulSession;
    uint64_t ullSince;
    std::string strData;
  };
  void Keep(uint32_t ulSession, const uint8_t* pucData, size_t ulLen) {
    Expire();
    if (m_ulBytes + ulLen > kKeepMediaBytes) {
      WRITE_LOG("Session[%u] Media Of %zu Bytes Dropped, No Pane Has The Session.\n", ulSession, ulLen);
      return;
    }
    // A bundle is rare and worth a line; packets are counted when they reach their pane.
    if (IsBundle(pucData, ulLen)) WRITE_LOG("Session[%u] Bundle Kept Until A Pane Has The Session.\n", ulSession);
    m_ulBytes += ulLen;
    m_oKept.push_back(Kept{ulSession, plat::MonoMs(), std::string(reinterpret_cast<const char*>(pucData), ulLen)});
  }
  void HandOver(CStaticUnit& unit, uint32_t ulSession) {
    std::vector<std::string> kept = Take(ulSession);
    if (!kept.empty()) WRITE_LOG("Session[%u] %zu Packets Kept Until Its Pane Had It.\n", ulSession, kept.size());
    for (const std::string& strData : kept)
      Deliver(unit, ulSession, reinterpret_cast<const uint8_t*>(strData.data()), strData.size());
  }
  std::vector<std::string> Take(uint32_t ulSession) {
    Expire();
    std::vector<std::string> out;
    for (auto it = m_oKept.begin(); it != m_oKept.end();) {
      if (it->ulSession != ulSession) {
        ++it;
        continue;
      }
      m_ulBytes -= it->strData.size();
      out.push_back(std::move(it->strData));
      it = m_oKept.erase(it);
    }
    return out;
  }
  void Expire() {
    uint64_t now = plat::MonoMs();
    while (!m_oKept.empty() && now - m_oKept.front().ullSince > uint64_t(kKeepMediaMs)) {
      m_ulBytes -= m_oKept.front().strData.size();
      m_oKept.pop_front();
    }
  }
  std::mutex m_oLock;
  std::deque<Kept> m_oKept;
  size_t m_ulBytes = 0;
};

KeptMedia& Kept() {
  static KeptMedia s_oKept;
  return s_oKept;
}

// The folder and name stem of a bundle's pictures: <defaultpath>JPEG/<server, ':' as
// '-'>/YYYYMMDD/D<pane>_<HHMMSSmmm>_, from one reading of the local time.
std::string PicturePathStem(std::string strBase, std::string strServer, int32_t lPane) {
  if (!strBase.empty() && strBase.back() != '/') strBase += '/';
  std::replace(strServer.begin(), strServer.end(), ':', '-');
  plat::WallTime now = plat::WallNow();
  std::tm tm = plat::LocalTime(now);
  char szDay[32], szTime[64];
  std::snprintf(szDay, sizeof szDay, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(szTime, sizeof szTime, "D%d_%02d%02d%02d%03u_", lPane, tm.tm_hour, tm.tm_min, tm.tm_sec,
                unsigned(now.ms));
  return strBase + "JPEG/" + strServer + "/" + szDay + "/" + szTime;
}

// Shows a bundle's first picture in the pane and saves its pictures under defaultpath;
// event 115 lists what was saved (after event 13 or 14 when nothing could be).
void SaveBundle(CStaticUnit& unit, CPlayerDlg& dlg, uint32_t ulSession, const uint8_t* pucData, size_t ulLen) {
  BundleView view;
  uint8_t aucFirst[kBundleMaxPictures];
  if (CommonResources::JpegDataOutputUni(pucData, ulLen, &view, aucFirst) != 0) return;
  if (view.ulXmlLen > kBundleXmlMax) {
    WRITE_LOG("Xml Size[%u] > 115200 \n", view.ulXmlLen);
    return;
  }
  const uint8_t* pucXml = pucData + view.ulXmlStart;
  auto fnPost = [&](const std::string& strPaths) {
    dlg.PostBundleSaved(PAGE_MSG_BUNDLE_SAVED, unit.Index(), pucXml, view.ulXmlLen, view.ulNum, strPaths);
  };
  if (view.ulNum > 0) unit.InputMediaData(ulSession, pucData + view.ulFirstStart, view.aulLens[0]);
  std::string strBase = COMRESOURCE_MANAGER()->GetValueStringCfg("defaultpath");
  uint32_t ulFreeMiB = 0;
  CPlayerDlg::GetDiskFreeSpce(strBase, ulFreeMiB);
  if (ulFreeMiB < kBundleMinFreeMiB) {
    PageEventError ev{unit.Index(), kErrDiskFull, 0, {}};
    dlg.PostMsgToWeb(&ev, PAGE_MSG_BUNDLE_DISK);
    fnPost("");
    return;
  }
  if (strBase.size() > kDefaultPathMax) {
    PageEventError ev{unit.Index(), kErrPathTooLong, 0, {}};
    dlg.PostMsgToWeb(&ev, PAGE_MSG_BUNDLE_PATH);
    fnPost("");
    WRITE_LOG("File Path Is Too Long, Error[%d]", errno);
    return;
  }
  std::string strStem = PicturePathStem(strBase, unit.ServerAddr(), unit.Index());
  std::string strPaths;
  size_t ulAt = view.ulFirstStart;
  for (uint32_t i = 0; i < view.ulNum; ++i) {
    std::string strPath = strStem + std::to_string(i) + ".jpg";
    using Saved = CommonResources::FileSaved;
    Saved eSaved = CommonResources::SaveWholeFile(strPath, pucData + ulAt, view.aulLens[i]);
    if (eSaved == Saved::kNoFolder) {
      WRITE_LOG("_wfopen Is Failed, Error[%d]", errno);
      break;
    }
    if (eSaved == Saved::kNoOpen) WRITE_LOG("fopen Is Failed, Error[%d]", errno);
    if (eSaved == Saved::kNotWritten) WRITE_LOG("Write Picture[%s] Failed, Error[%d]", strPath.c_str(), errno);
    if (eSaved == Saved::kSaved) strPaths += (strPaths.empty() ? "" : ";") + strPath;
    ulAt += size_t(view.aulLens[i]) + 4;
  }
  fnPost(strPaths);
}
}  // namespace

namespace {
void Deliver(CStaticUnit& unit, uint32_t ulSession, const uint8_t* pucData, size_t ulLen) {
  if (unit.TransProtl() != UNIT_TRANS_PICTURE_PUSH) {
    unit.InputMediaData(ulSession, pucData, uint32_t(ulLen));
    return;
  }
  std::shared_ptr<CPlayerDlg> dlg = unit.Owner();
  if (dlg) SaveBundle(unit, *dlg, ulSession, pucData, ulLen);
}
}  // namespace

void RmStreamOutputCallBack(uint32_t ulSession, const uint8_t* pucData, int32_t lLen) {
  if (!pucData || lLen <= 0) return;
  std::shared_ptr<CStaticUnit> unit = Kept().PaneOrKeep(ulSession, pucData, size_t(lLen));
  if (unit) Deliver(*unit, ulSession, pucData, size_t(lLen));
}

void RmSessionSettled(uint32_t ulSession) { Kept().Settle(ulSession); }
