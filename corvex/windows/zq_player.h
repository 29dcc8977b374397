// The one way into the player library: every operation calls one ZQPlayer export and turns its
// 1-or-0 result into 0 or the player's last error, so callers can hand the code on as it is.
#pragma once
#include <cstdint>

#include "ZQPlayer.h"

class CPlayBace {
 public:
  virtual ~CPlayBace() = default;

  // Every failure code passes through here on its way to the caller.
  virtual uint32_t PassError(uint32_t ulCode) = 0;
  virtual uint32_t GetVersion() = 0;
  virtual uint32_t SetWriteLogCB(PLAYER_LOG_CB pfnLogCB) = 0;
  virtual uint32_t SetPlayerRunMsgCB(PLAYER_RUN_MSG_CB pfnRunMsgCB) = 0;
  virtual uint32_t Init() = 0;
  virtual int32_t GetInitCount() = 0;
  virtual uint32_t AllocPort(uint32_t* pulPort) = 0;
  virtual uint32_t SetPacketBuffer(uint32_t ulPort, uint32_t ulSlotNum, uint32_t ulDelayRenderTime) = 0;
  virtual uint32_t OpenNetStream(uint32_t ulPort, const char* pszLocalIP, uint16_t usLocalPort,
                                 const char* pszRemoteIP, uint16_t usRemotePort, uint32_t ulTransProtl) = 0;
  virtual uint32_t SetNatParam(uint32_t ulPort, uint32_t ulNatMode, const char* pszNatSession) = 0;
  virtual uint32_t CloseNetStream(uint32_t ulPort) = 0;
  virtual uint32_t OpenInputStream(uint32_t ulPort, uint32_t ulReserved1, uint32_t ulReserved2,
                                   uint32_t ulReserved3) = 0;
  virtual uint32_t InputMediaData(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen) = 0;
  virtual uint32_t CloseInputStream(uint32_t ulPort) = 0;
  virtual uint32_t SetBufferCtrl(uint32_t ulPort, uint32_t ulBufferCtrl) = 0;
  virtual uint32_t SetTcpOutTime(uint32_t ulTcpOutTime) = 0;
  virtual uint32_t WriteRmLogInfo(uint32_t ulLevel, const char* pszFile, uint32_t ulLine,
                                  const char* pszFormat, va_list args) = 0;
  // The library's own result: the count of open inits left.
  virtual int32_t Cleanup() = 0;
  virtual void FreePort(uint32_t ulPort) = 0;
};

class CZQPlayer final : public CPlayBace {
 public:
  uint32_t PassError(uint32_t ulCode) override;
  uint32_t GetVersion() override;
  uint32_t SetWriteLogCB(PLAYER_LOG_CB pfnLogCB) override;
  uint32_t SetPlayerRunMsgCB(PLAYER_RUN_MSG_CB pfnRunMsgCB) override;
  uint32_t Init() override;
  int32_t GetInitCount() override;
  uint32_t AllocPort(uint32_t* pulPort) override;
  uint32_t SetPacketBuffer(uint32_t ulPort, uint32_t ulSlotNum, uint32_t ulDelayRenderTime) override;
  uint32_t OpenNetStream(uint32_t ulPort, const char* pszLocalIP, uint16_t usLocalPort,
                         const char* pszRemoteIP, uint16_t usRemotePort, uint32_t ulTransProtl) override;
  uint32_t SetNatParam(uint32_t ulPort, uint32_t ulNatMode, const char* pszNatSession) override;
  uint32_t CloseNetStream(uint32_t ulPort) override;
  uint32_t OpenInputStream(uint32_t ulPort, uint32_t ulReserved1, uint32_t ulReserved2,
                           uint32_t ulReserved3) override;
  uint32_t InputMediaData(uint32_t ulPort, const uint8_t* pucData, uint32_t ulLen) override;
  uint32_t CloseInputStream(uint32_t ulPort) override;
  uint32_t SetBufferCtrl(uint32_t ulPort, uint32_t ulBufferCtrl) override;
  uint32_t SetTcpOutTime(uint32_t ulTcpOutTime) override;
  uint32_t WriteRmLogInfo(uint32_t ulLevel, const char* pszFile, uint32_t ulLine, const char* pszFormat,
                          va_list args) override;
  int32_t Cleanup() override;
  void FreePort(uint32_t ulPort) override;

 private:
  // 0 for a succeeding export, else the code it left in this thread's last error.
  uint32_t Result(int32_t lRet);
};

// The process-wide wrapper, made on first use (during start-up, on one thread) and never freed.
CZQPlayer* ZQPLAYER_MANAGER();
