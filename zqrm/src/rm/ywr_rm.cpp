// The RTSP engine: session table, receive and main threads, message ring, CSeq counter,
// socket closing, logging, and the session state machine with its reply and announcement
// transitions.
#include "ywr_rm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "rm_util.h"

namespace {

// State shared by the whole engine. The receive thread polls the sockets and the main thread takes
// messages from the ring and moves the sessions on. ulCount and pstSessions are set before either
// thread starts and freed after both are joined, so the threads read them without a lock; the
// callbacks and run flags are atomic because they may change or be read at any time.
struct RM_ENGINE_S {
  uint32_t ulCount = 0;
  RM_SESSION_S* pstSessions = nullptr;
  RM_MSG_RING_S stRing;
  plat::Event* poRingEvent = nullptr;
  int iRecvWake = -1;  // an eventfd in the receive thread's poll: a session to watch was added
  // Guards ulNextSpare and the bReserved flag of the records.
  std::mutex oSpareLock;
  // Where the next search for a spare record starts. It moves past each record handed out, so a
  // record just used is tried again last.
  uint32_t ulNextSpare = 0;
  // One counter serves all sessions, so two sessions drawing a number at the same moment must not
  // get the same one.
  std::mutex oCSeqLock;
  uint32_t ulCSeq = 0;
  std::mutex oCloseLock;
  std::vector<int> aiClosing;  // shut down, to be closed by the receive thread
  plat::ThreadHandle* hRecv = nullptr;
  plat::ThreadHandle* hMain = nullptr;
  std::atomic<bool> bRecvRun{false};
  std::atomic<bool> bMainRun{false};
  std::atomic<RM_REPORT_PF> pfnReport{nullptr};
  std::atomic<RM_DATA_CALLBACK_PF> pfnMedia{nullptr};
  std::atomic<RM_LOG_CALLBACK_PF> pfnLog{nullptr};
  // Messages with a higher level than this are dropped: the initial 4 lets levels 1 to 4 through
  // and holds back level 5.
  std::atomic<int32_t> lLogLevel{4};
};

RM_ENGINE_S g_stRm;

// The time limits are in whole seconds and compared with ">". With a limit of 5, a difference of 5
// still waits and 6 ends the connect, so the real wait lies between 5 and 7 seconds.
constexpr int64_t kConnectTimeoutS = 5;
constexpr int64_t kReplyTimeoutS = 30;
constexpr int64_t kOptionWaitS = 10;
constexpr int64_t kOptionPeriodS = 30;
// Waits 1, 2 and 3 without a sign of life each cause another OPTIONS; the fourth makes the counter
// 4, which exceeds 3, and closes the session.
constexpr int32_t kOptionMaxResends = 3;
// Unsent request bytes a connection may hold: far more than any exchange leaves unanswered.
constexpr size_t kOutMaxLen = 64 * 1024;


// ---- Threads ----

plat::ThreadHandle* YWR_CreateThread(void (*proc)()) { return plat::ThreadStart(proc); }

// Stops a thread: its run flag is already clear. A thread is never abandoned, because the
// tables it uses are freed after it.
void YWR_CloseTread(plat::ThreadHandle*& h) {
  plat::ThreadJoin(h, [] { RM_LOG(2, "Thread Still Running, Waiting For It."); });
  h = nullptr;
}

// Closes the sockets that RM_CloseSocket has shut down. It runs where no poll is using them: at
// the start of a receive round, and in RM_Cleanup once the receive thread has been joined.
void CloseDeferredSockets() {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> lk(g_stRm.oCloseLock);
    // Swapping the list out keeps the lock short; the close calls then run without holding up a
    // thread that is closing another session.
    fds.swap(g_stRm.aiClosing);
  }
  for (int fd : fds) close(fd);
}

// Sends what the socket takes now: 0, or the errno of a failed send.
int SendWhatFits(int fd, std::string& out) {
  // Each pass removes what was taken: if 500 of 800 bytes go out, 300 stay and are tried again
  // until the socket is full. An interrupted send matches none of the branches and is simply
  // repeated.
  while (!out.empty()) {
    // MSG_DONTWAIT keeps the caller, which holds the out lock, from blocking on a slow peer.
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that would
    // end the process.
    ssize_t n = send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      out.erase(0, size_t(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    } else if (n < 0 && errno != EINTR) {
      return errno;
    } else if (n == 0) {
      // There are bytes to send at this point, so a result of 0 means no progress; without this
      // branch the loop could spin forever.
      return EPIPE;
    }
  }
  return 0;
}

// Sends the pending bytes that fit (caller holds the out lock): 0 or the errno.
int SendPendingLocked(RM_SESSION_LINK_S& link, int fd) {
  int err = SendWhatFits(fd, link.strOut);
  // The rest of a broken stream is of no use. Dropping it also makes the flag below false, so the
  // receive loop stops asking for room on this socket.
  if (err != 0) link.strOut.clear();
  // Mirrors whether strOut holds bytes, so that the receive loop can choose its poll events
  // without taking the out lock.
  link.bOutPending.store(!link.strOut.empty());
  return err;
}

// The receive thread's part: the socket has room again. Bytes left for an earlier
// connection of the record are dropped.
int FlushOut(RM_SESSION_S* p, int fd, uint32_t gen) {
  RM_SESSION_LINK_S& link = p->stLink;
  std::lock_guard<std::mutex> lk(link.oOutLock);
  // With the buffer emptied, the call below sends nothing, returns 0 and clears bOutPending. The
  // generation itself is brought up to date by RM_QueueSend.
  if (link.ulOutGen != gen) link.strOut.clear();
  return SendPendingLocked(link, fd);
}

// Describes the pollfd at the same index. It keeps the generation seen when the poll set was
// built, so that a result can be matched to the connection it belongs to and not to a later one on
// the same record.
struct PollEntry {
  uint32_t ulSession;
  uint32_t ulGen;
  bool bConnect;
};

// A non-blocking connect signals its end, good or bad, by the socket becoming writable; SO_ERROR
// then tells which it was, 0 meaning connected.
void OnConnectDone(RM_SESSION_S* p, int fd, uint32_t gen) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  p->stLink.lConnectErr.store(err);
  // Stored after the error. OnConnecting looks at the generation first and then reads the error,
  // so the other order would let it take a leftover error value as this connection's result.
  p->stLink.ulConnectGen.store(gen);
  RM_WakeMain();
}

// The receive thread. Each round it closes deferred sockets, rebuilds the poll set from the atomic
// link fields without taking session locks, polls, and serves what is ready. It does not close a
// session itself: it records the generation that connected or failed, wakes the main thread, and
// ProcessOne acts on it under the session lock.
void RM_ClientRcvProc() {
  std::vector<pollfd> fds;
  std::vector<PollEntry> entries;
  while (g_stRm.bRecvRun.load()) {
    // Done before the poll set is rebuilt, so no descriptor number from an earlier round is still
    // in use when the system becomes free to hand it out again.
    CloseDeferredSockets();
    fds.clear();
    entries.clear();
    for (uint32_t i = 0; i < g_stRm.ulCount; ++i) {
      RM_SESSION_S* p = &g_stRm.pstSessions[i];
      RM_SESSION_LINK_S& link = p->stLink;
      int32_t state = link.lState.load();
      int fd = link.iSocket.load();
      if (fd < 0 || state == SESSION_CLOSE) continue;
      uint32_t gen = link.ulGen.load();
      // The first sight of a new connection on this record. Bytes and framing state left from the
      // earlier connection would otherwise be read as the start of the new stream.
      if (p->stRecv.ulGenSeen != gen) {
        p->stRecv.ulGenSeen = gen;
        p->stRecv.ulCurRcvLen = 0;
        p->stRecv.lFraming = 0;
        p->stRecv.bTsStream = link.bTsStream.load();
        p->stRecv.bTsSeen = 0;
        p->stRecv.ulRtcpCount = 0;
      }
      // A broken socket stays ready, so polling it again would return at once in a tight loop
      // until the main thread has closed it.
      if (link.ulRecvFailedGen.load() == gen) continue;
      // A completed connect is read at once, so that nothing waits for the main thread to move
      // the session on; a failed one is left to the main thread's report.
      bool connectDone = link.ulConnectGen.load() == gen;
      if (state == SESSION_INIT && connectDone && link.lConnectErr.load() != 0) continue;
      // While connecting, only writability matters. Afterwards POLLOUT is asked for just when
      // bytes are pending, because an idle socket is nearly always writable and would end each
      // poll immediately.
      bool connecting = state == SESSION_INIT && !connectDone;
      short events = connecting ? POLLOUT : short(POLLIN | (link.bOutPending.load() ? POLLOUT : 0));
      fds.push_back(pollfd{fd, events, 0});
      // Pushed in step with fds, so both vectors share their indexes. The wake descriptor is added
      // to fds alone and is therefore its last element.
      entries.push_back(PollEntry{i, gen, connecting});
    }
    // The wake descriptor ends an idle round or a poll as soon as a new session connects.
    fds.push_back(pollfd{g_stRm.iRecvWake, POLLIN, 0});
    int rc = poll(fds.data(), fds.size(), entries.empty() ? RM_IDLE_SLEEP_MS : RM_SELECT_TIMEOUT_MS);
    if (rc < 0) {
      if (errno != EINTR) RM_LOG(2, "Select Failed, Error:[%d].", errno);
      // Keeps a lasting poll error from turning into a busy loop; the next round starts with a
      // freshly built set.
      plat::SleepMs(RM_IDLE_SLEEP_MS);
      continue;
    }
    // Reading sets the eventfd counter back to zero, so several wakes collapse into one. Left
    // unread, it would make each later poll return at once.
    if (fds.back().revents) {
      uint64_t count = 0;
      if (read(g_stRm.iRecvWake, &count, sizeof count) < 0 && errno != EAGAIN)
        RM_LOG(2, "Read Wake Failed, Error:[%d].", errno);
    }
    for (size_t k = 0; rc > 0 && k < entries.size(); ++k) {
      if (fds[k].revents == 0) continue;
      RM_SESSION_S* p = &g_stRm.pstSessions[entries[k].ulSession];
      // The session may have been closed, or closed and opened again, while poll was waiting. Both
      // the descriptor and the generation must still match, since a descriptor number alone can
      // come back for a new connection.
      if (p->stLink.iSocket.load() != fds[k].fd || p->stLink.ulGen.load() != entries[k].ulGen)
        continue;
      if (entries[k].bConnect) {
        OnConnectDone(p, fds[k].fd, entries[k].ulGen);
        continue;
      }
      // Pending output goes first; if that fails, the socket is not read any more in this round.
      bool failed = (fds[k].revents & POLLOUT) && FlushOut(p, fds[k].fd, entries[k].ulGen) != 0;
      // Everything except POLLOUT leads to a read, including POLLERR and POLLHUP, which poll
      // reports without being asked. A closed or broken connection is thus noticed even when
      // POLLIN is not set.
      if (!failed && (fds[k].revents & ~POLLOUT))
        failed = RM_ProcessSocketBuf(p, fds[k].fd, entries[k].ulGen) != RM_OK;
      if (failed) {
        // The generation marks exactly this connection as failed. If the record has moved on to
        // another one, ProcessOne finds no match and leaves the new connection alone.
        p->stLink.ulRecvFailedGen.store(entries[k].ulGen);
        RM_WakeMain();
      }
    }
  }
}

// ---- Messages from the ring ----

// False when the message could not be parsed: the draining then waits for the next round.
bool ApplyMessage(const RM_RING_SLOT_S& slot) {
  std::string_view text(slot.acText, slot.ulLen);
  RM_RTSP_MSG_INFO_S msg;
  if (RM_ParseRTSPMsg(text, &msg) != RM_OK) {
    RM_LOG(2, "RM_ParseRTSPMsg Failed.");
    return false;
  }
  RM_SESSION_S* p = RM_GetSession(slot.ulSession);
  // True although nothing was applied: the message is finished with, and the draining goes on to
  // the next one.
  if (!p) return true;
  // Held over the whole handling of the message. The reply and request handlers called below take
  // the same lock again on this thread, so oLock has to allow nested locking.
  plat::LockGuard lock(p->oLock);
  // A message from a connection that is no longer the session's is dropped.
  if (p->stLink.ulGen.load() != slot.ulGen || p->stLink.lState.load() == SESSION_CLOSE) {
    RM_LOG(4, "Session[S%03d] Drop Message Of A Closed Connection.", slot.ulSession);
    return true;
  }
  if (msg.usKind == RM_MSG_REPLY) {
    uint32_t rc = RM_ProcessReplyMsg(slot.ulSession, msg);
    if (rc == RM_ERR_NEED_AUTH) {
      // The state may already point to a resend here, but ProcessOne needs the same lock, so the
      // request cannot go out again before the challenge has been stored in the session.
      if (RM_GetAuthenticateInfo(text, &p->stInfo) != RM_OK) {
        RM_LOG(2, "GetAuthenticateInfo Failed.");
      } else if (p->stInfo.bCallerMode) {
        RM_Report(slot.ulSession, RM_REPORT_NEED_AUTH);
        RM_WakeMain();
      }
    } else if (rc != RM_OK) {
      RM_LOG(3, "Drop Reply Message, CSeq:[%u].", msg.ulCSeq);
    }
  } else if (RM_ProcessRequestMsg(slot.ulSession, msg) != RM_OK) {
    RM_LOG(3, "Drop This Request Message: %.*s.", int(text.size()), text.data());
  }
  return true;
}

// Applies the messages in the order they were queued. A message is off the ring before it is
// parsed, so one that cannot be parsed ends this round's draining without being met again in the
// next.
void DrainRing() {
  static RM_RING_SLOT_S s_stSlot;  // main thread only
  while (RM_RingTake(g_stRm.stRing, s_stSlot) && ApplyMessage(s_stSlot)) {
  }
}

// The main thread. It wakes on the event or after RM_RING_WAIT_MS at the latest, so time-outs are
// noticed on a silent line too. The ring is drained before the sessions are stepped, so a reply
// that has arrived counts before its time-out is judged.
void RM_MainProc() {
  while (g_stRm.bMainRun.load()) {
    g_stRm.poRingEvent->Wait(RM_RING_WAIT_MS);
    // RM_Cleanup clears the flag and then sets the event, so this wake may be the request to stop;
    // the sessions are then left to RM_Cleanup.
    if (!g_stRm.bMainRun.load()) break;
    DrainRing();
    uint32_t rc = RM_ProcessSession();
    if (rc != RM_OK) RM_LOG(2, "Session Process Failed, Error:[%u].", rc);
  }
}

// ---- Table ----

void FreeTables() {
  // Also used to undo an RM_Init that stopped halfway, hence the checks for tables and descriptors
  // that do not exist yet. The receive buffers go first, because the records hold the only
  // pointers to them.
  if (g_stRm.pstSessions) {
    for (uint32_t i = 0; i < g_stRm.ulCount; ++i) delete[] g_stRm.pstSessions[i].stRecv.pucBuf;
  }
  delete[] g_stRm.pstSessions;
  g_stRm.pstSessions = nullptr;
  delete[] g_stRm.stRing.pstSlots;
  g_stRm.stRing.pstSlots = nullptr;
  delete g_stRm.poRingEvent;
  g_stRm.poRingEvent = nullptr;
  if (g_stRm.iRecvWake >= 0) close(g_stRm.iRecvWake);
  g_stRm.iRecvWake = -1;
  // With a count of 0, RM_GetSession returns null for any index, so later calls by session number
  // fail instead of reaching freed memory.
  g_stRm.ulCount = 0;
}

// Allocates the records and one receive buffer for each. On failure it leaves what it has built;
// RM_Init then releases it through FreeTables.
uint32_t RM_InitSessionInfo(uint32_t count) {
  g_stRm.pstSessions = new (std::nothrow) RM_SESSION_S[count];
  if (!g_stRm.pstSessions) {
    RM_LOG(1, "Failed, Malloc RtspSession Failed, Size[%zu].", count * sizeof(RM_SESSION_S));
    return RM_ERR_NO_MEMORY;
  }
  // Set before the loop, so that FreeTables also visits the buffers already allocated when a later
  // one fails.
  g_stRm.ulCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    RM_SESSION_S& s = g_stRm.pstSessions[i];
    s.ulIndex = i;
    s.stInfo = RM_SESSION_INFO_S{};
    s.stInfo.lSessionNo = int32_t(i);
    s.stRecv = RM_RECV_S{};
    s.bReserved = false;
    // The extra byte leaves room for a terminating zero behind RM_RECV_BUF_LEN received bytes.
    s.stRecv.pucBuf = new (std::nothrow) uint8_t[RM_RECV_BUF_LEN + 1];
    if (!s.stRecv.pucBuf) {
      RM_LOG(1, "Failed, Session[%03u] Malloc SocketBuf Failed, Size[%zu].", i, RM_RECV_BUF_LEN);
      return RM_ERR_NO_MEMORY;
    }
    s.stRecv.pucBuf[0] = 0;
  }
  return RM_OK;
}

uint32_t RM_InitRtspMsgQueue(uint32_t count) {
  RM_MSG_RING_S& ring = g_stRm.stRing;
  // Three slots per session. RM_RingPut keeps one slot empty, so 4 sessions give 12 slots and room
  // for 11 waiting messages.
  ring.ulSlots = 3 * count;
  ring.pstSlots = new (std::nothrow) RM_RING_SLOT_S[ring.ulSlots]();
  if (!ring.pstSlots) return RM_ERR_NO_MEMORY;
  ring.ulRead = 0;
  ring.ulWrite = 0;
  g_stRm.poRingEvent = new (std::nothrow) plat::Event(false, true);
  if (!g_stRm.poRingEvent) {
    RM_LOG(1, "Failed, RtspMsgEvent CreateEvent Failed.");
    return RM_ERR_EVENT_CREATE;
  }
  return RM_OK;
}

// ---- State machine ----

int64_t Elapsed(const RM_SESSION_INFO_S& s) { return RM_Now() - s.llStateTime; }

// The report of an error state, by the stored reply status.
void ReportError(RM_SESSION_S* p) {
  // RM_CloseSession has already run when this is called. It changes only the link fields, so the
  // stored status and server code can still be read here.
  const RM_SESSION_INFO_S& s = p->stInfo;
  int32_t report = RM_REPORT_ERROR;
  if (s.lReplyStatus == 503) {
    report = RM_REPORT_STREAM_FULL;
  } else if (s.lReplyStatus == 560) {
    report = RM_REPORT_STATUS_560;
  } else if (s.lReplyStatus == 404) {
    report = RM_REPORT_STATUS_404;
  } else if (s.lReplyStatus == 500 && RM_IsServerCode(s.lServerErr)) {
    // The server's code is carried inside the report: code 201 gives RM_REPORT_SERVER_BASE + 201.
    // Code 0 counts as known and gives the base value itself.
    report = RM_REPORT_SERVER_BASE + s.lServerErr;
  }
  // A status-500 reply with an unknown server code still ends the session with a report, so
  // that a waiting start and the host both learn of it.
  RM_Report(p->ulIndex, report);
}

// Closes first, so that the host finds the session closed when its callback runs. The callback is
// called with the session lock held, so it must not wait for another thread that needs this
// session.
void CloseAndReport(RM_SESSION_S* p, int32_t report) {
  RM_CloseSession(p);
  RM_Report(p->ulIndex, report);
}

void SetState(RM_SESSION_S* p, int32_t state) { p->stLink.lState.store(state); }

// A request that cannot be sent leads to SESSION_MSG_ERROR; the next round then closes the session
// with RM_REPORT_SEND_FAILED.
void SendPlay(RM_SESSION_S* p, float scale) {
  SetState(p, RM_MsgPlay(p, scale) == RM_OK ? SESSION_PLAY_SEND : SESSION_MSG_ERROR);
}

// Picks the first SETUP. Normal streams start with video; back-channel and audio-only sessions
// skip it and need an audio control URL. It runs after DESCRIBE, and directly from OnOpen when the
// flow uses neither DESCRIBE nor FASTPLAY.
void OnDescribed(RM_SESSION_S* p) {
  RM_SESSION_INFO_S& s = p->stInfo;
  if (s.lStreamType != RM_STREAM_BACKCHANNEL && s.lStreamMode != RM_STREAM_MODE_AUDIO_ONLY) {
    if (!s.szVideoCtrl[0]) {
      RM_CopyField(s.szVideoCtrl, s.szStreamUrl);
      RM_LOG(4, "Session[S%03d], Use Passed-In URL For Stream Setup.", p->ulIndex);
    }
    SetState(p, RM_MsgSetup(p, RM_TRACK_VIDEO) == RM_OK ? SESSION_SETUP_VIDEO_SEND
                                                         : SESSION_MSG_ERROR);
  } else if (!s.szAudioCtrl[0]) {
    SetState(p, SESSION_MSG_ERROR);
  } else {
    // Acts as if the video SETUP had succeeded, because the step for that state is the one that
    // sends the audio SETUP. The wake makes it happen without waiting out the ring time-out.
    SetState(p, SESSION_SETUP_VIDEO_OK);
    RM_WakeMain();
  }
}

void OnConnecting(RM_SESSION_S* p) {
  RM_SESSION_INFO_S& s = p->stInfo;
  RM_SESSION_LINK_S& link = p->stLink;
  // Unequal generations mean that this connection has no result yet; a result stored for an
  // earlier connection of the record does not count.
  if (link.ulConnectGen.load() != link.ulGen.load()) {
    if (Elapsed(s) > kConnectTimeoutS) {
      RM_LOG(2, "Session[S%03d] Init Timeout.", p->ulIndex);
      CloseAndReport(p, RM_REPORT_TIMEOUT);
    }
    return;
  }
  int err = link.lConnectErr.load();
  if (err != 0) {
    // Linux reports a refused connection at once: it ends the session as the connect
    // time-out would, without waiting for it.
    RM_LOG(2, "Session[S%03d] Connect Failed, Error[%d].", p->ulIndex, err);
    CloseAndReport(p, RM_REPORT_TIMEOUT);
    return;
  }
  if (!s.szDest[0] && (s.lStreamType == RM_STREAM_KORVANE1 || s.lStreamType == RM_STREAM_KORVANE2))
    RM_GetLocalIP(p);
  SetState(p, SESSION_OPEN);
  // Restarts the clock, so that the time spent connecting is not charged to the first reply.
  s.llStateTime = RM_Now();
  if (s.lAddrKind == RM_ADDR_IPV4) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    int fd = link.iSocket.load();
    char text[INET_ADDRSTRLEN] = {};
    // Serves the log line only: if the call fails, an empty address and port 0 are logged and the
    // session carries on.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
      inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    RM_LOG(4, "Session[S%03d] Connect Success, Socket[%d], ClientAddr[%s:%u]", p->ulIndex, fd,
           text, ntohs(local.sin_port));
  }
}

// Sends the first request of the chosen flow. The state is also re-entered after a first 401 to
// DESCRIBE or FASTPLAY, so the same code sends the request a second time with credentials.
void OnOpen(RM_SESSION_S* p) {
  int32_t flow = p->stInfo.lFlow;
  if (flow == RM_FLOW_DESCRIBE)
    SetState(p, RM_MsgDescribe(p) == RM_OK ? SESSION_DESCRIBE_SEND : SESSION_DESCRIBE_ERROR);
  else if (flow == RM_FLOW_FASTPLAY)
    SetState(p, RM_MsgFastplay(p) == RM_OK ? YWR_SESSION_FAST_SEND : YWR_SESSION_FAST_ERROR);
  else
    OnDescribed(p);
}

// Splits by keep-alive mode. With OPTIONS, the session goes on to OnKeepAlive in a later round;
// otherwise one keep-stream message is sent and SESSION_NO_KEEPALIVE asks nothing more of
// ProcessOne. The state is set before the report, so a host that issues a control request from its
// callback already finds the session playing.
void OnPlayOk(RM_SESSION_S* p) {
  RM_LOG(4, "Session[S%03d] RTSP PLAY OK.", p->ulIndex);
  if (p->stInfo.lKeepAliveMode == RM_KEEPALIVE_OPTIONS) {
    p->stLink.bMediaSinceOption.store(0);
    p->stLink.bMediaOn.store(1);
    SetState(p, SESSION_OPTION_OK);
    RM_Report(p->ulIndex, RM_REPORT_PLAY_OK);
  } else if (RM_MsgKeepStream(p) == RM_OK) {
    SetState(p, SESSION_NO_KEEPALIVE);
    RM_Report(p->ulIndex, RM_REPORT_PLAY_OK);
  } else {
    SetState(p, SESSION_MSG_ERROR);
  }
}

// Waits for a sign of life after an OPTIONS. Media received since it was sent counts as much as a
// 200 reply, which takes the path through TakeOk instead.
void OnOptionSent(RM_SESSION_S* p) {
  RM_SESSION_INFO_S& s = p->stInfo;
  if (p->stLink.bMediaSinceOption.load()) {
    RM_LOG(5, "Session[S%03d], Keep Stream OK.", p->ulIndex);
    s.lOptionResends = 0;
    p->stLink.bMediaSinceOption.store(0);
    SetState(p, SESSION_OPTION_OK);
  } else if (Elapsed(s) > kOptionWaitS) {
    if (++s.lOptionResends > kOptionMaxResends) {
      RM_LOG(2, "Session[S%03d] Option Timeout, State:[%d].", p->ulIndex, SESSION_OPTION_SEND);
      CloseAndReport(p, RM_REPORT_TIMEOUT);
    } else {
      // Zero stands for "none sent yet" and makes OnKeepAlive send at once instead of waiting out
      // the rest of the period.
      s.llLastOptionTime = 0;
      SetState(p, SESSION_OPTION_OK);
      RM_WakeMain();
    }
  }
}

// OPTIONS go every 30 s, or at half the server's session time-out when that is shorter, so
// that one late or lost OPTIONS does not cost the session.
int64_t KeepAlivePeriod(const RM_SESSION_INFO_S& s) {
  // A server time-out of 60 s gives 30, 20 s gives 10, and 1 s gives 0, which is raised to 1.
  // Without a time-out from the server the 30 s apply.
  if (s.ulServerTimeout == 0) return kOptionPeriodS;
  return std::max<int64_t>(1, std::min<int64_t>(kOptionPeriodS, s.ulServerTimeout / 2));
}

// Sends the next OPTIONS when the period is over, when none has been sent yet, or when
// bUpdatePlayTime asks for one early. In that last case the host gets RM_REPORT_UPDATE once the
// request is out, and the flag is cleared so that it happens once.
void OnKeepAlive(RM_SESSION_S* p) {
  RM_SESSION_INFO_S& s = p->stInfo;
  int64_t now = RM_Now();
  bool update = s.bUpdatePlayTime != 0;
  if (!update && s.llLastOptionTime != 0 && now - s.llLastOptionTime < KeepAlivePeriod(s)) return;
  if (RM_MsgOption(p) != RM_OK) {
    SetState(p, SESSION_MSG_ERROR);
    return;
  }
  SetState(p, SESSION_OPTION_SEND);
  p->stLink.bMediaSinceOption.store(0);
  // The clock may read 0, which this field uses for "none sent", so that value is stored as 1.
  s.llLastOptionTime = now > 0 ? now : 1;
  p->stLink.bMediaOn.store(1);
  if (update) {
    RM_Report(p->ulIndex, RM_REPORT_UPDATE);
    s.bUpdatePlayTime = 0;
  }
}

// States in which a request is out and only a reply or the time-out can move the session.
// SESSION_OPTION_SEND is not among them, because OnOptionSent gives it a shorter wait with
// resends.
bool IsWaitingState(int32_t state) {
  switch (state) {
    case SESSION_DESCRIBE_SEND:
    case SESSION_SETUP_VIDEO_SEND:
    case SESSION_SETUP_AUDIO_SEND:
    case YWR_SESSION_SETUP_BACKAUDIO_SEND:
    case SESSION_PLAY_SEND:
    case SESSION_PAUSE_SEND:
    case YWR_SESSION_FAST_SEND:
      return true;
    default:
      return false;
  }
}

// States entered when a reply refuses a request; ReportError then reports by the reply's status.
// SESSION_MSG_ERROR is kept apart, as it has no reply behind it and gets a report of its own.
bool IsErrorState(int32_t state) {
  switch (state) {
    case SESSION_DESCRIBE_ERROR:
    case SESSION_SETUP_VIDEO_ERROR:
    case SESSION_SETUP_AUDIO_ERROR:
    case YWR_SESSION_SETUP_BACKAUDIO_ERROR:
    case SESSION_PLAY_ERROR:
    case SESSION_OPTION_ERROR:
    case SESSION_PAUSE_ERROR:
    case YWR_SESSION_FAST_ERROR:
      return true;
    default:
      return false;
  }
}

// One step of one session; the caller holds oLock. The state is read once at the top, so a state
// set by a handler is acted on in a later round. Checks run from the strongest to the weakest:
// lost connection, connect result, reply time-out, error, then the ordinary step.
void ProcessOne(RM_SESSION_S* p) {
  RM_SESSION_INFO_S& s = p->stInfo;
  RM_SESSION_LINK_S& link = p->stLink;
  int32_t state = link.lState.load();
  if (state == SESSION_CLOSE) return;
  // A receive failure found by the receive thread: the connection is gone. A session whose
  // TEARDOWN went out is closing anyway and keeps its teardown report.
  if (link.ulRecvFailedGen.load() == link.ulGen.load() && state != SESSION_TEARDOWN_OK) {
    // The local state is changed along with the stored one, so this same call reaches the
    // SESSION_MSG_ERROR case and closes the session. The second RM_CloseSocket in there finds no
    // socket and does nothing.
    RM_CloseSocket(p);
    state = SESSION_MSG_ERROR;
    SetState(p, state);
  }
  if (state == SESSION_INIT) {
    OnConnecting(p);
    state = link.lState.load();
    // A connection that has just opened goes on to the switch, so its first request leaves in this
    // round.
    if (state != SESSION_OPEN) return;
  }
  uint32_t id = p->ulIndex;
  if (IsWaitingState(state)) {
    if (Elapsed(s) > kReplyTimeoutS) {
      RM_LOG(2, "Session[S%03d] RTSP Timeout State:[%d].", id, state);
      CloseAndReport(p, RM_REPORT_TIMEOUT);
    }
    return;
  }
  if (IsErrorState(state)) {
    RM_LOG(2, "Session[S%03d] ERROR, State:[%d].", id, state);
    RM_CloseSession(p);
    ReportError(p);
    return;
  }
  switch (state) {
    case SESSION_OPEN:
      OnOpen(p);
      break;
    case SESSION_NO_KEEPALIVE:
      break;
    case SESSION_THIRD_STOP:
      RM_LOG(3, "Session[S%03d] THIRD STOP.", id);
      CloseAndReport(p, RM_REPORT_THIRD_STOP);
      break;
    case SESSION_DEVICE_SLEPT:
      RM_LOG(3, "Session[S%03d] DEVICE SLEPT.", id);
      CloseAndReport(p, RM_REPORT_DEVICE_SLEPT);
      break;
    case SESSION_MSG_ERROR:
      RM_LOG(2, "Session[S%03d] SEND MSG ERROR.", id);
      CloseAndReport(p, RM_REPORT_SEND_FAILED);
      break;
    case SESSION_TEARDOWN_OK:
      RM_LOG(4, "Session[S%03d] RTSP TEARDOWN OK.", id);
      CloseAndReport(p, RM_REPORT_TEARDOWN_OK);
      break;
    case SESSION_DESCRIBE_OK:
      OnDescribed(p);
      break;
    case SESSION_SETUP_VIDEO_OK:
      // With no audio control URL, or when only video is wanted, there is nothing more to set up
      // and PLAY follows directly.
      if (!s.szAudioCtrl[0] || s.lStreamMode == RM_STREAM_MODE_VIDEO_ONLY) {
        RM_LOG(4, "Session[S%03d] Audio Stream Skip, Setup OK >> Play.", id);
        SendPlay(p, s.fSpeed);
      } else {
        SetState(p, RM_MsgSetup(p, RM_TRACK_AUDIO) == RM_OK ? SESSION_SETUP_AUDIO_SEND
                                                             : SESSION_MSG_ERROR);
      }
      break;
    case SESSION_SETUP_AUDIO_OK:
      if (!s.szBackCtrl[0]) {
        RM_LOG(4, "Session[S%03d] Back Audio Stream Skip, Setup OK >> Play.", id);
        SendPlay(p, s.fSpeed);
      } else {
        SetState(p, RM_MsgSetup(p, RM_TRACK_BACK) == RM_OK ? YWR_SESSION_SETUP_BACKAUDIO_SEND
                                                            : SESSION_MSG_ERROR);
      }
      break;
    case YWR_SESSION_SETUP_BACKAUDIO_OK:
      SendPlay(p, s.fSpeed);
      break;
    // FASTPLAY has no SETUP or PLAY of its own here; its 200 leads straight to the same step as an
    // answered PLAY.
    case SESSION_PLAY_OK:
    case YWR_SESSION_FAST_OK:
      OnPlayOk(p);
      break;
    case SESSION_OPTION_SEND:
      OnOptionSent(p);
      break;
    case SESSION_OPTION_OK:
      OnKeepAlive(p);
      break;
    case SESSION_PAUSE_OK:
      RM_LOG(4, "Session[S%03d] RTSP PAUSE OK.", id);
      // A paused session returns to the keep-alive cycle, so that the server does not let it
      // expire.
      SetState(p, SESSION_OPTION_OK);
      RM_Report(id, RM_REPORT_PAUSE_OK);
      break;
    case SESSION_PLAY_RESEND:
      SendPlay(p, s.fScale);
      break;
    case SESSION_PAUSE_RESEND:
      SetState(p, RM_MsgPause(p) == RM_OK ? SESSION_PAUSE_SEND : SESSION_MSG_ERROR);
      break;
    default:
      RM_LOG(2, "Session[S%03d] Unknown Session State:[%d].", id, state);
      break;
  }
}

// ---- Replies ----

// A control URL of the SDP: absolute ones are taken as they are, relative ones are joined to
// the stream URL, an empty one leaves the session's.
void TakeControl(char (&dst)[256], const char* streamUrl, const char* ctrl) {
  // A stream URL ending in "/cam" with the control "trackID=1" gives one ending in
  // "/cam/trackID=1".
  if (!ctrl[0]) return;
  if (RM_StartsWithNoCase(ctrl, "rtsp://")) {
    RM_CopyField(dst, ctrl);
  } else if (!RM_CopyField(dst, RM_Format("%s/%s", streamUrl, ctrl))) {
    RM_LOG(3, "Control URL Too Long: %s.", ctrl);
  }
}

// The part shared by DESCRIBE and FASTPLAY replies. Each memcpy is sized by the session's field,
// so the field of the same name in the message must not be smaller.
void TakeStreamInfo(RM_SESSION_INFO_S& s, const RM_RTSP_MSG_INFO_S& m) {
  memcpy(s.astPayload, m.astPayload, sizeof s.astPayload);
  s.stAudioInfo = m.stAudioInfo;
  s.lAudioSpare = m.lAudioSpare;
  memcpy(s.szMultiAddr, m.szMultiAddr, sizeof s.szMultiAddr);
  s.usMultiPort = m.usMultiPort;
  s.bMulticast = m.bMulticast;
  s.bScramble = m.bScramble;
}

// The first session id stays in use for the whole session. A later SETUP that names another one is
// only logged, and one that names none is ignored.
void TakeSetupSession(RM_SESSION_INFO_S& s, const RM_RTSP_MSG_INFO_S& m) {
  if (!s.szSessionId[0]) {
    memcpy(s.szSessionId, m.szSessionId, sizeof s.szSessionId);
  } else if (m.szSessionId[0] && strcmp(s.szSessionId, m.szSessionId) != 0) {
    RM_LOG(3, "SETUP A&V SessionId Conflict, V-A:(%s-%s).", s.szSessionId, m.szSessionId);
  }
}

void TakeAudioSetup(RM_SESSION_INFO_S& s, const RM_RTSP_MSG_INFO_S& m) {
  TakeSetupSession(s, m);
  // The address is still empty when no video SETUP came before, as in an audio-only session; the
  // audio reply then supplies it. When video has already set address and ports, those stay and a
  // difference is only logged.
  if (!s.szSourceAddr[0] || m.usServerPort == 0) {
    memcpy(s.szSourceAddr, m.szSourceAddr, sizeof s.szSourceAddr);
    s.usServerPort = m.usServerPort;
    s.usServerPort2 = m.usServerPort2;
    return;
  }
  if (strcmp(s.szSourceAddr, m.szSourceAddr) != 0)
    RM_LOG(3, "SETUP A&V SourceIP Conflict, V-A:(%s-%s).", s.szSourceAddr, m.szSourceAddr);
  if (s.usServerPort != m.usServerPort)
    RM_LOG(3, "SETUP A&V Server Start Port Conflict, V-A[%u-%u].", s.usServerPort,
           m.usServerPort);
}

// One row per state in which a reply is expected, giving the state that follows each kind of
// answer.
struct ReplyRule {
  int32_t lSent;     // state that awaits the reply
  int32_t lOk;       // after 200
  int32_t lResend;   // after a first 401
  int32_t lError;    // after any other status
  const char* name;  // for the log of a refused authorization
};

// The resend state is the one whose step in ProcessOne sends the request again: a 401 to the audio
// SETUP goes back to SESSION_SETUP_VIDEO_OK, which sends that SETUP. SESSION_OPTION_OK has a row
// as well, because received media can move the session there before the reply to OPTIONS arrives.
const ReplyRule kReplyRules[] = {
    {SESSION_DESCRIBE_SEND, SESSION_DESCRIBE_OK, SESSION_OPEN, SESSION_DESCRIBE_ERROR, "DESCRIBE"},
    {YWR_SESSION_FAST_SEND, YWR_SESSION_FAST_OK, SESSION_OPEN, YWR_SESSION_FAST_ERROR, "FASTPLAY"},
    {SESSION_SETUP_VIDEO_SEND, SESSION_SETUP_VIDEO_OK, SESSION_DESCRIBE_OK,
     SESSION_SETUP_VIDEO_ERROR, "SETUP"},
    {SESSION_SETUP_AUDIO_SEND, SESSION_SETUP_AUDIO_OK, SESSION_SETUP_VIDEO_OK,
     SESSION_SETUP_AUDIO_ERROR, "SETUP"},
    {YWR_SESSION_SETUP_BACKAUDIO_SEND, YWR_SESSION_SETUP_BACKAUDIO_OK, SESSION_SETUP_AUDIO_OK,
     YWR_SESSION_SETUP_BACKAUDIO_ERROR, "SETUP"},
    {SESSION_PLAY_SEND, SESSION_PLAY_OK, SESSION_PLAY_RESEND, SESSION_PLAY_ERROR, "PLAY"},
    {SESSION_OPTION_SEND, SESSION_OPTION_OK, SESSION_PLAY_OK, SESSION_OPTION_ERROR, "OPTIONS"},
    {SESSION_OPTION_OK, SESSION_OPTION_OK, SESSION_PLAY_OK, SESSION_OPTION_ERROR, "OPTIONS"},
    {SESSION_PAUSE_SEND, SESSION_PAUSE_OK, SESSION_PAUSE_RESEND, SESSION_PAUSE_ERROR, "PAUSE"},
};

// Stores what a 200 reply brings. The state passed in is still the waiting one and so tells which
// request was answered; the caller sets the next state afterwards.
void TakeOk(RM_SESSION_S* p, int32_t state, const RM_RTSP_MSG_INFO_S& m) {
  RM_SESSION_INFO_S& s = p->stInfo;
  switch (state) {
    case SESSION_DESCRIBE_SEND:
      TakeControl(s.szVideoCtrl, s.szStreamUrl, m.szVideoCtrl);
      TakeControl(s.szAudioCtrl, s.szStreamUrl, m.szAudioCtrl);
      TakeControl(s.szBackCtrl, s.szStreamUrl, m.szBackCtrl);
      TakeStreamInfo(s, m);
      break;
    case YWR_SESSION_FAST_SEND:
      TakeStreamInfo(s, m);
      memcpy(s.szSessionId, m.szSessionId, sizeof s.szSessionId);
      s.lStreamRank = m.lStreamRank;
      s.bPlayStarted = 1;
      break;
    case SESSION_SETUP_VIDEO_SEND:
      memcpy(s.szSessionId, m.szSessionId, sizeof s.szSessionId);
      memcpy(s.szSourceAddr, m.szSourceAddr, sizeof s.szSourceAddr);
      s.usServerPort = m.usServerPort;
      s.usServerPort2 = m.usServerPort2;
      break;
    case SESSION_SETUP_AUDIO_SEND:
      TakeAudioSetup(s, m);
      break;
    case YWR_SESSION_SETUP_BACKAUDIO_SEND:
      TakeSetupSession(s, m);
      break;
    case SESSION_OPTION_SEND:
    case SESSION_OPTION_OK:
      s.lOptionResends = 0;
      p->stLink.bMediaSinceOption.store(0);
      p->stLink.bMediaOn.store(1);
      break;
    case SESSION_PLAY_SEND:
      s.bPlayStarted = 1;
      p->stLink.bMediaOn.store(1);
      break;
    case SESSION_PAUSE_SEND:
      p->stLink.bMediaOn.store(1);
      break;
    default:
      break;
  }
}

// A 401: answered with credentials once per request; a second one fails the request.
uint32_t OnUnauthorized(RM_SESSION_S* p, const ReplyRule& rule) {
  RM_SESSION_INFO_S& s = p->stInfo;
  int32_t state = p->stLink.lState.load();
  // The flag is cleared by the next reply with another status, so each request gets one retry with
  // credentials and a second 401 in a row ends the session.
  if (s.bAuthResent) {
    RM_LOG(2, "Session[S%03d] %s Reply State[%d], Auth Failed.", p->ulIndex, rule.name, 401);
    CloseAndReport(p, RM_REPORT_AUTH_FAILED);
    return RM_OK;
  }
  s.bAuthNeeded = 1;
  s.bAuthResent = 1;
  s.lReplyStatus = 401;
  int32_t resend = rule.lResend;
  // Without a video SETUP the way back leads through OnDescribed, which passes the session on to
  // the audio SETUP again.
  if (state == SESSION_SETUP_AUDIO_SEND &&
      (s.lStreamType == RM_STREAM_BACKCHANNEL || s.lStreamMode == RM_STREAM_MODE_AUDIO_ONLY))
    resend = SESSION_DESCRIBE_OK;
  bool opening = state == SESSION_DESCRIBE_SEND || state == YWR_SESSION_FAST_SEND;
  if (opening && s.bCallerMode) {
    // The caller computes the responses: the session waits for them.
    s.lResumeState = resend;
  } else {
    SetState(p, resend);
  }
  // Tells ApplyMessage to read the challenge from the message text. It is returned for the first
  // 401 only; a second one has already been dealt with and yields RM_OK.
  return RM_ERR_NEED_AUTH;
}

}  // namespace

// ---- Library-wide ----

bool RM_IsPlaying(int32_t state) {
  return state == SESSION_NO_KEEPALIVE || state == SESSION_OPTION_SEND ||
         state == SESSION_OPTION_OK;
}

// Tells whether a control request may be sent now. The answer holds only as long as the caller
// keeps the session lock, since the main thread changes states under it.
uint32_t RM_ControlState(const RM_SESSION_S* pstSess) {
  int32_t state = pstSess->stLink.lState.load();
  if (state == SESSION_CLOSE) {
    RM_LOG(2, "Session[S%03u] Was Closed.", pstSess->ulIndex);
    return RM_ERR_SESSION_CLOSED;
  }
  if (!RM_IsPlaying(state)) {
    RM_LOG(2, "Session[S%03u] In Process, State:[%d].", pstSess->ulIndex, state);
    return RM_ERR_BUSY;
  }
  return RM_OK;
}

bool RM_IsServerCode(int32_t x) {
  return x == 0 || (x >= 100 && x <= 123) || x == 199 || (x >= 201 && x <= 204) || x == 250 ||
         (x >= 300 && x <= 305) || (x >= 400 && x <= 415) || (x >= 451 && x <= 462) ||
         (x >= 500 && x <= 505) || x == 551;
}

// Text beyond 1023 characters is cut off. Only the file name behind the last slash or backslash is
// passed on.
void RM_EmitLog(RM_LOG_CALLBACK_PF pfnLog, int32_t lLevel, const char* pcFile, int32_t lLine,
                const char* pcFunc, const char* pcFmt, va_list ap) {
  char msg[1024];
  vsnprintf(msg, sizeof msg, pcFmt, ap);
  const char* base = pcFile;
  for (const char* c = pcFile; *c; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  std::string text = RM_Format("(%s) %s", pcFunc, msg);
  // The finished text goes through "%s", so a percent sign in a URL or message is not taken as a
  // format by the callback.
  pfnLog(lLevel, base, lLine, "%s", text.c_str());
}

void RM_WriteLog(int32_t lLevel, const char* pcFile, int32_t lLine, const char* pcFunc,
                 const char* pcFmt, ...) {
  RM_LOG_CALLBACK_PF pfn = g_stRm.pfnLog.load();
  // Tested before any formatting, so a suppressed message costs next to nothing.
  if (!pfn || lLevel > g_stRm.lLogLevel.load()) return;
  va_list ap;
  va_start(ap, pcFmt);
  RM_EmitLog(pfn, lLevel, pcFile, lLine, pcFunc, pcFmt, ap);
  va_end(ap);
}

void RM_SetLogLevel(uint32_t ulLevel) { g_stRm.lLogLevel.store(int32_t(ulLevel)); }

// Fractions are dropped: 5999 ms gives 5 and 6000 ms gives 6, so a difference of two readings can
// be off by almost a second either way.
int64_t RM_Now() { return int64_t(plat::MonoMs() / 1000); }

// Builds the engine in dependency order: callbacks first, so that failures can be logged, then the
// tables and the wake descriptor, and the threads last, since they use all of it. Each failure
// undoes the earlier steps before returning.
uint32_t RM_Init(uint32_t ulCount, RM_LOG_CALLBACK_PF pfnLog, RM_REPORT_PF pfnReport,
                 RM_DATA_CALLBACK_PF pfnMedia) {
  g_stRm.pfnLog.store(pfnLog);
  g_stRm.pfnReport.store(pfnReport);
  g_stRm.pfnMedia.store(pfnMedia);
  uint32_t rc = RM_InitSessionInfo(ulCount);
  if (rc != RM_OK) {
    RM_LOG(1, "Init Session Info Failed, Error:[%u].", rc);
    FreeTables();
    return rc;
  }
  rc = RM_InitRtspMsgQueue(ulCount);
  if (rc != RM_OK) {
    RM_LOG(1, "Init RTSP Msg Buffer Failed, Error:[%u].", rc);
    FreeTables();
    return rc;
  }
  g_stRm.iRecvWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_stRm.iRecvWake < 0) {
    RM_LOG(1, "Create Receive Wake Failed, Error:[%d].", errno);
    FreeTables();
    return RM_ERR_EVENT_CREATE;
  }
  g_stRm.ulNextSpare = 0;
  // Set before the threads start, because each loop tests its flag first and would otherwise end
  // at once.
  g_stRm.bRecvRun = true;
  g_stRm.bMainRun = true;
  g_stRm.hRecv = YWR_CreateThread(RM_ClientRcvProc);
  if (!g_stRm.hRecv) {
    RM_LOG(1, "Create Thread Rcv Client Failed.");
    g_stRm.bRecvRun = false;
    g_stRm.bMainRun = false;
    FreeTables();
    return RM_ERR_THREAD_CREATE;
  }
  g_stRm.hMain = YWR_CreateThread(RM_MainProc);
  if (!g_stRm.hMain) {
    RM_LOG(1, "Create RM MainProc Thread Failed.");
    g_stRm.bRecvRun = false;
    g_stRm.bMainRun = false;
    // The receive thread is already running on the tables, so it has to be joined before they are
    // freed.
    YWR_CloseTread(g_stRm.hRecv);
    FreeTables();
    return RM_ERR_THREAD_CREATE;
  }
  return RM_OK;
}

// Stops both threads before touching the sessions. The event ends the main thread's wait early;
// the receive thread leaves when its current poll returns. Only then are open sessions closed,
// with a TEARDOWN for those in OPTIONS mode, and the tables freed.
void RM_Cleanup() {
  g_stRm.bRecvRun = false;
  g_stRm.bMainRun = false;
  if (g_stRm.poRingEvent) g_stRm.poRingEvent->Set();
  YWR_CloseTread(g_stRm.hRecv);
  YWR_CloseTread(g_stRm.hMain);
  for (uint32_t i = 0; i < g_stRm.ulCount; ++i) {
    RM_SESSION_S* p = &g_stRm.pstSessions[i];
    plat::LockGuard lock(p->oLock);
    if (p->stLink.lState.load() == SESSION_CLOSE) continue;
    if (p->stInfo.lKeepAliveMode == RM_KEEPALIVE_OPTIONS) RM_MsgTeardown(p);
    RM_CloseSession(p);
  }
  // RM_CloseSocket only queued the descriptors, and the receive thread that normally closes them
  // is gone.
  CloseDeferredSockets();
  FreeTables();
}

uint32_t RM_SessionCount() { return g_stRm.ulCount; }

RM_SESSION_S* RM_GetSession(uint32_t ulSession) {
  return ulSession < g_stRm.ulCount ? &g_stRm.pstSessions[ulSession] : nullptr;
}

// Hands out a record that is both closed and unreserved. The reservation covers the time until the
// new session leaves SESSION_CLOSE, when the state alone would still show it as spare. With 4
// records and ulNextSpare at 3, the order tried is 3, 0, 1, 2. A count of 0 skips the loop, so the
// modulo never divides by zero.
uint32_t RM_GetSpareSessionNo(uint32_t* pulSession) {
  std::lock_guard<std::mutex> spare(g_stRm.oSpareLock);
  for (uint32_t k = 0; k < g_stRm.ulCount; ++k) {
    uint32_t i = (g_stRm.ulNextSpare + k) % g_stRm.ulCount;
    RM_SESSION_S* p = &g_stRm.pstSessions[i];
    if (p->bReserved || p->stLink.lState.load() != SESSION_CLOSE) continue;
    // The order of the locks is oSpareLock first, then the session's oLock.
    plat::LockGuard lock(p->oLock);
    p->stInfo = RM_SESSION_INFO_S{};
    p->stInfo.lSessionNo = int32_t(i);
    p->bReserved = true;
    g_stRm.ulNextSpare = (i + 1) % g_stRm.ulCount;
    *pulSession = i;
    return RM_OK;
  }
  RM_LOG(2, "Can't Find Spare Session For New Rtsp.");
  return RM_ERR_NO_SPARE_SESSION;
}

// Claims one particular record, and false means that somebody already holds it. Unlike the search
// above, it neither checks the state nor resets the session's settings.
bool RM_ReserveSession(uint32_t ulSession) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return false;
  std::lock_guard<std::mutex> spare(g_stRm.oSpareLock);
  if (p->bReserved) return false;
  p->bReserved = true;
  return true;
}

void RM_ReleaseSpare(uint32_t ulSession) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return;
  std::lock_guard<std::mutex> spare(g_stRm.oSpareLock);
  p->bReserved = false;
}

// Closes without a TEARDOWN and without a report to the host. The reservation stays until
// RM_ReleaseSpare.
uint32_t RM_DestroySocket(uint32_t ulSession) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  RM_CloseSession(p);
  return RM_OK;
}

void RM_CloseSocket(RM_SESSION_S* pstSess) {
  // The exchange hands the descriptor to one caller only; a second call gets -1 and returns, so
  // nothing is closed twice.
  int fd = pstSess->stLink.iSocket.exchange(-1);
  if (fd < 0) return;
  // The shutdown ends the connection now, while the close is left to the receive thread. Closing
  // here would free the number while poll may still be watching it, and a new socket could receive
  // the same one.
  plat::ShutdownSocket(fd);
  std::lock_guard<std::mutex> lk(g_stRm.oCloseLock);
  size_t n = g_stRm.aiClosing.size();
  g_stRm.aiClosing.resize(n + 1);
  g_stRm.aiClosing[n] = fd;
}

// Appends the text behind bytes still waiting, which keeps requests in order, and sends what fits.
// A return of 0 can therefore mean that part is still queued; the receive thread sends the rest
// once it sees bOutPending and the socket has room.
int RM_QueueSend(RM_SESSION_S* pstSess, int iSocket, std::string_view text) {
  RM_SESSION_LINK_S& link = pstSess->stLink;
  std::lock_guard<std::mutex> lk(link.oOutLock);
  uint32_t gen = link.ulGen.load();
  if (link.ulOutGen != gen) {
    // Bytes left for an earlier connection of the record.
    link.strOut.clear();
    link.ulOutGen = gen;
  }
  // With 60000 bytes waiting, another 6000 make 66000, over the limit of 65536. The whole queue is
  // then dropped and ENOBUFS returned.
  if (link.strOut.size() + text.size() > kOutMaxLen) {
    link.strOut.clear();
    link.bOutPending.store(false);
    return ENOBUFS;
  }
  link.strOut.append(text);
  return SendPendingLocked(link, iSocket);
}

// The state changes last, so the record can be found as spare only after its socket has been taken
// from it. The session's settings stay readable until the record is handed out again.
void RM_CloseSession(RM_SESSION_S* pstSess) {
  RM_CloseSocket(pstSess);
  pstSess->stLink.lState.store(SESSION_CLOSE);
}

// Skips 0 on wrap-around: 4294967295 is followed by 1.
uint32_t RM_CSeqAfter(uint32_t c) { return c + 1 == 0 ? 1 : c + 1; }

uint32_t RM_NextCSeq() {
  std::lock_guard<std::mutex> lk(g_stRm.oCSeqLock);
  g_stRm.ulCSeq = RM_CSeqAfter(g_stRm.ulCSeq);
  return g_stRm.ulCSeq;
}

// Lock-free for one writer and one reader: the writer alone moves ulWrite and the reader alone
// moves ulRead. A second thread writing at the same time would need a lock around this.
uint32_t RM_RingPut(RM_MSG_RING_S& ring, uint32_t ulSession, uint32_t ulGen, const char* pcText,
                    size_t ulLen) {
  // A text of exactly RM_MSG_SLOT_LEN bytes is refused as well, because the terminating zero needs
  // the last place.
  if (ulLen >= RM_MSG_SLOT_LEN) {
    RM_LOG(2, "Failed, Msg Size[%zu] Exceed Max Buf Len:[%zu].", ulLen, RM_MSG_SLOT_LEN);
    return RM_ERR_TOO_LONG;
  }
  uint32_t write = ring.ulWrite.load(std::memory_order_relaxed);
  uint32_t next = (write + 1) % ring.ulSlots;
  // One slot always stays empty, since equal indexes mean an empty ring. With 6 slots, read at 0
  // and write at 5, the next index is 0 and the ring is full with 5 messages.
  if (next == ring.ulRead.load(std::memory_order_acquire)) {
    RM_LOG(2, "Failed, Rtsp Msg Buf Full.");
    return RM_ERR_QUEUE_FULL;
  }
  RM_RING_SLOT_S& slot = ring.pstSlots[write];
  slot.ulSession = ulSession;
  slot.ulGen = ulGen;
  slot.ulLen = uint32_t(ulLen);
  memcpy(slot.acText, pcText, ulLen);
  slot.acText[ulLen] = '\0';
  // The release store publishes the slot: a reader that sees the new index also sees the complete
  // message written before it.
  ring.ulWrite.store(next, std::memory_order_release);
  return RM_OK;
}

// Copies the oldest message out, or returns false when there is none.
bool RM_RingTake(RM_MSG_RING_S& ring, RM_RING_SLOT_S& out) {
  uint32_t read = ring.ulRead.load(std::memory_order_relaxed);
  if (read == ring.ulWrite.load(std::memory_order_acquire)) return false;
  const RM_RING_SLOT_S& slot = ring.pstSlots[read];
  out.ulSession = slot.ulSession;
  out.ulGen = slot.ulGen;
  out.ulLen = slot.ulLen;
  memcpy(out.acText, slot.acText, slot.ulLen + 1);
  // Moved only after the copy, because from here on the writer may fill the slot again.
  ring.ulRead.store((read + 1) % ring.ulSlots, std::memory_order_release);
  return true;
}

// Queues a message and wakes the main thread. The generation travels along so that ApplyMessage
// can drop it if the connection has been replaced by then.
uint32_t RM_AddRtspMsg(uint32_t ulSession, uint32_t ulGen, const char* pcText, size_t ulLen) {
  uint32_t rc = RM_RingPut(g_stRm.stRing, ulSession, ulGen, pcText, ulLen);
  if (rc == RM_OK) g_stRm.poRingEvent->Set();
  return rc;
}

void RM_WakeMain() {
  if (g_stRm.poRingEvent) g_stRm.poRingEvent->Set();
}

void RM_WakeRecv() {
  uint64_t one = 1;
  // EAGAIN means that the eventfd counter is at its limit. A wake is then already waiting to be
  // read, so nothing is lost.
  if (g_stRm.iRecvWake >= 0 && write(g_stRm.iRecvWake, &one, sizeof one) < 0 && errno != EAGAIN)
    RM_LOG(2, "Wake Receive Failed, Error:[%d].", errno);
}

void RM_Report(uint32_t ulSession, int32_t lReport) {
  RM_REPORT_PF pfn = g_stRm.pfnReport.load();
  if (pfn) pfn(ulSession, lReport);
}

RM_DATA_CALLBACK_PF RM_LibraryMediaFn() { return g_stRm.pfnMedia.load(); }

RM_LOG_CALLBACK_PF RM_LibraryLogFn() { return g_stRm.pfnLog.load(); }

uint32_t RM_GetLocalAddressTo(const char* pcRemote, char* pcOut, size_t size) {
  if (!pcRemote || !pcOut) return RM_ERR_NULL_PARAM;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(RM_DEFAULT_PORT);
  // The wildcard address names no host to route to, so loopback stands in for it.
  const char* remote = strcmp(pcRemote, "0.0.0.0") == 0 ? "127.0.0.1" : pcRemote;
  if (inet_pton(AF_INET, remote, &to.sin_addr) != 1) return RM_ERR_INET_PTON;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return RM_ERR_SOCKET;
  // Connecting a datagram socket sends nothing: it only picks the route and its address.
  uint32_t rc = RM_OK;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    rc = RM_ERR_CONNECT;
  else if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
    rc = RM_ERR_LOCAL_ADDR;
  else if (!inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) || local.sin_addr.s_addr == 0)
    rc = RM_ERR_URL_ADDRESS;
  else if (!RM_CopyField(pcOut, size, text))
    rc = RM_ERR_URL_ADDRESS;
  close(fd);
  return rc;
}

uint32_t RM_GetLocalIPForRemote(const char* pcRemote, char* pcLocalIP) {
  if (!pcRemote || !pcLocalIP) return RM_ERR_NULL_PARAM;
  // The caller's buffer must have room for 64 bytes.
  return RM_GetLocalAddressTo(pcRemote, pcLocalIP, 64);
}

// Tries to bind the port on all local IPv4 addresses and lets go of it at once. The answer
// describes that moment only; another socket can take the port before the caller does.
uint32_t RM_IsPortFree(bool bTcp, uint16_t usPort) {
  int fd = socket(AF_INET, (bTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return RM_ERR_SOCKET;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(usPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // No SO_REUSEADDR: any socket still on the port makes the bind fail.
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free ? RM_OK : RM_ERR_PORT_IN_USE;
}

uint32_t RM_IsUdpPortFree(uint16_t usPort) { return RM_IsPortFree(false, usPort); }

// Steps each session once, holding one session lock at a time.
uint32_t RM_ProcessSession() {
  for (uint32_t i = 0; i < g_stRm.ulCount; ++i) {
    RM_SESSION_S* p = &g_stRm.pstSessions[i];
    plat::LockGuard lock(p->oLock);
    ProcessOne(p);
  }
  return RM_OK;
}

uint32_t RM_ProcessReplyMsg(uint32_t ulSession, const RM_RTSP_MSG_INFO_S& msg) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  RM_SESSION_INFO_S& s = p->stInfo;
  // Checked before the clock is restarted, so a late reply to an earlier request does not lengthen
  // the wait for the current one. A reply without a CSeq is accepted.
  if (msg.bHasCSeq && msg.ulCSeq != s.ulAwaitCSeq) {
    RM_LOG(3, "Invalid Cseq:[%u].", msg.ulCSeq);
    return RM_ERR_INVALID_SESSION;
  }
  s.llStateTime = RM_Now();
  int32_t state = p->stLink.lState.load();
  if (state == SESSION_NO_KEEPALIVE) {
    RM_LOG(4, "Session[S%03d] Shouldn't Be Any Replay Msg For NoKeepAlive.", ulSession);
    return RM_OK;
  }
  for (const ReplyRule& rule : kReplyRules) {
    if (rule.lSent != state) continue;
    if (msg.lStatus == 200) {
      s.bAuthResent = 0;
      // A reply that names no time-out leaves the value from an earlier one in force.
      if (msg.ulTimeout) s.ulServerTimeout = msg.ulTimeout;
      TakeOk(p, state, msg);
      SetState(p, rule.lOk);
      return RM_OK;
    }
    // Comes before bAuthResent is cleared below, as OnUnauthorized needs the flag to recognise a
    // second refusal.
    if (msg.lStatus == 401) return OnUnauthorized(p, rule);
    s.bAuthResent = 0;
    s.lReplyStatus = msg.lStatus;
    s.lServerErr = msg.lServerErr;
    if (state == SESSION_SETUP_VIDEO_SEND)
      memcpy(s.szSessionId, msg.szSessionId, sizeof s.szSessionId);
    SetState(p, rule.lError);
    return RM_OK;
  }
  RM_LOG(4, "Session[S%03d] Un-process State:[%d].", ulSession, state);
  return RM_OK;
}

// Handles a server announcement, which must carry the session's own id. Codes 2004 and 2005 only
// set a state, and ProcessOne then closes and reports; 2001 to 2003 report at once and leave the
// session open.
uint32_t RM_ProcessRequestMsg(uint32_t ulSession, const RM_RTSP_MSG_INFO_S& msg) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  RM_SESSION_INFO_S& s = p->stInfo;
  if (strncmp(s.szSessionId, msg.szSessionId, sizeof s.szSessionId) != 0)
    return RM_ERR_INVALID_SESSION;
  switch (msg.lQuitCode) {
    case 2001:
      RM_LOG(2, "Session[S%03d], Internal Error Quit:[%d].", ulSession, msg.lQuitCode);
      RM_Report(ulSession, RM_REPORT_ERROR);
      break;
    case 2002:
      RM_LOG(4, "Session[S%03d], Video Play End:Report&Pause.", ulSession);
      RM_Report(ulSession, RM_REPORT_PLAY_END);
      break;
    case 2003:
      memcpy(s.astPayload, msg.astPayload, sizeof s.astPayload);
      RM_LOG(4, "Session[S%03d], Internal Info Update:[%d].", ulSession, msg.lQuitCode);
      RM_Report(ulSession, RM_REPORT_UPDATE);
      break;
    case 2004:
      RM_LOG(4, "Session[S%03d], Play Complete:Third Control Close.", ulSession);
      SetState(p, SESSION_THIRD_STOP);
      RM_WakeMain();
      break;
    case 2005:
      RM_LOG(4, "Session[S%03d], Play Failed: Device Slept.", ulSession);
      SetState(p, SESSION_DEVICE_SLEPT);
      RM_WakeMain();
      break;
    default:
      break;
  }
  // Tested independently of the quit code, so one message can lead to both a quit report and a
  // download report.
  if (msg.lEventType == 1) {
    RM_LOG(4, "Sesseion[S%03d], Stream Download Over:[%d].", ulSession, msg.lEventType);
    RM_Report(ulSession, RM_REPORT_DOWNLOAD_OVER);
  } else {
    RM_LOG(3, "ProcessRequestMsg, Unknow Announce EventType:[%d].", msg.lEventType);
  }
  return RM_OK;
}

// Entries keep their index: if only the second payload is known, astOut[1] is filled, astOut[0] is
// left untouched and the count is 1. The count alone therefore does not tell which entry is valid.
uint32_t RM_GetPayloadType(uint32_t ulSession, RM_PAYLOAD_TYPE_S astOut[2], uint32_t* pulCount) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  if (p->stLink.lState.load() == SESSION_CLOSE) {
    RM_LOG(3, "Session[S%03d] Was Closed.", ulSession);
    return RM_ERR_SESSION_CLOSED;
  }
  uint32_t count = 0;
  for (int i = 0; i < 2; ++i) {
    if (p->stInfo.astPayload[i].lCode == RM_PAYLOAD_NONE) continue;
    astOut[i] = p->stInfo.astPayload[i];
    ++count;
  }
  *pulCount = count;
  return RM_OK;
}

// Works on a closed session too, returning the values last stored until the record is handed out
// again.
uint32_t RM_GetAudioInfo(uint32_t ulSession, RM_AUDIO_INFO_S* pstOut) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  *pstOut = p->stInfo.stAudioInfo;
  return RM_OK;
}

int32_t RM_IsSupportScrambling(uint32_t ulSession) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return 0;
  plat::LockGuard lock(p->oLock);
  return p->stLink.lState.load() == SESSION_CLOSE ? 0 : p->stInfo.bScramble;
}

// Needs the address and both ports; if one is missing, the outputs are left untouched. pcSource
// must be at least as large as szSourceAddr, which is copied whole.
uint32_t RM_GetPortWithIP(uint32_t ulSession, uint16_t* pusRtp, uint16_t* pusRtcp, char* pcSource) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  const RM_SESSION_INFO_S& s = p->stInfo;
  if (!s.szSourceAddr[0] || s.usServerPort == 0 || s.usServerPort2 == 0) return RM_ERR_NO_PORT_INFO;
  *pusRtp = s.usServerPort;
  *pusRtcp = s.usServerPort2;
  memcpy(pcSource, s.szSourceAddr, sizeof s.szSourceAddr);
  return RM_OK;
}

// The multicast counterpart, with a single port. pcAddr must hold the full size of szMultiAddr.
uint32_t RM_GetMultiPortWithIP(uint32_t ulSession, uint16_t* pusPort, char* pcAddr) {
  RM_SESSION_S* p = RM_GetSession(ulSession);
  if (!p) return RM_ERR_INVALID_SESSION;
  plat::LockGuard lock(p->oLock);
  const RM_SESSION_INFO_S& s = p->stInfo;
  if (!s.szMultiAddr[0] || s.usMultiPort == 0) return RM_ERR_NO_PORT_INFO;
  *pusPort = s.usMultiPort;
  memcpy(pcAddr, s.szMultiAddr, sizeof s.szMultiAddr);
  return RM_OK;
}
