/*
 * Drives the codec handles through creation, decoding, encoding and freeing, and judges most
 * results against ffmpeg, ffprobe, cjpeg, djpeg and libjpeg-turbo instead of stored samples. The
 * shared fixture owns one handle, one log capture and one media directory. A typical test makes a
 * clip with an outside tool, splits it into frames, opens the handle, feeds the frames one call at
 * a time and compares each output before the next call. Options that creation keeps are set before
 * it, the others and the callbacks after it. A handle opened inside a loop is freed before the
 * next round opens it again. The closing tests call the picture and sound routines directly,
 * without a handle.
 */
#include "decode/module_code.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "core/com_public_fun.h"
#include "dsp_audio_g711.h"
#include "../log_capture.h"
#include "../media_tools.h"

namespace {

// The single handle is opened again and again, also within one test. A failed creation may be
// followed directly by another one, but after a successful one the loops free the handle first.
class CodeTest : public ::testing::Test {
 protected:
  // The JPEG library is loaded for each test and not once for the suite, because one test unloads
  // it. This keeps the tests independent of their order.
  void SetUp() override {
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    ASSERT_EQ(CODE_JPEG_LoadFrom(LibDir()), 0u);
  }
  // Runs also after an ASSERT has left the test body early, so a decoder left open in the middle
  // of a loop is still released. Many tests have freed the handle by then, so a second free must
  // do no harm.
  void TearDown() override { CODE_FreeCode(&codec); }

  // Wraps the bytes without copying them, so the input has to live through the call. For raw PCM
  // it must live longer, since that output points straight into the input. For video and JPEG the
  // caller puts a picture record into the output first; sound needs only a zeroed output.
  uint32_t Decode(const Bytes& in, CODE_DECODED_S* out, uint32_t deinterlace = 0) {
    CODE_FRAME_S f{in.data(), uint32_t(in.size()), 0};
    return CODE_Decoder(&codec, &f, deinterlace, out);
  }
  // The MD5 of each picture the open video decoder gives for the access units.
  std::vector<std::string> DecodedMd5s(const std::vector<Bytes>& units) {
    std::vector<std::string> got;
    // One picture record serves all units, so each picture is hashed right after its call, before
    // the next one writes the record again.
    DECODED_FRAME_S pic{};
    std::recursive_mutex lock;
    for (const auto& au : units) {
      // A lock is handed over here, while the tests with their own decode loops pass null, so both
      // ways of calling are covered.
      CODE_DECODED_S out{&pic, &lock, {}};
      uint32_t rc = Decode(au, &out);
      // A warning stands for a call that gave no picture to collect. The result can therefore be
      // shorter than the input, but it stays in output order without gaps being marked.
      EXPECT_TRUE(rc == 0 || rc == PLAYER_ERR_DECODE_WARNING) << rc;
      if (rc == 0) got.push_back(PictureMd5(pic.pucPlane, pic.aulPitch, pic.ulWidth, pic.ulHeight));
    }
    return got;
  }
  // The time stamp travels with the block and comes back through the encoder callback as two
  // 32-bit halves. Tests that don't look at stamps leave it at 0.
  uint32_t Encode(const Bytes& pcm, uint32_t rate, CODE_OUTPUT_S* out, uint64_t ts = 0) {
    CODE_PCM_S in{pcm.data(), uint32_t(pcm.size()), 0, rate, ts};
    return CODE_Encoder(&codec, &in, out);
  }

  LogCapture log;
  CODE_HANDLE_S codec;
  MediaDir dir;
};

// The two trailing zeros are the sample rate and channel count, which only the MP2 encoder tests
// fill in. A nonzero oneFrame holds the decoder to one thread: 1920x1080 H.264 gets two threads
// without it and one with it.
CODE_PARAM_S Video(uint32_t w, uint32_t h, uint32_t fps = 25, uint32_t oneFrame = 0) {
  return CODE_PARAM_S{w, h, fps, oneFrame, 0, 0};
}

// Keeps the machine's byte order, which on a little-endian host is the s16le that the ffmpeg
// commands read and write.
Bytes Pcm(const std::vector<int16_t>& s) {
  Bytes b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// Copies instead of casting the pointer, so the data needs no 16-bit alignment. An odd last byte
// is dropped: 5 bytes give 2 samples.
std::vector<int16_t> Samples(const uint8_t* data, uint32_t len) {
  std::vector<int16_t> s(len / 2);
  std::memcpy(s.data(), data, s.size() * 2);
  return s;
}

// ---- handles ----

TEST_F(CodeTest, CreationRefusesWhatNoCodecOffers) {
  // Sound parameters for the one MP2 encoder row that must succeed; the same row with a null
  // parameter is refused.
  CODE_PARAM_S pcm{0, 0, 0, 0, 8000, 1};
  const struct {
    int32_t direction, type;
    const CODE_PARAM_S* param;
    uint32_t rc;
  } cases[] = {
      {2, PLAYER_PT_G711U, nullptr, PLAYER_ERR_CODEC_KIND},
      {CODE_DECODER, PLAYER_PT_SIDE, nullptr, PLAYER_ERR_UNKNOWN_PAYLOAD},
      {CODE_ENCODER, PLAYER_PT_SIDE, nullptr, PLAYER_ERR_UNKNOWN_PAYLOAD},
      {CODE_DECODER, 12, nullptr, PLAYER_ERR_UNKNOWN_PAYLOAD},
      {CODE_ENCODER, PLAYER_PT_H264, nullptr, PLAYER_ERR_NOT_SUPPORT},
      {CODE_ENCODER, PLAYER_PT_G711A, nullptr, PLAYER_ERR_NOT_SUPPORT},
      {CODE_ENCODER, PLAYER_PT_H265, nullptr, PLAYER_ERR_NOT_SUPPORT},
      {CODE_DECODER, PLAYER_PT_H264, nullptr, PLAYER_ERR_DECODER_OPEN},
      {CODE_ENCODER, PLAYER_PT_MP2, nullptr, PLAYER_ERR_ENCODER_PARAM},
      {CODE_ENCODER, PLAYER_PT_MP2, &pcm, 0},
      {CODE_DECODER, PLAYER_PT_PCM, nullptr, 0},
  };
  for (const auto& c : cases) {
    CODE_HANDLE_S h;
    EXPECT_EQ(CODE_CreateCode(c.direction, c.type, c.param, &h), c.rc) << c.direction << "/" << c.type;
    // A failed handle stays at the opening mark and doesn't take the requested type, so it can be
    // told apart both from an open handle and from a freed one.
    EXPECT_EQ(h.lPayloadType, c.rc ? CODE_TYPE_OPENING : c.type);
    // Freeing has to work on failed handles as well as on open ones, and both end in the same
    // state.
    CODE_FreeCode(&h);
    EXPECT_EQ(h.lPayloadType, int32_t(PLAYER_PT_NONE));
  }
  EXPECT_TRUE(LogCapture::Contains("Invalid pExParm Param"));
}

// A decoder handle that failed to open still counts as a decoder: decoding answers "not
// supported", while encoding is turned away earlier for the wrong direction. The two error codes
// keep these cases apart.
TEST_F(CodeTest, FailedOrWrongHandlesRefuseWork) {
  Bytes data(10, 0xFF);
  CODE_DECODED_S out{};
  EXPECT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_H264, nullptr, &codec), uint32_t(PLAYER_ERR_DECODER_OPEN));
  EXPECT_EQ(Decode(data, &out), uint32_t(PLAYER_ERR_NOT_SUPPORT));
  CODE_OUTPUT_S enc{};
  EXPECT_EQ(Encode(data, 8000, &enc), uint32_t(PLAYER_ERR_CODEC_KIND));
  EXPECT_TRUE(LogCapture::Contains("Not Encoder Type."));

  // Opens the same handle again without a free in between, which is allowed because the attempt
  // before it failed.
  ASSERT_EQ(CODE_CreateCode(CODE_ENCODER, PLAYER_PT_G711U, nullptr, &codec), 0u);
  EXPECT_EQ(Decode(data, &out), uint32_t(PLAYER_ERR_CODEC_KIND));
  EXPECT_TRUE(LogCapture::Contains("Failed, Not Decoder Type."));
  // The handle is of another type and the callback is null too, so these lines fix the error code
  // of each setter, not which of the two causes it answers.
  EXPECT_EQ(CODE_SetAacDataCallBack(&codec, nullptr, nullptr), uint32_t(PLAYER_ERR_AAC_NULL));
  EXPECT_EQ(CODE_SetMp2DataCallBack(&codec, nullptr, nullptr), uint32_t(PLAYER_ERR_ENCODER_PARAM));

  CODE_FreeCode(nullptr);
  EXPECT_TRUE(LogCapture::Contains("Warning, pstCodec is NULL!"));
}

// Sets four fields before creation and checks which survive. The sample rate and the odd-thread
// option do; the G.711 rate and the JPEG failure count are zeroed. So the AAC test sets its rate
// before creating the handle, while the G.711 test must set its rate afterwards.
TEST_F(CodeTest, CreationKeepsOnlyTheCallersOptions) {
  codec.lSampleRate = 16000;
  codec.lOddThread = 1;
  codec.lG711SampleRate = 8000;
  codec.ulJpegFailCount = 3;
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_G711A, nullptr, &codec), 0u);
  EXPECT_EQ(codec.lSampleRate, 16000);
  EXPECT_EQ(codec.lOddThread, 1);
  EXPECT_EQ(codec.lG711SampleRate, 0);
  EXPECT_EQ(codec.ulJpegFailCount, 0u);
  // Freeing clears the surviving options as well, so they have to be set again before each new
  // creation.
  CODE_FreeCode(&codec);
  EXPECT_EQ(codec.lSampleRate, 0);
  EXPECT_EQ(codec.lOddThread, 0);
}

// No data is decoded here: the thread count is read from the log line written at creation. The
// rows fix that frame rate matters as well as size, as H.264 at 3840x2160 gets 2 threads at 25
// frames a second and 3 at 50. The odd-thread option lifts 2 to 3 for H.265 at 1920x1080 but
// leaves a count of 1 alone.
TEST_F(CodeTest, VideoDecoderThreadsFollowPictureSizeAndRate) {
  const struct {
    int32_t type;
    CODE_PARAM_S param;
    int32_t odd;
    uint32_t threads;
  } cases[] = {
      {PLAYER_PT_H264, Video(704, 576), 0, 1},    {PLAYER_PT_H264, Video(1920, 1080), 0, 2},
      {PLAYER_PT_H264, Video(3840, 2160), 0, 2},  {PLAYER_PT_H264, Video(3840, 2160, 50), 0, 3},
      {PLAYER_PT_H264, Video(6000, 4500, 20), 0, 6}, {PLAYER_PT_H264, Video(6000, 4500), 0, 3},
      {PLAYER_PT_H264, Video(1920, 1080, 25, 1), 0, 1},
      {PLAYER_PT_H265, Video(1920, 1080), 0, 2},  {PLAYER_PT_H265, Video(2560, 1600), 0, 3},
      {PLAYER_PT_H265, Video(3840, 2160), 0, 5},  {PLAYER_PT_H265, Video(6000, 4500), 0, 6},
      {PLAYER_PT_H265, Video(1920, 1080), 1, 3},  {PLAYER_PT_H264, Video(704, 576), 1, 1},
  };
  for (const auto& c : cases) {
    // Without clearing, the line of an earlier row with the same count would satisfy the search,
    // and a wrong count in this row could pass.
    LogCapture::Clear();
    codec.lOddThread = c.odd;
    ASSERT_EQ(CODE_CreateCode(CODE_DECODER, c.type, &c.param, &codec), 0u);
    std::string want = "Thread Cnt:[" + std::to_string(c.threads) + "]";
    EXPECT_TRUE(LogCapture::Contains(want)) << c.param.ulWidth << "x" << c.param.ulHeight << " want " << want;
    CODE_FreeCode(&codec);
  }
}

// ---- H.264 and H.265 against ffmpeg's own decode ----

struct VideoCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores, as googletest demands.
  const char* name;
  bool h265;
  CODE_PARAM_S param;  // its size only chooses the decoder's thread count
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which CodeTest
// already brings in.
class VideoDecodeTest : public CodeTest, public ::testing::WithParamInterface<VideoCase> {};

// Writes a raw elementary stream whose file name depends only on the codec. A second call for the
// same codec overwrites the first clip, so its units and reference must be read before that.
std::string MakeClip(const MediaDir& dir, bool h265, int frames, const std::string& pixFmt = "yuv420p") {
  std::string clip = dir / (h265 ? "clip.hevc" : "clip.h264");
  // Up to three B frames in a row make the display order differ from the input order, which is
  // what the reordering tests need. The aud option puts a delimiter in front of each access unit.
  std::string enc = h265 ? "-c:v libx265 -x265-params aud=1:log-level=error:bframes=3 -f hevc"
                         : "-c:v libx264 -bf 3 -x264-params aud=1 -f h264";
  dir.Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " + std::to_string(frames) +
          " -g 12 -pix_fmt " + pixFmt + " " + enc + " " + clip);
  return clip;
}

TEST_P(VideoDecodeTest, PicturesAreBitIdenticalToFfmpegsDecode) {
  const VideoCase& vc = GetParam();
  std::string clip = MakeClip(dir, vc.h265, 40);
  auto units = SplitAccessUnits(ReadBytes(clip), vc.h265);
  auto reference = FrameMd5s(dir, clip);
  // Unit and reference counts are checked before decoding, because a wrong split would otherwise
  // show up later as puzzling picture differences.
  ASSERT_EQ(units.size(), 40u);
  ASSERT_EQ(reference.size(), 40u);
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, vc.h265 ? PLAYER_PT_H265 : PLAYER_PT_H264, &vc.param, &codec), 0u);
  std::vector<std::string> got = DecodedMd5s(units);
  // The decoder holds back its reordering delay: the last few pictures stay inside it.
  ASSERT_GE(got.size(), 30u);
  // Compares from index 0 in display order, so a picture lost or swapped at the front shifts all
  // later ones and fails. Only pictures absent at the end are tolerated.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], reference[i]) << "picture " << i;
}

// Each codec runs with one thread and with several, because frame threading changes the delay and
// must not change the pixels.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoDecodeTest,
                         ::testing::Values(VideoCase{"h264_one_thread", false, Video(320, 240)},
                                           VideoCase{"h264_two_threads", false, Video(1280, 720)},
                                           VideoCase{"h265_one_thread", true, Video(320, 240)},
                                           VideoCase{"h265_three_threads", true, Video(2560, 1600)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Deeper or fuller-chroma streams come out as the 8-bit 4:2:0 picture of
// `ffmpeg -pix_fmt yuv420p`, the same conversion by the same library.
TEST_F(CodeTest, TenBitAndFullerChromaPicturesBecome8Bit420) {
  // The rows vary bit depth and chroma layout separately and together, so a failure points to the
  // conversion at fault.
  const struct {
    const char* name;
    bool h265;
    const char* pixFmt;
  } cases[] = {{"H.265 Main10", true, "yuv420p10le"},
               {"H.265 4:2:2", true, "yuv422p"},
               {"H.265 4:4:4 10-bit", true, "yuv444p10le"},
               {"H.264 High 10", false, "yuv420p10le"},
               {"H.264 4:2:2", false, "yuv422p"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string clip = MakeClip(dir, c.h265, 12, c.pixFmt);
    auto units = SplitAccessUnits(ReadBytes(clip), c.h265);
    auto reference = FrameMd5s(dir, clip);
    ASSERT_EQ(units.size(), 12u);
    ASSERT_EQ(reference.size(), 12u);
    CODE_PARAM_S param = Video(320, 240);
    ASSERT_EQ(CODE_CreateCode(CODE_DECODER, c.h265 ? PLAYER_PT_H265 : PLAYER_PT_H264, &param, &codec), 0u);
    std::vector<std::string> got = DecodedMd5s(units);
    // With only 12 frames the delay takes a larger share, so half of them is enough here. Those
    // that do come out must still match exactly.
    ASSERT_GE(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], reference[i]) << "picture " << i;
    CODE_FreeCode(&codec);
  }
}

// A live stream without reordering: every frame's picture comes out of the call that decodes
// it, also with the two threads of bigger pictures, so no picture waits on screen for the next
// frame.
TEST_F(CodeTest, WithoutReorderingEachFramesPictureComesWithIt) {
  const struct {
    const char* name;
    bool h265;
    CODE_PARAM_S param;  // its size only chooses the decoder's thread count
  } cases[] = {{"h264_one_thread", false, Video(320, 240)},
               {"h264_two_threads", false, Video(1280, 720)},
               {"h265_two_threads", true, Video(1920, 1080)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string clip = dir / (c.h265 ? "live.hevc" : "live.h264");
    // Turning B frames off makes input order equal display order, so unit k and reference picture
    // k belong together.
    std::string enc = c.h265 ? "-c:v libx265 -x265-params aud=1:bframes=0:log-level=error -f hevc"
                             : "-c:v libx264 -bf 0 -x264-params aud=1 -f h264";
    dir.Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -g 25 " + enc + " " + clip);
    auto units = SplitAccessUnits(ReadBytes(clip), c.h265);
    auto reference = FrameMd5s(dir, clip);
    ASSERT_EQ(units.size(), 10u);
    ASSERT_EQ(reference.size(), 10u);
    ASSERT_EQ(CODE_CreateCode(CODE_DECODER, c.h265 ? PLAYER_PT_H265 : PLAYER_PT_H264, &c.param, &codec), 0u);
    DECODED_FRAME_S pic{};
    for (size_t k = 0; k < units.size(); ++k) {
      CODE_DECODED_S out{&pic, nullptr, {}};
      // Even a warning fails here, from the very first call on. The test can therefore index the
      // reference directly by k, with no delay to subtract.
      ASSERT_EQ(Decode(units[k], &out), 0u) << "frame " << k;
      EXPECT_EQ(PictureMd5(pic.pucPlane, pic.aulPitch, pic.ulWidth, pic.ulHeight), reference[k]) << "frame " << k;
    }
    CODE_FreeCode(&codec);
  }
}

// Decode-order number of each picture in display order.
std::vector<int> CodedNumbers(const MediaDir& dir, const std::string& clip) {
  // Entry d of the result is the input number of the d-th picture shown. A stream sent as I, P, B
  // but shown as I, B, P gives 0, 2, 1. Empty lines are skipped because std::stoi throws on them;
  // anything after the number on a line is ignored.
  std::string out = dir / "cpn.txt";
  dir.Run("ffprobe -v error -show_entries frame=coded_picture_number -of csv=p=0 " + clip + " -o " + out);
  std::vector<int> n;
  std::istringstream lines(MediaDir::Text(out));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) n.push_back(std::stoi(line));
  return n;
}

// Checks that a mark set for one input follows that frame through the reordering and is reported
// with its own picture, not with whichever picture happens to leave the decoder during the marked
// call.
TEST_F(CodeTest, AMarkedFrameIsAnsweredWith538WhenItsReorderedPictureComesOut) {
  std::string clip = MakeClip(dir, false, 30);
  auto units = SplitAccessUnits(ReadBytes(clip), false);
  auto reference = FrameMd5s(dir, clip);
  auto coded = CodedNumbers(dir, clip);
  ASSERT_EQ(coded.size(), reference.size());
  // Using the hash as a key works because the test pattern changes from frame to frame, so no two
  // pictures share one.
  std::map<std::string, int> inputOf;  // picture -> the input it was decoded from
  for (size_t d = 0; d < coded.size(); ++d) inputOf[reference[d]] = coded[d];
  const std::set<int> marked = {3, 4, 9};  // a P frame and B frames that come out later
  CODE_PARAM_S p = Video(1280, 720);       // two threads: frame threading adds delay
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_H264, &p, &codec), 0u);
  DECODED_FRAME_S pic{};
  std::set<int> answered538, shown;
  for (size_t k = 0; k < units.size(); ++k) {
    // Set for each call, also back to 0, so that a mark can't carry over to the next unit.
    codec.lMarkFlag = marked.count(int(k)) ? 1 : 0;
    CODE_DECODED_S out{&pic, nullptr, {}};
    uint32_t rc = Decode(units[k], &out);
    // The same code means two things: no picture yet, or the picture of a marked frame. Only the
    // plane pointer tells them apart, which is why it is reset to null at the end of each round.
    if (rc == PLAYER_ERR_DECODE_WARNING && !pic.pucPlane[0]) continue;  // nothing out yet
    ASSERT_TRUE(rc == 0 || rc == PLAYER_ERR_DECODE_WARNING);
    std::string md5 = PictureMd5(pic.pucPlane, pic.aulPitch, pic.ulWidth, pic.ulHeight);
    // Looked up first because operator[] below would quietly add an unknown picture as input 0.
    ASSERT_TRUE(inputOf.count(md5));
    (rc == 0 ? shown : answered538).insert(inputOf[md5]);
    pic.pucPlane[0] = nullptr;
  }
  // Equality works in both directions: each marked frame came out with the warning, and no
  // unmarked one did.
  EXPECT_EQ(answered538, marked);
  for (int m : marked) EXPECT_FALSE(shown.count(m)) << m;
  // Of the 30 inputs 27 are unmarked; up to seven of them may still be inside the decoder when the
  // input ends.
  EXPECT_GE(shown.size(), 20u);
}

// Decodes with deinterlacing on and compares each picture with a clean ffmpeg decode whose rows
// are doubled afterwards.
TEST_F(CodeTest, DeinterlacingWritesIntoACopyNotTheDecodersReferences) {
  std::string clip = MakeClip(dir, false, 20);
  auto units = SplitAccessUnits(ReadBytes(clip), false);
  dir.Run("ffmpeg -v error -y -i " + clip + " -pix_fmt yuv420p -f rawvideo " + (dir / "ref.yuv"));
  Bytes ref = ReadBytes(dir / "ref.yuv");
  // 4:2:0 needs one and a half bytes a pixel: 320 x 240 x 3 / 2 is 115,200 bytes a picture.
  const uint32_t w = 320, h = 240, frameSize = w * h * 3 / 2;
  ASSERT_EQ(ref.size(), 20u * frameSize);
  CODE_PARAM_S p = Video(w, h);
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_H264, &p, &codec), 0u);
  DECODED_FRAME_S pic{};
  size_t shown = 0;
  for (const auto& au : units) {
    CODE_DECODED_S out{&pic, nullptr, {}};
    // A call without a picture doesn't advance the counter, so it keeps pointing at the reference
    // picture that comes out next.
    if (Decode(au, &out, 1) != 0) continue;
    // Had the doubling reached the decoder's reference pictures, the pictures predicted
    // from them would differ from the reference decode too.
    DECODED_FRAME_S want{};
    uint8_t* base = ref.data() + shown * frameSize;
    want.pucPlane[0] = base;
    // The planes lie back to back: U starts at 76,800 and V at 76,800 x 5 / 4 = 96,000, since U
    // takes a quarter of the luma size.
    want.pucPlane[1] = base + w * h;
    want.pucPlane[2] = base + w * h * 5 / 4;
    want.aulPitch[0] = w;
    want.aulPitch[1] = want.aulPitch[2] = w / 2;
    want.ulWidth = w;
    want.ulHeight = h;
    // Doubles the rows inside the reference buffer itself, which is fine as each picture there is
    // used once. Because the routine under test also makes the expected picture, its own result is
    // checked separately in the deinterlace test below.
    CODE_DeinterlaceLines(&want, 1);
    EXPECT_EQ(PictureMd5(pic.pucPlane, pic.aulPitch, w, h), PictureMd5(want.pucPlane, want.aulPitch, w, h))
        << "picture " << shown;
    shown++;
  }
  EXPECT_GE(shown, 15u);
}

// Either error code is accepted. What has to hold is that the picture record stays empty, so a
// caller can't take it for a decoded picture.
TEST_F(CodeTest, CorruptVideoDataFailsWith528) {
  CODE_PARAM_S p = Video(320, 240);
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_H264, &p, &codec), 0u);
  Bytes junk = {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x13};
  DECODED_FRAME_S pic{};
  CODE_DECODED_S out{&pic, nullptr, {}};
  uint32_t rc = Decode(junk, &out);
  EXPECT_TRUE(rc == PLAYER_ERR_DECODE || rc == PLAYER_ERR_DECODE_WARNING) << rc;
  EXPECT_EQ(pic.pucPlane[0], nullptr);
}

// ---- JPEG against libjpeg-turbo's own decode ----

struct TjPlanes {
  // Holds one plane for grey and three otherwise, in the sampling of the JPEG itself and not
  // reduced to 4:2:0. The samp field is a TJSAMP value and decides how the planes are to be read.
  int w = 0, h = 0, samp = 0;
  std::vector<Bytes> planes;
};

TjPlanes TurboDecode(const Bytes& jpeg) {
  TjPlanes p;
  tjhandle tj = tjInitDecompress();
  int cs = 0;
  tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &p.w, &p.h, &p.samp, &cs);
  int n = p.samp == TJSAMP_GRAY ? 1 : 3;
  unsigned char* ptr[3] = {};
  int strides[3] = {};
  for (int c = 0; c < n; ++c) {
    // A stride of 0 asks for tightly packed rows, which agrees with the plane width stored as the
    // stride below. The pointers taken here stay valid while the outer vector grows, since moving
    // an inner vector keeps its storage.
    p.planes.emplace_back(size_t(tjPlaneSizeYUV(c, p.w, 0, p.h, p.samp)));
    ptr[c] = p.planes.back().data();
    strides[c] = tjPlaneWidth(c, p.w, p.samp);
  }
  tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), ptr, p.w, strides, p.h, 0);
  tjDestroy(tj);
  return p;
}

// The w x h samples of a libjpeg-turbo plane, whose rows are padded to whole blocks.
Bytes RefRows(const TjPlanes& ref, int c, uint32_t w, uint32_t h) {
  // At 321 pixels wide, a 4:2:0 picture has luma rows of 322 samples, of which 321 are copied; its
  // chroma rows are 161 and are copied whole.
  size_t stride = size_t(tjPlaneWidth(c, ref.w, ref.samp));
  Bytes b;
  for (uint32_t r = 0; r < h; ++r) b.insert(b.end(), ref.planes[size_t(c)].begin() + long(r * stride),
                                            ref.planes[size_t(c)].begin() + long(r * stride + w));
  return b;
}

// Drops the padding behind each row, so pictures with different pitches compare equal. Chroma
// sizes round up: 321 x 243 gives planes of 161 x 122.
Bytes PlaneRows(const DECODED_FRAME_S& pic, int plane) {
  uint32_t w = plane ? (pic.ulWidth + 1) / 2 : pic.ulWidth, h = plane ? (pic.ulHeight + 1) / 2 : pic.ulHeight;
  Bytes b;
  for (uint32_t r = 0; r < h; ++r)
    b.insert(b.end(), pic.pucPlane[plane] + r * pic.aulPitch[plane], pic.pucPlane[plane] + r * pic.aulPitch[plane] + w);
  return b;
}

TEST_F(CodeTest, JpegPicturesMatchLibjpegTurbosDecodeInEverySampling) {
  // An odd size checks the (w+1)/2 chroma; 4:2:2 and grey pictures come out as 4:2:0.
  const uint32_t w = 321, h = 243;
  // Red rises across, green rises downwards and blue follows the product of both, so a shifted
  // row, a skewed pitch or swapped chroma planes changes the result.
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) ppm += {char(x * 255 / w), char(y * 255 / h), char((x * y) % 251)};
  WriteBytes(dir / "src.ppm", ppm.data(), ppm.size());
  const struct {
    const char* name;
    const char* opts;
  } cases[] = {{"420", "-sample 2x2"}, {"422", "-sample 2x1"}, {"444", "-sample 1x1"}, {"gray", "-grayscale"}};
  // One handle decodes all four files, so the decoder must also cope with the sampling changing
  // from one call to the next.
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_JPEG, nullptr, &codec), 0u);
  for (const auto& c : cases) {
    std::string jpg = dir / (std::string(c.name) + ".jpg");
    ASSERT_TRUE(dir.Run(std::string("cjpeg -quality 85 ") + c.opts + " -outfile " + jpg + " " + (dir / "src.ppm")));
    Bytes jpeg = ReadBytes(jpg);
    DECODED_FRAME_S pic{};
    CODE_DECODED_S out{&pic, nullptr, {}};
    ASSERT_EQ(Decode(jpeg, &out), 0u) << c.name;
    ASSERT_EQ(pic.ulWidth, 321u);
    ASSERT_EQ(pic.ulHeight, 243u);
    EXPECT_EQ(pic.aulPitch[1], 161u);
    TjPlanes ref = TurboDecode(jpeg);
    EXPECT_EQ(PlaneRows(pic, 0), RefRows(ref, 0, w, h)) << c.name;
    Bytes u = PlaneRows(pic, 1), v = PlaneRows(pic, 2);
    // When the source is already 4:2:0 no conversion is involved, and the chroma must match byte
    // for byte.
    if (ref.samp == TJSAMP_420) {
      EXPECT_EQ(u, RefRows(ref, 1, (w + 1) / 2, (h + 1) / 2));
      EXPECT_EQ(v, RefRows(ref, 2, (w + 1) / 2, (h + 1) / 2));
    } else if (ref.samp == TJSAMP_GRAY) {
      // A grey JPEG has no chroma to take over, so the planes are filled with the neutral value
      // 128.
      EXPECT_EQ(u, Bytes(u.size(), 128));
    } else {
      // Each 4:2:0 sample is the mean of the source samples over its 2x2 block of pixels.
      int stride = tjPlaneWidth(1, ref.w, ref.samp), fx = tjMCUWidth[ref.samp] / 8, fy = tjMCUHeight[ref.samp] / 8;
      for (uint32_t y = 0; y < (h + 1) / 2; ++y)
        for (uint32_t x = 0; x < (w + 1) / 2; ++x) {
          int sum = 0;
          for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx) {
              // The last output column, 160, would reach pixel 321, one past the edge. It is held
              // at 320, so the edge sample is counted again; the bottom row is treated the same
              // way.
              uint32_t ly = std::min(2 * y + dy, h - 1), lx = std::min(2 * x + dx, w - 1);
              sum += ref.planes[1][size_t(ly / fy) * stride + lx / fx];
            }
          // Adding 2 rounds to the nearest value: a sum of 510 gives 128, not 127. A tolerance of
          // 0 demands exactly this rounding.
          ASSERT_NEAR(u[y * ((w + 1) / 2) + x], (sum + 2) / 4, 0) << c.name << " " << x << "," << y;
        }
    }
  }
}

TEST_F(CodeTest, BadJpegDataFailsAndIsCounted) {
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_JPEG, nullptr, &codec), 0u);
  // A header claiming 65535 x 65535 pixels is refused before any buffer is sized from it.
  Bytes huge = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x22,
                0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  const Bytes inputs[] = {Bytes{0xFF, 0xD8, 0x00}, huge, Bytes(100, 0x55)};
  DECODED_FRAME_S pic{};
  CODE_DECODED_S out{&pic, nullptr, {}};
  // The count belongs to the handle and adds up over calls, so three bad inputs read 1, 2, 3.
  // Using different kinds of bad data shows that each kind is counted.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Decode(inputs[i], &out), uint32_t(PLAYER_ERR_DECODE));
    EXPECT_EQ(codec.ulJpegFailCount, i + 1);
  }
  EXPECT_EQ(pic.pucPlane[0], nullptr);
  EXPECT_TRUE(LogCapture::Contains("DSP_JpegDecode Failed, Error:"));
}

TEST_F(CodeTest, JpegEncoderOutputOpensInDjpegAndColourConversionGivesBgrPixels) {
  dir.Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 -pix_fmt yuv420p -f rawvideo " +
          (dir / "pic.yuv"));
  Bytes yuv = ReadBytes(dir / "pic.yuv");
  ASSERT_EQ(yuv.size(), 320u * 240 * 3 / 2);
  DECODED_FRAME_S pic{};
  pic.pucPlane[0] = yuv.data();
  pic.pucPlane[1] = yuv.data() + 320 * 240;
  pic.pucPlane[2] = pic.pucPlane[1] + 160 * 120;
  pic.aulPitch[0] = 320;
  pic.aulPitch[1] = pic.aulPitch[2] = 160;
  pic.ulWidth = 320;
  pic.ulHeight = 240;
  ASSERT_EQ(CODE_CreateCode(CODE_ENCODER, PLAYER_PT_JPEG, nullptr, &codec), 0u);
  CODE_OUTPUT_S jpeg{};
  // Called directly, because a JPEG encoder takes a picture record as its input, while the
  // fixture's helper builds only PCM records.
  ASSERT_EQ(CODE_Encoder(&codec, &pic, &jpeg), 0u);
  WriteBytes(dir / "out.jpg", jpeg.pucData, jpeg.ulLen);
  // Opening without an error is the whole check on the JPEG; its pixels are not compared.
  EXPECT_TRUE(dir.Run("djpeg -outfile " + (dir / "out.ppm") + " " + (dir / "out.jpg")));
  EXPECT_TRUE(LogCapture::Contains("DSP Jpeg Encoder Verion:"));

  dir.Run("ffmpeg -v error -y -s 320x240 -pix_fmt yuv420p -f rawvideo -i " + (dir / "pic.yuv") +
          " -sws_flags neighbor -pix_fmt bgr0 -f rawvideo " + (dir / "pic.bgr"));
  Bytes ref = ReadBytes(dir / "pic.bgr");
  Bytes rgb(320 * 240 * 4);
  // Four bytes a pixel make a pitch of 1,280 bytes, the layout of ffmpeg's bgr0.
  CODE_RGB_S dst{rgb.data(), 320 * 4};
  ASSERT_EQ(CODE_ColorSpace(&dst, &pic), 0u);
  ASSERT_EQ(ref.size(), rgb.size());
  int worst = 0;
  // Every fourth byte is filler and left out. The colour bytes may differ by up to 2, which leaves
  // room for different rounding in the two conversions.
  for (size_t i = 0; i < rgb.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(rgb[i]) - int(ref[i])));
  EXPECT_LE(worst, 2);
}

TEST_F(CodeTest, WithoutTheJpegLibraryJpegWorkFailsWith340) {
  // SetUp has loaded the library already, so it has to go first; otherwise the failed load below
  // would prove nothing about working without it.
  CODE_JPEG_UNLOAD();
  EXPECT_EQ(CODE_JPEG_LoadFrom("/nonexistent"), uint32_t(PLAYER_ERR_JPEG_LIBRARY));
  EXPECT_TRUE(LogCapture::Contains("LoadLibraryA dsp_video_mjpeg.dll Failed."));
  EXPECT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_JPEG, nullptr, &codec), uint32_t(PLAYER_ERR_DECODER_OPEN));
  EXPECT_EQ(CODE_CreateCode(CODE_ENCODER, PLAYER_PT_JPEG, nullptr, &codec), uint32_t(PLAYER_ERR_JPEG_ENCODER_OPEN));
  // The picture is small but valid: four rows at a pitch of 8 fit into 64 bytes, and so do 4 x 4
  // pixels of 4 bytes. The error can then come only from the library and not from a bad argument.
  uint8_t plane[64] = {};
  DECODED_FRAME_S pic{};
  pic.pucPlane[0] = pic.pucPlane[1] = pic.pucPlane[2] = plane;
  pic.aulPitch[0] = pic.aulPitch[1] = pic.aulPitch[2] = 8;
  pic.ulWidth = pic.ulHeight = 4;
  uint8_t rgb[64];
  CODE_RGB_S dst{rgb, 16};
  EXPECT_EQ(CODE_ColorSpace(&dst, &pic), uint32_t(PLAYER_ERR_JPEG_LIBRARY));
  EXPECT_TRUE(LogCapture::Contains("stDllHandle.hDllMjpegCodec is NULL."));
}

// ---- G.711 against ffmpeg's pcm_mulaw and pcm_alaw ----

TEST_F(CodeTest, G711MatchesFfmpegForAllCodesAndAllInputs) {
  // Both directions are tested exhaustively: all 256 codes for decoding and all 65,536 sample
  // values, from -32768 to 32767, for encoding.
  Bytes codes(256);
  for (int i = 0; i < 256; ++i) codes[size_t(i)] = uint8_t(i);
  std::vector<int16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[size_t(i)] = int16_t(i - 32768);
  Bytes allPcm = Pcm(all);
  WriteBytes(dir / "codes.raw", codes.data(), codes.size());
  WriteBytes(dir / "all.raw", allPcm.data(), allPcm.size());
  for (int32_t type : {int32_t(PLAYER_PT_G711U), int32_t(PLAYER_PT_G711A)}) {
    const std::string fmt = type == PLAYER_PT_G711U ? "mulaw" : "alaw";
    dir.Run("ffmpeg -v error -y -f " + fmt + " -ar 8000 -ac 1 -i " + (dir / "codes.raw") + " -f s16le " +
            (dir / "dec.raw"));
    dir.Run("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i " + (dir / "all.raw") + " -f " + fmt + " " +
            (dir / "enc.raw"));
    ASSERT_EQ(CODE_CreateCode(CODE_DECODER, type, nullptr, &codec), 0u);
    // Has to follow the creation, which sets this field to 0.
    codec.lG711SampleRate = 8000;
    CODE_DECODED_S out{};
    ASSERT_EQ(Decode(codes, &out), 0u);
    EXPECT_EQ(out.stSound.ulSampleRate, 8000u);
    EXPECT_EQ(out.stSound.ulChannels, 1u);
    EXPECT_EQ(Bytes(out.stSound.pucData, out.stSound.pucData + out.stSound.ulLen), ReadBytes(dir / "dec.raw")) << fmt;
    CODE_FreeCode(&codec);

    // Only mu-law has an encoder handle; A-law is checked at the library.
    Bytes encoded(all.size());
    // One byte comes out for each 16-bit sample, so the 131,072 bytes of PCM fill these 65,536
    // exactly and the whole buffer can be compared.
    uint32_t len = uint32_t(encoded.size());
    ASSERT_EQ(G711Encoder(allPcm.data(), uint32_t(allPcm.size()), encoded.data(), &len,
                          type == PLAYER_PT_G711U ? G711_LAW_ULAW : G711_LAW_ALAW),
              0);
    EXPECT_EQ(encoded, ReadBytes(dir / "enc.raw")) << fmt;
  }
}

// Tests both sides of the decoder's limit: 3,001 bytes are refused and 3,000 accepted. Each code
// becomes a 16-bit sample, hence 6,000 bytes of sound and a work buffer of the same size.
TEST_F(CodeTest, G711SizesDecoderLimitAndTalkBlocks) {
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_G711U, nullptr, &codec), 0u);
  CODE_DECODED_S out{};
  EXPECT_EQ(Decode(Bytes(3001, 0xFF), &out), uint32_t(PLAYER_ERR_DECODE));
  EXPECT_TRUE(LogCapture::Contains("G711 Decoder failed, Data Size[3001] Out of Max."));
  ASSERT_EQ(Decode(Bytes(3000, 0xFF), &out), 0u);
  EXPECT_EQ(out.stSound.ulLen, 6000u);
  EXPECT_EQ(codec.ulWorkBufSize, 6000u);
  CODE_FreeCode(&codec);

  // A talk block of 6,000 bytes of PCM encodes to 3,000 bytes, past the first buffer size.
  ASSERT_EQ(CODE_CreateCode(CODE_ENCODER, PLAYER_PT_G711U, nullptr, &codec), 0u);
  CODE_OUTPUT_S enc{};
  ASSERT_EQ(Encode(Bytes(6000, 0), 8000, &enc), 0u);
  EXPECT_EQ(enc.ulLen, 3000u);
  // A short block after a long one must report its own length, not the 3,000 of the call before.
  ASSERT_EQ(Encode(Bytes(640, 0), 8000, &enc), 0u);
  EXPECT_EQ(enc.ulLen, 320u);
}

// ---- AAC ----

TEST_F(CodeTest, AacDecodesLikeFfmpegsDecoder) {
  for (const char* layout : {"-ar 44100 -ac 1", "-ar 48000 -ac 2"}) {
    dir.Run(std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 ") + layout +
            " -c:a aac -b:a 64k -f adts " + (dir / "a.aac"));
    // Mixed down to one channel, since the decoder gives mono even for a stereo stream. The sample
    // rate is left as it is in the file.
    dir.Run("ffmpeg -v error -y -i " + (dir / "a.aac") + " -ac 1 -f s16le " + (dir / "ref.raw"));
    auto frames = SplitAdts(ReadBytes(dir / "a.aac"));
    // An AAC frame holds 1,024 samples, so one second makes about 43 frames at 44,100 Hz and 47 at
    // 48,000 Hz.
    ASSERT_GT(frames.size(), 40u);
    ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_AAC, nullptr, &codec), 0u);
    std::vector<int16_t> got;
    for (const auto& f : frames) {
      CODE_DECODED_S out{};
      ASSERT_EQ(Decode(f, &out), 0u);
      EXPECT_EQ(out.stSound.ulChannels, 1u);
      EXPECT_EQ(out.stSound.ulSampleRate, std::string(layout).find("48000") != std::string::npos ? 48000u : 44100u);
      auto s = Samples(out.stSound.pucData, out.stSound.ulLen);
      got.insert(got.end(), s.begin(), s.end());
    }
    // Starts at a value that can't pass the check below, so the 0 found there must have been
    // written by the comparison.
    int lag = 99;
    EXPECT_LT(RelativeError(ReadPcm(dir / "ref.raw"), got, 8, &lag), 0.01) << layout;
    EXPECT_EQ(lag, 0);
    CODE_FreeCode(&codec);
  }
}

struct AacSink {
  std::vector<Bytes> frames;
  std::vector<uint64_t> stamps;
  // Copies the bytes at once, as nothing promises that the encoder's buffer outlasts the callback.
  // The user pointer must be the sink given at registration.
  static void Cb(const uint8_t* d, uint32_t len, uint32_t lo, uint32_t hi, void* user) {
    auto* s = static_cast<AacSink*>(user);
    s->frames.emplace_back(d, d + len);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. A high half of 1 and a low half of 5 give 4,294,967,301.
    s->stamps.push_back(uint64_t(hi) << 32 | lo);
  }
};

TEST_F(CodeTest, AacEncoderTakesWholeInputPerCallAndItsFramesDecodeCleanly) {
  // Has to be set before the creation, which keeps it.
  codec.lSampleRate = 8000;
  ASSERT_EQ(CODE_CreateCode(CODE_ENCODER, PLAYER_PT_AAC, nullptr, &codec), 0u);
  AacSink sink;
  ASSERT_EQ(CODE_SetAacDataCallBack(&codec, &AacSink::Cb, &sink), 0u);
  std::vector<int16_t> tone(8000 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
  Bytes pcm = Pcm(tone);
  // 640-byte blocks: a frame is complete on the 4th, 7th, 10th, 13th and 16th call; the
  // encoder's look-ahead holds the first frame back by one.
  std::vector<size_t> frameCalls;
  for (size_t call = 1; call <= 16; ++call) {
    size_t before = sink.frames.size();
    CODE_OUTPUT_S out{};
    ASSERT_EQ(Encode(Bytes(pcm.begin() + long((call - 1) * 640), pcm.begin() + long(call * 640)), 8000, &out, call),
              0u);
    // Zero after each call: the whole block was taken, and the caller needn't call again for the
    // rest.
    EXPECT_EQ(codec.lGoOn, 0);
    if (sink.frames.size() > before) frameCalls.push_back(call);
  }
  // A frame needs 1,024 samples or 2,048 bytes. After 4 calls 2,560 bytes are in, after 7 there
  // are 4,480, and after 16 exactly 10,240, which is five frames with nothing left over. That
  // empty carry is what the next step's numbers build on.
  EXPECT_EQ(frameCalls, (std::vector<size_t>{7, 10, 13, 16}));
  // 5,000 bytes: two frames from one call, 904 bytes carried.
  size_t before = sink.frames.size();
  CODE_OUTPUT_S out{};
  ASSERT_EQ(Encode(Bytes(pcm.begin(), pcm.begin() + 5000), 8000, &out, 77), 0u);
  ASSERT_EQ(sink.frames.size() - before, 2u);
  // The frames carry the stamp of the call that completed them.
  EXPECT_EQ(sink.stamps.back(), 77u);
  // The output record holds both frames, not only the last.
  Bytes both = sink.frames[before];
  both.insert(both.end(), sink.frames[before + 1].begin(), sink.frames[before + 1].end());
  EXPECT_EQ(Bytes(out.pucData, out.pucData + out.ulLen), both);
  // The carried 904 bytes and these 1,143 make 2,047, one byte short of a frame, so nothing may
  // come out. The single byte after that completes it, which shows that no byte was lost or
  // counted twice.
  ASSERT_EQ(Encode(Bytes(pcm.begin(), pcm.begin() + 1143), 8000, &out), 0u);
  EXPECT_EQ(sink.frames.size() - before, 2u);
  ASSERT_EQ(Encode(Bytes(pcm.begin(), pcm.begin() + 1), 8000, &out), 0u);
  EXPECT_EQ(sink.frames.size() - before, 3u);

  // Each ADTS frame has its own header, so the frames simply strung together make a playable file.
  Bytes adts;
  for (const auto& f : sink.frames) adts.insert(adts.end(), f.begin(), f.end());
  WriteBytes(dir / "enc.aac", adts.data(), adts.size());
  EXPECT_TRUE(dir.Run("ffmpeg -v error -xerror -i " + (dir / "enc.aac") + " -f null -"));
  // The exit status alone could miss errors that ffmpeg reports and then recovers from, so the log
  // must be empty too.
  EXPECT_EQ(MediaDir::Text(dir / "cmd.log"), "");
}

// ---- MP2 ----

TEST_F(CodeTest, Mp2DecodesAtTheStreamsOwnRateAndChannelsIntoMono8k) {
  for (const char* layout : {"-ar 44100 -ac 1", "-ar 48000 -ac 2", "-ar 32000 -ac 2"}) {
    dir.Run(std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=300:duration=2 ") + layout +
            " -c:a mp2 -b:a 128k -f mp2 " + (dir / "a.mp2"));
    dir.Run("ffmpeg -v error -y -i " + (dir / "a.mp2") + " -ar 8000 -ac 1 -f s16le " + (dir / "ref.raw"));
    Bytes mp2 = ReadBytes(dir / "a.mp2");
    ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_MP2, nullptr, &codec), 0u);
    std::vector<int16_t> got;
    // Chunks of 700 bytes don't line up with the frames, which are about 418, 384 and 576 bytes
    // for the three layouts. The decoder has to carry partial frames from call to call.
    for (size_t off = 0; off < mp2.size(); off += 700) {
      Bytes chunk(mp2.begin() + long(off), mp2.begin() + long(std::min(mp2.size(), off + 700)));
      CODE_DECODED_S out{};
      uint32_t rc = Decode(chunk, &out);
      if (rc == 0) {
        // 80 ms at 8,000 Hz are 640 samples or 1,280 bytes, the least a successful call may
        // return.
        EXPECT_GE(out.stSound.ulLen, 1280u);
        EXPECT_EQ(out.stSound.ulSampleRate, 8000u);
        EXPECT_EQ(out.stSound.ulChannels, 1u);
        auto s = Samples(out.stSound.pucData, out.stSound.ulLen);
        got.insert(got.end(), s.begin(), s.end());
      } else {
        // Nothing until 80 ms of sound have gathered (538).
        EXPECT_TRUE(rc == PLAYER_ERR_DECODE_WARNING || rc == CODE_ERR_MP2_DECODE)
            << rc << " " << layout << " at " << off << " of " << mp2.size();
        // Only the tail of the file holds less than a whole frame.
        if (rc == CODE_ERR_MP2_DECODE) {
          // The first chunk is excused as well; an error anywhere in the middle means that the
          // decoder lost its place in the stream.
          EXPECT_TRUE(off == 0 || off + 700 >= mp2.size()) << off;
        }
      }
    }
    // Two seconds at 8,000 Hz are 16,000 samples. The gap down to 14,000 allows for sound still
    // waiting in the decoder at the end.
    EXPECT_GT(got.size(), 14000u) << layout;
    EXPECT_LT(RelativeError(ReadPcm(dir / "ref.raw"), got, 200, nullptr), 0.1) << layout;
    CODE_FreeCode(&codec);
  }
}

// Frames parsed out of an MP2 file by their headers (MPEG-1 layer II, no free format).
std::vector<Bytes> SplitMp2(const Bytes& s) {
  // The zeros at both ends of the table, like the one that closes the rates, mark header values
  // without a usable length. They lead to a length of 0, which ends the parsing.
  static const uint32_t kbps[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const uint32_t rates[] = {44100, 48000, 32000, 0};
  std::vector<Bytes> frames;
  for (size_t i = 0; i + 4 <= s.size();) {
    // At 128 kbit/s and 44,100 Hz the length is 144000 x 128 / 44100 = 417, plus 1 if the padding
    // bit is set. The rate is tested first to avoid a division by zero.
    uint32_t rate = rates[(s[i + 2] >> 2) & 3], len = rate ? 144000 * kbps[s[i + 2] >> 4] / rate + ((s[i + 2] >> 1) & 1) : 0;
    // Stops at the first position that isn't a whole frame and keeps what was found so far; it
    // doesn't search on for another header. A length of 0 must end the loop too, or it would never
    // advance.
    if (s[i] != 0xFF || (s[i + 1] & 0xE0) != 0xE0 || len == 0 || i + len > s.size()) break;
    frames.emplace_back(s.begin() + long(i), s.begin() + long(i + len));
    i += len;
  }
  return frames;
}

TEST_F(CodeTest, Mp2FramesBehindRtpPayloadHeadersDecode) {
  // RTP carries one frame a packet behind a four-byte header (RFC 2250).
  dir.Run("ffmpeg -v error -y -f lavfi -i sine=frequency=300:duration=1 -ar 44100 -ac 1 -c:a mp2 -b:a 128k -f mp2 " +
          (dir / "a.mp2"));
  auto frames = SplitMp2(ReadBytes(dir / "a.mp2"));
  ASSERT_GT(frames.size(), 30u);
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_MP2, nullptr, &codec), 0u);
  // Counts output bytes only. For 39 frames the bound below is 33 x 1,152 x 8,000 / 44,100 = 6,896
  // samples, or 13,792 bytes.
  size_t bytes = 0;
  for (const auto& f : frames) {
    Bytes packet = {0, 0, 0, 0};
    packet.insert(packet.end(), f.begin(), f.end());
    CODE_DECODED_S out{};
    if (Decode(packet, &out) == 0) bytes += out.stSound.ulLen;
  }
  // All but the frames still waiting for their successor or gathering towards 80 ms.
  EXPECT_GT(bytes, (frames.size() - 6) * 1152 * 8000 / 44100 * 2);
}

TEST_F(CodeTest, Mp2FullScaleSoundClipsInsteadOfWrapping) {
  // A 50 Hz square wave at full scale. Lossy coding and resampling overshoot at its edges, which
  // pushes samples beyond the 16-bit range.
  dir.Run("ffmpeg -v error -y -f lavfi -i \"aevalsrc=if(lt(mod(t*50\\,1)\\,0.5)\\,1\\,-1):s=44100:d=1\" -ac 1 "
          "-c:a mp2 -b:a 192k -f mp2 " + (dir / "sq.mp2"));
  Bytes mp2 = ReadBytes(dir / "sq.mp2");
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_MP2, nullptr, &codec), 0u);
  std::vector<int16_t> got;
  for (size_t off = 0; off < mp2.size(); off += 600) {
    CODE_DECODED_S out{};
    if (Decode(Bytes(mp2.begin() + long(off), mp2.begin() + long(std::min(mp2.size(), off + 600))), &out) == 0) {
      auto s = Samples(out.stSound.pucData, out.stSound.ulLen);
      got.insert(got.end(), s.begin(), s.end());
    }
  }
  ASSERT_GT(got.size(), 4000u);
  // A wrapped peak jumps by most of the range from one 8 kHz sample to the next.
  int worstStep = 0;
  // The samples are widened to int before subtracting, so even a jump from 32767 to -32768 is
  // measured in full as 65,535.
  for (size_t i = 1; i < got.size(); ++i) worstStep = std::max(worstStep, std::abs(got[i] - got[i - 1]));
  EXPECT_LT(worstStep, 50000);
}

struct Mp2Sink {
  Bytes stream;
  uint32_t calls = 0;
  // Takes no notice of the time stamps and appends everything to one buffer, as an MP2 file is
  // just its frames in a row.
  static void Cb(const uint8_t* d, uint32_t len, uint32_t, uint32_t, void* user) {
    auto* s = static_cast<Mp2Sink*>(user);
    s->stream.insert(s->stream.end(), d, d + len);
    s->calls++;
  }
};

TEST_F(CodeTest, Mp2EncoderOutputDecodesCleanlyInFfmpeg) {
  for (uint32_t channels : {1u, 2u}) {
    // Covers the narrow and the wide case: 8,000 Hz mono and 48,000 Hz stereo.
    CODE_PARAM_S p{0, 0, 0, 0, channels == 1 ? 8000u : 48000u, channels};
    ASSERT_EQ(CODE_CreateCode(CODE_ENCODER, PLAYER_PT_MP2, &p, &codec), 0u);
    Mp2Sink sink;
    ASSERT_EQ(CODE_SetMp2DataCallBack(&codec, &Mp2Sink::Cb, &sink), 0u);
    uint32_t rate = p.ulSampleRate, seconds = 2;
    std::vector<int16_t> tone(size_t(rate) * seconds * channels);
    // The integer division gives both channels of a pair the same moment in time: in stereo,
    // entries 6 and 7 both use sample 3.
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = int16_t(31000 * std::sin(2 * M_PI * 440 * double(i / channels) / rate));
    Bytes pcm = Pcm(tone);
    // Both sizes hold 40 ms of sound, so each run makes 50 calls for its two seconds.
    const uint32_t block = channels == 1 ? 640 : 7680;  // the last block is over 6,000 bytes
    for (size_t off = 0; off < pcm.size(); off += block) {
      CODE_OUTPUT_S out{};
      Bytes b(pcm.begin() + long(off), pcm.begin() + long(std::min(pcm.size(), off + block)));
      ASSERT_EQ(Encode(b, rate, &out), 0u);
    }
    WriteBytes(dir / "enc.mp2", sink.stream.data(), sink.stream.size());
    EXPECT_TRUE(dir.Run("ffmpeg -v error -y -xerror -i " + (dir / "enc.mp2") + " -f s16le " + (dir / "dec.raw")));
    EXPECT_EQ(MediaDir::Text(dir / "cmd.log"), "");
    // All of the sound arrives (less the samples still pending in the encoder).
    double seconds_out = double(ReadBytes(dir / "dec.raw").size()) / 2 / 44100;
    EXPECT_NEAR(seconds_out, seconds, 0.1) << channels;
    CODE_FreeCode(&codec);
  }
}

// ---- picture and sound routines ----

struct Picture {
  // The record f points into these three buffers. A copied Picture gets buffers of its own, but
  // its f still points into those of the original.
  Bytes y, u, v;
  DECODED_FRAME_S f{};
  // Width and height must be even for the quarter-size chroma planes to fit. The patterns wrap at
  // 256, and the seed shifts Y and U, so two pictures with different seeds start out different
  // there.
  Picture(uint32_t w, uint32_t h, uint8_t seed) : y(w * h), u(w * h / 4), v(w * h / 4) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(i * 7 + seed);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = uint8_t(i * 13 + seed);
      v[i] = uint8_t(255 - i * 5);
    }
    f.pucPlane[0] = y.data();
    f.pucPlane[1] = u.data();
    f.pucPlane[2] = v.data();
    f.aulPitch[0] = w;
    f.aulPitch[1] = f.aulPitch[2] = w / 2;
    f.ulWidth = w;
    f.ulHeight = h;
  }
};

TEST_F(CodeTest, NeutralAdjustmentKeepsThePicture) {
  Picture in(64, 32, 3), out(64, 32, 0);
  // The last three values are hue, saturation and gamma, so the neutral setting is not all 100:
  // hue rests at 0 and gamma at 10.
  const int32_t neutral[5] = {100, 100, 0, 100, 10};
  ASSERT_EQ(CODE_AdjustPicture(&in.f, neutral, &out.f), 0u);
  EXPECT_EQ(out.u, in.u);
  EXPECT_EQ(out.v, in.v);
  // Luma may be off by one through rounding, while the chroma above must come back unchanged.
  for (size_t i = 0; i < in.y.size(); ++i) ASSERT_NEAR(out.y[i], in.y[i], 1) << i;
}

TEST_F(CodeTest, AdjustmentClampsInsteadOfWrapping) {
  Picture in(16, 16, 0);
  // U lies 122 above the neutral 128 and V 123 below it. Tripled saturation would give 494 and
  // -241, which must stop at 255 and 0. Half a turn of hue flips the signs: 128 - 122 = 6 and 128
  // + 123 = 251.
  for (auto& b : in.u) b = 250;
  for (auto& b : in.v) b = 5;
  const struct {
    int32_t adjust[5];
    uint8_t u, v;
  } cases[] = {
      {{100, 100, 0, 300, 10}, 255, 0},   // saturation pushes past the range
      {{100, 100, 180, 100, 10}, 6, 251},  // a half turn of hue mirrors the colour
  };
  for (const auto& c : cases) {
    Picture out(16, 16, 0);
    ASSERT_EQ(CODE_AdjustPicture(&in.f, c.adjust, &out.f), 0u);
    EXPECT_NEAR(out.u[0], c.u, 1) << c.adjust[2];
    EXPECT_NEAR(out.v[0], c.v, 1) << c.adjust[2];
  }
  Picture out(16, 16, 0);
  // The input holds luma 0 too, and even that must become 255, so the brightness is added and not
  // multiplied. A gamma of 0 is refused as a bad parameter.
  const int32_t bright[5] = {100, 300, 0, 100, 10}, gamma0[5] = {100, 100, 0, 100, 0};
  ASSERT_EQ(CODE_AdjustPicture(&in.f, bright, &out.f), 0u);
  EXPECT_EQ(out.y, Bytes(out.y.size(), 255));
  EXPECT_EQ(CODE_AdjustPicture(&in.f, gamma0, &out.f), uint32_t(PLAYER_ERR_INVALID_PARAM));
}

TEST_F(CodeTest, DeinterlaceDoublesEvenRowsOnlyInMode1) {
  Picture p(8, 6, 1);
  // Serves only through its own buffers y and u; its frame record still points at p, which is
  // about to be changed.
  Picture orig = p;
  CODE_DeinterlaceLines(&p.f, 2);
  EXPECT_EQ(p.y, orig.y);
  CODE_DeinterlaceLines(&p.f, 1);
  // Clearing the lowest bit maps rows 0 to 5 to 0, 0, 2, 2, 4, 4: each odd row becomes a copy of
  // the even row above it.
  for (uint32_t r = 0; r < 6; ++r)
    EXPECT_EQ(Bytes(p.y.begin() + r * 8, p.y.begin() + r * 8 + 8),
              Bytes(orig.y.begin() + (r & ~1u) * 8, orig.y.begin() + (r & ~1u) * 8 + 8))
        << r;
  // Chroma rows are 4 bytes wide here, so this compares row 1 with the old row 0: chroma is
  // doubled as well.
  EXPECT_EQ(Bytes(p.u.begin() + 4, p.u.begin() + 8), Bytes(orig.u.begin(), orig.u.begin() + 4));
}

// A positive peak of 30000 starts the scaling, 29999 doesn't, and neither does -32768. Once
// started, all samples are scaled and cut towards zero: 101 x 0.9 = 90.9 becomes 90. A negative
// ratio is an error and leaves the samples as they were.
TEST_F(CodeTest, LimiterScalesOnlyLoudPositivePeaks) {
  const struct {
    float ratio;
    std::vector<int16_t> in, out;
    uint32_t rc;
  } cases[] = {
      {0.9f, {29999, -32768, 100}, {29999, -32768, 100}, 0},
      {0.9f, {30000, -20000, 101}, {27000, -18000, 90}, 0},
      {2.0f, {32767, -32768}, {32767, -32768}, 0},  // ratios above 1 are bounded
      {-0.5f, {30000}, {30000}, PLAYER_ERR_PCM_LIMIT},
  };
  for (const auto& c : cases) {
    auto s = c.in;
    // The length is given in bytes, hence twice the number of samples.
    EXPECT_EQ(limitPcmScope(c.ratio, s.data(), uint32_t(s.size() * 2)), c.rc);
    EXPECT_EQ(s, c.out) << c.ratio;
  }
}

TEST_F(CodeTest, RawPcmPassesThroughAt11025) {
  ASSERT_EQ(CODE_CreateCode(CODE_DECODER, PLAYER_PT_PCM, nullptr, &codec), 0u);
  Bytes pcm = {1, 2, 3, 4};
  CODE_DECODED_S out{};
  ASSERT_EQ(Decode(pcm, &out), 0u);
  // The output is the caller's own buffer and not a copy, so it is valid only as long as the input
  // is.
  EXPECT_EQ(out.stSound.pucData, pcm.data());
  EXPECT_EQ(out.stSound.ulSampleRate, 11025u);
  CODE_GPU_STATE_S gpu{};
  EXPECT_EQ(CODE_CatchHwDecEx(1, nullptr), uint32_t(PLAYER_ERR_INVALID_PARAM));
  EXPECT_EQ(CODE_CatchHwDecEx(1, &gpu), 0u);
}

}  // namespace
