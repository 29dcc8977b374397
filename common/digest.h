// Message digests shared by the deliverables that need them (one implementation, compiled
// into each). Cores come from mbed TLS.
#pragma once
#include <cstddef>
#include <cstdint>

// MD5 (RFC 1321) of len bytes into 16 bytes.
void Md5_Digest(uint8_t out[16], const void* data, size_t len);
// MD5 as 32 lower-case hexadecimal characters and a terminator.
void Md5_HexDigest(const void* data, char out[33], size_t len);
// SHA-256 (FIPS 180-4) of len bytes into 32 bytes.
void Sha256_Digest(uint8_t out[32], const void* data, size_t len);
// SHA-1 (FIPS 180-4) of len bytes into 20 bytes.
void Sha1_DigestBytes(uint8_t out[20], const void* data, size_t len);
// Lower-case hexadecimal text of n bytes into out (2n characters and a terminator).
void Digest_ToHex(const uint8_t* bytes, size_t n, char* out);
