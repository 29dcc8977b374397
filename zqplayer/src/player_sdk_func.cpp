// The exported functions of the player library. Each is a thin frame around one engine
// operation (see player_sdk_func_inner.h).
#include <cstdio>

#include "ZQPlayer.h"
#include "com_report.h"
#include "platform/debug.h"
#include "player_sdk_func_inner.h"

extern "C" {

uint32_t ZQPlayer_GetVersion(void) { return ZQPLAYER_VERSION; }

uint32_t ZQPlayer_GetLastError(void) { return plat::GetLastErrorCode(); }

int32_t ZQPlayer_Init(void) { return SDK_Init(); }

int32_t ZQPlayer_Cleanup(void) { return SDK_Cleanup(); }

int32_t ZQPlayer_GetInitCount(void) {
  int32_t count = SDK_GetInitCount();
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

}  // extern "C"
