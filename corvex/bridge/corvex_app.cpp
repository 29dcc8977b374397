#include "bridge/corvex_app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ZQPlayer.h"
#include "ZQRM_Module.h"
#include "base/common_resources.h"
#include "bridge/lib_callbacks.h"
#include "base/log.h"
#include "bridge/stream_key.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/winsys.h"
#include "windows/static_unit.h"
#include "windows/zq_player.h"

namespace {
std::atomic<CCorvexDlg*> g_pMainDlg{nullptr};
constexpr uint32_t kRmSessions = 128;
// The longest a shutdown may take once asked for: past it the process ends regardless.
constexpr int kShutdownMs = 5000;
// Set on the UI thread when the display went away, before the shutdown it starts.
std::atomic<bool> g_bDisplayLost{false};

void MainWndCtrl(uint32_t ulCode, void* pObject) {
  if (CCorvexDlg* dlg = CCorvexDlg::Main()) dlg->OnWndCtrlMsg(ulCode, pObject);
}

// Ends the process when a shutdown, once armed, has not ended in its time: a call that never
// returns (a library, a page's socket) must not keep the program alive after SIGTERM.
class CShutdownGuard {
 public:
  CShutdownGuard() = default;
  CShutdownGuard(const CShutdownGuard&) = delete;
  CShutdownGuard& operator=(const CShutdownGuard&) = delete;
  ~CShutdownGuard() {
    {
      std::lock_guard<std::mutex> lk(m_oLock);
      m_bDone = true;
    }
    m_oCv.notify_all();
    if (m_oThread.joinable()) m_oThread.join();
  }
  // Once, from the thread that starts the shutdown.
  void Arm(int lMs) {
    m_oThread = std::thread([this, lMs] {
      std::unique_lock<std::mutex> lk(m_oLock);
      if (m_oCv.wait_for(lk, std::chrono::milliseconds(lMs), [this] { return m_bDone; })) return;
      WRITE_LOG("Shutdown Did Not End In %d ms, Exit program.\n", lMs);
      std::_Exit(1);
    });
  }

 private:
  std::mutex m_oLock;
  std::condition_variable m_oCv;
  bool m_bDone = false;
  std::thread m_oThread;
};
}  // namespace

CCorvexDlg::CCorvexDlg() {
  g_pMainDlg = this;
  SetWndCtrlHandler(MainWndCtrl);
}

CCorvexDlg::~CCorvexDlg() {
  if (m_pServer) m_pServer->Stop();
  // A connection in a chooser would hold the close up until the user answered.
  plat::CancelDialogs();
  m_oConnections.CloseAll();
  if (m_bRmUp) ZOKA_RM_Cleanup();
  if (m_bLibrariesUp) ZQPLAYER_MANAGER()->Cleanup();
  SetWndCtrlHandler(nullptr);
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
  CZQPlayer* player = ZQPLAYER_MANAGER();
  m_bLibrariesUp = player->Init() == 0;
  ZQPlayer_SetLogLevel(4);
  player->SetWriteLogCB(PlayerWriteLogCBF);
  player->SetPlayerRunMsgCB(PlayerRunInfoCBF);
  CStaticUnit::SetSessionHook(RmSessionSettled);
  uint32_t rc = ZOKA_RM_Init(kRmSessions, RmStreamStatusCallBack, RmStreamOutputCallBack, RmStreamOutputCallBack,
                             RmWriteLogCallBack);
  if (rc != 0) {
    WRITE_LOG("ZOKA_RM_Init failed, lRet = %u.\n", rc);
    if (m_bLibrariesUp) player->Cleanup();
    m_bLibrariesUp = false;
    return int32_t(rc);
  }
  m_bRmUp = true;
  SetStreamKey();
  return 0;
}

int32_t CCorvexDlg::SetStreamKey() {
  RSA_INFO_S key{};
  int32_t rc = StreamKey_Load(StreamKey_Path(), key);
  // The RTSP library answers the recorder's key exchange with it; the player opens KeyM with it.
  if (rc == 0) rc = int32_t(ZOKA_RM_SetRsaKey(&key));
  if (rc == 0 && !ZQPlayer_SetRsaKey(&key)) rc = int32_t(ZQPlayer_GetLastError());
  if (rc != 0) WRITE_LOG("Set Stream Key Failed, Error[%d].\n", rc);
  explicit_bzero(&key, sizeof key);
  return rc;
}

void CCorvexDlg::OnWndCtrlMsg(uint32_t ulCode, void* pObject) {
  if (ulCode == WND_CTRL_DROP_CONN)
    m_oConnections.ReapEnded();  // each connection whose thread has ended, joined and deleted once
  else
    DoWindowWork(ulCode, pObject);
}

void CCorvexDlg::RunModal() { plat::WsRunUiLoop(); }

void CCorvexDlg::Quit() {
  if (m_pServer) m_pServer->Stop();
  plat::CancelDialogs();
  m_oConnections.CloseAll();
  plat::WsQuitUiLoop();
}

std::string InstanceLockPath(const std::string& strName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime ? runtime : plat::HomeDir();
  return dir + "/" + strName + ".lock";
}

int AcquireInstanceLock(const std::string& strName) {
  std::string path = InstanceLockPath(strName);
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
  if (m_lInstanceLock < 0) {
    // A second instance ends touching nothing: the one that runs serves the pages.
    std::fprintf(stderr, "corvex: not started, another corvex of this user runs already (it holds %s)\n",
                 InstanceLockPath("Corvex_NVR").c_str());
    return 1;
  }
  // SIGINT and SIGTERM are taken by one thread of ours, which starts the shutdown.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  plat::WsInit();
  SetDisplayRequired(true);
  // Losing the display ends the program as a signal does: pages answered and closed, their
  // streams torn down.
  plat::WsSetDisplayLostHandler([] {
    g_bDisplayLost = true;
    WRITE_LOG("The X Display Is Lost, Exit program.\n");
    kill(getpid(), SIGTERM);
  });
  int rc = 0;
  CShutdownGuard guard;
  {
    CCorvexDlg dlg;
    bool started = dlg.StartServer(lFirstPort);
    std::string log = GetLogFolder() + "Corvex.log";
    if (!started) {
      WRITE_LOG("Exit program.\n");
      std::fprintf(stderr, "corvex: not started, no page port is free: 127.0.0.1 ports %d to %d are taken (log %s)\n",
                   lFirstPort, lFirstPort + (kWsPortLast - kWsPortFirst), log.c_str());
      rc = -1;
    } else {
      std::printf("corvex: pages connect to ws://127.0.0.1:%d/, log %s\n", dlg.Port(), log.c_str());
      std::fflush(stdout);
      std::thread signals([&dlg, &guard, set] {
        int sig = 0;
        sigwait(&set, &sig);
        if (!g_bDisplayLost) WRITE_LOG("Signal[%d], Exit program.\n", sig);
        guard.Arm(kShutdownMs);
        dlg.Quit();
      });
      dlg.RunModal();
      signals.join();
    }
  }
  plat::WsSetDisplayLostHandler(nullptr);
  ExitInstance();
  return rc;
}

void CCorvexApp::ExitInstance() {
  if (m_lInstanceLock >= 0) close(m_lInstanceLock);
  m_lInstanceLock = -1;
}
