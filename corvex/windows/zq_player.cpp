/*
 * Forwards player operations to the ZQPlayer exports. Those generated from ZQ_WRAPPER_OPS run
 * through Result, which turns success into 0 and failure into the player's last error by way of
 * PassError. The hand-written ones rearrange or add arguments, make a second call, or hand back
 * the library's raw value.
 */
#include "windows/zq_player.h"

#include <new>

// The last error is read straight after the export, before another library call can replace it.
uint32_t CZQPlayer::Result(int32_t lRet) { return lRet != 0 ? 0 : PassError(ZQPlayer_GetLastError()); }

uint32_t CZQPlayer::PassError(uint32_t ulCode) { return ulCode; }

uint32_t CZQPlayer::GetVersion() { return ZQPlayer_GetVersion(); }

int32_t CZQPlayer::GetInitCount() { return ZQPlayer_GetInitCount(); }

#define ZQ_WRAPPER_DEFINE_(name, params, args) \
  uint32_t CZQPlayer::name params { return Result(ZQPlayer_##name args); }
ZQ_WRAPPER_OPS(ZQ_WRAPPER_DEFINE_)
#undef ZQ_WRAPPER_DEFINE_

int32_t CZQPlayer::IsFishEyeStream(uint32_t ulPort) { return ZQPlayer_IsFishEyeStream(ulPort); }
uint32_t CZQPlayer::SetIVAEnable(uint32_t ulPort, uint32_t ulEnable, uint32_t ulShowFlags) {
  uint32_t rc = Result(ZQPlayer_SetIVAEnable(ulPort, ulEnable));
  // Only exactly 1 goes on to the show flags; for 0 or 2 the first result is final.
  if (rc != 0 || ulEnable != 1) return rc;
  return Result(ZQPlayer_SetIVAShowParamEx(ulPort, ulShowFlags, 1));
}

uint32_t CZQPlayer::SetTempeType(uint32_t ulPort, uint32_t ulTempeType) {
  return Result(ZQPlayer_SetTempeType(ulPort, ulTempeType, 0, 0));
}

uint32_t CZQPlayer::SetThermalParam(uint32_t ulPort, uint32_t ulThermalDetect, uint32_t ulTempDetect,
                                    uint32_t ulShowTemp, uint32_t ulInfoPlace, uint32_t ulExtremeTrace) {
  return Result(ZQPlayer_SetThermalParam(ulPort, ulThermalDetect, ulTempDetect, ulExtremeTrace, ulShowTemp,
                                         ulInfoPlace, 0, 0));
}

int32_t CZQPlayer::Cleanup() { return ZQPlayer_Cleanup(); }

void CZQPlayer::FreePort(uint32_t ulPort) { ZQPlayer_FreePort(ulPort); }

// If the allocation fails, the pointer stays null for good, as the initialiser runs once.
CZQPlayer* ZQPLAYER_MANAGER() {
  // Made once even when tests call in from several threads first.
  static CZQPlayer* s_pPlayer = new (std::nothrow) CZQPlayer;
  return s_pPlayer;
}
