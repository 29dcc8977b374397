// One monotonic clock for every elapsed time and one wall clock for names and tags.
// Both can be replaced by tests.
#pragma once
#include <cstdint>
#include <ctime>

namespace plat {

struct WallTime {
  int64_t sec;   // seconds since 1970-01-01 UTC
  uint32_t ms;   // millisecond part of the same reading, 0..999
};

// Milliseconds from an arbitrary start; never goes back.
uint64_t MonoMs();
// Low 32 bits of MonoMs, for the 32-bit tick arithmetic of the wire and the player.
inline uint32_t TickMs() { return static_cast<uint32_t>(MonoMs()); }
// The wall clock, read once.
WallTime WallNow();
// Local broken-down time of a wall reading.
std::tm LocalTime(const WallTime& t);

struct ClockSource {
  uint64_t (*mono)();
  WallTime (*wall)();
};
// Replaces the clocks (a null member keeps the system one); null restores both.
void SetClockSource(const ClockSource* src);

// The multimedia timer period: counted, nothing to do on Linux. End returns 0 when a
// period was held, else 97 (no period to release).
uint32_t TimeBeginPeriod(uint32_t ms);
uint32_t TimeEndPeriod(uint32_t ms);
int32_t HeldTimePeriods();

}  // namespace plat
