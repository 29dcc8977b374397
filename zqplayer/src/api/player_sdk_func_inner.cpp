#include "api/player_sdk_func_inner.h"

#include <condition_variable>
#include <deque>

#include "ZQ_Media.h"
#include "core/com_public_fun.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "core/player_manager.h"
#include "display/player_render.h"
#include "receive/player_stream.h"

namespace {

std::recursive_mutex g_apiLocks[ZQPLAYER_MAX_PORT];
// Init and cleanup run one at a time: a second caller of the first init waits until the
// engine is up, so both see it working.
std::mutex g_lifecycleLock;
std::atomic<int32_t> g_initCount{0};
constexpr uint32_t kTimerPeriodMs = 2;

// The reaper thread carries out the stops asked on a port's own threads once those threads have
// left their loops; each port thread that leaves its loop with a stop pending posts its port.
struct REAP_QUEUE_S {
  std::mutex oLock;
  std::condition_variable oWake;
  std::deque<uint32_t> ports;
  bool bQuit = false;
};
// Never destroyed: a host that exits without cleanup leaves the reaper waiting on it, and
// destroying a condition variable that has a waiter blocks the exit for good.
REAP_QUEUE_S& Reap() {
  static REAP_QUEUE_S* q = new REAP_QUEUE_S;
  return *q;
}
ZOKA_THREAD_H g_reaper = nullptr;

uint32_t StopNow(uint32_t port, uint32_t stops) {
  if (stops & PLAYER_STOP_FREE) {
    Player_FreePort(port);
    return 0;
  }
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) return PLAYER_ERR_NO_PORT;
  uint32_t done = stops;
  if (stops & (PLAYER_STOP_NET | PLAYER_STOP_INPUT)) done |= PLAYER_STOP_PLAY;  // a close stops play too
  rec->ulDeferredStop &= ~done;
  uint32_t rc = 0;
  if (stops & PLAYER_STOP_NET) rc = Player_CloseNetStream(port);
  if (stops & PLAYER_STOP_INPUT) rc = Player_CloseInputStream(port);
  if (stops & PLAYER_STOP_PLAY) rc = Player_StopPlay(port);
  return rc;
}

void FinishWhenEnded(uint32_t port) {
  std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec || !rec->ulDeferredStop) return;
  uint32_t stops = rec->ulDeferredStop;
  uint32_t threads = Player_ThreadsToEnd(rec, stops);
  if ((rec->ulThreadsEnded & threads) != threads) return;  // the last one to end posts again
  StopNow(port, stops);
}

void PostToReaper(uint32_t port) {
  REAP_QUEUE_S& q = Reap();
  std::lock_guard<std::mutex> lk(q.oLock);
  q.ports.push_back(port);
  q.oWake.notify_one();
}

void* ReaperEntry(void*) {
  REAP_QUEUE_S& q = Reap();
  std::unique_lock<std::mutex> lk(q.oLock);
  for (;;) {
    q.oWake.wait(lk, [&q] { return q.bQuit || !q.ports.empty(); });
    if (q.ports.empty()) return nullptr;
    uint32_t port = q.ports.front();
    q.ports.pop_front();
    lk.unlock();
    FinishWhenEnded(port);
    lk.lock();
  }
}

uint32_t StartReaper() {
  Reap().bQuit = false;
  if (ZOKA_SDK_thr_create(ReaperEntry, nullptr, &g_reaper) != 0) return PLAYER_ERR_THREAD;
  Player_SetDeferredStopHandler(PostToReaper);
  return 0;
}

// After every port is freed: what is still posted finds no port.
void StopReaper() {
  Player_SetDeferredStopHandler(nullptr);
  {
    std::lock_guard<std::mutex> lk(Reap().oLock);
    Reap().bQuit = true;
    Reap().oWake.notify_one();
  }
  ZOKA_SDK_thr_join(&g_reaper);
  Reap().ports.clear();
}

uint32_t StartEngine() {
  uint32_t rc = YWP_HeapCreate();
  if (rc != 0) {
    PLAYER_LOG_AS("ZQPlayer_Init", PLAYER_LOG_FATAL, "Failed, HeapCreate Error:[0x%x].", rc);
    return rc;
  }
  PLAYER_LOG_AS("ZQPlayer_Init", PLAYER_LOG_INFO, "Start.");
  rc = Player_Startup();
  if (rc == 0 && (rc = StartReaper()) != 0) Player_Cleanup();
  if (rc != 0) {
    PLAYER_LOG_AS("ZQPlayer_Init", PLAYER_LOG_FATAL, "Failed, Player_Startup Error:[0x%x].", rc);
    YWP_HeapDestroy();
    return rc;
  }
  // Sockets need no start-up on Linux.
  return 0;
}

}  // namespace

std::recursive_mutex& SDK_ApiLock(uint32_t port) { return g_apiLocks[port % ZQPLAYER_MAX_PORT]; }

uint32_t SDK_Stop(uint32_t port, uint32_t stops) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (rec && Player_OnOwnThread(rec) && Player_ThreadsToEnd(rec, stops) != 0) {
    Player_DeferStop(rec, stops);
    return 0;
  }
  return StopNow(port, stops);
}

uint32_t SDK_FinishDeferredStop(uint32_t port) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec || !rec->ulDeferredStop) return 0;
  if (Player_OnOwnThread(rec)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03u] Failed, Its Stop Waits For This Thread.", port);
    return PLAYER_ERR_THREAD;
  }
  uint32_t rc = StopNow(port, rec->ulDeferredStop);
  return Player_GetPort(port) ? rc : uint32_t(PLAYER_ERR_NO_PORT);
}

int32_t SDK_Init() {
  ZQLog_SetLogCallback(Log_MediaLibCallBack);
  std::lock_guard<std::mutex> lk(g_lifecycleLock);
  int32_t count = ++g_initCount;
  if (count != 1) {
    PLAYER_LOG_AS("ZQPlayer_Init", PLAYER_LOG_WARNING, "Warning, Player Had Initlized, Count:[%d].", count);
    plat::TimeBeginPeriod(kTimerPeriodMs);
    return 1;
  }
  if (StartEngine() != 0) {
    SDK_SetLastError(PLAYER_ERR_STARTUP);
    --g_initCount;
    return 0;
  }
  PLAYER_LOG_AS("ZQPlayer_Init", PLAYER_LOG_INFO, "Succeed, Version: %d.%d.%d.", 3, 136, 2);
  plat::TimeBeginPeriod(kTimerPeriodMs);
  return 1;
}

int32_t SDK_Cleanup() {
  std::lock_guard<std::mutex> lk(g_lifecycleLock);
  PLAYER_LOG_AS("ZQPlayer_Cleanup", PLAYER_LOG_INFO, "Start.");
  int32_t count = --g_initCount;
  if (count == 0) {
    Player_Cleanup(SDK_ApiLock);
    StopReaper();
    YWP_HeapDestroy();
    PLAYER_LOG_AS("ZQPlayer_Cleanup", PLAYER_LOG_INFO, "Succeed.");
  } else if (count > 0) {
    PLAYER_LOG_AS("ZQPlayer_Cleanup", PLAYER_LOG_INFO, "Player had Been Initlized[%d].", count);
  } else {
    g_initCount = 0;
  }
  return static_cast<int32_t>(plat::TimeEndPeriod(kTimerPeriodMs));
}

int32_t SDK_GetInitCount() { return g_initCount.load(); }

int32_t SDK_EffectiveLogLevel(int32_t requested) {
  std::string ini = plat::XdgDataHome() + "/LogCfg.ini";
  return plat::ReadIniInt(ini, "LogLevelCfg", "Enable", 0) == 1 ? PLAYER_LOG_DETAIL : requested;
}
