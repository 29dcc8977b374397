// A stream from ffmpeg fed to a port, decoded by its decode thread and shown by its render
// thread in an off-screen window: the window ends up showing the stream's picture.
#include <gtest/gtest.h>

#include <vector>

#include "log_capture.h"
#include "media_tools.h"
#include "platform/thread.h"
#include "platform/winsys.h"
#include "core/player_manager.h"
#include "display/player_render.h"
#include "api/player_sdk_func_inner.h"
#include "receive/player_stream.h"

namespace {

struct Bgr {
  int b, g, r;
};

Bgr PixelAt(const std::vector<uint8_t>& px, int width, int x, int y) {
  const uint8_t* p = &px[(size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2]};
}

bool Near(const Bgr& got, const Bgr& want, int tolerance) {
  return std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.r - want.r) <= tolerance;
}

}  // namespace

TEST(PlayEndToEnd, FedH264StreamAppearsInTheWindow) {
  LogCapture log;
  ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
  ASSERT_EQ(SDK_Init(), 1);
  MediaDir dir;
  UdpCollector udp;
  // SMPTE bars: the top row's first bar is 75 % white, its last 75 % blue.
  std::vector<Bytes> packets = udp.Collect(
      dir, "ffmpeg -v error -re -f lavfi -i smptebars=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast "
           "-g 25 -bf 0 -pix_fmt yuv420p -payload_type 96 -f rtp rtp://127.0.0.1:" + udp.Port());
  ASSERT_GT(packets.size(), 20u);

  plat::WsCreate create;
  create.stRect = {0, 0, 320, 240};
  create.ulStyle = plat::kWsVisible;
  ZQHWND wnd = plat::WsCreateWindow(create);
  ASSERT_NE(wnd, ZQ_HWND_NULL);

  uint32_t port = 0;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  {
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
    ASSERT_EQ(Player_OpenInputStream(port, nullptr, 0), 0u);
    ASSERT_EQ(Player_StartPlay(port, wnd), 0u);
  }
  for (const auto& p : packets) {
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
    ASSERT_EQ(Player_InputMediaData(port, p.data(), uint32_t(p.size())), 0u);
  }
  // The pictures come out at the stream's pace: wait for the window to show the bars.
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    plat::SleepMs(50);
    ASSERT_TRUE(plat::WsCaptureClient(wnd, &px, &w, &h));
    shown = Near(PixelAt(px, w, w / 14, h / 4), {191, 191, 191}, 24) &&
            Near(PixelAt(px, w, w * 13 / 14, h / 4), {191, 0, 0}, 40);
  }
  EXPECT_TRUE(shown) << "first bar " << PixelAt(px, w, w / 14, h / 4).r << " last bar blue "
                     << PixelAt(px, w, w * 13 / 14, h / 4).b;
  EXPECT_TRUE(LogCapture::Contains("FirstFrame Finish"));
  {
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
    Player_FreePort(port);  // stops play and closes the stream with its threads
  }
  plat::WsDestroyWindow(wnd);
  SDK_Cleanup();
}
