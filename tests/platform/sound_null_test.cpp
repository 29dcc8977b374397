// The null sound back end: plays into nothing and captures silence in real time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sound.h"

using namespace plat;

TEST(NullSound, PlaysAndCapturesAtTheStreamsRate) {
  ASSERT_TRUE(SndInit(SndBackend::kNull));
  EXPECT_STREQ(SndBackendName(), "null");
  SndStream* s = nullptr;
  EXPECT_EQ(SndOpenPlayback({8000, 1, 8}, 80, &s), kSndInvalidArg);
  ASSERT_EQ(SndOpenPlayback({8000, 1, 16}, 80, &s), kSndOk);  // 5 ms periods
  std::vector<uint8_t> pcm(80, 0x11);
  uint64_t start = MonoMs();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(SndWrite(s, pcm.data(), 80), kSndOk);
  // Four periods fit at once; the other four wait for the device to play as many.
  EXPECT_GE(MonoMs() - start, 19u);
  SndClose(s);

  ASSERT_TRUE(SndCapturePresent());
  ASSERT_EQ(SndOpenCapture(8000, 80, &s), kSndOk);
  start = MonoMs();
  std::vector<uint8_t> chunk(80, 0x55);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SndRead(s, chunk.data(), 80), kSndOk);
  EXPECT_GE(MonoMs() - start, 19u);
  EXPECT_EQ(chunk, std::vector<uint8_t>(80, 0));
  SndClose(s);

  uint32_t v = 0;
  ASSERT_EQ(SndSetCaptureVolume(300), kSndOk);
  ASSERT_EQ(SndGetCaptureVolume(&v), kSndOk);
  EXPECT_EQ(v, 255u);
  ASSERT_EQ(SndSetCaptureVolume(7), kSndOk);
  ASSERT_EQ(SndGetCaptureVolume(&v), kSndOk);
  EXPECT_EQ(v, 7u);
}

TEST(NullSound, InterruptEndsAWaitingWrite) {
  ASSERT_TRUE(SndInit(SndBackend::kNull));
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenPlayback({8000, 1, 16}, 8000, &s), kSndOk);  // half a second a period
  std::vector<uint8_t> pcm(8000, 0x11);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SndWrite(s, pcm.data(), 8000), kSndOk);
  std::thread stopper([&] { SndInterrupt(s); });
  EXPECT_EQ(SndWrite(s, pcm.data(), 8000), kSndStopped);  // whether it waited already or not
  stopper.join();
  SndClose(s);
}
