// Test media made at test time with the real tools (ffmpeg, GStreamer, cjpeg, djpeg) in a
// temporary folder, the small splitters that cut their output into frames, and a bit writer
// for hand-made parameter sets.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../peers/sei_writer.h"
#include "../shell_output.h"
#include "fill.h"
#include "udp_collector.h"

#include "digest.h"

using Bytes = std::vector<uint8_t>;

// Runs a shell command with its output sent to `log` (discarded unless asked for): its exit code.
inline int RunCommand(const std::string& cmd, const std::string& log = "/dev/null") {
  int rc = std::system((cmd + " >" + log + " 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class MediaDir {
 public:
  MediaDir() {
    char tmpl[] = "/tmp/zq_media_XXXXXX";
    if (char* p = mkdtemp(tmpl)) m_path = p;
  }
  ~MediaDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  // Runs a shell command; its output goes to a log in the folder, shown when it fails.
  bool Run(const std::string& cmd) const {
    std::string log = *this / "cmd.log";
    bool ok = RunCommand(cmd, log) == 0;
    if (!ok) ADD_FAILURE() << cmd << "\n" << Text(log);
    return ok;
  }
  static std::string Text(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

 private:
  std::string m_path;
};

// Where the build puts the libraries the player loads at run time (the JPEG library).
inline std::string LibDir() {
  const char* bin = std::getenv("CORVEX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/lib";
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void WriteBytes(const std::string& path, const void* data, size_t len) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), std::streamsize(len));
}

inline void WriteBytes(const std::string& path, const Bytes& data) { WriteBytes(path, data.data(), data.size()); }

inline std::vector<int16_t> ReadPcm(const std::string& path) {
  Bytes b = ReadBytes(path);
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Access units of an Annex-B stream written with access unit delimiters (NAL type 9 for
// H.264, 35 for H.265).
inline std::vector<Bytes> SplitAccessUnits(const Bytes& es, bool h265) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 5 < es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] || es[i + 3] != 1) continue;
    uint8_t type = h265 ? (es[i + 4] >> 1) & 0x3F : es[i + 4] & 0x1F;
    if (type == (h265 ? 35 : 9)) starts.push_back(i);
  }
  std::vector<Bytes> aus;
  for (size_t k = 0; k < starts.size(); ++k)
    aus.emplace_back(es.begin() + long(starts[k]), k + 1 < starts.size() ? es.begin() + long(starts[k + 1]) : es.end());
  return aus;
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

// The frames of an ADTS stream, each with its header.
inline std::vector<Bytes> SplitAdts(const Bytes& s) {
  std::vector<Bytes> frames;
  for (size_t i = 0; i + 7 <= s.size();) {
    size_t len = size_t(s[i + 3] & 3) << 11 | size_t(s[i + 4]) << 3 | s[i + 5] >> 5;
    if (s[i] != 0xFF || (s[i + 1] & 0xF0) != 0xF0 || len < 7 || i + len > s.size()) break;
    frames.emplace_back(s.begin() + long(i), s.begin() + long(i + len));
    i += len;
  }
  return frames;
}

// The MD5 column of `ffmpeg -f framemd5` for each decoded picture of a clip.
inline std::vector<std::string> FrameMd5s(const MediaDir& dir, const std::string& clip) {
  std::string out = dir / "frames.md5";
  dir.Run("ffmpeg -v error -y -i " + clip + " -pix_fmt yuv420p -f framemd5 " + out);
  std::vector<std::string> md5s;
  std::istringstream lines(MediaDir::Text(out));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(' ') + 1));
  }
  return md5s;
}

// MD5 of a 4:2:0 picture packed row by row without padding, as framemd5 hashes it.
inline std::string PictureMd5(uint8_t* const planes[3], const uint32_t pitch[3], uint32_t w, uint32_t h) {
  Bytes packed;
  for (int p = 0; p < 3; ++p) {
    uint32_t pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
    for (uint32_t r = 0; r < ph; ++r) packed.insert(packed.end(), planes[p] + size_t(r) * pitch[p], planes[p] + size_t(r) * pitch[p] + pw);
  }
  char hex[33];
  Md5_HexDigest(packed.data(), hex, packed.size());
  return hex;
}

// The lag (within maxLag) at which b best matches a, and the RMS of their difference there
// relative to the RMS of a.
inline double RelativeError(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag, int* lagOut) {
  double best = 1e30;
  int bestLag = 0;
  size_t n = std::min(a.size(), b.size());
  if (n <= size_t(2 * maxLag)) return best;
  size_t span = n - size_t(2 * maxLag);
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double diff = 0;
    for (size_t i = size_t(maxLag); i < size_t(maxLag) + span; ++i) {
      double d = double(a[i]) - double(b[size_t(long(i) + lag)]);
      diff += d * d;
    }
    if (diff < best) {
      best = diff;
      bestLag = lag;
    }
  }
  double energy = 0;
  for (size_t i = size_t(maxLag); i < size_t(maxLag) + span; ++i) energy += double(a[i]) * a[i];
  if (lagOut) *lagOut = bestLag;
  return std::sqrt(best / std::max(energy, 1.0));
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

// Receives the datagrams a sender command sends to a loopback port until the command has
// ended and the port has stayed quiet for a moment; `sent` tells whether the command succeeded.
class UdpCollector : public UdpReceiver {
 public:
  std::string Port() const { return std::to_string(PortNumber()); }
  std::vector<Bytes> Collect(const MediaDir& dir, const std::string& cmd, bool* sent = nullptr) {
    return CollectWhile([&] {
      bool ok = dir.Run(cmd);
      if (sent) *sent = ok;
    });
  }
};

// The datagrams a sender command sends to a free loopback port, written PORT in its template;
// a sender that sends no more than a few is taken for broken.
inline std::vector<Bytes> CollectSent(const MediaDir& dir, const std::string& cmd) {
  UdpCollector udp;
  auto packets = udp.Collect(dir, Fill(cmd, "PORT", udp.Port()));
  EXPECT_GT(packets.size(), 5u) << cmd;
  return packets;
}
