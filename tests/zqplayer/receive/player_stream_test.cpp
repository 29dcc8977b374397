// Stream opening and the receive thread: the interleaved reader split at every offset, the
// network TCP path against a server in the test that sends '$' frames of a real ffmpeg
// capture (with RTCP and an oversized frame), UDP from GStreamer, data fed by the caller, and
// the open, close and buffer rules. The decode thread does not exist yet: the tests read the
// packet queue themselves.
#include "receive/player_stream.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "api/player_error.h"
#include "../../test_ports.h"
#include "core/com_report.h"
#include "../log_capture.h"
#include "../media_tools.h"
#include "platform/bytes.h"
#include "core/player_manager.h"
#include "api/player_sdk_func_inner.h"
#include "../rtp_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

Bytes Interleaved(uint8_t channel, const Bytes& payload) {
  Bytes f(4 + payload.size());
  f[0] = '$';
  f[1] = channel;
  f[2] = uint8_t(payload.size() >> 8);
  f[3] = uint8_t(payload.size());
  std::copy(payload.begin(), payload.end(), f.begin() + 4);
  return f;
}

// An RTP packet with a sequence number and a filler payload of the given size.
Bytes RtpPacket(uint16_t seq, size_t payload, uint8_t fill = 0x41) {
  Bytes p = {0x80, 0x60, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 1, 0, 0, 0, 2};
  p.resize(12 + payload, fill);
  return p;
}

// An RTCP sender report whose body would pass for frame starts if it were scanned.
Bytes Rtcp() {
  Bytes r = {0x80, 200, 0, 6};
  for (int i = 0; i < 6; ++i) r.insert(r.end(), {'$', 0, 0x00, 0x08});
  return r;
}

// ---------------------------------------------------------------- the interleaved reader

// A port record with its two receive buffers, reading one end of a socket pair.
struct ReaderRig {
  ReaderRig() {
    YWP_HeapCreate();
    rec = new PLAYER_PORT_S;
    rec->pucRecvBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_TCP_RECV_BUF));
    rec->pucSpareBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_TCP_RECV_BUF));
  }
  ~ReaderRig() {
    YWP_HeapFree(rec->pucRecvBuf);
    YWP_HeapFree(rec->pucSpareBuf);
    delete rec;
  }
  void Connect() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    rec->stRecvInfo.lSocket = sv[0];
    writer = sv[1];
    rec->ulRecvLen = rec->ulSpareLen = rec->ulRecvSkip = 0;
  }
  void Disconnect() {
    close(rec->stRecvInfo.lSocket);
    if (writer >= 0) close(writer);
    writer = -1;
  }
  void Write(const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t w = send(writer, p, n, 0);
      ASSERT_GT(w, 0);
      p += w;
      n -= size_t(w);
    }
  }
  // Hands out frames while bytes wait (or, once the writer has closed, until the end).
  void Read(std::vector<Bytes>* frames, bool toTheEnd) {
    for (int guard = 0; guard < 100000; ++guard) {
      int avail = 0;
      ioctl(rec->stRecvInfo.lSocket, FIONREAD, &avail);
      if (!toTheEnd && avail == 0 && rec->ulSpareLen == 0) return;
      uint32_t rc = Player_RecvPacketEx(rec);
      if (rc == 0) {
        const uint8_t* f = rec->pucRecvBuf;
        EXPECT_EQ(f[0], '$');
        EXPECT_EQ(size_t(f[2] << 8 | f[3]) + 4, rec->ulRecvLen);
        frames->emplace_back(f + 4, f + rec->ulRecvLen);
        rec->ulRecvLen = 0;  // as the receive thread does once the packet is queued
      } else if (rc == PLAYER_ERR_PEER_CLOSED && toTheEnd) {
        return;
      } else {
        ASSERT_EQ(rc, uint32_t(PLAYER_ERR_NEED_MORE_DATA));
      }
    }
    ADD_FAILURE() << "the reader does not come to an end";
  }
  PLAYER_PORT_S* rec = nullptr;
  int writer = -1;
};

TEST(InterleavedReader, EveryFrameWhateverTheSplit) {
  Bytes stream = {'x', 'y', 'z'};  // a lost boundary in front
  std::vector<Bytes> expected;
  auto add = [&](uint8_t ch, const Bytes& payload, bool handedOut) {
    Bytes f = Interleaved(ch, payload);
    stream.insert(stream.end(), f.begin(), f.end());
    if (handedOut) expected.push_back(payload);
  };
  add(0, RtpPacket(1, 88), true);
  add(1, Rtcp(), false);
  add(2, RtpPacket(2, 18), true);
  Bytes large = RtpPacket(3, 10241 - 12);
  std::copy_n(Interleaved(0, RtpPacket(99, 4)).begin(), 20, large.begin() + 100);  // a frame inside
  add(0, large, true);
  add(0, RtpPacket(4, 10240 - 12, 0x42), true);
  add(3, Rtcp(), false);
  add(0, RtpPacket(5, 0), true);
  ReaderRig rig;
  for (size_t k = 0; k <= stream.size(); ++k) {
    SCOPED_TRACE(k);
    rig.Connect();
    std::vector<Bytes> frames;
    rig.Write(stream.data(), k);
    rig.Read(&frames, false);
    rig.Write(stream.data() + k, stream.size() - k);
    shutdown(rig.writer, SHUT_WR);
    rig.Read(&frames, true);
    rig.Disconnect();
    ASSERT_EQ(frames, expected);
  }
}

TEST(InterleavedReader, FramesOfEveryLengthTheFieldAllows) {
  // The longest frames, their payloads salted with frame starts of our channels, between
  // frames of other channels that are skipped by their length.
  Bytes stream;
  std::vector<Bytes> expected;
  auto add = [&](uint8_t ch, size_t len, bool handedOut) {
    Bytes p = RtpPacket(uint16_t(stream.size()), len - 12, uint8_t('a' + ch));
    for (size_t i = 20; i + 4 < p.size(); i += 97) std::copy_n(Interleaved(0, Bytes(8, 1)).begin(), 4, p.begin() + i);
    Bytes f = Interleaved(ch, p);
    stream.insert(stream.end(), f.begin(), f.end());
    if (handedOut) expected.push_back(p);
  };
  add(0, 65535, true);
  add(1, 65535, false);
  add(2, 30000, true);
  add(5, 20000, false);
  add(0, 65535, true);
  ReaderRig rig;
  for (size_t k : {size_t(3), size_t(65538), size_t(65539), size_t(100000)}) {
    SCOPED_TRACE(k);
    rig.Connect();
    std::vector<Bytes> frames;
    rig.Write(stream.data(), k);
    rig.Read(&frames, false);
    std::thread writer([&] {
      rig.Write(stream.data() + k, stream.size() - k);
      shutdown(rig.writer, SHUT_WR);
    });
    rig.Read(&frames, true);
    writer.join();
    rig.Disconnect();
    ASSERT_EQ(frames, expected);
  }
}

TEST(InterleavedReader, ByteByByteAndTwoFramesInOneRead) {
  Bytes stream;
  std::vector<Bytes> expected;
  for (uint16_t i = 0; i < 20; ++i) {
    Bytes p = RtpPacket(i, 7 * i);
    Bytes f = Interleaved(i % 2 ? 2 : 0, p);
    stream.insert(stream.end(), f.begin(), f.end());
    expected.push_back(p);
  }
  ReaderRig rig;
  {
    SCOPED_TRACE("one byte at a time");
    rig.Connect();
    std::vector<Bytes> frames;
    for (uint8_t b : stream) {
      rig.Write(&b, 1);
      rig.Read(&frames, false);
    }
    shutdown(rig.writer, SHUT_WR);
    rig.Read(&frames, true);
    rig.Disconnect();
    EXPECT_EQ(frames, expected);
  }
  {
    SCOPED_TRACE("everything in one read: the rest waits in the spare buffer");
    rig.Connect();
    rig.Write(stream.data(), stream.size());
    EXPECT_EQ(Player_RecvPacketEx(rig.rec), uint32_t(PLAYER_ERR_NEED_MORE_DATA));  // the read
    EXPECT_EQ(Player_RecvPacketEx(rig.rec), 0u);
    EXPECT_GT(rig.rec->ulSpareLen, 0u);
    rig.rec->ulRecvLen = 0;
    EXPECT_EQ(Player_RecvPacketEx(rig.rec), 0u);  // no read needed
    EXPECT_EQ(Bytes(rig.rec->pucRecvBuf + 4, rig.rec->pucRecvBuf + rig.rec->ulRecvLen), expected[1]);
    rig.Disconnect();
  }
  PLAYER_PORT_S bare;
  EXPECT_EQ(Player_RecvPacketEx(&bare), uint32_t(PLAYER_ERR_INVALID_PARAM));
}

// ---------------------------------------------------------------- streams of a port

// Run messages of the network-receive type, seen by a global callback of the test.
std::mutex g_msgLock;
std::vector<std::pair<uint32_t, uint32_t>> g_netMsgs;  // port, code
void NetMsgCallback(uint32_t type, void* body) {
  if (type != REPORT_TYPE_NET_RECV) return;
  auto* b = static_cast<REPORT_MSG_BODY_S*>(body);
  std::lock_guard<std::mutex> lk(g_msgLock);
  g_netMsgs.emplace_back(b->ulPort, b->ulCode);
}

// An ffmpeg capture of an H.264 stream with the elementary stream it came from.
struct Capture {
  MediaDir dir;
  std::string es;
  std::vector<Bytes> packets;
};
Capture* g_capture = nullptr;

class StreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_capture = new Capture;
    g_capture->es = g_capture->dir / "es.h264";
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=25 -frames:v 30 -c:v libx264 "
                         "-pix_fmt yuv420p -x264-params keyint=10 -f h264 " + g_capture->es),
              0);
    UdpCollector udp;
    bool sent = false;
    g_capture->packets = udp.Collect(g_capture->dir, "ffmpeg -v error -re -i " + g_capture->es +
                                         " -c copy -f rtp -payload_type 96 rtp://127.0.0.1:" + udp.Port(),
                                     &sent);
    ASSERT_TRUE(sent);
  }
  static void TearDownTestSuite() {
    delete g_capture;
    g_capture = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(SDK_Init(), 1);
    static bool registered = false;
    if (!registered) registered = Report_SetReportCallBack(NetMsgCallback) == 0;
    ASSERT_EQ(Player_AllocPort(&m_port), 0u);
    m_rec = Player_GetPort(m_port);
    // These tests read the packet queue themselves, so the port's decode thread is held.
    m_rec->ulPauseDecode = 1;
    ASSERT_FALSE(g_capture->packets.empty());
  }
  void TearDown() override {
    Player_FreePort(m_port);
    SDK_Cleanup();
  }
  // Takes packets from the queue as the decode thread would, until count arrived or the
  // time is up.
  std::vector<Bytes> Take(size_t count, int64_t timeoutMs = 10000) {
    std::vector<Bytes> got;
    auto start = Clock::now();
    while (got.size() < count && MsSince(start) < timeoutMs) {
      uint8_t* data = nullptr;
      uint32_t len = 0, tag = 0;
      if (QUEUE_GetPacketEx(&m_rec->stPacketQueue, &data, &len, m_rec->pstPayloadMap, &tag) == 0)
        got.emplace_back(data, data + len);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
  }
  // The packets make the access units of the capture's elementary stream.
  void ExpectFrames(const std::vector<Bytes>& packets) {
    rtpfix::Depacketiser d;
    for (const auto& p : packets) d.Feed(p);
    std::vector<rtpfix::AccessUnit> aus = rtpfix::AccessUnits(g_capture->es, PLAYER_PT_H264);
    ASSERT_EQ(d.frames.size(), aus.size());
    for (size_t i = 0; i < aus.size(); ++i) {
      EXPECT_EQ(rtpfix::NalsWithoutAud(PLAYER_PT_H264, d.frames[i].data), aus[i].nals) << i;
      EXPECT_EQ(d.frames[i].frameType == 0, aus[i].key) << i;
    }
  }
  uint32_t m_port = 0;
  PLAYER_PORT_S* m_rec = nullptr;
  LogCapture m_log;
};

// A TCP server in the test: it takes one connection, reads the NAT packet when asked to,
// then sends the stream in chunks of random sizes and waits to be stopped.
class InterleavedServer {
 public:
  InterleavedServer(Bytes stream, bool expectNat) : m_stream(std::move(stream)), m_expectNat(expectNat) {
    m_listen = zqtest::ListenLoopback(1, &m_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~InterleavedServer() {
    m_stop = true;
    shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    close(m_listen);
  }
  uint16_t Port() const { return m_port; }
  Bytes Nat() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_nat;
  }
  bool Sent() const { return m_sent; }
  void CloseConnection() { m_closeNow = true; }

 private:
  void Serve() {
    int c = accept(m_listen, nullptr, nullptr);
    if (c < 0) return;
    if (m_expectNat) {
      Bytes nat(NET_NAT_PACKET_LEN);
      if (recv(c, nat.data(), nat.size(), MSG_WAITALL) == ssize_t(nat.size())) {
        std::lock_guard<std::mutex> lk(m_lock);
        m_nat = nat;
      }
    }
    std::mt19937 rnd(7);
    for (size_t at = 0; at < m_stream.size() && !m_stop;) {
      size_t n = std::min<size_t>(rnd() % 3000 + 1, m_stream.size() - at);
      if (send(c, m_stream.data() + at, n, MSG_NOSIGNAL) <= 0) break;
      at += n;
      if (rnd() % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_sent = true;
    while (!m_stop && !m_closeNow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    close(c);
  }
  Bytes m_stream;
  bool m_expectNat;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false}, m_sent{false}, m_closeNow{false};
  std::mutex m_lock;
  Bytes m_nat;
};

TEST_F(StreamTest, NetworkTcpPathWithRtcpAndALargeFrame) {
  Bytes stream;
  std::vector<Bytes> sent;
  for (size_t i = 0; i < g_capture->packets.size(); ++i) {
    Bytes f = Interleaved(0, g_capture->packets[i]);
    stream.insert(stream.end(), f.begin(), f.end());
    sent.push_back(g_capture->packets[i]);
    if (i % 5 == 0) {
      Bytes r = Interleaved(1, Rtcp());
      stream.insert(stream.end(), r.begin(), r.end());
    }
    if (i == 3) {  // a large MTU's packet is queued like any other
      sent.push_back(RtpPacket(7, 60000));
      Bytes big = Interleaved(0, sent.back());
      stream.insert(stream.end(), big.begin(), big.end());
    }
  }
  InterleavedServer server(stream, true);
  ASSERT_EQ(Player_SetNatParam(m_port, 1, "0123456789abcdefGHIJ"), 0u);
  ASSERT_EQ(Player_OpenNetStream(m_port, "", 0, "127.0.0.1", server.Port(), NET_TRANS_TCP_NAT), 0u);
  EXPECT_EQ(m_rec->enState, PORT_STATE_NET_STREAM);
  std::vector<Bytes> got = Take(sent.size());
  ASSERT_EQ(got, sent);
  got.erase(got.begin() + 4);
  ExpectFrames(got);
  Bytes nat = server.Nat();
  ASSERT_EQ(nat.size(), NET_NAT_PACKET_LEN);
  EXPECT_EQ(std::string(nat.begin() + 10, nat.begin() + 26), "0123456789abcdef");
  EXPECT_EQ(m_rec->ulNatMode, 0u);  // sent once
  EXPECT_EQ(Player_OpenNetStream(m_port, "", 0, "127.0.0.1", server.Port(), NET_TRANS_TCP),
            uint32_t(PLAYER_ERR_INVALID_PARAM));  // one stream at a time
  auto start = Clock::now();
  EXPECT_EQ(Player_CloseNetStream(m_port), 0u);  // the thread waits in its read
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(m_rec->enState, PORT_STATE_IDLE);
  EXPECT_EQ(m_rec->stRecvInfo.lSocket, -1);
  EXPECT_EQ(m_rec->pucRecvBuf, nullptr);
  EXPECT_EQ(m_rec->stPacketQueue.pucSlots, nullptr);
}

TEST_F(StreamTest, TcpPeerCloseEndsTheThreadWithRunMessage515) {
  {
    std::lock_guard<std::mutex> lk(g_msgLock);
    g_netMsgs.clear();
  }
  InterleavedServer server(Interleaved(0, RtpPacket(1, 40)), false);
  ASSERT_EQ(Player_OpenNetStream(m_port, "", 0, "127.0.0.1", server.Port(), NET_TRANS_TCP), 0u);
  EXPECT_EQ(Take(1).size(), 1u);
  server.CloseConnection();
  auto start = Clock::now();
  bool seen = false;
  while (!seen && MsSince(start) < 20000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lk(g_msgLock);
    for (auto& m : g_netMsgs) seen |= m.first == m_port && m.second == REPORT_NET_NO_DATA;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(m_rec->enState, PORT_STATE_NET_STREAM);  // until the host closes it
  EXPECT_EQ(Player_CloseNetStream(m_port), 0u);
}

TEST_F(StreamTest, FullQueueWaitsOrDropsByBufferControl) {
  Bytes stream;
  const uint16_t kPackets = 3000;  // three times the queue
  for (uint16_t i = 0; i < kPackets; ++i) {
    Bytes f = Interleaved(0, RtpPacket(i, 100));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  for (uint32_t ctrl : {1u, 0u}) {
    SCOPED_TRACE(ctrl);
    InterleavedServer server(stream, false);
    ASSERT_EQ(Player_SetBufferCtrl(m_port, ctrl), 0u);
    ASSERT_EQ(Player_OpenNetStream(m_port, "", 0, "127.0.0.1", server.Port(), NET_TRANS_TCP), 0u);
    // Nobody reads until the queue has been full: the sender is then held back or dropped.
    auto start = Clock::now();
    while (m_rec->stPacketQueue.ulRefuseCount.load() == 0 && MsSince(start) < 20000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<Bytes> got = Take(kPackets, ctrl == 1 ? 10000 : 1500);
    if (ctrl == 1) {
      ASSERT_EQ(got.size(), kPackets);  // pushed back on the sender, nothing lost
      for (uint16_t i = 0; i < kPackets; ++i) ASSERT_EQ(plat::LoadU16BE(got[i].data() + 2), i);
    } else {
      EXPECT_LT(got.size(), kPackets);
      EXPECT_GT(m_rec->stPacketQueue.ulRefuseCount.load(), 0u);
    }
    EXPECT_EQ(Player_CloseNetStream(m_port), 0u);
  }
  EXPECT_EQ(Player_SetBufferCtrl(m_port, 2), uint32_t(PLAYER_ERR_BUFFER_CTRL));
  EXPECT_TRUE(LogCapture::Contains("Unknown Ctrl Type:[2]."));
}

TEST_F(StreamTest, UdpFromGStreamerWithAnEmptyDatagramFirst) {
  MediaDir dir;
  std::string es = dir / "es.h265";
  uint16_t port;
  {
    UdpCollector probe;  // a free port, given back at once
    port = probe.PortNumber();
  }
  ASSERT_EQ(Player_OpenNetStream(m_port, "127.0.0.1", port, "127.0.0.1", 5004, NET_TRANS_UDP), 0u);
  int tx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  sendto(tx, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);  // legal, and no end of the stream
  close(tx);
  std::string cmd = "gst-launch-1.0 -q videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240,framerate=25/1 "
                    "! x265enc key-int-max=10 ! video/x-h265,stream-format=byte-stream ! tee name=t t. ! queue ! "
                    "filesink location=" + es + " t. ! queue ! rtph265pay pt=108 ! udpsink host=127.0.0.1 port=" +
                    std::to_string(port) + " sync=true";
  ASSERT_EQ(RunCommand(cmd), 0);
  std::vector<rtpfix::AccessUnit> aus = rtpfix::AccessUnits(es, PLAYER_PT_H265);
  // The receive thread may still be queueing what the sender sent: take until every picture
  // has come (or long after it should have), then whatever follows while the queue is quiet.
  rtpfix::Depacketiser d;
  auto start = Clock::now();
  while (d.frames.size() < aus.size() && MsSince(start) < 30000)
    for (const auto& p : Take(1, 100)) d.Feed(p);
  for (const auto& p : Take(100000, 300)) d.Feed(p);
  ASSERT_EQ(d.frames.size(), aus.size());
  for (size_t i = 0; i < aus.size(); ++i) EXPECT_EQ(rtpfix::NalsWithoutAud(PLAYER_PT_H265, d.frames[i].data), aus[i].nals);
  EXPECT_GT(m_rec->stBitStat.ullTotal + m_rec->stBitStat.ulRate, 0u);
  EXPECT_EQ(Player_CloseNetStream(m_port), 0u);
}

TEST_F(StreamTest, FedDataBecomesWholeFrames) {
  const auto& packets = g_capture->packets;
  ASSERT_EQ(Player_OpenInputStream(m_port, packets[0].data(), uint32_t(packets[0].size())), 0u);
  EXPECT_EQ(m_rec->enState, PORT_STATE_INPUT_STREAM);
  for (size_t i = 1; i < packets.size(); ++i)
    ASSERT_EQ(Player_InputMediaData(m_port, packets[i].data(), uint32_t(packets[i].size())), 0u);
  EXPECT_EQ(Player_InputMediaData(m_port, packets[0].data(), 0), 0u);  // nothing queued
  std::vector<Bytes> got = Take(packets.size() + 1, 500);
  EXPECT_EQ(got, packets);
  ExpectFrames(got);
  EXPECT_EQ(Player_CloseInputStream(m_port), 0u);
  EXPECT_EQ(m_rec->ulInputFlag, 0u);
  EXPECT_EQ(Player_InputMediaData(m_port, packets[0].data(), uint32_t(packets[0].size())),
            PLAYER_ERR_INNER_NO_INPUT_STREAM);
  EXPECT_EQ(Player_InputMediaData(ZQPLAYER_MAX_PORT, packets[0].data(), 1), uint32_t(PLAYER_ERR_NO_PORT));
}

TEST_F(StreamTest, FedDataIntoAFullQueue) {
  ASSERT_EQ(Player_OpenInputStream(m_port, nullptr, 0), 0u);
  Bytes p = RtpPacket(1, 100);
  uint32_t rc = 0;
  for (int i = 0; i < 999 && rc == 0; ++i) rc = Player_InputMediaData(m_port, p.data(), uint32_t(p.size()));
  ASSERT_EQ(rc, 0u);
  auto start = Clock::now();
  EXPECT_EQ(Player_InputMediaData(m_port, p.data(), uint32_t(p.size())), uint32_t(PLAYER_ERR_QUEUE_FULL));
  EXPECT_GE(MsSince(start), 900);  // about a second of waiting for room
  ASSERT_EQ(Player_SetBufferCtrl(m_port, 0), 0u);
  start = Clock::now();
  EXPECT_EQ(Player_InputMediaData(m_port, p.data(), uint32_t(p.size())), uint32_t(PLAYER_ERR_QUEUE_FULL));
  EXPECT_LT(MsSince(start), 100);
}

TEST_F(StreamTest, SettingsAndFailedOpens) {
  struct Slots {
    uint32_t asked, kept;
  } slots[] = {{200, 1000}, {9000, 5000}, {2500, 2500}};
  for (const auto& s : slots) {
    ASSERT_EQ(Player_SetPacketBuffer(m_port, s.asked, 20000), 0u);
    ASSERT_EQ(Player_OpenInputStream(m_port, nullptr, 0), 0u);
    EXPECT_EQ(m_rec->stPacketQueue.ulSlotNum, s.kept) << s.asked;
    EXPECT_EQ(Player_OpenInputStream(m_port, nullptr, 0), uint32_t(PLAYER_ERR_INVALID_PARAM));
    EXPECT_EQ(Player_CloseInputStream(m_port), 0u);
  }
  EXPECT_EQ(Player_SetNatParam(m_port, 0, "short"), 0u);
  EXPECT_STREQ(m_rec->szNatSession, "short");
  uint32_t unknown = (m_port + 1) % ZQPLAYER_MAX_PORT;
  EXPECT_EQ(Player_SetPacketBuffer(unknown, 1000, 0), uint32_t(PLAYER_ERR_NO_PORT));
  EXPECT_EQ(Player_SetNatParam(unknown, 1, "x"), uint32_t(PLAYER_ERR_NO_PORT));
  EXPECT_EQ(Player_OpenNetStream(unknown, "", 0, "127.0.0.1", 1, 0), uint32_t(PLAYER_ERR_NO_PORT));
  EXPECT_EQ(Player_CloseNetStream(m_port), 0u);  // nothing open

  // A failed open leaves the port idle with nothing allocated.
  size_t blocks = YWP_HeapLiveBlocks();
  EXPECT_EQ(Player_OpenNetStream(m_port, "", 0, "recorder", 554, NET_TRANS_TCP), uint32_t(PLAYER_ERR_ADDR_FAMILY));
  UdpCollector taken;  // a UDP port in use
  EXPECT_EQ(Player_OpenNetStream(m_port, "127.0.0.1", taken.PortNumber(), "127.0.0.1", 5004, NET_TRANS_UDP),
            uint32_t(PLAYER_ERR_SOCKET_SETUP));
  EXPECT_TRUE(LogCapture::Contains("NET_CreateRecvSocket Failed, Error:[0x4]."));
  EXPECT_EQ(m_rec->enState, PORT_STATE_IDLE);
  EXPECT_EQ(YWP_HeapLiveBlocks(), blocks);
}

TEST_F(StreamTest, FreeingAPortClosesItsStream) {
  InterleavedServer server(Interleaved(0, RtpPacket(1, 40)), false);
  ASSERT_EQ(Player_OpenNetStream(m_port, "", 0, "127.0.0.1", server.Port(), NET_TRANS_TCP), 0u);
  size_t before = YWP_HeapLiveBlocks();
  Player_FreePort(m_port);
  EXPECT_LT(YWP_HeapLiveBlocks(), before);
  EXPECT_EQ(Player_GetPort(m_port), nullptr);
  ASSERT_EQ(Player_AllocPort(&m_port), 0u);  // for TearDown
}

}  // namespace
