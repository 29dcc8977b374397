// The common frame of the exports: port check, the port's API lock, the per-thread last
// error and the outcome's log line.
#pragma once
#include <cstdint>
#include <mutex>

#include "ZQPlayer.h"
#include "platform/lasterror.h"
#include "core/player_log.h"

// One recursive lock per port number, alive for the whole process so that a call made
// before the first init or after the last cleanup finds a lock and fails cleanly.
std::recursive_mutex& SDK_ApiLock(uint32_t port);

inline void SDK_SetLastError(uint32_t code) { plat::SetLastErrorCode(code); }

// The frame of the per-port exports that run without the port's API lock: a port of 512 or
// more fails with 259 before any argument is read; otherwise op (which finds the record under
// the port-table lock) gives 0 or a code, which becomes 1, or 0 with the code as the thread's
// last error. successLevel 0 logs no success line (per-packet and per-query exports).
template <class Op>
int32_t SDK_PortExportNoLock(const char* func, int32_t successLevel, uint32_t port, Op&& op) {
  if (port >= ZQPLAYER_MAX_PORT) {
    PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Get Port[%u] Failed.", port);
    SDK_SetLastError(PLAYER_ERR_NO_PORT);
    return 0;
  }
  uint32_t rc = op();
  if (rc != 0) {
    PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Port[%03u] Failed, Error:[0x%x].", port, rc);
    SDK_SetLastError(rc);
    return 0;
  }
  if (successLevel > 0) PLAYER_LOG_AS(func, successLevel, "Port[%03u] Succeed.", port);
  return 1;
}

// The frame of a per-port export: as above, with op run under the port's API lock (taken
// only once the port number passed).
template <class Op>
int32_t SDK_PortExport(const char* func, int32_t successLevel, uint32_t port, Op&& op) {
  return SDK_PortExportNoLock(func, successLevel, port, [&]() -> uint32_t {
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(port));
    return op();
  });
}

// The frame of an export without a port.
template <class Op>
int32_t SDK_GlobalExport(const char* func, int32_t successLevel, Op&& op) {
  uint32_t rc = op();
  if (rc != 0) {
    PLAYER_LOG_AS(func, PLAYER_LOG_ERROR, "Failed, Error:[0x%x].", rc);
    SDK_SetLastError(rc);
    return 0;
  }
  if (successLevel > 0) PLAYER_LOG_AS(func, successLevel, "Succeed.");
  return 1;
}

// The stops that join a port's threads (PLAYER_STOP_* bits of player_manager.h), run under the
// port's API lock: carried out at once, or - asked on one of the port's own threads, from a host
// callback, which cannot join itself - the port's threads are asked to end and the stop is
// carried out by the library's reaper thread once they have. 0 then; else the stop's result.
uint32_t SDK_Stop(uint32_t port, uint32_t stops);
// Before a start or an open: a deferred stop still pending is carried out now, so that the
// window and the stream are free again. 0, 259 when that freed the port, or 8 on one of the
// port's own threads (it cannot wait for itself).
uint32_t SDK_FinishDeferredStop(uint32_t port);

// The init count and the process-wide lifecycle.
int32_t SDK_Init();
int32_t SDK_Cleanup();
int32_t SDK_GetInitCount();
// The log level the level export sets: 5 when LogCfg.ini switches detail logging on.
int32_t SDK_EffectiveLogLevel(int32_t requested);
