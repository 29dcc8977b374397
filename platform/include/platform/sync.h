// Locks and events in place of critical sections and event objects.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

// Windows critical sections may be re-entered by the thread that holds them.
using RecursiveLock = std::recursive_mutex;
using LockGuard = std::lock_guard<std::recursive_mutex>;

// An event object: auto-reset (one waiter released per Set) or manual-reset.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false)
      : m_bManual(manualReset), m_bSet(initiallySet) {}
  void Set();
  void Reset();
  // True when the event was set within timeoutMs (negative: wait without limit).
  bool Wait(int64_t timeoutMs);

 private:
  std::mutex m_oMutex;
  std::condition_variable m_oCond;
  bool m_bManual;
  bool m_bSet;
};

}  // namespace plat
