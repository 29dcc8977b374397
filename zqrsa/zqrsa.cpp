#include "ZQRSA.h"

#include <mbedtls/aes.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

#include <stddef.h>
#include <string.h>

namespace {

const char kPersGenkey[] = "ZQRSA genkey";
const char kPersEncrypt[] = "ZQRSA encrypt";
const char kPersDecrypt[] = "ZQRSA decrypt";

// Widest key text field (N and D); the others are narrower.
const size_t kMaxFieldChars = sizeof(RSA_INFO_EX_S::szN);

// Everything one RSA operation needs; built and freed within each call.
struct RSA_OP_S {
  mbedtls_entropy_context stEntropy;
  mbedtls_ctr_drbg_context stDrbg;
  mbedtls_rsa_context stRsa;
};

// The numbers of one key record while it is read or written.
struct RSA_NUMS_S {
  mbedtls_mpi stN, stE, stD, stP, stQ, stDP, stDQ, stQP;
};

template <typename F>
void RSA_NumsEach(RSA_NUMS_S* pstNums, F fn) {
  mbedtls_mpi* const apstAll[] = {&pstNums->stN, &pstNums->stE,  &pstNums->stD,  &pstNums->stP,
                                  &pstNums->stQ, &pstNums->stDP, &pstNums->stDQ, &pstNums->stQP};
  for (mbedtls_mpi* pstX : apstAll) fn(pstX);
}

void RSA_NumsInit(RSA_NUMS_S* pstNums) { RSA_NumsEach(pstNums, mbedtls_mpi_init); }

// mbedtls_mpi_free wipes the limbs before it releases them.
void RSA_NumsFree(RSA_NUMS_S* pstNums) { RSA_NumsEach(pstNums, mbedtls_mpi_free); }

// mbed TLS RSA codes -0x4080 to -0x4480 become 4097 to 4105. A high-level code may carry a
// low-level one in its lowest seven bits, which does not change the meaning.
int ZQRSA_MapError(int iRet) {
  if (iRet == 0) return ZQRSA_OK;
  if (iRet > 0) return ZQRSA_ERR_FAILED;
  const int iHigh = -iRet & ~0x7F;
  if (iHigh < -MBEDTLS_ERR_RSA_BAD_INPUT_DATA || iHigh > -MBEDTLS_ERR_RSA_RNG_FAILED) return ZQRSA_ERR_FAILED;
  return ZQRSA_ERR_BAD_INPUT_DATA + (iHigh + MBEDTLS_ERR_RSA_BAD_INPUT_DATA) / 0x80;
}

int ZQRSA_OpBegin(RSA_OP_S* pstOp, const char* pszPers) {
  mbedtls_entropy_init(&pstOp->stEntropy);
  mbedtls_ctr_drbg_init(&pstOp->stDrbg);
  mbedtls_rsa_init(&pstOp->stRsa, MBEDTLS_RSA_PKCS_V15, 0);
  return mbedtls_ctr_drbg_seed(&pstOp->stDrbg, mbedtls_entropy_func, &pstOp->stEntropy,
                               reinterpret_cast<const unsigned char*>(pszPers), strlen(pszPers));
}

void ZQRSA_OpEnd(RSA_OP_S* pstOp) {
  mbedtls_rsa_free(&pstOp->stRsa);
  mbedtls_ctr_drbg_free(&pstOp->stDrbg);
  mbedtls_entropy_free(&pstOp->stEntropy);
}

// A field may lack its terminator within its width (records come from hosts and recorders), so
// it is parsed from a bounded copy, which is wiped afterwards.
int ZQRSA_ReadField(mbedtls_mpi* pstX, const char* pszField, size_t width) {
  char szText[kMaxFieldChars + 1];
  const size_t len = strnlen(pszField, width);
  memcpy(szText, pszField, len);
  szText[len] = '\0';
  const int iRet = mbedtls_mpi_read_string(pstX, 16, szText);
  mbedtls_platform_zeroize(szText, sizeof szText);
  return iRet;
}

template <size_t N>
int ZQRSA_ReadField(mbedtls_mpi* pstX, const char (&szField)[N]) {
  return ZQRSA_ReadField(pstX, szField, N);
}

template <size_t N>
int ZQRSA_WriteField(const mbedtls_mpi* pstX, char (&szField)[N]) {
  size_t olen = 0;
  return mbedtls_mpi_write_string(pstX, 16, szField, N, &olen);
}

// e travels as a signed field but means its 32-bit unsigned value.
int ZQRSA_ReadPublic(const RSA_INFO_EX_S* pstKey, RSA_NUMS_S* pstNums) {
  int iRet = mbedtls_mpi_lset(&pstNums->stE, static_cast<uint32_t>(pstKey->iE));
  if (iRet == 0) iRet = ZQRSA_ReadField(&pstNums->stN, pstKey->szN);
  // A longer modulus would make blocks larger than callers' 512-byte buffers.
  if (iRet == 0 && mbedtls_mpi_bitlen(&pstNums->stN) > ZQRSA_MAX_KEY_BITS) iRet = MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
  return iRet;
}

int ZQRSA_ReadPrivate(const RSA_INFO_EX_S* pstKey, RSA_NUMS_S* pstNums) {
  int iRet = ZQRSA_ReadPublic(pstKey, pstNums);
  if (iRet == 0) iRet = ZQRSA_ReadField(&pstNums->stD, pstKey->szD);
  if (iRet == 0) iRet = ZQRSA_ReadField(&pstNums->stP, pstKey->szP);
  if (iRet == 0) iRet = ZQRSA_ReadField(&pstNums->stQ, pstKey->szQ);
  if (iRet == 0) iRet = ZQRSA_ReadField(&pstNums->stDP, pstKey->szDP);
  if (iRet == 0) iRet = ZQRSA_ReadField(&pstNums->stDQ, pstKey->szDQ);
  if (iRet == 0) iRet = ZQRSA_ReadField(&pstNums->stQP, pstKey->szQP);
  return iRet;
}

// The CRT values of the record must be the ones that N, E, D, P and Q give: the private
// operation uses the derived ones, so a record that disagrees is not the key it claims to be.
int ZQRSA_CheckCrt(const mbedtls_rsa_context* pstRsa, RSA_NUMS_S* pstNums) {
  mbedtls_mpi stDP, stDQ, stQP;
  mbedtls_mpi_init(&stDP);
  mbedtls_mpi_init(&stDQ);
  mbedtls_mpi_init(&stQP);
  int iRet = mbedtls_rsa_export_crt(pstRsa, &stDP, &stDQ, &stQP);
  if (iRet == 0 && (mbedtls_mpi_cmp_mpi(&stDP, &pstNums->stDP) != 0 || mbedtls_mpi_cmp_mpi(&stDQ, &pstNums->stDQ) != 0 ||
                    mbedtls_mpi_cmp_mpi(&stQP, &pstNums->stQP) != 0)) {
    iRet = MBEDTLS_ERR_RSA_KEY_CHECK_FAILED;
  }
  mbedtls_mpi_free(&stDP);
  mbedtls_mpi_free(&stDQ);
  mbedtls_mpi_free(&stQP);
  return iRet;
}

int ZQRSA_LoadPrivate(const RSA_INFO_EX_S* pstKey, mbedtls_rsa_context* pstRsa) {
  RSA_NUMS_S stNums;
  RSA_NumsInit(&stNums);
  int iRet = ZQRSA_ReadPrivate(pstKey, &stNums);
  if (iRet == 0) iRet = mbedtls_rsa_import(pstRsa, &stNums.stN, &stNums.stP, &stNums.stQ, &stNums.stD, &stNums.stE);
  if (iRet == 0) iRet = mbedtls_rsa_complete(pstRsa);
  if (iRet == 0) iRet = ZQRSA_CheckCrt(pstRsa, &stNums);
  RSA_NumsFree(&stNums);
  return iRet;
}

int ZQRSA_LoadPublic(const RSA_INFO_EX_S* pstKey, mbedtls_rsa_context* pstRsa) {
  RSA_NUMS_S stNums;
  RSA_NumsInit(&stNums);
  int iRet = ZQRSA_ReadPublic(pstKey, &stNums);
  if (iRet == 0) iRet = mbedtls_rsa_import(pstRsa, &stNums.stN, nullptr, nullptr, nullptr, &stNums.stE);
  if (iRet == 0) iRet = mbedtls_rsa_complete(pstRsa);
  RSA_NumsFree(&stNums);
  return iRet;
}

int ZQRSA_StoreKey(const mbedtls_rsa_context* pstRsa, RSA_INFO_EX_S* pstKey) {
  RSA_NUMS_S stNums;
  RSA_NumsInit(&stNums);
  int iRet = mbedtls_rsa_export(pstRsa, &stNums.stN, &stNums.stP, &stNums.stQ, &stNums.stD, &stNums.stE);
  if (iRet == 0) iRet = mbedtls_rsa_export_crt(pstRsa, &stNums.stDP, &stNums.stDQ, &stNums.stQP);
  if (iRet == 0) iRet = ZQRSA_WriteField(&stNums.stN, pstKey->szN);
  if (iRet == 0) iRet = ZQRSA_WriteField(&stNums.stD, pstKey->szD);
  if (iRet == 0) iRet = ZQRSA_WriteField(&stNums.stP, pstKey->szP);
  if (iRet == 0) iRet = ZQRSA_WriteField(&stNums.stQ, pstKey->szQ);
  if (iRet == 0) iRet = ZQRSA_WriteField(&stNums.stDP, pstKey->szDP);
  if (iRet == 0) iRet = ZQRSA_WriteField(&stNums.stDQ, pstKey->szDQ);
  if (iRet == 0) iRet = ZQRSA_WriteField(&stNums.stQP, pstKey->szQP);
  RSA_NumsFree(&stNums);
  return iRet;
}

void ZQRSA_ClearNumbers(RSA_INFO_EX_S* pstKey) {
  mbedtls_platform_zeroize(pstKey->szN, sizeof *pstKey - offsetof(RSA_INFO_EX_S, szN));
}

int ZQRSA_GenkeyOp(RSA_OP_S* pstOp, RSA_INFO_EX_S* pstKey) {
  // mbed TLS checks size and exponent, but with an even exponent it searches for primes forever.
  if (pstKey->iBits > ZQRSA_MAX_KEY_BITS || pstKey->iE % 2 == 0) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
  int iRet = mbedtls_rsa_gen_key(&pstOp->stRsa, mbedtls_ctr_drbg_random, &pstOp->stDrbg, pstKey->iBits, pstKey->iE);
  if (iRet == 0) iRet = ZQRSA_StoreKey(&pstOp->stRsa, pstKey);
  // A half-written record must not pass for a key.
  if (iRet != 0) ZQRSA_ClearNumbers(pstKey);
  return iRet;
}

int ZQRSA_EncryptOp(RSA_OP_S* pstOp, const RSA_INFO_EX_S* pstKey, const char* pszInput, unsigned char* pucOutput) {
  int iRet = ZQRSA_LoadPublic(pstKey, &pstOp->stRsa);
  if (iRet != 0) return iRet;
  return mbedtls_rsa_pkcs1_encrypt(&pstOp->stRsa, mbedtls_ctr_drbg_random, &pstOp->stDrbg, MBEDTLS_RSA_PUBLIC,
                                   strlen(pszInput), reinterpret_cast<const unsigned char*>(pszInput), pucOutput);
}

int ZQRSA_DecryptOp(RSA_OP_S* pstOp, const RSA_INFO_EX_S* pstKey, const unsigned char* pucInput, unsigned char* pucOutput) {
  int iRet = ZQRSA_LoadPrivate(pstKey, &pstOp->stRsa);
  if (iRet != 0) return iRet;
  size_t olen = 0;
  return mbedtls_rsa_pkcs1_decrypt(&pstOp->stRsa, mbedtls_ctr_drbg_random, &pstOp->stDrbg, MBEDTLS_RSA_PRIVATE, &olen,
                                   pucInput, pucOutput, ZQRSA_MAX_BLOCK_BYTES);
}

int ZQRSA_Ecb(int iMode, const unsigned char* pucInput, const unsigned char* pucKey, int iKeyBits,
              unsigned char* pucOutput) {
  if (pucInput == nullptr || pucKey == nullptr || pucOutput == nullptr) return ZQRSA_ERR_FAILED;
  mbedtls_aes_context stAes;
  mbedtls_aes_init(&stAes);
  const unsigned int uBits = static_cast<unsigned int>(iKeyBits);
  int iRet = iMode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&stAes, pucKey, uBits)
                                          : mbedtls_aes_setkey_dec(&stAes, pucKey, uBits);
  if (iRet == 0) iRet = mbedtls_aes_crypt_ecb(&stAes, iMode, pucInput, pucOutput);
  mbedtls_aes_free(&stAes);
  return iRet;
}

}  // namespace

extern "C" {

int ZQRSA_Genkey(RSA_INFO_EX_S* pstKey) {
  if (pstKey == nullptr) return ZQRSA_ERR_FAILED;
  ZQRSA_ClearNumbers(pstKey);
  RSA_OP_S stOp;
  int iRet = ZQRSA_OpBegin(&stOp, kPersGenkey);
  if (iRet == 0) iRet = ZQRSA_GenkeyOp(&stOp, pstKey);
  ZQRSA_OpEnd(&stOp);
  return ZQRSA_MapError(iRet);
}

int ZQRSA_Encrypt(const RSA_INFO_EX_S* pstKey, const char* pszInput, unsigned char* pucOutput) {
  if (pstKey == nullptr || pszInput == nullptr || pucOutput == nullptr || pstKey->szN[0] == '\0') {
    return ZQRSA_ERR_FAILED;
  }
  RSA_OP_S stOp;
  int iRet = ZQRSA_OpBegin(&stOp, kPersEncrypt);
  if (iRet == 0) iRet = ZQRSA_EncryptOp(&stOp, pstKey, pszInput, pucOutput);
  ZQRSA_OpEnd(&stOp);
  return ZQRSA_MapError(iRet);
}

int ZQRSA_Decrypt(const RSA_INFO_EX_S* pstKey, const unsigned char* pucInput, unsigned char* pucOutput) {
  if (pstKey == nullptr || pucInput == nullptr || pucOutput == nullptr) return ZQRSA_ERR_FAILED;
  // The plaintext length is not returned, so nothing of an earlier content may remain.
  memset(pucOutput, 0, ZQRSA_MAX_BLOCK_BYTES);
  if (pstKey->szN[0] == '\0') return ZQRSA_ERR_FAILED;
  RSA_OP_S stOp;
  int iRet = ZQRSA_OpBegin(&stOp, kPersDecrypt);
  if (iRet == 0) iRet = ZQRSA_DecryptOp(&stOp, pstKey, pucInput, pucOutput);
  ZQRSA_OpEnd(&stOp);
  return ZQRSA_MapError(iRet);
}

int ZQRSA_Encrypt_Ecb(const unsigned char* pucInput, const unsigned char* pucKey, int iKeyBits, unsigned char* pucOutput) {
  return ZQRSA_Ecb(MBEDTLS_AES_ENCRYPT, pucInput, pucKey, iKeyBits, pucOutput);
}

int ZQRSA_Decrypt_Ecb(const unsigned char* pucInput, const unsigned char* pucKey, int iKeyBits, unsigned char* pucOutput) {
  return ZQRSA_Ecb(MBEDTLS_AES_DECRYPT, pucInput, pucKey, iKeyBits, pucOutput);
}

}  // extern "C"
