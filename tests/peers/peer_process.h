// A peer program run by a test: started with its arguments, its output (stdout and stderr
// together) read line by line for the test to wait on and to show when the peer fails, and
// stopped with the test.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class PeerProcess {
 public:
  // argv[0] is the program's path; env entries ("NAME=value") are added to the test's own.
  explicit PeerProcess(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (auto& v : vars) cenv.push_back(&v[0]);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    if (posix_spawn(&m_pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) {
      m_pid = -1;
      m_lines.push_back("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    m_fd = fds[0];
    m_reader = std::thread([this] { ReadLines(); });
  }
  ~PeerProcess() {
    Stop(SIGTERM);
    if (m_reader.joinable()) m_reader.join();
    if (m_fd >= 0) close(m_fd);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Waits until count lines begin with prefix; false when the time runs out or the peer ends.
  bool WaitLine(const std::string& prefix, int timeoutMs, size_t count = 1) {
    std::unique_lock<std::mutex> lk(m_m);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                         [&] { return LinesLocked(prefix).size() >= count || m_eof; }) &&
           LinesLocked(prefix).size() >= count;
  }
  // Every line that begins with prefix, the prefix removed.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::lock_guard<std::mutex> lk(m_m);
    return LinesLocked(prefix);
  }
  // All the peer wrote so far, for the message of a failed test.
  std::string Output() {
    std::lock_guard<std::mutex> lk(m_m);
    std::string all;
    for (auto& l : m_lines) all += l + "\n";
    return all;
  }
  void Kill() { Stop(SIGKILL); }

 private:
  void Stop(int sig) {
    if (m_pid <= 0) return;
    kill(m_pid, sig);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  void ReadLines() {
    std::string pending;
    char buf[512];
    for (;;) {
      ssize_t n = m_fd < 0 ? 0 : read(m_fd, buf, sizeof buf);
      std::lock_guard<std::mutex> lk(m_m);
      if (n <= 0) {
        m_eof = true;
        m_cv.notify_all();
        return;
      }
      pending.append(buf, size_t(n));
      size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        m_lines.push_back(pending.substr(0, eol));
        pending.erase(0, eol + 1);
      }
      m_cv.notify_all();
    }
  }
  std::vector<std::string> LinesLocked(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : m_lines)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  }

  pid_t m_pid = -1;
  int m_fd = -1;
  std::thread m_reader;
  std::mutex m_m;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
  bool m_eof = false;
};
