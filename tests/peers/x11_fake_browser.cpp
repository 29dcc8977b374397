/*
 * Runs the external processes of an X11 test and acts as an X client that can stand in for a
 * browser window. A server is started first and gives its display name; the window manager helper,
 * the fake window and the pixel reader then open whatever display the DISPLAY variable names, so
 * it must be set between those steps. Child processes go through one fork-and-exec helper and one
 * kill-and-wait helper. Window queries run xwininfo in a shell and turn its text into a WinInfo.
 */
#include "x11_fake_browser.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace x11test {

namespace {

// Only system calls between fork and exec: the test's other threads may hold the heap's lock.
pid_t Spawn(const std::vector<std::string>& argv, int keepFd) {
  // The pointer array is built before the fork because growing a vector allocates; the pointers
  // stay valid in the child, which has its own copy of argv's memory.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  // Keeps the child from holding the test's pipes and X connections open; the default keepFd of -1
  // matches none, so everything from 3 to 1023 is closed.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keepFd) close(fd);
  execvp(args[0], args.data());
  // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from the
  // parent.
  _exit(127);
}

// The guard matters because kill with 0 or -1 addresses whole groups of processes. Waiting blocks
// until the child has ended and leaves no zombie; the pid then becomes -1, so a repeated call does
// nothing.
void Reap(pid_t* pid, int sig) {
  if (*pid <= 0) return;
  kill(*pid, sig);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

// UTF-8 to Latin-1 for the characters Latin-1 has (the tests' titles keep to them).
std::string Latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = utf8[i];
    if (c < 0x80) {
      out += char(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // Joins five bits of the lead byte with six of the next: C3 A9 gives 3 << 6 | 0x29 = E9.
      // Bytes of longer sequences match neither branch and are dropped.
      out += char((c & 0x1F) << 6 | (utf8[++i] & 0x3F));
    }
  }
  return out;
}

// Tries each line against the known labels; the leading space in a format skips xwininfo's
// indentation. Fields without a matching line keep their defaults, so bFound stays false on empty
// text.
WinInfo Parse(const std::string& text) {
  WinInfo info;
  std::istringstream in(text);
  std::string line;
  bool children = false;
  while (std::getline(in, line)) {
    unsigned long id;
    int v;
    char state[32];
    if (sscanf(line.c_str(), "xwininfo: Window id: %lx", &id) == 1) {
      info.bFound = true;
      info.ulId = id;
    } else if (sscanf(line.c_str(), " Absolute upper-left X: %d", &v) == 1) {
      info.lX = v;
    } else if (sscanf(line.c_str(), " Absolute upper-left Y: %d", &v) == 1) {
      info.lY = v;
    } else if (sscanf(line.c_str(), " Width: %d", &v) == 1) {
      info.lWidth = v;
    } else if (sscanf(line.c_str(), " Height: %d", &v) == 1) {
      info.lHeight = v;
    } else if (sscanf(line.c_str(), " Map State: %31s", state) == 1) {
      info.strMapState = state;
    } else if (line.find("Override Redirect State: yes") != std::string::npos) {
      info.bOverrideRedirect = true;
    } else if (sscanf(line.c_str(), " Root window id: %lx", &id) == 1) {
      info.ulRoot = id;
    } else if (sscanf(line.c_str(), " Parent window id: %lx", &id) == 1) {
      info.ulParent = id;
    } else if (line.find(" child") != std::string::npos && line.find(':') != std::string::npos) {
      // Set by the heading of the child list, so that the bare hex ids below it count as children;
      // the first unrecognised line ends the list.
      children = true;
    } else if (children && sscanf(line.c_str(), " %lx", &id) == 1) {
      info.oChildren.push_back(id);
    } else {
      children = false;
    }
  }
  return info;
}

}  // namespace

bool XvfbServer::Start(const std::vector<std::string>& extra, const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  m_iPid = Spawn(argv, fds[1]);
  // Leaves the child with the only write end, so if Xvfb exits early the read below sees end of
  // file instead of waiting for the timeout.
  close(fds[1]);
  std::string number;
  // The 10 seconds apply to each byte, not to the whole number. Digits are gathered up to the
  // newline, so "99\n" becomes ":99".
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    Reap(&m_iPid, SIGKILL);
    return false;
  }
  m_strName = ":" + number;
  return true;
}

void XvfbServer::Stop() { Reap(&m_iPid, SIGTERM); }
void XvfbServer::Kill() { Reap(&m_iPid, SIGKILL); }

Child::Child(const std::vector<std::string>& argv, int keepFd) : m_iPid(Spawn(argv, keepFd)) {}
Child::~Child() { Reap(&m_iPid, SIGTERM); }

bool StartOpenbox(std::unique_ptr<Child>* wm) {
  wm->reset(new Child({"openbox", "--sm-disable"}));
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // Openbox lists its clients last thing at start-up, once it manages windows.
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  bool up = false;
  for (int waited = 0; waited < 10000 && !up; waited += 5) {
    Atom type = 0;
    int format;
    unsigned long n, rest;
    unsigned char* data = nullptr;
    // Only the type is of interest: it stays 0 while the property is missing, and an empty client
    // list already counts as up.
    XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1, False, AnyPropertyType, &type, &format,
                       &n, &rest, &data);
    if (data) XFree(data);
    up = type != 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XCloseDisplay(d);
  return up;
}

FakeBrowser::FakeBrowser(const BrowserLook& look) {
  m_pDisplay = XOpenDisplay(nullptr);
  if (!m_pDisplay) return;
  int screen = DefaultScreen(m_pDisplay);
  XSetWindowAttributes a{};
  a.background_pixel = look.ulColour;
  a.event_mask = ButtonPressMask | StructureNotifyMask;
  const ZQRECT& rc = look.stRect;
  m_ulWindow =
      XCreateWindow(m_pDisplay, RootWindow(m_pDisplay, screen), rc.left, rc.top,
                    unsigned(rc.right - rc.left), unsigned(rc.bottom - rc.top), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  if (look.bNetWmName) {
    Atom utf8 = XInternAtom(m_pDisplay, "UTF8_STRING", False);
    XChangeProperty(m_pDisplay, m_ulWindow, XInternAtom(m_pDisplay, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, bytes(look.strTitle), int(look.strTitle.size()));
  }
  std::string latin = Latin1(look.strTitle);
  XChangeProperty(m_pDisplay, m_ulWindow, XA_WM_NAME, XA_STRING, 8, PropModeReplace, bytes(latin),
                  int(latin.size()));
  // XClassHint wants writable char pointers, hence the local copies.
  std::string instance = look.strInstance, cls = look.strClass;
  XClassHint hint{&instance[0], &cls[0]};
  XSetClassHint(m_pDisplay, m_ulWindow, &hint);
  XSizeHints size{};
  // Marks position and size as chosen by the user, which window managers normally honour instead
  // of placing the window themselves.
  size.flags = USPosition | USSize;
  size.x = rc.left;
  size.y = rc.top;
  size.width = rc.right - rc.left;
  size.height = rc.bottom - rc.top;
  XSetWMNormalHints(m_pDisplay, m_ulWindow, &size);
  // With a window manager the map goes through it: wait until the window shows. Openbox drops
  // maps asked for while it starts, so ask again now and then.
  for (int i = 0; look.bMapped && i < 2000; ++i) {  // up to 20 s on a busy machine
    // True on the first pass and then about every half second. The unmap comes first because
    // mapping an already mapped window has no effect.
    if (i % 50 == 0) {
      XUnmapWindow(m_pDisplay, m_ulWindow);
      XMapWindow(m_pDisplay, m_ulWindow);
    }
    XWindowAttributes wa;
    if (XGetWindowAttributes(m_pDisplay, m_ulWindow, &wa) && wa.map_state == IsViewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XSync(m_pDisplay, False);
}

FakeBrowser::~FakeBrowser() {
  if (!m_pDisplay) return;
  Destroy();
  XCloseDisplay(m_pDisplay);
}

void FakeBrowser::Raise() {
  XRaiseWindow(m_pDisplay, m_ulWindow);
  XSync(m_pDisplay, False);
}

void FakeBrowser::Destroy() {
  // Lets a test destroy the window itself before the destructor calls this again.
  if (!m_ulWindow) return;
  XDestroyWindow(m_pDisplay, m_ulWindow);
  XSync(m_pDisplay, False);
  m_ulWindow = 0;
}

bool FakeBrowser::WaitClick(int timeoutMs, int* x, int* y) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Xlib may already have read events into its own queue, where poll on the socket would not
    // notice them, so the queue is emptied before each wait. Events other than a press on this
    // window are discarded, and later clicks stay queued for the next call.
    while (XPending(m_pDisplay) > 0) {
      XEvent ev;
      XNextEvent(m_pDisplay, &ev);
      if (ev.type == ButtonPress && ev.xbutton.window == m_ulWindow) {
        *x = ev.xbutton.x;
        *y = ev.xbutton.y;
        return true;
      }
    }
    // Recomputed from the fixed deadline, so unrelated events cannot prolong the wait. With a
    // timeout of 0 the queue is still checked once.
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(m_pDisplay), POLLIN, 0};
    poll(&p, 1, left);
  }
}

void FakeBrowser::ForgetClicks() {
  // The round trip brings in clicks the server has already sent, so they are dropped too.
  XSync(m_pDisplay, False);
  while (XPending(m_pDisplay) > 0) {
    XEvent ev;
    XNextEvent(m_pDisplay, &ev);
  }
}

uint32_t ScreenPixel(int x, int y) {
  // Opened on the first call and kept for the life of the process, so later changes of DISPLAY
  // have no effect here.
  static Display* d = XOpenDisplay(nullptr);
  // The error value has bits above the low 24, so it can never equal a masked pixel.
  if (!d) return 0xDEADBEEF;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xDEADBEEF;
  uint32_t px = uint32_t(XGetPixel(img, 0, 0)) & 0xFFFFFF;
  XDestroyImage(img);
  return px;
}

WinInfo WinInfoByName(const std::string& name) {
  // The quotes keep a title with spaces as one argument.
  return Parse(ShellOutput("xwininfo -stats -children -name '" + name + "' 2>/dev/null"));
}

WinInfo WinInfoById(unsigned long id) {
  return Parse(ShellOutput("xwininfo -stats -children -id " + std::to_string(id) + " 2>/dev/null"));
}

}  // namespace x11test
