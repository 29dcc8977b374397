/*
 * Tests two queues between one writing and one reading thread. The packet queue cuts each packet
 * into fixed-size slots of a ring, hands it back whole, counts complete video frames and can
 * replay packets from a key frame into a second queue. The decoded picture queue is a circular
 * list of nodes that starts with a grey placeholder, copies each picture in and drops the oldest
 * when it is full. Packets are refused when there is no room, whereas the picture writer never
 * waits. Both kinds need the heap and are initialised before use and freed afterwards.
 */
#include "core/module_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/com_public_fun.h"
#include "display/module_infoverlay.h"
#include "../log_capture.h"

namespace {

class QueueTest : public ::testing::Test {
 protected:
  // The fixture never destroys the heap, so creating it must also succeed when an earlier test has
  // left one.
  void SetUp() override { ASSERT_EQ(YWP_HeapCreate(), 0u); }
  LogCapture log;
};

// Byte i is seed + 7 * i, cut to eight bits: seed 1 gives 1, 8, 15 and so on. Packets with
// different seeds differ in every byte, so a mix-up between them cannot pass unseen.
std::vector<uint8_t> Pattern(uint32_t len, uint8_t seed) {
  std::vector<uint8_t> v(len);
  for (uint32_t i = 0; i < len; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

// A minimal RTP packet: version 2, payload number pt, marker as given.
std::vector<uint8_t> Rtp(uint8_t pt, bool marker, uint32_t payloadLen, uint8_t seed) {
  std::vector<uint8_t> p = Pattern(12 + payloadLen, seed);
  // 0x80 sets version 2 with no padding, extension or contributing sources, so the fixed 12-byte
  // header is complete. The timestamp in bytes 4 to 7 stays as the pattern left it and depends on
  // the seed alone.
  p[0] = 0x80;
  p[1] = uint8_t((marker ? 0x80 : 0) | pt);
  return p;
}

// Returns a copy, because the data pointer belongs to the queue and the next take may reuse the
// memory behind it.
std::vector<uint8_t> Take(QUEUE_PACKET_BUFFER_S& q, uint32_t* tag = nullptr) {
  uint8_t* data = nullptr;
  uint32_t len = 0, t = 0;
  EXPECT_EQ(QUEUE_GetPacketEx(&q, &data, &len, nullptr, &t), 0u);
  if (tag) *tag = t;
  return std::vector<uint8_t>(data, data + len);
}

}  // namespace

TEST_F(QueueTest, PacketsOfEverySizeComeBackWholeAndInOrder) {
  QUEUE_PACKET_BUFFER_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(2048, &q, 64), 0u);
  // 2047, 2048 and 2049 lie around the size of one slot, 4096 fills two exactly and 20000 needs
  // ten. A length of 0 is a real packet, which must come back as such and not as an empty queue.
  const uint32_t sizes[] = {0, 1, 2047, 2048, 2049, 4096, 6000, 20000};
  for (int round = 0; round < 3; ++round) {  // rounds wrap the ring several times
    for (uint32_t i = 0; i < std::size(sizes); ++i) {
      auto p = Pattern(sizes[i], uint8_t(i + round));
      ASSERT_EQ(QUEUE_AddPacketEx(&q, p.data(), uint32_t(p.size()), nullptr, 100 + i), 0u) << sizes[i];
      uint32_t tag = 0;
      EXPECT_EQ(Take(q, &tag), p) << sizes[i];
      EXPECT_EQ(tag, 100 + i);
    }
  }
  uint8_t* data;
  uint32_t len;
  EXPECT_EQ(QUEUE_GetPacket(&q, &data, &len), uint32_t(PLAYER_ERR_QUEUE_EMPTY));
  QUEUE_FreePacketBuffer(&q);
}

TEST_F(QueueTest, FullQueueRefusesWholePacketsAndCounts) {
  QUEUE_PACKET_BUFFER_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(100, &q, 4), 0u);
  auto small = Pattern(50, 1);
  // One of the four slots stays free, so three small packets already fill the queue.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(QUEUE_AddPacket(&q, small.data(), 50), 0u);
  EXPECT_EQ(QUEUE_AddPacket(&q, small.data(), 50), uint32_t(PLAYER_ERR_QUEUE_FULL));
  EXPECT_EQ(q.ulRefuseCount, 1u);

  // Two slots free after two takes; a three-slot packet is refused whole and the write
  // index stays, so a small packet still fits afterwards.
  Take(q);
  Take(q);
  uint32_t write = q.ulWriteIndex;
  auto big = Pattern(250, 2);
  EXPECT_EQ(QUEUE_AddPacket(&q, big.data(), 250), uint32_t(PLAYER_ERR_QUEUE_FULL));
  EXPECT_EQ(q.ulWriteIndex, write);
  EXPECT_EQ(QUEUE_AddPacket(&q, small.data(), 50), 0u);
  // The two packets left are the third of the first batch and the one added after the refusal.
  EXPECT_EQ(Take(q), small);
  EXPECT_EQ(Take(q), small);
  QUEUE_FreePacketBuffer(&q);

  // A queue that was never initialised has no slots and answers with its own error, not with the
  // one for a full queue.
  QUEUE_PACKET_BUFFER_S none;
  EXPECT_EQ(QUEUE_AddPacket(&none, small.data(), 50), uint32_t(PLAYER_ERR_QUEUE_NO_SLOT));
}

TEST_F(QueueTest, RefusalsAreLoggedEveryTwentieth) {
  QUEUE_PACKET_BUFFER_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(100, &q, 3), 0u);
  // Three slots hold two packets of one slot each, so with one in use a packet of 150 bytes can
  // never fit and each attempt is a refusal.
  auto two = Pattern(150, 1);  // needs two slots
  auto one = Pattern(10, 1);
  ASSERT_EQ(QUEUE_AddPacket(&q, one.data(), 10), 0u);
  LogCapture::Clear();
  for (int i = 0; i < 41; ++i) QUEUE_AddPacket(&q, two.data(), 150);
  EXPECT_EQ(LogCapture::Count("Buffer Full[3]"), 3u);  // refusals 1, 21 and 41
  QUEUE_FreePacketBuffer(&q);
}

TEST_F(QueueTest, OutputBufferGrowsWithHeadroom) {
  QUEUE_PACKET_BUFFER_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(2048, &q, 20), 0u);
  EXPECT_EQ(q.ulOutBufSize, 10240u);
  auto p = Pattern(20000, 3);
  ASSERT_EQ(QUEUE_AddPacket(&q, p.data(), 20000), 0u);
  EXPECT_EQ(Take(q), p);
  // The buffer of 10240 bytes was too small for 20000, and the new size adds half of what was
  // needed: 20000 + 10000.
  EXPECT_EQ(q.ulOutBufSize, 30000u);
  QUEUE_FreePacketBuffer(&q);
}

TEST_F(QueueTest, CompleteFrameCountFollowsVideoFrameEnds) {
  QUEUE_PACKET_BUFFER_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(2048, &q, 32), 0u);
  struct Case {
    uint8_t pt;
    bool marker;
    uint32_t counted;
  } cases[] = {{96, true, 1}, {96, false, 0}, {26, true, 1}, {108, true, 1}, {0, true, 0}, {104, true, 0}};
  uint32_t expected = 0;
  for (const auto& c : cases) {
    // The same seed gives each packet the same timestamp, so no frame ends through a timestamp
    // change and only the marker is tested.
    auto p = Rtp(c.pt, c.marker, 100, 1);
    ASSERT_EQ(QUEUE_AddPacketEx(&q, p.data(), uint32_t(p.size()), nullptr, 0), 0u);
    expected += c.counted;
    EXPECT_EQ(q.ulFrameCount, expected) << int(c.pt);
  }
  for (size_t i = 0; i < std::size(cases); ++i) Take(q);
  EXPECT_EQ(q.ulFrameCount, 0u);
  // A frame end replayed by hand (the record copy) must not drive the count below zero.
  auto p = Rtp(96, true, 10, 1);
  QUEUE_AddPacket(&q, p.data(), uint32_t(p.size()));
  Take(q);
  EXPECT_EQ(q.ulFrameCount, 0u);
  QUEUE_FreePacketBuffer(&q);
}

// A video packet (payload type 96) with the given timestamp.
std::vector<uint8_t> VideoAt(uint32_t ts, bool marker, uint32_t payloadLen, uint8_t seed) {
  std::vector<uint8_t> p = Rtp(96, marker, payloadLen, seed);
  // The timestamp is stored with its high byte first: 3600 is 0x0E10 and becomes 00 00 0E 10.
  for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(ts >> (24 - 8 * i));
  return p;
}

TEST_F(QueueTest, AFrameEndedByATimestampChangeCountsAsAFrame) {
  QUEUE_PACKET_BUFFER_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(2048, &q, 64), 0u);
  // A sender without markers: each frame is two packets, the next timestamp ends it.
  for (uint32_t frame = 0; frame < 4; ++frame)
    for (int part = 0; part < 2; ++part) {
      auto p = VideoAt(3600 * frame, false, 100, uint8_t(frame));
      ASSERT_EQ(QUEUE_AddPacketEx(&q, p.data(), uint32_t(p.size()), nullptr, 0), 0u);
    }
  EXPECT_EQ(q.ulFrameCount, 3u);  // the fourth is still open
  auto marked = VideoAt(3600 * 4, true, 100, 4);  // ends the fourth, and itself
  ASSERT_EQ(QUEUE_AddPacketEx(&q, marked.data(), uint32_t(marked.size()), nullptr, 0), 0u);
  EXPECT_EQ(q.ulFrameCount, 5u);
  for (int i = 0; i < 5; ++i) Take(q);
  EXPECT_EQ(q.ulFrameCount, 3u);  // frames 0 and 1 taken, up to the first packet of frame 2
  // The second packet of frame 2, both packets of frame 3 and the marked one remain, and they take
  // the last three frames off the count.
  for (int i = 0; i < 4; ++i) Take(q);
  EXPECT_EQ(q.ulFrameCount, 0u);
  QUEUE_FreePacketBuffer(&q);
}

TEST_F(QueueTest, TheFrameCountStaysExactUnderAConcurrentWriterAndReader) {
  QUEUE_PACKET_BUFFER_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(2048, &q, 16), 0u);
  constexpr uint32_t kFrames = 20000;
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (uint32_t f = 0; f < kFrames; ++f) {
      // Marked frames and frames ended by the next timestamp, one and two packets long.
      bool marked = f % 2 == 0;
      // Each third frame has two packets, the rest one. Frame 5 has two without a marker and is
      // ended by the timestamp of frame 6; frame 8 has two with the marker on the second.
      for (uint32_t part = 0, parts = 1 + f % 3 / 2; part < parts; ++part) {
        auto p = VideoAt(f, marked && part + 1 == parts, 40, uint8_t(f));
        // A full queue gets the same packet again, so a refused attempt must leave no trace in the
        // frame count.
        while (QUEUE_AddPacketEx(&q, p.data(), uint32_t(p.size()), nullptr, 0) == PLAYER_ERR_QUEUE_FULL)
          std::this_thread::yield();
      }
    }
    // Carries a marker, so no frame is left open and the count can return to exactly zero.
    auto last = VideoAt(kFrames, true, 40, 0);  // ends the last frame
    while (QUEUE_AddPacketEx(&q, last.data(), uint32_t(last.size()), nullptr, 0) == PLAYER_ERR_QUEUE_FULL)
      std::this_thread::yield();
    written = true;
  });
  // The reader never sees more frames taken than counted: each taken frame was counted first.
  for (;;) {
    uint8_t* data;
    uint32_t len;
    // Read before the take: if the writer had already finished by then, a failed take means the
    // queue is empty for good. Read afterwards, the flag could hide a packet added in between.
    bool done = written;
    if (QUEUE_GetPacketEx(&q, &data, &len, nullptr, nullptr) != 0) {
      if (done) break;
      std::this_thread::yield();
    }
  }
  writer.join();
  EXPECT_EQ(q.ulFrameCount, 0u) << "a frame counted after it was taken stays for good";
  QUEUE_FreePacketBuffer(&q);
}

TEST_F(QueueTest, ARefusedPacketOfSeveralSlotsLeavesTheKeyFrameToReplay) {
  QUEUE_PACKET_BUFFER_S src, dst;
  ASSERT_EQ(QUEUE_InitPacketBuffer(100, &src, 8), 0u);
  ASSERT_EQ(QUEUE_InitPacketBuffer(100, &dst, 64), 0u);
  auto filler = Pattern(60, 2), key = Pattern(60, 1), after = Pattern(60, 4);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(QUEUE_AddPacket(&src, filler.data(), 60), 0u);  // slots 0..3
  for (int i = 0; i < 4; ++i) Take(src);
  ASSERT_EQ(QUEUE_AddPacket(&src, key.data(), 60), 0u);  // slot 4
  ASSERT_EQ(QUEUE_AddPacket(&src, after.data(), 60), 0u);  // slot 5
  Take(src);
  Take(src);
  // Slots 4 and 5 have been read but not yet written over, so they can still be replayed. The read
  // index is now 6.
  src.ulKeyFrameStart = 4;
  // The writer comes round to the key frame's slot and stops there: slots 6..3 are in use.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(QUEUE_AddPacket(&src, filler.data(), 60), 0u);
  // One slot is free; a packet of two is refused and must not touch slot 4.
  auto big = Pattern(200, 3);
  EXPECT_EQ(QUEUE_AddPacket(&src, big.data(), 200), uint32_t(PLAYER_ERR_QUEUE_FULL));
  ASSERT_EQ(QUEUE_CopyFromKeyFrame(&src, &dst, nullptr), 0u);
  EXPECT_EQ(Take(dst), key);
  EXPECT_EQ(Take(dst), after);
  // The replay stops at the source's read index, so the six unread fillers are not copied.
  EXPECT_EQ(QUEUE_GetUsedSlots(&dst), 0u);
  QUEUE_FreePacketBuffer(&src);
  QUEUE_FreePacketBuffer(&dst);
}

TEST_F(QueueTest, CopyFromKeyFrameReplaysTheNewestKeyFrame) {
  QUEUE_PACKET_BUFFER_S src, dst;
  ASSERT_EQ(QUEUE_InitPacketBuffer(2048, &src, 16), 0u);
  ASSERT_EQ(QUEUE_InitPacketBuffer(2048, &dst, 64), 0u);
  std::vector<std::vector<uint8_t>> sent;
  for (int i = 0; i < 6; ++i) {
    // The third packet has 12 + 3000 bytes and takes slots 2 and 3, so the replay has to step over
    // packets and not over single slots.
    sent.push_back(Rtp(96, i % 2 == 1, i == 2 ? 3000 : 200, uint8_t(i)));  // one two-slot packet
    ASSERT_EQ(QUEUE_AddPacketEx(&src, sent.back().data(), uint32_t(sent.back().size()), nullptr, 0), 0u);
  }
  Take(src);
  Take(src);
  src.ulKeyFrameStart = src.ulReadIndex.load();  // key frame begins at packet 2
  for (int i = 2; i < 5; ++i) Take(src);
  // Both values are kept to show that the replay leaves the source's reader and its frame count
  // untouched.
  uint32_t frames = src.ulFrameCount;
  uint32_t read = src.ulReadIndex;
  ASSERT_EQ(QUEUE_CopyFromKeyFrame(&src, &dst, nullptr), 0u);
  EXPECT_EQ(src.ulReadIndex, read);
  EXPECT_EQ(src.ulFrameCount, frames);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(Take(dst), sent[i]) << i;
  uint8_t* data;
  uint32_t len;
  EXPECT_EQ(QUEUE_GetPacket(&dst, &data, &len), uint32_t(PLAYER_ERR_QUEUE_EMPTY));
  EXPECT_EQ(Take(src), sent[5]);  // the source's reader goes on where it was
  QUEUE_FreePacketBuffer(&src);
  QUEUE_FreePacketBuffer(&dst);
}

TEST_F(QueueTest, CopyFromKeyFrameRefusesAnOverwrittenStart) {
  QUEUE_PACKET_BUFFER_S src, dst;
  ASSERT_EQ(QUEUE_InitPacketBuffer(100, &src, 8), 0u);
  ASSERT_EQ(QUEUE_InitPacketBuffer(100, &dst, 64), 0u);
  auto p = Pattern(60, 9);
  src.ulKeyFrameStart = 0;
  for (int i = 0; i < 7; ++i) ASSERT_EQ(QUEUE_AddPacket(&src, p.data(), 60), 0u);
  for (int i = 0; i < 5; ++i) Take(src);
  // The writer comes round over slots 0..3, which held the key frame.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(QUEUE_AddPacket(&src, p.data(), 60), 0u);
  uint32_t read = src.ulReadIndex;
  // Seven packets put the write index at 7, so the four later ones went to slots 7, 0, 1 and 2.
  // The start at slot 0 now holds other data, and the replay is refused before anything is copied.
  EXPECT_EQ(QUEUE_CopyFromKeyFrame(&src, &dst, nullptr), uint32_t(PLAYER_ERR_QUEUE_EMPTY));
  EXPECT_EQ(src.ulReadIndex, read);
  EXPECT_EQ(QUEUE_GetUsedSlots(&dst), 0u);
  QUEUE_FreePacketBuffer(&src);
  QUEUE_FreePacketBuffer(&dst);
}

TEST_F(QueueTest, OneWriterOneReaderKeepEveryPacketIntact) {
  QUEUE_PACKET_BUFFER_S q;
  ASSERT_EQ(QUEUE_InitPacketBuffer(256, &q, 32), 0u);
  constexpr uint32_t kPackets = 20000;
  std::thread writer([&] {
    for (uint32_t i = 0; i < kPackets; ++i) {
      // Lengths run from 4 to 903 bytes, up to four slots. The seed repeats after 256 packets, so
      // the first four bytes hold the full number to tell such packets apart.
      auto p = Pattern(4 + (i * 37) % 900, uint8_t(i));
      std::memcpy(p.data(), &i, 4);
      while (QUEUE_AddPacket(&q, p.data(), uint32_t(p.size())) == PLAYER_ERR_QUEUE_FULL) std::this_thread::yield();
    }
  });
  uint32_t next = 0;
  while (next < kPackets) {
    uint8_t* data;
    uint32_t len;
    if (QUEUE_GetPacket(&q, &data, &len) != 0) {
      std::this_thread::yield();
      continue;
    }
    // Builds the expected packet from the counter alone, so a lost, repeated or damaged packet
    // fails at its own number.
    auto want = Pattern(4 + (next * 37) % 900, uint8_t(next));
    std::memcpy(want.data(), &next, 4);
    ASSERT_EQ(std::vector<uint8_t>(data, data + len), want) << next;
    next++;
  }
  writer.join();
  QUEUE_FreePacketBuffer(&q);
}

// ---------------------------------------------------------------- decoded pictures

namespace {

// Owns the plane memory that its frame points into. The frame is valid only as long as this object
// lives, and a copied Picture would still point at the planes of the first one.
struct Picture {
  std::vector<uint8_t> y, u, v;
  DECODED_FRAME_S frame{};
  Picture(uint32_t w, uint32_t h, uint32_t pitchY, uint32_t pitchC, uint32_t stamp) {
    // Chroma has half the rows, rounded up: 17 luma rows need 9.
    uint32_t ch = (h + 1) / 2;
    // Each plane gets its own fill value, stamp, stamp + 1 and stamp + 2, so swapped planes are
    // noticed.
    y.assign(size_t(pitchY) * h, uint8_t(stamp));
    u.assign(size_t(pitchC) * ch, uint8_t(stamp + 1));
    v.assign(size_t(pitchC) * ch, uint8_t(stamp + 2));
    frame.pucPlane[0] = y.data();
    frame.pucPlane[1] = u.data();
    frame.pucPlane[2] = v.data();
    frame.aulPitch[0] = pitchY;
    frame.aulPitch[1] = frame.aulPitch[2] = pitchC;
    frame.ulWidth = w;
    frame.ulHeight = h;
    frame.ulTimeStamp = stamp;
  }
};

// The picture is destroyed on return, so the queue has to copy the planes and must not keep the
// pointers.
uint32_t Add(DECODED_BUFFER_QUEUE_S& q, uint32_t stamp, uint32_t w = 64, uint32_t h = 48) {
  Picture p(w, h, w, w / 2, stamp);
  return QUEUE_AddDecodeData(&q, &p.frame);
}

// Takes until nothing new is left and writes 0 for the placeholder. It must not be used on a ring
// of one node, which keeps handing out the same picture and would never end the loop.
std::vector<uint32_t> Drain(DECODED_BUFFER_QUEUE_S& q) {
  std::vector<uint32_t> stamps;
  while (DECODED_FRAME_S* f = QUEUE_TakeDecodeData(&q)) stamps.push_back(f->ulPlaceholder ? 0 : f->ulTimeStamp);
  return stamps;
}

}  // namespace

TEST_F(QueueTest, RingStartsWithTheGreyPlaceholder) {
  DECODED_BUFFER_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 4), 0u);
  EXPECT_EQ(q.ulFilled, 1u);
  DECODED_FRAME_S* f = QUEUE_TakeDecodeData(&q);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ulPlaceholder, 1u);
  EXPECT_EQ(f->ulWidth, 800u);
  EXPECT_EQ(f->ulHeight, 600u);
  EXPECT_EQ(f->aulPitch[1], 400u);
  // The last byte of a plane is checked to show that the fill reaches its end; with both chroma
  // planes at 128 the picture has no colour.
  EXPECT_EQ(f->pucPlane[0][800 * 600 - 1], 62);
  EXPECT_EQ(f->pucPlane[2][400 * 300 - 1], 128);
  EXPECT_EQ(QUEUE_TakeDecodeData(&q), nullptr);
  QUEUE_FreeDecodedBufferQueue(&q);
  EXPECT_EQ(QUEUE_InitDecodedBufferQueue(&q, 0), uint32_t(PLAYER_ERR_QUEUE_NO_SLOT));
  EXPECT_EQ(QUEUE_InitDecodedBufferQueue(nullptr, 4), uint32_t(PLAYER_ERR_DECODE_QUEUE));
}

TEST_F(QueueTest, FullRingWithoutReaderDropsTheOldestAndNeverLooksEmpty) {
  for (uint32_t nodes : {2u, 3u, 4u}) {
    DECODED_BUFFER_QUEUE_S q;
    ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, nodes), 0u);
    LogCapture::Clear();
    for (uint32_t i = 1; i <= 10; ++i) ASSERT_EQ(Add(q, i), 0u);
    // One node stays out of the filled count. With four nodes the pictures 8, 9 and 10 remain.
    EXPECT_EQ(q.ulFilled, nodes - 1) << nodes;
    std::vector<uint32_t> want;
    for (uint32_t i = 10 - (nodes - 2); i <= 10; ++i) want.push_back(i);
    EXPECT_EQ(Drain(q), want) << nodes;
    // The placeholder is the first to be dropped. With four nodes two pictures still fit beside
    // it, so 8 of the 10 additions cover a frame.
    EXPECT_EQ(LogCapture::Count("One Frame Is Covered"), 10 - (nodes - 2)) << nodes;
    QUEUE_FreeDecodedBufferQueue(&q);
  }
}

TEST_F(QueueTest, PictureOnScreenIsNeverOverwritten) {
  for (uint32_t nodes : {2u, 3u, 4u}) {
    DECODED_BUFFER_QUEUE_S q;
    ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, nodes), 0u);
    ASSERT_EQ(Add(q, 1), 0u);
    Drain(q);  // placeholder and picture 1 taken; 1 is on screen
    DECODED_FRAME_S* shown = nullptr;
    // Goes once round the circular list and stops at the node whose successor is the starting
    // point. The picture taken last keeps its shown mark after the drain.
    for (DECODED_FRAME_S* n = q.pstRead;; n = n->pstNext) {
      if (n->ulShown) shown = n;
      if (n->pstNext == q.pstRead) break;
    }
    ASSERT_NE(shown, nullptr);
    for (uint32_t i = 2; i <= 12; ++i) {
      ASSERT_EQ(Add(q, i), 0u);
      EXPECT_EQ(shown->ulTimeStamp, 1u) << nodes;
      // Stamp and pixels are both checked, because a writer could reuse the buffer and leave the
      // stamp alone, or the other way round.
      EXPECT_EQ(shown->pucPlane[0][0], 1) << nodes;
    }
    std::vector<uint32_t> rest = Drain(q);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), 12u) << nodes;
    EXPECT_EQ(rest.size(), nodes - 1) << nodes;
    QUEUE_FreeDecodedBufferQueue(&q);
  }
}

TEST_F(QueueTest, OneNodeRingAlwaysHoldsTheLatestPicture) {
  DECODED_BUFFER_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 1), 0u);
  for (uint32_t i = 1; i <= 3; ++i) {
    // The sizes are 32 x 16, 64 x 32 and 96 x 48, so the only node has to take a larger picture
    // each time.
    ASSERT_EQ(Add(q, i, 32 * i, 16 * i), 0u);  // new geometry every time
    DECODED_FRAME_S* f = QUEUE_TakeDecodeData(&q);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ulTimeStamp, i);
    EXPECT_EQ(f->ulWidth, 32 * i);
    // A second take returns the same node and not null, unlike in a ring of several nodes.
    EXPECT_EQ(QUEUE_TakeDecodeData(&q), f);
  }
  QUEUE_FreeDecodedBufferQueue(&q);
}

TEST_F(QueueTest, PlanesAreCopiedFromTheirOwnPitches) {
  // Decoders align each plane separately: chroma lines wider than half the luma line, odd sizes.
  struct Case {
    uint32_t w, h, pitchY, pitchC;
  } cases[] = {{64, 48, 64, 32}, {33, 17, 64, 64}, {1, 1, 32, 32}, {719, 575, 768, 384}};
  for (const auto& c : cases) {
    DECODED_BUFFER_QUEUE_S q;
    ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 3), 0u);
    Picture p(c.w, c.h, c.pitchY, c.pitchC, 7);
    // A copy sized from half the luma pitch and half the height rounded down would miss this byte:
    // for 33 x 17 that is 32 * 8 bytes, but the plane has 64 * 9.
    p.v.back() = 0xEE;  // last byte of the last chroma row
    ASSERT_EQ(QUEUE_AddDecodeData(&q, &p.frame), 0u);
    QUEUE_TakeDecodeData(&q);  // placeholder
    DECODED_FRAME_S* f = QUEUE_TakeDecodeData(&q);
    ASSERT_NE(f, nullptr);
    size_t ch = (c.h + 1) / 2;
    // The node keeps the source's pitches, so whole planes are compared, padding included.
    EXPECT_EQ(std::vector<uint8_t>(f->pucPlane[0], f->pucPlane[0] + p.y.size()), p.y);
    EXPECT_EQ(std::vector<uint8_t>(f->pucPlane[1], f->pucPlane[1] + c.pitchC * ch), p.u);
    EXPECT_EQ(std::vector<uint8_t>(f->pucPlane[2], f->pucPlane[2] + c.pitchC * ch), p.v);
    QUEUE_FreeDecodedBufferQueue(&q);
  }
}

TEST_F(QueueTest, BadPicturesAreRefused) {
  DECODED_BUFFER_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 3), 0u);
  Picture narrow(64, 16, 32, 16, 1);  // pitch below width
  EXPECT_EQ(QUEUE_AddDecodeData(&q, &narrow.frame), uint32_t(PLAYER_ERR_INVALID_ARG));
  Picture noPlane(64, 16, 64, 32, 1);
  noPlane.frame.pucPlane[2] = nullptr;
  EXPECT_EQ(QUEUE_AddDecodeData(&q, &noPlane.frame), uint32_t(PLAYER_ERR_DECODE_QUEUE));
  EXPECT_EQ(QUEUE_AddDecodeData(&q, nullptr), uint32_t(PLAYER_ERR_DECODE_QUEUE));
  // Only the placeholder is counted, so none of the refused pictures took a node.
  EXPECT_EQ(q.ulFilled, 1u);
  QUEUE_FreeDecodedBufferQueue(&q);
}

TEST_F(QueueTest, OverlayBundleMovesIntoTheNode) {
  DECODED_BUFFER_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 2), 0u);
  size_t before = YWP_HeapLiveBlocks();
  // Five pictures pass through two nodes, so nodes are reused while they still own a bundle, which
  // has to be freed then.
  for (int i = 0; i < 5; ++i) {
    Picture p(16, 16, 16, 8, uint32_t(i));
    p.frame.stDrawData.pstIvaData = static_cast<IVA_DATA_S*>(YWP_HeapMalloc(sizeof(IVA_DATA_S)));
    p.frame.stDrawData.pstThermalData = static_cast<THERMAL_DATA_S*>(YWP_HeapMalloc(sizeof(THERMAL_DATA_S)));
    ASSERT_EQ(QUEUE_AddDecodeData(&q, &p.frame), 0u);
    // The caller's pointer is cleared as the bundle moves, so that two owners cannot free the same
    // block.
    EXPECT_EQ(p.frame.stDrawData.pstIvaData, nullptr);  // the node owns it now
  }
  QUEUE_FreeDecodedBufferQueue(&q);
  EXPECT_LT(YWP_HeapLiveBlocks(), before);  // the placeholder's buffers and every bundle are gone
}

TEST_F(QueueTest, DecodeAndRenderThreadsShareTheRing) {
  DECODED_BUFFER_QUEUE_S q;
  ASSERT_EQ(QUEUE_InitDecodedBufferQueue(&q, 4), 0u);
  std::atomic<bool> done{false};
  std::thread render([&] {
    uint32_t last = 0;
    while (!done) {
      DECODED_FRAME_S* f = QUEUE_TakeDecodeData(&q);
      if (!f || f->ulPlaceholder) continue;
      // The writer does not wait and drops the oldest pictures, so gaps are normal and only the
      // order is checked.
      EXPECT_GT(f->ulTimeStamp, last);  // pictures never come back out of order
      // The first pixel must match the stamp modulo 256; a node handed out in the middle of a copy
      // could show the previous picture's value.
      EXPECT_EQ(f->pucPlane[0][0], uint8_t(f->ulTimeStamp));
      last = f->ulTimeStamp;
    }
  });
  // The width goes from 64 to 80, 96 and 112 at pictures 1000, 2000 and 3000, so the geometry also
  // changes while the reader is active.
  for (uint32_t i = 1; i <= 3000; ++i) ASSERT_EQ(Add(q, i, 64 + (i / 1000) * 16, 48), 0u);
  done = true;
  render.join();
  QUEUE_FreeDecodedBufferQueue(&q);
}
