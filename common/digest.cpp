#include "digest.h"

#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

void Md5_Digest(uint8_t out[16], const void* data, size_t len) {
  mbedtls_md5_ret(static_cast<const unsigned char*>(data), len, out);
}

void Md5_HexDigest(const void* data, char out[33], size_t len) {
  uint8_t d[16];
  Md5_Digest(d, data, len);
  Digest_ToHex(d, sizeof d, out);
}

void Sha256_Digest(uint8_t out[32], const void* data, size_t len) {
  mbedtls_sha256_ret(static_cast<const unsigned char*>(data), len, out, 0);
}

void Sha1_DigestBytes(uint8_t out[20], const void* data, size_t len) {
  mbedtls_sha1_ret(static_cast<const unsigned char*>(data), len, out);
}

void Digest_ToHex(const uint8_t* bytes, size_t n, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[2 * n] = '\0';
}
