// RTP depacketising against the senders of ffmpeg and GStreamer (frames compared with the
// elementary stream of the same encoder run), hand-made packets for the edge cases and the
// recorder's side channels, and the talk packetiser.
#include "receive/module_rtp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "../media_tools.h"
#include "../rtp_fixture.h"
#include "ZQPlayer.h"
#include "receive/module_es.h"
#include "platform/bytes.h"

using rtpfix::AccessUnit;
using rtpfix::AccessUnits;
using rtpfix::Depacketiser;
using rtpfix::NalsWithoutAud;

namespace {

// ---------------------------------------------------------------- packets by hand

struct PacketSpec {
  // The default 96 is taken as H.264 by the calls in this file that pass no payload map. The H.265
  // tests set 108 and the JPEG tests 26.
  uint8_t pt = 96;
  uint16_t seq = 1;
  uint32_t ts = 1000;
  bool marker = false;
  Bytes payload;
  // The count goes straight into the low four bits of the first header byte, so it must not exceed
  // 15. A value of 16 would set the extension bit instead.
  uint8_t csrc = 0;
  // An empty vector also keeps the extension bit clear.
  Bytes ext;  // profile, length and body, already laid out
  uint8_t pad = 0;
};

// Lays out the 12-byte RTP header, then CSRCs, extension, payload and padding, in the order the
// standard sets. The first byte is version 2 (0x80) with the flags or'ed in: 15 CSRCs and an
// extension give 0x80 | 0x10 | 0x0F = 0x9F. The SSRC is the same in each packet, so a test's
// packets look like one source.
Bytes Packet(const PacketSpec& p) {
  Bytes b = {uint8_t(0x80 | (p.pad ? 0x20 : 0) | (p.ext.empty() ? 0 : 0x10) | p.csrc),
             uint8_t((p.marker ? 0x80 : 0) | p.pt), uint8_t(p.seq >> 8), uint8_t(p.seq),
             uint8_t(p.ts >> 24), uint8_t(p.ts >> 16), uint8_t(p.ts >> 8), uint8_t(p.ts), 0x11, 0x22, 0x33, 0x44};
  for (int i = 0; i < p.csrc; ++i) b.insert(b.end(), {0, 0, 0, uint8_t(i)});
  b.insert(b.end(), p.ext.begin(), p.ext.end());
  b.insert(b.end(), p.payload.begin(), p.payload.end());
  // The last padding byte holds the count, itself included, and the others are zero: a pad of 3
  // appends 0, 0, 3.
  for (int i = 0; i < p.pad; ++i) b.push_back(i + 1 == p.pad ? p.pad : 0);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Puts a 16-bit big-endian length before the unit, the form that both STAP-A (H.264) and AP
// (H.265) use for their parts. kSps becomes 00 04 67 42 00 1E.
Bytes Sized(const Bytes& unit) {
  Bytes out = {uint8_t(unit.size() >> 8), uint8_t(unit.size())};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// The low five bits of the first byte are the NAL type: 0x65 & 0x1F = 5, an IDR slice. The top bit
// of the second byte matters too: set, it codes first_mb_in_slice as 0, so this slice opens a
// picture. The steps that use 0x40 (macroblock 1) or 0x20 (macroblock 3) there stand for later
// slices of a picture.
const Bytes kIdr = {0x65, 0x88, 0x80, 0x40};
// Type 1, a slice of a non-IDR picture. 0x9A has its top bit set, so it too opens a picture, and
// that lets it end a drop when timestamps do not help.
const Bytes kSlice = {0x41, 0x9A, 0x20, 0x10};
const Bytes kSps = {0x67, 0x42, 0x00, 0x1E};
const Bytes kPps = {0x68, 0xCE, 0x38, 0x80};

// The expected frames depend on JoinAnnexB writing the same start codes as the depacketiser,
// because the comparison is byte for byte.
Bytes Annex(std::initializer_list<Bytes> nals) { return JoinAnnexB(std::vector<Bytes>(nals)); }

// Splits the NAL header as FU-A does: the top three bits go into the indicator with type 28, the
// low five into the FU header beside the start and end bits. For 0x65 a start fragment begins 7C
// 85, a middle one 7C 05 and an end one 7C 45. The data must not contain the NAL header, since the
// receiver rebuilds it from these two bytes.
Bytes FuA(uint8_t nalHeader, bool start, bool end, const Bytes& data) {
  Bytes b = {uint8_t((nalHeader & 0xE0) | 28), uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nalHeader & 0x1F))};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Each case feeds its packets in order and checks the return value of each one, then the frames
// gathered by the end. A failure therefore shows whether the state went wrong at a packet or only
// in the assembled bytes.
TEST(RtpH264, FrameAssembly) {
  struct Step {
    PacketSpec pkt;
    // In these steps 0 means that a frame came out, 526 that none is complete yet, and 525 that a
    // gap was found or a broken frame is still being dropped. 525 does not say that the packet
    // itself is lost: in the case "65534 followed by 0 is a gap" the packet that gets 525 is the
    // first slice of the next frame.
    uint32_t result;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Bytes> frames;  // Annex-B frames expected, in order
    // One entry per expected frame, 0 for a key frame and 1 for another. The check loop indexes it
    // with the frame number, so it must be as long as frames.
    std::vector<int32_t> types;
  };
  auto P = [](uint16_t seq, uint32_t ts, bool m, Bytes payload) {
    PacketSpec p;
    p.seq = seq;
    p.ts = ts;
    p.marker = m;
    p.payload = std::move(payload);
    return p;
  };
  // The FU-A case traced: 7C 85 01 02, then 7C 05 03, then 7C 45 04 give one unit 65 01 02 03 04
  // behind a start code. The end bit only closes the NAL unit. The frame needs a marker on a
  // packet with slice data, or a change of timestamp once a slice is held, which is why the marker
  // on parameter sets or SEI yields 526. Sequence numbers are compared modulo 65536.
  const Case cases[] = {
      {"single NAL units with the marker",
       {{P(1, 10, false, kSps), 526}, {P(2, 10, false, kPps), 526}, {P(3, 10, true, kIdr), 0},
        {P(4, 20, true, kSlice), 0}},
       {Annex({kSps, kPps, kIdr}), Annex({kSlice})},
       {0, 1}},
      {"FU-A across three packets",
       {{P(1, 10, false, FuA(0x65, true, false, {1, 2})), 526}, {P(2, 10, false, FuA(0x65, false, false, {3})), 526},
        {P(3, 10, true, FuA(0x65, false, true, {4})), 0}},
       {Annex({{0x65, 1, 2, 3, 4}})},
       {0}},
      {"STAP-A of SPS and PPS with the marker does not end the frame",
       {{P(1, 10, true, Cat({{24}, Sized(kSps), Sized(kPps)})), 526}, {P(2, 10, true, kIdr), 0}},
       {Annex({kSps, kPps, kIdr})},
       {0}},
      {"STAP-A with a slice ends the frame; its type comes from the slice",
       {{P(1, 10, true, Cat({{24}, Sized(kSps), Sized(kSlice)})), 0}},
       {Annex({kSps, kSlice})},
       {1}},
      {"several slices stay one frame; the slice FU end is no frame end",
       {{P(1, 10, false, FuA(0x65, true, false, {1})), 526}, {P(2, 10, false, FuA(0x65, false, true, {2})), 526},
        {P(3, 10, false, FuA(0x65, true, false, {3})), 526}, {P(4, 10, true, FuA(0x65, false, true, {4})), 0}},
       {Annex({{0x65, 1, 2}, {0x65, 3, 4}})},
       {0}},
      {"SEI FU end with the marker does not end the frame",
       {{P(1, 10, false, FuA(0x06, true, false, {5})), 526}, {P(2, 10, true, FuA(0x06, false, true, {0x80})), 526},
        {P(3, 10, true, kSlice), 0}},
       {Annex({{0x06, 5, 0x80}, kSlice})},
       {1}},
      {"a new timestamp ends a frame whose marker was lost",
       {{P(1, 10, false, kIdr), 526}, {P(2, 20, false, kSlice), 0}, {P(3, 20, true, kSlice), 0}},
       {Annex({kIdr}), Annex({kSlice, kSlice})},
       {0, 1}},
      {"a one-packet frame behind a timestamp change is handed out too",
       {{P(1, 10, false, kIdr), 526}, {P(2, 20, true, kSlice), 0}},
       {Annex({kIdr}), Annex({kSlice})},
       {0, 1}},
      {"wrap from 65535 to 0 is in order",
       {{P(65534, 10, false, kIdr), 526}, {P(65535, 10, false, kIdr), 526}, {P(0, 10, true, kIdr), 0}},
       {Annex({kIdr, kIdr, kIdr})},
       {0}},
      {"a gap drops the broken frame and keeps the packet that starts the next",
       {{P(1, 10, false, FuA(0x65, true, false, {1})), 526}, {P(3, 10, true, FuA(0x65, false, true, {2})), 525},
        {P(4, 20, true, kSlice), 0}},
       {Annex({kSlice})},
       {1}},
      {"after a gap FU middle and end fragments are refused until a start",
       {{P(1, 10, true, kSlice), 0}, {P(3, 20, false, FuA(0x41, false, false, {1})), 525},
        {P(4, 20, true, FuA(0x41, false, true, {2})), 525}, {P(5, 30, false, FuA(0x41, true, false, {3})), 526},
        {P(6, 30, true, FuA(0x41, false, true, {4})), 0}},
       {Annex({kSlice}), Annex({{0x41, 3, 4}})},
       {1, 1}},
      {"65534 followed by 0 is a gap",
       {{P(65534, 10, false, kSlice), 526}, {P(0, 20, false, kSlice), 525}, {P(1, 20, true, kSlice), 0}},
       {Annex({kSlice, kSlice})},
       {1}},
      {"a filler NAL is refused without a false gap",
       {{P(1, 10, false, kIdr), 526}, {P(2, 10, false, {0x0C, 0xFF, 0xFF}), RTP_ERR_NAL_REFUSED},
        {P(3, 10, true, kIdr), 0}},
       {Annex({kIdr, kIdr})},
       {0}},
      // Senders that copy a raw stream give every packet the same timestamp.
      {"same timestamps: the drop ends at the broken frame's marker",
       {{P(1, 0, false, FuA(0x41, true, false, {0x9A})), 526}, {P(3, 0, false, FuA(0x41, false, false, {2})), 525},
        {P(4, 0, true, FuA(0x41, false, true, {3})), 525}, {P(5, 0, true, kSlice), 0}},
       {Annex({kSlice})},
       {1}},
      {"same timestamps, marker lost: the next picture's first slice ends the drop",
       {{P(1, 0, false, kSlice), 526}, {P(3, 0, false, FuA(0x41, true, false, {0x9A})), 525},
        {P(4, 0, true, FuA(0x41, false, true, {5})), 0}},
       {Annex({{0x41, 0x9A, 5}})},
       {1}},
      {"same timestamps, a key frame's first packet lost: its other slices are dropped up to the next key frame",
       {{P(1, 0, true, kSlice), 0}, {P(3, 0, false, Bytes{0x65, 0x40}), 525}, {P(4, 0, true, Bytes{0x65, 0x20}), 525},
        {P(5, 0, false, kSlice), 526}, {P(6, 0, true, Bytes{0x41, 0x20}), 0},
        {P(7, 0, false, kSps), 526}, {P(8, 0, false, kPps), 526}, {P(9, 0, true, kIdr), 0}},
       {Annex({kSlice}), Annex({kSlice, {0x41, 0x20}}), Annex({kSps, kPps, kIdr})},
       {1, 1, 0}},
      {"after a gap a later slice of the broken picture does not end the drop",
       {{P(1, 10, false, kSlice), 526}, {P(3, 10, false, Bytes{0x41, 0x40}), 525}, {P(4, 20, true, kSlice), 0}},
       {Annex({kSlice})},
       {1}},
      {"parameter sets on a timestamp of their own join the picture that follows",
       {{P(1, 10, true, kSps), 526}, {P(2, 11, true, kPps), 526}, {P(3, 20, true, kIdr), 0}},
       {Annex({kSps, kPps, kIdr})},
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, since the last sequence number and a drop in progress would
    // otherwise carry over and make the next case start with a gap.
    Depacketiser d;
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(d.Feed(Packet(c.steps[i].pkt)), c.steps[i].result) << "packet " << i;
    // Must stop the test on a mismatch, because the loop below indexes both lists and the types
    // with the same number.
    ASSERT_EQ(d.frames.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(d.frames[i].data, c.frames[i]) << "frame " << i;
      EXPECT_EQ(d.frames[i].frameType, c.types[i]) << "frame " << i;
      EXPECT_EQ(d.frames[i].mediaType, PLAYER_PT_H264);
    }
  }
}

// Checks the queue behind a stream record. It calls RTP_UnpacketRtpData itself because Feed
// collects finished frames as they come, and here they have to stay where they are.
TEST(RtpH264, FramesNotTakenAreKept) {
  Depacketiser d;
  RTP_STREAM_INFO_S* done = nullptr;
  auto feed = [&](uint16_t seq, uint32_t ts, const Bytes& nal) {
    // The braces fill PacketSpec by position: payload type, sequence number, timestamp, marker,
    // payload, CSRC count, extension, padding. A field added in the middle of the struct would
    // shift all such calls in this file.
    Bytes pkt = Packet({96, seq, ts, true, nal, 0, {}, 0});
    return RTP_UnpacketRtpData(pkt.data(), uint32_t(pkt.size()), nullptr, nullptr, &d.video, &d.audio, &done);
  };
  ASSERT_EQ(feed(1, 10, kIdr), 0u);
  ASSERT_EQ(feed(2, 20, kSlice), 0u);  // the caller did not take the first frame
  // The unpacker reports through this pointer which of the two records, video or audio, has a
  // frame to hand out.
  ASSERT_EQ(done, &d.video);
  // The second frame is complete by now, yet buffer, length, timestamp and type still describe the
  // first. They change only when the caller takes it.
  EXPECT_EQ(Bytes(d.videoBuf.data(), d.videoBuf.data() + d.video.ulFrameLen), Annex({kIdr}));
  EXPECT_EQ(d.video.ulTimeStamp, 10u);
  EXPECT_EQ(d.video.lFrameType, 0);
  // Taking a frame moves the next waiting one into the same record, so what the caller read before
  // is overwritten. The first call brings up the slice with timestamp 20, and the second finds
  // nothing more and returns 526.
  ASSERT_EQ(RTP_TakeFrame(&d.video), 0u);
  EXPECT_EQ(Bytes(d.videoBuf.data(), d.videoBuf.data() + d.video.ulFrameLen), Annex({kSlice}));
  EXPECT_EQ(d.video.ulTimeStamp, 20u);
  EXPECT_EQ(RTP_TakeFrame(&d.video), 526u);
  // Starts from an empty record and fills it to the limit with timestamps 30, 40 and so on.
  // Sequence number 9 below follows on without a gap when RTP_READY_MAX is 6, so the two have to
  // change together.
  for (uint16_t seq = 3; seq < 3 + RTP_READY_MAX; ++seq) ASSERT_EQ(feed(seq, seq * 10, kSlice), 0u);
  EXPECT_EQ(feed(9, 90, kSlice), RTP_ERR_NOT_TAKEN);  // a full record loses the newest, and says so
  // The front of the queue is untouched by the refusal: the oldest frame, sequence number 3 with
  // timestamp 30, is still the one on show.
  EXPECT_EQ(d.video.ulTimeStamp, 30u);
}

// Sends the parameter sets in an aggregation packet and the slice in two fragments, once per slice
// type. All must come out as one frame whose type follows from the slice, not from the parameter
// sets before it.
TEST(RtpH265, ApFuAndKeyPictures) {
  // H.265 keeps the type in bits 1 to 6 of the first header byte: 0x40 >> 1 = 32 (VPS), 0x42 >> 1
  // = 33 (SPS) and 0x44 >> 1 = 34 (PPS).
  const Bytes vps = {0x40, 0x01, 0x0C}, sps = {0x42, 0x01, 0x01}, pps = {0x44, 0x01, 0xC1};
  struct Case {
    const char* name;
    uint8_t sliceType;
    // Expected type of the frame: the IDR types and CRA count as key frames (0), the trailing
    // pictures do not (1).
    int32_t frameType;
  } cases[] = {{"IDR_W_RADL", 19, 0}, {"IDR_N_LP", 20, 0}, {"CRA", 21, 0}, {"TRAIL_R", 1, 1}, {"TRAIL_N", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Depacketiser d;
    PacketSpec ap;
    ap.pt = 108;
    ap.payload = Cat({{0x60, 0x01}, Sized(vps), Sized(sps), Sized(pps)});  // type 48
    ap.marker = true;                                                      // no slice inside: not an end
    EXPECT_EQ(d.Feed(Packet(ap)), 526u);
    // The copy keeps payload type 108 and the timestamp of the aggregate, so the fragments belong
    // to the same frame.
    PacketSpec fu = ap;
    // First byte of the slice's rebuilt two-byte header. Type 19 gives 0x26, so the fragments 62
    // 01 93 AA and 62 01 53 BB must join to 26 01 AA BB.
    uint8_t h0 = uint8_t(c.sliceType << 1);
    fu.seq = 2;
    fu.marker = false;
    // The payload header says type 49, and the real type sits in the low six bits of the third
    // byte, next to start (0x80) and end (0x40).
    fu.payload = {uint8_t(49 << 1), 0x01, uint8_t(0x80 | c.sliceType), 0xAA};
    EXPECT_EQ(d.Feed(Packet(fu)), 526u);
    fu.seq = 3;
    fu.marker = true;
    fu.payload = {uint8_t(49 << 1), 0x01, uint8_t(0x40 | c.sliceType), 0xBB};
    EXPECT_EQ(d.Feed(Packet(fu)), 0u);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].data, Annex({vps, sps, pps, {h0, 0x01, 0xAA, 0xBB}}));
    EXPECT_EQ(d.frames[0].frameType, c.frameType);
  }
}

// Builds a header extension: profile, length in 32-bit words without these four bytes, then the
// body padded with zeros to a whole word. A body of 12 bytes gives length 3, one of 13 would give
// 4. Only the low length byte is written, so the body may hold at most 255 words, and the 256-word
// case below is laid out by hand.
Bytes Ext(uint16_t profile, std::initializer_list<uint8_t> body) {
  Bytes e = {uint8_t(profile >> 8), uint8_t(profile), 0, uint8_t((body.size() + 3) / 4)};
  e.insert(e.end(), body.begin(), body.end());
  e.resize(4 + (body.size() + 3) / 4 * 4, 0);
  return e;
}

// Works through the parts around the payload: extension, CSRC list, padding and sizes that do not
// fit the packet. Wrong lengths must not move the start of the payload or give a false end of
// playback.
TEST(RtpHeader, LengthsExtensionAndPadding) {
  {
    SCOPED_TRACE("0xABAC extension: play time and end of playback");
    Depacketiser d;
    PacketSpec p;
    p.marker = true;
    p.payload = kIdr;
    // The first word is the play time in big-endian order, here 0x1234. The 0x10 at byte 8 of the
    // body is what sets lPlayEnd.
    p.ext = Ext(0xABAC, {0, 0, 0x12, 0x34, 0, 0, 0, 0, 0x10, 0, 0, 0});
    EXPECT_EQ(d.Feed(Packet(p)), 0u);
    EXPECT_EQ(d.video.ulPlayTime, 0x1234u);
    EXPECT_EQ(d.video.lPlayEnd, 1);
    EXPECT_EQ(d.frames.at(0).data, Annex({kIdr}));
  }
  {
    SCOPED_TRACE("a header-only packet still carries the end of playback");
    Depacketiser d;
    PacketSpec p;
    // With no payload there is no frame, hence 526, but the fields of the record must be updated
    // all the same.
    p.ext = Ext(0xABAC, {0, 0, 0, 9, 0, 0, 0, 0, 0x10, 0, 0, 0});
    EXPECT_EQ(d.Feed(Packet(p)), 526u);
    EXPECT_EQ(d.video.ulPlayTime, 9u);
    EXPECT_EQ(d.video.lPlayEnd, 1);
  }
  {
    SCOPED_TRACE("an extension longer than 255 words and 15 CSRCs are skipped in full");
    Depacketiser d;
    PacketSpec p;
    p.marker = true;
    p.csrc = 15;
    p.payload = kIdr;
    // A reader that used only the low length byte would see 0 words and start the payload inside
    // the extension. Read in full, the payload starts at 12 + 15 * 4 + 4 + 256 * 4 = 1100.
    p.ext = {0x12, 0x34, 0x01, 0x00};  // 256 words
    p.ext.resize(4 + 256 * 4, 0x65);   // bytes that would pass for a NAL header
    EXPECT_EQ(d.Feed(Packet(p)), 0u);
    EXPECT_EQ(d.frames.at(0).data, Annex({kIdr}));
  }
  {
    SCOPED_TRACE("an extension running past the packet");
    Depacketiser d;
    PacketSpec p;
    p.marker = true;
    // Declares 16 words, 64 bytes, while only the four bytes of kIdr follow. The packet yields no
    // frame although it has the marker.
    p.ext = {0xAB, 0xAC, 0x00, 0x10};
    p.payload = kIdr;
    EXPECT_EQ(d.Feed(Packet(p)), 526u);
    EXPECT_EQ(d.video.lPlayEnd, 0);
  }
  struct Pad {
    const char* name;
    uint8_t last;
    // Length of the NAL unit that should be left, without its start code.
    size_t expectLen;
  } pads[] = {{"padding of 3", 3, 4}, {"padding byte 0", 0, 7}, {"padding not below the length", 200, 7}};
  for (const auto& c : pads) {
    SCOPED_TRACE(c.name);
    Depacketiser d;
    // The payload has six bytes and the padding count is appended as a seventh. A count of 3
    // removes 9, 9 and the count itself, which leaves 41 01 02 03. Counts of 0 and 200 cannot be
    // right, so nothing is cut and all seven bytes stay.
    Bytes pkt = Packet({96, 1, 10, true, {0x41, 1, 2, 3, 9, 9}, 0, {}, 0});
    // The padding bit is set by hand, because the pad field of PacketSpec would always write a
    // count that matches the padding.
    pkt[0] |= 0x20;
    pkt.push_back(c.last);
    EXPECT_EQ(d.Feed(pkt), 0u);
    // The added 4 is the start code that the depacketiser puts before the unit.
    EXPECT_EQ(d.frames.at(0).data.size(), 4 + c.expectLen);
  }
  Depacketiser d;
  // Four bytes cannot hold the 12-byte header, so this counts as a packet without a frame rather
  // than as a refused payload type.
  EXPECT_EQ(d.Feed({0x80, 0x60, 0, 1}), 526u);
  EXPECT_EQ(d.Feed(Packet({5, 1, 10, true, {1}, 0, {}, 0})), 524u);  // payload 5 is refused
  EXPECT_EQ(RTP_UnpacketRtpData(nullptr, 0, nullptr, nullptr, &d.video, &d.audio, nullptr), RTP_ERR_NULL_INPUT);
}

// RTP carries JPEG without its headers, so the depacketiser has to write them from the few bytes
// in front of each fragment. The expected pictures are built with the same MakeQuantTables and
// MakeHeaders, so this test covers the choice of their arguments and the joining of scan data, not
// the header bytes themselves.
TEST(RtpJpeg, HeaderRebuiltOnTheFirstFragment) {
  // The eight bytes of the main JPEG header: type-specific, 24-bit offset into the scan data,
  // type, Q, then width and height in units of 8 pixels. 40 and 30 stand for 320 by 240.
  auto main = [](uint32_t off, uint8_t type, uint8_t q) {
    return Bytes{0, uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), type, q, 40, 30};
  };
  uint8_t lum[64], chr[64], hdr[JPEG_HEADER_MAX];
  {
    SCOPED_TRACE("Q below 128: tables from Q + 1");
    Depacketiser d;
    EXPECT_EQ(d.Feed(Packet({26, 1, 10, false, Cat({main(0, 1, 60), {1, 2, 3}}), 0, {}, 0})), 526u);
    // Offset 3 is the number of scan bytes already sent. The closing FF D9 is part of the scan
    // data here and must appear once in the result.
    EXPECT_EQ(d.Feed(Packet({26, 2, 10, true, Cat({main(3, 1, 60), {4, 0xFF, 0xD9}}), 0, {}, 0})), 0u);
    // The packets carry Q = 60, and the tables expected are those for 61.
    MakeQuantTables(61, lum, chr);
    uint32_t n = MakeHeaders(hdr, 1, 320, 240, lum, chr, 0);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].data, Cat({Bytes(hdr, hdr + n), {1, 2, 3, 4, 0xFF, 0xD9}}));
    EXPECT_EQ(d.frames[0].frameType, 0);
  }
  {
    SCOPED_TRACE("in-band tables and a restart interval (type 64)");
    Depacketiser d;
    // The first 64 bytes are the luminance table, the last 64 the chrominance one. The values all
    // differ, so swapped or shifted tables would show.
    Bytes tables(128);
    for (int i = 0; i < 128; ++i) tables[i] = uint8_t(i + 1);
    // Type 64 puts a four-byte restart header behind the main one, here with interval 8. Q = 255
    // announces tables in the packet: a four-byte header ending in the length 128, then the
    // tables. The two bytes left over are the scan, and no end marker is added to them.
    Bytes payload = Cat({main(0, 64, 255), {0, 8, 0xFF, 0xFF}, {0, 0, 0, 128}, tables, {7, 7}});
    EXPECT_EQ(d.Feed(Packet({26, 1, 10, true, payload, 0, {}, 0})), 0u);
    uint32_t n = MakeHeaders(hdr, 64, 320, 240, tables.data(), tables.data() + 64, 8);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].data, Cat({Bytes(hdr, hdr + n), {7, 7}}));
  }
  {
    SCOPED_TRACE("a picture whose first fragment was lost is dropped");
    Depacketiser d;
    // An offset of 900 on the first packet seen means that the start of the picture, needed for
    // the headers, never came. The marker must not turn the rest into a frame.
    EXPECT_EQ(d.Feed(Packet({26, 1, 10, true, Cat({main(900, 1, 60), {1, 2}}), 0, {}, 0})), 525u);
    EXPECT_TRUE(d.frames.empty());
  }
  {
    SCOPED_TRACE("one in-band table serves both");
    Depacketiser d;
    // A length of 64 covers one table, so the same pointer is expected for luminance and
    // chrominance.
    Bytes table(64, 9);
    EXPECT_EQ(d.Feed(Packet({26, 1, 10, true, Cat({main(0, 1, 255), {0, 0, 0, 64}, table, {5}}), 0, {}, 0})), 0u);
    uint32_t n = MakeHeaders(hdr, 1, 320, 240, table.data(), table.data(), 0);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].data, Cat({Bytes(hdr, hdr + n), {5}}));
  }
  {
    SCOPED_TRACE("in-band tables shorter than one table, or past the packet");
    Depacketiser d;
    // Here 64 bytes are present but the length field says 32, less than one table. In the next
    // packet it says 128 with only 100 bytes behind it. Neither may produce a picture.
    EXPECT_EQ(d.Feed(Packet({26, 1, 10, true, Cat({main(0, 1, 255), {0, 0, 0, 32}, Bytes(64)}), 0, {}, 0})), 526u);
    EXPECT_EQ(d.Feed(Packet({26, 2, 20, true, Cat({main(0, 1, 255), {0, 0, 0, 128}, Bytes(100)}), 0, {}, 0})),
              526u);
    EXPECT_TRUE(d.frames.empty());
  }
}

// Builds the payload of an AAC packet: the total length of the AU headers in bits, a 16-bit header
// per unit, then the units themselves. A header has 13 bits of size and 3 zero bits of index: 300
// bytes give 09 60, and 0x0960 >> 3 is 300 again. The bit count goes into one byte, so at most 15
// units fit, each below 8192 bytes.
Bytes AuSection(std::initializer_list<Bytes> units) {
  Bytes hdr = {0, uint8_t(units.size() * 16)};
  Bytes data;
  for (const auto& u : units) {
    hdr.push_back(uint8_t(u.size() >> 5));
    hdr.push_back(uint8_t(u.size() << 3));
    data.insert(data.end(), u.begin(), u.end());
  }
  return Cat({hdr, data});
}

// Covers the payload types that yield audio frames, and the packets with payload 50 whose content
// is also copied into the audio record. Most of them set no marker, since an audio packet is
// complete by itself.
TEST(RtpAudio, AacG711AndSideChannel) {
  {
    SCOPED_TRACE("AAC without configuration: object type 1, 8 kHz, two channels");
    Depacketiser d;
    EXPECT_EQ(d.Feed(Packet({104, 1, 10, false, AuSection({{0x21, 0x10, 0x05}}), 0, {}, 0})), 0u);
    ASSERT_EQ(d.frames.size(), 1u);
    // The first seven bytes are the ADTS header made for the unit. 2C 80 holds profile 0 (object
    // type minus one), rate index 11 and two channels. The length in 80 01 5F is 1 << 3 | 0x5F >>
    // 5 = 10, header included.
    EXPECT_EQ(d.frames[0].data, (Bytes{0xFF, 0xF9, 0x2C, 0x80, 0x01, 0x5F, 0xFC, 0x21, 0x10, 0x05}));
    EXPECT_EQ(d.frames[0].frameType, 5);
    // The defaults are also written back to the caller's configuration: object type, rate index,
    // channels.
    EXPECT_EQ(d.aac[0], 1);
    EXPECT_EQ(d.aac[1], 11);
    EXPECT_EQ(d.aac[2], 2);
  }
  {
    SCOPED_TRACE("several access units in one packet become one frame each");
    Depacketiser d;
    d.aac[0] = 2, d.aac[1] = 4, d.aac[2] = 1;
    // The sizes 300 and 700 need more than eight bits, so both bytes of the AU header count. The
    // different fill values show a unit cut at the wrong place.
    Bytes a(300, 0xA1), b(5, 0xB2), c(700, 0xC3);
    EXPECT_EQ(d.Feed(Packet({104, 1, 10, false, AuSection({a, b, c}), 0, {}, 0})), 0u);
    ASSERT_EQ(d.frames.size(), 3u);
    const Bytes* units[] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      // Skips the seven-byte ADTS header that each unit gets.
      EXPECT_EQ(Bytes(d.frames[i].data.begin() + 7, d.frames[i].data.end()), *units[i]) << i;
      // The 13-bit ADTS length spans three bytes and covers header and unit, so it must equal the
      // size of the whole frame: 307, 12 and 707.
      uint32_t adtsLen = uint32_t(d.frames[i].data[3] & 3) << 11 | d.frames[i].data[4] << 3 | d.frames[i].data[5] >> 5;
      EXPECT_EQ(adtsLen, d.frames[i].data.size()) << i;
      EXPECT_EQ(d.frames[i].data[2], 0x50);  // LC, 44.1 kHz, mono
      EXPECT_EQ(d.frames[i].ts, 10u);
    }
  }
  {
    SCOPED_TRACE("an AU size beyond the packet");
    Depacketiser d;
    Bytes bad = AuSection({Bytes(20, 1)});
    // The header still says 20 bytes while 15 are left, so the unit is refused as a whole.
    bad.resize(bad.size() - 5);
    EXPECT_EQ(d.Feed(Packet({104, 1, 10, false, bad, 0, {}, 0})), RTP_ERR_FRAME_BUF);
    EXPECT_TRUE(d.frames.empty());
  }
  {
    SCOPED_TRACE("payload 120 carries ADTS and updates the configuration");
    Depacketiser d;
    // 0x50 holds profile 1 and rate index 4, which become object type 2 and index 4 in the
    // configuration. The top bits of 0x80 give two channels. The frame itself stays as sent,
    // without a second header.
    Bytes adts = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC, 0x99};
    EXPECT_EQ(d.Feed(Packet({120, 1, 10, false, adts, 0, {}, 0})), 0u);
    EXPECT_EQ(d.frames.at(0).data, adts);
    EXPECT_EQ(d.aac[0], 2);
    EXPECT_EQ(d.aac[1], 4);
    EXPECT_EQ(d.aac[2], 2);
  }
  {
    SCOPED_TRACE("G.711 with a map notes the clock rate in its first entry");
    Depacketiser d;
    d.useMap = true;
    // The entry describes payload 97, yet G.711 packets write their clock rate into it. The MP2
    // packet further down shows that its mapping still works afterwards.
    d.map[0] = {97, PLAYER_PT_MP2, 0, 0};
    EXPECT_EQ(d.Feed(Packet({8, 1, 10, false, {0xD5, 0xD5}, 0, {}, 0})), 0u);
    EXPECT_EQ(d.frames.at(0).mediaType, PLAYER_PT_G711A);
    EXPECT_EQ(d.map[0].ulClockRate, 8000u);
    EXPECT_EQ(d.map[0].ulSampleIndex, 11u);
    // Payload 127 is 16 kHz G.711, so the rate noted for payload 8 is replaced: the entry holds
    // the rate of the latest such packet.
    EXPECT_EQ(d.Feed(Packet({127, 2, 20, false, {0xFF}, 0, {}, 0})), 0u);
    EXPECT_EQ(d.map[0].ulClockRate, 16000u);
    // The four leading bytes are the MPEG audio header of the RTP format. They stay in the frame,
    // which is why the MP2 sender cases skip four bytes before comparing.
    EXPECT_EQ(d.Feed(Packet({97, 3, 30, false, {0, 0, 0, 0, 0xFF, 0xFD}, 0, {}, 0})), 0u);
    EXPECT_EQ(d.frames.at(2).mediaType, PLAYER_PT_MP2);
    EXPECT_EQ(d.frames.at(2).data, (Bytes{0, 0, 0, 0, 0xFF, 0xFD}));
  }
  struct Side {
    const char* name;
    // Length that the packet claims, which may differ from the bytes really there. The record is
    // filled only if the claim is large enough and the body is not cut short.
    uint16_t declared;
    size_t present;
    bool filled;
  } sides[] = {{"declared 399 with the whole body", 399, 404, true},
               {"declared 398", 398, 404, false},
               {"declared 412 but cut short", 412, 300, false}};
  for (const auto& c : sides) {
    SCOPED_TRACE(c.name);
    Depacketiser d;
    Bytes body(c.present);
    // Each byte holds its own index modulo 256, so the checks below can tell which position was
    // copied where.
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i);
    Bytes payload = Cat({{21, uint8_t(c.declared >> 8), uint8_t(c.declared)}, body});
    EXPECT_EQ(d.Feed(Packet({50, 1, 10, true, payload, 0, {}, 0})), 0u);
    EXPECT_EQ(d.frames.at(0).data, payload);  // passed on whole either way
    EXPECT_EQ(d.frames.at(0).mediaType, PLAYER_PT_SIDE);
    uint16_t first;
    // The copy goes through memcpy because the field lies in a byte array. The body starts 00 01
    // and the value read must be 1, so the depacketiser turns big-endian fields into host order.
    std::memcpy(&first, d.audio.aucDrawInfo + 8, 2);
    EXPECT_EQ(first, c.filled ? 0x0001 : 0);
    EXPECT_EQ(d.audio.aucDrawInfo[16], c.filled ? 8 : 0);
    // The body lands at offset 8 of aucDrawInfo, so its last byte, index 403, ends up at 411. The
    // expected value is 403 modulo 256, that is 147.
    EXPECT_EQ(d.audio.aucDrawInfo[411], c.filled ? uint8_t(403) : 0);
  }
}

// The marker counts as a frame end only on a video payload. On the audio packet the same bit must
// be ignored, and a buffer too short for a header is no frame end either.
TEST(RtpFrameEnd, VideoMarkerOnly) {
  Bytes video = Packet({96, 1, 10, true, kSlice, 0, {}, 0});
  Bytes audio = Packet({0, 1, 10, true, {1}, 0, {}, 0});
  EXPECT_EQ(RTP_IsVideoFrameEnd(video.data(), uint32_t(video.size()), nullptr), 1u);
  EXPECT_EQ(RTP_IsVideoFrameEnd(audio.data(), uint32_t(audio.size()), nullptr), 0u);
  video[1] &= 0x7F;
  EXPECT_EQ(RTP_IsVideoFrameEnd(video.data(), uint32_t(video.size()), nullptr), 0u);
  EXPECT_EQ(RTP_IsVideoFrameEnd(video.data(), 3, nullptr), 0u);
}

// Looks up a unit by type in an Annex-B stream. The result starts one byte behind the start of the
// unit: for H.264 that skips the whole header, for H.265 only the first of its two bytes, so the
// VPS result begins with 1. The search ends at slice data, which is why the H.265 parameter set
// behind the slice is not found.
TEST(RtpFindDataByNAL, Table) {
  Bytes h264 = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4};
  Bytes h265 = {0, 0, 1, 0x40, 1, 5, 0, 0, 1, 0x26, 1, 6, 0, 0, 1, 0x42, 1};
  // The zero that leads a 4-byte start code is not the unit's.
  Bytes wide = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3};
  struct Case {
    const char* name;
    const Bytes* data;
    uint32_t codec, type, result;
    Bytes nal;
  } cases[] = {
      {"SPS", &h264, 3, 7, 0, {1, 2}},
      {"PPS", &h264, 3, 8, 0, {3}},
      {"SPS before a 4-byte code", &wide, 3, 7, 0, {1, 2}},
      {"IDR met first", &h264, 3, 1, RTP_ERR_IDR_FIRST, {}},
      {"VPS", &h265, 8, 32, 0, {1, 5}},
      {"slice met first", &h265, 8, 33, RTP_ERR_NAL_NOT_FOUND, {}},
      {"other codec", &h264, 4, 7, PLAYER_ERR_UNKNOWN_PAYLOAD, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* nal = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(RTP_FindDataByNAL(c.data->data(), uint32_t(c.data->size()), c.codec, c.type, &nal, &len), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Bytes(nal, nal + len), c.nal);
    }
  }
}

// ---------------------------------------------------------------- talk packetising

TEST(RtpTalk, PacketsOfAtMost1400Bytes) {
  // The data is cut into pieces of 1400 bytes and whatever is left: 3000 gives 1400, 1400 and 200.
  // The exact multiple 1400 must not leave an empty packet behind.
  struct Case {
    uint32_t dataLen;
    std::vector<uint32_t> packets;  // payload bytes per packet
  } cases[] = {{1400, {1400}}, {1401, {1400, 1}}, {3000, {1400, 1400, 200}}, {1, {1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataLen);
    Bytes data(c.dataLen);
    // The pattern repeats only every 256 bytes, and 1400 is no multiple of that, so a piece sent
    // twice or taken from the wrong place changes the joined data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    RTP_SEND_INFO_S info{};
    // Has to come before the fields are filled in, as it resets the media type. The numbering from
    // 0 checked below also rests on it.
    RTP_InitPacketInfo(&info);
    EXPECT_EQ(info.ulMediaType, PLAYER_PT_NONE);
    info.ulMediaType = PLAYER_PT_G711U;
    info.pucData = data.data();
    info.ulDataLen = c.dataLen;
    info.ulTimeStamp = 0x01020304;
    Bytes joined;
    // The same info goes into each call: it remembers how far the data has been sent and the next
    // sequence number. The caller repeats the call for as long as it gets PLAYER_ERR_TALK_MORE.
    for (size_t i = 0; i < c.packets.size(); ++i) {
      uint8_t out[1496];
      // Goes in as the room in the buffer and comes back as the packet length, so it must be set
      // again before each call.
      uint32_t len = sizeof out;
      bool last = i + 1 == c.packets.size();
      EXPECT_EQ(RTP_PacketRtpData(out, &len, &info), last ? 0u : uint32_t(PLAYER_ERR_TALK_MORE));
      ASSERT_EQ(len, 12 + c.packets[i]);
      EXPECT_EQ(out[0], 0x80);
      // G.711 mu-law is payload 0, so the byte holds nothing but the marker, which only the last
      // packet of the data carries.
      EXPECT_EQ(out[1], last ? 0x80 : 0x00);
      EXPECT_EQ(plat::LoadU16BE(out + 2), i);
      // All pieces keep the timestamp given by the caller; it does not advance with the bytes
      // sent.
      EXPECT_EQ(plat::LoadU32BE(out + 4), 0x01020304u);
      EXPECT_EQ(plat::LoadU32BE(out + 8), info.ulSsrc);
      joined.insert(joined.end(), out + 12, out + len);
    }
    EXPECT_EQ(joined, data);
  }
}

// The payload number and the ability to send are separate matters: H.264 has the number 105 here,
// yet the packetiser refuses it.
TEST(RtpTalk, PayloadNumbersAndRefusals) {
  struct Num {
    uint32_t type;
    // Only matters for G.711 in this table: 0 selects the static numbers 0 and 8, other values the
    // numbers 127 and 126. Types without a number give 524.
    int32_t rate;
    uint32_t payload;
  } nums[] = {{PLAYER_PT_G711U, 0, 0}, {PLAYER_PT_G711U, 1, 127}, {PLAYER_PT_G711A, 0, 8}, {PLAYER_PT_G711A, 6, 126},
              {PLAYER_PT_AAC, 0, 120},  {PLAYER_PT_H264, 0, 105},  {PLAYER_PT_JPEG, 0, 26}, {PLAYER_PT_SIDE, 0, 50},
              {PLAYER_PT_PCM, 0, 121},  {PLAYER_PT_H265, 0, 108},  {PLAYER_PT_MP2, 0, 524}, {PLAYER_PT_NONE, 0, 524}};
  for (const auto& n : nums) EXPECT_EQ(RTP_TypeToRtpPayload(n.type, n.rate), n.payload) << n.type;

  Bytes data(100, 1);
  RTP_SEND_INFO_S info{};
  RTP_InitPacketInfo(&info);
  info.pucData = data.data();
  info.ulDataLen = uint32_t(data.size());
  uint8_t out[1500];
  uint32_t len = sizeof out;
  info.ulMediaType = PLAYER_PT_H264;
  EXPECT_EQ(RTP_PacketRtpData(out, &len, &info), uint32_t(PLAYER_ERR_NOT_SUPPORT));
  info.ulMediaType = PLAYER_PT_MP2;
  EXPECT_EQ(RTP_PacketRtpData(out, &len, &info), uint32_t(PLAYER_ERR_UNKNOWN_STREAM));
  info.ulMediaType = PLAYER_PT_AAC;
  len = 50;  // a buffer too small for the packet is refused, not overrun
  // The packet would need 12 + 100 = 112 bytes.
  EXPECT_EQ(RTP_PacketRtpData(out, &len, &info), uint32_t(PLAYER_ERR_INVALID_PARAM));
  len = sizeof out;
  // This function takes info before the length, the other way round from RTP_PacketRtpData. The
  // refusal concerns the total of 100 bytes: the same amount is accepted in WebSocketWrap as the
  // remainder of a longer block.
  EXPECT_EQ(WEBSOCKET_PacketData(out, &info, &len), uint32_t(PLAYER_ERR_INVALID_ARG));  // 100 bytes
}

// Puts the RTP packet behind a four-byte WebSocket header: 0x82 for a complete binary message, 126
// for a 16-bit length, then that length. RTP offsets therefore move up by four, with the marker
// and payload type at out[5] and the data at out + 16.
TEST(RtpTalk, WebSocketWrap) {
  Bytes data(1500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  RTP_SEND_INFO_S info{};
  RTP_InitPacketInfo(&info);
  info.ulMediaType = PLAYER_PT_AAC;
  info.pucData = data.data();
  info.ulDataLen = uint32_t(data.size());
  uint8_t out[1500];
  uint32_t len = sizeof out;
  EXPECT_EQ(WEBSOCKET_PacketData(out, &info, &len), uint32_t(PLAYER_ERR_TALK_MORE));
  // The length returned is that of the RTP packet alone, 12 + 1400. The buffer holds four bytes
  // more, which a caller that sends it has to add.
  EXPECT_EQ(len, 1412u);
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 126);
  EXPECT_EQ(plat::LoadU16BE(out + 2), 1412);
  EXPECT_EQ(out[5], 120);  // no marker yet
  len = sizeof out;
  EXPECT_EQ(WEBSOCKET_PacketData(out, &info, &len), 0u);
  EXPECT_EQ(len, 112u);
  EXPECT_EQ(plat::LoadU16BE(out + 2), 112);  // the 16-bit length form for short packets too
  EXPECT_EQ(out[5], 0x80 | 120);
  EXPECT_EQ(Bytes(out + 16, out + 4 + len), Bytes(data.begin() + 1400, data.end()));
}

// ---------------------------------------------------------------- real senders

enum class Check { kVideoAu, kJpeg, kAac, kStream, kStreamAfter4 };

struct SenderCase {
  const char* name;
  std::string encode;  // makes ES (may be empty); ES stands for the file
  std::string send;    // PORT, ES, DIR, SR and FMT are filled in
  Check check;
  uint32_t codec;
  // When set, the payload number is looked up in the map and gives mapType. This serves senders
  // whose MP2 payload numbers, 97 and 14, come with a map entry of their own.
  uint8_t mapPayload;  // 0: no payload map
  uint32_t mapType;
  // Object type, rate index and channels given to the depacketiser before the first packet. Left
  // empty, its own defaults stay.
  Bytes aac;
};

// Returns the sender's pictures from whichever form it wrote: one file with all of them, or
// numbered files when the first is missing or empty.
std::vector<Bytes> JpegPictures(const MediaDir& dir, const std::string& es) {
  std::vector<Bytes> pics;
  Bytes all = ReadBytes(es);
  if (!all.empty()) {  // one file of concatenated pictures
    size_t start = 0;
    // A new picture is taken to start where an end marker is directly followed by a start marker:
    // FF D9 FF D8. The index points at the second pair and looks back two bytes, so it starts at
    // 2.
    for (size_t i = 2; i + 1 < all.size(); ++i)
      if (all[i] == 0xFF && all[i + 1] == 0xD8 && all[i - 2] == 0xFF && all[i - 1] == 0xD9) {
        pics.emplace_back(all.begin() + long(start), all.begin() + long(i));
        start = i;
      }
    // The last picture has no start marker behind it and is added here.
    pics.emplace_back(all.begin() + long(start), all.end());
    return pics;
  }
  for (int i = 0;; ++i) {  // one file per picture
    char name[32];
    snprintf(name, sizeof name, "pic%03d.jpg", i);
    Bytes p = ReadBytes(dir / name);
    // The first number without data ends the list, so the files have to be numbered from 0 without
    // holes.
    if (p.empty()) break;
    pics.push_back(p);
  }
  return pics;
}

// Scan data behind the SOS segment, without a closing EOI.
Bytes JpegScan(const Bytes& jpeg) {
  // Starts behind the two-byte start marker and hops from segment to segment. The segment length
  // counts its own two bytes but not the marker, so the next one is 2 + segLen further on.
  // Anything but 0xFF at such a place means this is no segment chain, and the result is empty.
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (jpeg[i] != 0xFF) return {};
    size_t segLen = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == 0xDA) {
      Bytes scan(jpeg.begin() + long(i + 2 + segLen), jpeg.end());
      // Senders differ in whether the end marker travels with the scan. Cutting it on both sides
      // makes the comparison independent of that.
      if (scan.size() >= 2 && scan[scan.size() - 2] == 0xFF && scan.back() == 0xD9) scan.resize(scan.size() - 2);
      return scan;
    }
    i += 2 + segLen;
  }
  return {};
}

// Compares pictures by their pixels, since rebuilt headers may differ from the encoder's and still
// decode alike. Each call overwrites the same file in the directory.
std::string DecodedMd5(const MediaDir& dir, const Bytes& jpeg) {
  std::string f = dir / "decode.jpg";
  WriteBytes(f, jpeg);
  return ShellOutput("djpeg -pnm " + f + " 2>/dev/null | md5sum");
}

// Raw access units of an ADTS file.
std::vector<Bytes> AdtsUnits(const Bytes& es) {
  std::vector<Bytes> units;
  for (size_t at = 0; at + 7 <= es.size();) {
    // The length field covers header and data. The header has seven bytes, or nine when the
    // protection bit is clear and a checksum follows.
    size_t len = size_t(es[at + 3] & 3) << 11 | size_t(es[at + 4]) << 3 | es[at + 5] >> 5;
    size_t hdr = (es[at + 1] & 1) ? 7 : 9;
    // Stops at a unit cut short at the end of the file. A length below the header size, zero
    // included, ends the loop too, which would otherwise not move on.
    if (len < hdr || at + len > es.size()) break;
    units.emplace_back(es.begin() + long(at + hdr), es.begin() + long(at + len));
    at += len;
  }
  return units;
}

// ffmpeg's RTP muxer never sends the audio units it still holds for its next packet when
// the input ends: the reference may run on by one packet's worth.
constexpr size_t kSenderTailUnits = 8;
constexpr size_t kSenderTailBytes = 1500;

// Compares by whatever survives the transport: whole access units for video, scan data and pixels
// for JPEG, single units for AAC, and the joined bytes for the other audio, whose packet borders
// have no counterpart in the file.
void CheckFrames(const SenderCase& c, const MediaDir& dir, const std::string& es, const Depacketiser& d) {
  switch (c.check) {
    case Check::kVideoAu: {
      std::vector<AccessUnit> aus = AccessUnits(es, c.codec);
      // A reference that came out nearly empty would make the comparisons below pass with nothing
      // checked.
      ASSERT_GT(aus.size(), 10u);
      ASSERT_EQ(d.frames.size(), aus.size());
      for (size_t i = 0; i < aus.size(); ++i) {
        // Access unit delimiters are left out, because they carry no picture data and need not
        // survive the sender.
        EXPECT_EQ(NalsWithoutAud(c.codec, d.frames[i].data), aus[i].nals) << "frame " << i;
        EXPECT_EQ(d.frames[i].frameType == 0, aus[i].key) << "frame " << i;
        EXPECT_EQ(d.frames[i].mediaType, c.codec);
      }
      break;
    }
    case Check::kJpeg: {
      std::vector<Bytes> pics = JpegPictures(dir, es);
      ASSERT_GE(pics.size(), 5u);
      ASSERT_EQ(d.frames.size(), pics.size());
      for (size_t i = 0; i < pics.size(); ++i) {
        EXPECT_EQ(JpegScan(d.frames[i].data), JpegScan(pics[i])) << "picture " << i;
        EXPECT_EQ(DecodedMd5(dir, d.frames[i].data), DecodedMd5(dir, pics[i])) << "picture " << i;
      }
      break;
    }
    case Check::kAac: {
      std::vector<Bytes> units = AdtsUnits(ReadBytes(es));
      ASSERT_GT(units.size(), 20u);
      // Fewer frames than units is allowed, for the tail that the sender keeps, but never more.
      // This also keeps the index into units in range.
      ASSERT_LE(d.frames.size(), units.size());
      EXPECT_LE(units.size() - d.frames.size(), kSenderTailUnits);
      for (size_t i = 0; i < d.frames.size(); ++i) {
        EXPECT_EQ(Bytes(d.frames[i].data.begin() + 7, d.frames[i].data.end()), units[i]) << "unit " << i;
        EXPECT_EQ(d.frames[i].data[2], 0x50) << "LC at 44.1 kHz";
      }
      break;
    }
    case Check::kStream:
    case Check::kStreamAfter4: {
      // The four bytes are the MPEG audio header in front of each MP2 payload, which the encoded
      // file does not have.
      size_t skip = c.check == Check::kStreamAfter4 ? 4 : 0;
      Bytes joined;
      for (const auto& f : d.frames) {
        ASSERT_GE(f.data.size(), skip);
        joined.insert(joined.end(), f.data.begin() + long(skip), f.data.end());
        EXPECT_EQ(f.mediaType, c.codec);
      }
      Bytes ref = ReadBytes(es);
      ASSERT_GT(ref.size(), 1000u);
      // std::equal reads as many bytes from ref as joined holds, so this has to be settled first.
      ASSERT_LE(joined.size(), ref.size());
      EXPECT_LE(ref.size() - joined.size(), kSenderTailBytes);
      EXPECT_TRUE(std::equal(joined.begin(), joined.end(), ref.begin()));
      break;
    }
  }
}

// Runs real senders against a local UDP port. The sending command also writes the encoded stream
// to a file, or sends a file made beforehand, so the received frames and the reference come from
// the same encoder run.
TEST(RtpSenders, FramesMatchTheEncodedStream) {
  const char* kGst = "gst-launch-1.0 -q ";
  // The tee gives one branch to the file and the other to the payloader. sync=true paces the
  // packets by the clock, so that the receiving socket is not flooded; -re does the same for
  // ffmpeg.
  const std::string gstH264 = std::string(kGst) +
      "videotestsrc num-buffers=40 ! video/x-raw,width=320,height=240,framerate=25/1 ! x264enc key-int-max=10 ! "
      "video/x-h264,stream-format=byte-stream ! tee name=t t. ! queue ! filesink location=ES t. ! queue ! "
      "rtph264pay pt=96 mtu=1000 ! udpsink host=127.0.0.1 port=PORT sync=true";
  const std::string gstH265 = std::string(kGst) +
      "videotestsrc num-buffers=40 ! video/x-raw,width=320,height=240,framerate=25/1 ! x265enc key-int-max=10 ! "
      "video/x-h265,stream-format=byte-stream ! tee name=t t. ! queue ! filesink location=ES t. ! queue ! "
      "rtph265pay pt=108 mtu=1000 ! udpsink host=127.0.0.1 port=PORT sync=true";
  // The file name pattern must match the one JpegPictures reads. FMT stays open here and is filled
  // with I420 or Y42B for the two subsampling cases.
  const std::string gstJpeg = std::string(kGst) +
      "videotestsrc num-buffers=8 ! video/x-raw,width=320,height=240,framerate=10/1,format=FMT ! jpegenc ! "
      "tee name=t t. ! queue ! multifilesink location=DIR/pic%03d.jpg t. ! queue ! rtpjpegpay pt=26 ! "
      "udpsink host=127.0.0.1 port=PORT sync=true";
  const std::string gstAac = std::string(kGst) +
      "audiotestsrc num-buffers=60 ! audio/x-raw,rate=44100,channels=1 ! avenc_aac ! tee name=t t. ! queue ! "
      "aacparse ! audio/mpeg,stream-format=adts ! filesink location=ES t. ! queue ! rtpmp4gpay pt=104 ! "
      "udpsink host=127.0.0.1 port=PORT sync=true";
  const std::string gstMp2 = std::string(kGst) +
      "audiotestsrc num-buffers=60 ! audio/x-raw,rate=44100,channels=1 ! avenc_mp2 ! tee name=t t. ! queue ! "
      "filesink location=ES t. ! queue ! rtpmpapay pt=14 ! udpsink host=127.0.0.1 port=PORT sync=true";
  const std::string gstPcmu = std::string(kGst) +
      "audiotestsrc num-buffers=60 ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! tee name=t t. ! queue ! "
      "filesink location=ES t. ! queue ! rtppcmupay pt=0 ! udpsink host=127.0.0.1 port=PORT sync=true";
  const std::string ffAudio = "ffmpeg -v error -re -f lavfi -i sine=frequency=440:sample_rate=SR -t 2 ";
  const SenderCase cases[] = {
      {"ffmpeg H.264, four slices a picture",
       "ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=25 -frames:v 40 -c:v libx264 -pix_fmt yuv420p "
       "-x264-params slices=4:keyint=10 -f h264 ES",
       "ffmpeg -v error -re -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT", Check::kVideoAu,
       PLAYER_PT_H264, 0, 0, {}},
      {"ffmpeg H.265, open GOP",
       "ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=25 -frames:v 40 -c:v libx265 -pix_fmt yuv420p "
       "-x265-params log-level=none:keyint=10 -f hevc ES",
       "ffmpeg -v error -re -i ES -c copy -f rtp -payload_type 108 rtp://127.0.0.1:PORT", Check::kVideoAu,
       PLAYER_PT_H265, 0, 0, {}},
      {"GStreamer H.264", "", gstH264, Check::kVideoAu, PLAYER_PT_H264, 0, 0, {}},
      {"GStreamer H.265", "", gstH265, Check::kVideoAu, PLAYER_PT_H265, 0, 0, {}},
      {"ffmpeg JPEG 4:2:0", "",
       "ffmpeg -v error -re -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 8 -c:v mjpeg -pix_fmt yuvj420p "
       "-huffman default -f tee -map 0:v '[f=rtp]rtp://127.0.0.1:PORT|[f=mjpeg]ES'",
       Check::kJpeg, PLAYER_PT_JPEG, 0, 0, {}},
      {"GStreamer JPEG 4:2:0", "", Fill(gstJpeg, "FMT", "I420"), Check::kJpeg, PLAYER_PT_JPEG, 0, 0, {}},
      {"GStreamer JPEG 4:2:2", "", Fill(gstJpeg, "FMT", "Y42B"), Check::kJpeg, PLAYER_PT_JPEG, 0, 0, {}},
      {"ffmpeg AAC, one unit a packet", "",
       (ffAudio + "-c:a aac -f tee -map 0:a '[f=rtp:payload_type=104]rtp://127.0.0.1:PORT|[f=adts]ES'"),
       Check::kAac, PLAYER_PT_AAC, 0, 0, {2, 4, 1}},
      {"ffmpeg AAC, several units a packet", "",
       (ffAudio + "-c:a aac -f tee -map 0:a '[f=rtp:payload_type=104:max_delay=200000]rtp://127.0.0.1:PORT|"
                  "[f=adts]ES'"),
       Check::kAac, PLAYER_PT_AAC, 0, 0, {2, 4, 1}},
      {"GStreamer AAC", "", gstAac, Check::kAac, PLAYER_PT_AAC, 0, 0, {2, 4, 1}},
      {"ffmpeg MP2 with a payload map", "",
       (ffAudio + "-c:a mp2 -f tee -map 0:a '[f=rtp:payload_type=97]rtp://127.0.0.1:PORT|[f=mp2]ES'"),
       Check::kStreamAfter4, PLAYER_PT_MP2, 97, PLAYER_PT_MP2, {}},
      {"GStreamer MP2 with a payload map", "", gstMp2, Check::kStreamAfter4, PLAYER_PT_MP2, 14,
       PLAYER_PT_MP2, {}},
      {"ffmpeg PCMU", "",
       (ffAudio + "-c:a pcm_mulaw -f tee -map 0:a '[f=rtp]rtp://127.0.0.1:PORT|[f=mulaw]ES'"),
       Check::kStream, PLAYER_PT_G711U, 0, 0, {}},
      {"ffmpeg PCMA", "",
       (ffAudio + "-c:a pcm_alaw -f tee -map 0:a '[f=rtp]rtp://127.0.0.1:PORT|[f=alaw]ES'"),
       Check::kStream, PLAYER_PT_G711A, 0, 0, {}},
      {"GStreamer PCMU", "", gstPcmu, Check::kStream, PLAYER_PT_G711U, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaDir dir;
    std::string es = dir / "es";
    // The G.711 payload types 0 and 8 stand for 8 kHz, so the source must run at that rate. The
    // AAC check expects 44.1 kHz.
    std::string sr = c.codec == PLAYER_PT_G711U || c.codec == PLAYER_PT_G711A ? "8000" : "44100";
    if (!c.encode.empty()) {
      ASSERT_EQ(RunCommand(Fill(c.encode, "ES", es)), 0);
    }
    // Comes before the command is filled in, because the port is known only once the collector
    // exists.
    UdpCollector udp;
    std::string send = Fill(c.send, {{"PORT", udp.Port()}, {"ES", es}, {"DIR", dir.Path()}, {"SR", sr}});
    // A failing sender says why: its error output is kept apart from the rest it prints.
    std::string errors = dir / "sender.err";
    bool sent = false;
    std::vector<Bytes> packets = udp.Collect(dir, "{ " + send + " 2>" + errors + "; }", &sent);
    Bytes said = ReadBytes(errors);
    ASSERT_TRUE(sent) << send << "\n" << std::string(said.begin(), said.end());
    ASSERT_FALSE(packets.empty());
    Depacketiser d;
    // Without it the ADTS headers would be written with the defaults, object type 1 at 8 kHz, and
    // the check for 0x50 would fail.
    std::copy(c.aac.begin(), c.aac.end(), d.aac);
    if (c.mapPayload) {
      d.useMap = true;
      d.map[0] = {c.mapPayload, c.mapType, 44100, 0};
      d.map[1] = {255, PLAYER_PT_NONE, 0, 0};
    }
    for (const auto& p : packets) d.Feed(p);
    // Separates packets lost on the way from errors in assembling them: nothing was left out on
    // purpose here.
    EXPECT_EQ(d.video.ulLostCount, 0u);
    CheckFrames(c, dir, es, d);
  }
}

}  // namespace

// ---------------------------------------------------------------- loss on real streams

namespace {

struct LossSender {
  const char* name;
  std::string encode;  // makes ES (may be empty)
  std::string send;    // PORT and ES are filled in
  uint32_t codec;
  bool timestampsAdvance;  // a sender copying a raw stream gives all packets one timestamp
};

struct LossCase {
  const char* name;
  // The packets to lose, given where each falls and which units are key frames.
  std::function<std::set<size_t>(const std::vector<rtpfix::PacketPlace>&, const std::vector<size_t>& keys)> lose;
};

// Index of the unit's first packet, or places.size() if it has none. That value is no valid index,
// so callers must ask for units that were really sent.
size_t FirstOf(const std::vector<rtpfix::PacketPlace>& places, size_t au) {
  for (size_t i = 0; i < places.size(); ++i)
    if (places[i].au == au) return i;
  return places.size();
}

size_t LastOf(const std::vector<rtpfix::PacketPlace>& places, size_t au) {
  size_t last = places.size();
  for (size_t i = 0; i < places.size(); ++i)
    if (places[i].au == au) last = i;
  return last;
}

// A packet that carries a parameter set first (alone, or at the head of an aggregate).
bool IsParameterSetPacket(uint32_t codec, const Bytes& p) {
  // Byte 16 is the last one looked at, hence the minimum of 17. The mask 0x1F covers the extension
  // bit and the CSRC count, either of which would move the payload away from offset 12.
  if (p.size() < 17 || (p[0] & 0x1F)) return false;  // these senders add no CSRC or extension
  bool h264 = codec == PLAYER_PT_H264;
  auto type = [&](size_t at) { return h264 ? p[at] & 0x1F : (p[at] >> 1) & 0x3F; };
  uint32_t t = type(12);
  // Looks at the first unit inside an aggregate. H.264 has one header byte and two length bytes,
  // so it sits at 12 + 3 = 15; H.265 has two header bytes, so 12 + 4 = 16.
  if (t == (h264 ? 24u : 48u)) t = type(h264 ? 15 : 16);
  return h264 ? t == 7 || t == 8 : t >= 32 && t <= 34;
}

// Frames before the broken unit are whole, and from the first key frame after the loss on
// the frames are the sender's units again; in between at most the units lost.
void CheckRecovery(const std::vector<AccessUnit>& aus, const Depacketiser& d, size_t brokenFrom, size_t brokenTo,
                   uint32_t codec) {
  // With 30 units, key frames at 0, 8, 16 and 24 and unit 10 broken, the search stops at 16. The
  // tail is then 14 units, and between 24 and 30 frames are accepted: 10 before the loss, 14
  // behind it and at most 6 in between.
  size_t key = brokenTo + 1;
  while (key < aus.size() && !aus[key].key) key++;
  ASSERT_LT(key, aus.size()) << "no key frame after the loss";
  size_t tail = aus.size() - key;
  // Has to hold before the next line, whose unsigned subtraction would otherwise wrap round.
  ASSERT_GE(d.frames.size(), brokenFrom + tail);
  EXPECT_LE(d.frames.size() - brokenFrom - tail, key - brokenFrom);
  for (size_t i = 0; i < brokenFrom; ++i) EXPECT_EQ(NalsWithoutAud(codec, d.frames[i].data), aus[i].nals) << i;
  for (size_t i = 0; i < tail; ++i) {
    // Counts from the end, because the number of frames between the loss and the key frame is not
    // fixed.
    const auto& f = d.frames[d.frames.size() - tail + i];
    EXPECT_EQ(NalsWithoutAud(codec, f.data), aus[key + i].nals) << "unit " << key + i;
    EXPECT_EQ(f.frameType == 0, aus[key + i].key) << "unit " << key + i;
  }
  EXPECT_GT(d.video.ulLostCount, 0u);
}

}  // namespace

// Captures each sender once and replays the packets several times: with chosen ones left out, with
// parameter sets moved to another timestamp, and without markers. Each replay gets its own
// depacketiser, and the captured packets stay unchanged.
TEST(RtpRealStreams, LossRecoversAtTheNextKeyFrameAndSenderHabitsKeepFrames) {
  const std::string testsrc = "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 30 ";
  const std::string gst =
      "gst-launch-1.0 -q videotestsrc num-buffers=30 pattern=ball ! "
      "video/x-raw,width=1920,height=1080,framerate=25/1 ! ";
  const LossSender senders[] = {
      {"ffmpeg H.264 1080p 4 Mbit/s, B-frames, copied from a raw stream",
       testsrc + "-c:v libx264 -preset veryfast -b:v 4M -bf 3 -g 8 -f h264 ES",
       "ffmpeg -v error -re -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT", PLAYER_PT_H264, false},
      {"ffmpeg H.265 1080p 8 Mbit/s, B-frames, copied from a raw stream",
       testsrc + "-c:v libx265 -preset ultrafast -b:v 8M -x265-params log-level=none:keyint=8:bframes=2 -f hevc ES",
       "ffmpeg -v error -re -i ES -c copy -f rtp -payload_type 108 rtp://127.0.0.1:PORT", PLAYER_PT_H265, false},
      {"GStreamer H.264 1080p 8 Mbit/s, B-frames", "",
       gst + "x264enc bitrate=8000 key-int-max=8 bframes=2 speed-preset=veryfast ! "
             "video/x-h264,stream-format=byte-stream ! tee name=t t. ! queue ! filesink location=ES t. ! queue ! "
             "rtph264pay pt=96 mtu=1400 ! udpsink host=127.0.0.1 port=PORT sync=true",
       PLAYER_PT_H264, true},
      {"GStreamer H.265 1080p 4 Mbit/s", "",
       gst + "x265enc bitrate=4000 key-int-max=8 speed-preset=ultrafast ! video/x-h265,stream-format=byte-stream ! "
             "tee name=t t. ! queue ! filesink location=ES t. ! queue ! rtph265pay pt=108 mtu=1400 ! "
             "udpsink host=127.0.0.1 port=PORT sync=true",
       PLAYER_PT_H265, true},
  };
  using Places = std::vector<rtpfix::PacketPlace>;
  using Keys = std::vector<size_t>;
  const LossCase cases[] = {
      {"one packet inside a picture",
       [](const Places& p, const Keys& k) {
         // Two units behind the second key frame, so that good frames come before the loss and a
         // further key frame after it.
         size_t a = k[1] + 2;
         // The middle packet, rounded up: for packets 100 to 105 it is 103. A picture of only one
         // packet loses that one.
         return std::set<size_t>{(FirstOf(p, a) + LastOf(p, a) + 1) / 2};
       }},
      {"a burst from the end of one picture into the key frame after it (at most 30 packets)",
       [](const Places& p, const Keys& k) {
         std::set<size_t> lose;
         // The last packet of the old picture goes first, so the number of packets up to the end
         // of the key frame is the key frame's own length. With 50 packets, 25 of them are lost
         // together with the one before; the rest still arrive.
         size_t from = LastOf(p, k[1] - 1), keyLen = LastOf(p, k[1]) - from;
         for (size_t i = from; i <= from + std::min<size_t>(30, keyLen / 2); ++i) lose.insert(i);
         return lose;
       }},
      {"the marker packet of a picture", [](const Places& p, const Keys& k) { return std::set<size_t>{LastOf(p, k[1] + 1)}; }},
      {"the first packet of a key frame", [](const Places& p, const Keys& k) { return std::set<size_t>{FirstOf(p, k[2])}; }},
  };
  for (const auto& s : senders) {
    SCOPED_TRACE(s.name);
    MediaDir dir;
    std::string es = dir / "es";
    if (!s.encode.empty()) {
      ASSERT_EQ(RunCommand(Fill(s.encode, "ES", es)), 0);
    }
    UdpCollector udp;
    bool sent = false;
    std::vector<Bytes> packets = udp.Collect(dir, Fill(s.send, {{"PORT", udp.Port()}, {"ES", es}}), &sent);
    ASSERT_TRUE(sent);
    std::vector<AccessUnit> aus = AccessUnits(es, s.codec);
    Keys keys;
    for (size_t i = 0; i < aus.size(); ++i)
      if (aus[i].key) keys.push_back(i);
    // The cases use key frames up to index 2, and recovery needs one more behind it.
    ASSERT_GE(keys.size(), 4u);
    Places places = rtpfix::Places(packets);
    // The loss cases find units in aus by the numbers counted from the packets, so the two counts
    // must agree before anything is left out on purpose.
    ASSERT_EQ(places.back().au + 1, aus.size()) << "the capture itself lost packets";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::set<size_t> lose = c.lose(places, keys);
      Depacketiser d;
      for (const auto& p : rtpfix::Relay(packets, lose)) d.Feed(p);
      // The set is ordered, so its first and last entries give the first and last broken unit.
      CheckRecovery(aus, d, places[*lose.begin()].au, places[*lose.rbegin()].au, s.codec);
    }
    {
      SCOPED_TRACE("parameter sets on a timestamp of their own");
      Depacketiser d;
      // Makes sure that the loop really changed something, as the checks below would also pass on
      // an untouched stream.
      size_t moved = 0;
      for (Bytes p : packets) {
        if (IsParameterSetPacket(s.codec, p)) {
          // One tick earlier than the picture is enough to make the timestamps differ. Unsigned
          // arithmetic lets 0 become 0xFFFFFFFF, which differs just as well.
          plat::StoreU32BE(p.data() + 4, plat::LoadU32BE(p.data() + 4) - 1);
          moved++;
        }
        d.Feed(p);
      }
      ASSERT_GT(moved, 0u);
      // The extra timestamp change must neither produce a frame of parameter sets alone nor split
      // them from their picture.
      ASSERT_EQ(d.frames.size(), aus.size());
      for (size_t i = 0; i < aus.size(); ++i) EXPECT_EQ(NalsWithoutAud(s.codec, d.frames[i].data), aus[i].nals) << i;
    }
    // Left out for senders with one timestamp throughout: with the markers gone as well, those
    // streams have no frame end to test.
    if (s.timestampsAdvance) {
      SCOPED_TRACE("a stream without markers: frames end at the next timestamp");
      Depacketiser d;
      for (Bytes p : packets) {
        p[1] &= 0x7F;
        d.Feed(p);
      }
      ASSERT_EQ(d.frames.size() + 1, aus.size());  // the last one waits for a timestamp that never comes
      for (size_t i = 0; i < d.frames.size(); ++i) EXPECT_EQ(NalsWithoutAud(s.codec, d.frames[i].data), aus[i].nals) << i;
    }
  }
}
