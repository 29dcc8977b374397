// G.711 over two 256-entry expansion tables. Encoding picks the code whose expanded value
// lies nearest to the sample (on the 14-bit scale of the law), the inverse of expansion.
#include "dsp_audio_g711.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

int32_t ExpandUlaw(uint8_t code) {
  uint8_t u = static_cast<uint8_t>(~code);
  int32_t t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return (u & 0x80) ? 0x84 - t : t - 0x84;
}

int32_t ExpandAlaw(uint8_t code) {
  uint8_t a = code ^ 0x55;
  int32_t t = (a & 0x0F) << 4;
  int32_t seg = (a & 0x70) >> 4;
  t = seg ? (t + 0x108) << (seg - 1) : t + 8;
  return (a & 0x80) ? t : -t;
}

struct Law {
  std::array<int16_t, 256> expand;
  // Codes of the positive magnitudes 0..127 in rising order, and the 14-bit magnitudes at
  // which the next code becomes the nearer one.
  uint8_t positiveMask;
  std::array<int32_t, 127> bound;

  Law(int32_t (*fn)(uint8_t), uint8_t mask) : positiveMask(mask) {
    for (int c = 0; c < 256; ++c) expand[size_t(c)] = static_cast<int16_t>(fn(uint8_t(c)));
    for (int i = 0; i < 127; ++i) {
      int32_t lo = fn(uint8_t(i ^ mask)), hi = fn(uint8_t((i + 1) ^ mask));
      bound[size_t(i)] = (lo + hi + 4) >> 3;
    }
  }

  uint8_t Compress(int16_t sample) const {
    int32_t q = sample >> 2;  // 14-bit scale, rounded toward minus infinity
    int32_t mag = q < 0 ? -q : q;
    auto step = std::upper_bound(bound.begin(), bound.end(), mag) - bound.begin();
    uint8_t mask = q < 0 ? uint8_t(positiveMask ^ 0x80) : positiveMask;
    return static_cast<uint8_t>(step ^ mask);
  }
};

const Law& LawOf(int32_t law) {
  static const Law ulaw(ExpandUlaw, 0xFF);
  static const Law alaw(ExpandAlaw, 0xD5);
  return law == G711_LAW_ULAW ? ulaw : alaw;
}

bool ValidArgs(const uint8_t* in, uint32_t len, const uint8_t* out, const uint32_t* outLen, int32_t law) {
  return (in || len == 0) && out && outLen && (law == G711_LAW_ULAW || law == G711_LAW_ALAW);
}

}  // namespace

extern "C" {

int32_t G711Encoder(const uint8_t* pucIn, uint32_t ulLen, uint8_t* pucOut, uint32_t* pulOutLen, int32_t lLaw) {
  if (!ValidArgs(pucIn, ulLen, pucOut, pulOutLen, lLaw)) return -1;
  uint32_t samples = ulLen / 2;
  if (*pulOutLen < samples) return -2;
  const Law& law = LawOf(lLaw);
  for (uint32_t i = 0; i < samples; ++i) {
    int16_t s;
    std::memcpy(&s, pucIn + 2 * i, 2);
    pucOut[i] = law.Compress(s);
  }
  *pulOutLen = samples;
  return 0;
}

int32_t G711Decoder(const uint8_t* pucIn, uint32_t ulLen, uint8_t* pucOut, uint32_t* pulOutLen, int32_t lLaw) {
  if (!ValidArgs(pucIn, ulLen, pucOut, pulOutLen, lLaw)) return -1;
  if (*pulOutLen / 2 < ulLen) return -2;
  const Law& law = LawOf(lLaw);
  for (uint32_t i = 0; i < ulLen; ++i) std::memcpy(pucOut + 2 * i, &law.expand[pucIn[i]], 2);
  *pulOutLen = ulLen * 2;
  return 0;
}

}  // extern "C"
