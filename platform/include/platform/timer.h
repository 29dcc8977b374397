// Periodic callbacks on one timer thread, in place of multimedia and window timers.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace plat {

class TimerService {
 public:
  using Callback = std::function<void()>;
  TimerService();
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Calls cb every periodMs (first call after one period); returns the timer id (never 0).
  uint32_t Start(uint32_t periodMs, Callback cb);
  // Stops a timer. When its callback is running on another thread, waits until it returns;
  // called from the callback itself, it returns at once and the callback is not called again.
  void Cancel(uint32_t id);

 private:
  struct Entry {
    uint32_t period;
    uint64_t due;
    Callback cb;
  };
  void Run();

  std::mutex m_oMutex;
  std::condition_variable m_oCond;
  std::map<uint32_t, Entry> m_oTimers;
  uint32_t m_nNextId = 1;
  uint32_t m_nRunning = 0;  // id whose callback runs now, 0 for none
  bool m_bStop = false;
  std::thread m_oThread;
};

}  // namespace plat
