/*
 * Checks the player's stream descrambling, key handling, file password and privacy masks against
 * an independent sender built on openssl and a test scrambler. The fixture allocates a port and
 * sets its stream key; tests then fill the port's frame and SEI fields and call the work step
 * directly. A key frame brings the encrypted material and a random number, and the frames after it
 * rely on the key the port keeps. RSA keys belong to the process, not to a port, which is why some
 * tests replace them between frames or from another thread.
 */
#include "decode/module_scramble.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../log_capture.h"
#include "../media_tools.h"
#include "../../peers/openssl_rsa.h"
#include "../../peers/stream_scrambler.h"
#include "core/player_manager.h"

namespace {

using sei::Bytes;

// A frame with parameter sets before its slice, and zeros in the slice data that need
// emulation prevention once XORed.
Bytes Frame(uint8_t sliceHeader, size_t dataLen = 60) {
  // The fixed part is 20 bytes long, ending with the slice header, so slice byte i stands at index
  // 20 + i.
  Bytes f = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 1, sliceHeader};
  for (size_t i = 0; i < dataLen; ++i) f.push_back(i % 7 < 3 ? 0 : uint8_t(i * 37 + 1));
  return f;
}

// The key the cameras derive, computed from openssl's MD5 of the 14-byte input.
uint32_t OpensslKey(const MediaDir& dir, const Bytes& material, uint32_t rand) {
  // Four bytes of material, four of the random number with the high byte first, and six of text
  // make the 14 bytes.
  Bytes in = material;
  sei::PutU32(&in, rand);
  for (char c : std::string("Qubelt")) in.push_back(uint8_t(c));
  WriteBytes(dir / "md5.in", in.data(), in.size());
  std::string hex = ShellOutput("openssl dgst -md5 -r " + (dir / "md5.in"));
  uint32_t sum = 0;
  // Eight hex digits make one digest word. The sum is kept in 32 bits and the carry is dropped:
  // 0xFFFFFFFF + 2 gives 1.
  for (int w = 0; w < 4; ++w) sum += uint32_t(std::stoul(hex.substr(size_t(w) * 8, 8), nullptr, 16));
  return sum;
}

// Gives each test a started player with one port and the stream key set. The directory and the two
// RSA pairs are made once per suite, because generating them for each test would be slow.
class ScrambleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new MediaDir;
    streamKey = openssl_rsa::GenerateKey(1024, *dir / "stream.pem");
    otherKey = openssl_rsa::GenerateKey(1024, *dir / "other.pem");
  }
  static void TearDownTestSuite() { delete dir; }
  void SetUp() override {
    // An empty modulus means that key generation failed. Stopping here keeps that from looking
    // like a decryption error later.
    ASSERT_NE(streamKey.szN[0], 0);
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    ASSERT_EQ(Player_Startup(), 0u);
    ASSERT_EQ(Player_AllocPort(&port), 0u);
    rec = Player_GetPort(port);
    // The process-wide stream key takes the smaller structure, so the generated pair is copied
    // into that layout first.
    RSA_INFO_S narrow = openssl_rsa::CopyKey<RSA_INFO_S>(streamKey);
    ASSERT_EQ(Player_SetRsaKey(&narrow), 0u);
  }
  void TearDown() override { Player_Cleanup(); }

  // The KeyM of the stream key for the material, the same bytes each time (as a camera
  // sends it); the cameras' raw copy holds no emulation-prevention bytes.
  static Bytes KeyM(const Bytes& material) {
    // Encrypting the same material again can give other bytes, which the port would take for a new
    // KeyM, so the first usable result is kept. Entries outlive a suite while each suite's setup
    // generates the stream key anew, so a material belongs to one suite.
    static std::map<Bytes, Bytes> made;
    Bytes& c = made[material];
    while (c.size() != 128 || sei::Escape(c) != c) c = openssl_rsa::Encrypt(*dir / "stream.pem", material, *dir / "keym");
    return c;
  }
  // Runs the port's step on a frame with the given SEI kinds.
  uint32_t Work(Bytes* frame, int32_t type, const Bytes* keyM, const uint32_t* rand, uint32_t codec = PLAYER_PT_H264) {
    SEI_INFO_S& sei = rec->stSeiInfo;
    // Flags from the frame before are dropped, so a null keyM or rand means that the frame came
    // without that SEI.
    sei.ulFlags = 0;
    if (keyM) {
      sei.ulFlags |= SEI_FLAG_KEYM;
      std::memcpy(sei.aucKeyM, keyM->data(), keyM->size());
      sei.ulKeyMLen = uint32_t(keyM->size());
    }
    if (rand) {
      sei.ulFlags |= SEI_FLAG_RAND;
      sei.ulRand = *rand;
    }
    // The port works directly in the caller's buffer. Removing emulation-prevention bytes can
    // shorten the frame, so the vector is cut to the length the port reports.
    rec->pucFrame = frame->data();
    rec->ulFrameLen = uint32_t(frame->size());
    rec->ulFramePayloadType = codec;
    rec->lFrameType = type;
    uint32_t rc = Player_ScrambleWork(rec);
    frame->resize(rec->ulFrameLen);
    return rc;
  }
  // The port keyed with material and rand on a scrambled key frame, which comes back clear.
  void Key(const Bytes& material, uint32_t rand) {
    // The assertions leave only this helper when they fail, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    Bytes keyM = KeyM(material), clear = Frame(0x65);
    Bytes frame = scrambler::Scramble(clear, false, true, scrambler::KeyByte(OpensslKey(*dir, material, rand)));
    ASSERT_EQ(Work(&frame, 0, &keyM, &rand), 0u);
    ASSERT_EQ(frame, clear);
  }

  static MediaDir* dir;
  static RSA_INFO_EX_S streamKey, otherKey;
  LogCapture log;
  uint32_t port = 0;
  PLAYER_PORT_S* rec = nullptr;
};

MediaDir* ScrambleTest::dir = nullptr;
RSA_INFO_EX_S ScrambleTest::streamKey{}, ScrambleTest::otherKey{};

TEST_F(ScrambleTest, DerivedKeyIsTheSumOfTheDigestWordsOfOpensslsMd5) {
  const Bytes material = {0xDE, 0xAD, 0x00, 0x7F};
  // The three values cover zero, mixed bytes that expose a wrong byte order, and all bits set. The
  // material includes a zero byte, which a string copy would stop at.
  for (uint32_t rand : {0u, 0x12345678u, 0xFFFFFFFFu}) {
    SCRAMBLE_KEY_S* key = SCRAMBLE_CreateKey(port, material.data(), rand);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->ulKey, OpensslKey(*dir, material, rand)) << rand;
    EXPECT_EQ(key->ulRand, rand);
    EXPECT_EQ(key->ucVersionMajor, 3);
    EXPECT_EQ(key->lPort, int32_t(port));
    SCRAMBLE_FreeKey(&key);
    EXPECT_EQ(key, nullptr);
  }
}

// ---- descrambling one frame

struct KindCase {
  const char* name;
  uint32_t codec;
  int32_t frameType;
  // Holds the slice type. In H.264 it is the low five bits: 0x65 gives 5 and 0x41 gives 1. In
  // H.265 it is (header >> 1) & 0x3F: 0x26 gives 19, 0x02 gives 1, 0x2A gives 21 and 0x00 gives 0.
  uint8_t header;
  uint32_t key;
  bool scrambled;  // a slice of the frame's kind: descrambled; else left as it is
};

class DescrambleKindTest : public ScrambleTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DescrambleKindTest, SlicesOfTheFramesKindComeBackClearOthersStayAsTheyAre) {
  const KindCase& c = GetParam();
  bool h265 = c.codec == PLAYER_PT_H265;
  Bytes clear = Frame(c.header);
  Bytes sent = scrambler::Scramble(clear, h265, c.frameType == 0, scrambler::KeyByte(c.key));
  // Confirms that the sender changed the frame in just the cases that expect it; otherwise a
  // descrambler that does nothing could pass.
  ASSERT_EQ(sent != clear, c.scrambled);
  // Index 40 is slice byte 20, a nonzero one, and shows the byte really used for the XOR: 0x20 has
  // a low nibble of 0 and becomes 0x2F.
  if (c.key == 0xABCDEF20) {
    ASSERT_EQ(sent[40] ^ clear[40], 0x2F);
  }
  // The record takes the whole 32-bit key, while the scrambler was given the byte from KeyByte, so
  // the descrambler has to reduce the key the same way.
  SCRAMBLE_KEY_S key{3, 0, {}, c.key, 0, 0, 0, int32_t(port)};
  Bytes frame = sent;
  uint32_t len = uint32_t(frame.size());
  // The code 2 reports that no slice of the frame's kind was found. The frame must then be left as
  // sent, which here equals the clear one.
  EXPECT_EQ(SCRAMBLE_Descramble(&key, c.codec, c.frameType, frame.data(), &len), c.scrambled ? 0u : 2u);
  frame.resize(len);
  EXPECT_EQ(frame, clear);
  EXPECT_EQ(LogCapture::Contains("Failed, Enc_Descramble Error"), !c.scrambled);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DescrambleKindTest,
    ::testing::Values(KindCase{"H264Idr", PLAYER_PT_H264, 0, 0x65, 0x35, true},
                      KindCase{"H264P", PLAYER_PT_H264, 1, 0x41, 0x35, true},
                      // a key whose low byte is 0x20 descrambles with 0x2F
                      KindCase{"LowNibbleZero", PLAYER_PT_H264, 1, 0x41, 0xABCDEF20, true},
                      KindCase{"H264PWithoutPSlice", PLAYER_PT_H264, 1, 0x65, 0x35, false},
                      KindCase{"H265IdrWRadl", PLAYER_PT_H265, 0, 0x26, 0x35, true},
                      KindCase{"H265TrailR", PLAYER_PT_H265, 1, 0x02, 0x35, true},
                      // the cameras scramble only IDR_W_RADL and TRAIL_R of H.265
                      KindCase{"H265Cra", PLAYER_PT_H265, 0, 0x2A, 0x35, false},
                      KindCase{"H265TrailN", PLAYER_PT_H265, 1, 0x00, 0x35, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrambleTest, FramesLargerThanAMegabyteDescrambleInPlace) {
  // Stays 200 KiB below the frame buffer size, leaving room for bytes the scrambler inserts. The
  // size assertion keeps a smaller constant from quietly turning this into a test of small frames.
  Bytes clear = Frame(0x65, PLAYER_VIDEO_FRAME_BUF - 200 * 1024);
  Bytes frame = scrambler::Scramble(clear, false, true, 0x5A);
  ASSERT_GT(frame.size(), 1000000u);
  SCRAMBLE_KEY_S key{3, 0, {}, 0x5A, 0, 0, 0, 0};
  uint32_t len = uint32_t(frame.size());
  ASSERT_EQ(SCRAMBLE_Descramble(&key, PLAYER_PT_H264, 0, frame.data(), &len), 0u);
  frame.resize(len);
  EXPECT_EQ(frame, clear);
}

// ---- the keys of key frames

struct KeyFrameCase {
  const char* name;
  // The new flags choose which value differs from the first key frame, and keyM and rand whether
  // it is sent at all. With otherStreamKey set, the process key no longer matches the one KeyM was
  // encrypted for.
  bool keyM, newKeyM, rand, newRand, otherStreamKey;
  uint32_t rc;
  // Read only when rc is 0, since the test returns early for a refused frame.
  bool on;  // scrambling on for the frames that follow
};

class KeyFrameTest : public ScrambleTest, public ::testing::WithParamInterface<KeyFrameCase> {};

TEST_P(KeyFrameTest, KeyFramesSetTheKeysOrRefuseTheFrame) {
  const KeyFrameCase& c = GetParam();
  const Bytes material = {1, 2, 3, 4}, newMaterial = {9, 8, 7, 6};
  const uint32_t rand = 0x01020304, newRand = 0x0A0B0C0D;
  // Needs the matching stream key, so it has to run before the other key is set below.
  ASSERT_NO_FATAL_FAILURE(Key(material, rand));
  SCRAMBLE_KEY_S* before = rec->pstScrambleKey;
  // Under another stream key a new KeyM cannot be opened, and an old one needs no RSA work.
  RSA_INFO_S other = openssl_rsa::CopyKey<RSA_INFO_S>(otherKey);
  if (c.otherStreamKey) {
    ASSERT_EQ(Player_SetRsaKey(&other), 0u);
  }
  Bytes keyM = KeyM(c.newKeyM ? newMaterial : material);
  uint32_t r = c.newRand ? newRand : rand;
  const Bytes& m = c.newKeyM ? newMaterial : material;
  // Computed from the material and random number of this frame. With a new random number alone the
  // port must combine it with the material it already opened.
  uint32_t key = OpensslKey(*dir, m, r);
  Bytes clear = Frame(0x65), frame = scrambler::Scramble(clear, false, true, scrambler::KeyByte(key));
  EXPECT_EQ(Work(&frame, 0, c.keyM ? &keyM : nullptr, c.rand ? &r : nullptr), c.rc);
  // Both flags are consumed on success and on refusal alike, so the following frame cannot pick up
  // stale key information.
  EXPECT_EQ(rec->stSeiInfo.ulFlags & (SEI_FLAG_KEYM | SEI_FLAG_RAND), 0u);
  if (c.rc != 0) {
    EXPECT_EQ(rec->pstScrambleKey, before);  // the old keys stay for the next key frame
    return;
  }
  EXPECT_EQ(rec->ulScrambleOn, c.on ? 1u : 0u);
  if (c.on) {
    EXPECT_EQ(rec->pstScrambleKey->ulKey, key);
  }
  // The pointer is compared and not the contents: repeating both values must keep the existing
  // record, not build an equal one.
  if (c.on && !c.newKeyM && !c.newRand) {
    EXPECT_EQ(rec->pstScrambleKey, before);
  }
  // The P frame behind it: descrambled while on, untouched when off.
  Bytes pClear = Frame(0x41), p = c.on ? scrambler::Scramble(pClear, false, false, scrambler::KeyByte(key)) : pClear;
  // No SEI comes with this frame, so it depends entirely on what the key frame left in the port.
  EXPECT_EQ(Work(&p, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(p, pClear);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFrameTest,
    ::testing::Values(KeyFrameCase{"SameKeyMAndRandKeepTheRecord", true, false, true, false, false, 0, true},
                      KeyFrameCase{"NewKeyM", true, true, true, false, false, 0, true},
                      KeyFrameCase{"NewRandAloneNeedsNoRsa", true, false, true, true, true, 0, true},
                      KeyFrameCase{"WrongStreamKey", true, true, true, false, true, PLAYER_ERR_KEY_DECRYPT, true},
                      KeyFrameCase{"KeyMWithoutRand", true, false, false, false, false, PLAYER_ERR_KEY_DECRYPT, true},
                      KeyFrameCase{"RandWithoutKeyM", false, false, true, true, false, PLAYER_ERR_KEY_DECRYPT, true},
                      KeyFrameCase{"NeitherTurnsScramblingOff", false, false, false, false, false, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrambleTest, ScramblingOnWithoutAKeyRecordRefusesTheFrame) {
  // Set by hand on a fresh port, which has not received a key yet. The frame has to be refused,
  // not shown as it came.
  rec->ulScrambleOn = 1;
  Bytes frame = Frame(0x41);
  EXPECT_EQ(Work(&frame, 1, nullptr, nullptr), PLAYER_ERR_KEY_DECRYPT);
  // Other codecs are never scrambled.
  EXPECT_EQ(Work(&frame, 1, nullptr, nullptr, PLAYER_PT_JPEG), 0u);
}

TEST_F(ScrambleTest, KeysAndKeyMNeverReachTheLog) {
  // Goes through opening KeyM, deriving the key and descrambling, so the steps that handle secrets
  // have run before the log is searched.
  ASSERT_NO_FATAL_FAILURE(Key({0xC3, 0x5A, 0x11, 0x99}, 77));
  for (const auto& line : LogCapture::Lines()) {
    EXPECT_EQ(line.text.find(streamKey.szD), std::string::npos);
    // The material written as lowercase hex, the form a byte dump would take.
    EXPECT_EQ(line.text.find("c35a1199"), std::string::npos);
  }
}

// ---- the process-wide keys and the file password

TEST_F(ScrambleTest, StreamKeyFieldsMustEndInsideTheirSize) {
  RSA_INFO_S key = openssl_rsa::CopyKey<RSA_INFO_S>(streamKey), back{};
  ASSERT_EQ(Player_GetRsaKey(&back), 0u);
  EXPECT_EQ(std::memcmp(&back, &key, sizeof key), 0);
  RSA_INFO_S bad = key;
  // Fills the whole field and leaves no terminating NUL, so reading it as a string would run into
  // whatever follows.
  std::memset(bad.szQP, 'A', sizeof bad.szQP);
  EXPECT_EQ(Player_SetRsaKey(&bad), PLAYER_ERR_INVALID_PARAM);
  RSA_INFO_EX_S badEx = streamKey;
  std::memset(badEx.szN, 'A', sizeof badEx.szN);
  EXPECT_EQ(Player_SetRsaKeyEX(&badEx), PLAYER_ERR_INVALID_PARAM);
  // The pair just refused was the only one offered in this test, so there is none to copy.
  EXPECT_FALSE(Player_CopyPrivacyPair(&badEx));
  EXPECT_EQ(Player_SetRsaKey(nullptr), PLAYER_ERR_INVALID_PARAM);
  ASSERT_EQ(Player_GetRsaKey(&back), 0u);
  EXPECT_EQ(std::memcmp(&back, &key, sizeof key), 0);  // the refused ones changed nothing
}

TEST_F(ScrambleTest, PrivacyPairIsGeneratedOnceForConcurrentFirstCallers) {
  RSA_INFO_EX_S huge{};
  // The size is refused before a pair is made, so the callers below are still the first.
  huge.iBits = 4096;
  EXPECT_EQ(Player_GetRsaKeyEX(&huge), PLAYER_ERR_INVALID_PARAM);
  std::vector<RSA_INFO_EX_S> got(4);
  for (auto& g : got) g.iBits = 1024;  // quick to make, also under the sanitizers
  std::vector<std::thread> callers;
  std::vector<uint32_t> rcs(got.size());
  // Each thread writes to its own element of got and rcs, so the vectors need no lock as long as
  // they keep their size.
  for (size_t i = 0; i < got.size(); ++i) callers.emplace_back([&, i] { rcs[i] = Player_GetRsaKeyEX(&got[i]); });
  for (auto& t : callers) t.join();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(rcs[i], 0u);
    EXPECT_EQ(got[i].iBits, 1024);
    EXPECT_EQ(got[i].iE, 65537);
    // Two separately generated pairs would differ in their modulus, so equal strings show that the
    // callers shared one.
    EXPECT_STREQ(got[i].szN, got[0].szN);
  }
  // 1024 bits at four bits per hex digit are 256 digits.
  EXPECT_EQ(std::strlen(got[0].szN), 256u);
  // A pair set later replaces it for every reader.
  ASSERT_EQ(Player_SetRsaKeyEX(&streamKey), 0u);
  RSA_INFO_EX_S now{};
  ASSERT_EQ(Player_GetRsaKeyEX(&now), 0u);
  EXPECT_STREQ(now.szN, streamKey.szN);
}

// The host replaces the keys while a port opens KeyM with them: each reader gets one whole
// key, the old or the new.
TEST_F(ScrambleTest, KeysReplacedWhileAPortOpensKeyMAreReadWhole) {
  const Bytes material = {7, 7, 7, 7};
  // Both are encrypted for the stream key. Taking them in turn gives each frame a different KeyM
  // from the frame before, so the port cannot just recognise the last one and skip RSA.
  Bytes keyMs[2] = {KeyM(material), KeyM({8, 8, 8, 8})};
  RSA_INFO_S keys[2] = {openssl_rsa::CopyKey<RSA_INFO_S>(streamKey), openssl_rsa::CopyKey<RSA_INFO_S>(otherKey)};
  // Set before the thread starts, so that Player_CopyPrivacyPair finds a pair from the first round
  // on.
  ASSERT_EQ(Player_SetRsaKeyEX(&streamKey), 0u);
  std::atomic<bool> stop{false};
  // Until the join only EXPECT is used. A failing ASSERT would return while the thread is still
  // joinable, and destroying it in that state terminates the process.
  std::thread host([&] {
    for (int i = 0; !stop; ++i) {
      EXPECT_EQ(Player_SetRsaKey(&keys[i % 2]), 0u);
      EXPECT_EQ(Player_SetRsaKeyEX(i % 2 ? &otherKey : &streamKey), 0u);
    }
  });
  size_t opened = 0;
  for (int i = 0; i < 40; ++i) {
    Bytes frame = Frame(0x65);
    uint32_t rand = uint32_t(i);
    // Only KeyM of the stream key opens, and only while that key is set.
    uint32_t rc = Work(&frame, 0, &keyMs[i % 2], &rand);
    // Which key is in force depends on timing, so both codes are valid. The frame was not
    // scrambled to begin with, and its bytes are not compared.
    EXPECT_TRUE(rc == 0 || rc == PLAYER_ERR_KEY_DECRYPT) << rc;
    opened += rc == 0;
    RSA_INFO_EX_S pair{};
    EXPECT_TRUE(Player_CopyPrivacyPair(&pair));
    // The modulus must match one of the two pairs completely; a mix of both would match neither.
    EXPECT_TRUE(!std::strcmp(pair.szN, streamKey.szN) || !std::strcmp(pair.szN, otherKey.szN));
  }
  stop = true;
  host.join();
  EXPECT_LE(opened, 40u);
}

struct PasswordCase {
  // A std::string, so that the text can hold a NUL in the middle. The length passed to the player
  // is separate and may be shorter.
  std::string text;
  uint32_t len;
  std::string kept;
};

TEST_F(ScrambleTest, FilePasswordIsReadUpToItsNulOrLengthAndCutTo64) {
  const PasswordCase cases[] = {
      {std::string("abc\0def", 7), 7, "abc"},
      {"abcdef", 3, "abc"},
      {std::string(70, 'x'), 70, std::string(64, 'x')},
      {"", 0, ""},
  };
  // All rows use the same port. The empty password comes right after the one cut to 64, so it also
  // shows that old characters do not remain.
  for (const auto& c : cases) {
    ASSERT_EQ(Player_SetFilePassword(port, c.len, c.text.data()), 0u);
    EXPECT_EQ(std::string(rec->szFilePassword, rec->ulFilePasswordLen), c.kept);
    EXPECT_EQ(rec->szFilePassword[rec->ulFilePasswordLen], 0);
  }
  EXPECT_TRUE(LogCapture::Contains("Password Len:[70] More Max:[64]."));
  EXPECT_EQ(Player_SetFilePassword(port + 1, 3, "abc"), PLAYER_ERR_NO_PORT);
}

// ---- privacy masks

struct PrivacyCase {
  const char* name;
  int32_t frameType;
  bool info, data;
  uint8_t version;
  // otherPair sets a 2048-bit pair that does not match the encrypted key, smallPair a 1024-bit
  // one. smallPair is looked at first.
  bool otherPair, smallPair;
  uint32_t rc;
};

class PrivacyMaskTest : public ScrambleTest, public ::testing::WithParamInterface<PrivacyCase> {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base version, which has to be called first because it creates the
    // directory the two further keys are written to.
    ScrambleTest::SetUpTestSuite();
    pair = openssl_rsa::GenerateKey(2048, *dir / "privacy.pem");
    otherPair = openssl_rsa::GenerateKey(2048, *dir / "other_privacy.pem");
  }
  static RSA_INFO_EX_S pair, otherPair;
};

RSA_INFO_EX_S PrivacyMaskTest::pair{}, PrivacyMaskTest::otherPair{};

TEST_P(PrivacyMaskTest, MaskDataIsDecryptedOnlyWithTheKeyOfAKeyFrame) {
  const PrivacyCase& c = GetParam();
  ASSERT_EQ(Player_SetRsaKeyEX(c.smallPair ? &streamKey : c.otherPair ? &otherPair : &pair), 0u);
  const Bytes key = {0x10, 0x00, 0x00, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED};
  // Encrypted for the same pair in each case, so only the row's choice of installed pair decides
  // whether it opens.
  Bytes enc = openssl_rsa::Encrypt(*dir / "privacy.pem", key, *dir / "pkey");
  ASSERT_EQ(enc.size(), 256u);
  // Clear mask data with zeros that need emulation prevention once XORed with the key.
  Bytes clear;
  for (int i = 0; i < 40; ++i) clear.push_back(uint8_t(i * 29) & 0xF3);
  // Escaping comes first and the XOR second, so the key position counts escaped bytes, with byte
  // 16 using key byte 0 again. The receiver has to undo the XOR before it removes the escapes.
  Bytes sent = sei::Escape(clear);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] ^= key[i % 16];
  SEI_INFO_S& s = rec->stSeiInfo;
  s.ulFlags = (c.info ? uint32_t(SEI_FLAG_MASK_INFO) : 0u) | (c.data ? uint32_t(SEI_FLAG_MASK_DATA) : 0u);
  std::memset(s.aucMaskKind, 1, sizeof s.aucMaskKind);
  s.aucMaskKind[0] = c.version;
  s.usMaskKeyLen = uint16_t(enc.size());
  std::memcpy(s.aucMaskKey, enc.data(), enc.size());
  // Comes from the player's heap and stays with the port's SEI record; the test does not free it
  // itself.
  s.pucMaskData = static_cast<uint8_t*>(YWP_HeapMalloc(sent.size()));
  std::memcpy(s.pucMaskData, sent.data(), sent.size());
  s.ulMaskDataSize = s.ulMaskDataLen = uint32_t(sent.size());
  rec->ulFramePayloadType = PLAYER_PT_H264;
  rec->lFrameType = c.frameType;
  EXPECT_EQ(Player_PrivacyMaskWork(rec), c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(Bytes(rec->pucPrivacyOut, rec->pucPrivacyOut + rec->ulPrivacyOutLen), clear);
    // The next P frame uses the same key without new information; a key frame without it
    // marks a plain stream.
    rec->lFrameType = 1;
    // The mask information is absent now, so success depends on the key kept from the key frame.
    s.ulFlags = SEI_FLAG_MASK_DATA;
    EXPECT_EQ(Player_PrivacyMaskWork(rec), 0u);
    rec->lFrameType = 0;
    s.ulFlags = SEI_FLAG_MASK_DATA;
    EXPECT_EQ(Player_PrivacyMaskWork(rec), PRIVACY_ERR_PLAIN);
  }
  if (c.version == 2) {
    EXPECT_TRUE(LogCapture::Contains("Privacy Mask Info Ver: 2 Not Support."));
  }
}

// The P frame row sends complete information and is still treated as plain, because a key is
// accepted only from a key frame. A key that does not open and missing mask data share one code,
// while version 2 has its own.
INSTANTIATE_TEST_SUITE_P(
    Privacy, PrivacyMaskTest,
    ::testing::Values(PrivacyCase{"Opened", 0, true, true, 1, false, false, 0},
                      PrivacyCase{"PlainStream", 0, false, true, 1, false, false, PRIVACY_ERR_PLAIN},
                      PrivacyCase{"PFrameWithoutAKeyFrame", 1, true, true, 1, false, false, PRIVACY_ERR_PLAIN},
                      PrivacyCase{"VersionTwo", 0, true, true, 2, false, false, PLAYER_ERR_NOT_SUPPORT},
                      PrivacyCase{"NoMaskData", 0, true, false, 1, false, false, PRIVACY_ERR_DATA},
                      PrivacyCase{"KeyOfAnotherPair", 0, true, true, 1, true, false, PRIVACY_ERR_DATA},
                      PrivacyCase{"PairNot2048Bits", 0, true, true, 1, false, true, PRIVACY_ERR_DATA}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
