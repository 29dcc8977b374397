// The program's life: one instance per user, the UI thread and its window work, the bring-up of
// the two libraries, the page server, and the shutdown that a signal starts.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/plugin_ctrl.h"
#include "windows/wnd_ctrl.h"

// The hidden main dialog: owns the page connections and serves WM_PLAYER_WND_CTRL.
class CCorvexDlg {
 public:
  CCorvexDlg();
  // Shutdown: every connection closed, then the RTSP library and the player library.
  ~CCorvexDlg();
  CCorvexDlg(const CCorvexDlg&) = delete;
  CCorvexDlg& operator=(const CCorvexDlg&) = delete;

  static CCorvexDlg* Main();

  // Logs, libraries, then the page server: false when no port of the range is free.
  bool StartServer(int lFirstPort = kWsPortFirst);
  // Brings up the libraries: 0 or the code of ZOKA_RM_Init.
  int32_t PellanInit();
  // The window work of the UI thread (every other thread asks for it through SendWndCtrl).
  void OnWndCtrlMsg(uint32_t ulCode, void* pObject);
  // Loads (or makes) the stream key pair and gives it to the libraries: 0 or the failure.
  int32_t SetStreamKey();
  // Runs the UI loop until Quit has closed every connection.
  void RunModal();
  // Stops accepting, ends every connection (their windows go through the UI thread), then ends
  // the UI loop. Any thread but the UI thread.
  void Quit();
  CConnectionList& Connections() { return m_oConnections; }
  int Port() const { return m_pServer ? m_pServer->Port() : 0; }

 private:
  CConnectionList m_oConnections;
  std::unique_ptr<CPageServer> m_pServer;
  bool m_bLibrariesUp = false;
  bool m_bRmUp = false;
};

class CCorvexApp {
 public:
  // The whole life of the program: 0 after a clean end, 1 when another instance runs, -1 when
  // no port could be listened on. The terminal hears where pages connect and where the log is,
  // or why the program could not start.
  int InitInstance(int lFirstPort = kWsPortFirst);
  void ExitInstance();

 private:
  int m_lInstanceLock = -1;
};

// The per-user single-instance lock file: in $XDG_RUNTIME_DIR, else in the home folder.
std::string InstanceLockPath(const std::string& strName);
// Takes the per-user single-instance lock: the lock file's descriptor, or -1 when another
// process holds it.
int AcquireInstanceLock(const std::string& strName);
