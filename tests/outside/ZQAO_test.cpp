// The sound-optimisation stand-in on a speech-like signal at 8,000 Hz: voiced syllables (a
// 150 Hz tone with its harmonics under a syllable envelope) over white noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ZQAO.h"

namespace {

// Signals are built one second at a time, run through noise suppression or gain control in 10 ms
// frames, and judged by their RMS level over chosen seconds, so that a stage has time to adapt
// before it is measured. A handle goes through create, init, optional settings, process and free.
// The first two tests reach the library through its function table, the later ones through the
// exported functions.
constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrame = 80;  // 10 ms

using Pcm = std::vector<int16_t>;

// One second of signal per entry: speech (at the given peak, 0 for none) over noise.
Pcm Signal(const std::vector<double>& speechPeaks, double noiseRms, uint32_t seed = 1) {
  Pcm out;
  // The noise comes from this generator alone, so the same seed gives the same samples on every
  // run and the measured levels can be held to fixed bounds.
  uint32_t lcg = seed;
  const double pi = std::acos(-1.0);
  for (double peak : speechPeaks) {
    for (uint32_t i = 0; i < kRate; ++i) {
      double t = double(i) / kRate;
      double voiced = 0;
      for (int h = 1; h <= 8; ++h) voiced += std::sin(2 * pi * 150 * h * t) / h;
      double envelope = 0.5 - 0.5 * std::cos(2 * pi * 4 * t);  // four syllables a second
      lcg = lcg * 1664525u + 1013904223u;
      // A uniform value of width 1 has a variance of 1/12, so the factor sqrt(12) makes the RMS of
      // the noise equal noiseRms.
      double noise = (double(lcg >> 8) / double(1u << 24) - 0.5) * std::sqrt(12.0) * noiseRms;
      double s = peak * envelope * voiced / 2.7 + noise;
      out.push_back(int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, s)))));
    }
  }
  return out;
}

// The level is relative to full scale: an RMS of 300 gives about -40.8 dB. The 1e-9 keeps the
// logarithm finite for digital silence. The seconds are half-open, and toSec must not exceed the
// length of the signal.
double RmsDb(const Pcm& pcm, uint32_t fromSec, uint32_t toSec) {
  double sum = 0;
  for (size_t i = fromSec * kRate; i < toSec * kRate; ++i) sum += double(pcm[i]) * pcm[i];
  return 10 * std::log10(sum / double((toSec - fromSec) * kRate) + 1e-9) - 20 * std::log10(32768.0);
}

const ZQAO_OPS_S kOps = ZQAo_LibraryOps();

// A suppressor (NS or NSX) made, set and run over the whole signal in place.
Pcm Suppress(bool nsx, int32_t policy, Pcm pcm) {
  auto create = nsx ? kOps.pfnNsxCreate : kOps.pfnNsCreate;
  auto init = nsx ? kOps.pfnNsxInit : kOps.pfnNsInit;
  auto setPolicy = nsx ? kOps.pfnNsxSetPolicy : kOps.pfnNsSetPolicy;
  auto process = nsx ? kOps.pfnNsxProcess : kOps.pfnNsProcess;
  void* h = nullptr;
  EXPECT_EQ(create(&h), 0);
  EXPECT_EQ(init(h, kRate), 0);
  EXPECT_EQ(setPolicy(h, policy), 0);
  // Input and output are the same 80 samples. A tail shorter than a frame would stay as it was,
  // but whole seconds of 8,000 samples divide evenly into 100 frames.
  for (size_t off = 0; off + kFrame <= pcm.size(); off += kFrame)
    EXPECT_EQ(process(h, &pcm[off], nullptr, &pcm[off], nullptr), 0);
  EXPECT_EQ((nsx ? kOps.pfnNsxFree : kOps.pfnNsFree)(h), 0);
  return pcm;
}

Pcm Agc(ZQAO_AGC_CONFIG_S config, const Pcm& in) {
  void* h = nullptr;
  EXPECT_EQ(kOps.pfnAgcCreate(&h), 0);
  EXPECT_EQ(kOps.pfnAgcInit(h, 0, 255, 2, kRate), 0);
  EXPECT_EQ(kOps.pfnAgcSetConfig(h, config), 0);
  Pcm out(in.size());
  for (size_t off = 0; off + kFrame <= in.size(); off += kFrame) {
    // The level starts at -1 so that the 0 expected below shows that the call wrote it.
    int32_t level = -1;
    uint8_t saturation = 9;
    EXPECT_EQ(kOps.pfnAgcProcess(h, &in[off], nullptr, kFrame, &out[off], nullptr, 0, &level, 0, &saturation), 0);
    EXPECT_EQ(level, 0);
  }
  EXPECT_EQ(kOps.pfnAgcFree(h), 0);
  return out;
}

}  // namespace

TEST(ZQAO, SuppressorsLowerNoiseAndKeepSpeech) {
  // Noise alone while the suppressor learns it, speech over it, then noise alone again.
  const Pcm in = Signal({0, 0, 8000, 8000, 0, 0}, 300);
  for (bool nsx : {false, true}) {
    SCOPED_TRACE(nsx ? "NSX" : "NS");
    // Starts again for each suppressor, since only the policies of one suppressor are compared
    // with each other.
    double deeper = 0;
    for (int32_t policy = 0; policy <= 3; ++policy) {
      SCOPED_TRACE(policy);
      const Pcm out = Suppress(nsx, policy, in);
      // Second 5 is the last one with noise alone; second 3, checked below, is the later of the
      // two with speech, when the suppressor has had time to settle.
      double noiseCut = RmsDb(in, 5, 6) - RmsDb(out, 5, 6);
      EXPECT_GT(noiseCut, 10);
      EXPECT_NEAR(RmsDb(out, 3, 4), RmsDb(in, 3, 4), 1.0);
      EXPECT_GT(noiseCut, deeper);  // a higher policy suppresses deeper
      deeper = noiseCut;
    }
  }
}

TEST(ZQAO, GainControlLiftsQuietSpeechTowardItsTarget) {
  const Pcm in = Signal({1500, 1500, 1500, 1500}, 3);  // peaks near -27 dBFS, RMS near -40
  const Pcm out = Agc({3, 30, 1}, in);
  double lift = RmsDb(out, 3, 4) - RmsDb(in, 3, 4);
  EXPECT_GT(lift, 15);
  EXPECT_LE(lift, 30.5);  // never more than the compression gain
  // A lower target gives less.
  const Pcm lower = Agc({20, 30, 1}, in);
  // The two targets are 17 dB apart, but a gap of only 5 dB is asked for.
  EXPECT_LT(RmsDb(lower, 3, 4), RmsDb(out, 3, 4) - 5);
}

TEST(ZQAO, StagesChainOnOneBufferAndHandlesAreRemade) {
  Pcm pcm = Signal({0, 3000, 0}, 200);
  const Pcm original = pcm;
  void *agc = nullptr, *ns = nullptr, *nsx = nullptr;
  ASSERT_EQ(ZQAoAgc_Create(&agc), 0);
  ASSERT_EQ(ZQAoAgc_Init(agc, 0, 255, 1, kRate), 0);
  ASSERT_EQ(ZQAoNs_Create(&ns), 0);
  ASSERT_EQ(ZQAoNs_Init(ns, kRate), 0);
  ASSERT_EQ(ZQAoNsx_Create(&nsx), 0);
  ASSERT_EQ(ZQAoNsx_Init(nsx, kRate), 0);
  // The three stages pass one frame along in place, each reading what the one before it wrote, so
  // their order matters.
  for (size_t off = 0; off + kFrame <= pcm.size(); off += kFrame) {
    int16_t* f = &pcm[off];
    int32_t level = 0;
    ASSERT_EQ(ZQAoAgc_Process(agc, f, nullptr, kFrame, f, nullptr, 0, &level, 0, nullptr), 0);
    ASSERT_EQ(ZQAoNs_Process(ns, f, nullptr, f, nullptr), 0);
    // Half of 24,000 samples is 12,000, a multiple of 80, so this is met exactly once, at frame
    // 150, in the middle of the speech. A signal length whose half is not a whole number of frames
    // would skip the branch silently.
    if (off == pcm.size() / 2) {
      // New settings: the handle is made again mid-stream and carries on.
      ASSERT_EQ(ZQAoNsx_Free(nsx), 0);
      ASSERT_EQ(ZQAoNsx_Create(&nsx), 0);
      ASSERT_EQ(ZQAoNsx_Init(nsx, kRate), 0);
      ASSERT_EQ(ZQAoNsx_set_policy(nsx, 3), 0);
    }
    ASSERT_EQ(ZQAoNsx_Process(nsx, f, nullptr, f, nullptr), 0);
  }
  EXPECT_NE(pcm, original);
  EXPECT_LT(RmsDb(pcm, 2, 3), RmsDb(original, 2, 3) - 10);
  EXPECT_EQ(ZQAoAgc_Free(agc), 0);
  EXPECT_EQ(ZQAoNs_Free(ns), 0);
  EXPECT_EQ(ZQAoNsx_Free(nsx), 0);
}

TEST(ZQAO, RefusesBadArgumentsAndForeignHandles) {
  void *ns = nullptr, *agc = nullptr;
  ASSERT_EQ(ZQAoNs_Create(&ns), 0);
  ASSERT_EQ(ZQAoAgc_Create(&agc), 0);
  // Twice kFrame, because 10 ms at 16 kHz, used below, is 160 samples.
  int16_t frame[kFrame * 2] = {};
  int32_t level = 0;
  EXPECT_EQ(ZQAoNs_Process(ns, frame, nullptr, frame, nullptr), -1);  // not initialised
  EXPECT_EQ(ZQAoNs_Init(ns, 11025), -1);
  EXPECT_EQ(ZQAoNs_Init(ns, 16000), 0);
  EXPECT_EQ(ZQAoNs_Process(ns, frame, nullptr, frame, nullptr), 0);  // 160 samples at 16 kHz
  EXPECT_EQ(ZQAoNs_Process(ns, frame, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZQAoNs_set_policy(ns, 4), -1);
  EXPECT_EQ(ZQAoNs_set_policy(ns, -1), -1);
  EXPECT_EQ(ZQAoNsx_Init(ns, kRate), -1);  // an NS handle is not an NSX one
  // The refused call must leave the handle alive: it is used again below and freed successfully at
  // the end.
  EXPECT_EQ(ZQAoNsx_Free(ns), -1);
  EXPECT_EQ(ZQAoAgc_Init(ns, 0, 255, 0, kRate), -1);

  // The lowest level, 255, lies above the highest, 0.
  EXPECT_EQ(ZQAoAgc_Init(agc, 255, 0, 0, kRate), -1);
  EXPECT_EQ(ZQAoAgc_Init(agc, 0, 255, 4, kRate), -1);
  EXPECT_EQ(ZQAoAgc_Init(agc, 0, 255, 0, kRate), 0);
  // 81 samples are not a 10 ms frame at 8 kHz.
  EXPECT_EQ(ZQAoAgc_Process(agc, frame, nullptr, kFrame + 1, frame, nullptr, 0, &level, 0, nullptr), -1);
  // Each entry spoils one field and keeps the other two acceptable, so a refusal can be traced to
  // that field.
  for (ZQAO_AGC_CONFIG_S bad : {ZQAO_AGC_CONFIG_S{32, 9, 1}, ZQAO_AGC_CONFIG_S{-1, 9, 1},
                                ZQAO_AGC_CONFIG_S{3, 91, 1}, ZQAO_AGC_CONFIG_S{3, 9, 2}})
    EXPECT_EQ(ZQAoAgc_set_config(agc, bad), -1);
  EXPECT_EQ(ZQAoAgc_set_config(ns, ZQAO_AGC_CONFIG_S{3, 9, 1}), -1);
  // The configuration is passed by value, so caller and library must agree on its size.
  EXPECT_EQ(sizeof(ZQAO_AGC_CONFIG_S), 6u);

  EXPECT_EQ(ZQAoNs_Create(nullptr), -1);
  EXPECT_EQ(ZQAoNs_Free(nullptr), -1);
  EXPECT_EQ(ZQAoNs_Free(ns), 0);
  EXPECT_EQ(ZQAoAgc_Free(agc), 0);
}
