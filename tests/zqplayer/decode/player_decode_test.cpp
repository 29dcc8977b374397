#include "decode/player_decode.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/com_report.h"
#include "../log_capture.h"
#include "../fill.h"
#include "../media_tools.h"
#include "../../peers/sei_writer.h"
#include "../../peers/openssl_rsa.h"
#include "../../peers/stream_scrambler.h"
#include "iva_host.h"
#include "core/player_manager.h"
#include "display/player_render.h"
#include "platform/clock.h"
#include "platform/sound.h"

namespace {

// What the SEI record held when a frame reached the parsed-video callback.
struct SeiSeen {
  uint32_t flags;
  uint32_t rand;
  std::u16string pos;
  uint32_t posValue;
  Bytes keyM;
  uint16_t fisheye[3];
  uint8_t ucode;
  std::u16string posShown;  // the POS state's text
  bool key = false;          // a key frame, whose fisheye flag the fisheye detection takes
  bool operator==(const SeiSeen& o) const {
    return flags == o.flags && rand == o.rand && pos == o.pos && posValue == o.posValue && keyM == o.keyM &&
           std::equal(fisheye, fisheye + 3, o.fisheye) && ucode == o.ucode && posShown == o.posShown;
  }
};

std::ostream& operator<<(std::ostream& os, const SeiSeen& s) {
  return os << "flags 0x" << std::hex << s.flags << " rand 0x" << s.rand << std::dec << " pos " << s.posValue
            << " keyM " << s.keyM.size() << " fisheye " << s.fisheye[0] << " ucode " << int(s.ucode);
}

// What the port hands out: pictures (as MD5s), sound, run messages and the SEI of each frame.
struct Sink {
  std::mutex lock;
  std::vector<SeiSeen> sei;
  std::vector<std::pair<Bytes, Bytes>> iva;  // rules and results of each analytics call
  std::vector<std::string> pictures;
  std::vector<int16_t> sound;
  std::vector<uint32_t> rateCodes;
  std::vector<std::pair<uint32_t, std::string>> messages;  // code, text value

  static Sink& Get() {
    static Sink s;
    return s;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(lock);
    sei.clear();
    iva.clear();
    pictures.clear();
    sound.clear();
    rateCodes.clear();
    messages.clear();
  }
  static void Video(uint32_t, void* info, uintptr_t, uint32_t) {
    auto* v = static_cast<DECODE_VIDEO_FRAME_INFO_S*>(info);
    std::string md5 = PictureMd5(v->pucPlane, v->aulPitch, v->ulWidth, v->ulHeight);
    std::lock_guard<std::mutex> lk(Get().lock);
    Get().pictures.push_back(md5);
  }
  // Called on the decode thread right after the frame's SEI was parsed.
  static void Parsed(uint32_t port, void*, uintptr_t, uint32_t) {
    PLAYER_PORT_S* rec = Player_GetPort(port);
    const SEI_INFO_S& r = rec->stSeiInfo;
    SeiSeen seen{r.ulFlags, r.ulRand, r.pusPosText ? std::u16string(r.pusPosText) : std::u16string(), r.ulPosValue,
                 Bytes(r.aucKeyM, r.aucKeyM + r.ulKeyMLen),
                 {r.usFisheyeValue1, r.usFisheyeValue2, uint16_t(r.ulFisheyeValue3)}, r.ucUcode, {}, rec->lFrameType == 0};
    {
      std::lock_guard<std::mutex> pos(rec->oPosLock);
      if (rec->stPosData.pusText) seen.posShown = rec->stPosData.pusText;
    }
    std::lock_guard<std::mutex> lk(Get().lock);
    Get().sei.push_back(seen);
  }
  static void Iva(uint32_t, void*, uint8_t* rules, uint32_t rulesLen, void*, uint8_t* results, uint32_t resultsLen,
                  uintptr_t, uint32_t) {
    std::lock_guard<std::mutex> lk(Get().lock);
    Get().iva.emplace_back(Bytes(rules, rules + rulesLen), Bytes(results, results + resultsLen));
  }
  static void Audio(uint32_t, void* info, uintptr_t, uint32_t) {
    auto* a = static_cast<DECODE_AUDIO_FRAME_INFO_S*>(info);
    std::lock_guard<std::mutex> lk(Get().lock);
    size_t at = Get().sound.size();
    Get().sound.resize(at + a->ulLen / 2);
    std::memcpy(Get().sound.data() + at, a->pucPcm, a->ulLen / 2 * 2);
    Get().rateCodes.push_back(a->ulSampleRateCode);
  }
  static void RunMsg(uint32_t, void* body) {
    auto* b = static_cast<REPORT_MSG_BODY_S*>(body);
    std::lock_guard<std::mutex> lk(Get().lock);
    Get().messages.emplace_back(b->ulCode, reinterpret_cast<const char*>(b->aucValue));
  }
  size_t PictureCount() {
    std::lock_guard<std::mutex> lk(lock);
    return pictures.size();
  }
  // Forgets the messages with the code.
  void Clear(uint32_t code) {
    std::lock_guard<std::mutex> lk(lock);
    messages.erase(std::remove_if(messages.begin(), messages.end(), [&](auto& m) { return m.first == code; }),
                   messages.end());
  }
  size_t Count(uint32_t code) {
    std::lock_guard<std::mutex> lk(lock);
    size_t n = 0;
    for (auto& m : messages) n += m.first == code;
    return n;
  }
};


class DecodeThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ports whose sound is open play it; on a machine without a card into nothing.
    ASSERT_TRUE(plat::SndInit(plat::SndBackend::kNull));
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    ASSERT_EQ(Player_Startup(), 0u);
    static bool registered = Report_SetReportCallBack(&Sink::RunMsg) == 0;
    ASSERT_TRUE(registered);
    // The start-up looks for the JPEG library beside the test program; it lies in lib/.
    ASSERT_EQ(CODE_JPEG_LoadFrom(LibDir()), 0u);
    ASSERT_EQ(Player_AllocPort(&port), 0u);
    rec = Player_GetPort(port);
    Sink::Get().Clear();
    uintptr_t user = 0;
    ASSERT_EQ(Player_SetDecodeVideoMediaDataCB(port, &Sink::Video, 1, user), 0u);
    ASSERT_EQ(Player_SetDecodeAudioMediaDataCB(port, &Sink::Audio, 1, user), 0u);
    ASSERT_EQ(Player_SetParseVideoDataCB(port, &Sink::Parsed, 1, user), 0u);
  }
  void TearDown() override {
    Stop();
    Player_Cleanup();
  }

  // What opening an input stream sets up for the decode thread.
  void Start() {
    rec->ulVideoFrameBufSize = PLAYER_VIDEO_FRAME_BUF;
    rec->pucVideoFrameBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_VIDEO_FRAME_BUF));
    rec->ulAudioFrameBufSize = PLAYER_AUDIO_FRAME_BUF;
    rec->pucAudioFrameBuf = static_cast<uint8_t*>(YWP_HeapMalloc(PLAYER_AUDIO_FRAME_BUF));
    ASSERT_EQ(QUEUE_InitPacketBuffer(PLAYER_PACKET_SLOT_PAYLOAD, &rec->stPacketQueue, 5000), 0u);
    NET_StatStart(&rec->stBitStat, &rec->stFrameStat);
    rec->ulRunFlag = 1;
    ASSERT_EQ(ZOKA_SDK_thr_create(__DecodeThreadEntry, rec, &rec->hDecodeThread), 0);
  }
  void Stop() {
    rec->ulRunFlag = 0;
    ZOKA_SDK_thr_join(&rec->hDecodeThread);
  }
  void SetMap(uint8_t payload, uint32_t type, uint32_t rate) {
    rec->pstPayloadMap = static_cast<RTP_PAYLOAD_MAP_S*>(YWP_HeapMalloc(sizeof(RTP_PAYLOAD_MAP_S) * 2));
    rec->pstPayloadMap[0] = {payload, type, rate, 0};
    rec->pstPayloadMap[1] = {255, PLAYER_PT_NONE, 0, 0};
  }
  // Queues the packets as the receive path does, then waits until the thread has handled the
  // last of them and its run messages have been delivered.
  void Feed(const std::vector<Bytes>& packets) {
    for (const auto& p : packets)
      while (QUEUE_AddPacketEx(&rec->stPacketQueue, p.data(), uint32_t(p.size()), rec->pstPayloadMap, 0) ==
             PLAYER_ERR_QUEUE_FULL)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Within([&] { return QUEUE_GetUsedSlots(&rec->stPacketQueue) == 0; }));
    // The thread serves its requests at the start of each step: once this one is served, the
    // step that took the last packet is over.
    rec->ulStuckResumeRequest = 1;
    ASSERT_TRUE(Within([&] { return rec->ulStuckResumeRequest == 0; }));
    DeliverReports();
  }
  // Waits until every run message posted so far has reached the sink: they are delivered in
  // order, so a mark posted now comes after them.
  void DeliverReports() {
    Sink::Get().Clear(kReportMark);
    ASSERT_EQ(Report_Post(port, REPORT_TYPE_GENERAL, kReportMark), 0u);
    ASSERT_TRUE(Within([] { return Sink::Get().Count(kReportMark) == 1; }));
    Sink::Get().Clear(kReportMark);
  }
  static constexpr uint32_t kReportMark = 0x7E57;
  // Whether the condition came true within a time that also a loaded machine keeps.
  template <class F>
  static bool Within(F&& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::vector<Bytes> Send(const std::string& cmd) {
    UdpCollector udp;
    std::string c = Fill(cmd, {{"PORT", udp.Port()}, {"ES", dir / "es"}});
    auto packets = udp.Collect(dir, c);
    EXPECT_GT(packets.size(), 5u) << c;
    return packets;
  }

  LogCapture log;
  MediaDir dir;
  uint32_t port = 0;
  PLAYER_PORT_S* rec = nullptr;
};

// ---- a stream from ffmpeg over RTP, decoded by the thread ----

struct VideoStream {
  const char* name;
  const char* encode;
  const char* send;
};

// The pictures of the 40-picture clips are the reference decode's. The decoder keeps its
// reordering delay: the last pictures stay inside it.
void ExpectPicturesOf(const Sink& s, const std::vector<std::string>& reference) {
  ASSERT_GE(s.pictures.size(), 34u);
  ASSERT_LE(s.pictures.size(), reference.size());
  for (size_t i = 0; i < s.pictures.size(); ++i) EXPECT_EQ(s.pictures[i], reference[i]) << "picture " << i;
}

class DecodeVideoStreamTest : public DecodeThreadTest, public ::testing::WithParamInterface<VideoStream> {};

TEST_P(DecodeVideoStreamTest, PicturesAreIdenticalToTheReferenceDecode) {
  const VideoStream& v = GetParam();
  dir.Run(std::string(v.encode) + " " + (dir / "es"));
  auto reference = FrameMd5s(dir, dir / "es");
  ASSERT_EQ(reference.size(), 40u);
  auto packets = Send(v.send);
  Start();
  Feed(packets);
  Sink& s = Sink::Get();
  std::lock_guard<std::mutex> lk(s.lock);
  ExpectPicturesOf(s, reference);
  // The encoders' own user-data SEI is none of the recorder's kinds.
  EXPECT_EQ(s.sei.size(), 40u);
  for (const SeiSeen& seen : s.sei) EXPECT_EQ(seen.flags, 0u);
  size_t first = 0, sizes = 0;
  for (auto& m : s.messages) {
    first += m.first == REPORT_FIRST_DECODED;
    if (m.first == REPORT_PICTURE_SIZE) {
      sizes++;
      EXPECT_EQ(m.second, "width:320&height:240");
    }
  }
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(sizes, 1u);
  EXPECT_TRUE(LogCapture::Contains("FirstFrame Finish"));
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, DecodeVideoStreamTest,
    ::testing::Values(
        VideoStream{"H264",
                    "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 -c:v libx264 -bf 3 "
                    "-g 12 -x264-params slices=2 -f h264",
                    "ffmpeg -v error -readrate 4 -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT"},
        VideoStream{"H265",
                    "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 -c:v libx265 -g 12 "
                    "-x265-params log-level=error:bframes=3 -f hevc",
                    "ffmpeg -v error -readrate 4 -i ES -c copy -f rtp -payload_type 108 rtp://127.0.0.1:PORT"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a stream carrying the recorder's SEI ----

Bytes Cat(Bytes head, std::initializer_list<Bytes> parts) {
  for (const Bytes& p : parts) head.insert(head.end(), p.begin(), p.end());
  return head;
}

sei::IvaRule IvaRuleOf(size_t k, uint32_t n) {
  return {uint32_t(k * 10 + n), n, 3, {{uint16_t(100 * k), 0}, {9999, uint16_t(50 * k)}, {0, 3}}, 2};
}

sei::IvaTarget IvaTargetOf(size_t k) {
  return {uint32_t(k), 1, uint16_t(k), 200, 3000, 4000, 1, 1, {1, 0, 0, 0, uint8_t(k), 2, 3}};
}

// What picture k carries: a POS text on every third, a Rand and KeyM on every fourth, the
// fisheye values on every fifth; analytics rules and results on every seventh; and every picture a u-code that asks for no decoder reset
// (a key frame clears the u-code before its SEI is read).
Bytes SeiOfPicture(size_t k, bool h265, SeiSeen* expect) {
  Bytes out;
  auto add = [&](const Bytes& unit) { out.insert(out.end(), unit.begin(), unit.end()); };
  if (k % 3 == 0) {
    expect->pos = u"Picture " + std::u16string(1, char16_t(u'A' + k)) + u" é中";
    expect->posValue = uint32_t(100 + k);  // its flag is taken by the POS detection
    add(sei::VendorUnit(19, sei::PosBody(expect->posValue, expect->pos), h265));
  }
  // Keys on pictures between key frames: these made-up ones would not open, and a key frame
  // whose keys cannot be opened is skipped.
  if (k % 4 == 2) {
    expect->rand = 0x5A000000u | uint32_t(k) << 8 | 0xA5;
    expect->keyM = Bytes(128, uint8_t(k + 1));
    expect->flags |= SEI_FLAG_RAND | SEI_FLAG_KEYM;
    add(sei::VendorUnit(20, sei::RandBody(expect->rand), h265));
    add(sei::VendorUnit(36, expect->keyM, h265));
  }
  if (k % 5 == 0) {
    expect->fisheye[0] = uint16_t(k);
    expect->fisheye[1] = 2;
    expect->fisheye[2] = 0x0300;
    expect->flags |= SEI_FLAG_FISHEYE;
    Bytes v;
    for (uint16_t f : expect->fisheye) sei::PutU16(&v, f);
    add(sei::TypedUnit(h265 ? 231 : 34, v, h265));
  }
  if (k % 7 == 2) {
    expect->flags |= SEI_FLAG_IVA_RESULT | SEI_FLAG_IVA_RULE;
    add(sei::VendorUnit(33, Cat(sei::IvaHead(1, 2, 120), {sei::IvaRuleRecord(IvaRuleOf(k, 0)), sei::IvaRuleRecord(IvaRuleOf(k, 1))}), h265));
    add(sei::VendorUnit(32, Cat(sei::IvaHead(1, 1, 120), {sei::IvaTargetRecord(IvaTargetOf(k))}), h265));
  }
  {
    expect->flags |= SEI_FLAG_UCODE;
    expect->ucode = SEI_UCODE_NO_RESET;
    add(sei::TypedUnit(h265 ? 230 : 33, {0x10}, h265));
  }
  return out;
}

class DecodeSeiStreamTest : public DecodeThreadTest, public ::testing::WithParamInterface<VideoStream> {};

TEST_P(DecodeSeiStreamTest, PicturesStayIdenticalWhileTheRecordHoldsWhatWasInserted) {
  const VideoStream& v = GetParam();
  bool h265 = std::string(v.name) == "H265";
  dir.Run(std::string(v.encode) + " " + (dir / "clean"));
  std::vector<SeiSeen> expected;
  Bytes es = sei::Insert(ReadBytes(dir / "clean"), h265, [&](size_t k) {
    SeiSeen e{};
    // Contents stay from the last unit of their kind; the flags are the frame's own.
    if (!expected.empty()) e = expected.back();
    e.flags = 0;
    Bytes units = SeiOfPicture(k, h265, &e);
    e.posShown = e.pos;
    expected.push_back(e);
    return units;
  });
  WriteBytes(dir / "es", es.data(), es.size());
  auto reference = FrameMd5s(dir, dir / "clean");
  ASSERT_EQ(reference.size(), 40u);
  ASSERT_EQ(FrameMd5s(dir, dir / "es"), reference);  // the units are well-formed SEI to ffmpeg
  auto packets = Send(v.send);
  ASSERT_EQ(Player_SetIvaDataCB(port, &Sink::Iva, 0), 0u);
  Start();
  Feed(packets);
  Sink& s = Sink::Get();
  std::lock_guard<std::mutex> lk(s.lock);
  ExpectPicturesOf(s, reference);
  ASSERT_EQ(s.sei.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (s.sei[i].key) expected[i].flags &= ~uint32_t(SEI_FLAG_FISHEYE);
    EXPECT_EQ(s.sei[i], expected[i]) << "frame " << i;
  }
  // Fourteen POS texts, five run messages.
  size_t posReports = 0;
  for (auto& m : s.messages) posReports += m.first == REPORT_POS_ON;
  EXPECT_EQ(posReports, 5u);
  // Without drawing copies (nothing is shown here) the analytics stay new: the callback comes
  // for every frame from the first block on, with the records of the last block.
  ASSERT_EQ(s.iva.size(), expected.size() - 2);
  for (size_t i = 0; i < s.iva.size(); ++i) {
    size_t frame = i + 2, k = frame - (frame - 2) % 7;
    EXPECT_EQ(s.iva[i].first, Cat(HostRule(IvaRuleOf(k, 0)), {HostRule(IvaRuleOf(k, 1))})) << "frame " << frame;
    EXPECT_EQ(s.iva[i].second, HostTarget(IvaTargetOf(k))) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, DecodeSeiStreamTest,
    ::testing::Values(
        VideoStream{"H264",
                    "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 -c:v libx264 -bf 3 "
                    "-g 12 -x264-params slices=2 -f h264",
                    "ffmpeg -v error -readrate 4 -f h264 -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT"},
        VideoStream{"H265",
                    "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 -c:v libx265 -g 12 "
                    "-x265-params log-level=error:bframes=3 -f hevc",
                    "ffmpeg -v error -readrate 4 -f hevc -i ES -c copy -f rtp -payload_type 108 rtp://127.0.0.1:PORT"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the u-code: decoder resets in forward play, held and released frames in reverse play

// The u-code byte as the stream carries it, for each picture in turn (repeated): bits 0-1 are
// the reverse-play step, bit 4 asks for no decoder reset.
constexpr int kNoUcode = -1;
constexpr int kHold = 0x00;     // held back in reverse play (a reset in forward play)
constexpr int kGoOn = 0x10;     // no reset, never held
constexpr int kRelease = 0x03;  // in reverse play: the held frame with a reset, then this one

struct UcodeCase {
  const char* name;
  bool reverse;
  int gop;                    // 1: every picture a key frame
  std::vector<int> ucodes;    // per picture, repeated
  std::vector<int> expected;  // the reference pictures shown, in order (-1: none of them)
};

class DecodeUcodeTest : public DecodeThreadTest, public ::testing::WithParamInterface<UcodeCase> {};

TEST_P(DecodeUcodeTest, DecidesResetsAndTheOrderOfPictures) {
  const UcodeCase& c = GetParam();
  dir.Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -c:v libx264 -bf 0 -g " +
          std::to_string(c.gop) + " -f h264 " + (dir / "clean"));
  auto reference = FrameMd5s(dir, dir / "clean");
  ASSERT_EQ(reference.size(), 8u);
  Bytes es = sei::Insert(ReadBytes(dir / "clean"), false, [&](size_t k) {
    int ucode = c.ucodes[k % c.ucodes.size()];
    return ucode == kNoUcode ? Bytes{} : sei::TypedUnit(33, {uint8_t(ucode)}, false);
  });
  WriteBytes(dir / "es", es.data(), es.size());
  auto packets = Send("ffmpeg -v error -readrate 4 -f h264 -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT");
  ASSERT_EQ(Player_SetReverseFlag(port, c.reverse ? 1 : 0), 0u);
  Start();
  Feed(packets);
  Sink& s = Sink::Get();
  // A release shows the held picture in one step and decodes the releasing one in the next:
  // the last picture may come a step after the one that took the last packet.
  Within([&] {
    std::lock_guard<std::mutex> lk(s.lock);
    return s.pictures.size() >= c.expected.size();
  });
  std::lock_guard<std::mutex> lk(s.lock);
  std::vector<int> shown;
  for (const std::string& md5 : s.pictures) {
    auto at = std::find(reference.begin(), reference.end(), md5);
    shown.push_back(at == reference.end() ? -1 : int(at - reference.begin()));
  }
  EXPECT_EQ(shown, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    X264, DecodeUcodeTest,
    ::testing::Values(
        // Forward play: a reset only where bit 4 does not ask to go on; a P picture after a
        // reset has lost its reference and shows nothing.
        UcodeCase{"ForwardGoOn", false, 4, {kGoOn}, {0, 1, 2, 3, 4, 5, 6, 7}},
        UcodeCase{"ForwardResetEveryPicture", false, 4, {kHold}, {0, 4}},
        UcodeCase{"ForwardHoldsNothing", false, 1, {kHold, kRelease}, {0, 1, 2, 3, 4, 5, 6, 7}},
        // Reverse play: a held picture comes out after the release, before the releasing
        // one; pictures with bit 4 or without a u-code as they come; the last held picture
        // stays in its cache for a second release, and one never released is not shown.
        UcodeCase{"ReverseHoldThenRelease", true, 1, {kHold, kRelease}, {0, 1, 2, 3, 4, 5, 6, 7}},
        UcodeCase{"ReverseGoOnPassesTheHeldPicture", true, 1, {kHold, kGoOn, kRelease}, {1, 0, 2, 4, 3, 5, 7}},
        UcodeCase{"ReverseReleaseTwice", true, 1, {kHold, kRelease, kRelease}, {0, 1, 0, 2, 3, 4, 3, 5, 6, 7}},
        UcodeCase{"ReverseWithoutUcode", true, 1, {kNoUcode}, {0, 1, 2, 3, 4, 5, 6, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a scrambled stream: each key frame carries KeyM and Rand

class DecodeScrambledStreamTest : public DecodeThreadTest, public ::testing::WithParamInterface<VideoStream> {};

TEST_P(DecodeScrambledStreamTest, DescrambledPicturesAreIdenticalToTheCleanClipsDecode) {
  const VideoStream& v = GetParam();
  bool h265 = std::string(v.name) == "H265";
  RSA_INFO_EX_S streamKey = openssl_rsa::GenerateKey(1024, dir / "stream.pem");
  ASSERT_NE(streamKey.szN[0], 0);
  RSA_INFO_S narrow = openssl_rsa::CopyKey<RSA_INFO_S>(streamKey);
  ASSERT_EQ(Player_SetRsaKey(&narrow), 0u);
  // The cameras' raw KeyM copy holds no emulation-prevention bytes.
  const Bytes material = {0x5C, 0x01, 0xE7, 0x42};
  Bytes keyM;
  while (keyM.size() != 128 || sei::Escape(keyM) != keyM)
    keyM = openssl_rsa::Encrypt(dir / "stream.pem", material, dir / "keym");
  const uint32_t rand = 0x7E57C0DE;
  SCRAMBLE_KEY_S* key = SCRAMBLE_CreateKey(port, material.data(), rand);
  ASSERT_NE(key, nullptr);
  uint8_t keyByte = scrambler::KeyByte(key->ulKey);
  SCRAMBLE_FreeKey(&key);

  dir.Run(std::string(v.encode) + " " + (dir / "clean"));
  auto reference = FrameMd5s(dir, dir / "clean");
  ASSERT_EQ(reference.size(), 40u);
  Bytes withKeys = sei::Insert(ReadBytes(dir / "clean"), h265, [&](size_t k) {
    if (k % 12) return Bytes{};
    Bytes units = sei::VendorUnit(36, keyM, h265), r = sei::VendorUnit(20, sei::RandBody(rand), h265);
    units.insert(units.end(), r.begin(), r.end());
    return units;
  });
  Bytes es;
  size_t scrambled = 0;
  for (const Bytes& au : SplitAccessUnits(withKeys, h265)) {
    bool idr = false;
    for (size_t i = 0; i + 4 < au.size(); ++i)
      if (!au[i] && !au[i + 1] && au[i + 2] == 1) idr |= h265 ? ((au[i + 3] >> 1) & 0x3F) == 19 : (au[i + 3] & 0x1F) == 5;
    Bytes s = scrambler::Scramble(au, h265, idr, keyByte);
    scrambled += s != au;
    es.insert(es.end(), s.begin(), s.end());
  }
  // x265's key frames without leading pictures are IDR_N_LP, which the cameras send clear.
  ASSERT_EQ(scrambled, h265 ? 36u : 40u);
  WriteBytes(dir / "es", es.data(), es.size());
  auto packets = Send(v.send);
  Start();
  Feed(packets);
  Sink& s = Sink::Get();
  std::lock_guard<std::mutex> lk(s.lock);
  ASSERT_GE(s.pictures.size(), 38u);
  for (size_t i = 0; i < s.pictures.size(); ++i) EXPECT_EQ(s.pictures[i], reference[i]) << "picture " << i;
  for (auto& m : s.messages) EXPECT_NE(m.first, REPORT_DESCRAMBLE_FAILED);
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, DecodeScrambledStreamTest,
    ::testing::Values(
        VideoStream{"H264",
                    "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 -c:v libx264 -bf 0 "
                    "-g 12 -x264-params aud=1:scenecut=0 -f h264",
                    "ffmpeg -v error -readrate 4 -f h264 -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT"},
        VideoStream{"H265",
                    "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 -c:v libx265 "
                    "-x265-params log-level=error:aud=1:keyint=12:min-keyint=12:scenecut=0:open-gop=0:bframes=0 "
                    "-f hevc",
                    "ffmpeg -v error -readrate 4 -f hevc -i ES -c copy -f rtp -payload_type 108 rtp://127.0.0.1:PORT"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a stream with privacy masks: the masked pictures go as the stream, the clear ones as
// encrypted mask data that the decoder takes over the key frame

struct PrivacyStream {
  const char* name;
  bool protect, privacySei;
  bool clearShown;  // the pictures shown are the clear ones (else the masked stream's)
};

class DecodePrivacyStreamTest : public DecodeThreadTest, public ::testing::WithParamInterface<PrivacyStream> {};

TEST_P(DecodePrivacyStreamTest, ClearPicturesShowOnlyWithProtectionOn) {
  const PrivacyStream& c = GetParam();
  // One encode of the masked first picture and the clear ones after it, and one of the masked
  // pictures alone: fixed QP and no B-frames, so both begin with the same key frame.
  const std::string encode = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v libx264 "
                             "-qp 24 -bf 0 -g 100 -x264-params aud=1:scenecut=0 -f h264 -vf \"drawbox=x=80:y=60:w=120:"
                             "h=80:color=black:t=fill";
  dir.Run(encode + ":enable='eq(n,0)'\" " + (dir / "enhanced"));
  dir.Run(encode + "\" " + (dir / "masked"));
  auto enhanced = SplitAccessUnits(ReadBytes(dir / "enhanced"), false);
  auto masked = SplitAccessUnits(ReadBytes(dir / "masked"), false);
  ASSERT_EQ(enhanced.size(), 10u);
  ASSERT_EQ(masked.size(), 10u);
  ASSERT_EQ(enhanced[0], masked[0]);
  RSA_INFO_EX_S pair = openssl_rsa::GenerateKey(2048, dir / "privacy.pem");
  ASSERT_EQ(Player_SetRsaKeyEX(&pair), 0u);
  const Bytes key = {0x3C, 0x00, 0x00, 0x91, 0x5E, 0x27, 0xA0, 0x44, 0x0B, 0xD8, 0x63, 0x1F, 0x00, 0x7A, 0xC5, 0x19};
  Bytes encKey = openssl_rsa::Encrypt(dir / "privacy.pem", key, dir / "pkey");
  ASSERT_EQ(encKey.size(), 256u);

  // Masked picture k carries the clear picture k + 1; the player removes emulation-prevention
  // bytes once more after decrypting, so the clear access unit goes escaped.
  Bytes stream;
  for (size_t k = 0; k + 1 < masked.size(); ++k) stream.insert(stream.end(), masked[k].begin(), masked[k].end());
  Bytes es = sei::Insert(stream, false, [&](size_t k) {
    if (!c.privacySei) return Bytes{};
    Bytes data = sei::Escape(enhanced[k + 1]);
    for (size_t i = 0; i < data.size(); ++i) data[i] ^= key[i % 16];
    Bytes units = k == 0 ? sei::VendorUnit(65, sei::MaskInfoBody({1, 1, 1, 1, 1}, encKey), false) : Bytes{};
    Bytes d = sei::VendorUnit(64, data, false);
    units.insert(units.end(), d.begin(), d.end());
    return units;
  });
  WriteBytes(dir / "es", es.data(), es.size());
  WriteBytes(dir / "masked9", stream.data(), stream.size());
  auto reference = FrameMd5s(dir, dir / (c.clearShown ? "enhanced" : "masked9"));
  if (c.clearShown) reference.erase(reference.begin());
  ASSERT_EQ(reference.size(), 9u);
  auto packets = Send("ffmpeg -v error -readrate 4 -f h264 -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT");
  ASSERT_EQ(Player_EnablePrivacyProtection(port, c.protect), 0u);
  Start();
  Feed(packets);
  Sink& s = Sink::Get();
  std::lock_guard<std::mutex> lk(s.lock);
  ASSERT_GE(s.pictures.size(), 7u);
  for (size_t i = 0; i < s.pictures.size(); ++i) EXPECT_EQ(s.pictures[i], reference[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Privacy, DecodePrivacyStreamTest,
                         ::testing::Values(PrivacyStream{"ProtectionOn", true, true, true},
                                           PrivacyStream{"ProtectionOff", false, true, false},
                                           PrivacyStream{"ProtectionOnPlainStream", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string TurboMd5(const Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, samp = 0, cs = 0;
  tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &samp, &cs);
  Bytes buf(size_t(tjBufSizeYUV2(w, 1, h, samp)));
  tjDecompressToYUV2(tj, jpeg.data(), jpeg.size(), buf.data(), w, 1, h, 0);
  tjDestroy(tj);
  uint8_t* planes[3] = {buf.data(), buf.data() + w * h, buf.data() + w * h + (w / 2) * (h / 2)};
  const uint32_t pitch[3] = {uint32_t(w), uint32_t(w / 2), uint32_t(w / 2)};
  return PictureMd5(planes, pitch, uint32_t(w), uint32_t(h));
}

TEST_F(DecodeThreadTest, JpegOverRtpMatchesLibjpegTurbosDecode) {
  auto packets = Send(
      "ffmpeg -v error -re -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 8 -c:v mjpeg -pix_fmt yuvj420p "
      "-huffman default -f tee -map 0:v '[f=rtp]rtp://127.0.0.1:PORT|[f=mjpeg]ES'");
  Bytes es = ReadBytes(dir / "es");
  std::vector<std::string> reference;
  for (size_t i = 0; i + 1 < es.size();) {  // the pictures of the file, end marker to end marker
    size_t end = i + 2;
    while (end + 1 < es.size() && !(es[end] == 0xFF && es[end + 1] == 0xD9)) end++;
    reference.push_back(TurboMd5(Bytes(es.begin() + long(i), es.begin() + long(end + 2))));
    i = end + 2;
  }
  ASSERT_EQ(reference.size(), 8u);
  Start();
  Feed(packets);
  Sink& s = Sink::Get();
  std::lock_guard<std::mutex> lk(s.lock);
  EXPECT_EQ(s.pictures, reference);
}

// A fisheye stream's key frames report it and its camera's mount value reaches the fisheye
// state; a JPEG picture, which never carries the circle, ends it at once instead of after
// three key frames.
TEST_F(DecodeThreadTest, FisheyeSeiReachesTheFisheyeStateAndAJpegPictureEndsIt) {
  dir.Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v libx264 -g 5 -bf 0 "
          "-x264-params scenecut=0 -f h264 " + (dir / "clean"));
  Bytes es = sei::Insert(ReadBytes(dir / "clean"), false, [](size_t) {
    return Cat(sei::TypedUnit(34, sei::FisheyeBody(160, 120, 5000), false), {sei::VendorUnit(25, {0x01, 0x02}, false)});
  });
  WriteBytes(dir / "es", es.data(), es.size());
  auto h264 = Send("ffmpeg -v error -readrate 4 -f h264 -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT");
  auto jpeg = Send("ffmpeg -v error -re -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 4 -c:v mjpeg -huffman default "
                   "-pix_fmt yuvj420p -f rtp rtp://127.0.0.1:PORT");
  Start();
  Feed(h264);
  Sink& s = Sink::Get();
  EXPECT_EQ(s.Count(REPORT_FISHEYE_ON), 2u);  // its two key frames
  EXPECT_EQ(s.Count(REPORT_FISHEYE_OFF), 0u);
  EXPECT_TRUE(FE_IsFishEye(&rec->stFishEye));
  {
    std::lock_guard<std::recursive_mutex> lk(rec->stFishEye.oLock);
    EXPECT_EQ(rec->stFishEye.usSeiValue, 0x0102);
  }
  Feed(jpeg);
  EXPECT_EQ(s.Count(REPORT_FISHEYE_ON), 2u);
  EXPECT_EQ(s.Count(REPORT_FISHEYE_OFF), 1u);
  EXPECT_FALSE(FE_IsFishEye(&rec->stFishEye));
}

// ---- sound over RTP ----

struct SoundStream {
  const char* name;
  const char* send;
  const char* reference;  // ffmpeg arguments that decode ES the reference way
  uint8_t mapPayload;     // 0: no payload map
  uint32_t mapType;
  uint8_t aac[3];
  double tolerance;  // relative RMS error
  uint32_t rateCode;
};

class DecodeSoundStreamTest : public DecodeThreadTest, public ::testing::WithParamInterface<SoundStream> {};

TEST_P(DecodeSoundStreamTest, SoundIsDecodedLikeTheReference) {
  const SoundStream& c = GetParam();
  auto packets = Send(c.send);
  dir.Run(Fill(std::string("ffmpeg -v error -y ") + c.reference, "ES", dir / "es") + " -ac 1 -f s16le " +
          (dir / "ref.raw"));
  auto reference = ReadPcm(dir / "ref.raw");
  ASSERT_GT(reference.size(), 8000u);
  if (c.mapPayload) SetMap(c.mapPayload, c.mapType, 44100);
  std::memcpy(rec->aucAacConfig, c.aac, 3);
  rec->ulSoundOpen = 1;  // decoded sound reaches the host only while the port's sound is open
  Start();
  Feed(packets);
  Sink& s = Sink::Get();
  std::lock_guard<std::mutex> lk(s.lock);
  ASSERT_GT(s.sound.size(), reference.size() / 2);
  int lag = 0;
  EXPECT_LT(RelativeError(reference, s.sound, c.tolerance > 0.05 ? 200 : 0, &lag), c.tolerance + 1e-9);
  for (uint32_t code : s.rateCodes) ASSERT_EQ(code, c.rateCode);
  if (c.tolerance == 0) {
    EXPECT_TRUE(std::equal(s.sound.begin(), s.sound.end(), reference.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, DecodeSoundStreamTest,
    ::testing::Values(
        SoundStream{"G711U",
                    "ffmpeg -v error -re -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:a pcm_mulaw -f tee "
                    "-map 0:a '[f=rtp]rtp://127.0.0.1:PORT|[f=mulaw]ES'",
                    "-f mulaw -ar 8000 -i ES", 0, 0, {}, 0.0, PLAYER_RATE_CODE_8K},
        SoundStream{"G711A",
                    "ffmpeg -v error -re -f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:a pcm_alaw -f tee "
                    "-map 0:a '[f=rtp]rtp://127.0.0.1:PORT|[f=alaw]ES'",
                    "-f alaw -ar 8000 -i ES", 0, 0, {}, 0.0, PLAYER_RATE_CODE_8K},
        SoundStream{"AAC",
                    "ffmpeg -v error -re -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:a aac -f tee "
                    "-map 0:a '[f=rtp:payload_type=104]rtp://127.0.0.1:PORT|[f=adts]ES'",
                    "-i ES", 0, 0, {2, 4, 1}, 0.01, PLAYER_RATE_CODE_44K1},
        SoundStream{"MP2",
                    "ffmpeg -v error -re -f lavfi -i sine=frequency=300:sample_rate=44100 -t 2 -c:a mp2 -b:a 128k -f tee "
                    "-map 0:a '[f=rtp:payload_type=97]rtp://127.0.0.1:PORT|[f=mp2]ES'",
                    "-i ES -ar 8000", 97, PLAYER_PT_MP2, {}, 0.1, PLAYER_RATE_CODE_8K}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- frames from packets ----

TEST_F(DecodeThreadTest, PacketsOtherThanRtpBecomeFramesOrAreRefused) {
  const Bytes rdhd = {'R', 'd', 'H', 'd', 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11,
                      2, 0, 0, 0};
  const Bytes rdhd2 = {'R', 'd', 'H', 'd', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  const Bytes body = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  const struct {
    const char* name;
    std::vector<Bytes> packets;  // the last one decides
    uint32_t rc, type;
    int32_t frameType;
    uint64_t ts;
  } cases[] = {
      {"recorder header then body", {rdhd, body}, 0, PLAYER_PT_JPEG, -1, 0x211223344ull},
      {"header replaced by a second header", {rdhd, rdhd2, Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}}, 0,
       PLAYER_PT_H264, 0, 7},
      {"short recorder header", {Bytes{'R', 'd', 'H', 'd', 4, 0}}, PLAYER_ERR_UNKNOWN_STREAM, 0, 0, 0},
      {"MPEG-TS", {Bytes{0x47, 0x40, 0x00, 0x10}}, PLAYER_ERR_NOT_SUPPORT, 0, 0, 0},
      {"JPEG picture", {body}, 0, PLAYER_PT_JPEG, -1, 0},
      {"H.264 P frame", {Bytes{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A, 0x00}}, 0, PLAYER_PT_H264, 1, 0},
      {"H.265 key frame", {Bytes{0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00}}, 0, PLAYER_PT_H265, 0, 0},
      {"H.265 frame", {Bytes{0, 0, 1, 0x02, 0x01, 0xD0, 0x00}}, 0, PLAYER_PT_H265, 1, 0},
      {"no slice before the end", {Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65}}, PLAYER_ERR_UNKNOWN_STREAM, 0, 0, 0},
      {"unknown", {Bytes{0x12, 0x34}}, PLAYER_ERR_UNKNOWN_STREAM, 0, 0, 0},
  };
  for (const auto& c : cases) {
    rec->ulRdHdPending = 0;
    uint32_t rc = 0;
    for (const auto& p : c.packets) rc = Player_ParseStream(rec, p.data(), uint32_t(p.size()));
    EXPECT_EQ(rc, c.rc) << c.name;
    if (rc != 0) continue;
    EXPECT_EQ(rec->ulFramePayloadType, c.type) << c.name;
    EXPECT_EQ(rec->lFrameType, c.frameType) << c.name;
    EXPECT_EQ(uint64_t(rec->ulTimeStampHigh) << 32 | rec->ulTimeStampLow, c.ts) << c.name;
    EXPECT_EQ(rec->ulFrameLen, uint32_t(c.packets.back().size())) << c.name;
  }
  EXPECT_EQ(rec->ulStreamKind, PLAYER_STREAM_KIND_TS);
  EXPECT_TRUE(LogCapture::Contains("Failed, Unknown Stream[0x12]."));
}

TEST_F(DecodeThreadTest, FrameIntervalComesFromThe90kHzClockWithoutAStreamRate) {
  const struct {
    uint32_t prevTs, ts, rate;
    uint32_t interval, newRate;
  } cases[] = {
      {0, 3600, 0, 40, 25},         // 40 ms
      {3600, 3600, 30, 40, 30},     // same timestamp: unchanged
      {3600, 6600, 0, 33, 30},      // 33 ms
      {0, 90000, 0, 1000, 1},       // one picture a second
      {0, 45090, 20, 50, 20},       // 501 ms or more: from the frame rate
      {0, 45090, 0, 40, 25},        // ... or 40 ms when none is known
      {10000, 10010, 0, 40, 25},    // less than a millisecond
  };
  for (const auto& c : cases) {
    rec->ulRateFromSps = 0;
    rec->ulFramePayloadType = PLAYER_PT_JPEG;
    rec->lFrameType = -1;
    rec->ulLastTimeStampLow = c.prevTs;
    rec->ulTimeStampLow = c.ts;
    rec->ulFrameRate = c.rate;
    rec->ulFrameInterval = 40;
    ASSERT_EQ(Player_StatisticsTimestamp(rec), 0u);
    EXPECT_EQ(rec->ulFrameInterval, c.interval) << c.ts - c.prevTs;
    EXPECT_EQ(rec->ulFrameRate, c.newRate) << c.ts - c.prevTs;
  }
  // An H.264 key frame whose SPS cannot be read.
  Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  rec->pucFrame = idr.data();
  rec->ulFrameLen = uint32_t(idr.size());
  rec->ulFramePayloadType = PLAYER_PT_H264;
  rec->lFrameType = 0;
  EXPECT_EQ(Player_StatisticsTimestamp(rec), PLAYER_ERR_SPS_READ);
}

// A grey JPEG picture of the given size made by cjpeg.
Bytes GreyJpeg(const MediaDir& dir, uint32_t w, uint32_t h) {
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  pgm.append(size_t(w) * h, char(100));
  WriteBytes(dir / "g.pgm", pgm.data(), pgm.size());
  dir.Run("cjpeg -outfile " + (dir / "g.jpg") + " " + (dir / "g.pgm"));
  return ReadBytes(dir / "g.jpg");
}

TEST_F(DecodeThreadTest, PicturesOfUnusualShapeAreNotShownNorAnnounced) {
  const struct {
    uint32_t w, h, rc;
  } cases[] = {{5000, 500, 0}, {5000, 499, PLAYER_ERR_DECODE_WARNING}, {300, 3001, PLAYER_ERR_DECODE_WARNING},
               {640, 480, 0}};
  for (const auto& c : cases) {
    Bytes jpeg = GreyJpeg(dir, c.w, c.h);
    ASSERT_EQ(Player_ParseStream(rec, jpeg.data(), uint32_t(jpeg.size())), 0u);
    EXPECT_EQ(Player_DecodingProcess(rec, 0), c.rc) << c.w << "x" << c.h;
  }
  DeliverReports();
  EXPECT_EQ(Sink::Get().Count(REPORT_PICTURE_SIZE), 2u);
  EXPECT_TRUE(LogCapture::Contains("Pic Width:[5000] Height:[499] Unusual."));
}

TEST_F(DecodeThreadTest, SixJpegFailuresInARowAreReportedOnce) {
  const Bytes bad = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0x12, 0x34};
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(Player_ParseStream(rec, bad.data(), uint32_t(bad.size())), 0u);
    EXPECT_EQ(Player_DecodingProcess(rec, 0), uint32_t(PLAYER_ERR_DECODE)) << i;
    EXPECT_EQ(rec->stVideoCodec.ulJpegFailCount, i < 6 ? uint32_t(i) : uint32_t(i - 6)) << i;
  }
  EXPECT_EQ(rec->ulWaitKeyFrame, 1u);
  DeliverReports();
  EXPECT_EQ(Sink::Get().Count(REPORT_JPEG_DECODE_FAILING), 1u);
}

TEST_F(DecodeThreadTest, FastPlayThinningKeepsOnePictureInTargetPlusOneAtAnyRate) {
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&rec->stDecodedQueue, 4), 0u);
  Bytes jpeg = GreyJpeg(dir, 64, 32);
  ASSERT_EQ(Player_ParseStream(rec, jpeg.data(), uint32_t(jpeg.size())), 0u);
  ASSERT_EQ(Player_DecodingProcess(rec, 0), 0u);
  QUEUE_TakeDecodeData(&rec->stDecodedQueue);  // the grey start picture
  rec->ulPlaying = 1;
  rec->ulSpeedMode = 6;
  rec->fSpeed = 0.0625f;
  const struct {
    uint32_t rate, kept;
  } cases[] = {{120, 10}, {25, 40}, {0, 40}, {50, 22}};  // targets 19, 4, 4 (0 taken as 25), 8
  for (const auto& c : cases) {
    rec->ulFrameRate = c.rate;
    uint32_t counter = 0, kept = 0;
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(Video_Process(rec, &counter), 0u);
      if (QUEUE_TakeDecodeData(&rec->stDecodedQueue)) kept++;
    }
    EXPECT_EQ(kept, c.kept) << c.rate;
  }
}

TEST_F(DecodeThreadTest, TheOsdBandIsCutExceptFromFisheyePictures) {
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&rec->stDecodedQueue, 4), 0u);
  Bytes jpeg = GreyJpeg(dir, 800, 664);  // 800 x 600 below a band of 64 rows
  ASSERT_EQ(Player_ParseStream(rec, jpeg.data(), uint32_t(jpeg.size())), 0u);
  ASSERT_EQ(Player_DecodingProcess(rec, 0), 0u);
  QUEUE_TakeDecodeData(&rec->stDecodedQueue);  // the grey start picture
  rec->ulPlaying = 1;
  rec->ulOsdStyle = 1;
  uint32_t counter = 0;
  ASSERT_EQ(Video_Process(rec, &counter), 0u);
  DECODED_FRAME_S* queued = QUEUE_TakeDecodeData(&rec->stDecodedQueue);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->ulHeight, 600u);
  // The circle's centre is given in the rows of the whole picture.
  FE_SetFisheyeParam(&rec->stFishEye, 400, 332, 4000);
  ASSERT_EQ(Video_Process(rec, &counter), 0u);
  queued = QUEUE_TakeDecodeData(&rec->stDecodedQueue);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->ulHeight, 664u);
}

TEST_F(DecodeThreadTest, WithDecodingStoppedPacketsAreConsumedAndNothingIsDecoded) {
  dir.Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -c:v libx264 -f h264 " +
          (dir / "es"));
  auto packets = Send("ffmpeg -v error -readrate 4 -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT");
  rec->ulDecodeEnabled = 0;
  Start();
  Feed(packets);
  EXPECT_EQ(QUEUE_GetUsedSlots(&rec->stPacketQueue), 0u);
  Stop();
  EXPECT_EQ(Sink::Get().PictureCount(), 0u);
  EXPECT_EQ(rec->stVideoCodec.lPayloadType, int32_t(PLAYER_PT_NONE));
}

TEST_F(DecodeThreadTest, AStreamStartingWithPFramesShowsNothingBeforeItsKeyFrame) {
  dir.Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -g 10 -bf 0 -c:v libx264 "
          "-f h264 " + (dir / "es"));
  auto reference = FrameMd5s(dir, dir / "es");
  ASSERT_EQ(reference.size(), 20u);
  auto packets = Send("ffmpeg -v error -readrate 4 -i ES -c copy -f rtp -payload_type 96 rtp://127.0.0.1:PORT");
  // Join the stream after its first three pictures (each ends with the RTP marker).
  size_t from = 0;
  for (int markers = 0; from < packets.size() && markers < 3; ++from) markers += (packets[from][1] & 0x80) != 0;
  Start();
  Feed(std::vector<Bytes>(packets.begin() + long(from), packets.end()));
  Sink& s = Sink::Get();
  std::lock_guard<std::mutex> lk(s.lock);
  ASSERT_GE(s.pictures.size(), 9u);
  ASSERT_LE(s.pictures.size(), 10u);
  for (size_t i = 0; i < s.pictures.size(); ++i) EXPECT_EQ(s.pictures[i], reference[10 + i]) << i;
}

TEST_F(DecodeThreadTest, ANewSizeAtAKeyFrameRebuildsTheDecoderAndIsAnnounced) {
  // Whole access units in single packets (the Annex-B path), one clip after the other.
  std::vector<Bytes> units;
  std::vector<std::string> reference;
  for (const char* size : {"320x240", "640x360"}) {
    dir.Run(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size +
            ":rate=25 -frames:v 10 -bf 0 -c:v libx264 -x264-params aud=1 -f h264 " + (dir / "es"));
    auto aus = SplitAccessUnits(ReadBytes(dir / "es"), false);
    units.insert(units.end(), aus.begin(), aus.end());
    auto md5 = FrameMd5s(dir, dir / "es");
    reference.insert(reference.end(), md5.begin(), md5.end());
  }
  ASSERT_EQ(units.size(), 20u);
  Start();
  Feed(units);
  Stop();
  Sink& s = Sink::Get();
  std::lock_guard<std::mutex> lk(s.lock);
  // The first clip's last picture may stay in the decoder that the new size replaces.
  ASSERT_GE(s.pictures.size(), 18u);
  size_t j = 0;
  for (size_t i = 0; i < reference.size() && j < s.pictures.size(); ++i)
    if (s.pictures[j] == reference[i]) j++;
  EXPECT_EQ(j, s.pictures.size()) << "pictures out of order or different";
  std::vector<std::string> sizes;
  for (auto& m : s.messages)
    if (m.first == REPORT_PICTURE_SIZE) sizes.push_back(m.second);
  EXPECT_EQ(sizes, (std::vector<std::string>{"width:320&height:240", "width:640&height:360"}));
  EXPECT_EQ(rec->ulSpsWidth, 640u);
}

TEST_F(DecodeThreadTest, MpegTsPacketsCountAsLossAndAreNotDecoded) {
  Start();
  Bytes ts(188, 0xFF);
  ts[0] = 0x47;
  Feed({ts, ts});
  Stop();
  EXPECT_EQ(rec->stFrameStat.aulCur[NET_COUNT_LOST] + rec->stFrameStat.aulSum[NET_COUNT_LOST], 2u);
  EXPECT_EQ(rec->ulStreamKind, PLAYER_STREAM_KIND_TS);
  EXPECT_EQ(Sink::Get().PictureCount(), 0u);
}

// ---- the stuck check at normal speed ----

std::atomic<uint64_t> g_stuckClockMs{1000000};
uint64_t StuckClock() { return g_stuckClockMs; }

TEST_F(DecodeThreadTest, AtNormalSpeedStallsOfASecondAddUpToStuckAfterEightSeconds) {
  static const plat::ClockSource clock{StuckClock, nullptr};
  plat::SetClockSource(&clock);
  rec->ulStreamKind = PLAYER_STREAM_KIND_RTP;
  rec->ulWaitKeyFrame = 0;
  NET_StuckDetectorRestart(rec->pstStuckDetector);
  // Each stall of about 1,010 ms is above the 400 ms floor of normal play: the eighth passes 8,000 ms.
  uint32_t stuckAt = 0;
  for (uint32_t stall = 1; stall <= 9 && !stuckAt; ++stall) {
    rec->stPacketQueue.ulFrameCount = 3;
    Player_CheckStuck(rec);
    g_stuckClockMs += 100;
    rec->stPacketQueue.ulFrameCount = 0;
    for (uint32_t t = 0; t <= 1000 && !stuckAt; t += 10, g_stuckClockMs += 10)
      if (Player_CheckStuck(rec)) stuckAt = stall;
  }
  plat::SetClockSource(nullptr);
  EXPECT_EQ(stuckAt, 8u);
}

}  // namespace
