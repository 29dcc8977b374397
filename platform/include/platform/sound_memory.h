// What only the memory sound back end offers, for tests. Each call chooses the memory back end
// when none was chosen, and fails (or gives nothing) when another one runs.
//
// The device runs on its own clock, which only SndMemAdvance moves: each playback stream plays
// (takes out of its buffer) and each capture stream captures rate x ms / 1000 frames per ms.
// A write waits while the stream's buffer of kSndPlayPeriods periods is full; a stream whose
// buffer ran dry is in underrun until its next write recovers it. A capture stream captures
// only what the test fed it, as the clock passes over it; a read waits until a whole period is
// captured, or fails with kSndTimeout after kSndReadTimeoutMs of the device's clock.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/sound.h"

namespace plat {

enum SndMemFault : uint32_t {
  kSndMemFaultOpen = 0x1,   // opening a stream fails with kSndNoDevice; no capture device
  kSndMemFaultLost = 0x2,   // the device is gone: every waiting and later write and read fails
  kSndMemFaultIo = 0x4,     // the next write or read fails with kSndIoError (then cleared)
  kSndMemFaultMixer = 0x8,  // there is no capture volume control
};

// Forgets every stream it recorded, clears the faults and the clock, and puts the capture
// volume control back at 0..65,535 and value 0. Streams still open must be closed first.
bool SndMemReset();
// Sets the faults (a mask of SndMemFault), replacing the previous ones.
void SndMemSetFaults(uint32_t faults);
// Moves the device's clock on; waiting writes and reads see the result.
void SndMemAdvance(uint32_t ms);
// Waits (in real time, at most timeoutMs) until the n-th call of SndWrite or SndRead since the
// reset that found it had to wait has begun waiting: what the test does next, it sees.
bool SndMemWaitBlocked(uint32_t n, uint32_t timeoutMs);

// What the n-th playback stream opened since the last reset did (in order of opening).
struct SndMemPlayback {
  SndFormat stFormat;
  uint32_t ulPeriodBytes;
  std::vector<uint8_t> oWritten;  // every byte written, in order
  uint32_t ulPlayedBytes;         // of those, the ones the device has played
  uint32_t ulUnderruns;
  bool bOpen;
};
bool SndMemGetPlayback(uint32_t n, SndMemPlayback* out);
uint32_t SndMemPlaybackCount();

// Gives the n-th capture stream opened since the last reset more to capture.
bool SndMemFeedCapture(uint32_t n, const uint8_t* data, uint32_t len);
uint32_t SndMemCaptureCount();

// The capture volume control's range and its raw value.
void SndMemSetControlRange(int64_t min, int64_t max);
int64_t SndMemControlValue();

}  // namespace plat
