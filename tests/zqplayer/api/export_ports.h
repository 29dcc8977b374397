// The ports the export tests call with: the player started, one port allocated, and the
// number of another allocated and freed again (below 512, yet no port holds it).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "ZQPlayer.h"

inline void StartWithPorts(uint32_t* port, uint32_t* unused) {
  ASSERT_EQ(ZQPlayer_Init(), 1);
  ASSERT_EQ(ZQPlayer_AllocPort(port), 1);
  ASSERT_EQ(ZQPlayer_AllocPort(unused), 1);
  ZQPlayer_FreePort(*unused);
}
