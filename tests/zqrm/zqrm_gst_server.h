// Runs tests/peers/gst_rtsp_server.py (GStreamer's RTSP server) on 127.0.0.1 for one test.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class GstRtspServer {
 public:
  explicit GstRtspServer(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"/usr/bin/python3", ZQRM_PEERS_DIR "/gst_rtsp_server.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (posix_spawn(&m_pid, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    m_fd = fds[0];
    m_reader = std::thread([this] { ReadLines(); });
    WaitLine("PORT ", 15000);
  }
  ~GstRtspServer() {
    Stop(SIGTERM);
    m_reader.join();
    close(m_fd);
  }
  uint16_t Port() {
    std::vector<std::string> port = Lines("PORT ");
    return port.empty() ? 0 : uint16_t(std::stoi(port[0]));
  }
  std::string Url(const std::string& cred, const std::string& path = "/test") {
    return "rtsp://" + cred + "127.0.0.1:" + std::to_string(Port()) + path;
  }
  // Waits until count lines begin with prefix.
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
      ssize_t n = read(m_fd, buf, sizeof buf);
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
