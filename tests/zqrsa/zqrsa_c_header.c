/* Compiled as C: the exported header must serve C callers unchanged. */
#include "ZQRSA.h"

int ZqrsaFromC_EcbEncrypt(const unsigned char* in, const unsigned char* key, unsigned char* out) {
  RSA_INFO_S narrow = {0};
  RSA_INFO_EX_S wide = {0};
  (void)narrow;
  (void)wide;
  return ZQRSA_Encrypt_Ecb(in, key, 128, out);
}
