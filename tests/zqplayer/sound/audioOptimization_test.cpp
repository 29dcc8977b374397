// Sound optimisation of a port's decoded sound: the batching and the order of the stages on a
// table of operations of the test's own, and the levels the library's stages give to speech
// over noise, measured by sox.
#include "sound/audioOptimization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <map>
#include <vector>

#include "../log_capture.h"
#include "../media_tools.h"
#include "core/player_manager.h"

namespace {

// ---- a table whose stages multiply by a factor, and can fail ----

enum Stage { kNs, kAgc, kNsx };
struct FakeStage {
  int16_t factor = 1;
  int failAt = 0;  // the n-th processed frame fails (0: none)
  int processed = 0;
  int created = 0;
};
FakeStage g_stage[3];

int32_t Create(Stage s, void** h) {
  g_stage[s].created++;
  *h = &g_stage[s];
  return 0;
}
int32_t Process(Stage s, const int16_t* in, int16_t* out, size_t samples) {
  FakeStage& f = g_stage[s];
  if (++f.processed == f.failAt) return -1;
  for (size_t i = 0; i < samples; ++i) out[i] = int16_t(in[i] * f.factor);
  return 0;
}
int32_t Ok(void*) { return 0; }
int32_t OkRate(void*, uint32_t) { return 0; }
int32_t OkPolicy(void*, int32_t) { return 0; }

const ZQAO_OPS_S kFakeOps = {
    [](void** h) { return Create(kNs, h); }, Ok, OkRate, OkPolicy,
    [](void*, const int16_t* in, const int16_t*, int16_t* out, int16_t*) { return Process(kNs, in, out, 80); },
    [](void** h) { return Create(kAgc, h); }, Ok, [](void*, int32_t, int32_t, int16_t, uint32_t) { return 0; },
    [](void*, ZQAO_AGC_CONFIG_S) { return 0; },
    [](void*, const int16_t* in, const int16_t*, int16_t n, int16_t* out, int16_t*, int32_t, int32_t*, int16_t,
       uint8_t*) { return Process(kAgc, in, out, size_t(n)); },
    [](void** h) { return Create(kNsx, h); }, Ok, OkRate,
    [](void*, const int16_t* in, const int16_t*, int16_t* out, int16_t*) { return Process(kNsx, in, out, 80); },
    OkPolicy};

class AoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    ASSERT_EQ(Player_Startup(), 0u);
    ASSERT_EQ(Player_AllocPort(&port), 0u);
    rec = Player_GetPort(port);
    for (auto& s : g_stage) s = FakeStage{};
  }
  void TearDown() override {
    Player_Cleanup();
    Audio_SetZQAoOps(nullptr);
  }
  // Hands the frame to the optimisation as the decode thread does: what may be used of it.
  uint32_t Feed(std::vector<int16_t>& frame, uint32_t rate, std::vector<int16_t>* out) {
    rec->stDecodedSound = {reinterpret_cast<uint8_t*>(frame.data()), uint32_t(frame.size() * 2), rate, 1, 16};
    uint32_t rc = Audio_Optimization(rec);
    if (rc == 0) {
      auto* pcm = reinterpret_cast<const int16_t*>(rec->stDecodedSound.pucData);
      out->insert(out->end(), pcm, pcm + rec->stDecodedSound.ulLen / 2);
    }
    return rc;
  }
  LogCapture log;
  uint32_t port = 0;
  PLAYER_PORT_S* rec = nullptr;
};

// Samples 1, 2, 3 ... across frames, so that a lost, repeated or reordered one shows.
std::vector<int16_t> Counting(size_t samples, int16_t* next) {
  std::vector<int16_t> f(samples);
  for (auto& v : f) v = int16_t((*next)++ % 1000 + 1);
  return f;
}

}  // namespace

TEST_F(AoTest, BatchesCollectWholeFramesAndLoseNothing) {
  Audio_SetZQAoOps(&kFakeOps);
  const struct {
    uint32_t frameBytes;
    uint32_t batchFrames;   // of 10 ms
    uint32_t firstRelease;  // the call that gives the first batch
  } cases[] = {{320, 16, 8}, {4000, 26, 2}, {6720, 43, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frameBytes);
    Audio_ZQAo_Free(rec);
    rec->ulAoNeedFrames = 0;
    ASSERT_EQ(Audio_SetAoNsState(port, 0, 2), 0u);
    int16_t next = 0;
    std::vector<int16_t> in, out;
    for (uint32_t call = 1; call <= 40; ++call) {
      std::vector<int16_t> f = Counting(c.frameBytes / 2, &next);
      in.insert(in.end(), f.begin(), f.end());
      uint32_t rc = Feed(f, 8000, &out);
      if (call < c.firstRelease) {
        EXPECT_EQ(rc, uint32_t(PLAYER_ERR_DECODE_WARNING)) << call;
      } else if (call == c.firstRelease) {
        EXPECT_EQ(rc, 0u);
      }
      ASSERT_TRUE(rc == 0 || rc == PLAYER_ERR_DECODE_WARNING) << call;  // never stalls
    }
    EXPECT_EQ(rec->ulAoNeedFrames, c.batchFrames);
    EXPECT_EQ(out.size() % (c.batchFrames * 80), 0u);
    EXPECT_GT(out.size() + c.batchFrames * 80, in.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
  }
}

TEST_F(AoTest, StagesChainAndOtherRatesPass) {
  Audio_SetZQAoOps(&kFakeOps);
  g_stage[kAgc].factor = 2;
  g_stage[kNs].factor = 3;
  g_stage[kNsx].factor = 5;
  ASSERT_EQ(Audio_SetAoAgcState(port, 0, 0, 255, 9, 1, 3, 1), 0u);
  ASSERT_EQ(Audio_SetAoNsState(port, 0, 1), 0u);
  ASSERT_EQ(Audio_SetAoNsxState(port, 0, 1), 0u);
  int16_t next = 0;
  std::vector<int16_t> f = Counting(16 * 80, &next), out;
  std::vector<int16_t> wide = f;
  ASSERT_EQ(Feed(wide, 16000, &out), 0u);  // untouched at 16 kHz
  EXPECT_EQ(out, f);
  out.clear();
  ASSERT_EQ(Feed(f, 8000, &out), 0u);
  ASSERT_EQ(out.size(), f.size());
  for (size_t i = 0; i < f.size(); ++i) ASSERT_EQ(out[i], int16_t(f[i] * 30)) << i;
}

TEST_F(AoTest, AFailedStageDropsItsBatchAndTheNextOnesPlay) {
  Audio_SetZQAoOps(&kFakeOps);
  g_stage[kNs].failAt = 3;  // a frame in the first batch
  ASSERT_EQ(Audio_SetAoNsState(port, 0, 3), 0u);
  int16_t next = 0;
  std::vector<int16_t> in, out;
  std::vector<uint32_t> rcs;
  for (int call = 0; call < 4; ++call) {
    std::vector<int16_t> f = Counting(16 * 80, &next);
    in.insert(in.end(), f.begin(), f.end());
    rcs.push_back(Feed(f, 8000, &out));
  }
  EXPECT_EQ(rcs, (std::vector<uint32_t>{0xFFFFFFFFu, 0, 0, 0}));
  EXPECT_EQ(out, std::vector<int16_t>(in.begin() + 16 * 80, in.end()));
  EXPECT_TRUE(LogCapture::Contains("ZQAoNs_Process(Retcode:-1) Fail"));
}

TEST_F(AoTest, NewSettingsMakeTheStageAgainAndKeepItOn) {
  Audio_SetZQAoOps(&kFakeOps);
  ASSERT_EQ(Audio_SetAoNsxState(port, 0, 1), 0u);
  int16_t next = 0;
  std::vector<int16_t> out;
  std::vector<int16_t> half = Counting(40, &next);  // half a 10 ms frame is collected
  EXPECT_EQ(Feed(half, 8000, &out), uint32_t(PLAYER_ERR_DECODE_WARNING));
  ASSERT_EQ(Audio_SetAoNsxState(port, 0, 3), 0u);
  std::vector<int16_t> rest = Counting(16 * 80, &next);
  EXPECT_EQ(Feed(rest, 8000, &out), 0u);
  EXPECT_EQ(g_stage[kNsx].created, 1);
  EXPECT_EQ(rec->ulNsxType, 1u);
  ASSERT_EQ(Audio_SetAoNsxState(port, 0, 2), 0u);
  std::vector<int16_t> more = Counting(16 * 80, &next);
  EXPECT_EQ(Feed(more, 8000, &out), 0u);
  EXPECT_EQ(g_stage[kNsx].created, 2);
  EXPECT_EQ(rec->ulNsxType, 1u);
  EXPECT_EQ(out.size(), 32u * 80);
  // Switched off, the sound passes, and what was collected meanwhile is not played later.
  ASSERT_EQ(Audio_SetAoNsxState(port, 1, 0), 0u);
  EXPECT_EQ(rec->bAoOn, 0u);
  std::vector<int16_t> plain = Counting(80, &next), passed;
  EXPECT_EQ(Feed(plain, 8000, &passed), 0u);
  EXPECT_EQ(passed, plain);
  EXPECT_EQ(Audio_SetAoNsState(ZQPLAYER_MAX_PORT, 0, 1), uint32_t(PLAYER_ERR_NO_PORT));
}

TEST_F(AoTest, SettingsFromAnotherThreadReachTheNextBatchWhole) {
  // The host changes the gain control's settings while the decode thread runs batches: every
  // batch takes a whole set, and the last "new" after the setter returned is never lost.
  Audio_SetZQAoOps(&kFakeOps);
  ASSERT_EQ(Audio_SetAoNsState(port, 0, 1), 0u);
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (uint32_t i = 0; !done; ++i) Audio_SetAoAgcState(port, i % 3 == 2 ? 1 : 0, 0, 255, i % 30, 1, i % 31, 1);
  });
  int16_t next = 0;
  std::vector<int16_t> out;
  for (int batch = 0; batch < 200; ++batch) {
    std::vector<int16_t> f = Counting(16 * 80, &next);
    ASSERT_EQ(Feed(f, 8000, &out), 0u);
  }
  done = true;
  host.join();
  const int made = g_stage[kAgc].created;
  ASSERT_EQ(Audio_SetAoAgcState(port, 0, 0, 255, 9, 1, 3, 1), 0u);
  std::vector<int16_t> f = Counting(16 * 80, &next);
  ASSERT_EQ(Feed(f, 8000, &out), 0u);
  EXPECT_EQ(g_stage[kAgc].created, made + 1);
  EXPECT_EQ(rec->ulAgcType, 1u);
}

// ---- the library's stages on speech over noise ----

namespace {

const std::string kRaw = "-t raw -r 8000 -c 1 -b 16 -e signed-integer ";
constexpr double kLead = 2;  // seconds of noise alone before the speech

// sox's RMS level in dB of a stretch of the PCM file (seconds).
double RmsDb(const MediaDir& dir, const std::string& file, double from, double length) {
  dir.Run("sox " + kRaw + file + " -n trim " + std::to_string(from) + " " + std::to_string(length) + " stats");
  std::string text = MediaDir::Text(dir / "cmd.log");  // where the command's output went
  size_t at = text.find("RMS lev dB");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + 10));
}

}  // namespace

class AoLevelsTest : public AoTest {
 protected:
  // Speech said by espeak-ng from kLead on, at the peak level given, over white noise of the
  // amplitude given (0: none), 8 kHz; the speech lasts *speech seconds.
  std::string Make(double peakDb, double noise, double* speech) {
    std::string said = dir / "said.raw", file = dir / "in.raw";
    dir.Run("espeak-ng -w " + (dir / "said.wav") + " 'The quick brown fox jumps over the lazy dog. Sound is cleaned "
            "before it is played.'");
    dir.Run("sox " + (dir / "said.wav") + " " + kRaw + said + " gain -n " + std::to_string(peakDb) + " pad " + std::to_string(kLead) + " 0.5");
    *speech = double(ReadBytes(said).size()) / 16000 - kLead - 0.5;
    if (noise == 0) return said;
    dir.Run("sox -n " + kRaw + (dir / "noise.raw") + " synth " + std::to_string(*speech + kLead + 0.5) + " whitenoise vol " +
            std::to_string(noise));
    dir.Run("sox -m -v 1 " + kRaw + said + " -v 1 " + kRaw + (dir / "noise.raw") + " " + kRaw + file);
    return file;
  }
  // The file through the port's optimisation in decoded frames of 20 ms: the output file.
  std::string Process(const std::string& file) {
    std::vector<int16_t> pcm = ReadPcm(file), out;
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
      std::vector<int16_t> f(pcm.begin() + long(at), pcm.begin() + long(at + 160));
      uint32_t rc = Feed(f, 8000, &out);
      EXPECT_TRUE(rc == 0 || rc == PLAYER_ERR_DECODE_WARNING) << rc;
    }
    std::string name = dir / "out.raw";
    WriteBytes(name, out.data(), out.size() * 2);
    return name;
  }
  MediaDir dir;
};

TEST_F(AoLevelsTest, NoiseSuppressionLowersTheNoiseAndKeepsTheSpeech) {
  double speech = 0;
  std::string in = Make(-3, 0.05, &speech);
  ASSERT_EQ(Audio_SetAoNsState(port, 0, 3), 0u);
  std::string out = Process(in);
  // The noise alone before the speech, once the suppressor has learnt it.
  EXPECT_LT(RmsDb(dir, out, 1, kLead - 1.05), RmsDb(dir, in, 1, kLead - 1.05) - 10);
  EXPECT_NEAR(RmsDb(dir, out, kLead, speech), RmsDb(dir, in, kLead, speech), 1.0);
}

TEST_F(AoLevelsTest, GainControlLiftsQuietSpeechTowardItsTarget) {
  double speech = 0;
  std::string in = Make(-30, 0, &speech);
  ASSERT_EQ(Audio_SetAoAgcState(port, 0, 0, 255, 30, 1, 3, 1), 0u);
  std::string out = Process(in);
  // The second half of the speech, once the gain has risen.
  double before = RmsDb(dir, in, kLead + speech / 2, speech / 2), after = RmsDb(dir, out, kLead + speech / 2, speech / 2);
  EXPECT_GT(after, before + 10);
  EXPECT_LT(after, -3.0);
}
