#include "windows/static_unit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ZQRM_Module.h"
#include "base/common_resources.h"
#include "base/log.h"
#include "base/net_util.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/winsys.h"
#include "windows/player_dlg.h"
#include "windows/wnd_ctrl.h"
#include "windows/zq_player.h"

namespace {

// Panes by RTSP session, for the RTSP library's callbacks.
CLockMap<uint32_t, std::weak_ptr<CStaticUnit>>& SessionMap() {
  static CLockMap<uint32_t, std::weak_ptr<CStaticUnit>> s_oMap;
  return s_oMap;
}

thread_local std::weak_ptr<CStaticUnit> t_pStarting;

constexpr uint32_t kPacketSlots = 3000;
constexpr int32_t kPlayTypeLive = 0;
constexpr int32_t kPlayTypeRecordOnly = 2;
constexpr int32_t kSpeedNormal = RM_SCALE_1;
constexpr uint32_t kSdpEntries = 8;
constexpr uint32_t kRecordDiskTimer = 16;
constexpr uint32_t kRecordDiskPeriodMs = 200;
constexpr uint64_t kDiskLowBytes = 524288000;   // 500 MiB: the warning
constexpr uint64_t kDiskFullBytes = 104857600;  // 100 MiB: recording cannot go on
constexpr uint32_t kDiskShort = 671;
constexpr uint32_t kDiskWarning = 670;
constexpr uint32_t kDiskFull = 685;
constexpr ZQCOLORREF kRecColour = 0x0000FF;

bool IsUdpTrans(int32_t lTransProtl) { return lTransProtl == UNIT_TRANS_RTP_UDP || lTransProtl == UNIT_TRANS_TS_UDP; }

// The RTSP library's stream type for a page transport, or -1 for none.
int32_t StreamTypeOf(int32_t lTransProtl) {
  static const int32_t kTypes[] = {RM_STREAM_RTP_UDP, RM_STREAM_RTP_TCP, RM_STREAM_KORVANE1, RM_STREAM_TS_TCP,
                                   RM_STREAM_TS_UDP};
  if (lTransProtl < 0 || lTransProtl >= int32_t(sizeof kTypes / sizeof kTypes[0])) return -1;
  return kTypes[lTransProtl];
}

// The folder part of a path: up to its last separator, or the whole path without one.
std::string FolderOf(const std::string& strPath) {
  size_t cut = strPath.find_last_of("/\\");
  return cut == std::string::npos ? strPath : strPath.substr(0, cut);
}

// The free space of the file system a folder will be on: that of its nearest existing
// folder (the recording makes the rest).
uint64_t FreeBytesFor(std::string strFolder) {
  for (char& c : strFolder)
    if (c == '\\') c = '/';
  while (!strFolder.empty() && !plat::DirExists(strFolder)) strFolder = FolderOf(strFolder.substr(0, strFolder.size() - 1));
  return plat::DiskFreeBytes(strFolder.empty() ? "." : strFolder);
}

}  // namespace

PLAYER_PAYLOAD_INFO_S UnitPayloadOf(const RM_PAYLOAD_TYPE_S& stEntry) {
  struct {
    int32_t lCode;
    uint32_t ulKind, ulEncode;
  } static const kMap[] = {{RM_PAYLOAD_G711U, 1, 0}, {2, 1, 1},          {RM_PAYLOAD_AAC, 1, 2},
                           {RM_PAYLOAD_H264, 0, 2},  {RM_PAYLOAD_JPEG, 0, 3}, {RM_PAYLOAD_G711A, 1, 3},
                           {RM_PAYLOAD_RECORDER_AUDIO, 1, 4}, {RM_PAYLOAD_H265, 0, 4}};
  PLAYER_PAYLOAD_INFO_S info{};
  info.ucPayload = stEntry.ucPayload;
  info.ulClockRate = uint32_t(stEntry.lClockRate);
  for (const auto& m : kMap) {
    if (m.lCode != stEntry.lCode) continue;
    info.ulMediaKind = m.ulKind;
    info.ulEncodeType = m.ulEncode;
  }
  return info;
}

namespace {

// "<name><decimal 32-bit number>" at p: the number, and p moved past it.
bool ReadField(const char*& p, const char* pszName, int32_t& lValue) {
  size_t len = std::strlen(pszName);
  if (std::strncmp(p, pszName, len) != 0) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(p + len, &end, 10);
  if (end == p + len || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  lValue = int32_t(v);
  p = end;
  return true;
}

}  // namespace

uint32_t UnitParsePayloadText(const std::string& strText, int32_t lNum, PLAYER_PAYLOAD_INFO_S* pstEntries,
                              PLAYER_AUDIO_INFO_S& stAac, bool& bHasAac) {
  static const char kSeparator[] = "\\n";  // backslash and n, as the page writes them
  bHasAac = false;
  uint32_t count = 0;
  int32_t type = -1, encode = -1, config = 0;  // of the last record read whole
  size_t pos = 0;
  while (int32_t(count) < lNum && count < kSdpEntries && pos < strText.size()) {
    // A record read in part changes nothing.
    int32_t payload = 0, recType = 0, recEncode = 0, rate = 0, recConfig = 0;
    const char* p = strText.c_str() + pos;
    if (!ReadField(p, "PayloadType:", payload) || !ReadField(p, ",Type:", recType) ||
        !ReadField(p, ",EncodeType:", recEncode) || !ReadField(p, ",SampleRate:", rate) ||
        !ReadField(p, ",Config:", recConfig))
      break;
    type = recType;
    encode = recEncode;
    config = recConfig;
    pstEntries[count] = PLAYER_PAYLOAD_INFO_S{};
    pstEntries[count].ucPayload = uint8_t(payload);
    pstEntries[count].ulMediaKind = uint32_t(type);
    pstEntries[count].ulEncodeType = uint32_t(encode);
    pstEntries[count].ulClockRate = uint32_t(rate);
    ++count;
    size_t sep = strText.find(kSeparator, pos);
    if (sep == std::string::npos) break;
    pos = sep + 2;
  }
  if (count > 0 && type == 1 && encode == 2) {
    stAac = PLAYER_AUDIO_INFO_S{};
    stAac.ucObjectType = uint8_t(uint32_t(config) >> 11 & 31);
    stAac.ucSampleIndex = uint8_t(uint32_t(config) >> 7 & 15);
    stAac.ucChannels = uint8_t(uint32_t(config) >> 3 & 15);
    bHasAac = true;
  }
  return count;
}

bool UnitSpeedIsReverse(int32_t lSpeed) {
  switch (lSpeed) {
    case RM_SCALE_MINUS_16: case RM_SCALE_MINUS_8: case RM_SCALE_MINUS_4: case RM_SCALE_MINUS_2:
    case RM_SCALE_MINUS_1: case RM_SCALE_MINUS_HALF: case RM_SCALE_MINUS_QUARTER: case RM_SCALE_MINUS_202:
    case RM_SCALE_MINUS_204: case RM_SCALE_MINUS_208: case RM_SCALE_MINUS_216: case RM_SCALE_FRAME_BACKWARD:
    case RM_SCALE_MINUS_232: case RM_SCALE_MINUS_264: case RM_SCALE_MINUS_328: case RM_SCALE_MINUS_456:
    case RM_SCALE_MINUS_32:
      return true;
    default:
      return false;
  }
}

ZQRECT UnitPictureRect(int32_t lClientWidth, int32_t lClientHeight, int32_t lRendScale, int32_t lVideoWidth,
                       int32_t lVideoHeight) {
  ZQRECT rc{0, 0, lClientWidth, lClientHeight};
  if (lRendScale == 0 || lVideoWidth <= 0 || lVideoHeight <= 0 || lClientWidth <= 0 || lClientHeight <= 0)
    return rc;
  int64_t cw = lClientWidth, ch = lClientHeight, vw = lVideoWidth, vh = lVideoHeight;
  if (lRendScale == 1) {
    if (cw * vh > vw * ch) {  // the client is wider than the picture
      int64_t width = (ch * vw + vh - 1) / vh;
      rc.left = int32_t((cw - width) / 2);
      rc.right = int32_t(cw - rc.left);
    } else {
      int64_t height = (cw * vh + vw - 1) / vw;
      rc.top = int32_t((ch - height) / 2);
      rc.bottom = int32_t(ch - rc.top);
    }
  } else if (lRendScale == 2) {
    if (vw < cw) {
      rc.left = int32_t((cw - vw) / 2);
      rc.right = int32_t(rc.left + vw);
    }
    if (vh < ch) {
      rc.top = int32_t((ch - vh) / 2);
      rc.bottom = int32_t(rc.top + vh);
    }
  }
  return rc;
}

CStaticUnit::CStaticUnit(ZQCOLORREF clrFocus, ZQCOLORREF clrUnfocus, ZQCOLORREF clrBk)
    : m_clrFocus(clrFocus), m_clrUnfocus(clrUnfocus), m_clrBk(clrBk) {}

void CStaticUnit::SetOwner(const std::weak_ptr<CPlayerDlg>& pOwner, int32_t lIndex) {
  m_pOwner = pOwner;
  m_lIndex = lIndex;
}

void CStaticUnit::PostToOwner(const void* pRecord, int32_t lMsgType) {
  if (auto owner = Owner()) owner->PostMsgToWeb(pRecord, lMsgType);
}

// ---------------------------------------------------------------- the window

bool CStaticUnit::CreateWndOnUi() {
  auto owner = Owner();
  ZQHWND parent = owner ? owner->Wnd() : ZQ_HWND_NULL;
  ZQHWND wnd = ZQ_HWND_NULL;
  if (parent) {
    plat::WsCreate params;
    params.hParent = parent;
    params.ulStyle = plat::kWsVisible | plat::kWsBorder;
    params.ulBackground = m_clrBk;
    std::weak_ptr<CStaticUnit> self = weak_from_this();
    params.handler = [self](ZQHWND, const plat::WsEvent& ev) {
      auto unit = self.lock();
      return unit && unit->OnEvent(ev);
    };
    wnd = plat::WsCreateWindow(params);
  }
  m_hWnd = wnd;
  if (!wnd) {
    WRITE_LOG("ChannelID[%d] Create Unit Window Failed.\n", m_lIndex);
    PostToOwner(nullptr, PAGE_MSG_UNIT_FAILED);
    return false;
  }
  return true;
}

void CStaticUnit::DestroyWndOnUi() {
  ZQHWND wnd = m_hWnd.exchange(ZQ_HWND_NULL);
  if (wnd) plat::WsDestroyWindow(wnd);
}

void CStaticUnit::DestroyWnd() { SendWndCtrl(WND_CTRL_DESTROY_UNIT, this); }

void CStaticUnit::Invalidate() {
  if (ZQHWND wnd = Wnd()) plat::WsInvalidate(wnd, true);
}

bool CStaticUnit::OnEvent(const plat::WsEvent& ev) {
  switch (ev.ulMsg) {
    case plat::WM_ERASEBKGND: {
      if (m_bVideoShown) return true;  // the player draws the pane
      ZQRECT client{};
      plat::WsGetClientRect(Wnd(), &client);
      ZQDC_FillRect(ev.hDc, &client, m_clrBk);
      return true;
    }
    case plat::WM_PAINT: {
      auto owner = Owner();
      if (!owner || owner->LaysOutOnePane()) return true;
      ZQRECT client{};
      plat::WsGetClientRect(Wnd(), &client);
      ZQDC_FrameRect(ev.hDc, &client, owner->Selected() == m_lIndex ? m_clrFocus.load() : m_clrUnfocus.load());
      return true;
    }
    case plat::WM_SIZE:
      CalcPictureRect();
      return true;
    case plat::WM_TIMER:
      if (ev.ulKey != kRecordDiskTimer) return false;
      CheckRecordDisk(true);  // it only reports: the page decides to stop
      return true;
    case plat::WM_KEYDOWN:
      // The player window sees the keys of its panes first (Escape leaves full screen).
      if (auto owner = Owner()) owner->PreTranslateKey(ev.ulKey);
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- picture rectangle

void CStaticUnit::CalcPictureRect() {
  ZQRECT client{};
  plat::WsGetClientRect(Wnd(), &client);
  std::lock_guard<std::mutex> lk(m_oPictureLock);
  m_rcPicture = UnitPictureRect(client.right, client.bottom, m_lRendScale, m_lVideoWidth, m_lVideoHeight);
}

ZQRECT CStaticUnit::PictureRect() const {
  std::lock_guard<std::mutex> lk(m_oPictureLock);
  return m_rcPicture;
}

void CStaticUnit::SetVideoSize(int32_t lHeight, int32_t lWidth) {
  if (lHeight == 0 || lWidth == 0) return;
  {
    std::lock_guard<std::mutex> lk(m_oPictureLock);
    m_lVideoHeight = lHeight;
    m_lVideoWidth = lWidth;
  }
  CalcPictureRect();
}

// ---------------------------------------------------------------- sessions

std::shared_ptr<CStaticUnit> CStaticUnit::FindBySession(uint32_t ulSession) {
  std::weak_ptr<CStaticUnit> unit;
  if (!SessionMap().Find(ulSession, unit)) return nullptr;
  return unit.lock();
}

std::shared_ptr<CStaticUnit> CStaticUnit::StartingOnThisThread() { return t_pStarting.lock(); }

void CStaticUnit::RegisterSession(uint32_t ulSession) {
  std::lock_guard<std::mutex> lk(m_oFeedLock);
  m_lSession = int32_t(ulSession);
  SessionMap().Erase(ulSession);
  SessionMap().Insert(ulSession, weak_from_this());
}

uint32_t CStaticUnit::TakeSession() {
  std::lock_guard<std::mutex> lk(m_oFeedLock);
  uint32_t session = uint32_t(m_lSession.exchange(-1));
  SessionMap().Erase(session);
  return session;
}

uint32_t CStaticUnit::InputMediaData(uint32_t ulSession, const uint8_t* pucData, uint32_t ulLen) {
  std::lock_guard<std::mutex> lk(m_oFeedLock);
  int32_t port = m_lPort.load();
  if (m_lSession.load() != int32_t(ulSession) || port < 0) return 2;
  return ZQPLAYER_MANAGER()->InputMediaData(uint32_t(port), pucData, ulLen);
}

// ---------------------------------------------------------------- streams

bool CStaticUnit::RtspOpen() const {
  std::lock_guard<std::mutex> lk(m_oStreamLock);
  return m_bRtspOpen;
}

int32_t CStaticUnit::RecvMode() const {
  std::lock_guard<std::mutex> lk(m_oStreamLock);
  return m_lRecvMode;
}

uint32_t CStaticUnit::OpenRtspStream(int32_t lPlayType, int32_t lTransProtl, const std::string& strUrl,
                                     int64_t llStartTime, int64_t llEndTime, int32_t lSpeed) {
  std::lock_guard<std::mutex> lk(m_oStreamLock);
  if (strUrl.size() > kUrlMax) {
    WRITE_LOG("ChannelID[%d] OpenRtspStream Failed, URL Longer Than %zu.\n", m_lIndex, kUrlMax);
    return 2;
  }
  std::string work = strUrl;
  m_lPlayType = lPlayType;
  m_lTransProtl = lTransProtl;
  if (lPlayType == kPlayTypeLive) llStartTime = llEndTime = 0;
  int32_t port = m_lPort.load();
  if (port < 0) {
    WRITE_LOG("OpenRtspStream Failed, Invalid ZQPlayerPort:[%d].\n", -1);
    return 2;
  }
  int32_t streamType = StreamTypeOf(lTransProtl);
  if (streamType < 0) {
    WRITE_LOG("OpenRtspStream Failed, Invalid TransProtl:[%d].", lTransProtl);
    return 2;
  }
  int rc = RetrieveUserAndPass(work);
  if (rc != 0) {
    WRITE_LOG("RetrieveUserAndPass Failed, Error(%d).\n", rc);
    return uint32_t(rc);
  }
  RtspServerAddr addr;
  rc = RetrieveIPandPort(work, addr);
  if (rc != 0) {
    WRITE_LOG("RetrieveIPandPort Failed, Error(%d).\n", rc);
    return uint32_t(rc);
  }
  CZQPlayer* player = ZQPLAYER_MANAGER();
  uint32_t code = player->SetPacketBuffer(uint32_t(port), kPacketSlots, 0);
  if (code != 0) {
    WRITE_LOG("SetPacketBuffer Failed, Error(%u)\n", code);
    return code;
  }
  uint16_t localPort = 0;
  if (IsUdpTrans(lTransProtl)) {
    localPort = COMRESOURCE_MANAGER()->AllocStreamPort(0);
    if (localPort == 0) return 1;
    code = player->OpenNetStream(uint32_t(port), nullptr, localPort, addr.szHost, uint16_t(addr.lPort), 0);
    if (code != 0) {
      WRITE_LOG("ChannelID[%d] OpenNetStream Error(%u) \n", m_lIndex, code);
      return code;
    }
    m_lRecvMode = UNIT_RECV_PLAYER;
  } else {
    code = player->OpenInputStream(uint32_t(port), 0, 0, 0);
    if (code != 0) {
      WRITE_LOG("ChannelID[%d] OpenInputStream Error(%u) \n", m_lIndex, code);
      return code;
    }
    m_lRecvMode = UNIT_RECV_FED;
    if (lTransProtl == UNIT_TRANS_PICTURE_PUSH) {
      localPort = COMRESOURCE_MANAGER()->AllocStreamPort(1);
      if (localPort == 0) {
        UndoOpen();
        return 1;
      }
      std::snprintf(m_szServerAddr, sizeof m_szServerAddr, addr.lKind == NET_ADDR_IPV6 ? "[%s]" : "%s", addr.szHost);
    }
  }
  uint32_t session = 0;
  t_pStarting = weak_from_this();
  code = ZOKA_RM_StartStreamV2(-1, strUrl.c_str(), uint32_t(streamType), "", localPort, localPort,
                               RM_KEEPALIVE_OPTIONS, lSpeed, llStartTime, llEndTime, nullptr, nullptr,
                               RM_FLOW_DESCRIBE, &session, m_szSessionId);
  t_pStarting.reset();
  if (code != 0) {
    WRITE_LOG("ChannelID[%d] ZOKA_RM_StartStreamV2 Error(%u) \n", m_lIndex, code);
    UndoOpen();
    return code;
  }
  RegisterSession(session);
  SetSdpInfo();
  m_bRtspOpen = true;
  return 0;
}

void CStaticUnit::SetSdpInfo() {
  uint32_t session = uint32_t(m_lSession.load());
  RM_PAYLOAD_TYPE_S entries[kSdpEntries] = {};
  uint32_t count = kSdpEntries;
  RM_AUDIO_INFO_S audio{};
  if (ZOKA_RM_GetPayloadType(session, &count, entries) != 0 || ZOKA_RM_GetAudioInfo(session, &audio) != 0) return;
  PLAYER_PAYLOAD_INFO_S payloads[kSdpEntries] = {};
  for (uint32_t i = 0; i < count && i < kSdpEntries; ++i) payloads[i] = UnitPayloadOf(entries[i]);
  uint32_t port = uint32_t(m_lPort.load());
  uint32_t code = ZQPLAYER_MANAGER()->SetPayloadType(port, count, payloads);
  if (code != 0) {
    WRITE_LOG("ChannelID[%d] SetPayloadType Error(%u)\n", m_lIndex, code);
    return;
  }
  PLAYER_AUDIO_INFO_S info{audio.ucObjectType, audio.ucSampleIndex, audio.ucChannels, audio.lBackChannel,
                           audio.lBackPcmu16k};
  code = ZQPLAYER_MANAGER()->SetAudioInfo(port, &info);
  if (code != 0) WRITE_LOG("ChannelID[%d] SetPayloadTypeEx Error(%u)\n", m_lIndex, code);
}

uint32_t CStaticUnit::OpenQvoStream(const std::string& strRemoteIp, const std::string& strLocalIp, int32_t lLocalPort,
                                    int32_t lRemotePort, int32_t lTransProtl) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  std::lock_guard<std::mutex> lk(m_oStreamLock);
  uint32_t code = ZQPLAYER_MANAGER()->OpenNetStream(port, strLocalIp.empty() ? nullptr : strLocalIp.c_str(),
                                                    uint16_t(lLocalPort), strRemoteIp.c_str(), uint16_t(lRemotePort),
                                                    uint32_t(lTransProtl));
  if (code != 0) {
    WRITE_LOG("ChannelID[%d] OpenNetStream Error(%u) \n", m_lIndex, code);
    return code;
  }
  m_lRecvMode = UNIT_RECV_PLAYER;
  return 0;
}

uint32_t CStaticUnit::PlaySpeed(int32_t lSpeed) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  m_lSpeed = lSpeed;
  uint32_t code = ZQPLAYER_MANAGER()->SetReverseFlag(port, UnitSpeedIsReverse(lSpeed) ? 1 : 0);
  if (code != 0) {
    WRITE_LOG("ChannelID[%d] SetReverseFlag Error(%u).\n", m_lIndex, code);
    return code;
  }
  code = ZOKA_RM_PlayStream(uint32_t(m_lSession.load()), lSpeed);
  if (code != 0) WRITE_LOG("ChannelID[%d] ZOKA_RM_PlayStream Error(%u).\n", m_lIndex, code);
  return code;
}

uint32_t CStaticUnit::PlayBackCtrl(int32_t lResume) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  uint32_t session = uint32_t(m_lSession.load());
  uint32_t code = lResume != 0 ? ZOKA_RM_PlayStream(session, m_lSpeed.load()) : ZOKA_RM_PauseStream(session);
  if (code != 0) {
    WRITE_LOG("ChannelID[%d] PlayBackCtrl(%d) Error(%u).\n", m_lIndex, lResume, code);
    return 1;
  }
  return 0;
}

uint32_t CStaticUnit::GetPlayTime(uint32_t& ulTime) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  return ZQPLAYER_MANAGER()->GetPlayTime(port, &ulTime);
}

uint32_t CStaticUnit::SetNatParam(int32_t lNatMode, const std::string& strNatSession) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  return ZQPLAYER_MANAGER()->SetNatParam(port, uint32_t(lNatMode), strNatSession.c_str());
}

uint32_t CStaticUnit::SetPayloadType(int32_t lNum, const std::string& strText) {
  if (lNum > int32_t(kSdpEntries)) {
    WRITE_LOG("ChannelID[%d] Payload Type Num(%d) Is Invalid.\n", m_lIndex, lNum);
    return 1;
  }
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  PLAYER_PAYLOAD_INFO_S entries[kSdpEntries] = {};
  PLAYER_AUDIO_INFO_S aac{};
  bool hasAac = false;
  uint32_t count = UnitParsePayloadText(strText, lNum, entries, aac, hasAac);
  if (count == 0) {
    WRITE_LOG("ChannelID[%d] No Payload Record In The Text.\n", m_lIndex);
    return 2;
  }
  CZQPlayer* player = ZQPLAYER_MANAGER();
  uint32_t code = player->SetPayloadType(port, count, entries);
  if (code == 0 && hasAac) {
    WRITE_LOG("ucFrequencyIndex:[%d] \n", aac.ucSampleIndex);
    code = player->SetAudioInfo(port, &aac);
  }
  if (code != 0) WRITE_LOG("SetPayloadType Failed, Error(%u)\n", code);
  return code;
}

void CStaticUnit::EnablePtzCtrl(uint32_t ulBits) {
  m_bPtzEnable = (ulBits & 1) != 0;
  for (int32_t bit = 1; bit <= 9; ++bit) m_abPtzBits[bit] = (ulBits >> bit & 1) != 0;
}

uint32_t CStaticUnit::EnableDraw3DPosition(int32_t lEnable) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  if (DigitalZoomOn()) return 518;
  m_b3DPosEnable = lEnable != 0;
  if (lEnable == 0) m_b3DPosDragging = false;
  if (lEnable == 1) EnsureDrawCallback(port);
  return 0;
}

uint32_t CStaticUnit::EnableDigitalZoom(int32_t lEnable) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  if (m_b3DPosEnable) return 519;
  m_lZoomState = lEnable != 0 ? 1 : 0;
  // Waiting for a selection, or off: the whole picture is shown.
  uint32_t code = ZQPLAYER_MANAGER()->SetDigitalZoom(port, ZQ_HWND_NULL, nullptr);
  if (code != 0) WRITE_LOG("ChannelID[%d] SetDigitalZoom Error(%u).\n", m_lIndex, code);
  if (lEnable != 0) EnsureDrawCallback(port);
  return code;
}

// The marks of 3D positioning and zoom are drawn from the draw callback: register it once.
void CStaticUnit::EnsureDrawCallback(uint32_t ulPort) {
  if (!m_bDrawCbSet.exchange(true))
    ZQPLAYER_MANAGER()->SetDrawMediaDataCBEx(ulPort, DrawMediaDataCBF, reinterpret_cast<uintptr_t>(this));
}

bool CStaticUnit::HasPort(uint32_t& ulPort) const {
  int32_t port = m_lPort.load();
  if (port < 0) {
    WRITE_LOG("ChannelID[%d] Channel Port Is Invalid.\n", m_lIndex);
    return false;
  }
  ulPort = uint32_t(port);
  return true;
}

uint32_t CStaticUnit::StartPlay(int32_t lFluency) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  if (m_lPlayType == 1 || m_lPlayType == kPlayTypeRecordOnly) lFluency = 0;
  CZQPlayer* player = ZQPLAYER_MANAGER();
  player->SetPictureFluency(port, uint32_t(lFluency));
  if (m_lPlayType == kPlayTypeRecordOnly) return 0;  // recorded only: nothing is shown
  uint32_t code = player->StartPlay(port, Wnd());
  if (code != 0) {
    WRITE_LOG("ChannelID[%d] StartPlay Fail, Error(%u).\n", m_lIndex, code);
    return code;
  }
  m_bVideoShown = true;
  player->SetDrawMediaDataCBEx(port, DrawMediaDataCBF, reinterpret_cast<uintptr_t>(this));
  m_bDrawCbSet = true;
  return 0;
}

uint32_t CStaticUnit::StopPlay() {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  m_bVideoShown = false;
  m_lSpeed = kSpeedNormal;
  {
    std::lock_guard<std::mutex> lk(m_oPictureLock);
    m_lVideoWidth = m_lVideoHeight = 0;
  }
  CZQPlayer* player = ZQPLAYER_MANAGER();
  // Stopping joins the render thread, so no draw callback runs once it returns.
  uint32_t code = player->StopPlay(port, Wnd());
  if (code != 0) WRITE_LOG("ChannelID[%d] StopPlay Fail, Error(%u).\n", m_lIndex, code);
  if (m_bDrawCbSet) {
    player->SetDrawMediaDataCBEx(port, nullptr, reinterpret_cast<uintptr_t>(this));
    m_bDrawCbSet = false;
  }
  return code;
}

void CStaticUnit::ReattachVideo() {
  uint32_t port = 0;
  if (!m_bVideoShown || !HasPort(port)) return;
  CZQPlayer* player = ZQPLAYER_MANAGER();
  player->StopPlay(port, Wnd());
  player->SetDrawMediaDataCBEx(port, nullptr, reinterpret_cast<uintptr_t>(this));
  uint32_t code = player->StartPlay(port, Wnd());
  if (code != 0) {
    WRITE_LOG("ChannelID[%d] StartPlay Fail, Error(%u).\n", m_lIndex, code);
    m_bVideoShown = false;
    m_bDrawCbSet = false;
    return;
  }
  player->SetDrawMediaDataCBEx(port, DrawMediaDataCBF, reinterpret_cast<uintptr_t>(this));
}

void CStaticUnit::DrawMediaDataCBF(ZQHWND, ZQHDC hDc, uintptr_t ulUser, PLAYER_DRAW_INFO_S*) {
  if (!ulUser) return;
  reinterpret_cast<CStaticUnit*>(ulUser)->DrawRecMark(hDc);
  // The marks drawn over the picture (recording, motion alarm, drawing objects, zoom and 3D
  // rectangles) come with the features that set them.
}

void CStaticUnit::DrawRecMark(ZQHDC hDc) {
  if (!m_bRecMark || (plat::MonoMs() / 1000) % 2 == 0) return;
  ZQRECT client{};
  plat::WsGetClientRect(Wnd(), &client);
  // Arial of sqrt(width x height) / 3 tenths of a point, at 96 pixels an inch.
  double tenths = std::sqrt(double(client.right - client.left) * double(client.bottom - client.top)) / 3;
  ZQFONT font{"Arial", std::max(1, int32_t(tenths / 10 * 96 / 72)), 400};
  ZQDC_SelectFont(hDc, &font);
  ZQDC_SetBkMode(hDc, ZQ_TRANSPARENT);
  ZQDC_SetTextColor(hDc, kRecColour);
  ZQDC_TextOut(hDc, 3, 3, "REC", 3);
}

bool CStaticUnit::UsesDiskTimer() const { return !(m_lPlayType == kPlayTypeRecordOnly && !RtspOpen()); }

void CStaticUnit::PostDiskEvent(uint32_t ulCode) {
  PageEventError ev{m_lIndex, ulCode, 0, {}};
  PostToOwner(&ev, PAGE_MSG_ERROR);
}

uint32_t CStaticUnit::CheckRecordDisk(bool bPost) {
  std::string dir;
  if (m_lPlayType == kPlayTypeRecordOnly) {
    auto owner = Owner();
    dir = owner ? owner->RecordDir() : std::string();
  } else {
    std::lock_guard<std::mutex> lk(m_oRecordDirLock);
    dir = m_strRecordDir;
  }
  uint64_t free = FreeBytesFor(dir);
  if (bPost && free <= kDiskLowBytes && m_bDiskWarnArmed.exchange(false)) PostDiskEvent(kDiskWarning);
  if (free > kDiskLowBytes) m_bDiskWarnArmed = true;
  if (free > kDiskFullBytes) {
    m_bDiskFullArmed = true;
    return 0;
  }
  if (bPost && m_bDiskFullArmed.exchange(false)) PostDiskEvent(kDiskFull);
  return kDiskShort;
}

uint32_t CStaticUnit::StartRecord(const std::string& strPath, int32_t lFormat) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  CZQPlayer* player = ZQPLAYER_MANAGER();
  m_bDiskWarnArmed = m_bDiskFullArmed = true;
  player->SetRecordSize(port, uint32_t(COMRESOURCE_MANAGER()->GetValueLongCfg("recordsize")));
  if (m_lPlayType != kPlayTypeRecordOnly) {
    {
      std::lock_guard<std::mutex> lk(m_oRecordDirLock);
      m_strRecordDir = FolderOf(strPath);
    }
    uint32_t disk = CheckRecordDisk(false);
    if (disk != 0) {
      WRITE_LOG("ClearRecordDir Fail Err:%ld.\n", long(disk));
      return disk;
    }
  }
  uint32_t code = player->StartRecord(port, strPath.c_str(), uint32_t(lFormat), nullptr);
  if (code != 0) return code;
  if (m_lPlayType == kPlayTypeRecordOnly) {
    code = player->StopDecode(port);  // only recorded: nothing to decode
    if (code != 0) return code;
  } else {
    EnsureDrawCallback(port);
    m_bRecMark = true;
  }
  if (UsesDiskTimer()) plat::WsSetTimer(Wnd(), kRecordDiskTimer, kRecordDiskPeriodMs);
  m_bRecording = true;
  return 0;
}

uint32_t CStaticUnit::StopRecord() {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  if (UsesDiskTimer()) plat::WsKillTimer(Wnd(), kRecordDiskTimer);
  m_bRecMark = false;
  m_bRecording = false;
  return ZQPLAYER_MANAGER()->StopRecord(port);
}

uint32_t CStaticUnit::SetRendScale(int32_t lScale) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  {
    std::lock_guard<std::mutex> lk(m_oPictureLock);
    m_lRendScale = lScale;
  }
  CalcPictureRect();
  uint32_t code = ZQPLAYER_MANAGER()->SetRenderScale(port, Wnd(), uint32_t(lScale));
  if (code != 0) WRITE_LOG("ChannelID[%d] SetRenderScale Error(%u).\n", m_lIndex, code);
  return code;
}

uint32_t CStaticUnit::GetRendScale(uint32_t& ulScale) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  return ZQPLAYER_MANAGER()->GetRenderScale(port, Wnd(), &ulScale);
}

uint32_t CStaticUnit::SetPictureFluency(int32_t lMode) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  uint32_t code = ZQPLAYER_MANAGER()->SetPictureFluency(port, uint32_t(lMode));
  if (code != 0) WRITE_LOG("ChannelID[%d] SetPictureFluency Error(%u).\n", m_lIndex, code);
  return code;
}

uint32_t CStaticUnit::GetVideoInfo(cJSON* pJson, int32_t lResetLoss) {
  uint32_t port = 0;
  if (!HasPort(port)) return 1;
  CZQPlayer* player = ZQPLAYER_MANAGER();
  uint32_t width = 0, height = 0, rate = 0, bits = 0, recv = 0, loss = 0, video = 0, audio = 0;
  if (player->GetPictureSize(port, &width, &height) != 0) width = height = 0;
  if (player->GetFrameRate(port, &rate) != 0) rate = 0;
  if (player->GetBitRate(port, &bits) != 0) bits = 0;
  if (player->GetLostPacketRate(port, &recv, &loss) != 0) recv = loss = 0;
  if (player->GetEncodeType(port, &video, &audio) != 0)
    video = 2;  // H.264 when the player cannot say
  else if (lResetLoss == 0)
    player->ResetLostPacketRate(port);
  const struct {
    const char* pszName;
    uint32_t ulValue;
  } members[] = {{"ulWidth", width}, {"ulHeight", height}, {"ulFrameRate", rate}, {"ulBiteRate", bits},
                 {"ulRecv", recv},   {"ulLoss", loss},     {"ulEncodeType", video}};
  for (const auto& m : members) cJSON_AddNumberToObject(pJson, m.pszName, double(m.ulValue));
  return 0;
}

void CStaticUnit::UndoOpen() {
  uint32_t port = uint32_t(m_lPort.load());
  uint32_t code = m_lRecvMode == UNIT_RECV_PLAYER ? ZQPLAYER_MANAGER()->CloseNetStream(port)
                                                  : ZQPLAYER_MANAGER()->CloseInputStream(port);
  if (code != 0) WRITE_LOG("ChannelID[%d] Close Stream Error(%u) \n", m_lIndex, code);
  m_lRecvMode = UNIT_RECV_FED;
}

uint32_t CStaticUnit::CloseStream() {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  CZQPlayer* player = ZQPLAYER_MANAGER();
  uint32_t code = 0;
  std::lock_guard<std::mutex> lk(m_oStreamLock);
  if (m_bVideoShown) StopPlay();
  if (m_bRecording) StopRecord();
  if (m_bRtspOpen) {
    uint32_t session = TakeSession();
    uint32_t rc = ZOKA_RM_StopStream(session);
    if (rc != 0) WRITE_LOG("ChannelID[%d] ZOKA_RM_StopStream Error(%u) \n", m_lIndex, rc);
    code = m_lRecvMode == UNIT_RECV_PLAYER ? player->CloseNetStream(port) : player->CloseInputStream(port);
    if (code != 0) WRITE_LOG("ChannelID[%d] Close Stream Error(%u) \n", m_lIndex, code);
    m_bRtspOpen = false;
  } else {
    code = player->CloseNetStream(port);
  }
  m_bMotionAlarm = false;
  m_lRecvMode = UNIT_RECV_FED;
  if (m_lZoomState.exchange(0) != 0) ZQPLAYER_MANAGER()->SetDigitalZoom(port, ZQ_HWND_NULL, nullptr);
  m_b3DPosEnable = m_b3DPosDragging = false;
  EnablePtzCtrl(0);
  Invalidate();
  return code;
}
