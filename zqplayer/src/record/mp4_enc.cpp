/*
 * Writes an MP4 file with one H.264 or H.265 track and an optional AAC or MP2 track to a
 * descriptor the caller opened, using libavformat only as a buffered byte writer. mp4_enc_init
 * writes the file head and an mdat header without a size, mp4_enc_frame appends each sample's
 * bytes and notes its offset, size and time in memory, and mp4_enc_close fills in the mdat size
 * and writes the moov index from those notes. Until close has run, the file has no index and its
 * samples cannot be found. The context carries all shared state, without a lock of its own.
 */
#include "record/mp4_enc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "core/player_log.h"
#include "platform/bytes.h"
#include "receive/module_es.h"

namespace {

#if LIBAVFORMAT_VERSION_MAJOR < 61
using AvioData = uint8_t*;
#else
using AvioData = const uint8_t*;
#endif

constexpr int kIoBufferSize = 2 * 1024 * 1024;
// Room for one block of parameter sets with its start codes. A larger block is not cut but
// refused, and the sets stored before stay in use.
constexpr uint32_t kParamSetRoom = 1024;
constexpr uint32_t kChunkLimit = 1024 * 1024;
// Sample tables grow by this many rows at a time, so a long recording does not double a large
// table at once.
constexpr size_t kTableStep = 16384;
// 66 years with 17 leap days are 24107 days, times 86400 seconds. MP4 counts its creation times
// from 1904, time() counts from 1970.
constexpr uint64_t kSecondsFrom1904To1970 = 2082844800;
constexpr uint32_t kMovieTimeScale = 1000;
// Three letters of 5 bits, each less 0x60: u = 21, n = 14, d = 4 give 0x5400 + 0x1C0 + 4 = 0x55C4.
constexpr uint16_t kLanguageUnd = 0x55C4;

// Packs four letters with the first in the top byte, so a big-endian 32-bit write puts them into
// the file in reading order. The array size of 5 admits just four-letter literals with their
// closing zero.
constexpr uint32_t Tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// One row of the index kept in memory until close. The time counts in the track's own time scale,
// and the offset is from the start of the file, not from llBase.
struct Mp4Sample {
  uint64_t ullPos;  // file offset
  uint32_t ulSize;
  int64_t llDts;
  bool bKey;
};

// The samples of a stream with running totals that AddSample keeps in step. The box writers derive
// durations, edits and bit rate from them.
struct Mp4Track {
  uint32_t ulTrackId;
  uint32_t ulTimeScale;
  std::vector<Mp4Sample> vecSamples;
  uint32_t ulKeyCount;
  // Time of the first sample in track units. The sample tables hold durations alone, so a late
  // start has to be expressed by an edit list.
  int64_t llStart;
  int64_t llDuration;  // from the first sample's time to the end of the last
  // Assumed length of the newest sample, whose true length is unknown until another one follows.
  int64_t llLastDuration;
  uint64_t ullBytes;
};

// A view into the scanned buffer, not a copy, so it must not outlive that buffer or a change to
// it.
struct NalUnit {
  const uint8_t* pucData;  // behind its start code
  uint32_t ulLen;          // trailing zeros of the byte stream removed
  uint32_t ulStartCode;    // offset of its 00 00 01 in the scanned data
};

}  // namespace

struct MP4_ENC_CTX_S {
  MP4_ENC_PARAM_S stParam;
  int iFd;
  int64_t llBase;  // the file offset the header was written at
  AVIOContext* pstIo;
  Mp4Track astTrack[2];
  uint32_t ulStreamCount;
  uint8_t aucParamSets[kParamSetRoom];
  // Bytes in use of aucParamSets, start codes included. The block is split into NAL units again
  // whenever it is needed.
  uint32_t ulParamSetLen;
  bool bConfigured;  // the stored sets are enough for the sample entry
  uint8_t aucAudioConfig[2];
  uint64_t ullCreation;  // seconds since 1904
  uint64_t ullStartMs;
  // Position of the mdat size field, relative to llBase as all positions of the byte writer are.
  int64_t llMdatPos;
  // Sample bytes written so far, without the mdat header. At close this decides between a 32-bit
  // and a 64-bit box size.
  uint64_t ullPayload;
  std::vector<uint8_t> vecScratch;
};

namespace {

// ---------------------------------------------------------------- NAL units

uint32_t NalType(const NalUnit& n, uint32_t codec) {
  // 0xFF matches no type tested here, so an empty unit neither opens nor ends a block of parameter
  // sets.
  if (n.ulLen == 0) return 0xFF;
  // H.265 keeps the type in bits 1 to 6 of the first byte, H.264 in the low 5 bits: 0x40 gives 32,
  // 0x67 gives 7.
  return codec == MP4_VIDEO_H265 ? (n.pucData[0] >> 1) & 0x3F : n.pucData[0] & 0x1F;
}

// The NAL units of Annex-B data in order; bytes before the first start code are skipped.
std::vector<NalUnit> SplitNalUnits(const uint8_t* data, uint32_t len) {
  std::vector<NalUnit> nals;
  plat::NalUnit u{};
  // Each search resumes at the end of the unit just found. The start code offset is 3 before the
  // unit, so of a 4-byte code 00 00 00 01 the leading zero is not counted.
  for (size_t at = 0; plat::NextNalUnit(data, len, at, &u); at = u.End())
    nals.push_back({data + u.Begin(), uint32_t(u.len), uint32_t(u.Begin() - 3)});
  return nals;
}

// A block begins with the VPS in H.265 and with the SPS in H.264.
bool IsBlockStart(uint32_t type, uint32_t codec) { return type == (codec == MP4_VIDEO_H265 ? 32u : 7u); }

// Picture slices and SEI messages end a block. Types named neither here nor in IsBlockStart, such
// as the H.264 PPS (8), are carried along inside it.
bool EndsBlock(uint32_t type, uint32_t codec) {
  if (codec == MP4_VIDEO_H265) return type <= 31 || type == 39 || type == 40;
  return (type >= 1 && type <= 5) || type == 6;
}

// ---------------------------------------------------------------- file callbacks

int WriteCb(void* opaque, AvioData buf, int size) {
  auto* ctx = static_cast<MP4_ENC_CTX_S*>(opaque);
  // write() may take just part of the data, so the loop goes on from where it stopped and repeats
  // a call that a signal interrupted. A result of 0 is turned into an I/O error, since the loop
  // could otherwise spin forever.
  for (int done = 0; done < size;) {
    ssize_t n = write(ctx->iFd, buf + done, size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? AVERROR(errno) : AVERROR(EIO);
    done += int(n);
  }
  return size;
}

int64_t SeekCb(void* opaque, int64_t offset, int whence) {
  auto* ctx = static_cast<MP4_ENC_CTX_S*>(opaque);
  // libavformat also passes requests such as AVSEEK_SIZE through whence; these are declined.
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // An absolute target needs the base added, a relative one does not. With a base of 100, a seek
  // to 8 moves the descriptor to 108 and reports 8.
  off_t target = whence == SEEK_SET ? off_t(ctx->llBase + offset) : off_t(offset);
  off_t pos = lseek(ctx->iFd, target, whence);
  return pos < 0 ? AVERROR(errno) : int64_t(pos) - ctx->llBase;
}

// ---------------------------------------------------------------- boxes

int64_t BeginBox(AVIOContext* pb, uint32_t tag) {
  int64_t pos = avio_tell(pb);
  // The size is not known yet. The returned position lets EndBox come back and fill it in.
  avio_wb32(pb, 0);
  avio_wb32(pb, tag);
  return pos;
}

int64_t BeginFullBox(AVIOContext* pb, uint32_t tag, uint8_t version, uint32_t flags) {
  int64_t pos = BeginBox(pb, tag);
  // The version fills the top 8 bits and the flags the lower 24 of one word.
  avio_wb32(pb, uint32_t(version) << 24 | flags);
  return pos;
}

void EndBox(AVIOContext* pb, int64_t pos) {
  // The size runs from the box start to the current position, so an outer box has to be closed
  // after the boxes inside it. The second seek returns to the end, where writing goes on.
  int64_t end = avio_tell(pb);
  avio_seek(pb, pos, SEEK_SET);
  avio_wb32(pb, uint32_t(end - pos));
  avio_seek(pb, end, SEEK_SET);
}

// Version 1 boxes carry 64-bit times, version 0 boxes 32-bit ones. The version passed must be the
// one written in the box head, or readers misplace every later field.
void WriteTime(AVIOContext* pb, uint8_t version, uint64_t v) {
  if (version == 1)
    avio_wb64(pb, v);
  else
    avio_wb32(pb, uint32_t(v));
}

void WriteMatrix(AVIOContext* pb) {
  // The identity transform: 0x10000 is 1.0 in 16.16 fixed point, and the last entry is 1.0 in
  // 2.30.
  const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) avio_wb32(pb, v);
}

uint8_t VersionFor(uint64_t v) { return v > UINT32_MAX ? 1 : 0; }

bool HasAudio(const MP4_ENC_PARAM_S& p) { return p.ulAudioCodec == MP4_AUDIO_AAC || p.ulAudioCodec == MP4_AUDIO_MP2; }

// Samples per coded frame: 1024 for AAC, 1152 for MP2. This is also the step of the audio time
// grid.
int64_t FrameSamples(const MP4_ENC_PARAM_S& p) { return p.ulAudioCodec == MP4_AUDIO_AAC ? 1024 : 1152; }

void WriteHeader(MP4_ENC_CTX_S* ctx) {
  AVIOContext* pb = ctx->pstIo;
  int64_t pos = BeginBox(pb, Tag("ftyp"));
  avio_wb32(pb, Tag("isom"));
  avio_wb32(pb, 512);
  avio_wb32(pb, Tag("isom"));
  avio_wb32(pb, Tag("iso2"));
  if (ctx->stParam.ulVideoCodec == MP4_VIDEO_H264) avio_wb32(pb, Tag("avc1"));
  avio_wb32(pb, Tag("mp41"));
  // The last two words of the brand list are not brands but a zero and the recording's start time
  // in whole seconds.
  avio_wb32(pb, 0);
  avio_wb32(pb, uint32_t(ctx->ullStartMs / 1000));
  EndBox(pb, pos);
  // An empty box of 8 bytes directly in front of mdat. WriteMdatSize takes it over when the mdat
  // size needs 64 bits, so nothing may be written between the two.
  avio_wb32(pb, 8);
  avio_wb32(pb, Tag("free"));
  ctx->llMdatPos = avio_tell(pb);
  // The size stays 0 until close, which in MP4 marks a box that runs to the end of the file.
  avio_wb32(pb, 0);
  avio_wb32(pb, Tag("mdat"));
}

// The movie-time-scale length of the empty edit and of the media edit of a track.
std::pair<uint64_t, uint64_t> EditLengths(const Mp4Track& t) {
  // A first sample at 1800 in a time scale of 90000 gives a delay of 20 ms. A start at or below
  // zero needs no empty edit.
  uint64_t delay = t.llStart > 0 ? uint64_t(av_rescale(t.llStart, kMovieTimeScale, t.ulTimeScale)) : 0;
  // Rounded up so that the edit does not cut off the end of the last sample: 1 unit of 90000 still
  // counts as 1 ms.
  uint64_t media = uint64_t(av_rescale_rnd(t.llDuration, kMovieTimeScale, t.ulTimeScale, AV_ROUND_UP));
  return {delay, media};
}

uint64_t MovieDuration(const Mp4Track& t) {
  auto e = EditLengths(t);
  return e.first + e.second;
}

void WriteMvhd(MP4_ENC_CTX_S* ctx, uint64_t duration, uint32_t nextTrackId) {
  AVIOContext* pb = ctx->pstIo;
  // The version follows the duration alone, and the creation times are then written in the same
  // width.
  uint8_t v = VersionFor(duration);
  int64_t pos = BeginFullBox(pb, Tag("mvhd"), v, 0);
  WriteTime(pb, v, ctx->ullCreation);
  WriteTime(pb, v, ctx->ullCreation);
  avio_wb32(pb, kMovieTimeScale);
  WriteTime(pb, v, duration);
  avio_wb32(pb, 0x00010000);  // rate 1.0
  avio_wb16(pb, 0x0100);      // volume 1.0
  avio_wb16(pb, 0);
  avio_wb64(pb, 0);
  WriteMatrix(pb);
  for (int i = 0; i < 6; ++i) avio_wb32(pb, 0);
  avio_wb32(pb, nextTrackId);
  EndBox(pb, pos);
}

void WriteTkhd(MP4_ENC_CTX_S* ctx, const Mp4Track& t, bool video) {
  AVIOContext* pb = ctx->pstIo;
  uint64_t duration = MovieDuration(t);
  uint8_t v = VersionFor(duration);
  int64_t pos = BeginFullBox(pb, Tag("tkhd"), v, 15);
  WriteTime(pb, v, ctx->ullCreation);
  WriteTime(pb, v, ctx->ullCreation);
  avio_wb32(pb, t.ulTrackId);
  avio_wb32(pb, 0);
  WriteTime(pb, v, duration);
  avio_wb64(pb, 0);
  avio_wb16(pb, 0);                     // layer
  avio_wb16(pb, video ? 0 : 1);         // alternate group
  avio_wb16(pb, video ? 0 : 0x0100);    // volume
  avio_wb16(pb, 0);
  WriteMatrix(pb);
  // Width and height are 16.16 fixed point, so 1920 is written as 0x07800000. A sound track has
  // neither.
  avio_wb32(pb, video ? ctx->stParam.ulWidth << 16 : 0);
  avio_wb32(pb, video ? ctx->stParam.ulHeight << 16 : 0);
  EndBox(pb, pos);
}

void WriteEdts(AVIOContext* pb, const Mp4Track& t) {
  auto [delay, media] = EditLengths(t);
  uint8_t v = VersionFor(delay + media);
  int64_t edts = BeginBox(pb, Tag("edts"));
  int64_t elst = BeginFullBox(pb, Tag("elst"), v, 0);
  // A track that starts late gets two entries, an empty edit for the delay and then the media from
  // its time 0. Without the first, sound and picture would both start at 0 and lose their offset.
  avio_wb32(pb, delay ? 2 : 1);
  if (delay) {
    WriteTime(pb, v, delay);
    WriteTime(pb, v, v ? UINT64_MAX : UINT32_MAX);  // media time -1: nothing plays
    avio_wb32(pb, 0x00010000);
  }
  WriteTime(pb, v, media);
  WriteTime(pb, v, 0);
  avio_wb32(pb, 0x00010000);
  EndBox(pb, elst);
  EndBox(pb, edts);
}

void WriteHdlr(AVIOContext* pb, bool video) {
  int64_t pos = BeginFullBox(pb, Tag("hdlr"), 0, 0);
  avio_wb32(pb, 0);
  avio_wb32(pb, video ? Tag("vide") : Tag("soun"));
  for (int i = 0; i < 3; ++i) avio_wb32(pb, 0);
  const char* name = video ? "VideoHandler" : "SoundHandler";
  // The name is written with its closing zero.
  avio_write(pb, reinterpret_cast<const unsigned char*>(name), int(strlen(name) + 1));
  EndBox(pb, pos);
}

void WriteDinf(AVIOContext* pb) {
  int64_t dinf = BeginBox(pb, Tag("dinf"));
  int64_t dref = BeginFullBox(pb, Tag("dref"), 0, 0);
  avio_wb32(pb, 1);
  int64_t url = BeginFullBox(pb, Tag("url "), 0, 1);  // the data are in this file
  EndBox(pb, url);
  EndBox(pb, dref);
  EndBox(pb, dinf);
}

// The parameter sets of the stored block, grouped by type in the order given; for types
// with an id reader, a later set replaces an earlier one of the same id.
struct ParamSet {
  uint32_t ulType;
  uint32_t ulId;
  // Points into the context's stored block, so the sets must be used before that block is
  // replaced.
  const uint8_t* pucData;
  uint32_t ulLen;
};

std::vector<ParamSet> CollectParamSets(const MP4_ENC_CTX_S* ctx, std::initializer_list<uint32_t> types) {
  uint32_t codec = ctx->stParam.ulVideoCodec;
  std::vector<ParamSet> sets;
  for (const NalUnit& n : SplitNalUnits(ctx->aucParamSets, ctx->ulParamSetLen)) {
    uint32_t type = NalType(n, codec);
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    uint32_t id = 0;
    // The id of an SPS starts at bit 32, behind the NAL header and three profile bytes; that of a
    // PPS starts at bit 8, right behind the header.
    bool hasId = codec == MP4_VIDEO_H264 && H264_ReadUe(n.pucData, n.ulLen, type == 7 ? 32 : 8, &id);
    ParamSet ps{type, id, n.pucData, n.ulLen};
    auto same = std::find_if(sets.begin(), sets.end(), [&](const ParamSet& o) {
      // Without an id, as for H.265, a set counts as a repeat only when its bytes are identical.
      // Two different ones are both kept.
      return o.ulType == type && (hasId ? o.ulId == id : o.ulLen == n.ulLen && !memcmp(o.pucData, n.pucData, n.ulLen));
    });
    if (same != sets.end())
      *same = ps;
    else
      sets.push_back(ps);
  }
  // The stable sort keeps stream order within a type. Callers rely on the first listed type coming
  // first, as when they take the last SPS by its count.
  std::stable_sort(sets.begin(), sets.end(), [&](const ParamSet& a, const ParamSet& b) {
    return std::find(types.begin(), types.end(), a.ulType) < std::find(types.begin(), types.end(), b.ulType);
  });
  return sets;
}

size_t CountType(const std::vector<ParamSet>& sets, uint32_t type) {
  return size_t(std::count_if(sets.begin(), sets.end(), [&](const ParamSet& p) { return p.ulType == type; }));
}

bool StoredSetsComplete(const MP4_ENC_CTX_S* ctx) {
  if (ctx->stParam.ulVideoCodec == MP4_VIDEO_H265) {
    auto sets = CollectParamSets(ctx, {32, 33, 34});
    return CountType(sets, 32) && CountType(sets, 33) && CountType(sets, 34);
  }
  // avcC counts SPS in 5 bits and PPS in 8.
  auto sets = CollectParamSets(ctx, {7, 8});
  size_t sps = CountType(sets, 7), pps = CountType(sets, 8);
  // The count limits are those of the avcC fields. At least 4 bytes are asked of the last SPS
  // because WriteAvcC copies its bytes 1 to 3.
  return sps && sps <= 31 && pps && pps <= 255 && sets[sps - 1].ulLen >= 4;
}

void WriteParamSetList(AVIOContext* pb, const std::vector<ParamSet>& sets, uint32_t type) {
  for (const ParamSet& p : sets) {
    if (p.ulType != type) continue;
    // The 16-bit length is wide enough, as the whole stored block is at most 1024 bytes.
    avio_wb16(pb, uint16_t(p.ulLen));
    avio_write(pb, p.pucData, int(p.ulLen));
  }
}

void WriteAvcC(MP4_ENC_CTX_S* ctx) {
  AVIOContext* pb = ctx->pstIo;
  auto sets = CollectParamSets(ctx, {7, 8});
  // The last SPS supplies the profile and level. This needs at least one SPS in the stored block,
  // the condition StoredSetsComplete tests, as the index is the count less one.
  const ParamSet& sps = sets[CountType(sets, 7) - 1];
  int64_t pos = BeginBox(pb, Tag("avcC"));
  avio_w8(pb, 1);
  avio_w8(pb, sps.pucData[1]);  // profile, compatibility, level
  avio_w8(pb, sps.pucData[2]);
  avio_w8(pb, sps.pucData[3]);
  avio_w8(pb, 0xFF);  // 4-byte lengths
  // Three reserved bits set to one, then the count in 5 bits: one SPS gives 0xE1.
  avio_w8(pb, uint8_t(0xE0 | CountType(sets, 7)));
  WriteParamSetList(pb, sets, 7);
  avio_w8(pb, uint8_t(CountType(sets, 8)));
  WriteParamSetList(pb, sets, 8);
  EndBox(pb, pos);
}

void WriteHvcC(MP4_ENC_CTX_S* ctx) {
  AVIOContext* pb = ctx->pstIo;
  H265_STREAM_INFO_S info{};
  // Defaults are set before the parser runs, so fields it does not fill still describe 8-bit 4:2:0
  // video with one sub-layer.
  info.ulSubLayers = 1;  // what an SPS the parser cannot reach leaves
  info.ulChromaFormat = 1;
  info.ulBitDepthLuma = info.ulBitDepthChroma = 8;
  H265_ParseStreamInfo(&info, ctx->aucParamSets, ctx->ulParamSetLen);
  auto sets = CollectParamSets(ctx, {32, 33, 34});
  int64_t pos = BeginBox(pb, Tag("hvcC"));
  avio_w8(pb, 1);
  avio_w8(pb, uint8_t(info.ulProfileSpace << 6 | info.ulTier << 5 | (info.ulProfile & 0x1F)));
  avio_wb32(pb, info.ulProfileCompat);
  // The 48 constraint bits are written as the upper 16 and then the lower 32.
  avio_wb16(pb, uint16_t(info.ullConstraintFlags >> 32));
  avio_wb32(pb, uint32_t(info.ullConstraintFlags));
  avio_w8(pb, uint8_t(info.ulLevel));
  avio_wb16(pb, 0xF000);  // min_spatial_segmentation_idc 0
  avio_w8(pb, 0xFC);      // parallelism unknown
  avio_w8(pb, uint8_t(0xFC | (info.ulChromaFormat & 3)));
  // Depths are stored less 8 under reserved one bits: 10-bit video gives 0xFA.
  avio_w8(pb, uint8_t(0xF8 | ((info.ulBitDepthLuma - 8) & 7)));
  avio_w8(pb, uint8_t(0xF8 | ((info.ulBitDepthChroma - 8) & 7)));
  avio_wb16(pb, 0);  // average frame rate unknown
  // Sub-layer count, nesting flag and the length size less one share this byte. One nested
  // sub-layer gives 8 + 4 + 3 = 0x0F, where the 3 stands for the 4-byte lengths ToLengthPrefixed
  // writes.
  avio_w8(pb, uint8_t((info.ulSubLayers & 7) << 3 | (info.ulTemporalIdNested & 1) << 2 | 3));
  // Number of arrays that follow, one each for VPS, SPS and PPS.
  avio_w8(pb, 3);
  for (uint32_t type : {32u, 33u, 34u}) {
    avio_w8(pb, uint8_t(0x80 | type));  // complete: every set is in the sample entry
    avio_wb16(pb, uint16_t(CountType(sets, type)));
    WriteParamSetList(pb, sets, type);
  }
  EndBox(pb, pos);
}

void WriteVideoEntry(MP4_ENC_CTX_S* ctx) {
  AVIOContext* pb = ctx->pstIo;
  bool h265 = ctx->stParam.ulVideoCodec == MP4_VIDEO_H265;
  int64_t pos = BeginBox(pb, h265 ? Tag("hvc1") : Tag("avc1"));
  avio_wb32(pb, 0);
  avio_wb16(pb, 0);
  avio_wb16(pb, 1);  // data reference index
  for (int i = 0; i < 4; ++i) avio_wb32(pb, 0);
  avio_wb16(pb, uint16_t(ctx->stParam.ulWidth));
  avio_wb16(pb, uint16_t(ctx->stParam.ulHeight));
  // 72 dpi in 16.16 fixed point, across and then down.
  avio_wb32(pb, 0x00480000);
  avio_wb32(pb, 0x00480000);
  avio_wb32(pb, 0);
  avio_wb16(pb, 1);  // frame count
  for (int i = 0; i < 8; ++i) avio_wb32(pb, 0);  // compressor name
  avio_wb16(pb, 0x18);
  avio_wb16(pb, 0xFFFF);
  if (h265)
    WriteHvcC(ctx);
  else
    WriteAvcC(ctx);
  EndBox(pb, pos);
}

// The length is spread over four bytes of 7 bits, with the top bit set on all but the last: 34
// becomes 80 80 80 22. A head thus takes 5 bytes whatever the length, which the sums in WriteEsds
// count on.
void WriteDescriptorHead(AVIOContext* pb, uint8_t tag, uint32_t len) {
  avio_w8(pb, tag);
  for (int shift = 21; shift > 0; shift -= 7) avio_w8(pb, uint8_t(0x80 | (len >> shift)));
  avio_w8(pb, uint8_t(len & 0x7F));
}

uint16_t AudioChannels(const MP4_ENC_PARAM_S& p) {
  if (p.ulAudioCodec != MP4_AUDIO_AAC) return 1;
  uint8_t cfg = p.ucAacChannelConfig;
  // Configurations 1 to 6 equal their channel count, 7 means eight channels, and any other value
  // is written as one.
  return cfg >= 1 && cfg <= 6 ? cfg : cfg == 7 ? 8 : 1;
}

void WriteEsds(MP4_ENC_CTX_S* ctx, const Mp4Track& t) {
  AVIOContext* pb = ctx->pstIo;
  bool aac = ctx->stParam.ulAudioCodec == MP4_AUDIO_AAC;
  uint32_t specific = aac ? 5 + 2 : 0;
  // Lengths are worked out beforehand, as descriptors are not patched like boxes. For AAC this is
  // 13 + 7 = 20 and the outer length 3 + 5 + 20 + 5 + 1 = 34; for MP2 they are 13 and 27. A field
  // added below must be added here too.
  uint32_t decoderConfig = 13 + specific;
  // Bits per second from the track totals: 96000 bytes over 288000 units at 48000 give 128000. An
  // empty duration gives 0 instead of a division by zero.
  uint64_t avg = t.llDuration > 0 ? t.ullBytes * 8 * t.ulTimeScale / uint64_t(t.llDuration) : 0;
  int64_t pos = BeginFullBox(pb, Tag("esds"), 0, 0);
  WriteDescriptorHead(pb, 0x03, 3 + 5 + decoderConfig + 5 + 1);
  avio_wb16(pb, uint16_t(t.ulTrackId));
  avio_w8(pb, 0);
  WriteDescriptorHead(pb, 0x04, decoderConfig);
  avio_w8(pb, aac ? 0x40 : 0x6B);
  avio_w8(pb, 0x15);  // audio stream
  avio_wb24(pb, 0);
  // The maximum rate is not measured; it is the average, but at least 64000.
  avio_wb32(pb, uint32_t(std::max<uint64_t>(avg, 64000)));
  avio_wb32(pb, uint32_t(avg));
  if (aac) {
    WriteDescriptorHead(pb, 0x05, 2);
    avio_write(pb, ctx->aucAudioConfig, 2);
  }
  WriteDescriptorHead(pb, 0x06, 1);
  avio_w8(pb, 0x02);
  EndBox(pb, pos);
}

void WriteAudioEntry(MP4_ENC_CTX_S* ctx, const Mp4Track& t) {
  AVIOContext* pb = ctx->pstIo;
  int64_t pos = BeginBox(pb, Tag("mp4a"));
  avio_wb32(pb, 0);
  avio_wb16(pb, 0);
  avio_wb16(pb, 1);
  avio_wb64(pb, 0);  // version, revision, vendor
  avio_wb16(pb, AudioChannels(ctx->stParam));
  avio_wb16(pb, 16);
  avio_wb32(pb, 0);
  // The rate is 16.16 fixed point with 16 bits for whole hertz, which is why ParamsValid refuses
  // rates above 65535.
  avio_wb32(pb, t.ulTimeScale << 16);
  WriteEsds(ctx, t);
  EndBox(pb, pos);
}

int64_t SampleDuration(const Mp4Track& t, size_t i) {
  const auto& s = t.vecSamples;
  // A sample lasts until the next one begins. For the last, the expression comes down to
  // llLastDuration.
  return i + 1 < s.size() ? s[i + 1].llDts - s[i].llDts : t.llDuration + t.llStart - s[i].llDts;
}

void WriteStts(AVIOContext* pb, const Mp4Track& t) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (size_t i = 0; i < t.vecSamples.size(); ++i) {
    // Equal durations in a row share an entry: 3000, 3000, 3600 become (2, 3000) and (1, 3600).
    uint32_t d = uint32_t(SampleDuration(t, i));
    if (!runs.empty() && runs.back().second == d)
      runs.back().first++;
    else
      runs.push_back({1, d});
  }
  int64_t pos = BeginFullBox(pb, Tag("stts"), 0, 0);
  avio_wb32(pb, uint32_t(runs.size()));
  for (auto& r : runs) {
    avio_wb32(pb, r.first);
    avio_wb32(pb, r.second);
  }
  EndBox(pb, pos);
}

void WriteStss(AVIOContext* pb, const Mp4Track& t) {
  int64_t pos = BeginFullBox(pb, Tag("stss"), 0, 0);
  avio_wb32(pb, t.ulKeyCount);
  for (size_t i = 0; i < t.vecSamples.size(); ++i)
    if (t.vecSamples[i].bKey) avio_wb32(pb, uint32_t(i + 1));
  EndBox(pb, pos);
}

struct Chunk {
  uint64_t ullPos;
  uint32_t ulSamples;
  uint64_t ullSize;
};

// A sample joins the chunk it directly follows in the file while the chunk stays under 1 MiB.
std::vector<Chunk> MakeChunks(const Mp4Track& t) {
  std::vector<Chunk> chunks;
  for (const Mp4Sample& s : t.vecSamples) {
    if (!chunks.empty()) {
      Chunk& c = chunks.back();
      // A sample of the other track written in between breaks the run and starts a new chunk. A
      // sample that is itself over the limit still gets a chunk of its own.
      if (c.ullPos + c.ullSize == s.ullPos && c.ullSize + s.ulSize < kChunkLimit) {
        c.ulSamples++;
        c.ullSize += s.ulSize;
        continue;
      }
    }
    chunks.push_back({s.ullPos, 1, s.ulSize});
  }
  return chunks;
}

void WriteChunkTables(AVIOContext* pb, const Mp4Track& t) {
  std::vector<Chunk> chunks = MakeChunks(t);
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first chunk (from 1), samples per chunk
  // A run is noted only where the samples per chunk change: chunks of 1, 1 and 2 samples give (1,
  // 1) and (3, 2).
  for (size_t i = 0; i < chunks.size(); ++i)
    if (runs.empty() || runs.back().second != chunks[i].ulSamples) runs.push_back({uint32_t(i + 1), chunks[i].ulSamples});
  int64_t pos = BeginFullBox(pb, Tag("stsc"), 0, 0);
  avio_wb32(pb, uint32_t(runs.size()));
  for (auto& r : runs) {
    avio_wb32(pb, r.first);
    avio_wb32(pb, r.second);
    avio_wb32(pb, 1);
  }
  EndBox(pb, pos);
  pos = BeginFullBox(pb, Tag("stsz"), 0, 0);
  // A common size of 0 says that each sample's size is listed.
  avio_wb32(pb, 0);
  avio_wb32(pb, uint32_t(t.vecSamples.size()));
  for (const Mp4Sample& s : t.vecSamples) avio_wb32(pb, s.ulSize);
  EndBox(pb, pos);
  // Samples are only appended, so the last chunk has the highest offset and decides the width for
  // the whole table. The track must hold a sample, which WriteMoov checks before it comes here.
  bool wide = chunks.back().ullPos > UINT32_MAX;
  pos = BeginFullBox(pb, wide ? Tag("co64") : Tag("stco"), 0, 0);
  avio_wb32(pb, uint32_t(chunks.size()));
  for (const Chunk& c : chunks) {
    if (wide)
      avio_wb64(pb, c.ullPos);
    else
      avio_wb32(pb, uint32_t(c.ullPos));
  }
  EndBox(pb, pos);
}

void WriteStbl(MP4_ENC_CTX_S* ctx, const Mp4Track& t, bool video) {
  AVIOContext* pb = ctx->pstIo;
  int64_t stbl = BeginBox(pb, Tag("stbl"));
  int64_t stsd = BeginFullBox(pb, Tag("stsd"), 0, 0);
  avio_wb32(pb, 1);
  if (video)
    WriteVideoEntry(ctx);
  else
    WriteAudioEntry(ctx, t);
  EndBox(pb, stsd);
  WriteStts(pb, t);
  // Without an stss box readers take each sample as a key frame, so the table is left out when
  // that is true.
  if (video && t.ulKeyCount > 0 && t.ulKeyCount < t.vecSamples.size()) WriteStss(pb, t);
  WriteChunkTables(pb, t);
  EndBox(pb, stbl);
}

void WriteMdia(MP4_ENC_CTX_S* ctx, const Mp4Track& t, bool video) {
  AVIOContext* pb = ctx->pstIo;
  int64_t mdia = BeginBox(pb, Tag("mdia"));
  uint8_t v = VersionFor(uint64_t(t.llDuration));
  int64_t mdhd = BeginFullBox(pb, Tag("mdhd"), v, 0);
  WriteTime(pb, v, ctx->ullCreation);
  WriteTime(pb, v, ctx->ullCreation);
  avio_wb32(pb, t.ulTimeScale);
  WriteTime(pb, v, uint64_t(t.llDuration));
  avio_wb16(pb, kLanguageUnd);
  avio_wb16(pb, 0);
  EndBox(pb, mdhd);
  WriteHdlr(pb, video);
  int64_t minf = BeginBox(pb, Tag("minf"));
  if (video) {
    int64_t vmhd = BeginFullBox(pb, Tag("vmhd"), 0, 1);
    avio_wb64(pb, 0);  // graphics mode, colour
    EndBox(pb, vmhd);
  } else {
    int64_t smhd = BeginFullBox(pb, Tag("smhd"), 0, 0);
    avio_wb32(pb, 0);  // balance
    EndBox(pb, smhd);
  }
  WriteDinf(pb);
  WriteStbl(ctx, t, video);
  EndBox(pb, minf);
  EndBox(pb, mdia);
}

void WriteMoov(MP4_ENC_CTX_S* ctx) {
  AVIOContext* pb = ctx->pstIo;
  uint64_t longest = 0;
  uint32_t lastId = 0;
  for (uint32_t i = 0; i < ctx->ulStreamCount; ++i) {
    const Mp4Track& t = ctx->astTrack[i];
    // A stream that never got a sample is left out of the movie, and its id does not count towards
    // the next free one.
    if (t.vecSamples.empty()) continue;
    longest = std::max(longest, MovieDuration(t));
    lastId = t.ulTrackId;
  }
  int64_t moov = BeginBox(pb, Tag("moov"));
  WriteMvhd(ctx, longest, lastId + 1);
  for (uint32_t i = 0; i < ctx->ulStreamCount; ++i) {
    const Mp4Track& t = ctx->astTrack[i];
    if (t.vecSamples.empty()) continue;
    bool video = i == MP4_STREAM_VIDEO;
    int64_t trak = BeginBox(pb, Tag("trak"));
    WriteTkhd(ctx, t, video);
    WriteEdts(pb, t);
    WriteMdia(ctx, t, video);
    EndBox(pb, trak);
  }
  EndBox(pb, moov);
}

void WriteMdatSize(MP4_ENC_CTX_S* ctx) {
  AVIOContext* pb = ctx->pstIo;
  // The 8 bytes of the header count towards the box size.
  if (ctx->ullPayload + 8 <= UINT32_MAX) {
    avio_seek(pb, ctx->llMdatPos, SEEK_SET);
    avio_wb32(pb, uint32_t(ctx->ullPayload + 8));
    return;
  }
  // The free box in front of the mdat header becomes the start of a 16-byte header.
  avio_seek(pb, ctx->llMdatPos - 8, SEEK_SET);
  // A size of 1 announces a 64-bit size behind the type. The 8 bytes of the free box and the 8 of
  // the old header make up the 16-byte header, so the payload does not move and the noted offsets
  // stay right.
  avio_wb32(pb, 1);
  avio_wb32(pb, Tag("mdat"));
  avio_wb64(pb, ctx->ullPayload + 16);
}

// ---------------------------------------------------------------- samples

void StoreParamSets(MP4_ENC_CTX_S* ctx, const MP4_ENC_FRAME_S* f) {
  uint32_t start = 0;
  uint32_t len = mp4_find_param_sets(f->pucData, f->ulLength, ctx->stParam.ulVideoCodec, &start);
  // A key frame without parameter sets keeps the ones stored earlier.
  if (len == 0) return;
  if (len > kParamSetRoom) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Parameter sets of %u bytes exceed the %u bytes kept, the previous ones stay.", len,
               kParamSetRoom);
    return;
  }
  memcpy(ctx->aucParamSets, f->pucData + start, len);
  ctx->ulParamSetLen = len;
  // The verdict follows the new block, so after an incomplete one video samples are refused until
  // a complete one arrives.
  ctx->bConfigured = StoredSetsComplete(ctx);
}

// Annex-B start codes become 4-byte lengths; false when the data hold no NAL unit.
bool ToLengthPrefixed(MP4_ENC_CTX_S* ctx, const uint8_t* data, uint32_t len) {
  std::vector<uint8_t>& out = ctx->vecScratch;
  // Clearing keeps the memory, so frames after the largest one need no new allocation.
  out.clear();
  for (const NalUnit& n : SplitNalUnits(data, len)) {
    if (n.ulLen == 0) continue;
    uint8_t head[4] = {uint8_t(n.ulLen >> 24), uint8_t(n.ulLen >> 16), uint8_t(n.ulLen >> 8), uint8_t(n.ulLen)};
    out.insert(out.end(), head, head + 4);
    out.insert(out.end(), n.pucData, n.pucData + n.ulLen);
  }
  return !out.empty();
}

// Decoding times rise strictly. Audio times after the first lie on the grid of whole frames
// from it, so the millisecond rounding of the caller's clock does not add up over a long file.
int64_t SampleTime(MP4_ENC_CTX_S* ctx, uint32_t index, uint64_t timeMs) {
  const Mp4Track& t = ctx->astTrack[index];
  // 40 ms at a time scale of 90000 become 3600 units.
  int64_t dts = av_rescale(int64_t(timeMs), t.ulTimeScale, 1000);
  if (t.vecSamples.empty()) return dts;
  int64_t step = index == MP4_STREAM_AUDIO ? FrameSamples(ctx->stParam) : 1;
  // Rounds to the nearest whole frame from the first sample. At 48000 Hz with a start of 0, 43 ms
  // are 2064 units, and (2064 + 512) / 1024 = 2 frames give 2048.
  if (index == MP4_STREAM_AUDIO && dts > t.llStart) dts = t.llStart + (dts - t.llStart + step / 2) / step * step;
  // A repeated or earlier time is moved one step past the previous sample, one unit for video or a
  // whole frame for audio, so no duration in the tables becomes zero or negative.
  return std::max(dts, t.vecSamples.back().llDts + step);
}

void AddSample(MP4_ENC_CTX_S* ctx, uint32_t index, const uint8_t* data, uint32_t len, int64_t dts, bool key) {
  Mp4Track& t = ctx->astTrack[index];
  if (t.vecSamples.size() == t.vecSamples.capacity()) t.vecSamples.reserve(t.vecSamples.size() + kTableStep);
  // Taken before the write. The position counts bytes still in the buffer, so it is right even
  // though they have not reached the file.
  uint64_t pos = uint64_t(ctx->llBase + avio_tell(ctx->pstIo));
  avio_write(ctx->pstIo, data, int(len));
  if (t.vecSamples.empty()) {
    t.llStart = dts;
    // A first guess, as no interval exists yet.
    t.llLastDuration = index == MP4_STREAM_VIDEO ? 1 : FrameSamples(ctx->stParam);
  }
  t.vecSamples.push_back({pos, len, dts, key});
  if (key) t.ulKeyCount++;
  int64_t end = dts - t.llStart + t.llLastDuration;
  // The difference equals the interval to the previous sample, which is then assumed for the new
  // one. Video at 0, 3600 and 7200 gives last durations of 1, 3600, 3600 and totals of 1, 7200,
  // 10800.
  if (end > t.llDuration) t.llLastDuration = end - t.llDuration;
  t.llDuration = dts - t.llStart + t.llLastDuration;
  t.ullBytes += len;
  ctx->ullPayload += len;
}

int WriteVideo(MP4_ENC_CTX_S* ctx, const MP4_ENC_FRAME_S* f) {
  // Parameter sets are taken from key frames only, and before the check below, so the first key
  // frame can open the track.
  if (f->ulKeyFrame == 1) StoreParamSets(ctx, f);
  // A sample the decoder configuration cannot describe would make the track unplayable.
  if (!ctx->bConfigured || !ToLengthPrefixed(ctx, f->pucData, f->ulLength)) return -1;
  int64_t dts = SampleTime(ctx, MP4_STREAM_VIDEO, f->ullTimeMs);
  AddSample(ctx, MP4_STREAM_VIDEO, ctx->vecScratch.data(), uint32_t(ctx->vecScratch.size()), dts, f->ulKeyFrame == 1);
  return 0;
}

int WriteAudio(MP4_ENC_CTX_S* ctx, const MP4_ENC_FRAME_S* f) {
  // An ADTS header left on the data would be read as AAC payload.
  bool adts = f->ulLength > 2 && f->pucData[0] == 0xFF && (f->pucData[1] & 0xF0) == 0xF0;
  // Checked for AAC only, because MP2 frames begin with the same sync bits as part of their own
  // format.
  if (ctx->stParam.ulAudioCodec == MP4_AUDIO_AAC && adts) return -1;
  int64_t dts = SampleTime(ctx, MP4_STREAM_AUDIO, f->ullTimeMs);
  // Each audio frame counts as a key sample, since none needs an earlier one for a seek.
  AddSample(ctx, MP4_STREAM_AUDIO, f->pucData, f->ulLength, dts, true);
  return 0;
}

void FreeContext(MP4_ENC_CTX_S* ctx) {
  if (ctx->pstIo) {
    // The buffer is freed through the context, as libavformat may have replaced the one it was
    // given, and before the context, which does not free it. The descriptor stays open and belongs
    // to the caller.
    av_freep(&ctx->pstIo->buffer);
    avio_context_free(&ctx->pstIo);
  }
  delete ctx;
}

bool SetUpIo(MP4_ENC_CTX_S* ctx) {
  auto* buf = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buf) return false;
  ctx->pstIo = avio_alloc_context(buf, kIoBufferSize, 1, ctx, nullptr, WriteCb, SeekCb);
  if (!ctx->pstIo) {
    // The context takes over the buffer only on success, so after a failure it is freed here.
    av_free(buf);
    return false;
  }
  ctx->pstIo->seekable = AVIO_SEEKABLE_NORMAL;
  return true;
}

void SetUpTracks(MP4_ENC_CTX_S* ctx) {
  const MP4_ENC_PARAM_S& p = ctx->stParam;
  ctx->astTrack[MP4_STREAM_VIDEO].ulTrackId = 1;
  ctx->astTrack[MP4_STREAM_VIDEO].ulTimeScale = p.ulVideoTimeScale;
  ctx->ulStreamCount = 1;
  // With a stream count of 1, mp4_enc_frame turns audio frames away.
  if (!HasAudio(p)) return;
  ctx->astTrack[MP4_STREAM_AUDIO].ulTrackId = 2;
  ctx->astTrack[MP4_STREAM_AUDIO].ulTimeScale = p.ulAudioSampleRate;
  ctx->ulStreamCount = 2;
  // AudioSpecificConfig: object type (5 bits), sampling index (4), channel configuration (4).
  ctx->aucAudioConfig[0] = uint8_t(p.ucAacObjectType << 3 | p.ucAacSampleIndex >> 1);
  ctx->aucAudioConfig[1] = uint8_t((p.ucAacSampleIndex & 1) << 7 | p.ucAacChannelConfig << 3);
}

bool ParamsValid(const MP4_ENC_PARAM_S* p) {
  if (p->ulVideoCodec != MP4_VIDEO_H264 && p->ulVideoCodec != MP4_VIDEO_H265) return false;
  if (p->ulVideoTimeScale == 0) return false;
  return !HasAudio(*p) || (p->ulAudioSampleRate > 0 && p->ulAudioSampleRate <= 65535);
}

}  // namespace

uint32_t mp4_find_param_sets(const uint8_t* data, uint32_t len, uint32_t videoCodec, uint32_t* start) {
  if (!data || !start) return 0;
  const uint8_t* end = nullptr;
  for (const NalUnit& n : SplitNalUnits(data, len)) {
    uint32_t type = NalType(n, videoCodec);
    if (!end) {
      // The block runs from the first VPS or SPS. *start is written only when one is found, and a
      // result of 0 means there was none.
      if (IsBlockStart(type, videoCodec)) *start = n.ulStartCode;
      else continue;
    } else if (EndsBlock(type, videoCodec)) {
      break;
    }
    // The end moves on with each unit taken in. For SPS, PPS and a slice it stops behind the PPS,
    // and later sets in the data are not looked at.
    end = n.pucData + n.ulLen;
  }
  return end ? uint32_t(end - data) - *start : 0;
}

MP4_ENC_CTX_S* mp4_enc_init(const MP4_ENC_PARAM_S* param, int fd) {
  if (!param || fd < 0 || !ParamsValid(param)) return nullptr;
  off_t base = lseek(fd, 0, SEEK_CUR);  // also refuses pipes, which cannot take the trailer
  if (base < 0) return nullptr;
  auto* ctx = new (std::nothrow) MP4_ENC_CTX_S{};
  if (!ctx) return nullptr;
  ctx->stParam = *param;
  ctx->iFd = fd;
  ctx->llBase = base;
  if (!SetUpIo(ctx)) {
    FreeContext(ctx);
    return nullptr;
  }
  SetUpTracks(ctx);
  uint64_t now = uint64_t(time(nullptr));
  // The start time is given in seconds; 0 stands for the current time.
  ctx->ullStartMs = (param->ullStartTime ? param->ullStartTime : now) * 1000;
  ctx->ullCreation = now + kSecondsFrom1904To1970;
  WriteHeader(ctx);
  // Pushes the head out at once, so a file that cannot be written is reported here and not many
  // frames later.
  avio_flush(ctx->pstIo);
  if (ctx->pstIo->error) {
    FreeContext(ctx);
    return nullptr;
  }
  return ctx;
}

int mp4_enc_frame(MP4_ENC_CTX_S* ctx, const MP4_ENC_FRAME_S* frame) {
  // The byte writer takes int lengths; with start codes widened a video sample grows a little.
  if (!ctx || !frame || !frame->pucData || frame->ulLength == 0 || frame->ulLength > INT32_MAX / 2) return -1;
  if (frame->ulStreamIndex + 1 > ctx->ulStreamCount) return -1;
  int rc = frame->ulStreamIndex == MP4_STREAM_VIDEO ? WriteVideo(ctx, frame) : WriteAudio(ctx, frame);
  // Output reaches the file a buffer at a time; a failed write of any of it spoils the file.
  return rc == 0 && ctx->pstIo->error == 0 ? 0 : -1;
}

int mp4_enc_close(MP4_ENC_CTX_S* ctx) {
  if (!ctx) return 0;
  AVIOContext* pb = ctx->pstIo;
  // The end has to be noted before the seek back to the mdat header, as the moov box must follow
  // the last sample.
  int64_t end = avio_tell(pb);
  WriteMdatSize(ctx);
  avio_seek(pb, end, SEEK_SET);
  WriteMoov(ctx);
  avio_flush(pb);
  int rc = pb->error ? -1 : 0;
  // The context is gone after this call even when it returns -1, so the caller must not use it
  // again.
  FreeContext(ctx);
  return rc;
}

// Raises the payload count without writing data, so the 64-bit mdat size can be reached with a
// small file.
void mp4_enc_add_payload_for_test(MP4_ENC_CTX_S* ctx, uint64_t bytes) { ctx->ullPayload += bytes; }

int mp4_file_open(const char* path, uint32_t flags, uint32_t /*shareMode*/) {
  if (!path || !*path) return -1;
  int mode = (flags & MP4_FILE_READ_WRITE) ? O_RDWR : (flags & MP4_FILE_WRITE) ? O_WRONLY : O_RDONLY;
  // The creation modes are compared with their whole mask, so a flag that shares just some of the
  // bits does not match. The first match wins.
  if ((flags & MP4_FILE_CREATE_NEW) == MP4_FILE_CREATE_NEW)
    mode |= O_CREAT | O_EXCL;
  else if ((flags & MP4_FILE_CREATE_ALWAYS) == MP4_FILE_CREATE_ALWAYS)
    mode |= O_CREAT | O_TRUNC;
  else if (flags & MP4_FILE_OPEN_ALWAYS)
    mode |= O_CREAT;
  else if (flags & MP4_FILE_TRUNCATE)
    mode |= O_TRUNC;
  int fd = open(path, mode | O_CLOEXEC, 0644);
  // The name disappears at once, while the data live on until the descriptor is closed.
  if (fd >= 0 && (flags & MP4_FILE_TEMPORARY)) unlink(path);
  return fd;
}

int mp4_file_close(int fd) { return fd >= 0 && close(fd) == 0 ? 0 : -1; }
