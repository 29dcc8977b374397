// The ALSA sound back end against ALSA's own file plugin: "default" is made, in a home of the
// test's own, a file PCM that writes what plays to OUT and captures IN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "../zqplayer/media_tools.h"
#include "sound_homes.h"
#include "platform/sound.h"

using namespace plat;

namespace {

constexpr const char* kNoCard = "SOUND_TEST_NO_CARD";

// The child of the no-card test gets an empty home, as this machine has no card.
const AlsaFileHome g_home(getenv(kNoCard) != nullptr);

// A tone with no zero sample, so that padding or lost bytes cannot hide in it.
Bytes Tone(size_t bytes) {
  Bytes pcm(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    int16_t s = int16_t(3000 + (i / 2 % 50) * 400);
    pcm[i] = uint8_t(s & 0xFF);
    pcm[i + 1] = uint8_t(s >> 8);
  }
  return pcm;
}

}  // namespace

TEST(AlsaSound, PlaysExactlyWhatWasWritten) {
  ASSERT_TRUE(SndInit(SndBackend::kAlsa));
  EXPECT_STREQ(SndBackendName(), "alsa");
  const struct {
    SndFormat format;
    uint32_t period;
  } cases[] = {{{8000, 1, 16}, 320}, {{44100, 2, 16}, 4096}, {{48000, 2, 16}, 3840}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.ulRate);
    SndStream* s = nullptr;
    WriteBytes(g_home.In(), {});
    ASSERT_EQ(SndOpenPlayback(c.format, c.period, &s), kSndOk);
    const Bytes pcm = Tone(c.period * 6);
    for (size_t off = 0; off < pcm.size(); off += c.period)
      ASSERT_EQ(SndWrite(s, pcm.data() + off, c.period), kSndOk);
    SndClose(s);
    EXPECT_EQ(ReadBytes(g_home.Out()), pcm);
  }
}

TEST(AlsaSound, RefusesOtherSampleSizes) {
  SndStream* s = nullptr;
  EXPECT_EQ(SndOpenPlayback({8000, 1, 8}, 160, &s), kSndInvalidArg);
  EXPECT_EQ(SndOpenPlayback({8000, 1, 32}, 320, &s), kSndInvalidArg);
  EXPECT_EQ(s, nullptr);
}

TEST(AlsaSound, CapturesTheInputFileChunkByChunk) {
  const uint32_t chunk = 640;
  const Bytes in = Tone(chunk * 5);
  WriteBytes(g_home.In(), in);
  ASSERT_TRUE(SndCapturePresent());
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenCapture(8000, chunk, &s), kSndOk);
  Bytes got(in.size());
  for (uint32_t off = 0; off < in.size(); off += chunk) ASSERT_EQ(SndRead(s, got.data() + off, chunk), kSndOk);
  SndClose(s);
  EXPECT_EQ(got, in);
}

TEST(AlsaSound, NoMixerControlIsReported) {
  // The file plugin has no mixer, as a machine without a card.
  uint32_t v = 0;
  EXPECT_EQ(SndSetCaptureVolume(128), kSndNoDevice);
  EXPECT_EQ(SndGetCaptureVolume(&v), kSndNoDevice);
}

int OpenWithoutACard() {
  SndStream* s = nullptr;
  int32_t play = SndOpenPlayback({8000, 1, 16}, 320, &s);
  int32_t capture = SndOpenCapture(8000, 320, &s);
  return play == kSndNoDevice && capture == kSndNoDevice && !SndCapturePresent() && !s ? 0 : 1;
}

TEST(AlsaSoundDeathTest, DefaultWithoutACardIsNoDevice) {
  // A child that runs this binary afresh, so that ALSA reads the empty home's configuration.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv(kNoCard, "1", 1);
  EXPECT_EXIT(std::exit(OpenWithoutACard()), testing::ExitedWithCode(0), "");
  unsetenv(kNoCard);
}
