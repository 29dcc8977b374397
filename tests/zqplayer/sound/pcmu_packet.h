// A small G.711 mu-law RTP stream for the sound tests that need no real sender.
#pragma once
#include <cstdint>
#include <vector>

// Packet seq of a PCMU stream (payload type 0): `samples` codes, none of them silence.
inline std::vector<uint8_t> PcmuPacket(uint16_t seq, uint32_t samples) {
  uint32_t ts = uint32_t(seq) * samples;
  std::vector<uint8_t> p = {0x80, 0x00, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
                            uint8_t(ts >> 8), uint8_t(ts), 0x12, 0x34, 0x56, 0x78};
  for (uint32_t i = 0; i < samples; ++i) p.push_back(uint8_t(0x10 + i % 60));
  return p;
}
