/* dsp_audio_g711: G.711 mu-law and A-law coding of 16-bit PCM (ITU-T G.711). */
#ifndef DSP_AUDIO_G711_H
#define DSP_AUDIO_G711_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSP_G711_API __attribute__((visibility("default")))

#define G711_LAW_ALAW 0
#define G711_LAW_ULAW 1

/* Encodes ulLen bytes of 16-bit PCM (machine order; an odd last byte is ignored) into
   ulLen / 2 code bytes. *pulOutLen holds the output capacity on entry and the bytes
   written on return. 0, or -1 (argument), -2 (output too small). */
DSP_G711_API int32_t G711Encoder(const uint8_t* pucIn, uint32_t ulLen, uint8_t* pucOut, uint32_t* pulOutLen,
                                 int32_t lLaw);
/* Decodes ulLen code bytes into 2 * ulLen bytes of 16-bit PCM, with the same conventions. */
DSP_G711_API int32_t G711Decoder(const uint8_t* pucIn, uint32_t ulLen, uint8_t* pucOut, uint32_t* pulOutLen,
                                 int32_t lLaw);

#ifdef __cplusplus
}
#endif

#endif /* DSP_AUDIO_G711_H */
