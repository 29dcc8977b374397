// The exported functions of the player library. Each is a thin frame around one engine
// operation (see player_sdk_func_inner.h).
#include <cstdio>

#include <atomic>
#include <mutex>

#include "ZQPlayer.h"
#include "com_report.h"
#include "module_net.h"
#include "platform/debug.h"
#include "player_manager.h"
#include "player_sdk_func_inner.h"
#include "player_stream.h"

namespace {

// The decode-channel limit: opens are refused once this many ports have a stream open. An
// open in progress holds a reservation, so that opens on several ports at once cannot pass it
// together.
std::atomic<uint32_t> g_ulMaxDecChl{ZQPLAYER_MAX_PORT};
// Makes the limit check and the reservation one step, and guards g_ulOpening.
std::mutex g_oChannelLock;
// Opens that have passed the limit check and have not returned yet.
uint32_t g_ulOpening = 0;

// Runs the open under a reservation of one decode channel: 16 when none is left.
template <class Open>
uint32_t OpenWithinChannelLimit(uint32_t port, Open&& open) {
  {
    std::lock_guard<std::mutex> lk(g_oChannelLock);
    // With a limit of 4, three open ports and one open in progress, 3 + 1 >= 4 refuses the next
    // open.
    if (Player_GetOpenPortCount() + g_ulOpening >= g_ulMaxDecChl.load()) {
      PLAYER_LOG_AS("Player_CheckChannelLimit", PLAYER_LOG_ERROR, "Port[%03u] Failed, Port not Enough.", port);
      return PLAYER_ERR_PORT_NOT_ENOUGH;
    }
    g_ulOpening++;
  }
  // The open runs without the lock, so a slow connection on one port does not hold up opens on
  // others. The reservation stands until it returns; if the port is already counted as open by
  // then, it counts twice for a moment, which can refuse an open too early but cannot let one too
  // many through.
  uint32_t rc = open();
  std::lock_guard<std::mutex> lk(g_oChannelLock);
  // The reservation is given back after success and failure alike; a port that did open is from
  // then on covered by Player_GetOpenPortCount.
  g_ulOpening--;
  return rc;
}

}  // namespace

extern "C" {

uint32_t ZQPlayer_GetVersion(void) { return ZQPLAYER_VERSION; }

uint32_t ZQPlayer_GetLastError(void) { return plat::GetLastErrorCode(); }

int32_t ZQPlayer_Init(void) { return SDK_Init(); }

int32_t ZQPlayer_Cleanup(void) { return SDK_Cleanup(); }

int32_t ZQPlayer_GetInitCount(void) {
  int32_t count = SDK_GetInitCount();
  // The result is the count itself, not the 1 or 0 for success and failure that the setters give.
  PLAYER_LOG(PLAYER_LOG_INFO, "Init Count:[%d].", count);
  return count;
}

int32_t ZQPlayer_SetLogLevel(int32_t lLevel) {
  Log_SetLevel(SDK_EffectiveLogLevel(lLevel));
  return 1;
}

int32_t ZQPlayer_SetWriteLogCB(PLAYER_LOG_CB pfnLogCB) {
  Log_SetCallback(pfnLogCB);
  return 1;
}

int32_t ZQPlayer_SetLog(uint32_t ulLevel, const char* pszLogPath, uint32_t ulLogSizeKB) {
  // The library keeps no log files: every line goes to the host's log callback.
  char line[512];
  // The line is cut at 511 characters if the path is long, and a null path is replaced because %s
  // must not get a null pointer.
  snprintf(line, sizeof line, "[_sdk_func.c-%d]SetLog Failed, Level = %u, LogPath = %s, LogSize = %u.\n", __LINE__,
           ulLevel, pszLogPath ? pszLogPath : "(null)", ulLogSizeKB);
  plat::DebugOutput(line);
  SDK_SetLastError(PLAYER_ERR_NO_LOG_FILE);
  return 0;
}

int32_t ZQPlayer_WriteRmLogInfo(uint32_t ulLevel, const char* pszFile, uint32_t ulLine, const char* pszFormat,
                                va_list args) {
  Log_WriteRmLog(static_cast<int32_t>(ulLevel), pszFile, ulLine, pszFormat, args);
  return 1;
}

int32_t ZQPlayer_SetPlayerRunMsgCB(PLAYER_RUN_MSG_CB pfnRunMsgCB) {
  return SDK_GlobalExport(__func__, PLAYER_LOG_INFO, [&] { return Report_SetReportCallBack(pfnRunMsgCB); });
}

// ---------------------------------------------------------------- ports and streams

int32_t ZQPlayer_AllocPort(uint32_t* pulPort) {
  if (!pulPort) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Invalid Param.");
    SDK_SetLastError(PLAYER_ERR_INVALID_PARAM);
    return 0;
  }
  // No port lock is taken, since the port number is not known until this call returns.
  uint32_t rc = Player_AllocPort(pulPort);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Error:[0x%x].", rc);
    SDK_SetLastError(rc);
    return 0;
  }
  PLAYER_LOG(PLAYER_LOG_INFO, "Succeed, GetPort[%03u].", *pulPort);
  return 1;
}

void ZQPlayer_FreePort(uint32_t ulPort) {
  // The range is checked before SDK_ApiLock is asked for this port's lock. With no return value, a
  // bad number shows up in the log and nowhere else; the last error is not set here.
  if (ulPort >= ZQPLAYER_MAX_PORT) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get Port[%u] fail", ulPort);
    return;
  }
  std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(ulPort));
  Player_FreePort(ulPort);
}

int32_t ZQPlayer_SetPacketBuffer(uint32_t ulPort, uint32_t ulSlotNum, uint32_t ulDelayRenderTime) {
  int32_t ok = SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetPacketBuffer(ulPort, ulSlotNum, ulDelayRenderTime); });
  // The success line is written here because it prints the values of the call; the wrapper gets
  // only the port and the operation.
  if (ok) PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Succeed, BufferSize[%u] DelayRenderTime[%u].", ulPort, ulSlotNum, ulDelayRenderTime);
  return ok;
}

int32_t ZQPlayer_SetBufferCtrl(uint32_t ulPort, uint32_t ulBufferCtrl) {
  int32_t ok = SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetBufferCtrl(ulPort, ulBufferCtrl); });
  if (ok) PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Succeed, BufferCtrl:[0x%x].", ulPort, ulBufferCtrl);
  return ok;
}

int32_t ZQPlayer_OpenNetStream(uint32_t ulPort, const char* pszLocalIP, uint16_t usLocalPort, const char* pszRemoteIP,
                               uint16_t usRemotePort, uint32_t ulTransProtl) {
  // The replacements for null serve the log line alone; the engine gets the pointers as the host
  // passed them.
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Start, LocalIP[%s] usLocalPort[%u] RemoteIP[%s] RemotePort[%u] TransProtl[%u].",
             ulPort, pszLocalIP ? pszLocalIP : "(null)", usLocalPort, pszRemoteIP ? pszRemoteIP : "(null)",
             usRemotePort, ulTransProtl);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] {
    // The limit check sits inside the port operation, so its refusal (16) comes back as the
    // operation's result, just like an error of the engine's own open.
    return OpenWithinChannelLimit(ulPort, [&] {
      return Player_OpenNetStream(ulPort, pszLocalIP, usLocalPort, pszRemoteIP, usRemotePort, ulTransProtl);
    });
  });
}

int32_t ZQPlayer_SetNatParam(uint32_t ulPort, uint32_t ulNatMode, const char* pszNatSession) {
  int32_t ok = SDK_PortExport(__func__, 0, ulPort, [&] { return Player_SetNatParam(ulPort, ulNatMode, pszNatSession); });
  // At most 16 characters of the session string reach the log.
  if (ok) PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u] Succeed, NatMode[%u] NatSessionStr[%.16s].", ulPort, ulNatMode,
                     pszNatSession ? pszNatSession : "");
  return ok;
}

int32_t ZQPlayer_CloseNetStream(uint32_t ulPort) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_CloseNetStream(ulPort); });
}

// The three unnamed arguments are accepted and ignored; the engine's open gets a null pointer and
// 0 in their place. Input streams count against the same channel limit as network streams.
int32_t ZQPlayer_OpenInputStream(uint32_t ulPort, uint32_t, uint32_t, uint32_t) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Port[%03u].", ulPort);
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] {
    return OpenWithinChannelLimit(ulPort, [&] { return Player_OpenInputStream(ulPort, nullptr, 0); });
  });
}

int32_t ZQPlayer_InputMediaData(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen) {
  return SDK_PortExport(__func__, 0, ulPort, [&] { return Player_InputMediaData(ulPort, pucData, ulLen); });
}

int32_t ZQPlayer_CloseInputStream(uint32_t ulPort) {
  return SDK_PortExport(__func__, PLAYER_LOG_INFO, ulPort, [&] { return Player_CloseInputStream(ulPort); });
}

// ---------------------------------------------------------------- process-wide settings

int32_t ZQPlayer_SetMaxDecChlNum(uint32_t ulMaxDecChlNum) {
  // A value that is too large still changes the setting: the limit goes to the maximum although
  // the call reports failure.
  if (ulMaxDecChlNum > ZQPLAYER_MAX_PORT) {
    g_ulMaxDecChl = ZQPLAYER_MAX_PORT;
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Max Dec Num:[%u].", ZQPLAYER_MAX_PORT);
    SDK_SetLastError(PLAYER_ERR_OVER_MAX);
    return 0;
  }
  // The limit is read when a stream is opened, so lowering it closes nothing. With 0, every later
  // open is refused, because 0 >= 0 already holds.
  g_ulMaxDecChl = ulMaxDecChlNum;
  PLAYER_LOG(PLAYER_LOG_INFO, "Succeed, Max Dec Num:[%u].", ulMaxDecChlNum);
  return 1;
}

int32_t ZQPlayer_SetTcpOutTime(uint32_t ulTcpOutTime) {
  NET_SetTcpTimeout(ulTcpOutTime);
  PLAYER_LOG(PLAYER_LOG_INFO, "lTcpOutTime:[%u].", ulTcpOutTime);
  return 1;
}

// Hardware decoding does not exist in this player: asking for it answers 0 and changes nothing.
int32_t ZQPlayer_AbleGpuDecode(uint32_t ulFlag) {
  PLAYER_LOG(PLAYER_LOG_INFO, "Able:[%u].", ulFlag);
  // The value 1 is the request for hardware decoding; other values are accepted.
  return ulFlag == 1 ? 0 : 1;
}

// Accepted without effect: both values are ignored and the call reports success.
int32_t ZQPlayer_SetWindowSize(uint32_t, uint32_t) { return 1; }

// Reports failure whatever the arguments are.
int32_t ZQPlayer_CompressData(uint32_t, uint32_t, uint32_t) { return 0; }

}  // extern "C"
