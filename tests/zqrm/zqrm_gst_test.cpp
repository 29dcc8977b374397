// Streams from GStreamer's RTSP server: Digest and Basic authorization, interleaved TCP and
// UDP, the SDPs of its payloaders, its refusals, a server that dies mid-stream, its session
// time-out, a large MTU, and a recorded clip paused, resumed and re-sped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "ywr_rm.h"
#include "zqrm_fixture.h"
#include "zqrm_gst_server.h"
#include "zqrm_peer_fixture.h"

using namespace rmpeer;

namespace {

struct StreamInfo {
  RM_PAYLOAD_TYPE_S astPayload[2] = {};
  uint32_t count = 0;
  RM_AUDIO_INFO_S stAudioInfo = {};
};

StreamInfo Info(uint32_t session) {
  StreamInfo i;
  EXPECT_EQ(RM_GetPayloadType(session, i.astPayload, &i.count), 0u);
  EXPECT_EQ(RM_GetAudioInfo(session, &i.stAudioInfo), 0u);
  return i;
}

// RTP payload types seen by the media callback.
std::set<int> PayloadTypes() {
  std::set<int> pts;
  for (const auto& m : RmCallbacks::Get().Media()) {
    if (m.size() >= 12 && (uint8_t(m[0]) & 0xC0) == 0x80) pts.insert(uint8_t(m[1]) & 0x7F);
  }
  return pts;
}

// The RTP timestamps of the video packets (payload type 96) among media[from, to).
std::vector<uint32_t> VideoTimestamps(const std::vector<std::string>& media, size_t from, size_t to) {
  std::vector<uint32_t> ts;
  for (size_t i = from; i < to && i < media.size(); ++i) {
    const std::string& m = media[i];
    if (m.size() < 12 || (uint8_t(m[1]) & 0x7F) != 96) continue;
    ts.push_back(uint32_t(uint8_t(m[4])) << 24 | uint32_t(uint8_t(m[5])) << 16 |
                 uint32_t(uint8_t(m[6])) << 8 | uint8_t(m[7]));
  }
  return ts;
}

// The start of the "npt=<start>-<end>" range the server put in its reply.
double NptStart(const std::string& range) {
  return range.compare(0, 4, "npt=") == 0 ? std::strtod(range.c_str() + 4, nullptr) : -1.0;
}

// An H.264 RTP packet that carries the start of an IDR picture (a single NAL or the first
// fragment of one).
bool StartsKeyFrame(const std::string& m) {
  if (m.size() < 14 || (uint8_t(m[1]) & 0x7F) != 96) return false;
  uint8_t nal = uint8_t(m[12]) & 0x1F;
  if (nal == 5) return true;
  return nal == 28 && (uint8_t(m[13]) & 0x80) && (uint8_t(m[13]) & 0x1F) == 5;
}

}  // namespace

class RmGstTest : public RmLibTest {};

TEST_F(RmGstTest, KeepAliveWithinTheServersSessionTimeout) {
  GstRtspServer gst({"--session-timeout", "10"});
  ASSERT_NE(gst.Port(), 0);
  Started s = Start(gst.Url("admin:admin@"), RM_STREAM_RTP_TCP);
  ASSERT_EQ(s.rc, 0u);
  ASSERT_TRUE(gst.WaitLine("OPTIONS", 3000));  // the first one goes at once
  RmClock::Freeze();
  RM_SESSION_LINK_S& link = RM_GetSession(s.session)->stLink;
  for (int w = 0; w < 300 && link.lState.load() != SESSION_OPTION_OK; ++w)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // "Session: id;timeout=10": the next OPTIONS is due after 5 s, not 30.
  RmClock::Advance(5);
  EXPECT_TRUE(gst.WaitLine("OPTIONS", 3000, 2));
  size_t media = RmCallbacks::Get().Media().size();
  EXPECT_TRUE(RmCallbacks::Get().WaitMedia(media + 10, 5000));
  EXPECT_TRUE(gst.Lines("EXPIRED").empty());
  EXPECT_TRUE(RmCallbacks::Get().States().empty());
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmGstTest, LargeMtuOverTcpDeliversKeyFrames) {
  RecordedClip clip("640x480");
  ASSERT_TRUE(clip.Ok());
  GstRtspServer gst({"--media", "file", "--file", clip.Path(), "--mtu", "30000"});
  ASSERT_NE(gst.Port(), 0);
  Started s = Start(gst.Url("admin:admin@"), RM_STREAM_RTP_TCP);
  ASSERT_EQ(s.rc, 0u);
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(100, 10000));
  size_t large = 0;
  size_t keyStarts = 0;
  for (const auto& m : RmCallbacks::Get().Media()) {
    large += m.size() >= 10240;
    keyStarts += StartsKeyFrame(m) && m.size() >= 10240;
  }
  EXPECT_GT(large, 0u);
  EXPECT_GT(keyStarts, 0u) << "no key frame arrived";
  EXPECT_EQ(PayloadTypes(), (std::set<int>{96, 97}));
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmGstTest, RecordedClipResumesAndChangesSpeedWhereItPaused) {
  RecordedClip clip;
  ASSERT_TRUE(clip.Ok());
  GstRtspServer gst({"--media", "file", "--file", clip.Path()});
  ASSERT_NE(gst.Port(), 0);
  // Controls need an end time. A start time of 0 makes the first PLAY "npt=0.000-", which this
  // server takes (it refuses "clock=" ranges).
  std::string url = gst.Url("admin:admin@");
  uint32_t session = 99;
  char id[64] = {};
  ASSERT_EQ(ZOKA_RM_StartStreamV2(-1, url.c_str(), RM_STREAM_RTP_TCP, "", 0, 0, RM_KEEPALIVE_OPTIONS,
                                  RM_SCALE_1, 0, 1704168000, nullptr, nullptr, RM_FLOW_DESCRIBE,
                                  &session, id),
            0u);
  // What the player is told, asked for as the page's host does.
  RM_PAYLOAD_TYPE_S entries[8] = {};
  uint32_t count = 8;
  ASSERT_EQ(ZOKA_RM_GetPayloadType(session, &count, entries), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(entries[0].ucPayload, 96);
  EXPECT_EQ(entries[0].lCode, RM_PAYLOAD_H264);
  EXPECT_EQ(entries[1].ucPayload, 97);
  EXPECT_EQ(entries[1].lCode, RM_PAYLOAD_AAC);
  RM_AUDIO_INFO_S audio = {};
  ASSERT_EQ(ZOKA_RM_GetAudioInfo(session, &audio), 0u);
  EXPECT_EQ(audio.ucObjectType, 2);
  EXPECT_EQ(audio.ucSampleIndex, 8);
  EXPECT_EQ(audio.ucChannels, 1);
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(50, 10000));

  ASSERT_EQ(ZOKA_RM_PauseStream(session), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t paused = RmCallbacks::Get().Media().size();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(RmCallbacks::Get().Media().size(), paused) << "media went on after PAUSE";
  EXPECT_TRUE(RM_IsPlaying(RM_GetSession(session)->stLink.lState.load()));

  std::vector<uint32_t> before = VideoTimestamps(RmCallbacks::Get().Media(), 0, paused);
  ASSERT_FALSE(before.empty());

  ASSERT_EQ(ZOKA_RM_PlayStream(session, RM_SCALE_1), 0u);
  ASSERT_TRUE(gst.WaitLine("RANGE ", 3000, 2));
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(paused + 50, 10000)) << "no media after the resume";
  EXPECT_EQ(PayloadTypes(), (std::set<int>{96, 97}));
  // The resume goes on from the pause point: the server's range and the RTP clock say so
  // (GStreamer's RTP clock starts again at its base when the clip is played from 0).
  std::vector<uint32_t> after = VideoTimestamps(RmCallbacks::Get().Media(), paused, paused + 50);
  ASSERT_FALSE(after.empty());
  std::vector<std::string> ranges = gst.Lines("RANGE ");
  EXPECT_NEAR(NptStart(ranges[0]), 0.0, 0.1) << ranges[0];
  double pausedAt = NptStart(ranges[1]);
  EXPECT_GT(pausedAt, 0.2) << ranges[1];
  EXPECT_GE(int32_t(after.front() - before.back()), 0) << "the clip started again from 0";

  // A new speed keeps the position too.
  size_t sped = RmCallbacks::Get().Media().size();
  ASSERT_EQ(ZOKA_RM_PlayStream(session, RM_SCALE_2), 0u);
  ASSERT_TRUE(gst.WaitLine("RANGE ", 3000, 3));
  EXPECT_GE(NptStart(gst.Lines("RANGE ")[2]), pausedAt) << gst.Lines("RANGE ")[2];
  EXPECT_TRUE(RmCallbacks::Get().WaitMedia(sped + 20, 10000));
  EXPECT_TRUE(RmCallbacks::Get().States().empty());
  EXPECT_EQ(ZOKA_RM_StopStream(session), 0u);
  EXPECT_TRUE(gst.WaitLine("TEARDOWN", 3000));
}

TEST_F(RmGstTest, DigestOverTcpDeliversRtpAndStops) {
  GstRtspServer gst({"--auth", "digest", "--password", "Pa55:w@rd"});
  ASSERT_NE(gst.Port(), 0);
  Started s = Start(gst.Url("admin:Pa55:w@rd@"), RM_STREAM_RTP_TCP);
  ASSERT_EQ(s.rc, 0u);
  EXPECT_GT(strlen(s.id), 0u);
  StreamInfo info = Info(s.session);
  EXPECT_EQ(info.astPayload[0].ucPayload, 96);
  EXPECT_EQ(info.astPayload[0].lCode, RM_PAYLOAD_H264);
  EXPECT_EQ(info.astPayload[0].lClockRate, 90000);
  EXPECT_EQ(info.astPayload[1].ucPayload, 0);
  EXPECT_EQ(info.astPayload[1].lCode, RM_PAYLOAD_G711U);
  EXPECT_EQ(info.astPayload[1].lClockRate, 8000);
  EXPECT_EQ(info.count, 2u);
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(60, 10000));
  std::set<int> pts = PayloadTypes();
  EXPECT_TRUE(pts.count(96)) << "video RTP";
  EXPECT_TRUE(pts.count(0)) << "audio RTP";
  EXPECT_EQ(pts.size(), 2u) << "nothing but RTP reaches the callback";
  // Keep-alive OPTIONS every thirty seconds, answered by the server with the credentials.
  RM_SESSION_LINK_S& link = RM_GetSession(s.session)->stLink;
  for (int i = 0; i < 3; ++i) {
    uint32_t before = link.ulAwaitCSeq.load();
    RmClock::Advance(31);
    for (int w = 0; w < 40 && link.ulAwaitCSeq.load() == before; ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(link.ulAwaitCSeq.load(), before) << "no OPTIONS went out";
    for (int w = 0; w < 40 && link.lState.load() != SESSION_OPTION_OK; ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(link.lState.load(), SESSION_OPTION_OK);
  }
  EXPECT_TRUE(RmCallbacks::Get().States().empty());
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  EXPECT_TRUE(gst.WaitLine("TEARDOWN", 3000));
  uint32_t count = 0;
  EXPECT_EQ(RM_GetPayloadType(s.session, info.astPayload, &count), uint32_t(RM_ERR_SESSION_CLOSED));
  for (const auto& line : RmCallbacks::Get().Logs()) EXPECT_EQ(line.find("Pa55"), std::string::npos) << line;
}

TEST_F(RmGstTest, StopTearsDownAfterARefusedSecondStartAndEndsAChallengedStart) {
  GstRtspServer gst({"--auth", "digest"});
  ASSERT_NE(gst.Port(), 0);
  const std::string url = gst.Url("admin:admin@");
  uint32_t session = 99;
  char id[64] = {};
  auto start = [&] {
    return ZOKA_RM_StartStreamV2(2, url.c_str(), RM_STREAM_RTP_TCP, "", 0, 0, RM_KEEPALIVE_OPTIONS,
                                 RM_SCALE_1, 0, 0, nullptr, nullptr, RM_FLOW_DESCRIBE, &session, id);
  };
  ASSERT_EQ(start(), 0u);
  EXPECT_EQ(start(), uint32_t(RM_ERR_BUSY));
  EXPECT_EQ(ZOKA_RM_StopStream(2), 0u);
  EXPECT_TRUE(gst.WaitLine("TEARDOWN", 3000)) << "the stream plays on";
  int32_t fd = 0;
  EXPECT_EQ(ZOKA_RM_GetSendSocket(2, &fd), 0u);
  EXPECT_EQ(fd, -1);

  // The server's challenge leaves a caller-response start waiting for the caller's answer.
  const std::string bare = gst.Url("");
  char text[256] = {};
  int32_t waiting = -1;
  ASSERT_EQ(ZOKA_RM_StartStreamCatchAuthenticate(bare.c_str(), RM_STREAM_RTP_TCP, "", 0,
                                                 RM_KEEPALIVE_OPTIONS, nullptr, sizeof text,
                                                 RM_FLOW_DESCRIBE, text, &waiting, id),
            uint32_t(RM_ERR_NEED_AUTH));
  EXPECT_EQ(std::string(text).rfind("GStreamer RTSP Server:", 0), 0u) << text;
  EXPECT_EQ(ZOKA_RM_StopStream(uint32_t(waiting)), 0u);
  EXPECT_EQ(ZOKA_RM_GetSendSocket(uint32_t(waiting), &fd), 0u);
  EXPECT_EQ(fd, -1);
}

TEST_F(RmGstTest, BasicOverUdpReachesTheClientPort) {
  GstRtspServer gst({"--auth", "basic", "--password", "secret"});
  UdpPair udp;
  ASSERT_NE(udp.port, 0);
  Started s = Start(gst.Url("admin:secret@"), RM_STREAM_RTP_UDP, udp.port);
  ASSERT_EQ(s.rc, 0u);
  timeval tv{5, 0};
  setsockopt(udp.fd[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t pkt[2048];
  ssize_t n = recv(udp.fd[0], pkt, sizeof pkt, 0);
  ASSERT_GE(n, 12);
  EXPECT_EQ(pkt[0] & 0xC0, 0x80);
  // GStreamer names its server ports but no source address.
  uint16_t rtp = 0, rtcp = 0;
  char source[64];
  EXPECT_EQ(RM_GetPortWithIP(s.session, &rtp, &rtcp, source), uint32_t(RM_ERR_NO_PORT_INFO));
  // Over UDP nothing goes through the media callback.
  EXPECT_TRUE(RmCallbacks::Get().Media().empty());
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  EXPECT_TRUE(gst.WaitLine("TEARDOWN", 3000));
}

TEST_F(RmGstTest, ServerKilledMidStreamReportsThroughTheStateCallback) {
  GstRtspServer gst({});
  Started s = Start(gst.Url("admin:admin@"), RM_STREAM_RTP_TCP);
  ASSERT_EQ(s.rc, 0u);
  ASSERT_TRUE(RmCallbacks::Get().WaitMedia(5, 10000));
  gst.Kill();
  EXPECT_TRUE(RmCallbacks::Get().WaitState(s.session, RM_SENDMSG_FAILED, 5000));
  EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
}

TEST_F(RmGstTest, RefusalsOfTheServer) {
  GstRtspServer gst({"--auth", "digest", "--password", "right", "--max-sessions", "1"});
  EXPECT_EQ(Start(gst.Url("admin:wrong@"), RM_STREAM_RTP_TCP).rc, uint32_t(RM_ERR_AUTH_FAILED));
  EXPECT_EQ(Start(gst.Url("admin:right@", "/nothing"), RM_STREAM_RTP_TCP).rc,
            uint32_t(RM_ERR_SERVER_BASE + 404));
  Started first = Start(gst.Url("admin:right@"), RM_STREAM_RTP_TCP);
  ASSERT_EQ(first.rc, 0u);
  EXPECT_EQ(Start(gst.Url("admin:right@"), RM_STREAM_RTP_TCP).rc, uint32_t(RM_ERR_STREAM_FULL));
  EXPECT_EQ(ZOKA_RM_StopStream(first.session), 0u);
}

TEST_F(RmGstTest, H265AacAndJpegDescriptions) {
  {
    GstRtspServer gst({"--media", "h265aac"});
    Started s = Start(gst.Url("admin:admin@"), RM_STREAM_RTP_TCP);
    ASSERT_EQ(s.rc, 0u);
    StreamInfo info = Info(s.session);
    EXPECT_EQ(info.astPayload[0].lCode, RM_PAYLOAD_H265);
    EXPECT_EQ(info.astPayload[1].ucPayload, 97);
    EXPECT_EQ(info.astPayload[1].lCode, RM_PAYLOAD_AAC);
    EXPECT_EQ(info.astPayload[1].lClockRate, -1);
    // GStreamer's ten-digit config: AAC LC, 16 kHz (index 8), one channel.
    EXPECT_EQ(info.stAudioInfo.ucObjectType, 2);
    EXPECT_EQ(info.stAudioInfo.ucSampleIndex, 8);
    EXPECT_EQ(info.stAudioInfo.ucChannels, 1);
    EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  }
  RmCallbacks::Get().Clear();
  {
    GstRtspServer gst({"--media", "jpeg"});
    Started s = Start(gst.Url("admin:admin@"), RM_STREAM_RTP_TCP);
    ASSERT_EQ(s.rc, 0u);
    StreamInfo info = Info(s.session);
    EXPECT_EQ(info.astPayload[0].ucPayload, 26);
    EXPECT_EQ(info.astPayload[0].lCode, RM_PAYLOAD_JPEG);
    EXPECT_EQ(info.astPayload[1].lCode, RM_PAYLOAD_NONE);
    EXPECT_EQ(info.count, 1u);
    ASSERT_TRUE(RmCallbacks::Get().WaitMedia(3, 10000));
    EXPECT_EQ(PayloadTypes(), std::set<int>{26});
    EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  }
}
