#include "windows/zq_player.h"

#include <new>

uint32_t CZQPlayer::Result(int32_t lRet) { return lRet != 0 ? 0 : PassError(ZQPlayer_GetLastError()); }

uint32_t CZQPlayer::PassError(uint32_t ulCode) { return ulCode; }

uint32_t CZQPlayer::GetVersion() { return ZQPlayer_GetVersion(); }

uint32_t CZQPlayer::SetWriteLogCB(PLAYER_LOG_CB pfnLogCB) { return Result(ZQPlayer_SetWriteLogCB(pfnLogCB)); }

uint32_t CZQPlayer::SetPlayerRunMsgCB(PLAYER_RUN_MSG_CB pfnRunMsgCB) {
  return Result(ZQPlayer_SetPlayerRunMsgCB(pfnRunMsgCB));
}

uint32_t CZQPlayer::Init() { return Result(ZQPlayer_Init()); }

int32_t CZQPlayer::GetInitCount() { return ZQPlayer_GetInitCount(); }

uint32_t CZQPlayer::AllocPort(uint32_t* pulPort) { return Result(ZQPlayer_AllocPort(pulPort)); }

uint32_t CZQPlayer::SetPacketBuffer(uint32_t ulPort, uint32_t ulSlotNum, uint32_t ulDelayRenderTime) {
  return Result(ZQPlayer_SetPacketBuffer(ulPort, ulSlotNum, ulDelayRenderTime));
}

uint32_t CZQPlayer::OpenNetStream(uint32_t ulPort, const char* pszLocalIP, uint16_t usLocalPort,
                                  const char* pszRemoteIP, uint16_t usRemotePort, uint32_t ulTransProtl) {
  return Result(ZQPlayer_OpenNetStream(ulPort, pszLocalIP, usLocalPort, pszRemoteIP, usRemotePort, ulTransProtl));
}

uint32_t CZQPlayer::SetNatParam(uint32_t ulPort, uint32_t ulNatMode, const char* pszNatSession) {
  return Result(ZQPlayer_SetNatParam(ulPort, ulNatMode, pszNatSession));
}

uint32_t CZQPlayer::CloseNetStream(uint32_t ulPort) { return Result(ZQPlayer_CloseNetStream(ulPort)); }

uint32_t CZQPlayer::OpenInputStream(uint32_t ulPort, uint32_t ulReserved1, uint32_t ulReserved2,
                                    uint32_t ulReserved3) {
  return Result(ZQPlayer_OpenInputStream(ulPort, ulReserved1, ulReserved2, ulReserved3));
}

uint32_t CZQPlayer::InputMediaData(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen) {
  return Result(ZQPlayer_InputMediaData(ulPort, pucData, ulLen));
}

uint32_t CZQPlayer::CloseInputStream(uint32_t ulPort) { return Result(ZQPlayer_CloseInputStream(ulPort)); }

uint32_t CZQPlayer::SetBufferCtrl(uint32_t ulPort, uint32_t ulBufferCtrl) {
  return Result(ZQPlayer_SetBufferCtrl(ulPort, ulBufferCtrl));
}

uint32_t CZQPlayer::SetTcpOutTime(uint32_t ulTcpOutTime) { return Result(ZQPlayer_SetTcpOutTime(ulTcpOutTime)); }

uint32_t CZQPlayer::WriteRmLogInfo(uint32_t ulLevel, const char* pszFile, uint32_t ulLine, const char* pszFormat,
                                   va_list args) {
  return Result(ZQPlayer_WriteRmLogInfo(ulLevel, pszFile, ulLine, pszFormat, args));
}

int32_t CZQPlayer::Cleanup() { return ZQPlayer_Cleanup(); }

void CZQPlayer::FreePort(uint32_t ulPort) { ZQPlayer_FreePort(ulPort); }

CZQPlayer* ZQPLAYER_MANAGER() {
  // Made once even when tests call in from several threads first.
  static CZQPlayer* s_pPlayer = new (std::nothrow) CZQPlayer;
  return s_pPlayer;
}
