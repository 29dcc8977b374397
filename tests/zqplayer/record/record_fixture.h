// What the recording tests share: waiting for a port's queues to drain, and the pictures of a
// byte stream for comparing recorded video with what was sent.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../media_tools.h"
#include "core/player_manager.h"
#include "platform/thread.h"

namespace record_test {

// Waits until the decode thread has taken every packet of the port and the record thread
// every copy: both queues found empty twice in a row, so that a packet between the two is
// not missed.
inline void WaitDrained(uint32_t port) {
  int emptyInARow = 0;
  for (int i = 0; i < 3000 && emptyInARow < 2; ++i) {
    PLAYER_PORT_S* rec = Player_GetPort(port);
    bool empty = QUEUE_GetUsedSlots(&rec->stPacketQueue) == 0 && QUEUE_GetUsedSlots(&rec->stRecordQueue) == 0;
    emptyInARow = empty ? emptyInARow + 1 : 0;
    plat::SleepMs(10);
  }
  if (emptyInARow < 2) ADD_FAILURE() << "queues not drained";
}

// The pictures of a stream of one slice per picture: its slices, parameter sets, SEI and
// delimiters aside (the MP4 keeps its parameter sets apart and repeats them at key frames).
// codec: 3 H.264, 8 H.265.
inline std::vector<Bytes> Slices(const Bytes& es, uint32_t codec) {
  std::vector<Bytes> slices;
  for (Bytes& nal : SplitAnnexB(es)) {
    if (nal.empty()) continue;
    uint32_t type = codec == 8 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
    bool vcl = codec == 8 ? type <= 31 : type >= 1 && type <= 5;
    if (vcl) slices.push_back(std::move(nal));
  }
  return slices;
}

}  // namespace record_test
