/*
 * One thread accepts connections and gives each a reader thread, which cuts the byte stream into
 * requests, records each under m_oMutex and then runs the test's handler with that lock released.
 * Handlers of different connections can therefore run at the same time, and a handler may query
 * the recorder. Waiting tests are woken through m_oCond by new requests and by hang-ups.
 * Descriptors of recorded connections stay open until the destructor has joined the threads; until
 * then a connection is only shut down.
 */
#include "rtsp_fake_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "../test_ports.h"

namespace {

bool StartsNoCase(const std::string& s, size_t pos, const std::string& p) {
  if (s.size() < pos + p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (tolower(static_cast<unsigned char>(s[pos + i])) != tolower(static_cast<unsigned char>(p[i])))
      return false;
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 454: return "Session Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

const char* RtspFakeRecorder::kSdp =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=NVR\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n";

std::string RtspFakeRecorder::Request::Header(const std::string& name) const {
  size_t pos = strText.find("\r\n");
  size_t end = strText.find("\r\n\r\n");
  // The request line is skipped, and the search stops at the blank line, where pos equals end, so
  // text in the body is never taken for a header. A missing header gives the same empty string as
  // an empty value.
  while (pos != std::string::npos && pos < end) {
    pos += 2;
    if (StartsNoCase(strText, pos, name + ":")) {
      size_t v = pos + name.size() + 1;
      while (v < strText.size() && strText[v] == ' ') ++v;
      return strText.substr(v, strText.find("\r\n", v) - v);
    }
    pos = strText.find("\r\n", pos);
  }
  return std::string();
}

void RtspFakeRecorder::Conn::Send(const std::string& bytes) {
  // The lock spans all the partial sends, so bytes pushed by a test cannot land in the middle of a
  // handler's reply. A failed send just ends the call; the caller is not told.
  std::lock_guard<std::mutex> lk(m_oSend);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += size_t(n);
  }
}

void RtspFakeRecorder::Conn::Reply(const Request& req, int status, const std::string& headers,
                                   const std::string& body) {
  std::string text = "RTSP/1.0 " + std::to_string(status) + " " + Reason(status) +
                     "\r\nCSeq: " + req.CSeq() + "\r\n" + headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  Send(text + "\r\n" + body);
}

void RtspFakeRecorder::Conn::ReplyWithoutCSeq(int status, const std::string& headers) {
  Send("RTSP/1.0 " + std::to_string(status) + " " + Reason(status) + "\r\n" + headers + "\r\n");
}

// The shutdown wakes the reader, which records a hang-up, so WaitHangUp also succeeds after the
// recorder's own Close. The descriptor number stays taken and cannot be reused under a thread that
// still holds it.
void RtspFakeRecorder::Conn::Close() { shutdown(m_fd, SHUT_RDWR); }

RtspFakeRecorder::RtspFakeRecorder(Handler handler) : m_handler(std::move(handler)) {
  m_listenFd = zqtest::ListenLoopback(16, &m_port);
  m_accept = std::thread([this] { AcceptLoop(); });
}

RtspFakeRecorder::~RtspFakeRecorder() {
  {
    // AcceptLoop adds connections under this same lock, so a late one is either in m_conns and
    // shut down here, or finds m_stopping set and is closed there.
    std::lock_guard<std::mutex> lk(m_oMutex);
    m_stopping = true;
    for (auto& c : m_conns) shutdown(c->Fd(), SHUT_RDWR);
  }
  // On Linux this makes the blocked accept4 fail, which ends AcceptLoop. Joining it first means
  // m_readers no longer grows while it is walked below, without the lock that the readers need to
  // record their hang-ups.
  shutdown(m_listenFd, SHUT_RDWR);
  m_accept.join();
  for (auto& t : m_readers) t.join();
  for (auto& c : m_conns) close(c->Fd());
  close(m_listenFd);
}

void RtspFakeRecorder::AcceptLoop() {
  for (;;) {
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lk(m_oMutex);
    if (m_stopping) {
      close(fd);
      return;
    }
    // The id is the index in m_conns, counted from 0. Entries are not removed while the recorder
    // lives, so ConnAt can look a connection up by its id even after it ended.
    auto conn = std::make_shared<Conn>(fd, int(m_conns.size()));
    m_conns.push_back(conn);
    m_readers.emplace_back([this, conn] { ReadLoop(conn); });
  }
}

void RtspFakeRecorder::ReadLoop(std::shared_ptr<Conn> conn) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(conn->Fd(), buf, sizeof buf, 0);
    if (n <= 0) {
      std::lock_guard<std::mutex> lk(m_oMutex);
      m_hungUp.push_back(conn->Id());
      m_oCond.notify_all();
      return;
    }
    pending.append(buf, size_t(n));
    // One read may bring several requests or only part of one, so this loop takes out what is
    // complete and leaves the rest pending.
    for (;;) {
      size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) break;
      Request req;
      req.iConn = conn->Id();
      req.strText = pending.substr(0, end + 4);
      size_t body = 0;
      std::string cl = req.Header("Content-Length");
      if (!cl.empty()) body = std::stoul(cl);
      // With the blank line at 96 and a body of 20, the request needs 120 bytes; at 110 it stays
      // pending and its headers are parsed again after the next read.
      if (pending.size() < end + 4 + body) break;
      req.strText = pending.substr(0, end + 4 + body);
      pending.erase(0, end + 4 + body);
      size_t sp = req.strText.find(' ');
      req.strMethod = req.strText.substr(0, sp);
      // In "PLAY /a RTSP/1.0" the spaces are at 4 and 7, so the URL starts at 5 and has 7 - 4 - 1
      // = 2 characters.
      req.strUrl = req.strText.substr(sp + 1, req.strText.find(' ', sp + 1) - sp - 1);
      {
        std::lock_guard<std::mutex> lk(m_oMutex);
        m_requests.push_back(req);
      }
      // Waiters are woken before the handler runs, so a test can see a request that has not been
      // answered yet.
      m_oCond.notify_all();
      m_handler(*conn, req);
    }
  }
}

std::vector<RtspFakeRecorder::Request> RtspFakeRecorder::Requests() {
  std::lock_guard<std::mutex> lk(m_oMutex);
  return m_requests;
}

std::vector<std::string> RtspFakeRecorder::Methods() {
  std::vector<std::string> out;
  for (const auto& r : Requests()) out.push_back(r.strMethod);
  return out;
}

bool RtspFakeRecorder::WaitFor(const std::function<bool(const std::vector<Request>&)>& pred,
                               int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_oMutex);
  // The predicate runs with m_oMutex held, and that mutex is not recursive: it must use the list
  // it is given and not call Requests() or the other locking methods.
  return m_oCond.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                          [&] { return pred(m_requests); });
}

bool RtspFakeRecorder::WaitForMethod(const std::string& method, int count, int timeoutMs) {
  return WaitFor(
      [&](const std::vector<Request>& rs) {
        int n = 0;
        for (const auto& r : rs) n += r.strMethod == method;
        return n >= count;
      },
      timeoutMs);
}

std::shared_ptr<RtspFakeRecorder::Conn> RtspFakeRecorder::LastConn() {
  std::lock_guard<std::mutex> lk(m_oMutex);
  return m_conns.empty() ? nullptr : m_conns.back();
}

std::shared_ptr<RtspFakeRecorder::Conn> RtspFakeRecorder::ConnAt(int id) {
  std::lock_guard<std::mutex> lk(m_oMutex);
  return id >= 0 && id < int(m_conns.size()) ? m_conns[size_t(id)] : nullptr;
}

int RtspFakeRecorder::Connections() {
  std::lock_guard<std::mutex> lk(m_oMutex);
  // Counts every connection accepted so far, ended ones included.
  return int(m_conns.size());
}

bool RtspFakeRecorder::WaitHangUp(int id, int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_oMutex);
  return m_oCond.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
    // Hang-ups are kept, so one that came before the call is found at once.
    return std::find(m_hungUp.begin(), m_hungUp.end(), id) != m_hungUp.end();
  });
}

void RtspFakeRecorder::Standard(Conn& c, const Request& r, const std::string& sdp) {
  if (r.strMethod == "DESCRIBE")
    c.Reply(r, 200, "Content-Type: application/sdp\r\n", sdp);
  else if (r.strMethod == "SETUP")
    c.Reply(r, 200, "Session: 5A5A5A;timeout=60\r\nTransport: " + r.Header("Transport") + "\r\n");
  else
    c.Reply(r, 200, "Session: 5A5A5A\r\n");
}
