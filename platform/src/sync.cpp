/*
 * Provides an event with manual or automatic reset, and a per-thread chain of callback records.
 */
#include "platform/sync.h"

#include <chrono>

namespace plat {

void Event::Set() {
  std::lock_guard<std::mutex> lk(m_oMutex);
  m_bSet = true;
  if (m_bManual)
    m_oCond.notify_all();
  else
    m_oCond.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lk(m_oMutex);
  m_bSet = false;
}

bool Event::Wait(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lk(m_oMutex);
  auto ready = [this] { return m_bSet; };
  if (timeoutMs < 0)
    m_oCond.wait(lk, ready);
  else if (!m_oCond.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready))
    return false;
  // An automatic event is consumed under the lock, so one Set releases at most one waiter.
  if (!m_bManual) m_bSet = false;
  return true;
}

const CallbackCall*& CurrentCallbacks() {
  thread_local const CallbackCall* calls = nullptr;
  return calls;
}

// Walks outward from the innermost record; nested calls with the same slot and parity each count.
uint32_t OwnCallbacks(const void* slot, uint32_t parity) {
  uint32_t n = 0;
  for (const CallbackCall* c = CurrentCallbacks(); c; c = c->pstOuter) n += c->pSlot == slot && c->ulParity == parity;
  return n;
}

}  // namespace plat
