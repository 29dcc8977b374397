// Elementary-stream parsers against ffprobe's view of clips made by libx264 and libx265,
// hand-made parameter sets for what the encoders never write, and the JPEG header builder
// against libjpeg-turbo's cjpeg and djpeg.
#include "receive/module_es.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../media_tools.h"

namespace {

struct ProbedSize {
  uint32_t codedW = 0, codedH = 0, visibleW = 0, visibleH = 0;
};

// The first picture's size as decoded: without cropping (the coded size) and with it.
ProbedSize Probe(const std::string& file) {
  // All four sizes start at 0, so a probe that prints nothing parsable leaves zeros that then show
  // up as mismatches in the caller's comparisons.
  ProbedSize s;
  // The interval limits reading to one packet, and the csv writer without a section prefix prints
  // the bare "width,height" that the sscanf calls below expect.
  const std::string base = "ffprobe -v error -read_intervals %+#1 -show_frames -show_entries frame=width,height "
                           "-of csv=p=0 ";
  // The cropping option has to stand in front of the file name to act on the input. Only this run
  // gives the size before cropping, for example 1088 lines for a 1080-line H.264 clip.
  sscanf(ShellOutput(base + "-apply_cropping 0 " + file).c_str(), "%u,%u", &s.codedW, &s.codedH);
  sscanf(ShellOutput(base + file).c_str(), "%u,%u", &s.visibleW, &s.visibleH);
  return s;
}

Bytes Encode(const MediaDir& dir, const std::string& name, const std::string& args) {
  std::string out = dir / name;
  // The clip's args carry both the lavfi source and the codec options, so they must start with the
  // source to follow "-i". The result is the whole file, up to two pictures, read back from disk.
  int rc = RunCommand("ffmpeg -v error -y -f lavfi -i " + args + " -frames:v 2 " + out);
  EXPECT_EQ(rc, 0) << args;
  return ReadBytes(out);
}

// Each clip encoded by ffmpeg, handed to check with its first access unit, the sizes ffprobe
// reads in it and its file.
template <typename Clip, size_t N, typename Check>
void CheckEncodedClips(const Clip (&clips)[N], const Check& check) {
  MediaDir dir;
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    Bytes au = Encode(dir, c.name, c.args);
    // A clip that could not be made ends the whole loop here, since a fatal assertion returns from
    // this function. Encode itself only records the failure and goes on.
    ASSERT_FALSE(au.empty());
    check(c, au, Probe(dir / c.name), dir / c.name);
  }
}

// ---------------------------------------------------------------- H.264 from libx264

struct H264Clip {
  const char* name;
  const char* args;
  uint32_t cropUnitX, cropUnitY;  // luma samples per crop offset unit
  // Whole frames per second with the fraction dropped: 30000/1001 is 29.97 and is expected as 29.
  uint16_t frameRate;
};

TEST(H264ParseStreamInfo, MatchesFfprobeForEncodedClips) {
  // The sizes are chosen so that cropping is needed in several chroma formats. 1080 lines are
  // coded as 1088, and the 8 extra lines are 4 units of 2. Interlaced 568 lines are coded as 576,
  // where the 8 lines are only 2 units of 4, because field coding doubles the vertical unit. In
  // 4:2:2 the 6 lines from 714 to 720 are 6 units of 1.
  const H264Clip clips[] = {
      {"hd.h264", "testsrc=size=1920x1080:rate=25 -c:v libx264 -pix_fmt yuv420p", 2, 2, 25},
      {"odd444.h264", "testsrc=size=641x361:rate=50 -c:v libx264 -pix_fmt yuv444p", 1, 1, 50},
      {"cqm.h264", "testsrc=size=352x288:rate=30000/1001 -c:v libx264 -pix_fmt yuv420p -x264-params cqm=jvt", 2, 2, 29},
      {"tff.h264", "testsrc=size=720x568:rate=25 -c:v libx264 -pix_fmt yuv420p -x264-params interlaced=1:tff=1", 2, 4, 25},
      {"422.h264", "testsrc=size=1280x714:rate=60 -c:v libx264 -pix_fmt yuv422p", 2, 1, 60},
      {"base.h264", "testsrc=size=176x144:rate=15 -c:v libx264 -pix_fmt yuv420p -profile:v baseline", 2, 2, 15},
  };
  CheckEncodedClips(clips, [](const H264Clip& c, const Bytes& au, const ProbedSize& probe, const std::string&) {
    H264_STREAM_INFO_S info{};
    H264_ParseStreamInfo(au.data(), &info, uint32_t(au.size()));
    EXPECT_EQ(info.ulFrameType, 0u);
    EXPECT_EQ(info.ulSpsFlag, 1u);
    EXPECT_EQ(info.usWidth, probe.codedW);
    EXPECT_EQ(info.usHeight, probe.codedH);
    EXPECT_EQ(info.usFrameRate, c.frameRate);
    // The parser reports crop offsets in the units of the bitstream, so they are scaled to luma
    // samples before being compared with the difference of the two probed sizes.
    EXPECT_EQ((info.ulCropLeft + info.ulCropRight) * c.cropUnitX, probe.codedW - probe.visibleW);
    EXPECT_EQ((info.ulCropTop + info.ulCropBottom) * c.cropUnitY, probe.codedH - probe.visibleH);
    EXPECT_EQ(info.ulCropFlag, probe.codedW != probe.visibleW || probe.codedH != probe.visibleH ? 1u : 0u);
  });
}

// ---------------------------------------------------------------- H.264 by hand

struct SpsFields {
  // The defaults describe a stream the parser accepts: 120 x 68 macroblocks of 16 give 1920x1088,
  // and a time scale of 50 with 1 unit per tick gives 25 frames, as H.264 counts two ticks per
  // frame. Each table row changes only what it tests.
  uint32_t profile = 66;
  uint32_t level = 30;
  uint32_t spsId = 0;
  uint32_t pocType = 2;
  uint32_t refFrames = 1;
  uint32_t widthMbs = 120;  // coded values are these minus 1
  uint32_t heightMbs = 68;
  bool frameMbsOnly = true;
  uint32_t cropBottom = 0;  // the crop flag is set when non-zero
  bool vui = true;
  bool timing = true;
  uint32_t unitsInTick = 1;
  uint32_t timeScale = 50;
  uint32_t scaling = 0;  // High profile: 0 no matrix, 1 lists that end at once, 2 full lists
};

// Writes the fields in the exact order of the H.264 SPS syntax, without start code or NAL header,
// which AccessUnit adds. The writer itself is returned so that a caller can compare the raw
// payload with the escaped one. Width and height must be at least 1, since they are coded minus 1.
BitWriter SpsBits(const SpsFields& f) {
  BitWriter w;
  w.U(f.profile, 8);
  w.U(0, 8);
  w.U(f.level, 8);
  w.Ue(f.spsId);
  // Only the High profile carries the chroma format, bit depths and scaling lists. Writing them
  // for profile 66 would shift every field that follows.
  if (f.profile == 100) {
    w.Ue(1);  // 4:2:0
    w.Ue(0);
    w.Ue(0);
    w.U(0, 1);
    w.U(f.scaling ? 1 : 0, 1);
    // With 4:2:0 there are eight lists, six of 16 entries and two of 64, each behind its own
    // presence flag.
    for (int i = 0; f.scaling && i < 8; ++i) {
      w.U(1, 1);
      if (f.scaling == 1) {
        // A list starts from a last scale of 8, so a delta of -8 makes the next one 0.
        w.Se(-8);  // the next scale becomes 0: the list ends
        continue;
      }
      // The scale swings between 108 and 8 and never reaches 0, so each list runs to its full
      // length. Each delta takes 15 bits, and 6 x 16 + 2 x 64 = 224 of them make 3360 bits, or 420
      // bytes.
      for (uint32_t j = 0; j < (i < 6 ? 16u : 64u); ++j) w.Se(j % 2 ? -100 : 100);
    }
  }
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(f.pocType);
  if (f.pocType == 0) w.Ue(0);
  w.Ue(f.refFrames);
  w.U(0, 1);
  w.Ue(f.widthMbs - 1);
  w.Ue(f.heightMbs - 1);
  w.U(f.frameMbsOnly, 1);
  // The macroblock-adaptive flag exists only when field coding is allowed.
  if (!f.frameMbsOnly) w.U(0, 1);
  w.U(1, 1);  // direct_8x8_inference
  w.U(f.cropBottom != 0, 1);
  if (f.cropBottom) {
    // The offsets are coded in the order left, right, top, bottom. A bottom offset of 4 cuts 8
    // luma lines in a 4:2:0 frame-coded picture, which takes 1088 down to 1080.
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    w.Ue(f.cropBottom);
  }
  w.U(f.vui, 1);
  if (f.vui) {
    w.U(0, 4);  // no aspect, overscan, video signal, chroma location
    w.U(f.timing, 1);
    if (f.timing) {
      w.U(f.unitsInTick, 32);
      w.U(f.timeScale, 32);
      w.U(1, 1);
    }
    w.U(0, 5);  // no HRD, pic_struct, restriction
  }
  w.Trailing();
  return w;
}

// Puts the SPS, a small fixed PPS and one slice behind each other with 4-byte start codes. The SPS
// must already be escaped. The slice's NAL type is 5 for IDR and 1 otherwise, but its first
// payload byte 0x88 codes macroblock 0 and slice type 7 (I) in both cases.
Bytes AccessUnit(const Bytes& sps, bool idr) {
  Bytes au = {0, 0, 0, 1, 0x67};
  au.insert(au.end(), sps.begin(), sps.end());
  au.insert(au.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80});
  au.insert(au.end(), {0, 0, 0, 1, uint8_t(idr ? 0x65 : 0x41), 0x88, 0x84, 0x21, 0xA0});
  return au;
}

// What a row's SPS must look like for the row to test what it says.
enum class SpsShape { kAny, kEscaped, kOver200Bytes };
// Lies outside the frame types the tables expect (0 and 255), so it cannot hide a real
// expectation.
constexpr uint32_t kAnyFrameType = ~0u;

struct HandSpsCase {
  const char* name;
  SpsFields fields;
  uint16_t width, height, frameRate;
  bool idr = true;  // the slice behind the SPS
  uint32_t frameType = 0;  // kAnyFrameType: not checked
  SpsShape shape = SpsShape::kAny;
};

TEST(H264ParseStreamInfo, HandMadeSpsTable) {
  // Returns the default fields with one edit applied, so a row names only what differs from the
  // 1920x1088, 25 frames default.
  auto with = [](auto edit) {
    SpsFields f;
    edit(f);
    return f;
  };
  // The expected sizes follow from the macroblock counts. 18 map units with field coding are 18 x
  // 2 x 16 = 576 lines, and 68 become 2176. Counts above 541 are held at 541 x 16 = 8656. Rows
  // whose SPS is refused expect 0 for size and rate.
  const HandSpsCase cases[] = {
      {"1080 lines with cropping", with([](SpsFields& f) { f.cropBottom = 4; }), 1920, 1088, 25},
      {"VUI without timing", with([](SpsFields& f) { f.timing = false; }), 1920, 1088, 0},
      {"no VUI", with([](SpsFields& f) { f.vui = false; }), 1920, 1088, 0},
      {"units in tick 0 gives no rate", with([](SpsFields& f) { f.unitsInTick = 0; }), 1920, 1088, 0},
      {"field coding doubles the map units", with([](SpsFields& f) { f.frameMbsOnly = false; f.heightMbs = 18; }),
       1920, 576, 25},
      {"more than 541 macroblocks", with([](SpsFields& f) { f.widthMbs = 600; f.heightMbs = 1000; }), 8656, 8656, 25},
      {"POC type 0 is read", with([](SpsFields& f) { f.pocType = 0; }), 1920, 1088, 25},
      {"POC type 3 fails", with([](SpsFields& f) { f.pocType = 3; }), 0, 0, 0},
      {"17 reference frames fail", with([](SpsFields& f) { f.refFrames = 17; }), 0, 0, 0},
      {"32 reference frames with fields", with([](SpsFields& f) { f.refFrames = 32; f.frameMbsOnly = false; }),
       1920, 2176, 25},
      {"high profile scaling lists", with([](SpsFields& f) { f.profile = 100; f.scaling = 1; }), 1920, 1088,
       25},
      // Eight leading zero bits of the SPS id right behind a zero level byte.
      {"emulation bytes are removed before reading", with([](SpsFields& f) { f.level = 0; f.spsId = 255; }), 1920,
       1088, 25, true, 0, SpsShape::kEscaped},
      // About 420 bytes of scaling lists in front of the size; everything behind the copy reads
      // as zero bits: sizes of one macroblock, field coding.
      {"SPS read from its first 200 bytes only", with([](SpsFields& f) { f.profile = 100; f.scaling = 2; }), 16,
       32, 0, false, kAnyFrameType, SpsShape::kOver200Bytes},
      {"unreadable SPS leaves the flag without a size", with([](SpsFields& f) { f.pocType = 7; }), 0, 0, 0, false,
       255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w = SpsBits(c.fields);
    Bytes sps = w.Escaped();
    // Checks the row itself. Only an inserted 03 byte makes the escaped form longer, so without
    // this a change to the fields could leave the row passing while it no longer tests the
    // removal.
    if (c.shape == SpsShape::kEscaped) {
      ASSERT_GT(sps.size(), w.Raw().size());
    }
    if (c.shape == SpsShape::kOver200Bytes) {
      ASSERT_GT(sps.size(), 200u);
    }
    Bytes au = AccessUnit(sps, c.idr);
    H264_STREAM_INFO_S info{};
    H264_ParseStreamInfo(au.data(), &info, uint32_t(au.size()));
    // The flag is expected even in the rows whose SPS cannot be read. It tells that an SPS was
    // met, not that its size is valid, so a zero width is the sign of a refused one.
    EXPECT_EQ(info.ulSpsFlag, 1u);
    if (c.frameType != kAnyFrameType) {
      EXPECT_EQ(info.ulFrameType, c.frameType);
    }
    EXPECT_EQ(info.usWidth, c.width);
    EXPECT_EQ(info.usHeight, c.height);
    EXPECT_EQ(info.usFrameRate, c.frameRate);
    // The offset is compared as coded, 4 and not 8 lines, and stays 0 when the SPS was refused.
    EXPECT_EQ(info.ulCropBottom, c.width ? c.fields.cropBottom : 0u);
  }
}

// The frame type has to come from the slice alone here. 0x65 and 0x25 differ in their reference
// bits but share NAL type 5 in the low five bits, so both count as IDR. The empty row passes a
// length of 0 with a data pointer that may be null.
TEST(H264ParseStreamInfo, FrameKindWithoutSps) {
  struct Case {
    const char* name;
    Bytes au;
    uint32_t frameType;
  } cases[] = {
      {"IDR without SPS", {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}, 0},
      {"P slice without SPS", {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x00}, 255},
      {"three-byte start code", {0, 0, 1, 0x25, 0x88, 0x84}, 0},
      {"empty", {}, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    H264_STREAM_INFO_S info{};
    H264_ParseStreamInfo(c.au.data(), &info, uint32_t(c.au.size()));
    EXPECT_EQ(info.ulFrameType, c.frameType);
    EXPECT_EQ(info.usWidth, 0);
    EXPECT_EQ(info.usHeight, 0);
    EXPECT_EQ(info.ulSpsFlag, 0u);
  }
}

// ---------------------------------------------------------------- H.265 from libx265

struct H265Clip {
  const char* name;
  const char* args;
  // The raw values of the stream, not a rate. Unlike H.264 there is one tick per picture, so 1001
  // and 30000 stand for 29.97 frames; both are 0 when the clip carries no timing.
  uint32_t unitsInTick, timeScale;
};

TEST(H265ParseStreamInfo, MatchesFfprobeForEncodedClips) {
  const H265Clip clips[] = {
      {"hd.hevc", "testsrc=size=1920x1080:rate=25 -c:v libx265 -pix_fmt yuv420p -x265-params log-level=none", 1, 25},
      {"odd.hevc", "testsrc=size=642x362:rate=30000/1001 -c:v libx265 -pix_fmt yuv420p -x265-params log-level=none", 1001, 30000},
      {"notiming.hevc", "testsrc=size=320x240:rate=25 -c:v libx265 -pix_fmt yuv420p -x265-params log-level=none:vui-timing-info=0", 0,
       0},
      {"scaling.hevc", "testsrc=size=416x240:rate=50 -c:v libx265 -pix_fmt yuv420p -x265-params log-level=none:scaling-list=default",
       1, 50},
      {"layers.hevc", "testsrc=size=352x288:rate=60 -c:v libx265 -pix_fmt yuv420p -x265-params log-level=none:temporal-layers=1", 1,
       60},
      {"main10.hevc", "testsrc=size=1280x720:rate=24 -c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=none",
       1, 24},
      {"intra.hevc", "testsrc=size=256x144:rate=10 -c:v libx265 -pix_fmt yuv420p -x265-params log-level=none:keyint=1", 1, 10},
      {"rext.hevc", "testsrc=size=320x240:rate=25 -c:v libx265 -pix_fmt yuv444p -x265-params log-level=none", 1, 25},
  };
  CheckEncodedClips(clips, [](const H265Clip& c, const Bytes& au, const ProbedSize& probe, const std::string& file) {
    H265_STREAM_INFO_S info{};
    // The info record comes first here, while H264_ParseStreamInfo takes the data first. The
    // result is 1 for success and 0 for a refusal.
    EXPECT_EQ(H265_ParseStreamInfo(&info, au.data(), uint32_t(au.size())), 1u);
    EXPECT_EQ(info.ulWidth, probe.codedW);
    EXPECT_EQ(info.ulHeight, probe.codedH);
    EXPECT_EQ(info.ulUnitsInTick, c.unitsInTick);
    EXPECT_EQ(info.ulTimeScale, c.timeScale);
    EXPECT_GE(info.ulMaxDecPicBuffering, 1u);
    // 1 is Main, 2 is Main 10 and 4 is the range extensions, which the 4:4:4 clip needs.
    EXPECT_TRUE(info.ulProfile == 1 || info.ulProfile == 2 || info.ulProfile == 4) << info.ulProfile;
    // The fields an HEVC decoder configuration record takes, as ffprobe reads them.
    char pixFmt[32] = {};
    uint32_t level = 0;
    // The pattern relies on the pixel format being printed before the level. The limit of 31
    // characters leaves room for the terminator in the 32-byte buffer.
    sscanf(ShellOutput("ffprobe -v error -show_entries stream=level,pix_fmt -of csv=p=0 " + file).c_str(),
           "%31[^,],%u", pixFmt, &level);
    std::string fmt = pixFmt;
    EXPECT_EQ(info.ulLevel, level);
    EXPECT_EQ(info.ulProfileSpace, 0u);
    EXPECT_EQ(info.ulTier, 0u);
    // Compatibility flags count from the most significant bit, so profile 1 is tested with
    // 0x40000000 and profile 2 with 0x20000000.
    EXPECT_NE(info.ulProfileCompat & (0x80000000u >> info.ulProfile), 0u) << "compatible with its own profile";
    EXPECT_EQ(info.ulChromaFormat, fmt.rfind("yuv444p", 0) == 0 ? 3u : 1u) << fmt;
    uint32_t depth = fmt.find("10le") != std::string::npos ? 10 : 8;
    EXPECT_EQ(info.ulBitDepthLuma, depth);
    EXPECT_EQ(info.ulBitDepthChroma, depth);
    EXPECT_EQ(info.ulSubLayers, std::string(c.name) == "layers.hevc" ? 2u : 1u);  // x265's temporal layer
  });
}

// ---------------------------------------------------------------- H.265 by hand

void HevcPtl(BitWriter& w, uint32_t maxSub) {
  // Writes the profile, tier and level block shared by VPS and SPS: 96 bits for the general part,
  // then two presence flags per sub-layer, all 0. When there are sub-layers, pairs of zero bits
  // fill the table up to 8 entries, so maxSub 2 adds 16 bits in total.
  w.U(0, 3);
  w.U(1, 5);            // Main
  w.U(0x60000000, 32);  // compatibility flags 1 and 2
  w.U(0, 4);
  w.U(0, 44);
  // The level is coded as 30 times its number, so 93 is level 3.1.
  w.U(93, 8);
  for (uint32_t i = 0; i < maxSub; ++i) w.U(0, 2);
  if (maxSub > 0)
    for (uint32_t i = maxSub; i < 8; ++i) w.U(0, 2);
}

// Builds a complete VPS NAL unit with start code. Its timing of 1 unit at scale 30 differs from
// the 1001 and 60000 in HevcSps, which lets a test tell which source was used.
Bytes HevcVps(bool timing, uint32_t layerSets = 0, uint32_t maxSub = 0) {
  BitWriter w;
  w.U(0, 4);
  w.U(3, 2);
  w.U(0, 6);
  w.U(maxSub, 3);
  w.U(1, 1);
  w.U(0xFFFF, 16);
  HevcPtl(w, maxSub);
  w.U(1, 1);
  for (uint32_t i = 0; i <= maxSub; ++i) {
    w.Ue(4);
    w.Ue(0);
    w.Ue(0);
  }
  w.U(0, 6);
  // Coded as the count minus 1. No inclusion flags are written for further sets, so only 0 gives a
  // well-formed VPS; larger values are there to be refused.
  w.Ue(layerSets);
  w.U(timing, 1);
  if (timing) {
    w.U(1, 32);
    w.U(30, 32);
    w.U(0, 1);
    w.Ue(0);
  }
  w.U(0, 1);
  w.Trailing();
  Bytes nal = {0, 0, 0, 1, 0x40, 0x01};
  Bytes body = w.Escaped();
  nal.insert(nal.end(), body.begin(), body.end());
  return nal;
}

struct HevcSpsFields {
  uint32_t maxSub = 0;
  uint32_t spsId = 0;
  uint32_t chroma = 1;
  // Kept separately so that a row can make them unequal: 2 and 0 mean 10-bit luma with 8-bit
  // chroma.
  uint32_t lumaDepth = 0, chromaDepth = 0;  // minus 8
  uint32_t shortTermSets = 1;
  bool predictedSet = false;  // the second set is predicted from the first
  bool vuiTiming = true;
};

// Builds a complete SPS NAL unit for a 1280x720 picture. Values go out as given, without range
// checks, because the refusal tests need ids, formats and counts beyond their limits.
Bytes HevcSps(const HevcSpsFields& f) {
  BitWriter w;
  w.U(0, 4);
  w.U(f.maxSub, 3);
  w.U(1, 1);
  HevcPtl(w, f.maxSub);
  w.Ue(f.spsId);
  w.Ue(f.chroma);
  // The separate colour plane flag exists only for 4:4:4.
  if (f.chroma == 3) w.U(0, 1);
  w.Ue(1280);
  w.Ue(720);
  w.U(0, 1);  // no conformance window
  w.Ue(f.lumaDepth);
  w.Ue(f.chromaDepth);
  w.Ue(4);     // log2_max_pic_order_cnt_lsb_minus4
  w.U(1, 1);   // ordering info for every sub-layer
  // One triple per sub-layer, so maxSub 2 writes three. The count has to match the ordering flag
  // above, or the reader loses its place.
  for (uint32_t i = 0; i <= f.maxSub; ++i) {
    w.Ue(4);
    w.Ue(0);
    w.Ue(0);
  }
  for (int i = 0; i < 6; ++i) w.Ue(1);
  w.U(0, 1);  // no scaling lists
  w.U(0, 3);  // AMP, SAO, PCM
  w.Ue(f.shortTermSets);
  uint32_t prevDeltaPocs = 0;
  for (uint32_t s = 0; s < f.shortTermSets; ++s) {
    // The first set has no set before it to be predicted from, so the prediction flag is written
    // from the second one on.
    if (s > 0) w.U(f.predictedSet, 1);
    if (s > 0 && f.predictedSet) {
      // Each entry of the set before plus one, all kept: this set has one delta POC more.
      w.U(0, 1);
      w.Ue(0);
      for (uint32_t j = 0; j <= prevDeltaPocs; ++j) w.U(1, 1);
      prevDeltaPocs++;
      continue;
    }
    // An explicit set: no positive pictures and two negative ones, each one picture further back,
    // which gives the distances -1 and -2.
    prevDeltaPocs = 2;
    w.Ue(2);  // two negative pictures
    w.Ue(0);
    for (int p = 0; p < 2; ++p) {
      w.Ue(0);
      w.U(1, 1);
    }
  }
  w.U(0, 1);  // no long-term pictures
  w.U(3, 2);
  w.U(1, 1);  // VUI
  w.U(0, 7);  // no aspect, overscan, signal, chroma location; neutral, field, frame-field
  w.U(0, 1);  // no default display window
  w.U(f.vuiTiming, 1);
  if (f.vuiTiming) {
    w.U(1001, 32);
    w.U(60000, 32);
  }
  w.U(0, 1);
  w.Trailing();
  Bytes nal = {0, 0, 0, 1, 0x42, 0x01};
  Bytes body = w.Escaped();
  nal.insert(nal.end(), body.begin(), body.end());
  return nal;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(H265ParseStreamInfo, TimingComesFromTheVpsBeforeTheSpsVui) {
  struct Case {
    const char* name;
    bool vpsTiming;
    // The rows fill this by position: sub-layers, SPS id, chroma, the two depths, set count,
    // prediction, VUI timing. A reordering of the fields in HevcSpsFields would silently change
    // what the rows mean.
    HevcSpsFields sps;
    uint32_t units, scale;
  } cases[] = {
      {"VPS timing wins", true, {}, 1, 30},
      {"SPS VUI timing without VPS timing", false, {}, 1001, 60000},
      {"neither", false, {0, 0, 1, 0, 0, 1, false, false}, 0, 0},
      {"predicted reference set", false, {0, 0, 1, 0, 0, 3, true, true}, 1001, 60000},
      {"sub-layers", false, {2, 0, 1, 0, 0, 1, false, true}, 1001, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parameter sets come first and an IDR slice (0x26, NAL type 19) closes the access unit,
    // since a slice in front of the SPS makes the parser refuse the stream.
    Bytes au = Concat({HevcVps(c.vpsTiming), HevcSps(c.sps), {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00}});
    H265_STREAM_INFO_S info{};
    ASSERT_EQ(H265_ParseStreamInfo(&info, au.data(), uint32_t(au.size())), 1u);
    EXPECT_EQ(info.ulWidth, 1280u);
    EXPECT_EQ(info.ulHeight, 720u);
    EXPECT_EQ(info.ulProfile, 1u);
    EXPECT_EQ(info.ulLevel, 93u);
    // The value as coded: both parameter sets write 4, and no 1 is added although the syntax
    // element is the size minus 1.
    EXPECT_EQ(info.ulMaxDecPicBuffering, 4u);
    EXPECT_EQ(info.ulUnitsInTick, c.units);
    EXPECT_EQ(info.ulTimeScale, c.scale);
  }
}

// ADTS headers by hand: whole frames with and without a CRC, and each reason to refuse one.
TEST(AacParseAdts, HeaderTable) {
  // Splits the 13-bit frame length over three bytes: for 100 the top bits are 0, the middle byte
  // is 12 and the low three bits are 4. The object type is coded minus 1, so 0x40 reads back as 2,
  // and 0x80 holds the low bits of channel configuration 2.
  auto adts = [](uint8_t protectionAbsent, uint32_t frameLen, uint8_t sampleIndex, uint8_t rawBlocks) {
    // AAC LC, two channels
    Bytes b = {0xFF, uint8_t(0xF0 | protectionAbsent), uint8_t(0x40 | sampleIndex << 2), uint8_t(0x80 | frameLen >> 11),
               uint8_t(frameLen >> 3), uint8_t((frameLen & 7) << 5 | 0x1F), uint8_t(0xFC | rawBlocks)};
    // Four bytes more than the frame, so the parser has to judge by the length it is told. The row
    // with 99 bytes is refused for that length while the buffer still holds the full frame.
    b.resize(std::max<size_t>(b.size(), frameLen + 4), 0x21);
    return b;
  };
  struct Case {
    const char* name;
    Bytes data;
    uint32_t len;  // of the data given
    uint32_t ok, headerLen;
  };
  Bytes badSync = adts(1, 100, 3, 0);
  // Breaks the low half of the 12-bit sync word and leaves the first byte 0xFF intact.
  badSync[1] = 0xE1;
  Bytes layer = adts(1, 100, 3, 0);
  layer[1] |= 0x02;
  const std::vector<Case> cases = {
      {"no CRC", adts(1, 100, 3, 0), 100, 1, 7},
      {"with CRC", adts(0, 100, 3, 0), 100, 1, 9},
      {"frame past the data", adts(1, 100, 3, 0), 99, 0, 0},
      {"frame no longer than its header", adts(0, 9, 3, 0), 20, 0, 0},
      {"short data", adts(1, 100, 3, 0), 6, 0, 0},
      {"sync word", badSync, 100, 0, 0},
      {"layer", layer, 100, 0, 0},
      {"unknown sampling index", adts(1, 100, 13, 0), 100, 0, 0},
      {"several raw blocks", adts(1, 100, 3, 1), 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ADTS_HEADER_S h{};
    EXPECT_EQ(AAC_ParseAdts(c.data.data(), c.len, &h), c.ok);
    // A refused header only has to return 0; the record's contents are not checked then.
    if (!c.ok) continue;
    EXPECT_EQ(h.ulHeaderLen, c.headerLen);
    EXPECT_EQ(h.ulFrameLen, 100u);
    EXPECT_EQ(h.ucObjectType, 2);
    EXPECT_EQ(h.ucSampleIndex, 3);
    EXPECT_EQ(h.ucChannelConfig, 2);
  }
}

TEST(H265ParseStreamInfo, RefusedStreams) {
  // Each of these starts from an SPS that is otherwise accepted and puts one field outside what
  // the parser takes, so a refusal can only come from that field.
  HevcSpsFields depth;
  depth.lumaDepth = 2;  // 10-bit luma, 8-bit chroma
  HevcSpsFields id;
  id.spsId = 16;
  HevcSpsFields chroma;
  chroma.chroma = 4;
  HevcSpsFields sets;
  // HevcSps really writes all 65 sets, so the refusal comes from the count and not from data
  // running out.
  sets.shortTermSets = 65;
  Bytes slice = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                 0xBB, 0xCC, 0xDD, 0xEE};
  Bytes vps = HevcVps(true);
  struct Case {
    const char* name;
    Bytes au;
  } cases[] = {
      {"19 bytes", Bytes(vps.begin(), vps.begin() + 19)},
      {"slice first", Concat({slice, HevcVps(true), HevcSps({})})},
      {"TRAIL_R slice before the SPS", Concat({HevcVps(true), {0, 0, 1, 0x02, 0x01, 0xD0}, HevcSps({})})},
      {"unequal bit depths", Concat({HevcVps(true), HevcSps(depth)})},
      {"SPS id above 15", Concat({HevcVps(true), HevcSps(id)})},
      {"chroma format above 3", Concat({HevcVps(true), HevcSps(chroma)})},
      {"more than 64 short-term sets", Concat({HevcVps(false), HevcSps(sets)})},
      {"seven sub-layers", Concat({HevcVps(true, 0, 7), HevcSps({})})},
      {"a million layer sets", Concat({HevcVps(true, 1u << 20), HevcSps({})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    H265_STREAM_INFO_S info{};
    EXPECT_EQ(H265_ParseStreamInfo(&info, c.au.data(), uint32_t(c.au.size())), 0u);
  }
}

TEST(H265ParseStreamInfo, EndlessZeroCodesEndAtTheData) {
  // A VPS and SPS of zero bytes only: every exp-Golomb code runs to the end of the data.
  Bytes au = {0, 0, 1, 0x40, 0x01};
  // Zero padding gives the VPS payload 4091 bytes, and the SPS behind it gets as many. Neither
  // holds a 1 bit, so a reader that counts leading zeros must stop at the end of the data, and the
  // parser must then report failure.
  au.resize(4096, 0);
  Bytes sps = {0, 0, 1, 0x42, 0x01};
  au.insert(au.end(), sps.begin(), sps.end());
  au.resize(8192, 0);
  H265_STREAM_INFO_S info{};
  EXPECT_EQ(H265_ParseStreamInfo(&info, au.data(), uint32_t(au.size())), 0u);
}

// ---------------------------------------------------------------- JPEG

TEST(MakeQuantTables, QualityScaling) {
  uint8_t lum[64], chr[64];
  // Quality 50 scales by 100 percent, so the base tables come out unchanged. The third entry shows
  // the order: zig-zag gives 12 where row order would give 10.
  MakeQuantTables(50, lum, chr);
  EXPECT_EQ(lum[0], 16);  // the base tables in zig-zag order
  EXPECT_EQ(lum[1], 11);
  EXPECT_EQ(lum[2], 12);
  EXPECT_EQ(lum[63], 99);
  EXPECT_EQ(chr[0], 17);
  EXPECT_EQ(chr[2], 18);
  struct Same {
    uint32_t q, as;
  } same[] = {{0, 1}, {100, 99}, {255, 99}};
  // Quality is held within 1 to 99: 0 gives the tables of 1, and 100 or more gives those of 99.
  for (const auto& s : same) {
    uint8_t l1[64], c1[64], l2[64], c2[64];
    MakeQuantTables(s.q, l1, c1);
    MakeQuantTables(s.as, l2, c2);
    EXPECT_EQ(0, memcmp(l1, l2, 64)) << s.q;
    EXPECT_EQ(0, memcmp(c1, c2, 64)) << s.q;
  }
  // A quantiser of 0 is not valid in JPEG, and rounding can reach it: at quality 99 the scale is 2
  // percent, and 16 becomes (32 + 50) / 100 = 0 before it is raised to 1.
  for (uint32_t q = 0; q <= 100; ++q) {
    MakeQuantTables(q, lum, chr);
    for (int i = 0; i < 64; ++i) {
      ASSERT_GE(lum[i], 1);
      ASSERT_GE(chr[i], 1);
    }
  }
}

TEST(MakeHeaders, Lengths) {
  uint8_t lum[64], chr[64], out[JPEG_HEADER_MAX];
  MakeQuantTables(50, lum, chr);
  EXPECT_EQ(MakeHeaders(out, 1, 640, 480, lum, chr, 0), 623u);
  // A restart interval adds one DRI segment of 6 bytes, which takes 623 to 629. Index 628 is
  // therefore the last byte of the header.
  EXPECT_EQ(MakeHeaders(out, 65, 640, 480, lum, chr, 8), 629u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  EXPECT_EQ(out[628], 0x00);
}

// The luma sampling byte of the SOF0 segment of a header.
uint8_t LumaSampling(const uint8_t* hdr, uint32_t len) {
  // The sampling byte sits 11 bytes behind the marker's start: marker 2, length 2, precision 1,
  // height 2, width 2, component count 1, component id 1. The loop bound keeps that index inside
  // the header, and 0 means that no SOF0 was found.
  for (uint32_t i = 0; i + 12 < len; ++i)
    if (hdr[i] == 0xFF && hdr[i + 1] == 0xC0) return hdr[i + 11];
  return 0;
}

TEST(MakeHeaders, ChromaSamplingFollowsTheRtpType) {
  uint8_t lum[64], chr[64], out[JPEG_HEADER_MAX];
  MakeQuantTables(50, lum, chr);
  struct Case {
    uint32_t type;
    uint8_t sampling;
  } cases[] = {{0, 0x21}, {1, 0x22}, {64, 0x21}, {65, 0x22}};
  for (const auto& c : cases) {
    // Types from 64 up are the same formats with restart markers, so they get a non-zero interval,
    // while the sampling has to match that of the type 64 lower. 0x21 is 4:2:2 and 0x22 is 4:2:0.
    uint32_t n = MakeHeaders(out, c.type, 320, 240, lum, chr, c.type >= 64 ? 4 : 0);
    EXPECT_EQ(LumaSampling(out, n), c.sampling) << c.type;
  }
}

// A picture from cjpeg decodes to the same pixels when its header is replaced by ours.
struct CjpegCase {
  const char* name;
  uint32_t q;
  const char* sample;
  uint32_t type;
  uint16_t restart;  // MCUs
};

// Walks the segments from behind the two SOI bytes to the start of scan and returns what follows
// its header: the entropy-coded data with its restart markers and the closing EOI. A segment
// length counts its own two bytes but not the marker, hence the 2 added at each step. The result
// is empty when the walk loses the markers or finds no scan.
Bytes ScanData(const Bytes& jpeg) {
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (jpeg[i] != 0xFF) return {};
    size_t segLen = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == 0xDA) return Bytes(jpeg.begin() + long(i + 2 + segLen), jpeg.end());
    i += 2 + segLen;
  }
  return {};
}

TEST(MakeHeaders, RebuiltHeaderDecodesLikeCjpegsOwn) {
  const CjpegCase cases[] = {
      {"4:2:0 q75", 75, "2x2", 1, 0},   {"4:2:0 q20", 20, "2x2", 1, 0},  {"4:2:2 q90", 90, "2x1", 0, 0},
      {"4:2:0 restart", 60, "2x2", 65, 10}, {"4:2:2 restart", 50, "2x1", 64, 3},
  };
  MediaDir dir;
  std::string ppm = dir / "in.ppm";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 " + ppm), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ref = dir / "ref.jpg", ours = dir / "ours.jpg";
    // The suffix B makes cjpeg count the interval in MCUs instead of MCU rows, the unit
    // MakeHeaders is given.
    std::string restart = c.restart ? " -restart " + std::to_string(c.restart) + "B" : "";
    ASSERT_EQ(RunCommand("cjpeg -quality " + std::to_string(c.q) + " -sample " + c.sample + " -baseline" + restart +
                         " -outfile " + ref + " " + ppm),
              0);
    Bytes scan = ScanData(ReadBytes(ref));
    ASSERT_FALSE(scan.empty());
    uint8_t lum[64], chr[64];
    MakeQuantTables(c.q, lum, chr);
    Bytes rebuilt(JPEG_HEADER_MAX);
    // The buffer has its maximum size while MakeHeaders writes through the raw pointer, and is
    // then cut to the returned length so that the scan follows the header directly.
    rebuilt.resize(MakeHeaders(rebuilt.data(), c.type, 320, 240, lum, chr, c.restart));
    rebuilt.insert(rebuilt.end(), scan.begin(), scan.end());
    WriteBytes(ours, rebuilt);
    // The decoded pixels are compared, not the files, as the two headers may differ in layout. A
    // wrong quantiser, Huffman table, sampling or restart interval would change the picture.
    std::string a = ShellOutput("djpeg -pnm " + ref + " | md5sum");
    std::string b = ShellOutput("djpeg -pnm " + ours + " 2>/dev/null | md5sum");
    EXPECT_EQ(a, b);
  }
}

}  // namespace
