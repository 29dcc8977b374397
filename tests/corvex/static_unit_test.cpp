// Panes playing live streams from GStreamer's RTSP server (Digest) in a player window on the
// off-screen window system: over interleaved TCP and over UDP, with the run messages and RTSP
// states as page events, TEARDOWN on close, the RTSP library's refusals as the pane's codes, and
// a window destroyed while its panes stream.
#include "windows/static_unit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "ZQRM_Module.h"
#include "base/common_resources.h"
#include "bridge/corvex_app.h"
#include "bridge/lib_callbacks.h"
#include "base/log.h"
#include "page_fixture.h"
#include "platform/winsys_offscreen.h"
#include "../peers/sei_writer.h"
#include "../shell_output.h"
#include "stream_server.h"
#include "windows/player_dlg.h"
#include "windows/zq_player.h"
#include "platform/clock.h"

using corvex_test::Eventually;
using corvex_test::SameRect;

namespace {

TEST(SdpPayloads, BecomeThePlayersEntries) {
  struct {
    uint8_t payload;
    int32_t code, clock;
    uint32_t kind, encode;
  } cases[] = {
      {96, RM_PAYLOAD_H264, 90000, 0, 2}, {97, RM_PAYLOAD_AAC, 16000, 1, 2}, {0, RM_PAYLOAD_G711U, 8000, 1, 0},
      {8, RM_PAYLOAD_G711A, 8000, 1, 3},  {26, RM_PAYLOAD_JPEG, 90000, 0, 3}, {98, RM_PAYLOAD_H265, 90000, 0, 4},
      {14, 2, 90000, 1, 1},               {121, RM_PAYLOAD_RECORDER_AUDIO, 8000, 1, 4},
      {99, 7, 12345, 0, 0},  // codes without an entry keep only their number and clock
      {100, RM_PAYLOAD_UNKNOWN, 0, 0, 0},
  };
  for (const auto& c : cases) {
    RM_PAYLOAD_TYPE_S entry{c.payload, c.code, c.clock};
    PLAYER_PAYLOAD_INFO_S got = UnitPayloadOf(entry);
    EXPECT_EQ(got.ucPayload, c.payload) << c.code;
    EXPECT_EQ(got.ulClockRate, uint32_t(c.clock)) << c.code;
    EXPECT_EQ(got.ulMediaKind, c.kind) << c.code;
    EXPECT_EQ(got.ulEncodeType, c.encode) << c.code;
  }
}

using corvex_test::kDigest;

class StreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvex_test::UseTempHome();
    InitLog();
    s_pUi = new corvex_test::OffscreenUi;
    // The program's own bring-up: both libraries with the program's callbacks.
    s_pMain = new CCorvexDlg;
    ASSERT_EQ(s_pMain->PellanInit(), 0);
  }
  static void TearDownTestSuite() {
    delete s_pMain;
    delete s_pUi;
  }
  void SetUp() override {
    m_hBrowser = corvex_test::MakeBrowserWindow("NVR " + kUuid + " - Chromium", "Chromium");
    m_pDlg = m_oPage.NewDlg(kUuid);
  }
  void TearDown() override {
    m_oPage.Close();
    plat::WsRunOnUi([&] { plat::WsDestroyWindow(m_hBrowser); });
  }
  // A window of panes, each with a player port.
  void MakePanes(int32_t lType, const ZQRECT& stReq = ZQRECT{0, 0, 640, 480}) {
    ASSERT_EQ(corvex_test::CreateWindowAndPanes(*m_pDlg, lType, stReq), 0);
    for (int32_t i = 0; i < m_pDlg->UnitNum(); ++i) {
      int32_t local = 0;
      ASSERT_EQ(m_pDlg->AllocResource(0, i, local), 0);
    }
  }
  uint32_t Open(int32_t lResId, const std::string& strUrl, int32_t lTrans) {
    return m_pDlg->OpenRtspStream(lResId, strUrl, lTrans, 0, 0, 0, RM_SCALE_1);
  }
  // The page event of a new picture size for the pane.
  std::string SizeEvent(int32_t lResId, int lMs = 10000) {
    return m_oPage.WaitFor({"\"MsgType\":3", "\"ResID\":" + std::to_string(lResId) + ",", "\"lErrCode\":690",
                            "\"strFilePath\":\"width:320&height:240\""},
                           lMs);
  }

  const std::string kUuid = "a1b2c3d4e5f60718";
  static corvex_test::OffscreenUi* s_pUi;
  static CCorvexDlg* s_pMain;
  corvex_test::PageEnd m_oPage;
  std::shared_ptr<CPlayerDlg> m_pDlg;
  ZQHWND m_hBrowser = ZQ_HWND_NULL;
};
corvex_test::OffscreenUi* StreamTest::s_pUi = nullptr;
CCorvexDlg* StreamTest::s_pMain = nullptr;

// The mean of each colour over the pane's client area, and whether any pixel differs from the
// background.
struct Picture {
  double adMean[3] = {};
  bool bShowsSomething = false;
};
Picture Look(ZQHWND wnd, uint32_t ulBackground) {
  Picture p;
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  if (!plat::WsCaptureClient(wnd, &px, &w, &h) || w <= 0 || h <= 0) return p;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) p.adMean[c] += px[i + size_t(c)];
    uint32_t rgb = uint32_t(px[i + 2]) | uint32_t(px[i + 1]) << 8 | uint32_t(px[i]) << 16;
    p.bShowsSomething = p.bShowsSomething || rgb != ulBackground;
  }
  for (double& m : p.adMean) m /= double(w) * double(h);
  return p;
}

TEST_F(StreamTest, LiveStreamsPlayOverTcpAndUdpAndCloseWithTeardown) {
  MakePanes(2);
  struct {
    int32_t pane, trans, recvMode;
  } cases[] = {{0, UNIT_TRANS_RTP_TCP, UNIT_RECV_FED}, {1, UNIT_TRANS_RTP_UDP, UNIT_RECV_PLAYER}};
  for (const auto& c : cases) {
    SCOPED_TRACE("transport " + std::to_string(c.trans));
    GstRtspServer server(kDigest);
    auto unit = m_pDlg->Unit(c.pane);
    ASSERT_EQ(Open(c.pane, server.Url("admin:Pa55word@"), c.trans), 0u);
    EXPECT_TRUE(unit->RtspOpen());
    EXPECT_EQ(unit->RecvMode(), c.recvMode);
    EXPECT_TRUE(unit->VideoShown());
    int32_t session = unit->Session();
    ASSERT_GE(session, 0);
    EXPECT_EQ(CStaticUnit::FindBySession(uint32_t(session)), unit);
    // Pictures are decoded: the player's size message reaches the page as the pane's event.
    EXPECT_NE(SizeEvent(c.pane), "");
    cJSON* info = cJSON_CreateObject();
    ASSERT_EQ(unit->GetVideoInfo(info, 1), 0u);
    EXPECT_EQ(cJSON_GetObjectItem(info, "ulWidth")->valueint, 320);
    EXPECT_EQ(cJSON_GetObjectItem(info, "ulHeight")->valueint, 240);
    EXPECT_EQ(cJSON_GetObjectItem(info, "ulEncodeType")->valueint, 2);
    cJSON_Delete(info);
    // The frame counts are summed once a second.
    EXPECT_TRUE(Eventually(
        [&] {
          cJSON* counts = cJSON_CreateObject();
          unit->GetVideoInfo(counts, 1);
          bool some = cJSON_GetObjectItem(counts, "ulRecv")->valueint > 0;
          cJSON_Delete(counts);
          return some;
        },
        4000));
    // Closing tears the session down at the server and forgets it in the pane.
    EXPECT_EQ(unit->CloseStream(), 0u);
    EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000));
    EXPECT_FALSE(unit->RtspOpen());
    EXPECT_FALSE(unit->VideoShown());
    EXPECT_EQ(unit->Session(), -1);
    EXPECT_EQ(CStaticUnit::FindBySession(uint32_t(session)), nullptr);
    EXPECT_GE(unit->Port(), 0);  // the port stays until the resource is freed
  }
}

TEST_F(StreamTest, FreeingAStreamingPaneTearsItsSessionDown) {
  MakePanes(1);
  GstRtspServer server(kDigest);
  auto unit = m_pDlg->Unit(0);
  ASSERT_EQ(Open(0, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 0u);
  ASSERT_TRUE(unit->RtspOpen());
  EXPECT_EQ(m_pDlg->FreeResource(0), 0);
  EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000));
  EXPECT_FALSE(unit->RtspOpen());
  EXPECT_EQ(unit->Port(), -1);
}

TEST_F(StreamTest, PicturesReachThePanesFramebufferOverTcpAndUdp) {
  MakePanes(1);
  auto unit = m_pDlg->Unit(0);
  for (int32_t trans : {UNIT_TRANS_RTP_TCP, UNIT_TRANS_RTP_UDP}) {
    SCOPED_TRACE("transport " + std::to_string(trans));
    GstRtspServer server(kDigest);
    ASSERT_EQ(Open(0, server.Url("admin:Pa55word@"), trans), 0u);
    // videotestsrc's bars: the pane's mean is a light grey, far from the dark background.
    EXPECT_TRUE(Eventually(
        [&] {
          Picture pic = Look(unit->Wnd(), 0x202020);
          return pic.adMean[0] > 80.0 && pic.adMean[1] > 80.0 && pic.adMean[2] > 80.0;
        },
        5000));
    // Closed, the pane shows its background again.
    EXPECT_EQ(unit->CloseStream(), 0u);
    EXPECT_TRUE(Eventually([&] { return !Look(unit->Wnd(), 0x202020).bShowsSomething; }));
  }
}

TEST_F(StreamTest, RecordedStreamsPlayAndRecordOnlyStreamsAreNotShown) {
  // A recorded clip: 20 s of H.264 and 16 kHz AAC, made for the test.
  corvex_test::TempDir dir("clip");
  std::string clip = dir / "clip.mp4";
  ASSERT_TRUE(corvex_test::MakeClip(clip, 20));
  GstRtspServer server(corvex_test::ClipServerArgs(clip));
  MakePanes(2);
  // Playback (play type 1) from the clip's start: "npt=0.000-" with an end time.
  ASSERT_EQ(m_pDlg->OpenRtspStream(0, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP, 0, 1704168000, 1, RM_SCALE_1),
            0u);
  EXPECT_TRUE(m_pDlg->Unit(0)->VideoShown());
  EXPECT_NE(SizeEvent(0), "");
  // Only recorded (play type 2): opened, neither bound to the pane nor drawn.
  ASSERT_EQ(m_pDlg->OpenRtspStream(1, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP, 0, 1704168000, 2, RM_SCALE_1),
            0u);
  EXPECT_TRUE(m_pDlg->Unit(1)->RtspOpen());
  EXPECT_FALSE(m_pDlg->Unit(1)->VideoShown());
  EXPECT_EQ(m_pDlg->Unit(1)->CloseStream(), 0u);
  EXPECT_EQ(m_pDlg->Unit(0)->CloseStream(), 0u);
  EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000));
}

// The server may send media right behind its PLAY reply, and the RTSP library hands it on at
// once, before the start has given the pane its session. Here the early media is a packet the
// test delivers for the session before the start: it reaches the port first, ahead of the
// server's own, and the live stream plays on.
TEST_F(StreamTest, MediaBeforeThePaneKnowsItsSessionReachesItsPortFirst) {
  GstRtspServer server(kDigest);
  MakePanes(1);
  auto unit = m_pDlg->Unit(0);
  static std::atomic<int> firstVideoSeq;
  firstVideoSeq = -1;
  struct Source {
    static void Packet(uint32_t, const uint8_t* data, uint32_t len, uint32_t, uintptr_t, uint32_t) {
      if (len <= 12 || (data[1] & 0x7F) != 96) return;
      int expected = -1;
      firstVideoSeq.compare_exchange_strong(expected, data[2] << 8 | data[3]);
    }
  };
  ASSERT_EQ(ZQPLAYER_MANAGER()->SetSourceMediaDataCB(uint32_t(unit->Port()), &Source::Packet, 1, 0), 0u);
  // RTP, payload 96, sequence 0xBEEF, an access unit delimiter, for each session the start
  // may take (the program asks the library for 128).
  const uint8_t early[] = {0x80, 96, 0xBE, 0xEF, 0, 0, 0, 1, 0, 0, 0, 7, 0x09, 0xF0};
  const uint32_t kSessions = 128;
  for (uint32_t s = 0; s < kSessions; ++s) RmStreamOutputCallBack(s, early, int32_t(sizeof early));
  ASSERT_EQ(Open(0, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 0u);
  // What was kept for the sessions no pane took is dropped, as at the end of their streams.
  for (uint32_t s = 0; s < kSessions; ++s)
    if (int32_t(s) != unit->Session()) RmSessionSettled(s);
  EXPECT_NE(SizeEvent(0), "");
  EXPECT_EQ(firstVideoSeq.load(), 0xBEEF);
  EXPECT_EQ(unit->CloseStream(), 0u);
  ZQPLAYER_MANAGER()->SetSourceMediaDataCB(uint32_t(unit->Port()), nullptr, 1, 0);
}

TEST_F(StreamTest, RefusedOpensGiveTheirCodesAndLeaveNothingOpen) {
  MakePanes(2);
  GstRtspServer server(kDigest);
  std::string longUrl = server.Url("admin:Pa55word@", "/" + std::string(250, 'x'));
  struct {
    std::string url;
    int32_t trans;
    uint32_t code;
  } cases[] = {
      {server.Url("admin:wrong@"), UNIT_TRANS_RTP_TCP, RM_ERR_AUTH_FAILED},  // the page can tell
      {server.Url("admin:Pa55word@", "/nothing"), UNIT_TRANS_RTP_TCP, 10404},    // these two apart
      {server.Url("admin:wrong@"), UNIT_TRANS_RTP_UDP, RM_ERR_AUTH_FAILED},
      {server.Url("admin:Pa55word@"), 5, 2},                                      // no such transport
      {server.Url(""), UNIT_TRANS_RTP_TCP, 2},                                    // no credentials
      {longUrl, UNIT_TRANS_RTP_TCP, 2},                                           // longer than 255
  };
  auto unit = m_pDlg->Unit(1);
  for (const auto& c : cases) {
    EXPECT_EQ(Open(1, c.url, c.trans), c.code) << c.url.substr(0, 60) << " over " << c.trans;
    EXPECT_FALSE(unit->RtspOpen());
    EXPECT_EQ(unit->Session(), -1);
  }
  // Nothing was left open: the same pane opens and plays.
  ASSERT_EQ(Open(1, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 0u);
  EXPECT_NE(SizeEvent(1), "");
  // A pane without a port, and an id that names no pane.
  ASSERT_EQ(m_pDlg->FreeResource(2), 0);
  EXPECT_EQ(Open(2, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 2u);
  EXPECT_EQ(Open(4, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 2u);
  EXPECT_EQ(Open(kLiveChannelResId, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 2u);
}

TEST_F(StreamTest, RtspStatesAndPictureSizesReachThePage) {
  // One pane over the whole window, keeping the picture's aspect ratio.
  MakePanes(1, ZQRECT{0, 0, 640, 240});
  auto unit = m_pDlg->Unit(0);
  ASSERT_EQ(unit->SetRendScale(1), 0u);
  auto server = std::make_unique<GstRtspServer>(kDigest);
  ASSERT_EQ(Open(0, server->Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 0u);
  ASSERT_NE(SizeEvent(0), "");
  // 320 x 240 in a client of 638 x 238: a centred column 318 wide.
  EXPECT_TRUE(Eventually([&] { return SameRect(unit->PictureRect(), ZQRECT{160, 0, 478, 238}); }));
  uint32_t scale = 9;
  EXPECT_EQ(unit->GetRendScale(scale), 0u);
  EXPECT_EQ(scale, 1u);
  // The server goes away: the session's state reaches the page as event 8 of the pane.
  server->Kill();
  EXPECT_NE(m_oPage.WaitFor({"\"MsgType\":8", "\"uuid\":\"" + kUuid + "\"", "\"ResID\":0,"}, 15000), "");
  EXPECT_EQ(unit->CloseStream(), 0u);
}

TEST_F(StreamTest, DestroyingAWindowWhileFourPanesStreamEndsInBoundedTime) {
  MakePanes(2);
  GstRtspServer server(kDigest);
  std::vector<int32_t> sessions;
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(Open(i, server.Url("admin:Pa55word@"), i % 2 ? UNIT_TRANS_RTP_UDP : UNIT_TRANS_RTP_TCP), 0u) << i;
    sessions.push_back(m_pDlg->Unit(i)->Session());
  }
  for (int32_t i = 0; i < 4; ++i) EXPECT_NE(SizeEvent(i), "") << i;
  std::vector<ZQHWND> wnds = {m_pDlg->Wnd()};
  for (int32_t i = 0; i < 4; ++i) wnds.push_back(m_pDlg->Unit(i)->Wnd());
  std::weak_ptr<CPlayerDlg> weak = m_pDlg;
  m_pDlg.reset();
  auto start = std::chrono::steady_clock::now();
  m_oPage.DestroyDlg(kUuid);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(weak.expired());
  for (ZQHWND w : wnds) EXPECT_FALSE(plat::WsIsWindow(w));
  for (int32_t s : sessions) {
    EXPECT_EQ(CStaticUnit::FindBySession(uint32_t(s)), nullptr);
    int32_t sock = 0;
    ZOKA_RM_GetSendSocket(uint32_t(s), &sock);
    EXPECT_EQ(sock, -1) << "session " << s << " still open";
  }
  EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000));
}

// The close-all command stops every streaming pane on threads of its own: each result arrives as
// event 18, every session is torn down, and a window destroyed right after waits for them.
TEST_F(StreamTest, CloseAllStreamStopsEveryPaneOnItsOwnThread) {
  MakePanes(2);
  GstRtspServer server(kDigest);
  auto openAll = [&] {
    std::vector<int32_t> sessions;
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Open(i, server.Url("admin:Pa55word@"), i % 2 ? UNIT_TRANS_RTP_UDP : UNIT_TRANS_RTP_TCP), 0u) << i;
      sessions.push_back(m_pDlg->Unit(i)->Session());
    }
    return sessions;
  };
  auto allClosed = [&](const std::vector<int32_t>& sessions) {
    for (int32_t s : sessions) {
      int32_t sock = 0;
      ZOKA_RM_GetSendSocket(uint32_t(s), &sock);
      EXPECT_EQ(sock, -1) << "session " << s << " still open";
    }
  };
  std::vector<int32_t> sessions = openAll();
  m_oPage.Clear();
  EXPECT_EQ(m_pDlg->CloseAllStream(4), 0u);
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_NE(m_oPage.WaitFor({"\"MsgType\":18", "\"lResId\":" + std::to_string(i) + ",", "\"lResult\":0,"}, 15000),
              "")
        << i;
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m_pDlg->Unit(i)->Port(), -1) << i;  // closed and freed
    EXPECT_EQ(m_pDlg->CheckStreamState(i), 0u) << i;
  }
  allClosed(sessions);
  EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000));
  // Again, and the window goes while its stop threads still work.
  for (int32_t i = 0; i < 4; ++i) {
    int32_t local = 0;
    ASSERT_EQ(m_pDlg->AllocResource(0, i, local), 0);
  }
  sessions = openAll();
  EXPECT_EQ(m_pDlg->CloseAllStream(4), 0u);
  std::weak_ptr<CPlayerDlg> weak = m_pDlg;
  m_pDlg.reset();
  auto start = std::chrono::steady_clock::now();
  m_oPage.DestroyDlg(kUuid);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(weak.expired());
  allClosed(sessions);
}

// Pause, resume, speed and play time on a recorded stream; a live stream refuses control.
TEST_F(StreamTest, PlaybackIsControlledAndLiveStreamsRefuseControl) {
  corvex_test::TempDir dir("clip");
  std::string clip = dir / "clip.mp4";
  ASSERT_TRUE(corvex_test::MakeClip(clip, 20));
  GstRtspServer recorded(corvex_test::ClipServerArgs(clip));
  GstRtspServer live(kDigest);
  MakePanes(2);
  ASSERT_EQ(m_pDlg->OpenRtspStream(0, recorded.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP, 0, 1704168000, 1,
                                   RM_SCALE_1),
            0u);
  ASSERT_NE(SizeEvent(0), "");
  EXPECT_EQ(m_pDlg->PlayBackCtrl(0, 0), 0u);  // PAUSE accepted
  EXPECT_EQ(m_pDlg->PlayBackCtrl(0, 1), 0u);  // PLAY at the pane's speed
  EXPECT_EQ(m_pDlg->PlaySpeed(0, RM_SCALE_1), 0u);
  EXPECT_EQ(m_pDlg->Unit(0)->Speed(), RM_SCALE_1);
  EXPECT_EQ(m_pDlg->PlaySpeed(0, 37), RM_ERR_INVALID_SCALE);  // no such speed
  // The clip carries no recorder time: the player's own code reaches the page.
  uint32_t time = 0;
  EXPECT_EQ(m_pDlg->GetPlayTime(0, time), uint32_t(PLAYER_ERR_NO_PLAY_TIME));
  // The live pane: the RTSP library refuses control of a stream without an end.
  ASSERT_EQ(Open(1, live.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 0u);
  EXPECT_EQ(m_pDlg->PlayBackCtrl(1, 0), 1u);
  EXPECT_EQ(m_pDlg->PlayBackCtrl(1, 1), 1u);
  EXPECT_EQ(m_pDlg->PlaySpeed(1, RM_SCALE_2), RM_ERR_INVALID_VALUE);
  EXPECT_EQ(m_pDlg->Unit(0)->CloseStream(), 0u);
  EXPECT_EQ(m_pDlg->Unit(1)->CloseStream(), 0u);
}

using corvex_test::Data;
using corvex_test::PageCommands;

// A 320 x 240 testsrc2 clip from x264 as raw H.264, a key frame (with SPS and PPS) every gop
// pictures; empty when ffmpeg fails.
std::string X264Clip(const corvex_test::TempDir& dir, int frames, int gop) {
  std::string path = dir / "clean.h264";
  if (corvex_test::RunCommand("/usr/bin/ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                              std::to_string(frames) + " -c:v libx264 -preset ultrafast -g " + std::to_string(gop) +
                              " -bf 0 -x264-params repeat-headers=1:scenecut=0 -f h264 " + path) != 0)
    return "";
  return corvex_test::ReadBytes(path);
}

// Pane 0 made ready for a stream pushed to its local port, H.264 in payload 96, through the
// page's commands: the local port, or 0 when a command failed.
int OpenPushedPane(PageCommands& page, const std::string& uuid) {
  cJSON* alloc = page.Run("Quenta_AllocResource", Data(uuid, {{"lResId", 0}, {"lGetLocalPort", 1}}));
  if (!alloc || cJSON_GetObjectItem(alloc, "code")->valueint != 0) return 0;
  int local = cJSON_GetObjectItem(cJSON_GetObjectItem(alloc, "data"), "lLocalPort")->valueint;
  if (page.Code("Quenta_SetPayloadType",
                Data(uuid, {{"lResId", 0}, {"lNum", 1}},
                     {{"pcBuffer", "PayloadType:96,Type:0,EncodeType:2,SampleRate:90000,Config:0"}})) != 0)
    return 0;
  if (page.Code("Quenta_OpenQvoStream", Data(uuid, {{"lResId", 0}, {"lLocalPort", local}, {"lRemotePort", 0},
                                                     {"lTransProtl", 0}, {"lPlayType", 0}},
                                             {{"strRemoteIP", "127.0.0.1"}})) != 0)
    return 0;
  return local;
}

// A stream that the recorder pushes to the pane's local port (ffmpeg stands in for it): the page
// gives its payloads as text and the player receives the stream itself.
TEST_F(StreamTest, APushedStreamPlaysWithThePagesPayloadText) {
  ASSERT_EQ(corvex_test::CreateWindowAndPanes(*m_pDlg, 1, ZQRECT{0, 0, 640, 480}), 0);
  PageCommands page(m_oPage);
  int local = OpenPushedPane(page, kUuid);
  ASSERT_GT(local, 0);
  EXPECT_TRUE(m_pDlg->Unit(0)->VideoShown());
  EXPECT_EQ(m_pDlg->Unit(0)->RecvMode(), UNIT_RECV_PLAYER);
  std::thread recorder([local] {
    corvex_test::RunCommand("/usr/bin/timeout 20 /usr/bin/ffmpeg -nostdin -v error -re -f lavfi "
                            "-i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 -preset ultrafast -g 25 "
                            "-pix_fmt yuv420p -bsf:v dump_extra -f rtp rtp://127.0.0.1:" + std::to_string(local) + " >/dev/null");
  });
  EXPECT_NE(SizeEvent(0), "");
  recorder.join();
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(kUuid, {{"lResId", 0}})), 0);
  EXPECT_EQ(page.Code("Quenta_FreeResource", Data(kUuid, {{"lResId", 0}})), 0);
}

// A clock that runs with the real one, shifted so that the second it shows is odd or even for
// at least 800 ms from now.
std::atomic<int64_t> g_llClockShift{0};
uint64_t RealMonoMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}
uint64_t ShiftedMonoMs() { return uint64_t(int64_t(RealMonoMs()) + g_llClockShift.load()); }
void ShowSecond(bool bOdd) {
  uint64_t now = RealMonoMs();
  uint64_t target = (now / 1000 + 2) * 1000 + 100;  // 100 ms into a second
  if (((target / 1000) % 2 == 1) != bOdd) target += 1000;
  g_llClockShift = int64_t(target) - int64_t(now);
}

// Red pixels (the REC mark's colour) the pane's draw callback puts on a blank image.
int RecPixels(CStaticUnit& unit) {
  const int32_t w = 160, h = 120;
  std::vector<uint8_t> px(size_t(w) * h * 4, 0);
  ZQHDC dc = ZQDC_CreateForImage(px.data(), w, h, w * 4);
  CStaticUnit::DrawMediaDataCBF(unit.Wnd(), dc, reinterpret_cast<uintptr_t>(&unit), nullptr);
  ZQDC_Destroy(dc);
  int red = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4) red += px[i + 2] > 128 && px[i + 1] < 64 && px[i] < 64;
  return red;
}

TEST_F(StreamTest, APageRecordsTheStreamIntoAFileAndIsToldItsName) {
  PageCommands page(m_oPage);
  MakePanes(1);
  GstRtspServer server(kDigest);
  auto unit = m_pDlg->Unit(0);
  ASSERT_EQ(Open(0, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 0u);
  EXPECT_NE(SizeEvent(0), "");
  corvex_test::TempDir dir("rec");
  const std::string path = dir / "rec/cam.mp4";
  cJSON* start = Data(kUuid, {{"lResId", 0}, {"lMediaFileFormat", 0}}, {{"strFilePath", path}});
  ASSERT_EQ(page.Code("Quenta_StartRecord", start), 0);
  EXPECT_TRUE(unit->Recording());
  EXPECT_EQ(page.Code("Quenta_StartRecord", Data(kUuid, {{"lResId", 0}, {"lMediaFileFormat", 0}}, {{"strFilePath", path}})),
            537);
  std::string tooLong(221, 'x');
  EXPECT_EQ(page.Code("Quenta_StartRecord", Data(kUuid, {{"lResId", 0}, {"lMediaFileFormat", 0}}, {{"strFilePath", tooLong}})),
            686);

  // The REC mark blinks: drawn in odd seconds only.
  const plat::ClockSource clocks{ShiftedMonoMs, nullptr};
  plat::SetClockSource(&clocks);
  ShowSecond(true);
  int odd = RecPixels(*unit);
  ShowSecond(false);
  int even = RecPixels(*unit);
  plat::SetClockSource(nullptr);
  EXPECT_GT(odd, 20);
  EXPECT_EQ(even, 0);

  // The file's writer opens (its header reaches the disk) at the stream's first key frame.
  EXPECT_TRUE(Eventually(
      [&] {
        uint64_t size = 0;
        return ZQPLAYER_MANAGER()->GetRecordFileSize(uint32_t(unit->Port()), &size) == 0 && size > 0;
      },
      10000));
  // Three seconds of the stream's pictures (the marked packets of payload 96) go into the file,
  // so that the G.711 sound, converted to AAC in one-second steps, has a track of its own that
  // ends at most a step before the video.
  static std::atomic<int> pictures;
  pictures = 0;
  struct Source {
    static void Packet(uint32_t, const uint8_t* data, uint32_t len, uint32_t, uintptr_t, uint32_t) {
      if (len > 12 && data[1] == (0x80 | 96)) pictures++;
    }
  };
  ASSERT_EQ(ZQPLAYER_MANAGER()->SetSourceMediaDataCB(uint32_t(unit->Port()), &Source::Packet, 1, 0), 0u);
  EXPECT_TRUE(Eventually([&] { return pictures >= 75; }, 10000));
  ZQPLAYER_MANAGER()->SetSourceMediaDataCB(uint32_t(unit->Port()), nullptr, 1, 0);
  ASSERT_EQ(page.Code("Quenta_StopRecord", Data(kUuid, {{"lResId", 0}})), 0);
  EXPECT_FALSE(unit->Recording());
  EXPECT_NE(m_oPage.WaitFor({"\"MsgType\":3", "\"ResID\":0,", "\"lErrCode\":503", "\"strFilePath\":\"" + path + "\""}),
            "");
  EXPECT_EQ(RecPixels(*unit), 0);
  // ffprobe reads the file back: H.264 video, and AAC sound at the stream's 8 kHz that lasts
  // about as long as the video.
  std::string streams = ShellOutput(
      "/usr/bin/ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,duration -of csv=p=0 " + path);
  char video[16] = {}, audio[16] = {};
  int rate = 0;
  double videoSeconds = 0, audioSeconds = 0;
  ASSERT_EQ(std::sscanf(streams.c_str(), "%15[^,],video,%lf\n%15[^,],audio,%d,%lf", video, &videoSeconds, audio, &rate,
                        &audioSeconds),
            5)
      << streams;
  EXPECT_STREQ(video, "h264");
  EXPECT_STREQ(audio, "aac");
  EXPECT_EQ(rate, 8000);
  EXPECT_GE(videoSeconds, 2.5) << streams;
  EXPECT_NEAR(audioSeconds, videoSeconds, 1.0) << streams;
  EXPECT_EQ(page.Code("Quenta_StopRecord", Data(kUuid, {{"lResId", 3}})), 2);
  EXPECT_EQ(unit->CloseStream(), 0u);
}

// A pushed stream that carries POS and thermal SEI: the page's overlay commands reach the
// pane's port while it plays.
TEST_F(StreamTest, OverlayCommandsReachAPanePlayingAStreamWithSei) {
  corvex_test::TempDir dir("sei");
  std::string clean = X264Clip(dir, 50, 25);
  ASSERT_FALSE(clean.empty());
  sei::Bytes fire = sei::ThermalFire(1, 2000, 2000, 5000, 5000, 5, true, 3695);
  sei::Bytes es = sei::Insert(sei::Bytes(clean.begin(), clean.end()), false, [&](size_t k) {
    sei::Bytes units = sei::VendorUnit(38, [&] {
      sei::Bytes b = sei::IvaHead(1, 1, 400);
      b.insert(b.end(), fire.begin(), fire.end());
      return b;
    }(), false);
    if (k % 10 == 0) {
      sei::Bytes pos = sei::VendorUnit(19, sei::PosBody(2, u"Total 9.90"), false);
      units.insert(units.end(), pos.begin(), pos.end());
    }
    return units;
  });
  corvex_test::WriteBytes(dir / "es.h264", std::string(es.begin(), es.end()));
  ASSERT_EQ(corvex_test::CreateWindowAndPanes(*m_pDlg, 1, ZQRECT{0, 0, 640, 480}), 0);
  PageCommands page(m_oPage);
  int local = OpenPushedPane(page, kUuid);
  ASSERT_GT(local, 0);
  std::thread recorder([&] {
    corvex_test::RunCommand("/usr/bin/timeout 20 /usr/bin/ffmpeg -nostdin -v error -re -f h264 -i " + (dir / "es.h264") +
                            " -c copy -f rtp rtp://127.0.0.1:" + std::to_string(local) + " >/dev/null");
  });
  EXPECT_NE(SizeEvent(0), "");
  EXPECT_EQ(page.Code("Quenta_EnableIvaDraw", Data(kUuid, {{"lResId", 0}, {"lStatus", 1}, {"lShowParam", 15}})), 0);
  EXPECT_EQ(page.Code("Quenta_EnableIvaOsd", Data(kUuid, {{"lResId", 0}, {"lEnable", 1}})), 0);
  EXPECT_EQ(page.Code("Quenta_SetPosEnable", Data(kUuid, {{"lResId", 0}, {"lEnable", 1}})), 0);
  EXPECT_EQ(page.Code("Quenta_SetTempeType", Data(kUuid, {{"lResId", 0}, {"lTempeType", 1}})), 0);
  EXPECT_EQ(page.Code("Quenta_SetThermalParma",
                      Data(kUuid, {{"lResId", 0}, {"lThermalDetect", 1}, {"lTempeDetect", 1}, {"lShowTempeInfo", 1},
                                   {"lTempeInfoPlace", 0}, {"lReserved1", 1}, {"lReserved2", 0}})),
            0);
  EXPECT_EQ(page.Code("Quenta_SetThermalParma",
                      Data(kUuid, {{"lResId", -1}, {"lThermalDetect", 1}, {"lTempeDetect", 1}, {"lShowTempeInfo", 1},
                                   {"lTempeInfoPlace", 0}, {"lReserved1", 1}, {"lReserved2", 0}})),
            2);
  recorder.join();
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(kUuid, {{"lResId", 0}})), 0);
  EXPECT_EQ(page.Code("Quenta_FreeResource", Data(kUuid, {{"lResId", 0}})), 0);
}

// A pushed stream from a fisheye camera: its SEI marks the pane as a fisheye pane (which routes
// the mouse to the dewarper) until three key frames come without it.
TEST_F(StreamTest, TheFisheyeSeiOfAPushedStreamMarksItsPane) {
  corvex_test::TempDir dir("fisheye");
  std::string clean = X264Clip(dir, 75, 5);
  ASSERT_FALSE(clean.empty());
  // Two seconds with the circle, one without: the end cannot arrive before the pane was marked.
  sei::Bytes es = sei::Insert(sei::Bytes(clean.begin(), clean.end()), false, [&](size_t k) {
    return k < 50 ? sei::TypedUnit(34, sei::FisheyeBody(160, 120, 3750), false) : sei::Bytes();
  });
  corvex_test::WriteBytes(dir / "es.h264", std::string(es.begin(), es.end()));
  ASSERT_EQ(corvex_test::CreateWindowAndPanes(*m_pDlg, 1, ZQRECT{0, 0, 640, 480}), 0);
  PageCommands page(m_oPage);
  int local = OpenPushedPane(page, kUuid);
  ASSERT_GT(local, 0);
  EXPECT_FALSE(m_pDlg->Unit(0)->m_bFishEye);
  std::thread recorder([&] {
    corvex_test::RunCommand("/usr/bin/timeout 20 /usr/bin/ffmpeg -nostdin -v error -re -f h264 -i " + (dir / "es.h264") +
                            " -c copy -f rtp rtp://127.0.0.1:" + std::to_string(local) + " >/dev/null");
  });
  EXPECT_NE(m_oPage.WaitFor({"\"MsgType\":3", "\"ResID\":0,", "\"lErrCode\":520"}, 10000), "");
  EXPECT_TRUE(m_pDlg->Unit(0)->m_bFishEye);
  EXPECT_NE(m_oPage.WaitFor({"\"MsgType\":3", "\"ResID\":0,", "\"lErrCode\":521"}, 10000), "");
  EXPECT_FALSE(m_pDlg->Unit(0)->m_bFishEye);
  recorder.join();
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(kUuid, {{"lResId", 0}})), 0);
  EXPECT_EQ(page.Code("Quenta_FreeResource", Data(kUuid, {{"lResId", 0}})), 0);
}

TEST_F(StreamTest, PageCommandsCreateAWindowAndPlayAStreamInIt) {
  PageCommands page(m_oPage);
  cJSON* init = page.Run("Quenta_Init", Data("", {}, {{"strServerIP", "127.0.0.1"}}));
  ASSERT_TRUE(init);
  std::string uuid = cJSON_GetObjectItem(cJSON_GetObjectItem(init, "data"), "uuid")->valuestring;
  ZQHWND browser = corvex_test::MakeBrowserWindow("Cameras " + uuid + " - Chromium", "Chromium");
  auto create = [&] {
    return Data(uuid, {{"lLeft", 8}, {"lTop", 90}, {"lWidth", 640}, {"lHeight", 480}, {"lFocusColor", 255},
                       {"lUnfocusColor", 0}, {"lBackground", 0}, {"lMaxPlays", 2}},
                {{"strClassSpace", "chrome"}, {"strVersion", "120.0.6099.71"}});
  };
  ASSERT_EQ(page.Code("Quenta_CreateDlg", create()), 0);
  EXPECT_EQ(page.Code("Quenta_CreateDlg", create()), 0);  // made once
  EXPECT_EQ(page.Code("Quenta_LayoutPlayUnits", Data(uuid, {{"lWndMode", 0}, {"lWndNum", 7}})), 2);
  EXPECT_EQ(page.Code("Quenta_LayoutPlayUnits", Data(uuid, {{"lWndMode", 0}, {"lWndNum", 1}})), 0);
  EXPECT_EQ(page.Code("Quenta_AllocResource", Data(uuid, {{"lResId", 0}, {"lGetLocalPort", 0}})), 0);
  EXPECT_EQ(page.Code("Quenta_AllocResource", Data(uuid, {{"lResId", 0}, {"lGetLocalPort", 0}})), 258);
  GstRtspServer server(kDigest);
  std::string url = server.Url("admin:Pa55word@"), encoded;
  CommonResources::Base64encode(url.data(), encoded, url.size());
  cJSON* open = Data(uuid, {{"lResId", 0}, {"lTransProtl", 1}, {"lStartTime", 0}, {"lEndTime", 0}, {"lPlayType", 0},
                            {"lSpeed", 9}},
                     {{"strUrl", encoded}});
  ASSERT_EQ(page.Code("Quenta_OpenRtspStream", open), 0);
  EXPECT_NE(SizeEvent(0), "");
  cJSON* info = page.Run("Quenta_GetVideoInfo", Data(uuid, {{"lResId", 0}, {"lRstLoss", 1}}));
  ASSERT_TRUE(info);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(info, "data"), "ulWidth")->valueint, 320);
  EXPECT_EQ(page.Code("Quenta_SetRendScale", Data(uuid, {{"lResId", 0}, {"lScale", 1}})), 0);
  cJSON* scale = page.Run("Quenta_GetRendScale", Data(uuid, {{"lResId", 0}}));
  ASSERT_TRUE(scale);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(scale, "data"), "lScale")->valueint, 1);
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 0}})), 0);
  EXPECT_TRUE(server.WaitLine("TEARDOWN", 5000));
  EXPECT_EQ(page.Code("Quenta_CloseStream", Data(uuid, {{"lResId", 5}})), 2);  // names no pane
  EXPECT_EQ(page.Code("Quenta_FreeResource", Data(uuid, {{"lResId", 0}})), 0);
  EXPECT_EQ(page.Code("Quenta_DestroyDlg", Data(uuid, {})), 0);
  // A request naming a window that is gone fails the check: code 2 without "seq".
  m_oPage.Clear();
  m_oPage.Ctrl()->ParseAndInvoke("{\"seq\":99,\"cmd\":\"Quenta_Noop\",\"data\":{\"uuid\":\"" + uuid + "\"}}");
  EXPECT_NE(m_oPage.WaitFor({"{\"type\":0,\"code\":2}"}), "");
  plat::WsRunOnUi([&] { plat::WsDestroyWindow(browser); });
}

TEST_F(StreamTest, DrawingObjectsMeetTheMouseThePageAndTheRenderThread) {
  MakePanes(1);
  GstRtspServer server(kDigest);
  auto unit = m_pDlg->Unit(0);
  ASSERT_EQ(Open(0, server.Url("admin:Pa55word@"), UNIT_TRANS_RTP_TCP), 0u);
  ASSERT_EQ(m_pDlg->EnableDraw(0, 1, 1, 0, 16, 0), 0u);
  // The page changes objects on its connection thread while the render thread draws them and
  // the user drags one of them on the UI thread.
  std::atomic<bool> run{true};
  std::thread page([&] {
    for (int i = 0; run; ++i) {
      std::string json = R"({"ShowObj":1,"Fill":1,"FillColor":65280,"Left":2500,"Top":2500,"Right":7500,"Bottom":7500})";
      cJSON* rect = cJSON_Parse(json.c_str());
      m_pDlg->CtrlDrawObj(0, DRAW_RECT, 0, rect);
      cJSON_Delete(rect);
      cJSON* line = cJSON_Parse(R"({"ShowObj":1,"Point":[{"PointX":100,"PointY":100},{"PointX":900,"PointY":900}]})");
      m_pDlg->CtrlDrawObj(0, DRAW_LINE, i % 16, line);
      cJSON_Delete(line);
      cJSON* out = cJSON_CreateObject();
      m_pDlg->GetDrawObj(0, DRAW_RECT, 0, out);
      cJSON_Delete(out);
      if (i % 5 == 4) m_pDlg->DelDrawObj(0, DRAW_LINE, i % 16);
    }
  });
  // The filled rectangle shows over the live picture: the render thread drew it.
  EXPECT_TRUE(Eventually([&] { return corvex_test::Pixel(unit->Wnd(), 319, 239) == 0x00FF00u; }));
  for (int i = 0; i < 20; ++i) {
    plat::OffscreenInjectMouse(unit->Wnd(), plat::WM_LBUTTONDOWN, 160, 120, plat::MK_LBUTTON);
    plat::OffscreenInjectMouse(unit->Wnd(), plat::WM_MOUSEMOVE, 200 + i, 150, plat::MK_LBUTTON);
    plat::OffscreenInjectMouse(unit->Wnd(), plat::WM_LBUTTONUP, 200 + i, 150, 0);
    plat::WsRunOnUi([] {});
  }
  // Closed while the page goes on: the objects go with the render thread.
  EXPECT_EQ(unit->CloseStream(), 0u);
  EXPECT_FALSE(unit->HasDrawManager());
  EXPECT_EQ(m_pDlg->GetDrawObj(0, DRAW_RECT, 0, nullptr), 1u);
  run = false;
  page.join();
}

}  // namespace
