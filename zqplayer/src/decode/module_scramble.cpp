/*
 * Turns scrambled H.264 and H.265 frames back into decodable ones and opens the privacy-mask data
 * carried in SEI. Both paths work on the port record: the SEI of a frame must already be in
 * stSeiInfo when Player_ScrambleWork or Player_PrivacyMaskProcess runs. A key frame sets or
 * refreshes the key state, and the frames after it reuse that state until the next key frame. RSA
 * opens the short keys sent in the stream, and the picture bytes themselves are restored by XOR.
 * The two RSA records are shared by all ports, while everything derived from them is kept per
 * port.
 */
#include "decode/module_scramble.h"

#include <cstring>
#include <mutex>

#include "core/com_public_fun.h"
#include "core/player_log.h"
#include "core/player_manager.h"
#include "core/player_port.h"
#include "decode/player_decode.h"
#include "digest.h"
#include "platform/bytes.h"

namespace {

// Last part of the MD5 input. Single characters leave no closing zero, so sizeof is exactly the 6
// bytes hashed; changing them changes every derived key.
constexpr uint8_t kDerivation[] = {'Q', 'u', 'b', 'e', 'l', 't'};
constexpr uint32_t kClearBytes = 16;  // from the slice's NAL header byte on
constexpr uint32_t kPrivacyBitsDefault = 2048;

// Both process-wide key records are replaced under this lock and read as copies, so that a
// decode thread never sees one half-written or freed.
std::mutex g_keyLock;
RSA_INFO_EX_S g_streamKey{};
// Heap record owned here: null until Player_SetRsaKeyEX stores a pair or Player_GetRsaKeyEX
// generates one, and released by Player_FreePrivacyPair.
RSA_INFO_EX_S* g_privacyPair = nullptr;

// A field is taken only when its text ends inside it; the copy's field is wider.
bool CopyField(char* to, size_t toSize, const char* from, size_t fromSize) {
  // strnlen returns fromSize when no zero is found, so an 8-byte field filled with 8 characters is
  // refused. The second test keeps room for the zero in the target.
  size_t n = strnlen(from, fromSize);
  if (n == fromSize || n >= toSize) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

// The number fields of two records of either layout, in the same order.
template <class From, class To>
bool CopyNumbers(To* to, const From& from) {
  // The chain stops at the first field that does not fit and leaves the later ones uncopied, so
  // the target must be a scratch record, as in CopyKey.
  return CopyField(to->szN, sizeof to->szN, from.szN, sizeof from.szN) &&
         CopyField(to->szD, sizeof to->szD, from.szD, sizeof from.szD) &&
         CopyField(to->szP, sizeof to->szP, from.szP, sizeof from.szP) &&
         CopyField(to->szQ, sizeof to->szQ, from.szQ, sizeof from.szQ) &&
         CopyField(to->szDP, sizeof to->szDP, from.szDP, sizeof from.szDP) &&
         CopyField(to->szDQ, sizeof to->szDQ, from.szDQ, sizeof from.szDQ) &&
         CopyField(to->szQP, sizeof to->szQP, from.szQP, sizeof from.szQP);
}

// The record is built in a local and assigned only when every field fitted, so a failure leaves
// the caller's record as it was. The local holds private numbers and is wiped on both outcomes.
template <class From, class To>
uint32_t CopyKey(To* to, const From& from) {
  To copy{};
  copy.iBits = from.iBits;
  copy.iE = from.iE;
  bool ok = CopyNumbers(&copy, from);
  if (ok) *to = copy;
  Scramble_Wipe(&copy, sizeof copy);
  return ok ? 0 : PLAYER_ERR_INVALID_PARAM;
}

// Bytes of an RSA block of the key: ceil(bits of N / 8).
uint32_t BlockBytes(const RSA_INFO_EX_S& key) {
  // N is hexadecimal text, two digits to a byte, and leading zeros would inflate the count. 256
  // digits give 257 / 2 = 128 bytes, and 255 digits also give 128.
  const char* n = key.szN;
  while (*n == '0') ++n;
  return uint32_t(std::strlen(n) + 1) / 2;
}

// Removes the emulation-prevention bytes in place: the new length.
uint32_t DropEmulationBytes(uint8_t* p, uint32_t n) { return uint32_t(plat::RemoveEmulationBytes(p, n, n, p, nullptr)); }

bool IsSliceOfKind(uint8_t header, int32_t codecKind, int32_t frameKind) {
  // H.264 looks at the low four bits of the header (so types 21 and 17 pass as well); H.265
  // only at IDR_W_RADL and TRAIL_R, as the cameras scramble.
  if (codecKind == 0) return (header & 0x0F) == (frameKind == 0 ? 5 : 1);
  // The H.265 type sits in bits 1 to 6 of the first header byte, hence the mask 0x7E: type 19
  // shifted left by one is 0x26, type 1 is 0x02.
  return (header & 0x7E) == (frameKind == 0 ? 0x26 : 0x02);
}

// Position of the header byte of the first NAL unit of the kind, or len.
uint32_t FindSlice(const uint8_t* frame, uint32_t len, int32_t codecKind, int32_t frameKind) {
  for (size_t h = plat::NextNalBegin(frame, len, 0); h < len; h = plat::NextNalBegin(frame, len, h))
    if (IsSliceOfKind(frame[h], codecKind, frameKind)) return uint32_t(h);
  return len;
}

// The keys of a key frame carrying both KeyM and Rand: 0, or 544. Nothing of the port's key
// state changes unless the new record could be made.
uint32_t TakeKeys(PLAYER_PORT_S* rec) {
  const SEI_INFO_S& sei = rec->stSeiInfo;
  uint8_t material[SCRAMBLE_KEY_MATERIAL];
  // Starts from the material already opened, so a key frame that changes only Rand gets a new key
  // without another RSA decryption.
  std::memcpy(material, rec->aucKeyMaterial, sizeof material);
  // The length is compared first, so memcmp runs only when both KeyM values have the same length.
  bool keyMChanged = sei.ulKeyMLen != rec->ulLastKeyMLen || std::memcmp(sei.aucKeyM, rec->aucLastKeyM, sei.ulKeyMLen);
  bool changed = keyMChanged || sei.ulRand != rec->ulLastRand || !rec->pstScrambleKey;
  if (keyMChanged) {
    RSA_INFO_EX_S key{};
    {
      // The key is copied out so that the slow RSA work below runs without holding the lock.
      std::lock_guard<std::mutex> lk(g_keyLock);
      key = g_streamKey;
    }
    uint8_t plain[ZQRSA_MAX_BLOCK_BYTES];
    // ZQRSA_Decrypt is given no input length, so a KeyM shorter than one block of the key is
    // turned away first.
    int rc = sei.ulKeyMLen >= BlockBytes(key) ? ZQRSA_Decrypt(&key, sei.aucKeyM, plain) : ZQRSA_ERR_BAD_INPUT_DATA;
    Scramble_Wipe(&key, sizeof key);
    std::memcpy(material, plain, sizeof material);
    Scramble_Wipe(plain, sizeof plain);
    if (rc != ZQRSA_OK) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] ZQRSA_Decrypt Failed, Error:[0x%x], Count:[%d].", int(rec->ulPort),
                 unsigned(rc), int(rec->stSeiInfo.ulFailCount));
      return PLAYER_ERR_KEY_DECRYPT;
    }
  }
  if (changed) {
    SCRAMBLE_KEY_S* fresh = SCRAMBLE_CreateKey(rec->ulPort, material, sei.ulRand);
    if (!fresh) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] SCRAMBLE_CreateKey Failed, Count:[%d].", int(rec->ulPort),
                 int(rec->stSeiInfo.ulFailCount));
      Scramble_Wipe(material, sizeof material);
      return PLAYER_ERR_KEY_DECRYPT;
    }
    // The old key goes only now that its successor exists. The remembered KeyM and Rand are also
    // updated only here, so after a failure the next key frame with the same values tries again.
    SCRAMBLE_FreeKey(&rec->pstScrambleKey);
    rec->pstScrambleKey = fresh;
    std::memcpy(rec->aucLastKeyM, sei.aucKeyM, sei.ulKeyMLen);
    rec->ulLastKeyMLen = sei.ulKeyMLen;
    std::memcpy(rec->aucKeyMaterial, material, sizeof material);
    rec->ulLastRand = sei.ulRand;
  }
  Scramble_Wipe(material, sizeof material);
  return 0;
}

// The scramble state a key frame sets from its SEI: 0 or 544.
uint32_t KeyFrameState(PLAYER_PORT_S* rec) {
  SEI_INFO_S& sei = rec->stSeiInfo;
  bool keyM = sei.ulFlags & SEI_FLAG_KEYM, rand = sei.ulFlags & SEI_FLAG_RAND;
  // The flags are consumed before they are judged; otherwise a later key frame without these SEI
  // items would seem to carry them.
  sei.ulFlags &= ~uint32_t(SEI_FLAG_KEYM | SEI_FLAG_RAND);
  if (!keyM && !rand) {
    // Neither item means the stream is clear from here on. The key record stays, so scrambling can
    // resume with the same KeyM and Rand without rebuilding it.
    rec->ulScrambleOn = 0;
    return 0;
  }
  if (!keyM || !rand) {
    PLAYER_LOG(PLAYER_LOG_ERROR, keyM ? "Port[%03d] Failed, Rand Sei not Find." : "Port[%03d] Failed, KeyM Sei not Find.",
               int(rec->ulPort));
    return PLAYER_ERR_KEY_DECRYPT;
  }
  if (uint32_t rc = TakeKeys(rec)) return rc;
  rec->ulScrambleOn = 1;
  return 0;
}

bool IsNalCodec(uint32_t codec) { return codec == PLAYER_PT_H264 || codec == PLAYER_PT_H265; }

// The privacy key of a key frame's privacy information: 0, 7 or 0xF000005E.
uint32_t OpenPrivacyKey(PLAYER_PORT_S* rec) {
  const SEI_INFO_S& sei = rec->stSeiInfo;
  // The same encrypted key as last time means the opened key still holds, and the RSA decryption
  // is skipped.
  if (rec->ulPrivacyKeyLen == PRIVACY_KEY_LEN && sei.usMaskKeyLen == rec->usPrivacyEncKeyLen &&
      std::memcmp(sei.aucMaskKey, rec->aucPrivacyEncKey, sei.usMaskKeyLen) == 0)
    return 0;
  // Indexed by the position in aucMaskKind, so the order of the texts must follow the order of
  // those bytes.
  static const char* const kKindText[SEI_MASK_KINDS] = {
      "Port[%03d] Privacy Mask Info Ver: %d Not Support.", "Port[%03d] Privacy Mask Info ESV: %d Not Support.",
      "Port[%03d] Privacy Mask Info KGSV: %d Not Support.", "Port[%03d] Privacy Mask Info EM: %d Not Support.",
      "Port[%03d] Privacy Mask Info ESKM: %d Not Support."};
  for (uint32_t i = 0; i < SEI_MASK_KINDS; ++i)
    if (sei.aucMaskKind[i] != 1) {
      PLAYER_LOG(PLAYER_LOG_ERROR, kKindText[i], int(rec->ulPort), int(sei.aucMaskKind[i]));
      return PLAYER_ERR_NOT_SUPPORT;
    }
  // Zeroed so that the log below prints 0 bits when no pair exists. The encrypted key must be
  // exactly one block long here, whereas KeyM may be longer.
  RSA_INFO_EX_S pair{};
  if (!Player_CopyPrivacyPair(&pair) || pair.iBits != int32_t(PRIVACY_PAIR_BITS) ||
      sei.usMaskKeyLen != BlockBytes(pair)) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] ZQRSA_Decrypt Key Bit Not Fit, Stream RSA Method: %d.", int(rec->ulPort),
               int(pair.iBits));
    Scramble_Wipe(&pair, sizeof pair);
    return PRIVACY_ERR_DATA;
  }
  uint8_t plain[ZQRSA_MAX_BLOCK_BYTES];
  int rc = ZQRSA_Decrypt(&pair, sei.aucMaskKey, plain);
  Scramble_Wipe(&pair, sizeof pair);
  if (rc != ZQRSA_OK) {
    Scramble_Wipe(plain, sizeof plain);
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] ZQRSA_Decrypt Failed, Error:[0x%x].", int(rec->ulPort), unsigned(rc));
    return PRIVACY_ERR_DATA;
  }
  // The port's key record is touched only after a successful decryption, with the encrypted form
  // stored beside it for the comparison at the next key frame.
  std::memcpy(rec->aucPrivacyKey, plain, PRIVACY_KEY_LEN);
  Scramble_Wipe(plain, sizeof plain);
  std::memcpy(rec->aucPrivacyKind, sei.aucMaskKind, SEI_MASK_KINDS);
  std::memcpy(rec->aucPrivacyEncKey, sei.aucMaskKey, sei.usMaskKeyLen);
  rec->usPrivacyEncKeyLen = sei.usMaskKeyLen;
  rec->ulPrivacyKeyLen = PRIVACY_KEY_LEN;
  return 0;
}

// One decode of the privacy path: its failures other than 538 are logged.
uint32_t PrivacyDecode(PLAYER_PORT_S* rec, uint32_t mode, const char* failText) {
  uint32_t rc = Player_DecodingProcess(rec, mode);
  if (rc != 0 && rc != PLAYER_ERR_DECODE_WARNING) PLAYER_LOG(PLAYER_LOG_WARNING, failText, int(rec->ulPort), rc);
  return rc;
}

}  // namespace

// explicit_bzero is not optimised away, as a memset on a buffer about to be released or go out of
// scope may be.
void Scramble_Wipe(void* p, size_t n) { explicit_bzero(p, n); }

void MD5_OneShot(const uint8_t in[SCRAMBLE_MD5_INPUT], uint8_t out[16]) { Md5_Digest(out, in, SCRAMBLE_MD5_INPUT); }

SCRAMBLE_KEY_S* SCRAMBLE_CreateKey(uint32_t port, const uint8_t material[SCRAMBLE_KEY_MATERIAL], uint32_t rand) {
  auto* key = static_cast<SCRAMBLE_KEY_S*>(YWP_HeapMalloc(sizeof(SCRAMBLE_KEY_S)));
  if (!key) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Failed, Malloc[%d] Error", int(port), int(sizeof(SCRAMBLE_KEY_S)));
    return nullptr;
  }
  uint8_t in[SCRAMBLE_MD5_INPUT], digest[16];
  // MD5 input: material, Rand as 4 big-endian bytes, then the derivation letters. The parts must
  // fill the buffer exactly, or uninitialised bytes would enter the digest and the key would vary.
  std::memcpy(in, material, SCRAMBLE_KEY_MATERIAL);
  plat::StoreU32BE(in + SCRAMBLE_KEY_MATERIAL, rand);
  std::memcpy(in + SCRAMBLE_KEY_MATERIAL + 4, kDerivation, sizeof kDerivation);
  MD5_OneShot(in, digest);
  uint32_t sum = 0;
  // The digest is read as four big-endian words added modulo 2^32: 0x80000000 + 0x80000001 + 0 + 2
  // wraps to 3.
  for (int i = 0; i < 4; ++i) sum += plat::LoadU32BE(digest + 4 * i);
  *key = SCRAMBLE_KEY_S{3, 0, {}, sum, rand, 0, 0, int32_t(port)};
  std::memcpy(key->aucKeyMaterial, material, SCRAMBLE_KEY_MATERIAL);
  Scramble_Wipe(in, sizeof in);
  Scramble_Wipe(digest, sizeof digest);
  return key;
}

// Takes the address of the pointer so that the owner's slot is nulled too; an empty slot is
// accepted, and a second call does nothing.
void SCRAMBLE_FreeKey(SCRAMBLE_KEY_S** slot) {
  if (!*slot) return;
  Scramble_Wipe(*slot, sizeof **slot);
  YWP_HeapFree(*slot);
  *slot = nullptr;
}

// Returns 1 when the frame has no slice of the expected kind, else 0. The codec and frame kinds in
// the key record must be set beforehand, as SCRAMBLE_Descramble does.
uint32_t Enc_Descramble(const SCRAMBLE_KEY_S* key, uint8_t* frame, uint32_t* len) {
  uint32_t n = *len, at = FindSlice(frame, n, key->lCodecKind, key->lFrameKind);
  if (at == n) return 1;
  uint32_t clearEnd = at + kClearBytes;
  // With the header at 40, bytes 40 to 55 are clear and work starts at 56. A frame ending at or
  // before that point has nothing to restore and keeps its length.
  if (clearEnd >= n) return 0;
  uint8_t keyByte = uint8_t(key->ulKey);
  // Only the low byte of the key is applied. A zero low half is filled up, so 0x30 becomes 0x3F
  // and 0x00 becomes 0x0F.
  if ((keyByte & 0x0F) == 0) keyByte |= 0x0F;
  // In place: no copy, and no frame the frame buffer holds is too large.
  uint32_t out = clearEnd + DropEmulationBytes(frame + clearEnd, n - clearEnd);
  // The XOR must follow the removal above: the escape pattern is recognisable only in the
  // scrambled bytes. It runs to the end of the frame, now shorter by the bytes removed.
  for (uint32_t i = clearEnd; i < out; ++i) frame[i] ^= keyByte;
  *len = out;
  return 0;
}

uint32_t SCRAMBLE_Descramble(SCRAMBLE_KEY_S* key, uint32_t codec, int32_t frameType, uint8_t* frame, uint32_t* len) {
  if (!key) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Key is Null");
    return SCRAMBLE_ERR_KEY_NULL;
  }
  if (!IsNalCodec(codec)) return PLAYER_ERR_NOT_SUPPORT;
  // Stored in the key record for Enc_Descramble and rewritten for each frame, so one record must
  // not serve two threads at once.
  key->lCodecKind = codec == PLAYER_PT_H264 ? 0 : 1;
  key->lFrameKind = frameType == 0 ? 0 : 1;
  if (Enc_Descramble(key, frame, len) != 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] Failed, Enc_Descramble Error", int(key->lPort));
    return SCRAMBLE_ERR_DESCRAMBLE;
  }
  return 0;
}

uint32_t Player_ScrambleWork(PLAYER_PORT_S* rec) {
  if (!rec) return PLAYER_ERR_NO_PORT;
  uint32_t codec = rec->ulFramePayloadType;
  if (!IsNalCodec(codec)) return 0;
  if (rec->lFrameType == 0)
    if (uint32_t rc = KeyFrameState(rec)) return rc;
  // Frames other than key frames rely on the state the last key frame left.
  if (!rec->ulScrambleOn) return 0;
  // ulFrameLen is passed by address because dropping escape bytes can shorten the frame, and later
  // stages must see the new length.
  uint32_t rc = SCRAMBLE_Descramble(rec->pstScrambleKey, codec, rec->lFrameType, rec->pucFrame, &rec->ulFrameLen);
  // A frame without a scrambled slice was sent clear and goes on as it is; a frame that
  // cannot be opened never reaches the decoder or a recording.
  return rc == 0 || rc == SCRAMBLE_ERR_DESCRAMBLE ? 0 : PLAYER_ERR_KEY_DECRYPT;
}

// A rejected key leaves the previous one in force. A port that has already opened its current KeyM
// keeps that material; the new key is used when KeyM next changes.
uint32_t Player_SetRsaKey(const RSA_INFO_S* key) {
  if (!key) return PLAYER_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lk(g_keyLock);
  return CopyKey(&g_streamKey, *key);
}

uint32_t Player_GetRsaKey(RSA_INFO_S* key) {
  if (!key) return PLAYER_ERR_INVALID_PARAM;
  std::lock_guard<std::mutex> lk(g_keyLock);
  return CopyKey(key, g_streamKey);
}

uint32_t Player_SetRsaKeyEX(const RSA_INFO_EX_S* key) {
  if (!key) return PLAYER_ERR_INVALID_PARAM;
  RSA_INFO_EX_S copy{};
  // Checked before the lock and the allocation, so a bad record neither replaces the stored pair
  // nor creates an empty one.
  if (uint32_t rc = CopyKey(&copy, *key)) return rc;
  std::lock_guard<std::mutex> lk(g_keyLock);
  if (!g_privacyPair) {
    g_privacyPair = static_cast<RSA_INFO_EX_S*>(YWP_HeapMalloc(sizeof(RSA_INFO_EX_S)));
    if (!g_privacyPair) {
      Scramble_Wipe(&copy, sizeof copy);
      PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc[%d] Failed", int(sizeof(RSA_INFO_EX_S)));
      return PLAYER_ERR_NO_MEMORY;
    }
  }
  *g_privacyPair = copy;
  Scramble_Wipe(&copy, sizeof copy);
  return 0;
}

uint32_t Player_GetRsaKeyEX(RSA_INFO_EX_S* key) {
  if (!key) return PLAYER_ERR_INVALID_PARAM;
  // Generation runs under the lock, so concurrent first callers get one and the same pair.
  std::lock_guard<std::mutex> lk(g_keyLock);
  if (!g_privacyPair) {
    // The requested size counts only while no pair exists, and 0 selects 2048. A caller asking for
    // 1024 when a 2048-bit pair is stored gets the stored pair.
    int32_t bits = key->iBits ? key->iBits : int32_t(kPrivacyBitsDefault);
    if (bits != 1024 && bits != 2048) return PLAYER_ERR_INVALID_PARAM;
    auto* pair = static_cast<RSA_INFO_EX_S*>(YWP_HeapMalloc(sizeof(RSA_INFO_EX_S)));
    if (!pair) {
      PLAYER_LOG(PLAYER_LOG_ERROR, "Malloc[%d] Failed", int(sizeof(RSA_INFO_EX_S)));
      return PLAYER_ERR_NO_MEMORY;
    }
    std::memset(pair, 0, sizeof *pair);
    pair->iBits = bits;
    pair->iE = 65537;
    key->iBits = bits;
    key->iE = 65537;
    if (int rc = ZQRSA_Genkey(pair)) {
      Scramble_Wipe(pair, sizeof *pair);
      YWP_HeapFree(pair);
      PLAYER_LOG(PLAYER_LOG_ERROR, "Failed, Error:[0x%x].", unsigned(rc));
      return uint32_t(rc);
    }
    // Published only after generation succeeded, so other callers never find a half-made pair.
    g_privacyPair = pair;
  }
  *key = *g_privacyPair;
  return 0;
}

// Leaves out untouched when there is no pair. The caller owns the copy and has to wipe it, as
// OpenPrivacyKey does.
bool Player_CopyPrivacyPair(RSA_INFO_EX_S* out) {
  std::lock_guard<std::mutex> lk(g_keyLock);
  if (!g_privacyPair) return false;
  *out = *g_privacyPair;
  return true;
}

void Player_FreePrivacyPair() {
  std::lock_guard<std::mutex> lk(g_keyLock);
  if (!g_privacyPair) return;
  Scramble_Wipe(g_privacyPair, sizeof *g_privacyPair);
  YWP_HeapFree(g_privacyPair);
  g_privacyPair = nullptr;
}

uint32_t Player_EnablePrivacyProtection(uint32_t port, uint32_t enable) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%d] Failed", int(port));
    return PLAYER_ERR_NO_PORT;
  }
  rec->ulPrivacyProtect = enable ? 1 : 0;
  return 0;
}

uint32_t Player_PrivacyMaskWork(PLAYER_PORT_S* rec) {
  if (!rec) return PLAYER_ERR_NO_PORT;
  if (!IsNalCodec(rec->ulFramePayloadType)) return PRIVACY_ERR_PLAIN;
  SEI_INFO_S& sei = rec->stSeiInfo;
  if (rec->lFrameType == 0) {
    // Each key frame decides anew. Without mask information the frames up to the next key frame
    // count as plain; with it they all need mask data.
    rec->ulPrivacyKeyValid = 0;
    if (sei.ulFlags & SEI_FLAG_MASK_INFO) {
      if (uint32_t rc = OpenPrivacyKey(rec)) return rc;
      rec->ulPrivacyKeyValid = 1;
    }
  }
  if (!rec->ulPrivacyKeyValid) return PRIVACY_ERR_PLAIN;
  if (!(sei.ulFlags & SEI_FLAG_MASK_DATA)) return PRIVACY_ERR_DATA;
  if (rec->ulPrivacyKeyLen == 0) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Port[%03d] ulKeyLen Is Zero.", int(rec->ulPort));
    return PRIVACY_ERR_DATA;
  }
  uint32_t n = sei.ulMaskDataLen;
  if (n > rec->ulPrivacyOutSize) {
    auto* grown = static_cast<uint8_t*>(YWP_HeapMalloc(n));
    if (!grown) return PLAYER_ERR_NO_MEMORY;
    // The old buffer is released only once the larger one exists, so a failed allocation leaves it
    // usable. Its content need not be moved, since it is rewritten in full below.
    YWP_HeapFree(rec->pucPrivacyOut);
    rec->pucPrivacyOut = grown;
    rec->ulPrivacyOutSize = n;
  }
  // The key repeats: byte PRIVACY_KEY_LEN of the data meets key byte 0 again.
  for (uint32_t i = 0; i < n; ++i) rec->pucPrivacyOut[i] = sei.pucMaskData[i] ^ rec->aucPrivacyKey[i % PRIVACY_KEY_LEN];
  // The order is the reverse of Enc_Descramble: here the escape bytes lie beneath the XOR and show
  // only after it.
  rec->ulPrivacyOutLen = DropEmulationBytes(rec->pucPrivacyOut, n);
  return 0;
}

// Plain frames are decoded once in mode 0. With opened mask data a key frame is decoded in mode 1
// and then mode 2, other frames in mode 2 only.
uint32_t Player_PrivacyMaskProcess(PLAYER_PORT_S* rec) {
  uint32_t rc = Player_PrivacyMaskWork(rec);
  if (rc == PRIVACY_ERR_PLAIN)
    return PrivacyDecode(rec, 0, "Port[%03d] Decode Thread Warning, Player_DecodingProcess Failed, Error:[0x%x].");
  if (rc != 0) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03d] No PrivacyMaskData, Wait for netx I frame.", int(rec->ulPort));
    // Frames after a failure depend on a picture that was not decoded, so the port is marked to
    // wait for a key frame.
    rec->ulWaitKeyFrame = 1;
    return rc;
  }
  if (rec->lFrameType == 0) {
    rc = PrivacyDecode(rec, 1, "Port[%03d] Privacy Mask Decode I Frame Failed, Error:[0x%x].");
    // The decode warning, though not logged, is nonzero too and ends the work before the second
    // decode.
    if (rc != 0) return rc;
  }
  return PrivacyDecode(rec, 2, "Port[%03d] Privacy Mask Decode Enhanced Frame Failed, Error:[0x%x].");
}

uint32_t Player_SetFilePassword(uint32_t port, uint32_t len, const char* password) {
  PLAYER_PORT_S* rec = Player_GetPort(port);
  if (!rec) {
    PLAYER_LOG(PLAYER_LOG_ERROR, "Get port[%d] Failed", int(port));
    return PLAYER_ERR_NO_PORT;
  }
  if (!password) return PLAYER_ERR_INVALID_PARAM;
  // Reads at most len bytes, so the password need not be zero-terminated; an earlier zero ends it.
  uint32_t n = uint32_t(strnlen(password, len));
  if (n > PLAYER_FILE_PASSWORD_MAX) {
    PLAYER_LOG(PLAYER_LOG_WARNING, "Port[%03d] Failed, Password Len:[%d] More Max:[%d].", int(port), int(n),
               int(PLAYER_FILE_PASSWORD_MAX));
    // An overlong password is cut to the maximum and the call still succeeds.
    n = PLAYER_FILE_PASSWORD_MAX;
  }
  // Cleared first so that a shorter password does not leave the tail of a longer one behind; the
  // copy below brings no closing zero.
  Scramble_Wipe(rec->szFilePassword, sizeof rec->szFilePassword);
  std::memcpy(rec->szFilePassword, password, n);
  rec->ulFilePasswordLen = n;
  return 0;
}

void Player_FreeScrambleState(PLAYER_PORT_S* rec) {
  SCRAMBLE_FreeKey(&rec->pstScrambleKey);
  Scramble_Wipe(rec->aucLastKeyM, sizeof rec->aucLastKeyM);
  Scramble_Wipe(rec->aucKeyMaterial, sizeof rec->aucKeyMaterial);
  Scramble_Wipe(rec->szFilePassword, sizeof rec->szFilePassword);
  Scramble_Wipe(rec->aucPrivacyKey, sizeof rec->aucPrivacyKey);
  // Zeroed lengths keep the next key frame from matching remembered values whose bytes have just
  // been wiped.
  rec->ulLastKeyMLen = rec->ulLastRand = rec->ulScrambleOn = rec->ulFilePasswordLen = 0;
  rec->ulPrivacyKeyLen = rec->ulPrivacyKeyValid = rec->ulPrivacyOutSize = rec->usPrivacyEncKeyLen = 0;
}
