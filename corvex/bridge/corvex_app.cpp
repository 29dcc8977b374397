#include "bridge/corvex_app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "ZQPlayer.h"
#include "ZQRM_Module.h"
#include "bridge/common_resources.h"
#include "bridge/lib_callbacks.h"
#include "bridge/log.h"
#include "platform/fs.h"
#include "platform/winsys.h"

namespace {
std::atomic<CCorvexDlg*> g_pMainDlg{nullptr};
constexpr uint32_t kRmSessions = 128;
}  // namespace

CCorvexDlg::CCorvexDlg() { g_pMainDlg = this; }

CCorvexDlg::~CCorvexDlg() {
  if (m_pServer) m_pServer->Stop();
  m_oConnections.CloseAll();
  if (m_bRmUp) ZOKA_RM_Cleanup();
  if (m_bLibrariesUp) ZQPlayer_Cleanup();
  g_pMainDlg = nullptr;
}

CCorvexDlg* CCorvexDlg::Main() { return g_pMainDlg.load(); }

bool CCorvexDlg::StartServer(int lFirstPort) {
  InitLog();
  InitWebLog();
  COMRESOURCE_MANAGER()->GetConfig();
  // The libraries come up before the first page is accepted, so no command meets them down.
  PellanInit();
  m_pServer = std::make_unique<CPageServer>(COriginPolicy(OriginAllowListPath()), m_oConnections);
  if (!m_pServer->Listen(lFirstPort)) return false;
  // A connection that ends is reaped on the UI thread once its own thread has finished.
  m_oConnections.SetEndedHook([this] { plat::WsPostToUi([this] { OnWndCtrlMsg(WND_CTRL_DROP_CONN, nullptr); }); });
  m_pServer->Start([] {
    WRITE_LOG("Exit program.\n");
    std::_Exit(-1);
  });
  return true;
}

int32_t CCorvexDlg::PellanInit() {
  m_bLibrariesUp = ZQPlayer_Init() == 1;
  ZQPlayer_SetLogLevel(4);
  ZQPlayer_SetWriteLogCB(PlayerWriteLogCBF);
  ZQPlayer_SetPlayerRunMsgCB(PlayerRunInfoCBF);
  // The RTSP state and media callbacks route to panes, which come with the video panes.
  uint32_t rc = ZOKA_RM_Init(kRmSessions, nullptr, nullptr, nullptr, RmWriteLogCallBack);
  if (rc != 0) {
    WRITE_LOG("ZOKA_RM_Init failed, lRet = %u.\n", rc);
    if (m_bLibrariesUp) ZQPlayer_Cleanup();
    m_bLibrariesUp = false;
    return int32_t(rc);
  }
  m_bRmUp = true;
  return 0;
}

void CCorvexDlg::OnWndCtrlMsg(uint32_t ulCode, void*) {
  switch (ulCode) {
    case WND_CTRL_DROP_CONN:
      m_oConnections.ReapEnded();
      break;
    default:
      // Player windows and panes are created and destroyed here once the windows exist.
      break;
  }
}

void CCorvexDlg::RunModal() { plat::WsRunUiLoop(); }

void CCorvexDlg::Quit() {
  if (m_pServer) m_pServer->Stop();
  m_oConnections.CloseAll();
  plat::WsQuitUiLoop();
}

void SendWndCtrl(uint32_t ulCode, void* pObject) {
  CCorvexDlg* dlg = CCorvexDlg::Main();
  if (dlg) plat::WsRunOnUi([=] { dlg->OnWndCtrlMsg(ulCode, pObject); });
}

int AcquireInstanceLock(const std::string& strName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime ? runtime : plat::HomeDir();
  std::string path = dir + "/" + strName + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int CCorvexApp::InitInstance(int lFirstPort) {
  m_lInstanceLock = AcquireInstanceLock("Corvex_NVR");
  if (m_lInstanceLock < 0) return 1;  // a second instance ends silently
  // SIGINT and SIGTERM are taken by one thread of ours, which starts the shutdown.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  plat::WsInit();
  int rc = 0;
  {
    CCorvexDlg dlg;
    if (!dlg.StartServer(lFirstPort)) {
      WRITE_LOG("Exit program.\n");
      rc = -1;
    } else {
      std::thread signals([&dlg, set] {
        int sig = 0;
        sigwait(&set, &sig);
        WRITE_LOG("Signal[%d], Exit program.\n", sig);
        dlg.Quit();
      });
      dlg.RunModal();
      signals.join();
    }
  }
  ExitInstance();
  return rc;
}

void CCorvexApp::ExitInstance() {
  if (m_lInstanceLock >= 0) close(m_lInstanceLock);
  m_lInstanceLock = -1;
}
