// The player window on the off-screen window system: its layouts, the window over a stand-in
// browser window, the resize thread, shape and holes, full screen, re-creation, resources and
// teardown.
#include "windows/player_dlg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "ZQPlayer.h"
#include "bridge/log.h"
#include "corvex_fixture.h"
#include "platform/thread.h"
#include "platform/winsys_offscreen.h"
#include "windows/static_unit.h"
#include "windows/wnd_ctrl.h"
#include "windows/zq_player.h"

using corvex_test::Eventually;
using corvex_test::SameRect;

namespace {

ZQRECT R(int32_t l, int32_t t, int32_t r, int32_t b) { return ZQRECT{l, t, r, b}; }

TEST(Layout, PlacesPanesByTheTable) {
  struct Case {
    int32_t layout, units, selected;
    bool maximised;
    int32_t w, h;
    int32_t pane;
    bool shown;
    ZQRECT rect;
  } cases[] = {
      {13, 16, 0, false, 800, 800, 5, true, R(200, 200, 600, 600)},  // the middle block
      {13, 16, 0, false, 800, 800, 0, true, R(0, 0, 200, 200)},
      {13, 16, 0, false, 800, 800, 4, true, R(0, 200, 200, 400)},
      {13, 16, 0, false, 800, 800, 6, true, R(600, 200, 800, 400)},  // past the block
      {13, 16, 0, false, 800, 800, 12, true, R(600, 600, 800, 800)},
      {13, 16, 0, false, 800, 800, 13, false, R(0, 0, 0, 0)},
      {40, 40, 0, false, 800, 800, 7, true, R(600, 200, 800, 400)},
      {40, 40, 0, false, 800, 800, 8, true, R(0, 400, 100, 500)},
      {40, 40, 0, false, 800, 800, 39, true, R(700, 700, 800, 800)},
      {3, 4, 0, false, 800, 800, 0, true, R(0, 0, 800, 400)},
      {3, 4, 0, false, 800, 800, 2, true, R(400, 400, 800, 800)},
      {3, 4, 0, false, 800, 800, 3, false, R(0, 0, 0, 0)},
      {2, 4, 0, false, 800, 800, 1, true, R(400, 0, 800, 800)},
      {1, 4, 2, true, 800, 800, 2, true, R(0, 0, 800, 800)},        // the maximised pane
      {1, 4, 2, true, 800, 800, 0, false, R(0, 0, 0, 0)},
      {1, 4, 2, false, 800, 800, 0, true, R(0, 0, 800, 800)},
      {4, 6, 0, false, 800, 800, 5, true, R(400, 800, 800, 1200)},  // beyond the grid, still placed
      {6, 6, 0, false, 800, 800, 0, true, R(0, 0, 532, 532)},
      {6, 6, 0, false, 800, 800, 1, true, R(532, 0, 798, 266)},
      {8, 8, 0, false, 800, 800, 0, true, R(0, 0, 600, 600)},
      {8, 8, 0, false, 800, 800, 1, true, R(600, 0, 800, 200)},
      {8, 8, 0, false, 800, 800, 7, true, R(600, 600, 800, 800)},
      {10, 10, 0, false, 500, 500, 0, true, R(0, 0, 400, 400)},
      {10, 10, 0, false, 500, 500, 9, true, R(400, 400, 500, 500)},
      {0x10002, 2, 0, false, 800, 800, 1, true, R(0, 400, 800, 800)},
      {0x1000A, 10, 0, false, 800, 800, 1, true, R(400, 0, 800, 400)},
      {0x1000A, 10, 0, false, 800, 800, 2, true, R(0, 400, 200, 600)},
      {100, 100, 0, false, 1000, 1000, 99, true, R(900, 900, 1000, 1000)},
  };
  for (const auto& c : cases) {
    auto places = LayoutUnits(c.layout, c.units, c.selected, c.maximised, c.w, c.h);
    ASSERT_EQ(places.size(), size_t(c.units));
    SCOPED_TRACE("layout " + std::to_string(c.layout) + " pane " + std::to_string(c.pane));
    EXPECT_EQ(places[size_t(c.pane)].bShown, c.shown);
    if (c.shown) {
      EXPECT_TRUE(SameRect(places[size_t(c.pane)].stRect, c.rect));
    }
  }
}

TEST(Layout, ListedLayoutsAndTheirCapacity) {
  for (int32_t l : {1, 2, 3, 4, 6, 8, 9, 10, 13, 16, 25, 36, 40, 49, 64, 81, 100, 0x10002, 0x1000A})
    EXPECT_TRUE(LayoutIsListed(l)) << l;
  for (int32_t l : {0, -4, 5, 7, 12, 121, 0x10003}) EXPECT_FALSE(LayoutIsListed(l)) << l;
  EXPECT_EQ(LayoutCapacity(0x10002), 2);
  EXPECT_EQ(LayoutCapacity(0x1000A), 10);
  EXPECT_EQ(LayoutCapacity(13), 13);
  EXPECT_EQ(LayoutCapacity(7), 0);
  // Unknown layouts place nothing.
  for (const auto& p : LayoutUnits(7, 4, 0, false, 100, 100)) EXPECT_FALSE(p.bShown);
  struct {
    int32_t units, layout;
  } first[] = {{1, 1}, {4, 4}, {5, 9}, {9, 9}, {36, 36}, {37, 49}, {100, 100}};
  for (const auto& f : first) EXPECT_EQ(FirstLayout(f.units), f.layout) << f.units;
}

TEST(PictureRect, ByRenderScale) {
  struct {
    int32_t cw, ch, scale, vw, vh;
    ZQRECT rect;
  } cases[] = {
      {800, 400, 0, 1920, 1080, R(0, 0, 800, 400)},
      {800, 400, 1, 1920, 1080, R(44, 0, 756, 400)},   // wider client: bars left and right
      {400, 800, 1, 1920, 1080, R(0, 287, 400, 513)},  // higher client: bars above and below
      {800, 400, 2, 640, 480, R(80, 0, 720, 400)},     // own size, centred where smaller
      {800, 400, 1, 0, 0, R(0, 0, 800, 400)},          // size not known yet
      {0, 0, 1, 1920, 1080, R(0, 0, 0, 0)},            // a hidden pane has no client area
      {0, 300, 1, 1920, 1080, R(0, 0, 0, 300)},
  };
  for (const auto& c : cases) {
    ZQRECT got = UnitPictureRect(c.cw, c.ch, c.scale, c.vw, c.vh);
    EXPECT_TRUE(SameRect(got, c.rect)) << c.cw << "x" << c.ch << " scale " << c.scale << ": " << got.left << ","
                                       << got.top << "," << got.right << "," << got.bottom;
  }
}

TEST(Wrapper, OneObjectAndThePlayersCodes) {
  EXPECT_EQ(ZQPLAYER_MANAGER(), ZQPLAYER_MANAGER());
  CZQPlayer* player = ZQPLAYER_MANAGER();
  ASSERT_EQ(player->Init(), 0u);
  EXPECT_GE(player->GetInitCount(), 1);
  EXPECT_EQ(player->GetVersion(), ZQPLAYER_VERSION);
  EXPECT_EQ(player->OpenInputStream(512, 0, 0, 0), 259u);
  EXPECT_EQ(player->InputMediaData(512, nullptr, 0), 259u);
  EXPECT_EQ(player->CloseNetStream(512), 259u);
  EXPECT_EQ(player->PassError(77), 77u);
  uint32_t port = 0;
  ASSERT_EQ(player->AllocPort(&port), 0u);
  ASSERT_EQ(player->OpenInputStream(port, 0, 0, 0), 0u);
  EXPECT_EQ(player->OpenInputStream(port, 0, 0, 0), 22u);  // one stream per port
  player->FreePort(port);
  EXPECT_EQ(player->SetPacketBuffer(port, 3000, 0), 259u);  // a freed port is gone
  player->Cleanup();
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvex_test::UseTempHome();
    InitLog();
    s_pUi = new corvex_test::OffscreenUi;
    ZQPLAYER_MANAGER()->Init();
  }
  static void TearDownTestSuite() {
    ZQPLAYER_MANAGER()->Cleanup();
    delete s_pUi;
  }
  void SetUp() override {
    m_hBrowser = corvex_test::MakeBrowserWindow("Cameras " + kUuid + " - Chromium", "Chromium");
    m_pDlg = m_oPage.NewDlg(kUuid);
  }
  void TearDown() override {
    m_oPage.Close();
    plat::WsRunOnUi([&] { plat::WsDestroyWindow(m_hBrowser); });
  }
  int32_t Create(CPlayerDlg& dlg, int32_t lType = 8, int32_t lVersion = 120, int32_t lKind = BROWSER_CHROME) {
    return corvex_test::CreateWindowAndPanes(dlg, lType, R(10, 20, 640, 480), lVersion, lKind);
  }
  static ZQRECT WndRect(ZQHWND wnd) {
    ZQRECT rc{};
    plat::WsGetWindowRect(wnd, &rc);
    return rc;
  }
  ZQHWND UnitWnd(int32_t i) { return m_pDlg->Unit(i) ? m_pDlg->Unit(i)->Wnd() : ZQ_HWND_NULL; }

  const std::string kUuid = "0123456789abcdef";
  static corvex_test::OffscreenUi* s_pUi;
  corvex_test::PageEnd m_oPage;
  std::shared_ptr<CPlayerDlg> m_pDlg;
  ZQHWND m_hBrowser = ZQ_HWND_NULL;
};
corvex_test::OffscreenUi* WindowTest::s_pUi = nullptr;

// The colour of a pixel of a window's client area (0x00BBGGRR), or ~0 when it cannot be read.
uint32_t Pixel(ZQHWND wnd, int32_t x, int32_t y) {
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  if (!plat::WsCaptureClient(wnd, &px, &w, &h) || x >= w || y >= h) return ~0u;
  const uint8_t* p = &px[size_t(y * w + x) * 4];
  return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
}

TEST_F(WindowTest, TheWindowLiesOverTheBrowserWithItsPanes) {
  ASSERT_EQ(Create(*m_pDlg), 0);
  ZQHWND wnd = m_pDlg->Wnd();
  ASSERT_TRUE(wnd);
  EXPECT_EQ(plat::WsGetParent(wnd), m_hBrowser);
  EXPECT_EQ(plat::WsGetTitle(wnd), "CorvexPro");
  EXPECT_TRUE(SameRect(WndRect(wnd), R(10, 20, 650, 500)));  // in the browser window's coordinates
  EXPECT_TRUE(plat::WsIsVisible(wnd));
  EXPECT_FALSE(plat::WsGetStyle(wnd) & plat::kWsLayered);
  EXPECT_EQ(m_pDlg->UnitNum(), 9);  // type 8 makes 9 panes
  for (int32_t i = 0; i < 9; ++i) {
    ASSERT_TRUE(UnitWnd(i));
    EXPECT_EQ(plat::WsGetParent(UnitWnd(i)), wnd);
    EXPECT_TRUE(plat::WsGetStyle(UnitWnd(i)) & plat::kWsBorder);
  }
  // The first layout holds every pane: 3 x 3 cells of 213 x 160.
  EXPECT_EQ(m_pDlg->WndNum(), 9);
  EXPECT_TRUE(SameRect(WndRect(UnitWnd(4)), R(213, 160, 426, 320)));
  // Panes paint their background and a frame: the selected one in the focus colour.
  EXPECT_TRUE(Eventually([&] { return Pixel(UnitWnd(0), 0, 0) == 0x00FF00u; }));
  EXPECT_TRUE(Eventually([&] { return Pixel(UnitWnd(1), 0, 0) == 0x808080u; }));
  EXPECT_TRUE(Eventually([&] { return Pixel(UnitWnd(1), 50, 50) == 0x202020u; }));
  // The one column the grid leaves over shows the window's own background.
  EXPECT_TRUE(Eventually([&] { return Pixel(wnd, 639, 10) == 0x202020u; }));
}

TEST_F(WindowTest, PaneCountsComeFromTheTypeAndAreBounded) {
  struct {
    int32_t type, rc, units;
  } cases[] = {{2, 0, 4}, {8, 0, 9}, {32, 0, 36}, {5, 0, 5}, {1, 0, 1}, {100, 0, 100},
               {0, 2, 0}, {-3, 2, 0}, {101, 2, 0}, {1 << 30, 2, 0}};
  int n = 0;
  for (const auto& c : cases) {
    std::string uuid = "00000000000000" + std::to_string(10 + n++);
    auto dlg = m_oPage.NewDlg(uuid);
    EXPECT_EQ(Create(*dlg, c.type), c.rc) << c.type;
    EXPECT_EQ(dlg->UnitNum(), c.units) << c.type;
    m_oPage.DestroyDlg(uuid);
  }
  // Panes need the window first.
  auto bare = m_oPage.NewDlg("ffffffffffffff00");
  EXPECT_EQ(bare->CreatePlayUnits(4, 0, 0, 0), 505);
}

TEST_F(WindowTest, LayoutCommandRefusesUnknownLayouts) {
  ASSERT_EQ(Create(*m_pDlg, 16), 0);
  EXPECT_EQ(m_pDlg->SetLayout(13), 0);
  EXPECT_TRUE(SameRect(WndRect(UnitWnd(5)), R(160, 120, 480, 360)));
  EXPECT_TRUE(plat::WsIsVisible(UnitWnd(12)));
  EXPECT_FALSE(plat::WsIsVisible(UnitWnd(13)));
  EXPECT_EQ(m_pDlg->SetLayout(7), 2);
  EXPECT_EQ(m_pDlg->WndNum(), 13);
  EXPECT_EQ(m_pDlg->SetLayout(0x10002), 0);
  EXPECT_TRUE(SameRect(WndRect(UnitWnd(1)), R(0, 240, 640, 480)));
  EXPECT_FALSE(plat::WsIsVisible(UnitWnd(2)));
}

TEST_F(WindowTest, ResizeThreadFollowsTheRequestWhileShown) {
  ASSERT_EQ(Create(*m_pDlg), 0);
  ZQHWND wnd = m_pDlg->Wnd();
  ASSERT_EQ(m_pDlg->ResizeWnd(30, 40, 320, 240), 0);
  EXPECT_TRUE(Eventually([&] { return SameRect(WndRect(wnd), R(30, 40, 350, 280)); }));
  EXPECT_TRUE(Eventually([&] { return SameRect(WndRect(UnitWnd(4)), R(106, 80, 212, 160)); }));
  // A second request changes only the stored rectangle; the thread applies it.
  ASSERT_EQ(m_pDlg->ResizeWnd(0, 0, 300, 200), 0);
  EXPECT_TRUE(Eventually([&] { return SameRect(WndRect(wnd), R(0, 0, 300, 200)); }));
  // While hidden the new rectangle waits.
  m_pDlg->ShowWnd(0);
  ASSERT_EQ(m_pDlg->ResizeWnd(5, 5, 100, 100), 0);
  plat::SleepMs(200);
  EXPECT_TRUE(SameRect(WndRect(wnd), R(0, 0, 300, 200)));
  m_pDlg->ShowWnd(1);
  EXPECT_TRUE(Eventually([&] { return SameRect(WndRect(wnd), R(5, 5, 105, 105)); }));
}

TEST_F(WindowTest, ShapeAndHolesKeepOneMeaningOfTheRectangle) {
  ASSERT_EQ(Create(*m_pDlg), 0);
  ZQHWND wnd = m_pDlg->Wnd();
  auto contains = [&](int32_t x, int32_t y) {
    plat::WsRegion rgn;
    bool has = false;
    return plat::WsGetRegion(wnd, &rgn, &has) && has && rgn.Contains(x, y);
  };
  ASSERT_EQ(m_pDlg->SetWndRgn(5, 5, 100, 50), 0);
  EXPECT_TRUE(contains(5, 5));
  EXPECT_TRUE(contains(104, 54));
  EXPECT_FALSE(contains(105, 55));
  EXPECT_FALSE(contains(4, 4));
  ASSERT_EQ(m_pDlg->ClippingPartWnd(1, 20, 10, 30, 20), 0);
  EXPECT_FALSE(contains(20, 10));
  EXPECT_FALSE(contains(49, 29));
  EXPECT_TRUE(contains(50, 30));
  EXPECT_TRUE(contains(104, 54));  // the rectangle is still (5, 5)-(105, 55)
  ASSERT_EQ(m_pDlg->ClippingPartWnd(0, 20, 10, 30, 20), 0);
  EXPECT_TRUE(contains(20, 10));
  // A window that is not made has no shape to set.
  auto bare = m_oPage.NewDlg("ffffffffffffff01");
  EXPECT_EQ(bare->ClippingPartWnd(1, 0, 0, 10, 10), 1);
  EXPECT_EQ(bare->SetWndRgn(0, 0, 10, 10), 1);
}

TEST_F(WindowTest, FullScreenEntersOnceAndLeavesToWhereItWas) {
  plat::OffscreenSetMonitors({R(0, 0, 1920, 1080), R(1920, 0, 3840, 1080)});
  ASSERT_EQ(Create(*m_pDlg), 0);
  ZQHWND wnd = m_pDlg->Wnd();
  ASSERT_EQ(m_pDlg->FullScreen(1), 0);
  EXPECT_TRUE(m_pDlg->InFullScreen());
  EXPECT_EQ(plat::WsGetParent(wnd), ZQ_HWND_NULL);
  EXPECT_TRUE(SameRect(WndRect(wnd), R(0, 0, 1920, 1080)));
  EXPECT_TRUE(SameRect(WndRect(UnitWnd(0)), R(0, 0, 640, 360)));
  EXPECT_EQ(plat::WsGetFocus(), UnitWnd(0));
  // Entering again keeps the rectangle to come back to.
  ASSERT_EQ(m_pDlg->FullScreen(1), 0);
  ASSERT_EQ(m_pDlg->FullScreen(0), 0);
  EXPECT_FALSE(m_pDlg->InFullScreen());
  EXPECT_EQ(plat::WsGetParent(wnd), m_hBrowser);
  EXPECT_TRUE(SameRect(WndRect(wnd), R(10, 20, 650, 500)));
  EXPECT_TRUE(SameRect(WndRect(UnitWnd(0)), R(0, 0, 213, 160)));
  // Leaving twice changes nothing either.
  ASSERT_EQ(m_pDlg->FullScreen(0), 0);
  EXPECT_TRUE(SameRect(WndRect(wnd), R(10, 20, 650, 500)));
  // Without a browser window nothing is changed.
  auto bare = m_oPage.NewDlg("ffffffffffffff02");
  EXPECT_EQ(bare->FullScreen(1), -1);
  EXPECT_FALSE(bare->InFullScreen());
  plat::OffscreenSetMonitors({R(0, 0, 1920, 1080)});
}

TEST_F(WindowTest, EscapeLeavesFullScreenAndTellsThePage) {
  ASSERT_EQ(Create(*m_pDlg), 0);
  ASSERT_EQ(m_pDlg->FullScreen(1), 0);
  ASSERT_TRUE(plat::OffscreenInjectKey(UnitWnd(0), plat::WM_KEYDOWN, plat::VK_ESCAPE));
  EXPECT_TRUE(Eventually([&] { return !m_pDlg->InFullScreen(); }));
  EXPECT_NE(m_oPage.WaitFor({"\"MsgType\":1", "\"uuid\":\"" + kUuid + "\"", "\"ResID\":0", "\"lKeyAct\":256",
                             "\"lKey\":27"}),
            "");
  EXPECT_EQ(plat::WsGetParent(m_pDlg->Wnd()), m_hBrowser);
}

TEST_F(WindowTest, NewerChromiumIsLayeredAndHidesByMovingAway) {
  ASSERT_EQ(Create(*m_pDlg, 4, 139, BROWSER_CHROME), 0);
  ZQHWND wnd = m_pDlg->Wnd();
  EXPECT_TRUE(plat::WsGetStyle(wnd) & plat::kWsLayered);
  ASSERT_EQ(m_pDlg->ShowCommand(0), 0);
  EXPECT_TRUE(SameRect(WndRect(wnd), R(-10000, -10000, -9360, -9520)));
  EXPECT_EQ(plat::WsGetParent(wnd), m_hBrowser);
  ASSERT_EQ(m_pDlg->ShowCommand(1), 0);
  EXPECT_TRUE(Eventually([&] { return SameRect(WndRect(wnd), R(10, 20, 650, 500)); }));
  EXPECT_EQ(plat::WsGetFocus(), UnitWnd(0));
  // Version 138 is not layered and hides for real.
  auto older = m_oPage.NewDlg("ffffffffffffff03");
  ASSERT_EQ(Create(*older, 4, 138, BROWSER_CHROME), 0);
  EXPECT_FALSE(plat::WsGetStyle(older->Wnd()) & plat::kWsLayered);
  ASSERT_EQ(older->ShowCommand(0), 0);
  EXPECT_FALSE(plat::WsIsVisible(older->Wnd()));
  EXPECT_EQ(plat::WsGetParent(older->Wnd()), ZQ_HWND_NULL);  // hiding detaches it first
}

TEST_F(WindowTest, FirefoxIsFoundOnlyWithItsNameInTheTitle) {
  m_pDlg->SetBrowser(120, BROWSER_FIREFOX);
  EXPECT_EQ(m_pDlg->BindWebWnd(), 2);
  ZQHWND firefox = corvex_test::MakeBrowserWindow("Cameras " + kUuid + " — Mozilla Firefox", "firefox");
  EXPECT_EQ(m_pDlg->BindWebWnd(), 0);
  EXPECT_EQ(m_pDlg->WebWnd(), firefox);
  plat::WsRunOnUi([&] { plat::WsDestroyWindow(firefox); });
}

TEST_F(WindowTest, WindowsLostWithTheBrowserAreMadeAgain) {
  ASSERT_EQ(Create(*m_pDlg), 0);
  ZQHWND old = m_pDlg->Wnd();
  plat::WsRunOnUi([&] { plat::WsDestroyWindow(m_hBrowser); });
  EXPECT_FALSE(plat::WsIsWindow(old));
  m_hBrowser = corvex_test::MakeBrowserWindow("Cameras " + kUuid + " - Chromium", "Chromium");
  ASSERT_EQ(m_pDlg->BindWebWnd(), 0);
  ASSERT_EQ(m_pDlg->ShowCommand(1), 0);
  ZQHWND wnd = m_pDlg->Wnd();
  ASSERT_TRUE(plat::WsIsWindow(wnd));
  EXPECT_NE(wnd, old);
  EXPECT_EQ(plat::WsGetParent(wnd), m_hBrowser);
  for (int32_t i = 0; i < 9; ++i) {
    ASSERT_TRUE(plat::WsIsWindow(UnitWnd(i))) << i;
    EXPECT_EQ(plat::WsGetParent(UnitWnd(i)), wnd);
  }
  EXPECT_TRUE(SameRect(WndRect(UnitWnd(8)), R(426, 320, 639, 480)));
}

TEST_F(WindowTest, AWindowThatCannotBeMadeTellsThePage) {
  m_pDlg->SetBrowser(120, BROWSER_CHROME);
  ASSERT_EQ(m_pDlg->BindWebWnd(), 0);
  plat::WsRunOnUi([&] { plat::WsDestroyWindow(m_hBrowser); });
  SendWndCtrl(WND_CTRL_CREATE_DLG, m_pDlg.get());
  EXPECT_FALSE(m_pDlg->Wnd());
  EXPECT_NE(m_oPage.WaitFor({"\"MsgType\":15", "\"uuid\":\"" + kUuid + "\""}), "");
  EXPECT_EQ(m_pDlg->CreatePlayUnits(4, 0, 0, 0), 505);
}

TEST_F(WindowTest, ResourcesTakeAndGiveBackPlayerPorts) {
  ASSERT_EQ(Create(*m_pDlg, 4), 0);
  CommonResources* res = COMRESOURCE_MANAGER();
  int32_t local = -1;
  ASSERT_EQ(m_pDlg->AllocResource(0, 3, local), 0);
  EXPECT_EQ(local, -1);  // no local port asked for
  int32_t port = m_pDlg->Unit(3)->Port();
  ASSERT_GE(port, 0);
  int32_t mapped = -1;
  EXPECT_TRUE(m_pDlg->m_mapChannelPort.Find(3, mapped));
  EXPECT_EQ(mapped, port);
  std::weak_ptr<CPlayerDlg> owner;
  ASSERT_TRUE(res->m_oPlayerMap.Find(port, owner));
  EXPECT_EQ(owner.lock(), m_pDlg);
  EXPECT_EQ(m_pDlg->AllocResource(0, 3, local), 258);
  EXPECT_EQ(m_pDlg->AllocResource(0, 4, local), 2);  // four panes: 0 to 3
  EXPECT_EQ(m_pDlg->AllocResource(0, -1, local), 2);
  // The live channel gets local ports and stays out of the maps.
  ASSERT_EQ(m_pDlg->AllocResource(1, kLiveChannelResId, local), 0);
  EXPECT_EQ(local % 2, 0);
  EXPECT_GE(local, 32768);
  EXPECT_FALSE(m_pDlg->m_mapChannelPort.Find(kLiveChannelResId, mapped));
  EXPECT_EQ(m_pDlg->AllocResource(1, kLiveChannelResId, local), 258);  // one live channel
  EXPECT_EQ(m_pDlg->FreeResource(kLiveChannelResId), 0);
  EXPECT_EQ(m_pDlg->FreeResource(kLiveChannelResId), 2);  // freed once only
  // Giving back.
  EXPECT_EQ(m_pDlg->FreeResource(3), 0);
  EXPECT_EQ(m_pDlg->Unit(3)->Port(), -1);
  EXPECT_FALSE(m_pDlg->m_mapChannelPort.Find(3, mapped));
  EXPECT_FALSE(res->m_oPlayerMap.Find(port, owner));
  EXPECT_EQ(m_pDlg->FreeResource(3), 2);
  EXPECT_EQ(m_pDlg->FreeResource(2), 2);
  // A pane with local ports gives them back with FreePlaySockPort.
  ASSERT_EQ(m_pDlg->AllocResource(1, 1, local), 0);
  port = m_pDlg->Unit(1)->Port();
  uint16_t kept = 0;
  EXPECT_TRUE(res->m_oLocalPortMap.Find(port, kept));
  EXPECT_EQ(kept, uint16_t(local));
  m_pDlg->FreePlaySockPort(1);
  EXPECT_EQ(m_pDlg->Unit(1)->Port(), -1);
  EXPECT_FALSE(res->m_oLocalPortMap.Find(port, kept));
  EXPECT_FALSE(m_pDlg->m_mapChannelPort.Find(1, mapped));
}

// A socket of the kind bound to 127.0.0.1:port (and listening for TCP), or -1.
int Hold(int type, uint16_t port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 1) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(WindowTest, LocalPortSearchSkipsTakenPorts) {
  CommonResources* res = COMRESOURCE_MANAGER();
  uint16_t saved[3] = {res->m_usLocalPortLow, res->m_usLocalPortHigh, res->m_usLocalPortNext};
  // Four ports of which the first is busy for TCP only.
  uint16_t base = 0;
  int busy = -1;
  for (uint16_t p = 47000; p < 48000 && busy < 0; p += 4) {
    busy = Hold(SOCK_STREAM, p);
    if (busy >= 0) base = p;
  }
  ASSERT_GE(busy, 0);
  res->m_usLocalPortLow = base;
  res->m_usLocalPortHigh = uint16_t(base + 3);
  res->m_usLocalPortNext = uint16_t(base + 1);  // odd: the even port below is tried first
  uint16_t got = 0;
  ASSERT_EQ(CPlayerDlg::GetLocalSocketPort(700, "127.0.0.1", got), 0);
  EXPECT_EQ(got, base + 2);
  EXPECT_EQ(res->m_usLocalPortNext, 0);  // past the top: chosen afresh next time
  EXPECT_EQ(CPlayerDlg::GetLocalSocketPort(700, "127.0.0.1", got), 1);  // the player port has one
  res->m_oLocalPortMap.Erase(700);
  // Both even ports busy (the second for UDP only): no port.
  int busyUdp = Hold(SOCK_DGRAM, uint16_t(base + 2));
  ASSERT_GE(busyUdp, 0);
  res->m_usLocalPortNext = base;
  EXPECT_EQ(CPlayerDlg::GetLocalSocketPort(701, "127.0.0.1", got), 1);
  EXPECT_EQ(res->m_usLocalPortNext, 0);
  res->m_usLocalPortLow = 10;
  res->m_usLocalPortHigh = 9;
  EXPECT_EQ(CPlayerDlg::GetLocalSocketPort(702, "127.0.0.1", got), 2);
  close(busy);
  close(busyUdp);
  res->m_usLocalPortLow = saved[0];
  res->m_usLocalPortHigh = saved[1];
  res->m_usLocalPortNext = saved[2];
}

TEST_F(WindowTest, DestroyJoinsTheResizeThreadAndTakesTheWindows) {
  ASSERT_EQ(Create(*m_pDlg), 0);
  ASSERT_EQ(m_pDlg->ResizeWnd(0, 0, 320, 240), 0);
  int32_t local = 0;
  ASSERT_EQ(m_pDlg->AllocResource(0, 2, local), 0);
  int32_t port = m_pDlg->Unit(2)->Port();
  ZQHWND wnd = m_pDlg->Wnd();
  ZQHWND unit = UnitWnd(2);
  std::weak_ptr<CPlayerDlg> weak = m_pDlg;
  m_pDlg.reset();
  m_oPage.DestroyDlg(kUuid);
  EXPECT_TRUE(weak.expired());  // nothing of the window is left running
  EXPECT_FALSE(plat::WsIsWindow(wnd));
  EXPECT_FALSE(plat::WsIsWindow(unit));
  std::weak_ptr<CPlayerDlg> owner;
  EXPECT_FALSE(COMRESOURCE_MANAGER()->m_oPlayerMap.Find(port, owner));
  std::string log = corvex_test::ReadBytes(corvex_test::UseTempHome() + "/Corvex_NVR/log/Corvex.log");
  EXPECT_NE(log.find("Thread[_ResizeWndMain_] end."), std::string::npos);
}

}  // namespace
