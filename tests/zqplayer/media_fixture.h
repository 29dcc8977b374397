// Helpers for tests that make their media with ffmpeg or GStreamer at run time: a temporary
// folder, running a command, reading files, splitting Annex-B streams, and a bit writer
// for hand-made parameter sets.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../peers/sei_writer.h"
#include "fill.h"
#include "udp_collector.h"

namespace media {

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zqplayer_media_XXXXXX";
    char* p = mkdtemp(tmpl);
    if (p) m_path = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Runs a shell command with its output discarded unless asked for: exit code.
inline int Run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// NAL units of an Annex-B stream (3- or 4-byte start codes), without their start codes.
inline std::vector<Bytes> SplitAnnexB(const Bytes& s) {
  std::vector<Bytes> nals;
  size_t i = 0, start = SIZE_MAX;
  auto flush = [&](size_t end) {
    if (start == SIZE_MAX) return;
    while (end > start && s[end - 1] == 0) end--;  // trailing zeros belong to the next start code
    nals.emplace_back(s.begin() + long(start), s.begin() + long(end));
  };
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      flush(i);
      start = i + 3;
      i += 3;
    } else {
      i++;
    }
  }
  flush(s.size());
  return nals;
}

inline Bytes JoinAnnexB(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// Most significant bit first, with exp-Golomb codes and emulation prevention.
class BitWriter {
 public:
  void U(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(uint32_t(v >> i) & 1);
  }
  void Ue(uint64_t v) {
    uint64_t code = v + 1;
    int len = 0;
    while ((code >> len) > 1) len++;
    U(0, len);
    U(code, len + 1);
  }
  void Se(int64_t v) { Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
  // rbsp_trailing_bits
  void Trailing() {
    Bit(1);
    while (m_nBits % 8) Bit(0);
  }
  const Bytes& Raw() const { return m_bytes; }
  // The payload with 03 inserted wherever two zeros are followed by 00..03.
  Bytes Escaped() const { return sei::Escape(m_bytes); }

 private:
  void Bit(uint32_t b) {
    if (m_nBits % 8 == 0) m_bytes.push_back(0);
    if (b) m_bytes.back() |= uint8_t(0x80 >> (m_nBits % 8));
    m_nBits++;
  }
  Bytes m_bytes;
  size_t m_nBits = 0;
};

// Receives the datagrams a sender command sends to its port until the command has ended
// and the port has been quiet for a moment.
class UdpCollector : public UdpReceiver {
 public:
  uint16_t Port() const { return PortNumber(); }
  std::vector<Bytes> Collect(const std::string& cmd, int* exitCode) {
    return CollectWhile([&] { *exitCode = media::Run(cmd); });
  }
};

using ::Fill;

}  // namespace media
