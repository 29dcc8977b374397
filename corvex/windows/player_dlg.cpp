/*
 * Runs one player window embedded in a browser page: it makes the window and its panes, keeps them
 * placed over the page, and passes stream, sound, voice, drawing and recording calls on to the
 * pane or player port that a resource id names. Calls that find no such pane or port mostly end
 * with an error code, while results that come later go to the page as events through PostMsgToWeb.
 * A resize thread applies the rectangle that callers merely store, and one stop thread per pane
 * closes streams beside the caller. Pane list, window shape, stop threads, disk timer and page
 * pointer each have their own lock. Destroy ends the threads and timers first, then closes panes,
 * ports and window, and lets go of the page last.
 */
#include "windows/player_dlg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "base/common_resources.h"
#include "base/log.h"
#include "base/net_util.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "windows/msg_mutual.h"
#include "windows/static_unit.h"
#include "windows/wnd_ctrl.h"
#include "windows/zq_player.h"

// ---------------------------------------------------------------- layouts

namespace {

// Counted in bytes, without the terminator: StartRecord refuses a path of 221 bytes with 686 and
// takes one of 220.
constexpr size_t kRecordPathMax = 220;

// A stream the recorder pushes that is only recorded: its recordings are watched by the
// recorder channel.
bool IsPushedRecordOnly(const CStaticUnit& unit) { return unit.PlayType() == 2 && !unit.RtspOpen(); }

// One pane's block in a grid. lCell is the block's top left cell, counted row by row from 0, and
// the spans say how many cells it covers to the right and down. In a 3 x 3 grid cell 5 is column 5
// % 3 = 2, row 5 / 3 = 1.
struct CellBlock {
  int32_t lCell, lSpanX, lSpanY;
};
struct LayoutBlocks {
  int32_t lLayout, lCols, lRows;
  std::vector<CellBlock> vecCells;  // by pane index
};

// The layouts that place some panes in bigger blocks; square grids and 1 and 40 are computed.
const std::vector<LayoutBlocks>& BlockLayouts() {
  // The position in a list is the pane index, and the list's length is the layout's capacity.
  // Cells covered by a bigger block must be left out by hand, as nothing checks for overlap: in
  // layout 13 the 2 x 2 block at cell 5 covers 5, 6, 9 and 10, so the list goes on with 7, 8 and
  // 11.
  static const std::vector<LayoutBlocks> layouts = {
      {2, 2, 1, {{0, 1, 1}, {1, 1, 1}}},
      {3, 2, 2, {{0, 2, 1}, {2, 1, 1}, {3, 1, 1}}},
      {6, 3, 3, {{0, 2, 2}, {2, 1, 1}, {5, 1, 1}, {6, 1, 1}, {7, 1, 1}, {8, 1, 1}}},
      {8, 4, 4, {{0, 3, 3}, {3, 1, 1}, {7, 1, 1}, {11, 1, 1}, {12, 1, 1}, {13, 1, 1}, {14, 1, 1}, {15, 1, 1}}},
      {10, 5, 5, {{0, 4, 4}, {4, 1, 1}, {9, 1, 1}, {14, 1, 1}, {19, 1, 1}, {20, 1, 1}, {21, 1, 1}, {22, 1, 1},
                  {23, 1, 1}, {24, 1, 1}}},
      {13, 4, 4, {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}, {5, 2, 2}, {7, 1, 1}, {8, 1, 1},
                  {11, 1, 1}, {12, 1, 1}, {13, 1, 1}, {14, 1, 1}, {15, 1, 1}}},
      {0x10002, 1, 2, {{0, 1, 1}, {1, 1, 1}}},
      {0x1000A, 4, 4, {{0, 2, 2}, {2, 2, 2}, {8, 1, 1}, {9, 1, 1}, {10, 1, 1}, {11, 1, 1}, {12, 1, 1},
                       {13, 1, 1}, {14, 1, 1}, {15, 1, 1}}},
  };
  return layouts;
}

// The pointer leads into the static table, so it stays valid and must not be freed. Null means
// that the layout is computed or unknown, which the callers tell apart with SquareSide and
// LayoutIsListed.
const LayoutBlocks* FindBlockLayout(int32_t lLayout) {
  for (const auto& blocks : BlockLayouts())
    if (blocks.lLayout == lLayout) return &blocks;
  return nullptr;
}

// The side of a square grid layout (4, 9 ... 100), or 0.
int32_t SquareSide(int32_t lLayout) {
  // Starts at 2, so layout 1 gives 0 here; the callers handle it on its own, because it shows the
  // selected pane when maximized.
  for (int32_t n = 2; n <= 10; ++n)
    if (n * n == lLayout) return n;
  return 0;
}

constexpr int32_t kRowsLayout = 40;
// Snapshot paths longer than this are refused; the folder's file system must keep more free.
constexpr size_t kSnatchPathMax = 220;
// A limit that must be exceeded: SnatchOnce refuses exactly 100 MiB too.
constexpr uint32_t kSnatchMinFreeMiB = 100;

// Turns a corner and a size into the four edges the platform calls take. The stored rectangles
// m_rcReq and m_rcWnd keep width and height in right and bottom instead, so they must go through
// here before they reach a window: {10, 20, 300, 200} becomes the edges 10, 20, 310, 220.
ZQRECT Rect(int32_t x, int32_t y, int32_t w, int32_t h) { return ZQRECT{x, y, x + w, y + h}; }

}  // namespace

bool LayoutIsListed(int32_t lLayout) {
  return lLayout == 1 || lLayout == kRowsLayout || SquareSide(lLayout) != 0 || FindBlockLayout(lLayout) != nullptr;
}

// Compares the size with the box around all monitors; the position is not looked at. Two 1920 x
// 1080 monitors side by side allow 3840 x 1080. The edges are subtracted in 64 bits so that
// extreme coordinates cannot overflow.
bool PageRectFits(int32_t lWidth, int32_t lHeight) {
  std::vector<ZQRECT> monitors = plat::WsGetMonitors();
  // Stands when no monitor is reported: sizes up to 32767 x 32767 then pass, rather than none at
  // all.
  ZQRECT all{0, 0, INT16_MAX, INT16_MAX};
  if (!monitors.empty()) all = monitors[0];
  for (const ZQRECT& m : monitors) {
    all.left = std::min(all.left, m.left);
    all.top = std::min(all.top, m.top);
    all.right = std::max(all.right, m.right);
    all.bottom = std::max(all.bottom, m.bottom);
  }
  return lWidth >= 0 && lHeight >= 0 && int64_t(lWidth) <= int64_t(all.right) - all.left &&
         int64_t(lHeight) <= int64_t(all.bottom) - all.top;
}

// The table is asked first because a block layout's number need not be its pane count: 0x1000A has
// 10 panes, and the last line would return 65546 for it. An unlisted layout holds 0 panes.
int32_t LayoutCapacity(int32_t lLayout) {
  if (const LayoutBlocks* blocks = FindBlockLayout(lLayout)) return int32_t(blocks->vecCells.size());
  return LayoutIsListed(lLayout) ? lLayout : 0;
}

// The smallest square grid that holds the panes, at most 10 x 10: 4 panes give 4, 5 panes give 9,
// and anything above 81 gives 100.
int32_t FirstLayout(int32_t lUnits) {
  int32_t n = 1;
  while (n * n < lUnits && n < 10) ++n;
  return n * n;
}

// Pure calculation, with no window touched. The result has one entry per pane, whatever the
// layout, since LayoutPlayUnits indexes it by pane; panes the layout does not place keep the
// default entry. Sizes are whole divisions, so a remainder stays uncovered at the right and
// bottom: 1000 pixels in 3 columns give 333 each and leave 1.
std::vector<UnitPlace> LayoutUnits(int32_t lLayout, int32_t lUnits, int32_t lSelected, bool bMaximized, int32_t lWidth,
                                   int32_t lHeight) {
  std::vector<UnitPlace> places(size_t(std::max(lUnits, 0)));
  // A layout may have more places than the window has panes, and the selected index comes from
  // outside, so an index without a pane is dropped here instead of writing past the vector.
  auto place = [&](int32_t i, const ZQRECT& rc) {
    if (i >= 0 && i < lUnits) places[size_t(i)] = UnitPlace{true, rc};
  };
  if (lLayout == 1) {
    place(bMaximized ? lSelected : 0, Rect(0, 0, lWidth, lHeight));
  } else if (int32_t n = SquareSide(lLayout)) {
    // Every pane is placed, also beyond the grid (below the client area).
    for (int32_t i = 0; i < lUnits; ++i) place(i, Rect(i % n * (lWidth / n), i / n * (lHeight / n), lWidth / n, lHeight / n));
  } else if (lLayout == kRowsLayout) {
    // Two rows of four panes a quarter high, then four rows of eight panes an eighth high.
    for (int32_t i = 0; i < 40; ++i) {
      // In an 800 x 800 client area pane 7 is at (600, 200) and 200 wide. Pane 8 starts the small
      // rows at (0, 400), and pane 39 counts as 31 there: column 7, row 3, so (700, 700) and 100
      // wide.
      if (i < 8)
        place(i, Rect(i % 4 * (lWidth / 4), i / 4 * (lHeight / 4), lWidth / 4, lHeight / 4));
      else
        place(i, Rect((i - 8) % 8 * (lWidth / 8), 2 * (lHeight / 4) + (i - 8) / 8 * (lHeight / 8), lWidth / 8,
                      lHeight / 8));
    }
  } else if (const LayoutBlocks* blocks = FindBlockLayout(lLayout)) {
    // The size of one grid cell. Layout 6 in 900 x 900 has cells of 300: pane 0 gets 600 x 600 at
    // the corner, and pane 2 with cell 5 is put at (600, 300).
    int32_t cw = lWidth / blocks->lCols, ch = lHeight / blocks->lRows;
    for (size_t i = 0; i < blocks->vecCells.size(); ++i) {
      const CellBlock& c = blocks->vecCells[i];
      place(int32_t(i), Rect(c.lCell % blocks->lCols * cw, c.lCell / blocks->lCols * ch, c.lSpanX * cw, c.lSpanY * ch));
    }
  }
  return places;
}

// Tells NTP seconds from Unix seconds. A value below the offset between the two epochs cannot be
// converted and is returned as it is, and so is one no more than ten years after the stream's
// start. With start 1,700,000,000 the limit is 2,015,360,000, so 3,908,988,800 counts as NTP and
// becomes 1,700,000,000.
uint32_t CorrectPlayTime(uint32_t ulPlayTime, int64_t llStartTime) {
  constexpr uint32_t kNtpToUnix = 2208988800u;    // 1900 to 1970
  constexpr int64_t kTenYears = 315360000;        // of 365 days
  if (ulPlayTime < kNtpToUnix || int64_t(ulPlayTime) <= llStartTime + kTenYears) return ulPlayTime;
  return ulPlayTime - kNtpToUnix;
}

// ---------------------------------------------------------------- the object

namespace {
// Player port to its player window: the run-message handler takes a reference while it uses the
// window, so a window torn down meanwhile is not used after it is gone.
CLockMap<int32_t, std::weak_ptr<CPlayerDlg>>& PlayerMap() {
  // Built on first use, so no other static object can reach it too early. The weak pointers do not
  // keep a window alive; an entry whose window is gone gives null in FindByPort.
  static CLockMap<int32_t, std::weak_ptr<CPlayerDlg>> s_oMap;
  return s_oMap;
}
}  // namespace

CPlayerDlg::CPlayerDlg() { COMRESOURCE_MANAGER()->GetConfig(); }

// Covers a window that nobody tore down explicitly. After an earlier Destroy this call returns at
// once.
CPlayerDlg::~CPlayerDlg() { Destroy(); }

// The returned reference keeps the window alive while the caller works with it, so hold it for the
// whole use and do not keep the raw pointer. Null means that the port is unknown or its window is
// already going.
std::shared_ptr<CPlayerDlg> CPlayerDlg::FindByPort(int32_t lPort) {
  std::weak_ptr<CPlayerDlg> dlg;
  return PlayerMap().Find(lPort, dlg) ? dlg.lock() : nullptr;
}

// Records the port both in this window, by resource id, and in the map shared by all windows, by
// port. An entry already there is taken out before the insert, so that the port leads to this
// window from now on. The object must be owned by a shared_ptr, or weak_from_this gives an empty
// pointer.
void CPlayerDlg::MapPort(int32_t lResId, int32_t lPort) {
  m_mapChannelPort.Insert(lResId, lPort);
  std::weak_ptr<CPlayerDlg> had;
  if (PlayerMap().Find(lPort, had)) {
    WRITE_LOG("Channel Port %u Is In Use.\n", uint32_t(lPort));
    PlayerMap().Erase(lPort);
  }
  PlayerMap().Insert(lPort, weak_from_this());
}

void CPlayerDlg::UnmapPort(int32_t lResId, int32_t lPort) {
  PlayerMap().Erase(lPort);
  m_mapChannelPort.Erase(lResId);
}

// Takes the lock that PostMsgToWeb and FindWebWnd hold while they call the page. Once this
// returns, neither of them is still using the former page, so the page may then go.
void CPlayerDlg::SetParentCtrl(CPageSink* pCtrl) {
  std::lock_guard<std::mutex> lk(m_oParentLock);
  m_pParentCtrl = pCtrl;
}

// Both addresses are stored only after the lookup succeeded, so a failed call leaves the earlier
// pair in use.
int32_t CPlayerDlg::PellanInit(const std::string& strServerIP) {
  std::string local;
  int32_t rc = GetLocalIP(strServerIP, local);
  if (rc != 0) {
    WRITE_LOG("Get Local Ip Failed, Ret = %d, Server Ip Is %.64s.\n", rc, strServerIP.c_str());
    return rc;
  }
  m_strServerIp = strServerIP;
  m_strLocalIp = local;
  return 0;
}

// Finds the local address that the system would use towards the server, by letting a datagram
// socket pick its route. An empty server address stands for loopback. Any result other than 0
// leaves strLocalIP empty.
int32_t CPlayerDlg::GetLocalIP(const std::string& strServerIP, std::string& strLocalIP) {
  std::string server = strServerIP.empty() ? "127.0.0.1" : strServerIP;
  strLocalIP.clear();
  int kind = NET_ADDR_UNKNOWN;
  Net_AddrType_Get(server.c_str(), &kind);
  sockaddr_storage addr{};
  socklen_t len = 0;
  int rc = Net_Sockaddr_Create(kind, server.c_str(), 80, addr, len);
  if (rc != 0) {
    WRITE_LOG("Net_Sockaddr_Create Failed, ulRet: %d. \n", rc);
    return rc;
  }
  int fd = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    WRITE_LOG("Create Socket Failed, System_error(%d).\n", errno);
    return 1;
  }
  // Connecting a UDP socket sends nothing; it only picks the route and so the local address.
  // Without a route there is no local address: that is a failure, not an empty success.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    WRITE_LOG("Connect Socket: Error[%d] \n", errno);
    close(fd);
    return 1;
  }
  sockaddr_storage local{};
  socklen_t localLen = sizeof local;
  // Enough for the longest IPv6 text, which takes 46 bytes with its terminator.
  char text[64] = {};
  int32_t result = 1;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) == 0) {
    // The address lies at a different offset in the two socket address types, so the family the
    // system reports decides which field is read.
    const void* raw = local.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                                                  : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
    if (Net_Inet_Ntop(local.ss_family, raw, text, sizeof text) == 0) {
      strLocalIP = text;
      result = 0;
    }
  }
  if (result != 0) WRITE_LOG("GetLocalIP Failed, No Local Address, System_error(%d).\n", errno);
  close(fd);
  return result;
}

// The lock is held during the page's call so that the page cannot be cleared meanwhile. It is not
// recursive: the page must not call SetParentCtrl or post through this window from inside that
// call. The record has to live only until the call returns for callers that pass one from their
// stack.
int32_t CPlayerDlg::PostMsgToWeb(const void* pRecord, int32_t lMsgType) {
  std::lock_guard<std::mutex> lk(m_oParentLock);
  if (!m_pParentCtrl) {
    WRITE_LOG("ParentDlg Is NULL.\n");
    return 1;
  }
  m_pParentCtrl->PostMsgToWeb(pRecord, m_strUuid, lMsgType);
  return 0;
}

// ---------------------------------------------------------------- the browser's window

void CPlayerDlg::SetBrowser(int32_t lVersion, int32_t lKind) {
  m_lBrowserVersion = lVersion;
  m_lBrowserKind = lKind;
}

// Chooses between two ways of embedding. Where this is true the window is made layered and is
// hidden by moving it far off the screen; otherwise it is shown and hidden in the usual way.
// SetBrowser therefore has to come before the window is made, as the style is chosen then.
bool CPlayerDlg::Is139Path() const {
  return m_lBrowserVersion >= 139 && (m_lBrowserKind == BROWSER_CHROME || m_lBrowserKind == BROWSER_EDGE);
}

ZQHWND CPlayerDlg::FindWebWnd() {
  std::vector<std::string> uuids;
  {
    // Under the lock that clears the page, so the page is not asked after it let go.
    std::lock_guard<std::mutex> lk(m_oParentLock);
    // Titles of any of the page's player windows identify the browser window, so a page with
    // several of them is found by each. Without a page only this window's own uuid can be searched
    // for.
    if (m_pParentCtrl)
      uuids = m_pParentCtrl->DlgUuids();
    else
      uuids.push_back(m_strUuid);
  }
  // Linux browsers draw a browser window into one window: there is no content child to look for.
  ZQHWND found = plat::WsFindForeignWindow(uuids, m_lBrowserKind);
  m_hFoundWnd = found;
  return found;
}

// Looks the browser window up again and moves the player window under it when it has changed. When
// nothing is found it returns 2 and keeps the last known browser window, so a short loss does not
// detach the player.
int32_t CPlayerDlg::BindWebWnd() {
  ZQHWND found = FindWebWnd();
  if (!found) {
    // One line per loss: the resize thread asks ten times a second.
    if (!m_bBindFailLogged.exchange(true)) WRITE_LOG("BindWebWnd Failed, Not Find Web Wnd.\n");
    return 2;
  }
  m_bBindFailLogged = false;
  if (found != m_pWebWnd.load()) {
    m_pWebWnd = found;
    if (ZQHWND wnd = Wnd()) plat::WsSetParent(wnd, found);
  }
  return 0;
}

// Right and bottom hold the width and the height here, not edges. The lock keeps the resize thread
// from reading a rectangle that is half old and half new.
void CPlayerDlg::SetReqRect(int32_t lX, int32_t lY, int32_t lWidth, int32_t lHeight) {
  std::lock_guard<std::mutex> lk(m_oRectLock);
  m_rcReq = ZQRECT{lX, lY, lWidth, lHeight};
}

ZQRECT CPlayerDlg::ReqRect() const {
  std::lock_guard<std::mutex> lk(m_oRectLock);
  return m_rcReq;
}

// ---------------------------------------------------------------- window work of the UI thread

bool CPlayerDlg::OnEvent(const plat::WsEvent& ev) {
  switch (ev.ulMsg) {
    case plat::WM_ERASEBKGND: {
      ZQRECT client{};
      plat::WsGetClientRect(Wnd(), &client);
      ZQDC_FillRect(ev.hDc, &client, m_clrBk.load());
      return true;
    }
    case plat::WM_KEYDOWN:
      PreTranslateKey(ev.ulKey);
      return false;
    default:
      return false;
  }
}

// Needs a browser window as parent: without one nothing is made, and the page hears of it as it
// does of any failed creation, by an event with no record. The handle is stored before ShowWnd,
// which works on the window through the member.
void CPlayerDlg::CreateWndOnUi() {
  ZQRECT req = ReqRect();
  plat::WsCreate params;
  params.hParent = WebWnd();
  params.stRect = Rect(req.left, req.top, req.right, req.bottom);
  params.strTitle = "CorvexPro";
  params.strClass = "CorvexPro";
  params.ulStyle = plat::kWsVisible | (Is139Path() ? plat::kWsLayered : 0);
  params.ulBackground = 0xFFFFFF;
  // The window is destroyed on the UI thread before the object goes (Destroy), so its
  // handler never outlives the object.
  params.handler = [this](ZQHWND, const plat::WsEvent& ev) { return OnEvent(ev); };
  ZQHWND wnd = params.hParent ? plat::WsCreateWindow(params) : ZQ_HWND_NULL;
  m_hWnd = wnd;
  if (!wnd) {
    WRITE_LOG("Create Player Window Failed.\n");
    PostMsgToWeb(nullptr, PAGE_MSG_DLG_FAILED);
    return;
  }
  ShowWnd(1);
}

// The handle is taken out before the window is destroyed, so other threads stop finding it and a
// second call has nothing left to destroy.
void CPlayerDlg::DestroyWndOnUi() {
  ZQHWND wnd = m_hWnd.exchange(ZQ_HWND_NULL);
  if (wnd) plat::WsDestroyWindow(wnd);
}

// ---------------------------------------------------------------- panes and layout

std::shared_ptr<CStaticUnit> CPlayerDlg::Unit(int32_t lResId) const {
  std::lock_guard<std::mutex> lk(m_oUnitLock);
  if (lResId < 0 || size_t(lResId) >= m_oPlaysUnitVec.size()) return nullptr;
  return m_oPlaysUnitVec[size_t(lResId)];
}

// Makes the panes and their windows, then lays them out. Results: 0, 2 for a bad number, 505
// without a window, 1 without memory, 506 when a pane window cannot be made. After a failure part
// way the panes made so far stay in the list, with null for the rest, and Destroy skips the nulls.
int32_t CPlayerDlg::CreatePlayUnits(int32_t lType, ZQCOLORREF clrFocus, ZQCOLORREF clrUnfocus, ZQCOLORREF clrBk) {
  m_clrBk = clrBk;
  if (ZQHWND wnd = Wnd()) plat::WsInvalidate(wnd, true);
  // Types 2, 8 and 32 are rounded up to the next square grid, 4, 9 and 36 panes; any other type is
  // the pane count itself.
  int32_t count = lType == 2 ? 4 : lType == 8 ? 9 : lType == 32 ? 36 : lType;
  if (count < 1 || count > kMaxUnits) {
    WRITE_LOG("CreatePlayUnits Failed, Invalid Unit Num[%d].\n", lType);
    return 2;
  }
  if (!plat::WsIsWindow(Wnd())) {
    WRITE_LOG("CreatePlayUnits Failed, The Window Is Not Made.\n");
    return 505;
  }
  {
    std::lock_guard<std::mutex> lk(m_oUnitLock);
    m_oPlaysUnitVec.assign(size_t(count), nullptr);
  }
  m_lUnitNum = count;
  m_lWndNum = FirstLayout(count);
  for (int32_t i = count - 1; i >= 0; --i) {
    std::shared_ptr<CStaticUnit> unit;
    try {
      unit = std::make_shared<CStaticUnit>(clrFocus, clrUnfocus, clrBk);
    } catch (const std::bad_alloc&) {
      WRITE_LOG("New CStaticUnit Failed, Index[%d].\n", i);
      return 1;
    }
    // The pane gets a weak reference because the window already owns the pane; two strong ones
    // would keep each other alive for good.
    unit->SetOwner(weak_from_this(), i);
    {
      std::lock_guard<std::mutex> lk(m_oUnitLock);
      m_oPlaysUnitVec[size_t(i)] = unit;
    }
    // The list lock is released by now and the pane is in the list, so code that runs while its
    // window is being made can already find it by index.
    SendWndCtrl(WND_CTRL_CREATE_UNIT, unit.get());
    if (!unit->Wnd()) return 506;
  }
  LayoutPlayUnits();
  return 0;
}

// An unknown layout is refused before anything changes. Choosing one also ends the maximized
// state, since layout 1 would otherwise show the selected pane instead of pane 0.
int32_t CPlayerDlg::SetLayout(int32_t lWndNum) {
  if (!LayoutIsListed(lWndNum)) {
    WRITE_LOG("LayoutPlayUnits Failed, Unknown Layout[%d].\n", lWndNum);
    return 2;
  }
  m_lWndNum = lWndNum;
  m_bMaximized = false;
  LayoutPlayUnits();
  return 0;
}

// Works in two passes: first every pane is hidden and shrunk to nothing, then those with a place
// are moved and shown, so a pane left out by the new layout cannot cover another. The pane lock is
// held throughout and is not recursive, so nothing called in here may go through Unit().
void CPlayerDlg::LayoutPlayUnits() {
  ZQRECT client{};
  plat::WsGetClientRect(Wnd(), &client);
  std::lock_guard<std::mutex> lk(m_oUnitLock);
  int32_t layout = m_lWndNum.load();
  std::vector<UnitPlace> places = LayoutUnits(layout, int32_t(m_oPlaysUnitVec.size()), m_lSelected.load(),
                                              m_bMaximized.load(), client.right, client.bottom);
  for (size_t i = 0; i < m_oPlaysUnitVec.size(); ++i) {
    const auto& unit = m_oPlaysUnitVec[i];
    if (!unit || !unit->Wnd()) continue;
    plat::WsShowWindow(unit->Wnd(), false);
    plat::WsMoveWindow(unit->Wnd(), ZQRECT{0, 0, 0, 0});
  }
  for (size_t i = 0; i < m_oPlaysUnitVec.size(); ++i) {
    const auto& unit = m_oPlaysUnitVec[i];
    if (!unit || !unit->Wnd() || !places[i].bShown) continue;
    plat::WsMoveWindow(unit->Wnd(), places[i].stRect);
    plat::WsShowWindow(unit->Wnd(), true);
    unit->Invalidate();
  }
  // The selection must be a pane the layout can hold: going from 9 panes to 4 with pane 6 selected
  // selects pane 0. While maximized the capacity is 1, yet the selected pane is the very one on
  // show, so it is kept.
  if (m_lSelected.load() >= LayoutCapacity(layout) && !m_bMaximized) m_lSelected = 0;
}

// ---------------------------------------------------------------- moving, showing, shape

int32_t CPlayerDlg::ResizeWnd(int32_t lX, int32_t lY, int32_t lWidth, int32_t lHeight) {
  if (!PageRectFits(lWidth, lHeight)) {
    WRITE_LOG("ResizeWnd Failed, Size [%d x %d] Is Larger Than The Screens.\n", lWidth, lHeight);
    return 2;
  }
  SetReqRect(lX, lY, lWidth, lHeight);
  if (m_hResizeThread) return 0;
  // Must be set before the thread starts, as its loop would otherwise find false and end at once.
  m_bResizeRun = true;
  m_hResizeThread = plat::ThreadStart([this] { ResizeThread(); });
  if (!m_hResizeThread) {
    m_bResizeRun = false;
    WRITE_LOG("_ResizeWndMain_ CreateThread Failed.\n");
    return 8;
  }
  return 0;
}

// Returns the rectangle it really used. The resize thread compares later requests with that copy,
// so a request arriving during the move still counts as a change in the next pass.
ZQRECT CPlayerDlg::ApplyReqRect() {
  ZQRECT req = ReqRect();
  if (ZQHWND wnd = Wnd()) plat::WsMoveWindow(wnd, Rect(req.left, req.top, req.right, req.bottom));
  RefreshLayout();
  return req;
}

void CPlayerDlg::ResizeThread() {
  WRITE_LOG("Thread[_ResizeWndMain_] start.\n");
  // Counts 10 down to 1 and starts again, so with a sleep of 10 ms per pass the browser window is
  // looked up about every 100 ms. That is left out in full screen, where the window has been taken
  // out of the browser and must not be put back.
  int32_t counter = 10;
  ZQRECT applied = ApplyReqRect();
  while (m_bResizeRun) {
    if (counter == 10 && !m_bFullScreen) BindWebWnd();
    // While the window is hidden a new rectangle just waits: applied keeps its old value, so the
    // difference is noticed once the window is shown again.
    if (m_bShown) {
      ZQRECT req = ReqRect();
      if (req.left != applied.left || req.top != applied.top || req.right != applied.right ||
          req.bottom != applied.bottom)
        applied = ApplyReqRect();
    }
    plat::SleepMs(10);
    counter = counter == 1 ? 10 : counter - 1;
  }
  WRITE_LOG("Thread[_ResizeWndMain_] end.\n");
}

void CPlayerDlg::RefreshLayout() {
  ZQHWND wnd = Wnd();
  ZQHWND web = WebWnd();
  // Re-parenting a window that already has that parent would only make it flicker.
  if (wnd && web && !Is139Path() && plat::WsGetParent(wnd) != web) plat::WsSetParent(wnd, web);
  LayoutPlayUnits();
}

// On the layered path hiding moves the window to -10000, -10000 with its size unchanged, and
// showing brings it back to the requested rectangle. The flag set at the end is what lets the
// resize thread apply new rectangles.
int32_t CPlayerDlg::ShowWnd(int32_t lShow) {
  ZQHWND wnd = Wnd();
  if (Is139Path()) {
    if (lShow == 1) {
      ZQRECT req = ReqRect();
      plat::WsMoveWindow(wnd, Rect(req.left, req.top, req.right, req.bottom));
    } else {
      ZQRECT rc{};
      plat::WsGetWindowRect(wnd, &rc);
      plat::WsMoveWindow(wnd, Rect(-10000, -10000, rc.right - rc.left, rc.bottom - rc.top));
    }
  } else {
    plat::WsShowWindow(wnd, lShow != 0);
  }
  m_bShown = lShow != 0;
  return 0;
}

void CPlayerDlg::SwitchToThisWindow() {
  if (ZQHWND wnd = Wnd()) plat::WsRaise(wnd);
}

// First makes windows again that have disappeared, which is why the handle is read only after that
// call. The usual path detaches the window from the browser to hide it, and puts it back under it,
// through RefreshLayout, before showing it. The lock is recursive because SetWndRgn takes it
// again.
int32_t CPlayerDlg::ShowCommand(int32_t lShow) {
  RecreateWnds();
  std::lock_guard<std::recursive_mutex> lk(m_oWndLock);
  ZQHWND wnd = Wnd();
  if (Is139Path()) {
    RefreshLayout();
    int32_t rc = ShowWnd(lShow);
    if (lShow == 1) {
      ZQRECT req = ReqRect();
      ResizeWnd(req.left, req.top, req.right, req.bottom);
      SetWndRgn(0, 0, req.right + 1, req.bottom + 1);
      if (wnd) plat::WsSetParent(wnd, WebWnd());
      FocusSelectedUnit();
      SwitchToThisWindow();
    }
    return rc;
  }
  if (lShow == 0) {
    if (wnd) plat::WsSetParent(wnd, ZQ_HWND_NULL);
  } else {
    RefreshLayout();
  }
  return ShowWnd(lShow);
}

// The visible shape is the given rectangle, by its edges, less all holes cut so far, so holes
// survive a change of size. Call it with the window lock held, because the hole region is changed
// under that lock.
bool CPlayerDlg::SetRegion(const ZQRECT& stRect) {
  plat::WsRegion region(stRect);
  region.Subtract(m_rgnClip);
  return plat::WsSetRegion(Wnd(), &region);
}

// Keeps the shape as x, y, width and height relative to the window. ClippingPartWnd rebuilds the
// region from it, and GetUnitUnderCursor uses it to ignore the cut-off part.
int32_t CPlayerDlg::SetWndRgn(int32_t lX, int32_t lY, int32_t lWidth, int32_t lHeight) {
  std::lock_guard<std::recursive_mutex> lk(m_oWndLock);
  m_rcWnd = ZQRECT{lX, lY, lWidth, lHeight};
  return SetRegion(Rect(lX, lY, lWidth, lHeight)) ? 0 : 1;
}

// On the layered path a new shape also means a new size: the window keeps its requested corner and
// takes the shape's width and height, and is put under the browser window again.
int32_t CPlayerDlg::WndRgnCommand(int32_t lX, int32_t lY, int32_t lWidth, int32_t lHeight) {
  std::lock_guard<std::recursive_mutex> lk(m_oWndLock);
  if (!Is139Path()) return SetWndRgn(lX, lY, lWidth, lHeight);
  ZQRECT req = ReqRect();
  ResizeWnd(req.left, req.top, lWidth, lHeight);
  int32_t rc = SetWndRgn(lX, lY, lWidth, lHeight);
  if (ZQHWND wnd = Wnd()) plat::WsSetParent(wnd, WebWnd());
  return rc;
}

// With lClip 1 the rectangle joins the holes; any other value gives its area back, even where an
// earlier hole covered it too. Holes from 0 to 100 and from 50 to 150 make one from 0 to 150, and
// giving back the second leaves 0 to 50.
int32_t CPlayerDlg::ClippingPartWnd(int32_t lClip, int32_t lLeft, int32_t lTop, int32_t lWidth, int32_t lHeight) {
  std::lock_guard<std::recursive_mutex> lk(m_oWndLock);
  ZQRECT hole = Rect(lLeft, lTop, lWidth, lHeight);
  if (lClip == 1)
    m_rgnClip.Add(hole);
  else
    m_rgnClip.Subtract(hole);
  // The window's rectangle has one meaning everywhere: {x, y, w, h} as SetWndRgn stored it.
  if (!SetRegion(Rect(m_rcWnd.left, m_rcWnd.top, m_rcWnd.right, m_rcWnd.bottom))) {
    WRITE_LOG("ClippingPartWnd Failed, CombineRgn Failed.\n");
    return 1;
  }
  return 0;
}

// Any value but 0 enters and 0 leaves; asking for the state the window is already in succeeds. The
// lock covers the whole change, so no shape or clipping command can come in between.
int32_t CPlayerDlg::FullScreen(int32_t lState) {
  std::lock_guard<std::recursive_mutex> lk(m_oWndLock);
  int32_t rc = lState != 0 ? EnterFullScreen(lState) : LeaveFullScreen();
  if (rc == 0) SwitchToThisWindow();
  return rc;
}

int32_t CPlayerDlg::EnterFullScreen(int32_t lState) {
  if (m_bFullScreen) return 0;  // a second enter keeps the placement saved by the first
  ZQHWND wnd = Wnd();
  ZQHWND web = WebWnd();
  ZQRECT monitor{};
  // Everything is checked before anything changes, so a refused entry leaves the window as it was.
  if (!web) {
    WRITE_LOG("FullScreen Failed, m_pParentHwnd Is NULL. \n");
    return -1;
  }
  if (!plat::WsMonitorFromWindow(web, &monitor)) {
    WRITE_LOG("FullScreen Failed \n");
    return -1;
  }
  plat::WsSetRegion(wnd, nullptr);
  // Must be read while the window still sits in the browser and before it is moved, because
  // LeaveFullScreen puts the window back under the browser first and then moves it to this
  // rectangle.
  plat::WsGetWindowRect(wnd, &m_wpNormal);
  plat::WsSetParent(wnd, ZQ_HWND_NULL);
  m_bFullScreen = lState != 0;
  int32_t w = monitor.right - monitor.left, h = monitor.bottom - monitor.top;
  if (!Is139Path()) {
    plat::WsMoveWindow(wnd, monitor);
    LayoutPlayUnits();
  } else {
    // Here the move and the new pane layout are left to the resize thread, which sees the
    // monitor's rectangle as a changed request.
    ResizeWnd(monitor.left, monitor.top, w, h);
    SetWndRgn(0, 0, w - 1, h - 1);
  }
  FocusSelectedUnit();
  return 0;
}

// Undoes EnterFullScreen in order: back under the browser window, then to the saved placement. The
// flag is cleared after that, which lets the resize thread look for the browser window again.
int32_t CPlayerDlg::LeaveFullScreen() {
  if (!m_bFullScreen) return 0;
  ZQHWND wnd = Wnd();
  plat::WsSetParent(wnd, WebWnd());
  plat::WsMoveWindow(wnd, m_wpNormal);
  m_bFullScreen = false;
  int32_t w = m_wpNormal.right - m_wpNormal.left, h = m_wpNormal.bottom - m_wpNormal.top;
  if (!Is139Path()) {
    plat::WsShowWindow(wnd, true);
    LayoutPlayUnits();
    // The region was removed on entering, so it is built again here, from the stored corner and
    // the restored size; m_rcWnd itself is not changed.
    SetRegion(Rect(m_rcWnd.left, m_rcWnd.top, w, h));
    FocusSelectedUnit();
  } else {
    ResizeWnd(m_wpNormal.left, m_wpNormal.top, w, h);
    SetWndRgn(0, 0, w + 1, h + 1);
    FocusSelectedUnit();
  }
  return 0;
}

// Does nothing for a window that was never made or still exists. Otherwise the order matters: the
// player window first, since the panes sit in it, then the pane windows, then their places, and
// last the video, which has to be attached to the new pane windows.
void CPlayerDlg::RecreateWnds() {
  if (!Created() || plat::WsIsWindow(Wnd())) return;
  WRITE_LOG("The Window Is Gone, Make It Again.\n");
  SendWndCtrl(WND_CTRL_CREATE_DLG, this);
  for (int32_t i = UnitNum() - 1; i >= 0; --i)
    if (auto unit = Unit(i)) SendWndCtrl(WND_CTRL_CREATE_UNIT, unit.get());
  RefreshLayout();
  for (int32_t i = 0; i < UnitNum(); ++i)
    if (auto unit = Unit(i)) unit->ReattachVideo();
}

int32_t CPlayerDlg::FocusSelectedUnit() {
  auto unit = Unit(Selected());
  if (!unit || !unit->Wnd()) return 500;
  plat::WsSetFocus(unit->Wnd());
  return 0;
}

// The new index is stored before the panes are repainted, so both the old and the new one draw
// themselves by the new selection. Selecting the same pane again repaints it once.
int32_t CPlayerDlg::SelectUnit(int32_t lResId) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  auto old = Unit(m_lSelected.exchange(lResId));
  if (unit->Wnd()) plat::WsSetFocus(unit->Wnd());
  unit->Invalidate();
  if (old && old != unit) old->Invalidate();
  return 0;
}

// Returns the index of the pane below the cursor, or -1 when the cursor is outside the shown part
// of the window, on no pane, or a position cannot be read. While a pane is maximized, any point
// inside the shape belongs to the selected pane.
int32_t CPlayerDlg::GetUnitUnderCursor() {
  ZQHWND wnd = Wnd();
  ZQPOINT cursor{};
  ZQRECT rc{};
  if (!wnd || !plat::WsGetCursorPos(&cursor) || !plat::WsGetWindowRect(wnd, &rc)) return -1;
  ZQPOINT origin{0, 0};
  plat::WsClientToScreen(wnd, &origin);
  // The shown part of the window: {x, y, w, h} as SetWndRgn stored it, or all of it when no
  // shape was given.
  ZQRECT shown = Rect(origin.x, origin.y, rc.right - rc.left, rc.bottom - rc.top);
  {
    std::lock_guard<std::recursive_mutex> lk(m_oWndLock);
    if (m_rcWnd.right > 0 && m_rcWnd.bottom > 0)
      shown = Rect(origin.x + m_rcWnd.left, origin.y + m_rcWnd.top, m_rcWnd.right, m_rcWnd.bottom);
  }
  if (cursor.x < shown.left || cursor.x >= shown.right || cursor.y < shown.top || cursor.y >= shown.bottom) return -1;
  if (m_bMaximized) return Selected();
  // For a layout number such as 0x1000A the pane count is the smaller value. Panes without a place
  // are then looked at too, but LayoutPlayUnits shrank them to nothing, so they cannot match.
  int32_t shownPanes = std::min(m_lWndNum.load(), UnitNum());
  for (int32_t i = 0; i < shownPanes; ++i) {
    auto unit = Unit(i);
    ZQRECT pane{};
    if (!unit || !unit->Wnd() || !plat::WsGetWindowRect(unit->Wnd(), &pane)) continue;
    // A pane's rectangle is relative to the player window, so its corner is converted to screen
    // coordinates before the comparison. Left and top edges belong to the pane, right and bottom
    // do not, so a point on a shared border matches one pane.
    ZQPOINT at{pane.left, pane.top};
    plat::WsClientToScreen(wnd, &at);
    if (cursor.x >= at.x && cursor.x < at.x + (pane.right - pane.left) && cursor.y >= at.y &&
        cursor.y < at.y + (pane.bottom - pane.top))
      return i;
  }
  return -1;
}

void CPlayerDlg::SetFocusColor(ZQCOLORREF clrFocus) {
  for (int32_t i = 0; i < UnitNum(); ++i)
    if (auto unit = Unit(i)) unit->SetFocusColor(clrFocus);
  if (auto unit = Unit(Selected())) unit->Invalidate();
}

// Changes only the state; LayoutPlayUnits has to follow before anything is seen. From layout 9 the
// first call stores 9 and sets 1, and the second sets 9 again. If no earlier layout is known, it
// falls back to 4.
void CPlayerDlg::ToggleMaxUnit() {
  if (m_bMaximized) {
    int32_t prev = m_lPrevWndNum.load();
    m_lWndNum = prev != 0 ? prev : 4;
    m_bMaximized = false;
  } else {
    m_lPrevWndNum = m_lWndNum.load();
    m_lWndNum = 1;
    m_bMaximized = true;
  }
}

// Escape leaves full screen before the page is told, so the page's handler finds the window back
// in its place. The event is sent outside full screen too; other keys are ignored here.
void CPlayerDlg::PreTranslateKey(uint32_t ulVk) {
  if (ulVk != plat::VK_ESCAPE) return;
  if (InFullScreen()) FullScreen(0);
  PageEventKey ev{Selected(), int32_t(plat::WM_KEYDOWN), int32_t(plat::VK_ESCAPE)};
  PostMsgToWeb(&ev, PAGE_MSG_KEY);
}

// ---------------------------------------------------------------- resources

std::shared_ptr<CStaticUnit> CPlayerDlg::PaneOf(int32_t lResId) const {
  return lResId >= 0 && lResId < UnitNum() ? Unit(lResId) : nullptr;
}

// Accepts the live channel's id as well, which PaneOf does not treat as a pane. Code that passes
// this test must therefore still check the pane for null.
bool CPlayerDlg::ResIdInRange(int32_t lResId) const {
  return (lResId >= 0 && lResId < UnitNum()) || lResId == kLiveChannelResId;
}

int32_t CPlayerDlg::GetLocalSocketPort(int32_t lPlayerPort, const std::string& strLocalIp, uint16_t& usLocalPort) {
  return COMRESOURCE_MANAGER()->PickLocalPort(lPlayerPort, strLocalIp, usLocalPort);
}

// Takes a player port for the resource id and, when lGetLocalPort is 1, a local network port with
// it; lLocalPort is written only then. Results: 2 for a bad id, 258 when the id already has a
// port, the player's own code, or 259 when no local port was found.
int32_t CPlayerDlg::AllocResource(int32_t lGetLocalPort, int32_t lResId, int32_t& lLocalPort) {
  if (!ResIdInRange(lResId)) return 2;
  int32_t existing = 0;
  if (m_mapChannelPort.Find(lResId, existing) || (lResId == kLiveChannelResId && m_lLiveChannelPort >= 0)) {
    WRITE_LOG("AllocResource Failed, lResId:[%d] is In Use.\n", lResId);
    return 258;
  }
  uint32_t port = 0;
  uint32_t code = ZQPLAYER_MANAGER()->AllocPort(&port);
  if (code != 0) {
    WRITE_LOG("AllocResource Failed, AllocPort Failed, Error:[0x%x].\n", code);
    return int32_t(code);
  }
  auto unit = Unit(lResId);
  if (lGetLocalPort == 1) {
    uint16_t local = 0;
    int32_t rc = GetLocalSocketPort(int32_t(port), m_strLocalIp, local);
    if (rc != 0) {
      if (unit) unit->SetPort(-1);
      // The player port is given back at once: it is in no map yet, so no later free could find
      // it.
      ZQPLAYER_MANAGER()->FreePort(port);
      WRITE_LOG("GetLocalSocketPort Failed, (<%u, %s>) = %d.\n", port, m_strLocalIp.c_str(), rc);
      return 259;
    }
    m_bLiveChannel = true;
    lLocalPort = local;
    if (lResId == kLiveChannelResId) {
      m_lLiveChannelPort = int32_t(port);
      return 0;  // the live channel stays out of the maps
    }
  }
  MapPort(lResId, int32_t(port));
  if (unit) unit->SetPort(int32_t(port));
  return 0;
}

int32_t CPlayerDlg::FreeResource(int32_t lResId) {
  // A pane that a stop thread still closes is freed once that thread is done with it.
  JoinStopThread(lResId);
  // A stream still open on the pane is closed first, so its RTSP session is torn down at the
  // recorder and not left holding one of its sessions.
  if (auto unit = PaneOf(lResId))
    if (unit->RtspOpen()) unit->CloseStream();
  return FreeResourceNow(lResId);
}

// Frees the ports without waiting for a stop thread or closing the stream, which is why the stop
// thread itself can call it. An id that holds no port gives 2, so freeing twice in a row does no
// harm.
int32_t CPlayerDlg::FreeResourceNow(int32_t lResId) {
  if (!ResIdInRange(lResId)) return 2;
  CommonResources* res = COMRESOURCE_MANAGER();
  if (lResId == kLiveChannelResId && m_lLiveChannelPort >= 0) {
    res->m_oLocalPortMap.Erase(m_lLiveChannelPort);
    ZQPLAYER_MANAGER()->FreePort(uint32_t(m_lLiveChannelPort));
    // Cleared, so that a second free cannot free a port that another window has taken since.
    m_lLiveChannelPort = -1;
    m_bLiveChannel = false;
    return 0;
  }
  int32_t port = 0;
  if (!m_mapChannelPort.Find(lResId, port)) return 2;
  ZQPLAYER_MANAGER()->FreePort(uint32_t(port));
  res->m_oLocalPortMap.Erase(port);
  UnmapPort(lResId, port);
  if (auto unit = Unit(lResId)) unit->SetPort(-1);
  return 0;
}

// Used when a voice service closes. It goes by the port stored in the pane, not by the window's
// map, and does not close a stream. The port is set to -1 afterwards, so a second call has nothing
// to free.
void CPlayerDlg::FreePlaySockPort(int32_t lResId) {
  CommonResources* res = COMRESOURCE_MANAGER();
  if (lResId == kLiveChannelResId) {
    if (m_lLiveChannelPort < 0) {
      WRITE_LOG("ResId %d Live Channel Port Is 0.\n", lResId);
    } else {
      res->m_oLocalPortMap.Erase(m_lLiveChannelPort);
      ZQPLAYER_MANAGER()->FreePort(uint32_t(m_lLiveChannelPort));
      m_lLiveChannelPort = -1;
      m_bLiveChannel = false;
    }
  } else if (auto unit = Unit(lResId); unit && unit->Port() >= 0) {
    int32_t port = unit->Port();
    if (res->m_oLocalPortMap.Erase(port))
      WRITE_LOG("Release Local Net Port Succeed, Port[%u] \n", uint32_t(port));
    else
      WRITE_LOG("Port[%u] Do Not Exist! \n", uint32_t(port));
    ZQPLAYER_MANAGER()->FreePort(uint32_t(port));
    PlayerMap().Erase(port);
    unit->SetPort(-1);
  }
  m_mapChannelPort.Erase(lResId);
}

// ---------------------------------------------------------------- streams

uint32_t CPlayerDlg::OpenQvoStream(int32_t lResId, int32_t lLocalPort, const std::string& strRemoteIP,
                                   int32_t lRemotePort, int32_t lTransProtl, int32_t lPlayType) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  ZQPLAYER_MANAGER()->SetTcpOutTime(uint32_t(COMRESOURCE_MANAGER()->GetValueLongCfg("tcpouttime")));
  unit->SetPlayType(lPlayType);
  uint32_t rc = unit->OpenQvoStream(strRemoteIP, m_strLocalIp, lLocalPort, lRemotePort, lTransProtl);
  WRITE_LOG("OpenQvoStream(%d,%.64s,%d,%.64s,%d,%d) = %u \n", lResId, strRemoteIP.c_str(), lLocalPort,
            m_strLocalIp.c_str(), lRemotePort, lTransProtl, rc);
  return rc != 0 ? rc : StartPlay(lResId);
}

// State 2 means that a stop thread is still closing the pane; 524 reports that, and 2 an unknown
// pane.
uint32_t CPlayerDlg::CheckStreamState(int32_t lResId) {
  auto unit = PaneOf(lResId);
  if (!unit) {
    WRITE_LOG("ResId Is Invalid :%d.", lResId);
    return 2;
  }
  if (unit->m_lStreamState.load() == 2) {
    WRITE_LOG("Stream Is In Stoping.. :%d.", lResId);
    return 524;
  }
  return 0;
}

void CPlayerDlg::PostStreamClosed(int32_t lResId, int32_t lResult) {
  PageEventClosed ev{lResId, lResult, 0, {}};
  PostMsgToWeb(&ev, PAGE_MSG_STREAM_CLOSED);
}

// Starts one stop thread for each pane below lMaxWnd that has a port, and returns without waiting.
// The return value is always 0: how each pane ended comes as a stream-closed event, with 524 for
// one already stopping and 525 when no thread could start.
uint32_t CPlayerDlg::CloseAllStream(int32_t lMaxWnd) {
  for (int32_t id = 0; id < lMaxWnd && id < UnitNum(); ++id) {
    auto unit = Unit(id);
    if (!unit || unit->Port() < 0) continue;
    uint32_t state = CheckStreamState(id);
    if (state != 0) {
      WRITE_LOG("Stream Is In Processing.. lResId:%d, lRet:%u", id, state);
      PostStreamClosed(id, int32_t(state));
      continue;
    }
    // The pane's last stop thread has ended (its state is back to 0): its handle is joined.
    JoinStopThread(id);
    // Set before the thread starts, so that the thread's own reset to 0 at its end cannot be
    // overwritten, and a second call meanwhile finds the pane stopping.
    unit->m_lStreamState = 2;
    plat::ThreadHandle* thread = plat::ThreadStart([this, id] { StopStreamThread(id); });
    if (!thread) {
      unit->m_lStreamState = 0;
      WRITE_LOG("CreateThread Failed, lResId:%d.", id);
      PostStreamClosed(id, 525);
      continue;
    }
    std::lock_guard<std::mutex> lk(m_oStopLock);
    if (m_vecStopThreads.size() <= size_t(id)) m_vecStopThreads.resize(size_t(id) + 1, nullptr);
    m_vecStopThreads[size_t(id)] = thread;
  }
  return 0;
}

// Runs beside the connection thread on one pane. The window outlives it: its teardown joins the
// stop threads before the panes go.
void CPlayerDlg::StopStreamThread(int32_t lResId) {
  auto unit = Unit(lResId);
  if (!unit) return;
  uint32_t rc = unit->CloseStream();
  if (rc != 0) WRITE_LOG("lResId[%d], CloseStream Failed, Error[%u].", lResId, rc);
  // FreeResource would first wait for the pane's stop thread and close the stream; this is that
  // thread, and the stream has just been closed.
  int32_t freed = FreeResourceNow(lResId);
  if (freed != 0) WRITE_LOG("lResId[%d], FreeResource Failed, Error[%d].", lResId, freed);
  // Stopping ends either way, so the pane can be closed or freed again; the page hears how.
  unit->m_lStreamState = 0;
  PostStreamClosed(lResId, freed);
}

// The handle is taken out under the lock, so just one caller joins it, while the wait itself
// happens without the lock. Returns at once for a pane without a stop thread, and also on the stop
// thread itself, which would otherwise wait for its own end.
void CPlayerDlg::JoinStopThread(int32_t lResId) {
  plat::ThreadHandle* thread = nullptr;
  {
    std::lock_guard<std::mutex> lk(m_oStopLock);
    if (lResId < 0 || size_t(lResId) >= m_vecStopThreads.size()) return;
    thread = m_vecStopThreads[size_t(lResId)];
    if (!thread || plat::ThreadIsCurrent(thread)) return;
    m_vecStopThreads[size_t(lResId)] = nullptr;
  }
  plat::ThreadJoin(thread);
}

void CPlayerDlg::JoinStopThreads() {
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lk(m_oStopLock);
    count = m_vecStopThreads.size();
  }
  for (size_t i = 0; i < count; ++i) JoinStopThread(int32_t(i));
}

uint32_t CPlayerDlg::PlaySpeed(int32_t lResId, int32_t lSpeed) {
  auto unit = PaneOf(lResId);
  uint32_t rc = 2;
  if (unit)
    rc = unit->PlaySpeed(lSpeed);
  else
    WRITE_LOG("ResId[%d] Channel Port Is Invalid.\n", lResId);
  WRITE_LOG("PlaySpeed(%d, %d) = %u.\n", lResId, lSpeed, rc);
  return rc;
}

uint32_t CPlayerDlg::PlayBackCtrl(int32_t lResId, int32_t lCtrlState) {
  auto unit = PaneOf(lResId);
  return unit ? unit->PlayBackCtrl(lCtrlState) : 2;
}

// An unknown pane gives 1 here, not 2 as in the neighbouring calls. The time is converted with the
// start time given to OpenRtspStream, and only after a successful read.
uint32_t CPlayerDlg::GetPlayTime(int32_t lResId, uint32_t& ulPlayTime) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->GetPlayTime(ulPlayTime) : 1;
  if (rc != 0) {
    WRITE_LOG("GetPlayTime(%d, %u) = %u. \n", lResId, ulPlayTime, rc);
    return rc;
  }
  ulPlayTime = CorrectPlayTime(ulPlayTime, m_ulStartTime.load());
  return 0;
}

uint32_t CPlayerDlg::OpenSound(int32_t lResId) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->OpenSound() : 2;
  WRITE_LOG("OpenSound(%d) = %u. \n", lResId, rc);
  return rc;
}

uint32_t CPlayerDlg::CloseSound(int32_t lResId) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->CloseSound() : 2;
  WRITE_LOG("CloseSound(%d) = %u. \n", lResId, rc);
  return rc;
}

uint32_t CPlayerDlg::SetVolume(int32_t lResId, int32_t lVolume) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->SetVolume(lVolume) : 2;
  WRITE_LOG("SetVolume(%d, %d) = %u \n", lResId, lVolume, rc);
  return rc;
}

uint32_t CPlayerDlg::GetVolume(int32_t lResId, uint32_t& ulVolume) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->GetVolume(ulVolume) : 2;
  WRITE_LOG("GetVolume(%d, %u) = %u \n", lResId, ulVolume, rc);
  return rc;
}

uint32_t CPlayerDlg::SetQuietStatus(int32_t lResId, int32_t lStatus) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->SetQuietStatus(lStatus) : 2;
  WRITE_LOG(" QuietStatus Is %d.\n", lStatus);
  return rc;
}

uint32_t CPlayerDlg::GetQuietStatus(int32_t lResId, int32_t& lStatus) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->GetQuietStatus(lStatus) : 2;
  WRITE_LOG(" QuietStatus Is %d. \n", lStatus);
  return rc;
}

// The microphone calls address the player by the channel's port and not through a pane, so they
// depend on the id having a port and on nothing the pane stores.
uint32_t CPlayerDlg::SetMicVolume(int32_t lResId, int32_t lVolume) {
  int32_t port = 0;
  if (!ChannelPort(lResId, port)) {
    WRITE_LOG("port %ld is not in use.\n", long(lResId));
    return 2;
  }
  uint32_t rc = ZQPLAYER_MANAGER()->SetMicVolume(uint32_t(port), uint32_t(lVolume));
  WRITE_LOG("SetMicVolume(%d,%d) = %u \n", lResId, lVolume, rc);
  return rc;
}

uint32_t CPlayerDlg::GetMicVolume(int32_t lResId, uint32_t& ulVolume) {
  int32_t port = 0;
  if (!ChannelPort(lResId, port)) {
    WRITE_LOG("ResId[%d] Is Not In Use.\n", lResId);
    return 2;
  }
  uint32_t rc = ZQPLAYER_MANAGER()->GetMicVolume(uint32_t(port), &ulVolume);
  WRITE_LOG("GetMicVolume Is %u,The Volume Is %u. \n", rc, ulVolume);
  return rc;
}

uint32_t CPlayerDlg::SetMicStatus(int32_t lResId, int32_t lQuiet) {
  int32_t port = 0;
  if (!ChannelPort(lResId, port)) return 2;
  uint32_t rc = ZQPLAYER_MANAGER()->SetMicQuietStatus(uint32_t(port), uint32_t(lQuiet));
  WRITE_LOG(" QuietStatus Is %d.\n", lQuiet);
  return rc;
}

// Translates the page's encoding into the player's: 2 becomes 0 and 6 becomes 2. Other encodings,
// and sample rates other than 0, 1 and 6, are refused with 2 before the player is called.
uint32_t CPlayerDlg::SetVoiceEncodeType(int32_t lResId, int32_t lAudioEncType, int32_t lSampleRate,
                                        int32_t lChannels) {
  int32_t port = -1;
  ChannelPort(lResId, port);
  WRITE_LOG("Set Voice Encode Type, Port:%d, Encode Type:%d, SampleRate:%d, Channels:%d.\n", port, lAudioEncType,
            lSampleRate, lChannels);
  if (lSampleRate != 0 && lSampleRate != 1 && lSampleRate != 6) return 2;
  uint32_t type;
  if (lAudioEncType == 2) type = 0;
  else if (lAudioEncType == 6) type = 2;
  else return 2;
  if (!ChannelPort(lResId, port)) {
    WRITE_LOG("Port[%ld] Is Not In Use.\n", long(lResId));
    return 2;
  }
  return ZQPLAYER_MANAGER()->SetVoiceEncodeType(uint32_t(port), type, uint32_t(lSampleRate), uint32_t(lChannels));
}

uint32_t CPlayerDlg::OpenVoiceSvc(int32_t lResId, int32_t lTransPortl, int32_t lVoiceSvcType, int32_t lLocalSendPort,
                                  int32_t lRemoteSendPort, const std::string& strRemoteSendIP) {
  if (lVoiceSvcType < 0 || lVoiceSvcType > 4 || strRemoteSendIP.empty() || lTransPortl < 0 || lTransPortl > 1) {
    WRITE_LOG("Invalid Params.\n");
    return 2;
  }
  int32_t port = 0;
  auto unit = PaneOf(lResId);
  if (!ChannelPort(lResId, port) || !unit) {
    WRITE_LOG("ResId %ld Is Not In Use.\n", long(lResId));
    return 2;
  }
  // The player reads no caller socket from the page: it opens its own connection.
  uint32_t rc = ZQPLAYER_MANAGER()->OpenVoiceSvc(uint32_t(port), uint32_t(lVoiceSvcType), 0, m_strLocalIp.c_str(),
                                                 uint16_t(lLocalSendPort), strRemoteSendIP.c_str(),
                                                 uint16_t(lRemoteSendPort), uint32_t(lTransPortl));
  if (rc == 0) {
    WRITE_LOG("%ld Open Voice Type %ld, Local: %s:%ld, Remote: %s:%d, TransPortl Is %d .\n", long(lResId),
              long(lVoiceSvcType), m_strLocalIp.c_str(), long(lLocalSendPort), strRemoteSendIP.c_str(),
              lRemoteSendPort, lTransPortl);
  } else {
    WRITE_LOG("Open Voice Service Failed.\n");
    WRITE_LOG("Port[%d] Open Voice Service Failed[%u].\n", port, rc);
  }
  // Set whatever the player answered, so that Destroy runs CloseVoiceSvc for this pane and its
  // ports are released.
  unit->SetVoiceOpen(true);
  return rc;
}

// The port is read before anything is freed, and the service is closed before its port is given
// back. The port is released even when closing failed; the result is still that of the close.
uint32_t CPlayerDlg::CloseVoiceSvc(int32_t lResId) {
  int32_t port = -1;
  ChannelPort(lResId, port);
  WRITE_LOG("Port[%d] Close Voice Service.\n", port);
  if (auto unit = PaneOf(lResId)) unit->SetVoiceOpen(false);
  uint32_t rc = port >= 0 ? ZQPLAYER_MANAGER()->CloseVoiceSvc(uint32_t(port)) : 2;
  if (rc != 0) WRITE_LOG("Port[%d] Close Voice Service Failed[%u].\n", port, rc);
  FreePlaySockPort(lResId);
  return rc;
}

uint32_t CPlayerDlg::GetPlayTimeEX(uint32_t ulNum, PLAYER_PLAY_TIME_S* pstPlayTime) {
  uint32_t rc = ZQPLAYER_MANAGER()->GetPlayTimeEx(ulNum, pstPlayTime);
  if (rc != 0) WRITE_LOG("GetPlayTimeEx Failed, Errcode Is %u. \n", rc);
  return rc;
}

uint32_t CPlayerDlg::SetNatParam(int32_t lResId, int32_t lNatMode, const std::string& strNatSession) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->SetNatParam(lNatMode, strNatSession) : 2;
  WRITE_LOG("SetNatParam(%d,%d,%.64s) = %u \n", lResId, lNatMode, strNatSession.c_str(), rc);
  return rc;
}

uint32_t CPlayerDlg::SetPayloadType(int32_t lResId, int32_t lNum, const std::string& strText) {
  auto unit = PaneOf(lResId);
  return unit ? unit->SetPayloadType(lNum, strText) : 2;
}

uint32_t CPlayerDlg::AlarmMotionDetect(int32_t lResId, int32_t lEnable) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  unit->SetMotionAlarm(lEnable != 0);
  return 0;
}

uint32_t CPlayerDlg::SetSensitVal(int32_t lResId, int32_t lSensitVal) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  unit->SetSensitVal(lSensitVal);
  WRITE_LOG("SetHexSensitVal(%d) \n", lSensitVal);
  return 0;
}

uint32_t CPlayerDlg::EnablePtzCtrl(int32_t lResId, int32_t lEnable) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  unit->EnablePtzCtrl(uint32_t(lEnable));
  return 0;
}

uint32_t CPlayerDlg::EnableDraw3DPosition(int32_t lResId, int32_t lEnable) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->EnableDraw3DPosition(lEnable) : 2;
  WRITE_LOG("EnableDraw3DPosition(%d, %d) = %u.\n", lResId, lEnable, rc);
  return rc;
}

uint32_t CPlayerDlg::SetPtzAndFixMode(int32_t lResId, int32_t lPtzMode, int32_t lFixMode) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->SetPtzAndFixMode(lPtzMode, lFixMode) : 2;
  WRITE_LOG("SetPtzAndFixMode(%d, %d, %d) = %u.\n", lResId, lPtzMode, lFixMode, rc);
  return rc;
}

// Saves one picture, after the path length (686) and the free space of its disk (671) were
// checked. An unreadable disk counts as a full one. Then come 2 for an unknown pane and 513 when
// the pane cannot save.
uint32_t CPlayerDlg::SnatchOnce(int32_t lResId, const std::string& strFilePath, int32_t lPicFormat) {
  if (strFilePath.size() > kSnatchPathMax) {
    WRITE_LOG("File Path Too Long.\n");
    return 686;
  }
  uint32_t ulFreeMiB = 0;
  if (GetDiskFreeSpce(strFilePath, ulFreeMiB) != 0 || ulFreeMiB <= kSnatchMinFreeMiB) return 671;
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  if (unit->SnatchOnce(strFilePath, lPicFormat) == 0) return 0;
  WRITE_LOG("SnatchOnce(%d) Failed.\n", lResId);
  return 513;
}

// Returns the picture as Base64 text. ulLen is the length of that text, not of the picture: 30,000
// bytes become 40,000 characters. Both outputs are meaningful only with result 0.
uint32_t CPlayerDlg::SnatchBack(int32_t lResId, int32_t lPicFormat, std::string& strStringOut, uint32_t& ulLen) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  const uint8_t* pucData = nullptr;
  uint32_t ulBytes = 0;
  if (unit->SnatchBack(lPicFormat, pucData, ulBytes) != 0) {
    WRITE_LOG("SnatchBack(%d) Failed.\n", lResId);
    return 513;
  }
  try {
    CommonResources::Base64encode(pucData, strStringOut, ulBytes);
  } catch (const std::bad_alloc&) {
    WRITE_LOG("New Memory Fail. \n");
    return 3;
  }
  ulLen = uint32_t(strStringOut.size());
  return 0;
}

uint32_t CPlayerDlg::EnablePrivacyProtection(int32_t lResId, int32_t lEnable) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->EnablePrivacyProtection(lEnable) : 2;
  WRITE_LOG("EnablePrivacyProtection(%d, %d) = %u.\n", lResId, lEnable, rc);
  return rc;
}

uint32_t CPlayerDlg::GetRsaKey(std::string& strRsaInfo) {
  RSA_INFO_S key{};
  uint32_t rc = ZQPLAYER_MANAGER()->GetRsaKey(&key);
  if (rc != 0) {
    WRITE_LOG("ZQPLAYER_MANAGER()->GetRsaKey Failed, Err:%u. \n", rc);
  } else {
    // Room for the key text plus two numbers of up to 11 characters and two commas, 24 in all, so
    // nothing is cut off.
    char text[sizeof key.szN + 32];
    snprintf(text, sizeof text, "%d,%d,%s", key.iBits, key.iE, key.szN);
    strRsaInfo = text;
  }
  // Reached with and without success, so the key record is wiped from the stack either way.
  explicit_bzero(&key, sizeof key);
  return rc;
}

uint32_t CPlayerDlg::GetRsaKeyEX(uint32_t ulBit, std::string& strRsaInfo) {
  RSA_INFO_EX_S key{};
  key.iBits = int32_t(ulBit);
  uint32_t rc = ZQPLAYER_MANAGER()->GetRsaKeyEX(&key);
  if (rc != 0) {
    explicit_bzero(&key, sizeof key);
    WRITE_LOG("ZQPLAYER_MANAGER()->GetRsaKeyEX Failed, Err:%u. \n", rc);
    return rc;
  }
  // The recorder needs e and N only: the private half never leaves the process.
  char text[sizeof key.szN + 40];
  // The trailing commas keep the places of the remaining fields, left empty. The key record is
  // wiped right after, before the encoding that may fail and return early.
  snprintf(text, sizeof text, "%d,%d,%s,,,,,,", key.iBits, key.iE, key.szN);
  explicit_bzero(&key, sizeof key);
  if (CommonResources::Base64encode(text, strRsaInfo, strlen(text)) == 0) {
    WRITE_LOG("COMRESOURCE_MANAGER()->Base64encode failed.\n");
    return 1;
  }
  return 0;
}

// The pane takes the style before the maximum number, the other way round from this function; keep
// that in mind when changing either list, as both are plain integers and the compiler will not
// notice a swap.
uint32_t CPlayerDlg::EnableDraw(int32_t lResId, int32_t lDrawEnable, int32_t lMouseEnable, int32_t lCtrl,
                                int32_t lMaxDrawNum, int32_t lDrawStyle) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->EnableDraw(lDrawEnable, lMouseEnable, lCtrl, lDrawStyle, lMaxDrawNum) : 2;
  WRITE_LOG("EnableDraw(%d, %d, %d, %d, %d, %d) = %u.\n", lResId, lDrawEnable, lMouseEnable, lCtrl, lMaxDrawNum,
            lDrawStyle, rc);
  return rc;
}

uint32_t CPlayerDlg::CtrlDrawObj(int32_t lResId, int32_t lType, int32_t lNum, const cJSON* pJson) {
  auto unit = PaneOf(lResId);
  return unit ? unit->CtrlDrawObj(lType, lNum, pJson) : 2;
}

uint32_t CPlayerDlg::DelDrawObj(int32_t lResId, int32_t lType, int32_t lNum) {
  auto unit = PaneOf(lResId);
  return unit ? unit->DelDrawObj(lType, lNum) : 2;
}

uint32_t CPlayerDlg::GetDrawObj(int32_t lResId, int32_t lType, int32_t lNum, cJSON* pJson) {
  auto unit = PaneOf(lResId);
  return unit ? unit->GetDrawObj(lType, lNum, pJson) : 2;
}

// ---------------------------------------------------------------- overlays

bool CPlayerDlg::OverlayPort(int32_t lResId, uint32_t& ulPort) const {
  auto unit = PaneOf(lResId);
  if (!unit || unit->Port() < 0) {
    WRITE_LOG("ResId[%d] Has No Port.\n", lResId);
    return false;
  }
  ulPort = uint32_t(unit->Port());
  return true;
}

uint32_t CPlayerDlg::OverlayResult(const char* pszOp, int32_t lResId, uint32_t ulCode) const {
  if (ulCode != 0) WRITE_LOG("ChannelID[%d] %s Error(%u).\n", lResId, pszOp, ulCode);
  return ulCode;
}

// A refusal by the player is only logged: callers get 0 for any pane that has a port.
uint32_t CPlayerDlg::EnableIvaDraw(int32_t lResId, int32_t lStatus, int32_t lShowParam) {
  uint32_t port = 0;
  if (!OverlayPort(lResId, port)) return 2;
  OverlayResult("EnableIvaDraw", lResId,
                ZQPLAYER_MANAGER()->SetIVAEnable(port, uint32_t(lStatus), uint32_t(lShowParam)));
  WRITE_LOG("EnableIvaDraw(%d, %d, %d).\n", lResId, lStatus, lShowParam);
  return 0;
}

uint32_t CPlayerDlg::EnableIvaOsd(int32_t lResId, int32_t lEnable) {
  uint32_t port = 0;
  if (!OverlayPort(lResId, port)) return 2;
  return OverlayResult("EnableIvaOsd", lResId, ZQPLAYER_MANAGER()->EnableIvaOsd(port, uint32_t(lEnable)));
}

uint32_t CPlayerDlg::SetPosEnable(int32_t lResId, int32_t lEnable) {
  uint32_t port = 0;
  if (!OverlayPort(lResId, port)) return 2;
  ZQPLAYER_MANAGER()->SetPosEnable(port, uint32_t(lEnable));
  CommonResources* cfg = COMRESOURCE_MANAGER();
  int32_t place = cfg->GetValueLongCfg("posposition");
  // The configured place picks one of three columns: 1 gives 3200 to 6300, 2 gives 6300 to 9500,
  // and any other value 500 to 3200. Top and bottom stay at 500 and 9500.
  uint32_t left = place == 1 ? 3200 : place == 2 ? 6300 : 500, right = place == 1 ? 6300 : place == 2 ? 9500 : 3200;
  POS_INFO_S info{left,
                  500,
                  right,
                  9500,
                  uint32_t(cfg->GetValueLongCfg("posfontsize")),
                  uint32_t(cfg->GetValueLongCfg("posfontcolor")),
                  uint32_t(cfg->GetValueLongCfg("poskeepaliveTime"))};
  WRITE_LOG("ResId = %d ,Enable(%d)\n", lResId, lEnable);
  return OverlayResult("SetPosInfo", lResId, ZQPLAYER_MANAGER()->SetPosInfo(port, &info));
}

uint32_t CPlayerDlg::SetTempeType(int32_t lResId, int32_t lTempeType) {
  uint32_t port = 0;
  if (!OverlayPort(lResId, port)) return 2;
  return OverlayResult("SetTempeType", lResId, ZQPLAYER_MANAGER()->SetTempeType(port, uint32_t(lTempeType)));
}

uint32_t CPlayerDlg::SetThermalParma(int32_t lResId, int32_t lThermalDetect, int32_t lTempeDetect,
                                     int32_t lShowTempeInfo, int32_t lTempeInfoPlace, int32_t lReserved1) {
  uint32_t port = 0;
  if (lResId >= m_lUnitNum || !OverlayPort(lResId, port)) return 2;
  return OverlayResult("SetThermalParma", lResId,
                       ZQPLAYER_MANAGER()->SetThermalParam(port, uint32_t(lThermalDetect), uint32_t(lTempeDetect),
                                                           uint32_t(lShowTempeInfo), uint32_t(lTempeInfoPlace),
                                                           uint32_t(lReserved1)));
}

// The start time is stored before the stream opens, so that GetPlayTime can already judge the
// first times read. The window has one such value, which the latest call sets.
uint32_t CPlayerDlg::OpenRtspStream(int32_t lResId, const std::string& strUrl, int32_t lTransProtl,
                                    int64_t llStartTime, int64_t llEndTime, int32_t lPlayType, int32_t lSpeed) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  m_ulStartTime = llStartTime;
  uint32_t rc = unit->OpenRtspStream(lPlayType, lTransProtl, strUrl, llStartTime, llEndTime, lSpeed);
  return rc != 0 ? rc : StartPlay(lResId);
}

uint32_t CPlayerDlg::StartPlay(int32_t lResId) {
  auto unit = PaneOf(lResId);
  uint32_t rc = unit ? unit->StartPlay(COMRESOURCE_MANAGER()->GetValueLongCfg("fluency")) : 2;
  WRITE_LOG("StartPlay(%d) = %u. \n", lResId, rc);
  return rc;
}

// Checks the path, remembers its folder for the disk checks and starts the recording. For a pushed
// stream the disk timer comes first, so a disk without room stops the recording before it begins;
// its result is then 671.
uint32_t CPlayerDlg::StartRecord(int32_t lResId, const std::string& strFilePath, int32_t lMediaFileFormat) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  if (strFilePath.size() > kRecordPathMax) {
    WRITE_LOG("File Path Too Long.\n");
    return 686;
  }
  {
    std::lock_guard<std::mutex> lk(m_oRecordDirLock);
    // Keeps the folder with its separator: "/rec/a/b.mp4" gives "/rec/a/". A path without a
    // separator is kept whole.
    size_t cut = strFilePath.find_last_of("/\\");
    m_strRecordDir = cut == std::string::npos ? strFilePath : strFilePath.substr(0, cut + 1);
  }
  if (IsPushedRecordOnly(*unit)) {
    // A pushed stream has no pane of its own to watch the disk: the window's timer does.
    if (!m_pReport) {
      WRITE_LOG("Msg Mutual Is Null.\n");
      return 1;
    }
    if (uint32_t rc = StartDiskTimer()) return rc;
  }
  uint32_t rc = unit->StartRecord(strFilePath, lMediaFileFormat);
  if (rc == 0) return 0;
  WRITE_LOG("StartRecord Failed, Err:%u \n", rc);
  // A recording that did not start is not counted: the timer still ends with the last one.
  if (IsPushedRecordOnly(*unit)) ReleaseDiskTimer();
  return rc;
}

// Counts a recording and makes sure that one timer serves them all: a second recording raises the
// count to 2 and starts nothing. Each call that returns 0 needs one ReleaseDiskTimer later; a call
// that fails has already taken its own count back.
uint32_t CPlayerDlg::StartDiskTimer() {
  {
    std::lock_guard<std::mutex> lk(m_oDiskLock);
    ++m_lRecordCount;
    if (m_bDiskTimerOn) return 0;
  }
  // Runs without the disk lock, because CheckDiskSpace and StopDiskTimer take that lock themselves
  // and it is not recursive.
  if (uint32_t rc = CheckDiskSpace()) {
    WRITE_LOG("ClearRecordDir Fail Err:%ld.\n", long(rc));
    ReleaseDiskTimer();
    return rc;
  }
  uint32_t id = 0;
  int32_t rc = m_pReport->SetTimeEvent(this, &id);
  {
    std::lock_guard<std::mutex> lk(m_oDiskLock);
    m_ulDiskTimer = id;
    // An id still 0 means that no timer runs, so the next recording tries to start one again.
    m_bDiskTimerOn = id != 0;
  }
  WRITE_LOG("SetTimeEvent Result:%ld.\n", long(rc));
  return 0;
}

// The id is swapped out under the lock, so only one of several callers cancels the timer.
// Cancelling happens after the lock is released: a running check needs the same lock, and waiting
// for it while holding the lock would never end.
void CPlayerDlg::StopDiskTimer() {
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lk(m_oDiskLock);
    std::swap(id, m_ulDiskTimer);
    m_bDiskTimerOn = false;
  }
  // Waits for a running check, unless the check itself asks (then it just ends).
  if (id) m_pReport->CancelTimeEvent(&id);
}

// Warns once with 670 at 500 MiB or less, and at 100 MiB or less posts 685, ends the timer and
// returns 671. The warning is armed again above 500 MiB. So 600, 400, 300 and 80 MiB give nothing,
// 670, nothing, then 685. Events are posted after the lock is released.
uint32_t CPlayerDlg::CheckDiskSpace() {
  constexpr uint64_t kEnough = 4ull << 30, kLow = 524288000, kFull = 104857600;
  uint64_t ullFree = 0;
  bool bKnown = plat::DiskFreeBytes(RecordDir(), ullFree);
  bool bWarn = false;
  {
    std::lock_guard<std::mutex> lk(m_oDiskLock);
    if (bKnown && m_bDiskWarnArmed && ullFree >= kEnough) return 0;
    if (bKnown && m_bDiskWarnArmed && ullFree <= kLow) {
      m_bDiskWarnArmed = false;
      bWarn = true;
    }
    if (bKnown && ullFree > kLow) m_bDiskWarnArmed = true;
  }
  if (bWarn) PostDiskEvent(670);
  if (bKnown && ullFree > kFull) return 0;
  // No room left (or the disk cannot be asked): the page is told, the timer ends.
  PostDiskEvent(685);
  StopDiskTimer();
  return 671;
}

void CPlayerDlg::PostDiskEvent(uint32_t ulCode) {
  // The first field is 0 because the event concerns the window's disk and not one pane.
  PageEventError ev{0, ulCode, 0, {}};
  PostMsgToWeb(&ev, PAGE_MSG_ERROR);
}

uint32_t CPlayerDlg::StopRecord(int32_t lResId) {
  auto unit = PaneOf(lResId);
  if (!unit) return 2;
  // Asked before the recording stops, so that the answer cannot be changed by the stop itself. The
  // count is released only when the stop succeeded, as a recording that goes on still needs the
  // disk watched.
  bool bPushed = IsPushedRecordOnly(*unit);
  if (bPushed && !m_pReport) {
    WRITE_LOG("Msg Mutual Is Null.\n");
    return 1;
  }
  uint32_t rc = unit->StopRecord();
  if (rc == 0 && bPushed) ReleaseDiskTimer();
  return rc;
}

// One recording less; the last one ends the timer. The count does not go below 0, so a surplus
// call cannot make a later recording go uncounted. StopDiskTimer is called after the block, since
// it takes the same lock.
void CPlayerDlg::ReleaseDiskTimer() {
  bool bLast = false;
  {
    std::lock_guard<std::mutex> lk(m_oDiskLock);
    m_lRecordCount = std::max(0, m_lRecordCount - 1);
    bLast = m_lRecordCount == 0 && m_bDiskTimerOn;
  }
  if (bLast) StopDiskTimer();
}

std::string CPlayerDlg::RecordDir() const {
  std::lock_guard<std::mutex> lk(m_oRecordDirLock);
  return m_strRecordDir;
}

// ---------------------------------------------------------------- teardown

void CPlayerDlg::Destroy() {
  // The exchange lets one caller through; later calls, the destructor's included, return at once
  // without waiting for the first to finish.
  if (m_bDestroyed.exchange(true)) return;
  m_bResizeRun = false;
  if (m_hResizeThread) plat::ThreadJoin(m_hResizeThread);
  m_hResizeThread = nullptr;
  // Stop threads use the panes: they end before the panes are closed and freed.
  JoinStopThreads();
  JoinTransThreads();
  // The reports read the panes' ports: their timers end first.
  if (m_pReport) StopDiskTimer();
  m_pReport.reset();
  if (m_pMsgMutual) {
    WRITE_LOG("Call CloseMsgMutual.\n");
    CloseMsgMutual();
  }
  {
    // The page's new file closes with its window.
    std::lock_guard<std::mutex> lk(m_oFileLock);
    if (m_pNewFile) std::fclose(m_pNewFile);
    m_pNewFile = nullptr;
  }
  std::vector<std::shared_ptr<CStaticUnit>> units;
  {
    std::lock_guard<std::mutex> lk(m_oUnitLock);
    // Works on a copy, because closing and freeing the panes looks them up through Unit(), which
    // takes this lock. The copy also keeps the panes alive until the loop is done.
    units = m_oPlaysUnitVec;
  }
  for (const auto& unit : units) {
    if (!unit) continue;
    if (unit->Port() >= 0) unit->CloseStream();
    if (unit->VoiceOpen()) CloseVoiceSvc(unit->Index());
    FreeResource(unit->Index());
    unit->DestroyWnd();
  }
  {
    std::lock_guard<std::mutex> lk(m_oUnitLock);
    m_oPlaysUnitVec.clear();
  }
  m_lUnitNum = 0;
  // The live channel's port goes with its window too.
  FreeResource(kLiveChannelResId);
  m_hFoundWnd = ZQ_HWND_NULL;
  m_pWebWnd = ZQ_HWND_NULL;
  // The window goes while the page is still attached; the page pointer is cleared as the last
  // step, so events posted during the closing above can still reach the page.
  if (Wnd()) SendWndCtrl(WND_CTRL_DESTROY_DLG, this);
  SetParentCtrl(nullptr);
}

uint32_t CPlayerDlg::GetDiskFreeSpce(const std::string& strFilePath, uint32_t& ulDiskFreeSpace) {
  // The folder a path names may not exist yet (the pictures' folders are made on saving).
  uint64_t ullBytes = 0;
  if (!plat::DiskFreeBytes(strFilePath, ullBytes)) {
    WRITE_LOG("Error[%u] In GetDiskFreeSpaceEx.", unsigned(errno));
    return 1;
  }
  // Whole MiB, rounded down and capped at the largest 32-bit value: 104,857,600 bytes give 100,
  // one byte less gives 99. When the disk cannot be read the output keeps its old value and the
  // result is 1.
  ulDiskFreeSpace = uint32_t(std::min<uint64_t>(ullBytes >> 20, UINT32_MAX));
  return 0;
}
