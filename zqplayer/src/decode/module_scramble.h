// Stream protection: descrambling of the slice data the recorder's cameras XOR with a key
// they send RSA-encrypted in SEI (KeyM with a Rand), the process-wide RSA keys that open it,
// and the file password.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ZQRSA.h"

struct PLAYER_PORT_S;

// A port's descrambling key, derived from the decrypted KeyM and the Rand.
struct SCRAMBLE_KEY_S {
  uint8_t ucVersionMajor;  // 3
  uint8_t ucVersionMinor;  // 0
  uint8_t aucKeyMaterial[4];
  uint32_t ulKey;
  uint32_t ulRand;
  int32_t lFrameKind;  // 0 key frame, 1 other frame (set per call)
  int32_t lCodecKind;  // 0 H.264, 1 H.265 (set per call)
  int32_t lPort;
};

constexpr uint32_t SCRAMBLE_ERR_KEY_NULL = 0xF000004A;
constexpr uint32_t SCRAMBLE_ERR_DESCRAMBLE = 2;
constexpr uint32_t SCRAMBLE_KEY_MATERIAL = 4;
constexpr uint32_t SCRAMBLE_MD5_INPUT = 14;
constexpr uint32_t PLAYER_FILE_PASSWORD_MAX = 64;
constexpr uint32_t PRIVACY_KEY_LEN = 16;
constexpr uint32_t PRIVACY_PAIR_BITS = 2048;
constexpr uint32_t PRIVACY_ERR_PLAIN = 0xF000005D;  // the stream carries no privacy protection
constexpr uint32_t PRIVACY_ERR_DATA = 0xF000005E;   // privacy information or data missing or unusable

// The frame's keys on key frames, then descrambling of every frame while scrambling is on:
// 0; 544 when a key frame carries only one of KeyM and Rand, the keys cannot be opened, or a
// frame cannot be descrambled (the caller skips it and waits for a key frame).
uint32_t Player_ScrambleWork(PLAYER_PORT_S* rec);

// A key record from the private heap, or null.
SCRAMBLE_KEY_S* SCRAMBLE_CreateKey(uint32_t port, const uint8_t material[SCRAMBLE_KEY_MATERIAL], uint32_t rand);
// Descrambles an Annex-B frame of codec 3 (H.264) or 8 (H.265) in place: 0, also for a frame
// without a slice of the scrambled kinds (left unchanged and logged); 0xF000004A without a
// key; 7 for another codec.
uint32_t SCRAMBLE_Descramble(SCRAMBLE_KEY_S* key, uint32_t codec, int32_t frameType, uint8_t* frame, uint32_t* len);
// The descrambling itself with the record's codec and frame kinds: 0, or 1 without a slice of
// those kinds.
uint32_t Enc_Descramble(const SCRAMBLE_KEY_S* key, uint8_t* frame, uint32_t* len);
void SCRAMBLE_FreeKey(SCRAMBLE_KEY_S** slot);
void MD5_OneShot(const uint8_t in[SCRAMBLE_MD5_INPUT], uint8_t out[16]);

// The process-wide stream key (decrypts KeyM) and privacy key pair. 22 for a missing record
// or a field not terminated inside its size.
uint32_t Player_SetRsaKey(const RSA_INFO_S* key);
uint32_t Player_GetRsaKey(RSA_INFO_S* key);
uint32_t Player_SetRsaKeyEX(const RSA_INFO_EX_S* key);
// The privacy pair, generated on first use with key->iBits bits (0: 2048; only 1024 and 2048
// are made): 0; 22; 3; or the generator's code.
uint32_t Player_GetRsaKeyEX(RSA_INFO_EX_S* key);
// A consistent copy of the privacy pair: false when there is none.
bool Player_CopyPrivacyPair(RSA_INFO_EX_S* out);
// Wipes and frees the privacy pair (library clean-up).
void Player_FreePrivacyPair();

// Privacy masks: the masked regions travel as a coded picture in SEI, encrypted with a
// 16-byte key that comes RSA-encrypted with the privacy pair. With protection on, the port's
// mask data of the frame is decrypted into its privacy output: 0, 0xF000005D (a plain
// stream), 0xF000005E, 7 for privacy information of another kind, 259.
uint32_t Player_EnablePrivacyProtection(uint32_t port, uint32_t enable);
uint32_t Player_PrivacyMaskWork(PLAYER_PORT_S* rec);
// The decode step of a port with protection on: a key frame is decoded as the base picture
// (with a decoder reset), then every frame's mask data over it; a plain stream decodes as
// usual. The decode result, or the privacy failure (the port then waits for a key frame).
uint32_t Player_PrivacyMaskProcess(PLAYER_PORT_S* rec);

// Keeps up to 64 characters of the password (up to its NUL or len): 0, 259, 22.
uint32_t Player_SetFilePassword(uint32_t port, uint32_t len, const char* password);
// The port's key state wiped and freed (port clean-up).
void Player_FreeScrambleState(PLAYER_PORT_S* rec);
// Overwrites n bytes so that the compiler cannot drop it.
void Scramble_Wipe(void* p, size_t n);
