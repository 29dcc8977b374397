#include "platform/dialogs.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

extern char** environ;

namespace plat {

namespace {

std::mutex g_oLock;  // the back end and the children that run
DlgBackend g_fnBackend;
std::set<pid_t> g_setChildren;
std::set<pid_t> g_setCancelled;

constexpr int kNoStart = -1;
constexpr int kEnded = -2;
constexpr size_t kMaxAnswer = 64 * 1024;  // a path, with room to spare

// Runs the program with the arguments, its standard output into *pOut (when given, bounded):
// its exit status, kNoStart, or kEnded when CancelDialogs ended it.
int RunChild(const std::vector<std::string>& vecArgv, std::string* pOut) {
  int aPipe[2] = {-1, -1};
  if (pOut && pipe2(aPipe, O_CLOEXEC) != 0) return kNoStart;
  posix_spawn_file_actions_t stActions;
  posix_spawn_file_actions_init(&stActions);
  // A group of its own, so that ending it also ends what it started (they hold its output).
  posix_spawnattr_t stAttr;
  posix_spawnattr_init(&stAttr);
  posix_spawnattr_setflags(&stAttr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&stAttr, 0);
  if (pOut) posix_spawn_file_actions_adddup2(&stActions, aPipe[1], STDOUT_FILENO);
  std::vector<char*> vecArgs;
  for (const auto& s : vecArgv) vecArgs.push_back(const_cast<char*>(s.c_str()));
  vecArgs.push_back(nullptr);
  pid_t pid = -1;
  int lErr;
  {
    // Spawned and entered together, so that CancelDialogs never misses a child.
    std::lock_guard<std::mutex> lk(g_oLock);
    lErr = posix_spawnp(&pid, vecArgs[0], &stActions, &stAttr, vecArgs.data(), environ);
    if (lErr == 0) g_setChildren.insert(pid);
  }
  posix_spawn_file_actions_destroy(&stActions);
  posix_spawnattr_destroy(&stAttr);
  if (pOut) close(aPipe[1]);
  if (lErr != 0) {
    if (pOut) close(aPipe[0]);
    return kNoStart;
  }
  if (pOut) {
    char szBuf[4096];
    ssize_t n;
    while ((n = read(aPipe[0], szBuf, sizeof szBuf)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (pOut->size() < kMaxAnswer) pOut->append(szBuf, size_t(n));
    }
    close(aPipe[0]);
  }
  // Waited for without reaping first: the PID stays the child's until it leaves the set, so
  // CancelDialogs never signals a process that took the number over.
  siginfo_t stInfo{};
  while (waitid(P_PID, id_t(pid), &stInfo, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  bool bEnded;
  {
    std::lock_guard<std::mutex> lk(g_oLock);
    g_setChildren.erase(pid);
    bEnded = g_setCancelled.erase(pid) != 0;
  }
  int lStatus = 0;
  while (waitpid(pid, &lStatus, 0) < 0 && errno == EINTR) {
  }
  if (bEnded) return kEnded;
  return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : kNoStart;
}

std::string FilterArg(const DlgFilter& f) {
  std::string s = "--file-filter=" + f.strName + " |";
  for (const auto& p : f.vecPatterns) s += " " + p;
  return s;
}

}  // namespace

std::vector<std::string> ZenityArgv(const FileDialog& stDlg) {
  std::vector<std::string> v = {"zenity", "--file-selection", "--modal"};
  if (stDlg.eKind == FileDialog::kSave) {
    v.push_back("--save");
    v.push_back("--confirm-overwrite");
  }
  if (stDlg.eKind == FileDialog::kFolder) v.push_back("--directory");
  if (!stDlg.strTitle.empty()) v.push_back("--title=" + stDlg.strTitle);
  if (!stDlg.strFileName.empty()) v.push_back("--filename=" + stDlg.strFileName);
  for (const auto& f : stDlg.vecFilters) v.push_back(FilterArg(f));
  return v;
}

int MatchingFilter(const std::vector<DlgFilter>& vecFilters, const std::string& strPath) {
  std::string strName = strPath.substr(strPath.find_last_of('/') + 1);
  for (size_t i = 0; i < vecFilters.size(); ++i)
    for (const auto& p : vecFilters[i].vecPatterns)
      if (fnmatch(p.c_str(), strName.c_str(), 0) == 0) return int(i + 1);
  return 0;
}

DlgAnswer RunFileDialog(const FileDialog& stDlg) {
  std::vector<std::string> vecArgv = ZenityArgv(stDlg);
  DlgBackend fnBackend;
  {
    std::lock_guard<std::mutex> lk(g_oLock);
    fnBackend = g_fnBackend;
  }
  if (fnBackend) return fnBackend(vecArgv);
  DlgAnswer stAnswer;
  const char* pszDisplay = std::getenv("DISPLAY");
  if (!pszDisplay || !*pszDisplay) return stAnswer;
  std::string strOut;
  int lExit = RunChild(vecArgv, &strOut);
  if (lExit == 1 || lExit == kEnded) {
    stAnswer.eResult = DlgResult::kCancel;
  } else if (lExit == 0) {
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r')) strOut.pop_back();
    stAnswer.eResult = strOut.empty() ? DlgResult::kError : DlgResult::kOk;
    stAnswer.strPath = strOut;
  }
  return stAnswer;
}

void SetDialogBackend(DlgBackend fnBackend) {
  std::lock_guard<std::mutex> lk(g_oLock);
  g_fnBackend = std::move(fnBackend);
}

void CancelDialogs() {
  std::lock_guard<std::mutex> lk(g_oLock);
  for (pid_t pid : g_setChildren) {
    if (kill(-pid, SIGTERM) == 0) g_setCancelled.insert(pid);
  }
}

int DesktopOpen(const std::string& strPath) {
  return RunChild({"xdg-open", strPath}, nullptr) == 0 ? 0 : 1;
}

}  // namespace plat
