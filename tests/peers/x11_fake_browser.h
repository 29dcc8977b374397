// A private X server for a test (Xvfb on a display number it picks itself) and a stand-in for a
// browser's top-level window: an X client window with the title and WM_CLASS that Chromium sets,
// which records the clicks that reach it. The X helpers the tests share live here too.
#pragma once
#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZQCanvas.h"
#include "../shell_output.h"

namespace x11test {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts "Xvfb -displayfd ... -screen 0 <screen> -nolisten tcp -noreset <extra>" and waits
  // until it names its display. No reset: a test's tools come and go as clients, and a reset
  // would put the pointer back in the middle.
  bool Start(const std::vector<std::string>& extra = {}, const std::string& screen = "1280x800x24");
  void Stop();
  void Kill();  // SIGKILL, as when the server crashes
  const std::string& Name() const { return m_strName; }  // ":N"

 private:
  pid_t m_iPid = -1;
  std::string m_strName;
};

// A child process of the test (a window manager) stopped with SIGTERM.
class Child {
 public:
  // keepFd: a descriptor the child keeps (not close-on-exec), as the parent has it.
  explicit Child(const std::vector<std::string>& argv, int keepFd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Running() const { return m_iPid > 0; }

 private:
  pid_t m_iPid = -1;
};

// Starts openbox on the display and waits (at most 10 s) until it manages windows.
bool StartOpenbox(std::unique_ptr<Child>* wm);

struct BrowserLook {
  std::string strTitle;
  std::string strInstance = "chromium (/tmp/profile)";
  std::string strClass = "Chromium";
  ZQRECT stRect{100, 80, 900, 680};  // on the screen
  uint32_t ulColour = 0x808080;      // 0xRRGGBB
  bool bNetWmName = true;            // false: the title only in WM_NAME, as Latin-1
  bool bMapped = true;
};

class FakeBrowser {
 public:
  explicit FakeBrowser(const BrowserLook& look);
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  Window Xid() const { return m_ulWindow; }
  Display* Dpy() const { return m_pDisplay; }
  void Raise();
  // The browser closes its window (everything inside it goes with it).
  void Destroy();
  // The next button press that reached the window itself within timeoutMs, in its coordinates.
  bool WaitClick(int timeoutMs, int* x, int* y);
  // Drops clicks received so far.
  void ForgetClicks();

 private:
  Display* m_pDisplay = nullptr;
  Window m_ulWindow = 0;
};

// The screen's pixel at x, y as 0xRRGGBB (XGetImage on the root window over its own connection).
uint32_t ScreenPixel(int x, int y);

struct WinInfo {
  bool bFound = false;
  unsigned long ulId = 0;
  int lX = 0, lY = 0;          // absolute upper-left corner
  int lWidth = 0, lHeight = 0;
  std::string strMapState;     // IsViewable, IsUnMapped, IsUnviewable
  bool bOverrideRedirect = false;
  unsigned long ulParent = 0;
  unsigned long ulRoot = 0;
  std::vector<unsigned long> oChildren;  // as xwininfo lists them
};
// What xwininfo says of the window with that name (WM_NAME) or of an id.
WinInfo WinInfoByName(const std::string& name);
WinInfo WinInfoById(unsigned long id);

}  // namespace x11test
