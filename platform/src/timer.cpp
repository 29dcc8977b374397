/*
 * Runs periodic callbacks one at a time on a single thread, which sleeps until the earliest due
 * time. Start, Cancel and the destructor wake it through the shared mutex and condition variable.
 */
#include "platform/timer.h"

#include "platform/clock.h"

namespace plat {

TimerService::TimerService() : m_oThread([this] { Run(); }) {}

TimerService::~TimerService() {
  {
    std::lock_guard<std::mutex> lk(m_oMutex);
    m_bStop = true;
  }
  m_oCond.notify_all();
  m_oThread.join();
}

uint32_t TimerService::Start(uint32_t periodMs, Callback cb) {
  if (periodMs == 0) periodMs = 1;
  std::lock_guard<std::mutex> lk(m_oMutex);
  uint32_t id = m_nNextId++;
  // Id 0 is skipped on wrap-around because m_nRunning uses it for "none running".
  if (m_nNextId == 0) m_nNextId = 1;
  m_oTimers[id] = Entry{periodMs, MonoMs() + periodMs, std::move(cb)};
  m_oCond.notify_all();
  return id;
}

// Once this returns, the callback is no longer running, except when a callback itself makes the
// call: waiting there would deadlock.
void TimerService::Cancel(uint32_t id) {
  std::unique_lock<std::mutex> lk(m_oMutex);
  m_oTimers.erase(id);
  if (std::this_thread::get_id() == m_oThread.get_id()) return;
  m_oCond.wait(lk, [&] { return m_nRunning != id; });
}

void TimerService::Run() {
  std::unique_lock<std::mutex> lk(m_oMutex);
  while (!m_bStop) {
    if (m_oTimers.empty()) {
      m_oCond.wait(lk);
      continue;
    }
    auto next = m_oTimers.begin();
    for (auto it = m_oTimers.begin(); it != m_oTimers.end(); ++it)
      if (it->second.due < next->second.due) next = it;
    uint64_t now = MonoMs();
    if (next->second.due > now) {
      m_oCond.wait_for(lk, std::chrono::milliseconds(next->second.due - now));
      continue;
    }
    uint32_t id = next->first;
    next->second.due = now + next->second.period;
    // Copied, because the callback may cancel its own timer and erase the entry while unlocked.
    Callback cb = next->second.cb;
    m_nRunning = id;
    lk.unlock();
    cb();
    lk.lock();
    m_nRunning = 0;
    m_oCond.notify_all();
  }
}

}  // namespace plat
