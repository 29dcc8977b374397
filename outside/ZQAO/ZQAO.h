/* ZQAO: the player's outside sound-optimisation library: automatic gain control (AGC) and two
   noise suppressors (NS, NSX) over 10 ms frames of 16-bit mono PCM at 8,000, 16,000, 32,000 or
   48,000 Hz. Every operation returns 0, or -1 for a bad argument, a handle of another kind or
   one not initialised. Input and output frames may be the same buffer, so stages can run one
   after another on one frame. The high-band arguments are not used and may be null. */
#ifndef ZQAO_H
#define ZQAO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZQAO_API __attribute__((visibility("default")))

/* The AGC's settings, 6 bytes passed by value. */
typedef struct ZQAO_AGC_CONFIG_S {
  int16_t sTargetLevelDbfs;   /* 0 .. 31: the level aimed at, in dB below full scale */
  int16_t sCompressionGaindB; /* 0 .. 90: the most gain given to a quiet signal */
  uint8_t ucLimiterEnable;    /* 0 or 1; samples never pass full scale either way */
} ZQAO_AGC_CONFIG_S;

/* NS and NSX: policy 0 (mild) to 3 (deepest suppression); 0 until set. */
ZQAO_API int32_t ZQAoNs_Create(void** ppHandle);
ZQAO_API int32_t ZQAoNs_Free(void* pHandle);
ZQAO_API int32_t ZQAoNs_Init(void* pHandle, uint32_t ulSampleRate);
ZQAO_API int32_t ZQAoNs_set_policy(void* pHandle, int32_t lPolicy);
ZQAO_API int32_t ZQAoNs_Process(void* pHandle, const int16_t* psIn, const int16_t* psInH, int16_t* psOut,
                                int16_t* psOutH);

/* AGC: levels lMinLevel <= lMaxLevel are the microphone level range (the level is handed
   back unchanged: the gain is applied to the samples); mode 0 to 3. Defaults until set: target
   3 dBFS, compression gain 9 dB, limiter on. */
ZQAO_API int32_t ZQAoAgc_Create(void** ppHandle);
ZQAO_API int32_t ZQAoAgc_Free(void* pHandle);
ZQAO_API int32_t ZQAoAgc_Init(void* pHandle, int32_t lMinLevel, int32_t lMaxLevel, int16_t sMode,
                              uint32_t ulSampleRate);
ZQAO_API int32_t ZQAoAgc_set_config(void* pHandle, ZQAO_AGC_CONFIG_S stConfig);
ZQAO_API int32_t ZQAoAgc_Process(void* pHandle, const int16_t* psIn, const int16_t* psInH, int16_t sSamples,
                                 int16_t* psOut, int16_t* psOutH, int32_t lInMicLevel, int32_t* plOutMicLevel,
                                 int16_t sEcho, uint8_t* pucSaturationWarning);

ZQAO_API int32_t ZQAoNsx_Create(void** ppHandle);
ZQAO_API int32_t ZQAoNsx_Free(void* pHandle);
ZQAO_API int32_t ZQAoNsx_Init(void* pHandle, uint32_t ulSampleRate);
ZQAO_API int32_t ZQAoNsx_Process(void* pHandle, const int16_t* psIn, const int16_t* psInH, int16_t* psOut,
                                 int16_t* psOutH);
ZQAO_API int32_t ZQAoNsx_set_policy(void* pHandle, int32_t lPolicy);

/* The fifteen operations as one table, in the library's ordinal order (1 to 15), so that a
   caller can run on a table of its own (tests: identity, gain, failing stages). */
typedef struct ZQAO_OPS_S {
  int32_t (*pfnNsCreate)(void**);
  int32_t (*pfnNsFree)(void*);
  int32_t (*pfnNsInit)(void*, uint32_t);
  int32_t (*pfnNsSetPolicy)(void*, int32_t);
  int32_t (*pfnNsProcess)(void*, const int16_t*, const int16_t*, int16_t*, int16_t*);
  int32_t (*pfnAgcCreate)(void**);
  int32_t (*pfnAgcFree)(void*);
  int32_t (*pfnAgcInit)(void*, int32_t, int32_t, int16_t, uint32_t);
  int32_t (*pfnAgcSetConfig)(void*, ZQAO_AGC_CONFIG_S);
  int32_t (*pfnAgcProcess)(void*, const int16_t*, const int16_t*, int16_t, int16_t*, int16_t*, int32_t, int32_t*,
                           int16_t, uint8_t*);
  int32_t (*pfnNsxCreate)(void**);
  int32_t (*pfnNsxFree)(void*);
  int32_t (*pfnNsxInit)(void*, uint32_t);
  int32_t (*pfnNsxProcess)(void*, const int16_t*, const int16_t*, int16_t*, int16_t*);
  int32_t (*pfnNsxSetPolicy)(void*, int32_t);
} ZQAO_OPS_S;

/* The library's own operations. */
static inline ZQAO_OPS_S ZQAo_LibraryOps(void) {
  ZQAO_OPS_S ops = {ZQAoNs_Create,   ZQAoNs_Free,       ZQAoNs_Init,     ZQAoNs_set_policy, ZQAoNs_Process,
                    ZQAoAgc_Create,  ZQAoAgc_Free,      ZQAoAgc_Init,    ZQAoAgc_set_config, ZQAoAgc_Process,
                    ZQAoNsx_Create,  ZQAoNsx_Free,      ZQAoNsx_Init,    ZQAoNsx_Process,   ZQAoNsx_set_policy};
  return ops;
}

#ifdef __cplusplus
}
#endif

#endif /* ZQAO_H */
