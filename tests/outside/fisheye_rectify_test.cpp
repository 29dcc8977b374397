// The dewarper against ffmpeg's v360 filter: ffmpeg turns testsrc2 into a fisheye picture
// (v360 input=flat, output=fisheye), and our views of it are compared with v360's own flat
// views (input=fisheye, output=flat) at the same pan, tilt and field of view.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fisheye_rectify.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One fisheye picture is made by ffmpeg for the whole suite, while each test gets a dewarper
// handle of its own. Tests fill a work input from that picture, call the dewarper and check the
// views it reports: their pixels against ffmpeg's, their rectangles, or their pan, tilt and field
// of view. Those angles are in hundredths of a degree and are steered through g_want, which the
// library's callback returns, so g_want must be set before a command is sent.
constexpr uint32_t kSide = 768;  // the fisheye picture, its circle touching the edges
// Bounds under what this build measured (Y 39.8 to 46.5 dB, chroma 31.3 to 42.2): our bilinear
// sampling and v360's differ by fractions of a pixel on testsrc2's sharp edges.
constexpr double kMinPsnrY = 36.0;
// An error of about 4 levels RMS out of 255 gives 36 dB, one of about 8 levels gives 30 dB.
constexpr double kMinPsnrUV = 30.0;

// A temporary directory that lives as long as the object: mkdtemp replaces the X characters of the
// template in place, and the destructor removes the directory with its contents.
class Dir {
 public:
  Dir() {
    char tmpl[] = "/tmp/zq_fisheye_XXXXXX";
    m_path = mkdtemp(tmpl);
  }
  ~Dir() { std::filesystem::remove_all(m_path); }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// True only for a normal exit with status 0. A program that is not installed makes the shell exit
// with 127, which counts as failure too.
bool RunTool(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// A file that cannot be opened gives an empty result, which the callers' size checks catch.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Each plane has its own stride, so a view inside a larger output can be compared with a tightly
// packed reference.
double Psnr(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride, uint32_t w, uint32_t h) {
  double se = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double d = double(a[size_t(y) * aStride + x]) - double(b[size_t(y) * bStride + x]);
      se += d * d;
    }
  double mse = se / (double(w) * h);
  // Equal planes would divide by zero, so they count as 99 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The values the test wants a view to take: handed back when the library asks for the base of a
// command.
ISF_RESULT_S g_want;
// The pointer leads to a global, so it stays valid after the callback returns. The fields are the
// view's number, pan, tilt, field of view and a last value left at 0.
ISF_RESULT_S* WantedValues(ISF_RESULT_S*, void*) { return &g_want; }

// Planar 4:2:0 without padding: 589,824 bytes of Y, then 147,456 of U and as many of V, so V
// starts at 737,280.
struct Fisheye {
  Bytes yuv;
  const uint8_t* Y() const { return yuv.data(); }
  const uint8_t* U() const { return yuv.data() + kSide * kSide; }
  const uint8_t* V() const { return U() + kSide * kSide / 4; }
};

// The directory and the picture are static because making them starts ffmpeg. The handle is made
// anew for each test, so angles left by one test do not reach the next.
class FisheyeRectify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new Dir();
    std::string out = *s_dir / "fish.yuv";
    ASSERT_TRUE(RunTool("ffmpeg -v error -f lavfi -i testsrc2=size=1280x960:rate=1 -frames:v 1 -vf "
                    "v360=input=flat:output=fisheye:ih_fov=150:iv_fov=120:h_fov=180:v_fov=180:w=" +
                    std::to_string(kSide) + ":h=" + std::to_string(kSide) + " -pix_fmt yuv420p -f rawvideo " + out));
    s_fish.yuv = ReadAll(out);
    ASSERT_EQ(s_fish.yuv.size(), size_t(kSide) * kSide * 3 / 2);
  }
  static void TearDownTestSuite() { delete s_dir; }

  void SetUp() override {
    ISF_CREATE_PARAM_S p{};
    p.ulWidth = p.ulHeight = p.ulStride = kSide;
    // The circle has its centre at 384, 384 and a radius of 384, which matches the picture ffmpeg
    // draws.
    p.ulRadius = kSide / 2;
    p.usCenterX = p.usCenterY = kSide / 2;
    p.pfnResultCB = WantedValues;
    ASSERT_EQ(ISF_Undistort_InterfaceInit(&p, &m_h), 0);
  }
  void TearDown() override { EXPECT_EQ(ISF_Undistort_InterfaceDestroy(m_h), 0); }

  // The remaining fields are zero, so an input carries no command and no speed until a test sets
  // them.
  ISF_WORK_INPUT_S Input(uint32_t fix, uint32_t ptz) const {
    ISF_WORK_INPUT_S in{};
    in.pucY = s_fish.Y();
    in.pucU = s_fish.U();
    in.pucV = s_fish.V();
    in.ulWidth = in.ulHeight = in.ulStride = kSide;
    in.ulUStride = in.ulVStride = kSide / 2;
    in.ulFixMode = fix;
    in.ulPtzMode = ptz;
    return in;
  }

  // v360's flat view of the fisheye picture.
  static Bytes Reference(double yaw, double pitch, double hFov, uint32_t w, uint32_t h) {
    // A flat view scales the tangent of half the angle, not the angle itself, by height over
    // width. Dividing by 360 halves the degrees while turning them into radians. With 70 degrees
    // across and a view twice as high as wide, this gives about 109 degrees.
    double vFov = 2 * std::atan(std::tan(hFov * M_PI / 360) * h / w) * 180 / M_PI;
    char filter[256];
    snprintf(filter, sizeof filter,
             "v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:yaw=%g:pitch=%g:h_fov=%g:v_fov=%g:w=%u:h=%u:"
             "interp=linear",
             yaw, pitch, hFov, vFov, w, h);
    std::string in = *s_dir / "fish.yuv", out = *s_dir / "ref.yuv";
    std::string size = std::to_string(kSide) + "x" + std::to_string(kSide);
    // The reference file has the same name for each view, so -y is needed to let ffmpeg overwrite
    // the one before.
    EXPECT_TRUE(RunTool("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + size + " -i " + in + " -vf " + filter +
                    " -pix_fmt yuv420p -f rawvideo " + out));
    return ReadAll(out);
  }

  static Dir* s_dir;
  static Fisheye s_fish;
  void* m_h = nullptr;
};

Dir* FisheyeRectify::s_dir = nullptr;
Fisheye FisheyeRectify::s_fish;

TEST_F(FisheyeRectify, FlatViewsMatchV360AtTheSameAngles) {
  struct Case {
    uint32_t ptz, view;
    int yaw, pitch, fov;  // degrees
  } cases[] = {
      {1, 0, 0, 0, 90},     // the default single view: straight out of the wall
      {1, 0, 30, 20, 80},   // right and up
      {1, 0, -50, -25, 60}, // left and down, zoomed in
      {10, 1, 40, -10, 70}, // the right half of a two-view layout: a view twice as high as wide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ptz " + std::to_string(c.ptz) + " yaw " + std::to_string(c.yaw) + " pitch " +
                 std::to_string(c.pitch) + " fov " + std::to_string(c.fov));
    ISF_WORK_INPUT_S in = Input(1, c.ptz);
    ISF_WORK_OUTPUT_S out;
    ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
    // A command of speed 0 only takes the values the callback hands back.
    g_want = {{int32_t(c.view), c.yaw * 100, c.pitch * 100, c.fov * 100, 0}};
    in.ulCommand = ISF_CMD_RIGHT;
    in.ulWndId = c.view;
    ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
    ASSERT_GT(out.ulViewNum, c.view);
    const ISF_VIEW_S& v = out.astView[c.view];
    // Pan is reported from 0 to 35999: -50 degrees is -5000 and comes back as 31000.
    EXPECT_EQ(v.alValue[ISF_VALUE_PAN], (c.yaw * 100 + 36000) % 36000);
    EXPECT_EQ(v.alValue[ISF_VALUE_TILT], c.pitch * 100);
    // View edges are in ten-thousandths of the output. They are rounded down to even pixels so
    // that halving them for the chroma planes lands on a whole sample: 3333 of a width of 1000 is
    // 333, then 332.
    uint32_t x1 = v.usX1 * out.ulWidth / 10000 & ~1u, y1 = v.usY1 * out.ulHeight / 10000 & ~1u;
    uint32_t x2 = v.usX2 * out.ulWidth / 10000 & ~1u, y2 = v.usY2 * out.ulHeight / 10000 & ~1u;
    uint32_t w = x2 - x1, h = y2 - y1;
    Bytes ref = Reference(c.yaw, c.pitch, c.fov, w, h);
    ASSERT_EQ(ref.size(), size_t(w) * h * 3 / 2);
    // The reference is packed without padding, so U follows w * h bytes of Y, and V follows a
    // quarter as many bytes of U.
    const uint8_t* refU = ref.data() + w * h;
    const uint8_t* refV = refU + w * h / 4;
    double py = Psnr(out.pucY + y1 * out.ulStride + x1, out.ulStride, ref.data(), w, w, h);
    // Chroma has half the rows and columns, so the view's origin is halved in both directions,
    // while the stride is already that of the chroma plane.
    double pu = Psnr(out.pucU + y1 / 2 * out.ulUStride + x1 / 2, out.ulUStride, refU, w / 2, w / 2, h / 2);
    double pv = Psnr(out.pucV + y1 / 2 * out.ulVStride + x1 / 2, out.ulVStride, refV, w / 2, w / 2, h / 2);
    printf("psnr Y %.1f U %.1f V %.1f dB\n", py, pu, pv);
    EXPECT_GT(py, kMinPsnrY);
    EXPECT_GT(pu, kMinPsnrUV);
    EXPECT_GT(pv, kMinPsnrUV);
  }
}

TEST_F(FisheyeRectify, EveryLayoutTilesTheOutputWithItsViews) {
  for (uint32_t fix = 0; fix <= ISF_FIX_MODE_MAX; ++fix) {
    for (uint32_t ptz = 1; ptz <= ISF_PTZ_MODE_MAX; ++ptz) {
      SCOPED_TRACE("fix " + std::to_string(fix) + " ptz " + std::to_string(ptz));
      ISF_WORK_INPUT_S in = Input(fix, ptz);
      ISF_WORK_OUTPUT_S out;
      ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
      ASSERT_GE(out.ulViewNum, 1u);
      ASSERT_LE(out.ulViewNum, uint32_t(ISF_MAX_VIEWS));
      uint64_t area = 0;
      for (uint32_t i = 0; i < out.ulViewNum; ++i) {
        const ISF_VIEW_S& v = out.astView[i];
        EXPECT_EQ(v.ulId, i);
        ASSERT_LT(v.usX1, v.usX2);
        ASSERT_LT(v.usY1, v.usY2);
        EXPECT_LE(v.usX2, 10000);
        EXPECT_LE(v.usY2, 10000);
        // Two views side by side, each 5000 by 10000, add up to the full 100,000,000.
        area += uint64_t(v.usX2 - v.usX1) * (v.usY2 - v.usY1);
      }
      EXPECT_EQ(area, 10000ull * 10000);  // views neither overlap nor leave gaps
      // Every view shows something of the circle: the picture is not left black.
      uint64_t sum = 0;
      for (size_t i = 0; i < size_t(out.ulWidth) * out.ulHeight; ++i) sum += out.pucY[i];
      EXPECT_GT(double(sum) / (double(out.ulWidth) * out.ulHeight), 40.0);
    }
  }
}

TEST_F(FisheyeRectify, CommandsStepTheViewFromTheValuesTheHostHandsBack) {
  // One step of speed turns the view by 400 (4 degrees) and zooms it by 500. Right at speed 2
  // takes pan from 100 to 900, and left at speed 1 gives -300, which wraps to 35700. Zooming takes
  // its speed from ulSpeedX, and speed 9 counts as 5, so 9000 grows to 11500.
  struct Case {
    uint32_t command, speedX, speedY;
    int32_t pan, tilt, fov;  // expected, from a base of pan 100, tilt 0, fov 9000
  } cases[] = {
      {ISF_CMD_RIGHT, 2, 0, 900, 0, 9000},      {ISF_CMD_LEFT, 1, 0, 35700, 0, 9000},
      {ISF_CMD_UP, 0, 3, 100, 1200, 9000},      {ISF_CMD_RIGHT_DOWN, 1, 5, 500, -2000, 9000},
      {ISF_CMD_ZOOM_IN, 1, 0, 100, 0, 8500},    {ISF_CMD_ZOOM_OUT, 9, 0, 100, 0, 11500},  // speeds above 5 count as 5
      {0x999, 5, 5, 100, 0, 9000},              // no command
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    g_want = {{0, 100, 0, 9000, 0}};
    ISF_WORK_INPUT_S in = Input(1, 1);
    ISF_WORK_OUTPUT_S out;
    // At speed 0 this only stores the base. The row without a command needs it, since its expected
    // values are the base itself and not what the case before left behind. For the other rows the
    // callback hands back the same base again, so the step counts from there.
    in.ulCommand = ISF_CMD_RIGHT;  // first set the base
    ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
    in.ulCommand = c.command;
    in.ulSpeedX = c.speedX;
    in.ulSpeedY = c.speedY;
    ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
    EXPECT_EQ(out.astView[0].alValue[ISF_VALUE_PAN], c.pan);
    EXPECT_EQ(out.astView[0].alValue[ISF_VALUE_TILT], c.tilt);
    EXPECT_EQ(out.astView[0].alValue[ISF_VALUE_FOV], c.fov);
  }
}

TEST_F(FisheyeRectify, ValuesOutOfRangeFromTheHostAreBroughtIntoRange) {
  ISF_WORK_INPUT_S in = Input(1, 1);
  ISF_WORK_OUTPUT_S out;
  // The pan wraps: INT32_MIN leaves -11648 after division by 36000, which becomes 24352. Tilt
  // stops at 90 degrees and the field of view at 150. The upward step would overflow if it were
  // added to INT32_MAX before limiting.
  g_want = {{0, INT32_MIN, INT32_MAX, INT32_MAX, 0}};
  in.ulCommand = ISF_CMD_UP;
  in.ulSpeedY = 5;
  ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
  EXPECT_EQ(out.astView[0].alValue[ISF_VALUE_PAN], INT32_MIN % 36000 + 36000);
  EXPECT_EQ(out.astView[0].alValue[ISF_VALUE_TILT], 9000);
  EXPECT_EQ(out.astView[0].alValue[ISF_VALUE_FOV], 15000);
  // The lower ends: tilt stops at -90 degrees and the field of view at 20. Here it is the zoom
  // step that would overflow if taken from INT32_MIN first.
  g_want = {{0, 0, INT32_MIN, INT32_MIN, 0}};
  in.ulCommand = ISF_CMD_ZOOM_IN;
  in.ulSpeedX = 5;
  ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
  EXPECT_EQ(out.astView[0].alValue[ISF_VALUE_TILT], -9000);
  EXPECT_EQ(out.astView[0].alValue[ISF_VALUE_FOV], 2000);
}

TEST_F(FisheyeRectify, ChromaPlanesAreReadThroughTheirOwnPointersAndStrides) {
  ISF_WORK_INPUT_S in = Input(0, 4);
  ISF_WORK_OUTPUT_S out;
  ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
  size_t chroma = size_t(out.ulUStride) * out.ulHeight / 2;
  // The output structure only points at the planes, so they are copied before the second call can
  // write to them.
  Bytes packedU(out.pucU, out.pucU + chroma), packedV(out.pucV, out.pucV + chroma);
  // The same picture with V before U, each plane apart and with rows of its own length.
  const uint32_t cw = kSide / 2, uStride = cw + 16, vStride = cw + 48;
  Bytes v(size_t(vStride) * cw), u(size_t(uStride) * cw);
  for (uint32_t r = 0; r < cw; ++r) {
    std::copy_n(s_fish.U() + size_t(r) * cw, cw, u.data() + size_t(r) * uStride);
    std::copy_n(s_fish.V() + size_t(r) * cw, cw, v.data() + size_t(r) * vStride);
  }
  in.pucU = u.data();
  in.pucV = v.data();
  in.ulUStride = uStride;
  in.ulVStride = vStride;
  ASSERT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), 0);
  EXPECT_TRUE(std::equal(packedU.begin(), packedU.end(), out.pucU));
  EXPECT_TRUE(std::equal(packedV.begin(), packedV.end(), out.pucV));
}

// Each case spoils one field of a fresh, otherwise valid input, so a refusal can only come from
// that field. Width and stride must equal those given when the handle was made, and a chroma
// stride must cover at least the 384 samples of a row.
TEST_F(FisheyeRectify, RefusesWhatItCannotDewarp) {
  ISF_WORK_OUTPUT_S out;
  struct Case {
    const char* what;
    void (*spoil)(ISF_WORK_INPUT_S*);
  } cases[] = {
      {"PTZ mode 0", [](ISF_WORK_INPUT_S* in) { in->ulPtzMode = 0; }},
      {"PTZ mode 13", [](ISF_WORK_INPUT_S* in) { in->ulPtzMode = 13; }},
      {"fixed mode 3", [](ISF_WORK_INPUT_S* in) { in->ulFixMode = 3; }},
      {"another width", [](ISF_WORK_INPUT_S* in) { in->ulWidth = kSide - 2; }},
      {"another stride", [](ISF_WORK_INPUT_S* in) { in->ulStride = kSide + 32; }},
      {"no V plane", [](ISF_WORK_INPUT_S* in) { in->pucV = nullptr; }},
      {"short U stride", [](ISF_WORK_INPUT_S* in) { in->ulUStride = kSide / 2 - 1; }},
      {"short V stride", [](ISF_WORK_INPUT_S* in) { in->ulVStride = kSide / 2 - 1; }},
  };
  for (const Case& c : cases) {
    ISF_WORK_INPUT_S in = Input(0, 1);
    c.spoil(&in);
    EXPECT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, &out), ISF_ERR_ARG) << c.what;
  }
  ISF_WORK_INPUT_S in = Input(0, 1);
  EXPECT_EQ(ISF_Undistort_InterfaceWork(nullptr, &in, &out), ISF_ERR_ARG);
  EXPECT_EQ(ISF_Undistort_InterfaceWork(m_h, &in, nullptr), ISF_ERR_ARG);

  ISF_CREATE_PARAM_S p{};
  p.ulWidth = p.ulHeight = p.ulStride = 64;
  void* h = nullptr;
  // The radius is still 0 here, which has an error code of its own. With the radius set, the next
  // call fails because a stride of 32 is shorter than the width of 64.
  EXPECT_EQ(ISF_Undistort_InterfaceInit(&p, &h), ISF_ERR_CIRCLE);
  p.ulRadius = 32;
  p.ulStride = 32;
  EXPECT_EQ(ISF_Undistort_InterfaceInit(&p, &h), ISF_ERR_ARG);
  EXPECT_EQ(h, nullptr);
  // One byte more than ISF_VERSION_LEN, for the terminating zero.
  char version[ISF_VERSION_LEN + 1];
  EXPECT_EQ(ISF_Undistort_GetVersion(version), 0);
  EXPECT_GT(std::string(version).size(), 0u);
}

}  // namespace
