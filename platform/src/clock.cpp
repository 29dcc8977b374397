/*
 * Serves monotonic and wall time through two atomic function pointers that SetClockSource can
 * swap, a missing one falling back to the system clock. It also counts the timer periods held,
 * without changing any timer.
 */
#include "platform/clock.h"

#include <atomic>
#include <mutex>

namespace plat {

namespace {

uint64_t SystemMono() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

WallTime SystemWall() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallTime{ts.tv_sec, uint32_t(ts.tv_nsec / 1000000)};
}

std::atomic<uint64_t (*)()> g_mono{SystemMono};
std::atomic<WallTime (*)()> g_wall{SystemWall};
std::atomic<int32_t> g_periods{0};

}  // namespace

uint64_t MonoMs() { return g_mono.load()(); }
WallTime WallNow() { return g_wall.load()(); }

std::tm LocalTime(const WallTime& t) {
  std::tm out{};
  time_t s = static_cast<time_t>(t.sec);
  localtime_r(&s, &out);
  return out;
}

void SetClockSource(const ClockSource* src) {
  g_mono = (src && src->mono) ? src->mono : SystemMono;
  g_wall = (src && src->wall) ? src->wall : SystemWall;
}

uint32_t TimeBeginPeriod(uint32_t) {
  g_periods++;
  return 0;
}

uint32_t TimeEndPeriod(uint32_t) {
  int32_t held = g_periods.load();
  // A failed exchange reloads held, so the loop retries with the current count and never takes it
  // below zero; an unmatched end returns 97.
  while (held > 0) {
    if (g_periods.compare_exchange_weak(held, held - 1)) return 0;
  }
  return 97;
}

int32_t HeldTimePeriods() { return g_periods.load(); }

}  // namespace plat
