/*
 * Runs one pane of a player window: it turns window events into page messages and player calls,
 * and it opens, shows, records and closes the pane's stream. Media reaches the player either on a
 * port the player opens itself or through InputMediaData, which matches the RTSP session to the
 * pane. The render thread calls back to draw the marks, so zoom, 3D positioning and draw objects
 * sit under m_oDrawLock. Locks nest in one direction: m_oStreamLock before m_oFeedLock or
 * m_oDrawLock, and m_oDrawLock before m_oPictureLock. A pane is opened before StartPlay, and
 * CloseStream puts its modes back for the next stream.
 */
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
  // Built on first use. The entries are weak, so a session left in the map does not keep its pane
  // alive; FindBySession then gets an expired pointer and returns null.
  static CLockMap<uint32_t, std::weak_ptr<CStaticUnit>> s_oMap;
  return s_oMap;
}

// Set just around ZOKA_RM_StartStreamV2. A callback that runs on the same thread before that call
// returns has no registered session number to look up yet, and finds its pane through
// StartingOnThisThread instead.
thread_local std::weak_ptr<CStaticUnit> t_pStarting;

constexpr uint32_t kPacketSlots = 3000;
constexpr int32_t kPlayTypeLive = 0;
constexpr int32_t kPlayTypeRecordOnly = 2;
constexpr int32_t kSpeedNormal = RM_SCALE_1;
// Sizes the payload arrays on the stack and bounds the parser, so a caller of UnitParsePayloadText
// must pass room for the smaller of lNum and this many entries.
constexpr uint32_t kSdpEntries = 8;
// The key given to WsSetTimer; OnEvent compares it with the key of WM_TIMER and leaves other
// timers unhandled.
constexpr uint32_t kRecordDiskTimer = 16;
constexpr uint32_t kRecordDiskPeriodMs = 200;
constexpr uint64_t kDiskLowBytes = 524288000;   // 500 MiB: the warning
constexpr uint64_t kDiskFullBytes = 104857600;  // 100 MiB: recording cannot go on
// This code is returned to whoever asked CheckRecordDisk; the two below it are posted to the page
// as error events.
constexpr uint32_t kDiskShort = 671;
constexpr uint32_t kDiskWarning = 670;
constexpr uint32_t kDiskFull = 685;
// Red: the lowest byte of the colour is the red part, as in the badge of DrawMotionIcon.
constexpr ZQCOLORREF kRecColour = 0x0000FF;

bool IsUdpTrans(int32_t lTransProtl) { return lTransProtl == UNIT_TRANS_RTP_UDP || lTransProtl == UNIT_TRANS_TS_UDP; }

// The RTSP library's stream type for a page transport, or -1 for none.
int32_t StreamTypeOf(int32_t lTransProtl) {
  // The page's transport number is the index into this table, so the order of the entries is part
  // of the page's interface. The bounds test must stay in step with it, which the sizeof
  // expression does by itself.
  static const int32_t kTypes[] = {RM_STREAM_RTP_UDP, RM_STREAM_RTP_TCP, RM_STREAM_KORVANE1, RM_STREAM_TS_TCP,
                                   RM_STREAM_TS_UDP};
  if (lTransProtl < 0 || lTransProtl >= int32_t(sizeof kTypes / sizeof kTypes[0])) return -1;
  return kTypes[lTransProtl];
}

// The folder part of a path: up to its last separator, or the whole path without one.
std::string FolderOf(const std::string& strPath) {
  // Both separators are accepted, so "rec/day\\a.mp4" gives "rec/day". A bare file name is
  // returned whole.
  size_t cut = strPath.find_last_of("/\\");
  return cut == std::string::npos ? strPath : strPath.substr(0, cut);
}

// The free space of the file system a folder will be on (the recording makes the folder); a
// file system that cannot be asked counts as full.
uint64_t FreeBytesFor(const std::string& strFolder) {
  uint64_t bytes = 0;
  return plat::DiskFreeBytes(strFolder, bytes) ? bytes : 0;
}

}  // namespace

// Translates the RTSP library's payload code into the player's pair of media kind and encode type.
// In the table, kind 1 holds the audio codes and kind 0 the video ones: RM_PAYLOAD_AAC becomes 1
// and 2, RM_PAYLOAD_H264 becomes 0 and 2. A code missing from the table keeps the zeros of the
// initialiser, while its payload number and clock rate are still passed on.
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
  // Neither p nor lValue is touched unless the whole field is good, so a caller can stop at the
  // first failure without undoing anything.
  size_t len = std::strlen(pszName);
  if (std::strncmp(p, pszName, len) != 0) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno and does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  long long v = std::strtoll(p + len, &end, 10);
  // No digits, overflow of long long and values outside 32 bits are all refused, so the cast below
  // cannot change the number.
  if (end == p + len || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  lValue = int32_t(v);
  p = end;
  return true;
}

}  // namespace

// Reads records such as "PayloadType:96,Type:1,EncodeType:2,SampleRate:48000,Config:4496", in this
// field order, and returns how many were read whole. It stops at lNum, at kSdpEntries, at the end
// of the text or at the first bad record; what was read before a bad record stays valid. A zero or
// negative lNum gives 0.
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
    // Text between the Config number and the next separator is skipped. The separator is two
    // characters, hence the step of 2; one at the very end leaves pos at the text's size and ends
    // the loop.
    size_t sep = strText.find(kSeparator, pos);
    if (sep == std::string::npos) break;
    pos = sep + 2;
  }
  // Kind 1 with encode type 2 is AAC, as in the table of UnitPayloadOf. The last whole record
  // decides: an AAC record followed by a video record yields no audio information.
  if (count > 0 && type == 1 && encode == 2) {
    stAac = PLAYER_AUDIO_INFO_S{};
    // The config holds, from the top of 16 bits, five bits of object type, four of sampling index
    // and four of channels. For 4496: 4496 >> 11 is 2, 4496 >> 7 & 15 is 3, and 4496 >> 3 & 15 is
    // 2, which is AAC LC at 48 kHz in stereo.
    stAac.ucObjectType = uint8_t(uint32_t(config) >> 11 & 31);
    stAac.ucSampleIndex = uint8_t(uint32_t(config) >> 7 & 15);
    stAac.ucChannels = uint8_t(uint32_t(config) >> 3 & 15);
    bHasAac = true;
  }
  return count;
}

// Reverse scales are listed one by one instead of being told by sign or range. A scale missing
// from the list counts as forward, so a new reverse scale must be added here for PlaySpeed to set
// the player's reverse flag.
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

// Gives the part of the client that the picture covers, for the mouse tests, the zoom and the draw
// area. Scale 0, any scale other than 1 and 2, an unknown video size or an empty client give the
// whole client.
ZQRECT UnitPictureRect(int32_t lClientWidth, int32_t lClientHeight, int32_t lRendScale, int32_t lVideoWidth,
                       int32_t lVideoHeight) {
  ZQRECT rc{0, 0, lClientWidth, lClientHeight};
  if (lRendScale == 0 || lVideoWidth <= 0 || lVideoHeight <= 0 || lClientWidth <= 0 || lClientHeight <= 0)
    return rc;
  // Products of two 32-bit sizes are compared below, so the arithmetic is done in 64 bits.
  int64_t cw = lClientWidth, ch = lClientHeight, vw = lVideoWidth, vh = lVideoHeight;
  if (lRendScale == 1) {
    // Comparing cross products avoids dividing for the aspect ratio. Client 1000x500 with video
    // 1920x1080: 1080000 > 960000, so bars go left and right; the width is 500 * 1920 / 1080
    // rounded up to 889, left is 55 and right is 945. Taking right from left keeps both bars
    // equal.
    if (cw * vh > vw * ch) {  // the client is wider than the picture
      int64_t width = (ch * vw + vh - 1) / vh;
      rc.left = int32_t((cw - width) / 2);
      rc.right = int32_t(cw - rc.left);
    } else {
      // Bars above and below. Client 800x600 with video 1920x1080: the height is 800 * 1080 / 1920
      // = 450, so top is 75 and bottom is 525.
      int64_t height = (cw * vh + vw - 1) / vw;
      rc.top = int32_t((ch - height) / 2);
      rc.bottom = int32_t(ch - rc.top);
    }
  } else if (lRendScale == 2) {
    // Actual size, centred, each side on its own: 640x480 in 800x600 gives 80, 60, 720, 540. A
    // side on which the video is as large as the client or larger keeps the full client side.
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

namespace {

// The rate of a point inside an edge cell: steps of a ninth (plus one) of the cell's side,
// counting up from 1 along the side, or down from 9 when bDown.
int32_t EdgeRate(int32_t lFrom, int32_t lSide, int32_t lAt, bool bDown) {
  // The added one keeps the step above zero for sides under 9 pixels. Side 200 gives a step of 23;
  // a point 50 pixels in has index 2, so the rate is 3 counting up or 7 counting down.
  int32_t step = lSide / 9 + 1;
  int32_t index = std::clamp((lAt - lFrom) / step, 0, 8);
  return bDown ? 9 - index : index + 1;
}

// The rate of a point inside a corner cell from its distances to the cell's inner edges.
int32_t CornerRate(int64_t llDx, int64_t llDy, int64_t llWidth, int64_t llHeight) {
  // The mean of the two relative distances, scaled to nine steps. In a cell of 200x100 the
  // distances 100 and 50 give 20000 * 9 / 40000 + 1 = 5; the far corner gives 10 and is cut to 9.
  if (llWidth <= 0 || llHeight <= 0) return 5;
  int64_t rate = (llDx * llHeight + llWidth * llDy) * 9 / (2 * llWidth * llHeight) + 1;
  return int32_t(std::clamp<int64_t>(rate, 1, 9));
}

}  // namespace

// Splits the picture into four by four cells and returns a direction laid out like a numeric
// keypad: 7, 8, 9 along the top, 4 and 6 at the sides, 1, 2, 3 at the bottom. The four middle
// cells, and cells whose switch bit is off, give 5 with rate 1. The rate grows toward the
// picture's outer rim. With a picture of 800x600 and bit 4 set, the point (100, 250) gives
// direction 4 and rate 5.
int32_t UnitPtzDirection(const ZQRECT& rcPicture, uint32_t ulBits, int32_t lX, int32_t lY, int32_t& lRate) {
  lRate = 1;
  int32_t cw = (rcPicture.right - rcPicture.left) / 4, ch = (rcPicture.bottom - rcPicture.top) / 4;
  if (cw <= 0 || ch <= 0) return 5;  // no grid on a picture of no size
  int32_t col = std::clamp((lX - rcPicture.left) / cw, 0, 3);
  int32_t row = std::clamp((lY - rcPicture.top) / ch, 0, 3);
  // The cell's rectangle; the last row and column reach the picture's edges.
  int32_t a = rcPicture.left + col * cw, c = col == 3 ? rcPicture.right : a + cw;
  int32_t b = rcPicture.top + row * ch, d = row == 3 ? rcPicture.bottom : b + ch;
  int32_t x = std::clamp(lX, a, c), y = std::clamp(lY, b, d);
  // The cells in the order they are tried: row and column (-1: the two middle ones), the
  // switch bit, the direction, and how the rate grows.
  enum Rate { kUp, kDown, kCorner };
  static const struct {
    int32_t lRow, lCol, lBit, lDirection;
    Rate eRate;
  } kCells[] = {{0, 0, 6, 7, kCorner},  {0, -1, 7, 8, kDown}, {0, 3, 8, 9, kCorner}, {-1, 0, 4, 4, kDown},
                {-1, 3, 5, 6, kUp},     {3, 0, 1, 1, kCorner}, {3, -1, 2, 2, kUp},   {3, 3, 3, 3, kCorner}};
  // Row or column -1 in the table stands for index 1 or 2, so one entry covers both middle cells
  // of an edge.
  auto matches = [](int32_t want, int32_t at) { return want == -1 ? at == 1 || at == 2 : want == at; };
  for (const auto& cell : kCells) {
    if (!matches(cell.lRow, row) || !matches(cell.lCol, col) || (ulBits >> cell.lBit & 1) == 0) continue;
    bool vertical = cell.lCol == -1;  // the top and bottom edges count along y
    if (cell.eRate != kCorner) {
      lRate = vertical ? EdgeRate(b, d - b, y, cell.eRate == kDown) : EdgeRate(a, c - a, x, cell.eRate == kDown);
    } else {
      // Distances from the cell's inner edges, toward the picture's centre.
      int64_t dx = col == 0 ? c - x : x - a, dy = row == 0 ? d - y : y - b;
      lRate = CornerRate(dx, dy, c - a, d - b);
    }
    return cell.lDirection;
  }
  return 5;
}

// Packs a point as ten-thousandths of the client, y in the high 16 bits and x in the low ones.
// (400, 150) in a client of 800x600 becomes x 5000 and y 2500. An empty client returns false,
// which also prevents the division by zero.
bool UnitFisheyePoint(const ZQRECT& rcClient, int32_t lX, int32_t lY, bool bClamp, uint32_t& ulPoint) {
  int64_t width = int64_t(rcClient.right) - rcClient.left, height = int64_t(rcClient.bottom) - rcClient.top;
  if (width <= 0 || height <= 0) return false;
  int64_t x = int64_t(lX) * 10000 / width, y = int64_t(lY) * 10000 / height;
  // Moves can arrive from outside the client while the mouse is captured. Clamping keeps them in
  // range and off 0, the point that OnMouseLeave sends to say the mouse has gone.
  if (bClamp) x = std::clamp<int64_t>(x, 1, 9999), y = std::clamp<int64_t>(y, 1, 9999);
  ulPoint = (uint32_t(uint16_t(y)) << 16) | uint16_t(x);
  return true;
}

// Describes a finished 3D drag relative to the picture; the caller owns the returned object.
cJSON* Unit3DPositionJson(const ZQRECT& rcPicture, ZQPOINT ptStart, ZQPOINT ptEnd) {
  int32_t dx = std::abs(ptEnd.x - ptStart.x), dy = std::abs(ptEnd.y - ptStart.y);
  // Up to 2 pixels of travel on both axes counts as a click, 4355. Otherwise a drag that ends
  // lower than it began is 4353, and one that ends higher or level is 4354. From (200, 100) to
  // (300, 200) it is 4353, and with the picture's left edge at 100 lMidPointX is 250 - 100 = 150.
  int32_t type = dx <= 2 && dy <= 2 ? 4355 : ptEnd.y > ptStart.y ? 4353 : 4354;
  const struct {
    const char* pszName;
    int32_t lValue;
  } members[] = {{"lVideoWidth", rcPicture.right - rcPicture.left},
                 {"lVideoHeight", rcPicture.bottom - rcPicture.top},
                 {"lRectWidth", dx},
                 {"lRectHeight", dy},
                 {"lMidPointX", std::abs((ptEnd.x + ptStart.x) / 2 - rcPicture.left)},
                 {"lMidPointY", std::abs((ptEnd.y + ptStart.y) / 2 - rcPicture.top)},
                 {"lPtzZoomType", type}};
  cJSON* json = cJSON_CreateObject();
  for (const auto& m : members) cJSON_AddNumberToObject(json, m.pszName, m.lValue);
  return json;
}

CStaticUnit::CStaticUnit(ZQCOLORREF clrFocus, ZQCOLORREF clrUnfocus, ZQCOLORREF clrBk)
    : m_clrFocus(clrFocus), m_clrUnfocus(clrUnfocus), m_clrBk(clrBk) {}

void CStaticUnit::SetOwner(const std::weak_ptr<CPlayerDlg>& pOwner, int32_t lIndex) {
  m_pOwner = pOwner;
  m_lIndex = lIndex;
}

// The owner is held weakly, so a message for a player window that is already gone is dropped.
void CStaticUnit::PostToOwner(const void* pRecord, int32_t lMsgType) {
  if (auto owner = Owner()) owner->PostMsgToWeb(pRecord, lMsgType);
}

// ---------------------------------------------------------------- the window

bool CStaticUnit::CreateWndOnUi() {
  // Returns false when the owner or its window is missing, or when the window layer refuses. The
  // failure is posted to the page as well, provided the owner still exists.
  auto owner = Owner();
  ZQHWND parent = owner ? owner->Wnd() : ZQ_HWND_NULL;
  ZQHWND wnd = ZQ_HWND_NULL;
  if (parent) {
    plat::WsCreate params;
    params.hParent = parent;
    params.ulStyle = plat::kWsVisible | plat::kWsBorder;
    params.ulBackground = m_clrBk;
    // The handler keeps a weak pointer: a strong one would tie the pane's life to its own window.
    // Events that come after the pane has gone are reported as not handled.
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
  // The exchange takes the handle out in one step, so a second call finds none and the window is
  // destroyed once.
  ZQHWND wnd = m_hWnd.exchange(ZQ_HWND_NULL);
  if (wnd) plat::WsDestroyWindow(wnd);
}

void CStaticUnit::DestroyWnd() { SendWndCtrl(WND_CTRL_DESTROY_UNIT, this); }

void CStaticUnit::Invalidate() {
  if (ZQHWND wnd = Wnd()) plat::WsInvalidate(wnd, true);
}

// Returns whether the event was handled. While video is shown the background is not erased, since
// that would flicker over the player's picture; the focus frame is left out when the owner lays
// out a single pane.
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
    case plat::WM_KEYDOWN: case plat::WM_KEYUP:
      OnKey(ev.ulMsg, ev.ulKey);
      return true;
    default:
      return OnMouse(ev);
  }
}

// ---------------------------------------------------------------- mouse and keys

bool CStaticUnit::OnMouse(const plat::WsEvent& ev) {
  switch (ev.ulMsg) {
    case plat::WM_LBUTTONDOWN: OnLButtonDown(ev.lX, ev.lY, ev.ulFlags); break;
    case plat::WM_LBUTTONUP: OnLButtonUp(ev.lX, ev.lY, ev.ulFlags); break;
    case plat::WM_LBUTTONDBLCLK: OnLButtonDblClk(ev.lX, ev.lY); break;
    case plat::WM_RBUTTONDOWN: OnRButtonDown(ev.lX, ev.lY); break;
    case plat::WM_MOUSEMOVE: OnMouseMove(ev.lX, ev.lY, ev.ulFlags); break;
    case plat::WM_MOUSEWHEEL: OnMouseWheel(ev.lX, ev.lY, ev.lDelta, ev.ulFlags); break;
    case plat::WM_MOUSELEAVE: OnMouseLeave(); return true;
    default: return false;
  }
  // The window layer has no cursor message of its own: the cursor is chosen after each one.
  ZQPOINT pt{ev.lX, ev.lY};
  if (ev.ulMsg == plat::WM_MOUSEWHEEL) plat::WsScreenToClient(Wnd(), &pt);
  plat::WsSetCursor(Wnd(), ChooseCursor(pt.x, pt.y));
  return true;
}

void CStaticUnit::OnKey(uint32_t ulMsg, uint32_t ulVk) {
  // The key is posted with the index of the selected pane, which need not be this one. Escape is
  // held back on key down only; its key up still goes to the page.
  auto owner = Owner();
  if (!owner) return;
  if (ulMsg == plat::WM_KEYDOWN) {
    // The player window sees its panes' keys first: it leaves full screen on Escape and tells
    // the page of that key itself.
    owner->PreTranslateKey(ulVk);
    if (ulVk == plat::VK_ESCAPE) return;
  }
  PageEventKey ev{owner->Selected(), int32_t(ulMsg), int32_t(ulVk)};
  owner->PostMsgToWeb(&ev, PAGE_MSG_KEY);
}

void CStaticUnit::PostMouse(int32_t lAct, int32_t lButton, int32_t lPos, int32_t lRate) {
  PageEventMouse ev{m_lIndex, lAct, lButton, lPos, lRate};
  PostToOwner(&ev, PAGE_MSG_MOUSE);
}

// Takes over pJson: once PostMsgToWeb returns 0 the object belongs to the receiver, in any other
// case it is deleted here. Callers must not use it afterwards.
void CStaticUnit::PostJson(cJSON* pJson, int32_t lMsgType) {
  auto owner = Owner();
  if (!owner || owner->PostMsgToWeb(pJson, lMsgType) != 0) cJSON_Delete(pJson);
}

// The window rectangle is relative to the parent, so its corner is converted through the parent's
// client area and the size is added again. lGrow widens the right and bottom edges alone.
ZQRECT CStaticUnit::ScreenRect(int32_t lGrow) const {
  ZQHWND wnd = Wnd();
  ZQRECT rc{};
  plat::WsGetWindowRect(wnd, &rc);
  ZQPOINT origin{rc.left, rc.top};
  plat::WsClientToScreen(plat::WsGetParent(wnd), &origin);
  return ZQRECT{origin.x, origin.y, origin.x + rc.right - rc.left + lGrow, origin.y + rc.bottom - rc.top + lGrow};
}

void CStaticUnit::CaptureAndClip(int32_t lGrow) {
  plat::WsSetCapture(Wnd());
  ZQRECT rc = ScreenRect(lGrow);
  plat::WsClipCursor(&rc);
}

// Returns 0 when PTZ does not apply (zoom on, PTZ off or 3D positioning on) and 5 when it applies
// but the point has no direction. It also stores the rate that later mouse messages send. It takes
// m_oDrawLock through DigitalZoomOn, so it must not be called with that lock held.
int32_t CStaticUnit::GetPtzDirection(int32_t lX, int32_t lY) {
  if (DigitalZoomOn() || !m_bPtzEnable || m_b3DPosEnable) return 0;
  uint32_t bits = 0;
  for (int32_t bit = 1; bit <= 9; ++bit) bits |= uint32_t(m_abPtzBits[bit].load()) << bit;
  int32_t rate = 1;
  int32_t direction = UnitPtzDirection(PictureRect(), bits, lX, lY, rate);
  m_lPtzRate = rate;
  return direction;
}

void CStaticUnit::OnLButtonDown(int32_t lX, int32_t lY, uint32_t ulFlags) {
  auto owner = Owner();
  // Read before SelectUnit changes it: a click that merely selects the pane must not also start a
  // 3D drag.
  bool wasSelected = owner && owner->Selected() == m_lIndex;
  if (owner) owner->SelectUnit(m_lIndex);
  int32_t direction = GetPtzDirection(lX, lY);
  // Kept for the release, which reports the direction of the press even when the mouse has moved
  // to another cell.
  m_lPtzPos = direction;
  PostMouse(int32_t(plat::WM_LBUTTONDOWN), 1, direction, m_lPtzRate);
  plat::WsSetCapture(Wnd());
  FisheyeMouse(plat::WM_LBUTTONDOWN, ulFlags, lX, lY, 0);
  ZQRECT picture = PictureRect();
  bool outside = lX < picture.left || lX >= picture.right || lY < picture.top || lY >= picture.bottom;
  int32_t scale = RendScale();
  // A press on the bars around the picture starts no drag. Clearing m_bAcceptUp makes OnLButtonUp
  // release the capture and stop there. At scale 0 the picture fills the client and the test is
  // skipped.
  if (scale != 0 && outside) {
    m_bAcceptUp = false;
    return;
  }
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  if (m_pDigitalZoom && m_pDigitalZoom->State() != ZOOM_OFF) {
    CaptureAndClip(0);
    m_pDigitalZoom->OnLButtonDown(lX, lY);
  }
  if (m_b3DPosEnable && wasSelected) {
    CaptureAndClip(0);
    m_pt3DStart = ZQPOINT{lX, lY};
    m_rc3D = ZQRECT{lX, lY, lX, lY};
    m_b3DPosDragging = true;
  }
  if (!MouseDraws()) return;
  // One pixel more right and down, so that the area's far edges can be reached.
  CaptureAndClip(1);
  m_pDrawManager->OnLButtonDown(ZQPOINT{lX, lY});
  // In draw style 0 a press can pick another object; the page is told then, so that it can follow
  // the selection.
  if (m_lDrawStyle == 0 && m_pDrawManager->TakeSelectionChanged())
    PostDraw(PAGE_MSG_DRAW_IDENTIFIED, m_pDrawManager->CurType(), m_pDrawManager->CurNum(), 0, nullptr);
}

// Reads m_pDrawManager, so the caller must hold m_oDrawLock. Style 1 draws with the mouse whatever
// m_lMouseEnable says; style 0 needs it to be 1.
bool CStaticUnit::MouseDraws() const {
  return m_lDrawEnable != 0 && m_pDrawManager && (m_lDrawStyle == 1 || (m_lDrawStyle == 0 && m_lMouseEnable == 1));
}

// pJson is handed over in the same way as in PostJson, also on failure. It may be null, which
// cJSON_Delete ignores.
void CStaticUnit::PostDraw(int32_t lMsgType, int32_t lType, int32_t lNum, int32_t lStatus, cJSON* pJson) {
  PageEventDraw ev{uint32_t(lType), uint32_t(lNum), lStatus, pJson};
  auto owner = Owner();
  if (!owner || owner->PostMsgToWeb(&ev, lMsgType) != 0) cJSON_Delete(pJson);
}

void CStaticUnit::OnLButtonUp(int32_t lX, int32_t lY, uint32_t ulFlags) {
  plat::WsReleaseCapture();
  plat::WsClipCursor(nullptr);
  // The exchange reads the mark of a press outside the picture and clears it for the next press.
  if (!m_bAcceptUp.exchange(true)) return;
  bool zoomChanged = false;
  cJSON* position = nullptr;
  // Brings the picture rectangle up to date before the drag is measured against it. It has to
  // happen before the lock below, because CalcPictureRect takes m_oDrawLock itself and std::mutex
  // is not recursive.
  if (m_b3DPosDragging && m_b3DPosEnable) CalcPictureRect();
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    if (m_pDigitalZoom && m_pDigitalZoom->State() != ZOOM_OFF) zoomChanged = m_pDigitalZoom->OnLButtonUp();
    if (m_b3DPosDragging && m_b3DPosEnable) {
      position = Unit3DPositionJson(PictureRect(), m_pt3DStart, ZQPOINT{lX, lY});
      m_rc3D = ZQRECT{};
      m_b3DPosDragging = false;
    }
    if (m_lDrawEnable != 0 && m_pDrawManager) {
      CZQDrawManager& mgr = *m_pDrawManager;
      bool changed = mgr.OnLButtonUp(ZQPOINT{lX, lY}) == 1;
      // Remembered for a following double click, which maximises the pane only if the flag is set.
      m_bClickFree = changed;
      int32_t type = mgr.CurType(), num = mgr.CurNum();
      if (m_lDrawStyle == 1) {
        PostDraw(PAGE_MSG_DRAW_IDENTIFIED, type, num, 0, nullptr);
      } else if (changed) {
        cJSON* json = cJSON_CreateObject();
        mgr.GetDrawObjParam(num, type, json);
        PostDraw(PAGE_MSG_DRAW_CHANGED, type, num, 0, json);
      }
    }
  }
  // ApplyZoom locks m_oDrawLock, so the change is noted inside the block and applied after it.
  if (zoomChanged) ApplyZoom();
  if (position) PostJson(position, PAGE_MSG_DRAW_JSON);
  FisheyeMouse(plat::WM_LBUTTONUP, ulFlags, lX, lY, 0);
  int32_t direction = m_lPtzPos.load();
  // The centre, 5, is reported as 0 on release, whereas the press reports it as 5.
  PostMouse(int32_t(plat::WM_LBUTTONUP), 1, direction == 5 ? 0 : direction, m_lPtzRate);
}

void CStaticUnit::OnLButtonDblClk(int32_t lX, int32_t lY) {
  auto owner = Owner();
  if (!owner) return;
  bool drawOn = false;
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    if (MouseDraws()) {
      CaptureAndClip(0);
      CZQDrawBase* drawing = m_pDrawManager->DrawingObject();
      // While an object is being drawn a double click belongs to the drawing; it counts as a free
      // click only if UndoPoint returns 1 or no object is in progress. Otherwise the pane is
      // neither reported nor maximised.
      m_bClickFree = drawing ? drawing->UndoPoint(ZQPOINT{lX, lY}) == 1 : true;
    }
    drawOn = m_lDrawEnable != 0 && m_pDrawManager;
  }
  if (drawOn) CalcPictureRect();
  if (!m_bClickFree) return;
  int32_t direction = GetPtzDirection(lX, lY);
  m_lPtzPos = direction;
  // Sent before the layout changes, so the button field tells whether the window was in full
  // screen when the click came: 1 if so, 0 if not.
  PostMouse(int32_t(plat::WM_LBUTTONDBLCLK), owner->InFullScreen() ? 1 : 0, direction, m_lPtzRate);
  owner->ToggleMaxUnit();
  owner->LayoutPlayUnits();
}

void CStaticUnit::OnRButtonDown(int32_t lX, int32_t lY) {
  bool unzoomed = false;
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    // The right button undoes: it leaves the zoomed view and cancels the object being drawn, then
    // reports the press without direction or rate.
    unzoomed = m_pDigitalZoom && m_pDigitalZoom->Unzoom();
    if (MouseDraws())
      if (CZQDrawBase* drawing = m_pDrawManager->DrawingObject()) drawing->CancelDraw(ZQPOINT{lX, lY});
  }
  if (unzoomed) ApplyZoom();
  PostMouse(int32_t(plat::WM_RBUTTONDOWN), 2, 0, 0);
}

void CStaticUnit::OnMouseMove(int32_t lX, int32_t lY, uint32_t ulFlags) {
  uint32_t port = 0;
  bool unknownSize = false;
  {
    std::lock_guard<std::mutex> lk(m_oPictureLock);
    unknownSize = m_lVideoWidth == 0 || m_lVideoHeight == 0;
  }
  // The picture size is unknown until the player has decoded something, so each move asks again
  // until it is there. GetPictureSize fills width then height, but SetVideoSize takes height
  // first.
  if (unknownSize && m_bVideoShown && m_lPort.load() >= 0) {
    port = uint32_t(m_lPort.load());
    uint32_t width = 0, height = 0;
    if (ZQPLAYER_MANAGER()->GetPictureSize(port, &width, &height) == 0)
      SetVideoSize(int32_t(height), int32_t(width));
  }
  if (m_bPtzEnable) m_lWheelCursor = kWheelCursorNone;
  ZQRECT picture = PictureRect();
  int32_t scale = RendScale();
  bool zoomChanged = false;
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    if (m_pDigitalZoom && m_pDigitalZoom->State() != ZOOM_OFF) {
      zoomChanged = m_pDigitalZoom->OnMouseMove(lX, lY);
      if (scale != 0) m_pDigitalZoom->ClipSelection(picture);
    }
    if (m_b3DPosDragging) {
      // The corners are sorted so that a drag in any direction gives a proper rectangle: from
      // (300, 200) to (100, 250) it is 100, 200, 300, 250. With bars around the picture it is then
      // cut to the picture.
      ZQRECT rc{std::min(lX, m_pt3DStart.x), std::min(lY, m_pt3DStart.y), std::max(lX, m_pt3DStart.x),
                std::max(lY, m_pt3DStart.y)};
      if (scale != 0) {
        rc.left = std::clamp(rc.left, picture.left, picture.right);
        rc.right = std::clamp(rc.right, picture.left, picture.right);
        rc.top = std::clamp(rc.top, picture.top, picture.bottom);
        rc.bottom = std::clamp(rc.bottom, picture.top, picture.bottom);
      }
      m_rc3D = rc;
    }
    if (MouseDraws()) {
      m_pDrawManager->OnMouseMove(ZQPOINT{lX, lY});
      // The exchange lets one report through and holds back the rest, as a drag brings a stream of
      // moves.
      if (m_pDrawManager->Moved() && !m_bDrawMoveReported.exchange(true))
        PostDraw(PAGE_MSG_DRAW_STATE, m_pDrawManager->CurType(), m_pDrawManager->CurNum(), 0, nullptr);
    }
  }
  if (zoomChanged) ApplyZoom();
  // A leave notice is asked for once; OnMouseLeave clears m_bTracking, so the next move in the
  // pane asks again.
  if (m_bFishEye && !m_bTracking) m_bTracking = plat::WsTrackMouseLeave(Wnd());
  FisheyeMouse(plat::WM_MOUSEMOVE, ulFlags, lX, lY, 0);
}

void CStaticUnit::OnMouseLeave() {
  m_bTracking = false;
  if (!m_bFishEye) return;
  uint32_t port = 0;
  if (!HasPort(port)) return;
  // The point 0 tells the player the mouse has gone: its drag ends.
  ZQPLAYER_MANAGER()->OnMouseMove(port, 0, 0);
  ZQPLAYER_MANAGER()->OnLButtonUp(port, 0, 0);
}

// Passes the mouse to the player's fisheye view. Only moves are clamped to the client. The fisheye
// flag is tested first, because HasPort writes a log line for a pane without a port.
void CStaticUnit::FisheyeMouse(uint32_t ulMsg, uint32_t ulFlags, int32_t lX, int32_t lY, int32_t lDelta) {
  if (!m_bFishEye) return;
  ZQRECT client{};
  uint32_t port = 0, point = 0;
  if (!plat::WsGetClientRect(Wnd(), &client) ||
      !UnitFisheyePoint(client, lX, lY, ulMsg == plat::WM_MOUSEMOVE, point) || !HasPort(port))
    return;
  uint32_t code = 0;
  const char* name = "";
  switch (ulMsg) {
    case plat::WM_LBUTTONDOWN: code = ZQPLAYER_MANAGER()->OnLButtonDown(port, ulFlags, point), name = "OnLButtonDown"; break;
    case plat::WM_LBUTTONUP: code = ZQPLAYER_MANAGER()->OnLButtonUp(port, ulFlags, point), name = "OnLButtonUp"; break;
    case plat::WM_MOUSEMOVE: code = ZQPLAYER_MANAGER()->OnMouseMove(port, ulFlags, point), name = "OnMouseMove"; break;
    default: code = ZQPLAYER_MANAGER()->OnMouseWheel(port, ulFlags, int16_t(lDelta), point), name = "OnMouseWheel"; break;
  }
  if (code != 0) WRITE_LOG("ChannelID[%d-%u] ZQPLAYER_MANAGER()->%s Fail, Error(%u)\n", m_lIndex, port, name, code);
}

void CStaticUnit::OnMouseWheel(int32_t lScreenX, int32_t lScreenY, int32_t lDelta, uint32_t ulFlags) {
  // The wheel's point comes in screen coordinates: the tests below are on the client.
  ZQPOINT pt{lScreenX, lScreenY};
  ZQRECT client{};
  if (!plat::WsScreenToClient(Wnd(), &pt) || !plat::WsGetClientRect(Wnd(), &client)) return;
  ZQRECT picture = PictureRect();
  auto inside = [&pt](const ZQRECT& rc) {
    return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
  };
  if (!inside(client) || !inside(picture)) return;
  bool zoomOn = DigitalZoomOn();
  bool wheelBit = m_abPtzBits[9].load();
  uint64_t now = plat::MonoMs();
  // The page gets at most one wheel message in 100 ms, while zoom and fisheye below see each
  // notch. Notches at 0, 40, 90 and 120 ms are posted at 0 and 120. m_bWheelSent lets the first
  // one through whatever the clock says.
  if (!m_bWheelSent || now - m_ulLastWheelTick >= 100) {
    m_bWheelSent = true;
    m_ulLastWheelTick = now;
    int32_t button = wheelBit ? (lDelta > 0 ? kWheelCursorIn : kWheelCursorOut) : 0;
    PostMouse(int32_t(plat::WM_MOUSEWHEEL), button, m_bPtzEnable && !zoomOn ? 5 : 0, 1);
  }
  bool zoomChanged = false;
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    if (m_pDigitalZoom && m_pDigitalZoom->State() != ZOOM_OFF) zoomChanged = m_pDigitalZoom->OnMouseWheel(lDelta);
  }
  if (zoomChanged) ApplyZoom();
  if (m_bPtzEnable && !zoomOn && !m_b3DPosEnable && wheelBit)
    m_lWheelCursor = lDelta > 0 ? kWheelCursorIn : kWheelCursorOut;
  if (lDelta != 0) FisheyeMouse(plat::WM_MOUSEWHEEL, ulFlags, pt.x, pt.y, lDelta);
}

// The first mode that applies wins: a draw object under the mouse, then digital zoom, 3D
// positioning, the wheel's cursor and last the PTZ direction. The first lock is confined to its
// own block since DigitalZoomState and GetPtzDirection take it again.
uint32_t CStaticUnit::ChooseCursor(int32_t lX, int32_t lY) {
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    if (MouseDraws())
      if (uint32_t cursor = m_pDrawManager->ObjCursor(ZQPOINT{lX, lY})) return cursor;
  }
  int32_t zoomState = DigitalZoomState();
  if (zoomState != ZOOM_OFF && m_bAcceptUp) {
    if (zoomState == ZOOM_NONE || zoomState == ZOOM_SELECTING) return UNIT_CURSOR_ZOOM;
    return zoomState == ZOOM_ZOOMED || zoomState == ZOOM_DRAGGING ? plat::IDC_SIZEALL : plat::IDC_ARROW;
  }
  if (m_b3DPosEnable) return UNIT_CURSOR_ZOOM;
  if (!m_bPtzEnable) return plat::IDC_ARROW;
  if (m_lWheelCursor == kWheelCursorIn) return UNIT_CURSOR_WHEEL_IN;
  if (m_lWheelCursor == kWheelCursorOut) return UNIT_CURSOR_WHEEL_OUT;
  // Indexed by the result of GetPtzDirection; 0 for no PTZ and 5 for the centre both show the
  // arrow.
  static const uint32_t kByDirection[10] = {plat::IDC_ARROW,    UNIT_CURSOR_DOWN_LEFT, UNIT_CURSOR_DOWN,
                                            UNIT_CURSOR_DOWN_RIGHT, UNIT_CURSOR_LEFT,  plat::IDC_ARROW,
                                            UNIT_CURSOR_RIGHT,  UNIT_CURSOR_UP_LEFT,   UNIT_CURSOR_UP,
                                            UNIT_CURSOR_UP_RIGHT};
  int32_t direction = GetPtzDirection(lX, lY);
  return kByDirection[std::clamp(direction, 0, 9)];
}

// ---------------------------------------------------------------- picture rectangle

void CStaticUnit::CalcPictureRect() {
  // Must run after each change of pane size, scale or video size, and without m_oDrawLock held.
  // The values are copied out under the picture lock, which is released before the draw lock is
  // taken; other methods call PictureRect inside the draw lock, so nesting them here the other way
  // round could deadlock.
  ZQRECT client{};
  plat::WsGetClientRect(Wnd(), &client);
  int32_t scale = 0, width = 0, height = 0;
  {
    std::lock_guard<std::mutex> lk(m_oPictureLock);
    m_rcPicture = UnitPictureRect(client.right, client.bottom, m_lRendScale, m_lVideoWidth, m_lVideoHeight);
    scale = m_lRendScale, width = m_lVideoWidth, height = m_lVideoHeight;
  }
  // The zoom follows the pane's size, scale and picture size.
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  if (m_pDigitalZoom) {
    m_pDigitalZoom->SetScale(scale);
    m_pDigitalZoom->SetClientSize(client.right, client.bottom);
    // An unknown video size is not passed on, so the zoom keeps the size it had.
    if (width > 0 && height > 0) m_pDigitalZoom->SetVideoSize(uint32_t(width), uint32_t(height));
  }
  if (m_lDrawEnable != 0 && m_pDrawManager) {
    m_pDrawManager->SetDrawArea(PictureRect());
    m_pDrawManager->UpdateAllRgn();
  }
}

int32_t CStaticUnit::RendScale() const {
  std::lock_guard<std::mutex> lk(m_oPictureLock);
  return m_lRendScale;
}

ZQRECT CStaticUnit::PictureRect() const {
  std::lock_guard<std::mutex> lk(m_oPictureLock);
  return m_rcPicture;
}

// Takes the height before the width. A zero in either is ignored, so an early answer from the
// player cannot wipe out a known size.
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
  // Gives a strong pointer, which keeps the pane alive while the callback uses it, or null if the
  // session is unknown or its pane has gone.
  std::weak_ptr<CStaticUnit> unit;
  if (!SessionMap().Find(ulSession, unit)) return nullptr;
  return unit.lock();
}

std::shared_ptr<CStaticUnit> CStaticUnit::StartingOnThisThread() { return t_pStarting.lock(); }

namespace {
std::atomic<CStaticUnit::SessionHook>& SessionHookRef() {
  static std::atomic<CStaticUnit::SessionHook> s_pfnHook{nullptr};
  return s_pfnHook;
}
}  // namespace

void CStaticUnit::SetSessionHook(SessionHook pfnHook) { SessionHookRef().store(pfnHook); }

void CStaticUnit::RegisterSession(uint32_t ulSession) {
  // The session number and the map change together under the feed lock, so InputMediaData sees
  // either none or the finished registration. An older entry under the same number is removed
  // first.
  std::lock_guard<std::mutex> lk(m_oFeedLock);
  m_lSession = int32_t(ulSession);
  SessionMap().Erase(ulSession);
  SessionMap().Insert(ulSession, weak_from_this());
}

// Returns a copy made under the feed lock, so the caller does not read the buffer while an open
// rewrites it.
std::string CStaticUnit::ServerAddr() {
  std::lock_guard<std::mutex> lk(m_oFeedLock);
  return m_szServerAddr;
}

// Once this returns no feed is running and later ones are refused, because InputMediaData holds
// the same lock during the player call. A second call returns -1 as unsigned.
uint32_t CStaticUnit::TakeSession() {
  std::lock_guard<std::mutex> lk(m_oFeedLock);
  uint32_t session = uint32_t(m_lSession.exchange(-1));
  SessionMap().Erase(session);
  return session;
}

uint32_t CStaticUnit::InputMediaData(uint32_t ulSession, const uint8_t* pucData, uint32_t ulLen) {
  // Held across the player call on purpose: TakeSession has to wait for it, so the player's input
  // is not closed in the middle of a feed. Data for another session or a pane without a port is
  // refused with 2.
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

// Checks the arguments, opens the player's side, starts the RTSP stream and then registers the
// session. Returns 0 on success, 2 for a bad URL length, port or transport, 1 when no local port
// is free, and otherwise the code of the step that failed.
uint32_t CStaticUnit::OpenRtspStream(int32_t lPlayType, int32_t lTransProtl, const std::string& strUrl,
                                     int64_t llStartTime, int64_t llEndTime, int32_t lSpeed) {
  std::lock_guard<std::mutex> lk(m_oStreamLock);
  if (strUrl.size() > kUrlMax) {
    WRITE_LOG("ChannelID[%d] OpenRtspStream Failed, URL Longer Than %zu.\n", m_lIndex, kUrlMax);
    return 2;
  }
  // The two parsers work on this copy; the RTSP library is given the URL as it came.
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
  // With UDP the player opens the local port and receives by itself; with other transports the
  // pane feeds it through InputMediaData. m_lRecvMode records which, as the two are closed by
  // different player calls.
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
      // Read by the picture thread under the feed lock, never under the stream lock, which a
      // close holds while it waits for that thread.
      std::lock_guard<std::mutex> feed(m_oFeedLock);
      // An IPv6 address is put in brackets, the form in which a port can follow it.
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
    // The player's side was opened before the start so that early data has somewhere to go; a
    // failed start has to close it again.
    UndoOpen();
    return code;
  }
  // The order matters: SetSdpInfo reads the session stored here, and the hook comes after both.
  RegisterSession(session);
  SetSdpInfo();
  m_bRtspOpen = true;
  // What came for the session before the start returned, now that the player knows the payload.
  if (SessionHook pfnHook = SessionHookRef().load()) pfnHook(session);
  return 0;
}

// Tells the player which payload numbers carry which codec, as the RTSP library learned them.
// Failures here do not fail the open: they are logged or passed over and the stream stays up.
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
  // A stream without an RTSP session: the player receives it directly. m_bRtspOpen is not set, so
  // CloseStream takes its other branch and just closes the net stream.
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
  // Stored before the calls, so that PlayBackCtrl resumes at this speed after a pause. The reverse
  // flag is set before the server is asked for the new scale, so the player is ready when the
  // direction turns.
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
  // Resuming is a new play request at the stored speed. Any library error is logged and returned
  // to the caller as 1.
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
  // No whole record in the text is an error of its own, and the player keeps the payload table it
  // had.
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

// Bit 0 switches PTZ as a whole, bits 1 to 8 its directions and bit 9 the wheel. 17, for example,
// sets bits 0 and 4: only the left edge then gives a direction, and other points give 5.
void CStaticUnit::EnablePtzCtrl(uint32_t ulBits) {
  m_bPtzEnable = (ulBits & 1) != 0;
  for (int32_t bit = 1; bit <= 9; ++bit) m_abPtzBits[bit] = (ulBits >> bit & 1) != 0;
}

uint32_t CStaticUnit::EnableDraw3DPosition(int32_t lEnable) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  // 3D positioning and digital zoom both use the left drag, so each refuses to start while the
  // other is on: 518 here, 519 in EnableDigitalZoom.
  if (DigitalZoomOn()) return 518;
  m_b3DPosEnable = lEnable != 0;
  if (lEnable == 0) m_b3DPosDragging = false;
  if (lEnable == 1) EnsureDrawCallback(port);
  return 0;
}

bool CStaticUnit::DigitalZoomOn() const { return DigitalZoomState() != ZOOM_OFF; }

int32_t CStaticUnit::DigitalZoomState() const {
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  return m_pDigitalZoom ? m_pDigitalZoom->State() : ZOOM_OFF;
}

ZQRECT CStaticUnit::DigitalZoomWindow() const {
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  return m_pDigitalZoom ? m_pDigitalZoom->Window() : ZQRECT{0, 0, CDigitalZoom::kFull, CDigitalZoom::kFull};
}

// Sends the current zoom to the player, with a null rectangle when there is none. It takes
// m_oDrawLock, so callers must have let go of it.
uint32_t CStaticUnit::ApplyZoom() {
  int32_t port = m_lPort.load();
  if (port < 0) return 2;
  uint32_t rect[4] = {};
  bool zoomed = false;
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    zoomed = m_pDigitalZoom && m_pDigitalZoom->Apply(rect);
  }
  uint32_t code = ZQPLAYER_MANAGER()->SetDigitalZoom(uint32_t(port), ZQ_HWND_NULL, zoomed ? rect : nullptr);
  if (code != 0) WRITE_LOG("ChannelID[%d] SetDigitalZoom Error(%u).\n", m_lIndex, code);
  return code;
}

uint32_t CStaticUnit::EnableDigitalZoom(int32_t lEnable) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  if (m_b3DPosEnable) return 519;
  if (lEnable == 0) {
    {
      std::lock_guard<std::mutex> lk(m_oDrawLock);
      if (m_pDigitalZoom) {
        m_pDigitalZoom->SetState(ZOOM_OFF);
        m_pDigitalZoom->Reset();
      }
    }
    return ApplyZoom();
  }
  // Before the first picture the size is unknown (0): the zoom then takes the client's.
  uint32_t width = 0, height = 0;
  if (ZQPLAYER_MANAGER()->GetPictureSize(port, &width, &height) != 0) width = height = 0;
  ZQRECT client{};
  plat::WsGetClientRect(Wnd(), &client);
  int32_t scale = RendScale();
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    // The zoom object is made once and kept when zoom is switched off; its state, not the pointer,
    // tells whether zoom is on.
    if (!m_pDigitalZoom) m_pDigitalZoom = std::make_unique<CDigitalZoom>();
    m_pDigitalZoom->SetScale(scale);
    m_pDigitalZoom->SetVideoSize(width, height);
    m_pDigitalZoom->SetClientSize(client.right, client.bottom);
    m_pDigitalZoom->SetState(ZOOM_NONE);
    m_pDigitalZoom->Reset();
  }
  uint32_t code = ApplyZoom();
  EnsureDrawCallback(port);
  return code;
}

// The marks of 3D positioning and zoom are drawn from the draw callback: register it once.
void CStaticUnit::EnsureDrawCallback(uint32_t ulPort) {
  // The exchange makes repeated calls harmless. The player gets a raw pointer to this pane, so the
  // callback has to be cleared before the pane goes, which StopPlay does.
  if (!m_bDrawCbSet.exchange(true))
    ZQPLAYER_MANAGER()->SetDrawMediaDataCBEx(ulPort, DrawMediaDataCBF, reinterpret_cast<uintptr_t>(this));
}

// Guards the methods that need a player port. On failure it logs, leaves ulPort alone and returns
// false; its callers mostly answer with 2.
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
  // Play type 1 and record-only streams ignore the fluency asked for and use 0.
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
  // Set again on each start, without going through EnsureDrawCallback, and the flag is brought
  // into line so that later calls there do nothing.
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
    // The next stream may have another size; with zeros here OnMouseMove asks the player again.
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
  // The render thread is joined and the callback cleared: no draw call can reach the objects.
  std::unique_ptr<CZQDrawManager> manager;
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    manager = std::move(m_pDrawManager);
  }
  return code;
}

// Restarts the rendering on the pane's window but, unlike StopPlay, keeps the draw objects, the
// speed and the known picture size. The callback is cleared while nothing is shown and set again
// after the start; if the start fails both flags are cleared to match.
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

void CStaticUnit::DrawMediaDataCBF(ZQHWND, ZQHDC hDc, uintptr_t ulUser, PLAYER_DRAW_INFO_S* pstDrawInfo) {
  if (!ulUser) return;
  auto* unit = reinterpret_cast<CStaticUnit*>(ulUser);
  unit->DrawRecMark(hDc);
  unit->DrawMarks(hDc, pstDrawInfo);
}

void CStaticUnit::DrawMarks(ZQHDC hDc, const PLAYER_DRAW_INFO_S* pstDrawInfo) {
  ZQRECT client{};
  plat::WsGetClientRect(Wnd(), &client);
  // Makes the icon blink: at 3500 ms the second is 3 and it is shown, at 4200 ms it is 4 and it is
  // hidden.
  bool oddSecond = plat::MonoMs() / 1000 % 2 == 1;
  if (m_bMotionAlarm && oddSecond) DrawMotionIcon(hDc, client.right);
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  if (m_lDrawEnable != 0 && m_pDrawManager) {
    // The motion data: the draw information's four values and cell bytes, past its reserved head.
    const uint8_t* motion = pstDrawInfo ? reinterpret_cast<const uint8_t*>(pstDrawInfo->ausValue) : nullptr;
    // The length spans two members, so it relies on the cell bytes lying directly behind the four
    // values.
    size_t len = pstDrawInfo ? sizeof pstDrawInfo->ausValue + sizeof pstDrawInfo->aucData : 0;
    m_pDrawManager->DrawAll(hDc, motion, len, m_lSensitVal);
  }
  DrawSelections(hDc);
}

void CStaticUnit::DrawSelections(ZQHDC hDc) const {
  // Runs with m_oDrawLock held by DrawMarks; the selection and m_rc3D are changed by the mouse
  // methods under the same lock.
  if (m_pDigitalZoom && m_pDigitalZoom->State() == ZOOM_SELECTING) {
    ZQRECT sel = m_pDigitalZoom->Selection();
    ZQDC_FrameRect(hDc, &sel, 0xFFFFFF);
  }
  if (m_b3DPosDragging) ZQDC_FrameRect(hDc, &m_rc3D, 0x0000FF);
}

// The motion-alarm icon: a red badge with a white zigzag, 5 pixels from the top right corner.
void CStaticUnit::DrawMotionIcon(ZQHDC hDc, int32_t lClientWidth) const {
  constexpr int32_t kSize = 20, kMargin = 5;
  // In a client 800 wide the badge covers 775 to 795 across and 5 to 25 down.
  int32_t left = lClientWidth - kMargin - kSize, top = kMargin;
  ZQRECT badge{left, top, left + kSize, top + kSize};
  ZQDC_FillRect(hDc, &badge, 0x0000FF);
  ZQDC_SelectPen(hDc, ZQPEN{ZQ_PS_SOLID, 2, 0xFFFFFF});
  const ZQPOINT zigzag[] = {{left + 4, top + 10}, {left + 8, top + 5}, {left + 12, top + 15}, {left + 16, top + 10}};
  ZQDC_Polyline(hDc, zigzag, 4);
}

bool CStaticUnit::HasDrawManager() const {
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  return m_pDrawManager != nullptr;
}

uint32_t CStaticUnit::EnableDraw(int32_t lDrawEnable, int32_t lMouseEnable, int32_t lCtrl, int32_t lDrawStyle,
                                 int32_t lMaxDrawNum) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  m_lMouseEnable = lMouseEnable;
  m_lDrawStyle = lDrawStyle;
  m_lDrawEnable = lDrawEnable;
  // A new manager is built on the picture rectangle, so the video size is fetched first if the
  // player has one.
  if (!HasDrawManager()) {
    uint32_t width = 0, height = 0;
    if (ZQPLAYER_MANAGER()->GetPictureSize(port, &width, &height) == 0) SetVideoSize(int32_t(height), int32_t(width));
  }
  CalcPictureRect();
  ZQRECT picture = PictureRect();
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    // Tested again under the lock, since HasDrawManager released it. The manager is made even when
    // drawing is being switched off; an existing one keeps its objects and just takes the new
    // area.
    if (!m_pDrawManager) {
      m_pDrawManager.reset(new (std::nothrow) CZQDrawManager(picture.left, picture.top, picture.right, picture.bottom));
      if (!m_pDrawManager) return 1;
    } else if (lDrawEnable == 1) {
      m_pDrawManager->SetDrawArea(picture);
      m_pDrawManager->UpdateAllRgn();
    }
    m_pDrawManager->SetDrawParam(lMouseEnable, lDrawEnable, lMaxDrawNum, lCtrl, lDrawStyle);
  }
  // With drawing or its mouse off, flags left by an unfinished drawing are reset; otherwise the
  // next release or double click could be swallowed.
  if (lDrawEnable == 0 || lMouseEnable == 0) {
    m_bAcceptUp = true;
    m_bClickFree = true;
  }
  EnsureDrawCallback(port);
  return 0;
}

uint32_t CStaticUnit::CtrlDrawObj(int32_t lType, int32_t lNum, const cJSON* pJson) {
  if (m_lDrawEnable == 0) {
    WRITE_LOG("Draw Disable, EnableDraw State = %d. \n", m_lDrawEnable.load());
    return 1;
  }
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  if (!m_pDrawManager) return 1;
  return uint32_t(m_pDrawManager->CtrlDrawObj(lType, lNum, pJson));
}

uint32_t CStaticUnit::DelDrawObj(int32_t lType, int32_t lNum) {
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  if (!m_pDrawManager) return 1;
  // The manager takes number then type here and in GetDrawObjParam, but type then number in
  // CtrlDrawObj. Both are plain integers, so the compiler will not notice a swap.
  return uint32_t(m_pDrawManager->DelDrawObj(lNum, lType));
}

uint32_t CStaticUnit::GetDrawObj(int32_t lType, int32_t lNum, cJSON* pJson) {
  std::lock_guard<std::mutex> lk(m_oDrawLock);
  uint32_t code = m_pDrawManager ? uint32_t(m_pDrawManager->GetDrawObjParam(lNum, lType, pJson)) : 1;
  if (code != 0) WRITE_LOG("GetDrawObj Fail(Err:%u). \n", code);
  return code;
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

// Returns 0 while recording may go on and kDiskShort at 100 MiB or less. With bPost it also tells
// the page, once per crossing: the timer asks five times a second, so each event disarms its flag
// until the space rises above its limit again. At 400 MiB the warning goes out once and 0 is
// returned; at 90 MiB the full event follows.
uint32_t CStaticUnit::CheckRecordDisk(bool bPost) {
  std::string dir;
  if (m_lPlayType == kPlayTypeRecordOnly) {
    // StartRecord does not store a folder for record-only panes, so theirs comes from the player
    // window.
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
  // A new recording gets its own events, even if the previous one had already used them up.
  m_bDiskWarnArmed = m_bDiskFullArmed = true;
  player->SetRecordSize(port, uint32_t(COMRESOURCE_MANAGER()->GetValueLongCfg("recordsize")));
  if (m_lPlayType != kPlayTypeRecordOnly) {
    {
      std::lock_guard<std::mutex> lk(m_oRecordDirLock);
      m_strRecordDir = FolderOf(strPath);
    }
    // Checked without posting, because the caller gets the code as the return value and nothing
    // has been started yet.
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
    // Stored before the recalculation, which reads it; mouse tests then use the new rectangle by
    // the time the player changes its rendering.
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

uint32_t CStaticUnit::SetPtzAndFixMode(int32_t lPtzMode, int32_t lFixMode) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  uint32_t code = ZQPLAYER_MANAGER()->SetPtzAndFixMode(port, uint32_t(lPtzMode), uint32_t(lFixMode));
  if (code != 0) WRITE_LOG("ChannelID[%d] SetPtzAndFixMode Error(%u).\n", m_lIndex, code);
  return code;
}

uint32_t CStaticUnit::OpenSound() {
  uint32_t port = 0;
  return HasPort(port) ? ZQPLAYER_MANAGER()->OpenSound(port) : 2;
}

uint32_t CStaticUnit::CloseSound() {
  uint32_t port = 0;
  return HasPort(port) ? ZQPLAYER_MANAGER()->CloseSound(port) : 2;
}

uint32_t CStaticUnit::SetVolume(int32_t lVolume) {
  uint32_t port = 0;
  return HasPort(port) ? ZQPLAYER_MANAGER()->SetSoundVolume(port, uint32_t(lVolume)) : 2;
}

uint32_t CStaticUnit::GetVolume(uint32_t& ulVolume) {
  uint32_t port = 0;
  return HasPort(port) ? ZQPLAYER_MANAGER()->GetSoundVolume(port, &ulVolume) : 2;
}

uint32_t CStaticUnit::SetQuietStatus(int32_t lStatus) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  m_lQuietStatus = lStatus;
  return ZQPLAYER_MANAGER()->SetSoundQuietStatus(port, uint32_t(lStatus));
}

uint32_t CStaticUnit::GetQuietStatus(int32_t& lStatus) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  // The last status set is the answer when the player cannot give one; the error code is still
  // returned.
  lStatus = m_lQuietStatus;
  uint32_t quiet = uint32_t(lStatus);
  uint32_t code = ZQPLAYER_MANAGER()->GetSoundQuietStatus(port, &quiet);
  if (code == 0) lStatus = int32_t(quiet);
  return code;
}

uint32_t CStaticUnit::SnatchOnce(const std::string& strFilePath, int32_t lPicFormat) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  return ZQPLAYER_MANAGER()->SnatchOnceEx(port, strFilePath.c_str(), uint32_t(lPicFormat), 0);
}

uint32_t CStaticUnit::SnatchBack(int32_t lPicFormat, const uint8_t*& pucData, uint32_t& ulLen) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  return ZQPLAYER_MANAGER()->SnatchBack(port, uint32_t(lPicFormat), &pucData, &ulLen);
}

uint32_t CStaticUnit::EnablePrivacyProtection(int32_t lEnable) {
  uint32_t port = 0;
  if (!HasPort(port)) return 2;
  uint32_t code = ZQPLAYER_MANAGER()->EnablePrivacyProtection(port, lEnable ? 1 : 0);
  if (code != 0) WRITE_LOG("ChannelID[%d] EnablePrivacyProtection Error(%u).\n", m_lIndex, code);
  return code;
}

// Fills in what the player can tell and reports 0 for a value it cannot, so the page finds the
// same members each time. Returns 1, not 2, without a port. The loss counters are cleared after
// they were read, when lResetLoss is 0 and the encode type could be had.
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

// Closes the player's side after a failed open, by the call that matches m_lRecvMode, and returns
// the mode to its resting value. OpenRtspStream calls it with m_oStreamLock held.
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
    // Taken before the stream is stopped, so no more data is fed while the session ends and the
    // player's input closes.
    uint32_t session = TakeSession();
    uint32_t rc = ZOKA_RM_StopStream(session);
    if (rc != 0) WRITE_LOG("ChannelID[%d] ZOKA_RM_StopStream Error(%u) \n", m_lIndex, rc);
    // The session number is already out of the map, so a lookup of it from the hook finds no pane.
    if (SessionHook pfnHook = SessionHookRef().load()) pfnHook(session);
    // The player's result is what the caller gets; an error from stopping the RTSP session is
    // logged and the closing goes on.
    code = m_lRecvMode == UNIT_RECV_PLAYER ? player->CloseNetStream(port) : player->CloseInputStream(port);
    if (code != 0) WRITE_LOG("ChannelID[%d] Close Stream Error(%u) \n", m_lIndex, code);
    m_bRtspOpen = false;
  } else {
    code = player->CloseNetStream(port);
  }
  m_lQuietStatus = 0;
  m_bMotionAlarm = false;
  m_lRecvMode = UNIT_RECV_FED;
  bool zoomWasOn = false;
  {
    std::lock_guard<std::mutex> lk(m_oDrawLock);
    if (m_pDigitalZoom) {
      zoomWasOn = m_pDigitalZoom->State() != ZOOM_OFF;
      m_pDigitalZoom->SetState(ZOOM_OFF);
      m_pDigitalZoom->Reset();
    }
    m_rc3D = ZQRECT{};
  }
  // Outside the block because ApplyZoom takes the draw lock. It is needed only if zoom was on, to
  // give the player back the full picture.
  if (zoomWasOn) ApplyZoom();
  m_b3DPosEnable = m_b3DPosDragging = false;
  EnablePtzCtrl(0);
  // The video is gone, so OnEvent now fills the background itself; the repaint removes the last
  // picture.
  Invalidate();
  return code;
}
