// What a sound back end fills in. The core (sound.cpp) checks the arguments, then talks to the
// back end only through this record; each back end lives in its own folder.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sound.h"

namespace plat {

struct SndBackendOps;

// The part of a stream the core reads; each back end derives its own stream from it.
struct SndStream {
  virtual ~SndStream() = default;
  const SndBackendOps* pOps = nullptr;
  SndFormat stFormat{};
  uint32_t ulPeriodBytes = 0;
  std::atomic<uint32_t> ulUnderruns{0};
  std::atomic<uint32_t> ulOverruns{0};
  std::atomic<bool> bInterrupted{false};
};

struct SndBackendOps {
  const char* pszName;
  bool (*pfnOpen)();
  // The format and period are checked; the stream's common part is filled by the back end.
  int32_t (*pfnOpenPlayback)(const SndFormat& format, uint32_t periodBytes, SndStream** out);
  int32_t (*pfnOpenCapture)(const SndFormat& format, uint32_t chunkBytes, SndStream** out);
  // One whole period each.
  int32_t (*pfnWrite)(SndStream* stream, const uint8_t* data);
  int32_t (*pfnRead)(SndStream* stream, uint8_t* data);
  // Wakes a write or read waiting on the stream; bInterrupted is already set.
  void (*pfnInterrupt)(SndStream* stream);
  void (*pfnClose)(SndStream* stream);  // stops and deletes
  bool (*pfnCapturePresent)();
  // The capture volume control as 0..255, mapped with SndVolumeToControl / FromControl. The
  // core holds one lock around these.
  int32_t (*pfnSetCaptureVolume)(uint32_t volume);
  int32_t (*pfnGetCaptureVolume)(uint32_t* volume);
};

const SndBackendOps* AlsaSoundBackend();
const SndBackendOps* NullSoundBackend();
const SndBackendOps* MemorySoundBackend();

// Fills the common part of a new stream.
void SndInitStream(SndStream* stream, const SndBackendOps* ops, const SndFormat& format, uint32_t periodBytes);

}  // namespace plat
