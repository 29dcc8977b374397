// Sessions run end to end against the scripted recorder: the state machine, the replies and
// announcements it applies, its time-outs, and the blocking start and stop exports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "../test_ports.h"
#include "zqrm_rec_fixture.h"

using namespace rmtest;
using namespace std::string_literals;

namespace {

constexpr uint32_t kTcp = RM_STREAM_RTP_TCP;

}  // namespace

TEST(RmLifecycle, InitCountsAndRefusals) {
  EXPECT_EQ(ZOKA_RM_Cleanup(), 0u);  // nothing to take down
  EXPECT_EQ(ZOKA_RM_Init(0, nullptr, nullptr, nullptr, nullptr), uint32_t(RM_ERR_INVALID_SESSION));
  EXPECT_EQ(ZOKA_RM_Init(513, nullptr, nullptr, nullptr, nullptr), uint32_t(RM_ERR_INVALID_SESSION));
  ASSERT_EQ(ZOKA_RM_Init(2, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ZOKA_RM_Init(2, RmCallbacks::State, nullptr, nullptr, nullptr), uint32_t(RM_ERR_ALREADY_INIT));
  EXPECT_EQ(ZOKA_RM_SetLog(0), uint32_t(RM_ERR_INVALID_VALUE));
  EXPECT_EQ(ZOKA_RM_SetLog(6), uint32_t(RM_ERR_INVALID_VALUE));
  EXPECT_EQ(ZOKA_RM_SetLog(3), 0u);
  EXPECT_EQ(ZOKA_RM_Cleanup(), 0u);
  // One cleanup of two inits leaves the library running.
  EXPECT_EQ(RM_SessionCount(), 2u);
  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(RM_GetSpareSessionNo(&a), 0u);
  ASSERT_EQ(RM_GetSpareSessionNo(&b), 0u);
  EXPECT_EQ(RM_GetSpareSessionNo(&c), uint32_t(RM_ERR_NO_SPARE_SESSION));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  RM_ReleaseSpare(a);
  RM_ReleaseSpare(b);
  // Numbers are reused round robin.
  ASSERT_EQ(RM_GetSpareSessionNo(&c), 0u);
  EXPECT_EQ(c, 0u);
  RM_ReleaseSpare(c);
  EXPECT_EQ(ZOKA_RM_Cleanup(), 0u);
  EXPECT_EQ(RM_SessionCount(), 0u);
  EXPECT_EQ(ZOKA_RM_StopStream(0), uint32_t(RM_ERR_INVALID_SESSION));
}

TEST_F(RmLibTest, ArgumentsAreCheckedBeforeAnyConnection) {
  Rec rec([](Rec::Conn&, const Rec::Request&) {});
  uint32_t session = 0;
  char id[64];
  const std::string url = Url(rec);
  EXPECT_EQ(ZOKA_RM_StartStreamV2(-1, nullptr, 0, "", 0, 0, 1, RM_SCALE_1, 0, 0, nullptr, nullptr, 1,
                                  &session, id),
            uint32_t(RM_ERR_NULL_PARAM));
  EXPECT_EQ(ZOKA_RM_StartStreamV2(-1, url.c_str(), 0, "", 0, 0, 1, 37, 0, 0, nullptr, nullptr, 1,
                                  &session, id),
            uint32_t(RM_ERR_INVALID_SCALE));
  EXPECT_EQ(Start(url, RM_STREAM_MODE_AUDIO_ONLY).rc, uint32_t(RM_ERR_AUDIO_ONLY));
  EXPECT_EQ(Start(Base(rec)).rc, uint32_t(RM_ERR_NO_USER_PASS));
  EXPECT_EQ(Start("rtsp://127.0.0.1/live/mainstream").rc, uint32_t(RM_ERR_URL_FORMAT));
  EXPECT_EQ(Start(url, kTcp, 1, 1, 8).rc, uint32_t(RM_ERR_INVALID_SESSION));
  EXPECT_EQ(rec.Connections(), 0);
  // The refused URL is logged without its credentials.
  for (const auto& line : RmCallbacks::Get().Logs()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST_F(RmLibTest, TcpDescribeFlowPlaysAndTearsDown) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = Start(Url(rec));
  ASSERT_EQ(s.rc, 0u);
  EXPECT_STREQ(s.id, "5A5A5A");
  ASSERT_TRUE(rec.WaitForMethod("OPTIONS", 1, 3000));
  auto reqs = rec.Requests();
  ASSERT_GE(reqs.size(), 5u);
  const std::string base = Base(rec);
  EXPECT_EQ(reqs[0].strText, "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: " + reqs[0].CSeq() +
                                 "\r\nAccept: application/sdp\r\nUser-Agent: ZOKA\r\n\r\n");
  EXPECT_EQ(reqs[1].strText, "SETUP " + base + "/trackID=1 RTSP/1.0\r\nCSeq: " + reqs[1].CSeq() +
                                 "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                                 "User-Agent: ZOKA\r\n\r\n");
  EXPECT_EQ(reqs[2].strText, "SETUP " + base + "/trackID=2 RTSP/1.0\r\nCSeq: " + reqs[2].CSeq() +
                                 "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"
                                 "Session: 5A5A5A\r\nUser-Agent: ZOKA\r\n\r\n");
  EXPECT_EQ(reqs[3].strText, "PLAY " + base + " RTSP/1.0\r\nCSeq: " + reqs[3].CSeq() +
                                 "\r\nSession: 5A5A5A\r\nScale: 1.000000\r\nRange: npt=0.000-\r\n"
                                 "User-Agent: ZOKA\r\n\r\n");
  EXPECT_EQ(reqs[4].strMethod, "OPTIONS");
  RM_SESSION_INFO_S info = Snapshot(s.session);
  EXPECT_EQ(info.astPayload[0].lCode, RM_PAYLOAD_H264);
  EXPECT_EQ(info.astPayload[1].lCode, RM_PAYLOAD_G711U);

  // Interleaved media reaches the callback without its header; RTCP and the back channel
  // do not.
  rec.LastConn()->Send(Rec::Frame(0, "video-rtp-packet") + Rec::Frame(1, "rtcp-sender-report") +
                       Rec::Frame(5, "back-channel-rtcp") + Rec::Frame(2, "audio-rtp-packet"));
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(2, 3000));
  EXPECT_EQ(RmCallbacks::Get().Media(),
            (std::vector<std::string>{"video-rtp-packet", "audio-rtp-packet"}));

  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  EXPECT_TRUE(rec.WaitForMethod("TEARDOWN", 1, 2000));
  EXPECT_EQ(StateOf(s.session), SESSION_CLOSE);
  // A second stop has nothing to do.
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmLibTest, SecondStartOnAPlayingSessionIsRefusedAtOnce) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = Start(Url(rec));
  ASSERT_EQ(s.rc, 0u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Start(Url(rec), kTcp, 1, 1, int32_t(s.session)).rc, uint32_t(RM_ERR_BUSY));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_TRUE(RM_IsPlaying(StateOf(s.session)));
  EXPECT_EQ(rec.Connections(), 1);
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmLibTest, ErrorRepliesMapToResults) {
  const struct {
    int status;
    std::string headers;
    uint32_t rc;
  } cases[] = {
      {503, "", RM_ERR_STREAM_FULL},
      {404, "", uint32_t(RM_ERR_SERVER_BASE + 404)},
      {560, "", RM_ERR_STATUS_560},
      {500, "ErrorInfo: 412\r\n", uint32_t(RM_ERR_SERVER_BASE + 412)},
      {500, "ErrorInfo: 0\r\n", uint32_t(RM_ERR_SERVER_BASE)},
      {500, "", uint32_t(RM_ERR_SERVER_BASE)},
      // Not a known server code: the session still ends with a report.
      {500, "ErrorInfo: 999\r\n", RM_ERR_SESSION_ERROR},
      {454, "", RM_ERR_SESSION_ERROR},
  };
  for (const auto& c : cases) {
    Rec rec([&](Rec::Conn& conn, const Rec::Request& r) { conn.Reply(r, c.status, c.headers); });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Start(Url(rec)).rc, c.rc) << c.status << " " << c.headers;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  // A refused SETUP or PLAY ends the start the same way.
  Rec setup([](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod == "PLAY")
      c.Reply(r, 500, "ErrorInfo: 405\r\n");
    else
      Rec::Standard(c, r, Rec::kSdp);
  });
  EXPECT_EQ(Start(Url(setup)).rc, uint32_t(RM_ERR_SERVER_BASE + 405));
}

TEST_F(RmLibTest, RefusedConnectionFailsAsAConnectFailure) {
  // Bound but not listening: refused, and no other program can take the port meanwhile.
  uint16_t closed = 0;
  int bound = zqtest::BindLoopback(SOCK_STREAM, &closed);
  ASSERT_GE(bound, 0);
  std::string url = "rtsp://admin:x@127.0.0.1:" + std::to_string(closed) + "/live";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Start(url).rc, uint32_t(RM_ERR_TIMEOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  close(bound);
}

TEST_F(RmLibTest, SilentDeviceTimesOutAfterThirtySeconds) {
  Rec rec([](Rec::Conn&, const Rec::Request&) {});
  RmClock::Freeze();
  std::promise<Started> started;
  std::future<Started> result = started.get_future();
  std::thread starter([&] { started.set_value(Start(Url(rec))); });
  bool described = rec.WaitForMethod("DESCRIBE", 1, 20000);
  EXPECT_TRUE(described);
  if (described) {
    // Thirty seconds on the engine's clock, checked over several of its rounds: still waiting.
    RmClock::Advance(30);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(2500)), std::future_status::timeout);
  }
  RmClock::Advance(described ? 1 : 60);  // past the export's own wait too, should all else fail
  EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  starter.join();
  EXPECT_EQ(result.get().rc, uint32_t(RM_ERR_TIMEOUT));
}

TEST_F(RmLibTest, DigestIsAnsweredOncePerRequest) {
  // 401 on DESCRIBE, then on each SETUP once; every retry carries a correct response.
  std::mutex m;
  std::vector<std::string> challenged;
  Rec rec([&](Rec::Conn& c, const Rec::Request& r) {
    std::string auth = r.Header("Authorization");
    std::lock_guard<std::mutex> lk(m);
    std::string key = r.strMethod + r.strUrl;
    bool seen = std::find(challenged.begin(), challenged.end(), key) != challenged.end();
    if (!seen && r.strMethod != "OPTIONS") {
      challenged.push_back(key);
      c.Reply(r, 401, "WWW-Authenticate: Digest realm=\"NVR\", nonce=\"n-" + r.CSeq() +
                          "\", opaque=\"op\"\r\n");
      return;
    }
    std::string base = "rtsp://127.0.0.1:" + r.strUrl.substr(17, r.strUrl.find('/', 17) - 17) + "/live";
    std::string nonce = auth.substr(auth.find("nonce=\"") + 7);
    nonce = nonce.substr(0, nonce.find('"'));
    std::string want = RM_DigestResponse(RM_AUTH_DIGEST_MD5, "admin", "NVR", "s3cr3t!",
                                         r.strMethod.c_str(), base.c_str(), nonce.c_str());
    if (auth.find("response=\"" + want + "\", opaque=\"op\"") == std::string::npos) {
      c.Reply(r, 401, "WWW-Authenticate: Digest realm=\"NVR\", nonce=\"again\"\r\n");
      return;
    }
    Rec::Standard(c, r, Rec::kSdp);
  });
  Started s = Start(Url(rec));
  ASSERT_EQ(s.rc, 0u);
  auto methods = rec.Methods();
  methods.resize(std::min<size_t>(methods.size(), 8));
  EXPECT_EQ(methods, (std::vector<std::string>{"DESCRIBE", "DESCRIBE", "SETUP", "SETUP", "SETUP",
                                               "SETUP", "PLAY", "PLAY"}));
  // The PLAY sent again keeps its Scale and Range.
  auto reqs = rec.Requests();
  EXPECT_EQ(reqs[7].Header("Scale"), "1.000000");
  EXPECT_EQ(reqs[7].Header("Range"), "npt=0.000-");
  for (const auto& line : RmCallbacks::Get().Logs()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("response="), std::string::npos) << line;
  }
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmLibTest, RepliesWithoutCSeqAnswerTheOutstandingRequest) {
  // A login whose 401 carries no CSeq, as VLC's does: answered at once with credentials.
  Rec login([](Rec::Conn& c, const Rec::Request& r) {
    if (r.Header("Authorization").empty())
      c.ReplyWithoutCSeq(401, "WWW-Authenticate: Basic realm=\"NVR\"\r\n");
    else
      Rec::Standard(c, r, Rec::kSdp);
  });
  auto t0 = std::chrono::steady_clock::now();
  Started s = Start(Url(login));
  ASSERT_EQ(s.rc, 0u);
  EXPECT_EQ(login.Methods().front(), "DESCRIBE");
  EXPECT_EQ(login.Requests()[1].Header("Authorization"), "Basic YWRtaW46czNjcjN0IQ==");
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  // An unknown path: its 404 without CSeq ends the start at once.
  Rec missing([](Rec::Conn& c, const Rec::Request&) { c.ReplyWithoutCSeq(404); });
  EXPECT_EQ(Start(Url(missing)).rc, uint32_t(RM_ERR_SERVER_BASE + 404));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(RmLibTest, KeepAliveFollowsTheServersSessionTimeout) {
  // OPTIONS go at half the server's time-out when that is below a minute, else every 30 s.
  const struct {
    const char* session;
    uint32_t timeout;
    int64_t period;
  } cases[] = {{"5A5A5A;timeout=10", 10, 5}, {"5A5A5A;timeout=1", 1, 1},
               {"5A5A5A; timeout=60", 60, 30}, {"5A5A5A", 0, 30}};
  // From here on the engine clock moves only when the test moves it.
  RmClock::Freeze();
  for (const auto& c : cases) {
    std::string header = std::string("Session: ") + c.session + "\r\n";
    Rec rec([&](Rec::Conn& conn, const Rec::Request& r) {
      if (r.strMethod == "SETUP")
        conn.Reply(r, 200, header + "Transport: " + r.Header("Transport") + "\r\n");
      else
        Rec::Standard(conn, r, Rec::kSdp);
    });
    Started s = Start(Url(rec));
    ASSERT_EQ(s.rc, 0u) << c.session;
    ASSERT_TRUE(rec.WaitForMethod("OPTIONS", 1, 3000)) << c.session;
    EXPECT_EQ(Snapshot(s.session).ulServerTimeout, c.timeout) << c.session;
    // The first OPTIONS goes at once; the next when the period has passed on the engine clock.
    for (int w = 0; w < 300 && StateOf(s.session) != SESSION_OPTION_OK; ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RmClock::Advance(c.period);
    EXPECT_TRUE(rec.WaitForMethod("OPTIONS", 2, 3000)) << c.session;
    EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  }
}

TEST_F(RmLibTest, LargeFramesSaltedWithFrameStartsArriveWhole) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = Start(Url(rec));
  ASSERT_EQ(s.rc, 0u);
  const std::vector<std::string> media = {Rec::Salted(65535, 'v'), Rec::Salted(30000, 'a'),
                                          Rec::Salted(10240, 'w'), "small-rtp"};
  rec.LastConn()->Send(Rec::Frame(0, media[0]) + Rec::Frame(1, Rec::Salted(65535, 'r')) +
                       Rec::Frame(2, media[1]) + Rec::Frame(4, Rec::Salted(20000, 'b')) +
                       Rec::Frame(0, media[2]) + Rec::Frame(0, media[3]));
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(media.size(), 3000));
  EXPECT_TRUE(RmCallbacks::Get().Media() == media) << RmCallbacks::Get().Media().size() << " packets";
  EXPECT_TRUE(RM_IsPlaying(StateOf(s.session)));
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmLibTest, MpegTsRunsOnlyOnATsConnection) {
  std::string ts(2 * RM_TS_PACKET_LEN, 't');
  ts[0] = ts[RM_TS_PACKET_LEN] = 'G';
  ts[1] = ts[RM_TS_PACKET_LEN + 1] = 0;
  const struct {
    uint32_t type;
    std::vector<std::string> media;
  } cases[] = {
      {RM_STREAM_TS_TCP, {ts.substr(0, RM_TS_PACKET_LEN), ts.substr(RM_TS_PACKET_LEN)}},
      // On an RTP connection the same bytes are skipped up to the next frame.
      {RM_STREAM_RTP_TCP, {"rtp-after"}},
  };
  for (const auto& c : cases) {
    RmCallbacks::Get().Clear();
    Rec rec([](Rec::Conn& conn, const Rec::Request& r) { Rec::Standard(conn, r, Rec::kSdp); });
    Started s = Start(Url(rec), c.type);
    ASSERT_EQ(s.rc, 0u) << c.type;
    rec.LastConn()->Send(ts + (c.type == RM_STREAM_RTP_TCP ? Rec::Frame(0, "rtp-after") : ""));
    ASSERT_TRUE(RmCallbacks::Get().WaitMedia(c.media.size(), 3000)) << c.type;
    EXPECT_EQ(RmCallbacks::Get().Media(), c.media) << c.type;
    EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  }
}

TEST_F(RmLibTest, SecondRefusalOfCredentialsFails) {
  // Wrong password on DESCRIBE, and a device that refuses a SETUP after the retry.
  Rec describe([](Rec::Conn& c, const Rec::Request& r) {
    c.Reply(r, 401, "WWW-Authenticate: Basic realm=\"NVR\"\r\n");
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Start(Url(describe)).rc, uint32_t(RM_ERR_AUTH_FAILED));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(describe.Methods(), (std::vector<std::string>{"DESCRIBE", "DESCRIBE"}));
  EXPECT_EQ(describe.Requests()[1].Header("Authorization"), "Basic YWRtaW46czNjcjN0IQ==");

  Rec setup([](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod == "SETUP")
      c.Reply(r, 401, "WWW-Authenticate: Digest realm=\"NVR\", nonce=\"x\"\r\n");
    else
      Rec::Standard(c, r, Rec::kSdp);
  });
  EXPECT_EQ(Start(Url(setup)).rc, uint32_t(RM_ERR_AUTH_FAILED));
  EXPECT_EQ(setup.Methods(), (std::vector<std::string>{"DESCRIBE", "SETUP", "SETUP"}));
}

TEST_F(RmLibTest, Sha256DigestWithUnquotedAlgorithm) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) {
    if (r.Header("Authorization").empty()) {
      c.Reply(r, 401, "WWW-Authenticate: Digest realm=\"NVR\", nonce=\"abc123\", algorithm=SHA-256\r\n");
      return;
    }
    Rec::Standard(c, r, Rec::kSdp);
  });
  ASSERT_EQ(Start(Url(rec)).rc, 0u);
  auto reqs = rec.Requests();
  ASSERT_GE(reqs.size(), 2u);
  std::string want = RM_DigestResponse(RM_AUTH_DIGEST_SHA256, "admin", "NVR", "s3cr3t!", "DESCRIBE",
                                       Base(rec).c_str(), "abc123");
  EXPECT_EQ(reqs[1].Header("Authorization"),
            "Digest username=\"admin\", realm=\"NVR\", nonce=\"abc123\", algorithm=\"SHA-256\", uri=\"" +
                Base(rec) + "\", response=\"" + want + "\"");
  // The Authorization header comes directly after the CSeq line.
  EXPECT_EQ(reqs[1].strText.find("CSeq: " + reqs[1].CSeq() + "\r\nAuthorization: "),
            reqs[1].strText.find("CSeq: "));
}

TEST_F(RmLibTest, FastplayAndKeepStream) {
  const std::string sdp = std::string(Rec::kSdp) + "a=streamtype:1/\r\n";
  Rec rec([&](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod == "FASTPLAY")
      c.Reply(r, 200, "Session: FA57;timeout=60\r\nContent-Type: application/sdp\r\n", sdp);
    else
      c.Reply(r, 200, "Session: FA57\r\n");
  });
  Started s = Start(Url(rec), kTcp, RM_FLOW_FASTPLAY, 0);
  ASSERT_EQ(s.rc, 0u);
  EXPECT_STREQ(s.id, "FA57");
  ASSERT_TRUE(rec.WaitForMethod("ANNOUNCE", 1, 2000));
  auto reqs = rec.Requests();
  EXPECT_EQ(reqs[0].strText, "FASTPLAY " + Base(rec) + "/videoaudio RTSP/1.0\r\nCSeq: " + reqs[0].CSeq() +
                                 "\r\nTransport: RTP/AVP/TCP;unicast;interleaved_video=0-1;"
                                 "interleaved_audio=2-3\r\nScale: 1.000000\r\nSpeed: 1.000000\r\n"
                                 "Range: npt=0.000-\r\nAccept: application/sdp\r\nUser-Agent: ZOKA\r\n\r\n");
  EXPECT_EQ(reqs[1].strText, "ANNOUNCE " + Base(rec) + "/videoaudio RTSP/1.0\r\nCSeq: " + reqs[1].CSeq() +
                                 "\r\nSession: FA57\r\nContent-Length: 24\r\n"
                                 "Content-Type: text/parameters\r\n\r\nANNOUNCE_KEEP_STREAM\r\n\r\n");
  EXPECT_EQ(StateOf(s.session), SESSION_NO_KEEPALIVE);
  // The stream rank of the SDP reaches the state callback after the start.
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_STREAM_SUB, 1000));
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmLibTest, VideoOnlyUdpAndBackChannelSetups) {
  Rec udp([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  ASSERT_EQ(Start(Url(udp), RM_STREAM_RTP_UDP | RM_STREAM_MODE_VIDEO_ONLY).rc, 0u);
  auto reqs = udp.Requests();
  EXPECT_EQ(reqs[1].Header("Transport"), "RTP/AVP;unicast;client_port=53000-53001");
  EXPECT_EQ(reqs[2].strMethod, "PLAY");  // no audio SETUP in video-only mode

  const std::string sdp = std::string(Rec::kSdp) +
                          "m=audio 0 RTP/AVP 127\r\na=rtpmap:127 PCMU/16000\r\na=sendonly\r\n"
                          "a=control:trackID=3\r\n";
  Rec back([&](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, sdp); });
  ASSERT_EQ(Start(Url(back), RM_STREAM_BACKCHANNEL).rc, 0u);
  reqs = back.Requests();
  ASSERT_GE(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].Header("Require"), "www.onvif.org/ver20/backchannel");
  EXPECT_EQ(reqs[1].strUrl, Base(back) + "/trackID=2");
  EXPECT_EQ(reqs[1].Header("Transport"), "RTP/AVP/TCP;unicast;interleaved=2-3");
  EXPECT_EQ(reqs[2].strUrl, Base(back) + "/trackID=3");
  EXPECT_EQ(reqs[2].Header("Transport"), "RTP/AVP/TCP;unicast;interleaved=4-5");
  EXPECT_EQ(reqs[3].strMethod, "PLAY");
}

TEST_F(RmLibTest, DeviceAnnouncementsReachTheStateCallback) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = Start(Url(rec));
  ASSERT_EQ(s.rc, 0u);
  auto announce = [&](const std::string& session, const std::string& extra, const std::string& body) {
    std::string text = "ANNOUNCE " + Base(rec) + " RTSP/1.0\r\nCSeq: 77\r\nSession: " + session +
                       "\r\n" + extra;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    rec.LastConn()->Send(text + "\r\n" + body);
  };
  announce("5A5A5A", "Event-Type: 1\r\n", "");
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_STREAM_DOWNLOAD_OVER, 2000));
  announce("5A5A5A", "", "KORVANE_ANNOUNCE_QUIT: 2002\r\n");
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SESSION_OVER, 2000));
  // An announcement for another session id changes nothing.
  announce("OTHER", "", "KORVANE_ANNOUNCE_QUIT: 2004\r\n");
  announce("5A5A5A", "", "KORVANE_ANNOUNCE_QUIT: 2001\r\n");
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SESSION_ERROR, 2000));
  EXPECT_TRUE(RM_IsPlaying(StateOf(s.session)));
  announce("5A5A5A", "", "KORVANE_ANNOUNCE_QUIT: 2004\r\n");
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_THIRD_STOP, 2000));
  EXPECT_EQ(StateOf(s.session), SESSION_CLOSE);
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmLibTest, KeepAliveOptionsAndMediaAsAnAnswer) {
  // The device answers nothing after PLAY: media keeps the session alive, silence ends it.
  Rec rec([](Rec::Conn& c, const Rec::Request& r) {
    if (r.strMethod != "OPTIONS") Rec::Standard(c, r, Rec::kSdp);
  });
  Started s = Start(Url(rec));
  ASSERT_EQ(s.rc, 0u);
  ASSERT_TRUE(rec.WaitForMethod("OPTIONS", 1, 2000));
  for (int i = 0; i < 6; ++i) {
    rec.LastConn()->Send(Rec::Frame(0, "rtp-keeps-it-alive"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RmClock::Advance(11);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  }
  EXPECT_TRUE(RM_IsPlaying(StateOf(s.session)));
  EXPECT_TRUE(RmCallbacks::Get().States().empty());
  for (int i = 0; i < 6 && !RmCallbacks::Get().WaitState(s.session, RM_SESSION_TIMEOUT, 900); ++i)
    RmClock::Advance(11);
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SESSION_TIMEOUT, 100));
  EXPECT_GE(rec.Methods().size(), 5u);
}

TEST_F(RmLibTest, PeerHangingUpReportsAndStopIsClean) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  Started s = Start(Url(rec));
  ASSERT_EQ(s.rc, 0u);
  rec.LastConn()->Close();
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SENDMSG_FAILED, 3000));
  EXPECT_EQ(StateOf(s.session), SESSION_CLOSE);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

TEST_F(RmLibTest, CallerComputedResponses) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) {
    if (r.Header("Authorization").empty()) {
      c.Reply(r, 401, "WWW-Authenticate: Digest realm=\"NVR\", nonce=\"cafe\"\r\n");
      return;
    }
    Rec::Standard(c, r, Rec::kSdp);
  });
  std::string url = Base(rec);
  char text[512] = {};
  char id[64] = {};
  int32_t session = -1;
  ASSERT_EQ(ZOKA_RM_StartStreamCatchAuthenticate(url.c_str(), kTcp, "", 0, RM_KEEPALIVE_OPTIONS,
                                                 nullptr, sizeof text, RM_FLOW_DESCRIBE, text,
                                                 &session, id),
            uint32_t(RM_ERR_NEED_AUTH));
  EXPECT_STREQ(text, "NVR:cafe");
  ASSERT_GE(session, 0);
  snprintf(text, sizeof text,
           "username=\"admin\", realm=\"NVR\", nonce=\"cafe\", uri=\"%s\", OptionResponse=\"o1\", "
           "SetupResponse=\"s1\", DescribeResponse=\"d1\", PlayResponse=\"p1\", "
           "TeardownResponse=\"t1\", KeepStreamResponse=\"k1\"",
           url.c_str());
  ASSERT_EQ(ZOKA_RM_StartStreamCatchAuthenticate(url.c_str(), kTcp, "", 0, RM_KEEPALIVE_OPTIONS,
                                                 nullptr, sizeof text, RM_FLOW_DESCRIBE, text,
                                                 &session, id),
            0u);
  EXPECT_STREQ(id, "5A5A5A");
  auto reqs = rec.Requests();
  ASSERT_GE(reqs.size(), 5u);
  auto response = [](const Rec::Request& r) {
    std::string a = r.Header("Authorization");
    size_t p = a.find("response=\"");
    return p == std::string::npos ? std::string() : a.substr(p + 10, a.find('"', p + 10) - p - 10);
  };
  EXPECT_EQ(response(reqs[1]), "d1");
  EXPECT_EQ(response(reqs[2]), "s1");
  EXPECT_EQ(response(reqs[4]), "p1");
  EXPECT_NE(reqs[1].Header("Authorization").find("uri=\"" + url + "\""), std::string::npos);
  EXPECT_EQ(ZOKA_RM_StopStream(uint32_t(session)), 0u);
}

TEST_F(RmLibTest, AllSessionsBusy) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  std::vector<uint32_t> sessions;
  for (int i = 0; i < 8; ++i) {
    Started s = Start(Url(rec));
    ASSERT_EQ(s.rc, 0u);
    sessions.push_back(s.session);
  }
  EXPECT_EQ(Start(Url(rec)).rc, uint32_t(RM_ERR_NO_SPARE_SESSION));
  for (uint32_t s : sessions) EXPECT_EQ(ZOKA_RM_StopStream(s), 0u);
}

TEST_F(RmLibTest, RepliesCountOnlyOnTheirOwnConnection) {
  // The second session's device never answers; the first connection sends a reply carrying
  // the CSeq the second session awaits.
  Rec rec([](Rec::Conn& c, const Rec::Request& r) {
    if (c.Id() == 0) Rec::Standard(c, r, Rec::kSdp);
  });
  Started a = Start(Url(rec));
  ASSERT_EQ(a.rc, 0u);
  Started b;
  std::thread second([&] { b = Start(Url(rec)); });
  ASSERT_TRUE(rec.WaitFor(
      [](const std::vector<Rec::Request>& rs) {
        for (const auto& r : rs)
          if (r.iConn == 1 && r.strMethod == "DESCRIBE") return true;
        return false;
      },
      3000));
  std::string cseq;
  for (const auto& r : rec.Requests())
    if (r.iConn == 1) cseq = r.CSeq();
  std::string sdp = Rec::kSdp;
  rec.ConnAt(0)->Send("RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nContent-Length: " +
                      std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  uint32_t waiting = 99;
  for (uint32_t i = 0; i < 8; ++i)
    if (StateOf(i) == SESSION_DESCRIBE_SEND) waiting = i;
  EXPECT_NE(waiting, 99u) << "the foreign reply moved the session on";
  EXPECT_EQ(rec.Methods().size(), 6u);
  RmClock::Advance(31);
  second.join();
  EXPECT_EQ(b.rc, uint32_t(RM_ERR_TIMEOUT));
  EXPECT_TRUE(RM_IsPlaying(StateOf(a.session)));
  EXPECT_EQ(ZOKA_RM_StopStream(a.session), 0u);
}

TEST_F(RmLibTest, UnansweredConnectEndsAfterFiveSeconds) {
  // A listener whose accept queue is full drops further connection requests unanswered.
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lfd, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string url = "rtsp://admin:x@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/live";
  Started s;
  std::thread start([&] { s = Start(url); });
  auto connecting = [] {
    uint32_t n = 0;
    for (uint32_t i = 0; i < 8; ++i) n += StateOf(i) == SESSION_INIT;
    return n;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (connecting() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(connecting(), 1u);
  RmClock::Advance(6);
  start.join();
  EXPECT_EQ(s.rc, uint32_t(RM_ERR_TIMEOUT));
  close(filler);
  close(lfd);
}

TEST_F(RmLibTest, OtherStartExports) {
  Rec rec([](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); });
  const std::string url = Url(rec);
  uint32_t session = 99;
  char id[64] = {};
  ASSERT_EQ(ZOKA_RM_StartStream(url.c_str(), kTcp, "", 0, RM_KEEPALIVE_OPTIONS, &session, nullptr), 0u);
  EXPECT_EQ(ZOKA_RM_StopStream(session), 0u);
  ASSERT_EQ(ZOKA_RM_StartStreamEx2(url.c_str(), kTcp, "", 0, RM_KEEPALIVE_OPTIONS, 2.0f, 0, 0,
                                   nullptr, RmCallbacks::Data, RM_FLOW_DESCRIBE, &session, id),
            0u);
  EXPECT_EQ(Snapshot(session).fScale, 2.0f);
  EXPECT_EQ(ZOKA_RM_StopStream(session), 0u);
  ASSERT_EQ(ZOKA_RM_StartStreamBySession(5, url.c_str(), kTcp, "", 0, RM_KEEPALIVE_OPTIONS, 1.0f, 0,
                                         0, nullptr, nullptr, RM_FLOW_DESCRIBE, id),
            0u);
  EXPECT_TRUE(RM_IsPlaying(StateOf(5)));
  EXPECT_EQ(ZOKA_RM_StopStream(5), 0u);
  ASSERT_EQ(ZOKA_RM_StartStreamWan(url.c_str(), kTcp, "", 0, 0, RM_KEEPALIVE_OPTIONS, 1.0f, 0, 0,
                                   nullptr, nullptr, RM_FLOW_DESCRIBE, &session, id),
            0u);
  EXPECT_STREQ(id, "5A5A5A");
  EXPECT_EQ(ZOKA_RM_StopStream(session), 0u);
  EXPECT_EQ(rec.Connections(), 4);
}

TEST_F(RmLibTest, UdpTransportsAndWhatTheSessionLearns) {
  // No video control: the SETUP goes to the stream URL. The reply names its source and ports.
  const std::string sdp =
      "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=scramble\r\n";
  Rec rec(UdpSetupReplies("77", sdp));
  Started s = Start(Url(rec), RM_STREAM_RTP_UDP);
  ASSERT_EQ(s.rc, 0u);
  auto reqs = rec.Requests();
  EXPECT_EQ(reqs[1].strUrl, Base(rec));
  uint16_t rtp = 0, rtcp = 0;
  char source[64] = {};
  ASSERT_EQ(RM_GetPortWithIP(s.session, &rtp, &rtcp, source), 0u);
  EXPECT_EQ(rtp, 6970);
  EXPECT_EQ(rtcp, 6971);
  EXPECT_STREQ(source, "127.0.0.1");
  EXPECT_EQ(RM_IsSupportScrambling(s.session), 1);
  uint16_t mport = 0;
  char maddr[64];
  EXPECT_EQ(RM_GetMultiPortWithIP(s.session, &mport, maddr), uint32_t(RM_ERR_NO_PORT_INFO));
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);

  const std::string multi =
      "v=0\r\nm=video 5004 RTP/AVP 96\r\nc=IN IP4 239.3.3.3/16\r\na=rtpmap:96 H264/90000\r\n"
      "a=control:rtsp://127.0.0.1/live/multicast\r\n";
  Rec mrec([&](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, multi); });
  Started m = Start(Url(mrec), RM_STREAM_RTP_UDP);
  ASSERT_EQ(m.rc, 0u);
  EXPECT_EQ(mrec.Requests()[1].strUrl, "rtsp://127.0.0.1/live/multicast");
  EXPECT_EQ(mrec.Requests()[1].Header("Transport"), "RTP/AVP;multicast;port=5004-5005");
  ASSERT_EQ(RM_GetMultiPortWithIP(m.session, &mport, maddr), 0u);
  EXPECT_EQ(mport, 5004);
  EXPECT_STREQ(maddr, "239.3.3.3");
  EXPECT_EQ(ZOKA_RM_StopStream(m.session), 0u);
}
