/*
 * Checks surfaces, blits, window presentation and PNG output by comparing pixels. For the
 * conversion tests, ffmpeg renders a test source twice: as raw YUV, which is loaded into a surface
 * and blitted to RGB, and as finished bgr0, which serves as the reference. The other tests fill
 * surfaces with plain colours and look at chosen pixels around the edges. Colours go into
 * SurfaceFill with red in the low byte but are read back as 0xRRGGBB.
 */
#include "platform/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/winsys.h"

using namespace plat;

namespace {

// The directory is made on the first call and shared by later ones. The template is an array
// because mkdtemp writes the final name into it.
std::string TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/zq_display_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One frame of an ffmpeg test source, in the pixel format asked for, after the filters given.
std::vector<uint8_t> FfmpegFrame(const std::string& source, const std::string& filters,
                                 const std::string& pixFmt) {
  std::string out = TempDir() + "/frame_" + pixFmt + std::to_string(rand()) + ".raw";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + " -frames:v 1 " +
                    (filters.empty() ? "" : "-vf " + filters + " ") + "-pix_fmt " + pixFmt +
                    " -f rawvideo " + out;
  // A failed command gives an empty vector; callers assert the size before using the bytes.
  if (system(cmd.c_str()) != 0) return {};
  auto bytes = ReadAll(out);
  unlink(out.c_str());
  return bytes;
}

using SurfacePtr = std::unique_ptr<Surface>;

// A YUV surface filled from packed yuv420p bytes.
SurfacePtr YuvFrom(const std::vector<uint8_t>& raw, int32_t w, int32_t h) {
  // The input must hold w x h luma bytes followed by both chroma planes without padding. Nothing
  // here checks that, so the size has to be known beforehand.
  SurfacePtr s(Surface::Create(PixelFormat::kYuv420, w, h));
  SurfaceLock lk;
  s->Lock(&lk);
  // Rounded up so that an odd last column or row keeps its chroma: 7 x 9 gets planes of 4 x 5.
  int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t* p = raw.data();
  for (int plane = 0; plane < 3; ++plane) {
    int32_t pw = plane ? cw : w, ph = plane ? ch : h;
    // Rows are copied one at a time because the surface's pitch may exceed the plane's width,
    // while the source advances by exactly that width.
    for (int32_t y = 0; y < ph; ++y, p += pw) memcpy(lk.apucPlane[plane] + size_t(y) * lk.alPitch[plane], p, pw);
  }
  return s;
}

uint32_t Px(const Surface& s, int32_t x, int32_t y) {
  SurfaceLock lk;
  s.Lock(&lk);
  // Rows are found through the pitch, and the unused top byte is masked off. A fill with 0x0000FF
  // therefore reads as 0xFF0000.
  return reinterpret_cast<const uint32_t*>(lk.apucPlane[0] + size_t(y) * lk.alPitch[0])[x] & 0xFFFFFF;
}

// Largest difference of one colour byte between a surface and packed bgr0 bytes.
int MaxDiff(const Surface& s, const std::vector<uint8_t>& bgr0, double* mean) {
  SurfaceLock lk;
  s.Lock(&lk);
  int worst = 0;
  double sum = 0;
  for (int32_t y = 0; y < lk.lHeight; ++y)
    for (int32_t x = 0; x < lk.lWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        // The surface is stepped by its pitch and the reference by width x 4. The fourth byte of
        // each pixel is left out, as it carries no colour.
        int d = std::abs(lk.apucPlane[0][size_t(y) * lk.alPitch[0] + x * 4 + c] -
                         bgr0[(size_t(y) * lk.lWidth + x) * 4 + c]);
        worst = std::max(worst, d);
        sum += d;
      }
  *mean = sum / (double(lk.lWidth) * lk.lHeight * 3);
  return worst;
}

}  // namespace

TEST(Display, SurfacesHaveAlignedPitchesAndRoundChromaUp) {
  struct Case {
    PixelFormat format;
    int32_t w, h;
  } cases[] = {{PixelFormat::kRgb32, 1, 1}, {PixelFormat::kRgb32, 801, 3}, {PixelFormat::kYuv420, 7, 9},
               {PixelFormat::kYuv420, 1920, 1080}};
  for (const Case& c : cases) {
    SurfacePtr s(Surface::Create(c.format, c.w, c.h));
    ASSERT_NE(s, nullptr);
    SurfaceLock lk;
    s->Lock(&lk);
    EXPECT_EQ(lk.lWidth, c.w);
    EXPECT_EQ(lk.lHeight, c.h);
    if (c.format == PixelFormat::kRgb32) {
      EXPECT_GE(lk.alPitch[0], c.w * 4);
      // 801 pixels take 3204 bytes, which is not a multiple of 32, so the pitch must be at least
      // 3232.
      EXPECT_EQ(lk.alPitch[0] % 32, 0);
      EXPECT_EQ(Px(*s, c.w - 1, c.h - 1), 0u);  // black
      // A context is available for RGB surfaces and is handed back with ReleaseDC; a YUV surface
      // returns null.
      ZQHDC dc = s->GetDC();
      EXPECT_NE(dc, nullptr);
      s->ReleaseDC(dc);
    } else {
      EXPECT_GE(lk.alPitch[1], (c.w + 1) / 2);
      // The last chroma row of an odd height is there and neutral.
      EXPECT_EQ(lk.apucPlane[2][size_t((c.h + 1) / 2 - 1) * lk.alPitch[2] + (c.w + 1) / 2 - 1], 128);
      EXPECT_EQ(s->GetDC(), nullptr);
    }
  }
  EXPECT_EQ(Surface::Create(PixelFormat::kRgb32, 0, 10), nullptr);
  EXPECT_EQ(Surface::Create(PixelFormat::kYuv420, 10, -1), nullptr);
  EXPECT_EQ(Surface::Create(PixelFormat::kRgb32, Surface::kMaxSide + 1, 10), nullptr);
}

TEST(Display, ConversionMatchesFfmpegOnSmpteBars) {
  const int32_t w = 320, h = 240;
  auto yuv = FfmpegFrame("smptebars=size=320x240", "", "yuv420p");
  // The format filter comes first so that ffmpeg, too, converts from 4:2:0 with its chroma already
  // reduced. Without it the reference could keep detail that the YUV input has lost.
  auto ref = FfmpegFrame("smptebars=size=320x240", "format=yuv420p,scale=flags=bilinear", "bgr0");
  ASSERT_EQ(yuv.size(), size_t(w * h * 3 / 2)) << "ffmpeg missing?";
  ASSERT_EQ(ref.size(), size_t(w * h * 4));
  SurfacePtr src = YuvFrom(yuv, w, h);
  SurfacePtr dst(Surface::Create(PixelFormat::kRgb32, w, h));
  // Null rectangles stand for the whole surface.
  ASSERT_EQ(SurfaceBlit(dst.get(), nullptr, src.get(), nullptr), kDispOk);
  // With the same library and filter the bytes agree; 1 leaves room for its rounding.
  double mean;
  EXPECT_LE(MaxDiff(*dst, ref, &mean), 1);
  EXPECT_LT(mean, 0.1);
  // The first bar of the top row is 75 % grey.
  uint32_t p = Px(*dst, 10, 10);
  // 75 % of 255 is 191.25; the slack covers rounding on the way through YUV.
  EXPECT_NEAR(int(p & 0xFF), 191, 3);
  EXPECT_NEAR(int(p >> 8 & 0xFF), 191, 3);
}

TEST(Display, ScaledBlitMatchesFfmpegsBilinearScaler) {
  auto yuv = FfmpegFrame("testsrc=size=320x240", "", "yuv420p");
  // From the same 4:2:0 picture (testsrc itself is RGB).
  auto ref = FfmpegFrame("testsrc=size=320x240", "format=yuv420p,scale=200:150:flags=bilinear", "bgr0");
  ASSERT_EQ(yuv.size(), size_t(320 * 240 * 3 / 2));
  ASSERT_EQ(ref.size(), size_t(200 * 150 * 4));
  SurfacePtr src = YuvFrom(yuv, 320, 240);
  SurfacePtr dst(Surface::Create(PixelFormat::kRgb32, 200, 150));
  // The target's size alone asks for scaling, here by 0.625 in both directions.
  ASSERT_EQ(SurfaceBlit(dst.get(), nullptr, src.get(), nullptr), kDispOk);
  double mean;
  EXPECT_LE(MaxDiff(*dst, ref, &mean), 1);
  EXPECT_LT(mean, 0.1);
}

TEST(Display, RectanglesPlaceAndCropAndAreChecked) {
  SurfacePtr src(Surface::Create(PixelFormat::kRgb32, 40, 40));
  ZQRECT left{0, 0, 20, 40};
  SurfaceFill(src.get(), nullptr, 0x0000FF);      // red
  // Right and bottom are exclusive, so columns 0 to 19 turn green and 20 to 39 stay red.
  SurfaceFill(src.get(), &left, 0x00FF00);        // left half green
  SurfacePtr dst(Surface::Create(PixelFormat::kRgb32, 100, 100));
  SurfaceFill(dst.get(), nullptr, 0xFFFFFF);
  ZQRECT srcRect{20, 0, 40, 40};                  // the red half only
  ZQRECT dstRect{10, 10, 90, 50};                 // stretched to 80 x 40
  ASSERT_EQ(SurfaceBlit(dst.get(), &dstRect, src.get(), &srcRect), kDispOk);
  // The stretched area's outermost pixels must be pure red: green here would mean that the scaler
  // had read beyond the source rectangle.
  EXPECT_EQ(Px(*dst, 10, 10), 0xFF0000u);
  EXPECT_EQ(Px(*dst, 89, 49), 0xFF0000u);
  EXPECT_EQ(Px(*dst, 9, 10), 0xFFFFFFu);
  EXPECT_EQ(Px(*dst, 90, 50), 0xFFFFFFu);
  ZQRECT same{0, 60, 40, 100};
  ASSERT_EQ(SurfaceBlit(dst.get(), &same, src.get(), nullptr), kDispOk);  // same size: a copy
  // The copy starts at row 60, so these two pixels come from source (0, 0) in the green half and
  // (39, 39) in the red half.
  EXPECT_EQ(Px(*dst, 0, 60), 0x00FF00u);
  EXPECT_EQ(Px(*dst, 39, 99), 0xFF0000u);

  // A rectangle reaching past the 100 x 100 target is refused, not clipped, as are one of zero
  // width and one whose left exceeds its right.
  ZQRECT outside{90, 90, 110, 110}, empty{5, 5, 5, 9}, inverted{30, 0, 20, 10};
  EXPECT_EQ(SurfaceBlit(dst.get(), &outside, src.get(), nullptr), kDispInvalidArg);
  EXPECT_EQ(SurfaceBlit(dst.get(), &empty, src.get(), nullptr), kDispInvalidArg);
  EXPECT_EQ(SurfaceBlit(dst.get(), nullptr, src.get(), &inverted), kDispInvalidArg);
  SurfacePtr yuv(Surface::Create(PixelFormat::kYuv420, 16, 16));
  EXPECT_EQ(SurfaceBlit(yuv.get(), nullptr, src.get(), nullptr), kDispInvalidArg);
  EXPECT_EQ(SurfaceBlit(nullptr, nullptr, src.get(), nullptr), kDispInvalidArg);
  EXPECT_EQ(SurfaceFill(yuv.get(), nullptr, 0), kDispInvalidArg);
}

TEST(Display, OddSizedPicturesConvertWhole) {
  // ffmpeg makes only even 4:2:0 sizes: a 7 x 9 picture is the top-left of an 8 x 10 one, whose
  // 4 x 5 chroma planes are exactly the rounded-up planes of 7 x 9.
  auto even = FfmpegFrame("color=c=0x2040C0:size=8x10", "", "yuv420p");
  ASSERT_EQ(even.size(), size_t(8 * 10 + 2 * 4 * 5));
  std::vector<uint8_t> odd;
  // Keeps 7 of the 8 luma bytes in each of the first 9 rows. The chroma starts at byte 80, after 8
  // x 10 luma bytes, and is taken over whole.
  for (int y = 0; y < 9; ++y) odd.insert(odd.end(), &even[y * 8], &even[y * 8 + 7]);
  odd.insert(odd.end(), even.begin() + 80, even.end());
  SurfacePtr src = YuvFrom(odd, 7, 9);
  SurfacePtr dst(Surface::Create(PixelFormat::kRgb32, 7, 9));
  ASSERT_EQ(SurfaceBlit(dst.get(), nullptr, src.get(), nullptr), kDispOk);
  // Pixel (6, 8) takes its colour from chroma column 3, row 4, the last sample of the 4 x 5
  // planes.
  uint32_t corner = Px(*dst, 6, 8);  // the rounded-up chroma reaches the last pixel
  EXPECT_NEAR(int(corner >> 16), 0x20, 6);
  EXPECT_NEAR(int(corner >> 8 & 0xFF), 0x40, 6);
  EXPECT_NEAR(int(corner & 0xFF), 0xC0, 6);
}

TEST(Display, PresentPutsTheSurfaceIntoTheWindow) {
  WsCreate c;
  c.stRect = {0, 0, 120, 80};
  c.ulBackground = 0x000000;
  ZQHWND wnd = WsCreateWindow(c);
  ASSERT_NE(wnd, nullptr);
  SurfacePtr img(Surface::Create(PixelFormat::kRgb32, 50, 50));
  SurfaceFill(img.get(), nullptr, 0x00FFFF);  // yellow
  // The rectangle is in client coordinates and runs 10 pixels past the 120-pixel width, which is
  // accepted here although SurfaceBlit refuses such a target.
  ASSERT_EQ(Present(wnd, img.get(), ZQRECT{100, 40, 130, 70}), kDispOk);
  std::vector<uint8_t> px;
  int32_t w, h;
  ASSERT_TRUE(WsCaptureClient(wnd, &px, &w, &h));
  // The captured rows are packed, so the index uses the width and no pitch.
  auto at = [&](int x, int y) { return reinterpret_cast<uint32_t*>(px.data())[y * w + x] & 0xFFFFFF; };
  EXPECT_EQ(at(100, 40), 0xFFFF00u);
  EXPECT_EQ(at(119, 69), 0xFFFF00u);  // cut at the client's edge
  EXPECT_EQ(at(110, 70), 0u);         // and at the rectangle's
  EXPECT_EQ(at(99, 40), 0u);
  WsDestroyWindow(wnd);
  // A handle whose window is gone yields an error code.
  EXPECT_EQ(Present(wnd, img.get(), ZQRECT{0, 0, 50, 50}), kDispNoWindow);
}

TEST(Display, PngFilesAreWritten) {
  SurfacePtr img(Surface::Create(PixelFormat::kRgb32, 33, 17));
  SurfaceFill(img.get(), nullptr, 0x0000FF);
  SurfaceLock lk;
  img->Lock(&lk);
  std::string path = TempDir() + "/red.png";
  // A row of 33 pixels is 132 bytes while the pitch is a multiple of 32, so the writer has to skip
  // padding after each row.
  ASSERT_TRUE(WritePng(path, lk.apucPlane[0], lk.lWidth, lk.lHeight, lk.alPitch[0]));
  cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
  // Cairo returns a surface object even when loading fails, so the status tells, not the pointer.
  ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(back), 33);
  EXPECT_EQ(cairo_image_surface_get_height(back), 17);
  uint32_t p = *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(back)) & 0xFFFFFF;
  EXPECT_EQ(p, 0xFF0000u);
  cairo_surface_destroy(back);
  unlink(path.c_str());
  EXPECT_FALSE(WritePng(path, nullptr, 1, 1, 4));
}
