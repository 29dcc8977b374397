// A stream from ffmpeg fed to a port, decoded by its decode thread and shown by its render
// thread in an off-screen window: the window ends up showing the stream's picture.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "log_capture.h"
#include "media_tools.h"
#include "platform/thread.h"
#include "platform/winsys.h"
#include "core/player_manager.h"
#include "display/player_render.h"
#include "api/player_sdk_func_inner.h"
#include "receive/player_stream.h"
#include "../peers/sei_writer.h"
#include "core/player_settings.h"
#include "display/module_pos.h"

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

// An off-screen window of the size, shown.
ZQHWND VisibleWindow(int32_t lWidth, int32_t lHeight) {
  plat::WsCreate create;
  create.stRect = {0, 0, lWidth, lHeight};
  create.ulStyle = plat::kWsVisible;
  return plat::WsCreateWindow(create);
}

}  // namespace

// An off-screen window and a port that plays into it the RTP packets it is fed.
class PlayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
    ASSERT_EQ(SDK_Init(), 1);
  }
  void TearDown() override {
    if (m_hasPort) {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(m_port));
      Player_FreePort(m_port);  // stops play and closes the stream with its threads
    }
    if (m_wnd != ZQ_HWND_NULL) plat::WsDestroyWindow(m_wnd);
    SDK_Cleanup();
  }
  // A 320x240 window and a port playing into it; `settings` runs under the port's API lock
  // before the stream opens. Then the packets are fed.
  void Play(const std::vector<Bytes>& packets, const std::function<void(uint32_t)>& settings = {}) {
    m_wnd = VisibleWindow(320, 240);
    ASSERT_NE(m_wnd, ZQ_HWND_NULL);
    ASSERT_EQ(Player_AllocPort(&m_port), 0u);
    m_hasPort = true;
    {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(m_port));
      if (settings) {
        ASSERT_NO_FATAL_FAILURE(settings(m_port));
      }
      ASSERT_EQ(Player_OpenInputStream(m_port, nullptr, 0), 0u);
      ASSERT_EQ(Player_StartPlay(m_port, m_wnd), 0u);
    }
    for (const auto& p : packets) {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(m_port));
      ASSERT_EQ(Player_InputMediaData(m_port, p.data(), uint32_t(p.size())), 0u);
    }
  }

  LogCapture m_log;
  ZQHWND m_wnd = ZQ_HWND_NULL;
  uint32_t m_port = 0;
  bool m_hasPort = false;
};

TEST_F(PlayEndToEnd, FedH264StreamAppearsInTheWindow) {
  MediaDir dir;
  UdpCollector udp;
  // SMPTE bars: the top row's first bar is 75 % white, its last 75 % blue.
  std::vector<Bytes> packets = udp.Collect(
      dir, "ffmpeg -v error -re -f lavfi -i smptebars=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast "
           "-g 25 -bf 0 -pix_fmt yuv420p -payload_type 96 -f rtp rtp://127.0.0.1:" + udp.Port());
  ASSERT_GT(packets.size(), 20u);
  ASSERT_NO_FATAL_FAILURE(Play(packets));
  // The pictures come out at the stream's pace: wait for the window to show the bars.
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    plat::SleepMs(50);
    ASSERT_TRUE(plat::WsCaptureClient(m_wnd, &px, &w, &h));
    shown = Near(PixelAt(px, w, w / 14, h / 4), {191, 191, 191}, 24) &&
            Near(PixelAt(px, w, w * 13 / 14, h / 4), {191, 0, 0}, 40);
  }
  EXPECT_TRUE(shown) << "first bar " << PixelAt(px, w, w / 14, h / 4).r << " last bar blue "
                     << PixelAt(px, w, w * 13 / 14, h / 4).b;
  EXPECT_TRUE(LogCapture::Contains("FirstFrame Finish"));
}

// A grey stream whose pictures carry a fire box (thermal SEI) and a POS text: both are drawn
// where their records put them in the picture's shown area, the box dashed in red and the
// text in the POS colour.
TEST_F(PlayEndToEnd, ThermalMarksAndPosPagesAreDrawnOnThePictures) {
  MediaDir dir;
  ASSERT_TRUE(dir.Run("ffmpeg -v error -y -f lavfi -i color=c=0x808080:size=320x240:rate=25 -frames:v 50 "
                      "-c:v libx264 -preset ultrafast -g 25 -bf 0 -x264-params repeat-headers=1 -f h264 " +
                      (dir / "clean.h264")));
  sei::Bytes fire = sei::ThermalFire(1, 2500, 2500, 7500, 7500, 5, false, 0);  // colour code 5: red
  sei::Bytes es = sei::Insert(ReadBytes(dir / "clean.h264"), false, [&](size_t) {
    sei::Bytes block = sei::IvaHead(1, 1, 1000);
    block.insert(block.end(), fire.begin(), fire.end());
    sei::Bytes units = sei::VendorUnit(38, block, false);
    sei::Bytes pos = sei::VendorUnit(19, sei::PosBody(10, u"TOTAL 99.99"), false);
    units.insert(units.end(), pos.begin(), pos.end());
    return units;
  });
  WriteBytes(dir / "es.h264", es.data(), es.size());
  UdpCollector udp;
  std::vector<Bytes> packets = udp.Collect(
      dir, "ffmpeg -v error -readrate 4 -f h264 -i " + (dir / "es.h264") +
               " -c copy -payload_type 96 -f rtp rtp://127.0.0.1:" + udp.Port());
  ASSERT_GT(packets.size(), 20u);
  const POS_INFO_S info{5000, 0, 10000, 2500, 0, 0x00FF00, 10};  // top right, 40-pixel class
  ASSERT_NO_FATAL_FAILURE(Play(packets, [&](uint32_t port) {
    ASSERT_EQ(Player_SetIVAEnable(port, 1), 0u);
    ASSERT_EQ(Player_SetPosEnable(port, 1), 0u);
    ASSERT_EQ(Player_SetPosInfo(&info, port), 0u);
  }));
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  auto count = [&](int x0, int y0, int x1, int y1, const Bgr& c) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Near(PixelAt(px, w, x, y), c, 40);
    return n;
  };
  int boxEdge = 0, posText = 0, elsewhere = 0;
  for (int i = 0; i < 100 && (boxEdge < 20 || posText < 10); ++i) {
    plat::SleepMs(50);
    ASSERT_TRUE(plat::WsCaptureClient(m_wnd, &px, &w, &h));
    boxEdge = count(78, 58, 83, 182, {0, 0, 255});   // the box's left edge at x = 80
    posText = count(160, 0, 320, 60, {0, 255, 0});   // the POS rectangle
    elsewhere = count(0, 200, 320, 240, {0, 0, 255}) + count(0, 200, 320, 240, {0, 255, 0});
  }
  EXPECT_GE(boxEdge, 20);
  EXPECT_GE(posText, 10);
  EXPECT_EQ(elsewhere, 0) << "nothing is drawn at the bottom, below the box's label";
}
