/*
 * Window requests pass through SendWndCtrl to the UI thread, where they go to the installed
 * handler or, with none set, to DoWindowWork. That function picks the object's type from the code
 * alone, so code and pointer must match. Separately, a flag and the back end's name decide whether
 * a missing X display is reported.
 */
#include "windows/wnd_ctrl.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/winsys.h"
#include "windows/player_dlg.h"
#include "windows/static_unit.h"

namespace {
std::atomic<WndCtrlHandler> g_pfnHandler{nullptr};
std::atomic<bool> g_bDisplayRequired{false};
}

void SetWndCtrlHandler(WndCtrlHandler pfnHandler) { g_pfnHandler = pfnHandler; }

void SendWndCtrl(uint32_t ulCode, void* pObject) {
  plat::WsRunOnUi([=] {
    // Loaded once, inside the UI task, so the test and the call use the same handler even if
    // another thread changes it in between.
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

void SetDisplayRequired(bool bRequired) { g_bDisplayRequired = bRequired; }

std::string DisplayMissingReason() {
  // The window layer falls back to the off-screen back end when it finds no display to use.
  if (!g_bDisplayRequired || std::strcmp(plat::WsBackendName(), "offscreen") != 0) return "";
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "DISPLAY is not set";
  // Quotes at most 64 characters of the value; one of 100 loses its last 36.
  return "the X display [" + std::string(display).substr(0, 64) + "] does not answer";
}
