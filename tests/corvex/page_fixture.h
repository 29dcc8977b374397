// Pieces of the in-process tests of the page connections: a page connection whose frames the
// test reads, and the page's requests run as the connection runs them.
#pragma once
#include <cjson/cJSON.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bridge/plugin_ctrl.h"
#include "corvex_fixture.h"

namespace corvex_test {

// A page connection over a socket pair: the program's side runs a CPluginCtrl, the test reads
// the frames it sends (events and replies) on the other side.
class PageEnd {
 public:
  PageEnd() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_aFd) != 0) return;
    m_pCtrl = std::make_unique<CPluginCtrl>();
    m_pCtrl->Start(m_aFd[0]);
    m_oReader = std::thread([this] { ReadFrames(); });
  }
  ~PageEnd() { Close(); }
  // Ends the connection (its windows are torn down on its thread) and the reader.
  void Close() {
    if (m_pCtrl) m_pCtrl->Stop();
    m_pCtrl.reset();
    if (m_aFd[1] >= 0) shutdown(m_aFd[1], SHUT_RDWR);
    if (m_oReader.joinable()) m_oReader.join();
    if (m_aFd[1] >= 0) close(m_aFd[1]);
    m_aFd[1] = -1;
  }
  CPluginCtrl* Ctrl() { return m_pCtrl.get(); }

  // A player window of this connection, entered in its map as Quenta_Init does.
  std::shared_ptr<CPlayerDlg> NewDlg(const std::string& strUuid) {
    auto dlg = std::make_shared<CPlayerDlg>();
    dlg->PellanInit("127.0.0.1");
    dlg->SetParentCtrl(m_pCtrl.get());
    dlg->SetUuid(strUuid);
    dlg->SetInit(true);
    std::lock_guard<std::recursive_mutex> lk(m_pCtrl->ListLock());
    m_pCtrl->AddDlg(strUuid, dlg);
    return dlg;
  }
  // Takes the window out of the map and tears it down, as Quenta_DestroyDlg does.
  void DestroyDlg(const std::string& strUuid) {
    std::shared_ptr<CPlayerDlg> dlg;
    {
      std::lock_guard<std::recursive_mutex> lk(m_pCtrl->ListLock());
      dlg = m_pCtrl->RemoveDlg(strUuid);
    }
    if (dlg) dlg->Destroy();
  }

  // The first frame received since the last Clear that holds every part, waiting at most ms.
  std::string WaitFor(const std::vector<std::string>& vecParts, int lMs = 5000) {
    std::unique_lock<std::mutex> lk(m_oLock);
    std::string found;
    m_oCv.wait_for(lk, std::chrono::milliseconds(lMs), [&] {
      for (const auto& f : m_vecFrames) {
        bool all = true;
        for (const auto& p : vecParts) all = all && f.find(p) != std::string::npos;
        if (all) {
          found = f;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> lk(m_oLock);
    return m_vecFrames;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(m_oLock);
    m_vecFrames.clear();
  }

 private:
  bool ReadAll(void* p, size_t n) { return recv(m_aFd[1], p, n, MSG_WAITALL) == ssize_t(n); }
  void ReadFrames() {
    for (;;) {
      uint8_t head[2];
      if (!ReadAll(head, 2)) return;
      uint64_t len = head[1] & 0x7F;
      if (len == 126 || len == 127) {
        uint8_t ext[8];
        size_t n = len == 126 ? 2 : 8;
        if (!ReadAll(ext, n)) return;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = len << 8 | ext[i];
      }
      std::string text(size_t(len), '\0');
      if (len && !ReadAll(text.data(), size_t(len))) return;
      std::lock_guard<std::mutex> lk(m_oLock);
      m_vecFrames.push_back(text);
      m_oCv.notify_all();
    }
  }

  int m_aFd[2] = {-1, -1};
  std::unique_ptr<CPluginCtrl> m_pCtrl;
  std::thread m_oReader;
  std::mutex m_oLock;
  std::condition_variable m_oCv;
  std::vector<std::string> m_vecFrames;
};

// Requests of the page, run as the connection runs them, and their replies.
class PageCommands {
 public:
  explicit PageCommands(corvex_test::PageEnd& oPage) : m_oPage(oPage) {}
  // The reply to the command as a JSON object (null when none came).
  cJSON* Run(const std::string& strCmd, cJSON* pData) {
    int seq = ++m_lSeq;
    cJSON* req = cJSON_CreateObject();
    cJSON_AddNumberToObject(req, "seq", seq);
    cJSON_AddStringToObject(req, "cmd", strCmd.c_str());
    cJSON_AddItemToObject(req, "data", pData);
    char* text = cJSON_PrintUnformatted(req);
    m_oPage.Ctrl()->ParseAndInvoke(text);
    cJSON_free(text);
    cJSON_Delete(req);
    std::string reply = m_oPage.WaitFor({"\"type\":0", "\"seq\":" + std::to_string(seq) + ","});
    cJSON_Delete(m_pLast);
    m_pLast = cJSON_Parse(reply.c_str());
    return m_pLast;
  }
  int Code(const std::string& strCmd, cJSON* pData) {
    cJSON* reply = Run(strCmd, pData);
    return reply ? cJSON_GetObjectItem(reply, "code")->valueint : -1;
  }
  ~PageCommands() { cJSON_Delete(m_pLast); }

 private:
  corvex_test::PageEnd& m_oPage;
  int m_lSeq = 0;
  cJSON* m_pLast = nullptr;
};

inline cJSON* Data(const std::string& strUuid, std::initializer_list<std::pair<const char*, double>> numbers,
            std::initializer_list<std::pair<const char*, std::string>> texts = {}) {
  cJSON* d = cJSON_CreateObject();
  if (!strUuid.empty()) cJSON_AddStringToObject(d, "uuid", strUuid.c_str());
  for (const auto& n : numbers) cJSON_AddNumberToObject(d, n.first, n.second);
  for (const auto& t : texts) cJSON_AddStringToObject(d, t.first, t.second.c_str());
  return d;
}

}  // namespace corvex_test
