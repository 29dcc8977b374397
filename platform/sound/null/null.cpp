// The null sound back end: plays into nothing and captures silence, at the stream's rate on
// the monotonic clock, so that play and capture threads run as they would with a card.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "../pace.h"
#include "platform/clock.h"

namespace plat {

namespace {

struct NullStream : SndStream {
  std::unique_ptr<SndPace> pace;
  std::mutex oMutex;
  std::condition_variable oWake;  // SndInterrupt
};

uint32_t g_captureVolume = 255;  // under the core's control lock

// Waits until the clock reads ms, or the stream is interrupted.
int32_t SleepUntil(NullStream* s, uint64_t ms) {
  uint64_t now = MonoMs();
  std::unique_lock<std::mutex> lk(s->oMutex);
  if (ms > now) s->oWake.wait_for(lk, std::chrono::milliseconds(ms - now), [&] { return s->bInterrupted.load(); });
  return s->bInterrupted ? kSndStopped : kSndOk;
}

bool Open() { return true; }

NullStream* NewStream(const SndFormat& format, uint32_t periodBytes, uint32_t periods) {
  auto* s = new NullStream;
  SndInitStream(s, NullSoundBackend(), format, periodBytes);
  s->pace = std::make_unique<SndPace>(*s, periods);
  return s;
}

int32_t OpenPlayback(const SndFormat& format, uint32_t periodBytes, SndStream** out) {
  *out = NewStream(format, periodBytes, kSndPlayPeriods);
  return kSndOk;
}

int32_t OpenCapture(const SndFormat& format, uint32_t chunkBytes, SndStream** out) {
  NullStream* s = NewStream(format, chunkBytes, kSndCapturePeriods);
  s->pace->Start(MonoMs());
  *out = s;
  return kSndOk;
}

int32_t Write(SndStream* stream, const uint8_t*) {
  auto* s = static_cast<NullStream*>(stream);
  SndPace& pace = *s->pace;
  if (pace.Underrun(MonoMs())) {
    pace.Restart();
    stream->ulUnderruns++;
  }
  if (!pace.HasRoom(MonoMs()) && SleepUntil(s, pace.RoomTime()) != kSndOk) return kSndStopped;
  pace.Wrote(MonoMs());
  return kSndOk;
}

int32_t Read(SndStream* stream, uint8_t* data) {
  auto* s = static_cast<NullStream*>(stream);
  SndPace& pace = *s->pace;
  if (pace.DropOverrun(pace.Device(MonoMs()))) stream->ulOverruns++;
  if (!pace.HasPeriod(pace.Device(MonoMs())) && SleepUntil(s, pace.TimeOf(pace.Moved() + pace.Period())) != kSndOk)
    return kSndStopped;
  std::memset(data, 0, pace.Period());
  pace.Read();
  return kSndOk;
}

void Interrupt(SndStream* stream) {
  auto* s = static_cast<NullStream*>(stream);
  std::lock_guard<std::mutex> lk(s->oMutex);
  s->oWake.notify_all();
}

void Close(SndStream* stream) { delete static_cast<NullStream*>(stream); }

bool CapturePresent() { return true; }

// A control that only holds its value.
int32_t SetCaptureVolume(uint32_t volume) {
  g_captureVolume = volume;
  return kSndOk;
}

int32_t GetCaptureVolume(uint32_t* volume) {
  *volume = g_captureVolume;
  return kSndOk;
}

const SndBackendOps kOps = {"null", Open, OpenPlayback, OpenCapture, Write, Read, Interrupt, Close,
                            CapturePresent, SetCaptureVolume, GetCaptureVolume};

}  // namespace

const SndBackendOps* NullSoundBackend() { return &kOps; }

}  // namespace plat
