// Threads that are never abandoned: a join waits until the thread has ended.
#pragma once
#include <cstdint>
#include <functional>

namespace plat {

struct ThreadHandle;

// Starts fn on a new thread with the default stack size; null when no thread could start.
ThreadHandle* ThreadStart(std::function<void()> fn);

// Waits until the thread has ended, then frees the handle. When the thread is still running
// after the warning time (30 s unless changed), onSlow is called once and the wait goes on:
// memory that a live thread uses is never released under it. A null handle is ignored.
// Joining the calling thread itself would never end: it is refused (false) and the handle
// stays valid.
bool ThreadJoin(ThreadHandle* h, const std::function<void()>& onSlow = {});

// True when the caller runs on that thread.
bool ThreadIsCurrent(const ThreadHandle* h);

// Warning time of ThreadJoin; tests shorten it.
void SetJoinWarnMs(uint32_t ms);
uint32_t JoinWarnMs();

void SleepMs(uint32_t ms);

}  // namespace plat
