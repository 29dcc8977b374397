// Talk from the port's own microphone: ALSA's "default" is the file plugin, whose capture reads
// espeak-ng's speech (turned by sox into 8 kHz mono S16); the device's TCP talk side must get
// that speech in mu-law exactly as ffmpeg encodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../../peers/talk_peer.h"
#include "../../platform/sound_homes.h"
#include "../log_capture.h"
#include "../media_tools.h"
#include "ZQPlayer.h"
#include "sound/player_voice.h"

namespace {

const AlsaFileHome g_home;

constexpr uint32_t kTcp = 1;
constexpr size_t kBlockMulaw = 320;  // a 640-byte PCM block at 8 kHz

}  // namespace

TEST(VoiceMic, TheMicrophonesSpeechReachesTheDeviceAsFfmpegsMulaw) {
  LogCapture log;
  MediaDir dir;
  ASSERT_TRUE(dir.Run("espeak-ng -w " + dir / "said.wav" + " 'Talk to the recorder.'"));
  ASSERT_TRUE(dir.Run("sox " + dir / "said.wav" + " -r 8000 -c 1 -b 16 -e signed-integer -t raw " + g_home.In()));
  ASSERT_TRUE(dir.Run("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i " + g_home.In() + " -f mulaw " + dir / "ref.ulaw"));
  Bytes ref = ReadBytes(dir / "ref.ulaw");
  const size_t blocks = ref.size() / kBlockMulaw;
  ASSERT_GT(blocks, 10u);  // over a second of speech

  ASSERT_EQ(ZQPlayer_Init(), 1);
  TalkPeer peer;
  uint32_t port = 0;
  ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
  ASSERT_EQ(ZQPlayer_SetVoiceEncodeType(port, 0, 0, 1), 1);
  ASSERT_EQ(ZQPlayer_OpenVoiceSvc(port, VOICE_SVC_TALK_MIC, 0, "", 0, "127.0.0.1", peer.Port(), kTcp), 1);
  ASSERT_TRUE(peer.WaitConnected());
  // Every whole block of the input; what the capture makes after its end is not compared.
  EXPECT_TRUE(peer.WaitPackets(blocks));
  EXPECT_EQ(ZQPlayer_CloseVoiceSvc(port), 1);
  ZQPlayer_FreePort(port);
  ZQPlayer_Cleanup();

  Bytes got;
  for (const TalkRtpPacket& p : peer.Packets()) {
    EXPECT_EQ(p.ucPayload, 0);
    got.insert(got.end(), p.oPayload.begin(), p.oPayload.end());
  }
  ASSERT_GE(got.size(), blocks * kBlockMulaw);
  size_t run = std::min(got.size(), ref.size());
  EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + long(run), got.begin()))
      << "first difference at byte "
      << std::mismatch(ref.begin(), ref.begin() + long(run), got.begin()).first - ref.begin();
  EXPECT_FALSE(peer.Malformed());
  printf("%zu mu-law bytes of %zu compared\n", run, ref.size());
}
