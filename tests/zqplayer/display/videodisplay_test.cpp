#include "display/videodisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "api/player_error.h"
#include "../log_capture.h"
#include "../picture_fixture.h"
#include "platform/clock.h"
#include "platform/winsys.h"
#include "core/player_manager.h"
#include "api/player_sdk_func_inner.h"

using namespace pictures;

// Rectangles compared and printed by the fit tests (found by argument lookup).
static bool operator==(const ZQRECT& a, const ZQRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
static std::ostream& operator<<(std::ostream& o, const ZQRECT& r) {
  return o << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDK_Init(), 1); }
  void TearDown() override {
    for (CBaseDisplay*& d : m_displays) Video_DestroyDisplayDec(&d);
    for (ZQHWND w : m_windows) plat::WsDestroyWindow(w);
    SDK_Cleanup();
  }
  // A display bound to a new window of that size.
  CBaseDisplay* Pane(int32_t w, int32_t h, ZQHWND* wnd) {
    *wnd = Window(w, h);
    m_windows.push_back(*wnd);
    CBaseDisplay* d = Video_CreateDisplayDec(*wnd);
    m_displays.push_back(d);
    return d;
  }
  std::vector<CBaseDisplay*> m_displays;
  std::vector<ZQHWND> m_windows;
  LogCapture m_log;
};

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;

// Handles no window of the off-screen back end has: the channel table only compares them.
ZQHWND Fake(uintptr_t n) { return reinterpret_cast<ZQHWND>(uintptr_t(0xDEAD0000) + n); }

ZQRECT Fit(uint32_t scale, ZQRECT r, int32_t w, int32_t h) {
  Video_FitRect(scale, &r, w, h);
  return r;
}

// A red frame round the whole surface the callback draws on, and its user value kept.
std::atomic<uintptr_t> g_lastUser{0};
void FrameIt(ZQHWND, ZQHDC dc, uintptr_t user, PLAYER_DRAW_INFO_S*) {
  g_lastUser = user;
  ZQRECT all{0, 0, 100000, 100000};
  ZQDC_FillRect(dc, &all, ZQ_RGB(255, 0, 0));
}
void GreenCorner(ZQHWND, ZQHDC dc, uintptr_t, PLAYER_DRAW_INFO_S*) {
  ZQRECT corner{0, 0, 10, 10};
  ZQDC_FillRect(dc, &corner, ZQ_RGB(0, 255, 0));
}

}  // namespace

TEST(DisplayFit, RulesOfTheRenderScales) {
  struct Case {
    uint32_t scale;
    ZQRECT in;
    int32_t w, h;
    ZQRECT out;
  } cases[] = {
      {1, {0, 0, 800, 800}, 1920, 1080, {0, 175, 800, 625}},   // bars above and below
      {1, {0, 0, 800, 400}, 640, 480, {133, 0, 667, 400}},     // bars left and right
      {1, {0, 0, 801, 800}, 1920, 1080, {0, 175, 801, 625}},   // 450.5 high: truncated
      {1, {0, 0, 800, 451}, 1920, 1080, {0, 0, 800, 451}},     // one row over: a pixel larger
      {1, {0, 0, 800, 449}, 1920, 1080, {1, 0, 799, 449}},
      {1, {10, 20, 810, 470}, 1920, 1080, {10, 20, 810, 470}},  // exact
      {2, {0, 0, 800, 400}, 640, 480, {80, 0, 720, 400}},      // a column, full height
      {2, {0, 0, 800, 600}, 640, 480, {80, 60, 720, 540}},
      {2, {0, 0, 641, 481}, 640, 480, {0, 0, 641, 481}},       // not 2 pixels larger: whole
      {2, {0, 0, 642, 470}, 640, 480, {1, 0, 641, 470}},
      {0, {0, 0, 800, 800}, 1920, 1080, {0, 0, 800, 800}},
      {1, {0, 0, 800, 800}, 0, 1080, {0, 0, 800, 800}},        // no size: untouched
      {2, {0, 0, 800, 800}, 640, 0, {0, 0, 800, 800}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fit(c.scale, c.in, c.w, c.h), c.out) << "scale " << c.scale << " " << c.in << " " << c.w << "x" << c.h;
}

TEST_F(DisplayTest, ChannelsAreBoundOncePerWindowAndComeBack) {
  ZQHWND a = Window(64, 64), b = Window(64, 64);
  m_windows = {a, b};
  uint32_t ca = 99, cb = 99, again = 99;
  ASSERT_EQ(Video_AllocChannleID(a, &ca), 0u);
  EXPECT_EQ(Video_AllocChannleID(a, &again), PLAYER_ERR_INNER_WND_IN_USE);
  EXPECT_TRUE(LogCapture::Contains("Has Been Used."));
  ASSERT_EQ(Video_AllocChannleID(b, &cb), 0u);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(Video_AllocChannleID(nullptr, &again), uint32_t(PLAYER_ERR_INVALID_PARAM));

  // A display takes the window's channel and gives it back when destroyed.
  CBaseDisplay* d = Video_CreateDisplayDec(Fake(0));
  ASSERT_NE(d, nullptr);
  uint32_t first = d->GetChannelId();
  Video_DestroyDisplayDec(&d);
  EXPECT_EQ(d, nullptr);
  d = Video_CreateDisplayDec(Fake(0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetChannelId(), first);
  EXPECT_EQ(Video_CreateDisplayDec(Fake(0)), nullptr);
  Video_DestroyDisplayDec(&d);

  // 256 channels: with two held, 254 more windows fit and the next gets 530.
  std::vector<CBaseDisplay*> many;
  for (uintptr_t i = 0; i < 254; ++i) {
    many.push_back(Video_CreateDisplayDec(Fake(1 + i)));
    ASSERT_NE(many.back(), nullptr) << i;
  }
  uint32_t none = 0;
  EXPECT_EQ(Video_AllocChannleID(Fake(1000), &none),
            uint32_t(PLAYER_ERR_NO_DISPLAY_CHANNEL));
  for (CBaseDisplay*& m : many) Video_DestroyDisplayDec(&m);

  EXPECT_EQ(Video_DisplayPic(nullptr, 0, nullptr, 1), uint32_t(PLAYER_ERR_DISPLAY_CHANNEL));
  EXPECT_EQ(Video_SetDrawCallBack(nullptr, FrameIt, 1), uint32_t(PLAYER_ERR_DISPLAY_CHANNEL));
  Video_DestroyDisplayDec(nullptr);
}

// The fit of each render scale in the window, checked against ffmpeg's own scaling of the
// same frame, with black where the picture is not.
TEST_F(DisplayTest, PicturesFitTheWindowByTheRenderScale) {
  struct Case {
    const char* source;
    int32_t pw, ph, ww, wh;
    uint32_t scale;
    ZQRECT at;
  } cases[] = {
      {"smptebars", 1920, 1080, 800, 800, 1, {0, 175, 800, 625}},
      {"testsrc", 640, 480, 800, 400, 2, {80, 0, 720, 400}},
      {"testsrc", 640, 480, 800, 400, 1, {133, 0, 667, 400}},
      {"smptebars", 1920, 1080, 800, 800, 0, {0, 0, 800, 800}},
      {"testsrc", 320, 240, 800, 600, 2, {240, 180, 560, 420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " scale " + std::to_string(c.scale));
    std::string src = std::string(c.source) + "=size=" + std::to_string(c.pw) + "x" + std::to_string(c.ph);
    Picture pic(Ffmpeg(src, "", "yuv420p"), c.pw, c.ph);
    ASSERT_TRUE(pic.Ok()) << "ffmpeg missing?";
    int32_t aw = c.at.right - c.at.left, ah = c.at.bottom - c.at.top;
    auto ref = Ffmpeg(src, "format=yuv420p,scale=" + std::to_string(aw) + ":" + std::to_string(ah) + ":flags=bilinear",
                      "bgr0");
    ASSERT_EQ(ref.size(), size_t(aw) * ah * 4);
    ZQHWND wnd;
    CBaseDisplay* d = Pane(c.ww, c.wh, &wnd);
    ASSERT_NE(d, nullptr);
    Paint(wnd, 0x123456);
    d->SetRenderScale(c.scale);
    ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
    Frame f = Capture(wnd);
    Diff diff = Compare(f, c.at.left, c.at.top, ref, aw, ah);
    EXPECT_LE(diff.worst, 6);
    EXPECT_LT(diff.mean, 1.0);
    EXPECT_TRUE(AllOf(f, {0, 0, c.ww, c.at.top}, kBlack));
    EXPECT_TRUE(AllOf(f, {0, c.at.bottom, c.ww, c.wh}, kBlack));
    EXPECT_TRUE(AllOf(f, {0, 0, c.at.left, c.wh}, kBlack));
    EXPECT_TRUE(AllOf(f, {c.at.right, 0, c.ww, c.wh}, kBlack));
  }
}

// The zoom rectangle (1/10000 of the picture) is the part shown; it is held inside the picture
// with its corners in order, and one under 3 x 3 pixels keeps the one before.
TEST_F(DisplayTest, DigitalZoomShowsItsRectangleAndIsClamped) {
  Picture pic(Ffmpeg("testsrc=size=640x480", "", "yuv420p"), 640, 480);
  ASSERT_TRUE(pic.Ok());
  auto quarter = Ffmpeg("testsrc=size=640x480", "format=yuv420p,crop=320:240:0:0,scale=640:480:flags=bilinear", "bgr0");
  auto whole = Ffmpeg("testsrc=size=640x480", "format=yuv420p", "bgr0");
  ZQHWND wnd;
  CBaseDisplay* d = Pane(640, 480, &wnd);
  struct Case {
    int32_t rect[4];
    bool on;
    const std::vector<uint8_t>* ref;
  } cases[] = {
      {{0, 0, 5000, 5000}, true, &quarter},
      {{0, 0, 2, 2}, true, &quarter},  // 1 x 1 pixel: the quarter stays
      {{-300, -1, 20000, 99999}, true, &whole},
      {{5000, 5000, 0, 0}, true, &quarter},  // corners swapped
      {{0, 0, 5000, 5000}, false, &whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect[0] << "," << c.rect[1] << "," << c.rect[2] << "," << c.rect[3]);
    d->SetDigitalZoom(c.rect, c.on);
    ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
    Diff diff = Compare(Capture(wnd), 0, 0, *c.ref, 640, 480);
    EXPECT_LE(diff.worst, 8);
    EXPECT_LT(diff.mean, 1.0);
  }
}

TEST_F(DisplayTest, SmallHiddenOrGoneShowNothing) {
  ZQHWND wnd;
  CBaseDisplay* d = Pane(64, 64, &wnd);
  Picture tiny(7, 9, 235), eight(8, 8, 235);
  Paint(wnd, 0x123456);
  EXPECT_EQ(d->DisplayPic(0, &tiny.frame, 1), 0u);  // 63 pixels
  EXPECT_TRUE(AllOf(Capture(wnd), {0, 0, 64, 64}, 0x123456));
  Picture shortRows(8, 8, 235);  // chroma rows shorter than the chroma is wide: nothing is read
  shortRows.frame.aulPitch[2] = 3;
  EXPECT_EQ(d->DisplayPic(0, &shortRows.frame, 1), uint32_t(DDRAW_SKIPPED));
  EXPECT_TRUE(AllOf(Capture(wnd), {0, 0, 64, 64}, 0x123456));
  plat::WsShowWindow(wnd, false);
  EXPECT_FALSE(d->CheckWndShow());
  EXPECT_EQ(d->DisplayPic(0, &eight.frame, 1), 0u);
  EXPECT_TRUE(AllOf(Capture(wnd), {0, 0, 64, 64}, 0x123456));
  plat::WsShowWindow(wnd, true);
  EXPECT_TRUE(d->CheckWndShow());
  EXPECT_EQ(d->DisplayPic(0, &eight.frame, 1), 0u);
  EXPECT_TRUE(AllOf(Capture(wnd), {0, 0, 64, 64}, 0xFFFFFF, 3));
  plat::WsMoveWindow(wnd, {0, 0, 64, 0});  // no client rows
  EXPECT_FALSE(d->CheckWndShow());
  plat::WsDestroyWindow(wnd);
  EXPECT_FALSE(d->CheckWndShow());
  EXPECT_EQ(d->DisplayPic(0, &eight.frame, 1), 0u);
}

// Quality 0 shows a picture wider than the window from a surface of the window's size; a
// picture too large for any surface is shown that way at quality 1 as well.
TEST_F(DisplayTest, PicturesTooWideForASurfaceAreShownAtTheWindowsSize) {
  ZQHWND wnd;
  CBaseDisplay* d = Pane(400, 100, &wnd);
  for (uint32_t quality : {0u, 1u}) {
    Picture wide(20000, 64, 235);  // 20000 is above the largest surface side
    Paint(wnd, 0x123456);
    EXPECT_EQ(d->DisplayPic(0, &wide.frame, quality), 0u) << quality;
    EXPECT_TRUE(AllOf(Capture(wnd), {0, 0, 400, 100}, 0xFFFFFF, 3)) << quality;
  }
  Picture bars(Ffmpeg("smptebars=size=1920x1080", "", "yuv420p"), 1920, 1080);
  ASSERT_TRUE(bars.Ok());
  auto ref = Ffmpeg("smptebars=size=1920x1080", "format=yuv420p,scale=400:100:flags=bilinear", "bgr0");
  ASSERT_EQ(d->DisplayPic(0, &bars.frame, 0), 0u);
  Diff diff = Compare(Capture(wnd), 0, 0, ref, 400, 100);
  EXPECT_LT(diff.mean, 6.0);  // two scalings (to 400 x 104, then to 400 x 100)
}

// The first callback draws on the picture at the size it is shown, the second on the whole
// destination; the delay text is drawn with bars only.
TEST_F(DisplayTest, CallbacksDrawOnTheBackAndAdjustSurfaces) {
  ZQHWND wnd;
  CBaseDisplay* d = Pane(800, 800, &wnd);
  Picture pic(1920, 1080, 16);  // black
  d->SetRenderScale(RENDER_SCALE_ASPECT);
  d->SetDrawCallBack(FrameIt, 5);
  ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
  Frame f = Capture(wnd);
  EXPECT_EQ(g_lastUser.load(), 5u);
  EXPECT_TRUE(AllOf(f, {0, 175, 800, 625}, kRed));
  EXPECT_TRUE(AllOf(f, {0, 0, 800, 175}, kBlack));
  EXPECT_TRUE(AllOf(f, {0, 625, 800, 800}, kBlack));

  d->SetDrawCallBack(nullptr, 0);
  d->SetDrawCallBackEx(GreenCorner, 0);
  ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
  f = Capture(wnd);
  EXPECT_TRUE(AllOf(f, {0, 0, 10, 10}, kGreen));  // in the bar: the adjust surface
  EXPECT_TRUE(AllOf(f, {0, 10, 800, 175}, kBlack));

  pic.frame.aulSideData[VIDEO_SIDE_DELAY_TEXT] = 1;
  pic.frame.aulSideData[VIDEO_SIDE_TIME] = YWP_WallMsTag() - 1234;
  ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
  f = Capture(wnd);
  int red = 0;
  for (int32_t y = 0; y < 175; ++y)
    for (int32_t x = 0; x < 800; ++x) red += f.Channel(x, y, 2) > 200 && f.Channel(x, y, 1) < 60;
  EXPECT_GT(red, 1000) << "the delay text in the bar above the picture";

  d->SetRenderScale(RENDER_SCALE_STRETCH);
  ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
  f = Capture(wnd);
  EXPECT_TRUE(AllOf(f, {0, 0, 10, 10}, kGreen));  // the second callback on the back surface
  EXPECT_TRUE(AllOf(f, {10, 0, 800, 800}, kBlack, 2)) << "no delay text without bars";
}

TEST_F(DisplayTest, ATemporarySizeReplacesTheClientSize) {
  ZQHWND wnd;
  CBaseDisplay* d = Pane(800, 600, &wnd);
  Picture pic(640, 480, 235);
  Paint(wnd, 0x123456);
  d->SetRenderScale(RENDER_SCALE_ASPECT);
  d->SetTempWH(400, 200);
  ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
  Frame f = Capture(wnd);
  EXPECT_TRUE(AllOf(f, {67, 0, 333, 200}, 0xFFFFFF, 3));
  EXPECT_TRUE(AllOf(f, {0, 0, 67, 200}, kBlack));
  EXPECT_TRUE(AllOf(f, {400, 0, 800, 600}, 0x123456));
  EXPECT_TRUE(AllOf(f, {0, 200, 800, 600}, 0x123456));
  d->SetTempWH(0, 0);
  ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
  EXPECT_TRUE(AllOf(Capture(wnd), {0, 0, 800, 600}, 0xFFFFFF, 3));
}

TEST_F(DisplayTest, TheDrawInformationReachesTheCallbacks) {
  static PLAYER_DRAW_INFO_S seen;
  ZQHWND wnd;
  CBaseDisplay* d = Pane(64, 64, &wnd);
  Picture pic(64, 64, 100);
  d->SetDrawCallBack([](ZQHWND, ZQHDC, uintptr_t, PLAYER_DRAW_INFO_S* info) { seen = *info; }, 0);
  std::memset(&seen, 0xAA, sizeof seen);
  ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
  PLAYER_DRAW_INFO_S zero{};
  EXPECT_EQ(std::memcmp(&seen, &zero, sizeof zero), 0);
  PLAYER_DRAW_INFO_S info{};
  info.ausValue[0] = 0x1234;
  info.ausValue[3] = 7;
  info.aucData[395] = 0x5A;
  d->SetDrawInfo(info);
  ASSERT_EQ(d->DisplayPic(0, &pic.frame, 1), 0u);
  EXPECT_EQ(std::memcmp(&seen, &info, sizeof info), 0);
}

// A host thread replaces the callback while pictures are drawn: each call pairs the function
// with its own user value.
TEST_F(DisplayTest, ACallbackIsReplacedWithItsUserValue) {
  static std::atomic<int> mismatches{0}, calls{0};
  auto one = [](ZQHWND, ZQHDC, uintptr_t user, PLAYER_DRAW_INFO_S*) {
    mismatches += user != 1;
    calls++;
  };
  auto two = [](ZQHWND, ZQHDC, uintptr_t user, PLAYER_DRAW_INFO_S*) {
    mismatches += user != 2;
    calls++;
  };
  ZQHWND wnd;
  CBaseDisplay* d = Pane(32, 32, &wnd);
  Picture pic(32, 32, 100);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2) {
        Video_SetDrawCallBack(d, one, 1);
        d->SetDrawCallBackEx(two, 2);
      } else {
        Video_SetDrawCallBack(d, two, 2);
        d->SetDrawCallBackEx(one, 1);
      }
    }
  });
  for (int i = 0; i < 300; ++i) d->DisplayPic(0, &pic.frame, 1);
  stop = true;
  host.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

// ---- the OSD band

TEST(OsdBand, RowsFromTheSizeTable) {
  struct Case {
    uint32_t w, h, band;
  } cases[] = {
      {1920, 1144, 64},  {1920, 1200, 120},  // (1920, 1080) comes before (1920, 1200)
      {1920, 1080, 0},   {720, 576, 0},      {720, 1280, 0},  {720, 1288, 8},
      {720, 580, 64},    // 4 rows over 576: not a multiple of 8, no other entry: the default
      {2560, 1440, 64},  {4096, 2232, 72},  {800, 600, 0},    {1200, 1608, 8},
      {720, 40, 0},      // no taller than the default band: a picture of its own
      {100, 64, 0},      {100, 65, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(Port_OsdBandRows(c.w, c.h), c.band) << c.w << "x" << c.h;
}

TEST_F(DisplayTest, TheOsdBandIsCutByTheStyle) {
  uint32_t port = 0;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  PLAYER_PORT_S* rec = Player_GetPort(port);
  Picture pic(1920, 1144, 50);
  DECODED_FRAME_S& src = pic.frame;
  src.ulTimeStamp = 4321;
  src.aulSideData[8] = 99;
  src.stDrawData.pstIvaData = static_cast<IVA_DATA_S*>(YWP_HeapMalloc(sizeof(IVA_DATA_S)));
  uint8_t own = 0;
  DECODED_FRAME_S keep{};
  keep.pucYBuf = &own;
  keep.pucPlane[0] = &own;
  keep.ulHeight = 7;

  rec->ulOsdStyle = 1;
  DECODED_FRAME_S top = keep;
  ASSERT_EQ(Port_FrameDataCopy(rec, &src, &top), 0u);
  EXPECT_EQ(top.ulWidth, 1920u);
  EXPECT_EQ(top.ulHeight, 1080u);
  EXPECT_EQ(top.pucPlane[0], src.pucPlane[0] + 64 * 1920);
  EXPECT_EQ(top.pucPlane[1], src.pucPlane[1] + 32 * 960);
  EXPECT_EQ(top.pucPlane[2], src.pucPlane[2] + 32 * 960);
  EXPECT_EQ(top.aulPitch[1], 960u);
  EXPECT_EQ(top.ulTimeStamp, 4321u);
  EXPECT_EQ(top.aulSideData[8], 99u);
  EXPECT_EQ(top.pucYBuf, &own) << "the target's own buffers stay";
  EXPECT_NE(top.stDrawData.pstIvaData, nullptr);
  EXPECT_EQ(src.stDrawData.pstIvaData, nullptr) << "the bundle moved";

  rec->ulOsdStyle = 2;
  DECODED_FRAME_S bottom = keep;
  ASSERT_EQ(Port_FrameDataCopy(rec, &src, &bottom), 0u);
  EXPECT_EQ(bottom.pucPlane[0], src.pucPlane[0]);
  EXPECT_EQ(bottom.ulHeight, 1080u);

  rec->ulOsdStyle = 0;
  DECODED_FRAME_S other = keep;
  ASSERT_EQ(Port_FrameDataCopy(rec, &src, &other), 0u);
  EXPECT_EQ(other.pucPlane[0], &own);
  EXPECT_EQ(other.ulHeight, 7u);
  EXPECT_EQ(other.ulTimeStamp, 4321u);

  EXPECT_EQ(Port_FrameDataCopy(nullptr, &src, &other), PLAYER_ERR_INNER_FRAME_COPY);
  EXPECT_EQ(Port_FrameDataCopy(rec, &src, nullptr), PLAYER_ERR_INNER_FRAME_COPY);
  EXPECT_TRUE(LogCapture::Contains("Invalid Param."));
  QUEUE_FreeDrawData(&top.stDrawData);
  Player_FreePort(port);
}
