// A block-split stream played by a port: the generator's libx264 tiles joined per frame with
// block SEI, sent over RTP by GStreamer's H.264 payloader (one buffer per frame, so the SEI
// framing stays as made; ffmpeg's own parser would cut the frame at each tile), fed to a port
// and shown in an off-screen window. Every joined frame is larger than an input packet slot
// and than the RTP MTU. The host's decoded-video callback, on the render thread (mode 1: the
// shown picture) and on the decode thread (mode 0), gets the joined picture: each block is
// ffmpeg's decode of its tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "split_stream.h"
#include "core/player_port.h"
#include "platform/winsys.h"

namespace {

constexpr uint32_t kMtu = 1400;

// The block MD5s of each picture the host's decoded-video callback receives.
struct Received {
  SplitGeometry geometry;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> pictures;

  static void Callback(uint32_t, void* info, uintptr_t user, uint32_t) {
    auto* self = reinterpret_cast<Received*>(user);
    auto* pic = static_cast<DECODE_VIDEO_FRAME_INFO_S*>(info);
    const SplitGeometry& g = self->geometry;
    std::vector<std::string> md5s;
    if (pic->ulWidth == g.columns * g.tileW && pic->ulHeight == g.rows * g.tileH && pic->pucPlane[0])
      md5s = BlockMd5s(pic->pucPlane, pic->aulPitch, g);
    std::lock_guard<std::mutex> lk(self->m);
    self->pictures.push_back(md5s);
    self->cv.notify_all();
  }
  // Waits for the picture whose blocks are the last frame's; a copy of all received by then.
  bool WaitFor(const std::vector<std::string>& last, std::vector<std::vector<std::string>>* got) {
    std::unique_lock<std::mutex> lk(m);
    bool seen = cv.wait_for(lk, std::chrono::seconds(20),
                            [&] { return std::find(pictures.begin(), pictures.end(), last) != pictures.end(); });
    *got = pictures;
    return seen;
  }
};

// Length-prefixed frames, as the sender reads them.
void WriteUnits(const std::string& path, const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) {
    uint32_t n = uint32_t(f.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), f.begin(), f.end());
  }
  WriteBytes(path, out.data(), out.size());
}

std::vector<Bytes> SendOverRtp(const MediaDir& dir, const std::vector<Bytes>& frames) {
  WriteUnits(dir / "units.bin", frames);
  UdpCollector udp;
  return udp.Collect(dir, "/usr/bin/python3 " + std::string(std::getenv("CORVEX_SOURCE_DIR")) +
                              "/tests/peers/gst_au_sender.py " + dir / "units.bin" + " " + udp.Port() + " " +
                              std::to_string(kMtu));
}

// The frame of the stream a received picture is, by its blocks; -1 when it is none of them.
int FrameOf(const SplitStream& s, const std::vector<std::string>& md5s) {
  for (size_t f = 0; f < s.tileMd5s[0].size(); ++f) {
    bool all = md5s.size() == s.tileMd5s.size();
    for (size_t i = 0; all && i < md5s.size(); ++i) all = md5s[i] == s.tileMd5s[i][f];
    if (all) return int(f);
  }
  return -1;
}

std::vector<std::string> BlocksOfFrame(const SplitStream& s, size_t f) {
  std::vector<std::string> md5s;
  for (const auto& tile : s.tileMd5s) md5s.push_back(tile[f]);
  return md5s;
}

struct PlayCase {
  SplitGeometry geometry;
  uint32_t callbackMode;
};

class BlockPlay : public ::testing::TestWithParam<PlayCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
    ASSERT_EQ(ZQPlayer_Init(), 1);
  }
  void TearDown() override { ZQPlayer_Cleanup(); }
  LogCapture log;
};

TEST_P(BlockPlay, EachBlockOfTheJoinedPictureIsFfmpegsDecodeOfItsTile) {
  const PlayCase c = GetParam();
  const SplitGeometry& g = c.geometry;
  MediaDir dir;
  SplitStream s = MakeSplitStream(dir, g);
  for (const auto& md5s : s.tileMd5s) ASSERT_EQ(md5s.size(), g.frames);
  for (const Bytes& f : s.frames) ASSERT_GT(f.size(), std::max(PLAYER_PACKET_SLOT_PAYLOAD, kMtu));
  std::vector<Bytes> packets = SendOverRtp(dir, s.frames);
  ASSERT_GT(packets.size(), 2 * s.frames.size());

  plat::WsCreate create;
  create.stRect = {0, 0, int32_t(g.columns * g.tileW), int32_t(g.rows * g.tileH)};
  create.ulStyle = plat::kWsVisible;
  ZQHWND wnd = plat::WsCreateWindow(create);
  ASSERT_NE(wnd, ZQ_HWND_NULL);
  uint32_t port = 0;
  Received got{g, {}, {}, {}};
  ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, Received::Callback, 1, reinterpret_cast<uintptr_t>(&got)), 1);
  ASSERT_EQ(ZQPlayer_SetVideoCallBackMode(port, c.callbackMode), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  ASSERT_EQ(ZQPlayer_StartPlay(port, wnd), 1);
  for (const auto& p : packets) ASSERT_EQ(ZQPlayer_InputMediaData(port, p.data(), uint32_t(p.size())), 1);

  std::vector<std::vector<std::string>> pictures;
  EXPECT_TRUE(got.WaitFor(BlocksOfFrame(s, g.frames - 1), &pictures)) << pictures.size() << " pictures";
  ZQPlayer_FreePort(port);
  plat::WsDestroyWindow(wnd);
  // Pictures come in stream order, each one a frame of the stream; the decode thread hands
  // over every frame.
  int last = -1;
  for (size_t k = 0; k < pictures.size(); ++k) {
    int f = FrameOf(s, pictures[k]);
    ASSERT_GE(f, last) << "picture " << k << (f < 0 ? " is no frame of the stream" : " out of order");
    last = f;
  }
  if (c.callbackMode == 0) {
    EXPECT_EQ(pictures.size(), size_t(g.frames));
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, BlockPlay,
                         ::testing::Values(PlayCase{{2, 2, 176, 144, 12}, 1}, PlayCase{{2, 2, 176, 144, 12}, 0},
                                           PlayCase{{1, 2, 240, 160, 12}, 1}),
                         [](const ::testing::TestParamInfo<PlayCase>& i) {
                           const SplitGeometry& g = i.param.geometry;
                           return std::to_string(g.rows) + "x" + std::to_string(g.columns) + "_Mode" +
                                  std::to_string(i.param.callbackMode);
                         });

}  // namespace
