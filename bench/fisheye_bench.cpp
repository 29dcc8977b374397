// The fisheye dewarper benchmark. ffmpeg makes a fisheye picture of testsrc2 (v360 input=flat,
// output=fisheye) at the camera size; our fisheye_rectify then dewarps it again and again in
// some of its layouts, and ffmpeg's own v360 filter (input=fisheye, output=flat, one thread)
// dewarps the same picture into one flat view of the same size in the same run. Printed per
// layout: the time our first picture takes (its maps are made then), our CPU milliseconds per
// picture after it, and for the one-view layout v360's CPU milliseconds per picture (ffmpeg's
// run less a run with no filter on the same input) with our ratio to it. Each figure is the
// median of the repeats.
//
//   fisheye_bench [--size 2592x1944] [--frames 50] [--repeat 3]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fisheye_rectify.h"

namespace {

struct Options {
  uint32_t width = 2592, height = 1944, frames = 50, repeat = 3;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--size") {
      if (sscanf(value.c_str(), "%ux%u", &o->width, &o->height) != 2) return false;
    } else if (key == "--frames") {
      o->frames = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "--repeat") {
      o->repeat = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && o->width >= 64 && o->height >= 64 && o->width % 2 == 0 && o->height % 2 == 0 &&
         o->frames > 0 && o->repeat > 0;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double ChildrenCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The CPU milliseconds a shell command took; negative when it failed.
double CommandCpuMs(const std::string& cmd) {
  double before = ChildrenCpuMs();
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0 ? ChildrenCpuMs() - before : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Ours {
  double firstMs, perFrameMs;
};

// One run of our dewarper over the picture: a new instance, its first picture, then the rest.
bool RunOurs(const Options& o, const std::vector<uint8_t>& yuv, uint32_t ptzMode, Ours* out) {
  ISF_CREATE_PARAM_S p{};
  p.ulWidth = o.width;
  p.ulHeight = o.height;
  p.ulStride = o.width;
  p.ulRadius = std::min(o.width, o.height) / 2;
  p.usCenterX = uint16_t(o.width / 2);
  p.usCenterY = uint16_t(o.height / 2);
  void* h = nullptr;
  if (ISF_Undistort_InterfaceInit(&p, &h) != 0) return false;
  ISF_WORK_INPUT_S in{};
  in.pucY = yuv.data();
  in.pucU = yuv.data() + size_t(o.width) * o.height;
  in.pucV = in.pucU + size_t(o.width / 2) * (o.height / 2);
  in.ulWidth = o.width;
  in.ulHeight = o.height;
  in.ulStride = o.width;
  in.ulUStride = in.ulVStride = o.width / 2;
  in.ulFixMode = 1;
  in.ulPtzMode = ptzMode;
  ISF_WORK_OUTPUT_S res;
  double t0 = ThreadCpuMs();
  bool ok = ISF_Undistort_InterfaceWork(h, &in, &res) == 0;
  double t1 = ThreadCpuMs();
  for (uint32_t i = 1; ok && i < o.frames; ++i) ok = ISF_Undistort_InterfaceWork(h, &in, &res) == 0;
  double t2 = ThreadCpuMs();
  ISF_Undistort_InterfaceDestroy(h);
  *out = {t1 - t0, o.frames > 1 ? (t2 - t1) / (o.frames - 1) : 0};
  return ok;
}

// v360's CPU milliseconds per picture: ffmpeg dewarping the looped picture, less ffmpeg only
// reading it.
double RunV360(const Options& o, const std::string& raw) {
  std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
  std::string input = "ffmpeg -v error -threads 1 -filter_threads 1 -stream_loop " + std::to_string(o.frames - 1) +
                      " -f rawvideo -pix_fmt yuv420p -s " + size + " -i " + raw;
  std::string view = "v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:h_fov=90:v_fov=" +
                     std::to_string(2 * std::atan(double(o.height) / o.width) * 180 / 3.14159265358979) +
                     ":w=" + std::to_string(o.width) + ":h=" + std::to_string(o.height) + ":interp=linear";
  double with = CommandCpuMs(input + " -vf " + view + " -f null -");
  double without = CommandCpuMs(input + " -f null -");
  return with < 0 || without < 0 ? -1 : (with - without) / o.frames;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    fprintf(stderr, "usage: fisheye_bench [--size 2592x1944] [--frames 50] [--repeat 3]\n");
    return 2;
  }
  char tmpl[] = "/tmp/fisheye_bench_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string raw = dir + "/fish.yuv";
  uint32_t side = std::min(o.width, o.height);
  std::string make = "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1440:rate=1 -frames:v 1 -vf '"
                     "v360=input=flat:output=fisheye:ih_fov=150:iv_fov=120:h_fov=180:v_fov=180:w=" +
                     std::to_string(side) + ":h=" + std::to_string(side) + ",pad=" + std::to_string(o.width) + ":" +
                     std::to_string(o.height) + ":(ow-iw)/2:(oh-ih)/2' -pix_fmt yuv420p -f rawvideo " + raw;
  if (std::system(make.c_str()) != 0) {
    fprintf(stderr, "ffmpeg could not make the fisheye picture\n");
    return 1;
  }
  std::ifstream f(raw, std::ios::binary);
  std::vector<uint8_t> yuv{std::istreambuf_iterator<char>(f), {}};
  if (yuv.size() != size_t(o.width) * o.height * 3 / 2) return 1;

  printf("fisheye %ux%u, %u pictures a run, medians of %u runs, CPU ms\n", o.width, o.height, o.frames, o.repeat);
  printf("%-24s %12s %12s %12s %8s\n", "layout", "first", "per picture", "v360", "ratio");
  const struct {
    uint32_t mode;
    const char* name;
  } layouts[] = {{1, "1 one view"}, {3, "3 360 panorama"}, {4, "4 four views"}, {12, "12 sixteen views"}};
  for (const auto& l : layouts) {
    std::vector<double> first, per, ref;
    for (uint32_t r = 0; r < o.repeat; ++r) {
      Ours ours;
      if (!RunOurs(o, yuv, l.mode, &ours)) return 1;
      first.push_back(ours.firstMs);
      per.push_back(ours.perFrameMs);
      if (l.mode == 1) ref.push_back(RunV360(o, raw));
    }
    if (ref.empty()) {
      printf("%-24s %12.1f %12.2f %12s %8s\n", l.name, Median(first), Median(per), "-", "-");
    } else {
      double v = Median(ref);
      printf("%-24s %12.1f %12.2f %12.2f %8.2f\n", l.name, Median(first), Median(per), v, v > 0 ? Median(per) / v : 0);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
