#include "windows/wnd_ctrl.h"

#include <atomic>

#include "platform/winsys.h"
#include "windows/player_dlg.h"
#include "windows/static_unit.h"

namespace {
std::atomic<WndCtrlHandler> g_pfnHandler{nullptr};
}

void SetWndCtrlHandler(WndCtrlHandler pfnHandler) { g_pfnHandler = pfnHandler; }

void SendWndCtrl(uint32_t ulCode, void* pObject) {
  plat::WsRunOnUi([=] {
    WndCtrlHandler handler = g_pfnHandler.load();
    if (handler)
      handler(ulCode, pObject);
    else
      DoWindowWork(ulCode, pObject);
  });
}

void DoWindowWork(uint32_t ulCode, void* pObject) {
  if (!pObject) return;
  switch (ulCode) {
    case WND_CTRL_CREATE_DLG:
      static_cast<CPlayerDlg*>(pObject)->CreateWndOnUi();
      break;
    case WND_CTRL_CREATE_UNIT:
      static_cast<CStaticUnit*>(pObject)->CreateWndOnUi();
      break;
    case WND_CTRL_DESTROY_DLG:
      static_cast<CPlayerDlg*>(pObject)->DestroyWndOnUi();
      break;
    case WND_CTRL_DESTROY_UNIT:
      static_cast<CStaticUnit*>(pObject)->DestroyWndOnUi();
      break;
    default:
      break;
  }
}
