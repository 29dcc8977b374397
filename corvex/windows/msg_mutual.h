// The message channel with the recorder: a TCP connection over which the window announces the
// page's user (book notify), proves every 30 s that it is alive (keep-alive), asks for the play
// status of playback tasks every 900 ms, and receives the recorder's messages, which the window
// turns into page events 100 to 108. Beside it, CProcessReport reports play times that the
// program reads from the player itself (event 105 every 950 ms) and runs the window's record-disk
// timer.
//
// Wire format: a 36-byte header (magic 0xBCBC, command, status, sequence, body length, byte
// order) and a list of type-length-value elements. Everything is written and read with explicit
// byte order, never by casting the buffer.
//
// Threads: the window's message thread calls receiveMsg and reconnect; the keep-alive and task
// timers run on the window timer thread and send on the same socket. The socket is used, closed
// and made again only under the channel lock, so no timer ever sends on a closed or reused fd.
// Timers are cancelled (waiting for a running callback) before anything they use is freed.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZQPlayer.h"
#include "platform/timer.h"

class CPlayerDlg;

// The timer thread of the windows' channels, play-status reports and disk checks.
plat::TimerService& WindowTimers();

constexpr size_t kMsgHeadLen = 36;
constexpr size_t kMsgRecvBufLen = 10240;
// A message must fit in the receive buffer; a longer body length is taken as garbage.
constexpr uint32_t kMsgMaxBody = kMsgRecvBufLen - kMsgHeadLen;
constexpr size_t kMsgUserLen = 20;  // the user name field, its terminator included

enum MSG_CMD_E : uint16_t {
  MSG_CMD_KEEP_LIVE = 2,
  MSG_CMD_BOOK_NOTIFY = 3,
  MSG_CMD_DEV_STATUS = 5,
  MSG_CMD_MOTION_ALARM = 7,
  MSG_CMD_EXCEPTION = 106,
  MSG_CMD_VIDEO_ENCODE = 109,
  MSG_CMD_PLAY_STATUS = 206,
  MSG_CMD_EXCEPTION_2 = 207,
};

// Periods of the channel. Tests shorten them; a channel takes them when it is made.
struct MsgTimings {
  uint32_t ulKeepLiveMs = 30000;  // keep-alive period
  uint32_t ulSilenceMs = 40000;   // silence after which the channel connects again
  uint32_t ulTaskMs = 900;        // play-status request period
  uint32_t ulRetryWaitMs = 5000;  // wait after a reconnect that failed
  uint32_t ulPollMs = 100;        // longest wait for data in one receive call
};
void SetMsgTimings(const MsgTimings& stTimings);
MsgTimings GetMsgTimings();

// Cuts the whole messages off the front of the bytes received so far, each 36 bytes plus its
// header's body length, and hands each to fnMsg; an incomplete message stays for the next read.
// A buffer that does not start with the magic, or whose body length cannot fit the receive
// buffer, is dropped whole (logged): false then.
bool CutMessages(std::vector<uint8_t>& vecBuf, const std::function<void(const uint8_t*, size_t)>& fnMsg);

// One 84-byte (task 0 and bTask false) or 92-byte packet of the channel: header with the command
// and the body length, the user element (name, the local IPv4 address in network order), and
// for play-status requests the task element. Sequence number and login id are stamped at send.
std::vector<uint8_t> BuildMsgPacket(uint16_t usCmd, const uint8_t aucUser[kMsgUserLen], uint32_t ulLocalAddr,
                                    bool bTask, uint32_t ulTaskNo);

// Periodic tasks by number, each a record with its timer. A task is taken out under the lock and
// its timer cancelled, waiting for a running callback, before its record is freed.
template <class T>
class TimedTasks {
 public:
  ~TimedTasks() { EndAll(); }
  std::mutex& Lock() { return m_oLock; }
  // With the lock held.
  bool InUse(uint32_t ulTaskNo) const { return m_mapTasks.count(ulTaskNo) != 0; }
  void Put(uint32_t ulTaskNo, std::unique_ptr<T> pTask) { m_mapTasks[ulTaskNo] = std::move(pTask); }
  // Ends one task: false when there is none of the number.
  bool End(uint32_t ulTaskNo) {
    std::unique_ptr<T> pTask;
    {
      std::lock_guard<std::mutex> lk(m_oLock);
      auto it = m_mapTasks.find(ulTaskNo);
      if (it == m_mapTasks.end()) return false;
      pTask = std::move(it->second);
      m_mapTasks.erase(it);
    }
    WindowTimers().Cancel(pTask->ulTimerId);
    return true;
  }
  void EndAll() {
    std::map<uint32_t, std::unique_ptr<T>> mapTasks;
    {
      std::lock_guard<std::mutex> lk(m_oLock);
      mapTasks.swap(m_mapTasks);
    }
    for (auto& it : mapTasks) WindowTimers().Cancel(it.second->ulTimerId);
  }

 private:
  std::mutex m_oLock;
  std::map<uint32_t, std::unique_ptr<T>> m_mapTasks;
};

class CIMsg {
 public:
  virtual ~CIMsg() = default;
  virtual void setLoginId(uint32_t ulLoginId) = 0;
  virtual int32_t setLocalAddr(const std::string& strIp, int32_t lPort) = 0;
  virtual int32_t setRemoteAddr(const std::string& strIp, int32_t lPort) = 0;
  virtual int32_t openMsg() = 0;
  virtual int32_t closeMsg() = 0;
  virtual int32_t receiveMsg(uint8_t* pBuf, uint32_t& ulLen) = 0;
  virtual bool getKeepLive() = 0;
  virtual void resetKeepLive() = 0;
  virtual int32_t getVodStatusBegin(uint32_t ulTaskNo) = 0;
  virtual int32_t getVodStatusEnd(uint32_t ulTaskNo) = 0;
  virtual int32_t reconnect() = 0;
};

class CMsgMutualTcp : public CIMsg {
 public:
  CMsgMutualTcp(const std::string& strUser, uint32_t ulLoginId);
  ~CMsgMutualTcp() override;
  CMsgMutualTcp(const CMsgMutualTcp&) = delete;
  CMsgMutualTcp& operator=(const CMsgMutualTcp&) = delete;

  void setLoginId(uint32_t ulLoginId) override;
  // 0, or 2 for an address that is not IPv4 or a port outside 0-65535.
  int32_t setLocalAddr(const std::string& strIp, int32_t lPort) override;
  int32_t setRemoteAddr(const std::string& strIp, int32_t lPort) override;
  // Makes the socket: 0, 1 or 2 (as createSocket).
  int32_t openMsg() override;
  // Cancels every timer, closes the socket and clears addresses and counters: 0.
  int32_t closeMsg() override;
  // One pass of the message thread: 0 with ulLen bytes received into pBuf (at most ulLen), 6
  // while a connect is pending, 1 for no message.
  int32_t receiveMsg(uint8_t* pBuf, uint32_t& ulLen) override;
  bool getKeepLive() override;
  void resetKeepLive() override;
  // 0; 2 no socket or the task runs; 3 no memory; 1 the timer cannot start.
  int32_t getVodStatusBegin(uint32_t ulTaskNo) override;
  // 0; 2 unknown task.
  int32_t getVodStatusEnd(uint32_t ulTaskNo) override;
  int32_t reconnect() override;

  // Ends the channel's waits (the wait after a failed reconnect, a pending poll) at once, and
  // every later one: the message thread then stops without delay.
  void interrupt();

 private:
  struct VodTask {
    std::vector<uint8_t> vecPacket;
    uint32_t ulTimerId = 0;
  };
  int32_t createSocket();
  int32_t connectServer();
  // Sends the packet whole under the channel lock: 0, 2 (no buffer, socket or address) or errno.
  int32_t sendData(const uint8_t* pData, size_t ulLen);
  // Stamps the next sequence number and the login id into a copy of the packet and sends it.
  int32_t SendStamped(const std::vector<uint8_t>& vecPacket);
  uint32_t NextSeq();
  int32_t StartKeepLive();
  void KeepLiveTick();
  void SendBookNotify();
  // After silence or a closed connection: connects again, or waits before the next try.
  void Recover();
  void WaitMs(uint32_t ulMs);

  const MsgTimings m_stTimings;
  uint8_t m_aucUser[kMsgUserLen] = {};
  bool m_bUserFits = false;

  std::mutex m_oLock;  // the channel lock: socket, login id, addresses
  uint32_t m_ulLoginId = 0;
  sockaddr_in m_stLocal{};
  sockaddr_in m_stRemote{};
  int m_fd = -1;

  uint32_t m_ulKeepTimer = 0;  // message thread and closeMsg only
  uint64_t m_ullSilentSince = 0;
  std::atomic<bool> m_bLinkUp{true};
  bool m_bReCreate = true;
  bool m_bConnected = false;
  uint32_t m_ulTryConnectCnt = 0;
  std::atomic<uint32_t> m_ulKeepFail{0};
  std::vector<uint8_t> m_vecKeepLive;

  TimedTasks<VodTask> m_oTasks;

  std::mutex m_oSeqLock;
  int32_t m_lSeq = -1;

  std::mutex m_oWaitLock;
  std::condition_variable m_oWaitCv;
  bool m_bInterrupted = false;
};

// Play-status reports of the program itself: per task, the play times of the task's player
// ports are read every 950 ms and the first one that moved is posted as event 105; and the
// window's record-disk timer.
class CProcessReport {
 public:
  CProcessReport() = default;
  CProcessReport(const CProcessReport&) = delete;
  CProcessReport& operator=(const CProcessReport&) = delete;

  // 0; 2 the task runs; 3 no memory; 1 the timer cannot start.
  int32_t getVodStatusBegin_V2(const std::vector<uint32_t>& vecPorts, uint32_t ulTaskNo, CPlayerDlg* pDlg);
  // 0; 2 unknown task.
  int32_t getVodStatusEnd_V2(uint32_t ulTaskNo);
  // The window's 3000 ms record-disk timer: 0, or 1 when it cannot start.
  int32_t SetTimeEvent(CPlayerDlg* pDlg, uint32_t* pulTimerId);
  void CancelTimeEvent(uint32_t* pulTimerId);

  // The text of event 105 for the task when a port's play time moved since the last report
  // (the first such port decides; all old times take the new ones): empty when none moved or
  // the time is 0. A time above 2,500,000,000 is NTP and made Unix.
  static std::string ReportText(uint32_t ulTaskNo, std::vector<PLAYER_PLAY_TIME_S>& vecOld,
                                const std::vector<PLAYER_PLAY_TIME_S>& vecNew);

 private:
  struct ReportTask {
    std::vector<PLAYER_PLAY_TIME_S> vecOld, vecNew;
    uint32_t ulTaskNo = 0;
    CPlayerDlg* pDlg = nullptr;
    uint32_t ulTimerId = 0;
  };
  static void Report(ReportTask& stTask);

  TimedTasks<ReportTask> m_oTasks;
};
