// dsp_video_mjpeg over libjpeg-turbo's TurboJPEG interface and libswscale.
#include "dsp_video_mjpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Turns JPEG data into the caller's 4:2:0 planes, and such planes into JPEG data or 32-bit pixels.
// A decoder handle owns a TurboJPEG handle and a scratch buffer that both change during a call, so
// one decoder serves one call at a time. Even-sized 4:2:0 pictures are decoded straight into the
// caller's planes, and the others pass through the scratch buffer and are cut or averaged to fit.
// Encoding works on a stretched copy of the input. Conversion to pixels takes no handle and keeps
// its scaler per thread.
struct Decoder {
  tjhandle tj = nullptr;
  std::vector<uint8_t> planes;  // pictures not decoded straight into the caller's planes
};

constexpr int kChromaBlank = 128;

bool ReadHeader(tjhandle tj, const uint8_t* data, uint32_t len, int* w, int* h, int* samp) {
  int colorspace = 0;
  return tjDecompressHeader3(tj, data, len, w, h, samp, &colorspace) == 0 && *w > 0 && *h > 0;
}

// libjpeg-turbo reports damaged but decodable data as a warning; such a picture is shown.
bool Decoded(tjhandle tj, int rc) { return rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING; }

// Box average of the source chroma samples that cover each 2 x 2 block of luma pixels;
// one source sample covers fx x fy luma pixels.
void DownsampleTo420(const uint8_t* src, int stride, int fx, int fy, int w, int h, uint8_t* dst, uint32_t pitch) {
  // With 4:2:2 input (fx 2, fy 1), output x 3 gives x0 = 6 / 2 and x1 = 7 / 2, both 3, so one
  // column is counted twice and two rows are averaged. With 4:4:4 all four samples differ. The min
  // calls repeat the last row or column when the size is odd.
  for (int y = 0; y < (h + 1) / 2; ++y) {
    const uint8_t* r0 = src + size_t(2 * y / fy) * size_t(stride);
    const uint8_t* r1 = src + size_t(std::min(2 * y + 1, h - 1) / fy) * size_t(stride);
    for (int x = 0; x < (w + 1) / 2; ++x) {
      int x0 = 2 * x / fx, x1 = std::min(2 * x + 1, w - 1) / fx;
      uint32_t sum = r0[x0] + r0[x1] + r1[x0] + r1[x1];
      // Adding 2 rounds to nearest: 10 + 11 + 11 + 11 = 43 gives 45 / 4 = 11.
      dst[size_t(y) * pitch + size_t(x)] = uint8_t((sum + 2) / 4);
    }
  }
}

// Pictures of odd size or other sampling go through planes of libjpeg-turbo's own padded
// sizes, since it writes whole sample blocks; the caller's planes hold only the picture.
int32_t DecodeViaPlanes(Decoder* d, const uint8_t* data, uint32_t len, int w, int h, int samp, DSP_JPEG_PIC_S* pic) {
  int n = samp == TJSAMP_GRAY ? 1 : 3;
  size_t offset[3] = {}, total = 0;
  int stride[3] = {}, rows[3] = {};
  // The planes lie one after another in a single buffer. A 5 x 3 picture in 4:2:0 has a 6 x 4 luma
  // plane and two 3 x 2 chroma planes, so the offsets are 0, 24 and 30 and the total is 36.
  for (int c = 0; c < n; ++c) {
    stride[c] = tjPlaneWidth(c, w, samp);
    rows[c] = tjPlaneHeight(c, h, samp);
    offset[c] = total;
    total += size_t(stride[c]) * size_t(rows[c]);
  }
  d->planes.resize(total);
  unsigned char* planes[3] = {};
  // Taken after the resize, which may move the buffer. For a grey picture the chroma pointers stay
  // null and must not be read below.
  for (int c = 0; c < n; ++c) planes[c] = d->planes.data() + offset[c];
  // A failure here returns before the caller's planes are touched.
  if (!Decoded(d->tj, tjDecompressToYUVPlanes(d->tj, data, len, planes, w, stride, h, 0))) return -3;
  for (int y = 0; y < h; ++y)
    std::memcpy(pic->pucPlane[0] + size_t(y) * pic->aulPitch[0], planes[0] + size_t(y) * size_t(stride[0]), size_t(w));
  for (int c = 1; c < 3; ++c) {
    for (int y = 0; y < (h + 1) / 2; ++y) {
      uint8_t* dst = pic->pucPlane[c] + size_t(y) * pic->aulPitch[c];
      if (samp == TJSAMP_GRAY) std::memset(dst, kChromaBlank, size_t((w + 1) / 2));
      if (samp == TJSAMP_420) std::memcpy(dst, planes[c] + size_t(y) * size_t(stride[c]), size_t((w + 1) / 2));
    }
    if (samp != TJSAMP_GRAY && samp != TJSAMP_420)
      DownsampleTo420(planes[c], stride[c], tjMCUWidth[samp] / 8, tjMCUHeight[samp] / 8, w, h, pic->pucPlane[c],
                      pic->aulPitch[c]);
  }
  return 0;
}

// Only pointers and pitches can be checked; the caller answers for the number of rows. A width of
// 5 needs chroma pitches of at least 3. A width of 0 passes, so callers rule that out themselves.
bool PlanesFit(const DSP_JPEG_PIC_S* pic) {
  uint32_t cw = (pic->ulWidth + 1) / 2;
  return pic->pucPlane[0] && pic->pucPlane[1] && pic->pucPlane[2] && pic->aulPitch[0] >= pic->ulWidth &&
         pic->aulPitch[1] >= cw && pic->aulPitch[2] >= cw;
}

int QualityOf(int32_t level) { return level == DSP_JPEG_QUALITY_HIGH ? 90 : 75; }

// One scaler per thread, reused while the picture size stays the same.
struct ThreadScaler {
  SwsContext* ctx = nullptr;
  ~ThreadScaler() { sws_freeContext(ctx); }
};

}  // namespace

extern "C" {

const char* DSP_mjpeg_get_version(void) { return "dsp_video_mjpeg 1.0 (libjpeg-turbo)"; }

void* DSP_JpegDecInit(void) {
  auto* d = new (std::nothrow) Decoder;
  if (!d) return nullptr;
  d->tj = tjInitDecompress();
  if (!d->tj) {
    delete d;
    return nullptr;
  }
  return d;
}

int32_t DSP_JpegDecode(void* hDecoder, const uint8_t* pucData, uint32_t ulLen, int32_t lMode, DSP_JPEG_PIC_S* pstPic) {
  auto* d = static_cast<Decoder*>(hDecoder);
  if (!d || !pucData || ulLen == 0 || !pstPic) return -1;
  int w = 0, h = 0, samp = 0;
  if (!ReadHeader(d->tj, pucData, ulLen, &w, &h, &samp)) return -2;
  // Answered before the planes are checked, so a caller can learn the size with an empty record,
  // allocate planes and then decode.
  if (lMode == DSP_JPEG_DECODE_HEADER) {
    pstPic->ulWidth = uint32_t(w);
    pstPic->ulHeight = uint32_t(h);
    return 0;
  }
  if (lMode != DSP_JPEG_DECODE_PICTURE || !PlanesFit(pstPic)) return -1;
  if (pstPic->ulWidth != uint32_t(w) || pstPic->ulHeight != uint32_t(h)) return -2;
  // A direct decode writes padded planes, which match the picture only when both sides are even: a
  // width of 5 would write 6 luma samples a row.
  if (samp != TJSAMP_420 || w % 2 || h % 2) return DecodeViaPlanes(d, pucData, ulLen, w, h, samp, pstPic);
  int strides[3] = {int(pstPic->aulPitch[0]), int(pstPic->aulPitch[1]), int(pstPic->aulPitch[2])};
  int rc = tjDecompressToYUVPlanes(d->tj, pucData, ulLen, pstPic->pucPlane, w, strides, h, 0);
  return Decoded(d->tj, rc) ? 0 : -3;
}

void DSP_JpegDecDestroy(void* hDecoder) {
  auto* d = static_cast<Decoder*>(hDecoder);
  if (!d) return;
  tjDestroy(d->tj);
  delete d;
}

// The encoder handle is the bare TurboJPEG handle, not a Decoder, so the two kinds must go to
// their own destroy functions.
void* DSP_JpegEncInit(void) { return tjInitCompress(); }

namespace {

// The planes given are studio range (as DSP_Yuv2Rgb reads them); a JPEG's YCbCr is full range,
// so the samples are stretched before encoding, or the picture would come out washed out.
struct FullRangePlanes {
  std::vector<unsigned char> plane[3];
  int stride[3];

  explicit FullRangePlanes(const DSP_JPEG_PIC_S* pic) {
    const int w = int(pic->ulWidth), h = int(pic->ulHeight);
    const int widths[3] = {w, (w + 1) / 2, (w + 1) / 2}, rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
    for (int p = 0; p < 3; ++p) {
      stride[p] = widths[p];
      plane[p].resize(size_t(widths[p]) * rows[p]);
      for (int r = 0; r < rows[p]; ++r) {
        const uint8_t* in = pic->pucPlane[p] + size_t(r) * pic->aulPitch[p];
        unsigned char* out = &plane[p][size_t(r) * widths[p]];
        for (int x = 0; x < widths[p]; ++x) out[x] = p == 0 ? Luma(in[x]) : Chroma(in[x]);
      }
    }
  }
  // Maps 16 to 0 and 235 to 255; 109 is half of 219, for rounding. Values outside the studio range
  // are clamped.
  static unsigned char Luma(int y) { return Clamp(((y - 16) * 255 + 109) / 219); }
  // The rounding term follows the sign because integer division truncates toward zero. 128 stays
  // 128, 16 becomes 0, and 240 comes to 256 and is clamped to 255.
  static unsigned char Chroma(int c) { return Clamp(128 + ((c - 128) * 255 + (c >= 128 ? 112 : -112)) / 224); }
  static unsigned char Clamp(int v) { return static_cast<unsigned char>(std::min(255, std::max(0, v))); }
};

}  // namespace

int32_t DSP_JpegEncode(void* hEncoder, const DSP_JPEG_PIC_S* pstPic, int32_t lQualityLevel, uint8_t* pucOut,
                       uint32_t* pulOutLen) {
  if (!hEncoder || !pstPic || !pucOut || !pulOutLen || pstPic->ulWidth == 0 || pstPic->ulHeight == 0 ||
      !PlanesFit(pstPic))
    return -1;
  FullRangePlanes full(pstPic);
  const unsigned char* planes[3] = {full.plane[0].data(), full.plane[1].data(), full.plane[2].data()};
  // A null pointer makes TurboJPEG allocate the output itself, so each way out below releases it
  // with tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long jpegLen = 0;
  if (tjCompressFromYUVPlanes(hEncoder, planes, int(pstPic->ulWidth), full.stride, int(pstPic->ulHeight), TJSAMP_420,
                              &jpeg, &jpegLen, QualityOf(lQualityLevel), 0) != 0) {
    tjFree(jpeg);
    return -2;
  }
  int32_t rc = 0;
  // When the output is too small, *pulOutLen keeps the capacity and does not tell the size needed.
  if (jpegLen > *pulOutLen) {
    rc = -3;
  } else {
    std::memcpy(pucOut, jpeg, jpegLen);
    *pulOutLen = uint32_t(jpegLen);
  }
  tjFree(jpeg);
  return rc;
}

void DSP_JpegEncDestroy(void* hEncoder) {
  if (hEncoder) tjDestroy(hEncoder);
}

int32_t DSP_Yuv2Rgb(const DSP_JPEG_PIC_S* pstPic, uint8_t* pucRgb, uint32_t ulRgbPitch) {
  if (!pstPic || !pucRgb || pstPic->ulWidth == 0 || pstPic->ulHeight == 0 || !PlanesFit(pstPic) ||
      ulRgbPitch < pstPic->ulWidth * 4)
    return -1;
  thread_local ThreadScaler scaler;
  int w = int(pstPic->ulWidth), h = int(pstPic->ulHeight);
  // Returns the same context for an unchanged size, otherwise frees it and makes another, so the
  // result must replace the stored pointer. Source and target sizes are equal, so only the pixel
  // format changes.
  scaler.ctx = sws_getCachedContext(scaler.ctx, w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR0, SWS_POINT, nullptr,
                                    nullptr, nullptr);
  if (!scaler.ctx) return -2;
  const uint8_t* src[3] = {pstPic->pucPlane[0], pstPic->pucPlane[1], pstPic->pucPlane[2]};
  int srcStride[3] = {int(pstPic->aulPitch[0]), int(pstPic->aulPitch[1]), int(pstPic->aulPitch[2])};
  uint8_t* dst[1] = {pucRgb};
  int dstStride[1] = {int(ulRgbPitch)};
  // sws_scale returns the number of rows written; anything but the full height counts as failure.
  return sws_scale(scaler.ctx, src, srcStride, 0, h, dst, dstStride) == h ? 0 : -2;
}

}  // extern "C"
