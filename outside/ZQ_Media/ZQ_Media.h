/* ZQ_Media: the player's outside media library (H.264, H.265 and AAC decoding). */
#ifndef ZQ_MEDIA_H
#define ZQ_MEDIA_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZQ_MEDIA_API __attribute__((visibility("default")))

/* Codec numbers of ZQDecoder_Open. */
#define ZQ_CODEC_H264 0
#define ZQ_CODEC_H265 1
#define ZQ_CODEC_AAC 6

/* Results of ZQDecoder_DecodeOneFrame. */
#define ZQ_DEC_OK 0
#define ZQ_DEC_INVALID_ARG 1
#define ZQ_DEC_ERROR 2        /* the decoder refused the data */
#define ZQ_DEC_BAD_FORMAT 3   /* a picture or sound format the output record cannot carry */
#define ZQ_DEC_NO_MEMORY 4
#define ZQ_DEC_NO_FRAME 6     /* nothing to hand out yet */

/* One call of ZQDecoder_DecodeOneFrame: the request fields are read, the others written.
   Pictures are 8-bit 4:2:0 planes; sound is mono float samples in -1.0 .. 1.0 (channels
   mixed down). The pointers stay valid until the next call on the same decoder. */
typedef struct ZQ_DEC_FRAME_S {
  /* request */
  int64_t llInPts;       /* carried with the input to the picture it yields */
  uint32_t ulReset;      /* 1: drop the decoder's reference state before this input */
  uint32_t ulWritable;   /* 1: the caller writes into the planes it gets */
  /* picture */
  uint8_t* pucPlane[3];
  int32_t alPitch[3];
  uint32_t ulWidth;
  uint32_t ulHeight;
  int64_t llOutPts;      /* llInPts of the input this picture came from */
  /* sound */
  float* pfSamples;
  uint32_t ulSampleCount;
  uint32_t ulSampleRate;
} ZQ_DEC_FRAME_S;

/* The log hook: level 1 fatal .. 5 detail, source file, line, function, format, arguments. */
typedef void (*ZQ_LOG_CB)(int32_t lLevel, const char* pszFile, uint32_t ulLine, const char* pszFunc,
                          const char* pszFmt, va_list args);

ZQ_MEDIA_API void ZQMEDIA_Init(void);
ZQ_MEDIA_API void ZQLog_SetLogCallback(ZQ_LOG_CB pfnLog);
/* A decoder for a codec number with a thread count (1 or more), or null. */
ZQ_MEDIA_API void* ZQDecoder_Open(uint32_t ulCodec, uint32_t ulThreads);
/* Gives the input (data may be null with length 0) to the decoder and hands out one frame:
   a decoder that makes more than one frame from an input keeps the others for the
   following calls, in its output order. */
ZQ_MEDIA_API int32_t ZQDecoder_DecodeOneFrame(void* hDecoder, const uint8_t* pucData, uint32_t ulLen,
                                              ZQ_DEC_FRAME_S* pstFrame);
ZQ_MEDIA_API void ZQDecoder_Close(void* hDecoder);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_MEDIA_H */
