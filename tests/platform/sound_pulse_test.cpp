// The ALSA sound back end against a PulseAudio server of the test's own with a null sink and a
// null source: "default" is paced there and mixes streams, and ALSA's "Capture" control is the
// source's volume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "../peers/peer_process.h"
#include "../zqplayer/media_tools.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "sound_homes.h"

using namespace plat;

namespace {

const PulseHome g_home;

class PulseSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string output;
    s_server = g_home.Start(&output);
    ASSERT_TRUE(s_server) << output;
    ASSERT_TRUE(SndInit(SndBackend::kAlsa));
  }
  static void TearDownTestSuite() { s_server.reset(); }

  static std::unique_ptr<PeerProcess> s_server;
};
std::unique_ptr<PeerProcess> PulseSound::s_server;

}  // namespace

TEST_F(PulseSound, CaptureVolumeIsTheSourcesVolume) {
  const struct {
    uint32_t volume;
    const char* pactl;  // what pactl shows of the source's volume
  } cases[] = {{128, "32897 /  50%"}, {255, "65536 / 100%"}, {0, "0 /   0%"}, {1, "257 /   0%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    ASSERT_EQ(SndSetCaptureVolume(c.volume), kSndOk);
    EXPECT_NE(ShellOutput("pactl get-source-volume mic").find(c.pactl), std::string::npos)
        << ShellOutput("pactl get-source-volume mic");
    uint32_t back = 999;
    ASSERT_EQ(SndGetCaptureVolume(&back), kSndOk);
    EXPECT_EQ(back, c.volume);
  }
  // Set by someone else: 16,384 of 65,536 is the loudest 0..255 volume at or below it.
  ASSERT_EQ(RunCommand("pactl set-source-volume mic 16384"), 0);
  uint32_t v = 0;
  ASSERT_EQ(SndGetCaptureVolume(&v), kSndOk);
  EXPECT_EQ(v, 63u);
}

TEST_F(PulseSound, TwoStreamsPlayAtOnceAtTheirPace) {
  SndStream* a = nullptr;
  SndStream* b = nullptr;
  ASSERT_EQ(SndOpenPlayback({8000, 1, 16}, 320, &a), kSndOk);  // 20 ms periods
  ASSERT_EQ(SndOpenPlayback({16000, 2, 16}, 1280, &b), kSndOk);
  std::vector<uint8_t> pa(320, 0x10), pb(1280, 0x20);
  uint64_t start = MonoMs();
  for (int i = 0; i < 25; ++i) {  // half a second each
    ASSERT_EQ(SndWrite(a, pa.data(), 320), kSndOk);
    ASSERT_EQ(SndWrite(b, pb.data(), 1280), kSndOk);
  }
  // The buffer holds four periods; the rest waits for the server to play.
  EXPECT_GE(MonoMs() - start, 300u);
  SndClose(a);
  SndClose(b);
}

TEST_F(PulseSound, CapturesFromTheSource) {
  ASSERT_TRUE(SndCapturePresent());
  SndStream* s = nullptr;
  ASSERT_EQ(SndOpenCapture(8000, 320, &s), kSndOk);
  std::vector<uint8_t> chunk(320, 0x55);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(SndRead(s, chunk.data(), 320), kSndOk);
  EXPECT_EQ(chunk, std::vector<uint8_t>(320, 0));  // the null source is silent
  SndClose(s);
}

TEST_F(PulseSound, InterruptEndsWaitingReadAndLaterCalls) {
  // A chunk of a second never comes within the read time-out: only the interrupt can end the
  // wait with kSndStopped rather than kSndTimeout.
  SndStream* cap = nullptr;
  ASSERT_EQ(SndOpenCapture(8000, 16000, &cap), kSndOk);
  std::vector<uint8_t> chunk(16000);
  std::thread stopper([&] { SndInterrupt(cap); });
  EXPECT_EQ(SndRead(cap, chunk.data(), 16000), kSndStopped);
  stopper.join();
  SndClose(cap);

  SndStream* play = nullptr;
  ASSERT_EQ(SndOpenPlayback({8000, 1, 16}, 320, &play), kSndOk);
  SndInterrupt(play);
  EXPECT_EQ(SndWrite(play, chunk.data(), 320), kSndStopped);
  SndClose(play);
}
