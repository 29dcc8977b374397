// One port's sound player: a playback stream on the default device fed by a play thread from a
// queue of PCM bytes, with the volume applied to the samples.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/com_public_fun.h"

namespace plat {
struct SndStream;
}

// The PCM format handed to Audio_CreatePlayDec, in its field order.
struct AUDIO_PCM_FORMAT_S {
  uint32_t ulSampleRate;  // Hz
  uint32_t ulChannels;
  uint32_t ulBitsPerSample;
  uint32_t ulBlockLen;  // bytes of one decoded PCM frame, as the decoder gives it
};

// The queue holds this many pairs of blocks' worth of bytes.
constexpr uint32_t AUDIO_QUEUE_SLOTS = 20;
constexpr uint32_t AUDIO_EMPTY_WAIT_MS = 10;

class CDsoundPlay {
 public:
  CDsoundPlay() = default;
  virtual ~CDsoundPlay() = default;
  CDsoundPlay(const CDsoundPlay&) = delete;
  CDsoundPlay& operator=(const CDsoundPlay&) = delete;

  virtual uint32_t CreateSoundDec(const AUDIO_PCM_FORMAT_S& format, uint32_t blockLen);
  virtual void ReleaseSoundDec();
  virtual uint32_t StartPlaySound();
  virtual void StopPlaySound();
  virtual uint32_t SetSoundVolume(uint32_t volume);
  virtual uint32_t GetSoundVolume(uint32_t* volume);
  virtual uint32_t AddSoundData(const uint8_t* data, uint32_t len);
  // Waits until a whole block is queued, the stream stops, or AUDIO_EMPTY_WAIT_MS passed.
  virtual uint32_t WaitPlayDone();
  // Writes the next block of the queue to the device, or a block of silence.
  virtual uint32_t UpdateBuffer();
  virtual uint32_t SoundPlayThread();

  // The code the play thread ended with (0 while it plays): the device is gone or a write
  // failed, and the player has to be made again.
  uint32_t PlayFailure() const { return m_ulFailure; }
  // Blocks refused because the queue was full.
  uint32_t Refused() const { return m_ulRefused; }

  // Whether the sound layer is up (Audio_Init); without it no player can be made.
  static std::atomic<bool> sm_gpDSound;

 private:
  void TakeBlock(uint8_t* out);

  AUDIO_PCM_FORMAT_S m_stFormat{};
  plat::SndStream* m_pSoundBuffer = nullptr;
  uint32_t m_ulBlockLen = 0xFFFF;
  std::atomic<int32_t> m_lVolume{-10000};  // hundredths of a decibel
  std::atomic<uint32_t> m_ulRunFlag{0};
  ZOKA_THREAD_H m_hThread = nullptr;
  // The PCM queue: a ring of bytes, so that frames of any length play whole and in order.
  std::mutex m_oQueueLock;
  std::condition_variable m_oQueueCond;
  std::vector<uint8_t> m_oQueue;
  size_t m_ulHead = 0;
  size_t m_ulUsed = 0;
  std::vector<uint8_t> m_oBlock;  // the play thread's block being written
  std::atomic<uint32_t> m_ulFailure{0};
  std::atomic<uint32_t> m_ulRefused{0};
};

// The volume law: 0..255 to hundredths of a decibel (2000 x log10(v / 255), truncated; above
// 255 full volume, 0 silence) and back (single precision, truncated).
int32_t Audio_VolumeToMb(uint32_t volume);
uint32_t Audio_MbToVolume(int32_t mB);
