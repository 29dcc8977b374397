/* dsp_audio_aac_enc: AAC-LC encoding of 16-bit PCM into ADTS frames. */
#ifndef DSP_AUDIO_AAC_ENC_H
#define DSP_AUDIO_AAC_ENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSP_AAC_API __attribute__((visibility("default")))

#define DSP_AAC_ADTS_HEADER 7

/* An encoder for channels, bits per sample (16), sample rate, samples per frame (1024) and
   bit rate; 0 with *phEncoder set, or a negative error. */
DSP_AAC_API int32_t dsp_faac_enc_init(void** phEncoder, uint32_t ulChannels, uint32_t ulBits, uint32_t ulSampleRate,
                                      uint32_t ulFrameSamples, uint32_t ulBitRate);
/* Encodes one frame of ulSamples interleaved 16-bit samples per channel. *pulOutLen holds the
   output capacity on entry and, on return, the length of the ADTS frame written, or 0 while
   the encoder still fills its look-ahead. 0, or a negative error (-3: output too small). */
DSP_AAC_API int32_t dsp_faac_enc_encode(void* hEncoder, const int16_t* psPcm, uint32_t ulSamples, uint8_t* pucOut,
                                        uint32_t* pulOutLen);
DSP_AAC_API int32_t dsp_faac_enc_destroy(void* hEncoder);

#ifdef __cplusplus
}
#endif

#endif /* DSP_AUDIO_AAC_ENC_H */
