// The data callbacks as a host sees them through the exports: streams sent by ffmpeg over RTP
// and fed to a port, compared with ffprobe's packets and ffmpeg's decoded frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "../media_tools.h"
#include "platform/thread.h"
#include "platform/winsys.h"
#include "../rtp_fixture.h"

namespace {

// Video and audio frames share this type. The audio callback fills frameType, width and height
// with 0 and the video callback sets rateCode to 0, so a test reads just the fields of its own
// kind.
struct ParsedFrame {
  Bytes data;
  int32_t frameType;
  uint32_t encodeType, width, height, rateCode;
};

// What the callbacks of one port handed out.
struct Sink {
  // Guards all the members below, which the callbacks fill while the test thread reads them. A
  // test that holds it through its final checks keeps any late callback waiting until they are
  // done.
  std::mutex lock;
  std::vector<ParsedFrame> video, audio;
  std::vector<std::string> pictures;  // MD5s
  std::vector<Bytes> packets;
  std::vector<uint32_t> kinds;
  std::vector<ZQHWND> drawWindows;
  size_t draws = 0, drawsEx = 0;

  // The user value given at registration is the sink's own address, which is how the static
  // callbacks find their object. A sink therefore has to live as long as it is registered.
  static Sink* Of(uintptr_t user) { return reinterpret_cast<Sink*>(user); }
  uintptr_t User() { return reinterpret_cast<uintptr_t>(this); }

  static void ParsedVideo(uint32_t, void* info, uintptr_t user, uint32_t) {
    // The parse and decode callbacks have the same signature with an untyped info, so the compiler
    // cannot tell them apart. Registering one with the wrong setter would build and then read the
    // wrong struct here.
    auto* v = static_cast<PARSE_VIDEO_FRAME_INFO_S*>(info);
    std::lock_guard<std::mutex> lk(Of(user)->lock);
    // The bytes are copied, so the checks can run after the callback has returned.
    Of(user)->video.push_back({Bytes(v->pucData, v->pucData + v->ulLen), v->lFrameType, v->ulEncodeType, v->ulWidth,
                               v->ulHeight, 0});
  }
  static void ParsedAudio(uint32_t, void* info, uintptr_t user, uint32_t) {
    auto* a = static_cast<PARSE_AUDIO_FRAME_INFO_S*>(info);
    std::lock_guard<std::mutex> lk(Of(user)->lock);
    Of(user)->audio.push_back({Bytes(a->pucData, a->pucData + a->ulLen), 0, a->ulEncodeType, 0, 0, a->ulSampleRateCode});
  }
  static void Decoded(uint32_t, void* info, uintptr_t user, uint32_t) {
    auto* v = static_cast<DECODE_VIDEO_FRAME_INFO_S*>(info);
    // The hash is worked out before the lock is taken, so a test polling the count is not held up
    // by it.
    std::string md5 = PictureMd5(v->pucPlane, v->aulPitch, v->ulWidth, v->ulHeight);
    std::lock_guard<std::mutex> lk(Of(user)->lock);
    Of(user)->pictures.push_back(md5);
  }
  // One entry goes into packets and one into kinds under the same lock, so index i in both
  // describes the same packet.
  static void Source(uint32_t, const uint8_t* data, uint32_t len, uint32_t kind, uintptr_t user, uint32_t) {
    std::lock_guard<std::mutex> lk(Of(user)->lock);
    Of(user)->packets.emplace_back(data, data + len);
    Of(user)->kinds.push_back(kind);
  }
  static void Draw(ZQHWND wnd, ZQHDC, uintptr_t user, PLAYER_DRAW_INFO_S*) {
    std::lock_guard<std::mutex> lk(Of(user)->lock);
    Of(user)->draws++;
    Of(user)->drawWindows.push_back(wnd);
  }
  static void DrawEx(ZQHWND, ZQHDC, uintptr_t user, PLAYER_DRAW_INFO_S*) {
    std::lock_guard<std::mutex> lk(Of(user)->lock);
    Of(user)->drawsEx++;
  }

  template <class Count>
  size_t Read(Count count) {
    // count runs with the lock held and the mutex is not recursive, so it must not call Read or
    // take the lock itself. A condition returned as bool arrives as 1 or 0.
    std::lock_guard<std::mutex> lk(lock);
    return count(*this);
  }
};

// Waits until done() holds, for at most ten seconds.
template <class Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    plat::SleepMs(25);
  }
  // Checks once more, for a condition that came true during the last 25 ms sleep.
  return done();
}

// Gives each test an initialised player with one port and no stream. The tests register their
// callbacks before they open the stream, so that the first frame is not missed. TearDown frees the
// port while sink still exists, since gtest destroys the fixture only afterwards.
class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZQPlayer_Init(), 1);
    ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
    ASSERT_EQ(ZQPlayer_SetPacketBuffer(port, 5000, 0), 1);
  }
  void TearDown() override {
    ZQPlayer_FreePort(port);
    ZQPlayer_Cleanup();
  }
  void Feed(const std::vector<Bytes>& packets) {
    // A failed ASSERT in a helper leaves just the helper: the remaining packets are not fed, but
    // the calling test carries on.
    for (const auto& p : packets) ASSERT_EQ(ZQPlayer_InputMediaData(port, p.data(), uint32_t(p.size())), 1);
  }
  std::string H264Clip() {
    std::string clip = dir / "clip.h264";
    // 25 pictures a second for 2 seconds give the 50 frames the tests count on, with key frames at
    // most 12 apart. aud=1 puts an access unit delimiter before each picture, which the parsed
    // frames are expected to keep.
    dir.Run("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 12 "
            "-x264-params aud=1 -f h264 " + clip);
    return clip;
  }
  std::vector<Bytes> SendClip(const std::string& clip) {
    // -c copy sends the encoded stream as it is, so the results can be compared with the clip
    // file. -re paces the sender at playing speed, so collecting a clip takes about two seconds.
    return CollectSent(dir, "ffmpeg -v error -re -i " + clip + " -c copy -payload_type 96 -f rtp rtp://127.0.0.1:PORT");
  }

  LogCapture log;
  MediaDir dir;
  uint32_t port = 0;
  Sink sink;
};

}  // namespace

TEST_F(CallbackTest, ParsedVideoFramesAreTheAccessUnitsFfprobeShows) {
  std::string clip = H264Clip();
  auto aus = rtpfix::AccessUnits(clip, PLAYER_PT_H264);
  ASSERT_EQ(aus.size(), 50u);
  auto packets = SendClip(clip);
  ASSERT_EQ(ZQPlayer_SetParseVideoDataCB(port, &Sink::ParsedVideo, 1, sink.User()), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  Feed(packets);
  ASSERT_TRUE(WaitFor([&] { return sink.Read([](Sink& s) { return s.video.size(); }) >= aus.size(); }));
  std::lock_guard<std::mutex> lk(sink.lock);
  // The wait above ends at 50 or more frames; this exact count fails if a frame was handed out
  // twice or split.
  ASSERT_EQ(sink.video.size(), aus.size());
  for (size_t i = 0; i < aus.size(); ++i) {
    const ParsedFrame& f = sink.video[i];
    // The frame holds the access unit's NAL units (its delimiter too), each behind a 4-byte start code.
    EXPECT_EQ(rtpfix::NalsWithoutAud(PLAYER_PT_H264, f.data), aus[i].nals) << "frame " << i;
    // The check above compares NAL units and does not see how they are separated. Splitting and
    // joining again gives the same bytes only if the start codes already have the expected length.
    EXPECT_EQ(f.data, JoinAnnexB(SplitAnnexB(f.data))) << "frame " << i;
    // Frame 0 is a key frame and must have type 0; frame 1 depends on it and must have type 1.
    EXPECT_EQ(f.frameType, aus[i].key ? 0 : 1) << "frame " << i;
    EXPECT_EQ(f.encodeType, uint32_t(PLAYER_ENCODE_H264));
    EXPECT_EQ(f.width, 320u);
    EXPECT_EQ(f.height, 240u);
  }
}

TEST_F(CallbackTest, ParsedVideoWithContinueZeroKeepsFramesFromTheDecoder) {
  auto packets = SendClip(H264Clip());
  ASSERT_EQ(ZQPlayer_SetParseVideoDataCB(port, &Sink::ParsedVideo, 0, sink.User()), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, &Sink::Decoded, 1, sink.User()), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  Feed(packets);
  ASSERT_TRUE(WaitFor([&] { return sink.Read([](Sink& s) { return s.video.size(); }) == 50; }));
  // Nothing can be waited for when no picture should come, so this leaves the decoder time to show
  // one that was passed on wrongly.
  plat::SleepMs(200);
  EXPECT_EQ(sink.Read([](Sink& s) { return s.pictures.size(); }), 0u);
  // Starting at 1 makes the 0 expected below a value that the call really wrote.
  uint32_t w = 1, h = 1;
  ASSERT_EQ(ZQPlayer_GetPictureSize(port, &w, &h), 1);
  EXPECT_EQ(w, 0u);  // no picture was decoded
}

TEST_F(CallbackTest, DecodedVideoFromTheDecodeThreadMatchesFramemd5) {
  std::string clip = H264Clip();
  auto md5s = FrameMd5s(dir, clip);
  ASSERT_EQ(md5s.size(), 50u);
  auto packets = SendClip(clip);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, &Sink::Decoded, 1, sink.User()), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  Feed(packets);
  ASSERT_TRUE(WaitFor([&] { return sink.Read([](Sink& s) { return s.pictures.size(); }) >= md5s.size(); }));
  std::lock_guard<std::mutex> lk(sink.lock);
  // Comparing the whole vectors checks number, order and content at once. No window is attached,
  // so decoding has to run without play being started.
  EXPECT_EQ(sink.pictures, md5s);
}

TEST_F(CallbackTest, DecodedVideoFromTheRenderThreadWithContinueZeroIsNotShown) {
  ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
  std::string clip = dir / "bars.h264";
  dir.Run("ffmpeg -v error -f lavfi -i smptebars=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 "
          "-f h264 " + clip);
  auto md5s = FrameMd5s(dir, clip);
  auto packets = SendClip(clip);
  plat::WsCreate create;
  create.stRect = {0, 0, 320, 240};
  create.ulStyle = plat::kWsVisible;
  ZQHWND wnd = plat::WsCreateWindow(create);
  ASSERT_NE(wnd, ZQ_HWND_NULL);

  // The previous test leaves this mode at its default and gets its pictures from the decode
  // thread; mode 1 moves the callback to the render thread.
  ASSERT_EQ(ZQPlayer_SetVideoCallBackMode(port, 1), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, &Sink::Decoded, 0, sink.User()), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  ASSERT_EQ(ZQPlayer_StartPlay(port, wnd), 1);
  Feed(packets);
  // Half of the 50 pictures is enough, because the render thread need not take each decoded one.
  ASSERT_TRUE(WaitFor([&] { return sink.Read([](Sink& s) { return s.pictures.size(); }) >= 25; }));
  // Every picture the render thread took is one of ffmpeg's, in order; none reached the window.
  {
    std::lock_guard<std::mutex> lk(sink.lock);
    // The search position only moves forward and stays on a match. Pictures may be skipped, and
    // equal hashes in a row, likely with a still image, can match the same entry: with hashes A,
    // A, B the pictures A, B move it from 0 to 2.
    size_t at = 0;
    for (const auto& m : sink.pictures) {
      while (at < md5s.size() && md5s[at] != m) at++;
      ASSERT_LT(at, md5s.size()) << "a picture not decoded by ffmpeg, or out of order";
    }
  }
  std::vector<uint8_t> px;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(plat::WsCaptureClient(wnd, &px, &w, &h));
  // SMPTE bars: 75 % white first, 75 % blue last.
  auto near = [&](int x, int b, int g, int r) {
    // The capture has four bytes a pixel in the order blue, green, red. The row at a quarter of
    // the height lies within the tall upper bars.
    const uint8_t* p = &px[(size_t(h / 4) * w + x) * 4];
    return std::abs(p[0] - b) < 30 && std::abs(p[1] - g) < 30 && std::abs(p[2] - r) < 30;
  };
  // Seven bars fill the width, so w / 14 and w * 13 / 14 are the middles of the first and last, at
  // x = 22 and 297 for a width of 320. Both must match, so a plain grey window does not pass for
  // the bars. 191 is 75 % of 255.
  EXPECT_FALSE(near(w / 14, 191, 191, 191) && near(w * 13 / 14, 191, 0, 0)) << "the bars were shown";
  // Play stops before the window is destroyed, so the port no longer has it as a display.
  EXPECT_EQ(ZQPlayer_StopPlay(port, wnd), 1);
  plat::WsDestroyWindow(wnd);
}

TEST_F(CallbackTest, SourceCallbackSeesEveryPacketAndCanTakeThemOver) {
  auto packets = SendClip(H264Clip());
  ASSERT_EQ(ZQPlayer_SetSourceMediaDataCB(port, &Sink::Source, 0, sink.User()), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, &Sink::Decoded, 1, sink.User()), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  Feed(packets);
  // A transport-stream packet is seen as kind 0; a packet of neither kind is not handed out.
  Bytes ts(188, 0);
  // 0x47 is the sync byte that begins each 188-byte transport-stream packet.
  ts[0] = 0x47;
  ASSERT_EQ(ZQPlayer_InputMediaData(port, ts.data(), uint32_t(ts.size())), 1);
  // The first byte is not 0x47, and its top two bits are not RTP's version 2. The input call is
  // still expected to succeed.
  Bytes other = {0x00, 0x01, 0x02};
  ASSERT_EQ(ZQPlayer_InputMediaData(port, other.data(), uint32_t(other.size())), 1);
  plat::SleepMs(300);
  std::lock_guard<std::mutex> lk(sink.lock);
  // The one extra packet is the transport-stream one.
  ASSERT_EQ(sink.packets.size(), packets.size() + 1);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(sink.packets[i], packets[i]);
    EXPECT_EQ(sink.kinds[i], uint32_t(PLAYER_SOURCE_KIND_RTP));
  }
  EXPECT_EQ(sink.kinds.back(), uint32_t(PLAYER_SOURCE_KIND_TS));
  EXPECT_TRUE(LogCapture::Contains("unknown stream type"));
  EXPECT_TRUE(sink.pictures.empty());  // nothing reached the queue
  uint32_t frames = 9, slots = 9;
  EXPECT_EQ(ZQPlayer_GetPacketQueueStart(port, &frames, &slots), 1);
  EXPECT_EQ(slots, 0u);
}

TEST_F(CallbackTest, ParsedAudioCarriesTheEncodeTypeAndRateCode) {
  // A case without a map relies on RTP's static payload types: mu-law at 8000 Hz mono is type 0.
  // Type 96 is dynamic and means nothing until the map names its codec and clock.
  struct Case {
    const char* name;
    std::string sender;
    std::vector<PLAYER_PAYLOAD_INFO_S> map;
    bool aacConfig;
    uint32_t encodeType, rateCode;
  };
  const std::string lavfi = "ffmpeg -v error -re -f lavfi -i sine=frequency=440:duration=1 ";
  const Case cases[] = {
      {"G.711 at 8000 Hz", lavfi + "-c:a pcm_mulaw -ar 8000 -ac 1 -f rtp rtp://127.0.0.1:PORT", {}, false,
       PLAYER_ENCODE_G711U, PLAYER_RATE_CODE_8K},
      {"PCM at 11025 Hz", lavfi + "-c:a pcm_s16be -ar 11025 -ac 1 -payload_type 96 -f rtp rtp://127.0.0.1:PORT",
       {{96, 1, PLAYER_ENCODE_PCM, 11025}}, false, PLAYER_ENCODE_PCM, PLAYER_RATE_CODE_11K025},
      {"AAC at 22050 Hz", lavfi + "-c:a aac -ar 22050 -ac 1 -payload_type 96 -f rtp rtp://127.0.0.1:PORT",
       {{96, 1, PLAYER_ENCODE_AAC, 22050}}, true, PLAYER_ENCODE_AAC, PLAYER_RATE_CODE_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sink s;
    auto packets = CollectSent(dir, c.sender);
    if (!c.map.empty()) {
      ASSERT_EQ(ZQPlayer_SetPayloadType(port, uint32_t(c.map.size()), c.map.data()), 1);
    }
    // AAC over RTP does not carry its own configuration in the packets, so it is given to the port
    // beforehand. 7 is the MPEG-4 index for 22050 Hz.
    if (c.aacConfig) {
      PLAYER_AUDIO_INFO_S info{2, 7, 1, 0, 0};  // AAC LC, 22050 Hz, mono
      ASSERT_EQ(ZQPlayer_SetAudioInfo(port, &info), 1);
    }
    ASSERT_EQ(ZQPlayer_SetParseAudioDataCB(port, &Sink::ParsedAudio, 1, s.User()), 1);
    ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
    Feed(packets);
    EXPECT_TRUE(WaitFor([&] { return s.Read([](Sink& k) { return k.audio.size(); }) >= 10; }));
    ASSERT_EQ(ZQPlayer_CloseInputStream(port), 1);
    std::lock_guard<std::mutex> lk(s.lock);
    for (const ParsedFrame& f : s.audio) {
      EXPECT_EQ(f.encodeType, c.encodeType);
      EXPECT_EQ(f.rateCode, c.rateCode);
      EXPECT_FALSE(f.data.empty());
    }
    // s ends with this round of the loop, so its address must not stay registered on the port that
    // the next case reuses.
    ASSERT_EQ(ZQPlayer_SetParseAudioDataCB(port, nullptr, 1, 0), 1);
  }
}

TEST_F(CallbackTest, DrawCallbacksGetTheirUserValueAndStopWhenCleared) {
  ASSERT_TRUE(plat::WsInit(plat::WsBackend::kOffscreen));
  auto packets = SendClip(H264Clip());
  plat::WsCreate create;
  create.stRect = {0, 0, 320, 240};
  create.ulStyle = plat::kWsVisible;
  ZQHWND wnd = plat::WsCreateWindow(create);
  ASSERT_NE(wnd, ZQ_HWND_NULL);
  // The first callback is set before play starts, the second after (a display made later
  // does not get an earlier second callback).
  ASSERT_EQ(ZQPlayer_SetDrawMediaDataCB(port, &Sink::Draw, sink.User()), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  ASSERT_EQ(ZQPlayer_StartPlay(port, wnd), 1);
  ASSERT_EQ(ZQPlayer_SetDrawMediaDataCBEx(port, &Sink::DrawEx, sink.User()), 1);
  // Feeding on a second thread lets the test clear a callback while pictures are still being
  // drawn.
  std::thread feeder([&] { Feed(packets); });
  EXPECT_TRUE(WaitFor([&] { return sink.Read([](Sink& s) { return s.draws >= 10 && s.drawsEx >= 10; }); }));
  ASSERT_EQ(ZQPlayer_SetDrawMediaDataCB(port, nullptr, 0), 1);
  size_t after = sink.Read([](Sink& s) { return s.draws; });
  // At the clip's 25 pictures a second this leaves room for about seven more draws if the callback
  // were still in place.
  plat::SleepMs(300);
  EXPECT_LE(sink.Read([](Sink& s) { return s.draws; }), after + 1);  // at most the picture in hand
  // Clearing the first callback must leave the second one running.
  EXPECT_GT(sink.Read([](Sink& s) { return s.drawsEx; }), 10u);
  feeder.join();
  {
    std::lock_guard<std::mutex> lk(sink.lock);
    for (ZQHWND w : sink.drawWindows) EXPECT_EQ(w, wnd);
  }
  EXPECT_EQ(ZQPlayer_StopPlay(port, wnd), 1);
  plat::WsDestroyWindow(wnd);
}

TEST_F(CallbackTest, ACallbackReplacedWhileFramesFlowKeepsItsOwnUserValue) {
  auto packets = SendClip(H264Clip());
  // These are static because the member functions of a local struct cannot use the test's
  // automatic variables.
  static std::mutex lock;
  static std::condition_variable called;
  static int calls, mismatches;
  // Statics keep their values when the test is repeated in one process.
  calls = mismatches = 0;
  struct Pair {
    static void Count(uintptr_t user, uintptr_t own) {
      std::lock_guard<std::mutex> lk(lock);
      calls++;
      // own is fixed in each function while user comes from the player, so a difference means one
      // registration's function ran with the other's value.
      if (user != own) mismatches++;
      called.notify_all();
    }
    static void A(uint32_t, void*, uintptr_t user, uint32_t) { Count(user, 0xA); }
    static void B(uint32_t, void*, uintptr_t user, uint32_t) { Count(user, 0xB); }
  };
  // A callback is in place before the first frame: the swapping thread may start late, and
  // frames parsed before its first call would have none.
  ASSERT_EQ(ZQPlayer_SetParseVideoDataCB(port, &Pair::A, 1, 0xA), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 1; !stop; ++i) {
      // i = 1 installs B, which differs from the A already in place; i = 2 installs A again, and
      // so on without a pause.
      bool a = i % 2 == 0;
      ZQPlayer_SetParseVideoDataCB(port, a ? &Pair::A : &Pair::B, 1, a ? 0xA : 0xB);
    }
  });
  // Four rounds of 50 pictures offer 200 frames and 150 are asked for. The slack allows for losses
  // where a round starts and the RTP sequence numbers jump back.
  for (int round = 0; round < 4; ++round) Feed(packets);
  bool enough;
  {
    std::unique_lock<std::mutex> lk(lock);
    // The wait releases the lock so that Count can enter, and the predicate also covers calls made
    // before the wait began.
    enough = called.wait_for(lk, std::chrono::seconds(60), [] { return calls >= 150; });
  }
  stop = true;
  swapper.join();
  std::lock_guard<std::mutex> lk(lock);
  EXPECT_TRUE(enough) << calls << " parse callbacks";
  EXPECT_EQ(mismatches, 0);
}
