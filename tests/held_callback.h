// Whether a callback setter waits for a call of the callback it replaces that another thread is
// inside of.
#pragma once
#include <functional>
#include <thread>

#include "platform/sync.h"

// Runs set() on a thread of its own while the old callback's call is held, gives it time to
// return early, then release()s the call. True when set() returned only after the call had
// finished (finished() is read as set() returns).
inline bool SetterWaitsForHeldCall(const std::function<void()>& set, const std::function<bool()>& finished,
                                   const std::function<void()>& release) {
  plat::Event returned(true);  // manual-reset: seen by both waits
  bool finishedWhenReturned = false;
  std::thread setter([&] {
    set();
    finishedWhenReturned = finished();
    returned.Set();
  });
  bool early = returned.Wait(200);
  release();
  returned.Wait(-1);
  setter.join();
  return !early && finishedWhenReturned;
}
