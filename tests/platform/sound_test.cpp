// The sound layer on its memory back end, driven by the back end's own clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "platform/sound_memory.h"

using namespace plat;

namespace {

constexpr SndFormat kMono8k{8000, 1, 16};
constexpr uint32_t kPeriod = 160;  // 10 ms at 8,000 Hz mono
constexpr uint32_t kWaitMs = 10000;  // real time, only ever reached when a test fails

// Builds count periods of a pattern in which a lost, repeated or swapped period shows up. The i /
// periodBytes term tells the periods apart: at 640 bytes, i * 7 alone moves on by 4,480, which is
// 128 modulo 256, so the third period would equal the first. With the term each period starts 129
// further on.
std::vector<uint8_t> Periods(uint32_t count, uint32_t periodBytes = kPeriod) {
  std::vector<uint8_t> pcm(count * periodBytes);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + i / periodBytes);
  return pcm;
}

// Takes a snapshot of the n-th playback since the reset, counted from 0. EXPECT is used because a
// gtest ASSERT cannot stand in a function that returns a value; on failure the caller gets the
// zeroed record.
SndMemPlayback Playback(uint32_t n) {
  SndMemPlayback rec{};
  EXPECT_TRUE(SndMemGetPlayback(n, &rec));
  return rec;
}

// Resets the memory back end before each test, so that Playback(0) is the first stream the test
// itself opened and the counts of waits start afresh. If the reset fails, the fatal ASSERT keeps
// the test body from running.
class MemorySound : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SndMemReset()); }
};

}  // namespace

// The way to the control rounds to the nearest step, and the way back gives the loudest volume
// whose step is not above the value. On 0..31, volume 128 gives 128 * 31 / 255 = 15.56, so 16;
// volumes up to 135 (16.41) also land on 16, so 16 reads back as 135.
TEST(SoundVolume, MapsBothWaysOnSeveralRanges) {
  struct Case {
    int64_t min, max;
    int64_t forward[5];  // for 0, 1, 128, 254, 255
    uint32_t back[5];    // what each forward value reads back as
  };
  const Case cases[] = {
      {0, 65535, {0, 257, 32896, 65278, 65535}, {0, 1, 128, 254, 255}},
      {0, 65536, {0, 257, 32897, 65279, 65536}, {0, 1, 128, 254, 255}},
      {-6000, 0, {-6000, -5976, -2988, -24, 0}, {0, 1, 128, 254, 255}},
      {0, 255, {0, 1, 128, 254, 255}, {0, 1, 128, 254, 255}},
      // A control with fewer steps than 255: a value reads back as the loudest volume on it,
      // but its minimum as 0, silence.
      {0, 31, {0, 0, 16, 31, 31}, {0, 0, 135, 255, 255}},
  };
  const uint32_t volumes[5] = {0, 1, 128, 254, 255};
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " volume " << volumes[i]);
      int64_t value = SndVolumeToControl(volumes[i], c.min, c.max);
      EXPECT_EQ(value, c.forward[i]);
      EXPECT_EQ(SndVolumeFromControl(value, c.min, c.max), c.back[i]);
    }
  }
  // The 0..65,535 mixer of the other way round: integer division by 257.
  EXPECT_EQ(SndVolumeFromControl(65534, 0, 65535), 254u);
  // This is 33,152, one below the 33,153 of volume 129, so it still reads as 128.
  EXPECT_EQ(SndVolumeFromControl(128 * 257 + 256, 0, 65535), 128u);
  // Input outside the range is held at its ends, in both directions.
  EXPECT_EQ(SndVolumeToControl(300, 0, 65535), 65535);
  EXPECT_EQ(SndVolumeFromControl(-5, 0, 65535), 0u);
  EXPECT_EQ(SndVolumeFromControl(70000, 0, 65535), 255u);
}

// Refused are sample sizes other than 16 bits, zero channels, a zero rate, an empty period and a
// period that is not a whole number of frames: 162 bytes do not divide into 4-byte stereo frames.
TEST_F(MemorySound, RefusesWhatItCannotPlay) {
  const struct {
    SndFormat format;
    uint32_t period;
  } refused[] = {
      {{8000, 1, 8}, 160}, {{8000, 1, 24}, 160}, {{8000, 1, 32}, 160},
      {{8000, 0, 16}, 160}, {{0, 1, 16}, 160}, {{8000, 2, 16}, 162}, {{8000, 1, 16}, 0},
  };
  for (const auto& r : refused) {
    // Starts as a non-null value, so the check for null proves that a failed open clears the
    // caller's pointer.
    SndStream* s = reinterpret_cast<SndStream*>(1);
    EXPECT_EQ(SndOpenPlayback(r.format, r.period, &s), kSndInvalidArg);
    EXPECT_EQ(s, nullptr);
  }
  SndStream* cap = nullptr;
  EXPECT_EQ(SndOpenCapture(8000, 161, &cap), kSndInvalidArg);
  EXPECT_EQ(SndMemPlaybackCount(), 0u);

  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenPlayback(kMono8k, kPeriod, &s), kSndOk);
  std::vector<uint8_t> pcm = Periods(2);
  // A write takes exactly one period, so even a whole multiple of it is refused.
  EXPECT_EQ(SndWrite(s, pcm.data(), kPeriod * 2), kSndInvalidArg);
  EXPECT_EQ(SndWrite(s, nullptr, kPeriod), kSndInvalidArg);
  uint8_t chunk[kPeriod];
  EXPECT_EQ(SndRead(nullptr, chunk, kPeriod), kSndInvalidArg);
  SndClose(s);
  // The record can still be read after the close, and the refused writes left no bytes in it.
  EXPECT_TRUE(Playback(0).oWritten.empty());
}

// The device plays 16 bytes a millisecond here and moves only when SndMemAdvance is called, so the
// test decides when the writer thread gets room.
TEST_F(MemorySound, PlaybackWaitsForRoomPeriodByPeriod) {
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenPlayback(kMono8k, kPeriod, &s), kSndOk);
  const std::vector<uint8_t> pcm = Periods(6);
  std::atomic<uint32_t> written{0};
  std::thread writer([&] {
    for (uint32_t i = 0; i < 6; ++i) {
      ASSERT_EQ(SndWrite(s, pcm.data() + i * kPeriod, kPeriod), kSndOk);
      written++;
    }
  });
  // Four periods fill the device; the fifth waits for one to play.
  ASSERT_TRUE(SndMemWaitBlocked(1, kWaitMs));
  // The counter goes up only after a write returns, so with the fifth write waiting it stands at
  // exactly 4.
  EXPECT_EQ(written.load(), 4u);
  // 9 ms are 144 of the period's 160 bytes, which must not release the writer; the next
  // millisecond completes the period.
  SndMemAdvance(9);  // not yet a whole period
  SndMemAdvance(1);
  ASSERT_TRUE(SndMemWaitBlocked(2, kWaitMs));
  EXPECT_EQ(written.load(), 5u);
  EXPECT_EQ(Playback(0).ulPlayedBytes, kPeriod);
  SndMemAdvance(10);
  // The sixth period must be in the device before the clock moves on. Otherwise the 40 ms below
  // could outrun the data and count an underrun.
  writer.join();
  SndMemAdvance(40);  // exactly what was written: the device has not run dry
  SndMemPlayback rec = Playback(0);
  EXPECT_EQ(rec.oWritten, pcm);
  EXPECT_EQ(rec.ulPlayedBytes, 6 * kPeriod);
  EXPECT_EQ(rec.ulUnderruns, 0u);
  SndClose(s);
  EXPECT_FALSE(Playback(0).bOpen);
}

// At 64,000 bytes a second a period of 640 bytes lasts 10 ms, so two periods run out after 20 ms
// and the 21st finds nothing to play.
TEST_F(MemorySound, UnderrunIsRecoveredAndCounted) {
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenPlayback({16000, 2, 16}, 640, &s), kSndOk);  // 10 ms stereo
  const std::vector<uint8_t> pcm = Periods(3, 640);
  ASSERT_EQ(SndWrite(s, pcm.data(), 640), kSndOk);
  ASSERT_EQ(SndWrite(s, pcm.data() + 640, 640), kSndOk);
  SndMemAdvance(21);  // the device wanted more than the two periods
  // The write that meets the underrun still succeeds and its data is kept; the caller learns of
  // the gap only from the counter.
  ASSERT_EQ(SndWrite(s, pcm.data() + 1280, 640), kSndOk);
  EXPECT_EQ(SndUnderruns(s), 1u);
  // The device starts again from the recovering write: four periods of room once more.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SndWrite(s, pcm.data(), 640), kSndOk);
  SndMemPlayback rec = Playback(0);
  EXPECT_EQ(rec.ulUnderruns, 1u);
  // Two periods before the gap, the recovering one and three more. The last four are still queued,
  // so just the first two count as played.
  EXPECT_EQ(rec.oWritten.size(), 6 * 640u);
  EXPECT_EQ(rec.ulPlayedBytes, 2 * 640u);
  SndClose(s);
}

// Two kinds of fault are covered: an I/O fault that fails a single write, and a lost device, which
// ends a waiting write and refuses later calls until the fault is cleared.
TEST_F(MemorySound, LostDeviceAndFailedWritesReachTheCaller) {
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenPlayback(kMono8k, kPeriod, &s), kSndOk);
  const std::vector<uint8_t> pcm = Periods(1);
  SndMemSetFaults(kSndMemFaultIo);
  EXPECT_EQ(SndWrite(s, pcm.data(), kPeriod), kSndIoError);
  EXPECT_EQ(SndWrite(s, pcm.data(), kPeriod), kSndOk);  // that failure was one write's
  // With the write above these make four periods, the whole buffer. The failed write must have
  // taken no room, or the last of these would wait for a clock that nobody advances.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(SndWrite(s, pcm.data(), kPeriod), kSndOk);

  // The -1 stands for a write that has not returned yet.
  std::atomic<int32_t> blocked{-1};
  std::thread writer([&] { blocked = SndWrite(s, pcm.data(), kPeriod); });
  ASSERT_TRUE(SndMemWaitBlocked(1, kWaitMs));
  SndMemSetFaults(kSndMemFaultLost);  // the waiting write must not wait for ever
  writer.join();
  EXPECT_EQ(blocked.load(), kSndNoDevice);
  EXPECT_EQ(SndWrite(s, pcm.data(), kPeriod), kSndNoDevice);
  SndClose(s);

  SndStream* again = nullptr;
  EXPECT_EQ(SndOpenPlayback(kMono8k, kPeriod, &again), kSndNoDevice);
  EXPECT_EQ(SndOpenCapture(8000, kPeriod, &again), kSndNoDevice);
  EXPECT_FALSE(SndCapturePresent());
  SndMemSetFaults(0);
  EXPECT_TRUE(SndCapturePresent());
}

TEST_F(MemorySound, InterruptEndsWaitingAndLaterCalls) {
  SndStream* play = nullptr;
  SndStream* cap = nullptr;
  ASSERT_EQ(SndOpenPlayback(kMono8k, kPeriod, &play), kSndOk);
  ASSERT_EQ(SndOpenCapture(8000, kPeriod, &cap), kSndOk);
  const std::vector<uint8_t> pcm = Periods(1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SndWrite(play, pcm.data(), kPeriod), kSndOk);
  std::atomic<int32_t> wrote{-1}, read{-1};
  uint8_t chunk[kPeriod];
  std::thread writer([&] { wrote = SndWrite(play, pcm.data(), kPeriod); });
  std::thread reader([&] { read = SndRead(cap, chunk, kPeriod); });
  // Both threads must be waiting before the interrupts, so that the calls are woken from a wait
  // and not just refused on entry.
  ASSERT_TRUE(SndMemWaitBlocked(2, kWaitMs));
  SndInterrupt(play);
  SndInterrupt(cap);
  writer.join();
  reader.join();
  EXPECT_EQ(wrote.load(), kSndStopped);
  EXPECT_EQ(read.load(), kSndStopped);
  // Makes room for the writer, so the stop that follows comes from the interrupt, which lasts, and
  // not from a full buffer.
  SndMemAdvance(100);
  EXPECT_EQ(SndWrite(play, pcm.data(), kPeriod), kSndStopped);
  EXPECT_EQ(SndRead(cap, chunk, kPeriod), kSndStopped);
  // The interrupted write left none of its period behind.
  EXPECT_EQ(Playback(0).oWritten.size(), 4 * kPeriod);
  SndClose(play);
  SndClose(cap);
  SndInterrupt(nullptr);
}

TEST_F(MemorySound, CaptureDeliversWhatWasCapturedPeriodByPeriod) {
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenCapture(8000, kPeriod, &s), kSndOk);
  const std::vector<uint8_t> in = Periods(3);
  ASSERT_TRUE(SndMemFeedCapture(0, in.data(), uint32_t(in.size())));
  // 25 ms are 400 bytes, two and a half periods. The first two reads therefore return without
  // waiting, and the third read's wait is the first one counted.
  SndMemAdvance(25);  // two whole periods captured, the third half
  std::vector<uint8_t> got(3 * kPeriod);
  ASSERT_EQ(SndRead(s, got.data(), kPeriod), kSndOk);
  ASSERT_EQ(SndRead(s, got.data() + kPeriod, kPeriod), kSndOk);
  std::atomic<int32_t> third{-1};
  std::thread reader([&] { third = SndRead(s, got.data() + 2 * kPeriod, kPeriod); });
  ASSERT_TRUE(SndMemWaitBlocked(1, kWaitMs));
  SndMemAdvance(5);
  reader.join();
  EXPECT_EQ(third.load(), kSndOk);
  EXPECT_EQ(got, in);
  EXPECT_EQ(SndOverruns(s), 0u);
  SndClose(s);
}

// Nothing is fed, so the read can end only by its time-out. That is measured on the device's
// clock, which lets the test stop one millisecond short of it and then step over.
TEST_F(MemorySound, CaptureTimesOutOnTheDeviceClock) {
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenCapture(8000, kPeriod, &s), kSndOk);
  std::atomic<int32_t> rc{-1};
  uint8_t chunk[kPeriod];
  std::thread reader([&] { rc = SndRead(s, chunk, kPeriod); });
  ASSERT_TRUE(SndMemWaitBlocked(1, kWaitMs));
  SndMemAdvance(kSndReadTimeoutMs - 1);
  EXPECT_EQ(rc.load(), -1);
  SndMemAdvance(1);
  reader.join();
  EXPECT_EQ(rc.load(), kSndTimeout);
  SndClose(s);
}

// The clock runs four periods past what the buffer holds. The first read then returns the fifth
// period, index 4, and the loss counts as one overrun, not four.
TEST_F(MemorySound, CaptureReaderBehindByTheWholeBufferLosesTheOldest) {
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenCapture(8000, kPeriod, &s), kSndOk);
  const std::vector<uint8_t> in = Periods(kSndCapturePeriods + 4);
  ASSERT_TRUE(SndMemFeedCapture(0, in.data(), uint32_t(in.size())));
  SndMemAdvance(10 * (kSndCapturePeriods + 4));
  std::vector<uint8_t> chunk(kPeriod);
  ASSERT_EQ(SndRead(s, chunk.data(), kPeriod), kSndOk);
  EXPECT_EQ(SndOverruns(s), 1u);
  EXPECT_EQ(chunk, std::vector<uint8_t>(in.begin() + 4 * kPeriod, in.begin() + 5 * kPeriod));
  SndClose(s);
}

// On -4600..1600, volume 128 sets -4600 + 3112 = -1488, since 128 * 6200 / 255 is 3112.2. Reading
// back starts from the control's value, so a coarse range may return a louder volume than was set.
TEST_F(MemorySound, CaptureVolumeOverTheControlsRange) {
  const int64_t ranges[][2] = {{0, 65535}, {0, 31}, {-4600, 1600}};
  for (const auto& r : ranges) {
    SndMemSetControlRange(r[0], r[1]);
    for (uint32_t v : {0u, 1u, 128u, 254u, 255u}) {
      ASSERT_EQ(SndSetCaptureVolume(v), kSndOk);
      EXPECT_EQ(SndMemControlValue(), SndVolumeToControl(v, r[0], r[1]));
      // Lies outside 0..255, so a getter that reported success without writing a value would be
      // noticed.
      uint32_t back = 999;
      ASSERT_EQ(SndGetCaptureVolume(&back), kSndOk);
      EXPECT_EQ(back, SndVolumeFromControl(SndMemControlValue(), r[0], r[1]));
    }
  }
  SndMemSetControlRange(0, 65535);
  ASSERT_EQ(SndSetCaptureVolume(128), kSndOk);
  EXPECT_EQ(SndMemControlValue(), 32896);
  SndMemSetFaults(kSndMemFaultMixer);
  uint32_t v = 0;
  EXPECT_EQ(SndSetCaptureVolume(10), kSndNoDevice);
  EXPECT_EQ(SndGetCaptureVolume(&v), kSndNoDevice);
  // The mixer fault is still set, so this also shows that the null pointer is checked before the
  // device.
  EXPECT_EQ(SndGetCaptureVolume(nullptr), kSndInvalidArg);
}

// The choice holds for the whole process: asking again for the same back end, or for none in
// particular, succeeds, while asking for another is refused.
TEST(SoundBackend, IsChosenOnce) {
  ASSERT_TRUE(SndInit(SndBackend::kMemory));
  EXPECT_STREQ(SndBackendName(), "memory");
  EXPECT_TRUE(SndInit());
  EXPECT_FALSE(SndInit(SndBackend::kNull));
  EXPECT_FALSE(SndInit(SndBackend::kAlsa));
}
