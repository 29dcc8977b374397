// The memory sound back end: a device on a clock that tests move, recording every playback
// stream and capturing what tests feed, with faults on demand.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "../pace.h"
#include "platform/sound_memory.h"

namespace plat {

namespace {

// Ties a stream to its clock accounting and, through the index, to a record that stays behind
// after the stream is deleted.
struct MemStream : SndStream {
  bool bCapture = false;
  size_t index = 0;  // into the records of its kind
  std::unique_ptr<SndPace> pace;
};

struct CaptureRecord {
  std::vector<uint8_t> fed;
  bool bOpen = true;
};

std::mutex g_mutex;  // guards everything below
// Stream calls and SndMemWaitBlocked sleep here on different conditions, so every change must wake
// them all.
std::condition_variable g_changed;
uint64_t g_nowMs = 0;
uint32_t g_faults = 0;
uint32_t g_waits = 0;  // calls that had to wait, since the reset
int64_t g_controlMin = 0, g_controlMax = 65535, g_controlValue = 0;
std::vector<SndMemPlayback> g_playbacks;
std::vector<MemStream*> g_playStreams;  // beside g_playbacks; null once closed
std::vector<CaptureRecord> g_captures;

// The open fault refuses new streams, but Fault() ignores it, so streams already open carry on.
bool Lost() { return g_faults & (kSndMemFaultLost | kSndMemFaultOpen); }

// The one-shot failure of the next write or read, or the loss of the device.
int32_t Fault() {
  if (g_faults & kSndMemFaultLost) return kSndNoDevice;
  if (g_faults & kSndMemFaultIo) {
    // Cleared on first sight, so one call fails and the next can succeed; the lost bit stays until
    // the mask is changed.
    g_faults &= ~uint32_t(kSndMemFaultIo);
    return kSndIoError;
  }
  return kSndOk;
}

// Waits under the lock until ready() or a fault; counting the calls that wait lets tests know
// that a call waits before they move the clock.
template <typename Ready>
int32_t WaitFor(std::unique_lock<std::mutex>& lk, const SndStream& stream, Ready ready) {
  int32_t rc = kSndOk;
  // The code is kept in rc because a second Fault() would no longer report a consumed I/O fault.
  // Interruption is tested first, so a stopped call leaves that fault for another.
  auto done = [&] {
    if (stream.bInterrupted) rc = kSndStopped;
    return rc != kSndOk || (rc = Fault()) != kSndOk || ready();
  };
  if (done()) return rc;
  // Counted under the lock, which the wait gives up only as this call goes to sleep, so a test
  // that sees the count cannot move the clock too early.
  ++g_waits;
  g_changed.notify_all();
  g_changed.wait(lk, done);
  return rc;
}

bool Open() { return true; }

MemStream* NewStream(const SndFormat& format, uint32_t periodBytes, bool capture, uint32_t periods) {
  auto* s = new MemStream;
  SndInitStream(s, MemorySoundBackend(), format, periodBytes);
  s->bCapture = capture;
  s->pace = std::make_unique<SndPace>(*s, periods);
  return s;
}

int32_t OpenPlayback(const SndFormat& format, uint32_t periodBytes, SndStream** out) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (Lost()) return kSndNoDevice;
  MemStream* s = NewStream(format, periodBytes, false, kSndPlayPeriods);
  // Taken before the pushes, so it names the same slot in both vectors.
  s->index = g_playbacks.size();
  g_playbacks.push_back(SndMemPlayback{format, periodBytes, {}, 0, 0, true});
  g_playStreams.push_back(s);
  *out = s;
  return kSndOk;
}

int32_t OpenCapture(const SndFormat& format, uint32_t chunkBytes, SndStream** out) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (Lost()) return kSndNoDevice;
  MemStream* s = NewStream(format, chunkBytes, true, kSndCapturePeriods);
  s->index = g_captures.size();
  g_captures.push_back(CaptureRecord{});
  s->pace->Start(g_nowMs);
  *out = s;
  return kSndOk;
}

int32_t Write(SndStream* stream, const uint8_t* data) {
  auto* s = static_cast<MemStream*>(stream);
  SndPace& pace = *s->pace;
  std::unique_lock<std::mutex> lk(g_mutex);
  // At 8000 Hz mono with 320-byte periods, writes at a still clock return at once until the buffer
  // is full; the next waits until 20 ms have been played (20 * 8000 / 1000 * 2 = 320 bytes).
  int32_t rc = WaitFor(lk, *s, [&] { return pace.Underrun(g_nowMs) || pace.HasRoom(g_nowMs); });
  if (rc != kSndOk) return rc;
  SndMemPlayback& rec = g_playbacks[s->index];
  if (pace.Underrun(g_nowMs)) {
    // Makes Wrote() below start the device afresh from the bytes written so far, so the dry gap
    // does not count as played.
    pace.Restart();
    s->ulUnderruns++;
    rec.ulUnderruns++;
  }
  pace.Wrote(g_nowMs);
  rec.oWritten.insert(rec.oWritten.end(), data, data + pace.Period());
  return kSndOk;
}

// The smaller of what the clock allows and what was fed: after 100 ms at 8000 Hz mono the clock
// allows 1600 bytes, but with 1000 fed the result is 1000.
uint64_t Captured(const MemStream& s) {
  uint64_t fed = g_captures[s.index].fed.size();
  uint64_t dev = s.pace->Device(g_nowMs);
  return dev < fed ? dev : fed;
}

int32_t Read(SndStream* stream, uint8_t* data) {
  auto* s = static_cast<MemStream*>(stream);
  SndPace& pace = *s->pace;
  std::unique_lock<std::mutex> lk(g_mutex);
  // Measured on the test's clock, so a read times out only when SndMemAdvance moves it, however
  // long it really waits.
  uint64_t deadline = g_nowMs + kSndReadTimeoutMs;
  int32_t rc = WaitFor(lk, *s, [&] { return pace.HasPeriod(Captured(*s)) || g_nowMs >= deadline; });
  if (rc != kSndOk) return rc;
  if (pace.DropOverrun(Captured(*s))) s->ulOverruns++;
  // The wait may have ended by the deadline alone; a period that is complete by then is still
  // delivered.
  if (!pace.HasPeriod(Captured(*s))) return kSndTimeout;
  const std::vector<uint8_t>& fed = g_captures[s->index].fed;
  // Fed bytes are never trimmed, so the count moved since opening, dropped periods included, is
  // also the offset into them.
  std::copy(fed.begin() + long(pace.Moved()), fed.begin() + long(pace.Moved() + pace.Period()), data);
  pace.Read();
  return kSndOk;
}

void Interrupt(SndStream*) {
  // The core sets bInterrupted without this lock. Taking it here keeps the wake-up from falling
  // between a waiter's check and its sleep, where it would be lost.
  std::lock_guard<std::mutex> lk(g_mutex);
  g_changed.notify_all();
}

void Close(SndStream* stream) {
  auto* s = static_cast<MemStream*>(stream);
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (s->bCapture) {
      g_captures[s->index].bOpen = false;
    } else {
      SndMemPlayback& rec = g_playbacks[s->index];
      // Fixes the final count while the pace still exists, since SndMemGetPlayback can no longer
      // compute it after the delete.
      rec.ulPlayedBytes = uint32_t(s->pace->Played(g_nowMs));
      rec.bOpen = false;
      g_playStreams[s->index] = nullptr;
    }
  }
  delete s;
}

bool CapturePresent() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return !Lost();
}

int32_t SetCaptureVolume(uint32_t volume) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (g_faults & (kSndMemFaultMixer | kSndMemFaultLost)) return kSndNoDevice;
  // With the default range, volume 128 gives (128 * 65535 * 2 + 255) / 510 = 32896, which reads
  // back as 128.
  g_controlValue = SndVolumeToControl(volume, g_controlMin, g_controlMax);
  return kSndOk;
}

int32_t GetCaptureVolume(uint32_t* volume) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (g_faults & (kSndMemFaultMixer | kSndMemFaultLost)) return kSndNoDevice;
  *volume = SndVolumeFromControl(g_controlValue, g_controlMin, g_controlMax);
  return kSndOk;
}

// Filled by position: pairs such as Interrupt and Close share a signature, so a swap would still
// compile.
const SndBackendOps kOps = {"memory", Open, OpenPlayback, OpenCapture, Write, Read, Interrupt, Close,
                            CapturePresent, SetCaptureVolume, GetCaptureVolume};

// Selects this back end if none is chosen yet; false once another one is, since the choice is
// final.
bool Chosen() { return SndInit(SndBackend::kMemory); }

}  // namespace

const SndBackendOps* MemorySoundBackend() { return &kOps; }

// Open streams hold indexes into the vectors cleared here, so they must be closed before a reset.
bool SndMemReset() {
  if (!Chosen()) return false;
  std::lock_guard<std::mutex> lk(g_mutex);
  g_nowMs = 0;
  g_faults = 0;
  g_waits = 0;
  g_controlMin = 0;
  g_controlMax = 65535;
  g_controlValue = 0;
  g_playbacks.clear();
  g_playStreams.clear();
  g_captures.clear();
  return true;
}

void SndMemSetFaults(uint32_t faults) {
  if (!Chosen()) return;
  std::lock_guard<std::mutex> lk(g_mutex);
  g_faults = faults;
  g_changed.notify_all();
}

void SndMemAdvance(uint32_t ms) {
  if (!Chosen()) return;
  std::lock_guard<std::mutex> lk(g_mutex);
  g_nowMs += ms;
  g_changed.notify_all();
}

// Here n is the total of waits since the reset, not the calls blocked now, and the timeout runs in
// real time.
bool SndMemWaitBlocked(uint32_t n, uint32_t timeoutMs) {
  if (!Chosen()) return false;
  std::unique_lock<std::mutex> lk(g_mutex);
  return g_changed.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return g_waits >= n; });
}

bool SndMemGetPlayback(uint32_t n, SndMemPlayback* out) {
  if (!Chosen() || !out) return false;
  std::lock_guard<std::mutex> lk(g_mutex);
  if (n >= g_playbacks.size()) return false;
  *out = g_playbacks[n];
  // The record gets its played count only at Close, so for an open stream it is worked out here.
  if (const MemStream* s = g_playStreams[n]) out->ulPlayedBytes = uint32_t(s->pace->Played(g_nowMs));
  return true;
}

uint32_t SndMemPlaybackCount() {
  if (!Chosen()) return 0;
  std::lock_guard<std::mutex> lk(g_mutex);
  return uint32_t(g_playbacks.size());
}

bool SndMemFeedCapture(uint32_t n, const uint8_t* data, uint32_t len) {
  if (!Chosen() || (!data && len)) return false;
  std::lock_guard<std::mutex> lk(g_mutex);
  if (n >= g_captures.size() || !g_captures[n].bOpen) return false;
  g_captures[n].fed.insert(g_captures[n].fed.end(), data, data + len);
  g_changed.notify_all();
  return true;
}

uint32_t SndMemCaptureCount() {
  if (!Chosen()) return 0;
  std::lock_guard<std::mutex> lk(g_mutex);
  return uint32_t(g_captures.size());
}

void SndMemSetControlRange(int64_t min, int64_t max) {
  if (!Chosen()) return;
  std::lock_guard<std::mutex> lk(g_mutex);
  g_controlMin = min;
  g_controlMax = max;
  g_controlValue = min;
}

int64_t SndMemControlValue() {
  if (!Chosen()) return 0;
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_controlValue;
}

}  // namespace plat
