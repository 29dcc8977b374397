// Record files through the exports: their names, splits, run messages and the file list, with
// the wall clock and the monotonic clock in the test's hands (TZ=UTC). Frames are whole
// Annex-B access units fed to an input stream.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "../media_tools.h"
#include "record_fixture.h"
#include "core/player_manager.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "record/module_file.h"
#include "record/module_mp4.h"

namespace fs = std::filesystem;

namespace {

// ---- clocks: the wall clock stands still where the test puts it; the monotonic clock runs,
// and jumps forward when the test says.
std::atomic<int64_t> g_wallSec{0};
std::atomic<uint64_t> g_monoSkip{0};
uint64_t RealMono() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}
uint64_t TestMono() { return RealMono() + g_monoSkip.load(); }
plat::WallTime TestWall() { return {g_wallSec.load(), 0}; }
const plat::ClockSource kClocks{TestMono, TestWall};

constexpr int64_t k20240501_100000 = 1714557600;

// ---- run messages of recording
struct Msg {
  uint32_t code;
  std::string text;
  bool operator==(const Msg& o) const { return code == o.code && text == o.text; }
};
void PrintTo(const Msg& m, std::ostream* os) { *os << m.code << " " << m.text; }
std::mutex g_lock;
std::condition_variable g_cv;
std::vector<Msg> g_msgs;
void OnRunMsg(uint32_t type, void* body) {
  if (type != REPORT_TYPE_RECORD) return;
  auto* b = static_cast<REPORT_MSG_BODY_S*>(body);
  std::lock_guard<std::mutex> lk(g_lock);
  g_msgs.push_back({b->ulCode, reinterpret_cast<const char*>(b->aucValue)});
  g_cv.notify_all();
}
std::vector<Msg> WaitMsgs(size_t n) {
  std::unique_lock<std::mutex> lk(g_lock);
  g_cv.wait_for(lk, std::chrono::seconds(20), [&] { return g_msgs.size() >= n; });
  return g_msgs;
}

// ---- clips, made once with ffmpeg: access units with delimiters, key frame every 5
struct Clips {
  MediaDir dir;
  std::vector<Bytes> h264, h264Big, h265, h264Heavy;
  Clips() {
    auto make = [&](const std::string& name, const std::string& src, const std::string& enc, bool h265) {
      std::string f = dir / name;
      dir.Run("ffmpeg -v error -y -f lavfi -i " + src + " -frames:v 10 " + enc + " -f " + (h265 ? "hevc" : "h264") +
              " " + f);
      return SplitAccessUnits(ReadBytes(f), h265);
    };
    const std::string x264 = "-c:v libx264 -preset ultrafast -bf 0 -g 5 -x264-params aud=1";
    h264 = make("a.h264", "testsrc=size=160x120:rate=25", x264, false);
    h264Big = make("b.h264", "testsrc=size=176x144:rate=25", x264, false);
    h265 = make("c.h265", "testsrc=size=160x120:rate=25",
                "-c:v libx265 -preset ultrafast -x265-params bframes=0:keyint=5:open-gop=0:aud=1:log-level=error", true);
    // x265 marks its key frames IDR_N_LP; a stream without leading pictures may call them
    // IDR_W_RADL as well, the kind whole-frame input is recognised by.
    for (Bytes& au : h265)
      for (size_t i = 0; i + 4 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && au[i + 3] == 0x28) au[i + 3] = 0x26;
    // Noise coded losslessly: above 100 kB a frame.
    std::string heavy = dir / "d.h264";
    dir.Run("ffmpeg -v error -y -f lavfi -i 'nullsrc=size=320x240:rate=25,geq=random(1)*255:128:128' -frames:v 120 " +
            x264 + " -qp 0 -f h264 " + heavy);
    h264Heavy = SplitAccessUnits(ReadBytes(heavy), false);
  }
};
const Clips& GetClips() {
  static Clips clips;
  return clips;
}

class RecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    GetClips();
    g_wallSec = k20240501_100000;
    g_monoSkip = 0;
    plat::SetClockSource(&kClocks);
    ASSERT_EQ(ZQPlayer_Init(), 1);
    // A global run-message callback stays for the process's life: it is added once.
    static const int32_t s_lCallbackAdded = ZQPlayer_SetPlayerRunMsgCB(OnRunMsg);
    ASSERT_EQ(s_lCallbackAdded, 1);
    {
      std::lock_guard<std::mutex> lk(g_lock);
      g_msgs.clear();
    }
    ASSERT_EQ(ZQPlayer_AllocPort(&m_port), 1);
    ASSERT_EQ(ZQPlayer_OpenInputStream(m_port, 0, 0, 0), 1);
  }
  void TearDown() override {
    ZQPlayer_FreePort(m_port);
    ZQPlayer_Cleanup();
    plat::SetClockSource(nullptr);
  }
  void Feed(const std::vector<Bytes>& aus) {
    for (const Bytes& au : aus) ASSERT_EQ(ZQPlayer_InputMediaData(m_port, au.data(), uint32_t(au.size())), 1);
    record_test::WaitDrained(m_port);
  }
  std::string D(const std::string& rel) const { return m_dir.Path() + "/" + rel; }

  MediaDir m_dir;
  uint32_t m_port = 0;
};

// One recording: its steps, then what it must have made.
struct Segment {
  const std::vector<Bytes> Clips::*clip;
  int64_t wallAdvance;  // seconds, before the clip
  uint64_t monoAdvance;
};
struct NameCase {
  const char* what;
  std::string path;  // relative to the test folder
  uint32_t type;
  std::vector<std::string> existing;  // files made first
  uint32_t splitMinutes, splitMB;
  std::vector<Segment> segments;
  int64_t stopAdvance;
  std::vector<Msg> msgs;  // names relative to the folder
};

const std::vector<Bytes> Clips::*const kSmall = &Clips::h264;

}  // namespace

TEST_F(RecordFiles, NamesSplitsAndMessages) {
  LogCapture log;
  const std::vector<NameCase> cases = {
      {"type 2: start and end time", "rec/cam1.mp4", 2, {}, 0, 0, {{kSmall, 0, 0}}, 330,
       {{268, "rec/cam1_S20240501100000_E20240501100530.mp4"}}},
      {"type 0 split each minute", "rec/cam1.mp4", 0, {}, 1, 0,
       {{kSmall, 0, 0}, {kSmall, 61, 61000}, {kSmall, 61, 61000}}, 30,
       {{270, "rec/cam1.mp4"}, {270, "rec/cam1_part1.mp4"}, {268, "rec/cam1_part2.mp4"}}},
      {"upper-case extension stays", "cam1.MP4", 0, {}, 0, 0, {{kSmall, 0, 0}}, 0, {{268, "cam1.MP4.mp4"}}},
      {"type 8: taken working and final names", "x.mp4", 8,
       {"x_S20240501100000.temp", "x_S20240501100000_E20240501100000.mp4"}, 0, 0, {{kSmall, 0, 0}}, 0,
       {{268, "x_S20240501100000_E20240501100000(1).mp4"}}},
      {"folder with a bracket", "Videos (old)/cam.mp4", 8, {"Videos (old)/cam_S20240501100000.temp"}, 0, 0,
       {{kSmall, 0, 0}}, 0, {{268, "Videos (old)/cam_S20240501100000_E20240501100000.mp4"}}},
      {"a second type-0 recording to one name", "cam1.mp4", 0, {"cam1.mp4"}, 0, 0, {{kSmall, 0, 0}}, 0,
       {{268, "cam1(1).mp4"}}},
      {"a leftover working file", "left.mp4", 0, {"left.temp"}, 0, 0, {{kSmall, 0, 0}}, 0, {{268, "left.mp4"}}},
      {"a step of the wall clock does not split", "ntp.mp4", 0, {}, 1, 0, {{kSmall, 0, 0}, {kSmall, 3600, 0}}, 0,
       {{268, "ntp.mp4"}}},
      {"type 5 sound only keeps its name", "snd.mp4", 5, {}, 1, 0, {{kSmall, 0, 0}, {kSmall, 61, 61000}}, 0,
       {{268, "snd.mp4"}}},
      {"10 MB splits at key frames", "big.mp4", 0, {}, 0, 10, {{&Clips::h264Heavy, 0, 0}}, 0,
       {{270, "big.mp4"}, {268, "big_part1.mp4"}}},
      {"a codec change splits", "codec.mp4", 12, {}, 0, 0, {{kSmall, 0, 0}, {&Clips::h265, 1, 0}}, 0,
       {{270, "codec_S20240501100000_E20240501100001.mp4"}, {268, "codec_S20240501100001_E20240501100001.mp4"}}},
      {"a picture size change does not", "size.mp4", 0, {}, 0, 0, {{kSmall, 0, 0}, {&Clips::h264Big, 0, 0}}, 0,
       {{268, "size.mp4"}}},
      {"type 1 leaves an empty TS file", "ts.mp4", 1, {}, 0, 0, {{kSmall, 0, 0}}, 0, {{268, "ts.ts"}}},
  };
  const Clips& clips = GetClips();
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : c.existing) {
      fs::create_directories(fs::path(D(f)).parent_path());
      WriteBytes(D(f), Bytes(100000, 0xEE));  // a leftover is longer than a short recording
    }
    g_wallSec = k20240501_100000;
    {
      std::lock_guard<std::mutex> lk(g_lock);
      g_msgs.clear();
    }
    if (c.splitMinutes) {
      ASSERT_EQ(ZQPlayer_SetRecordDivByTime(m_port, c.splitMinutes), 1);
    }
    if (c.splitMB) {
      ASSERT_EQ(ZQPlayer_SetRecordSize(m_port, c.splitMB), 1);
    }
    char ext[8] = {};
    ASSERT_EQ(ZQPlayer_StartRecord(m_port, D(c.path).c_str(), c.type, ext), 1);
    for (const Segment& s : c.segments) {
      g_wallSec += s.wallAdvance;
      g_monoSkip += s.monoAdvance;
      if (c.type != 1) {
        Feed(clips.*s.clip);
        continue;
      }
      // A TS recording's thread ends at the first frame, leaving the record queue as it is.
      for (const Bytes& au : clips.*s.clip) ASSERT_EQ(ZQPlayer_InputMediaData(m_port, au.data(), uint32_t(au.size())), 1);
      for (int i = 0; i < 500 && !LogCapture::Contains("Not Support TS Format"); ++i) plat::SleepMs(10);
    }
    g_wallSec += c.stopAdvance;
    ASSERT_EQ(ZQPlayer_StopRecord(m_port), 1);
    std::vector<Msg> want;
    for (const Msg& m : c.msgs) want.push_back({m.code, D(m.text)});
    EXPECT_EQ(WaitMsgs(want.size()), want);
    for (const Msg& m : want) {
      ASSERT_TRUE(fs::exists(m.text)) << m.text;
      if (c.type == 1) {
        EXPECT_TRUE(LogCapture::Contains("Not Support TS Format"));
        EXPECT_EQ(fs::file_size(m.text), 0u);
        continue;
      }
      if (c.type == 5) continue;  // the clips carry no sound
      EXPECT_EQ(RunCommand("ffmpeg -v error -xerror -i '" + m.text + "' -f null -"), 0) << m.text;
    }
    if (c.path == "left.mp4") {
      EXPECT_LT(fs::file_size(D("left.mp4")), 100000u) << "the leftover's tail kept";
    }
    for (const std::string& f : c.existing) {
      if (f.find(".temp") == std::string::npos) {
        EXPECT_EQ(fs::file_size(D(f)), 100000u) << "replaced: " << f;
      }
    }
    // Every finished file is in the port's list, the last one last.
    FILES_NAME_INFO_S info{};
    ASSERT_EQ(ZQPlayer_GetRecordFiles(m_port, &info, 1), 1);
    EXPECT_EQ(info.pstFileNameList->szFileName, want.back().text);
    // The splits were cleared for the next case.
    ASSERT_EQ(ZQPlayer_SetRecordSize(m_port, 4000), 1);
  }
}

TEST_F(RecordFiles, StartChecksAndQueries) {
  LogCapture log;
  char ext[8] = {};
  std::string tooLong = D(std::string(250 - D("").size() - 4, 'n') + ".mp4");
  ASSERT_EQ(tooLong.size(), 250u);
  struct Bad {
    const char* what;
    std::string path;
    uint32_t type;
    uint32_t error;
  };
  const Bad bad[] = {
      {"AVI types", D("a.avi"), 14, 262},
      {"unknown type", D("u.mp4"), 21, 327},
      {"a name that would pass 255 characters", tooLong, 2, 322},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(ZQPlayer_StartRecord(m_port, b.path.c_str(), b.type, ext), 0);
    EXPECT_EQ(ZQPlayer_GetLastError(), b.error);
    uint32_t state = 9;
    ASSERT_EQ(ZQPlayer_GetRecordStatus(m_port, &state), 1);
    EXPECT_EQ(state, 0u);
  }
  EXPECT_EQ(ZQPlayer_StartRecord(m_port, nullptr, 0, ext), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 22u);
  FILES_NAME_INFO_S info{};
  EXPECT_EQ(ZQPlayer_GetRecordFiles(m_port, &info, 0), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 323u);

  // The name is logged only without a per-cent sign.
  ASSERT_EQ(ZQPlayer_StartRecord(m_port, D("p%d.mp4").c_str(), 0, ext), 1);
  EXPECT_TRUE(LogCapture::Contains("FileName Contains percentage sign."));
  EXPECT_FALSE(LogCapture::Contains("p%d"));
  EXPECT_EQ(ZQPlayer_StartRecord(m_port, D("again.mp4").c_str(), 0, ext), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 537u);
  // The record port (a port of the table) goes only with its recording.
  uint32_t recordPort = Player_GetPort(m_port)->pstRecordPort->ulPort;
  ZQPlayer_FreePort(recordPort);
  ASSERT_NE(Player_GetPort(recordPort), nullptr);
  uint64_t size = 77;
  Feed(GetClips().h264);
  ASSERT_EQ(ZQPlayer_GetRecordFileSize(m_port, &size), 1);
  EXPECT_GT(size, 0u);
  char name[256] = "at ";
  ASSERT_EQ(ZQPlayer_StopRecordEx(m_port, name), 1);
  EXPECT_EQ(std::string(name), "at " + D("p%d.mp4"));
  ASSERT_EQ(ZQPlayer_GetRecordFileSize(m_port, &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Player_GetPort(recordPort), nullptr);

  // Split settings: one rule at a time, within their ranges.
  for (uint32_t mb : {9u, 4001u}) EXPECT_EQ(ZQPlayer_SetRecordSize(m_port, mb), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 328u);
  for (uint32_t min : {0u, 61u}) EXPECT_EQ(ZQPlayer_SetRecordDivByTime(m_port, min), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 329u);
  ASSERT_EQ(ZQPlayer_SetRecordDivByTime(m_port, 5), 1);
  PLAYER_PORT_S* rec = Player_GetPort(m_port);
  EXPECT_EQ(rec->ullRecordSizeLimit, 0u);
  ASSERT_EQ(ZQPlayer_SetRecordSize(m_port, 10), 1);
  EXPECT_EQ(rec->ulRecordDivSeconds, 0u);
  EXPECT_EQ(rec->ullRecordSizeLimit, 10485760u);

  // Three files: order 0 gives the first, 1 the last, 2 them all.
  for (const char* n : {"f1.mp4", "f2.mp4"}) {
    ASSERT_EQ(ZQPlayer_StartRecord(m_port, D(n).c_str(), 0, ext), 1);
    ASSERT_EQ(ZQPlayer_StopRecord(m_port), 1);
  }
  ASSERT_EQ(ZQPlayer_GetRecordFiles(m_port, &info, 0), 1);
  EXPECT_EQ(info.ulFileNum, 1u);
  EXPECT_EQ(std::string(info.pstFileNameList->szFileName), D("p%d.mp4"));
  ASSERT_EQ(ZQPlayer_GetRecordFiles(m_port, &info, 1), 1);
  EXPECT_EQ(std::string(info.pstFileNameList->szFileName), D("f2.mp4"));
  ASSERT_EQ(ZQPlayer_GetRecordFiles(m_port, &info, 2), 1);
  ASSERT_EQ(info.ulFileNum, 3u);
  EXPECT_EQ(std::string(info.pstFileNameList->pstNext->szFileName), D("f1.mp4"));
  EXPECT_EQ(ZQPlayer_GetRecordFiles(m_port, &info, 3), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 323u);
}

TEST_F(RecordFiles, FreeingAPortWithoutAStreamEndsItsRecording) {
  // No stream to close, so freeing the port is what must stop the record thread and free its
  // record port; the thread would go on reading the freed port.
  uint32_t bare = 0;
  ASSERT_EQ(ZQPlayer_AllocPort(&bare), 1);
  char ext[8] = {};
  ASSERT_EQ(ZQPlayer_StartRecord(bare, D("bare.mp4").c_str(), 0, ext), 1);
  uint32_t recordPort = Player_GetPort(bare)->pstRecordPort->ulPort;
  ZQPlayer_FreePort(bare);
  EXPECT_EQ(Player_GetPort(bare), nullptr);
  EXPECT_EQ(Player_GetPort(recordPort), nullptr);
}

TEST_F(RecordFiles, AWriteErrorFinishesTheFileAndIsReported) {
  // Writes past the limit come back short (EFBIG) instead of killing the process.
  const Clips& clips = GetClips();
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 3 * 1024 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  char ext[8] = {};
  const std::string path = D("full.mp4");
  ASSERT_EQ(ZQPlayer_StartRecord(m_port, path.c_str(), 0, ext), 1);
  // The recording ends at the error: the record queue is not drained any more.
  for (const Bytes& au : clips.h264Heavy) ASSERT_EQ(ZQPlayer_InputMediaData(m_port, au.data(), uint32_t(au.size())), 1);
  std::vector<Msg> msgs = WaitMsgs(1);
  EXPECT_EQ(ZQPlayer_StopRecord(m_port), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_DISK_FULL));
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_GE(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], (Msg{REPORT_RECORD_WRITE_FAILED, path}));
  EXPECT_TRUE(fs::exists(path));
  plat::SleepMs(200);
  std::lock_guard<std::mutex> lk(g_lock);
  for (const Msg& m : g_msgs) EXPECT_NE(m.code, uint32_t(REPORT_RECORD_STOPPED)) << "a broken file reported as done";
}

TEST_F(RecordFiles, APacketTheRecordQueueRefusesMakesTheRecordingWaitForAKeyFrame) {
  LogCapture log;
  const Clips& clips = GetClips();
  char ext[8] = {};
  const std::string path = D("gap.mp4");
  ASSERT_EQ(ZQPlayer_StartRecord(m_port, path.c_str(), 0, ext), 1);
  PLAYER_PORT_S* recordPort = Player_GetPort(m_port)->pstRecordPort;
  {
    // The record thread stops at the record port's settings while the test holds them; the
    // decode thread goes on copying until the record queue is full.
    std::lock_guard<std::mutex> hold(recordPort->oPayloadMapLock);
    for (size_t i = 0; i < clips.h264Heavy.size() && !LogCapture::Contains("Add Packet To Record Queue Failed"); ++i)
      ASSERT_EQ(ZQPlayer_InputMediaData(m_port, clips.h264Heavy[i].data(), uint32_t(clips.h264Heavy[i].size())), 1);
    for (int i = 0; i < 500 && !LogCapture::Contains("Add Packet To Record Queue Failed"); ++i) plat::SleepMs(10);
    ASSERT_TRUE(LogCapture::Contains("Add Packet To Record Queue Failed"));
    // The rest of the fed packets are taken (and refused) too: the hole ends the copies.
    PLAYER_PORT_S* rec = Player_GetPort(m_port);
    for (int i = 0; i < 1000 && QUEUE_GetUsedSlots(&rec->stPacketQueue) != 0; ++i) plat::SleepMs(10);
  }
  record_test::WaitDrained(m_port);
  // After the hole: four pictures that need the one before them, then a key frame.
  Feed(std::vector<Bytes>(clips.h264.begin() + 1, clips.h264.end()));
  ASSERT_EQ(ZQPlayer_StopRecord(m_port), 1);
  std::string back = D("gap.h264");
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + path + " -c copy -bsf:v h264_mp4toannexb -f h264 " + back), 0);
  std::vector<Bytes> got = record_test::Slices(ReadBytes(back), 3);
  auto recorded = [&](const Bytes& au) {
    std::vector<Bytes> slice = record_test::Slices(au, 3);
    return !slice.empty() && std::find(got.begin(), got.end(), slice[0]) != got.end();
  };
  for (size_t i = 1; i < clips.h264.size(); ++i) EXPECT_EQ(recorded(clips.h264[i]), i >= 5) << "picture " << i;
}

TEST(TimestampHelper, StepsByTheMeanOfTheIntervals) {
  struct Case {
    std::vector<uint64_t> raw, want;
  };
  const Case cases[] = {
      {{0, 40, 80, 120}, {0, 40, 80, 120}},
      {{0, 40, 100, 120}, {0, 40, 90, 130}},
      {{0, 40, 20000}, {0, 40, 80}},          // an interval above 10 s is not counted
      {{1000, 1040, 1000}, {0, 40, 80}},      // backwards: the mean goes on
      {{0, 40, 1040, 2040}, {0, 40, 1040, 2040}},  // whole seconds start the mean afresh
  };
  for (const Case& c : cases) {
    CTimestampHelper h;
    std::vector<uint64_t> got;
    for (uint64_t r : c.raw) got.push_back(uint64_t(h.Step(r)));
    EXPECT_EQ(got, c.want);
  }
  CTimestampHelper h;
  h.Step(0);
  h.Step(40);
  h.Reset();
  EXPECT_EQ(h.Step(5000), 0);
  EXPECT_EQ(h.Step(5040), 40);
}

TEST(RecordLocalTime, PlayTimesFrom1900AreRead) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::tm t{};
  Player_GetLocalTime(3913056000u, &t);
  EXPECT_EQ(t.tm_year, 2024);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_hour, 0);
  Player_GetLocalTime(1714557600u, &t);
  EXPECT_EQ(t.tm_mon, 5);
  EXPECT_EQ(t.tm_hour, 10);
}
