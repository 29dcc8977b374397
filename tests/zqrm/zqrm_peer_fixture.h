// What the tests against real RTSP servers share: starting a session, a client port pair, a
// recorded clip made with ffmpeg.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../corvex/test_util.h"
#include "ZQRM_Module.h"

namespace rmpeer {

struct Started {
  uint32_t rc = 0;
  uint32_t session = 99;
  char id[64] = {};
};

inline Started Start(const std::string& url, uint32_t type, uint16_t clientPort = 0) {
  Started s;
  s.rc = ZOKA_RM_StartStreamV2(-1, url.c_str(), type, "", clientPort, 0, RM_KEEPALIVE_OPTIONS,
                               RM_SCALE_1, 0, 0, nullptr, nullptr, RM_FLOW_DESCRIBE, &s.session,
                               s.id);
  return s;
}

// Two free UDP ports p (even) and p + 1, held open by the test.
struct UdpPair {
  int fd[2] = {-1, -1};
  uint16_t port = 0;
  UdpPair() {
    for (uint16_t p = 41000; p < 60000 && port == 0; p += 2) {
      int a = Bind(p);
      int b = a < 0 ? -1 : Bind(uint16_t(p + 1));
      if (b < 0) {
        if (a >= 0) close(a);
        continue;
      }
      fd[0] = a;
      fd[1] = b;
      port = p;
    }
  }
  ~UdpPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  static int Bind(uint16_t p) {
    int f = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(p);
    if (bind(f, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(f);
      return -1;
    }
    return f;
  }
};

// A recorded clip made with ffmpeg for one test: 20 s of H.264 video and 16 kHz mono AAC.
class RecordedClip {
 public:
  explicit RecordedClip(const std::string& size = "320x240") {
    char dir[] = "/tmp/zqrm-clip-XXXXXX";
    if (!mkdtemp(dir)) return;
    m_dir = dir;
    m_path = m_dir + "/clip.mp4";
    std::string cmd =
        "/usr/bin/ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=" + size + ":rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 20 -c:v libx264 -preset ultrafast "
        "-g 25 -pix_fmt yuv420p -c:a aac -ac 1 -b:a 32k " + m_path;
    // Peers that run as another user (VLC refuses root) read it too.
    m_ok = std::system(cmd.c_str()) == 0 && chmod(dir, 0755) == 0 && chmod(m_path.c_str(), 0644) == 0;
  }
  const std::string& Dir() const { return m_dir; }
  ~RecordedClip() {
    if (m_dir.empty()) return;
    unlink(m_path.c_str());
    rmdir(m_dir.c_str());
  }
  bool Ok() const { return m_ok; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_dir;
  std::string m_path;
  bool m_ok = false;
};

}  // namespace rmpeer
