/* dsp_video_mjpeg: JPEG decoding into 4:2:0 planes, JPEG encoding of 4:2:0 planes, and
   YUV 4:2:0 to 32-bit RGB conversion. Loaded at run time; the player looks every entry
   point up by name. */
#ifndef DSP_VIDEO_MJPEG_H
#define DSP_VIDEO_MJPEG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSP_MJPEG_API __attribute__((visibility("default")))

/* The library's file, found in the player's own folder. */
#define DSP_MJPEG_FILE_NAME "libdsp_video_mjpeg.so"

/* A 4:2:0 picture: Y plane of width x height, U and V of (width+1)/2 x (height+1)/2. */
typedef struct DSP_JPEG_PIC_S {
  uint8_t* pucPlane[3];
  uint32_t aulPitch[3];
  uint32_t ulWidth;
  uint32_t ulHeight;
} DSP_JPEG_PIC_S;

#define DSP_JPEG_DECODE_PICTURE 0 /* decode into the record's planes, sized for the picture */
#define DSP_JPEG_DECODE_HEADER 1  /* read only the picture size into the record */

/* Encoder quality level: 1 is high quality (90), any other value standard quality (75). */
#define DSP_JPEG_QUALITY_HIGH 1

DSP_MJPEG_API const char* DSP_mjpeg_get_version(void);

DSP_MJPEG_API void* DSP_JpegDecInit(void);
/* 0, or a negative error: -1 argument, -2 not a JPEG picture or a size other than the
   record's, -3 decoding failed. Pictures of any chroma sampling come out as 4:2:0. */
DSP_MJPEG_API int32_t DSP_JpegDecode(void* hDecoder, const uint8_t* pucData, uint32_t ulLen, int32_t lMode,
                                     DSP_JPEG_PIC_S* pstPic);
DSP_MJPEG_API void DSP_JpegDecDestroy(void* hDecoder);

DSP_MJPEG_API void* DSP_JpegEncInit(void);
/* Encodes the picture into pucOut. *pulOutLen holds the capacity on entry and the JPEG
   length on return. 0, or a negative error: -1 argument, -2 encoding failed, -3 output too
   small. */
DSP_MJPEG_API int32_t DSP_JpegEncode(void* hEncoder, const DSP_JPEG_PIC_S* pstPic, int32_t lQualityLevel,
                                     uint8_t* pucOut, uint32_t* pulOutLen);
DSP_MJPEG_API void DSP_JpegEncDestroy(void* hEncoder);

/* Converts the picture (ITU-R BT.601, studio range) into rows of 4-byte pixels, blue,
   green, red and an unused byte, at ulRgbPitch bytes a row. 0 or a negative error. */
DSP_MJPEG_API int32_t DSP_Yuv2Rgb(const DSP_JPEG_PIC_S* pstPic, uint8_t* pucRgb, uint32_t ulRgbPitch);

#ifdef __cplusplus
}
#endif

#endif /* DSP_VIDEO_MJPEG_H */
