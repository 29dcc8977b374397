// The MP4 writer against a box walker and against ffmpeg/ffprobe: access units made by
// libx264/libx265 and AAC frames made by ffmpeg's encoder go through the writer, and the file
// must decode silently and give the same samples back. The clips have no B-frames, as the
// writer's samples carry no composition offsets (camera streams have none).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../media_tools.h"
#include "record/mp4_enc.h"
#include "receive/module_es.h"

namespace {

// ---------------------------------------------------------------- box walker

struct Box {
  std::string sType;
  uint64_t ullPos;  // of the size field
  // Counts the box's own header too, so pos + ullSize is where the next box starts. When the
  // 32-bit field holds 1, Walk replaces it with the 64-bit size.
  uint64_t ullSize;
  // Position in the whole byte array, not within the parent, so U32 and Table can use it directly
  // at any depth.
  uint64_t ullBody;  // of the payload
  // Stays empty for a type that ChildOffset does not list, and for a box whose size runs past the
  // data.
  std::vector<Box> vecChildren;
};

// A word that does not fit in the data reads as 0 instead of failing. The first byte is cast
// before its shift, as shifting it by 24 as an int could reach the sign bit.
uint32_t U32(const Bytes& b, uint64_t at) { return at + 4 <= b.size() ? uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3] : 0; }
// The two halves are bounds-checked separately, so a value cut in the middle keeps its high word
// and gets a low word of 0.
uint64_t U64(const Bytes& b, uint64_t at) { return uint64_t(U32(b, at)) << 32 | U32(b, at + 4); }
// Unlike U32, a position past the end throws out of at(), which fails the test instead of giving
// 0.
uint16_t U16(const Bytes& b, uint64_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }

// Where the children of a box begin, behind its own fields.
uint64_t ChildOffset(const std::string& type) {
  // The skipped bytes are the fixed fields before the first child: 8 for version, flags and entry
  // count in stsd and dref, 78 for a visual sample entry, 28 for an audio one.
  static const std::map<std::string, uint64_t> kSkip = {
      {"moov", 0}, {"trak", 0}, {"edts", 0}, {"mdia", 0}, {"minf", 0}, {"dinf", 0}, {"stbl", 0},
      {"stsd", 8}, {"dref", 8}, {"avc1", 78}, {"hvc1", 78}, {"mp4a", 28}};
  auto it = kSkip.find(type);
  // A leaf needs a mark of its own, because 0 is a real offset for plain containers such as moov.
  return it == kSkip.end() ? UINT64_MAX : it->second;
}

// Reads the boxes between two absolute positions and calls itself for the containers ChildOffset
// knows. The result is a tree by value, which Find and Count then search.
std::vector<Box> Walk(const Bytes& f, uint64_t pos, uint64_t end) {
  std::vector<Box> boxes;
  // Fewer than 8 bytes cannot hold a size and a type, so a short rest at the end is ignored.
  while (pos + 8 <= end) {
    Box b{std::string(f.begin() + long(pos) + 4, f.begin() + long(pos) + 8), pos, U32(f, pos), pos + 8, {}};
    // A size of 1 means that the real size follows the type as 64 bits, which moves the payload
    // from 8 to 16 bytes behind the box's start.
    if (b.ullSize == 1) {
      b.ullSize = U64(f, pos + 8);
      b.ullBody = pos + 16;
    }
    // A size below 8 would not get past the header, and 0 would loop for ever. The box is still
    // kept, without children, so a test can check its header.
    if (b.ullSize < 8 || pos + b.ullSize > end) {
      boxes.push_back(b);
      break;  // a size that runs past the data: the caller looks at it
    }
    uint64_t skip = ChildOffset(b.sType);
    // The skip is added to ullBody, not to pos, so a 16-byte header is allowed for as well.
    if (skip != UINT64_MAX) b.vecChildren = Walk(f, b.ullBody + skip, pos + b.ullSize);
    boxes.push_back(b);
    pos += b.ullSize;
  }
  return boxes;
}

// "moov/trak#1/mdia" picks the second trak.
const Box* Find(const std::vector<Box>& boxes, const std::string& path) {
  // Takes one path step per call: head is matched among these boxes and rest is looked up in the
  // children of the match. A path without a slash is all head, since substr accepts npos as a
  // length.
  std::string head = path.substr(0, path.find('/'));
  std::string rest = head.size() < path.size() ? path.substr(head.size() + 1) : "";
  size_t hash = head.find('#');
  // The index after the hash counts from 0 and covers boxes of the same type on this level.
  // Without a hash the first one is taken.
  int want = hash == std::string::npos ? 0 : std::stoi(head.substr(hash + 1));
  head = head.substr(0, hash);
  for (const Box& b : boxes) {
    // The index is counted down only for boxes of the right type, because || stops at a type
    // mismatch. For trak#1 the first trak sees 1 > 0 and is passed over, the second sees 0 > 0 and
    // is taken.
    if (b.sType != head || want-- > 0) continue;
    // The pointer leads into the caller's tree, so it must not outlive the vector that Walk
    // returned. If the rest is missing in the chosen box, later siblings are not tried.
    return rest.empty() ? &b : Find(b.vecChildren, rest);
  }
  return nullptr;
}

// Looks at the given level alone, so the children of moov must be passed to count its traks.
size_t Count(const std::vector<Box>& boxes, const std::string& type) {
  size_t n = 0;
  for (const Box& b : boxes) n += b.sType == type;
  return n;
}

// Entries of a table box (version and flags, count, then count records of n 32-bit words).
std::vector<std::vector<uint32_t>> Table(const Bytes& f, const Box* b, int words, uint64_t skip = 0) {
  std::vector<std::vector<uint32_t>> rows;
  // A missing box gives no rows, so a comparison with expected rows fails cleanly instead of
  // reading through a null pointer.
  if (!b) return rows;
  // The 4 bytes are version and flags. The extra skip is for tables with a field before their
  // count, such as stsz with its common sample size.
  uint64_t at = b->ullBody + 4 + skip;
  uint32_t n = U32(f, at);
  at += 4;
  for (uint32_t i = 0; i < n; ++i) {
    std::vector<uint32_t> row;
    // Words past the end of the data come back as 0 from U32, so a table cut short shows up as
    // zero entries and not as a crash.
    for (int w = 0; w < words; ++w, at += 4) row.push_back(U32(f, at));
    rows.push_back(row);
  }
  return rows;
}

using Rows = std::vector<std::vector<uint32_t>>;

// ---------------------------------------------------------------- media

struct Clips {
  MediaDir dir;
  std::vector<Bytes> h264, h265;  // access units, each with its AUD
  std::vector<Bytes> aac48, aac44;  // ADTS frames
};

// Cuts an elementary stream into access units at its delimiters, NAL type 9 in H.264 and 35 in
// H.265. It therefore needs a stream that has a delimiter before each picture, which the ffmpeg
// commands of the suite insert.
std::vector<Bytes> AccessUnits(const Bytes& es, bool h265) {
  std::vector<Bytes> aus;
  for (const Bytes& nal : SplitAnnexB(es)) {
    uint32_t type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
    // The check for an empty list opens a first unit even when the stream does not begin with a
    // delimiter, so back() below has something to refer to.
    if (type == (h265 ? 35u : 9u) || aus.empty()) aus.emplace_back();
    // Start codes are written anew with 4 bytes, whatever their length was. A 4-byte length prefix
    // then takes the same room, which the size sums in LargeOffsetsAndSizes count on.
    aus.back().insert(aus.back().end(), {0, 0, 0, 1});
    aus.back().insert(aus.back().end(), nal.begin(), nal.end());
  }
  return aus;
}

std::vector<Bytes> AdtsFrames(const Bytes& s) {
  std::vector<Bytes> frames;
  // The parsed header gives the step to the next frame. The loop ends with the data or at the
  // first position that does not parse as ADTS, so damage would show as a low frame count.
  ADTS_HEADER_S h{};
  for (size_t i = 0; i < s.size() && AAC_ParseAdts(s.data() + i, uint32_t(s.size() - i), &h); i += h.ulFrameLen)
    frames.emplace_back(s.begin() + long(i), s.begin() + long(i + h.ulFrameLen));
  return frames;
}

// Shared by the tests of the suite and encoded once. Tests that change a unit work on copies.
Clips* g_clips = nullptr;

class Mp4EncTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves this function at once with the later clips still empty. The counts
  // checked in SetUp catch that before a test indexes into them.
  static void SetUpTestSuite() {
    g_clips = new Clips;
    const std::string d = g_clips->dir.Path();
    // 30 frames at 25 a second, 40 ms apart. The size must agree with Params, and yuv420p gives
    // the 4:2:0 and 8-bit values that the hvcC test expects.
    const std::string src = " -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -pix_fmt yuv420p ";
    // A key frame every 10 pictures puts keys at samples 1 and 11, as ChunksAndKeySamples expects.
    // repeat-headers puts the parameter sets before each key frame, and the filter inserts the
    // delimiters AccessUnits cuts at.
    ASSERT_EQ(RunCommand("ffmpeg" + src + "-c:v libx264 -g 10 -bf 0 -x264-params repeat-headers=1 "
                         "-bsf:v h264_metadata=aud=insert -f h264 " + d + "/v.264"), 0);
    ASSERT_EQ(RunCommand("ffmpeg" + src + "-c:v libx265 -x265-params log-level=none:keyint=10:bframes=0:repeat-headers=1 "
                         "-bsf:v hevc_metadata=aud=insert -f hevc " + d + "/v.265"), 0);
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.2 -c:a aac -f adts " +
                         d + "/a48.aac"), 0);
    // The sine source is mono, so -ac 2 is what makes this clip the stereo case of the read-back
    // test.
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.2 -ac 2 -c:a aac "
                         "-f adts " + d + "/a44.aac"), 0);
    g_clips->h264 = AccessUnits(ReadBytes(d + "/v.264"), false);
    g_clips->h265 = AccessUnits(ReadBytes(d + "/v.265"), true);
    g_clips->aac48 = AdtsFrames(ReadBytes(d + "/a48.aac"));
    g_clips->aac44 = AdtsFrames(ReadBytes(d + "/a44.aac"));
  }
  static void TearDownTestSuite() {
    delete g_clips;
    g_clips = nullptr;
  }
  void SetUp() override {
    // The tests index units up to 29 without checks of their own.
    ASSERT_EQ(g_clips->h264.size(), 30u);
    ASSERT_EQ(g_clips->h265.size(), 30u);
    ASSERT_GT(g_clips->aac48.size(), 40u);
  }
  std::string Path(const std::string& name) const { return g_clips->dir / name; }
};

// The rate and its ADTS index must agree: 3 stands for 48000, 4 for 44100 and 11 for 8000. Fields
// not set here are zero.
MP4_ENC_PARAM_S Params(uint32_t video, uint32_t audio, uint32_t rate, uint8_t rateIndex, uint8_t channels) {
  MP4_ENC_PARAM_S p{};
  p.ucAacObjectType = 2;
  p.ucAacSampleIndex = rateIndex;
  p.ucAacChannelConfig = channels;
  p.ulWidth = 320;
  p.ulHeight = 240;
  // With 1000 ticks a second a video time in ms is also its value in the time tables, so the
  // expected stts rows can be read as ms.
  p.ulVideoTimeScale = 1000;
  p.ulAudioSampleRate = rate;
  // Easy to recognise in the file: the box test looks for it in the last word of ftyp.
  p.ullStartTime = 1700000000;
  p.ulVideoCodec = video;
  p.ulAudioCodec = audio;
  return p;
}

// Key pictures are NAL type 5 in H.264 and the random access types 16 to 21 in H.265. One such
// slice is enough to make the whole unit a key.
bool IsKey(const Bytes& au, bool h265) {
  for (const Bytes& nal : SplitAnnexB(au)) {
    uint32_t type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
    if (h265 ? type >= 16 && type <= 21 : type == 5) return true;
  }
  return false;
}

// One frame as handed to the writer. Tests fill it by position, so the order of the members
// matters.
struct In {
  uint32_t ulStream;
  Bytes data;
  uint64_t ullMs;
  bool bKey;
};

// Video access units at the given times (ms), key flags from their slices.
std::vector<In> Video(const std::vector<Bytes>& aus, bool h265, const std::vector<uint64_t>& ms) {
  std::vector<In> v;
  // There is one unit per time, so ms must not be longer than aus.
  for (size_t i = 0; i < ms.size(); ++i) v.push_back({MP4_STREAM_VIDEO, aus[i], ms[i], IsKey(aus[i], h265)});
  return v;
}

// AAC frames without their ADTS headers, stamped as a recording would: n x 1,024,000 / rate ms.
std::vector<In> Audio(const std::vector<Bytes>& adts, size_t count, uint32_t rate, uint64_t startMs = 0) {
  std::vector<In> v;
  for (size_t i = 0; i < count && i < adts.size(); ++i) {
    ADTS_HEADER_S h{};
    AAC_ParseAdts(adts[i].data(), uint32_t(adts[i].size()), &h);
    // The writer takes raw AAC, so the header goes. The time is cut to whole ms: at 48000 Hz
    // frames 0 to 3 get 0, 21, 42 and 64, an uneven step that the written sample times must not
    // show.
    v.push_back({MP4_STREAM_AUDIO, Bytes(adts[i].begin() + h.ulHeaderLen, adts[i].end()),
                 startMs + i * 1024000 / rate, true});
  }
  return v;
}

// Video and audio in time order, as the record queue hands them on.
std::vector<In> Merge(std::vector<In> a, const std::vector<In>& b) {
  a.insert(a.end(), b.begin(), b.end());
  // The sort has to be stable: at equal times video stays before audio, and two frames with one
  // repeated time keep the order they were given in.
  std::stable_sort(a.begin(), a.end(), [](const In& x, const In& y) { return x.ullMs < y.ullMs; });
  return a;
}

// The count of frames the writer refused.
int Feed(MP4_ENC_CTX_S* ctx, const std::vector<In>& frames) {
  int refused = 0;
  for (const In& in : frames) {
    // The key flag goes in as 1 or 0. The data pointer refers to the caller's frame, which
    // outlives the call.
    MP4_ENC_FRAME_S f{in.ulStream, in.data.data(), uint32_t(in.data.size()), in.bKey ? 1u : 0u, in.ullMs, 25, 0, 0};
    // A refusal does not stop the loop, so tests can expect an exact count, such as the one
    // picture without parameter sets.
    refused += mp4_enc_frame(ctx, &f) != 0;
  }
  return refused;
}

// Writes a file; the count of refused frames, or -1 when init or close failed.
int WriteMp4(const std::string& path, const MP4_ENC_PARAM_S& p, const std::vector<In>& frames, off_t seekFirst = 0,
             uint64_t extraPayload = 0) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Seeking past the end of the empty file leaves a hole before the first written byte, which is
  // how the 5 GiB start offset costs next to no disk space.
  if (fd < 0 || lseek(fd, seekFirst, SEEK_SET) != seekFirst) return -1;
  MP4_ENC_CTX_S* ctx = mp4_enc_init(&p, fd);
  if (!ctx) {
    close(fd);
    return -1;
  }
  int refused = Feed(ctx, frames);
  // Has to come after the frames and before mp4_enc_close, which settles the mdat size from the
  // payload count.
  if (extraPayload) mp4_enc_add_payload_for_test(ctx, extraPayload);
  // The descriptor must still be open here, as the trailer is written during this call. It belongs
  // to this function, which closes it afterwards.
  int rc = mp4_enc_close(ctx);
  close(fd);
  return rc == 0 ? refused : -1;
}

Bytes Tail(const std::string& path, off_t from) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Bytes b;
  if (fd < 0) return b;
  off_t end = lseek(fd, 0, SEEK_END);
  // Sized from the offset to the end, so the hole in front of a far file is not loaded into
  // memory.
  b.resize(size_t(end - from));
  ssize_t n = pread(fd, b.data(), b.size(), from);
  close(fd);
  // A short read trims the buffer, so the walker does not see zero bytes that were not in the
  // file.
  b.resize(n > 0 ? size_t(n) : 0);
  return b;
}

// The compatible brands, the last word (the start time) left out.
std::vector<std::string> Brands(const Bytes& f, const Box* ftyp) {
  std::vector<std::string> v;
  // Starts behind the major brand and minor version and stops one word early. In a 40-byte ftyp it
  // reads positions 16 to 32, five words, and leaves the start time at 36. A zero word is shown as
  // "0".
  for (uint64_t at = ftyp->ullBody + 8; at + 8 <= ftyp->ullPos + ftyp->ullSize; at += 4)
    v.push_back(U32(f, at) == 0 ? "0" : std::string(f.begin() + long(at), f.begin() + long(at) + 4));
  return v;
}

}  // namespace

// ---------------------------------------------------------------- boxes

TEST_F(Mp4EncTest, BoxesFollowTheFramesGiven) {
  const auto& c = *g_clips;
  struct Case {
    const char* name;
    uint32_t video;
    uint32_t audio;
    std::vector<In> frames;
    uint64_t ftypSize;
    std::vector<std::string> brands;
    // Also tells how many tracks there are: 2 means video alone and 3 means video and audio, so
    // the trak count is this minus 1.
    uint32_t nextTrackId;
    Rows videoStts;
    Rows videoElst;  // duration, media time, rate
    Rows audioStts;
    Rows audioElst;
    // 0 in the cases without audio. The writer is then given 8000 as its rate.
    uint32_t audioTimeScale;
  };
  // Three frames at 8000 Hz come at 0, 128 and 256 ms and last 3 x 1024 / 8000 s, the 384 ms of
  // the expected edit.
  std::vector<In> repeatedAudio = Audio(c.aac48, 3, 8000);
  repeatedAudio[1].ullMs = repeatedAudio[0].ullMs;  // a time given twice takes the next frame's slot
  // The second 40 is moved on by one tick to 41. The samples then last 40, 1 and 1, as the last
  // one repeats the duration before it, which makes 42 in total.
  std::vector<In> repeatedVideo = Video(c.h264, false, {0, 40, 40});
  std::vector<In> mp2;
  // A Layer II frame holds 1152 samples, 24 ms at 48000 Hz, so three give 72 ms. The bytes are
  // filler, which is enough because this test looks at boxes and decodes nothing.
  for (uint64_t ms : {0, 24, 48}) mp2.push_back({MP4_STREAM_AUDIO, Bytes(200, 0x55), ms, true});
  // Audio that starts late gets an empty edit first: 500 ms with a media time of -1, read back as
  // UINT32_MAX, and then the sound itself from media time 0.
  const std::vector<Case> cases = {
      {"H.264, no audio frame", MP4_VIDEO_H264, MP4_AUDIO_AAC, Video(c.h264, false, {0, 40, 80}), 40,
       {"isom", "iso2", "avc1", "mp41", "0"}, 2, {{3, 40}}, {{120, 0, 0x10000}}, {}, {}, 0},
      {"H.265", MP4_VIDEO_H265, 9, Video(c.h265, true, {0, 40, 80}), 36,
       {"isom", "iso2", "mp41", "0"}, 2, {{3, 40}}, {{120, 0, 0x10000}}, {}, {}, 0},
      {"audio from 500 ms", MP4_VIDEO_H264, MP4_AUDIO_AAC, Merge(Video(c.h264, false, {0, 40, 80}), Audio(c.aac48, 3, 8000, 500)),
       40, {"isom", "iso2", "avc1", "mp41", "0"}, 3, {{3, 40}}, {{120, 0, 0x10000}}, {{3, 1024}},
       {{500, UINT32_MAX, 0x10000}, {384, 0, 0x10000}}, 8000},
      {"repeated times", MP4_VIDEO_H264, MP4_AUDIO_AAC, Merge(repeatedVideo, repeatedAudio), 40,
       {"isom", "iso2", "avc1", "mp41", "0"}, 3, {{1, 40}, {2, 1}}, {{42, 0, 0x10000}},
       {{3, 1024}}, {{384, 0, 0x10000}}, 8000},
      {"MPEG-1 Layer II at 48 kHz", MP4_VIDEO_H264, MP4_AUDIO_MP2, Merge(Video(c.h264, false, {0, 40, 80}), mp2), 40,
       {"isom", "iso2", "avc1", "mp41", "0"}, 3, {{3, 40}}, {{120, 0, 0x10000}}, {{3, 1152}}, {{72, 0, 0x10000}}, 48000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = Path("boxes.mp4");
    ASSERT_EQ(WriteMp4(path, Params(k.video, k.audio, k.audioTimeScale ? k.audioTimeScale : 8000, 11, 1), k.frames), 0);
    Bytes f = ReadBytes(path);
    std::vector<Box> top = Walk(f, 0, f.size());
    // Must be an ASSERT, since the first four boxes are indexed below.
    ASSERT_GE(top.size(), 4u);
    EXPECT_EQ(top[0].sType, "ftyp");
    EXPECT_EQ(top[0].ullSize, k.ftypSize);
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 12), "isom");
    EXPECT_EQ(U32(f, 12), 512u);
    EXPECT_EQ(Brands(f, &top[0]), k.brands);
    EXPECT_EQ(U32(f, k.ftypSize - 4), 1700000000u) << "start time";
    EXPECT_EQ(top[1].sType, "free");
    // These 8 bytes are kept in reserve: together with the 8-byte mdat header they make room for a
    // 16-byte one with a 64-bit size, without moving a sample.
    EXPECT_EQ(top[1].ullSize, 8u);
    EXPECT_EQ(top[2].sType, "mdat");
    EXPECT_EQ(top[3].sType, "moov");
    const Box* mvhd = Find(top, "moov/mvhd");
    ASSERT_NE(mvhd, nullptr);
    // The fixed offsets used below for the time scale and next track id hold for version 0, whose
    // times take 32 bits.
    EXPECT_EQ(f[mvhd->ullBody], 0) << "version";
    EXPECT_EQ(U32(f, mvhd->ullBody + 12), 1000u);
    EXPECT_EQ(U32(f, mvhd->ullBody + 96), k.nextTrackId);
    const Box* moov = Find(top, "moov");
    EXPECT_EQ(Count(moov->vecChildren, "trak"), k.nextTrackId - 1);
    const Box* tkhd = Find(top, "moov/trak/tkhd");
    // The mask drops the version byte, which shares its word with the 24 flag bits.
    EXPECT_EQ(U32(f, tkhd->ullBody) & 0xFFFFFF, 15u);
    EXPECT_EQ(U32(f, tkhd->ullBody + 12), 1u);
    // Track width is 16.16 fixed point, so 320 pixels are stored as 320 << 16.
    EXPECT_EQ(U32(f, tkhd->ullBody + 76), 320u << 16);
    EXPECT_EQ(Table(f, Find(top, "moov/trak/mdia/minf/stbl/stts"), 2), k.videoStts);
    EXPECT_EQ(Table(f, Find(top, "moov/trak/edts/elst"), 3), k.videoElst);
    const Box* mdhd = Find(top, "moov/trak/mdia/mdhd");
    EXPECT_EQ(U32(f, mdhd->ullBody + 12), 1000u);
    // The language code "und" packed as three 5-bit letters, each less 0x60: 21, 14 and 4 give
    // 0x55C4.
    EXPECT_EQ(U16(f, mdhd->ullBody + 20), 0x55C4);
    const Box* hdlr = Find(top, "moov/trak/mdia/hdlr");
    EXPECT_EQ(std::string(f.begin() + long(hdlr->ullBody) + 8, f.begin() + long(hdlr->ullBody) + 12), "vide");
    // The length 13 is given so that the terminating zero is compared too. A plain string literal
    // would stop before it.
    EXPECT_EQ(std::string(f.begin() + long(hdlr->ullBody) + 24, f.begin() + long(hdlr->ullBody) + 37),
              std::string("VideoHandler\0", 13));
    EXPECT_NE(Find(top, k.video == MP4_VIDEO_H265 ? "moov/trak/mdia/minf/stbl/stsd/hvc1/hvcC"
                                                  : "moov/trak/mdia/minf/stbl/stsd/avc1/avcC"),
              nullptr);
    // The checks below use the second trak without testing for null, so the video-only cases must
    // leave here.
    if (k.nextTrackId < 3) continue;
    EXPECT_EQ(Table(f, Find(top, "moov/trak#1/mdia/minf/stbl/stts"), 2), k.audioStts);
    EXPECT_EQ(Table(f, Find(top, "moov/trak#1/edts/elst"), 3), k.audioElst);
    EXPECT_EQ(U32(f, Find(top, "moov/trak#1/mdia/mdhd")->ullBody + 12), k.audioTimeScale);
    EXPECT_EQ(U32(f, Find(top, "moov/trak#1/tkhd")->ullBody + 12), 2u);
    // Without a sync sample table each sample counts as a key, which is right for audio.
    EXPECT_EQ(Find(top, "moov/trak#1/mdia/minf/stbl/stss"), nullptr);
    const Box* esds = Find(top, "moov/trak#1/mdia/minf/stbl/stsd/mp4a/esds");
    ASSERT_NE(esds, nullptr);
    // The sum walks the descriptors: version and flags 4, tag and 4-byte length 5, ES id and flags
    // 3, the next tag and length 5. It holds as long as lengths are written in 4 bytes.
    EXPECT_EQ(f[esds->ullBody + 4 + 5 + 3 + 5], k.audio == MP4_AUDIO_AAC ? 0x40 : 0x6B) << "object type";
  }
}

// Samples that follow each other in the file share a chunk below 1 MiB; key samples are
// listed when some are not.
TEST_F(Mp4EncTest, ChunksAndKeySamples) {
  const auto& c = *g_clips;
  std::vector<In> frames = Video(c.h264, false, {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440});
  // Large filler bytes make three samples fill most of a chunk.
  for (size_t i = 6; i < 11; ++i) frames[i].data.insert(frames[i].data.end(), 300000, 0x0C);
  // Comes at 450 ms, after the last picture, so it does not break the run of video samples that
  // the chunk counts depend on.
  frames.push_back({MP4_STREAM_AUDIO, Audio(c.aac48, 1, 48000)[0].data, 450, true});
  ASSERT_EQ(WriteMp4(Path("chunks.mp4"), Params(MP4_VIDEO_H264, MP4_AUDIO_AAC, 48000, 3, 1), frames), 0);
  Bytes f = ReadBytes(Path("chunks.mp4"));
  std::vector<Box> top = Walk(f, 0, f.size());
  const std::string stbl = "moov/trak/mdia/minf/stbl/";
  // Six small samples and three large ones stay under 1 MiB; the fourth large one starts a chunk.
  EXPECT_EQ(Table(f, Find(top, stbl + "stsc"), 3), (Rows{{1, 9, 1}, {2, 3, 1}}));
  Rows stco = Table(f, Find(top, stbl + "stco"), 1);
  ASSERT_EQ(stco.size(), 2u);
  // 48 is ftyp (40) plus free (8), and the mdat header adds 8.
  EXPECT_EQ(stco[0][0], 48u + 8u) << "the first sample follows the mdat header";
  Rows keys = Table(f, Find(top, stbl + "stss"), 1);
  // Sample numbers count from 1, so pictures 0 and 10 appear as 1 and 11.
  EXPECT_EQ(keys, (Rows{{1}, {11}}));
  EXPECT_EQ(Table(f, Find(top, "moov/trak#1/mdia/minf/stbl/stsc"), 3), (Rows{{1, 1, 1}}));
}

// A file that starts past 4 GiB (a sparse one) needs 64-bit chunk offsets; media data past
// 4 GiB need the 64-bit mdat size written over the free box.
TEST_F(Mp4EncTest, LargeOffsetsAndSizes) {
  const auto& c = *g_clips;
  // 5 GiB lies beyond the 4 GiB that a 32-bit stco entry can reach.
  const off_t base = off_t(5) << 30;
  std::vector<In> frames = Merge(Video(c.h264, false, {0, 40, 80}), Audio(c.aac48, 4, 48000));
  MP4_ENC_PARAM_S p = Params(MP4_VIDEO_H264, MP4_AUDIO_AAC, 48000, 3, 1);
  ASSERT_EQ(WriteMp4(Path("far.mp4"), p, frames, base), 0);
  Bytes f = Tail(Path("far.mp4"), base);
  // Box positions found here are relative to the base, while the offsets stored in the file are
  // absolute. That is why the co64 check adds the base.
  std::vector<Box> top = Walk(f, 0, f.size());
  const std::string stbl = "moov/trak/mdia/minf/stbl/";
  EXPECT_EQ(Find(top, stbl + "stco"), nullptr);
  const Box* co64 = Find(top, stbl + "co64");
  ASSERT_NE(co64, nullptr);
  EXPECT_EQ(U64(f, co64->ullBody + 8), uint64_t(base) + 56);
  truncate(Path("far.mp4").c_str(), 0);

  // This amount is only added to the writer's count. The file itself stays small and its mdat
  // claims far more bytes than are there.
  const uint64_t extra = uint64_t(5) << 30;
  ASSERT_EQ(WriteMp4(Path("big.mp4"), p, frames, 0, extra), 0);
  f = ReadBytes(Path("big.mp4"));
  uint64_t payload = 0;
  for (const In& in : frames) payload += in.data.size();
  // The walk ends at mdat, whose claimed size runs past the data. The moov box therefore has to be
  // walked separately from its computed position.
  top = Walk(f, 0, f.size());
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[1].sType, "mdat");
  EXPECT_EQ(top[1].ullPos, 40u) << "written over the free box";
  // The 32-bit size field holds the mark 1, and the real size stands 8 bytes further on, at 48.
  EXPECT_EQ(U32(f, 40), 1u);
  // The samples are converted to length prefixes, which keeps their sizes here (4-byte start codes).
  uint64_t moovAt = 56 + payload;
  EXPECT_EQ(U64(f, 48), payload + extra + 16) << "payload + 16";
  std::vector<Box> tail = Walk(f, moovAt, f.size());
  // Starting right behind the real payload, the walk must find one box that reaches exactly to the
  // end of the file.
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].ullPos + tail[0].ullSize, f.size());
}

// ---------------------------------------------------------------- real peers

namespace {

// NAL units of an Annex-B stream without access unit delimiters and parameter sets, which
// the round trip through MP4 may repeat or drop.
std::vector<Bytes> PictureUnits(const Bytes& es, bool h265) {
  std::vector<Bytes> out;
  for (const Bytes& nal : SplitAnnexB(es)) {
    uint32_t type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
    // Drops VPS, SPS, PPS and delimiters, types 32 to 35, or 7 to 9 in H.264. SEI units stay in
    // and have to survive the round trip as well.
    bool skip = h265 ? (type >= 32 && type <= 35) : (type >= 7 && type <= 9);
    if (!skip) out.push_back(nal);
  }
  return out;
}

// The size and hash columns of `ffmpeg -f framemd5` (side data after them left out).
std::vector<std::string> Md5Columns(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cols(line);
    // Columns are padded with spaces, which are cut from the front so that rows of two runs
    // compare equal.
    for (std::string f; std::getline(cols, f, ',');) fields.push_back(f.substr(f.find_first_not_of(' ')));
    // The first four columns are stream, times and duration. They are left out because the MP4 and
    // the ADTS source may differ there while the frames are the same.
    if (fields.size() >= 6) rows.push_back(fields[4] + "," + fields[5]);
  }
  return rows;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) v.push_back(line);
  return v;
}

}  // namespace

TEST_F(Mp4EncTest, FfmpegReadsBackWhatWasWritten) {
  const auto& c = *g_clips;
  struct Case {
    const char* name;
    uint32_t video;
    const std::vector<Bytes>* aus;
    const char* es;
    const char* bsf;
    const std::vector<Bytes>* adts;
    const char* aac;
    uint32_t rate;
    uint8_t rateIndex;
    uint8_t channels;
  };
  const std::vector<Case> cases = {
      {"H.264 + AAC 48 kHz mono", MP4_VIDEO_H264, &c.h264, "v.264", "h264_mp4toannexb", &c.aac48, "a48.aac", 48000, 3, 1},
      {"H.265 + AAC 44.1 kHz stereo", MP4_VIDEO_H265, &c.h265, "v.265", "hevc_mp4toannexb", &c.aac44, "a44.aac", 44100, 4, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    bool h265 = k.video == MP4_VIDEO_H265;
    std::vector<uint64_t> ms;
    for (size_t i = 0; i < k.aus->size(); ++i) ms.push_back(i * 40);
    std::vector<In> frames = Merge(Video(*k.aus, h265, ms), Audio(*k.adts, k.adts->size(), k.rate));
    const std::string file = Path("peer.mp4");
    ASSERT_EQ(WriteMp4(file, Params(k.video, MP4_AUDIO_AAC, k.rate, k.rateIndex, k.channels), frames), 0);

    // The redirect brings ffmpeg's error text into the compared output, so an empty string means a
    // full decode without a complaint.
    EXPECT_EQ(ShellOutput("ffmpeg -nostdin -v error -i " + file + " -f null - 2>&1"), "");

    EXPECT_EQ(ShellOutput("ffprobe -v error -select_streams v -show_entries stream=time_base -of csv=p=0 " + file),
              "1/1000\n");
    EXPECT_EQ(ShellOutput("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " + file),
              std::to_string(k.channels) + "\n");
    Bytes f = ReadBytes(file);
    std::vector<Box> top = Walk(f, 0, f.size());
    const Box* mp4a = Find(top, "moov/trak#1/mdia/minf/stbl/stsd/mp4a");
    ASSERT_NE(mp4a, nullptr);
    // 16 bytes in: 6 reserved, 2 for the data reference index and 8 reserved come before the
    // channel count.
    EXPECT_EQ(U16(f, mp4a->ullBody + 16), k.channels) << "the sample entry's channel count";
    std::vector<std::string> packets = Lines(ShellOutput(
        "ffprobe -v error -select_streams a -show_packets -show_entries packet=pts,duration -of csv=p=0 " + file));
    ASSERT_EQ(packets.size(), k.adts->size());
    // Sample times must run in steps of 1024 although the input was in whole ms. Frame 1 at 48000
    // Hz came at 21 ms, which would be 1008 ticks if taken literally.
    for (size_t n = 0; n < packets.size(); ++n) ASSERT_EQ(packets[n], std::to_string(n * 1024) + ",1024") << n;

    const std::string back = Path("back.es");
    // The filter turns length prefixes back into start codes, so the result can be split by the
    // same function as the source.
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + file + " -map 0:v -c copy -bsf:v " + k.bsf + " -f " +
                         (h265 ? "hevc " : "h264 ") + back), 0);
    EXPECT_EQ(PictureUnits(ReadBytes(back), h265), PictureUnits(ReadBytes(Path(k.es)), h265));

    std::string ours = ShellOutput("ffmpeg -nostdin -v error -i " + file + " -map 0:a -c copy -f framemd5 -");
    // aac_adtstoasc strips the ADTS headers of the source. The hashes then cover the same raw
    // frames that the MP4 holds.
    std::string theirs = ShellOutput("ffmpeg -nostdin -v error -i " + Path(k.aac) +
                                            " -c copy -bsf:a aac_adtstoasc -f framemd5 -");
    EXPECT_EQ(Md5Columns(ours), Md5Columns(theirs));
    // Without this count two empty outputs would pass as equal.
    EXPECT_EQ(Md5Columns(ours).size(), k.adts->size());
  }
}

// ---------------------------------------------------------------- write errors

// With a file-size limit and SIGXFSZ ignored, writes past the limit come back short (EFBIG),
// as on a full disk. Run in a child, which keeps the limit to itself. The exit code tells:
// 1 init failed, 2 a frame failed, 4 close failed.
int WriteUnderLimit(const std::string& path, rlim_t limit, const std::vector<In>& frames) {
  pid_t pid = fork();
  if (pid == 0) {
    // Must be set before the limit is reached, as the signal's default action would kill the child
    // and hide the write error.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    MP4_ENC_PARAM_S p = Params(MP4_VIDEO_H264, MP4_AUDIO_AAC, 48000, 3, 1);
    MP4_ENC_CTX_S* ctx = mp4_enc_init(&p, fd);
    // _exit leaves without running exit handlers or flushing stdio buffers that the child copied
    // from the test process.
    if (!ctx) _exit(1);
    int failed = Feed(ctx, frames) ? 2 : 0;
    // The codes are separate bits, so a failed frame and a failed close together give 6.
    _exit(failed | (mp4_enc_close(ctx) != 0 ? 4 : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child that a signal ended, which matches no expected result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Mp4EncTest, WriteErrorsAreReported) {
  const auto& c = *g_clips;
  std::vector<In> small = Video(c.h264, false, {0, 40, 80});
  uint64_t smallBytes = 0;
  for (const In& in : small) smallBytes += in.data.size();
  // More than the 2 MiB output buffer, so the failing write happens while frames are written.
  std::vector<In> large = small;
  for (size_t i = 3; i < 30; ++i) large.push_back({MP4_STREAM_VIDEO, Bytes(c.h264[i]), i * 40, false});
  // 3 MiB more in the last frame overflow the output buffer during Feed, so the error shows as a
  // refused frame and not just at close.
  large.back().data.insert(large.back().data.end(), 3 << 20, 0x0C);
  struct Case {
    const char* name;
    rlim_t limit;
    const std::vector<In>* frames;
    int result;
  };
  // The limits follow the layout: 20 bytes cut the 56-byte header, 56 plus the samples plus 16
  // leaves too little for moov, and 1 MiB stops the large frame. In the third case close must
  // report failure as well.
  const std::vector<Case> cases = {
      {"no room for the header", 20, &small, 1},
      {"no room for the trailer", rlim_t(56 + smallBytes + 16), &small, 4},
      {"no room for the frames", 1 << 20, &large, 2 | 4},
      {"room enough", 64 << 20, &large, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(WriteUnderLimit(Path("limit.mp4"), k.limit, *k.frames), k.result);
  }
}

// ---------------------------------------------------------------- parameter sets

TEST(Mp4ParamSets, BlockEndsAtTheFirstSeiOrPicture) {
  const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x95};
  const Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  const Bytes vps = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
  const Bytes hsps = {0, 0, 0, 1, 0x42, 0x01, 0x01};
  // Has a 3-byte start code on purpose, so the block mixes both kinds and its length shows whether
  // they are counted as they stand.
  const Bytes hpps = {0, 0, 1, 0x44, 0x01, 0xC1};
  auto nal = [](std::initializer_list<uint8_t> b) { return Bytes(b); };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    uint32_t codec;
    Bytes data;
    uint32_t start;
    uint32_t len;
  };
  const Bytes aud = nal({0, 0, 0, 1, 0x09, 0xF0});
  const Bytes hevcAud = nal({0, 0, 0, 1, 0x46, 0x01, 0x50});
  // The block begins at the 3-byte form of its start code. A 9-byte SPS and an 8-byte PPS give
  // start 1 and length 16, and a 6-byte delimiter in front moves the start to 7. Zeros before the
  // next start code or at the frame's end do not count.
  const std::vector<Case> cases = {
      {"SPS PPS IDR", MP4_VIDEO_H264, join({sps, pps, nal({0, 0, 0, 1, 0x65, 0x88})}), 1, 16},
      {"AUD SPS PPS SEI", MP4_VIDEO_H264, join({aud, sps, pps, nal({0, 0, 1, 0x06, 0x05}), nal({0, 0, 1, 0x65})}), 7, 16},
      {"a non-IDR slice ends it", MP4_VIDEO_H264, join({sps, pps, nal({0, 0, 1, 0x41, 0x9A})}), 1, 16},
      {"the frame's end", MP4_VIDEO_H264, join({sps, pps, nal({0, 0})}), 1, 16},
      {"no SPS", MP4_VIDEO_H264, join({pps, nal({0, 0, 1, 0x65})}), 0, 0},
      {"HEVC CRA", MP4_VIDEO_H265, join({vps, hsps, hpps, nal({0, 0, 0, 1, 0x2A, 0x01, 0xAF})}), 1, 19},
      {"HEVC IDR_N_LP", MP4_VIDEO_H265, join({hevcAud, vps, hsps, hpps, nal({0, 0, 1, 0x28, 0x01})}), 8, 19},
      {"HEVC suffix SEI", MP4_VIDEO_H265, join({vps, hsps, hpps, nal({0, 0, 1, 0x50, 0x01}), nal({0, 0, 1, 0x26, 0x01})}), 1, 19},
      {"HEVC without VPS", MP4_VIDEO_H265, join({hsps, hpps, nal({0, 0, 1, 0x26, 0x01})}), 0, 0},
      {"empty", MP4_VIDEO_H264, {}, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint32_t start = 0;
    EXPECT_EQ(mp4_find_param_sets(k.data.data(), uint32_t(k.data.size()), k.codec, &start), k.len);
    // With a length of 0 there is no block, so the start value is not checked.
    if (k.len) {
      EXPECT_EQ(start, k.start);
    }
  }
}

// avcC holds every SPS and PPS of the block, a later one replacing an earlier one of its id;
// a block too large for the store, or a key frame without one, keeps the sets stored before.
TEST_F(Mp4EncTest, DecoderConfigurationFromTheStoredSets) {
  const auto& c = *g_clips;
  Bytes first = c.h264[0];
  std::vector<Bytes> nals = SplitAnnexB(first);
  Bytes sps, pps;
  for (const Bytes& n : nals) {
    if ((n[0] & 0x1F) == 7) sps = n;
    if ((n[0] & 0x1F) == 8) pps = n;
  }
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  // Ids are Exp-Golomb coded and a leading 1 bit means 0. The edits below rely on the source PPS
  // having this id.
  ASSERT_EQ(pps[1] & 0x80, 0x80) << "pps id 0";
  Bytes pps1 = pps;
  // The third bit is left as it was: 010 decodes to 1 and 011 to 2, and either differs from 0.
  pps1[1] = uint8_t((pps1[1] & 0x7F) | 0x40);  // "01x": an id of 1 or 2, not 0
  Bytes pps0b = pps;
  // The extra byte makes this set distinguishable from the first one with id 0, so the result
  // shows which of them was kept.
  pps0b.push_back(0x80);  // a later PPS with id 0
  std::vector<Bytes> slices;
  for (const Bytes& n : nals)
    if ((n[0] & 0x1F) == 5) slices.push_back(n);
  Bytes key = JoinAnnexB({sps, pps, pps1, pps0b});
  for (const Bytes& s : slices) {
    Bytes one = JoinAnnexB({s});
    key.insert(key.end(), one.begin(), one.end());
  }
  // 0x68 is also the header byte of a PPS, so the 1100 bytes count as a parameter set and make the
  // block too large.
  Bytes huge = JoinAnnexB({sps, Bytes(1100, 0x68), slices[0]});
  std::vector<In> frames = {{MP4_STREAM_VIDEO, key, 0, true},
                            {MP4_STREAM_VIDEO, huge, 40, true},
                            {MP4_STREAM_VIDEO, JoinAnnexB({slices[0]}), 80, true}};
  // 0 refused frames also shows that the second and third key frames are accepted on the sets
  // stored from the first.
  ASSERT_EQ(WriteMp4(Path("avcc.mp4"), Params(MP4_VIDEO_H264, 9, 0, 0, 0), frames), 0);
  Bytes f = ReadBytes(Path("avcc.mp4"));
  std::vector<Box> top = Walk(f, 0, f.size());
  const Box* avcC = Find(top, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
  ASSERT_NE(avcC, nullptr);
  // Version 1, then profile, compatibility and level copied from the SPS. 0xFF is six reserved
  // bits and 3, for 4-byte lengths. 0xE1 is three reserved bits and a count of one SPS.
  Bytes expect = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  auto put = [&](const Bytes& ps) {
    expect.push_back(uint8_t(ps.size() >> 8));
    expect.push_back(uint8_t(ps.size()));
    expect.insert(expect.end(), ps.begin(), ps.end());
  };
  put(sps);
  expect.push_back(2);
  // The later set with id 0 comes first although it was given after pps1, and the one it replaced
  // must be gone.
  put(pps0b);
  put(pps1);
  // The whole payload is compared, so bytes behind the last PPS would fail the test too.
  EXPECT_EQ(Bytes(f.begin() + long(avcC->ullBody), f.begin() + long(avcC->ullPos + avcC->ullSize)), expect);
}

// hvcC from libx265's sets: profile, tier, level, chroma and depths as ffprobe reads them from
// the SPS; a picture before any VPS, SPS and PPS is not written.
TEST_F(Mp4EncTest, HevcConfigurationAndMissingSets) {
  const auto& c = *g_clips;
  std::vector<In> frames = Video(c.h265, true, {0, 40, 80, 120});
  Bytes noSets;
  for (const Bytes& n : SplitAnnexB(c.h265[0])) {
    uint32_t type = (n[0] >> 1) & 0x3F;
    // Removes types 32 to 34 and keeps the delimiter and the slices, which leaves a key picture
    // the writer has no configuration for.
    if (type < 32 || type > 34) {
      Bytes one = JoinAnnexB({n});
      noSets.insert(noSets.end(), one.begin(), one.end());
    }
  }
  frames.insert(frames.begin(), In{MP4_STREAM_VIDEO, noSets, 0, true});
  // Moves the real pictures to 40, 80, 120 and 160, since the inserted one takes time 0.
  for (size_t i = 1; i < frames.size(); ++i) frames[i].ullMs += 40;
  ASSERT_EQ(WriteMp4(Path("hvcc.mp4"), Params(MP4_VIDEO_H265, 9, 0, 0, 0), frames), 1) << "one frame refused";
  Bytes f = ReadBytes(Path("hvcc.mp4"));
  std::vector<Box> top = Walk(f, 0, f.size());
  // The skip of 4 passes the common sample size in front of the count. Four entries mean that the
  // refused picture left no trace in the tables.
  EXPECT_EQ(Table(f, Find(top, "moov/trak/mdia/minf/stbl/stsz"), 1, 4).size(), 4u);
  const Box* hvcC = Find(top, "moov/trak/mdia/minf/stbl/stsd/hvc1/hvcC");
  ASSERT_NE(hvcC, nullptr);
  uint64_t b = hvcC->ullBody;
  H265_STREAM_INFO_S info{};
  ASSERT_EQ(H265_ParseStreamInfo(&info, c.h265[0].data(), uint32_t(c.h265[0].size())), 1u);
  EXPECT_EQ(f[b], 1);
  EXPECT_EQ(f[b + 1], 0x01) << "Main profile, tier 0";
  // The flags run from the top bit down, so profiles 1 and 2 are the bits 0x40000000 and
  // 0x20000000.
  EXPECT_EQ(U32(f, b + 2), 0x60000000u) << "compatible with Main and Main 10";
  EXPECT_EQ(f[b + 12], info.ulLevel);
  // Six reserved one bits and the chroma format 1.
  EXPECT_EQ(f[b + 16], 0xFD) << "4:2:0";
  // Five reserved one bits and the depth less 8, here 0.
  EXPECT_EQ(f[b + 17], 0xF8) << "8-bit luma";
  EXPECT_EQ(f[b + 18], 0xF8);
  EXPECT_EQ(f[b + 22], 3) << "VPS, SPS, PPS";
  EXPECT_EQ(ShellOutput("ffprobe -v error -show_entries stream=profile,level -of csv=p=0 " + Path("hvcc.mp4")),
            "Main," + std::to_string(info.ulLevel) + "\n");
}

// ---------------------------------------------------------------- file layer

TEST_F(Mp4EncTest, FileOpenFlags) {
  const std::string path = Path("flags.bin");
  struct Case {
    const char* name;
    bool exists;  // a 3-byte file is there before
    uint32_t flags;
    bool opens;
    off_t sizeAfter;  // -1: no file
  };
  const std::vector<Case> cases = {
      {"create new, missing", false, MP4_FILE_WRITE | MP4_FILE_CREATE_NEW, true, 0},
      {"create new, existing", true, MP4_FILE_WRITE | MP4_FILE_CREATE_NEW, false, 3},
      {"create always", true, MP4_FILE_WRITE | MP4_FILE_CREATE_ALWAYS, true, 0},
      {"open always, existing", true, MP4_FILE_WRITE | MP4_FILE_OPEN_ALWAYS, true, 3},
      {"open always, missing", false, MP4_FILE_WRITE | MP4_FILE_OPEN_ALWAYS, true, 0},
      {"truncate, missing", false, MP4_FILE_WRITE | MP4_FILE_TRUNCATE, false, -1},
      {"truncate, existing", true, MP4_FILE_WRITE | MP4_FILE_TRUNCATE, true, 0},
      {"open existing, missing", false, MP4_FILE_WRITE, false, -1},
      {"temporary", false, MP4_FILE_READ_WRITE | MP4_FILE_CREATE_ALWAYS | MP4_FILE_TEMPORARY, true, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears what the case before left, so that the exists column alone decides the starting
    // state.
    unlink(path.c_str());
    if (k.exists) WriteBytes(path, {1, 2, 3});
    int fd = mp4_file_open(path.c_str(), k.flags, 0);
    EXPECT_EQ(fd >= 0, k.opens);
    struct stat st {};
    // Taken while the descriptor is still open. The temporary case expects -1 here: its name is
    // already gone from the folder although the file can be used.
    off_t size = stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    EXPECT_EQ(size, k.sizeAfter);
    if (fd >= 0) {
      EXPECT_EQ(mp4_file_close(fd), 0);
    }
  }
  EXPECT_EQ(mp4_file_open("", MP4_FILE_WRITE | MP4_FILE_CREATE_ALWAYS, 0), -1);
  EXPECT_EQ(mp4_file_close(-1), -1);
}

// Durations past 32 bits switch the time boxes to version 1 with 64-bit fields.
TEST_F(Mp4EncTest, LongDurationsUseVersionOne) {
  // More than 2^32 ms, so the duration cannot fit the 32-bit fields of version 0.
  const uint64_t late = uint64_t(5) << 30;  // ms: about 62 days
  ASSERT_EQ(WriteMp4(Path("long.mp4"), Params(MP4_VIDEO_H264, 9, 0, 0, 0), Video(g_clips->h264, false, {0, late})), 0);
  Bytes f = ReadBytes(Path("long.mp4"));
  std::vector<Box> top = Walk(f, 0, f.size());
  struct Case {
    const char* path;
    uint64_t durationAt;  // behind version and flags
  };
  // In version 1 two 64-bit times and the 32-bit time scale come before the duration, which makes
  // 20. In tkhd the track id and a reserved word stand there instead, which makes 24.
  for (const Case& k : std::vector<Case>{{"moov/mvhd", 20}, {"moov/trak/tkhd", 24}, {"moov/trak/mdia/mdhd", 20}}) {
    SCOPED_TRACE(k.path);
    const Box* b = Find(top, k.path);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(f[b->ullBody], 1);
    EXPECT_EQ(U64(f, b->ullBody + 4 + k.durationAt), 2 * late) << "the last sample lasts as the one before";
  }
  const Box* elst = Find(top, "moov/trak/edts/elst");
  EXPECT_EQ(f[elst->ullBody], 1);
  // Version, flags and entry count take 8 bytes, and the first entry begins with its 64-bit
  // duration.
  EXPECT_EQ(U64(f, elst->ullBody + 8), 2 * late);
}
