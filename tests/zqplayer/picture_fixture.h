// Known pictures for the display and render tests: frames of ffmpeg's test sources made at
// test time, decoded-picture records over them, off-screen windows and their framebuffers, and
// the comparison of a window area with ffmpeg's own scaling of the same frame.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZQCanvas.h"
#include "core/com_public_fun.h"
#include "core/module_queue.h"
#include "platform/winsys.h"

namespace pictures {

inline std::string TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/zq_pictures_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// One frame of an ffmpeg source ("smptebars=size=1920x1080") after the filters, in the pixel
// format asked for; empty when ffmpeg fails.
inline std::vector<uint8_t> Ffmpeg(const std::string& source, const std::string& filters, const std::string& pixFmt) {
  std::string out = TempDir() + "/frame_" + std::to_string(getpid()) + "_" + std::to_string(rand()) + ".raw";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + " -frames:v 1 " +
                    (filters.empty() ? "" : "-vf " + filters + " ") + "-pix_fmt " + pixFmt + " -f rawvideo " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  unlink(out.c_str());
  return bytes;
}

// A decoded picture over packed yuv420p bytes (even sizes), or a flat one of a luma value.
struct Picture {
  std::vector<uint8_t> bytes;
  DECODED_FRAME_S frame{};

  Picture(std::vector<uint8_t> yuv, uint32_t w, uint32_t h) : bytes(std::move(yuv)) { Point(w, h); }
  Picture(uint32_t w, uint32_t h, uint8_t luma, uint8_t u = 128, uint8_t v = 128) {
    size_t y = size_t(w) * h, c = size_t((w + 1) / 2) * ((h + 1) / 2);
    bytes.assign(y + 2 * c, luma);
    std::fill(bytes.begin() + long(y), bytes.begin() + long(y + c), u);
    std::fill(bytes.begin() + long(y + c), bytes.end(), v);
    Point(w, h);
  }
  bool Ok() const { return !bytes.empty(); }

 private:
  void Point(uint32_t w, uint32_t h) {
    uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (bytes.size() != size_t(w) * h + 2 * size_t(cw) * ch) {
      bytes.clear();
      return;
    }
    frame.pucPlane[0] = bytes.data();
    frame.pucPlane[1] = bytes.data() + size_t(w) * h;
    frame.pucPlane[2] = frame.pucPlane[1] + size_t(cw) * ch;
    frame.aulPitch[0] = w;
    frame.aulPitch[1] = frame.aulPitch[2] = cw;
    frame.ulWidth = w;
    frame.ulHeight = h;
  }
};

// A shown top-level off-screen window with a black background.
inline ZQHWND Window(int32_t w, int32_t h) {
  plat::WsInit();
  plat::WsCreate c;
  c.stRect = {0, 0, w, h};
  c.ulStyle = plat::kWsVisible;
  c.ulBackground = 0;
  return plat::WsCreateWindow(c);
}

struct Frame {
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  uint32_t At(int32_t x, int32_t y) const {
    uint32_t v;
    std::memcpy(&v, &px[(size_t(y) * w + x) * 4], 4);
    return v & 0xFFFFFF;
  }
  // Colour bytes blue, green, red.
  int Channel(int32_t x, int32_t y, int c) const { return px[(size_t(y) * w + x) * 4 + c]; }
};

inline Frame Capture(ZQHWND wnd) {
  Frame f;
  plat::WsCaptureClient(wnd, &f.px, &f.w, &f.h);
  return f;
}

// Fills the window's framebuffer with one colour (0xRRGGBB as captured).
inline void Paint(ZQHWND wnd, uint32_t rgb) {
  ZQRECT rc{};
  plat::WsGetClientRect(wnd, &rc);
  std::vector<uint32_t> px(size_t(rc.right) * rc.bottom, rgb);
  plat::WsPutImage(wnd, reinterpret_cast<uint8_t*>(px.data()), rc.right * 4, rc.right, rc.bottom, 0, 0);
}

// Every pixel of the rectangle has the colour, each byte within the tolerance.
inline ::testing::AssertionResult AllOf(const Frame& f, const ZQRECT& r, uint32_t rgb, int tolerance = 0) {
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      for (int c = 0; c < 3; ++c)
        if (std::abs(f.Channel(x, y, c) - int(rgb >> (8 * c) & 0xFF)) > tolerance)
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is 0x" << std::hex << f.At(x, y)
                                               << ", not 0x" << rgb;
  return ::testing::AssertionSuccess();
}

struct Diff {
  int worst = 0;
  double mean = 0;
};

// How far the window area at x, y differs from packed bgr0 bytes of width x height.
inline Diff Compare(const Frame& f, int32_t x0, int32_t y0, const std::vector<uint8_t>& bgr0, int32_t width,
                    int32_t height) {
  Diff d;
  double sum = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        int v = std::abs(f.Channel(x0 + x, y0 + y, c) - bgr0[(size_t(y) * width + x) * 4 + c]);
        d.worst = std::max(d.worst, v);
        sum += v;
      }
  d.mean = sum / (double(width) * height * 3);
  return d;
}

}  // namespace pictures
