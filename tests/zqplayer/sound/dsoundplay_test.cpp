// The sound player on the memory sound back end, whose clock the test moves: the volume law,
// the refusals, the byte queue and what the decode thread does with a player that failed.
#include "sound/dsoundplay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../log_capture.h"
#include "../media_tools.h"
#include "api/player_error.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "core/player_settings.h"
#include "platform/clock.h"
#include "platform/sound_memory.h"
#include "platform/thread.h"
#include "receive/player_stream.h"
#include "sound/audioOptimization.h"
#include "sound/audioplay.h"
#include "pcmu_packet.h"

namespace {

// PCM with no zero byte pair in it, so that silence the player writes can be told apart.
Bytes Tone(size_t bytes, int16_t base) {
  Bytes pcm(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    // The ramp repeats every 40 samples: base 1000 gives 1000, 1050 and so on to 2950, then 1000
    // again. The base must be high enough that no sample is zero, even after the volume has scaled
    // it.
    auto s = int16_t(base + int16_t(i / 2 % 40) * 50);
    pcm[i] = uint8_t(uint16_t(s) & 0xFF);
    pcm[i + 1] = uint8_t(uint16_t(s) >> 8);
  }
  return pcm;
}

// What the n-th stream played, without the blocks of silence written while nothing was queued.
Bytes PlayedWithoutSilence(uint32_t n) {
  plat::SndMemPlayback pb;
  // A stream that does not exist yet counts as having played nothing, so the waiting loops may ask
  // before the player has opened it.
  if (!plat::SndMemGetPlayback(n, &pb)) return {};
  Bytes out;
  const uint32_t period = pb.ulPeriodBytes;
  // Whole periods are kept or dropped as they stand: a period with a single nonzero byte stays
  // with all its zeros, and a last partial period is left out.
  for (size_t at = 0; at + period <= pb.oWritten.size(); at += period) {
    auto first = pb.oWritten.begin() + long(at), last = first + period;
    if (std::any_of(first, last, [](uint8_t b) { return b != 0; })) out.insert(out.end(), first, last);
  }
  return out;
}

// Moves the device's clock on until the n-th stream has played `bytes` bytes of sound.
bool PlayUntil(uint32_t n, size_t bytes) {
  // The 10 s limit is real time, while the sound moves only by SndMemAdvance. The short sleep
  // gives the play thread a chance to write between two steps.
  for (uint64_t end = plat::MonoMs() + 10000; plat::MonoMs() < end;) {
    if (PlayedWithoutSilence(n).size() >= bytes) return true;
    plat::SndMemAdvance(10);
    plat::SleepMs(1);
  }
  return false;
}

// Tests one player directly, with no port or decode thread. The fixture owns the player that Make
// creates; a test that makes none leaves it null for TearDown.
class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::SndMemReset());
    ASSERT_EQ(Audio_Init(), 0u);
  }
  void TearDown() override { Audio_DestroyPlayDec(player); }
  CDsoundPlay* Make(uint32_t block, uint32_t volume, bool start = true) {
    // 8000 Hz, mono, 16 bits: a block of 320 bytes is 160 samples, or 20 ms.
    player = Audio_CreatePlayDec({8000, 1, 16, block});
    EXPECT_NE(player, nullptr);
    if (!player) return nullptr;
    EXPECT_EQ(player->SetSoundVolume(volume), 0u);
    // With start false the queue only fills, since nothing takes from it until the test calls
    // StartPlaySound itself.
    if (start) {
      EXPECT_EQ(player->StartPlaySound(), 0u);
    }
    return player;
  }
  LogCapture log;
  CDsoundPlay* player = nullptr;
};

}  // namespace

TEST(SoundVolumeLaw, HundredthsOfADecibelAndBack) {
  // The values follow 2000 * log10(volume / 255), cut toward zero: 128 gives -598.7, so -598, and
  // back 255 * 10^(-598 / 2000) is 128.1, so 128. Zero has no logarithm and takes the floor of
  // -10000; 300 is held to full volume and so comes back as 255.
  const struct {
    uint32_t volume;
    int32_t mB;
    uint32_t back;
  } cases[] = {{0, -10000, 0}, {1, -4813, 1}, {64, -1200, 64}, {128, -598, 128},
               {254, -3, 254}, {255, 0, 255}, {300, 0, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(Audio_VolumeToMb(c.volume), c.mB) << c.volume;
    EXPECT_EQ(Audio_MbToVolume(c.mB), c.back) << c.volume;
  }
}

TEST_F(SoundPlayerTest, RefusesWhatCannotPlay) {
  CDsoundPlay p;
  EXPECT_EQ(p.CreateSoundDec({8000, 1, 16, 0}, 0), PLAYER_ERR_INNER_SOUND_LEN);
  EXPECT_EQ(p.CreateSoundDec({8000, 1, 8, 160}, 160), uint32_t(PLAYER_ERR_INVALID_PARAM));
  EXPECT_EQ(p.CreateSoundDec({8000, 2, 16, 322}, 322), uint32_t(PLAYER_ERR_INVALID_PARAM));  // half a frame
  uint32_t v = 0;
  const uint8_t pcm[2] = {1, 1};
  // Every creation so far was refused, so p still has no buffer and each call must say so.
  EXPECT_EQ(p.StartPlaySound(), uint32_t(PLAYER_ERR_NO_SOUND_BUFFER));
  EXPECT_EQ(p.SetSoundVolume(1), uint32_t(PLAYER_ERR_NO_SOUND_BUFFER));
  EXPECT_EQ(p.GetSoundVolume(&v), uint32_t(PLAYER_ERR_NO_SOUND_BUFFER));
  EXPECT_EQ(p.AddSoundData(pcm, 2), uint32_t(PLAYER_ERR_NO_SOUND_BUFFER));
  plat::SndMemSetFaults(plat::kSndMemFaultOpen);
  EXPECT_EQ(p.CreateSoundDec({8000, 1, 16, 320}, 320), uint32_t(PLAYER_ERR_CREATE_DISPLAY));
  plat::SndMemSetFaults(0);
  // This comes last, because no player can be created after it. The open fault is cleared first,
  // so that the error below can come only from the release.
  Audio_Release();
  EXPECT_EQ(p.CreateSoundDec({8000, 1, 16, 320}, 320), uint32_t(PLAYER_ERR_NO_SOUND_BUFFER));
  EXPECT_EQ(Audio_CreatePlayDec({8000, 1, 16, 320}), nullptr);
  EXPECT_TRUE(LogCapture::Contains("CDsoundPlay::CreateSoundDec Failed, sm_gpDSound is Null."));
}

TEST_F(SoundPlayerTest, FramesOfAnyLengthPlayWholeAndInOrder) {
  // The block is the first frame's length; later frames are eight times as long, then short
  // again (as when sound optimisation starts and stops).
  ASSERT_TRUE(Make(320, 255));
  Bytes all;
  for (size_t len : {320, 320, 2560, 2560, 320, 640, 320}) {
    // The base shifts with the bytes sent so far (1000, 1005, 1003, 1001, 1006, 1004, 1000), so
    // neighbouring frames differ and a swap of two shows. The total is 7040 bytes, exactly 22
    // blocks, which leaves no partial block to wait for.
    Bytes f = Tone(len, int16_t(1000 + all.size() % 7));
    ASSERT_EQ(player->AddSoundData(f.data(), uint32_t(f.size())), 0u);
    all.insert(all.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(PlayUntil(0, all.size()));
  EXPECT_EQ(PlayedWithoutSilence(0), all);
  EXPECT_EQ(player->Refused(), 0u);
}

TEST_F(SoundPlayerTest, AFullQueueRefusesWholeFramesAndCountsThem) {
  // Room for 20 x 2 blocks: 13 frames of three blocks fit, the 14th does not. The queue is
  // filled before the play thread starts taking from it.
  ASSERT_TRUE(Make(320, 255, false));
  Bytes kept;
  // 13 frames take 12480 of the 12800 bytes. The 320 left would hold a block, but a frame is not
  // split to use them, so the last two are refused whole. Each frame has its own base, which lets
  // the comparison below show which ones played.
  for (int i = 0; i < 15; ++i) {
    Bytes f = Tone(960, int16_t(2000 + 100 * i));
    uint32_t rc = player->AddSoundData(f.data(), uint32_t(f.size()));
    if (rc == 0) kept.insert(kept.end(), f.begin(), f.end());
    EXPECT_EQ(rc, i < 13 ? 0u : uint32_t(PLAYER_ERR_QUEUE_FULL)) << i;
  }
  EXPECT_EQ(player->Refused(), 2u);
  ASSERT_EQ(player->StartPlaySound(), 0u);
  ASSERT_TRUE(PlayUntil(0, kept.size()));
  EXPECT_EQ(PlayedWithoutSilence(0), kept);
}

TEST_F(SoundPlayerTest, VolumeScalesTheSamples) {
  ASSERT_TRUE(Make(320, 128));
  Bytes f = Tone(320, 10000);
  ASSERT_EQ(player->AddSoundData(f.data(), 320), 0u);
  ASSERT_TRUE(PlayUntil(0, 320));
  Bytes got = PlayedWithoutSilence(0);
  for (size_t i = 0; i < 320; i += 2) {
    auto in = int16_t(f[i] | f[i + 1] << 8), out = int16_t(got[i] | got[i + 1] << 8);
    // 0.50234 is 10^(-598 / 2000), the law's gain for volume 128: a sample of 10000 becomes about
    // 5023. The tolerance of 1 allows for rounding either way.
    EXPECT_NEAR(out, in * 0.50234, 1.0) << i;
  }
  uint32_t v = 0;
  EXPECT_EQ(player->GetSoundVolume(&v), 0u);
  EXPECT_EQ(v, 128u);
}

TEST_F(SoundPlayerTest, AFailedWriteEndsThePlay) {
  ASSERT_TRUE(Make(320, 255));
  plat::SndMemSetFaults(plat::kSndMemFaultIo);
  // No frame is queued here: the silence the player writes is enough to meet the fault. The
  // failure arises on the play thread, so it has to be polled for.
  for (uint64_t end = plat::MonoMs() + 10000; !player->PlayFailure() && plat::MonoMs() < end;) plat::SleepMs(1);
  EXPECT_EQ(player->PlayFailure(), PLAYER_ERR_INNER_SOUND_WRITE);
  Bytes f = Tone(320, 3000);
  EXPECT_EQ(player->AddSoundData(f.data(), 320), PLAYER_ERR_INNER_SOUND_WRITE);
  EXPECT_TRUE(LogCapture::Contains("UpdateBuffer Failed, Error:[0xf000002b]."));
}

// ---- the decode thread's sound step ----

namespace {

// Here the player is reached through a port: packets go in, and the decode thread makes, feeds and
// destroys the player. Tests therefore wait for its effects instead of expecting them when a call
// returns.
class SoundStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::SndMemReset());
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    ASSERT_EQ(Player_Startup(), 0u);
    ASSERT_EQ(Player_AllocPort(&port), 0u);
    ASSERT_EQ(Player_OpenInputStream(port, nullptr, 0), 0u);
    OpenSound();
    ASSERT_EQ(Player_SetSoundVolume(port, 255), 0u);
  }
  // Sound as it is decoded: without the noise suppression that opening the sound switches on.
  void OpenSound() {
    ASSERT_EQ(Player_OpenSound(port), 0u);
    ASSERT_EQ(Audio_SetAoNsState(port, 1, 0), 0u);
  }
  void TearDown() override { Player_Cleanup(); }
  void Feed(uint16_t from, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      // 160 mu-law bytes decode to 320 bytes of PCM, so each packet is one block of the player.
      Bytes p = PcmuPacket(uint16_t(from + i), 160);
      ASSERT_EQ(Player_InputMediaData(port, p.data(), uint32_t(p.size())), 0u);
    }
  }
  LogCapture log;
  uint32_t port = 0;
};

// Like PlayUntil, but for any condition. The condition is tried before the clock moves, and a lock
// it takes is released before the next step.
bool WaitFor(const std::function<bool()>& done) {
  for (uint64_t end = plat::MonoMs() + 10000; plat::MonoMs() < end; plat::SleepMs(1)) {
    if (done()) return true;
    plat::SndMemAdvance(10);
  }
  return false;
}

}  // namespace

TEST_F(SoundStepTest, APlayerWhoseDeviceFailedIsMadeAgainAtTheNextFrame) {
  const struct {
    const char* name;
    uint32_t fault;
    bool soundStaysOpen;  // a lost device cannot be opened again: the port's sound closes
  } cases[] = {{"failed write", plat::kSndMemFaultIo, true}, {"lost device", plat::kSndMemFaultLost, false}};
  uint16_t seq = 0;
  PLAYER_PORT_S* rec = Player_GetPort(port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Player_CloseSound(port), 0u);  // the streams are closed before the device is reset
    // The decode thread destroys the player some time after the close, so the pointer is polled
    // under its lock.
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lk(rec->oSoundLock);
      return rec->pSoundPlay == nullptr;
    }));
    // Streams are counted from 0 again after the reset, so 0 below is this case's first player and
    // 1 its replacement. The log is cleared too, or the first case's messages would satisfy the
    // second case's waits.
    ASSERT_TRUE(plat::SndMemReset());
    LogCapture::Clear();
    OpenSound();
    Feed(seq, 2);
    seq += 2;
    ASSERT_TRUE(WaitFor([] { return PlayedWithoutSilence(0).size() >= 640; }));
    plat::SndMemSetFaults(c.fault);
    // The failure must be logged before more packets go in, so that the next frame finds a player
    // that has already failed.
    ASSERT_TRUE(WaitFor([] { return LogCapture::Contains("UpdateBuffer Failed"); }));
    Feed(seq, 2);
    seq += 2;
    ASSERT_TRUE(WaitFor([] { return LogCapture::Contains("Audio_OpenSound Failed") ||
                                    LogCapture::Contains("Audio_CreatePlayDec Failed."); }));
    if (c.soundStaysOpen) {
      // One block of the two packets is enough: the frame that met the failed player need not be
      // heard. The fault is still set here, so the new stream is expected to play in spite of it.
      ASSERT_TRUE(WaitFor([] { return PlayedWithoutSilence(1).size() >= 320; }));
      EXPECT_TRUE(LogCapture::Contains("Audio_OpenSound Failed, Error:[0xf000002b], ErrCnt[1]."));
    } else {
      ASSERT_TRUE(WaitFor([&] { return rec->ulSoundOpen == 0; }));
      // The count stays at 1: the attempt to replace the player opened no second stream.
      EXPECT_EQ(plat::SndMemPlaybackCount(), 1u);
    }
    plat::SndMemSetFaults(0);
  }
}

TEST_F(SoundStepTest, ClosingTheSoundDestroysThePlayerAndTheVolumeIsThePlayers) {
  Feed(0, 3);
  PLAYER_PORT_S* rec = Player_GetPort(port);
  ASSERT_TRUE(WaitFor([] { return PlayedWithoutSilence(0).size() >= 960; }));
  ASSERT_EQ(Player_SetSoundVolume(port, 128), 0u);
  Feed(3, 1);
  uint32_t v = 0;
  // The volume is polled for after one more packet, not expected to read back at once.
  ASSERT_TRUE(WaitFor([&] { return Player_GetSoundVolume(port, &v) == 0 && v == 128; }));
  ASSERT_EQ(Player_CloseSound(port), 0u);
  // This packet comes after the close, and the port must still end up without a player.
  Feed(4, 1);
  plat::SndMemPlayback pb;
  // The last successful poll leaves its copy in pb, so the format and period of the closed stream
  // can be checked below.
  ASSERT_TRUE(WaitFor([&] { return plat::SndMemGetPlayback(0, &pb) && !pb.bOpen; }));
  std::lock_guard<std::mutex> lk(rec->oSoundLock);
  EXPECT_EQ(rec->pSoundPlay, nullptr);
  EXPECT_EQ(pb.stFormat.ulRate, 8000u);
  EXPECT_EQ(pb.ulPeriodBytes, 320u);
}
