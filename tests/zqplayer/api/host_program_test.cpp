// A host program that knows the player only through include/ZQPlayer.h and libZQPlayer.so:
// it opens streams that ffmpeg sends, plays them into an off-screen window and closes them.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../test_ports.h"
#include "ZQPlayer.h"
#include "platform/winsys.h"

namespace {

// The exports the host binds by name from the library it loaded.
#define ZQ_HOST_EXPORTS_(X)                                                                    \
  X(Init) X(Cleanup) X(GetLastError) X(AllocPort) X(FreePort) X(OpenNetStream)                 \
  X(CloseNetStream) X(OpenInputStream) X(InputMediaData) X(CloseInputStream)                   \
  X(SetPayloadType) X(SetPictureFluency) X(StartPlay) X(StopPlay) X(SetDrawMediaDataCBEx)      \
  X(SetDecodeVideoMediaDataCB) X(SetRunMsgCB) X(GetPictureSize) X(GetFrameRate)                \
  X(GetEncodeType) X(SetVideoCallBackMode)

struct Player {
  void* lib = nullptr;
#define ZQ_HOST_FIELD_(name) decltype(&ZQPlayer_##name) name = nullptr;
  ZQ_HOST_EXPORTS_(ZQ_HOST_FIELD_)
#undef ZQ_HOST_FIELD_

  bool Load() {
    lib = dlopen(ZQPLAYER_SO, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    bool ok = true;
#define ZQ_HOST_BIND_(name)                                                                   \
  name = reinterpret_cast<decltype(name)>(dlsym(lib, "ZQPlayer_" #name));                     \
  ok = ok && name != nullptr;
    ZQ_HOST_EXPORTS_(ZQ_HOST_BIND_)
#undef ZQ_HOST_BIND_
    return ok;
  }
};

// What the host's pane keeps of its port.
struct Pane {
  std::atomic<uint32_t> pictures{0}, draws{0};
  static Pane* Of(uintptr_t user) { return reinterpret_cast<Pane*>(user); }
  static void Decoded(uint32_t, void* info, uintptr_t user, uint32_t) {
    auto* v = static_cast<DECODE_VIDEO_FRAME_INFO_S*>(info);
    if (v->ulWidth == 320 && v->ulHeight == 240 && v->pucPlane[0]) Of(user)->pictures++;
  }
  static void Draw(ZQHWND, ZQHDC, uintptr_t user, PLAYER_DRAW_INFO_S*) { Of(user)->draws++; }
};

// First-shown messages of the process. A count of its own, not a pane's: a message may still
// be on its way from the report thread when a test and its pane have ended.
std::atomic<uint32_t> g_firstShown{0};
void RunMsg(uint32_t, void* body) {
  if (static_cast<REPORT_MSG_BODY_S*>(body)->ulCode == REPORT_FIRST_SHOWN) g_firstShown++;
}

bool RunCommand(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

template <class Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 300 && !done(); ++i) usleep(25000);
  return done();
}

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(player.Load()) << dlerror();
    ASSERT_TRUE(plat::WsInit());  // DISPLAY is unset: the off-screen windows
    ASSERT_STREQ(plat::WsBackendName(), "offscreen");
    ASSERT_EQ(player.Init(), 1);
    plat::WsCreate create;
    create.stRect = {0, 0, 320, 240};
    create.ulStyle = plat::kWsVisible;
    wnd = plat::WsCreateWindow(create);
    ASSERT_NE(wnd, ZQ_HWND_NULL);
  }
  void TearDown() override {
    plat::WsDestroyWindow(wnd);
    player.Cleanup();
    // The library stays loaded: its threads are gone, and the sanitizers see its caches.
  }
  // A new port with a UDP stream open on a free loopback port, the port number in *local.
  bool OpenUdpStream(uint32_t* port, uint16_t* local) {
    *local = zqtest::FreeLoopbackPort(SOCK_DGRAM);
    return player.AllocPort(port) == 1 &&
           player.OpenNetStream(*port, "127.0.0.1", *local, "127.0.0.1", 0, 0) == 1;
  }
  // ffmpeg sends the bars to a local port, three seconds in real time.
  bool SendBars(uint16_t local) { return RunCommand(bars + "rtp://127.0.0.1:" + std::to_string(local)); }
  // Starts play into the window; mode 1 hands the host the pictures the render thread shows.
  void Play(uint32_t port, Pane* pane, uint32_t videoCallBackMode) {
    ASSERT_EQ(player.SetVideoCallBackMode(port, videoCallBackMode), 1);
    ASSERT_EQ(player.SetDecodeVideoMediaDataCB(port, &Pane::Decoded, 1, reinterpret_cast<uintptr_t>(pane)), 1);
    ASSERT_EQ(player.SetRunMsgCB(port, &RunMsg), 1);
    ASSERT_EQ(player.SetPictureFluency(port, 1), 1);
    ASSERT_EQ(player.StartPlay(port, wnd), 1);
    ASSERT_EQ(player.SetDrawMediaDataCBEx(port, &Pane::Draw, reinterpret_cast<uintptr_t>(pane)), 1);
  }
  void ExpectPlayed(uint32_t port, Pane* pane) {
    EXPECT_TRUE(WaitFor([&] { return pane->pictures >= 25; })) << pane->pictures << " pictures";
    EXPECT_TRUE(WaitFor([&] { return g_firstShown > 0; }));
    uint32_t width = 0, height = 0, rate = 0, video = 0, audio = 0;
    EXPECT_EQ(player.GetPictureSize(port, &width, &height), 1);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 240u);
    EXPECT_EQ(player.GetFrameRate(port, &rate), 1);
    EXPECT_EQ(rate, 25u);
    EXPECT_EQ(player.GetEncodeType(port, &video, &audio), 1);
    EXPECT_EQ(video, uint32_t(PLAYER_ENCODE_H264));
  }
  // The host's draw callback ran and the window shows the SMPTE bars: 75 % white first, 75 %
  // blue last.
  void ExpectShownInTheWindow(Pane* pane) {
    EXPECT_TRUE(WaitFor([&] { return pane->draws >= 10; })) << pane->draws << " drawn";
    std::vector<uint8_t> px;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(plat::WsCaptureClient(wnd, &px, &w, &h));
    auto at = [&](int x) { return &px[(size_t(h / 4) * w + x) * 4]; };
    EXPECT_NEAR(at(w / 14)[1], 191, 30);
    EXPECT_NEAR(at(w * 13 / 14)[0], 191, 40);
    EXPECT_LT(at(w * 13 / 14)[1], 40);
  }

  Player player;
  ZQHWND wnd = ZQ_HWND_NULL;
  const std::string bars =
      "ffmpeg -v error -re -f lavfi -i smptebars=size=320x240:rate=25 -t 3 -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -g 25 -bf 0 -payload_type 96 -f rtp ";
};

}  // namespace

TEST_F(HostProgram, PlaysAStreamReceivedOverUdp) {
  Pane pane;
  g_firstShown = 0;
  uint32_t port = 999;
  uint16_t local = 0;
  ASSERT_TRUE(OpenUdpStream(&port, &local));
  const PLAYER_PAYLOAD_INFO_S map[1] = {{96, 0, PLAYER_ENCODE_H264, 90000}};
  ASSERT_EQ(player.SetPayloadType(port, 1, map), 1);
  Play(port, &pane, 1);
  std::thread sender([&] { EXPECT_TRUE(SendBars(local)); });
  ExpectPlayed(port, &pane);
  sender.join();
  EXPECT_EQ(player.StopPlay(port, wnd), 1);
  EXPECT_EQ(player.CloseNetStream(port), 1);
  player.FreePort(port);
}

TEST_F(HostProgram, PlaysAStreamItFeeds) {
  // The host reads the RTP packets itself (as from an RTSP connection) and feeds them.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  Pane pane;
  g_firstShown = 0;
  uint32_t port = 999;
  ASSERT_EQ(player.AllocPort(&port), 1);
  ASSERT_EQ(player.OpenInputStream(port, 0, 0, 0), 1);
  Play(port, &pane, 0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(SendBars(ntohs(a.sin_port)));
    sent = true;
  });
  std::vector<uint8_t> buf(65536);
  while (!sent) {
    ssize_t got = recv(fd, buf.data(), buf.size(), 0);
    if (got > 0) {
      EXPECT_EQ(player.InputMediaData(port, buf.data(), uint32_t(got)), 1);
    }
  }
  sender.join();
  close(fd);
  ExpectPlayed(port, &pane);
  EXPECT_EQ(player.StopPlay(port, wnd), 1);
  EXPECT_EQ(player.CloseInputStream(port), 1);
  player.FreePort(port);
}

// The window layer must be one per process for this: libZQPlayer.so links its own copy, so a
// window the host makes is unknown to the player, which draws nothing (see the closing note
// of this work).
TEST_F(HostProgram, ShowsThePicturesInTheHostsWindow) {
  Pane pane;
  g_firstShown = 0;
  uint32_t port = 999;
  uint16_t local = 0;
  ASSERT_TRUE(OpenUdpStream(&port, &local));
  Play(port, &pane, 0);
  std::thread sender([&] { EXPECT_TRUE(SendBars(local)); });
  ExpectShownInTheWindow(&pane);
  sender.join();
  player.FreePort(port);
}
