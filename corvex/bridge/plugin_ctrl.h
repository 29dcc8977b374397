// Page connections: one CPluginCtrl per WebSocket connection with its own thread, the
// request envelope, command dispatch by the hash of the command name, replies and page events.
#pragma once
#include <cjson/cJSON.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/page_json.h"
#include "bridge/websocket.h"
#include "windows/page_event.h"
#include "windows/page_sink.h"

namespace plat {
struct ThreadHandle;
}
class CPlayerDlg;
class CConnectionList;

// The event's JSON text, or "" when nothing is to be sent (a missing record).
std::string BuildPageEvent(const void* pRecord, const std::string& strUuid, int32_t lMsgType);

// The 31-bit key of a command name: h = h * 131 + signed byte, modulo 2^32, & 0x7FFFFFFF.
uint32_t PageCommandKey(const char* pszName);

class CPluginCtrl : public CPageSink {
 public:
  static constexpr size_t kRecvBuffer = 0x100000;
  static constexpr size_t kMaxPlayerDlg = 4;

  explicit CPluginCtrl(CConnectionList* pList = nullptr);
  ~CPluginCtrl() override;
  CPluginCtrl(const CPluginCtrl&) = delete;
  CPluginCtrl& operator=(const CPluginCtrl&) = delete;

  // Takes the connected socket and starts the connection thread. With a policy, the thread
  // first reads and answers the opening handshake.
  bool Start(int fd, std::shared_ptr<const COriginPolicy> pPolicy = nullptr, WsTimeouts stTimeouts = {});
  // Asks the connection to end and waits for its thread: the page's data ends, the command
  // that runs still gets its reply, then the windows are torn down and the socket closed.
  void Stop();
  bool Ended() const { return m_bEnded.load(); }

  // One request text to one reply.
  void ParseAndInvoke(const std::string& strText);
  // Builds and sends one event (from any thread).
  void PostMsgToWeb(const void* pRecord, const std::string& strUuid, int32_t lMsgType) override;
  // Sends one text frame; false when the connection is gone.
  bool SendText(const std::string& strText);

  // The connection's player windows; changed only under the connection-list lock.
  CPlayerDlg* FindDlg(const std::string& strUuid) const;
  size_t DlgCount() const { return m_mapPlayerDlg.size(); }
  void AddDlg(const std::string& strUuid, std::shared_ptr<CPlayerDlg> pDlg) { m_mapPlayerDlg[strUuid] = std::move(pDlg); }
  // The window leaves the map; the caller tears it down (Destroy) outside the lock.
  std::shared_ptr<CPlayerDlg> RemoveDlg(const std::string& strUuid);
  // Takes the connection-list lock itself.
  std::vector<std::string> DlgUuids() override;
  std::recursive_mutex& ListLock();

 private:
  void InfoThread();
  // Runs what the first ulHave bytes of buf hold and keeps a partial frame at its start (its
  // length in ulKept): false when the page broke the protocol (the close frame is sent).
  bool DecodeReceived(std::vector<uint8_t>& buf, size_t ulHave, size_t& ulKept);
  bool RecvParamCheck(const cJSON* pReq, CPlayerDlg*& pDlg);
  void OnMessage(uint8_t ucOpcode, std::string& strPayload);
  void DeleteAllDlgs();

  std::atomic<uint32_t> m_ulRunning{1};
  std::atomic<bool> m_bEnded{false};
  plat::ThreadHandle* m_hThread = nullptr;
  std::map<std::string, std::shared_ptr<CPlayerDlg>> m_mapPlayerDlg;
  std::shared_ptr<CWsSocket> m_pSocket;
  std::shared_ptr<const COriginPolicy> m_pPolicy;
  WsTimeouts m_stTimeouts;
  CConnectionList* m_pList;
  std::recursive_mutex m_oOwnLock;  // stands in for the list lock when there is no list
  WsFrameState m_stFrame;
};

// The page connections of the program (at most 32) and the connection-list lock that guards
// every connection's player-window map.
class CConnectionList {
 public:
  CConnectionList() = default;
  ~CConnectionList() { CloseAll(); }
  std::recursive_mutex& Lock() { return m_oLock; }
  size_t Count();
  // Starts a connection on the socket (with a policy, its handshake comes first, on its own
  // thread); false, with the socket closed before any answer, when 32 are open already.
  bool Accept(int fd, std::shared_ptr<const COriginPolicy> pPolicy = nullptr,
              WsTimeouts stTimeouts = {});
  // Joins and deletes the connections whose thread has ended.
  void ReapEnded();
  // Ends every connection and waits for each.
  void CloseAll();
  // Called (on the connection's thread, as its last step) when a connection has ended.
  void SetEndedHook(std::function<void()> fnHook);
  void OnEnded();
  template <class F>
  void ForEach(F&& f) {
    std::lock_guard<std::recursive_mutex> lk(m_oLock);
    for (auto& c : m_vecConns) f(*c);
  }

 private:
  std::recursive_mutex m_oLock;
  std::vector<std::unique_ptr<CPluginCtrl>> m_vecConns;
  std::mutex m_oHookLock;
  std::function<void()> m_fnEnded;
};

// The listening side: the first free port of the range, the accept loop on its own thread.
class CPageServer {
 public:
  CPageServer(COriginPolicy oPolicy, CConnectionList& oList, WsTimeouts stTimeouts = {})
      : m_pPolicy(std::make_shared<const COriginPolicy>(std::move(oPolicy))),
        m_oList(oList),
        m_stTimeouts(stTimeouts) {}
  ~CPageServer() { Stop(); }
  // Listens on the first port of first..first+4 that is free; false when none is.
  bool Listen(int lFirstPort = kWsPortFirst);
  int Port() const { return m_lPort; }
  // Accepts connections until the listening socket dies (or Stop); false for a dead socket.
  bool RunListenLoop();
  // Runs the loop on its own thread; onDead is called when the listening socket dies.
  void Start(std::function<void()> fnOnDead = {});
  void Stop();

 private:
  std::shared_ptr<const COriginPolicy> m_pPolicy;
  CConnectionList& m_oList;
  WsTimeouts m_stTimeouts;
  int m_lListenFd = -1;
  int m_lPort = 0;
  std::atomic<bool> m_bStopping{false};
  plat::ThreadHandle* m_hThread = nullptr;
};

// The command table's own part: dispatch of one checked request. Defined with the table.
struct PageCommandContext {
  CPluginCtrl* pCtrl;
  CPlayerDlg* pDlg;       // the command's player window, or null
  const cJSON* pData;
  cJSON* pReplyData;      // filled by commands that return values
  std::string strCmd;
};
// Runs the command named by strCmd: its reply code (2 for an unknown command or bad keys).
uint32_t DispatchPageCommand(PageCommandContext& ctx, bool& bHasReplyData);
// Every command name of the table, in table order.
std::vector<std::string> PageCommandNames();
// The keys a command reads, in table order, each with its JSON type: 'n' number, 's' string,
// 'o' object, 'a' array.
std::vector<std::pair<std::string, char>> PageCommandArgs(const std::string& strCmd);
