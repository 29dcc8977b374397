// A scripted RTSP peer on 127.0.0.1 for what no public server speaks: the recorder's FASTPLAY,
// transports and headers, SHA-256 Digest, 500 with ErrorInfo, device ANNOUNCEs, silent peers
// and raw interleaved bytes. Each test gives a handler that answers every request it receives;
// requests are recorded byte for byte.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RtspFakeRecorder {
 public:
  struct Request {
    int iConn = 0;
    std::string strMethod;
    std::string strUrl;
    std::string strText;  // the whole request, headers and body
    std::string Header(const std::string& name) const;
    std::string CSeq() const { return Header("CSeq"); }
  };

  class Conn {
   public:
    explicit Conn(int fd, int id) : m_fd(fd), m_id(id) {}
    int Id() const { return m_id; }
    void Send(const std::string& bytes);
    // "RTSP/1.0 <status> <reason>" with the request's CSeq, the extra header lines (each ending
    // in CR LF) and the body with its Content-Length.
    void Reply(const Request& req, int status, const std::string& headers = "",
               const std::string& body = "");
    // The same without a CSeq line, as VLC answers 401 and 404.
    void ReplyWithoutCSeq(int status, const std::string& headers = "");
    void Close();  // the peer hangs up
    int Fd() const { return m_fd; }

   private:
    std::mutex m_oSend;
    int m_fd;
    int m_id;
  };

  using Handler = std::function<void(Conn&, const Request&)>;

  explicit RtspFakeRecorder(Handler handler);
  ~RtspFakeRecorder();
  RtspFakeRecorder(const RtspFakeRecorder&) = delete;
  RtspFakeRecorder& operator=(const RtspFakeRecorder&) = delete;

  uint16_t Port() const { return m_port; }
  std::vector<Request> Requests();
  std::vector<std::string> Methods();
  // Waits until pred holds over the recorded requests.
  bool WaitFor(const std::function<bool(const std::vector<Request>&)>& pred, int timeoutMs);
  bool WaitForMethod(const std::string& method, int count, int timeoutMs);
  // The newest connection, for pushing bytes outside a handler.
  std::shared_ptr<Conn> LastConn();
  std::shared_ptr<Conn> ConnAt(int id);
  int Connections();
  // Waits until the client closed (or shut down) connection id.
  bool WaitHangUp(int id, int timeoutMs);

  // The answers of a well-behaved recorder: DESCRIBE gives sdp, SETUP a Session, the rest 200.
  static void Standard(Conn& c, const Request& r, const std::string& sdp);
  static const char* kSdp;

  // One interleaved frame: '$', channel, 16-bit length, payload.
  static std::string Frame(uint8_t channel, const std::string& payload) {
    std::string f = "$";
    f += char(channel);
    f += char(payload.size() >> 8);
    f += char(payload.size() & 0xFF);
    return f + payload;
  }
  // A payload of n bytes of fill salted with what a resynchronising reader could take for
  // element starts: '$' with a channel and a length, and 'G'.
  static std::string Salted(size_t n, char fill) {
    std::string p(n, fill);
    for (size_t i = 0; i + 4 < n; i += 97) p.replace(i, 4, std::string("$\x00\x00\x10", 4));
    for (size_t i = 50; i < n; i += 1013) p[i] = 'G';
    return p;
  }

 private:
  void AcceptLoop();
  void ReadLoop(std::shared_ptr<Conn> conn);

  Handler m_handler;
  int m_listenFd = -1;
  uint16_t m_port = 0;
  std::thread m_accept;
  std::mutex m_oMutex;
  std::condition_variable m_oCond;
  std::vector<Request> m_requests;
  std::vector<std::shared_ptr<Conn>> m_conns;
  std::vector<std::thread> m_readers;
  std::vector<int> m_hungUp;
  bool m_stopping = false;
};
