// Pieces of the in-process tests of the player windows: the off-screen window system with a UI
// thread, a page that keeps the events posted to it, and a stand-in browser window.
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/net.h"
#include "platform/winsys.h"
#include "test_util.h"
#include "windows/page_sink.h"
#include "windows/player_dlg.h"
#include "windows/wnd_ctrl.h"
#include "windows/zq_player.h"

namespace corvex_test {

// The off-screen back end (never a display) with its UI loop on a thread of its own.
class OffscreenUi {
 public:
  OffscreenUi() {
    unsetenv("DISPLAY");
    plat::WsInit(plat::WsBackend::kOffscreen);
    m_oThread = std::thread([] { plat::WsRunUiLoop(); });
    // The loop runs once the UI thread answers.
    while (!Answered()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OffscreenUi() {
    plat::WsQuitUiLoop();
    m_oThread.join();
  }

 private:
  static bool Answered() {
    bool onUi = false;
    plat::WsRunOnUi([&] { onUi = plat::WsIsUiThread(); });
    return onUi;
  }
  std::thread m_oThread;
};

// The page of the windows under test: it keeps every event posted to it (the record's numbers
// by type) and names the windows of the page.
struct SinkEvent {
  std::string strUuid;
  int32_t lType = 0;
  // 1: ResID, KeyAct, Key; 2: ResID, ButtonAct, Button, PtzPos, PtzRate; 3 and the like: ResID,
  // ErrCode, Reserved; 18: ResId, Result; 111, 112, 116: Type, Num, Status.
  int32_t alValue[5] = {};
  std::string strJson;  // 106, and the parameters of 112
  std::string strText;  // 101-108: the text; 11, 12: the URL and the reply, with ErrCode in alValue[0];
                        // 115, 120: the XML and the paths, with ResID and the count in alValue
};

class TestSink : public CPageSink {
 public:
  void PostMsgToWeb(const void* pRecord, const std::string& strUuid, int32_t lMsgType) override {
    SinkEvent ev{strUuid, lMsgType, {}, {}, {}};
    if (pRecord) Fill(ev, pRecord);
    std::lock_guard<std::mutex> lk(m_oLock);
    m_vecEvents.push_back(ev);
    m_oCv.notify_all();
  }
  std::vector<std::string> DlgUuids() override {
    std::lock_guard<std::mutex> lk(m_oLock);
    return m_vecUuids;
  }
  void AddUuid(const std::string& strUuid) {
    std::lock_guard<std::mutex> lk(m_oLock);
    m_vecUuids.push_back(strUuid);
  }
  // Whether an event of the type (of the window, when a uuid is given) whose numbers start with
  // the values came since the last Clear, waiting at most ms.
  bool WaitFor(int32_t lType, std::initializer_list<int32_t> values = {}, const std::string& strUuid = "",
               int lMs = 5000) {
    std::unique_lock<std::mutex> lk(m_oLock);
    return m_oCv.wait_for(lk, std::chrono::milliseconds(lMs), [&] {
      for (const auto& ev : m_vecEvents) {
        if (ev.lType != lType || (!strUuid.empty() && ev.strUuid != strUuid)) continue;
        size_t i = 0;
        bool same = true;
        for (int32_t v : values) same = same && i < 5 && ev.alValue[i++] == v;
        if (same) return true;
      }
      return false;
    });
  }
  std::vector<SinkEvent> Events() {
    std::lock_guard<std::mutex> lk(m_oLock);
    return m_vecEvents;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(m_oLock);
    m_vecEvents.clear();
  }

 private:
  static void Fill(SinkEvent& ev, const void* pRecord) {
    switch (ev.lType) {
      case PAGE_MSG_KEY: {
        auto* r = static_cast<const PageEventKey*>(pRecord);
        ev.alValue[0] = r->lResID, ev.alValue[1] = r->lKeyAct, ev.alValue[2] = r->lKey;
        break;
      }
      case PAGE_MSG_ERROR: case PAGE_MSG_RTSP_STATE: {
        auto* r = static_cast<const PageEventError*>(pRecord);
        ev.alValue[0] = r->lResID, ev.alValue[1] = int32_t(r->ulErrCode), ev.alValue[2] = int32_t(r->ulReserved);
        break;
      }
      case PAGE_MSG_STREAM_CLOSED: {
        auto* r = static_cast<const PageEventClosed*>(pRecord);
        ev.alValue[0] = r->lResId, ev.alValue[1] = r->lResult, ev.alValue[2] = r->lReserved;
        break;
      }
      case PAGE_MSG_MOUSE: {
        auto* r = static_cast<const PageEventMouse*>(pRecord);
        const int32_t values[5] = {r->lResID, r->lButtonAct, r->lButton, r->lPtzPos, r->lPtzRate};
        std::copy(values, values + 5, ev.alValue);
        break;
      }
      case PAGE_MSG_DRAW_JSON:  // the event owns the object, as the page connection does
        ev.strJson = TakeJson(static_cast<cJSON*>(const_cast<void*>(pRecord)));
        break;
      case PAGE_MSG_DRAW_IDENTIFIED: case PAGE_MSG_DRAW_CHANGED: case PAGE_MSG_DRAW_STATE: {
        auto* r = static_cast<const PageEventDraw*>(pRecord);
        ev.alValue[0] = int32_t(r->ulType), ev.alValue[1] = int32_t(r->ulNum), ev.alValue[2] = r->lStatus;
        if (ev.lType == PAGE_MSG_DRAW_CHANGED) ev.strJson = TakeJson(r->pJson);
        break;
      }
      case PAGE_MSG_DEVICE_STATUS: case PAGE_MSG_DEV_EXCEPTION: case PAGE_MSG_EXCEPTION: case PAGE_MSG_PLAY_STATUS:
      case PAGE_MSG_VIDEO_ENCODE: case PAGE_MSG_MOTION_ALARM:
        ev.strText = static_cast<const char*>(pRecord);
        break;
      case PAGE_MSG_BUNDLE_SAVED: case PAGE_MSG_DLG_BUNDLE_SAVED: {  // the event frees the record
        auto* r = static_cast<PageEventBundle*>(const_cast<void*>(pRecord));
        ev.alValue[0] = r->lResID, ev.alValue[1] = int32_t(r->ulPicNum);
        ev.strText = std::string(r->pszXml, r->ulXmlLen) + "|" + (r->pszPathInfo ? r->pszPathInfo : "");
        FreePageEventBundle(r);
        break;
      }
      case PAGE_MSG_DOWNLOAD_DONE: case PAGE_MSG_UPLOAD_DONE: {
        auto* r = static_cast<const PageEventTransfer*>(pRecord);
        ev.alValue[0] = int32_t(r->ulErrCode);
        ev.strText = std::string(r->szUrl) + "|" + r->szResMsg;
        break;
      }
      default:
        break;
    }
  }
  static std::string TakeJson(cJSON* pJson) {
    char* text = pJson ? cJSON_PrintUnformatted(pJson) : nullptr;
    std::string json = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(pJson);
    return json;
  }
  std::mutex m_oLock;
  std::condition_variable m_oCv;
  std::vector<SinkEvent> m_vecEvents;
  std::vector<std::string> m_vecUuids;
};

// A player window whose events go to the sink, as Quenta_Init makes it.
inline std::shared_ptr<CPlayerDlg> NewDlg(TestSink& oSink, const std::string& strUuid) {
  auto dlg = std::make_shared<CPlayerDlg>();
  dlg->PellanInit("127.0.0.1");
  dlg->SetParentCtrl(&oSink);
  dlg->SetUuid(strUuid);
  dlg->SetInit(true);
  oSink.AddUuid(strUuid);
  return dlg;
}

// A browser's top-level window whose title carries the page's uuid.
inline ZQHWND MakeBrowserWindow(const std::string& strTitle, const std::string& strClass,
                                const ZQRECT& stRect = ZQRECT{100, 50, 1380, 850}) {
  plat::WsCreate params;
  params.stRect = stRect;
  params.strTitle = strTitle;
  params.strClass = strClass;
  params.ulStyle = plat::kWsVisible;
  ZQHWND wnd = ZQ_HWND_NULL;
  plat::WsRunOnUi([&] { wnd = plat::WsCreateWindow(params); });
  return wnd;
}

// What the create command does once the browser window is found: the window at {x, y, w, h}
// and its panes. -2 when the browser window is not found, else CreatePlayUnits' result.
inline int32_t CreateWindowAndPanes(CPlayerDlg& dlg, int32_t lType, const ZQRECT& stReq, int32_t lVersion = 120,
                                    int32_t lKind = BROWSER_CHROME) {
  dlg.SetBrowser(lVersion, lKind);
  if (dlg.BindWebWnd() != 0) return -2;
  dlg.SetReqRect(stReq.left, stReq.top, stReq.right, stReq.bottom);
  SendWndCtrl(WND_CTRL_CREATE_DLG, &dlg);
  int32_t rc = dlg.CreatePlayUnits(lType, 0x00FF00, 0x808080, 0x202020);
  dlg.SetCreated(true);
  return rc;
}

// The colour of a pixel of a window's client area (0x00BBGGRR), or ~0 when it cannot be read.
inline uint32_t Pixel(ZQHWND wnd, int32_t x, int32_t y) {
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  if (!plat::WsCaptureClient(wnd, &px, &w, &h) || x >= w || y >= h) return ~0u;
  const uint8_t* p = &px[size_t(y * w + x) * 4];
  return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
}

// A suite of player-window tests: the temporary home, the log, the off-screen window system
// and the player library are made once for the suite; each test gets a stand-in browser window
// whose title holds kUuid.
class WindowSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseTempHome();
    InitLog();
    s_pUi = new OffscreenUi;
    ZQPLAYER_MANAGER()->Init();
  }
  static void TearDownTestSuite() {
    ZQPLAYER_MANAGER()->Cleanup();
    delete s_pUi;
    s_pUi = nullptr;
  }
  void SetUp() override { m_hBrowser = MakeBrowserWindow("Cameras " + kUuid + " - Chromium", "Chromium"); }
  void TearDown() override {
    plat::WsRunOnUi([&] { plat::WsDestroyWindow(m_hBrowser); });
  }

  const std::string kUuid = "0123456789abcdef";
  inline static OffscreenUi* s_pUi = nullptr;
  ZQHWND m_hBrowser = ZQ_HWND_NULL;
};

inline bool SameRect(const ZQRECT& a, const ZQRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace corvex_test
