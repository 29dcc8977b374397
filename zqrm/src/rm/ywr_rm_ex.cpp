// The exported interface of ZQRM_Module: lifecycle, blocking start and stop of a stream, the
// callbacks and the mapping of engine reports to state reports and results.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ZQRM_Module.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "rm_util.h"
#include "upnp.h"
#include "ywr_rm.h"

namespace {

constexpr uint32_t kDefaultWaitMs = 45000;
constexpr uint32_t kStopWaitMs = 1000;
constexpr uint32_t kControlWaitMs = 45000;
// Waits are measured on the library's clock in slices of this length, so that they follow the
// same clock as the engine's time-outs.
constexpr int64_t kWaitSliceMs = 100;
// The largest wait option in seconds whose milliseconds still fit the record's wait time.
constexpr uint32_t kMaxWaitSeconds = UINT32_MAX / 1000;

// The device's address: a picture connection from any other is refused.
struct RM_PEER_S {
  int iFamily = AF_UNSPEC;
  uint8_t aucAddr[16] = {};
};

// One per session: how a blocking export waits for the engine's report.
struct RM_SYNC_INFO_S {
  std::mutex oMutex;           // guards the fields below up to the event
  bool bWaiting = false;       // an export waits on this session
  bool bStoppable = false;     // that wait is a start's or a control's: a stop ends it
  bool bHasCode = false;       // a report arrived for the current wait
  int32_t lWaitCode = 0;       // the report that ended the current wait
  bool bPlaybackOver = false;  // the device announced the end of playback
  uint32_t ulStopsAsked = 0;   // stops waiting for the call in progress to leave
  plat::Event oEvent{true};    // manual-reset
  uint32_t ulSession = 0;
  std::atomic<uint32_t> ulWaitMs{kDefaultWaitMs};
  // Held by a blocking export for its whole call, so that the calls of one session never
  // share a wait. The engine never takes it.
  plat::RecursiveLock oSyncLock;
  // The picture receiver of stream types 4 and 5. Only the picture thread uses the socket
  // and the buffer, and only it closes and frees them, so that nothing is freed under a
  // receive or a callback; other threads hand it a new listener or ask for the close.
  int32_t bTcpListener = 0;     // the socket listens: the first good connection replaces it
  int iTcpDataSocket = -1;
  RM_JPEG_BUF_S stTcpData;
  RM_PEER_S stDevice;           // the only address whose connection is taken
  // Hand-over, under the picture receiver's lock.
  int iNewTcpSocket = -1;
  RM_JPEG_BUF_S stNewTcpData;
  RM_PEER_S stNewDevice;
  bool bPictureOpen = false;  // opened since the last close was asked for
  uint64_t ullCloseAsked = 0;
  uint64_t ullCloseDone = 0;
};

// The outcome of a wait ended by a stop or by the library's cleanup, not by the engine.
constexpr int32_t kReportStopped = -1;

std::mutex g_oInitLock;
uint32_t g_ulInitCount = 0;
std::atomic<uint32_t> g_ulSyncCount{0};
RM_SYNC_INFO_S* g_pstSyncInfo = nullptr;
std::atomic<RM_STATE_CALLBACK_PF> g_pfnState{nullptr};
std::atomic<RM_DATA_CALLBACK_PF> g_pfnData{nullptr};
std::atomic<RM_JPEG_CALLBACK_PF> g_pfnJpeg{nullptr};
std::atomic<RM_LOG_CALLBACK_PF> g_pfnLog{nullptr};
std::atomic<int32_t> g_lExLogLevel{4};

const float kScaleTable[RM_SCALE_COUNT] = {
    -16, -8, -4, -2, -1, -0.5f, -0.25f, 0.25f, 0.5f, 1, 2, 4, 8, 16, 202, 204, 208, 216, -202,
    -204, -208, -216, 301, 255, -255, 40, 232, -232, 264, -264, 328, -328, 456, -456, 32, -32, 254};

void RM_NullLog(int32_t, const char*, int32_t, const char*, ...) {}

void RM_ExWriteLog(int32_t lLevel, const char* pcFile, int32_t lLine, const char* pcFunc,
                   const char* pcFmt, ...) __attribute__((format(printf, 5, 6)));
void RM_ExWriteLog(int32_t lLevel, const char* pcFile, int32_t lLine, const char* pcFunc,
                   const char* pcFmt, ...) {
  RM_LOG_CALLBACK_PF pfn = g_pfnLog.load();
  if (!pfn || lLevel > g_lExLogLevel.load()) return;
  va_list ap;
  va_start(ap, pcFmt);
  RM_EmitLog(pfn, lLevel, pcFile, lLine, pcFunc, pcFmt, ap);
  va_end(ap);
}
#define RM_EXLOG(level, ...) RM_ExWriteLog(level, __FILE__, __LINE__, __func__, __VA_ARGS__)
// An export's answer to a null argument, with the reason logged where it was found.
#define RM_NULL_PARAM(...) (RM_EXLOG(2, __VA_ARGS__), uint32_t(RM_ERR_NULL_PARAM))

RM_SYNC_INFO_S* Sync(uint32_t ulSession) {
  return ulSession < g_ulSyncCount.load() ? &g_pstSyncInfo[ulSession] : nullptr;
}

// ---- Picture bundle receiver (stream types 4 and 5) ----

constexpr int kPicturePollMs = 500;
constexpr int kPictureRecvBufBytes = 2 * 1024 * 1024;
constexpr int kPictureBindTries = 3;
constexpr uint32_t kPictureBindPauseMs = 10;
constexpr int kPictureBacklog = 10;

struct RM_PICTURE_S {
  std::mutex oMutex;                // the hand-over fields of every sync record
  std::condition_variable oClosed;  // a close that was asked for is done
  std::atomic<bool> bHandOver{false};
  std::atomic<bool> bRun{false};
  int iWake = -1;  // an eventfd in the picture thread's poll
  plat::ThreadHandle* hThread = nullptr;  // ghTcpDataRecvThread
  RM_JPEG_BUF_S stSpare;                  // the picture thread's own
};
RM_PICTURE_S g_stPicture;
std::atomic<size_t> g_ulJpegBufSize{RM_BUNDLE_BUF_INIT};
thread_local bool t_bPictureThread = false;

void FreeJpegBuf(RM_JPEG_BUF_S& b) {
  free(b.pucBuf);
  b = RM_JPEG_BUF_S{};
}

void WakePictureThread() {
  g_stPicture.bHandOver.store(true);
  uint64_t one = 1;
  ssize_t n = write(g_stPicture.iWake, &one, sizeof one);
  (void)n;  // a full counter wakes the thread all the same
}

// Closes the session's picture socket and frees its buffer (picture thread, or the cleanup
// after it stopped).
void ClosePicture(RM_SYNC_INFO_S* sync) {
  if (sync->iTcpDataSocket < 0 && !sync->stTcpData.pucBuf) return;
  plat::CloseSocket(sync->iTcpDataSocket);
  FreeJpegBuf(sync->stTcpData);
  sync->bTcpListener = 0;
  sync->stDevice = RM_PEER_S{};
  RM_EXLOG(4, "UnInit Tcp Data Recv Success.");
}

// A listener handed over by RM_InitTcpRecv becomes the session's picture socket (picture
// thread, hand-over lock held).
void AdoptListener(RM_SYNC_INFO_S* sync) {
  if (sync->iTcpDataSocket >= 0) {
    RM_EXLOG(3, "old hTcpDataSocket[%d] Exist, Close it.", sync->iTcpDataSocket);
    plat::CloseSocket(sync->iTcpDataSocket);
  }
  FreeJpegBuf(sync->stTcpData);
  sync->iTcpDataSocket = sync->iNewTcpSocket;
  sync->stTcpData = sync->stNewTcpData;
  sync->stDevice = sync->stNewDevice;
  sync->bTcpListener = 1;
  sync->iNewTcpSocket = -1;
  sync->stNewTcpData = RM_JPEG_BUF_S{};
  RM_JPEG_BUF_S& spare = g_stPicture.stSpare;
  if (!spare.pucBuf) {
    // Without a spare the cutter moves the rest of a read in place: slower, nothing lost.
    spare.pucBuf = static_cast<uint8_t*>(malloc(RM_JpegBufSize()));
    spare.ulCap = spare.pucBuf ? RM_JpegBufSize() : 0;
  }
}

void ApplyHandOvers() {
  if (!g_stPicture.bHandOver.exchange(false)) return;
  std::lock_guard<std::mutex> lk(g_stPicture.oMutex);
  for (uint32_t i = 0; i < g_ulSyncCount.load(); ++i) {
    RM_SYNC_INFO_S* sync = &g_pstSyncInfo[i];
    if (sync->ullCloseDone != sync->ullCloseAsked) {
      ClosePicture(sync);
      sync->ullCloseDone = sync->ullCloseAsked;
      g_stPicture.oClosed.notify_all();
    }
    if (sync->iNewTcpSocket >= 0) AdoptListener(sync);
  }
}

bool ParsePeer(int family, const char* text, RM_PEER_S& out) {
  out.iFamily = family;
  return inet_pton(family, text, out.aucAddr) == 1;
}

bool IsDevice(const RM_PEER_S& dev, const sockaddr_storage& ss) {
  if (ss.ss_family != dev.iFamily) return false;
  if (ss.ss_family == AF_INET)
    return memcmp(&reinterpret_cast<const sockaddr_in&>(ss).sin_addr, dev.aucAddr, 4) == 0;
  return memcmp(&reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, dev.aucAddr, 16) == 0;
}

std::string PeerText(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* addr = ss.ss_family == AF_INET
                         ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(ss).sin_addr)
                         : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr);
  inet_ntop(ss.ss_family, addr, text, sizeof text);
  return text;
}

uint32_t RM_DestroyStreamTask(uint32_t ulSession, RM_SYNC_INFO_S* sync);

// Takes the device's connection in place of the listener. Another address gets no say in
// what is saved: it is closed and the listener waits on.
void AcceptPicture(RM_SYNC_INFO_S* sync) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  // Linux does not pass the listener's non-blocking mode on: one blocking receive would
  // hold every session's pictures.
  int fd = accept4(sync->iTcpDataSocket, reinterpret_cast<sockaddr*>(&peer), &len,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
    RM_EXLOG(2, "Accept Socket Failed, Error[%d].", errno);
    ClosePicture(sync);
    RM_DestroyStreamTask(sync->ulSession, nullptr);
    return;
  }
  if (!IsDevice(sync->stDevice, peer)) {
    RM_EXLOG(2, "Session[S%03u] Picture Connection From [%s] Refused, Not The Device.",
             sync->ulSession, PeerText(peer).c_str());
    close(fd);
    return;
  }
  plat::CloseSocket(sync->iTcpDataSocket);
  sync->iTcpDataSocket = fd;
  sync->bTcpListener = 0;
  RM_EXLOG(4, "Accept Socket Success, Start Receive Jpeg.");
}

void EmitBundle(void* pvCtx, const uint8_t* pucData, size_t ulLen) {
  uint32_t session = *static_cast<const uint32_t*>(pvCtx);
  RM_JPEG_CALLBACK_PF cb = g_pfnJpeg.load();
  if (cb) cb(session, pucData, int32_t(ulLen));
  RM_EXLOG(5, "One Jpeg Data Out, Size:[%zu].", ulLen);
}

// One receive step of a connected session: 0, 102 (the buffer could not grow) or 1004 (the
// connection failed or closed; the socket is closed).
uint32_t RM_ProcessJpegBuf(RM_SYNC_INFO_S* sync, uint32_t ulSession) {
  RM_JPEG_BUF_S& b = sync->stTcpData;
  if (b.ulLen + 1 >= b.ulCap) {
    if (!RM_GrowJpegBuf(b, g_stPicture.stSpare)) {
      RM_EXLOG(2, "Tcp Data Buffer Realloc Failed.");
      return RM_ERR_NO_MEMORY;
    }
    RM_EXLOG(4, "Buffer For Tcp Data Expand To Two Times.");
  }
  ssize_t n = recv(sync->iTcpDataSocket, b.pucBuf + b.ulLen, b.ulCap - b.ulLen - 1, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    RM_EXLOG(5, "Socket Receive Failed: WSAEWOULDBLOCK.");
    return RM_OK;
  }
  if (n <= 0) {
    RM_EXLOG(2, "Tcp Data Receive Failed, Error[%d].", n < 0 ? errno : 0);
    plat::CloseSocket(sync->iTcpDataSocket);
    return RM_ERR_RECV;
  }
  b.ulLen += size_t(n);
  RM_CutJpegBuf(b, g_stPicture.stSpare, RM_JPEG_SINK_S{&ulSession, EmitBundle});
  return RM_OK;
}

void ServePicture(RM_SYNC_INFO_S* sync) {
  if (sync->bTcpListener) {
    AcceptPicture(sync);
    return;
  }
  if (RM_ProcessJpegBuf(sync, sync->ulSession) == RM_OK) return;
  RM_EXLOG(2, "Recv Jpeg Buf Failed, TearDown All.");
  ClosePicture(sync);
  RM_DestroyStreamTask(sync->ulSession, nullptr);
}

void RM_TcpDataRcvProc() {
  t_bPictureThread = true;
  std::vector<pollfd> fds;
  std::vector<RM_SYNC_INFO_S*> owners;
  while (g_stPicture.bRun.load()) {
    ApplyHandOvers();
    fds.assign(1, pollfd{g_stPicture.iWake, POLLIN, 0});
    owners.assign(1, nullptr);
    for (uint32_t i = 0; i < g_ulSyncCount.load(); ++i) {
      RM_SYNC_INFO_S* sync = &g_pstSyncInfo[i];
      if (sync->iTcpDataSocket < 0) continue;
      fds.push_back(pollfd{sync->iTcpDataSocket, POLLIN, 0});
      owners.push_back(sync);
    }
    if (poll(fds.data(), fds.size(), kPicturePollMs) < 0) {
      if (errno != EINTR) plat::SleepMs(5);
      continue;
    }
    if (fds[0].revents) {
      uint64_t count;
      ssize_t n = read(g_stPicture.iWake, &count, sizeof count);
      (void)n;
    }
    for (size_t k = 1; k < fds.size(); ++k) {
      if (fds[k].revents) ServePicture(owners[k]);
    }
  }
}

// The listener's address of the family: the destination text, or any address when it is
// empty; false when the text is no address of the family.
bool BindAddress(int family, const char* pcDest, uint16_t usPort, sockaddr_storage& ss,
                 socklen_t& len) {
  ss = sockaddr_storage{};
  void* addr;
  if (family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_port = htons(usPort);
    addr = &sin->sin_addr;
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_port = htons(usPort);
    addr = &sin6->sin6_addr;
    len = sizeof *sin6;
  }
  ss.ss_family = sa_family_t(family);
  return !pcDest[0] || inet_pton(family, pcDest, addr) == 1;
}

// Opens the session's picture listener on the destination (any address when empty) and the
// port, and hands it to the picture thread: 0, 126, 102, 124, 119, 120 or 121.
uint32_t RM_InitTcpRecv(const char* pcUrl, const char* pcDest, uint16_t usPort,
                        RM_SYNC_INFO_S* sync) {
  RM_SESSION_INFO_S dev{};
  std::string url = RM_UrlForLog(pcUrl);
  RM_PEER_S device;
  if (RM_RetrieveIPandPort(url, &dev) != RM_OK ||
      !ParsePeer(dev.lAddrKind == RM_ADDR_IPV6 ? AF_INET6 : AF_INET, dev.szDevAddr, device)) {
    RM_EXLOG(2, "Can't parse url:(%s).", url.c_str());
    return RM_ERR_ADDRESS;
  }
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!BindAddress(device.iFamily, pcDest, usPort, ss, len)) {
    RM_EXLOG(2, "Call inet_pton Failed, Addr(%s), Errno[%d].", pcDest, errno);
    return RM_ERR_INET_PTON;
  }
  if (device.iFamily == AF_INET)
    RM_EXLOG(4, "IPv4[%s -> %u]", pcDest,
             unsigned(ntohl(reinterpret_cast<sockaddr_in&>(ss).sin_addr.s_addr)));
  else
    RM_EXLOG(4, "IPv6[%s]", pcDest);
  int fd = socket(device.iFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    RM_EXLOG(2, "Create Tcp Receive socket Failed, Errno[%d].", errno);
    return RM_ERR_SOCKET;
  }
  RM_EXLOG(4, "Create Socket Success, NewSocket[%d].", fd);
  if (plat::SetRecvBuffer(fd, kPictureRecvBufBytes, nullptr) != 0)
    RM_EXLOG(3, "Socket[%d] setsockopt Failed, Errno[%d].", fd, errno);
  // The port of an earlier picture connection may still be in TIME_WAIT.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int tries = 0;
  while (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    RM_EXLOG(3, "Socket[%d] Bind Failed, Times[%d], Errno[%d].", fd, tries + 1, errno);
    if (++tries == kPictureBindTries) {
      RM_EXLOG(2, "Socket[%d] Bind Port[%u] Tcp Receive Socket Failed, Errno[%d].", fd, usPort, errno);
      close(fd);
      return RM_ERR_PORT_IN_USE;
    }
    plat::SleepMs(kPictureBindPauseMs);
  }
  if (listen(fd, kPictureBacklog) != 0) {
    RM_EXLOG(2, "Socket[%d] Listen[%u] Tcp Receive Socket Failed, Errno[%d].", fd, usPort, errno);
    close(fd);
    return RM_ERR_LISTEN;
  }
  plat::SetNonBlocking(fd, true);
  RM_JPEG_BUF_S buf;
  buf.ulCap = RM_JpegBufSize();
  buf.pucBuf = static_cast<uint8_t*>(malloc(buf.ulCap));
  if (!buf.pucBuf) {
    close(fd);
    return RM_ERR_NO_MEMORY;
  }
  {
    std::lock_guard<std::mutex> lk(g_stPicture.oMutex);
    if (sync->iNewTcpSocket >= 0) {
      plat::CloseSocket(sync->iNewTcpSocket);
      FreeJpegBuf(sync->stNewTcpData);
    }
    sync->iNewTcpSocket = fd;
    sync->stNewTcpData = buf;
    sync->stNewDevice = device;
    sync->bPictureOpen = true;
    WakePictureThread();
  }
  RM_EXLOG(4, "Init Tcp Data Recv Socket Success, Socket[%d], Listen Port:[%u].", fd, usPort);
  return RM_OK;
}

// Has the picture thread close the session's picture socket and free its buffer. Waits for it
// when bWait is set, except on the picture thread itself, which does it once the callback it
// is in has returned. The engine's reports do not wait: the picture thread may be waiting
// for a session lock that the reporting thread holds.
void RM_UninitTcpRecv(RM_SYNC_INFO_S* sync, bool bWait) {
  std::unique_lock<std::mutex> lk(g_stPicture.oMutex);
  if (!sync->bPictureOpen) return;
  sync->bPictureOpen = false;
  if (sync->iNewTcpSocket >= 0) {
    // Never seen by the picture thread.
    plat::CloseSocket(sync->iNewTcpSocket);
    FreeJpegBuf(sync->stNewTcpData);
  }
  uint64_t ask = ++sync->ullCloseAsked;
  WakePictureThread();
  if (!bWait || t_bPictureThread) return;
  g_stPicture.oClosed.wait(lk, [&] { return sync->ullCloseDone >= ask; });
}

bool IsPictureType(uint32_t ulTypeWord) {
  uint32_t type = ulTypeWord & 0x3FFF;
  return type == RM_STREAM_KORVANE1 || type == RM_STREAM_KORVANE2;
}

uint32_t RM_StartPictureThread() {
  g_ulJpegBufSize.store(RM_BUNDLE_BUF_INIT);
  g_stPicture.iWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_stPicture.iWake < 0) return RM_ERR_EVENT_CREATE;
  g_stPicture.bRun.store(true);
  g_stPicture.hThread = plat::ThreadStart(RM_TcpDataRcvProc);
  if (g_stPicture.hThread) return RM_OK;
  g_stPicture.bRun.store(false);
  close(g_stPicture.iWake);
  g_stPicture.iWake = -1;
  return RM_ERR_THREAD_CREATE;
}

// Stops the picture thread; what it owned is then closed and freed here. Its wake stays
// open until the engine's threads, which may still ask for closes, have stopped too.
void RM_StopPictureThread() {
  g_stPicture.bRun.store(false);
  WakePictureThread();
  bool joined = plat::ThreadJoin(g_stPicture.hThread, [] { RM_EXLOG(2, "Picture Thread Still Running."); });
  RM_EXLOG(4, "YWR_CloseTread ghTcpDataRecvThread Code[%d].", joined ? 0 : 1);
  g_stPicture.hThread = nullptr;
  std::lock_guard<std::mutex> lk(g_stPicture.oMutex);
  for (uint32_t i = 0; i < g_ulSyncCount.load(); ++i) {
    RM_SYNC_INFO_S* sync = &g_pstSyncInfo[i];
    ClosePicture(sync);
    plat::CloseSocket(sync->iNewTcpSocket);
    FreeJpegBuf(sync->stNewTcpData);
  }
  FreeJpegBuf(g_stPicture.stSpare);
}

void RM_ClosePictureWake() {
  close(g_stPicture.iWake);
  g_stPicture.iWake = -1;
}

}  // namespace

size_t RM_JpegBufSize() { return g_ulJpegBufSize.load(); }

bool RM_GrowJpegBuf(RM_JPEG_BUF_S& buf, RM_JPEG_BUF_S& spare) {
  size_t cap = buf.ulCap ? buf.ulCap * 2 : RM_JpegBufSize();
  void* grown = realloc(buf.pucBuf, cap);
  if (!grown) return false;
  buf.pucBuf = static_cast<uint8_t*>(grown);
  buf.ulCap = cap;
  size_t lib = g_ulJpegBufSize.load();
  while (lib < cap && !g_ulJpegBufSize.compare_exchange_weak(lib, cap)) {
  }
  if (spare.ulCap < cap) {
    // A spare that cannot grow stays as it is: the cutter then moves bytes in place.
    void* more = realloc(spare.pucBuf, cap);
    if (more) {
      spare.pucBuf = static_cast<uint8_t*>(more);
      spare.ulCap = cap;
    }
  }
  return true;
}

namespace {

size_t FindBundleHead(const RM_JPEG_BUF_S& b) {
  for (size_t i = 0; i + 4 <= b.ulLen; ++i) {
    if (b.pucBuf[i] == 0x77 && plat::LoadU32BE(b.pucBuf + i) == RM_BUNDLE_HEAD_MAGIC) return i;
  }
  return SIZE_MAX;
}

void DropFront(RM_JPEG_BUF_S& b, size_t n) {
  memmove(b.pucBuf, b.pucBuf + n, b.ulLen - n);
  b.ulLen -= n;
}

// Keeps what follows the first used bytes: copied into the spare, which then serves as the
// buffer, when it has room; else moved to the front.
void KeepAfter(RM_JPEG_BUF_S& b, RM_JPEG_BUF_S& spare, size_t used) {
  size_t rest = b.ulLen - used;
  if (!spare.pucBuf || spare.ulCap <= rest) {
    DropFront(b, used);
    return;
  }
  memcpy(spare.pucBuf, b.pucBuf + used, rest);
  spare.ulLen = rest;
  b.ulLen = 0;
  std::swap(b, spare);
}

PictureBundle ReadBundleHead(const uint8_t* p) {
  return PictureBundle{plat::LoadU32BE(p), plat::LoadU32BE(p + 4), plat::LoadU32BE(p + 8),
                       plat::LoadU32BE(p + 12), plat::LoadU32BE(p + 16)};
}

// The smallest L: type, field, X and N with no XML and no item.
constexpr uint32_t kMinBundleL = 16;

}  // namespace

void RM_CutJpegBuf(RM_JPEG_BUF_S& b, RM_JPEG_BUF_S& spare, const RM_JPEG_SINK_S& sink) {
  while (b.ulLen >= RM_BUNDLE_HEAD_LEN) {
    size_t h = FindBundleHead(b);
    if (h == SIZE_MAX) {
      // The last 3 bytes may begin a magic.
      DropFront(b, b.ulLen - 3);
      RM_EXLOG(3, "Drop Unknown Data [PackHead Lost].");
      return;
    }
    if (b.ulLen - h < RM_BUNDLE_HEAD_LEN) {
      if (h > 0) {
        DropFront(b, h);
        RM_EXLOG(3, "Drop Unknown Data proc1.");
      }
      return;
    }
    uint8_t* p = b.pucBuf + h;
    PictureBundle head = ReadBundleHead(p);
    bool bad = true;
    if (head.ulType != RM_BUNDLE_TYPE)
      RM_EXLOG(3, "Bad Packet[%u:%u] Drop It.", head.ulType, head.ulField);
    else if (head.ulLen < kMinBundleL || head.ulLen > RM_BUNDLE_MAX_L)
      RM_EXLOG(3, "Bad Packet Length[%u], Drop It.", head.ulLen);
    else
      bad = false;
    uint64_t total = uint64_t(head.ulLen) + 12;
    if (!bad && b.ulLen - h < total) {
      if (h > 0) {
        DropFront(b, h);
        RM_EXLOG(3, "Drop Unknown Data proc2.");
      }
      return;
    }
    if (!bad && plat::LoadU32BE(p + head.ulLen + 8) != RM_BUNDLE_TAIL_MAGIC) {
      RM_EXLOG(3, "Bad Packet Tail, Drop It.");
      bad = true;
    }
    if (bad) {
      // Dropped up to its first byte rather than its magic zeroed: a true magic may begin
      // inside a false one.
      DropFront(b, h + 1);
      continue;
    }
    sink.pfnBundle(sink.pvCtx, p, size_t(total));
    KeepAfter(b, spare, h + size_t(total));
  }
}

namespace {


// Engine report to state report; -1 when the report reaches no callback.
int64_t RM_ReportToState(int32_t report) {
  static const struct {
    int32_t report;
    int32_t state;
  } kMap[] = {{RM_REPORT_SEND_FAILED, RM_SENDMSG_FAILED},
              {RM_REPORT_TIMEOUT, RM_SESSION_TIMEOUT},
              {RM_REPORT_ERROR, RM_SESSION_ERROR},
              {RM_REPORT_STREAM_FULL, RM_STREAMNUM_FULL},
              {RM_REPORT_THIRD_STOP, RM_THIRD_STOP},
              {RM_REPORT_PLAY_END, RM_SESSION_OVER},
              {RM_REPORT_UPDATE, RM_SESSION_UPDATE},
              {RM_REPORT_DOWNLOAD_OVER, RM_STREAM_DOWNLOAD_OVER},
              {RM_REPORT_AUTH_FAILED, RM_SESSION_AUTH_FALIED},
              {RM_REPORT_DEVICE_SLEPT, RM_DEVICE_SLEPT},
              {RM_REPORT_STREAM_MAIN, RM_STREAM_MAIN},
              {RM_REPORT_STREAM_SUB, RM_STREAM_SUB},
              {RM_REPORT_STREAM_THIRD, RM_STREAM_THIRD}};
  for (const auto& e : kMap) {
    if (e.report == report) return e.state;
  }
  if (report == RM_REPORT_STATUS_404) return report;
  if (report >= RM_REPORT_SERVER_BASE && RM_IsServerCode(report - RM_REPORT_SERVER_BASE))
    return report;
  return -1;
}

const char* StateReportName(int64_t state) {
  static const char* const kNames[] = {
      "RM_SENDMSG_FAILED",      "RM_SESSION_TIMEOUT", "RM_SESSION_ERROR",
      "RM_STREAMNUM_FULL",      "RM_THIRD_STOP",      "RM_SESSION_OVER",
      "RM_SESSION_UPDATE",      "RM_STREAM_DOWNLOAD_OVER", "RM_SESSION_AUTH_FALIED",
      "RM_DEVICE_SLEPT",        "RM_STREAM_MAIN",     "RM_STREAM_SUB",
      "RM_STREAM_THIRD"};
  if (state >= 0 && state < int64_t(sizeof kNames / sizeof kNames[0])) return kNames[state];
  return "RM_SERVER_CODE";
}

// Reports that only inform the host: no blocking call waits for them, so one that arrives
// during a wait must not be taken for the call's outcome.
bool IsNotice(int32_t report) {
  return report == RM_REPORT_UPDATE || report == RM_REPORT_PLAY_END ||
         report == RM_REPORT_DOWNLOAD_OVER ||
         (report >= RM_REPORT_STREAM_MAIN && report <= RM_REPORT_STREAM_THIRD);
}

void RM_StateReport(uint32_t ulSession, int32_t lReport) {
  RM_SYNC_INFO_S* sync = Sync(ulSession);
  if (!sync) return;
  {
    std::lock_guard<std::mutex> lk(sync->oMutex);
    if (sync->bWaiting && !sync->bHasCode && !IsNotice(lReport)) {
      sync->lWaitCode = lReport;
      sync->bHasCode = true;
      sync->oEvent.Set();
      return;
    }
    // Playback over: later play and seek calls are refused at once.
    if (lReport == RM_REPORT_PLAY_END) sync->bPlaybackOver = true;
  }
  if (lReport == RM_REPORT_SEND_FAILED || lReport == RM_REPORT_TIMEOUT ||
      lReport == RM_REPORT_ERROR || lReport == RM_REPORT_STREAM_FULL)
    RM_UninitTcpRecv(sync, false);
  int64_t state = RM_ReportToState(lReport);
  if (state < 0) return;
  RM_EXLOG(2, "Session[S%03u] Error State Report[%d]: %s.", ulSession, lReport,
           StateReportName(state));
  RM_STATE_CALLBACK_PF cb = g_pfnState.load();
  if (cb) cb(ulSession, uint32_t(state));
}

void RM_DataOutput(uint32_t ulSession, const uint8_t* pucData, int32_t lLen) {
  RM_DATA_CALLBACK_PF cb = g_pfnData.load();
  if (cb) cb(ulSession, pucData, lLen);
}

// ---- Calls into the library ----

// Every export that reaches the tables is counted in, so that the cleanup frees them only
// after the last call has left; once the cleanup began no call gets in.
struct RM_CALLS_S {
  std::mutex oMutex;
  std::condition_variable oLeft;
  bool bOpen = false;
  uint32_t ulInside = 0;
};
RM_CALLS_S g_stCalls;
std::atomic<bool> g_bClosing{false};

class LibCall {
 public:
  LibCall() {
    std::lock_guard<std::mutex> lk(g_stCalls.oMutex);
    m_bIn = g_stCalls.bOpen;
    if (m_bIn) ++g_stCalls.ulInside;
  }
  ~LibCall() {
    if (!m_bIn) return;
    std::lock_guard<std::mutex> lk(g_stCalls.oMutex);
    if (--g_stCalls.ulInside == 0) g_stCalls.oLeft.notify_all();
  }
  LibCall(const LibCall&) = delete;
  LibCall& operator=(const LibCall&) = delete;
  explicit operator bool() const { return m_bIn; }

 private:
  bool m_bIn;
};

// The sync record of a session for a call that got in; null when the library is down or the
// number is not below the count.
RM_SYNC_INFO_S* SyncFor(const LibCall& call, uint32_t ulSession) {
  return call ? Sync(ulSession) : nullptr;
}

// Ends the current wait with code (caller holds the record's mutex).
void EndWaitLocked(RM_SYNC_INFO_S* sync, int32_t code) {
  sync->lWaitCode = code;
  sync->bHasCode = true;
  sync->oEvent.Set();
}

// Arms the sync record for one wait. A stoppable call gives up before it begins when a stop
// or the cleanup is pending: false.
bool Arm(RM_SYNC_INFO_S* sync, bool stoppable) {
  std::lock_guard<std::mutex> lk(sync->oMutex);
  sync->bWaiting = true;
  sync->bStoppable = stoppable;
  sync->bHasCode = false;
  sync->lWaitCode = 0;
  sync->oEvent.Reset();
  if (stoppable && (sync->ulStopsAsked > 0 || g_bClosing.load())) {
    EndWaitLocked(sync, kReportStopped);
    return false;
  }
  return true;
}

// Ends a wait: true when a report arrived (even one that came just after the time-out).
bool Disarm(RM_SYNC_INFO_S* sync, int32_t& code) {
  std::lock_guard<std::mutex> lk(sync->oMutex);
  bool got = sync->bHasCode;
  code = sync->lWaitCode;
  sync->bWaiting = false;
  sync->bStoppable = false;
  sync->bHasCode = false;
  sync->oEvent.Reset();
  return got;
}

bool WaitReport(RM_SYNC_INFO_S* sync, uint32_t ms, int32_t& code) {
  uint64_t deadline = plat::MonoMs() + ms;
  for (uint64_t now = plat::MonoMs(); now < deadline; now = plat::MonoMs()) {
    if (sync->oEvent.Wait(std::min<int64_t>(int64_t(deadline - now), kWaitSliceMs))) break;
  }
  return Disarm(sync, code);
}

// A stop ends the start or control that waits on its session, and every such call that
// comes before the stop has its turn.
void AskStop(RM_SYNC_INFO_S* sync) {
  std::lock_guard<std::mutex> lk(sync->oMutex);
  ++sync->ulStopsAsked;
  if (sync->bWaiting && sync->bStoppable && !sync->bHasCode) EndWaitLocked(sync, kReportStopped);
}

void StopTakesTurn(RM_SYNC_INFO_S* sync) {
  std::lock_guard<std::mutex> lk(sync->oMutex);
  --sync->ulStopsAsked;
  sync->bPlaybackOver = false;
}

// The cleanup's first step: no call gets in any more, every wait ends with a failure, and
// the calls inside leave.
void EndAllCalls(uint32_t ulCount) {
  std::unique_lock<std::mutex> calls(g_stCalls.oMutex);
  g_stCalls.bOpen = false;
  g_bClosing.store(true);
  for (uint32_t i = 0; i < ulCount; ++i) {
    RM_SYNC_INFO_S* sync = &g_pstSyncInfo[i];
    std::lock_guard<std::mutex> lk(sync->oMutex);
    if (sync->bWaiting && !sync->bHasCode) EndWaitLocked(sync, kReportStopped);
  }
  g_stCalls.oLeft.wait(calls, [] { return g_stCalls.ulInside == 0; });
}

uint32_t RM_GetCurSessionID(uint32_t ulSession, char* pcOut) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  if (p->stLink.lState.load() == SESSION_CLOSE) return RM_ERR_SESSION_CLOSED;
  memcpy(pcOut, p->stInfo.szSessionId, 63);
  pcOut[63] = '\0';
  return RM_OK;
}

// Reports the stream rank of the SDP once: main, sub or third stream.
void RM_StreamType(uint32_t ulSession) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return;
  int32_t rank;
  {
    plat::LockGuard lock(p->oLock);
    rank = p->stInfo.lStreamRank;
  }
  if (rank >= 0 && rank <= 2) {
    RM_StateReport(ulSession, RM_REPORT_STREAM_MAIN + rank);
  } else if (rank == -1) {
    RM_EXLOG(4, "Not ulStreamType.");
  } else {
    RM_EXLOG(3, "Invalid ulStreamType:[%d].", rank);
  }
}

struct RM_TASK_S {
  const char* pcUrl;
  uint32_t ulTypeWord;
  const char* pcDest;
  uint16_t usClientPort;
  uint32_t ulKeepAlive;
  float fScale;
  int64_t llStart;
  int64_t llEnd;
  RM_DATA_CALLBACK_PF pfnData;
  uint32_t ulFlow;
  bool bCallerMode;
  bool bMapTcp = false;  // a KORVANE1 stream's picture port is mapped as well
};

// Whether a task may fill the session (caller holds its lock): 0, or 402 for one in use.
uint32_t TaskCanTake(const RM_SESSION_S* p) {
  int32_t state = p->stLink.lState.load();
  if (RM_IsPlaying(state)) {
    // A second start must not disturb the stream that plays: it is refused at once.
    RM_EXLOG(3, "Session[S%03u] is Streaming, State:[%d].", p->ulIndex, state);
    return RM_ERR_BUSY;
  }
  if (state != SESSION_CLOSE) {
    RM_EXLOG(3, "Session[S%03u] In Process,State:[%d].", p->ulIndex, state);
    return RM_ERR_BUSY;
  }
  return RM_OK;
}

uint32_t TaskCanTakeLocked(RM_SESSION_S* p) {
  plat::LockGuard lock(p->oLock);
  return TaskCanTake(p);
}

// What a task takes from its URL and arguments, and the connection it starts. It is worked
// out before the session is locked: a host name may take long to resolve, and the engine's
// main thread takes every session's lock on each pass.
struct RM_TASK_LINK_S {
  RM_SESSION_INFO_S stInfo{};
  int iSocket = -1;
};

// Opens the gateway mapping of a stream whose media comes to a local port: RTP over UDP, and
// for ZOKA_RM_StartStream the KORVANE1 picture connection. The stream works without it in
// the local network, so a failure only leaves a line in the log.
void MapTaskPort(uint32_t ulSession, const RM_TASK_S& t, const char* pcDevAddr) {
  const char* protocol = nullptr;
  if (t.ulTypeWord == RM_STREAM_RTP_UDP)
    protocol = "UDP";
  else if (t.bMapTcp && t.ulTypeWord == RM_STREAM_KORVANE1)
    protocol = "TCP";
  if (!protocol) return;
  uint32_t rc = ZOKA_RM_GetUpnpExIPAndExPort(protocol, pcDevAddr, t.usClientPort);
  if (rc != RM_OK)
    RM_EXLOG(3, "Session[S%03u] Port Mapping[%s:%u] Failed, Error[%u].", ulSession, protocol,
             t.usClientPort, rc);
}

uint32_t PrepareTask(uint32_t ulSession, const RM_TASK_S& t, RM_TASK_LINK_S& out) {
  RM_SESSION_INFO_S& s = out.stInfo;
  s.lSessionNo = int32_t(ulSession);
  std::string url;
  RM_GetUrlSessionID(t.pcUrl, &s, url);
  uint32_t rc = RM_OK;
  if (!t.bCallerMode) {
    rc = RM_RetrieveUserAndPass(url, &s);
  } else {
    // The caller computes the responses: credentials in the URL are only removed.
    url = RM_UrlForLog(url);
  }
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Retrieve Username&Password Form URL Failed.", ulSession);
    return rc;
  }
  rc = RM_RetrieveIPandPort(url, &s);
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Retrieve IP&Port From URL Failed.", ulSession);
    return rc;
  }
  if (!RM_CopyField(s.szStreamUrl, url) || !RM_CopyField(s.szDest, t.pcDest)) {
    RM_EXLOG(2, "Session[S%03u] URL or Destination Too Long.", ulSession);
    return RM_ERR_TOO_LONG;
  }
  s.lFlow = int32_t(t.ulFlow);
  s.lStreamType = int32_t(t.ulTypeWord & 0x3FFF);
  s.lStreamMode = int32_t(t.ulTypeWord & 0xC000);
  if (s.lFlow == RM_FLOW_FASTPLAY && !RM_AddFastplaySuffix(s)) return RM_ERR_TOO_LONG;
  MapTaskPort(ulSession, t, s.szDevAddr);
  rc = RM_InitMsg(s.szDevAddr, s.usDevPort, s.lAddrKind, &out.iSocket);
  if (rc != RM_OK)
    RM_EXLOG(2, "Session[S%03u] Msg Init Error, Dest:[%s:%u].", ulSession, s.szDevAddr,
             s.usDevPort);
  return rc;
}

// Moves what the task worked out into the session; its other fields (a preset password or
// challenge) stay.
void FillSession(RM_SESSION_INFO_S& s, const RM_SESSION_INFO_S& in, const RM_TASK_S& t) {
  memcpy(s.szSessionId, in.szSessionId, sizeof s.szSessionId);
  if (!t.bCallerMode) {
    memcpy(s.szUser, in.szUser, sizeof s.szUser);
    memcpy(s.szPassword, in.szPassword, sizeof s.szPassword);
  }
  memcpy(s.szDevAddr, in.szDevAddr, sizeof s.szDevAddr);
  s.usDevPort = in.usDevPort;
  s.lAddrKind = in.lAddrKind;
  memcpy(s.szStreamUrl, in.szStreamUrl, sizeof s.szStreamUrl);
  memcpy(s.szDest, in.szDest, sizeof s.szDest);
  s.lFlow = in.lFlow;
  s.lStreamType = in.lStreamType;
  s.lStreamMode = in.lStreamMode;
  s.lSessionNo = in.lSessionNo;
  s.lKeepAliveMode = int32_t(t.ulKeepAlive);
  s.usClientPort = t.usClientPort;
  s.usClientPort2 = uint16_t(t.usClientPort + 1);
  s.llStateTime = RM_Now();
  s.lStreamRank = -1;
  s.bUpdatePlayTime = 0;
  s.llLastOptionTime = 0;
  s.ulServerTimeout = 0;
  s.lOptionResends = 0;
  s.szVideoCtrl[0] = s.szAudioCtrl[0] = s.szBackCtrl[0] = '\0';
  s.lReplyStatus = s.lServerErr = 0;
  s.bAuthNeeded = 0;
  s.bAuthResent = 0;
  s.bCallerMode = t.bCallerMode ? 1 : 0;
  s.lResumeState = SESSION_CLOSE;
  s.fSpeed = t.fScale;
  s.bRangeGiven = (t.llStart && t.llEnd) ? 1 : 0;
  s.bPlayStarted = 0;
  s.llStartTime = t.llStart;
  s.llPlayTime = t.llStart;
  s.llEndTime = t.llEnd;
}

// Fills a free session and starts its connection; from here the engine runs it.
uint32_t RM_CreateStreamTaskEx(uint32_t ulSession, const RM_TASK_S& t) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) {
    RM_EXLOG(2, "Invalid Session Num:[%u].", ulSession);
    return RM_ERR_INVALID_SESSION;
  }
  uint32_t rc = TaskCanTakeLocked(p);
  if (rc != RM_OK) return rc;
  RM_TASK_LINK_S task;
  rc = PrepareTask(ulSession, t, task);
  if (rc != RM_OK) return rc;
  plat::LockGuard lock(p->oLock);
  rc = TaskCanTake(p);
  if (rc != RM_OK) {
    close(task.iSocket);
    return rc;
  }
  FillSession(p->stInfo, task.stInfo, t);
  RM_SESSION_LINK_S& link = p->stLink;
  link.ulGen.fetch_add(1);
  link.pfnMedia.store(t.pfnData);
  link.bMediaOn.store(1);
  link.bMediaSinceOption.store(0);
  link.bTsStream.store(p->stInfo.lStreamType == RM_STREAM_TS_TCP ? 1 : 0);
  link.iSocket.store(task.iSocket);
  link.lState.store(SESSION_INIT);
  RM_WakeRecv();
  RM_WakeMain();
  return RM_OK;
}

// Tears a session down; for a stop (sync given) with the stop's wait armed under the
// session lock, so that only reports of the teardown reach it. A session that has a Session id gets a
// TEARDOWN, whatever it is doing; one without is closed at once. 0 when a report follows,
// 707 when nothing is left to wait for.
uint32_t RM_DestroyStreamTask(uint32_t ulSession, RM_SYNC_INFO_S* sync) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  int32_t state = p->stLink.lState.load();
  if (state == SESSION_CLOSE) return RM_ERR_SESSION_CLOSED;
  bool connected = state != SESSION_INIT && p->stLink.iSocket.load() >= 0;
  if (!connected || (!RM_IsPlaying(state) && !p->stInfo.szSessionId[0])) {
    RM_EXLOG(4, "Session[S%03u] Closed In State[%d] Without TEARDOWN.", ulSession, state);
    RM_CloseSession(p);
    return RM_ERR_SESSION_CLOSED;
  }
  if (sync) Arm(sync, false);
  if (RM_MsgTeardown(p) == RM_OK) {
    p->stInfo.bChallengePreset = 0;
    p->stLink.lState.store(SESSION_TEARDOWN_OK);
  } else {
    p->stLink.lState.store(SESSION_MSG_ERROR);
  }
  RM_WakeMain();
  return RM_OK;
}

uint32_t RM_ReportToErrCode(int32_t report) {
  switch (report) {
    case RM_REPORT_SEND_FAILED:
      return RM_ERR_SEND_FAILED;
    case RM_REPORT_TIMEOUT:
      return RM_ERR_TIMEOUT;
    case RM_REPORT_ERROR:
      return RM_ERR_SESSION_ERROR;
    case RM_REPORT_STREAM_FULL:
      return RM_ERR_STREAM_FULL;
    case RM_REPORT_THIRD_STOP:
    case RM_REPORT_DEVICE_SLEPT:
      return RM_ERR_SESSION_CLOSED;
    case RM_REPORT_STATUS_560:
      return RM_ERR_STATUS_560;
    case RM_REPORT_AUTH_FAILED:
      return RM_ERR_AUTH_FAILED;
    case RM_REPORT_STATUS_404:
      return RM_REPORT_STATUS_404;
    case kReportStopped:
      return RM_ERR_SESSION_CLOSED;
    default:
      break;
  }
  if (report >= RM_REPORT_SERVER_BASE && RM_IsServerCode(report - RM_REPORT_SERVER_BASE))
    return uint32_t(report);
  return RM_ERR_UNKNOWN_STATE;
}

struct RM_START_S {
  RM_TASK_S stTask;
  int32_t lSession;         // -1: a spare one
  uint32_t ulWaitMs;        // 0: the record's wait time
  bool bTimeoutIsReport4;   // a wait that runs out counts as a time-out report
  bool bReportRank;
  uint32_t* pulSession;
  char* pcSessionId;
  uint16_t usPicturePort = 0;  // stream types 4 and 5; 0: the client port
};

// Step 4 of a start of stream type 4 or 5: the picture listener on the destination and the
// picture port, which the SETUP then names as its client port.
uint32_t OpenPictureListener(uint32_t session, RM_TASK_S& t, uint16_t usPicturePort,
                             RM_SYNC_INFO_S* sync) {
  if (!IsPictureType(t.ulTypeWord)) return RM_OK;
  t.usClientPort = usPicturePort;
  uint32_t rc = RM_InitTcpRecv(t.pcUrl, t.pcDest, usPicturePort, sync);
  if (rc != RM_OK)
    RM_EXLOG(2, "Session[S%03u] Init Tcp Recv Failed, Dest[%s:%u].", session, t.pcDest,
             usPicturePort);
  return rc;
}

uint32_t CheckStart(const RM_TASK_S& t, const void* outSession, const char* outId,
                    bool needId) {
  if (!t.pcUrl || !t.pcDest || !outSession || (needId && !outId))
    return RM_NULL_PARAM("Failed, Invalid Param.");
  if ((t.ulTypeWord & 0xC000) == RM_STREAM_MODE_AUDIO_ONLY) {
    RM_EXLOG(2, "Failed, Only Audio Stream Mode[0x%x] Not Support.", t.ulTypeWord & 0xC000);
    return RM_ERR_AUDIO_ONLY;
  }
  return RM_OK;
}

// The session of a start, held back from the spare search until the start ends
// (RM_ReleaseSpare): a spare one, or the caller's, which must not be handed to another start
// while this one resolves its address.
uint32_t TakeSession(int32_t lSession, uint32_t& session) {
  if (lSession < 0) {
    uint32_t rc = RM_GetSpareSessionNo(&session);
    if (rc != RM_OK) RM_EXLOG(2, "Failed, RTSP Session Full.");
    return rc;
  }
  session = uint32_t(lSession);
  if (session >= RM_SessionCount()) return RM_ERR_INVALID_SESSION;
  if (!RM_ReserveSession(session)) {
    RM_EXLOG(3, "Session[S%03u] Taken By Another Start.", session);
    return RM_ERR_BUSY;
  }
  return RM_OK;
}

void LogDone(uint32_t session, uint32_t rc, const RM_TASK_S& t) {
  RM_EXLOG(4, "Session[S%03u] Done=%u, URL[%s], StreamType[0x%x], Dest[%s].", session, rc,
           RM_UrlForLog(t.pcUrl).c_str(), t.ulTypeWord, t.pcDest);
}

// The outcome of a start's wait as the start's result. A start ended by a stop leaves the
// session to the stop, which tears it down.
uint32_t StartOutcome(uint32_t session, int32_t code) {
  if (code == RM_REPORT_PLAY_OK) return RM_OK;
  uint32_t rc = RM_ReportToErrCode(code);
  if (code == kReportStopped)
    RM_EXLOG(2, "Session[S%03u] Start Stream Stopped, Return:[%u].", session, rc);
  else
    RM_EXLOG(2, "Session[S%03u] Start Stream Failed, State:[%d], Return:[%u].", session, code, rc);
  return rc;
}

uint32_t RM_Start(const RM_START_S& a) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  uint32_t rc = CheckStart(a.stTask, a.pulSession, a.pcSessionId, true);
  if (rc != RM_OK) return rc;
  uint32_t session = 0;
  rc = TakeSession(a.lSession, session);
  if (rc != RM_OK) return rc;
  RM_SYNC_INFO_S* sync = Sync(session);
  plat::LockGuard callLock(sync->oSyncLock);
  RM_TASK_S task = a.stTask;
  rc = OpenPictureListener(session, task, a.usPicturePort ? a.usPicturePort : task.usClientPort,
                           sync);
  if (rc != RM_OK) {
    RM_ReleaseSpare(session);
    return rc;
  }
  int32_t code = kReportStopped;
  rc = Arm(sync, true) ? RM_CreateStreamTaskEx(session, task) : uint32_t(RM_ERR_SESSION_CLOSED);
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Create Stream Task[%s] Failed, Error:[%u].", session,
             RM_UrlForLog(a.stTask.pcUrl).c_str(), rc);
    Disarm(sync, code);
    RM_UninitTcpRecv(sync, true);
    RM_ReleaseSpare(session);
    return rc;
  }
  {
    std::lock_guard<std::mutex> lk(sync->oMutex);
    sync->bPlaybackOver = false;  // a new stream
  }
  uint32_t waitMs = a.ulWaitMs ? a.ulWaitMs : sync->ulWaitMs.load();
  if (!WaitReport(sync, waitMs, code)) {
    RM_EXLOG(2, "Session[S%03u] Wait Timeout, Overtime[%u ms].", session, waitMs);
    RM_DestroySocket(session);
    if (a.bTimeoutIsReport4) code = RM_REPORT_TIMEOUT;
  }
  rc = StartOutcome(session, code);
  if (rc == RM_OK) {
    *a.pulSession = session;
    RM_GetCurSessionID(session, a.pcSessionId);
  } else {
    RM_UninitTcpRecv(sync, true);
  }
  RM_ReleaseSpare(session);
  LogDone(session, rc, a.stTask);
  if (rc == RM_OK && a.bReportRank) RM_StreamType(session);
  return rc;
}

// ---- Playback control ----

// The device announced the end of playback.
bool PlaybackOver(RM_SYNC_INFO_S* sync) {
  std::lock_guard<std::mutex> lk(sync->oMutex);
  return sync->bPlaybackOver;
}

// Arms the session's wait, sends the control through send() and waits for the engine's
// report into code: the time-out report when the wait runs out, the stop's when a stop ends
// it. Returns send()'s refusal, or 0 once the control went out.
template <typename Send>
uint32_t SendAndWait(RM_SYNC_INFO_S* sync, uint32_t ulSession, bool closeOnTimeout, Send send,
                     int32_t& code) {
  uint32_t rc = Arm(sync, true) ? send() : uint32_t(RM_ERR_SESSION_CLOSED);
  if (rc != RM_OK) {
    Disarm(sync, code);
    return rc;
  }
  if (!WaitReport(sync, kControlWaitMs, code)) {
    RM_EXLOG(2, "Session[S%03u] Wait Timeout, Overtime[%u ms].", ulSession, kControlWaitMs);
    code = RM_REPORT_TIMEOUT;
    if (closeOnTimeout) RM_DestroySocket(ulSession);
  }
  return RM_OK;
}

// Runs control(p) on a session that can take a control (playing, not closed), under the
// session's lock.
template <typename Control>
uint32_t UnderControlLock(uint32_t ulSession, Control control) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  uint32_t rc = RM_ControlState(p);
  return rc != RM_OK ? rc : control(p);
}

// PLAY or PAUSE of a playing recorded session, sent under its lock.
uint32_t RM_ControlStream(uint32_t ulSession, int64_t t, bool pause, float fScale) {
  return UnderControlLock(ulSession, [&](RM_SESSION_S* p) -> uint32_t {
    RM_SESSION_INFO_S& s = p->stInfo;
    if (!(t < s.llEndTime)) {
      RM_EXLOG(2, "Session[S%03u] Invaild Playtime:[%lld].", ulSession, static_cast<long long>(t));
      return RM_ERR_INVALID_VALUE;
    }
    // Only a control that goes out moves the play time.
    s.llPlayTime = t;
    // After a seek, media still arriving from the old position is dropped until the reply.
    int whole = int(fScale);
    p->stLink.bMediaOn.store((t == 0 || whole == 255 || whole == -255) ? 1 : 0);
    p->stLink.lState.store(pause ? SESSION_PAUSE_SEND : SESSION_PLAY_SEND);
    s.lOptionResends = 0;
    uint32_t rc = pause ? RM_MsgPause(p) : RM_MsgPlay(p, fScale);
    if (rc != RM_OK) {
      RM_EXLOG(2, "Msg Send Error>> Force Close");
      p->stLink.lState.store(SESSION_MSG_ERROR);
      RM_WakeMain();
    }
    return rc;
  });
}

// The blocking PLAY of ZOKA_RM_PlayStream, ZOKA_RM_SetPlayTime and ZOKA_RM_PlayStreamWithTime.
uint32_t RM_ModePlayStream(uint32_t ulSession, float fScale, int64_t t) {
  LibCall call;
  RM_SYNC_INFO_S* sync = SyncFor(call, ulSession);
  if (!sync) return RM_ERR_INVALID_SESSION;
  plat::LockGuard callLock(sync->oSyncLock);
  if (PlaybackOver(sync)) {
    RM_EXLOG(2, "Session[S%03u] Stream In Process or Control Finish.", ulSession);
    return RM_ERR_BUSY;
  }
  int32_t code = 0;
  uint32_t rc = SendAndWait(sync, ulSession, false,
                            [&] { return RM_ControlStream(ulSession, t, false, fScale); }, code);
  if (rc == RM_ERR_BUSY) {
    RM_EXLOG(2, "Session[S%03u] Stream In Process or Control Finish.", ulSession);
    return rc;
  }
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Stream Task Control Failed, Error: [%u].", ulSession, rc);
    return rc;
  }
  if (code == RM_REPORT_PLAY_OK) {
    RM_EXLOG(4, "Session[S%03u] Control Stream Succeed, fScale:[%f], tiPlayTime:[%lld].",
             ulSession, double(fScale), static_cast<long long>(t));
    return RM_OK;
  }
  rc = RM_ReportToErrCode(code);
  RM_EXLOG(2, "Session[S%03u] Control Stream Failed, Return[%u].", ulSession, rc);
  return rc;
}

// A recorder control PLAY: prepare() changes the playing session under its lock, then the
// request goes out.
template <typename Prepare>
uint32_t StreamControlWith(uint32_t ulSession, int32_t lMode, int64_t t, Prepare prepare) {
  return UnderControlLock(ulSession, [&](RM_SESSION_S* p) {
    prepare(p->stInfo, p->stLink);
    return RM_StreamControl(p, lMode, t);
  });
}

uint32_t RM_SetStreamSpeed(uint32_t ulSession, float fValue) {
  return StreamControlWith(ulSession, RM_CTRL_SPEED, RM_CTRL_NO_TIME,
                           [fValue](RM_SESSION_INFO_S& s, RM_SESSION_LINK_S& link) {
                             s.fScale = s.fSpeed = fValue;
                             link.bMediaOn.store(1);
                           });
}

uint32_t RM_SetStreamTime(uint32_t ulSession, int64_t t) {
  return StreamControlWith(ulSession, RM_CTRL_SEEK, t,
                           [](RM_SESSION_INFO_S&, RM_SESSION_LINK_S& link) { link.bMediaOn.store(0); });
}

uint32_t RM_SetStreamOneframe(uint32_t ulSession, bool forward, int64_t t) {
  return StreamControlWith(ulSession, RM_CTRL_FRAME, t,
                           [forward](RM_SESSION_INFO_S& s, RM_SESSION_LINK_S& link) {
                             s.fScale = s.fSpeed = forward ? 255.0f : -255.0f;
                             link.bMediaOn.store(1);
                           });
}

uint32_t RM_SetStreamResume(uint32_t ulSession) {
  return StreamControlWith(ulSession, RM_CTRL_RESUME, RM_CTRL_NO_TIME,
                           [](RM_SESSION_INFO_S& s, RM_SESSION_LINK_S& link) {
                             if (s.fSpeed == 255.0f || s.fSpeed == -255.0f) s.fScale = s.fSpeed = 1.0f;
                             link.bMediaOn.store(1);
                           });
}

// The blocking frame of the set-stream exports. Like every blocking export it holds the
// session's sync lock, so that two calls never share one wait.
template <typename Control>
uint32_t RM_SetStreamBlocking(uint32_t ulSession, const char* pcName, Control control) {
  LibCall call;
  RM_SYNC_INFO_S* sync = SyncFor(call, ulSession);
  if (!sync) return RM_ERR_INVALID_SESSION;
  plat::LockGuard callLock(sync->oSyncLock);
  if (PlaybackOver(sync)) {
    RM_EXLOG(2, "Session[S%03u] %s Refused, Playback Over.", ulSession, pcName);
    return RM_ERR_BUSY;
  }
  int32_t code = 0;
  uint32_t rc = SendAndWait(sync, ulSession, true, control, code);
  if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] %s Failed, Error:[%u].", ulSession, pcName, rc);
    return rc;
  }
  if (code == RM_REPORT_PLAY_OK) return RM_OK;
  RM_UninitTcpRecv(sync, true);
  rc = RM_ReportToErrCode(code);
  RM_EXLOG(2, "Session[S%03u] %s Failed, State:[%d], Return[%u].", ulSession, pcName, code, rc);
  return rc;
}

// ---- Presets and queries ----

uint32_t RM_SetPassword(uint32_t ulSession, const char* pcPassword) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  if (p->stLink.lState.load() == SESSION_CLOSE) return RM_ERR_SESSION_CLOSED;
  return RM_CopyField(p->stInfo.szPassword, pcPassword) ? RM_OK : RM_ERR_TOO_LONG;
}

// At most n characters of a fixed field that may lack its terminator.
std::string_view Bounded(const char* field, size_t n) { return {field, strnlen(field, n)}; }

uint32_t RM_SetAuthprizationInfo(uint32_t ulSession, const RM_AUTHORIZATION_INFO_S& in) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  RM_SESSION_INFO_S& s = p->stInfo;
  std::string_view algorithm = Bounded(in.szAlgorithm, sizeof in.szAlgorithm - 1);
  bool sha256 = algorithm == "SHA-256";
  s.enAuthType = sha256 ? RM_AUTH_DIGEST_SHA256 : RM_AUTH_DIGEST_MD5;
  RM_CopyField(s.szAlgorithm, sha256 ? algorithm : std::string_view());
  RM_CopyField(s.szNonce, Bounded(in.szNonce, sizeof s.szNonce - 1));
  RM_CopyField(s.szRealm, Bounded(in.szRealm, sizeof s.szRealm - 1));
  s.bChallengePreset = 1;
  return RM_OK;
}

// Asks the next pass for a keep-alive OPTIONS at once: 0, or 129 outside states 25 and 27.
uint32_t RM_UpdatePlayTime(RM_SESSION_S* p) {
  plat::LockGuard lock(p->oLock);
  int32_t state = p->stLink.lState.load();
  if (state != SESSION_OPTION_SEND && state != SESSION_OPTION_OK) return RM_ERR_PLAYTIME_STATE;
  p->stInfo.bUpdatePlayTime = 1;
  RM_WakeMain();
  return RM_OK;
}

int64_t RM_GetPlayTime(RM_SESSION_S* p) {
  plat::LockGuard lock(p->oLock);
  return p->stInfo.llPlayTime;
}

}  // namespace

uint32_t ZOKA_RM_Init(uint32_t ulMaxSession, RM_STATE_CALLBACK_PF pfnState,
                      RM_DATA_CALLBACK_PF pfnData, RM_JPEG_CALLBACK_PF pfnJpeg,
                      RM_LOG_CALLBACK_PF pfnLog) {
  std::lock_guard<std::mutex> lk(g_oInitLock);
  if (ulMaxSession == 0 || ulMaxSession > RM_MAX_SESSIONS) {
    RM_LOG_CALLBACK_PF log = pfnLog ? pfnLog : g_pfnLog.load();
    if (log) {
      std::string text = RM_Format("(%s) Invalid MaxSession[%u], Init Failed.", __func__,
                                   ulMaxSession);
      log(2, "ywr_rm_ex.cpp", __LINE__, "%s", text.c_str());
    }
    return RM_ERR_INVALID_SESSION;
  }
  if (g_ulInitCount > 0) {
    ++g_ulInitCount;
    RM_STATE_CALLBACK_PF noState = nullptr;
    RM_DATA_CALLBACK_PF noData = nullptr;
    RM_JPEG_CALLBACK_PF noJpeg = nullptr;
    g_pfnState.compare_exchange_strong(noState, pfnState);
    g_pfnData.compare_exchange_strong(noData, pfnData);
    g_pfnJpeg.compare_exchange_strong(noJpeg, pfnJpeg);
    return RM_ERR_ALREADY_INIT;
  }
  g_pfnLog.store(pfnLog ? pfnLog : RM_NullLog);
  g_pstSyncInfo = new (std::nothrow) RM_SYNC_INFO_S[ulMaxSession];
  if (!g_pstSyncInfo) {
    RM_EXLOG(1, "Failed to Malloc gpstSyncInfo.");
    return RM_ERR_NO_MEMORY;
  }
  for (uint32_t i = 0; i < ulMaxSession; ++i) g_pstSyncInfo[i].ulSession = i;
  g_pfnState.store(pfnState);
  g_pfnData.store(pfnData);
  g_pfnJpeg.store(pfnJpeg);
  g_ulSyncCount.store(ulMaxSession);
  uint32_t rc = RM_Init(ulMaxSession, g_pfnLog.load(), RM_StateReport, RM_DataOutput);
  if (rc != RM_OK) {
    RM_EXLOG(1, "RM_Init Failed, Error:[%u].", rc);
    g_ulSyncCount.store(0);
    delete[] g_pstSyncInfo;
    g_pstSyncInfo = nullptr;
    return rc;
  }
  rc = RM_StartPictureThread();
  if (rc != RM_OK) {
    RM_EXLOG(1, "Create Tcp Data Recv Thread Failed.");
    RM_Cleanup();
    g_ulSyncCount.store(0);
    delete[] g_pstSyncInfo;
    g_pstSyncInfo = nullptr;
    return RM_ERR_THREAD_CREATE;
  }
  g_ulInitCount = 1;
  g_bClosing.store(false);
  {
    std::lock_guard<std::mutex> calls(g_stCalls.oMutex);
    g_stCalls.bOpen = true;
  }
  RM_EXLOG(4, "Success, MaxSession:[%u].", ulMaxSession);
  return RM_OK;
}

uint32_t ZOKA_RM_Cleanup(void) {
  std::lock_guard<std::mutex> lk(g_oInitLock);
  // A cleanup without an init has nothing to take down.
  if (g_ulInitCount == 0) return RM_OK;
  if (--g_ulInitCount > 0) return RM_OK;
  // Waits end with a failure and their calls leave before anything they use is freed.
  EndAllCalls(g_ulSyncCount.load());
  RM_StopPictureThread();
  RM_Cleanup();
  RM_ClosePictureWake();
  g_ulSyncCount.store(0);
  delete[] g_pstSyncInfo;
  g_pstSyncInfo = nullptr;
  RM_UpnpCleanup();
  RM_EXLOG(4, "PortMapping Cleanup Success.");
  RM_EXLOG(4, "Success.");
  g_pfnState.store(nullptr);
  g_pfnData.store(nullptr);
  g_pfnJpeg.store(nullptr);
  return RM_OK;
}

uint32_t ZOKA_RM_SetLog(uint32_t ulLevel) {
  if (ulLevel < 1 || ulLevel > 5) {
    RM_EXLOG(2, "Error Log Level[%u].", ulLevel);
    return RM_ERR_INVALID_VALUE;
  }
  g_lExLogLevel.store(int32_t(ulLevel));
  RM_SetLogLevel(ulLevel);
  return RM_OK;
}

uint32_t ZOKA_RM_StartStreamV2(int32_t lSession, const char* pcUrl, uint32_t ulStreamType,
                               const char* pcDest, uint16_t usClientPort, uint16_t usPicturePort,
                               uint32_t ulKeepAliveMode, int32_t enScale, int64_t llStartTime,
                               int64_t llEndTime, void* pReserved, RM_DATA_CALLBACK_PF pfnData,
                               uint32_t ulFlow, uint32_t* pulSession, char* pcSessionId) {
  (void)pReserved;
  if (enScale < 0 || enScale >= RM_SCALE_COUNT) {
    RM_EXLOG(2, "Session[S%03d] Set Invalid enScale: [%d].", lSession, enScale);
    return RM_ERR_INVALID_SCALE;
  }
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usClientPort, ulKeepAliveMode, kScaleTable[enScale],
                llStartTime, llEndTime, pfnData, ulFlow, false},
               lSession, 0, false, true, pulSession, pcSessionId, usPicturePort};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStream(const char* pcUrl, uint32_t ulStreamType, const char* pcDest,
                             uint16_t usPort, uint32_t ulKeepAliveMode, uint32_t* pulSession,
                             char* pcSessionId) {
  char unusedId[64];
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usPort, ulKeepAliveMode, 0.0f, 0, 0, nullptr,
                RM_FLOW_DESCRIBE, false, true},
               -1, kDefaultWaitMs, false, false, pulSession, pcSessionId ? pcSessionId : unusedId};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStreamEx2(const char* pcUrl, uint32_t ulStreamType, const char* pcDest,
                                uint16_t usPort, uint32_t ulKeepAliveMode, float fScale,
                                int64_t llStartTime, int64_t llEndTime, void* pReserved,
                                RM_DATA_CALLBACK_PF pfnData, uint32_t ulFlow,
                                uint32_t* pulSession, char* pcSessionId) {
  (void)pReserved;
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usPort, ulKeepAliveMode, fScale, llStartTime,
                llEndTime, pfnData, ulFlow, false},
               -1, kDefaultWaitMs, false, false, pulSession, pcSessionId};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStreamBySession(uint32_t ulSession, const char* pcUrl,
                                      uint32_t ulStreamType, const char* pcDest, uint16_t usPort,
                                      uint32_t ulKeepAliveMode, float fScale, int64_t llStartTime,
                                      int64_t llEndTime, void* pReserved,
                                      RM_DATA_CALLBACK_PF pfnData, uint32_t ulFlow,
                                      char* pcSessionId) {
  (void)pReserved;
  uint32_t unusedOut = 0;
  if (ulSession > uint32_t(INT32_MAX)) return RM_ERR_INVALID_SESSION;
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usPort, ulKeepAliveMode, fScale, llStartTime,
                llEndTime, pfnData, ulFlow, false},
               int32_t(ulSession), 0, true, false, &unusedOut, pcSessionId};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStreamWan(const char* pcUrl, uint32_t ulStreamType, const char* pcDest,
                                uint16_t usClientPort, uint16_t usPicturePort,
                                uint32_t ulKeepAliveMode, float fScale, int64_t llStartTime,
                                int64_t llEndTime, void* pReserved, RM_DATA_CALLBACK_PF pfnData,
                                uint32_t ulFlow, uint32_t* pulSession, char* pcSessionId) {
  (void)pReserved;
  RM_START_S a{{pcUrl, ulStreamType, pcDest, usClientPort, ulKeepAliveMode, fScale, llStartTime,
                llEndTime, pfnData, ulFlow, false},
               -1, kDefaultWaitMs, true, false, pulSession, pcSessionId, usPicturePort};
  return RM_Start(a);
}

uint32_t ZOKA_RM_StartStreamCatchAuthenticate(const char* pcUrl, uint32_t ulStreamType,
                                              const char* pcDest, uint16_t usPort,
                                              uint32_t ulKeepAliveMode, void* pReserved,
                                              uint32_t ulTextSize, uint32_t ulFlow, char* pcText,
                                              int32_t* plSession, char* pcSessionId) {
  (void)pReserved;
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  RM_TASK_S t{pcUrl, ulStreamType, pcDest, usPort, ulKeepAliveMode, 0.0f, 0, 0, nullptr, ulFlow,
              true};
  uint32_t rc = CheckStart(t, plSession, pcSessionId, true);
  if (rc == RM_OK && !pcText) rc = RM_ERR_NULL_PARAM;
  if (rc != RM_OK) return rc;
  bool resume = *plSession >= 0;
  uint32_t session = 0;
  rc = TakeSession(*plSession, session);
  if (rc != RM_OK) return rc;
  RM_SYNC_INFO_S* sync = Sync(session);
  plat::LockGuard callLock(sync->oSyncLock);
  if (!resume) rc = OpenPictureListener(session, t, usPort, sync);
  if (rc != RM_OK) {
    RM_ReleaseSpare(session);
    return rc;
  }
  int32_t code = kReportStopped;
  if (!Arm(sync, true))
    rc = RM_ERR_SESSION_CLOSED;
  else
    rc = resume ? RM_SetAuthenticateInfo(session, pcText) : RM_CreateStreamTaskEx(session, t);
  if (rc != RM_OK) {
    if (resume)
      RM_EXLOG(2, "Set Authenticate info Failed, Error[%u].", rc);
    else
      RM_EXLOG(2, "Session[S%03u] Create Stream Task[%s] Failed, Error:[%u].", session,
               RM_UrlForLog(pcUrl).c_str(), rc);
    Disarm(sync, code);
    RM_UninitTcpRecv(sync, true);
    RM_ReleaseSpare(session);
    return rc;
  }
  if (!WaitReport(sync, kDefaultWaitMs, code)) {
    RM_EXLOG(2, "Session[S%03u] Wait Timeout, Overtime[%u ms].", session, kDefaultWaitMs);
    RM_DestroySocket(session);
  }
  if (code == RM_REPORT_NEED_AUTH) {
    *plSession = int32_t(session);
    RM_GetCurSessionID(session, pcSessionId);
    rc = RM_GetCurAuthenticateInfo(session, pcText, ulTextSize);
    if (rc != RM_OK) {
      RM_EXLOG(2, "Session[S%03u] Start Stream Failed, Get AuthenticateInfo Failed, Error:[%u].",
               session, rc);
    } else {
      plat::WallTime now = plat::WallNow();
      RM_EXLOG(3, "Session[S%03u] Start Stream Failed, Need Authenticate, LocalTime:[%lld.%03u].",
               session, static_cast<long long>(now.sec), now.ms);
      rc = RM_ERR_NEED_AUTH;
    }
  } else {
    rc = StartOutcome(session, code);
    if (rc == RM_OK) {
      *plSession = int32_t(session);
      RM_GetCurSessionID(session, pcSessionId);
    } else {
      RM_UninitTcpRecv(sync, true);
    }
  }
  RM_ReleaseSpare(session);
  LogDone(session, rc, t);
  return rc;
}

uint32_t ZOKA_RM_StopStream(uint32_t ulSession) {
  LibCall call;
  RM_SYNC_INFO_S* sync = SyncFor(call, ulSession);
  if (!sync) return RM_ERR_INVALID_SESSION;
  // A start or control still waiting on the session ends now instead of holding the stop.
  AskStop(sync);
  plat::LockGuard callLock(sync->oSyncLock);
  StopTakesTurn(sync);
  // The picture connection goes first, so that the device hanging it up after the TEARDOWN
  // tears nothing down a second time.
  RM_UninitTcpRecv(sync, true);
  int32_t code = RM_REPORT_TEARDOWN_OK;
  uint32_t rc = RM_DestroyStreamTask(ulSession, sync);
  if (rc == RM_ERR_SESSION_CLOSED) {
    // Closed before (an error report) or just now, before any RTSP session existed: no
    // report will come.
    rc = RM_OK;
  } else if (rc != RM_OK) {
    RM_EXLOG(2, "Session[S%03u] Destory Stream Failed, Error:[%u].", ulSession, rc);
    return rc;
  } else if (!WaitReport(sync, kStopWaitMs, code)) {
    RM_EXLOG(2, "Session[S%03u] Wait Timeout, Overtime[%u ms].", ulSession, kStopWaitMs);
    rc = RM_ERR_UNKNOWN_STATE;
  } else if (code != RM_REPORT_TEARDOWN_OK) {
    rc = RM_ReportToErrCode(code);
    RM_EXLOG(2, "Session[S%03u] Stop Stream Failed, State:[%d], Return[%u].", ulSession, code, rc);
  }
  sync->ulWaitMs.store(kDefaultWaitMs);
  RM_EXLOG(4, "Session[S%03u] Done=%u.", ulSession, rc);
  return rc;
}

uint32_t ZOKA_RM_PauseStream(uint32_t ulSession) {
  LibCall call;
  RM_SYNC_INFO_S* sync = SyncFor(call, ulSession);
  if (!sync) return RM_ERR_INVALID_SESSION;
  plat::LockGuard callLock(sync->oSyncLock);
  int32_t code = 0;
  uint32_t rc = SendAndWait(sync, ulSession, false,
                            [&] { return RM_ControlStream(ulSession, 0, true, 0.0f); }, code);
  if (rc == RM_OK && code == RM_REPORT_PAUSE_OK) {
    RM_EXLOG(4, "Session[S%03u] Pause Stream Success.", ulSession);
    return RM_OK;
  }
  if (rc == RM_OK) rc = RM_ReportToErrCode(code);
  RM_EXLOG(2, "Session[S%03u] Pause Stream Task Failed, State[%d], Error[%u].", ulSession, code, rc);
  return rc;
}

uint32_t ZOKA_RM_PlayStream(uint32_t ulSession, int32_t enScale) {
  if (enScale < 0 || enScale >= RM_SCALE_COUNT) {
    RM_EXLOG(2, "Session[S%03u] Set Invalid enScale: [%d].", ulSession, enScale);
    return RM_ERR_INVALID_SCALE;
  }
  return RM_ModePlayStream(ulSession, kScaleTable[enScale], 0);
}

uint32_t ZOKA_RM_SetPlayTime(uint32_t ulSession, int64_t llPlayTime) {
  return RM_ModePlayStream(ulSession, 0.0f, llPlayTime);
}

uint32_t ZOKA_RM_PlayStreamWithTime(uint32_t ulSession, int32_t enScale, int64_t llPlayTime) {
  if (enScale < 0 || enScale >= RM_SCALE_COUNT) {
    RM_EXLOG(2, "Session[S%03u] Set Invalid enScale: [%d].", ulSession, enScale);
    return RM_ERR_INVALID_SCALE;
  }
  return RM_ModePlayStream(ulSession, kScaleTable[enScale], llPlayTime);
}

uint32_t ZOKA_RM_SetStreamSpeed(uint32_t ulSession, int32_t enScale) {
  if (enScale < 0 || enScale >= RM_SCALE_COUNT) {
    RM_EXLOG(2, "Session[S%03u] Set Invalid enScale: [%d].", ulSession, enScale);
    return RM_ERR_INVALID_SCALE;
  }
  float value = kScaleTable[enScale];
  return RM_SetStreamBlocking(ulSession, "Set Stream Speed",
                              [=] { return RM_SetStreamSpeed(ulSession, value); });
}

uint32_t ZOKA_RM_SetStreamTime(uint32_t ulSession, int64_t llPlayTime) {
  return RM_SetStreamBlocking(ulSession, "Set Stream Time",
                              [=] { return RM_SetStreamTime(ulSession, llPlayTime); });
}

uint32_t ZOKA_RM_SetStreamOneframe(uint32_t ulSession, int32_t bForward) {
  return RM_SetStreamBlocking(ulSession, "Set Stream Oneframe", [=] {
    return RM_SetStreamOneframe(ulSession, bForward != 0, RM_CTRL_NO_TIME);
  });
}

uint32_t ZOKA_RM_SetStreamOneframeWithTime(uint32_t ulSession, int64_t llPlayTime) {
  return RM_SetStreamBlocking(ulSession, "Set Stream Oneframe",
                              [=] { return RM_SetStreamOneframe(ulSession, true, llPlayTime); });
}

uint32_t ZOKA_RM_SetStreamResume(uint32_t ulSession) {
  return RM_SetStreamBlocking(ulSession, "Set Stream Resume",
                              [=] { return RM_SetStreamResume(ulSession); });
}

uint32_t ZOKA_RM_SetPassword(uint32_t ulSession, const char* pcPassword) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pcPassword) return RM_NULL_PARAM("Session[S%03u] Invalid Password Param.", ulSession);
  return RM_SetPassword(ulSession, pcPassword);
}

uint32_t ZOKA_RM_SetAuthprizationInfo(uint32_t ulSession, const RM_AUTHORIZATION_INFO_S* pstInfo) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pstInfo) return RM_NULL_PARAM("Session[S%03u] Invalid Authorization Param.", ulSession);
  return RM_SetAuthprizationInfo(ulSession, *pstInfo);
}

uint32_t ZOKA_RM_SetRsaKey(const RSA_INFO_S* pstRsaInfo) {
  if (!pstRsaInfo) return RM_NULL_PARAM("Failed, Invalid pstRsaInfo Param.");
  return RM_SetRsaKey(*pstRsaInfo);
}

uint32_t ZOKA_RM_GetRsaKey(RSA_INFO_S* pstRsaInfo) {
  if (!pstRsaInfo) return RM_NULL_PARAM("Failed, Invalid pstRsaInfo Param.");
  RM_GetRsaKey(*pstRsaInfo);
  return RM_OK;
}

uint32_t ZOKA_RM_SetOptULONG(uint32_t ulSession, int32_t lOption, uint32_t ulValue) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  RM_SYNC_INFO_S* sync = Sync(ulSession);
  if (!sync) return RM_ERR_INVALID_SESSION;
  if (lOption != RM_OPT_WAIT_SECONDS) {
    RM_EXLOG(2, "Session[%03u] Unknow Option[%d].", ulSession, lOption);
    return RM_ERR_INVALID_VALUE;
  }
  // No wait at all would end every later start before the device could answer.
  if (ulValue == 0 || ulValue > kMaxWaitSeconds) {
    RM_EXLOG(2, "Session[%03u] Option[%d] Paramter[%u] Out Of Range.", ulSession, lOption, ulValue);
    return RM_ERR_INVALID_VALUE;
  }
  sync->ulWaitMs.store(ulValue * 1000);
  RM_EXLOG(4, "Session[%03u] Option[%d] Paramter[%u] Set Success.", ulSession, lOption, ulValue);
  return RM_OK;
}

uint32_t ZOKA_RM_SetSignalName(const char* pcName) {
  (void)pcName;
  return RM_ERR_NOT_SUPPORTED;
}

uint32_t ZOKA_RM_GetPlayTime(uint32_t ulSession, int64_t* pllPlayTime) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pllPlayTime) return RM_NULL_PARAM("Session[S%03u] Invalid Time Param.", ulSession);
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  // A session without keep-alive OPTIONS simply gives its play time.
  RM_UpdatePlayTime(p);
  *pllPlayTime = RM_GetPlayTime(p);
  return RM_OK;
}

uint32_t ZOKA_RM_GetSpareSessionNo(uint32_t* pulSession) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pulSession) return RM_ERR_NULL_PARAM;
  uint32_t rc = RM_GetSpareSessionNo(pulSession);
  if (rc != RM_OK) {
    RM_EXLOG(2, "Failed, RTSP Session Full, ErrCode[%u].", rc);
    return rc;
  }
  // The caller starts it later by its number: it is not held back from other searches.
  RM_ReleaseSpare(*pulSession);
  return RM_OK;
}

uint32_t ZOKA_RM_GetSendSocket(uint32_t ulSession, int32_t* plSocket) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!plSocket) return RM_ERR_NULL_PARAM;
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  *plSocket = p->stLink.iSocket.load();
  return RM_OK;
}

uint32_t ZOKA_RM_GetPortWithIP(uint32_t ulSession, uint16_t* pusRtpPort, uint16_t* pusRtcpPort,
                               char* pcSource) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pusRtpPort || !pusRtcpPort || !pcSource) return RM_ERR_NULL_PARAM;
  return RM_GetPortWithIP(ulSession, pusRtpPort, pusRtcpPort, pcSource);
}

uint32_t ZOKA_RM_GetMultiPortWithIP(uint32_t ulSession, uint16_t* pusPort, char* pcAddr) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pusPort || !pcAddr) return RM_ERR_NULL_PARAM;
  return RM_GetMultiPortWithIP(ulSession, pusPort, pcAddr);
}

uint32_t ZOKA_RM_GetPayloadType(uint32_t ulSession, uint32_t* pulNum,
                                RM_PAYLOAD_TYPE_S* pstPayload) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pulNum || !pstPayload)
    return RM_NULL_PARAM("Session[S%03u] Invalid PayloadType Param.", ulSession);
  RM_PAYLOAD_TYPE_S entries[2] = {};
  uint32_t count = 0;
  uint32_t rc = RM_GetPayloadType(ulSession, entries, &count);
  if (rc != RM_OK) return rc;
  if (*pulNum < count) {
    RM_EXLOG(2, "Session[S%03u] Invalid pulNum: [%u].", ulSession, *pulNum);
    return RM_ERR_COUNT_TOO_SMALL;
  }
  // Only the entries present are written, video first, so a count of one never overflows.
  uint32_t n = 0;
  for (const RM_PAYLOAD_TYPE_S& e : entries) {
    if (e.lCode != RM_PAYLOAD_NONE) pstPayload[n++] = e;
  }
  *pulNum = count;
  return RM_OK;
}

uint32_t ZOKA_RM_GetAudioInfo(uint32_t ulSession, RM_AUDIO_INFO_S* pstAudioInfo) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pstAudioInfo) return RM_NULL_PARAM("Session[S%03u] Invalid pstAudioInfo Param.", ulSession);
  return RM_GetAudioInfo(ulSession, pstAudioInfo);
}

uint32_t ZOKA_RM_IsSupport(uint32_t ulSession, RM_FUNC_INFO_S* pstFuncInfo) {
  LibCall call;
  if (!call) return RM_ERR_INVALID_SESSION;
  if (!pstFuncInfo) return RM_NULL_PARAM("Session[S%03u] FuncInfo Param Is NULL.", ulSession);
  if (!RM_GetSession(ulSession)) return RM_ERR_INVALID_SESSION;
  if (pstFuncInfo->lType == RM_FUNC_SCRAMBLE) {
    pstFuncInfo->lAnswer = RM_IsSupportScrambling(ulSession);
  } else {
    RM_EXLOG(3, "Session[S%03u] Unknown Type[%d].", ulSession, pstFuncInfo->lType);
    pstFuncInfo->lAnswer = 0;
  }
  return RM_OK;
}
