/* ZQRSA: RSA key generation, PKCS#1 v1.5 RSA encryption and decryption, and single AES blocks.
 *
 * Keys travel as text records so that callers never handle big numbers: every number is
 * NUL-terminated upper-case hexadecimal text. The library keeps no state between calls, so every
 * function may be called from several threads at once. */
#ifndef ZQRSA_H
#define ZQRSA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZQRSA_API __attribute__((visibility("default")))

/* Key record of every RSA operation; keys of up to 4096 bits. */
typedef struct tagRSA_INFO_EX_S {
  int32_t iBits; /* key size in bits (input to key generation) */
  int32_t iE;    /* public exponent */
  char szN[1028];
  char szD[1028];
  char szP[516];
  char szQ[516];
  char szDP[516];
  char szDQ[516];
  char szQP[516];
} RSA_INFO_EX_S;

/* The same fields for keys of up to 1024 bits (the player's and the RTSP library's key setters). */
typedef struct tagRSA_INFO_S {
  int32_t iBits;
  int32_t iE;
  char szN[260];
  char szD[260];
  char szP[132];
  char szQ[132];
  char szDP[132];
  char szDQ[132];
  char szQP[132];
} RSA_INFO_S;

/* Both records cross the deliverables' interfaces byte for byte. */
#ifdef __cplusplus
static_assert(sizeof(RSA_INFO_EX_S) == 4644, "RSA_INFO_EX_S is 4,644 bytes");
static_assert(sizeof(RSA_INFO_S) == 1188, "RSA_INFO_S is 1,188 bytes");
#else
_Static_assert(sizeof(RSA_INFO_EX_S) == 4644, "RSA_INFO_EX_S is 4,644 bytes");
_Static_assert(sizeof(RSA_INFO_S) == 1188, "RSA_INFO_S is 1,188 bytes");
#endif

/* Results of the RSA operations (4097 to 4105 are mbed TLS's RSA error codes). */
typedef enum tagZQRSA_RESULT_E {
  ZQRSA_OK = 0,
  ZQRSA_ERR_FAILED = 3, /* missing argument, empty key text, or any other failure */
  ZQRSA_ERR_BAD_INPUT_DATA = 4097,
  ZQRSA_ERR_INVALID_PADDING = 4098,
  ZQRSA_ERR_KEY_GEN_FAILED = 4099,
  ZQRSA_ERR_KEY_CHECK_FAILED = 4100,
  ZQRSA_ERR_PUBLIC_FAILED = 4101,
  ZQRSA_ERR_PRIVATE_FAILED = 4102,
  ZQRSA_ERR_VERIFY_FAILED = 4103,
  ZQRSA_ERR_OUTPUT_TOO_LARGE = 4104,
  ZQRSA_ERR_RNG_FAILED = 4105
} ZQRSA_RESULT_E;

/* Largest key, and so the largest RSA block read or written. */
#define ZQRSA_MAX_KEY_BITS 4096
#define ZQRSA_MAX_BLOCK_BYTES 512

/* Ordinal 1. Generates a key pair of pstKey->iBits bits (even, 128 to 4096) with public exponent
 * pstKey->iE (odd, at least 3) and writes N, D, P, Q, DP, DQ and QP. iBits and iE are kept; the
 * seven number fields are cleared first, so a failure leaves them empty. */
ZQRSA_API int ZQRSA_Genkey(RSA_INFO_EX_S* pstKey);

/* Ordinal 2. RSAES-PKCS1-v1_5 encryption of the strlen(pszInput) bytes of pszInput with e and N.
 * Writes ceil(bits of N / 8) bytes (at most ZQRSA_MAX_BLOCK_BYTES) to pucOutput. */
ZQRSA_API int ZQRSA_Encrypt(const RSA_INFO_EX_S* pstKey, const char* pszInput, unsigned char* pucOutput);

/* Ordinal 3. RSAES-PKCS1-v1_5 decryption of ceil(bits of N / 8) bytes of pucInput with the private
 * key. pucOutput holds ZQRSA_MAX_BLOCK_BYTES bytes; it is zeroed, then receives the plaintext. */
ZQRSA_API int ZQRSA_Decrypt(const RSA_INFO_EX_S* pstKey, const unsigned char* pucInput, unsigned char* pucOutput);

/* Ordinals 4 and 5. One 16-byte AES-ECB block with a key of iKeyBits (128, 192 or 256) bits.
 * Return 0, ZQRSA_ERR_FAILED for a missing argument, or mbed TLS's own negative AES code. */
ZQRSA_API int ZQRSA_Encrypt_Ecb(const unsigned char* pucInput, const unsigned char* pucKey, int iKeyBits,
                                unsigned char* pucOutput);
ZQRSA_API int ZQRSA_Decrypt_Ecb(const unsigned char* pucInput, const unsigned char* pucKey, int iKeyBits,
                                unsigned char* pucOutput);

#ifdef __cplusplus
}
#endif

#endif /* ZQRSA_H */
