/*
 * Resizes a plane by mapping each target pixel to a source position and picking or blending the
 * source pixels around it. convert checks both planes, then either runs Nearest, which needs no
 * tables, or has init bring the tables up to date before Bilinear or Bicubic reads them. The
 * tables live in the object, so a run of pictures with equal sizes and stride pays for them once.
 * Nothing here locks, so one object must not serve two threads at the same time.
 */
#include "display/scale_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/com_public_fun.h"
#include "core/player_log.h"

namespace {

bool PlaneValid(const IMAGE_PLANE_S* p) {
  return p && p->pucData && p->lWidth > 0 && p->lHeight > 0 && p->lStride >= p->lWidth;
}

// The 16.16 step that puts the first and last target pixels on the first and last source
// pixels. 64-bit, so that sizes of 32768 and more do not overflow.
int64_t Step(int32_t src, int32_t dst) {
  // A single target pixel takes step 0, which also avoids dividing by zero. Going from 5 to 9
  // pixels gives (4 x 65536) / 8 = 32768, half a source pixel per target pixel, and target 8 lands
  // on source 4.
  return dst == 1 ? 0 : ((int64_t(src) << 16) - 0x10000) / (dst - 1);
}

// Keys' cubic kernel with a = -1.
double Kernel(double t) {
  t = std::fabs(t);
  // The weight is 1 at distance 0 and 0 at distances 1 and 2, so a position exactly on a source
  // pixel returns that pixel unchanged. Between 1 and 2 it is negative, which is why Bicubic can
  // overshoot the byte range.
  if (t < 1) return 1 - 2 * t * t + t * t * t;
  if (t < 2) return 4 - 8 * t + 5 * t * t - t * t * t;
  return 0;
}

int32_t* AllocInts(size_t count) {
  return static_cast<int32_t*>(YWP_HeapMalloc(count * sizeof(int32_t)));
}

// Tap positions and weights of one axis for the bicubic path: the source position of target
// index i is i x src / dst; its four taps sit around it, each kept inside the source.
bool MakeCubicAxis(int32_t src, int32_t dst, int32_t scale, int32_t* taps, int32_t* const weights[4]) {
  float ratio = float(src) / float(dst);
  for (int32_t i = 0; i < dst; ++i) {
    float pos = float(i) * ratio;
    int32_t index = static_cast<int32_t>(std::floor(pos));
    double t = pos - index;
    for (int k = 0; k < 4; ++k) {
      // Going from 4 to 8, target 1 sits at 0.5, so the taps -1, 0, 1, 2 become 0, 0, 1, 2: the
      // edge pixel is repeated instead of reading before the plane. The scale turns a row number
      // into a byte offset.
      taps[size_t(i) * 4 + k] = std::clamp(index - 1 + k, 0, src - 1) * scale;
      // Tap k lies at index - 1 + k, so t + 1 - k is its signed distance from the position. At t =
      // 0.5 the four weights are -32, 160, 160, -32, which add up to 256.
      weights[k][i] = static_cast<int32_t>(Kernel(t + 1 - k) * 256);
    }
  }
  return true;
}

}  // namespace

CScaleConvertUtil::~CScaleConvertUtil() { release(); }

void CScaleConvertUtil::release() {
  YWP_HeapFree(m_pucWorkBuf);
  YWP_HeapFree(m_plXFrac);
  YWP_HeapFree(m_plXIndex);
  YWP_HeapFree(m_plYOffset);
  m_pucWorkBuf = nullptr;
  m_plXFrac = m_plXIndex = m_plYOffset = nullptr;
  for (int k = 0; k < 4; ++k) {
    YWP_HeapFree(m_aplXWeight[k]);
    YWP_HeapFree(m_aplYWeight[k]);
    m_aplXWeight[k] = m_aplYWeight[k] = nullptr;
  }
  // Zeroed sizes mark the scaler as empty: init accepts no size below 1, so its check for tables
  // already made cannot match after a release.
  m_lDstWidth = m_lDstHeight = m_lSrcWidth = m_lSrcHeight = m_lSrcStride = 0;
  m_ulAlgorithm = 0;
}

uint32_t CScaleConvertUtil::init(int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                                 int32_t dstWidth, int32_t dstHeight, uint32_t algorithm) {
  // Every size counts: a source height of 0 would make the vertical step negative.
  if (srcWidth < 1 || srcHeight < 1 || srcStride < srcWidth || dstWidth < 1 || dstHeight < 1 ||
      (algorithm != SCALE_ALGORITHM_BILINEAR && algorithm != SCALE_ALGORITHM_BICUBIC)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CScaleConvertUtil::init Failed, Invalid Parameter");
    return PLAYER_ERR_INNER_SCALE_PARAM;
  }
  // The bicubic row offsets hold the stride, so the stride is part of what the tables fit.
  if (m_lSrcWidth == srcWidth && m_lSrcHeight == srcHeight && m_lSrcStride == srcStride &&
      m_lDstWidth == dstWidth && m_lDstHeight == dstHeight && m_ulAlgorithm == algorithm)
    return 0;
  release();
  // The table makers read these members rather than parameters, so they must be set before either
  // one is called.
  m_lSrcWidth = srcWidth;
  m_lSrcHeight = srcHeight;
  m_lSrcStride = srcStride;
  m_lDstWidth = dstWidth;
  m_lDstHeight = dstHeight;
  m_ulAlgorithm = algorithm;
  uint32_t rc = algorithm == SCALE_ALGORITHM_BILINEAR ? MakeBilinearTables() : MakeBicubicTables();
  if (rc != 0) {
    // The makers return at the first failed allocation and leave the others in place; this frees
    // them and clears the sizes, so that a retry with the same sizes does not take half-made
    // tables for finished ones.
    release();
    PLAYER_LOG(PLAYER_LOG_ERROR, "CScaleConvertUtil::init Failed, No Memory");
  }
  return rc;
}

uint32_t CScaleConvertUtil::MakeBilinearTables() {
  // Room for two rows of target width, which Bilinear uses as its two slots.
  m_pucWorkBuf = static_cast<uint8_t*>(YWP_HeapMalloc(size_t(m_lDstWidth) * 2));
  m_plXIndex = AllocInts(size_t(m_lDstWidth));
  m_plXFrac = AllocInts(size_t(m_lDstWidth));
  if (!m_pucWorkBuf || !m_plXIndex || !m_plXFrac) return PLAYER_ERR_NO_MEMORY;
  int64_t step = Step(m_lSrcWidth, m_lDstWidth);
  for (int32_t x = 0; x < m_lDstWidth; ++x) {
    int64_t pos = x * step;
    // The upper bits are the source column and the low 16 bits the way to the next one: position
    // 98304 gives column 1 and fraction 32768, one half.
    m_plXIndex[x] = static_cast<int32_t>(pos >> 16);
    m_plXFrac[x] = static_cast<int32_t>(pos & 0xFFFF);
  }
  return 0;
}

uint32_t CScaleConvertUtil::MakeBicubicTables() {
  m_plXIndex = AllocInts(size_t(m_lDstWidth) * 4);
  m_plYOffset = AllocInts(size_t(m_lDstHeight) * 4);
  for (int k = 0; k < 4; ++k) {
    m_aplXWeight[k] = AllocInts(size_t(m_lDstWidth));
    m_aplYWeight[k] = AllocInts(size_t(m_lDstHeight));
    if (!m_aplXWeight[k] || !m_aplYWeight[k]) return PLAYER_ERR_NO_MEMORY;
  }
  if (!m_plXIndex || !m_plYOffset) return PLAYER_ERR_NO_MEMORY;
  MakeCubicAxis(m_lSrcWidth, m_lDstWidth, 1, m_plXIndex, m_aplXWeight);
  // Passing the stride as scale makes the row taps byte offsets, so Bicubic adds them straight to
  // the plane's start. The columns use scale 1.
  MakeCubicAxis(m_lSrcHeight, m_lDstHeight, m_lSrcStride, m_plYOffset, m_aplYWeight);
  return 0;
}

uint32_t CScaleConvertUtil::convert(uint32_t algorithm, IMAGE_PLANE_S* target,
                                    const IMAGE_PLANE_S* source) {
  if (algorithm > SCALE_ALGORITHM_BICUBIC) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CScaleConvertUtil::convert Failed, Algorithm In Not Exist");
    return PLAYER_ERR_INNER_SCALE_PARAM;
  }
  if (!PlaneValid(target) || !PlaneValid(source)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CScaleConvertUtil::convert Failed, Invalid Parameter");
    return PLAYER_ERR_INNER_SCALE_PARAM;
  }
  // Nearest returns before init, which would refuse this algorithm, and so leaves tables made for
  // another algorithm in place for later calls.
  if (algorithm == SCALE_ALGORITHM_NEAREST) {
    Nearest(target, source);
    return 0;
  }
  uint32_t rc = init(source->lWidth, source->lHeight, source->lStride, target->lWidth,
                     target->lHeight, algorithm);
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "CScaleConvertUtil::convert Failed");
    return rc;
  }
  if (algorithm == SCALE_ALGORITHM_BILINEAR)
    Bilinear(target, source);
  else
    Bicubic(target, source);
  return 0;
}

void CScaleConvertUtil::Nearest(IMAGE_PLANE_S* target, const IMAGE_PLANE_S* source) const {
  int64_t stepX = Step(source->lWidth, target->lWidth);
  int64_t stepY = Step(source->lHeight, target->lHeight);
  for (int32_t y = 0; y < target->lHeight; ++y) {
    const uint8_t* in = source->pucData + size_t(y * stepY >> 16) * source->lStride;
    uint8_t* out = target->pucData + size_t(y) * target->lStride;
    for (int32_t x = 0; x < target->lWidth; ++x) {
      int64_t pos = x * stepX;
      int32_t col = static_cast<int32_t>(pos >> 16);
      // Bit 15 set means the position is at least half way to the next column, so that one is
      // nearer. The bound keeps the last column from stepping past the row.
      if ((pos & 0x8000) && col + 1 < source->lWidth) col++;
      out[x] = in[col];
    }
  }
}

void CScaleConvertUtil::Bilinear(IMAGE_PLANE_S* target, const IMAGE_PLANE_S* source) {
  const int32_t tw = target->lWidth;
  // The slots keep the last two source rows already stretched to target width. When enlarging,
  // many target rows fall between the same two source rows, and these are then stretched just
  // once.
  uint8_t* slots[2] = {m_pucWorkBuf, m_pucWorkBuf + tw};
  int32_t slotRow[2] = {-1, -1};  // a new picture starts with nothing made
  auto makeRow = [&](int32_t row, int slot) {
    const uint8_t* in = source->pucData + size_t(row) * source->lStride;
    uint8_t* out = slots[slot];
    for (int32_t x = 0; x < tw; ++x) {
      int32_t sx = m_plXIndex[x];
      int32_t f = m_plXFrac[x];
      // The last source column has no right neighbour and is taken as it is. The weights add up to
      // 65536, so the sum stays within 32 bits and the shifted result within a byte.
      out[x] = sx + 1 < source->lWidth ? uint8_t((f * in[sx + 1] + (65536 - f) * in[sx]) >> 16) : in[sx];
    }
    slotRow[slot] = row;
  };
  // The slot holding the row, made in the slot that does not hold `keep` when missing.
  auto rowSlot = [&](int32_t row, int32_t keep) {
    for (int s = 0; s < 2; ++s)
      if (slotRow[s] == row) return s;
    // Going down one source row, the old lower row becomes the new upper one, so only one slot has
    // to be made again.
    int s = slotRow[0] == keep ? 1 : 0;
    makeRow(row, s);
    return s;
  };
  int64_t stepY = Step(source->lHeight, target->lHeight);
  for (int32_t y = 0; y < target->lHeight; ++y) {
    int64_t pos = y * stepY;
    int32_t upper = static_cast<int32_t>(pos >> 16);
    int32_t frac = static_cast<int32_t>(pos & 0xFFFF);
    int32_t lower = std::min(upper + 1, source->lHeight - 1);
    uint8_t* out = target->pucData + size_t(y) * target->lStride;
    // The lower row is protected only when it will be blended; -1 leaves the choice of slot open.
    const uint8_t* up = slots[rowSlot(upper, frac > 255 ? lower : -1)];
    // Below 256 the 8-bit weight of the lower row would be 0, so the upper row alone is the
    // result.
    if (frac <= 255) {
      memcpy(out, up, size_t(tw));
      continue;
    }
    // Keeping the upper row here is essential: up points into its slot, and making the lower row
    // there would overwrite it before the blend.
    const uint8_t* low = slots[rowSlot(lower, upper)];
    int32_t w = frac >> 8;
    // The 128 rounds to nearest. With up 100, low 201 and w 128 the sum is 38528 + 128, which
    // gives 151.
    for (int32_t x = 0; x < tw; ++x) out[x] = uint8_t((up[x] * (256 - w) + low[x] * w + 128) >> 8);
  }
}

void CScaleConvertUtil::Bicubic(IMAGE_PLANE_S* target, const IMAGE_PLANE_S* source) const {
  for (int32_t y = 0; y < target->lHeight; ++y) {
    uint8_t* out = target->pucData + size_t(y) * target->lStride;
    for (int32_t x = 0; x < target->lWidth; ++x) {
      int32_t sum = 0;
      for (int ky = 0; ky < 4; ++ky) {
        // The offset already holds row times stride for the source that init was given, so the
        // tables must match this very plane.
        const uint8_t* row = source->pucData + m_plYOffset[size_t(y) * 4 + ky];
        int32_t rowSum = 0;
        for (int kx = 0; kx < 4; ++kx) rowSum += row[m_plXIndex[size_t(x) * 4 + kx]] * m_aplXWeight[kx][x];
        sum += rowSum * m_aplYWeight[ky][y];
      }
      // Both passes carry weights times 256, so the shift by 16 removes the two scales together.
      // Negative weights can push the sum below 0 or above 255 at sharp edges, and without the
      // clamp the byte would wrap.
      out[x] = uint8_t(std::clamp(sum >> 16, 0, 255));
    }
  }
}
