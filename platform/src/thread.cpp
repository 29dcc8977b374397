/*
 * Runs functions on threads behind an opaque handle. The thread sets done as its last act, which
 * lets ThreadJoin wait with a time limit that std::thread lacks, and a successful join frees the
 * handle.
 */
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plat {

struct ThreadHandle {
  std::thread th;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

namespace {
std::atomic<uint32_t> g_joinWarnMs{30000};
}

ThreadHandle* ThreadStart(std::function<void()> fn) {
  auto* h = new ThreadHandle;
  try {
    h->th = std::thread([h, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> lk(h->m);
      h->done = true;
      h->cv.notify_all();
    });
  } catch (const std::system_error&) {
    delete h;
    return nullptr;
  }
  return h;
}

bool ThreadJoin(ThreadHandle* h, const std::function<void()>& onSlow) {
  if (!h) return true;
  // A thread cannot join itself; the handle then stays valid for another thread to join.
  if (h->th.get_id() == std::this_thread::get_id()) return false;
  {
    std::unique_lock<std::mutex> lk(h->m);
    auto warn = std::chrono::milliseconds(g_joinWarnMs.load());
    if (!h->cv.wait_for(lk, warn, [h] { return h->done; })) {
      // Unlocked so that the thread can finish while onSlow runs.
      lk.unlock();
      if (onSlow) onSlow();
      lk.lock();
      h->cv.wait(lk, [h] { return h->done; });
    }
  }
  // The thread may still be releasing h->m after setting done, so it must have ended before the
  // delete.
  h->th.join();
  delete h;
  return true;
}

bool ThreadIsCurrent(const ThreadHandle* h) {
  return h && h->th.get_id() == std::this_thread::get_id();
}

void SetJoinWarnMs(uint32_t ms) { g_joinWarnMs = ms; }
uint32_t JoinWarnMs() { return g_joinWarnMs; }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace plat
