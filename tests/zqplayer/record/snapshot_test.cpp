// Snapshots of a port's picture: JPEG files read back by djpeg and compared with ffmpeg's own
// RGB of the same picture, BMP files read by ImageMagick, the file names, the asynchronous
// request and its run message, short writes and the port's release during a snapshot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "../media_tools.h"
#include "../picture_fixture.h"
#include "api/player_sdk_func_inner.h"
#include "core/player_manager.h"
#include "decode/module_code.h"
#include "receive/player_stream.h"
#include "record/module_file.h"
#include "core/player_callback.h"

namespace {

constexpr uint32_t kW = 1282, kH = 722;
// What libavutil's av_frame_get_buffer gives a 1,282-pixel row with 32-byte alignment: the
// chroma pitch is not half the luma pitch.
constexpr uint32_t kLumaPitch = 1312, kChromaPitch = 672;

// A picture in planes of their own, each exactly pitch x rows bytes, so that a read past a
// plane is caught by the address sanitizer.
struct PlanarPicture {
  std::vector<uint8_t> planes[3];
  DECODED_FRAME_S frame{};

  PlanarPicture(const std::vector<uint8_t>& packed, uint32_t w, uint32_t h, uint32_t lumaPitch, uint32_t chromaPitch) {
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint32_t widths[3] = {w, cw, cw}, rows[3] = {h, ch, ch}, pitches[3] = {lumaPitch, chromaPitch, chromaPitch};
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
      planes[p].assign(size_t(pitches[p]) * rows[p], 0);
      for (uint32_t r = 0; r < rows[p]; ++r, at += widths[p])
        std::memcpy(&planes[p][size_t(r) * pitches[p]], &packed[at], widths[p]);
      frame.pucPlane[p] = planes[p].data();
      frame.aulPitch[p] = pitches[p];
    }
    frame.ulWidth = w;
    frame.ulHeight = h;
  }
};

std::mutex g_msgLock;
std::condition_variable g_msgCv;
std::vector<uint32_t> g_snapResults;

void OnRunMsg(uint32_t type, void* body) {
  if (type != REPORT_TYPE_SNAPSHOT) return;
  auto* b = static_cast<REPORT_MSG_BODY_S*>(body);
  if (b->ulCode != REPORT_SNAPSHOT_DONE) return;
  std::lock_guard<std::mutex> lk(g_msgLock);
  g_snapResults.resize(g_snapResults.size() + 1);
  std::memcpy(&g_snapResults.back(), b->aucValue, sizeof(uint32_t));
  g_msgCv.notify_all();
}

// Waits for the n-th snapshot message since the start of the test and gives its result.
uint32_t WaitSnapResult(size_t n) {
  std::unique_lock<std::mutex> lk(g_msgLock);
  EXPECT_TRUE(g_msgCv.wait_for(lk, std::chrono::seconds(30), [n] { return g_snapResults.size() >= n; }));
  return g_snapResults.size() >= n ? g_snapResults[n - 1] : ~0u;
}

size_t SnapMessages() {
  std::lock_guard<std::mutex> lk(g_msgLock);
  return g_snapResults.size();
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// PSNR in dB of two pictures by ImageMagick's compare.
double Psnr(const std::string& a, const std::string& b) {
  std::string out = ShellOutput("compare -metric PSNR " + a + " " + b + " null: 2>&1");
  return std::atof(out.c_str());
}

class Snapshot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(SDK_Init(), 1);
    const char* bin = std::getenv("CORVEX_BINARY_DIR");
    ASSERT_EQ(CODE_JPEG_LoadFrom(std::string(bin ? bin : ".") + "/lib"), 0u);
    ASSERT_EQ(ZQPlayer_SetPlayerRunMsgCB(OnRunMsg), 1);
  }
  static void TearDownTestSuite() { SDK_Cleanup(); }

  void SetUp() override {
    ASSERT_EQ(Player_AllocPort(&m_port), 0u);
    m_rec = Player_GetPort(m_port);
    std::lock_guard<std::mutex> lk(g_msgLock);
    g_snapResults.clear();
  }
  void TearDown() override {
    {
      std::lock_guard<std::recursive_mutex> lk(m_rec->oDecoderLock);
      m_rec->stDecodedPic = DECODED_FRAME_S{};
    }
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(m_port));
    Player_FreePort(m_port);
  }

  // The port's decoded picture, as the decode thread leaves it.
  void Show(const DECODED_FRAME_S& pic) {
    std::lock_guard<std::recursive_mutex> lk(m_rec->oDecoderLock);
    m_rec->stDecodedPic = pic;
  }

  // A test-source frame of ffmpeg at the odd size, laid out with the frame allocator's pitches.
  static const std::vector<uint8_t>& TestFrame() {
    static std::vector<uint8_t> yuv =
        pictures::Ffmpeg("testsrc=size=" + std::to_string(kW) + "x" + std::to_string(kH), "", "yuv420p");
    return yuv;
  }

  uint32_t m_port = 0;
  PLAYER_PORT_S* m_rec = nullptr;
  MediaDir m_dir;
};

TEST_F(Snapshot, JpegFileMatchesThePictureAsFfmpegSeesIt) {
  ASSERT_FALSE(TestFrame().empty());
  PlanarPicture pic(TestFrame(), kW, kH, kLumaPitch, kChromaPitch);
  Show(pic.frame);
  WriteBytes(m_dir / "frame.yuv", TestFrame());
  ASSERT_TRUE(m_dir.Run("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kW) + "x" +
                        std::to_string(kH) + " -i " + (m_dir / "frame.yuv") + " -pix_fmt rgb24 " + (m_dir / "ref.ppm")));

  ASSERT_EQ(ZQPlayer_SnatchOnce(m_port, (m_dir / "shot.jpg").c_str(), PIC_FORMAT_JPEG, 0), 1);
  ASSERT_TRUE(m_dir.Run("djpeg -pnm -outfile " + (m_dir / "shot.ppm") + " " + (m_dir / "shot.jpg")));
  EXPECT_EQ(ShellOutput("identify -format '%wx%h' " + (m_dir / "shot.ppm")), "1282x722");
  // A quality-90 JPEG of the test source stays well above 30 dB; a misplaced plane falls far below.
  EXPECT_GT(Psnr(m_dir / "shot.ppm", m_dir / "ref.ppm"), 30.0);

  // The bytes for a caller are the same JPEG.
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(ZQPlayer_SnatchBack(m_port, PIC_FORMAT_JPEG, &data, &len), 1);
  WriteBytes(m_dir / "back.jpg", Bytes(data, data + len));
  ASSERT_TRUE(m_dir.Run("djpeg -pnm -outfile " + (m_dir / "back.ppm") + " " + (m_dir / "back.jpg")));
  EXPECT_GT(Psnr(m_dir / "back.ppm", m_dir / "ref.ppm"), 30.0);
}

// The decoded-video callback's pictures, packed plane after plane.
std::mutex g_decodedLock;
std::condition_variable g_decodedCv;
std::vector<uint8_t> g_decoded;
uint32_t g_decodedCount = 0, g_decodedW = 0, g_decodedH = 0;

void OnDecodedVideo(uint32_t, void* info, uintptr_t, uint32_t) {
  const auto* f = static_cast<const DECODE_VIDEO_FRAME_INFO_S*>(info);
  const uint32_t w = f->ulWidth, h = f->ulHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint32_t widths[3] = {w, cw, cw}, rows[3] = {h, ch, ch};
  std::vector<uint8_t> packed;
  for (int p = 0; p < 3; ++p)
    for (uint32_t r = 0; r < rows[p]; ++r)
      packed.insert(packed.end(), f->pucPlane[p] + size_t(r) * f->aulPitch[p],
                    f->pucPlane[p] + size_t(r) * f->aulPitch[p] + widths[p]);
  std::lock_guard<std::mutex> lk(g_decodedLock);
  g_decoded.swap(packed);
  g_decodedW = w;
  g_decodedH = h;
  g_decodedCount++;
  g_decodedCv.notify_all();
}

// Streams of one still picture sent by ffmpeg over RTP and decoded by the port: its snapshot is
// the picture the decoded-video callback hands over, as ffmpeg turns that into RGB.
TEST_F(Snapshot, PlayedStreamsGiveTheDecodedPicture) {
  struct Row {
    const char* what;
    uint32_t w, h;
    std::string encoder;
  };
  const Row rows[] = {
      {"H.264", 1282, 722, "-c:v libx264 -preset ultrafast -tune zerolatency -bf 0 -payload_type 96"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      std::lock_guard<std::mutex> lk(g_decodedLock);
      g_decodedCount = 0;
    }
    const std::string size = std::to_string(row.w) + "x" + std::to_string(row.h);
    UdpCollector udp;
    std::vector<Bytes> packets = udp.Collect(
        m_dir, "ffmpeg -v error -re -f lavfi -i 'testsrc=size=" + size + ":rate=25,trim=end_frame=1,loop=loop=14:size=1' " +
                   row.encoder + " -f rtp rtp://127.0.0.1:" + udp.Port());
    ASSERT_GT(packets.size(), 10u);
    {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(m_port));
      ASSERT_EQ(Player_SetDecodeVideoMediaDataCB(m_port, OnDecodedVideo, 1, 0), 0u);
      ASSERT_EQ(Player_OpenInputStream(m_port, nullptr, 0), 0u);
      for (const auto& p : packets) ASSERT_EQ(Player_InputMediaData(m_port, p.data(), uint32_t(p.size())), 0u);
    }
    std::vector<uint8_t> yuv;
    {
      std::unique_lock<std::mutex> lk(g_decodedLock);
      ASSERT_TRUE(g_decodedCv.wait_for(lk, std::chrono::seconds(30), [] { return g_decodedCount >= 5; }));
      EXPECT_EQ(g_decodedW, row.w);
      EXPECT_EQ(g_decodedH, row.h);
      yuv = g_decoded;
    }
    const std::string jpg = m_dir / (std::string(row.what) + ".jpg");
    ASSERT_EQ(ZQPlayer_SnatchOnce(m_port, jpg.c_str(), PIC_FORMAT_JPEG, 0), 1);
    {
      std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(m_port));
      Player_CloseInputStream(m_port);
    }
    WriteBytes(m_dir / "decoded.yuv", yuv);
    ASSERT_TRUE(m_dir.Run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " + size + " -i " +
                          (m_dir / "decoded.yuv") + " -pix_fmt rgb24 " + (m_dir / "decoded.ppm")));
    ASSERT_TRUE(m_dir.Run("djpeg -pnm -outfile " + (m_dir / "shot.ppm") + " " + jpg));
    EXPECT_EQ(ShellOutput("identify -format '%wx%h' " + (m_dir / "shot.ppm")), size);
    EXPECT_GT(Psnr(m_dir / "shot.ppm", m_dir / "decoded.ppm"), 30.0);
  }
}

TEST_F(Snapshot, BmpIsBottomUpWithSidesCutToMultiplesOfFour) {
  ASSERT_FALSE(TestFrame().empty());
  PlanarPicture pic(TestFrame(), kW, kH, kLumaPitch, kChromaPitch);
  Show(pic.frame);
  ASSERT_EQ(ZQPlayer_SnatchOnce(m_port, (m_dir / "shot.bmp").c_str(), PIC_FORMAT_BMP, 0), 1);

  EXPECT_EQ(ShellOutput("identify -format '%m %wx%h' " + (m_dir / "shot.bmp")), "BMP3 1280x720");
  Bytes file = ReadBytes(m_dir / "shot.bmp");
  ASSERT_EQ(file.size(), 2764854u);
  std::vector<uint8_t> rgb(size_t(1280) * 4 * kH);
  CODE_RGB_S out{rgb.data(), 1280 * 4};
  ASSERT_EQ(CODE_ColorSpace(&out, &pic.frame), 0u);
  size_t mismatches = 0;
  for (uint32_t r = 0; r < 720; ++r)
    for (uint32_t x = 0; x < 1280; ++x)
      mismatches += std::memcmp(&file[54 + (size_t(r) * 1280 + x) * 3], &rgb[(size_t(719 - r) * 1280 + x) * 4], 3) != 0;
  EXPECT_EQ(mismatches, 0u);
}

// Names for a caller's name x, by format: the files of the picture and, with the fisheye view
// shown, of the view beside it. The caller's own text is never changed.
TEST_F(Snapshot, FileNamesByFormat) {
  struct Row {
    uint32_t format;
    const char* name;
    std::set<std::string> files;
  };
  const Row rows[] = {
      {PIC_FORMAT_JPEG, "a.jpg", {"a.jpg", "a_fisheye.jpg"}},
      {PIC_FORMAT_JPEG, "a.jpeg", {"a.jpeg.jpg", "a_fisheye.jpeg.jpg"}},
      {PIC_FORMAT_BMP, "a.bmp", {"a.bmp", "a_fisheye.bmp"}},
      {PIC_FORMAT_BMP, "a.jpg", {"a.jpg.bmp", "a_fisheye.jpg.bmp"}},
      {PIC_FORMAT_BOTH, "a.bmp", {"a.bmp", "a.jpg", "a_fisheye.bmp", "a_fisheye.jpg"}},
      {PIC_FORMAT_BOTH, "a.jpg", {"a.jpg.bmp", "a.jpg", "a_fisheye.bmp", "a_fisheye.jpg"}},
      {PIC_FORMAT_JPEG, "a", {"a.jpg", "a_fisheye.jpg"}},
      {PIC_FORMAT_JPEG, "a.JPG", {"a.JPG.jpg", "a.JPG_fisheye.jpg"}},
  };
  pictures::Picture small(64, 48, 100);
  pictures::Picture view(96, 72, 50);
  Show(small.frame);
  FE_SetFisheyeParam(&m_rec->stFishEye, 32, 24, 5000);
  {
    std::lock_guard<std::recursive_mutex> lk(m_rec->oFisheyeWorkLock);
    m_rec->stFishEye.ulDewarpOn = 1;
    ISF_WORK_OUTPUT_S& out = m_rec->stFishEye.stOutput;
    out.pucY = view.frame.pucPlane[0];
    out.pucU = view.frame.pucPlane[1];
    out.pucV = view.frame.pucPlane[2];
    out.ulStride = view.frame.aulPitch[0];
    out.ulUStride = view.frame.aulPitch[1];
    out.ulVStride = view.frame.aulPitch[2];
    out.ulWidth = 96;
    out.ulHeight = 72;
  }
  for (const Row& row : rows) {
    std::string dir = m_dir / ("f" + std::to_string(&row - rows));
    std::filesystem::create_directories(dir);
    std::string name = dir + "/" + row.name;
    std::vector<char> text(name.begin(), name.end() + 1);
    ASSERT_EQ(ZQPlayer_SnatchOnce(m_port, text.data(), row.format, 0), 1) << row.name;
    EXPECT_STREQ(text.data(), name.c_str());
    EXPECT_EQ(FilesIn(dir), row.files) << row.format << " " << row.name;
  }
  // The JPEG files of a fisheye stream end with the circle after the end-of-image marker.
  Bytes jpg = ReadBytes(m_dir / "f0/a_fisheye.jpg");
  const std::string text = "point:32,24@radius:5000";
  ASSERT_GT(jpg.size(), text.size() + 6);
  const uint8_t* tail = &jpg[jpg.size() - text.size() - 4];
  EXPECT_EQ(Bytes(tail - 2, tail + 4), (Bytes{0xFF, 0xD9, 0xFF, 0xFE, 0, uint8_t(text.size() + 2)}));
  EXPECT_EQ(std::string(tail + 4, tail + 4 + text.size()), text);
  Bytes bmp = ReadBytes(m_dir / "f2/a_fisheye.bmp");
  EXPECT_EQ(bmp.size(), 54u + 96 * 72 * 3);
  m_rec->stFishEye.stOutput = ISF_WORK_OUTPUT_S{};
}

// With the electronic-PTZ view shown the second picture is its composite, before a fisheye
// view; without a composite yet the snapshot fails with 33.
TEST_F(Snapshot, TheEptzCompositeIsTheSecondPicture) {
  pictures::Picture small(64, 48, 100);
  pictures::Picture composite(80, 60, 30);
  Show(small.frame);
  m_rec->stPtzInfo.ulDisplayMode = 1;
  {
    std::lock_guard<std::recursive_mutex> lk(m_rec->oFisheyeWorkLock);
    m_rec->stFishEye.ulDewarpOn = 1;  // shown as well: ePTZ still goes first
  }
  std::string name = m_dir / "p.bmp";
  EXPECT_EQ(ZQPlayer_SnatchOnce(m_port, name.c_str(), PIC_FORMAT_BMP, 0), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), uint32_t(PLAYER_ERR_NO_PICTURE));
  {
    std::lock_guard<std::mutex> lk(m_rec->stPtzInfo.oPtzLock);
    PTZ_PICTURE_S& c = m_rec->stPtzInfo.stComposite;
    for (int i = 0; i < 3; ++i) {
      c.apucPlane[i] = composite.frame.pucPlane[i];
      c.aulStride[i] = composite.frame.aulPitch[i];
    }
    c.ulWidth = 80;
    c.ulHeight = 60;
  }
  std::string dir = m_dir / "ptz";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(ZQPlayer_SnatchOnce(m_port, (dir + "/p.bmp").c_str(), PIC_FORMAT_BMP, 0), 1);
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"p.bmp", "p_ptz.bmp"}));
  EXPECT_EQ(ReadBytes(dir + "/p_ptz.bmp").size(), 54u + 80 * 60 * 3);
  EXPECT_EQ(ReadBytes(dir + "/p.bmp").size(), 54u + 64 * 48 * 3);
  {
    std::lock_guard<std::mutex> lk(m_rec->stPtzInfo.oPtzLock);
    m_rec->stPtzInfo.stComposite = PTZ_PICTURE_S{};
  }
  m_rec->stPtzInfo.ulDisplayMode = 0;
  std::lock_guard<std::recursive_mutex> lk(m_rec->oFisheyeWorkLock);
  m_rec->stFishEye.ulDewarpOn = 0;
}

TEST_F(Snapshot, RefusalsAndTheirCodes) {
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    uint32_t error;
  };
  const std::string name = m_dir / "x.jpg";
  const std::vector<Row> before = {
      {"no picture yet", [&] { return ZQPlayer_SnatchOnce(m_port, name.c_str(), PIC_FORMAT_JPEG, 0); },
       PLAYER_ERR_NO_PICTURE},
      {"no picture, bytes", [&] { return ZQPlayer_SnatchBack(m_port, PIC_FORMAT_JPEG, &data, &len); },
       PLAYER_ERR_NO_PICTURE},
      {"name checked before the port", [&] { return ZQPlayer_SnatchOnce(600, nullptr, 0, 0); },
       PLAYER_ERR_INVALID_PARAM},
      {"port checked before the name", [&] { return ZQPlayer_SnatchOnceEx(600, nullptr, 0, 0); }, PLAYER_ERR_NO_PORT},
      {"null name, async", [&] { return ZQPlayer_SnatchOnceEx(m_port, nullptr, 0, 1); }, PLAYER_ERR_INVALID_PARAM},
      {"null out values", [&] { return ZQPlayer_SnatchBack(m_port, PIC_FORMAT_JPEG, nullptr, &len); },
       PLAYER_ERR_INVALID_PARAM},
      {"free port", [&] { return ZQPlayer_SnatchOnce(511, name.c_str(), PIC_FORMAT_JPEG, 0); }, PLAYER_ERR_NO_PORT},
      {"free port, bytes", [&] { return ZQPlayer_SnatchBack(511, PIC_FORMAT_JPEG, &data, &len); },
       PLAYER_ERR_NO_PORT},
  };
  for (const Row& row : before) {
    EXPECT_EQ(row.call(), 0) << row.what;
    EXPECT_EQ(ZQPlayer_GetLastError(), row.error) << row.what;
  }
  EXPECT_TRUE(FilesIn(m_dir / "").empty());

  pictures::Picture small(64, 48, 100);
  Show(small.frame);
  const std::vector<Row> formats = {
      {"format 3 to a file", [&] { return ZQPlayer_SnatchOnce(m_port, name.c_str(), 3, 0); }, PLAYER_ERR_PIC_FORMAT},
      {"BMP as bytes", [&] { return ZQPlayer_SnatchBack(m_port, PIC_FORMAT_BMP, &data, &len); },
       PLAYER_ERR_PIC_FORMAT},
      {"both as bytes", [&] { return ZQPlayer_SnatchBack(m_port, PIC_FORMAT_BOTH, &data, &len); },
       PLAYER_ERR_PIC_FORMAT},
      {"a file for a folder", [&] { return ZQPlayer_SnatchOnce(m_port, (m_dir / "plain/x.jpg").c_str(), 1, 0); },
       PLAYER_ERR_MKDIR},
  };
  WriteBytes(m_dir / "plain", Bytes{1});
  for (const Row& row : formats) {
    EXPECT_EQ(row.call(), 0) << row.what;
    EXPECT_EQ(ZQPlayer_GetLastError(), row.error) << row.what;
  }
}

TEST_F(Snapshot, BytesStayTheCallersUntilTheNextSnatchBack) {
  pictures::Picture first(64, 48, 200);
  Show(first.frame);
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(ZQPlayer_SnatchBack(m_port, PIC_FORMAT_JPEG, &data, &len), 1);
  Bytes kept(data, data + len);
  // A file snapshot of another picture encodes with the same encoder.
  pictures::Picture second(64, 48, 20, 60, 200);
  Show(second.frame);
  ASSERT_EQ(ZQPlayer_SnatchOnce(m_port, (m_dir / "other.jpg").c_str(), PIC_FORMAT_JPEG, 0), 1);
  EXPECT_EQ(Bytes(data, data + len), kept);
  EXPECT_NE(ReadBytes(m_dir / "other.jpg"), kept);
}

TEST_F(Snapshot, AsyncRequestReportsAndRepeatsTakeNewPictures) {
  pictures::Picture pic(64, 48, 100);
  Show(pic.frame);
  const std::string name = m_dir / "async.jpg";
  ASSERT_EQ(ZQPlayer_SnatchOnceEx(m_port, name.c_str(), PIC_FORMAT_JPEG, 1), 1);
  EXPECT_EQ(WaitSnapResult(1), 0u);
  ASSERT_TRUE(std::filesystem::exists(name));
  std::filesystem::remove(name);
  // The same name again, after the first has finished, is a new picture.
  ASSERT_EQ(ZQPlayer_SnatchOnceEx(m_port, name.c_str(), PIC_FORMAT_JPEG, 1), 1);
  EXPECT_EQ(WaitSnapResult(2), 0u);
  EXPECT_TRUE(std::filesystem::exists(name));

  // While one is being worked on, another request is dropped with success.
  {
    std::lock_guard<std::recursive_mutex> hold(m_rec->oSnapshotLock);
    ASSERT_EQ(ZQPlayer_SnatchOnceEx(m_port, (m_dir / "held.jpg").c_str(), PIC_FORMAT_JPEG, 1), 1);
    ASSERT_EQ(ZQPlayer_SnatchOnceEx(m_port, (m_dir / "dropped.jpg").c_str(), PIC_FORMAT_JPEG, 1), 1);
  }
  EXPECT_EQ(WaitSnapResult(3), 0u);
  EXPECT_TRUE(std::filesystem::exists(m_dir / "held.jpg"));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "dropped.jpg"));

  // A failed snapshot is reported by its code; a shorter name is stored exactly.
  ASSERT_EQ(ZQPlayer_SnatchOnceEx(m_port, (m_dir / "b.jpg").c_str(), 7, 1), 1);
  EXPECT_EQ(WaitSnapResult(4), uint32_t(PLAYER_ERR_PIC_FORMAT));
  EXPECT_STREQ(m_rec->stSnatchReq.szPath, (m_dir / "b.jpg").c_str());
  EXPECT_EQ(SnapMessages(), 4u);
}

// Writes cut short by the file-size limit: each fails with 264 and leaves no file behind.
TEST_F(Snapshot, ShortWritesFailAndRemoveTheFile) {
  pictures::Picture pic(640, 480, 128, 90, 160);
  Show(pic.frame);
  struct Row {
    const char* what;
    uint32_t format;
    rlim_t limit;
  };
  const Row rows[] = {
      {"JPEG data", PIC_FORMAT_JPEG, 100},
      {"BMP file header", PIC_FORMAT_BMP, 10},
      {"BMP info header", PIC_FORMAT_BMP, 30},
      {"a BMP row in the middle", PIC_FORMAT_BMP, 54 + 640 * 3 * 100 + 7},
      {"the BMP's last row", PIC_FORMAT_BMP, 54 + 640 * 3 * 480 - 1},
  };
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  for (const Row& row : rows) {
    std::string name = m_dir / "short.x";
    rlimit limit{row.limit, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    uint32_t rc = Player_SnatchOnce(m_port, name.c_str(), row.format, nullptr, nullptr);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(rc, uint32_t(PLAYER_ERR_DISK_FULL)) << row.what;
    EXPECT_TRUE(FilesIn(m_dir / "").empty()) << row.what;
  }
  sigaction(SIGXFSZ, &old, nullptr);
  // Without the limit the same snapshot is whole.
  EXPECT_EQ(Player_SnatchOnce(m_port, (m_dir / "whole.bmp").c_str(), PIC_FORMAT_BMP, nullptr, nullptr), 0u);
  EXPECT_EQ(ReadBytes(m_dir / "whole.bmp").size(), 54u + 640 * 3 * 480);
}

// The snapshot exports take no API lock: the port's release waits for those under way.
TEST_F(Snapshot, ReleaseWaitsForSnapshotsUnderWay) {
  pictures::Picture pic(320, 240, 100);
  Show(pic.frame);
  std::atomic<uint32_t> taken{0};
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    while (!stop) {
      const uint8_t* data = nullptr;
      uint32_t len = 0;
      if (ZQPlayer_SnatchBack(m_port, PIC_FORMAT_JPEG, &data, &len)) taken++;
    }
  });
  ASSERT_EQ(ZQPlayer_SnatchOnceEx(m_port, (m_dir / "late.jpg").c_str(), PIC_FORMAT_JPEG, 1), 1);
  while (taken < 2) std::this_thread::yield();
  {
    std::lock_guard<std::recursive_mutex> lk(SDK_ApiLock(m_port));
    Player_FreePort(m_port);
  }
  stop = true;
  caller.join();
  EXPECT_EQ(Player_GetPort(m_port), nullptr);
  ASSERT_EQ(Player_AllocPort(&m_port), 0u);  // for TearDown
  m_rec = Player_GetPort(m_port);
}

}  // namespace
