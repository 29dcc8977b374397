// Picture bundles of stream types 4 and 5: the scripted recorder answers the KORVANE1/TCP and
// KORVANE2/TCP SETUPs, and a pusher connects to the client port the SETUP names and writes
// bundles; the picture callback must get exactly the bundles pushed, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../test_ports.h"
#include "bundle_pusher.h"
#include "zqrm_rec_fixture.h"

using namespace rmtest;

namespace {

class Bundles {
 public:
  static Bundles& Get() {
    static Bundles s;
    return s;
  }
  static void Jpeg(uint32_t session, const uint8_t* p, int32_t n) {
    auto& b = Get();
    std::lock_guard<std::mutex> lk(b.m);
    b.got.emplace_back(session, std::string(reinterpret_cast<const char*>(p), size_t(n)));
    b.cv.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(m);
    got.clear();
  }
  // The bundles of a session once there are count of them (fewer after the time-out).
  std::vector<std::string> Wait(uint32_t session, size_t count, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lk(m);
    cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return Of(session).size() >= count; });
    return Of(session);
  }

 private:
  std::vector<std::string> Of(uint32_t session) {
    std::vector<std::string> out;
    for (auto& g : got)
      if (g.first == session) out.push_back(g.second);
    return out;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, std::string>> got;
};

std::string Item(size_t n, char c) { return std::string(n, c); }

// The client port of the recorder's newest SETUP.
uint16_t SetupPort(Rec& rec) {
  uint16_t port = 0;
  for (const auto& r : rec.Requests())
    if (r.strMethod == "SETUP") port = BundlePusher::ClientPort(r.Header("Transport"));
  return port;
}

class RmBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RmCallbacks::Get().Clear();
    Bundles::Get().Clear();
    RmClock::Install();
    ASSERT_EQ(ZOKA_RM_Init(8, RmCallbacks::State, RmCallbacks::Data, Bundles::Jpeg, RmCallbacks::Log), 0u);
    ZOKA_RM_SetLog(5);
  }
  void TearDown() override {
    ZOKA_RM_Cleanup();
    RmClock::Restore();
  }

  // Starts a picture stream whose listener takes a free port, and connects a pusher from the
  // address to the client port of the recorder's newest SETUP.
  Started StartPictures(Rec& rec, BundlePusher& pusher, uint32_t type = RM_STREAM_KORVANE1,
                        const char* from = "127.0.0.1") {
    Started s;
    uint16_t port = zqtest::FreeLoopbackPort(SOCK_STREAM);
    std::string url = Url(rec);
    s.rc = ZOKA_RM_StartStreamV2(-1, url.c_str(), type, "", 53000, port, RM_KEEPALIVE_OPTIONS,
                                 RM_SCALE_1, 0, 0, nullptr, nullptr, RM_FLOW_DESCRIBE, &s.session, s.id);
    if (s.rc != 0) return s;
    uint16_t named = SetupPort(rec);
    EXPECT_EQ(named, port);
    EXPECT_TRUE(pusher.Connect(named, from));
    return s;
  }
};

Rec::Handler Recorder() {
  return [](Rec::Conn& c, const Rec::Request& r) { Rec::Standard(c, r, Rec::kSdp); };
}

bool HasLog(const std::string& text) {
  for (const auto& line : RmCallbacks::Get().Logs())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

// Byte runs as the pusher writes them, and the bundles the callback must get.
TEST_F(RmBundleTest, CallbackGetsExactlyThePushedBundles) {
  const std::string a = BundlePusher::Bundle("<car plate=\"A1\"/>", {Item(300, 'a'), Item(5, 'b')});
  const std::string b = BundlePusher::Bundle("<car/>", {Item(70, 'c')});
  const std::string small = BundlePusher::Bundle("<x/>", {"\xFF\xD8\x77\xAA\xFF\xD9"});
  std::vector<std::string> all121;
  for (int i = 0; i < 121; ++i) all121.push_back(Item(size_t(i + 1), char('A' + i % 26)));
  const std::string n0 = BundlePusher::Bundle("<none/>", {});
  const std::string n1 = BundlePusher::Bundle("", {Item(1, 'z')});
  const std::string n121 = BundlePusher::Bundle("<many/>", all121);
  std::string badTail = a;
  badTail[badTail.size() - 1] = 0;
  std::string hugeL = a.substr(0, 4) + std::string("\xFF\xFF\xFF\xF0", 4) + a.substr(8, 40);
  // L + 12 wraps 32 bits: a reader that adds in 32 bits looks for the tail before the packet.
  std::string wrapL = a.substr(0, 4) + std::string("\xFF\xFF\xFF\xF8", 4) + a.substr(8, 40);
  const std::string fill = BundlePusher::BundleOfSize(RM_BUNDLE_BUF_INIT - 1, 'f');
  const std::string beyond = BundlePusher::BundleOfSize(RM_BUNDLE_BUF_INIT * 3 / 2, 'g');

  std::vector<std::string> splits;
  std::vector<std::string> splitWant;
  for (size_t k = 1; k < small.size(); ++k) {
    splits.push_back(small.substr(0, k));
    splits.push_back(small.substr(k));
    splitWant.push_back(small);
  }
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<std::string> writes;
    std::vector<std::string> want;
  } cases[] = {
      {"two in one write", RM_STREAM_KORVANE1, {a + b}, {a, b}},
      {"split at every offset", RM_STREAM_KORVANE2, splits, splitWant},
      {"noise before a head, a magic begun at the end", RM_STREAM_KORVANE1,
       {std::string(100, 'n') + a.substr(0, 3), a.substr(3), "\x77\xAA" + b}, {a, b}},
      {"type 3 dropped, the next found", RM_STREAM_KORVANE1,
       {BundlePusher::Bundle("<x/>", {Item(9, 'q')}, 3) + a}, {a}},
      {"bad tail dropped, the next found", RM_STREAM_KORVANE1, {badTail + b}, {b}},
      {"L far over real bundles", RM_STREAM_KORVANE1, {hugeL + a, wrapL + b}, {a, b}},
      {"N = 0, 1 and 121", RM_STREAM_KORVANE2, {n0, n1, n121}, {n0, n1, n121}},
      {"a bundle one byte short of the buffer, then one beyond it", RM_STREAM_KORVANE1,
       {fill, beyond, a}, {fill, beyond, a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bundles::Get().Clear();
    Rec rec(Recorder());
    BundlePusher pusher;
    Started s = StartPictures(rec, pusher, c.type);
    ASSERT_EQ(s.rc, 0u);
    for (const std::string& w : c.writes) ASSERT_TRUE(pusher.Send(w));
    std::vector<std::string> got = Bundles::Get().Wait(s.session, c.want.size());
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.want[i]) << "bundle " << i;
    // Nothing more is hiding in the buffer: a last bundle comes out on its own.
    ASSERT_TRUE(pusher.Send(b));
    got = Bundles::Get().Wait(s.session, c.want.size() + 1);
    ASSERT_EQ(got.size(), c.want.size() + 1);
    EXPECT_TRUE(got.back() == b);
    EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
  }
}

// Growing is the library's size, but each buffer keeps its own: a session opened before
// another one grew must not be filled as if its buffer had grown too.
TEST_F(RmBundleTest, SessionsGrowAtDifferentTimes) {
  Rec rec(Recorder());
  BundlePusher first, second;
  Started s1 = StartPictures(rec, first);
  Started s2 = StartPictures(rec, second);
  ASSERT_EQ(s1.rc, 0u);
  ASSERT_EQ(s2.rc, 0u);
  const std::string big1 = BundlePusher::BundleOfSize(RM_BUNDLE_BUF_INIT + 1000, '1');
  const std::string big2 = BundlePusher::BundleOfSize(RM_BUNDLE_BUF_INIT * 2 - 10, '2');
  const std::string big3 = BundlePusher::BundleOfSize(RM_BUNDLE_BUF_INIT * 3, '3');
  ASSERT_TRUE(first.Send(big1));
  ASSERT_EQ(Bundles::Get().Wait(s1.session, 1).size(), 1u);
  EXPECT_EQ(RM_JpegBufSize(), RM_BUNDLE_BUF_INIT * 2);
  ASSERT_TRUE(second.Send(big2));
  ASSERT_TRUE(first.Send(big3));
  std::vector<std::string> got2 = Bundles::Get().Wait(s2.session, 1);
  std::vector<std::string> got1 = Bundles::Get().Wait(s1.session, 2);
  ASSERT_EQ(got1.size(), 2u);
  ASSERT_EQ(got2.size(), 1u);
  EXPECT_TRUE(got1[0] == big1);
  EXPECT_TRUE(got1[1] == big3);
  EXPECT_TRUE(got2[0] == big2);
  EXPECT_TRUE(HasLog("Buffer For Tcp Data Expand To Two Times."));
}

// Only the device may push: the URL's host is 127.0.0.1, a pusher bound to 127.0.0.2 is
// closed and the listener still takes the device.
TEST_F(RmBundleTest, RefusesAPusherThatIsNotTheDevice) {
  Rec rec(Recorder());
  BundlePusher stranger;
  Started s = StartPictures(rec, stranger, RM_STREAM_KORVANE1, "127.0.0.2");
  ASSERT_EQ(s.rc, 0u);
  const std::string a = BundlePusher::Bundle("<car/>", {Item(10, 'a')});
  stranger.Send(a);
  EXPECT_TRUE(stranger.WaitClosed(10000));
  EXPECT_TRUE(HasLog("Refused, Not The Device."));
  BundlePusher device;
  ASSERT_TRUE(device.Connect(SetupPort(rec)));
  ASSERT_TRUE(device.Send(a));
  std::vector<std::string> got = Bundles::Get().Wait(s.session, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0] == a);
}

// The picture connection's end is the session's end; a stop, a refused start and a port
// that is taken leave no listener behind.
TEST_F(RmBundleTest, ListenerLifetime) {
  {
    Rec rec(Recorder());
    BundlePusher pusher;
    Started s = StartPictures(rec, pusher);
    ASSERT_EQ(s.rc, 0u);
    pusher.Close();
    EXPECT_TRUE(rec.WaitForMethod("TEARDOWN", 1, 10000));
  }
  {
    Rec rec(Recorder());
    BundlePusher pusher;
    Started s = StartPictures(rec, pusher);
    ASSERT_EQ(s.rc, 0u);
    EXPECT_EQ(ZOKA_RM_StopStream(s.session), 0u);
    EXPECT_TRUE(pusher.WaitClosed(10000));
  }
  uint16_t port = zqtest::FreeLoopbackPort(SOCK_STREAM);
  BundlePusher late;
  {
    Rec rec([](Rec::Conn& c, const Rec::Request& r) { c.Reply(r, 404); });
    Started s;
    std::string url = Url(rec);
    EXPECT_EQ(ZOKA_RM_StartStreamV2(-1, url.c_str(), RM_STREAM_KORVANE2, "", 0, port, 1, RM_SCALE_1, 0,
                                    0, nullptr, nullptr, RM_FLOW_DESCRIBE, &s.session, s.id),
              uint32_t(RM_REPORT_STATUS_404));
    EXPECT_FALSE(late.Connect(port));
  }
  {
    Rec rec(Recorder());
    uint16_t held = 0;
    int fd = zqtest::ListenLoopback(1, &held);
    Started s;
    std::string url = Url(rec);
    EXPECT_EQ(ZOKA_RM_StartStreamV2(-1, url.c_str(), RM_STREAM_KORVANE1, "127.0.0.1", 0, held, 1,
                                    RM_SCALE_1, 0, 0, nullptr, nullptr, RM_FLOW_DESCRIBE, &s.session,
                                    s.id),
              uint32_t(RM_ERR_PORT_IN_USE));
    EXPECT_EQ(rec.Connections(), 0);
    close(fd);
  }
}

// The cutter alone, with buffers far smaller than the library's: each keeps its capacity
// through the swaps with a spare of another size.
TEST(RmBundleCut, BuffersKeepTheirOwnCapacity) {
  const std::string a = BundlePusher::Bundle("<a/>", {Item(40, 'a')});
  const std::string b = BundlePusher::Bundle("<bb/>", {Item(3, 'b'), Item(2, 'B')});
  std::string stream;
  for (int i = 0; i < 20; ++i) stream += (i % 3 ? a : b) + std::string(size_t(i % 5), 'x');
  for (size_t spareCap : {size_t(0), size_t(16), size_t(4096)}) {
    SCOPED_TRACE(spareCap);
    RM_JPEG_BUF_S buf{static_cast<uint8_t*>(malloc(32)), 32, 0};
    RM_JPEG_BUF_S spare{spareCap ? static_cast<uint8_t*>(malloc(spareCap)) : nullptr, spareCap, 0};
    std::vector<std::string> got;
    RM_JPEG_SINK_S sink{&got, [](void* ctx, const uint8_t* p, size_t n) {
                          static_cast<std::vector<std::string>*>(ctx)->emplace_back(
                              reinterpret_cast<const char*>(p), n);
                        }};
    size_t off = 0;
    while (off < stream.size()) {
      if (buf.ulLen + 1 >= buf.ulCap) {
        ASSERT_TRUE(RM_GrowJpegBuf(buf, spare));
      }
      size_t n = std::min(buf.ulCap - buf.ulLen - 1, std::min<size_t>(7, stream.size() - off));
      memcpy(buf.pucBuf + buf.ulLen, stream.data() + off, n);
      buf.ulLen += n;
      off += n;
      RM_CutJpegBuf(buf, spare, sink);
      ASSERT_LT(buf.ulLen, buf.ulCap);
    }
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[size_t(i)], i % 3 ? a : b) << i;
    free(buf.pucBuf);
    free(spare.pucBuf);
  }
}
