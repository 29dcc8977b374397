// Collects the player's log lines for the tests that check them.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZQPlayer.h"
#include "core/player_log.h"

struct CapturedLine {
  uint32_t level;
  std::string file;
  uint32_t line;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() {
    Clear();
    Log_SetCallback(&LogCapture::Callback);
    Log_SetLevel(PLAYER_LOG_DETAIL);
  }
  ~LogCapture() { Log_SetCallback(nullptr); }

  static std::vector<CapturedLine> Lines() {
    std::lock_guard<std::mutex> lk(Mutex());
    return Store();
  }
  static bool Contains(const std::string& needle) {
    for (const auto& l : Lines())
      if (l.text.find(needle) != std::string::npos) return true;
    return false;
  }
  // Whether a line holding the needle comes within the time: a thread may write it after
  // what the test waited for (a run message posted before its log line).
  static bool WaitFor(const std::string& needle, int timeoutMs = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Contains(needle)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  static size_t Count(const std::string& needle) {
    size_t n = 0;
    for (const auto& l : Lines())
      if (l.text.find(needle) != std::string::npos) n++;
    return n;
  }
  static void Clear() {
    std::lock_guard<std::mutex> lk(Mutex());
    Store().clear();
  }

 private:
  static void Callback(uint32_t level, uint32_t module, uint32_t, const char* file, uint32_t line, const char* text) {
    if (module != PLAYER_LOG_MODULE_ID) return;
    std::lock_guard<std::mutex> lk(Mutex());
    Store().push_back({level, file, line, text});
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<CapturedLine>& Store() {
    static std::vector<CapturedLine> s;
    return s;
  }
};
