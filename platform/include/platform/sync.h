// Locks and events in place of critical sections and event objects, and the slot that holds a
// callback for the threads that call it.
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

// One callback slot: function, user value and continue flag under the slot's lock, and the
// calls running. Each call is counted under the epoch it started in; a replacement opens a new
// epoch and waits until the calls of the one before have returned, so that once a setter
// returns the host may free what the old user value points to.
template <class Fn>
struct CallbackSlot {
  std::mutex oLock;
  std::condition_variable oCallsDone;
  Fn pfnCallBack = nullptr;
  uintptr_t ulUser = 0;
  uint32_t ulContinue = 1;
  uint32_t ulEpoch = 0;
  uint32_t aulRunning[2] = {};  // calls running, by the parity of their epoch
};

// What a slot held at one moment.
template <class Fn>
struct CallbackEntry {
  Fn pfnCallBack;
  uintptr_t ulUser;
  uint32_t ulContinue;
};

// The calls the current thread is inside of (a callback may replace itself, or its neighbour,
// without waiting for itself).
struct CallbackCall {
  const void* pSlot;
  uint32_t ulParity;
  const CallbackCall* pstOuter;
};
const CallbackCall*& CurrentCallbacks();
uint32_t OwnCallbacks(const void* slot, uint32_t parity);

// Replaces the slot's entry, then waits until every call of the entry it replaced has returned
// (except the caller's own, when a callback replaces itself).
template <class Fn>
void SetSlot(CallbackSlot<Fn>* slot, Fn callback, uint32_t cont, uintptr_t user) {
  std::unique_lock<std::mutex> lk(slot->oLock);
  slot->pfnCallBack = callback;
  slot->ulContinue = cont;
  slot->ulUser = user;
  uint32_t old = slot->ulEpoch++ & 1;
  uint32_t own = OwnCallbacks(slot, old);
  slot->oCallsDone.wait(lk, [&] { return slot->aulRunning[old] <= own; });
}

template <class Fn>
CallbackEntry<Fn> ReadSlot(CallbackSlot<Fn>* slot) {
  std::lock_guard<std::mutex> lk(slot->oLock);
  return {slot->pfnCallBack, slot->ulUser, slot->ulContinue};
}

// Calls call(entry) outside the lock when a function is set, counted as running meanwhile:
// the entry, whose function is null when none was set (and nothing was called).
template <class Fn, class Call>
CallbackEntry<Fn> CallSlot(CallbackSlot<Fn>* slot, Call&& call) {
  CallbackEntry<Fn> cb;
  uint32_t parity;
  {
    std::lock_guard<std::mutex> lk(slot->oLock);
    cb = {slot->pfnCallBack, slot->ulUser, slot->ulContinue};
    if (!cb.pfnCallBack) return cb;
    parity = slot->ulEpoch & 1;
    slot->aulRunning[parity]++;
  }
  const CallbackCall*& calls = CurrentCallbacks();
  CallbackCall mark{slot, parity, calls};
  calls = &mark;
  call(cb);
  calls = mark.pstOuter;
  std::lock_guard<std::mutex> lk(slot->oLock);
  if (--slot->aulRunning[parity] == 0) slot->oCallsDone.notify_all();
  return cb;
}

}  // namespace plat
