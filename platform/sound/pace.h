// The byte accounting of a device that plays or captures a stream at its rate on a clock: the
// null back end runs it on the monotonic clock, the memory back end on the test's clock.
#pragma once
#include <cstdint>

#include "sound_backend.h"

namespace plat {

class SndPace {
 public:
  SndPace(const SndStream& stream, uint32_t periods)
      : m_ulRate(stream.stFormat.ulRate),
        m_ulFrameBytes(2 * stream.stFormat.ulChannels),
        m_ulPeriod(stream.ulPeriodBytes),
        m_ullCapacity(uint64_t(periods) * stream.ulPeriodBytes) {}

  // Bytes the device has moved by clock time now: played, or captured.
  uint64_t Device(uint64_t now) const {
    if (!m_bStarted) return m_ullBaseBytes;
    return m_ullBaseBytes + (now - m_ullBaseMs) * m_ulRate / 1000 * m_ulFrameBytes;
  }
  uint64_t Moved() const { return m_ullMoved; }
  uint32_t Period() const { return m_ulPeriod; }

  // Capture runs from its opening; playback from its first write.
  void Start(uint64_t now) {
    m_bStarted = true;
    m_ullBaseMs = now;
    m_ullBaseBytes = m_ullMoved;
  }

  // Playback. A device that needed more than was written ran dry: it restarts from the next
  // write, and the caller counts the underrun.
  bool Underrun(uint64_t now) { return m_bStarted && Device(now) > m_ullMoved; }
  void Restart() { m_bStarted = false; }
  bool HasRoom(uint64_t now) const { return m_ullMoved + m_ulPeriod <= Device(now) + m_ullCapacity; }
  // The clock time at which the device will have played bytes (playback) or captured them.
  uint64_t TimeOf(uint64_t bytes) const {
    if (bytes <= m_ullBaseBytes) return m_ullBaseMs;
    uint64_t frames = (bytes - m_ullBaseBytes + m_ulFrameBytes - 1) / m_ulFrameBytes;
    return m_ullBaseMs + (frames * 1000 + m_ulRate - 1) / m_ulRate;
  }
  uint64_t RoomTime() const { return TimeOf(m_ullMoved + m_ulPeriod - m_ullCapacity); }
  void Wrote(uint64_t now) {
    if (!m_bStarted) Start(now);
    m_ullMoved += m_ulPeriod;
  }
  uint64_t Played(uint64_t now) const { return Device(now) < m_ullMoved ? Device(now) : m_ullMoved; }

  // Capture, of what the device has captured by now (at most `captured`). A reader behind by
  // more than the buffer loses the oldest whole periods; true when it did.
  bool DropOverrun(uint64_t captured) {
    if (captured <= m_ullMoved + m_ullCapacity) return false;
    uint64_t excess = captured - m_ullMoved - m_ullCapacity;
    m_ullMoved += (excess + m_ulPeriod - 1) / m_ulPeriod * m_ulPeriod;
    return true;
  }
  bool HasPeriod(uint64_t captured) const { return captured >= m_ullMoved + m_ulPeriod; }
  void Read() { m_ullMoved += m_ulPeriod; }

 private:
  uint32_t m_ulRate;
  uint32_t m_ulFrameBytes;
  uint32_t m_ulPeriod;
  uint64_t m_ullCapacity;
  bool m_bStarted = false;
  uint64_t m_ullBaseMs = 0;
  uint64_t m_ullBaseBytes = 0;
  uint64_t m_ullMoved = 0;  // written (playback) or read (capture)
};

}  // namespace plat
