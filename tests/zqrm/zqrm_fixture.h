// The library brought up for a test, with its callbacks recorded and an engine clock that a
// test can move forward.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ZQRM_Module.h"
#include "platform/clock.h"

class RmCallbacks {
 public:
  static RmCallbacks& Get() {
    static RmCallbacks s;
    return s;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(m);
    states.clear();
    media.clear();
    logs.clear();
  }
  // Waits until the state callback got code for session.
  bool WaitState(uint32_t session, uint32_t code, int timeoutMs) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
      for (auto& s : states)
        if (s.first == session && s.second == code) return true;
      return false;
    });
  }
  bool WaitMedia(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return media.size() >= count; });
  }
  std::vector<std::pair<uint32_t, uint32_t>> States() {
    std::lock_guard<std::mutex> lk(m);
    return states;
  }
  std::vector<std::string> Media() {
    std::lock_guard<std::mutex> lk(m);
    return media;
  }
  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> lk(m);
    return logs;
  }

  static void State(uint32_t session, uint32_t code) {
    auto& c = Get();
    std::lock_guard<std::mutex> lk(c.m);
    c.states.emplace_back(session, code);
    c.cv.notify_all();
  }
  static void Data(uint32_t, const uint8_t* p, int32_t n) {
    auto& c = Get();
    std::lock_guard<std::mutex> lk(c.m);
    if (c.media.size() < 100000) c.media.emplace_back(reinterpret_cast<const char*>(p), size_t(n));
    c.cv.notify_all();
  }
  static void Log(int32_t, const char*, int32_t, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* text = va_arg(ap, const char*);
    va_end(ap);
    auto& c = Get();
    std::lock_guard<std::mutex> lk(c.m);
    // The library always passes "%s" and the finished line.
    if (std::string(fmt) == "%s" && c.logs.size() < 100000) c.logs.emplace_back(text);
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, uint32_t>> states;
  std::vector<std::string> media;
  std::vector<std::string> logs;
};

// The engine's clock, ahead of the real one by an offset that tests move.
class RmClock {
 public:
  static void Install() {
    Offset() = 0;
    Frozen() = -1;
    static const plat::ClockSource src{Mono, nullptr};
    plat::SetClockSource(&src);
  }
  static void Restore() { plat::SetClockSource(nullptr); }
  static void Advance(int64_t seconds) { Offset() += seconds * 1000; }
  // From now on the clock moves only by Advance: a time-out is then due at an exact point,
  // however slowly the test runs.
  static void Freeze() { Frozen() = RealMs(); }

 private:
  static std::atomic<int64_t>& Offset() {
    static std::atomic<int64_t> s{0};
    return s;
  }
  static std::atomic<int64_t>& Frozen() {  // the real time it stopped at, or -1
    static std::atomic<int64_t> s{-1};
    return s;
  }
  static int64_t RealMs() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  }
  static uint64_t Mono() {
    int64_t frozen = Frozen();
    return uint64_t((frozen >= 0 ? frozen : RealMs()) + Offset());
  }
};

class RmLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RmCallbacks::Get().Clear();
    RmClock::Install();
    ASSERT_EQ(ZOKA_RM_Init(8, RmCallbacks::State, RmCallbacks::Data, nullptr, RmCallbacks::Log), 0u);
    ZOKA_RM_SetLog(5);
  }
  void TearDown() override {
    ZOKA_RM_Cleanup();
    RmClock::Restore();
  }
};
