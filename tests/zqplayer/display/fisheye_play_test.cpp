// A fisheye stream played by a port: ffmpeg makes the fisheye picture of testsrc2 (v360 input=flat,
// output=fisheye), encodes it as H.264 over RTP and the port shows it dewarped. The pictures the
// host gets in video-callback mode 1 are compared with v360's own flat view of that picture; with
// the dewarper missing, or the PTZ mode set back to 0, the host gets the circle.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "../media_tools.h"
#include "../../peers/sei_writer.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "display/module_fisheye.h"
#include "platform/winsys.h"

namespace {

constexpr uint32_t kSide = 480;
// Measured here at 45.2 dB (the view) and 69.8 dB (the circle): H.264 at crf 12 and the
// dewarper's sampling are what stands between them and ffmpeg's pictures.
constexpr double kMinViewPsnr = 38.0;
constexpr double kMinCirclePsnr = 50.0;

double PsnrY(const std::vector<uint8_t>& a, const uint8_t* b) {
  double se = 0;
  for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  double mse = se / (double(kSide) * kSide);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The Y planes the host's decoded-video callback receives.
struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint8_t> y;
  uint32_t count = 0;

  static void Callback(uint32_t, void* info, uintptr_t user, uint32_t) {
    auto* self = reinterpret_cast<Received*>(user);
    auto* pic = static_cast<DECODE_VIDEO_FRAME_INFO_S*>(info);
    if (pic->ulWidth != kSide || pic->ulHeight != kSide) return;
    std::lock_guard<std::mutex> lk(self->m);
    self->y.resize(size_t(kSide) * kSide);
    for (uint32_t r = 0; r < kSide; ++r)
      std::copy_n(pic->pucPlane[0] + size_t(r) * pic->aulPitch[0], kSide, self->y.data() + size_t(r) * kSide);
    self->count++;
    self->cv.notify_all();
  }
  // The next picture after the ones seen so far (and after 'skip' more).
  std::vector<uint8_t> Next(uint32_t skip) {
    std::unique_lock<std::mutex> lk(m);
    uint32_t want = count + skip + 1;
    if (!cv.wait_for(lk, std::chrono::seconds(20), [&] { return count >= want; })) return {};
    return y;
  }
};

// The dewarper from the build's library folder, loaded once for the test program (a load
// replaces the library the player holds, which stays for the instances made by it).
uint32_t LoadDewarper() {
  static const uint32_t rc = FE_LoadLibraryFrom(std::string(std::getenv("CORVEX_BINARY_DIR")) + "/lib");
  return rc;
}

// A window of the picture's size and a port that shows one view of a camera on a wall and
// hands the shown pictures to got (video-callback mode 1).
void OpenViewPort(ZQHWND* wnd, uint32_t* port, Received* got) {
  plat::WsCreate create;
  create.stRect = {0, 0, int32_t(kSide), int32_t(kSide)};
  create.ulStyle = plat::kWsVisible;
  *wnd = plat::WsCreateWindow(create);
  ASSERT_NE(*wnd, ZQ_HWND_NULL);
  ASSERT_EQ(ZQPlayer_AllocPort(port), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(*port, Received::Callback, 1, reinterpret_cast<uintptr_t>(got)), 1);
  ASSERT_EQ(ZQPlayer_SetVideoCallBackMode(*port, 1), 1);
  ASSERT_EQ(ZQPlayer_SetPtzAndFixMode(*port, 1, 1), 1);
}

// The fisheye run messages of the port.
struct FisheyeReports {
  std::mutex m;
  std::condition_variable cv;
  uint32_t on = 0, off = 0;

  static FisheyeReports& Get() {
    static FisheyeReports r;
    return r;
  }
  static void Callback(uint32_t, void* body) {
    uint32_t code = static_cast<REPORT_MSG_BODY_S*>(body)->ulCode;
    FisheyeReports& r = Get();
    std::lock_guard<std::mutex> lk(r.m);
    r.on += code == REPORT_FISHEYE_ON;
    r.off += code == REPORT_FISHEYE_OFF;
    r.cv.notify_all();
  }
  bool WaitOff() {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return off > 0; });
  }
};

}  // namespace

TEST(FisheyePlay, AFisheyeStreamIsShownDewarpedCloseToFfmpegsView) {
  LogCapture log;
  ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
  ASSERT_EQ(ZQPlayer_Init(), 1);
  MediaDir dir;
  std::string side = std::to_string(kSide);
  ASSERT_TRUE(dir.Run("ffmpeg -v error -f lavfi -i testsrc2=size=960x720:rate=1 -frames:v 1 -vf "
                      "v360=input=flat:output=fisheye:ih_fov=150:iv_fov=120:h_fov=180:v_fov=180:w=" + side +
                      ":h=" + side + " " + dir / "fish.png"));
  // The circle as raw planes, and v360's flat views of it (one ffmpeg run): the first view's 90
  // degrees, 85 after one wheel turn, and that turned 4 degrees to the right by a short drag.
  std::string flat = "v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:w=" + side + ":h=" + side +
                     ":interp=linear:";
  ASSERT_TRUE(dir.Run("ffmpeg -v error -i " + dir / "fish.png" + " -filter_complex '[0]split=4[c][a][b][t];[a]" +
                      flat + "h_fov=90:v_fov=90[view];[b]" + flat + "h_fov=85:v_fov=85[zoomed];[t]" + flat +
                      "h_fov=85:v_fov=85:yaw=4[turned]' -map '[c]' -pix_fmt yuv420p -f rawvideo " + dir / "fish.yuv" +
                      " -map '[view]' -pix_fmt yuv420p -f rawvideo " + dir / "view.yuv" +
                      " -map '[zoomed]' -pix_fmt yuv420p -f rawvideo " + dir / "zoomed.yuv" +
                      " -map '[turned]' -pix_fmt yuv420p -f rawvideo " + dir / "turned.yuv"));
  Bytes circle = ReadBytes(dir / "fish.yuv"), view = ReadBytes(dir / "view.yuv");
  Bytes zoomed = ReadBytes(dir / "zoomed.yuv"), turned = ReadBytes(dir / "turned.yuv");
  ASSERT_EQ(circle.size(), size_t(kSide) * kSide * 3 / 2);
  ASSERT_EQ(turned.size(), circle.size());
  UdpCollector udp;
  std::vector<Bytes> packets = udp.Collect(
      dir, "ffmpeg -v error -re -loop 1 -framerate 25 -i " + dir / "fish.png" +
               " -t 1 -c:v libx264 -preset ultrafast -crf 12 -g 25 -bf 0 -pix_fmt yuv420p -payload_type 96 -f rtp "
               "rtp://127.0.0.1:" + udp.Port());
  ASSERT_GT(packets.size(), 20u);

  ZQHWND wnd = ZQ_HWND_NULL;
  uint32_t port = 0;
  Received got;
  ASSERT_NO_FATAL_FAILURE(OpenViewPort(&wnd, &port, &got));
  // The circle as the camera's SEI would give it: centre in pixels, radius in 1/10000 of the width.
  FE_SetFisheyeParam(&Player_GetPort(port)->stFishEye, kSide / 2, kSide / 2, 5000);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  ASSERT_EQ(ZQPlayer_StartPlay(port, wnd), 1);
  for (const auto& p : packets) ASSERT_EQ(ZQPlayer_InputMediaData(port, p.data(), uint32_t(p.size())), 1);

  // The test program's folder has no dewarper: the pictures go on as decoded.
  std::vector<uint8_t> undewarped = got.Next(1);
  ASSERT_FALSE(undewarped.empty());
  EXPECT_GT(PsnrY(undewarped, circle.data()), kMinCirclePsnr);
  EXPECT_TRUE(LogCapture::Contains("FE_FishEyeWork Failed, Error:[0x501]."));
  ASSERT_EQ(LoadDewarper(), 0u);

  std::vector<uint8_t> dewarped = got.Next(1);
  ASSERT_FALSE(dewarped.empty());
  double viewPsnr = PsnrY(dewarped, view.data());
  EXPECT_GT(viewPsnr, kMinViewPsnr);
  EXPECT_LT(PsnrY(dewarped, circle.data()), kMinViewPsnr);
  // The window shows the view, not the circle (the probed corners tell them apart). Once the
  // next picture was handed over, this one is on screen.
  ASSERT_FALSE(got.Next(0).empty());
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(plat::WsCaptureClient(wnd, &px, &w, &h));
  ASSERT_EQ(w, int32_t(kSide));
  for (uint32_t at : {20u * kSide + 20, 20u * kSide + kSide - 21, (kSide - 21) * kSide + 20, kSide / 2 * kSide + kSide / 2}) {
    const uint8_t* bgr = &px[size_t(at) * 4];
    double luma = 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
    double want = (double(view[at]) - 16) * 255 / 219;
    EXPECT_NEAR(luma, want, 24) << "pixel " << at % kSide << "," << at / kSide;
  }
  uint32_t corner = 20 * kSide + 20;
  EXPECT_GT(std::abs(int(view[corner]) - int(circle[corner])), 48) << int(view[corner]) << " " << int(circle[corner]);

  // A wheel turn over the view zooms it in by 5 degrees.
  ASSERT_EQ(ZQPlayer_OnMouseMove(port, 0, 5000 | 5000 << 16), 1);
  ASSERT_EQ(ZQPlayer_OnMouseWheel(port, 0, 120, 5000 | 5000 << 16), 1);
  std::vector<uint8_t> closer = got.Next(1);
  ASSERT_FALSE(closer.empty());
  EXPECT_GT(PsnrY(closer, zoomed.data()), kMinViewPsnr);
  EXPECT_LT(PsnrY(closer, view.data()), kMinViewPsnr);
  // A drag of 200 to the right turns the view by one step, and it stays there while held.
  ASSERT_EQ(ZQPlayer_OnLButtonDown(port, 1, 5000 | 5000 << 16), 1);
  ASSERT_EQ(ZQPlayer_OnMouseMove(port, 1, 5200 | 5000 << 16), 1);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> held = got.Next(1);
    ASSERT_FALSE(held.empty());
    EXPECT_GT(PsnrY(held, turned.data()), kMinViewPsnr) << i;
  }
  ASSERT_EQ(ZQPlayer_OnLButtonUp(port, 0, 5200 | 5000 << 16), 1);

  // PTZ mode 0: pictures are shown, and handed over, as decoded.
  ASSERT_EQ(ZQPlayer_SetPtzAndFixMode(port, 0, 1), 1);
  std::vector<uint8_t> plain = got.Next(1);
  ASSERT_FALSE(plain.empty());
  double circlePsnr = PsnrY(plain, circle.data());
  EXPECT_GT(circlePsnr, kMinCirclePsnr);
  printf("dewarped view %.1f dB, circle %.1f dB\n", viewPsnr, circlePsnr);

  ZQPlayer_FreePort(port);
  plat::WsDestroyWindow(wnd);
  ZQPlayer_Cleanup();
}

// A camera whose circle does not fill the picture says where it is in its SEI: the view is
// dewarped from that circle, the host hears of the fisheye stream at most five times while
// the SEI comes with every picture, and once of its end after three key frames without it.
TEST(FisheyePlay, TheCircleOfTheCamerasSeiIsDewarpedAndReported) {
  LogCapture log;
  ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
  ASSERT_EQ(ZQPlayer_Init(), 1);
  ASSERT_EQ(LoadDewarper(), 0u);
  MediaDir dir;
  // A circle of 360 pixels at (40, 80) in the 480 x 480 picture: centre (220, 260), radius
  // 180 / 480 of the width.
  constexpr uint16_t kCenterX = 220, kCenterY = 260, kRadius = 3750;
  std::string side = std::to_string(kSide);
  ASSERT_TRUE(dir.Run("ffmpeg -v error -f lavfi -i testsrc2=size=960x720:rate=1 -frames:v 1 -vf "
                      "v360=input=flat:output=fisheye:ih_fov=150:iv_fov=120:h_fov=180:v_fov=180:w=360:h=360 " +
                      dir / "fish.png"));
  ASSERT_TRUE(dir.Run("ffmpeg -v error -i " + dir / "fish.png" + " -vf pad=" + side + ":" + side +
                      ":40:80,format=yuv420p -f rawvideo " + dir / "padded.yuv" + " -vf v360=input=fisheye:output=flat:"
                      "ih_fov=180:iv_fov=180:h_fov=90:v_fov=90:interp=linear:w=" + side + ":h=" + side +
                      ",format=yuv420p -f rawvideo " + dir / "view.yuv"));
  Bytes padded = ReadBytes(dir / "padded.yuv"), view = ReadBytes(dir / "view.yuv");
  ASSERT_EQ(view.size(), size_t(kSide) * kSide * 3 / 2);
  // 50 pictures, a key frame every 5: the SEI on the first 35 (seven key frames), none on the
  // last three key frames.
  ASSERT_TRUE(dir.Run("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s " + side + "x" + side + " -framerate 25 -stream_loop 49 -i " +
                      dir / "padded.yuv" + " -frames:v 50 -c:v libx264 -preset ultrafast -crf 12 -g 5 -bf 0 "
                      "-x264-params repeat-headers=1:scenecut=0 -f h264 " + dir / "clean.h264"));
  Bytes es = sei::Insert(ReadBytes(dir / "clean.h264"), false, [&](size_t k) {
    return k < 35 ? sei::TypedUnit(34, sei::FisheyeBody(kCenterX, kCenterY, kRadius), false) : Bytes();
  });
  WriteBytes(dir / "es.h264", es.data(), es.size());
  UdpCollector udp;
  std::vector<Bytes> packets = udp.Collect(dir, "ffmpeg -v error -readrate 4 -f h264 -i " + dir / "es.h264" +
                                                    " -c copy -payload_type 96 -f rtp rtp://127.0.0.1:" + udp.Port());
  ASSERT_GT(packets.size(), 50u);

  ZQHWND wnd = ZQ_HWND_NULL;
  uint32_t port = 0;
  Received got;
  ASSERT_NO_FATAL_FAILURE(OpenViewPort(&wnd, &port, &got));
  ASSERT_EQ(ZQPlayer_SetRunMsgCB(port, FisheyeReports::Callback), 1);
  EXPECT_EQ(ZQPlayer_IsFishEyeStream(port), 0);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  ASSERT_EQ(ZQPlayer_StartPlay(port, wnd), 1);
  for (const auto& p : packets) ASSERT_EQ(ZQPlayer_InputMediaData(port, p.data(), uint32_t(p.size())), 1);

  std::vector<uint8_t> dewarped = got.Next(1);
  ASSERT_FALSE(dewarped.empty());
  EXPECT_EQ(ZQPlayer_IsFishEyeStream(port), 1);
  uint16_t x = 0, y = 0;
  uint32_t radius = 0;
  ASSERT_EQ(ZQPlayer_GetFishEyeParam(port, &x, &y, &radius), 1);
  EXPECT_EQ(x, kCenterX);
  EXPECT_EQ(y, kCenterY);
  EXPECT_EQ(radius, kRadius);
  // Measured here at 44.1 dB: the view is made from the SEI's circle, not from the picture.
  double viewPsnr = PsnrY(view, dewarped.data());
  EXPECT_GT(viewPsnr, kMinViewPsnr);
  EXPECT_LT(PsnrY(view, padded.data()), kMinViewPsnr);

  FisheyeReports& reports = FisheyeReports::Get();
  ASSERT_TRUE(reports.WaitOff());
  {
    std::lock_guard<std::mutex> lk(reports.m);
    EXPECT_EQ(reports.on, 5u);
    EXPECT_EQ(reports.off, 1u);
  }
  EXPECT_EQ(ZQPlayer_IsFishEyeStream(port), 0);
  EXPECT_TRUE(LogCapture::Contains("Send Report This is Fisheye Stream."));
  EXPECT_TRUE(LogCapture::WaitFor("Send Report This is Not Fisheye Stream."));  // logged after the post
  printf("view of the SEI's circle %.1f dB\n", viewPsnr);

  ZQPlayer_FreePort(port);
  plat::WsDestroyWindow(wnd);
  ZQPlayer_Cleanup();
}
