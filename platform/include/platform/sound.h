// Sound in place of DirectSound and the winmm mixer: playback streams, capture streams and the
// capture volume, over one back end chosen once at start-up: ALSA (the product), null (plays
// into nothing and captures silence, paced by the monotonic clock) or memory (tests: records
// what plays, captures what a test feeds, runs on a clock the test advances, fails on demand).
//
// Sound is 16-bit signed little-endian PCM. A stream is used by one thread at a time (its play
// or capture thread), but for SndInterrupt; different streams may be used by different threads
// at once.
#pragma once
#include <cstdint>

namespace plat {

enum SndResult : int32_t {
  kSndOk = 0,
  kSndInvalidArg = 1,  // bits other than 16, no channels, a rate or period of 0, a wrong length
  kSndNoDevice = 2,    // the device cannot be opened, or is gone: close the stream
  kSndTimeout = 3,     // capture: no whole period within the read time-out
  kSndIoError = 4,     // a write or read failed and could not be recovered: close the stream
  kSndNoMemory = 5,
  kSndStopped = 6,     // SndInterrupt was called on the stream
};

constexpr uint32_t kSndPlayPeriods = 4;
constexpr uint32_t kSndCapturePeriods = 16;
constexpr uint32_t kSndReadTimeoutMs = 500;

struct SndFormat {
  uint32_t ulRate;      // Hz
  uint32_t ulChannels;  // interleaved
  uint32_t ulBits;      // only 16 is accepted
};

struct SndStream;  // one open playback or capture stream of the back end

enum class SndBackend { kAuto, kAlsa, kNull, kMemory };

// Chooses the back end once (kAuto: ALSA); later calls only say whether the one asked for runs
// (kAuto: any). Every other call makes the automatic choice when none was made.
bool SndInit(SndBackend which = SndBackend::kAuto);
const char* SndBackendName();  // "alsa", "null" or "memory"

// A playback stream on the default device, mixed with the other programs' and ports' sound by
// the system: periods of periodBytes (a whole number of frames), kSndPlayPeriods of them.
int32_t SndOpenPlayback(const SndFormat& format, uint32_t periodBytes, SndStream** out);
// Writes exactly one period, waiting while the device has no room for it. An underrun (the
// device ran dry) is recovered and counted, and the period is written after it.
int32_t SndWrite(SndStream* stream, const uint8_t* data, uint32_t len);
// Underruns recovered on a playback stream so far.
uint32_t SndUnderruns(const SndStream* stream);

// Whether the system has a capture device that can be opened now.
bool SndCapturePresent();
// A mono capture stream on the default device: periods of chunkBytes, kSndCapturePeriods.
int32_t SndOpenCapture(uint32_t rate, uint32_t chunkBytes, SndStream** out);
// Reads exactly one period (len = chunkBytes), waiting at most kSndReadTimeoutMs for it. An
// overrun (the reader fell behind by the whole buffer) is recovered and counted.
int32_t SndRead(SndStream* stream, uint8_t* data, uint32_t len);
uint32_t SndOverruns(const SndStream* stream);

// Makes a write or read waiting on the stream, and every later one, return kSndStopped at once.
// Any thread may call it: the one that stops a stream's thread calls it before it joins that
// thread, so that a device that stalled cannot hold the join.
void SndInterrupt(SndStream* stream);

// Stops and frees a stream of either kind, once no thread uses it any more; null is ignored.
void SndClose(SndStream* stream);

// The system's capture volume as 0 to 255 over the control's own range.
int32_t SndSetCaptureVolume(uint32_t volume);
int32_t SndGetCaptureVolume(uint32_t* volume);

// The mapping between 0..255 and a control's range [min, max]: min + round(v x range / 255)
// forwards (v above 255 counts as 255); backwards the largest v whose value does not exceed the
// control's, and 0 at the control's minimum (so 0..65,535 is x257 and /257, and on a range of
// at least 255 steps every forward value reads back as its v).
int64_t SndVolumeToControl(uint32_t volume, int64_t min, int64_t max);
uint32_t SndVolumeFromControl(int64_t value, int64_t min, int64_t max);

}  // namespace plat
