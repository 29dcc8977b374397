// Sound of ffmpeg's RTP streams played on ALSA's "default", which a home of the test's own
// makes the file plugin: what the port played is what ffmpeg decodes of the stream, under the
// volume law.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "../../platform/sound_homes.h"
#include "../log_capture.h"
#include "../fill.h"
#include "../media_tools.h"
#include "api/player_sdk_func_inner.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "core/player_settings.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "receive/player_stream.h"
#include "sound/audioOptimization.h"
#include "sound/micCapture.h"
#include "../../test_ports.h"
#include "pcmu_packet.h"

namespace {

constexpr const char* kNoCard = "SOUND_TEST_NO_CARD";
const AlsaFileHome g_home(getenv(kNoCard) != nullptr);


// The decoded sound the port handed to the host: the player's block is its first frame.
struct Decoded {
  std::mutex lock;
  uint32_t firstLen = 0;
  size_t total = 0;
  static void Audio(uint32_t, void* info, uintptr_t user, uint32_t) {
    auto* a = static_cast<DECODE_AUDIO_FRAME_INFO_S*>(info);
    auto* self = reinterpret_cast<Decoded*>(user);
    std::lock_guard<std::mutex> lk(self->lock);
    if (!self->firstLen) self->firstLen = a->ulLen;
    self->total += a->ulLen;
  }
};

// The samples without their blocks of silence (written while nothing was queued, or the
// decoder's priming, or what the volume turned to nothing).
std::vector<int16_t> WithoutSilence(const std::vector<int16_t>& pcm, uint32_t block) {
  std::vector<int16_t> out;
  const size_t n = block / 2;
  for (size_t at = 0; n && at + n <= pcm.size(); at += n)
    if (std::any_of(pcm.begin() + long(at), pcm.begin() + long(at + n), [](int16_t v) { return v != 0; }))
      out.insert(out.end(), pcm.begin() + long(at), pcm.begin() + long(at + n));
  return out;
}

std::vector<int16_t> Played(uint32_t block) { return WithoutSilence(ReadPcm(g_home.Out()), block); }

struct SoundStream {
  const char* name;
  const char* send;       // PORT: the collector's port; ES: the sound as a file
  const char* reference;  // ffmpeg's input arguments for ES
  PLAYER_AUDIO_INFO_S aac;
};

const SoundStream kStreams[] = {
    {"H264PCMU",
     "ffmpeg -v error -re -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
     "-t 1 -c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_mulaw -f tee -map 0:v -map 1:a "
     "'[select=v:f=rtp:payload_type=96]rtp://127.0.0.1:PORT|[select=a:f=rtp]rtp://127.0.0.1:PORT|"
     "[select=a:f=mulaw]ES'",
     "-f mulaw -ar 8000 -i ES", {}},
    {"AAC",
     "ffmpeg -v error -re -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:a aac -f tee "
     "-map 0:a '[f=rtp:payload_type=104]rtp://127.0.0.1:PORT|[f=adts]ES'",
     "-i ES", {2, 4, 1, 0, 0}},
};

class AlsaSoundOutput : public ::testing::TestWithParam<SoundStream> {
 protected:
  void SetUp() override { ASSERT_EQ(SDK_Init(), 1); }
  void TearDown() override { SDK_Cleanup(); }

  // ffmpeg sends the stream in real time to a port of its own with the volume (or muted):
  // what played, and ffmpeg's own decode of the sound it sent into *reference.
  std::vector<int16_t> Play(uint32_t volume, bool mute, double gain, std::vector<int16_t>* reference) {
    const SoundStream& c = GetParam();
    uint32_t port = 0;
    Decoded decoded;
    uint16_t local = zqtest::FreeLoopbackPort(SOCK_DGRAM);
    {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(0));
      EXPECT_EQ(Player_AllocPort(&port), 0u);
    }
    {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
      if (c.aac.ucObjectType) {
        EXPECT_EQ(Player_SetAudioInfo(port, &c.aac), 0u);
      }
      EXPECT_EQ(Player_SetDecodeAudioMediaDataCB(port, &Decoded::Audio, 1, reinterpret_cast<uintptr_t>(&decoded)),
                0u);
      EXPECT_EQ(Player_OpenNetStream(port, "127.0.0.1", local, "127.0.0.1", 0, 0), 0u);
      EXPECT_EQ(Player_SetSoundVolume(port, volume), 0u);
      EXPECT_EQ(Player_SetSoundQuietStatus(port, mute), 0u);
      EXPECT_EQ(Player_OpenSound(port), 0u);
      EXPECT_EQ(Audio_SetAoNsState(port, 1, 0), 0u);  // the sound as decoded, not suppressed
    }
    dir.Run(Fill(c.send, {{"PORT", std::to_string(local)}, {"ES", dir / "es"}}));
    dir.Run(Fill(std::string("ffmpeg -v error -y ") + c.reference, "ES", dir / "es") + " -ac 1 -f s16le " +
            (dir / "ref.raw"));
    std::vector<int16_t> ref = ReadPcm(dir / "ref.raw");
    for (int16_t& v : ref) v = int16_t(std::lround(v * gain));
    // Everything is decoded (ffmpeg has sent it all: what the port decodes stays the same for
    // a while, as the UDP collector's quiet moment) and every whole block of it plays, but for
    // silence.
    size_t want = 0, seen = 0;
    uint32_t block = 0;
    uint64_t quietSince = plat::MonoMs();
    for (uint64_t end = plat::MonoMs() + 10000; plat::MonoMs() < end; plat::SleepMs(5)) {
      {
        std::lock_guard<std::mutex> dl(decoded.lock);
        block = decoded.firstLen;
        want = block ? decoded.total / block * block / 2 : 0;
        if (decoded.total != seen) quietSince = plat::MonoMs();
        seen = decoded.total;
      }
      bool allDecoded = want > 0 && plat::MonoMs() - quietSince >= 300;
      if (allDecoded && (mute || Played(block).size() + block / 2 >= want)) break;
    }
    {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
      Player_FreePort(port);
    }
    std::vector<int16_t> played = Played(block);
    *reference = WithoutSilence(ref, block);
    if (mute) {
      EXPECT_GT(ReadBytes(g_home.Out()).size(), want * 2) << "a muted port plays silence";
    } else {
      // All but a last partial block, and the decoder's silent priming.
      EXPECT_LE(played.size(), want);
      EXPECT_GE(played.size() + block / 2, want);
    }
    return played;
  }

  MediaDir dir;
};

}  // namespace

TEST_P(AlsaSoundOutput, PlaysFfmpegsDecodeUnderTheVolumeLaw) {
  const struct {
    uint32_t volume;
    bool mute;
    double gain;  // 10^(hundredths of a decibel / 2000)
  } cases[] = {{255, false, 1.0}, {128, false, std::pow(10.0, -598 / 2000.0)},
               {1, false, std::pow(10.0, -4813 / 2000.0)}, {200, true, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    SCOPED_TRACE(c.mute ? "muted" : "");
    std::vector<int16_t> reference;
    std::vector<int16_t> played = Play(c.volume, c.mute, c.gain, &reference);
    if (c.mute) {
      EXPECT_TRUE(played.empty());
      continue;
    }
    ASSERT_LE(played.size(), reference.size());
    size_t off = 0;
    for (size_t i = 0; i < played.size(); ++i) off += std::abs(played[i] - reference[i]) > 1;
    EXPECT_EQ(off, 0u) << "of " << played.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, AlsaSoundOutput, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// The microphone is ALSA's file plugin's IN: the callback gets its chunks as they stand.
TEST(AlsaMicCapture, TheCallbackGetsTheInputsChunks) {
  ASSERT_EQ(SDK_Init(), 1);
  Bytes in;
  for (int i = 0; i < 640 * 6 / 2; ++i) {  // a ramp without a zero sample
    auto v = int16_t(1000 + i % 300 * 20);
    in.push_back(uint8_t(uint16_t(v) & 0xFF));
    in.push_back(uint8_t(uint16_t(v) >> 8));
  }
  WriteBytes(g_home.In(), in.data(), in.size());
  struct Got {
    std::mutex lock;
    Bytes data;
  } got;
  // The file plugin captures at once: the callback must be there from the start.
  CMicCapture* capture = Audio_CreateCaptureDec(
      640, 0, 3,
      [](uint8_t* data, uint32_t len, uintptr_t user) {
        auto* g = reinterpret_cast<Got*>(user);
        std::lock_guard<std::mutex> lk(g->lock);
        g->data.insert(g->data.end(), data, data + len);
      },
      reinterpret_cast<uintptr_t>(&got));
  ASSERT_NE(capture, nullptr);
  for (uint64_t end = plat::MonoMs() + 10000; plat::MonoMs() < end; plat::SleepMs(2)) {
    std::lock_guard<std::mutex> lk(got.lock);
    if (got.data.size() >= in.size()) break;
  }
  Audio_DestoryCaptureDec(capture);
  ASSERT_GE(got.data.size(), in.size());
  EXPECT_TRUE(std::equal(in.begin(), in.end(), got.data.begin()));
  SDK_Cleanup();
}

// Without a card, "default" cannot be opened: the port's sound closes at its first frame, and
// the stream goes on.
int PlayWithoutACard() {
  LogCapture log;
  if (SDK_Init() != 1) return 1;
  uint32_t port = 0;
  std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(0));
  if (Player_AllocPort(&port) || Player_OpenInputStream(port, nullptr, 0) || Player_OpenSound(port) ||
      Audio_SetAoNsState(port, 1, 0))
    return 2;
  for (uint16_t seq = 0; seq < 5; ++seq) {
    std::vector<uint8_t> p = PcmuPacket(seq, 160);
    if (Player_InputMediaData(port, p.data(), uint32_t(p.size()))) return 3;
  }
  PLAYER_PORT_S* rec = Player_GetPort(port);
  for (uint64_t end = plat::MonoMs() + 10000; rec->ulSoundOpen && plat::MonoMs() < end;) plat::SleepMs(2);
  bool closed = !rec->ulSoundOpen && LogCapture::Contains("CDsoundPlay::CreateSoundDec Failed, CreateSoundBuffer Failed") &&
                LogCapture::Contains("Decode Thread: Audio_CreatePlayDec Failed.");
  Player_FreePort(port);
  SDK_Cleanup();
  return closed ? 0 : 4;
}

TEST(AlsaSoundOutputDeathTest, WithoutACardTheSoundCloses) {
  // A child that runs this program afresh, so that ALSA reads the empty home's configuration.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv(kNoCard, "1", 1);
  EXPECT_EXIT(std::exit(PlayWithoutACard()), testing::ExitedWithCode(0), "");
  unsetenv(kNoCard);
}
