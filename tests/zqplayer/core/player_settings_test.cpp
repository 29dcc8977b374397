// Port settings and queries through the exports: their bounds and defaults, the statistics of a
// stream with known figures, and the settings that the receive and decode threads read while a
// stream plays.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <cstring>
#include <mutex>
#include <thread>

#include "ZQPlayer.h"
#include "../log_capture.h"
#include "../fill.h"
#include "../media_tools.h"
#include "platform/thread.h"
#include "core/player_manager.h"
#include "display/player_render.h"
#include "core/player_settings.h"

namespace {

template <class Done>
bool WaitFor(Done done, int ms = 10000) {
  for (int i = 0; i < ms / 25; ++i) {
    if (done()) return true;
    plat::SleepMs(25);
  }
  return done();
}

struct Pictures {
  std::atomic<uint32_t> count{0};
  static void Decoded(uint32_t, void*, uintptr_t user, uint32_t) { reinterpret_cast<Pictures*>(user)->count++; }
  uintptr_t User() { return reinterpret_cast<uintptr_t>(this); }
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZQPlayer_Init(), 1);
    ASSERT_EQ(ZQPlayer_AllocPort(&port), 1);
    rec = Player_GetPort(port);
  }
  void TearDown() override {
    ZQPlayer_FreePort(port);
    ZQPlayer_Cleanup();
  }
  std::vector<Bytes> H264Packets(const std::string& extra = "") {
    return CollectSent(dir,
                       "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                       "-bf 0 -g 25 " + extra + " -payload_type 96 -f rtp rtp://127.0.0.1:PORT");
  }
  void Feed(const std::vector<Bytes>& packets) {
    for (const auto& p : packets) ASSERT_EQ(ZQPlayer_InputMediaData(port, p.data(), uint32_t(p.size())), 1);
  }

  LogCapture log;
  MediaDir dir;
  uint32_t port = 0;
  PLAYER_PORT_S* rec = nullptr;
};

}  // namespace

TEST_F(SettingsTest, BoundsAndDefaultsOfTheSettings) {
  // Cache frame number: 6..25, other values 2 and the hoped count stays.
  EXPECT_EQ(ZQPlayer_SetPacketCacheFrameNum(port, 5), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 2u);
  EXPECT_EQ(ZQPlayer_SetPacketCacheFrameNum(port, 26), 0);
  EXPECT_TRUE(LogCapture::Contains("Set Invaild CacheFrameNum[26]."));
  EXPECT_EQ(Player_ReadPlaySettings(rec).ulHopeBufferNum, 6u);
  EXPECT_EQ(ZQPlayer_SetPacketCacheFrameNum(port, 25), 1);
  EXPECT_EQ(Player_ReadPlaySettings(rec).ulHopeBufferNum, 25u);
  EXPECT_EQ(ZQPlayer_SetPacketCacheFrameNum(port, 6), 1);
  EXPECT_EQ(Player_ReadPlaySettings(rec).ulHopeBufferNum, 6u);

  // Decoded-picture nodes: 4 or less keep the count; large counts are held.
  EXPECT_EQ(ZQPlayer_SetDecodeQueueBufferNum(port, 4), 1);
  EXPECT_EQ(rec->ulDecodedNodeNum, 4u);
  EXPECT_EQ(ZQPlayer_SetDecodeQueueBufferNum(port, 9), 1);
  EXPECT_EQ(rec->ulDecodedNodeNum, 9u);
  EXPECT_EQ(ZQPlayer_SetDecodeQueueBufferNum(port, 100000), 1);
  EXPECT_EQ(rec->ulDecodedNodeNum, PLAYER_DECODED_NODE_MAX);

  // OSD style 0..2, then 24.
  EXPECT_EQ(Player_SetOSDStyle(port, 3), uint32_t(PLAYER_ERR_SETTING_RANGE));
  EXPECT_EQ(Player_SetOSDStyle(port, 2), 0u);
  EXPECT_EQ(rec->ulOsdStyle, 2u);

  // Render scale 0..2; the window argument is only logged.
  uint32_t scale = 9;
  EXPECT_EQ(ZQPlayer_SetRenderScale(port, ZQ_HWND_NULL, 3), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 22u);
  EXPECT_EQ(ZQPlayer_SetRenderScale(port, ZQ_HWND_NULL, 2), 1);
  EXPECT_EQ(ZQPlayer_GetRenderScale(port, ZQ_HWND_NULL, &scale), 1);
  EXPECT_EQ(scale, 2u);

  // Zoom: the whole picture is stored with zoom off, values beyond the picture are held to it,
  // null clears the rectangle.
  const uint32_t whole[4] = {0, 0, 10000, 10000}, beyond[4] = {2500, 0, 90000, 7000};
  EXPECT_EQ(ZQPlayer_SetDigitalZoom(port, ZQ_HWND_NULL, whole), 1);
  PLAYER_PLAY_SET_S set = Player_ReadPlaySettings(rec);
  EXPECT_EQ(set.ulZoomOn, 0u);
  EXPECT_EQ(set.aulZoomRect[2], 10000u);
  EXPECT_EQ(ZQPlayer_SetDigitalZoom(port, ZQ_HWND_NULL, beyond), 1);
  set = Player_ReadPlaySettings(rec);
  EXPECT_EQ(set.ulZoomOn, 1u);
  EXPECT_EQ(set.aulZoomRect[0], 2500u);
  EXPECT_EQ(set.aulZoomRect[2], 10000u);
  EXPECT_EQ(ZQPlayer_SetDigitalZoom(port, ZQ_HWND_NULL, nullptr), 1);
  set = Player_ReadPlaySettings(rec);
  EXPECT_EQ(set.ulZoomOn, 0u);
  EXPECT_EQ(set.aulZoomRect[2], 0u);

  // Picture adjustment: the defaults, then the values set.
  int32_t values[5];
  EXPECT_EQ(ZQPlayer_GetAdjust(port, values), 1);
  EXPECT_EQ(std::vector<int32_t>(values, values + 5), (std::vector<int32_t>{100, 100, 0, 100, 10}));
  const int32_t mine[5] = {120, 90, -5, 110, 12};
  EXPECT_EQ(ZQPlayer_SetAdjust(port, 1, mine), 1);
  EXPECT_EQ(ZQPlayer_GetAdjust(port, values), 1);
  EXPECT_EQ(std::vector<int32_t>(values, values + 5), std::vector<int32_t>(mine, mine + 5));
  EXPECT_EQ(rec->ulAdjustOn, 1u);

  // Sound: mute, set 50, unmute gives 50; volumes are held to 255.
  uint32_t volume = 0, mute = 9;
  EXPECT_EQ(Player_GetSoundVolume(port, &volume), 0u);
  EXPECT_EQ(volume, 128u);
  EXPECT_EQ(Player_SetSoundQuietStatus(port, 1), 0u);
  EXPECT_EQ(Player_GetSoundVolume(port, &volume), 0u);
  EXPECT_EQ(volume, 0u);
  EXPECT_EQ(Player_SetSoundVolume(port, 50), 0u);
  EXPECT_EQ(Player_SetSoundQuietStatus(port, 0), 0u);
  EXPECT_EQ(Player_GetSoundVolume(port, &volume), 0u);
  EXPECT_EQ(volume, 50u);
  EXPECT_EQ(Player_GetSoundQuietStatus(port, &mute), 0u);
  EXPECT_EQ(mute, 0u);
  EXPECT_EQ(Player_SetSoundVolume(port, 4000), 0u);
  EXPECT_EQ(Player_GetSoundVolume(port, &volume), 0u);
  EXPECT_EQ(volume, 255u);

  // Play time: none before a frame was taken; the walk over several ports stops at a free one.
  uint32_t time = 7;
  EXPECT_EQ(ZQPlayer_GetPlayTime(port, &time), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 548u);
  rec->ulPlayTime = 1234;
  PLAYER_PLAY_TIME_S pairs[3] = {{port, 0}, {port == 0 ? 1u : 0u, 99}, {port, 99}};
  EXPECT_EQ(ZQPlayer_GetPlayTimeEx(3, pairs), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 259u);
  EXPECT_EQ(pairs[0].ulPlayTime, 1234u);
  EXPECT_EQ(pairs[2].ulPlayTime, 99u);
  EXPECT_EQ(ZQPlayer_GetPlayTimeEx(1, pairs), 1);

  // Frame rate 62 is given as 60; encode types of no decoder are 5.
  rec->ulFrameRate = 62;
  uint32_t rate = 0, video = 0, audio = 0;
  EXPECT_EQ(ZQPlayer_GetFrameRate(port, &rate), 1);
  EXPECT_EQ(rate, 60u);
  EXPECT_EQ(ZQPlayer_GetEncodeType(port, &video, nullptr), 1);
  EXPECT_EQ(ZQPlayer_GetEncodeType(port, nullptr, &audio), 1);
  EXPECT_EQ(video, 5u);
  EXPECT_EQ(audio, 5u);

  // Queue queries of a port without a stream write nothing.
  uint32_t frames = 77, slots = 77, pictures = 77;
  EXPECT_EQ(ZQPlayer_GetPacketQueueStart(port, &frames, &slots), 1);
  EXPECT_EQ(frames, 77u);
  EXPECT_EQ(ZQPlayer_GetDecodeQueueState(port, &pictures), 1);
  EXPECT_EQ(pictures, 0u);
  EXPECT_EQ(ZQPlayer_CleanSrcMediaDataQueue(port), 1);

  // The process-wide table: a wrong count is answered with the right one.
  uint32_t count = 10;
  PLAYER_MEMORY_SIZE_S table[PLAYER_MEMORY_SIZE_NUM] = {};
  EXPECT_EQ(ZQPlayer_GetTotalVirtualSize(&count, table), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 35u);
  EXPECT_EQ(count, 42u);
  EXPECT_EQ(table[0].ulSizeMB, 0u);
  EXPECT_EQ(ZQPlayer_GetTotalVirtualSize(&count, table), 1);
  EXPECT_EQ(table[0].ulSizeMB, 8u);
  EXPECT_EQ(table[7].ulSizeMB, 250u);
  EXPECT_EQ(table[8].ulKind, 1u);
  EXPECT_EQ(table[8].ulIndex, 0u);
  EXPECT_EQ(table[8].ulSizeMB, 25u);
  EXPECT_EQ(table[14].ulGroup, 1u);
  EXPECT_EQ(table[27].ulSizeMB, 170u);
  EXPECT_EQ(table[41].ulGroup, 2u);
  EXPECT_EQ(table[41].ulIndex, 5u);
  EXPECT_EQ(table[41].ulSizeMB, 195u);

  PLAYER_GPU_ABLE_S gpu{1, 1};
  EXPECT_EQ(ZQPlayer_AbleGpuDecodeEx(1, &gpu), 1);
  EXPECT_TRUE(LogCapture::Contains("GPU Able State, H264:[1], H265:[1]."));
  EXPECT_EQ(ZQPlayer_PausePlay(port, 1), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 7u);
}

TEST_F(SettingsTest, PayloadMapEntriesAreConverted) {
  const PLAYER_PAYLOAD_INFO_S entries[5] = {
      {96, 0, PLAYER_ENCODE_H265, 90000}, {8, 1, PLAYER_ENCODE_G711A, 8000}, {97, 0, 2, 0}, {98, 0, 2, 0}, {99, 0, 2, 0}};
  EXPECT_EQ(ZQPlayer_SetPayloadType(port, 5, entries), 1);  // taken as two
  RTP_PAYLOAD_MAP_S map[RTP_PAYLOAD_MAP_NUM];
  ASSERT_TRUE(Player_CopyPayloadMap(rec, map));
  EXPECT_EQ(map[0].ucPayload, 96);
  EXPECT_EQ(map[0].ulPayloadType, uint32_t(PLAYER_PT_H265));
  EXPECT_EQ(map[0].ulClockRate, 90000u);
  EXPECT_EQ(map[1].ucPayload, 8);
  EXPECT_EQ(map[1].ulPayloadType, uint32_t(PLAYER_PT_G711A));

  const PLAYER_PAYLOAD_INFO_S unknown[1] = {{96, 0, 9, 90000}};
  EXPECT_EQ(ZQPlayer_SetPayloadType(port, 1, unknown), 1);
  ASSERT_TRUE(Player_CopyPayloadMap(rec, map));
  EXPECT_EQ(map[0].ulPayloadType, uint32_t(PLAYER_PT_NONE));
  EXPECT_EQ(map[1].ulPayloadType, uint32_t(PLAYER_PT_NONE));  // the unused entry
  EXPECT_TRUE(LogCapture::Contains("Unknown Stream Type[9]."));

  const PLAYER_PAYLOAD_INFO_S audio[1] = {{97, 1, PLAYER_ENCODE_PCM, 11025}};
  EXPECT_EQ(ZQPlayer_SetPayloadType(port, 1, audio), 1);
  ASSERT_TRUE(Player_CopyPayloadMap(rec, map));
  EXPECT_EQ(map[0].ulPayloadType, uint32_t(PLAYER_PT_PCM));
  EXPECT_EQ(ZQPlayer_SetPayloadType(port, 1, nullptr), 0);
  EXPECT_EQ(ZQPlayer_GetLastError(), 22u);
}

TEST_F(SettingsTest, PayloadMapReplacedWhileAStreamPlays) {
  auto packets = H264Packets();
  Pictures pics;
  ASSERT_EQ(ZQPlayer_SetPacketBuffer(port, 5000, 0), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, &Pictures::Decoded, 1, pics.User()), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    const PLAYER_PAYLOAD_INFO_S maps[2][2] = {{{96, 0, PLAYER_ENCODE_H264, 90000}, {0, 1, PLAYER_ENCODE_G711U, 8000}},
                                              {{0, 1, PLAYER_ENCODE_G711U, 8000}, {96, 0, PLAYER_ENCODE_H264, 90000}}};
    const PLAYER_AUDIO_INFO_S aac{2, 11, 1, 0, 0};
    for (int i = 0; !stop; ++i) {
      ZQPlayer_SetPayloadType(port, 2, maps[i % 2]);
      ZQPlayer_SetAudioInfo(port, &aac);
    }
  });
  Feed(packets);
  EXPECT_TRUE(WaitFor([&] { return pics.count >= 50; }));
  stop = true;
  host.join();
  EXPECT_EQ(pics.count.load(), 50u);
}

TEST_F(SettingsTest, CleaningThePacketQueueEmptiesWhatWasQueuedAndWaitsForAKeyFrame) {
  auto packets = H264Packets();
  Pictures pics;
  ASSERT_EQ(ZQPlayer_SetPacketBuffer(port, 5000, 0), 1);
  ASSERT_EQ(ZQPlayer_SetDecodeVideoMediaDataCB(port, &Pictures::Decoded, 1, pics.User()), 1);
  ASSERT_EQ(ZQPlayer_OpenInputStream(port, 0, 0, 0), 1);
  ASSERT_EQ(ZQPlayer_PauseDecode(port, 1), 1);
  // A third of the stream, inside its first group of pictures, waits in the queue.
  size_t half = packets.size() / 3;
  Feed(std::vector<Bytes>(packets.begin(), packets.begin() + long(half)));
  uint32_t frames = 0, slots = 0;
  ASSERT_EQ(ZQPlayer_GetPacketQueueStart(port, &frames, &slots), 1);
  EXPECT_GT(frames, 10u);
  EXPECT_GE(slots, half);
  ASSERT_EQ(ZQPlayer_CleanSrcMediaDataQueue(port), 1);
  EXPECT_TRUE(WaitFor([&] {
    ZQPlayer_GetPacketQueueStart(port, &frames, &slots);
    return slots == 0;
  }));
  EXPECT_EQ(frames, 0u);
  // The rest starts inside a group of pictures: only frames from the next key frame on show.
  ASSERT_EQ(ZQPlayer_PauseDecode(port, 0), 1);
  Feed(std::vector<Bytes>(packets.begin() + long(half), packets.end()));
  EXPECT_TRUE(WaitFor([&] {
    ZQPlayer_GetPacketQueueStart(port, &frames, &slots);
    return slots == 0;
  }));
  plat::SleepMs(300);
  EXPECT_EQ(pics.count.load(), 25u);
}

namespace {

// Forwards the datagrams sent to its own loopback port on to the player's port, dropping every
// Nth, and notes when it forwarded or dropped what.
class DroppingRelay {
 public:
  DroppingRelay(uint16_t to, uint32_t everyNth) : m_every(everyNth) {
    m_to.sin_family = AF_INET;
    m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_to.sin_port = htons(to);
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = m_to;
    a.sin_port = 0;
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Loop(); });
  }
  ~DroppingRelay() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
  }
  std::string Port() const { return std::to_string(m_port); }

  struct Counts {
    uint32_t forwarded = 0, dropped = 0;
    uint64_t bytes = 0;
  };
  // What happened between from and to seconds ago.
  Counts Between(double fromAgo, double toAgo) {
    auto now = std::chrono::steady_clock::now();
    Counts c;
    std::lock_guard<std::mutex> lk(m_lock);
    for (const Event& e : m_events) {
      double ago = std::chrono::duration<double>(now - e.at).count();
      if (ago > fromAgo || ago < toAgo) continue;
      if (e.bytes == 0) {
        c.dropped++;
      } else {
        c.forwarded++;
        c.bytes += e.bytes;
      }
    }
    return c;
  }

 private:
  struct Event {
    std::chrono::steady_clock::time_point at;
    uint32_t bytes;  // 0: dropped
  };
  void Loop() {
    std::vector<uint8_t> buf(65536);
    for (uint32_t index = 1; !m_stop;) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      bool drop = index++ % m_every == 0;
      if (!drop) sendto(m_fd, buf.data(), size_t(n), 0, reinterpret_cast<sockaddr*>(&m_to), sizeof m_to);
      std::lock_guard<std::mutex> lk(m_lock);
      m_events.push_back({std::chrono::steady_clock::now(), drop ? 0u : uint32_t(n)});
    }
  }

  uint32_t m_every;
  sockaddr_in m_to{};
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::vector<Event> m_events;
  std::thread m_thread;
};

uint16_t LocalPortOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

}  // namespace

TEST_F(SettingsTest, StatisticsOfAStreamWithKnownFigures) {
  constexpr uint32_t kDropEvery = 10;
  ASSERT_EQ(ZQPlayer_OpenNetStream(port, "127.0.0.1", 0, "127.0.0.1", 9, 0), 1);
  DroppingRelay relay(LocalPortOf(rec->stRecvInfo.lSocket), kDropEvery);
  // One key frame, then small pictures that fit one packet each: a dropped packet is one lost frame.
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    dir.Run("ffmpeg -v error -re -f lavfi -i testsrc=size=320x240:rate=25 -t 9 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
            "-bf 0 -g 1000 -b:v 100k -maxrate 100k -bufsize 50k -payload_type 96 -f rtp rtp://127.0.0.1:" +
            relay.Port());
    sent = true;
  });
  // The player's figures cover periods of its own, which lie anywhere in the relay's last
  // seconds, and a busy machine paces the sender unevenly: each figure has to agree with the
  // relay's at some moment of the steady stream, from its sixth second until it ends.
  uint32_t rate = 0, bits = 0, width = 0, height = 0, received = 0, lost = 0;
  double relayBits = 0, perSecond = 0, droppedPerSecond = 0;
  bool bitsAgree = false, countsAgree = false;
  while (!sent && !(bitsAgree && countsAgree)) {
    plat::SleepMs(100);
    if (relay.Between(1e9, 5.5).forwarded == 0) continue;
    ASSERT_EQ(ZQPlayer_GetBitRate(port, &bits), 1);
    ASSERT_EQ(ZQPlayer_GetLostPacketRate(port, &received, &lost), 1);
    DroppingRelay::Counts window = relay.Between(6.0, 0.0);
    relayBits = double(relay.Between(3.0, 0.0).bytes) * 8 / 3.0;
    // Five one-second periods of the player lie within the relay's last six seconds.
    perSecond = double(window.forwarded) / 6.0;
    droppedPerSecond = double(window.dropped) / 6.0;
    bitsAgree = bitsAgree || std::fabs(double(bits) - relayBits) <= relayBits * 0.35;
    countsAgree = countsAgree || (lost > 0 && std::fabs(double(received) - perSecond * 5) <= perSecond * 1.2 &&
                                  std::fabs(double(lost) - droppedPerSecond * 5) <= droppedPerSecond * 1.5 + 2);
  }
  ASSERT_EQ(ZQPlayer_GetFrameRate(port, &rate), 1);
  ASSERT_EQ(ZQPlayer_GetPictureSize(port, &width, &height), 1);
  sender.join();

  EXPECT_EQ(rate, 25u);
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 240u);
  EXPECT_TRUE(bitsAgree) << "bit rate " << bits << ", the relay's " << relayBits;
  EXPECT_TRUE(countsAgree) << "packets received " << received << " lost " << lost << ", the relay's per second "
                           << perSecond << " and " << droppedPerSecond;

  ASSERT_EQ(ZQPlayer_ResetLostPacketRate(port), 1);
  ASSERT_EQ(ZQPlayer_GetLostPacketRate(port, &received, &lost), 1);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(ZQPlayer_CloseNetStream(port), 1);
}
