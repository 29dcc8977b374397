/*
 * Links web pages to player dialogs over WebSocket. A listening thread accepts sockets into a
 * bounded connection list, and each connection has its own thread that does the handshake, decodes
 * frames, checks the JSON requests, dispatches them and sends the replies. Events go the other
 * way: a record becomes JSON text and leaves on the same socket. Connections in a list share its
 * recursive lock, which also guards their dialog maps, so threads are joined and dialogs torn down
 * only after it is released. A server needs Listen to succeed before Start.
 */
#include "bridge/plugin_ctrl.h"

#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/charset.h"
#include "base/log.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "windows/player_dlg.h"

// ---------------------------------------------------------------- events

namespace {

// cJSON keeps numbers as doubles, which hold every 32-bit value exactly, so 4294967295 reaches the
// page unrounded.
void AddU32(cJSON* o, const char* k, uint32_t v) { cJSON_AddNumberToObject(o, k, double(v)); }
void AddI32(cJSON* o, const char* k, int32_t v) { cJSON_AddNumberToObject(o, k, double(v)); }
// Reads at most cap bytes, so a fixed record field that is filled to its end without a terminating
// zero is still read within its bounds.
std::string BoundedText(const char* p, size_t cap) { return std::string(p, strnlen(p, cap)); }

// The event's pane, under the key its type uses, and the object that takes its details.
cJSON* AddInfo(cJSON* msg, const char* resKey, double res) {
  cJSON_AddNumberToObject(msg, resKey, res);
  return cJSON_AddObjectToObject(msg, "info");
}

// The pane index is sent unsigned here, so -1 arrives as 4294967295, while the key and mouse
// events keep the sign. A page has to compare against the form its event type uses.
void AddErrorMembers(cJSON* msg, const PageEventError& r) {
  cJSON* info = AddInfo(msg, "ResID", uint32_t(r.lResID));
  AddU32(info, "lErrCode", r.ulErrCode);
  AddU32(info, "lReserved", r.ulReserved);
  cJSON_AddStringToObject(info, "strFilePath", BoundedText(r.szText, sizeof r.szText).c_str());
}

void AddSizeMembers(cJSON* msg, const PageEventSize& r) {
  cJSON* info = AddInfo(msg, "lResId", uint32_t(r.lResId));
  AddU32(info, "lErrCode", r.ulErrCode);
  // Both stay 0 when the text does not match. "width:1920&height:1080" gives 1920 and 1080, while
  // "width:1920" alone gives 1920 and 0.
  int w = 0, h = 0;
  std::string text = BoundedText(r.szText, sizeof r.szText);
  std::sscanf(text.c_str(), "width:%d&height:%d", &w, &h);
  AddI32(info, "width", w);
  AddI32(info, "height", h);
}

// Splits at the first two semicolons only, and further ones stay in the third part: "a;b;c;d"
// gives "a", "b" and "c;d". Parts that are absent are sent as empty strings, so the three keys are
// present whatever the text holds.
void AddSplitText(cJSON* msg, const char* text) {
  cJSON* info = AddInfo(msg, "ResID", -1);
  std::string s(text), parts[3];
  size_t a = s.find(';');
  parts[0] = s.substr(0, a);
  if (a != std::string::npos) {
    size_t b = s.find(';', a + 1);
    parts[1] = s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) parts[2] = s.substr(b + 1);
  }
  cJSON_AddStringToObject(info, "strParam1", parts[0].c_str());
  cJSON_AddStringToObject(info, "strParam2", parts[1].c_str());
  cJSON_AddStringToObject(info, "strParam3", parts[2].c_str());
}

// Types 115 and 120: the XML and the saved paths joined with ';'. Frees the record.
bool AddBundleMembers(cJSON* msg, PageEventBundle* r, bool paneIndex) {
  cJSON* info = AddInfo(msg, "ResID", paneIndex ? double(uint32_t(r->lResID)) : -1.0);
  // The XML ends at ulXmlLen bytes or at the first zero byte, whichever comes first, so it needs
  // no terminator.
  std::string xml = r->pszXml ? std::string(r->pszXml, strnlen(r->pszXml, r->ulXmlLen)) : "";
  // The device's XML may be in another character set: a browser drops a connection whose text
  // frame is not UTF-8.
  std::string utf8;
  if (!Charset_IsUtf8(xml) && Charset_Convert("UTF-8", "UTF-8", xml, utf8)) xml = utf8;
  std::string paths;
  if (r->pszPathInfo) {
    paths = r->pszPathInfo;
  } else {
    // The joined list is limited to 300 bytes per picture, less one: two pictures allow 599 bytes,
    // and anything beyond is cut off. A ready-made pszPathInfo is used whole, without this limit.
    size_t cap = size_t(r->ulPicNum) * 300;
    for (uint32_t i = 0; i < r->ulPicNum && r->paszPath; ++i) {
      if (i) paths += ';';
      paths += BoundedText(r->paszPath[i], kPageEventText);
    }
    if (paths.size() >= cap && cap) paths.resize(cap - 1);
  }
  cJSON_AddStringToObject(info, "strXml", xml.c_str());
  cJSON_AddStringToObject(info, "strPathInfo", paths.c_str());
  // cJSON has copied both strings by now, so the record can go. The caller must not use or free it
  // afterwards.
  FreePageEventBundle(r);
  return true;
}

// The type alone decides how rec is cast, so a record posted under the wrong type would be read
// with the wrong layout. The two JSON types, the changed-drawing type and the two bundle types
// also take over memory from the caller; the others only read the record.
bool AddMembers(cJSON* msg, const void* rec, int32_t type) {
  switch (type) {
    case PAGE_MSG_KEY: {
      auto* r = static_cast<const PageEventKey*>(rec);
      cJSON* info = AddInfo(msg, "ResID", r->lResID);
      AddI32(info, "lKeyAct", r->lKeyAct);
      AddI32(info, "lKey", r->lKey);
      return true;
    }
    case PAGE_MSG_MOUSE: {
      auto* r = static_cast<const PageEventMouse*>(rec);
      cJSON* info = AddInfo(msg, "ResID", r->lResID);
      AddI32(info, "lButtonAct", r->lButtonAct);
      AddI32(info, "lButton", r->lButton);
      AddI32(info, "lPtzPos", r->lPtzPos);
      AddI32(info, "lPtzRate", r->lPtzRate);
      return true;
    }
    case PAGE_MSG_ERROR: case PAGE_MSG_STATUS_6: case PAGE_MSG_RTSP_STATE: case PAGE_MSG_BUNDLE_DISK:
    case PAGE_MSG_BUNDLE_PATH: case PAGE_MSG_STATUS_118: case PAGE_MSG_STATUS_119:
      AddErrorMembers(msg, *static_cast<const PageEventError*>(rec));
      return true;
    case PAGE_MSG_PIC_SIZE:
      AddSizeMembers(msg, *static_cast<const PageEventSize*>(rec));
      return true;
    case PAGE_MSG_CLOSE_UNIT:
      // The pane's stream is closed and its resource freed by the pane before it posts this.
      AddI32(msg, "ResID", static_cast<const PageEventUnit*>(rec)->lResID);
      return true;
    case PAGE_MSG_DOWNLOAD_DONE: case PAGE_MSG_UPLOAD_DONE: {
      auto* r = static_cast<const PageEventTransfer*>(rec);
      cJSON* info = AddInfo(msg, "ResID", -1);
      AddU32(info, "lErrCode", r->ulErrCode);
      cJSON_AddStringToObject(info, "strUrl", BoundedText(r->szUrl, sizeof r->szUrl).c_str());
      cJSON_AddStringToObject(info, "strResMsg", BoundedText(r->szResMsg, sizeof r->szResMsg).c_str());
      return true;
    }
    case PAGE_MSG_STREAM_CLOSED: {
      auto* r = static_cast<const PageEventClosed*>(rec);
      cJSON* info = AddInfo(msg, "lResId", r->lResId);
      AddI32(info, "lResult", r->lResult);
      AddI32(info, "lReserved", r->lReserved);
      cJSON_AddStringToObject(info, "strReserved", BoundedText(r->szText, sizeof r->szText).c_str());
      return true;
    }
    // For these types the record is plain text rather than a struct. It is read up to its zero
    // byte, so the sender must terminate it.
    case PAGE_MSG_DEVICE_STATUS: case PAGE_MSG_DEV_EXCEPTION: case PAGE_MSG_EXCEPTION: case PAGE_MSG_PLAY_STATUS:
    case PAGE_MSG_VIDEO_ENCODE: case PAGE_MSG_MOTION_ALARM:
      AddSplitText(msg, static_cast<const char*>(rec));
      return true;
    // Here the record is itself a cJSON tree. It is hung into the message without a copy and freed
    // together with it in BuildPageEvent, so the sender must give up its pointer.
    case PAGE_MSG_DRAW_JSON: case PAGE_MSG_DRAW_JSON_2:
      AddI32(msg, "ResID", -1);
      cJSON_AddItemToObject(msg, "info", static_cast<cJSON*>(const_cast<void*>(rec)));
      return true;
    case PAGE_MSG_DRAW_IDENTIFIED: case PAGE_MSG_DRAW_CHANGED: case PAGE_MSG_DRAW_STATE: {
      auto* r = static_cast<const PageEventDraw*>(rec);
      cJSON* info = AddInfo(msg, "ResID", -1);
      // The state event sends type and number as signed values and the other two send them
      // unsigned: 0xFFFFFFFF becomes -1 here but 4294967295 below.
      if (type == PAGE_MSG_DRAW_STATE) {
        AddI32(info, "lType", int32_t(r->ulType));
        AddI32(info, "lNum", int32_t(r->ulNum));
        AddI32(info, "lStatus", r->lStatus);
        return true;
      }
      AddU32(info, "lType", r->ulType);
      AddU32(info, "lNum", r->ulNum);
      // Ownership of pJson passes to the message. A null one is replaced by an empty object, so
      // the page finds cJsonParam in either case.
      if (type == PAGE_MSG_DRAW_CHANGED)
        cJSON_AddItemToObject(info, "cJsonParam", r->pJson ? r->pJson : cJSON_CreateObject());
      return true;
    }
    case PAGE_MSG_BUNDLE_SAVED: case PAGE_MSG_DLG_BUNDLE_SAVED:
      return AddBundleMembers(msg, static_cast<PageEventBundle*>(const_cast<void*>(rec)), type == PAGE_MSG_BUNDLE_SAVED);
    default:
      return true;  // 15, 16, 100, 104, 121 and unknown types carry no members
  }
}

// Tells whether a null record is an error for this type. Types listed here, and those above the
// last known one, may come without a record and are then sent with just uuid and MsgType.
bool NeedsRecord(int32_t type) {
  switch (type) {
    case PAGE_MSG_DLG_FAILED: case PAGE_MSG_UNIT_FAILED: case PAGE_MSG_KEEPALIVE_LOST: case PAGE_MSG_NOTICE:
    case PAGE_MSG_DRAW_DONE:
      return false;
    default:
      return type <= PAGE_MSG_DLG_BUNDLE_SAVED && type != 5 && type != 7 && type != 9 && type != 17;
  }
}

}  // namespace

// Returns an empty string when a needed record is null or printing fails, and PostMsgToWeb then
// sends nothing. Type 1 marks an event, where ParseAndInvoke marks replies with 0. For the types
// whose memory AddMembers takes over, the record is used up by this call even if no text results.
std::string BuildPageEvent(const void* pRecord, const std::string& strUuid, int32_t lMsgType) {
  if (!pRecord && NeedsRecord(lMsgType)) {
    WRITE_LOG("lParam Is NULL, Case ID:%d.\n", lMsgType);
    return "";
  }
  cJSON* root = cJSON_CreateObject();
  AddI32(root, "type", 1);
  cJSON* msg = cJSON_AddObjectToObject(root, "msg");
  cJSON_AddStringToObject(msg, "uuid", strUuid.c_str());
  AddI32(msg, "MsgType", lMsgType);
  std::string text;
  if (!pRecord || AddMembers(msg, pRecord, lMsgType)) {
    char* printed = cJSON_PrintUnformatted(root);
    if (printed) text = printed;
    cJSON_free(printed);
  }
  cJSON_Delete(root);
  return text;
}

// Hashes a command name with multiplier 131, wrapping at 32 bits: "ab" gives 97 * 131 + 98 =
// 12805. Bytes from 0x80 up count as negative, so 0xE4 adds -28, whether the platform's char is
// signed or not. The top bit is cleared, so the key fits a positive int32_t. Null and empty names
// give 0.
uint32_t PageCommandKey(const char* pszName) {
  uint32_t h = 0;
  for (const char* p = pszName; p && *p; ++p) h = h * 131u + uint32_t(int32_t(int8_t(*p)));
  return h & 0x7FFFFFFFu;
}

// ---------------------------------------------------------------- the connection

CPluginCtrl::CPluginCtrl(CConnectionList* pList) : m_pList(pList) {}

// The thread is joined first, so it can no longer use the dialogs or the socket while the members
// go away. The second step finds an empty map if the thread has already cleared it.
CPluginCtrl::~CPluginCtrl() {
  Stop();
  DeleteAllDlgs();
}

// A connection without a list falls back to its own lock. Both are recursive, so a thread that
// already holds the lock may call methods that take it again.
std::recursive_mutex& CPluginCtrl::ListLock() { return m_pList ? m_pList->Lock() : m_oOwnLock; }

// Takes over fd. The socket, policy and timeouts are set before the thread starts, because
// InfoThread uses them at once. If no thread can be made, the close and the ended mark it would
// have left behind are done here.
bool CPluginCtrl::Start(int fd, std::shared_ptr<const COriginPolicy> pPolicy, WsTimeouts stTimeouts) {
  plat::SetRecvBuffer(fd, kWsSocketBuffer, nullptr);
  m_pSocket = std::make_shared<CWsSocket>(fd, stTimeouts.lSendMs);
  m_pPolicy = std::move(pPolicy);
  m_stTimeouts = stTimeouts;
  m_hThread = plat::ThreadStart([this] { InfoThread(); });
  if (!m_hThread) {
    m_pSocket->Close();
    m_bEnded = true;
    return false;
  }
  return true;
}

// The order matters: the flag is cleared first, then the read side is shut down to wake a thread
// blocked in recv, and only then is it joined. The handle is cleared only after a successful join,
// so a repeated call does not join twice. It must not be called from the connection's own thread.
void CPluginCtrl::Stop() {
  m_ulRunning = 0;
  if (m_pSocket) m_pSocket->ShutdownRead();
  if (m_hThread && plat::ThreadJoin(m_hThread)) m_hThread = nullptr;
}

bool CPluginCtrl::SendText(const std::string& strText) {
  // The local copy keeps the socket object alive for the whole send.
  std::shared_ptr<CWsSocket> sock = m_pSocket;
  return SendWebSocketMsg(sock.get(), strText.c_str()) > 0;
}

void CPluginCtrl::PostMsgToWeb(const void* pRecord, const std::string& strUuid, int32_t lMsgType) {
  std::string text = BuildPageEvent(pRecord, strUuid, lMsgType);
  if (!text.empty()) SendText(text);
}

// Takes no lock, so the caller must hold ListLock. The raw pointer does not keep the dialog alive
// once its map entry is removed.
CPlayerDlg* CPluginCtrl::FindDlg(const std::string& strUuid) const {
  auto it = m_mapPlayerDlg.find(strUuid);
  return it == m_mapPlayerDlg.end() ? nullptr : it->second.get();
}

// Returns a snapshot, so the caller can walk the names without the lock, but a dialog may be gone
// by the time its name is looked up.
std::vector<std::string> CPluginCtrl::DlgUuids() {
  std::lock_guard<std::recursive_mutex> lk(ListLock());
  std::vector<std::string> uuids;
  for (const auto& entry : m_mapPlayerDlg) uuids.push_back(entry.first);
  return uuids;
}

// Takes no lock itself and only unhooks the dialog from the map. Calling Destroy on it is left to
// the caller, who now holds the map's share of ownership.
std::shared_ptr<CPlayerDlg> CPluginCtrl::RemoveDlg(const std::string& strUuid) {
  auto it = m_mapPlayerDlg.find(strUuid);
  if (it == m_mapPlayerDlg.end()) return nullptr;
  std::shared_ptr<CPlayerDlg> dlg = std::move(it->second);
  m_mapPlayerDlg.erase(it);
  return dlg;
}

void CPluginCtrl::DeleteAllDlgs() {
  std::map<std::string, std::shared_ptr<CPlayerDlg>> dlgs;
  {
    std::lock_guard<std::recursive_mutex> lk(ListLock());
    dlgs.swap(m_mapPlayerDlg);
  }
  // Torn down outside the lock: closing streams blocks on the RTSP library and the windows go
  // through the UI thread.
  for (auto& entry : dlgs) {
    if (!entry.second) continue;
    if (entry.second->Inited()) WRITE_LOG("Delete Dlg: [%p] .\n", static_cast<void*>(entry.second.get()));
    entry.second->Destroy();
  }
}

// Runs on the connection's thread, called from inside the frame decoder. A command therefore holds
// up later messages of the same connection until it returns, but not those of other connections.
void CPluginCtrl::OnMessage(uint8_t ucOpcode, std::string& strPayload) {
  // Once a send failed the page is gone for us: what it sent before is dropped, not run.
  if (!m_ulRunning.load() || m_pSocket->Failed()) return;
  switch (ucOpcode) {
    case WS_OP_TEXT:
      ParseAndInvoke(strPayload);
      break;
    case WS_OP_PING:
      m_pSocket->SendFrame(BuildWebSocketFrame(WS_OP_PONG, strPayload.data(), strPayload.size()));
      break;
    case WS_OP_CLOSE:
      // Echo the status code and end the connection.
      m_pSocket->SendFrame(BuildWebSocketFrame(WS_OP_CLOSE, strPayload.data(), std::min<size_t>(2, strPayload.size())));
      m_ulRunning = 0;
      break;
    default:
      break;  // binary messages and pongs carry nothing for the program
  }
}

// Runs the complete messages in the first ulHave bytes and moves the unfinished tail to the front.
// With 100 bytes held and 30 unconsumed, bytes 70 to 99 move to 0 to 29 and ulKept becomes 30. The
// ranges can overlap, hence memmove. False means a protocol error, and the caller must end the
// connection.
bool CPluginCtrl::DecodeReceived(std::vector<uint8_t>& buf, size_t ulHave, size_t& ulKept) {
  size_t unconsumed = 0;
  bool ok = DecodeWebSocketFrame(m_stFrame, buf.data(), ulHave,
                                 [this](uint8_t op, std::string& payload) { OnMessage(op, payload); }, unconsumed);
  if (!ok) {
    WRITE_LOG("WebSocket Protocol Error[%u], Connection Closed.\n", unsigned(m_stFrame.usFailCode));
    // WebSocket close codes travel high byte first, so 1002 is sent as 0x03 0xEA.
    const uint8_t code[2] = {uint8_t(m_stFrame.usFailCode >> 8), uint8_t(m_stFrame.usFailCode)};
    m_pSocket->SendFrame(BuildWebSocketFrame(WS_OP_CLOSE, code, 2));
    return false;
  }
  std::memmove(buf.data(), buf.data() + ulHave - unconsumed, unconsumed);
  ulKept = unconsumed;
  return true;
}

void CPluginCtrl::InfoThread() {
  std::vector<uint8_t> buf;
  // The handshake is read here, so a client that never sends one holds only its own thread.
  std::string early;  // frames that came with the handshake (it is far shorter than buf)
  // Without a policy the handshake is skipped and the stream is read as frames from the first
  // byte. An empty buf afterwards stands for both a refused handshake and failed memory, and leads
  // straight to the cleanup below.
  bool upgraded = !m_pPolicy || CompleteHandshake(m_pSocket->Fd(), *m_pPolicy, m_stTimeouts, early);
  try {
    if (upgraded) buf.resize(kRecvBuffer);
  } catch (const std::bad_alloc&) {
    WRITE_LOG("Malloc Msg Memory Failed, Err:%d.\n", ENOMEM);
  }
  if (!buf.empty()) WRITE_LOG("Start __InfoThreadEntry thread Succeed.\n");
  size_t kept = early.size();
  if (!buf.empty()) std::memcpy(buf.data(), early.data(), kept);
  // Frames that arrived with the handshake are handled before the first recv, which might
  // otherwise wait for bytes already here. Passing kept twice works because the length is taken by
  // value and only the second is written back.
  bool ok = buf.empty() || kept == 0 || DecodeReceived(buf, kept, kept);
  int fd = m_pSocket->Fd();
  while (ok && !buf.empty() && m_ulRunning.load()) {
    // New bytes go behind the unfinished frame: with 30 bytes kept, reading starts at offset 30.
    ssize_t n = recv(fd, buf.data() + kept, buf.size() - kept, 0);
    if (n < 0 && errno == EINTR) continue;
    // A failed send has said so already; its reset is not told again.
    if (n < 0 && !m_pSocket->Failed()) WRITE_LOG("Socket Error[%d].\n", errno);
    if (n <= 0) break;
    // The pause limits a connection to about 100 reads a second, and bytes that arrive meanwhile
    // are taken together by the next recv.
    plat::SleepMs(10);
    ok = DecodeReceived(buf, kept + size_t(n), kept);
  }
  DeleteAllDlgs();
  m_pSocket->Close();
  WRITE_LOG("__InfoThreadEntry Exit.\n");
  // Set after the cleanup and before the hook, so that a reap prompted by the hook already finds
  // this connection ended. The object outlives the call below because its destructor joins this
  // thread.
  m_bEnded = true;
  if (m_pList) m_pList->OnEnded();
}

// True with a null pDlg means a valid request that names no dialog. A uuid that is given must be a
// string and belong to an initialised dialog of this connection. pDlg can be set even when the
// result is false, so the result has to be tested first.
bool CPluginCtrl::RecvParamCheck(const cJSON* pReq, CPlayerDlg*& pDlg) {
  pDlg = nullptr;
  if (!cJSON_IsObject(pReq)) return false;
  const cJSON* seq = cJSON_GetObjectItemCaseSensitive(pReq, "seq");
  const cJSON* cmd = cJSON_GetObjectItemCaseSensitive(pReq, "cmd");
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(pReq, "data");
  int64_t seqValue = 0;
  if (!PageInteger(seq, 0, UINT32_MAX, seqValue) || !cJSON_IsString(cmd) || !cJSON_IsObject(data)) return false;
  const cJSON* uuid = cJSON_GetObjectItemCaseSensitive(data, "uuid");
  if (!uuid) return true;
  if (!cJSON_IsString(uuid)) return false;
  std::lock_guard<std::recursive_mutex> lk(ListLock());
  pDlg = FindDlg(uuid->valuestring);
  if (!pDlg) {
    WRITE_LOG("uuid Is Invalid.\n");
    return false;
  }
  return pDlg->Inited();
}

namespace {
// The request's "seq", a number the check has bounded to 32 unsigned bits (0 when it did not).
uint32_t SeqOf(const cJSON* seq) {
  int64_t v = 0;
  return PageInteger(seq, 0, UINT32_MAX, v) ? uint32_t(v) : 0;
}

void SendReply(CPluginCtrl* ctrl, cJSON* reply) {
  char* printed = cJSON_PrintUnformatted(reply);
  if (printed) ctrl->SendText(printed);
  cJSON_free(printed);
}
}  // namespace

void CPluginCtrl::ParseAndInvoke(const std::string& strText) {
  cJSON* req = cJSON_ParseWithLength(strText.data(), strText.size());
  cJSON* reply = cJSON_CreateObject();
  AddI32(reply, "type", 0);
  CPlayerDlg* dlg = nullptr;
  if (!RecvParamCheck(req, dlg)) {
    // This reply carries no seq, so the page cannot match it to a request by number.
    AddU32(reply, "code", 2);
    SendReply(this, reply);
    // The request may hold passwords or credentials in a URL: only its names are logged.
    const cJSON* cmd = cJSON_GetObjectItemCaseSensitive(req, "cmd");
    const cJSON* seq = cJSON_GetObjectItemCaseSensitive(req, "seq");
    WRITE_LOG("Param Check Failed: cmd[%.64s] seq[%u].\n", cJSON_IsString(cmd) ? cmd->valuestring : "",
              SeqOf(seq));
    cJSON_Delete(reply);
    cJSON_Delete(req);
    return;
  }
  AddU32(reply, "seq", SeqOf(cJSON_GetObjectItemCaseSensitive(req, "seq")));
  // The data and the command name point into req, so req must live until the dispatch is over.
  PageCommandContext ctx{this, dlg, cJSON_GetObjectItemCaseSensitive(req, "data"), cJSON_CreateObject(),
                         cJSON_GetObjectItemCaseSensitive(req, "cmd")->valuestring};
  bool hasData = false;
  uint32_t code = DispatchPageCommand(ctx, hasData);
  AddU32(reply, "code", code);
  // If the command filled in data, the reply takes the object over and frees it later. Otherwise
  // it is freed here, so it has exactly one owner either way.
  if (hasData)
    cJSON_AddItemToObject(reply, "data", ctx.pReplyData);
  else
    cJSON_Delete(ctx.pReplyData);
  SendReply(this, reply);
  cJSON_Delete(reply);
  cJSON_Delete(req);
}

// ---------------------------------------------------------------- the connection list

size_t CConnectionList::Count() {
  std::lock_guard<std::recursive_mutex> lk(m_oLock);
  return m_vecConns.size();
}

// Takes over fd in every case: a refused socket is closed here and an accepted one belongs to its
// connection. Ended connections are reaped first, so they do not count towards the limit.
bool CConnectionList::Accept(int fd, std::shared_ptr<const COriginPolicy> pPolicy, WsTimeouts stTimeouts) {
  ReapEnded();
  std::lock_guard<std::recursive_mutex> lk(m_oLock);
  if (m_vecConns.size() >= kWsMaxConnections) {
    WRITE_LOG("This Server Have Max Windows Num[%zu].\n", kWsMaxConnections);
    plat::CloseSocket(fd);
    return false;
  }
  auto ctrl = std::make_unique<CPluginCtrl>(this);
  // On failure the connection is destroyed while the lock is held. That cannot deadlock, as there
  // is no thread to join and its dialog cleanup takes the same recursive lock again.
  if (!ctrl->Start(fd, std::move(pPolicy), stTimeouts)) return false;
  m_vecConns.push_back(std::move(ctrl));
  return true;
}

// An ending thread may still need this lock, so joining it with the lock held could wait forever.
// The connections are therefore moved out first and destroyed afterwards.
void CConnectionList::ReapEnded() {
  std::vector<std::unique_ptr<CPluginCtrl>> ended;
  {
    std::lock_guard<std::recursive_mutex> lk(m_oLock);
    for (auto it = m_vecConns.begin(); it != m_vecConns.end();) {
      if ((*it)->Ended()) {
        ended.push_back(std::move(*it));
        it = m_vecConns.erase(it);
      } else {
        ++it;
      }
    }
  }
  ended.clear();  // joins each thread outside the lock
}

void CConnectionList::SetEndedHook(std::function<void()> fnHook) {
  std::lock_guard<std::mutex> lk(m_oHookLock);
  m_fnEnded = std::move(fnHook);
}

// Runs the hook on the ending connection's thread with the hook lock held. The hook must not call
// SetEndedHook, which takes the same non-recursive lock, nor ReapEnded directly, which could make
// the thread join itself.
void CConnectionList::OnEnded() {
  std::lock_guard<std::mutex> lk(m_oHookLock);
  if (m_fnEnded) m_fnEnded();
}

void CConnectionList::CloseAll() {
  std::vector<std::unique_ptr<CPluginCtrl>> all;
  {
    std::lock_guard<std::recursive_mutex> lk(m_oLock);
    // Swapping empties the list under the lock. The destructors then join threads that take this
    // lock in DeleteAllDlgs, so clearing inside the block would deadlock.
    all.swap(m_vecConns);
  }
  all.clear();
}

// ---------------------------------------------------------------- the listening side

bool CPageServer::Listen(int lFirstPort) {
  // Tries a run of ports, both ends included, and keeps the first that opens. If the two constants
  // differ by 9, a first port of 8000 tries 8000 to 8009.
  for (int port = lFirstPort; port <= lFirstPort + (kWsPortLast - kWsPortFirst); ++port) {
    m_lListenFd = CreateAndListen(port);
    if (m_lListenFd >= 0) {
      m_lPort = port;
      WRITE_LOG("CreateAndListen Success, Port[%03d], Wait For Connect...\n", port);
      return true;
    }
  }
  WRITE_LOG("Listen Socket Failed, Please Check Whether The Local Ports [%d - %d] Are Occupied.\n", lFirstPort,
            lFirstPort + (kWsPortLast - kWsPortFirst));
  return false;
}

bool CPageServer::RunListenLoop() {
  for (;;) {
    int fd = -1;
    if (!ListenAndAccept(m_lListenFd, fd)) {
      // Stop sets this flag before it shuts the listener down, so an accept broken off by Stop
      // counts as a normal end and does not reach the dead-listener callback.
      if (m_bStopping) return true;
      WRITE_LOG("ListenAndAccept Failed.\n");
      plat::CloseSocket(m_lListenFd);
      WRITE_LOG("__ListenThreadEntry Exited.\n");
      return false;
    }
    // The result is not needed: a refused connection has had its socket closed, and the loop goes
    // on with the next client.
    m_oList.Accept(fd, m_pPolicy, m_stTimeouts);
  }
}

// The callback runs on the listening thread, and only when the loop ends without Stop. It must not
// call Stop itself, which would join the thread it runs on.
void CPageServer::Start(std::function<void()> fnOnDead) {
  m_hThread = plat::ThreadStart([this, fnOnDead] {
    if (!RunListenLoop() && fnOnDead) fnOnDead();
  });
}

void CPageServer::Stop() {
  m_bStopping = true;
  plat::ShutdownSocket(m_lListenFd);
  if (m_hThread && plat::ThreadJoin(m_hThread)) m_hThread = nullptr;
  plat::CloseSocket(m_lListenFd);
}
