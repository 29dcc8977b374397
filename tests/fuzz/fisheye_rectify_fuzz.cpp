// The dewarper with what a camera and a page hand it: the circle (centre and radius from the
// camera's SEI), the picture's size and strides, the modes, and view commands with any speeds
// and view ids, over a few pictures. The planes are allocated to their exact sizes, so that a
// read past them is caught.
//   bytes 0-1 width, 2-3 height (each 2 to 257), 4-5 extra Y stride, 6 extra U stride, 7 extra
//   V stride, 8-9 centre x, 10-11 centre y, 12-15 radius; then per picture 10 bytes: fixed
//   mode, PTZ mode, view id, command (an index into the commands, or any value), x and y speed,
//   and a 32-bit value the host's callback hands back for the view's pan, tilt and field of view.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fisheye_rectify.h"

namespace {

constexpr size_t kHead = 16;
constexpr size_t kPerPicture = 10;
constexpr size_t kMaxPictures = 8;
constexpr uint32_t kCommands[] = {0, ISF_CMD_ZOOM_IN, ISF_CMD_ZOOM_OUT, ISF_CMD_UP, ISF_CMD_DOWN, ISF_CMD_RIGHT,
                                  ISF_CMD_LEFT, ISF_CMD_LEFT_UP, ISF_CMD_LEFT_DOWN, ISF_CMD_RIGHT_UP, ISF_CMD_RIGHT_DOWN};

uint32_t U16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

ISF_RESULT_S g_host;
ISF_RESULT_S* HostValues(ISF_RESULT_S*, void*) { return &g_host; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead) return 0;
  uint32_t w = 2 + U16(data) % 256, h = 2 + U16(data + 2) % 256;
  uint32_t yStride = w + U16(data + 4) % 64, uStride = w / 2 + data[6] % 16, vStride = w / 2 + data[7] % 16;
  ISF_CREATE_PARAM_S p{};
  p.ulWidth = w;
  p.ulHeight = h;
  p.ulStride = yStride;
  p.usCenterX = uint16_t(U16(data + 8));
  p.usCenterY = uint16_t(U16(data + 10));
  p.ulRadius = U16(data + 12) | U16(data + 14) << 16;
  p.pfnResultCB = HostValues;
  void* handle = nullptr;
  if (ISF_Undistort_InterfaceInit(&p, &handle) != 0) return 0;
  // Each plane ends where its last row ends.
  std::vector<uint8_t> y(size_t(yStride) * (h - 1) + w, 90);
  std::vector<uint8_t> u(size_t(uStride) * (h / 2 - 1) + w / 2, 100);
  std::vector<uint8_t> v(size_t(vStride) * (h / 2 - 1) + w / 2, 150);
  ISF_WORK_INPUT_S in{};
  in.pucY = y.data();
  in.pucU = u.data();
  in.pucV = v.data();
  in.ulWidth = w;
  in.ulHeight = h;
  in.ulStride = yStride;
  in.ulUStride = uStride;
  in.ulVStride = vStride;
  ISF_WORK_OUTPUT_S out;
  const uint8_t* at = data + kHead;
  for (size_t n = 0; n < kMaxPictures && size_t(at - data) + kPerPicture <= size; ++n, at += kPerPicture) {
    in.ulFixMode = at[0] % 4;  // 3 is refused
    in.ulPtzMode = at[1] % 14;  // 0 and 13 are refused
    in.ulWndId = at[2] % 20;
    in.ulCommand = at[3] < 200 ? kCommands[at[3] % 11] : uint32_t(at[3]) << 4;
    in.ulSpeedX = at[4] % 8;
    in.ulSpeedY = at[5] % 8;
    auto value = int32_t(U16(at + 6) | U16(at + 8) << 16);
    g_host = {{0, value, value, ~value, 0}};
    if (ISF_Undistort_InterfaceWork(handle, &in, &out) != 0) continue;
    // The output's views lie inside it and the picture can be read whole.
    if (out.ulViewNum > ISF_MAX_VIEWS) __builtin_trap();
    for (uint32_t i = 0; i < out.ulViewNum; ++i)
      if (out.astView[i].usX2 > 10000 || out.astView[i].usY2 > 10000) __builtin_trap();
    volatile uint8_t sink = out.pucY[size_t(out.ulStride) * out.ulHeight - 1];
    sink = out.pucU[size_t(out.ulUStride) * (out.ulHeight / 2) - 1];
    sink = out.pucV[size_t(out.ulVStride) * (out.ulHeight / 2) - 1];
    (void)sink;
  }
  ISF_Undistort_InterfaceDestroy(handle);
  return 0;
}
