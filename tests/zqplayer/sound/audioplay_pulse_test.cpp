// Two ports play at once on ALSA's "default" of a PulseAudio server of the test's own, which
// paces and mixes them: the sink's monitor records both tones.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include "../../platform/sound_homes.h"
#include "../media_tools.h"
#include "api/player_sdk_func_inner.h"
#include "core/player_manager.h"
#include "core/player_settings.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "receive/player_stream.h"
#include "sound/audioOptimization.h"
#include "sound/micCapture.h"
#include "sound/player_voice.h"

namespace {

const PulseHome g_home;
// A 0.6 s tone of amplitude 4,096 in a recording of a few seconds gives some 10,000.
constexpr double kHeard = 1000;

// The power of one frequency in the samples (Goertzel), per sample.
double Power(const std::vector<int16_t>& pcm, double hz, double rate) {
  double k = 2 * std::cos(2 * M_PI * hz / rate), s1 = 0, s2 = 0;
  for (int16_t v : pcm) {
    double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(pcm.size() * pcm.size());
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// RTP packets of 20 ms of G.711 mu-law (payload type 0) of the tone ffmpeg encoded.
std::vector<Bytes> TonePackets(const MediaDir& dir, int hz) {
  std::string file = dir / ("tone" + std::to_string(hz) + ".ul");
  dir.Run("ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
          ":sample_rate=8000 -t 0.6 -f mulaw " + file);
  Bytes codes = ReadBytes(file);
  std::vector<Bytes> packets;
  for (size_t at = 0, seq = 0; at + 160 <= codes.size(); at += 160, ++seq) {
    uint32_t ts = uint32_t(at);
    Bytes p = {0x80, 0x00, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8),
               uint8_t(ts), 0, 0, 0, uint8_t(hz)};
    p.insert(p.end(), codes.begin() + long(at), codes.begin() + long(at + 160));
    packets.push_back(p);
  }
  return packets;
}

}  // namespace

TEST(PulseSoundOutput, TwoPortsPlayAtOnce) {
  std::string output;
  auto server = g_home.Start(&output);
  ASSERT_TRUE(server) << output;
  ASSERT_EQ(SDK_Init(), 1);
  MediaDir dir;
  const std::string rec = dir / "monitor.raw";
  auto parec = std::make_unique<PeerProcess>(std::vector<std::string>{
      "/bin/sh", "-c", "exec parec -d out.monitor --format=s16le --rate=8000 --channels=1 --raw > " + rec});
  for (uint64_t end = plat::MonoMs() + 10000; SizeOf(rec) == 0 && plat::MonoMs() < end;) plat::SleepMs(5);
  ASSERT_GT(SizeOf(rec), 0) << parec->Output();

  const int tones[] = {440, 1000};
  uint32_t ports[2] = {};
  for (int i = 0; i < 2; ++i) {
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(0));
    ASSERT_EQ(Player_AllocPort(&ports[i]), 0u);
    ASSERT_EQ(Player_OpenInputStream(ports[i], nullptr, 0), 0u);
    ASSERT_EQ(Player_SetSoundVolume(ports[i], 255), 0u);
    ASSERT_EQ(Player_OpenSound(ports[i]), 0u);
    ASSERT_EQ(Audio_SetAoNsState(ports[i], 1, 0), 0u);  // tones, not noise
  }
  // Each port's 0.6 s fit in its player's queue; the server plays them in real time.
  std::vector<Bytes> packets[2] = {TonePackets(dir, tones[0]), TonePackets(dir, tones[1])};
  for (size_t n = 0; n < packets[0].size(); ++n)
    for (int i = 0; i < 2; ++i) {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(ports[i]));
      ASSERT_EQ(Player_InputMediaData(ports[i], packets[i][n].data(), uint32_t(packets[i][n].size())), 0u);
    }
  // Both tones reach the monitor: played whole, each is a quarter of a second of recording
  // at full strength.
  auto bothHeard = [&] {
    std::vector<int16_t> mixed = ReadPcm(rec);
    return mixed.size() > 8000 && Power(mixed, tones[0], 8000) > kHeard && Power(mixed, tones[1], 8000) > kHeard;
  };
  for (uint64_t end = plat::MonoMs() + 10000; !bothHeard() && plat::MonoMs() < end;) plat::SleepMs(20);
  parec.reset();
  for (uint32_t port : ports) {
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
    Player_FreePort(port);
  }
  SDK_Cleanup();

  std::vector<int16_t> mixed = ReadPcm(rec);
  ASSERT_GE(mixed.size(), 8000u);
  const double other = Power(mixed, 2500, 8000);
  for (int hz : tones) {
    EXPECT_GT(Power(mixed, hz, 8000), kHeard) << hz;
    EXPECT_LT(other * 1000, Power(mixed, hz, 8000)) << hz;
  }
}

TEST(PulseMicVolume, APortsMicrophoneVolumeIsTheSourcesVolume) {
  std::string output;
  auto server = g_home.Start(&output);
  ASSERT_TRUE(server) << output;
  ASSERT_EQ(SDK_Init(), 1);
  uint32_t port = 0;
  std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(0));
  ASSERT_EQ(Player_AllocPort(&port), 0u);
  ASSERT_EQ(Player_SetMicVolume(port, 128), 0u);
  EXPECT_NE(ShellOutput("pactl get-source-volume mic").find("/  50%"), std::string::npos)
      << ShellOutput("pactl get-source-volume mic");
  ASSERT_EQ(Player_SetMicQuietStatus(port, 1), 0u);
  EXPECT_NE(ShellOutput("pactl get-source-volume mic").find("/   0%"), std::string::npos);
  ASSERT_EQ(Player_SetMicQuietStatus(port, 0), 0u);
  EXPECT_NE(ShellOutput("pactl get-source-volume mic").find("/  50%"), std::string::npos);
  Player_FreePort(port);
  SDK_Cleanup();
}
