// The record thread: it parses the copies of a recording port's packets again on the record
// port, converts G.711 sound to AAC, stamps the frames and hands them to the MP4 writer.
#pragma once
#include <cstdint>
#include <mutex>

struct PLAYER_PORT_S;

// Smooths the millisecond times of video frames: each step adds the mean of the last 50
// forward intervals of at most 10 s, so the times of a file start at 0 and never go back.
class CTimestampHelper {
 public:
  int64_t Step(uint64_t rawMs);
  // Starts afresh, as for a new file.
  void Reset();

 private:
  void EmptyRing();

  static constexpr uint32_t kRingSize = 50;
  double m_dCurrent = 0.0;
  uint64_t m_ullLastRaw = 0;
  uint32_t m_ulCount = 0;
  uint32_t m_ulRead = 0;
  uint32_t m_ulWrite = 0;
  uint64_t m_aullIntervals[kRingSize] = {};
  std::mutex m_oRingLock;
  uint64_t m_ullSum = 0;
  uint32_t m_bFirst = 1;
  uint32_t m_bSeconds = 0;  // the intervals are whole seconds or more
};

// Started by Player_StartRecord with the port record; ends when the recording flag is cleared,
// at the first frame of a TS recording, or after a file could not be finished or begun.
void* __RecordThreadEntry(void* port);
// Opens the MP4 writer on the current file for the record port's current frame: 0 or a code.
uint32_t Player_Mp4EncInit(PLAYER_PORT_S* rec);
// 0 with the writer's video codec for H.264 and H.265; 0xF000000C for other payloads.
uint32_t Player_PayloadToMp4Type(uint32_t payloadType, uint32_t* codec);
// The AAC encoder's output during a recording: one ADTS frame with its time in ms.
void Player_AacWriteToMp4(const uint8_t* data, uint32_t len, uint32_t tsLow, uint32_t tsHigh, void* user);
