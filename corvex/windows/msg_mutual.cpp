/*
 * Keeps one TCP message channel per player window to the recorder, and turns what arrives into
 * page events. The window's message thread connects, reads, cuts the byte stream into messages and
 * translates them, while timers shared by the windows send keep-live and play status packets. A
 * counter joins the two sides: keep-live ticks raise it, a reply clears it, and at its limit the
 * thread reports the loss and ends. Closing needs a fixed order: stop the thread, cancel the
 * timers, then close the socket. Play times of local ports are reported by timer as well, without
 * the channel.
 */
#include "windows/msg_mutual.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/common_resources.h"
#include "base/log.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "windows/player_dlg.h"

namespace {

constexpr uint16_t kMsgMagic = 0xBCBC;
// The longer packet is the shorter one plus 8 bytes: two 16-bit fields and the 32-bit task number
// at offset 88.
constexpr size_t kUserPacketLen = 84;
constexpr size_t kTaskPacketLen = 92;
constexpr size_t kSeqOffset = 8;
constexpr size_t kBodyLenOffset = 28;
constexpr size_t kLoginIdOffset = 60;
// Four keep-live ticks without a reply end the channel. StartKeepLive also sets the counter
// straight to this value when it cannot start.
constexpr uint32_t kKeepFailMax = 4;
constexpr uint32_t kConnectTriesMax = 1000;
constexpr int kRecvBufferBytes = 0x100000;
// A send waits at most this long for room, so that a stalled recorder never holds the timer
// thread that all windows share.
constexpr int kSendWaitMs = 1000;

// Guards g_stTimings, which is handed in and out by copy. A channel takes its copy when it is
// constructed, so a later change reaches only channels made after it.
std::mutex g_oTimingLock;
MsgTimings g_stTimings;

void StoreU16LE(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void StoreU32LE(uint8_t* p, uint32_t v) {
  // The lowest byte goes first whatever the machine's own order: 0x12345678 is stored as 78 56 34
  // 12.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool IsBrokenLink(int lErr) {
  // Just these errors mark the link as down. Others, such as a send that found no room in time,
  // leave it up and the keep-live counter decides.
  return lErr == ECONNRESET || lErr == EPIPE || lErr == ECONNABORTED || lErr == ENOTCONN;
}

// 0, or 2 for a text that is no IPv4 address or a port out of range.
int32_t MakeAddr(const std::string& strIp, int32_t lPort, sockaddr_in& stAddr) {
  // The address is cleared first, so a failed call leaves the family at zero, and sendData refuses
  // such a remote address. Port 0 is accepted, which for the local side lets the system choose
  // one.
  stAddr = sockaddr_in{};
  if (lPort < 0 || lPort > 65535 || inet_pton(AF_INET, strIp.c_str(), &stAddr.sin_addr) != 1) return 2;
  stAddr.sin_family = AF_INET;
  stAddr.sin_port = htons(uint16_t(lPort));
  return 0;
}

}  // namespace

plat::TimerService& WindowTimers() {
  // The service is made at the first call, and the language guarantees that threads calling at the
  // same time get the same one.
  static plat::TimerService oTimers;
  return oTimers;
}

void SetMsgTimings(const MsgTimings& stTimings) {
  std::lock_guard<std::mutex> lk(g_oTimingLock);
  g_stTimings = stTimings;
}

MsgTimings GetMsgTimings() {
  std::lock_guard<std::mutex> lk(g_oTimingLock);
  return g_stTimings;
}

// Hands each whole message in the buffer to fnMsg and keeps an incomplete rest for the next read.
// The pointer goes into vecBuf, so the callback must not change that vector or keep the pointer.
bool CutMessages(std::vector<uint8_t>& vecBuf, const std::function<void(const uint8_t*, size_t)>& fnMsg) {
  size_t ulPos = 0;
  while (vecBuf.size() - ulPos >= kMsgHeadLen) {
    const uint8_t* p = vecBuf.data() + ulPos;
    // A non-zero byte 32 says that the sender wrote its numbers big-endian. The magic needs no
    // such choice, since both of its bytes are the same.
    bool bBig = p[32] != 0;
    uint32_t ulBody = bBig ? plat::LoadU32BE(p + kBodyLenOffset) : plat::LoadU32LE(p + kBodyLenOffset);
    // The length is checked before it is used, so a damaged one cannot make the loop wait for
    // bytes that will not come.
    if (plat::LoadU16LE(p) != kMsgMagic || ulBody > kMsgMaxBody) {
      WRITE_LOG("Message Is Invalid. Msg Head %lu, Message Data Length Is %lu.\n", (unsigned long)plat::LoadU16LE(p),
                (unsigned long)ulBody);
      // After a bad head there is no telling where the next message begins, so the whole buffer is
      // dropped and reading starts afresh with the next bytes.
      vecBuf.clear();
      return false;
    }
    size_t ulTotal = kMsgHeadLen + ulBody;
    if (vecBuf.size() - ulPos < ulTotal) break;
    fnMsg(p, ulTotal);
    ulPos += ulTotal;
  }
  // The handled bytes are removed once after the loop, so the rest is moved a single time however
  // many messages one read brought.
  vecBuf.erase(vecBuf.begin(), vecBuf.begin() + ptrdiff_t(ulPos));
  return true;
}

// Builds a packet whose numbers are little-endian, which the zero left in byte 32 declares. The
// sequence number and login ID stay zero here and are filled in by SendStamped, so one built
// packet can be sent many times.
std::vector<uint8_t> BuildMsgPacket(uint16_t usCmd, const uint8_t aucUser[kMsgUserLen], uint32_t ulLocalAddr,
                                    bool bTask, uint32_t ulTaskNo) {
  std::vector<uint8_t> v(bTask ? kTaskPacketLen : kUserPacketLen, 0);
  uint8_t* p = v.data();
  StoreU16LE(p, kMsgMagic);
  p[2] = 2;
  StoreU16LE(p + 4, usCmd);
  // The body length leaves out the head, in the same way as CutMessages adds it back.
  StoreU32LE(p + kBodyLenOffset, uint32_t(v.size() - kMsgHeadLen));
  StoreU16LE(p + 36, 2);
  StoreU16LE(p + 38, 44);
  std::memcpy(p + 40, aucUser, kMsgUserLen);
  StoreU16LE(p + 64, AF_INET);
  std::memcpy(p + 68, &ulLocalAddr, 4);  // already in network order
  if (bTask) {
    StoreU16LE(p + 84, 3);
    StoreU16LE(p + 86, 4);
    StoreU32LE(p + 88, ulTaskNo);
  }
  return v;
}

// ---------------------------------------------------------------- CMsgMutualTcp

CMsgMutualTcp::CMsgMutualTcp(const std::string& strUser, uint32_t ulLoginId)
    : m_stTimings(GetMsgTimings()), m_ulLoginId(ulLoginId) {
  // One bounded copy serves all three packets, so the recorder sees the same bytes in each.
  m_bUserFits = strUser.size() < kMsgUserLen - 1;
  // A longer name is cut so that the copy stays inside the array. The channel can still be
  // constructed with it, but StartKeepLive then refuses to send.
  std::memcpy(m_aucUser, strUser.data(), std::min(strUser.size(), kMsgUserLen - 1));
}

CMsgMutualTcp::~CMsgMutualTcp() { closeMsg(); }

void CMsgMutualTcp::setLoginId(uint32_t ulLoginId) {
  std::lock_guard<std::mutex> lk(m_oLock);
  // The ID is read at sending time, so the next packet carries the new one, including packets that
  // a running timer repeats.
  m_ulLoginId = ulLoginId;
}

int32_t CMsgMutualTcp::setLocalAddr(const std::string& strIp, int32_t lPort) {
  std::lock_guard<std::mutex> lk(m_oLock);
  return MakeAddr(strIp, lPort, m_stLocal);
}

int32_t CMsgMutualTcp::setRemoteAddr(const std::string& strIp, int32_t lPort) {
  std::lock_guard<std::mutex> lk(m_oLock);
  return MakeAddr(strIp, lPort, m_stRemote);
}

// Makes a bound, non-blocking socket without connecting it. m_fd is set after the last step has
// succeeded, so a failure on the way leaves the channel without a socket and a later call may try
// again.
int32_t CMsgMutualTcp::createSocket() {
  std::lock_guard<std::mutex> lk(m_oLock);
  if (m_fd >= 0) {
    WRITE_LOG("Socket Already Created.\n");
    return 2;
  }
  char szIp[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &m_stLocal.sin_addr, szIp, sizeof szIp);
  long lPort = ntohs(m_stLocal.sin_port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    WRITE_LOG("Create Socket Error, System Error Is %ld.\n", long(errno));
    return 1;
  }
  int lOn = 1;
  // A reconnect binds the page's port again while the old connection is in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &lOn, sizeof lOn);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&m_stLocal), sizeof m_stLocal) != 0) {
    WRITE_LOG("Socket Bind Failed, Local Port Is %ld. System Error Is %ld.\n", lPort, long(errno));
    plat::CloseSocket(fd);
    return 1;
  }
  // The buffer is enlarged before the connection is made, because TCP settles its window scaling
  // during the handshake.
  if (plat::SetRecvBuffer(fd, kRecvBufferBytes, nullptr) != 0) {
    WRITE_LOG("Set Socket Receive Buffer[%ld] Failed, Local Socket Is %s:%ld. System Error Is %ld.\n",
              long(kRecvBufferBytes), szIp, lPort, long(errno));
    plat::CloseSocket(fd);
    return 1;
  }
  // Non-blocking mode lets connectServer wait for a limited time, so the message thread can notice
  // a stop request.
  if (plat::SetNonBlocking(fd, true) != 0) {
    WRITE_LOG("Failed To Set Non-blocking Mode Of Socket, Local Socket Is %s:%ld. System Error Is %ld.\n", szIp,
              lPort, long(errno));
    plat::CloseSocket(fd);
    return 1;
  }
  m_fd = fd;
  WRITE_LOG("Create Socket Succeed Is %d, Local Socket Is %s:%ld.\n", fd, szIp, lPort);
  return 0;
}

// Opening only prepares the socket. The connection itself is made by receiveMsg on the message
// thread, so the page's command does not wait for the recorder.
int32_t CMsgMutualTcp::openMsg() {
  int32_t rc = createSocket();
  if (rc != 0) WRITE_LOG("Create Socket Failed.\n");
  return rc;
}

// The message thread must have ended before this runs, as it uses m_fd without the lock.
// CloseMsgMutual joins it first.
int32_t CMsgMutualTcp::closeMsg() {
  // Timers first, without the channel lock that their callbacks take: once cancelled, no
  // callback runs or will run, and the socket and tasks can go.
  if (m_ulKeepTimer) WindowTimers().Cancel(m_ulKeepTimer);
  m_ulKeepTimer = 0;
  m_oTasks.EndAll();
  std::lock_guard<std::mutex> lk(m_oLock);
  if (plat::CloseSocket(m_fd) != 0) WRITE_LOG("Close Socket Failed, System Error Is %ld.\n", long(errno));
  m_stLocal = sockaddr_in{};
  m_stRemote = sockaddr_in{};
  m_bConnected = false;
  m_ulTryConnectCnt = 0;
  m_ulKeepFail = 0;
  return 0;
}

void CMsgMutualTcp::interrupt() {
  std::lock_guard<std::mutex> lk(m_oWaitLock);
  // The flag is set under the lock that WaitMs holds while testing it, so a wait that is just
  // beginning cannot miss the wake-up. Polls on the socket are not cut short and run out their own
  // time.
  m_bInterrupted = true;
  m_oWaitCv.notify_all();
}

void CMsgMutualTcp::WaitMs(uint32_t ulMs) {
  std::unique_lock<std::mutex> lk(m_oWaitLock);
  // The condition makes a wait after interrupt return at once, and keeps a chance wake-up from
  // ending one early.
  m_oWaitCv.wait_for(lk, std::chrono::milliseconds(ulMs), [&] { return m_bInterrupted; });
}

// Takes one step of connecting and is called again until it is done. It returns 0 when connected,
// 6 while the attempt is still under way, 2 without a socket and 1 on failure.
int32_t CMsgMutualTcp::connectServer() {
  // Past 1000 tries no further connect is made, and the short wait keeps the calling loop from
  // spinning. reconnect sets the count back after a failed try, so recovery is not stopped by it.
  if (++m_ulTryConnectCnt > kConnectTriesMax) {
    WaitMs(15);
    return 1;
  }
  WRITE_LOG("m_ulTryConnectCnt=%lu\n", (unsigned long)m_ulTryConnectCnt);
  int fd;
  sockaddr_in stRemote;
  {
    // The values are copied so that the wait below does not hold the lock, which the timers need
    // for sending.
    std::lock_guard<std::mutex> lk(m_oLock);
    fd = m_fd;
    stRemote = m_stRemote;
  }
  if (fd < 0) {
    WRITE_LOG("Invalid Handle Of Socket\n");
    return 2;
  }
  // A repeated connect on a socket whose earlier attempt has finished reports EISCONN, which is
  // success here.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&stRemote), sizeof stRemote) == 0 || errno == EISCONN) return 0;
  int lErr = errno;
  if (lErr == EINPROGRESS || lErr == EALREADY) {
    int r = plat::WaitWritable(fd, int(m_stTimings.ulPollMs));
    if (r == 0) {
      WRITE_LOG("Wait Wait\n");
      return 6;
    }
    socklen_t ulLen = sizeof lErr;
    // A socket becomes writable when the attempt has ended, whether well or badly, so the outcome
    // has to be fetched. If the wait itself failed, lErr keeps the code from connect and the call
    // ends as a failure.
    if (r > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &lErr, &ulLen) != 0) return 1;
    if (r > 0 && lErr == 0) return 0;
  }
  WRITE_LOG("Failed To Connect Tcp Server. System Error Is %ld\n", long(lErr));
  WaitMs(15);
  return 1;
}

uint32_t CMsgMutualTcp::NextSeq() {
  // Timers and the message thread both draw numbers. A lock of its own lets SendStamped take one
  // before it locks the channel.
  std::lock_guard<std::mutex> lk(m_oSeqLock);
  m_lSeq = m_lSeq == -1 ? 0 : m_lSeq + 1;
  return uint32_t(m_lSeq);
}

// The caller holds m_oLock, as SendStamped does, so the socket cannot be replaced during the send
// and two packets cannot mix their bytes. The result is 0, 2 for a bad argument or state, or the
// system's error number.
int32_t CMsgMutualTcp::sendData(const uint8_t* pData, size_t ulLen) {
  if (!pData || !ulLen) {
    WRITE_LOG("Invalid buffer.\n");
    return 2;
  }
  if (m_fd < 0) {
    WRITE_LOG("Invalid Handle Of Socket.\n");
    return 2;
  }
  if (m_stRemote.sin_family != AF_INET) {
    WRITE_LOG("Invalid Dest Address.\n");
    return 2;
  }
  int lErr = plat::SendAll(m_fd, pData, ulLen, kSendWaitMs);
  if (lErr != 0)
    WRITE_LOG("Send Data Error, Send Length :%ld, System Error Is %ld.hSocket:%ld\n", long(ulLen), long(lErr),
              long(m_fd));
  return lErr;
}

int32_t CMsgMutualTcp::SendStamped(const std::vector<uint8_t>& vecPacket) {
  // The stamps go into a copy, because the same packet is sent again by later ticks and another
  // thread may be reading it.
  std::vector<uint8_t> v = vecPacket;
  StoreU32LE(v.data() + kSeqOffset, NextSeq());
  std::lock_guard<std::mutex> lk(m_oLock);
  StoreU32LE(v.data() + kLoginIdOffset, m_ulLoginId);
  return sendData(v.data(), v.size());
}

void CMsgMutualTcp::SendBookNotify() {
  WRITE_LOG("Send Book Notify Pkt.\n");
  uint32_t ulAddr;
  {
    // The lock is given back before SendStamped, which takes it again; holding it across the call
    // would deadlock.
    std::lock_guard<std::mutex> lk(m_oLock);
    ulAddr = m_stLocal.sin_addr.s_addr;
  }
  if (SendStamped(BuildMsgPacket(MSG_CMD_BOOK_NOTIFY, m_aucUser, ulAddr, false, 0)) != 0)
    WRITE_LOG("Failed To Send Book Notify packet.\n");
}

// Runs on the timer thread. The counter goes up before the send, and also while the link is down,
// so an outage ends the channel just as missing replies do.
void CMsgMutualTcp::KeepLiveTick() {
  uint32_t ulFail = m_ulKeepFail.load();
  // The message thread may clear or lower the counter at the same moment. A failed exchange
  // reloads ulFail, so the step is taken from the current value and stops at 4.
  while (ulFail < kKeepFailMax && !m_ulKeepFail.compare_exchange_weak(ulFail, ulFail + 1)) {
  }
  if (!m_bLinkUp) {
    WRITE_LOG("The Connect Has Been Interrupted.\n");
    return;
  }
  if (IsBrokenLink(SendStamped(m_vecKeepLive))) m_bLinkUp = false;
}

int32_t CMsgMutualTcp::StartKeepLive() {
  WRITE_LOG(" Start Sending Msg Pkt Timer.\n");
  if (!m_bUserFits) {
    // Refused before anything is sent; the failure count ends the channel, so the page hears
    // of it (event 100) and the line is logged once.
    WRITE_LOG("Username Is Error.\n");
    m_ulKeepFail = kKeepFailMax;
    return 1;
  }
  {
    std::lock_guard<std::mutex> lk(m_oLock);
    // The packet is built before the timer starts, because the tick reads m_vecKeepLive without a
    // lock.
    m_vecKeepLive = BuildMsgPacket(MSG_CMD_KEEP_LIVE, m_aucUser, m_stLocal.sin_addr.s_addr, false, 0);
  }
  m_ulKeepTimer = WindowTimers().Start(m_stTimings.ulKeepLiveMs, [this] { KeepLiveTick(); });
  if (!m_ulKeepTimer) {
    // Without a timer nothing would ever raise the counter, so it is set to the limit and
    // getKeepLive reports the loss.
    m_ulKeepFail = kKeepFailMax;
    WRITE_LOG(" Start Keep Live IndependTimer Return Error.\n");
    return 1;
  }
  // The first packet goes out at once rather than after a full interval. It is not counted as a
  // failure, since only ticks raise the counter.
  if (IsBrokenLink(SendStamped(m_vecKeepLive))) m_bLinkUp = false;
  SendBookNotify();
  return 0;
}

// Does one step per call: connect, then start the keep-live, then read. It returns 0 only when
// bytes were put into pBuf, with their number in ulLen. The caller passes the buffer's room in
// ulLen and has to set it again each time.
int32_t CMsgMutualTcp::receiveMsg(uint8_t* pBuf, uint32_t& ulLen) {
  if (!m_bConnected) {
    int32_t rc = connectServer();
    if (rc == 6) return 6;
    if (rc != 0) {
      WRITE_LOG("Failed To Create Tcp Connect.\n");
      return 1;
    }
    m_bConnected = true;
    m_ulKeepFail = 0;
    return 1;
  }
  if (!m_ulKeepTimer) {
    // A start that was refused leaves the counter at the limit, so it is not repeated on the
    // following passes.
    if (m_ulKeepFail < kKeepFailMax) StartKeepLive();
    if (!m_ulKeepTimer) return 1;
  }
  // Only this thread closes or re-makes the socket, so its number holds for this pass.
  int r = plat::WaitReadable(m_fd, int(m_stTimings.ulPollMs));
  if (r == 0) {
    uint64_t ullNow = plat::MonoMs();
    // Zero means that the socket was readable at the last look. The first empty poll notes the
    // time, and the recovery begins once the silence has lasted longer than ulSilenceMs.
    if (!m_ullSilentSince) m_ullSilentSince = ullNow;
    if (ullNow - m_ullSilentSince > m_stTimings.ulSilenceMs) Recover();
    return 1;
  }
  if (r < 0) {
    WRITE_LOG("Poll Failed, System Errcode Is %ld, Handled As Time Out.\n", long(errno));
    WaitMs(15);
    return 1;
  }
  m_ullSilentSince = 0;
  ssize_t n = recv(m_fd, pBuf, ulLen, 0);
  if (n > 0) {
    ulLen = uint32_t(n);
    return 0;
  }
  // Nothing was there to read after all, or a signal broke in. The connection is still good, so it
  // must not be rebuilt.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 1;
  if (n < 0) WRITE_LOG("Recv Is Failed %ld\n", long(errno));
  // The recorder closed or reset the connection: a readable socket would otherwise wake
  // every poll at once.
  m_bLinkUp = false;
  Recover();
  return 1;
}

void CMsgMutualTcp::Recover() {
  if (reconnect() != 0) {
    // The pause spaces out the attempts, and interrupt cuts it short when the window closes the
    // channel.
    WaitMs(m_stTimings.ulRetryWaitMs);
    return;
  }
  m_ullSilentSince = 0;
  m_bLinkUp = true;
  // Tells reconnect to begin the next recovery with a new socket. It stays false while an attempt
  // is under way, so repeated calls follow up the same attempt instead of dropping it.
  m_bReCreate = true;
  SendBookNotify();
  WRITE_LOG("RetryConnectServer.\n");
}

int32_t CMsgMutualTcp::reconnect() {
  if (m_bReCreate) {
    {
      // The old socket has to go first, because createSocket refuses while one is held. The lock
      // covers only the closing, since createSocket takes it too.
      std::lock_guard<std::mutex> lk(m_oLock);
      plat::CloseSocket(m_fd);
    }
    if (createSocket() != 0) return 1;
    m_bReCreate = false;
  }
  if (connectServer() != 0) {
    // The limit of 1000 is meant for one series of tries, so each failed recovery starts counting
    // anew.
    m_ulTryConnectCnt = 0;
    return 1;
  }
  uint32_t ulFail = m_ulKeepFail.load();
  // A new connection takes one failure back, from 3 to 2 for example, and does not clear the
  // counter. That is left to a real reply, so a recorder that accepts connections but stays silent
  // still reaches the limit.
  while (ulFail > 0 && !m_ulKeepFail.compare_exchange_weak(ulFail, ulFail - 1)) {
  }
  m_bLinkUp = true;
  if (IsBrokenLink(SendStamped(m_vecKeepLive))) m_bLinkUp = false;
  return 0;
}

bool CMsgMutualTcp::getKeepLive() {
  uint32_t ulFail = m_ulKeepFail;
  if (ulFail < kKeepFailMax) return true;
  WRITE_LOG("Get Keep Live Failed. Fail Count Is %lu, Tcp ConnectCnt Is %ld.\n", (unsigned long)ulFail,
            long(m_ulTryConnectCnt));
  return false;
}

void CMsgMutualTcp::resetKeepLive() { m_ulKeepFail = 0; }

// Starts repeating the play status packet for a task number. It returns 2 when there is no socket
// or the number is taken, 3 without memory and 1 without a timer.
int32_t CMsgMutualTcp::getVodStatusBegin(uint32_t ulTaskNo) {
  uint32_t ulAddr;
  {
    std::lock_guard<std::mutex> lk(m_oLock);
    if (m_fd < 0) {
      WRITE_LOG("Invalid Handle Of Socket\n");
      return 2;
    }
    ulAddr = m_stLocal.sin_addr.s_addr;
  }
  // Held from the check until Put, so two calls with the same number cannot both find it free.
  std::lock_guard<std::mutex> lk(m_oTasks.Lock());
  if (m_oTasks.InUse(ulTaskNo)) {
    WRITE_LOG("Task No %lu Is In Use.\n", (unsigned long)ulTaskNo);
    return 2;
  }
  std::unique_ptr<VodTask> task(new (std::nothrow) VodTask);
  if (!task) {
    WRITE_LOG("Malloc Failed ,Last Err Is %ld.\n", long(errno));
    return 3;
  }
  WRITE_LOG(" Start Sending Play Status Pkt Timer, Task No Is %lu.\n", (unsigned long)ulTaskNo);
  task->vecPacket = BuildMsgPacket(MSG_CMD_PLAY_STATUS, m_aucUser, ulAddr, true, ulTaskNo);
  VodTask* pTask = task.get();
  // The callback holds a bare pointer, so the timer has to be stopped before the task is freed. If
  // the timer cannot start, the task is freed on return and nothing refers to it.
  auto fnSend = [this, pTask] {
    if (SendStamped(pTask->vecPacket) != 0) WRITE_LOG("Failed To Send Play Status Packet.\n");
  };
  task->ulTimerId = WindowTimers().Start(m_stTimings.ulTaskMs, fnSend);
  if (!task->ulTimerId) {
    WRITE_LOG(" StartIndependTimer Return Error.\n");
    return 1;
  }
  m_oTasks.Put(ulTaskNo, std::move(task));
  // The first packet is sent at once. A tick may run at the same time without harm, as both only
  // read the task's packet and SendStamped works on a copy.
  fnSend();
  return 0;
}

int32_t CMsgMutualTcp::getVodStatusEnd(uint32_t ulTaskNo) {
  if (!m_oTasks.End(ulTaskNo)) {
    WRITE_LOG("Task No %lu Is Not Use.\n", (unsigned long)ulTaskNo);
    return 2;
  }
  return 0;
}

// ---------------------------------------------------------------- CProcessReport

namespace {
constexpr uint32_t kReportMs = 950;
constexpr uint32_t kDiskCheckMs = 3000;
// Play times above this value are taken as seconds since 1900 and moved to the Unix epoch by the
// constant below. Smaller ones are used as they are.
constexpr uint32_t kNtpLimit = 2500000000u;
constexpr uint32_t kNtpToUnix = 2208988800u;
}  // namespace

// Looks for the first port whose time has changed and gives one text for it, or an empty one when
// nothing changed. For task 7 a new time of 3913056000 is over the limit, becomes 1704067200 and
// gives "7;1704067200;52".
std::string CProcessReport::ReportText(uint32_t ulTaskNo, std::vector<PLAYER_PLAY_TIME_S>& vecOld,
                                       const std::vector<PLAYER_PLAY_TIME_S>& vecNew) {
  for (size_t i = 0; i < vecNew.size() && i < vecOld.size(); ++i) {
    if (vecNew[i].ulPlayTime == vecOld[i].ulPlayTime) continue;
    // All ports are taken over, not just the changed one, so changes of the others in the same
    // round bring no report of their own. This happens even when the time turns out to be unusable
    // below.
    vecOld = vecNew;
    uint32_t t = vecNew[i].ulPlayTime;
    if (t > kNtpLimit) t -= kNtpToUnix;
    // Read as signed, a time above 2147483647 is negative and is dropped together with zero.
    if (int32_t(t) <= 0) return "";
    std::string s;
    CommonResources::UlongToStr(s, false, ulTaskNo);
    s += ';';
    CommonResources::UlongToStr(s, false, t);
    return s + ";52";
  }
  return "";
}

void CProcessReport::Report(ReportTask& stTask) {
  // vecNew already holds the ports, and the window fills in their times. On failure vecOld is left
  // alone, so the next round compares with the last good times.
  if (stTask.pDlg->GetPlayTimeEX(uint32_t(stTask.vecNew.size()), stTask.vecNew.data()) != 0) {
    WRITE_LOG("Failed To Send Play Status Packet.\n");
    return;
  }
  std::string s = ReportText(stTask.ulTaskNo, stTask.vecOld, stTask.vecNew);
  if (!s.empty()) stTask.pDlg->PostMsgToWeb(s.c_str(), PAGE_MSG_PLAY_STATUS);
}

int32_t CProcessReport::getVodStatusBegin_V2(const std::vector<uint32_t>& vecPorts, uint32_t ulTaskNo,
                                             CPlayerDlg* pDlg) {
  std::lock_guard<std::mutex> lk(m_oTasks.Lock());
  if (m_oTasks.InUse(ulTaskNo)) {
    WRITE_LOG("Task No %lu Is In Use.\n", (unsigned long)ulTaskNo);
    return 2;
  }
  std::unique_ptr<ReportTask> task(new (std::nothrow) ReportTask);
  if (!task) return 3;
  for (uint32_t ulPort : vecPorts) task->vecNew.push_back(PLAYER_PLAY_TIME_S{ulPort, 0});
  // Both lists start with time 0, so the first non-zero time counts as a change and is reported.
  task->vecOld = task->vecNew;
  task->ulTaskNo = ulTaskNo;
  // The task keeps a bare pointer to the window, so it must be ended before the window goes.
  task->pDlg = pDlg;
  ReportTask* pTask = task.get();
  // The first report runs before the timer exists, so the two never touch the times at once.
  Report(*pTask);
  task->ulTimerId = WindowTimers().Start(kReportMs, [pTask] { Report(*pTask); });
  if (!task->ulTimerId) {
    WRITE_LOG(" StartIndependTimer Return Error.\n");
    return 1;
  }
  m_oTasks.Put(ulTaskNo, std::move(task));
  return 0;
}

int32_t CProcessReport::getVodStatusEnd_V2(uint32_t ulTaskNo) {
  if (!m_oTasks.End(ulTaskNo)) {
    WRITE_LOG("Task No %lu Is In Not Use.\n", (unsigned long)ulTaskNo);
    return 2;
  }
  return 0;
}

int32_t CProcessReport::SetTimeEvent(CPlayerDlg* pDlg, uint32_t* pulTimerId) {
  // The window cancels the timer before it goes.
  *pulTimerId = WindowTimers().Start(kDiskCheckMs, [pDlg] { pDlg->CheckDiskSpace(); });
  // A failed start stores 0, which CancelTimeEvent takes as nothing to cancel. Calling that twice
  // is harmless for the same reason.
  if (!*pulTimerId) {
    WRITE_LOG(" SetTimeEvent Return Error.\n");
    return 1;
  }
  return 0;
}

void CProcessReport::CancelTimeEvent(uint32_t* pulTimerId) {
  if (!*pulTimerId) return;
  WindowTimers().Cancel(*pulTimerId);
  *pulTimerId = 0;
}

// ---------------------------------------------------------------- the window's side

namespace {

uint32_t Load32(const uint8_t* p, bool bBig) { return bBig ? plat::LoadU32BE(p) : plat::LoadU32LE(p); }
uint16_t Load16(const uint8_t* p, bool bBig) { return bBig ? plat::LoadU16BE(p) : plat::LoadU16LE(p); }

void AddNum(std::string& s, uint32_t ulValue) { CommonResources::UlongToStr(s, false, ulValue); }
void AddId(std::string& s, const uint8_t* p) { CommonResources::IdToHexStr(p, s); }

// Each reader asks for at least the end of its last field: the device status reads 4 bytes at
// offset 56 and so needs 60.
bool LongEnough(size_t ulLen, size_t ulMin) {
  if (ulLen >= ulMin) return true;
  WRITE_LOG("Msg Data Length %lu Is Too Short.\n", (unsigned long)ulLen);
  return false;
}

// Gives the text "id;first,second". The separators are part of what the page receives, so their
// order and kind must stay.
int32_t TranslateDevStatusMsg(const uint8_t* p, size_t n, bool bBig, std::string& s) {
  if (!LongEnough(n, 60)) return 1;
  AddId(s, p + 40);
  s += ';';
  AddNum(s, Load32(p + 52, bBig));
  s += ',';
  AddNum(s, Load32(p + 56, bBig));
  return 0;
}

int32_t TranslateMotionAlarmMsg(const uint8_t* p, size_t n, bool bBig, std::string& s) {
  if (!LongEnough(n, 64)) return 1;
  uint16_t usType = Load16(p + 52, bBig);
  // Other alarm types return 2, and MsgThreadFun then drops the message without an event.
  if (usType != 1 && usType != 1001) return 2;
  AddId(s, p + 40);
  s += ';';
  AddNum(s, usType);
  return 0;
}

int32_t TranslateExceptionMsg(const uint8_t* p, size_t n, bool bBig, std::string& s) {
  if (!LongEnough(n, 68)) return 1;
  AddNum(s, Load32(p + 40, bBig));
  s += ';';
  AddId(s, p + 48);
  s += ';';
  AddNum(s, Load32(p + 60, bBig));
  return 0;
}

// The values are single bytes, so the byte order does not matter. The unnamed argument is there
// because the table needs the same signature for each reader.
int32_t TranslateVideoEncodeChangeMsg(const uint8_t* p, size_t n, bool, std::string& s) {
  if (!LongEnough(n, 56)) return 1;
  AddId(s, p + 40);
  s += ';';
  AddNum(s, p[48]);
  s += ';';
  AddNum(s, p[49]);
  s += ',';
  AddNum(s, p[50]);
  return 0;
}

constexpr uint32_t kPlayStatusSkipped = 3029;

int32_t TranslatePlayStatusMsg(const uint8_t* p, size_t n, bool bBig, std::string& s) {
  if (!LongEnough(n, 56)) return 1;
  uint32_t ulNum = Load32(p + 48, bBig), ulCode = Load32(p + 52, bBig);
  // Such a message brings the page nothing and is dropped, like the other non-zero results.
  if (ulNum == 0 || ulCode == kPlayStatusSkipped) return 2;
  AddNum(s, Load32(p + 40, bBig));
  s += ';';
  AddNum(s, ulNum);
  s += ';';
  AddNum(s, ulCode);
  return 0;
}

struct MsgReader {
  uint16_t usCmd;
  int32_t lEvent;
  int32_t (*pfnRead)(const uint8_t*, size_t, bool, std::string&);
};
// The two exception commands share a reader and differ in the event alone. A new command needs
// just a row here and a reader that returns 0 when its text is complete.
const MsgReader kReaders[] = {
    {MSG_CMD_DEV_STATUS, PAGE_MSG_DEVICE_STATUS, TranslateDevStatusMsg},
    {MSG_CMD_MOTION_ALARM, PAGE_MSG_MOTION_ALARM, TranslateMotionAlarmMsg},
    {MSG_CMD_EXCEPTION, PAGE_MSG_DEV_EXCEPTION, TranslateExceptionMsg},
    {MSG_CMD_EXCEPTION_2, PAGE_MSG_EXCEPTION, TranslateExceptionMsg},
    {MSG_CMD_VIDEO_ENCODE, PAGE_MSG_VIDEO_ENCODE, TranslateVideoEncodeChangeMsg},
    {MSG_CMD_PLAY_STATUS, PAGE_MSG_PLAY_STATUS, TranslatePlayStatusMsg},
};

// A decimal unsigned 32-bit number, nothing else: false otherwise.
bool ParseUlong(const cJSON* pItem, uint32_t& ulValue) {
  // cJSON keeps numbers as double. The range is tested before the cast, because converting a value
  // outside it is undefined, and the last comparison rejects fractions: 7.5 becomes 7 and no
  // longer matches.
  if (!cJSON_IsNumber(pItem) || pItem->valuedouble < 0 || pItem->valuedouble > 4294967295.0 ||
      pItem->valuedouble != double(uint32_t(pItem->valuedouble)))
    return false;
  ulValue = uint32_t(pItem->valuedouble);
  return true;
}

}  // namespace

// Turns one message into an event number and its text. A non-zero result means that nothing is to
// be posted; with bReply set the message only clears the keep-live counter.
int32_t CPlayerDlg::TranslateMsg(const uint8_t* p, size_t n, int32_t& lEvent, std::string& strText, bool& bReply) {
  lEvent = 0;
  bReply = false;
  strText.clear();
  if (n < kMsgHeadLen || plat::LoadU16LE(p) != kMsgMagic) {
    WRITE_LOG("Message Is Invalid. Msg Head %lu, Message Data Length Is %lu.\n",
              (unsigned long)(n >= 2 ? plat::LoadU16LE(p) : 0), (unsigned long)n);
    return 1;
  }
  bool bBig = p[32] != 0;
  uint16_t usCmd = Load16(p + 4, bBig), usStatus = Load16(p + 6, bBig);
  if (usStatus) WRITE_LOG("Message Command:[%hu], Status:[%hu].\n", usCmd, usStatus);
  if (usCmd == MSG_CMD_KEEP_LIVE || usCmd == MSG_CMD_BOOK_NOTIFY) {
    lEvent = usCmd == MSG_CMD_KEEP_LIVE ? PAGE_MSG_KEEPALIVE_LOST : PAGE_MSG_NOTICE;
    // A keep-live message counts as the recorder's reply when byte 3 is 2. The packets sent from
    // here leave that byte at 0.
    bReply = usCmd == MSG_CMD_KEEP_LIVE && p[3] == 2;
    return 0;
  }
  for (const auto& r : kReaders) {
    if (r.usCmd != usCmd) continue;
    lEvent = r.lEvent;
    int32_t rc = r.pfnRead(p, n, bBig, strText);
    // A reader may have added some fields before it failed, and a partial text must not reach the
    // caller.
    if (rc != 0) strText.clear();
    return rc;
  }
  WRITE_LOG("Qvo Msg Id %lu Can Not Recognized.\n", (unsigned long)usCmd);
  return 1;
}

int32_t CPlayerDlg::OpenMsgMutual(const std::string& strUserName, uint32_t ulLoginId, int32_t lLocalPort,
                                  int32_t lRemotePort) {
  WRITE_LOG("User Name Is %s, Login ID Is %lu, Local Port Is %d, Remote Port Is %d.\n", strUserName.c_str(),
            (unsigned long)ulLoginId, lLocalPort, lRemotePort);
  if (m_pMsgMutual) {
    WRITE_LOG("New Msg Mutual Failed.\n");
    return 3;
  }
  auto pMsg = std::make_unique<CMsgMutualTcp>(strUserName, ulLoginId);
  // Without the window's addresses the socket could only bind or connect somewhere else.
  int32_t rc = pMsg->setLocalAddr(m_strLocalIp, lLocalPort);
  if (rc == 0) rc = pMsg->setRemoteAddr(m_strServerIp, lRemotePort);
  if (rc == 0) rc = pMsg->openMsg();
  if (rc != 0) {
    WRITE_LOG("Open Msg Failed.\n");
    return rc;
  }
  // The channel and the run flag are set before the thread starts, because MsgThreadFun reads both
  // at its beginning. Until this point a failure frees pMsg and leaves the window as it was.
  m_pMsgMutual = std::move(pMsg);
  m_bKeepLiveLost = false;
  m_bMsgThreadRun = true;
  m_hMsgThread = plat::ThreadStart([this] { MsgThreadFun(); });
  if (!m_hMsgThread) {
    WRITE_LOG("Create Msg Thread Failed.\n");
    m_bMsgThreadRun = false;
    m_pMsgMutual.reset();
    return 1;
  }
  WRITE_LOG("Create Msg Thread Succeed, Dlg:[%p], Thread Is %d.\n", static_cast<void*>(this), 0);
  return 0;
}

// The order matters: the flag ends the loop, interrupt ends its waits, and the channel is freed
// once the thread has been joined, since that thread uses it through a bare pointer. The steps
// also hold when no channel is open.
void CPlayerDlg::CloseMsgMutual() {
  m_bMsgThreadRun = false;
  if (m_pMsgMutual) m_pMsgMutual->interrupt();
  if (m_hMsgThread) plat::ThreadJoin(m_hMsgThread);
  m_hMsgThread = nullptr;
  m_pMsgMutual.reset();  // its destructor closes it
  FreeResource(kLiveChannelResId);
  WRITE_LOG("Close Msg Mutual, Dlg:[%p], Server Ip Is %s.\n", static_cast<void*>(this), m_strServerIp.c_str());
}

bool CPlayerDlg::SetMsgLoginId(uint32_t ulLoginId) {
  if (!m_pMsgMutual) return false;
  m_pMsgMutual->setLoginId(ulLoginId);
  return true;
}

void CPlayerDlg::MsgThreadFun() {
  CMsgMutualTcp* pMsg = m_pMsgMutual.get();
  if (!pMsg) {
    WRITE_LOG("poMsgMutual Is Null \n");
    return;
  }
  WRITE_LOG("Start Run, Dlg:[%p] \n", static_cast<void*>(this));
  // Bytes are kept across reads until a message is whole; several messages of one read are
  // each translated.
  std::vector<uint8_t> vecBuf;
  std::vector<uint8_t> vecRead(kMsgRecvBufLen);
  auto fnOne = [&](const uint8_t* p, size_t n) {
    int32_t lEvent = 0;
    std::string strText;
    bool bReply = false;
    if (TranslateMsg(p, n, lEvent, strText, bReply) != 0) return;
    if (bReply) {
      pMsg->resetKeepLive();
      return;
    }
    // Events without a text, such as the notice, are posted with a null pointer instead of an
    // empty string.
    PostMsgToWeb(strText.empty() ? nullptr : strText.c_str(), lEvent);
  };
  while (m_bMsgThreadRun) {
    // The read is limited to the room left beside the kept bytes, so vecBuf does not grow beyond
    // kMsgRecvBufLen.
    uint32_t ulLen = uint32_t(kMsgRecvBufLen - vecBuf.size());
    if (pMsg->receiveMsg(vecRead.data(), ulLen) != 0) {
      plat::SleepMs(1);
    } else {
      vecBuf.insert(vecBuf.end(), vecRead.begin(), vecRead.begin() + ulLen);
      CutMessages(vecBuf, fnOne);
    }
    if (!m_bKeepLiveLost && !pMsg->getKeepLive()) {
      m_bMsgThreadRun = false;
      WRITE_LOG("Keep Live Failed, Dlg:[%p].\n", static_cast<void*>(this));
      // The loss is posted once and the thread ends by itself. The channel object stays until
      // CloseMsgMutual, so a new OpenMsgMutual returns 3 before that.
      m_bKeepLiveLost = true;
      PostMsgToWeb(nullptr, PAGE_MSG_KEEPALIVE_LOST);
    }
  }
  WRITE_LOG("Stop Run, Dlg:[%p] \n", static_cast<void*>(this));
}

int32_t CPlayerDlg::BeginGetVodStatus(uint32_t ulTaskNo, int32_t lStatus) {
  WRITE_LOG("Begin Get Vod Status TaskNo Is %lu.\n", (unsigned long)ulTaskNo);
  if (!m_pMsgMutual) {
    WRITE_LOG("Msg Mutual Is Null.\n");
    return 1;
  }
  // A status of 1 begins the reports for the task and any other value ends them.
  int32_t rc = lStatus == 1 ? m_pMsgMutual->getVodStatusBegin(ulTaskNo) : m_pMsgMutual->getVodStatusEnd(ulTaskNo);
  if (rc != 0) WRITE_LOG("Begin Get Vod Status Failed.\n");
  return rc;
}

// Starts play time reports for the ports behind the given resource IDs. One unusable ID refuses
// the whole request, so no task runs with part of its ports.
int32_t CPlayerDlg::BeginRtpGetVodStatus(const std::string& strResourceId, uint32_t ulResourceIdNum,
                                         uint32_t ulTaskNo) {
  if (!m_pReport) m_pReport.reset(new (std::nothrow) CProcessReport);
  if (!m_pReport) {
    WRITE_LOG("Nsg Nutual Is Null.\n");
    return 1;
  }
  cJSON* pIds = cJSON_Parse(strResourceId.c_str());
  std::vector<uint32_t> vecPorts;
  int32_t rc = 0;
  // Text that is not JSON parses to null, which is no array, so the size is not asked for. The
  // array may hold more entries than the count; those beyond it are ignored.
  if (!cJSON_IsArray(pIds) || ulResourceIdNum > uint32_t(cJSON_GetArraySize(pIds))) {
    WRITE_LOG("ResId Array Is Invalid, Count Is %lu.\n", (unsigned long)ulResourceIdNum);
    rc = 2;
  }
  for (uint32_t i = 0; rc == 0 && i < ulResourceIdNum; ++i) {
    uint32_t ulResId = 0;
    int32_t lPort = -1;
    bool bNum = ParseUlong(cJSON_GetArrayItem(pIds, int(i)), ulResId);
    // The ID is compared with the signed maximum before the cast, which would otherwise turn a
    // large number into a negative ID.
    if (!bNum || ulResId > uint32_t(INT32_MAX) || !ChannelPort(int32_t(ulResId), lPort)) {
      WRITE_LOG("ResId %ld Is Not In Use.\n", long(ulResId));
      rc = 2;
    }
    // After a failure this adds a meaningless port, but rc then ends the loop and keeps the list
    // from being used.
    vecPorts.push_back(uint32_t(lPort));
  }
  cJSON_Delete(pIds);
  if (rc == 0) rc = m_pReport->getVodStatusBegin_V2(vecPorts, ulTaskNo, this);
  if (rc != 0) WRITE_LOG("Begin Get Vod Status Failed.\n");
  return rc;
}

int32_t CPlayerDlg::EndRtpGetVodStatus(uint32_t ulTaskNo) {
  // The report object is made by the first begin, so an end without one has no task to stop.
  if (!m_pReport) {
    WRITE_LOG("Msg Mutual Is Null.\n");
    return 1;
  }
  return m_pReport->getVodStatusEnd_V2(ulTaskNo);
}
