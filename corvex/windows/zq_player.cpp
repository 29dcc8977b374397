#include "windows/zq_player.h"

#include <new>

uint32_t CZQPlayer::Result(int32_t lRet) { return lRet != 0 ? 0 : PassError(ZQPlayer_GetLastError()); }

uint32_t CZQPlayer::PassError(uint32_t ulCode) { return ulCode; }

uint32_t CZQPlayer::GetVersion() { return ZQPlayer_GetVersion(); }

int32_t CZQPlayer::GetInitCount() { return ZQPlayer_GetInitCount(); }

#define ZQ_WRAPPER_DEFINE_(name, params, args) \
  uint32_t CZQPlayer::name params { return Result(ZQPlayer_##name args); }
ZQ_WRAPPER_OPS(ZQ_WRAPPER_DEFINE_)
#undef ZQ_WRAPPER_DEFINE_

int32_t CZQPlayer::IsFishEyeStream(uint32_t ulPort) { return ZQPlayer_IsFishEyeStream(ulPort); }

int32_t CZQPlayer::Cleanup() { return ZQPlayer_Cleanup(); }

void CZQPlayer::FreePort(uint32_t ulPort) { ZQPlayer_FreePort(ulPort); }

CZQPlayer* ZQPLAYER_MANAGER() {
  // Made once even when tests call in from several threads first.
  static CZQPlayer* s_pPlayer = new (std::nothrow) CZQPlayer;
  return s_pPlayer;
}
