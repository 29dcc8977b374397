// Microphone capture on the memory sound back end, whose clock the test moves: the chunks the
// callback gets, mute, the rate classes, the end of a capture and the system's volume.
#include "sound/micCapture.h"
#include "sound/player_voice.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "../log_capture.h"
#include "core/com_report.h"
#include "core/player_manager.h"
#include "platform/clock.h"
#include "platform/sound_memory.h"
#include "platform/thread.h"

namespace {

using Bytes = std::vector<uint8_t>;
// In bytes: 160 samples of two bytes each.
constexpr uint32_t kChunk = 320;  // 20 ms at 8,000 Hz

// The callback's user value points at one of these, so two captures can record apart. The lock is
// needed because chunks and reports arrive on other threads while the test reads.
struct Received {
  std::mutex lock;
  Bytes data;
  std::vector<std::pair<uint32_t, uint32_t>> messages;  // (type, code) of run messages
  static void Chunk(uint8_t* data, uint32_t len, uintptr_t user) {
    auto* self = reinterpret_cast<Received*>(user);
    std::lock_guard<std::mutex> lk(self->lock);
    self->data.insert(self->data.end(), data, data + len);
  }
  Bytes Data() {
    std::lock_guard<std::mutex> lk(lock);
    return data;
  }
};
// The report callback carries no user value, so it finds the running test's record here; null
// between tests makes it ignore late reports.
Received* g_reports = nullptr;

void RunMsg(uint32_t type, void* body) {
  auto* b = static_cast<REPORT_MSG_BODY_S*>(body);
  // 7 is the port that Start gives its captures; reports for other ports are skipped.
  if (!g_reports || b->ulPort != 7) return;
  std::lock_guard<std::mutex> lk(g_reports->lock);
  g_reports->messages.emplace_back(type, b->ulCode);
}

// Each chunk is filled with its own number, so a lost, repeated or swapped chunk shows up in a
// comparison: Chunks(2, 50) is 320 bytes of 50, then 320 of 51.
Bytes Chunks(uint32_t count, uint8_t first) {
  Bytes b(size_t(count) * kChunk);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(first + i / kChunk);
  return b;
}

class MicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::SndMemReset());
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    ASSERT_EQ(Player_Startup(), 0u);
    // Static, so the callback is registered once per process and later tests check the kept
    // result.
    static bool registered = Report_SetReportCallBack(&RunMsg) == 0;
    ASSERT_TRUE(registered);
    g_reports = &got;
  }
  void TearDown() override {
    // The captures go first, while the record their callbacks write to still exists and before the
    // player is cleaned up.
    for (CMicCapture* c : captures) Audio_DestoryCaptureDec(c);
    g_reports = nullptr;
    Player_Cleanup();
  }
  CMicCapture* Start(Received* to) {
    CMicCapture* c = Audio_CreateCaptureDec(kChunk, 0, 7);
    EXPECT_NE(c, nullptr);
    if (c) {
      captures.push_back(c);
      EXPECT_EQ(Audio_SetCaptureCallBack(c, &Received::Chunk, reinterpret_cast<uintptr_t>(to)), 0u);
    }
    return c;
  }
  // Captures the chunks on the n-th stream and waits until its thread waits for the next one:
  // the blocked-th read that had to wait since the reset.
  void Capture(uint32_t n, const Bytes& chunks, uint32_t blocked) {
    ASSERT_TRUE(plat::SndMemFeedCapture(n, chunks.data(), uint32_t(chunks.size())));
    // The division drops a partial chunk: 1,600 bytes move the clock 100 ms, 160 bytes move it 0
    // ms. That is why the blocked count stays at 2 after half a chunk.
    plat::SndMemAdvance(uint32_t(chunks.size() / kChunk * 20));
    ASSERT_TRUE(plat::SndMemWaitBlocked(blocked, 10000));
  }
  LogCapture log;
  Received got;
  std::vector<CMicCapture*> captures;
};

bool Eventually(const std::function<bool()>& done) {
  for (uint64_t end = plat::MonoMs() + 10000; plat::MonoMs() < end; plat::SleepMs(1))
    if (done()) return true;
  return false;
}

}  // namespace

TEST(MicRateClass, OneTableForEveryCapture) {
  // Zero marks a class without a rate, such as class 5, which creating a capture refuses.
  const uint32_t rates[] = {8000, 16000, 44100, 16000, 0, 0, 48000, 0, 0};
  for (uint32_t c = 0; c < 9; ++c) EXPECT_EQ(Audio_RateOfClass(c), rates[c]) << c;
}

TEST_F(MicTest, TheCallbackGetsEveryChunkAsCaptured) {
  Start(&got);
  ASSERT_TRUE(plat::SndMemWaitBlocked(1, 10000));
  const Bytes in = Chunks(5, 1);
  Capture(0, in, 2);
  EXPECT_EQ(got.Data(), in);
  // Half a chunk is no chunk yet.
  Capture(0, Bytes(kChunk / 2, 9), 2);
  EXPECT_EQ(got.Data(), in);
}

TEST_F(MicTest, WhatIsCapturedWhileMutedIsNeverDelivered) {
  CMicCapture* c = Start(&got);
  ASSERT_TRUE(plat::SndMemWaitBlocked(1, 10000));
  ASSERT_EQ(Audio_SetMicVolume(0, c), 0u);
  // Returning only once the thread waits again means the four muted chunks have been read before
  // the volume goes up; otherwise some could still be delivered after it.
  Capture(0, Chunks(4, 1), 2);
  ASSERT_EQ(Audio_SetMicVolume(200, c), 0u);
  const Bytes after = Chunks(2, 50);
  Capture(0, after, 3);
  EXPECT_EQ(got.Data(), after);
  // Without a volume control the capture is muted all the same.
  plat::SndMemSetFaults(plat::kSndMemFaultMixer);
  // The call reports the mixer's failure, yet the mute has to take effect.
  EXPECT_EQ(Audio_SetMicVolume(0, c), uint32_t(PLAYER_ERR_MIXER_SET));
  Capture(0, Chunks(3, 80), 4);
  EXPECT_EQ(got.Data(), after);
}

TEST_F(MicTest, ClassesAndDevicesThatCannotCapture) {
  EXPECT_EQ(Audio_CreateCaptureDec(kChunk, 5, 7), nullptr);
  EXPECT_TRUE(LogCapture::Contains("Failed, Sample Per Sec is error(5)"));
  CMicCapture* wide = Audio_CreateCaptureDec(1920, 6, 7);  // 20 ms at 48 kHz, for talk
  EXPECT_NE(wide, nullptr);
  Audio_DestoryCaptureDec(wide);
  plat::SndMemSetFaults(plat::kSndMemFaultOpen);
  EXPECT_EQ(Audio_CreateCaptureDec(kChunk, 0, 7), nullptr);
  EXPECT_TRUE(LogCapture::Contains("DsoundCapture: The Number of Waveform-audio Input Devices Present"));
  EXPECT_EQ(Audio_SetCaptureCallBack(nullptr, &Received::Chunk, 0), uint32_t(PLAYER_ERR_NO_PORT));
}

TEST_F(MicTest, ACaptureThatEndsSaysWhy) {
  const struct {
    uint32_t fault;
    uint32_t code;
  } cases[] = {{plat::kSndMemFaultLost, REPORT_MIC_DEVICE_GONE}, {plat::kSndMemFaultIo, REPORT_MIC_THREAD_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    {
      std::lock_guard<std::mutex> lk(got.lock);
      got.messages.clear();
    }
    // Clears the previous round's fault so that the new capture can start; the earlier capture
    // stays in the list until TearDown.
    plat::SndMemSetFaults(0);
    CMicCapture* cap = Start(&got);
    plat::SndMemSetFaults(c.fault);
    plat::SndMemAdvance(20);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> lk(got.lock);
      return !got.messages.empty();
    }));
    std::lock_guard<std::mutex> lk(got.lock);
    EXPECT_EQ(got.messages[0], std::make_pair(uint32_t(REPORT_TYPE_MIC), c.code));
    (void)cap;
  }
}

TEST_F(MicTest, OneCapturesEndLeavesTheOthersAndTheMixer) {
  Received other;
  CMicCapture* a = Start(&got);
  Start(&other);
  ASSERT_TRUE(plat::SndMemWaitBlocked(2, 10000));
  ASSERT_EQ(Audio_SetMicVolume(128, nullptr), 0u);
  Audio_DestoryCaptureDec(a);
  // Taken off the list so that TearDown does not destroy it a second time.
  captures.erase(captures.begin());
  uint32_t v = 0;
  EXPECT_EQ(Audio_GetMicVolume(&v), 0u);
  EXPECT_EQ(v, 128u);
  const Bytes in = Chunks(2, 30);
  // Streams keep their number when an earlier one closes, so the second capture is still stream 1.
  // Its next wait is the third, after the first wait of each capture.
  Capture(1, in, 3);
  EXPECT_EQ(other.Data(), in);
}

TEST_F(MicTest, QuietKeepsTheVolumeFromBeforeTheFirstMute) {
  uint32_t port = 0;
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  ASSERT_EQ(Player_SetMicVolume(port, 128), 0u);
  EXPECT_EQ(plat::SndMemControlValue(), 32896);  // 128 x 257 on 0..65,535
  // Muting twice is the point: the second call must not save the volume 0 as the one to restore.
  for (uint32_t quiet : {1u, 1u}) {
    ASSERT_EQ(Player_SetMicQuietStatus(port, quiet), 0u);
    EXPECT_EQ(plat::SndMemControlValue(), 0);
  }
  uint32_t status = 0;
  ASSERT_EQ(Player_GetMicQuietStatus(port, &status), 0u);
  EXPECT_EQ(status, 1u);
  ASSERT_EQ(Player_SetMicQuietStatus(port, 0), 0u);
  EXPECT_EQ(plat::SndMemControlValue(), 32896);
  ASSERT_EQ(Player_GetMicQuietStatus(port, &status), 0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Player_SetMicVolume(ZQPLAYER_MAX_PORT, 1), uint32_t(PLAYER_ERR_NO_PORT));
}
