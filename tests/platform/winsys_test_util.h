// What the window-layer tests share: a UI loop thread, a barrier on it, and a recorder of the
// events windows receive.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/winsys.h"

namespace wstest {

// Runs the UI loop on a thread of its own while it lives.
class UiThread {
 public:
  UiThread() : m_oThread([] { plat::WsRunUiLoop(); }) {
    plat::Event running;
    plat::WsPostToUi([&] { running.Set(); });
    running.Wait(-1);
  }
  ~UiThread() {
    plat::WsQuitUiLoop();
    m_oThread.join();
  }

 private:
  std::thread m_oThread;
};

// Every task queued before it has run once this returns.
inline void Barrier() { plat::WsRunOnUi([] {}); }

struct Seen {
  ZQHWND wnd;
  plat::WsEvent ev;
};

// Records what the windows it is given to receive.
class Recorder {
 public:
  plat::WsHandler Handler(bool handled = false) {
    return [this, handled](ZQHWND wnd, const plat::WsEvent& ev) {
      std::lock_guard<std::mutex> lk(m_oMutex);
      m_oSeen.push_back({wnd, ev});
      return handled;
    };
  }
  std::vector<Seen> Of(uint32_t msg) {
    std::lock_guard<std::mutex> lk(m_oMutex);
    std::vector<Seen> out;
    for (const Seen& s : m_oSeen)
      if (s.ev.ulMsg == msg) out.push_back(s);
    return out;
  }
  // Keys and the mouse.
  std::vector<Seen> Input() {
    std::lock_guard<std::mutex> lk(m_oMutex);
    std::vector<Seen> out;
    for (const Seen& s : m_oSeen)
      if (s.ev.ulMsg >= plat::WM_KEYDOWN && s.ev.ulMsg != plat::WM_TIMER) out.push_back(s);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(m_oMutex);
    m_oSeen.clear();
  }

 private:
  std::mutex m_oMutex;
  std::vector<Seen> m_oSeen;
};

// Waits until pred holds (true) or the time is up (false). The deadline is generous: on a busy
// machine and under the race detector the server and the UI thread may take seconds, and a
// condition that holds ends the wait at once.
inline bool Eventually(const std::function<bool()>& pred, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace wstest
