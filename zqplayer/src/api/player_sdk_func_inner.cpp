#include "api/player_sdk_func_inner.h"

#include "ZQ_Media.h"
#include "core/com_public_fun.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "core/player_manager.h"

namespace {

std::recursive_mutex g_apiLocks[ZQPLAYER_MAX_PORT];
// Init and cleanup run one at a time: a second caller of the first init waits until the
// engine is up, so both see it working.
std::mutex g_lifecycleLock;
std::atomic<int32_t> g_initCount{0};
constexpr uint32_t kTimerPeriodMs = 2;

uint32_t StartEngine() {
  uint32_t rc = YWP_HeapCreate();
  if (rc != 0) {
    PLAYER_LOG_AS("ZQPlayer_Init", PLAYER_LOG_FATAL, "Failed, HeapCreate Error:[0x%x].", rc);
    return rc;
  }
  PLAYER_LOG_AS("ZQPlayer_Init", PLAYER_LOG_INFO, "Start.");
  rc = Player_Startup();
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
    Player_Cleanup();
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
