// The sound core: the chosen back end, the argument checks every back end relies on, one lock
// around the capture volume control, and the volume mapping.
#include <atomic>
#include <cmath>
#include <mutex>

#include "sound_backend.h"

namespace plat {

namespace {

std::mutex g_initMutex;
std::atomic<const SndBackendOps*> g_ops{nullptr};
std::mutex g_controlMutex;  // one caller at a time on the system's mixer

const SndBackendOps* OpsFor(SndBackend which) {
  switch (which) {
    case SndBackend::kNull: return NullSoundBackend();
    case SndBackend::kMemory: return MemorySoundBackend();
    default: return AlsaSoundBackend();
  }
}

const SndBackendOps* Ops() {
  const SndBackendOps* ops = g_ops.load();
  if (ops) return ops;
  SndInit(SndBackend::kAuto);
  return g_ops.load();
}

// Zero bytes are silence only for signed samples, and the players hand 16-bit PCM: any other
// size would play as noise, so it is refused here for every back end alike.
bool ValidFormat(const SndFormat& format, uint32_t periodBytes) {
  if (format.ulBits != 16 || format.ulChannels == 0 || format.ulRate == 0) return false;
  uint32_t frameBytes = 2 * format.ulChannels;
  return periodBytes != 0 && periodBytes % frameBytes == 0;
}

}  // namespace

bool SndInit(SndBackend which) {
  std::lock_guard<std::mutex> lk(g_initMutex);
  if (const SndBackendOps* ops = g_ops.load()) return which == SndBackend::kAuto || ops == OpsFor(which);
  const SndBackendOps* chosen = OpsFor(which);
  if (!chosen->pfnOpen()) return false;
  g_ops = chosen;
  return true;
}

const char* SndBackendName() { return Ops() ? Ops()->pszName : ""; }

void SndInitStream(SndStream* stream, const SndBackendOps* ops, const SndFormat& format, uint32_t periodBytes) {
  stream->pOps = ops;
  stream->stFormat = format;
  stream->ulPeriodBytes = periodBytes;
}

int32_t SndOpenPlayback(const SndFormat& format, uint32_t periodBytes, SndStream** out) {
  if (!out) return kSndInvalidArg;
  *out = nullptr;
  if (!ValidFormat(format, periodBytes)) return kSndInvalidArg;
  const SndBackendOps* ops = Ops();
  return ops ? ops->pfnOpenPlayback(format, periodBytes, out) : kSndNoDevice;
}

int32_t SndOpenCapture(uint32_t rate, uint32_t chunkBytes, SndStream** out) {
  if (!out) return kSndInvalidArg;
  *out = nullptr;
  SndFormat format{rate, 1, 16};
  if (!ValidFormat(format, chunkBytes)) return kSndInvalidArg;
  const SndBackendOps* ops = Ops();
  return ops ? ops->pfnOpenCapture(format, chunkBytes, out) : kSndNoDevice;
}

int32_t SndWrite(SndStream* stream, const uint8_t* data, uint32_t len) {
  if (!stream || !data || len != stream->ulPeriodBytes) return kSndInvalidArg;
  if (stream->bInterrupted) return kSndStopped;
  return stream->pOps->pfnWrite(stream, data);
}

int32_t SndRead(SndStream* stream, uint8_t* data, uint32_t len) {
  if (!stream || !data || len != stream->ulPeriodBytes) return kSndInvalidArg;
  if (stream->bInterrupted) return kSndStopped;
  return stream->pOps->pfnRead(stream, data);
}

void SndInterrupt(SndStream* stream) {
  if (!stream) return;
  stream->bInterrupted = true;
  stream->pOps->pfnInterrupt(stream);
}

uint32_t SndUnderruns(const SndStream* stream) { return stream ? stream->ulUnderruns.load() : 0; }
uint32_t SndOverruns(const SndStream* stream) { return stream ? stream->ulOverruns.load() : 0; }

void SndClose(SndStream* stream) {
  if (stream) stream->pOps->pfnClose(stream);
}

bool SndCapturePresent() {
  const SndBackendOps* ops = Ops();
  return ops && ops->pfnCapturePresent();
}

int32_t SndSetCaptureVolume(uint32_t volume) {
  const SndBackendOps* ops = Ops();
  if (!ops) return kSndNoDevice;
  std::lock_guard<std::mutex> lk(g_controlMutex);
  return ops->pfnSetCaptureVolume(volume > 255 ? 255 : volume);
}

int32_t SndGetCaptureVolume(uint32_t* volume) {
  if (!volume) return kSndInvalidArg;
  const SndBackendOps* ops = Ops();
  if (!ops) return kSndNoDevice;
  std::lock_guard<std::mutex> lk(g_controlMutex);
  return ops->pfnGetCaptureVolume(volume);
}

int64_t SndVolumeToControl(uint32_t volume, int64_t min, int64_t max) {
  if (max <= min) return min;
  int64_t v = volume > 255 ? 255 : volume;
  // Rounded half up in integers: the ranges of mixers fit easily in 64 bits times 255.
  return min + (v * (max - min) * 2 + 255) / 510;
}

uint32_t SndVolumeFromControl(int64_t value, int64_t min, int64_t max) {
  if (max <= min || value <= min) return 0;
  if (value >= max) return 255;
  // The floor of the exact inverse is within one step of the answer; step to the largest v
  // that maps to at most the value.
  int64_t v = (value - min) * 255 / (max - min);
  while (v < 255 && SndVolumeToControl(uint32_t(v + 1), min, max) <= value) ++v;
  while (v > 0 && SndVolumeToControl(uint32_t(v), min, max) > value) --v;
  return uint32_t(v);
}

}  // namespace plat
