// An analytics camera's stream played by a port: ffmpeg encodes a picture whose left half is
// bright and right half dark, the SEI writer gives its first pictures version-2 analytics
// results, and ffmpeg sends it over RTP. The host hears once that analytics started and once,
// after 100 pictures without them, that they ended; with the electronic-PTZ view on, the
// window shows the stitcher's composite instead of the plain picture.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "../media_tools.h"
#include "../picture_fixture.h"
#include "../../peers/sei_writer.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "platform/winsys.h"

namespace {

constexpr int32_t kW = 320, kH = 240;
constexpr size_t kWithSei = 20;
constexpr size_t kAbsentForOff = 100;  // pictures without analytics before the end is told
constexpr size_t kPictures = kWithSei + kAbsentForOff + 10;

// The decoded pictures and the analytics run messages, counted as they come.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  uint32_t pictures = 0, on = 0, off = 0;

  static Events& Get() {
    static Events e;
    return e;
  }
  void Reset() {
    std::lock_guard<std::mutex> lk(m);
    pictures = on = off = 0;
  }
  static void Picture(uint32_t, void*, uintptr_t, uint32_t) { Get().Count(&Events::pictures); }
  static void RunMsg(uint32_t, void* body) {
    uint32_t code = static_cast<REPORT_MSG_BODY_S*>(body)->ulCode;
    if (code == REPORT_IVA_TRACK_ON) Get().Count(&Events::on);
    if (code == REPORT_IVA_TRACK_OFF) Get().Count(&Events::off);
  }
  void Count(uint32_t Events::*field) {
    std::lock_guard<std::mutex> lk(m);
    ++(this->*field);
    cv.notify_all();
  }
  bool WaitFor(uint32_t Events::*field, uint32_t n) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return this->*field >= n; });
  }
  uint32_t Read(uint32_t Events::*field) {
    std::lock_guard<std::mutex> lk(m);
    return this->*field;
  }
};

// One target over the dark half: a version-2 results block in a vendor unit.
sei::Bytes AnalyticsUnit() {
  sei::Bytes block = sei::IvaHead(1, 1, 2000);
  sei::Bytes target = sei::IvaTargetRecord({7, 0, 6000, 2000, 9000, 8000, 1, 0, {}});
  block.insert(block.end(), target.begin(), target.end());
  return sei::VendorUnit(32, block, false);
}

// Index just past the packet that ends picture n (RTP marker bit), 0 when there are fewer.
size_t EndOfPicture(const std::vector<Bytes>& packets, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < packets.size(); ++i)
    if (packets[i].size() > 1 && (packets[i][1] & 0x80) && ++seen == n) return i + 1;
  return 0;
}

// The clip over RTP: analytics on its first kWithSei pictures.
std::vector<Bytes> AnalyticsClip(const MediaDir& dir) {
  if (!dir.Run("ffmpeg -v error -f lavfi -i color=c=0xC8C8C8:size=320x240:rate=25 -vf "
               "drawbox=x=160:y=0:w=160:h=240:color=0x282828:t=fill -frames:v " + std::to_string(kPictures) +
               " -c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p -x264-params repeat-headers=1 "
               "-f h264 " + dir / "clean.h264"))
    return {};
  Bytes es = sei::Insert(ReadBytes(dir / "clean.h264"), false,
                         [&](size_t k) { return k < kWithSei ? AnalyticsUnit() : Bytes(); });
  WriteBytes(dir / "es.h264", es.data(), es.size());
  UdpCollector udp;
  return udp.Collect(dir, "ffmpeg -v error -readrate 8 -f h264 -i " + dir / "es.h264" +
                              " -c copy -payload_type 96 -f rtp rtp://127.0.0.1:" + udp.Port());
}

void Feed(uint32_t port, const std::vector<Bytes>& packets, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    ASSERT_EQ(ZQPlayer_InputMediaData(port, packets[i].data(), uint32_t(packets[i].size())), 1);
}

}  // namespace

// The program's off-screen windows, the player and the clip's packets.
class PtzPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
    ASSERT_EQ(ZQPlayer_Init(), 1);
    packets = AnalyticsClip(dir);
    ASSERT_GT(EndOfPicture(packets, kPictures), 0u);
    Events::Get().Reset();
  }
  void TearDown() override { ZQPlayer_Cleanup(); }
  LogCapture log;
  MediaDir dir;
  std::vector<Bytes> packets;
};

TEST_F(PtzPlay, AnalyticsStartAndEndAreToldOnceAndTheViewShowsTheComposite) {
  // The picture before the one that completes the absence, and the rest.
  size_t split = EndOfPicture(packets, kWithSei + kAbsentForOff - 1);
  ASSERT_GT(split, 0u);

  ZQHWND wnd = pictures::Window(kW * 3 / 2, kH * 3 / 2);
  ASSERT_NE(wnd, ZQ_HWND_NULL);
  uint32_t port = 0;
  ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
  ASSERT_EQ(ZQPlayer_SetRunMsgCB(port, Events::RunMsg), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, Events::Picture, 1, 0), 1);
  ASSERT_EQ(ZQPlayer_SetPtzDisplayMode(port, 1), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  ASSERT_EQ(ZQPlayer_StartPlay(port, wnd), 1);
  Events& ev = Events::Get();
  ASSERT_NO_FATAL_FAILURE(Feed(port, packets, 0, split));
  ASSERT_TRUE(ev.WaitFor(&Events::pictures, kWithSei + kAbsentForOff - 1)) << ev.Read(&Events::pictures);
  ASSERT_TRUE(ev.WaitFor(&Events::on, 1));
  EXPECT_EQ(ev.Read(&Events::off), 0u);  // 99 pictures without analytics are not yet their end
  EXPECT_TRUE(LogCapture::Contains("Send Report This is PTZ Stream."));
  {
    PTZ_INFO_S* ptz = &Player_GetPort(port)->stPtzInfo;
    std::lock_guard<std::mutex> lk(ptz->oPtzLock);
    EXPECT_EQ(ptz->ulOpen, 1u);
    EXPECT_EQ(ptz->ulWidth, uint32_t(kW));
    EXPECT_EQ(ptz->ulHeight, uint32_t(kH));
  }
  // The composite has the whole picture in the top-left two thirds: its dark half starts at
  // x 160 of the window, where the plain picture, scaled to the window, is still bright.
  bool composite = false;
  for (int k = 0; k < 2000 && !composite; ++k) {
    composite = pictures::Capture(wnd).Channel(180, 20, 1) < 80 && pictures::Capture(wnd).Channel(100, 20, 1) > 160;
    if (!composite) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(composite) << pictures::Capture(wnd).Channel(180, 20, 1);

  ASSERT_NO_FATAL_FAILURE(Feed(port, packets, split, packets.size()));
  ASSERT_TRUE(ev.WaitFor(&Events::off, 1));
  ASSERT_TRUE(ev.WaitFor(&Events::pictures, kPictures - 1));
  ZQPlayer_FreePort(port);
  EXPECT_EQ(ev.Read(&Events::on), 1u);
  EXPECT_EQ(ev.Read(&Events::off), 1u);
  plat::WsDestroyWindow(wnd);
}

// Pictures the host's parsed-video callback does not let go on are not looked at: analytics
// only they carried are never told, and the pictures after them are plain.
TEST_F(PtzPlay, AnalyticsOnlyOnSkippedPicturesAreNotTold) {
  size_t split = EndOfPicture(packets, kWithSei);
  ASSERT_GT(split, 0u);
  ZQHWND wnd = pictures::Window(kW, kH);
  ASSERT_NE(wnd, ZQ_HWND_NULL);
  uint32_t port = 0;
  ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
  ASSERT_EQ(ZQPlayer_SetRunMsgCB(port, Events::RunMsg), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, Events::Picture, 1, 0), 1);
  ASSERT_EQ(ZQPlayer_SetParseVideoDataCB(port, Events::Picture, 0, 0), 1);  // skip
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  ASSERT_EQ(ZQPlayer_StartPlay(port, wnd), 1);
  Events& ev = Events::Get();
  ASSERT_NO_FATAL_FAILURE(Feed(port, packets, 0, split));
  ASSERT_TRUE(ev.WaitFor(&Events::pictures, kWithSei));  // every analytics picture parsed and skipped
  ASSERT_EQ(ZQPlayer_SetParseVideoDataCB(port, nullptr, 1, 0), 1);
  ASSERT_NO_FATAL_FAILURE(Feed(port, packets, split, packets.size()));
  // The pictures up to the next key frame may not decode without the skipped ones.
  ASSERT_TRUE(ev.WaitFor(&Events::pictures, kPictures - 10));
  ZQPlayer_FreePort(port);
  EXPECT_EQ(ev.Read(&Events::on), 0u);
  EXPECT_FALSE(LogCapture::Contains("Send Report This is PTZ Stream."));
  plat::WsDestroyWindow(wnd);
}
