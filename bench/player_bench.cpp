// The player benchmark. One 1080p25 H.264 clip is sent by ffmpeg over RTP on loopback to N
// ports at once; each port receives it through ZQPlayer_OpenNetStream, decodes it and plays it
// with ZQPlayer_StartPlay into an off-screen window of the pane size. Two references decode the
// same clip in the same run: `ffmpeg -f null` (decoding only) and ffmpeg decoding, scaling to
// the pane size and converting to 32-bit RGB, as the player's display does. For each N the
// program prints the frames decoded and shown, the player's CPU seconds per frame and their
// ratios to both references, the peak memory per port and whether every port kept up in real
// time (decoded and showed at least 95 % of the frames sent by the time sending ended;
// "slowest port" is the least share any port showed). Other work on the machine moves every
// figure, so each row is measured several times, the references alternating with the player,
// and the medians are printed.
//
//   zqplayer_bench [--streams 1,8,32,64] [--seconds 10] [--pane 480x270] [--repeat 3]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/test_ports.h"
#include "ZQPlayer.h"
#include "platform/winsys.h"

extern char** environ;

namespace {

constexpr uint32_t kRate = 25;
constexpr uint32_t kDecoderThreads = 2;  // what the player's decoder takes for 1080p H.264
constexpr double kRealTimeShare = 0.95;  // of the frames sent, decoded by the end of sending

struct Options {
  std::vector<uint32_t> streams{1, 8, 32, 64};
  uint32_t seconds = 10;
  int32_t paneWidth = 480;
  int32_t paneHeight = 270;
  uint32_t repeat = 3;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--streams") {
      o->streams.clear();
      for (size_t at = 0; at < value.size();) {
        size_t comma = value.find(',', at);
        o->streams.push_back(uint32_t(std::stoul(value.substr(at, comma - at))));
        at = comma == std::string::npos ? value.size() : comma + 1;
      }
    } else if (key == "--seconds") {
      o->seconds = uint32_t(std::stoul(value));
    } else if (key == "--pane" && std::sscanf(value.c_str(), "%dx%d", &o->paneWidth, &o->paneHeight) == 2) {
    } else if (key == "--repeat") {
      o->repeat = uint32_t(std::stoul(value));
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !o->streams.empty() && o->seconds > 0 && o->repeat > 0 && o->paneWidth > 0 &&
         o->paneHeight > 0;
}

// Runs a shell command and waits for it: its exit status, and the CPU seconds it used.
int RunCommand(const std::string& cmd, double* cpuSeconds) {
  const char* args[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (cpuSeconds)
    *cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

// One port with its window and what its callbacks counted.
struct Stream {
  uint32_t port = 0;
  uint16_t udpPort = 0;
  // The sender's own RTP and RTCP ports: left to ffmpeg, the RTCP one would be its RTP port + 1,
  // which may be another stream's.
  uint16_t senderRtp = 0;
  uint16_t senderRtcp = 0;
  ZQHWND wnd = ZQ_HWND_NULL;
  std::atomic<uint32_t> decoded{0};
  std::atomic<uint32_t> shown{0};
};

void OnDecoded(uint32_t, void*, uintptr_t user, uint32_t) { reinterpret_cast<Stream*>(user)->decoded++; }
void OnDrawn(ZQHWND, ZQHDC, uintptr_t user, PLAYER_DRAW_INFO_S*) { reinterpret_cast<Stream*>(user)->shown++; }

bool OpenStream(Stream* s, const Options& o) {
  plat::WsCreate create;
  create.stRect = {0, 0, o.paneWidth, o.paneHeight};
  create.ulStyle = plat::kWsVisible;
  s->wnd = plat::WsCreateWindow(create);
  const PLAYER_PAYLOAD_INFO_S map[1] = {{96, 0, PLAYER_ENCODE_H264, 90000}};
  auto user = reinterpret_cast<uintptr_t>(s);
  return s->wnd && ZQPlayer_AllocPort(&s->port) && ZQPlayer_SetPacketBuffer(s->port, 5000, 0) &&
         ZQPlayer_OpenNetStream(s->port, "127.0.0.1", s->udpPort, "127.0.0.1", 0, 0) &&
         ZQPlayer_SetPayloadType(s->port, 1, map) && ZQPlayer_SetDecodeVideoMediaDataCB(s->port, &OnDecoded, 1, user) &&
         ZQPlayer_StartPlay(s->port, s->wnd) && ZQPlayer_SetDrawMediaDataCBEx(s->port, &OnDrawn, user);
}

void CloseStream(Stream* s) {
  ZQPlayer_StopPlay(s->port, s->wnd);
  ZQPlayer_CloseNetStream(s->port);
  ZQPlayer_FreePort(s->port);
  plat::WsDestroyWindow(s->wnd);
}

struct Result {
  uint32_t streams;
  uint64_t decoded = 0, shown = 0;
  double cpuPerFrame = 0;
  double peakMiBPerPort = 0;
  double sendSeconds = 0;
  double slowestShare = 1;  // the least any port showed, of the frames sent
  bool realTime = true;
};

constexpr uint32_t kOutputsPerSender = 8;  // one ffmpeg process feeds this many ports

// Sends the clip in real time to every stream's port: several ffmpeg processes at once, each
// with a tee of RTP outputs. The seconds it took.
double SendToAll(const std::vector<Stream>& streams, const std::string& clip) {
  std::vector<std::thread> senders;
  auto start = std::chrono::steady_clock::now();
  for (size_t first = 0; first < streams.size(); first += kOutputsPerSender) {
    std::string outputs;
    for (size_t i = first; i < std::min(streams.size(), first + kOutputsPerSender); ++i)
      outputs += (outputs.empty() ? "" : "|") + std::string("[f=rtp]rtp://127.0.0.1:") +
                 std::to_string(streams[i].udpPort) + "?localrtpport=" + std::to_string(streams[i].senderRtp) +
                 "&localrtcpport=" + std::to_string(streams[i].senderRtcp);
    senders.emplace_back([clip, outputs] {
      if (RunCommand("ffmpeg -v error -re -i " + clip + " -c copy -map 0:v -f tee '" + outputs + "'", nullptr) != 0)
        std::fprintf(stderr, "an ffmpeg sender failed\n");
    });
  }
  for (auto& t : senders) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Result RunStreams(uint32_t n, const Options& o, const std::string& clip, uint32_t framesSent) {
  Result r{n};
  std::vector<Stream> streams(n);
  uint64_t baseline = ResidentBytes();
  std::atomic<uint64_t> peak{baseline};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      uint64_t now = ResidentBytes();
      if (now > peak) peak = now;
      usleep(100000);
    }
  });
  std::vector<uint16_t> ports = zqtest::FreeLoopbackPorts(SOCK_DGRAM, 3 * size_t(n));
  if (ports.size() != 3 * size_t(n)) {
    std::fprintf(stderr, "no %u free loopback ports\n", 3 * n);
    std::exit(1);
  }
  for (uint32_t i = 0; i < n; ++i) {
    streams[i].udpPort = ports[3 * i];
    streams[i].senderRtp = ports[3 * i + 1];
    streams[i].senderRtcp = ports[3 * i + 2];
  }
  for (Stream& s : streams) {
    if (!OpenStream(&s, o)) {
      std::fprintf(stderr, "opening port %u failed, error %u\n", s.port, ZQPlayer_GetLastError());
      std::exit(1);
    }
  }
  double cpuStart = ProcessCpuSeconds();
  r.sendSeconds = SendToAll(streams, clip);
  usleep(500000);  // what is on its way through the queues
  double cpu = ProcessCpuSeconds() - cpuStart;
  for (Stream& s : streams) {
    uint32_t decoded = s.decoded, shown = s.shown;
    double share = double(std::min(decoded, shown)) / framesSent;
    r.slowestShare = std::min(r.slowestShare, share);
    r.realTime = r.realTime && share >= kRealTimeShare;
    r.decoded += decoded;
    r.shown += shown;
  }
  sampling = false;
  sampler.join();
  for (Stream& s : streams) CloseStream(&s);
  r.cpuPerFrame = r.decoded ? cpu / double(r.decoded) : 0;
  r.peakMiBPerPort = double(peak - baseline) / (1024.0 * 1024.0) / n;
  return r;
}

// CPU seconds per frame of one ffmpeg decoding the clip with two threads, through the filters
// when there are any; 0 when ffmpeg fails.
double ReferencePerFrame(const std::string& clip, const std::string& filters, uint32_t frames) {
  double cpu = 0;
  std::string cmd = "ffmpeg -v error -threads " + std::to_string(kDecoderThreads) + " -i " + clip +
                    (filters.empty() ? "" : " -vf " + filters) + " -f null -";
  return RunCommand(cmd, &cpu) == 0 ? cpu / frames : 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One row: the player's run of median cost, and the medians of the references and of the
// ratios of each run to the references measured next to it. The memory is the first run's:
// later runs reuse what the heap kept of the runs before.
struct Row {
  Result player;
  double bare = 0, scaled = 0;
  double bareRatio = 0, scaledRatio = 0;
  double peakMiBPerPort = 0;
};

Row MeasureRow(uint32_t n, const Options& o, const std::string& clip, uint32_t framesSent) {
  std::string scale = "scale=" + std::to_string(o.paneWidth) + ":" + std::to_string(o.paneHeight) + ",format=bgra";
  std::vector<Result> runs;
  std::vector<double> bare, scaled, bareRatio, scaledRatio;
  for (uint32_t i = 0; i < o.repeat; ++i) {
    bare.push_back(ReferencePerFrame(clip, "", framesSent));
    runs.push_back(RunStreams(n, o, clip, framesSent));
    scaled.push_back(ReferencePerFrame(clip, scale, framesSent));
    double cpu = runs.back().cpuPerFrame;
    bareRatio.push_back(bare.back() > 0 ? cpu / bare.back() : 0);
    scaledRatio.push_back(scaled.back() > 0 ? cpu / scaled.back() : 0);
  }
  double memory = runs.front().peakMiBPerPort;
  std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return a.cpuPerFrame < b.cpuPerFrame; });
  return Row{runs[runs.size() / 2], Median(bare), Median(scaled), Median(bareRatio), Median(scaledRatio), memory};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: %s [--streams 1,8,32,64] [--seconds 10] [--pane 480x270] [--repeat 3]\n", argv[0]);
    return 2;
  }
  char tmpl[] = "/tmp/zqplayer_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl, clip = dir + "/clip.h264";
  uint32_t framesSent = o.seconds * kRate;
  std::printf("Making the clip: 1920x1080, %u fps, %u s, H.264 (libx264 veryfast, 4 Mbit/s, a key frame every 2 s)\n",
              kRate, o.seconds);
  std::fflush(stdout);
  if (RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " + std::to_string(o.seconds) +
                     " -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 4M -maxrate 4M -bufsize 2M -g 50 -bf 0 " +
                     clip,
                 nullptr) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  if (!plat::WsInit(plat::WsBackend::kOffscreen) || ZQPlayer_Init() != 1) {
    std::fprintf(stderr, "the player did not start\n");
    return 1;
  }
  std::printf("References, %u decoder threads: \"decode\" is ffmpeg -f null, \"decode+scale\" is ffmpeg -vf "
              "scale=%d:%d,format=bgra -f null (the pane size). Medians of %u runs each.\n\n",
              kDecoderThreads, o.paneWidth, o.paneHeight, o.repeat);
  std::printf("%-8s %-8s %-8s %-12s %-11s %-7s %-13s %-7s %-9s %-7s %-8s %s\n", "streams", "decoded", "shown",
              "CPU s/frame", "decode s/f", "ratio", "decode+scale", "ratio", "MiB/port", "send s", "slowest",
              "real time");
  for (uint32_t n : o.streams) {
    Row row = MeasureRow(n, o, clip, framesSent);
    const Result& r = row.player;
    // Senders slower than the clip's own time say nothing about the player.
    bool senderLate = r.sendSeconds > o.seconds * 1.1;
    std::printf("%-8u %-8llu %-8llu %-12.5f %-11.5f %-7.2f %-13.5f %-7.2f %-9.1f %-7.1f %-8s %s\n", r.streams,
                static_cast<unsigned long long>(r.decoded), static_cast<unsigned long long>(r.shown), r.cpuPerFrame,
                row.bare, row.bareRatio, row.scaled, row.scaledRatio, row.peakMiBPerPort, r.sendSeconds,
                (std::to_string(int(r.slowestShare * 100 + 0.5)) + " %").c_str(),
                senderLate ? "unknown (the senders were late)" : r.realTime ? "yes" : "no");
    std::fflush(stdout);
  }
  ZQPlayer_Cleanup();
  std::filesystem::remove_all(dir);
  return 0;
}
