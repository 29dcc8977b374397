// The stream key pair: its file (made once, user-only, read back), refused texts, and keys the
// recorder would encrypt with the public half decrypting with the private half (openssl as the
// recorder's side).
#include "bridge/stream_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "../peers/openssl_rsa.h"
#include "test_util.h"

namespace {

using corvex_test::ReadBytes;
using corvex_test::RunCommand;
using corvex_test::TempDir;
using corvex_test::WriteBytes;

TEST(StreamKey, MadeOnceForTheUserAndReadBack) {
  TempDir dir("key");
  std::string path = dir / "config/StreamKey.txt";  // the folder does not exist yet
  RSA_INFO_S key{};
  ASSERT_EQ(StreamKey_Load(path, key), 0);
  EXPECT_EQ(key.iBits, kStreamKeyBits);
  EXPECT_EQ(key.iE, 65537);
  EXPECT_EQ(std::strlen(key.szN), 256u);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string first = ReadBytes(path);
  // The next start reads the same key; a copy readable by others is made user-only again.
  chmod(path.c_str(), 0644);
  RSA_INFO_S again{};
  ASSERT_EQ(StreamKey_Load(path, again), 0);
  EXPECT_EQ(std::memcmp(&key, &again, sizeof key), 0);
  EXPECT_EQ(ReadBytes(path), first);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file that is not a key is replaced by a new key.
  WriteBytes(path, "bits=1024\ne=65537\nN=12\n");
  RSA_INFO_S fresh{};
  ASSERT_EQ(StreamKey_Load(path, fresh), 0);
  EXPECT_NE(std::strcmp(fresh.szN, key.szN), 0);
  RSA_INFO_S reread{};
  ASSERT_EQ(StreamKey_Load(path, reread), 0);
  EXPECT_EQ(std::memcmp(&fresh, &reread, sizeof fresh), 0);
  // No folder can be made: nothing is written and the caller hears of it.
  WriteBytes(dir / "plain", "x");
  RSA_INFO_S none{};
  EXPECT_EQ(StreamKey_Load(dir / "plain/StreamKey.txt", none), 1);
}

TEST(StreamKey, OnlyWholeKeysAreRead) {
  TempDir dir("keytext");
  RSA_INFO_S key{};
  ASSERT_EQ(StreamKey_Load(dir / "k.txt", key), 0);
  std::string good = StreamKey_Format(key);
  RSA_INFO_S parsed{};
  ASSERT_TRUE(StreamKey_Parse(good, parsed));
  EXPECT_EQ(std::memcmp(&key, &parsed, sizeof key), 0);
  auto replace = [&](const std::string& name, const std::string& value) {
    size_t at = good.find("\n" + name + "=");
    if (name == "bits") at = std::string::npos;
    std::string text = good;
    size_t start = name == "bits" ? 0 : at + 1;
    size_t end = text.find('\n', start);
    return text.replace(start, end - start, name + "=" + value);
  };
  const std::string cases[] = {
      "",
      good.substr(0, good.find("\nQP=") + 1),  // a field missing
      good + "N=AB\n",                          // a field twice
      replace("N", "XYZ"),                      // not hexadecimal
      replace("N", ""),                         // empty
      replace("N", std::string(260, 'A')),      // longer than its field
      replace("P", std::string(132, 'A')),
      replace("bits", "2048"),                  // more than the record holds
      replace("bits", "-1"),
      replace("e", "1"),
      replace("e", "99999999999"),
      good + "comment line\n",                  // not name=value
      good + "extra=1\n",                       // an unknown name
  };
  for (const auto& text : cases) {
    RSA_INFO_S out{};
    out.iBits = 7;
    EXPECT_FALSE(StreamKey_Parse(text, out)) << text.substr(0, 80);
    EXPECT_EQ(out.iBits, 7);  // untouched
  }
  // Blank lines and a missing last newline are fine.
  RSA_INFO_S spaced{};
  EXPECT_TRUE(StreamKey_Parse("\n" + good.substr(0, good.size() - 1), spaced));
}

TEST(StreamKey, WhatThePublicHalfEncryptsThePrivateHalfDecrypts) {
  TempDir dir("keyrsa");
  RSA_INFO_S key{};
  ASSERT_EQ(StreamKey_Load(dir / "k.txt", key), 0);
  // The recorder's side: openssl with the public key built from N and e.
  std::string conf = "asn1=SEQUENCE:pub\n[pub]\nn=INTEGER:0x" + std::string(key.szN) + "\ne=INTEGER:" +
                     std::to_string(key.iE) + "\n";
  WriteBytes(dir / "pub.conf", conf);
  WriteBytes(dir / "streamkey.bin", "0123456789abcdef");
  ASSERT_EQ(RunCommand("cd " + dir.Path() +
                       " && openssl asn1parse -genconf pub.conf -out pub.der -noout >/dev/null 2>&1"
                       " && openssl rsa -RSAPublicKey_in -inform DER -in pub.der -pubout -out pub.pem 2>/dev/null"
                       " && openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:pkcs1"
                       " -in streamkey.bin -out sealed.bin"),
            0);
  std::string sealed = ReadBytes(dir / "sealed.bin");
  ASSERT_EQ(sealed.size(), 128u);
  RSA_INFO_EX_S ex = openssl_rsa::CopyKey<RSA_INFO_EX_S>(key);
  unsigned char out[ZQRSA_MAX_BLOCK_BYTES] = {};
  ASSERT_EQ(ZQRSA_Decrypt(&ex, reinterpret_cast<const unsigned char*>(sealed.data()), out), ZQRSA_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "0123456789abcdef");
}

}  // namespace
