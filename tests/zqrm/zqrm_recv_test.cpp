// The receive path of a session connection: interleaved frames, MPEG-TS runs and RTSP
// messages cut from one byte stream, the message ring, and the RTSP message parser.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtsp_fake_recorder.h"
#include "ywr_rm.h"

using namespace std::string_literals;

namespace {

// Feeds a byte stream to the cutter in chunks, as receives would, and records what it finds.
class Cutter {
 public:
  explicit Cutter(bool ts = false) : m_buf(new uint8_t[RM_RECV_BUF_LEN + 1]) {
    m_r = RM_RECV_S{};
    m_r.pucBuf = m_buf.get();
    m_r.bTsStream = ts;
  }
  void Feed(const std::string& bytes, size_t chunk) {
    for (size_t i = 0; i < bytes.size(); i += chunk) {
      std::string part = bytes.substr(i, chunk);
      RM_TrimFullRecvBuf(m_r, 0);
      ASSERT_LE(m_r.ulCurRcvLen + part.size(), RM_RECV_BUF_LEN);
      memcpy(m_r.pucBuf + m_r.ulCurRcvLen, part.data(), part.size());
      m_r.ulCurRcvLen += part.size();
      RM_FRAME_SINK_S sink{this, OnMedia, OnRtcp, OnMessage};
      RM_CutRecvBuf(m_r, 0, sink);
    }
  }
  std::vector<std::string> events;
  size_t Pending() const { return m_r.ulCurRcvLen; }
  const RM_RECV_S& Recv() const { return m_r; }

 private:
  static void OnMedia(void* ctx, const uint8_t* p, size_t n) {
    static_cast<Cutter*>(ctx)->events.push_back("M:" + std::string(reinterpret_cast<const char*>(p), n));
  }
  static void OnRtcp(void* ctx) { static_cast<Cutter*>(ctx)->events.push_back("RTCP"); }
  static void OnMessage(void* ctx, const char* p, size_t n) {
    static_cast<Cutter*>(ctx)->events.push_back("T:" + std::string(p, n));
  }
  std::unique_ptr<uint8_t[]> m_buf;
  RM_RECV_S m_r;
};

constexpr auto& Frame = RtspFakeRecorder::Frame;
constexpr auto& Salted = RtspFakeRecorder::Salted;

std::string TsPacket(char tag, bool last = false) {
  std::string p(RM_TS_PACKET_LEN, tag);
  p[0] = 'G';
  p[1] = last ? 0x20 : 0x00;
  return p;
}

const std::string kReply = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: 12;timeout=60\r\n\r\n";

}  // namespace

TEST(RmCutter, FramesAndMessagesWhateverTheChunking) {
  const std::string body(500, 'b');
  const std::string describe =
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\ncontent-length: 500\r\n\r\n" + body;
  const std::string announce =
      "ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 12\r\n\r\nbody-of-ann.";
  // RTCP is counted and dropped; the back channel's and unknown channels are skipped whole,
  // although their payloads hold bytes that look like frame starts.
  const std::string stream = kReply + Frame(0, "video-packet-1") + Frame(2, "audio-packet-1") +
                             Frame(1, "rtcp-report-1") + Frame(5, "$\x00\x00\x08rtcp-of-back"s) +
                             Frame(9, "$\x02\x00\x04xx-other"s) + describe + announce +
                             Frame(0, "video-packet-2") + Frame(3, "rtcp-report-2");
  const std::vector<std::string> expected = {
      "T:" + kReply, "M:video-packet-1", "M:audio-packet-1", "RTCP", "T:" + describe,
      "T:" + announce, "M:video-packet-2", "RTCP"};
  for (size_t chunk : {size_t(1), size_t(3), size_t(17), size_t(100), stream.size()}) {
    Cutter c;
    c.Feed(stream, chunk);
    EXPECT_EQ(c.events, expected) << "chunk " << chunk;
    EXPECT_EQ(c.Pending(), 0u) << "chunk " << chunk;
  }
}

TEST(RmCutter, IncompleteElementsWait) {
  Cutter c;
  std::string frame = Frame(0, std::string(1000, 'v'));
  c.Feed(frame.substr(0, 600), 600);
  EXPECT_TRUE(c.events.empty());
  EXPECT_EQ(c.Recv().lFraming, 2);
  c.Feed(frame.substr(600), 1000);
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0], "M:" + std::string(1000, 'v'));

  Cutter m;
  std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 500\r\n\r\n" + std::string(499, 'x');
  m.Feed(reply, reply.size());
  EXPECT_TRUE(m.events.empty());
  EXPECT_EQ(m.Recv().lFraming, 1);
  m.Feed("y", 1);
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0], "T:" + reply + "y");
}

TEST(RmCutter, FramesOfEveryLengthTheFieldAllows) {
  // Frames of a large MTU on every channel, salted with '$': each one whole, on the media
  // channels only, nothing else taken for a frame.
  const std::string a = Salted(10240, 'a');
  const std::string b = Salted(65535, 'b');
  const std::string c = Salted(30000, 'c');
  const std::string stream = Frame(0, a) + Frame(1, Salted(65535, 'r')) + Frame(2, b) +
                             Frame(4, Salted(20000, 'k')) + kReply + Frame(0, c);
  const std::vector<std::string> expected = {"M:" + a, "RTCP", "M:" + b, "T:" + kReply, "M:" + c};
  for (size_t chunk : {size_t(1000), size_t(10240)}) {
    Cutter cut;
    cut.Feed(stream, chunk);
    EXPECT_EQ(cut.events, expected) << "chunk " << chunk;
    EXPECT_EQ(cut.Pending(), 0u);
  }
}

TEST(RmCutter, GarbageResynchronises) {
  // After garbage the next frame start of one of our channels is found, not a '$' inside it.
  Cutter c;
  c.Feed("garbage-$\xC8-bytes"s + Frame(2, "after-the-bad-one") + kReply, 4096);
  EXPECT_EQ(c.events, (std::vector<std::string>{"M:after-the-bad-one", "T:" + kReply}));
  // On an RTP connection a 'G' starts no MPEG-TS packet.
  Cutter rtp;
  std::string ts = "G" + std::string(RM_TS_PACKET_LEN - 1, 'x') + "G" +
                   std::string(RM_TS_PACKET_LEN - 1, 'x');
  rtp.Feed(ts + Frame(0, "rtp-after"), 4096);
  EXPECT_EQ(rtp.events, (std::vector<std::string>{"M:rtp-after"}));

  // A buffer that fills without anything recognisable is cut before the next receive.
  Cutter full;
  full.Feed(std::string(RM_RECV_CUT_LEN + 5, 'z'), 10240);
  EXPECT_LT(full.Pending(), RM_RECV_CUT_LEN);
  full.Feed(kReply, kReply.size());
  EXPECT_EQ(full.events, (std::vector<std::string>{"T:" + kReply}));
}

TEST(RmCutter, AnnouncementsAndMediaAfterThem) {
  // With Content-Length the media after an ANNOUNCE is not swallowed.
  Cutter c;
  std::string ann = "ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 6\r\n\r\nv=0\r\n\r";
  c.Feed(ann + Frame(0, "media-after") + kReply, 8192);
  EXPECT_EQ(c.events, (std::vector<std::string>{"T:" + ann, "M:media-after", "T:" + kReply}));
  // Without it, a body ends where the received bytes end.
  Cutter d;
  std::string bare = "ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 2\r\n\r\nv=0\r\nKORVANE_ANNOUNCE_QUIT: 2004\r\n\r\n";
  d.Feed(bare, bare.size());
  EXPECT_EQ(d.events, (std::vector<std::string>{"T:" + bare}));
}

TEST(RmCutter, TransportStreamRuns) {
  // Two whole packets and a part of a third: the run takes the two whose successors began.
  Cutter c(true);
  std::string ts = TsPacket('a') + TsPacket('b') + TsPacket('c').substr(0, 50);
  c.Feed(ts, ts.size());
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0], "M:" + TsPacket('a') + TsPacket('b'));
  EXPECT_EQ(c.Pending(), 50u);
  EXPECT_TRUE(c.Recv().bTsSeen);
  // A packet whose second byte has 0x20 ends a run; a reply after packets is still found.
  Cutter e(true);
  std::string mixed = TsPacket('a', true) + TsPacket('b') + kReply;
  e.Feed(mixed, mixed.size());
  EXPECT_EQ(e.events, (std::vector<std::string>{"M:" + TsPacket('a', true), "M:" + TsPacket('b'),
                                                "T:" + kReply}));
  // Exactly one packet pending is delivered at once.
  Cutter one(true);
  one.Feed(TsPacket('q'), RM_TS_PACKET_LEN);
  EXPECT_EQ(one.events, (std::vector<std::string>{"M:" + TsPacket('q')}));
}

TEST(RmRing, HoldsOneMessageFewerThanItsSlots) {
  RM_MSG_RING_S ring;
  std::unique_ptr<RM_RING_SLOT_S[]> slots(new RM_RING_SLOT_S[4]);
  ring.pstSlots = slots.get();
  ring.ulSlots = 4;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RM_RingPut(ring, 1, 7, "RTSP/1.0 200 OK", 15), 0u);
  EXPECT_EQ(RM_RingPut(ring, 1, 7, "x", 1), uint32_t(RM_ERR_QUEUE_FULL));
  std::string big(RM_MSG_SLOT_LEN, 'x');
  RM_RING_SLOT_S out;
  ASSERT_TRUE(RM_RingTake(ring, out));
  EXPECT_EQ(RM_RingPut(ring, 2, 8, big.data(), big.size()), uint32_t(RM_ERR_TOO_LONG));
  EXPECT_EQ(RM_RingPut(ring, 2, 8, big.data(), big.size() - 1), 0u);
  EXPECT_EQ(out.ulSession, 1u);
  EXPECT_EQ(out.ulGen, 7u);
  EXPECT_STREQ(out.acText, "RTSP/1.0 200 OK");
  int taken = 1;
  while (RM_RingTake(ring, out)) ++taken;
  EXPECT_EQ(taken, 4);
  EXPECT_EQ(out.ulSession, 2u);
  EXPECT_EQ(out.ulLen, RM_MSG_SLOT_LEN - 1);
}

TEST(RmCSeq, NeverZero) {
  EXPECT_EQ(RM_CSeqAfter(0), 1u);
  EXPECT_EQ(RM_CSeqAfter(41), 42u);
  EXPECT_EQ(RM_CSeqAfter(0xFFFFFFFFu), 1u);
}

TEST(RmParse, Replies) {
  RM_RTSP_MSG_INFO_S m;
  std::string setup =
      "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 7788AA;timeout=60\r\n"
      "Transport: RTP/AVP;unicast;client_port=53000-53001;source=10.0.0.5;server_port=6970-6971\r\n\r\n";
  ASSERT_EQ(RM_ParseRTSPMsg(setup, &m), 0u);
  EXPECT_EQ(m.usKind, RM_MSG_REPLY);
  EXPECT_EQ(m.lStatus, 200);
  EXPECT_EQ(m.ulCSeq, 5u);
  EXPECT_STREQ(m.szSessionId, "7788AA");
  EXPECT_EQ(m.ulTimeout, 60u);
  EXPECT_TRUE(m.bHasCSeq);
  EXPECT_STREQ(m.szSourceAddr, "10.0.0.5");
  EXPECT_EQ(m.usServerPort, 6970);
  EXPECT_EQ(m.usServerPort2, 6971);
  EXPECT_EQ(m.lStreamRank, -1);

  // A "Session" inside the SDP body is no Session header.
  std::string describe =
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 40\r\n\r\nv=0\r\ns=Session streamed with GStreamer\r\n";
  ASSERT_EQ(RM_ParseRTSPMsg(describe, &m), 0u);
  EXPECT_STREQ(m.szSessionId, "");

  const struct {
    std::string text;
    uint32_t rc;
    int32_t serverErr;
  } cases[] = {
      {"RTSP/1.0 500 Internal\r\nCSeq: 8\r\nErrorInfo: 412\r\n\r\n", 0, 412},
      {"RTSP/1.0 500 Internal\r\nCSeq: 8\r\nErrorInfo: none\r\n\r\n", RM_ERR_PARSE_ERROR_INFO, 0},
      {"RTSP/1.0 503 Busy\r\nErrorInfo: 412\r\nCSeq: 8\r\n\r\n", 0, 0},
      {"RTSP/1.0 404 Not Found\r\n\r\n", 0, 0},  // VLC's 401 and 404 carry no CSeq
      {"RTSP/1.0 200 OK\r\nCSeq: x\r\n\r\n", RM_ERR_PARSE_CSEQ, 0},
      {"RTSP/1.0 OK\r\nCSeq: 1\r\n\r\n", RM_ERR_PARSE_STATUS, 0},
      {"RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: " + std::string(70, 's') + "\r\n\r\n",
       RM_ERR_PARSE_SESSION, 0},
      {"GET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 1\r\n\r\n", RM_ERR_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RM_ParseRTSPMsg(c.text, &m), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(m.lServerErr, c.serverErr) << c.text;
      EXPECT_EQ(m.bHasCSeq, c.text.find("CSeq") != std::string::npos) << c.text;
    }
  }
}

TEST(RmParse, Announcements) {
  RM_RTSP_MSG_INFO_S m;
  ASSERT_EQ(RM_ParseRTSPMsg("ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 2\r\nSession: 99\r\nEvent-Type: 1\r\n\r\n", &m), 0u);
  EXPECT_EQ(m.usKind, RM_MSG_REQUEST);
  EXPECT_EQ(m.lMethod, RM_METHOD_ANNOUNCE);
  EXPECT_EQ(m.lEventType, 1);
  EXPECT_EQ(m.lQuitCode, 0);
  EXPECT_STREQ(m.szSessionId, "99");
  EXPECT_EQ(RM_ParseRTSPMsg("ANNOUNCE rtsp://x RTSP/1.0\r\nEvent-Type: on\r\n\r\n", &m),
            uint32_t(RM_ERR_PARSE_EVENT_TYPE));

  ASSERT_EQ(RM_ParseRTSPMsg("ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 2\r\nSession: 99\r\n\r\n"
                            "KORVANE_ANNOUNCE_QUIT: 2004\r\n",
                            &m),
            0u);
  EXPECT_EQ(m.lQuitCode, 2004);
  ASSERT_EQ(RM_ParseRTSPMsg("ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 2\r\nSession: 99\r\n\r\n"
                            "m=video 0 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\n",
                            &m),
            0u);
  EXPECT_EQ(m.lQuitCode, RM_QUIT_DEFAULT);
  EXPECT_EQ(m.astPayload[0].lCode, RM_PAYLOAD_H265);
  EXPECT_EQ(RM_ParseRTSPMsg("ANNOUNCE rtsp://x RTSP/1.0\r\nSession: 99\r\n\r\n", &m),
            uint32_t(RM_ERR_NOT_FOUND));
}
