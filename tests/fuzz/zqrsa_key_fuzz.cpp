// Key records with arbitrary text in every field (terminated or not), then a ciphertext block.
#include "ZQRSA.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // On the heap, so that a read past the record's end is caught.
  std::unique_ptr<RSA_INFO_EX_S> key(new RSA_INFO_EX_S());
  const size_t keyLen = std::min(size, sizeof(RSA_INFO_EX_S));
  memcpy(key.get(), data, keyLen);
  unsigned char cipher[ZQRSA_MAX_BLOCK_BYTES] = {0};
  memcpy(cipher, data + keyLen, std::min(size - keyLen, sizeof cipher));
  unsigned char out[ZQRSA_MAX_BLOCK_BYTES];
  ZQRSA_Decrypt(key.get(), cipher, out);
  ZQRSA_Encrypt(key.get(), "stream key", out);
  return 0;
}
