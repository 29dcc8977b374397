#include "display/player_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "../log_capture.h"
#include "../picture_fixture.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "core/player_manager.h"
#include "api/player_sdk_func_inner.h"
#include "display/videodisplay.h"

using namespace pictures;

namespace {

// The clock the tests drive: it moves only when the pacing sleeps.
std::atomic<uint64_t> g_now{100000};
uint64_t VirtualMono() { return g_now; }
const plat::ClockSource kVirtual{VirtualMono, nullptr};

std::vector<uint32_t> g_sleeps;
void RecordSleep(uint32_t ms) {
  g_sleeps.push_back(ms);
  g_now += ms;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDK_Init(), 1);
    ASSERT_EQ(Player_AllocPort(&m_port), 0u);
    m_rec = Player_GetPort(m_port);
  }
  void TearDown() override {
    m_rec->enState = PORT_STATE_IDLE;  // streams the tests pretended are open
    Player_FreePort(m_port);
    for (ZQHWND w : m_windows) plat::WsDestroyWindow(w);
    Player_SetPaceSleep(nullptr);
    plat::SetClockSource(nullptr);
    SDK_Cleanup();
  }
  ZQHWND NewWindow(int32_t w, int32_t h) {
    m_windows.push_back(Window(w, h));
    return m_windows.back();
  }
  void UseVirtualClock() {
    plat::SetClockSource(&kVirtual);
    g_sleeps.clear();
    Player_SetPaceSleep(RecordSleep);
  }
  // Pictures waiting in the port's decoded-picture queue.
  void SetQueued(uint32_t n) {
    if (!m_rec->stDecodedQueue.pstRead) {
      ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&m_rec->stDecodedQueue, 4), 0u);
    }
    std::lock_guard<std::recursive_mutex> lk(m_rec->stDecodedQueue.oLock);
    m_rec->stDecodedQueue.ulFilled = n;
  }
  // What both waits read from the port: mode, frame rate and interval, frames in the packet
  // queue, pictures waiting to be shown, speed.
  void SetPacing(uint32_t fluency, uint32_t rate, uint32_t interval, uint32_t frames, uint32_t queued,
                 uint32_t speedMode, float speed) {
    m_rec->ulFluency = fluency;
    m_rec->ulFrameRate = rate;
    m_rec->ulFrameInterval = interval;
    m_rec->stPacketQueue.ulFrameCount = frames;
    SetQueued(queued);
    m_rec->ulSpeedMode = speedMode;
    m_rec->fSpeed = speed;
  }
  uint32_t m_port = 0;
  PLAYER_PORT_S* m_rec = nullptr;
  std::vector<ZQHWND> m_windows;
  LogCapture m_log;
};

// One sleep asked for, or none (-1).
int32_t OnlySleep() {
  if (g_sleeps.empty()) return -1;
  EXPECT_EQ(g_sleeps.size(), 1u);
  return int32_t(g_sleeps.front());
}

}  // namespace

TEST(Pacing, AdjustTimeFromTheBufferedFrames) {
  struct Case {
    uint32_t target, interval, buffered, rate;
    int32_t out;
  } cases[] = {
      {8, 40, 6, 25, 3},     {5, 40, 6, 25, -1},  {8, 250, 6, 4, -250},  // fewer than 5 fps: -I
      {6, 40, 6, 25, 0},     {6, 0, 7, 0, -1},    {6, 0, 5, 25, 1},       // 0 counts as 40 ms, 25 fps
      {20, 40, 0, 25, 32},   {0, 40, 20, 25, -32}, {1, 20, 2, 50, -1},    // |e| below 25: one step
      {30, 40, 0, 50, 96},   {0, 1000, 3, 1, -4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Player_CalcAdjustTime(c.target, c.interval, c.buffered, c.rate), c.out)
        << c.target << " " << c.interval << " " << c.buffered << " " << c.rate;
}

TEST(Pacing, CorrectTimeOfTheNetworkAdjustment) {
  LogCapture log;
  NET_ADJUST_S adjust;
  adjust.lPort = 3;
  adjust.ulMaxCacheFrameNum = 10;
  adjust.ulMaxCorrectTime = 20;
  adjust.ulMinCorrectTime = 2;
  struct Case {
    uint32_t buffered, hoped;
    int32_t out;
  } cases[] = {{25, 6, -20}, {21, 6, -20}, {20, 6, -20}, {15, 6, -11}, {11, 6, -3},
               {10, 6, -2},  {7, 6, -2},   {6, 6, 0},    {2, 6, 2},    {0, 6, 2}};
  for (const Case& c : cases) EXPECT_EQ(Player_CalcCorrectTime(&adjust, c.buffered, c.hoped), c.out) << c.buffered;
  EXPECT_EQ(Player_CalcCorrectTime(&adjust, 3, 0), 0);
  EXPECT_TRUE(LogCapture::Contains("Port[003] ulHopeBufNum is 0, now change to [4]."));
  adjust.ulMaxCacheFrameNum = 0;  // no threshold: everything buffered is too much
  EXPECT_EQ(Player_CalcCorrectTime(&adjust, 1, 6), -20);
}

TEST_F(RenderTest, DecodeWaitTable) {
  UseVirtualClock();
  m_rec->ulStreamKind = 2;  // RTP
  struct Case {
    const char* what;
    uint32_t fluency, hoped, rate, interval, frames, queued, speedMode;
    float speed;
    uint32_t playing;
    int64_t elapsed;
    int32_t sleep;    // -1: none
    uint32_t catchUp;
  } cases[] = {
      {"mode 1 on target", 1, 6, 25, 40, 4, 2, 2, 1.0f, 0, 10, 30, 0},
      {"playing, 2 queued", 1, 6, 25, 40, 4, 2, 2, 1.0f, 1, 10, 30, 0},
      {"playing, 1 queued", 1, 6, 25, 40, 5, 1, 2, 1.0f, 1, 10, 29, 0},
      {"playing, 3 queued", 1, 6, 25, 40, 3, 3, 2, 1.0f, 1, 10, 31, 0},
      {"playing, 4 queued", 1, 6, 25, 40, 2, 4, 2, 1.0f, 1, 10, 32, 0},
      {"too few buffered", 1, 6, 25, 40, 0, 1, 2, 1.0f, 0, 10, 38, 0},
      {"hoped scaled to 50 fps", 1, 6, 50, 20, 10, 2, 2, 1.0f, 0, 5, 15, 0},
      {"twice as fast", 1, 6, 25, 40, 4, 2, 3, 0.5f, 0, 10, 10, 0},
      {"four times slower", 1, 6, 25, 40, 4, 2, 0, 4.0f, 0, 10, 150, 0},
      {"mode 3 halves the target", 3, 6, 25, 40, 2, 1, 2, 1.0f, 0, 10, 30, 0},
      {"mode 4", 4, 6, 25, 40, 5, 1, 2, 1.0f, 0, 10, 39, 0},
      {"mode 0 never waits", 0, 6, 25, 40, 4, 2, 2, 1.0f, 0, 10, -1, 0},
      {"mode 0 catches up", 0, 6, 25, 40, 20, 1, 2, 1.0f, 0, 10, -1, 1},
      {"mode 3 catches up", 3, 6, 25, 40, 20, 1, 2, 1.0f, 0, 10, -1, 1},
      {"a backlog under 500 ms", 0, 6, 25, 40, 18, 1, 2, 1.0f, 0, 10, -1, 0},
      {"a backlog of exactly 500 ms", 0, 6, 20, 50, 14, 1, 2, 1.0f, 0, 10, -1, 0},
      {"mode 1 never catches up", 1, 6, 25, 40, 40, 1, 2, 1.0f, 0, 10, -1, 0},
      {"1 fps: waits 999, not 0", 1, 6, 1, 1000, 0, 0, 2, 1.0f, 0, 0, 999, 0},
      {"waits below 1 ms are skipped", 1, 6, 25, 40, 4, 2, 2, 1.0f, 0, 40, -1, 0},
      {"a clock step back waits the correction", 1, 6, 25, 40, 6, 2, 2, 1.0f, 0, -50, -1, 0},
      {"network adjustment", 6, 6, 25, 40, 0, 1, 2, 1.0f, 0, 10, 35, 0},
      {"network adjustment off in fast play", 6, 6, 25, 40, 0, 1, 3, 0.5f, 0, 10, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPacing(c.fluency, c.rate, c.interval, c.frames, c.queued, c.speedMode, c.speed);
    m_rec->ulHopeBufferNum = c.hoped;
    m_rec->ulPlaying = c.playing;
    m_rec->ulCatchUp = 1 - c.catchUp;
    uint64_t start = g_now;
    m_rec->ullLastDecodeTime = uint64_t(int64_t(start) - c.elapsed);
    g_sleeps.clear();
    Player_WaitForDecodeTime(m_rec);
    EXPECT_EQ(OnlySleep(), c.sleep);
    bool untouched = c.fluency == PLAYER_PICTURE_NETADJUST && c.speedMode != PLAYER_SPEED_NORMAL;
    if (!untouched) {
      EXPECT_EQ(m_rec->ulCatchUp.load(), c.catchUp);
      EXPECT_EQ(m_rec->ullLastDecodeTime, g_now.load()) << "the time after the wait";
    } else {
      EXPECT_EQ(m_rec->ullLastDecodeTime, uint64_t(int64_t(start) - c.elapsed));
    }
  }
  EXPECT_TRUE(LogCapture::Contains("Player_WaitForDecodeTime Warning, Used Time:[-50] < 0."));

  // Pictures the host takes over (decoded-video callback without continue) are not shown, so
  // the pictures waiting say nothing about the wait.
  SetPacing(1, 25, 40, 5, 1, 2, 1.0f);
  ASSERT_EQ(Player_SetDecodeVideoMediaDataCB(m_port, [](uint32_t, void*, uintptr_t, uint32_t) {}, 0, 0), 0u);
  for (uint32_t playing : {1u, 0u}) {
    m_rec->ulPlaying = playing;
    m_rec->ullLastDecodeTime = g_now - 10;
    g_sleeps.clear();
    Player_WaitForDecodeTime(m_rec);
    EXPECT_EQ(OnlySleep(), 30);
  }
}

TEST_F(RenderTest, RenderWaitTable) {
  UseVirtualClock();
  struct Case {
    const char* what;
    uint32_t fluency, state, rate, interval, frames, queued, speedMode;
    float speed;
    uint32_t shortWait;
    int64_t elapsed;
    int32_t sleep;
  } cases[] = {
      {"mode 0 polls", 0, PORT_STATE_IDLE, 25, 40, 0, 1, 2, 1.0f, 0, 15, 5},
      {"mode 6 polls", 6, PORT_STATE_NET_STREAM, 25, 40, 0, 1, 2, 1.0f, 0, 15, 5},
      {"caller-fed pictures", 1, PORT_STATE_IDLE, 25, 40, 0, 1, 2, 1.0f, 0, 15, 25},
      {"none waiting: 10 more", 1, PORT_STATE_IDLE, 25, 40, 0, 0, 2, 1.0f, 0, 15, 35},
      {"no more than 60", 1, PORT_STATE_IDLE, 1, 1000, 0, 1, 2, 1.0f, 0, 0, 60},
      {"stream, few buffered", 1, PORT_STATE_NET_STREAM, 25, 40, 0, 1, 2, 1.0f, 0, 15, 26},
      {"stream, 2 queued", 1, PORT_STATE_NET_STREAM, 25, 40, 10, 2, 2, 1.0f, 0, 15, 24},
      {"stream, 3 queued", 1, PORT_STATE_INPUT_STREAM, 25, 40, 10, 3, 2, 1.0f, 0, 15, 23},
      {"stream, 4 queued", 1, PORT_STATE_INPUT_STREAM, 25, 40, 10, 4, 2, 1.0f, 0, 15, 22},
      {"twice as fast", 1, PORT_STATE_NET_STREAM, 25, 40, 0, 1, 3, 0.5f, 0, 5, 15},
      {"twice as fast, rate unknown", 1, PORT_STATE_NET_STREAM, 0, 40, 0, 1, 3, 0.5f, 0, 5, 15},
      {"sixteen times: at least 5", 1, PORT_STATE_NET_STREAM, 25, 40, 0, 1, 6, 0.0625f, 0, 0, 5},
      {"starved with frames waiting", 1, PORT_STATE_NET_STREAM, 25, 40, 3, 0, 2, 1.0f, 1, 15, 10},
      {"starved, nothing waiting", 1, PORT_STATE_IDLE, 25, 40, 0, 1, 2, 1.0f, 1, 15, 25},
      {"mode 4, too few", 4, PORT_STATE_IDLE, 25, 40, 0, 1, 2, 1.0f, 0, 15, 33},
      {"mode 4, too many: -2", 4, PORT_STATE_IDLE, 25, 40, 9, 1, 2, 1.0f, 0, 15, 23},
      {"mode 4 ignores starvation", 4, PORT_STATE_IDLE, 25, 40, 6, 0, 2, 1.0f, 1, 15, 25},
      {"mode 3", 3, PORT_STATE_IDLE, 25, 40, 0, 2, 2, 1.0f, 0, 45, -1},
      {"a clock step back", 1, PORT_STATE_IDLE, 25, 40, 0, 1, 2, 1.0f, 0, -5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPacing(c.fluency, c.rate, c.interval, c.frames, c.queued, c.speedMode, c.speed);
    m_rec->enState = c.state;
    uint32_t shortWait = c.shortWait;
    uint64_t last = uint64_t(int64_t(g_now.load()) - c.elapsed), before = last;
    g_sleeps.clear();
    Player_WaitForRenderTime(m_rec, &shortWait, &last);
    EXPECT_EQ(OnlySleep(), c.sleep);
    if (c.fluency == 0 || c.fluency == 6) {
      EXPECT_EQ(last, before) << "polling keeps the last render time";
    } else {
      EXPECT_EQ(last, g_now.load());
    }
    if (c.shortWait && c.frames && c.fluency != 4) {
      EXPECT_EQ(shortWait, 0u);
    }
  }
  EXPECT_TRUE(LogCapture::Contains("Render Thread Warning, Used Time:[-5] < 0."));
}

TEST_F(RenderTest, FluencyValues) {
  struct Case {
    uint32_t value, rc, mode, hoped;
  } cases[] = {{0, 0, 0, 6}, {1, 0, 1, 6}, {2, 0, 0, 6}, {3, 0, 3, 2}, {5, 0, 1, 2},
               {4, 0, 4, 6}, {6, 0, 6, 6}, {7, 23, 6, 6}, {100, 23, 6, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(Player_SetPictureFluency(m_port, c.value), c.rc) << c.value;
    EXPECT_EQ(m_rec->ulFluency, c.mode) << c.value;
    EXPECT_EQ(m_rec->ulHopeBufferNum, c.hoped) << c.value << " (5 keeps the count)";
  }
  EXPECT_EQ(Player_SetPictureFluency(511, 1), uint32_t(PLAYER_ERR_NO_PORT));
}

TEST_F(RenderTest, SpeedModes) {
  EXPECT_EQ(Player_SpeedPlay(m_port, 3), uint32_t(PLAYER_ERR_NOT_SUPPORT)) << "no stream open";
  EXPECT_TRUE(LogCapture::Contains("This Port Not support Speed Play, Error:[0x7]."));
  m_rec->enState = PORT_STATE_NET_STREAM;
  struct Case {
    uint32_t mode, rate, fromSps, rc;
    float factor;
    uint32_t control, storedMode;
  } cases[] = {
      {0, 25, 0, 0, 4.0f, 1, 0},        {3, 25, 0, 0, 0.5f, 1, 3},       {34, 25, 0, 0, 0.03125f, 1, 34},
      {13, 25, 0, 0, 1.0f, 1, 13},      {11, 30, 0, 0, 30.0f, 4, 11},    {10, 30, 0, 0, 15.0f, 4, 10},
      {9, 30, 1, 0, 7.5f, 4, 9},        {32, 32, 1, 0, 0.125f, 4, 32},   {26, 25, 0, 0, 0.78125f, 4, 26},
      {11, 0, 0, 0, 25.0f, 4, 11},      // a rate not known yet counts as 25, not 0
      {23, 25, 0, 0, 25.0f, 4, 11},     // 22 to 24 change nothing
      {25, 25, 0, 7, 25.0f, 4, 11},     {36, 25, 0, 2, 25.0f, 4, 11},
  };
  for (const Case& c : cases) {
    m_rec->ulFrameRate = c.rate;
    m_rec->ulRateFromSps = c.fromSps;
    EXPECT_EQ(Player_SpeedPlay(m_port, c.mode), c.rc) << c.mode;
    EXPECT_FLOAT_EQ(m_rec->fSpeed, c.factor) << c.mode;
    EXPECT_EQ(m_rec->ulFrameControl, c.control) << c.mode;
    EXPECT_EQ(m_rec->ulSpeedMode, c.storedMode) << c.mode;
  }
  EXPECT_TRUE(LogCapture::Contains("Set Succeed, FrameCtrl:[4] FilePlaySpeed:[25.000000]"));
  EXPECT_TRUE(LogCapture::Contains("PlaySpeed:[25] not Support"));
  EXPECT_TRUE(LogCapture::Contains("PlaySpeed:[36] unknown"));
}

TEST_F(RenderTest, NetAdjustSettingsOnlyInFluencyMode6) {
  EXPECT_EQ(Player_SetNetAdjustParam(m_port, NET_ADJUST_MAX_DELAY, 2), 1u);
  EXPECT_TRUE(LogCapture::Contains("PicFluncy[1]!=PLAYER_PICTURE_NETADJUST[6]."));
  ASSERT_EQ(Player_SetPictureFluency(m_port, 6), 0u);
  EXPECT_EQ(Player_SetNetAdjustParam(m_port, NET_ADJUST_MAX_DELAY, 2), 0u);
  EXPECT_EQ(m_rec->stNetAdjust.ulMaxDelayTime.load(), 2u);
  EXPECT_EQ(Player_SetNetAdjustParam(m_port, 9, 2), uint32_t(PLAYER_ERR_INVALID_ARG));
}

TEST_F(RenderTest, StartAndStopPlayBindTheWindow) {
  ZQHWND wnd = NewWindow(64, 48);
  EXPECT_EQ(Player_StartPlay(511, wnd), uint32_t(PLAYER_ERR_NO_PORT));
  EXPECT_EQ(Player_SetTempWH(m_port, 10, 10), 1u);
  EXPECT_TRUE(LogCapture::Contains("Empty hDisplayDev."));
  ASSERT_EQ(Player_StartPlay(m_port, wnd), 0u);
  ASSERT_NE(m_rec->hDisplayDev, nullptr);
  uint32_t channel = m_rec->hDisplayDev->GetChannelId();
  EXPECT_EQ(m_rec->ulPlaying.load(), 1u);
  EXPECT_EQ(m_rec->stDecodedQueue.ulNodeNum, 4u);
  EXPECT_EQ(Player_SetTempWH(m_port, 10, 10), 0u);
  EXPECT_EQ(Player_StartPlay(m_port, wnd), 0u);
  EXPECT_TRUE(LogCapture::Contains("Failed, Playing Now."));

  uint32_t other = 0;
  ASSERT_EQ(Player_AllocPort(&other), 0u);
  EXPECT_EQ(Player_StartPlay(other, wnd), uint32_t(PLAYER_ERR_CREATE_DISPLAY)) << "the window plays already";
  EXPECT_TRUE(LogCapture::Contains("Video_CreateDisplayDec Failed."));
  EXPECT_EQ(Player_GetPort(other)->ulPlaying.load(), 0u);

  ASSERT_EQ(Player_StopPlay(m_port), 0u);
  EXPECT_EQ(m_rec->hDisplayDev, nullptr);
  EXPECT_EQ(m_rec->hWnd.load(), 0u);
  EXPECT_NE(m_rec->stDecodedQueue.pstRead, nullptr) << "the queue stays for the stream";
  ASSERT_EQ(Player_StartPlay(other, wnd), 0u);
  EXPECT_EQ(Player_GetPort(other)->hDisplayDev->GetChannelId(), channel);
  Player_FreePort(other);  // stops play first
  EXPECT_EQ(Player_StopPlay(m_port), 0u) << "stopping twice";
}

namespace {

std::mutex g_msgLock;
std::vector<uint32_t> g_codes;
void CollectRunMsg(uint32_t, void* body) {
  std::lock_guard<std::mutex> lk(g_msgLock);
  g_codes.push_back(static_cast<REPORT_MSG_BODY_S*>(body)->ulCode);
}
size_t FirstShownCount() {
  std::lock_guard<std::mutex> lk(g_msgLock);
  return size_t(std::count(g_codes.begin(), g_codes.end(), uint32_t(REPORT_FIRST_SHOWN)));
}
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace

TEST_F(RenderTest, TheFirstShownPictureIsReportedOncePerPlay) {
  ZQHWND wnd = NewWindow(64, 48);
  ASSERT_EQ(Player_SetRunMsgCB(m_port, CollectRunMsg), 0u);
  g_codes.clear();
  m_rec->ulFirstPicDecoded = 1;
  Picture pic(64, 48, 120);
  for (size_t play = 1; play <= 2; ++play) {
    ASSERT_EQ(Player_StartPlay(m_port, wnd), 0u);
    // The decode thread's next picture (after a restart the queue has shown all it had).
    ASSERT_EQ(QUEUE_AddDecodeData(&m_rec->stDecodedQueue, &pic.frame), 0u);
    ASSERT_TRUE(WaitFor([&] { return FirstShownCount() == play; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // more pictures shown
    ASSERT_EQ(Player_StopPlay(m_port), 0u);
    EXPECT_EQ(FirstShownCount(), play);
  }
}

// ---- the render thread on the test's clock

namespace {

// Flat pictures numbered by their luma; the placeholder (luma 62) reads as -1.
uint8_t LumaOf(int id) { return uint8_t(80 + 2 * id); }
int IdOf(int green) {
  if (green < 70) return -1;
  return int(std::lround((green / 1.164 + 16 - 80) / 2));
}

// Stands in for the decode thread: queues the next picture whenever the clock passes its time,
// and notes when each picture first appears in the window.
struct Feeder {
  PLAYER_PORT_S* rec = nullptr;
  ZQHWND wnd = nullptr;
  std::vector<std::unique_ptr<Picture>> pics;
  std::vector<uint32_t> periods;  // per picture: time after the one before
  std::vector<std::function<void()>> actions;  // run when the picture is queued
  size_t next = 0;
  uint64_t due = 0;
  int lastSeen = -2;
  std::vector<std::pair<uint64_t, int>> shown;
  std::vector<uint64_t> queuedAt;  // per picture: when it was queued
  std::atomic<bool> done{false};

  void Observe() {
    Frame f = Capture(wnd);
    if (f.px.empty()) return;
    int id = IdOf(f.Channel(f.w / 2, f.h / 2, 1));
    if (id != lastSeen) shown.push_back({g_now.load(), id});
    lastSeen = id;
  }
  void Sleep(uint32_t ms) {
    Observe();
    g_now += ms;
    while (next < pics.size() && due <= g_now) {
      if (actions[next]) actions[next]();
      EXPECT_EQ(QUEUE_AddDecodeData(&rec->stDecodedQueue, &pics[next]->frame), 0u);
      queuedAt.push_back(g_now.load());
      if (++next < pics.size()) due += periods[next];
    }
    if (next == pics.size() && g_now > due + 1000) done = true;
    std::this_thread::yield();
  }
};
Feeder* g_feeder = nullptr;
void FeederSleep(uint32_t ms) { g_feeder->Sleep(ms); }

// The times between the shows of pictures first..last (ids), each shown once and in order.
std::vector<int64_t> Intervals(const Feeder& f, int first, int last) {
  std::vector<int64_t> out;
  for (size_t i = 1; i < f.shown.size(); ++i) {
    if (f.shown[i].second <= first || f.shown[i].second > last) continue;
    EXPECT_EQ(f.shown[i].second, f.shown[i - 1].second + 1) << "shown in order, none lost";
    out.push_back(int64_t(f.shown[i].first - f.shown[i - 1].first));
  }
  return out;
}

}  // namespace

class RenderClockTest : public RenderTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Plays pictures with the given periods through the render thread.
  void Play(Feeder* f, const std::vector<uint32_t>& periods, uint32_t nodes) {
    UseVirtualClock();
    ZQHWND wnd = NewWindow(80, 60);
    m_rec->ulDecodedNodeNum = nodes;
    m_rec->ulFrameRate = 25;
    m_rec->ulFrameInterval = 40;
    f->rec = m_rec;
    f->wnd = wnd;
    for (size_t i = 0; i < periods.size(); ++i) f->pics.push_back(std::make_unique<Picture>(80, 60, LumaOf(int(i))));
    f->periods = periods;
    f->actions.resize(periods.size());
    f->due = g_now + 20;
    g_feeder = f;
    Player_SetPaceSleep(FeederSleep);
    ASSERT_EQ(Player_StartPlay(m_port, wnd), 0u);
    EXPECT_TRUE(WaitFor([&] { return f->done.load(); }, 20000));
    ASSERT_EQ(Player_StopPlay(m_port), 0u);
  }
};

// A 25 fps stream of caller-fed pictures is shown 40 ms apart, with a ring of pictures and
// with a single node. The first picture is shown as soon as it is queued; the pacing then takes
// the lead of a picture it keeps over the next few, each shown at most 11 ms late.
TEST_P(RenderClockTest, Pictures25PerSecondAreShown40MsApart) {
  constexpr size_t kSettling = 5;
  Feeder f;
  Play(&f, std::vector<uint32_t>(30, 40), GetParam());
  ASSERT_GE(f.shown.size(), 2u);
  EXPECT_EQ(f.shown.front().second, -1) << "the grey start picture first";
  EXPECT_EQ(f.shown[1].second, 0);
  EXPECT_LE(f.shown[1].first - f.queuedAt[0], 2u) << "the first picture waits for no pacing";
  EXPECT_EQ(f.shown.back().second, 29);
  std::vector<int64_t> gaps = Intervals(f, 0, 29);
  for (size_t i = 0; i < gaps.size(); ++i) {
    if (i >= kSettling) {
      EXPECT_EQ(gaps[i], 40) << "picture " << i + 1;
    } else {
      EXPECT_GE(gaps[i], 40) << "picture " << i + 1;
      EXPECT_LE(gaps[i], 51) << "picture " << i + 1;
    }
  }
}

// After a speed change the pictures of the faster stream are shown at its pace.
TEST_P(RenderClockTest, FastPlayFollowsTheSpeed) {
  Feeder f;
  std::vector<uint32_t> periods;
  for (int i = 0; i < 60; ++i) periods.push_back(i < 20 ? 40 : i < 40 ? 20 : 10);
  m_rec->enState = PORT_STATE_INPUT_STREAM;
  f.actions.resize(periods.size());
  f.actions[20] = [this] { EXPECT_EQ(Player_SpeedPlay(m_port, 3), 0u); };  // twice as fast
  f.actions[40] = [this] { EXPECT_EQ(Player_SpeedPlay(m_port, 4), 0u); };  // four times
  Play(&f, periods, GetParam());
  ASSERT_GE(f.shown.size(), 2u);
  EXPECT_EQ(f.shown.back().second, 59);
  // Normal speed: a little over 40 while fewer pictures wait than hoped.
  // A change of pace may cover a waiting picture; between the changes none is lost.
  for (int64_t gap : Intervals(f, 5, 17)) EXPECT_EQ(gap, 41);
  for (int64_t gap : Intervals(f, 26, 37)) EXPECT_EQ(gap, 20);
  for (int64_t gap : Intervals(f, 46, 59)) EXPECT_EQ(gap, 10);
}

INSTANTIATE_TEST_SUITE_P(Nodes, RenderClockTest, ::testing::Values(4u, 1u));

// ---- reverse play

TEST_F(RenderTest, ReverseFlagMakesTheCachesAndAsksForANewDecoder) {
  EXPECT_EQ(Player_SetReverseFlag(511, 1), uint32_t(PLAYER_ERR_NO_PORT));
  EXPECT_TRUE(LogCapture::Contains("Get port[511] fail"));
  size_t before = YWP_HeapLiveBlocks();
  ASSERT_EQ(Player_SetReverseFlag(m_port, 1), 0u);
  EXPECT_EQ(YWP_HeapLiveBlocks(), before + 2);
  EXPECT_NE(m_rec->stReverseA.pucBuf, nullptr);
  EXPECT_NE(m_rec->stReverseB.pucBuf, nullptr);
  EXPECT_EQ(m_rec->ulReverse.load(), 1u);
  EXPECT_EQ(m_rec->ulReverseChanged.load(), 1u);
  m_rec->ulReverseChanged = 0;  // the decoder was rebuilt
  ASSERT_EQ(Player_SetReverseFlag(m_port, 1), 0u);
  EXPECT_EQ(m_rec->ulReverseChanged.load(), 0u) << "no change, no rebuild";
  EXPECT_EQ(YWP_HeapLiveBlocks(), before + 2) << "the caches are kept";
  ASSERT_EQ(Player_SetReverseFlag(m_port, 0), 0u);
  EXPECT_EQ(m_rec->ulReverseChanged.load(), 1u);
  EXPECT_EQ(m_rec->ulReverse.load(), 0u);
}

namespace {

std::string Fed(const PLAYER_REVERSE_INPUT_S& in) {
  return std::string(reinterpret_cast<const char*>(in.pucData), in.ulLen) + (in.ulReset ? "+reset" : "");
}

}  // namespace

// A reversed group of pictures: the frame that starts it is held back until the frame that
// ends it arrives; then the held one is decoded with a reset and the last one after it.
TEST_F(RenderTest, ReversePlayHoldsFramesAndDecodesThemInOrder) {
  ASSERT_EQ(Player_SetReverseFlag(m_port, 1), 0u);
  struct Step {
    std::string data;
    uint32_t offset, ucodeSet, ucode, cached;
    std::vector<std::string> fed;  // what the decoder is given, in order
  } steps[] = {
      {"..held", 2, 1, 0x00, PLAYER_ERR_INNER_REVERSE_CACHED, {}},
      {"plain", 0, 1, 0x50, 0, {"plain+reset"}},
      {"kept", 0, 1, 0x58, 0, {"kept"}},           // bit 3: no reset
      {"low", 0, 1, 0x08, 0, {"low"}},             // below 64 but bit 3 set: not held
      {"nosei", 0, 0, 0x00, 0, {"nosei+reset"}},  // no u-code: decoded as it comes
      {"release", 0, 1, 0xC0, 0, {"held+reset", "release"}},
      {"again", 0, 1, 0xFF, 0, {"held+reset", "again"}},  // the held frame stays in its cache
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.data);
    std::vector<uint8_t> bytes(s.data.begin(), s.data.end());
    m_rec->pucFrame = bytes.data();
    m_rec->ulFrameLen = uint32_t(bytes.size());
    m_rec->ulFrameStartOffset = s.offset;
    m_rec->lFrameType = 1;
    EXPECT_EQ(Player_CacheReverse(m_rec, s.ucodeSet, s.ucode), s.cached);
    if (s.cached) continue;
    std::vector<std::string> fed;
    do {
      PLAYER_REVERSE_INPUT_S in{};
      Player_ReverseDecodeInput(m_rec, s.ucodeSet ? s.ucode : 0, &in);
      fed.push_back(Fed(in));
    } while (m_rec->ulReverseStep);  // the decode thread goes straight on while a step is pending
    EXPECT_EQ(fed, s.fed);
  }
  m_rec->pucFrame = nullptr;

  // A frame larger than its cache is decoded in stream order rather than lost.
  std::vector<uint8_t> huge(PLAYER_REVERSE_CACHE_SIZE + 1, 'x');
  m_rec->pucFrame = huge.data();
  m_rec->ulFrameLen = uint32_t(huge.size());
  m_rec->ulFrameStartOffset = 0;
  EXPECT_EQ(Player_CacheReverse(m_rec, 1, 0x00), 0u);
  EXPECT_TRUE(LogCapture::Contains("Reverse Frame Too Big"));
  m_rec->pucFrame = nullptr;
}

// ---- a pane to look at

namespace {

// What a host draws over the picture: a drawing object with its label.
void HostDrawing(ZQHWND, ZQHDC dc, uintptr_t, PLAYER_DRAW_INFO_S*) {
  ZQDC_SelectPen(dc, ZQPEN{ZQ_PS_SOLID, 3, ZQ_RGB(255, 255, 0)});
  ZQDC_SelectBrush(dc, ZQBRUSH{ZQ_BS_NULL, 0});
  ZQDC_Rectangle(dc, 380, 120, 600, 300);
  ZQDC_DrawString(dc, "Arial", 18, 0xFFFFFF00, 384, 96, "Area 1");
}

}  // namespace

// A playing pane with a picture kept to its aspect ratio, the display-delay text in the bar and
// the host's drawing, written for a person to look at.
TEST_F(RenderTest, PictureOfARenderedPane) {
  ZQHWND wnd = NewWindow(640, 480);
  Picture pic(Ffmpeg("smptebars=size=1280x720", "", "yuv420p"), 1280, 720);
  ASSERT_TRUE(pic.Ok()) << "ffmpeg missing?";
  {
    std::lock_guard<std::mutex> lk(m_rec->oPlaySetLock);
    m_rec->ulRenderScale = RENDER_SCALE_ASPECT;
  }
  ASSERT_EQ(Player_StartPlay(m_port, wnd), 0u);
  ASSERT_EQ(Video_SetDrawCallBack(m_rec->hDisplayDev, HostDrawing, 0), 0u);
  pic.frame.aulSideData[VIDEO_SIDE_DELAY_TEXT] = 1;
  pic.frame.aulSideData[VIDEO_SIDE_TIME] = YWP_WallMsTag() - 87;
  ASSERT_EQ(QUEUE_AddDecodeData(&m_rec->stDecodedQueue, &pic.frame), 0u);
  // The picture (60 rows of bar above it) with the drawing on it.
  auto shown = [&] {
    Frame f = Capture(wnd);
    return f.Channel(20, 240, 1) > 150 && f.At(380, 60 + 200) == 0xFFFF00;
  };
  ASSERT_TRUE(WaitFor(shown));
  ASSERT_EQ(Player_StopPlay(m_port), 0u);
  Frame f = Capture(wnd);
  EXPECT_TRUE(AllOf(f, {200, 0, 640, 60}, 0x000000)) << "the bar right of the delay text";
  EXPECT_TRUE(AllOf(f, {0, 420, 640, 480}, 0x000000));
  int red = 0;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 200; ++x) red += f.Channel(x, y, 2) > 200 && f.Channel(x, y, 1) < 60;
  EXPECT_GT(red, 200) << "the delay text";
  const char* dir = getenv("CORVEX_BINARY_DIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/zqplayer_rendered_pane.png";
  ASSERT_TRUE(plat::WritePng(path, f.px.data(), f.w, f.h, f.w * 4));
  std::cout << "rendered pane: " << path << "\n";
}
