/*
 * Plays decoded PCM through a playback stream. AddSoundData copies the caller's bytes into a ring,
 * and a play thread waits for a whole block, copies it out, scales it by the volume and writes it
 * to the device, or writes silence when too little is queued. The ring is shared under
 * m_oQueueLock, while the run flag, volume and failure code are atomics. The order is
 * CreateSoundDec, StartPlaySound, AddSoundData, StopPlaySound, ReleaseSoundDec; a failed write
 * ends the thread, and AddSoundData then returns its code.
 */
#include "sound/dsoundplay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "ZQPlayer.h"
#include "api/player_error.h"
#include "core/player_log.h"
#include "platform/sound.h"

namespace {

constexpr int32_t kSilentMb = -10000;
constexpr uint32_t kFullVolume = 255;
constexpr uint32_t kRefusalLogEvery = 1000;

void* SoundPlayEntry(void* self) {
  static_cast<CDsoundPlay*>(self)->SoundPlayThread();
  return nullptr;
}

// The volume is applied to the samples themselves, so every back end plays it alike.
void ApplyVolume(uint8_t* pcm, uint32_t len, int32_t mB) {
  if (mB == 0) return;
  // The divisor is 2000 because mB is hundredths of a decibel and 20 dB is a factor of ten in
  // amplitude: -598 gives about 0.502, so a sample of 1000 becomes 502. The floor is true zero,
  // not 10^-5.
  double gain = mB <= kSilentMb ? 0.0 : std::pow(10.0, mB / 2000.0);
  for (uint32_t i = 0; i + 1 < len; i += 2) {
    // Samples are little-endian and signed; the cast through int16_t restores the sign before
    // scaling.
    auto s = int16_t(uint16_t(pcm[i] | pcm[i + 1] << 8));
    auto v = int16_t(std::clamp(std::lround(s * gain), -32768L, 32767L));
    pcm[i] = uint8_t(uint16_t(v) & 0xFF);
    pcm[i + 1] = uint8_t(uint16_t(v) >> 8);
  }
}

}  // namespace

std::atomic<bool> CDsoundPlay::sm_gpDSound{false};

int32_t Audio_VolumeToMb(uint32_t volume) {
  if (volume > kFullVolume) return 0;
  // log10(0) is minus infinity, which cannot be converted to an integer, so silence needs its own
  // value.
  if (volume == 0) return kSilentMb;
  return int32_t(2000.0 * std::log10(double(volume) / kFullVolume));
}

// Volume 128 is stored as -598 (from -598.67) and comes back as 128.1, cut to 128; -10000 gives
// 0.0026, cut to 0.
uint32_t Audio_MbToVolume(int32_t mB) {
  return uint32_t(float(kFullVolume) * std::pow(10.0f, float(mB) / 2000.0f));
}

// Opens the stream and sizes the buffers but starts no thread. The volume is not touched: it
// begins at -10000, so a new player is silent until SetSoundVolume is called.
uint32_t CDsoundPlay::CreateSoundDec(const AUDIO_PCM_FORMAT_S& format, uint32_t blockLen) {
  if (blockLen == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::CreateSoundDec Failed, Data len is 0.");
    return PLAYER_ERR_INNER_SOUND_LEN;
  }
  if (!sm_gpDSound) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::CreateSoundDec Failed, sm_gpDSound is Null.");
    return PLAYER_ERR_NO_SOUND_BUFFER;
  }
  // Zero bytes are silence only for 16-bit samples, the only size the decoders give.
  if (format.ulBitsPerSample != 16 || format.ulChannels == 0 || blockLen % (2 * format.ulChannels) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::CreateSoundDec Failed, Bits[%u] Channels[%u] Len[%u] Refused.",
               format.ulBitsPerSample, format.ulChannels, blockLen);
    return PLAYER_ERR_INVALID_PARAM;
  }
  plat::SndFormat snd{format.ulSampleRate, format.ulChannels, format.ulBitsPerSample};
  int32_t rc = plat::SndOpenPlayback(snd, blockLen, &m_pSoundBuffer);
  if (rc != plat::kSndOk) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::CreateSoundDec Failed, CreateSoundBuffer Failed, Error:[%d].", rc);
    // The other methods take a null stream as "not created", so a failed open must leave it null.
    m_pSoundBuffer = nullptr;
    return PLAYER_ERR_CREATE_DISPLAY;
  }
  m_stFormat = format;
  m_ulBlockLen = blockLen;
  // Room for 40 blocks: 640-byte blocks give 25,600 bytes. The size is a multiple of the block
  // length, so the head, which moves by whole blocks from 0, stays on a block boundary.
  m_oQueue.assign(size_t(AUDIO_QUEUE_SLOTS) * 2 * blockLen, 0);
  m_oBlock.assign(blockLen, 0);
  m_ulHead = m_ulUsed = 0;
  return 0;
}

// Call after StopPlaySound, because the play thread uses the stream and the queue until it is
// joined.
void CDsoundPlay::ReleaseSoundDec() {
  plat::SndClose(m_pSoundBuffer);
  m_pSoundBuffer = nullptr;
  // Swapping with an empty vector gives the memory back, which clear() would not. The size is then
  // 0, and the null stream keeps AddSoundData from taking a remainder by it.
  std::vector<uint8_t>().swap(m_oQueue);
  m_ulHead = m_ulUsed = 0;
}

uint32_t CDsoundPlay::StartPlaySound() {
  if (!m_pSoundBuffer) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::StartPlaySound Failed, m_pSoundBuffer is Null.");
    return PLAYER_ERR_NO_SOUND_BUFFER;
  }
  m_ulFailure = 0;
  // Set before the thread exists, or its loop could find 0 and end at once.
  m_ulRunFlag = 1;
  if (ZOKA_SDK_thr_create(SoundPlayEntry, this, &m_hThread) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::StartPlaySound Failed, ZOKA_SDK_thr_create SoundPlay failed");
    m_ulRunFlag = 0;
    return PLAYER_ERR_THREAD;
  }
  return 0;
}

void CDsoundPlay::StopPlaySound() {
  if (!m_pSoundBuffer) return;
  {
    std::lock_guard<std::mutex> lk(m_oQueueLock);
    // Cleared under the queue lock so that the play thread cannot miss the wake-up between testing
    // the condition and going to sleep.
    m_ulRunFlag = 0;
  }
  m_oQueueCond.notify_all();
  // A device that stalls in a write cannot hold the join.
  plat::SndInterrupt(m_pSoundBuffer);
  ZOKA_SDK_thr_join(&m_hThread);
}

uint32_t CDsoundPlay::SetSoundVolume(uint32_t volume) {
  if (!m_pSoundBuffer) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::SetSoundVolume Failed, m_pSoundBuffer is Null.");
    return PLAYER_ERR_NO_SOUND_BUFFER;
  }
  // Taken up when the next block is written, so it also affects PCM that is already queued.
  m_lVolume = Audio_VolumeToMb(volume);
  return 0;
}

uint32_t CDsoundPlay::GetSoundVolume(uint32_t* volume) {
  if (!m_pSoundBuffer) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::GetSoundVolume Failed, m_pSoundBuffer is Null.");
    return PLAYER_ERR_NO_SOUND_BUFFER;
  }
  *volume = Audio_MbToVolume(m_lVolume);
  return 0;
}

// Takes the bytes whole or not at all and does not wait for room. The length need not match a
// block.
uint32_t CDsoundPlay::AddSoundData(const uint8_t* data, uint32_t len) {
  if (!m_pSoundBuffer) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::AddSoundData Failed, m_pSoundBuffer is Null.");
    return PLAYER_ERR_NO_SOUND_BUFFER;
  }
  // Once the play thread has ended nothing empties the queue, so the caller gets the reason
  // instead of a full queue.
  if (uint32_t failure = m_ulFailure) return failure;
  {
    std::lock_guard<std::mutex> lk(m_oQueueLock);
    size_t size = m_oQueue.size();
    if (!data || len > size - m_ulUsed) {
      uint32_t n = ++m_ulRefused;
      // Logs refusals 1, 1001, 2001 and so on, so a full queue does not flood the log.
      if (n % kRefusalLogEvery == 1)
        PLAYER_LOG(PLAYER_LOG_WARNING, "CDsoundPlay::AddSoundData Failed, QUEUE_AddPacket Failed, Error:[0x%x], Count[%u].",
                   PLAYER_ERR_QUEUE_FULL, n);
      return PLAYER_ERR_QUEUE_FULL;
    }
    size_t tail = (m_ulHead + m_ulUsed) % size;
    // The copy may wrap. With 25,600 bytes, head 24,960 and 320 used, the tail is 25,280: of 640
    // new bytes 320 go to the end and 320 to the start.
    size_t first = std::min<size_t>(len, size - tail);
    std::memcpy(m_oQueue.data() + tail, data, first);
    std::memcpy(m_oQueue.data(), data + first, len - first);
    m_ulUsed += len;
  }
  m_oQueueCond.notify_one();
  return 0;
}

// A timeout also returns 0. That is how silence reaches the device during a gap: UpdateBuffer runs
// anyway and finds less than a block.
uint32_t CDsoundPlay::WaitPlayDone() {
  if (!m_pSoundBuffer) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::WaitPlayDone Failed, m_pSoundBuffer is Null.");
    return PLAYER_ERR_NO_SOUND_BUFFER;
  }
  std::unique_lock<std::mutex> lk(m_oQueueLock);
  m_oQueueCond.wait_for(lk, std::chrono::milliseconds(AUDIO_EMPTY_WAIT_MS),
                        [&] { return !m_ulRunFlag || m_ulUsed >= m_ulBlockLen; });
  return 0;
}

// A whole block from the queue, or silence while less than a block is queued: a partial
// block waits for the bytes that complete it, so nothing is padded.
void CDsoundPlay::TakeBlock(uint8_t* out) {
  // Held for the copy alone; the device write comes after it, so a slow device does not hold up
  // AddSoundData.
  std::lock_guard<std::mutex> lk(m_oQueueLock);
  if (m_ulUsed < m_ulBlockLen) {
    std::memset(out, 0, m_ulBlockLen);
    return;
  }
  size_t size = m_oQueue.size();
  size_t first = std::min<size_t>(m_ulBlockLen, size - m_ulHead);
  std::memcpy(out, m_oQueue.data() + m_ulHead, first);
  std::memcpy(out + first, m_oQueue.data(), m_ulBlockLen - first);
  m_ulHead = (m_ulHead + m_ulBlockLen) % size;
  m_ulUsed -= m_ulBlockLen;
}

uint32_t CDsoundPlay::UpdateBuffer() {
  if (!m_pSoundBuffer) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CDsoundPlay::UpdateBuffer Failed, m_pSoundBuffer is Null.");
    return PLAYER_ERR_NO_SOUND_BUFFER;
  }
  TakeBlock(m_oBlock.data());
  // Scales the copy, not the ring, with the volume of this moment.
  ApplyVolume(m_oBlock.data(), m_ulBlockLen, m_lVolume);
  int32_t rc = plat::SndWrite(m_pSoundBuffer, m_oBlock.data(), m_ulBlockLen);
  // A stopped write is no failure: StopPlaySound interrupts it, and the loop then sees the cleared
  // run flag.
  if (rc == plat::kSndOk || rc == plat::kSndStopped) return 0;
  return rc == plat::kSndNoDevice ? uint32_t(PLAYER_ERR_CREATE_DISPLAY) : PLAYER_ERR_INNER_SOUND_WRITE;
}

uint32_t CDsoundPlay::SoundPlayThread() {
  while (m_ulRunFlag) {
    if (uint32_t rc = WaitPlayDone()) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "WaitPlayDone Failed, Error:[0x%x].", rc);
      m_ulFailure = rc;
      break;
    }
    // The wait also returns 0 on a stop; without this test one more block would be written. What
    // is still queued is not played.
    if (!m_ulRunFlag) break;
    // A failed write ends the stream: nothing of it is played again, and the decode thread
    // makes a new player at its next frame.
    if (uint32_t rc = UpdateBuffer()) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "UpdateBuffer Failed, Error:[0x%x].", rc);
      m_ulFailure = rc;
      break;
    }
  }
  return m_ulFailure;
}
