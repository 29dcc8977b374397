// Small helpers of the Corvex tests: temporary folders, whole files, commands.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvex_test {

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  explicit TempDir(const char* pszTag) {
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strPattern =
        std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/corvex-" + pszTag + "-XXXXXX";
    char* p = mkdtemp(strPattern.data());
    if (p) m_strPath = p;
  }
  ~TempDir() {
    std::error_code oErr;
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, oErr);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_strPath; }
  std::string operator/(const std::string& strName) const { return m_strPath + "/" + strName; }

 private:
  std::string m_strPath;
};

inline void WriteBytes(const std::string& strPath, const std::string& strData) {
  std::ofstream oOut(strPath, std::ios::binary | std::ios::trunc);
  oOut << strData;
}

inline std::string ReadBytes(const std::string& strPath) {
  std::ifstream oIn(strPath, std::ios::binary);
  std::ostringstream oText;
  oText << oIn.rdbuf();
  return oText.str();
}

// Runs a shell command; its exit status, or -1 when it did not exit normally.
inline int RunCommand(const std::string& strCommand) {
  int lStatus = std::system(strCommand.c_str());
  return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
}

// Points HOME at a fresh temporary folder for the whole test program, so that nothing under
// the real home is read or written. Call it before anything reads HOME.
inline const std::string& UseTempHome() {
  static TempDir s_oHome("home");
  setenv("HOME", s_oHome.Path().c_str(), 1);
  return s_oHome.Path();
}

// The first port of a block of five loopback TCP ports that are free now, or 0. The picks
// differ from program to program: test programs that run side by side do not race for the
// same block.
inline int FreePortBlock() {
  static std::mt19937 s_oPick(std::random_device{}());
  for (int lTries = 0; lTries < 50; ++lTries) {
    int lBase = 20000 + int(s_oPick() % 20000);
    bool bFree = true;
    for (int p = lBase; p < lBase + 5 && bFree; ++p) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in stAddr{};
      stAddr.sin_family = AF_INET;
      stAddr.sin_port = htons(uint16_t(p));
      stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bFree = bind(fd, reinterpret_cast<sockaddr*>(&stAddr), sizeof stAddr) == 0;
      close(fd);
    }
    if (bFree) return lBase;
  }
  return 0;
}

// Polls until the condition holds, at most ms: whether it held. The default is generous: on a
// loaded machine and under the sanitizers the threads and servers watched may take seconds,
// and a condition that holds ends the wait at once.
template <class F>
bool Eventually(F&& fnCondition, int lMs = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lMs);
  while (!fnCondition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Starts the built corvex program with its home (and lock folder) in home and DISPLAY set to
// display, or unset when display is null; what it writes on the terminal goes to the file out
// (home/corvex.out by default). Its pid, or -1.
// With ulTmpfsMiB, the program's home is a tmpfs of that size in a mount namespace of its own
// (root only): a nearly full disk without filling one. With ullFileLimit, no file of the
// program grows past that many bytes: writes beyond it fail (EFBIG) as on a full disk.
inline pid_t StartCorvex(const std::string& strHome, const char* pszDisplay, std::string strOut = "",
                         uint32_t ulTmpfsMiB = 0, uint64_t ullFileLimit = 0) {
  // Everything is made before the fork: the test's other threads may hold the heap's lock.
  std::vector<std::string> vecEnv;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0 &&
        std::strncmp(*e, "DISPLAY=", 8) != 0)
      vecEnv.push_back(*e);
  }
  vecEnv.push_back("HOME=" + strHome);
  vecEnv.push_back("XDG_RUNTIME_DIR=" + strHome);
  if (pszDisplay) vecEnv.push_back(std::string("DISPLAY=") + pszDisplay);
  std::vector<char*> vecEnvp;
  for (std::string& e : vecEnv) vecEnvp.push_back(e.data());
  vecEnvp.push_back(nullptr);
  const char* pszBuild = std::getenv("CORVEX_BINARY_DIR");
  std::string strBin = std::string(pszBuild ? pszBuild : ".") + "/bin/corvex";
  char* apszArgv[] = {const_cast<char*>("corvex"), nullptr};
  if (strOut.empty()) strOut = strHome + "/corvex.out";
  int lOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string strTmpfs = "size=" + std::to_string(ulTmpfsMiB) + "m";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(lOut, 1);
    dup2(lOut, 2);
    if (ulTmpfsMiB && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       mount("tmpfs", strHome.c_str(), "tmpfs", 0, strTmpfs.c_str()) != 0))
      _exit(126);
    if (ullFileLimit) {
      struct rlimit stLimit {ullFileLimit, ullFileLimit};
      signal(SIGXFSZ, SIG_IGN);  // kept across exec: the write fails instead of ending the program
      if (setrlimit(RLIMIT_FSIZE, &stLimit) != 0) _exit(126);
    }
    execve(strBin.c_str(), apszArgv, vecEnvp.data());
    _exit(127);
  }
  close(lOut);
  return pid;
}

// The page port that the corvex started with home took, read from its start-up line, or 0
// when the line did not come within the time.
inline int WaitCorvexPort(const std::string& strHome, int lMs) {
  const std::string kMark = "pages connect to ws://127.0.0.1:";
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lMs);
  do {
    std::ifstream oIn(strHome + "/corvex.out");
    std::string strLine;
    while (std::getline(oIn, strLine)) {
      size_t at = strLine.find(kMark);
      if (at != std::string::npos) return std::atoi(strLine.c_str() + at + kMark.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return 0;
}

// Exit status of the child, -2 when it did not exit normally, or -1 when it did not end
// within the time.
inline int WaitExit(pid_t pid, int lMs) {
  for (int waited = 0; waited < lMs; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Whether something accepts TCP connections on the loopback port, waiting at most ms.
inline bool WaitPortOpen(int lPort, int lMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lMs);
  do {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(uint16_t(lPort));
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bOpen = connect(fd, reinterpret_cast<sockaddr*>(&stAddr), sizeof stAddr) == 0;
    close(fd);
    if (bOpen) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace corvex_test
