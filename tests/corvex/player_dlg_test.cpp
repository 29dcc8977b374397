// The player window on the off-screen window system: its layouts, the window over a stand-in
// browser window, the resize thread, shape and holes, full screen, re-creation, resources and
// teardown.
#include "windows/player_dlg.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "ZQPlayer.h"
#include "base/log.h"
#include "corvex_fixture.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "platform/winsys_offscreen.h"
#include "windows/static_unit.h"
#include "windows/wnd_ctrl.h"
#include "windows/zq_player.h"

using corvex_test::Eventually;
using corvex_test::Pixel;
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
  // The fisheye operations: the query answers itself, the others give the player's codes.
  EXPECT_EQ(player->IsFishEyeStream(port), 0);
  EXPECT_EQ(player->SetPtzAndFixMode(port, 13, 0), 1289u);
  EXPECT_EQ(player->SetPtzAndFixMode(port, 3, 1), 0u);
  uint32_t ptz = 0, fix = 0;
  EXPECT_EQ(player->GetPtzAndFixMode(port, &ptz, &fix), 0u);
  EXPECT_EQ(ptz * 10 + fix, 31u);
  EXPECT_EQ(player->GetPtzAndFixMode(port, nullptr, &fix), 0xF000004Cu);
  EXPECT_EQ(player->OnLButtonDown(port, 1, 0x00640064), 0u);
  EXPECT_EQ(player->OnMouseMove(port, 1, 0x00C800C8), 0u);
  EXPECT_EQ(player->OnLButtonUp(port, 0, 0x00C800C8), 0u);
  EXPECT_EQ(player->OnMouseWheel(port, 0, -120, 0x00C800C8), 0u);
  EXPECT_EQ(player->OnMouseWheel(512, 0, 120, 0), 259u);
  // The electronic-PTZ view: on and off, its keep-alive time, and an unknown port.
  EXPECT_EQ(player->SetPtzDisplayMode(port, 1), 0u);
  EXPECT_EQ(player->SetPtzKeepAliveTime(port, 3000), 0u);
  EXPECT_EQ(player->SetPtzDisplayMode(port, 0), 0u);
  EXPECT_EQ(player->SetPtzDisplayMode(512, 1), 259u);
  EXPECT_EQ(player->SetPtzKeepAliveTime(512, 3000), 259u);
  player->FreePort(port);
  EXPECT_EQ(player->SetPacketBuffer(port, 3000, 0), 259u);  // a freed port is gone
  EXPECT_EQ(player->IsFishEyeStream(port), 0);
  player->Cleanup();
}

TEST(PlayTime, NtpTimesBecomeUnixTimesWithoutWrapping) {
  struct {
    uint32_t time;
    int64_t start;
    uint32_t want;
  } cases[] = {
      {3900000000u, 1700000000, 1691011200u},  // NTP seconds of a recording from 1,700,000,000 on
      {3900000000u, 3800000000, 3900000000u},  // within ten years of the start: kept
      {3900000000u, 0, 1691011200u},           // a live stream's NTP time
      {1700000000u, 0, 1700000000u},           // a live stream's Unix time is not NTP: kept
      {2208988799u, 0, 2208988799u},           // below the offset: would wrap, kept
      {2208988800u, 0, 0u},
      {4294967295u, 4294967295, 4294967295u},  // the start plus ten years does not wrap either
      {12, 0, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(CorrectPlayTime(c.time, c.start), c.want) << c.time << " from " << c.start;
}

TEST(PayloadText, RecordsBecomeEntriesAndAacConfigTheAudioRecord) {
  const std::string sep = "\\n";  // the page's two characters
  const std::string video = "PayloadType:96,Type:0,EncodeType:2,SampleRate:90000,Config:0";
  const std::string pcmu = "PayloadType:0,Type:1,EncodeType:0,SampleRate:8000,Config:0";
  const std::string aac = "PayloadType:97,Type:1,EncodeType:2,SampleRate:16000,Config:4624";
  struct {
    std::string text;
    int32_t num;
    uint32_t count;
    bool aac;
  } cases[] = {
      {video + sep + pcmu + sep + aac, 3, 3, true},
      {video + sep + pcmu + sep + aac + sep, 3, 3, true},
      {video + sep + aac + sep + pcmu, 3, 3, false},  // AAC counts only as the last record read
      {video + sep + pcmu + sep + aac, 2, 2, false},  // no more than the page's count
      {video + sep + pcmu, 3, 2, false},              // no separator after the second: it is the last
      {video + "\n" + aac, 2, 1, false},              // a real newline is no separator
      {video + sep + "PayloadType:x" + sep + aac, 3, 1, false},  // stops at a record it cannot read
      {video + sep + "PayloadType:97,Type:1,EncodeType:2,SampleR~te:16000,Config:4624", 2, 1, false},  // read in part
      {"PayloadType:96,Type:0,EncodeType:2,SampleRate:99999999999,Config:0", 1, 0, false},  // no 32-bit number
      {"garbage", 3, 0, false},
      {"", 3, 0, false},
      {aac, 0, 0, false},
  };
  for (const auto& c : cases) {
    PLAYER_PAYLOAD_INFO_S entries[8] = {};
    PLAYER_AUDIO_INFO_S info{};
    bool hasAac = true;
    EXPECT_EQ(UnitParsePayloadText(c.text, c.num, entries, info, hasAac), c.count) << c.text;
    EXPECT_EQ(hasAac, c.aac) << c.text;
    if (!c.aac) continue;
    // 4624 = 0x1210: object type 2 (AAC LC), frequency index 4, channel configuration 2.
    EXPECT_EQ(info.ucObjectType, 2);
    EXPECT_EQ(info.ucSampleIndex, 4);
    EXPECT_EQ(info.ucChannels, 2);
    EXPECT_EQ(entries[0].ucPayload, 96);
    EXPECT_EQ(entries[0].ulMediaKind, 0u);
    EXPECT_EQ(entries[0].ulEncodeType, 2u);
    EXPECT_EQ(entries[0].ulClockRate, 90000u);
    EXPECT_EQ(entries[2].ucPayload, 97);
    EXPECT_EQ(entries[2].ulMediaKind, 1u);
  }
}

TEST(PlaySpeeds, BackwardEntriesTurnThePlayerAround) {
  for (int32_t s : {int32_t(RM_SCALE_MINUS_16), int32_t(RM_SCALE_MINUS_QUARTER), int32_t(RM_SCALE_MINUS_202),
                    int32_t(RM_SCALE_FRAME_BACKWARD), int32_t(RM_SCALE_MINUS_32)})
    EXPECT_TRUE(UnitSpeedIsReverse(s)) << s;
  for (int32_t s : {int32_t(RM_SCALE_QUARTER), int32_t(RM_SCALE_1), int32_t(RM_SCALE_216),
                    int32_t(RM_SCALE_FRAME_FORWARD), int32_t(RM_SCALE_254), 37, 1000, -1})
    EXPECT_FALSE(UnitSpeedIsReverse(s)) << s;
}

TEST(LocalIp, NoRouteIsAFailure) {
  std::string local = "x";
  EXPECT_EQ(CPlayerDlg::GetLocalIP("127.0.0.1", local), 0);
  EXPECT_EQ(local, "127.0.0.1");
  EXPECT_EQ(CPlayerDlg::GetLocalIP("", local), 0);
  EXPECT_EQ(local, "127.0.0.1");
  // A UDP socket cannot be connected to the broadcast address without leave to broadcast: no
  // local address comes of it, and the caller hears so.
  EXPECT_EQ(CPlayerDlg::GetLocalIP("255.255.255.255", local), 1);
  EXPECT_EQ(local, "");
  EXPECT_EQ(CPlayerDlg::GetLocalIP("not an address", local), 2);
  corvex_test::UseTempHome();
  CPlayerDlg dlg;
  EXPECT_EQ(dlg.PellanInit("255.255.255.255"), 1);
  EXPECT_EQ(dlg.ServerIp(), "");
  EXPECT_EQ(dlg.PellanInit("127.0.0.1"), 0);
  EXPECT_EQ(dlg.ServerIp(), "127.0.0.1");
  EXPECT_EQ(dlg.LocalIp(), "127.0.0.1");
}

class WindowTest : public corvex_test::WindowSuite {
 protected:
  void SetUp() override {
    WindowSuite::SetUp();
    m_pDlg = corvex_test::NewDlg(m_oSink, kUuid);
  }
  void TearDown() override {
    m_pDlg.reset();
    WindowSuite::TearDown();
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

  corvex_test::TestSink m_oSink;
  std::shared_ptr<CPlayerDlg> m_pDlg;
};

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
    auto dlg = corvex_test::NewDlg(m_oSink, uuid);
    EXPECT_EQ(Create(*dlg, c.type), c.rc) << c.type;
    EXPECT_EQ(dlg->UnitNum(), c.units) << c.type;
    dlg->Destroy();
  }
  // Panes need the window first.
  auto bare = corvex_test::NewDlg(m_oSink, "ffffffffffffff00");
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
  auto bare = corvex_test::NewDlg(m_oSink, "ffffffffffffff01");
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
  auto bare = corvex_test::NewDlg(m_oSink, "ffffffffffffff02");
  EXPECT_EQ(bare->FullScreen(1), -1);
  EXPECT_FALSE(bare->InFullScreen());
  plat::OffscreenSetMonitors({R(0, 0, 1920, 1080)});
}

TEST_F(WindowTest, EscapeLeavesFullScreenAndTellsThePage) {
  ASSERT_EQ(Create(*m_pDlg), 0);
  ASSERT_EQ(m_pDlg->FullScreen(1), 0);
  ASSERT_TRUE(plat::OffscreenInjectKey(UnitWnd(0), plat::WM_KEYDOWN, plat::VK_ESCAPE));
  EXPECT_TRUE(Eventually([&] { return !m_pDlg->InFullScreen(); }));
  EXPECT_TRUE(m_oSink.WaitFor(PAGE_MSG_KEY, {0, 256, 27}, kUuid));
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
  auto older = corvex_test::NewDlg(m_oSink, "ffffffffffffff03");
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
  EXPECT_TRUE(m_oSink.WaitFor(PAGE_MSG_DLG_FAILED, {}, kUuid));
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
  EXPECT_TRUE(m_pDlg->ChannelPort(3, mapped));
  EXPECT_EQ(mapped, port);
  EXPECT_EQ(CPlayerDlg::FindByPort(port), m_pDlg);
  EXPECT_EQ(m_pDlg->AllocResource(0, 3, local), 258);
  EXPECT_EQ(m_pDlg->AllocResource(0, 4, local), 2);  // four panes: 0 to 3
  EXPECT_EQ(m_pDlg->AllocResource(0, -1, local), 2);
  // The live channel gets local ports and stays out of the maps.
  ASSERT_EQ(m_pDlg->AllocResource(1, kLiveChannelResId, local), 0);
  EXPECT_EQ(local % 2, 0);
  EXPECT_GE(local, 32768);
  EXPECT_FALSE(m_pDlg->ChannelPort(kLiveChannelResId, mapped));
  EXPECT_EQ(m_pDlg->AllocResource(1, kLiveChannelResId, local), 258);  // one live channel
  EXPECT_EQ(m_pDlg->FreeResource(kLiveChannelResId), 0);
  EXPECT_EQ(m_pDlg->FreeResource(kLiveChannelResId), 2);  // freed once only
  // Giving back.
  EXPECT_EQ(m_pDlg->FreeResource(3), 0);
  EXPECT_EQ(m_pDlg->Unit(3)->Port(), -1);
  EXPECT_FALSE(m_pDlg->ChannelPort(3, mapped));
  EXPECT_EQ(CPlayerDlg::FindByPort(port), nullptr);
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
  EXPECT_FALSE(m_pDlg->ChannelPort(1, mapped));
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
  // Four ports of which the first is busy for TCP only. They lie below the kernel's ephemeral
  // range, so the connections of tests running beside this one cannot take them meanwhile.
  uint16_t base = 0;
  int busy = -1;
  for (uint16_t p = 21000; p < 22000 && busy < 0; p += 4) {
    busy = Hold(SOCK_STREAM, p);
    if (busy >= 0) base = p;
  }
  ASSERT_GE(busy, 0);
  res->SetLocalPortRange(base, uint16_t(base + 3), uint16_t(base + 1));  // odd: the even port below is tried first
  uint16_t got = 0;
  ASSERT_EQ(CPlayerDlg::GetLocalSocketPort(700, "127.0.0.1", got), 0);
  EXPECT_EQ(got, base + 2);
  EXPECT_EQ(res->LocalPortNext(), 0);  // past the top: chosen afresh next time
  EXPECT_EQ(CPlayerDlg::GetLocalSocketPort(700, "127.0.0.1", got), 1);  // the player port has one
  res->m_oLocalPortMap.Erase(700);
  // Both even ports busy (the second for UDP only): no port.
  int busyUdp = Hold(SOCK_DGRAM, uint16_t(base + 2));
  ASSERT_GE(busyUdp, 0);
  res->SetLocalPortRange(base, uint16_t(base + 3), base);
  EXPECT_EQ(CPlayerDlg::GetLocalSocketPort(701, "127.0.0.1", got), 1);
  EXPECT_EQ(res->LocalPortNext(), 0);
  res->SetLocalPortRange(10, 9, 0);
  EXPECT_EQ(CPlayerDlg::GetLocalSocketPort(702, "127.0.0.1", got), 2);
  close(busy);
  close(busyUdp);
  res->SetLocalPortRange(32768, 65535, 0);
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
  m_pDlg->Destroy();
  m_pDlg.reset();
  EXPECT_TRUE(weak.expired());  // nothing of the window is left running
  EXPECT_FALSE(plat::WsIsWindow(wnd));
  EXPECT_FALSE(plat::WsIsWindow(unit));
  EXPECT_EQ(CPlayerDlg::FindByPort(port), nullptr);
  std::string log = corvex_test::ReadBytes(corvex_test::UseTempHome() + "/Corvex_NVR/log/Corvex.log");
  EXPECT_NE(log.find("Thread[_ResizeWndMain_] end."), std::string::npos);
}

TEST_F(WindowTest, CloseAllStreamSkipsStoppingPanesAndAlwaysEndsItsThreads) {
  ASSERT_EQ(Create(*m_pDlg, 2), 0);
  int32_t local = 0;
  for (int32_t i : {0, 1}) ASSERT_EQ(m_pDlg->AllocResource(0, i, local), 0);
  // Pane 1 is being stopped already; pane 3 has a port the window never gave (so freeing it
  // fails); pane 2 has none.
  m_pDlg->Unit(1)->m_lStreamState = 2;
  uint32_t stray = 0;
  ASSERT_EQ(ZQPLAYER_MANAGER()->AllocPort(&stray), 0u);
  m_pDlg->Unit(3)->SetPort(int32_t(stray));
  auto closed = [&](int32_t id, int32_t result) {
    return m_oSink.WaitFor(PAGE_MSG_STREAM_CLOSED, {id, result}, kUuid);
  };
  EXPECT_EQ(m_pDlg->CloseAllStream(4), 0u);
  EXPECT_TRUE(closed(1, 524));
  EXPECT_TRUE(closed(0, 0));
  EXPECT_TRUE(closed(3, 2));
  EXPECT_EQ(m_pDlg->Unit(0)->Port(), -1);  // closed and freed
  EXPECT_GE(m_pDlg->Unit(1)->Port(), 0);   // no thread touched it
  EXPECT_EQ(m_pDlg->CheckStreamState(1), 524u);
  // The failed free still ended the stop: the pane is not left stopping.
  EXPECT_TRUE(Eventually([&] { return m_pDlg->CheckStreamState(3) == 0; }));
  EXPECT_EQ(m_pDlg->CheckStreamState(4), 2u);
  EXPECT_EQ(m_pDlg->Unit(2)->m_lStreamState.load(), 0);
  // Once the other stop is over, the pane is closed like the others.
  m_pDlg->Unit(1)->m_lStreamState = 0;
  m_oSink.Clear();
  EXPECT_EQ(m_pDlg->CloseAllStream(2), 0u);
  EXPECT_TRUE(closed(1, 0));
  EXPECT_EQ(m_pDlg->FreeResource(1), 2);  // waited for the stop thread, which freed it
  EXPECT_EQ(m_pDlg->Unit(1)->Port(), -1);
  m_pDlg->Unit(3)->SetPort(-1);
  ZQPLAYER_MANAGER()->FreePort(stray);
}

// Two threads work on one pane at once: the page closes a pane that a stop thread of the
// close-all command closes too, and the page's connection is set while the resize thread looks
// for the browser window. The pane's stream and the window's page each have one lock.
TEST_F(WindowTest, APaneClosedTwiceAtOnceAndThePageSetWhileTheBrowserIsSought) {
  ASSERT_EQ(Create(*m_pDlg, 1), 0);
  auto unit = m_pDlg->Unit(0);
  for (int i = 0; i < 20; ++i) {
    int32_t local = 0;
    ASSERT_EQ(m_pDlg->AllocResource(0, 0, local), 0);
    EXPECT_EQ(m_pDlg->CloseAllStream(1), 0u);
    unit->CloseStream();  // 0, or 2 once the stop thread has freed the port
    EXPECT_TRUE(m_oSink.WaitFor(PAGE_MSG_STREAM_CLOSED, {0, 0}, kUuid));
    m_oSink.Clear();
    m_pDlg->FreeResource(0);  // joins the stop thread
    EXPECT_EQ(unit->Port(), -1);
    EXPECT_FALSE(unit->RtspOpen());
    EXPECT_EQ(unit->RecvMode(), UNIT_RECV_FED);
  }
  corvex_test::TestSink other;
  other.AddUuid(kUuid);
  ASSERT_EQ(m_pDlg->ResizeWnd(10, 20, 640, 480), 0);
  for (int i = 0; i < 30; ++i) {
    m_pDlg->SetParentCtrl(i % 2 ? &m_oSink : &other);
    plat::SleepMs(10);  // the resize thread searches every 100 ms
  }
  m_pDlg->SetParentCtrl(&m_oSink);
  EXPECT_EQ(m_pDlg->BindWebWnd(), 0);
  m_pDlg->Destroy();  // joins the resize thread before the other page goes
}

TEST_F(WindowTest, TheLiveChannelWithoutLocalPortsIsFreedOnce) {
  ASSERT_EQ(Create(*m_pDlg, 1), 0);
  int32_t local = -1;
  ASSERT_EQ(m_pDlg->AllocResource(0, kLiveChannelResId, local), 0);
  EXPECT_EQ(local, -1);
  EXPECT_EQ(m_pDlg->AllocResource(0, kLiveChannelResId, local), 258);
  EXPECT_EQ(m_pDlg->Unit(0)->Port(), -1);  // no pane was given its port
  EXPECT_EQ(m_pDlg->FreeResource(kLiveChannelResId), 0);
  EXPECT_EQ(m_pDlg->FreeResource(kLiveChannelResId), 2);
  m_pDlg->FreePlaySockPort(kLiveChannelResId);  // nothing left: only logged
}

}  // namespace

// The window's disk check for pushed recordings: the warning once per fall to 500 MiB, the end
// at 100 MiB, whatever the order of the figures.
TEST_F(WindowTest, DiskCheckWarnsOncePerFallAndEndsWhenFull) {
  ASSERT_EQ(Create(*m_pDlg, 1), 0);
  m_pDlg->StartRecord(0, "/tmp/corvex-records/x.mp4", 0);  // no stream: only the folder is taken
  constexpr uint64_t kMiB = 1 << 20;
  struct {
    uint64_t ullFree;
    uint32_t ulResult;
    int32_t lEvent;  // 0: none
  } steps[] = {
      {5ull << 30, 0, 0},       // plenty
      {450 * kMiB, 0, 670},     // fell to the warning
      {400 * kMiB, 0, 0},       // still low: no second warning
      {600 * kMiB, 0, 0},       // rose: the warning is armed again
      {450 * kMiB, 0, 670},
      {90 * kMiB, 671, 685},    // full
      {100 * kMiB, 671, 685},   // 100 MiB is full too
      {101 * kMiB, 0, 0},
  };
  for (const auto& s : steps) {
    m_oSink.Clear();
    plat::SetDiskFreeBytesForTest(s.ullFree);
    EXPECT_EQ(m_pDlg->CheckDiskSpace(), s.ulResult) << s.ullFree / kMiB << " MiB";
    auto events = m_oSink.Events();
    ASSERT_EQ(events.size(), s.lEvent ? 1u : 0u) << s.ullFree / kMiB << " MiB";
    if (s.lEvent) {
      EXPECT_EQ(events[0].lType, PAGE_MSG_ERROR);
      EXPECT_EQ(events[0].alValue[0], 0);
      EXPECT_EQ(events[0].alValue[1], s.lEvent);
    }
  }
  plat::SetDiskFreeBytesForTest(std::nullopt);
}
