// The UI thread's window work: every player window and pane window is made and destroyed on
// the UI thread, and other threads ask for it with one blocking request (WM_PLAYER_WND_CTRL).
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t WM_PLAYER_WND_CTRL = 0x4C8;
enum WND_CTRL_E : uint32_t {
  WND_CTRL_CREATE_DLG = 0,   // the CPlayerDlg
  WND_CTRL_CREATE_UNIT = 1,  // the CStaticUnit
  WND_CTRL_DESTROY_DLG = 2,  // the CPlayerDlg
  WND_CTRL_DESTROY_UNIT = 3, // the CStaticUnit
  WND_CTRL_DROP_CONN = 4,    // the CPluginCtrl
};

// Runs the request on the UI thread and returns once it is done. The main dialog takes the
// requests while it exists; before that (and in tests) the window work of codes 0 to 3 is
// done here and code 4 is ignored. Never call it while holding the connection-list lock.
void SendWndCtrl(uint32_t ulCode, void* pObject);

// The handler that takes every request while set (null: none).
using WndCtrlHandler = void (*)(uint32_t ulCode, void* pObject);
void SetWndCtrlHandler(WndCtrlHandler pfnHandler);

// The window work of codes 0 to 3, on the UI thread; other codes do nothing.
void DoWindowWork(uint32_t ulCode, void* pObject);

// Player windows are laid inside other programs' windows, which only an X display allows (X11
// sessions, and Xwayland under Wayland). The program asks for one; tests that draw into the
// off-screen window system on purpose do not.
void SetDisplayRequired(bool bRequired);
// Why player windows cannot be laid over a browser now: "" when they can (an X display is in
// use, or none is required).
std::string DisplayMissingReason();
