// Resizing of one 8-bit picture plane (a Y, U or V plane) into another size: nearest
// neighbour, bilinear and bicubic. The tables are made for one pair of sizes and kept until the
// sizes, the source stride or the algorithm change.
#pragma once
#include <cstdint>

// One plane as the scaler sees it: one byte per pixel, rows lStride bytes apart.
struct IMAGE_PLANE_S {
  uint8_t* pucData;
  int32_t lWidth;
  int32_t lHeight;
  int32_t lStride;
};

enum SCALE_ALGORITHM_E : uint32_t {
  SCALE_ALGORITHM_NEAREST = 0,
  SCALE_ALGORITHM_BILINEAR = 1,
  SCALE_ALGORITHM_BICUBIC = 2,
};

constexpr uint32_t PLAYER_ERR_INNER_SCALE_PARAM = 0xF000000B;

class CScaleConvertUtil {
 public:
  CScaleConvertUtil() = default;
  ~CScaleConvertUtil();
  CScaleConvertUtil(const CScaleConvertUtil&) = delete;
  CScaleConvertUtil& operator=(const CScaleConvertUtil&) = delete;

  // 0, PLAYER_ERR_INNER_SCALE_PARAM (a missing plane, a size below 1, a stride below the width,
  // an unknown algorithm) or PLAYER_ERR_NO_MEMORY. A failure leaves the target untouched.
  uint32_t convert(uint32_t algorithm, IMAGE_PLANE_S* target, const IMAGE_PLANE_S* source);
  // Makes the tables of an algorithm for one size pair; nothing is done when they are made
  // already. A failure leaves the scaler empty.
  uint32_t init(int32_t srcWidth, int32_t srcHeight, int32_t srcStride, int32_t dstWidth,
                int32_t dstHeight, uint32_t algorithm);
  void release();

  // What the tables were made for (all 0 while empty).
  int32_t m_lDstWidth = 0;
  int32_t m_lDstHeight = 0;
  int32_t m_lSrcWidth = 0;
  int32_t m_lSrcHeight = 0;
  int32_t m_lSrcStride = 0;
  uint32_t m_ulAlgorithm = 0;
  // Bilinear: two rows of horizontally interpolated source pixels, and per target column the
  // source column and its 16-bit fraction.
  uint8_t* m_pucWorkBuf = nullptr;
  int32_t* m_plXFrac = nullptr;
  // Per target column the source column (bilinear), or its four tap columns (bicubic); per
  // target row the byte offsets of the four tap rows (bicubic).
  int32_t* m_plXIndex = nullptr;
  int32_t* m_plYOffset = nullptr;
  // Bicubic: the weight of each tap, times 256.
  int32_t* m_aplXWeight[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t* m_aplYWeight[4] = {nullptr, nullptr, nullptr, nullptr};

 private:
  uint32_t MakeBilinearTables();
  uint32_t MakeBicubicTables();
  void Nearest(IMAGE_PLANE_S* target, const IMAGE_PLANE_S* source) const;
  void Bilinear(IMAGE_PLANE_S* target, const IMAGE_PLANE_S* source);
  void Bicubic(IMAGE_PLANE_S* target, const IMAGE_PLANE_S* source) const;
};
