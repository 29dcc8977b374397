// ZQRSA against openssl as the peer: keys, PKCS#1 v1.5 both ways, AES blocks, and the error codes.
#include "ZQRSA.h"

#include <gtest/gtest.h>

#include <mbedtls/aes.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../peers/openssl_rsa.h"
#include "../shell_output.h"

extern "C" int ZqrsaFromC_EcbEncrypt(const unsigned char* in, const unsigned char* key, unsigned char* out);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct RunResult {
  int iRc;
  std::string strOut;
};

RunResult RunTool(const std::string& cmd) {
  RunResult res{-1, {}};
  res.strOut = ShellOutput(cmd + " 2>&1", &res.iRc);
  return res;
}

#define EXPECT_RUNS(cmd)                             \
  do {                                               \
    RunResult r_ = RunTool(cmd);                         \
    ASSERT_EQ(r_.iRc, 0) << (cmd) << "\n" << r_.strOut; \
  } while (0)

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zqrsa-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(const Bytes& data) {
  std::string s;
  char b[3];
  for (unsigned char c : data) {
    snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(gen());
  return b;
}

size_t KeyBytes(const RSA_INFO_EX_S& key) { return (strlen(key.szN) * 4 + 7) / 8; }

// The record as a PKCS#1 RSAPrivateKey in DER, built by openssl from our hexadecimal fields.
std::string KeyToDer(const RSA_INFO_EX_S& key, const TempDir& dir) {
  std::ostringstream cnf;
  cnf << "asn1=SEQUENCE:rsakey\n[rsakey]\nversion=INTEGER:0\n"
      << "n=INTEGER:0x" << key.szN << "\ne=INTEGER:" << key.iE << "\nd=INTEGER:0x" << key.szD
      << "\np=INTEGER:0x" << key.szP << "\nq=INTEGER:0x" << key.szQ << "\nexp1=INTEGER:0x" << key.szDP
      << "\nexp2=INTEGER:0x" << key.szDQ << "\ncoeff=INTEGER:0x" << key.szQP << "\n";
  std::ofstream(dir.File("key.cnf")) << cnf.str();
  const std::string der = dir.File("key.der");
  RunTool("openssl asn1parse -genconf " + dir.File("key.cnf") + " -out " + der + " -noout");
  return der;
}

// An openssl-made key read back into a record through openssl's own listing of its numbers.
RSA_INFO_EX_S OpensslKey(int bits, const TempDir& dir) { return openssl_rsa::GenerateKey(bits, dir.File("ossl.pem")); }

// Key generation is slow, so each size is generated once for the whole program.
const RSA_INFO_EX_S& GeneratedKey(int bits, int which = 0) {
  static std::map<std::pair<int, int>, RSA_INFO_EX_S> cache;
  auto it = cache.find({bits, which});
  if (it == cache.end()) {
    RSA_INFO_EX_S key{};
    key.iBits = bits;
    key.iE = 65537;
    EXPECT_EQ(ZQRSA_Genkey(&key), ZQRSA_OK);
    it = cache.emplace(std::make_pair(bits, which), key).first;
  }
  return it->second;
}

std::string PrintableText(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, ' ');
  for (auto& c : s) c = static_cast<char>('!' + gen() % 94);
  return s;
}

// The plaintext followed by zeros to the end of the 512-byte output, then untouched guard bytes.
void ExpectDecryptsTo(const RSA_INFO_EX_S& key, const Bytes& cipher, const Bytes& plain) {
  std::array<unsigned char, ZQRSA_MAX_BLOCK_BYTES + 16> out;
  out.fill(0xAA);
  ASSERT_EQ(ZQRSA_Decrypt(&key, cipher.data(), out.data()), ZQRSA_OK);
  Bytes want(plain);
  want.resize(ZQRSA_MAX_BLOCK_BYTES, 0);
  want.resize(out.size(), 0xAA);
  EXPECT_EQ(Hex(Bytes(out.begin(), out.end())), Hex(want));
}

void ExpectOpensslDecrypts(const RSA_INFO_EX_S& key, const TempDir& dir, const std::string& text) {
  Bytes cipher(ZQRSA_MAX_BLOCK_BYTES);
  ASSERT_EQ(ZQRSA_Encrypt(&key, text.c_str(), cipher.data()), ZQRSA_OK);
  cipher.resize(KeyBytes(key));
  WriteFile(dir.File("ct.bin"), cipher);
  const std::string der = KeyToDer(key, dir);
  EXPECT_RUNS("openssl pkeyutl -decrypt -inkey " + der + " -keyform DER -pkeyopt rsa_padding_mode:pkcs1 -in " +
              dir.File("ct.bin") + " -out " + dir.File("pt.bin"));
  const Bytes got = ReadFile(dir.File("pt.bin"));
  EXPECT_EQ(std::string(got.begin(), got.end()), text);
}

void ExpectDecryptsOpensslCipher(const RSA_INFO_EX_S& key, const TempDir& dir, const Bytes& plain) {
  WriteFile(dir.File("plain.bin"), plain);
  const std::string der = KeyToDer(key, dir);
  EXPECT_RUNS("openssl pkeyutl -encrypt -inkey " + der + " -keyform DER -pkeyopt rsa_padding_mode:pkcs1 -in " +
              dir.File("plain.bin") + " -out " + dir.File("ct.bin"));
  const Bytes cipher = ReadFile(dir.File("ct.bin"));
  ASSERT_EQ(cipher.size(), KeyBytes(key));
  ExpectDecryptsTo(key, cipher, plain);
}

bool IsUpperHex(const char* psz) {
  return *psz != '\0' && strspn(psz, "0123456789ABCDEF") == strlen(psz);
}

// ---- RSA with openssl as the peer -------------------------------------------------------------

class RsaPeerTest : public testing::TestWithParam<int> {
 protected:
  TempDir dir_;
};

TEST_P(RsaPeerTest, GeneratedKeyIsSoundForOpenssl) {
  const RSA_INFO_EX_S& key = GeneratedKey(GetParam());
  EXPECT_EQ(key.iBits, GetParam());
  EXPECT_EQ(key.iE, 65537);
  for (const char* psz : {key.szN, key.szD, key.szP, key.szQ, key.szDP, key.szDQ, key.szQP}) {
    EXPECT_TRUE(IsUpperHex(psz)) << psz;
  }
  EXPECT_EQ(strlen(key.szN), static_cast<size_t>(GetParam() / 4));
  RunResult r = RunTool("openssl rsa -inform DER -in " + KeyToDer(key, dir_) + " -check -noout");
  EXPECT_NE(r.strOut.find("RSA key ok"), std::string::npos) << r.strOut;
}

TEST_P(RsaPeerTest, OpensslDecryptsWhatWeEncrypt) {
  const RSA_INFO_EX_S& key = GeneratedKey(GetParam());
  ExpectOpensslDecrypts(key, dir_, PrintableText(40, 1));
  // The longest input PKCS#1 v1.5 allows.
  ExpectOpensslDecrypts(key, dir_, PrintableText(KeyBytes(key) - 11, 2));
}

TEST_P(RsaPeerTest, WeDecryptWhatOpensslEncrypts) {
  const RSA_INFO_EX_S& key = GeneratedKey(GetParam());
  ExpectDecryptsOpensslCipher(key, dir_, RandomBytes(3, 3));
  ExpectDecryptsOpensslCipher(key, dir_, RandomBytes(KeyBytes(key) - 11, 4));
}

// An openssl-made key, read into a record, is accepted (its CRT values agree with ours) and works.
TEST_P(RsaPeerTest, OpensslKeyWorksBothWays) {
  const RSA_INFO_EX_S key = OpensslKey(GetParam(), dir_);
  ASSERT_TRUE(IsUpperHex(key.szN));
  ExpectDecryptsOpensslCipher(key, dir_, RandomBytes(24, 5));
  ExpectOpensslDecrypts(key, dir_, PrintableText(24, 6));
}

INSTANTIATE_TEST_SUITE_P(KeySizes, RsaPeerTest, testing::Values(1024, 2048),
                         [](const testing::TestParamInfo<int>& info) { return "Bits" + std::to_string(info.param); });

// Every number field filled to its full width with no terminator: each must be read within its
// own width, not run on into the next field or past the record.
TEST(RsaKeyText, FieldsWithoutTerminatorAreReadWithinTheirWidth) {
  struct {
    RSA_INFO_EX_S stKey;
    char szTail[16];
  } padded;
  const RSA_INFO_EX_S& key = GeneratedKey(1024);
  padded.stKey.iBits = key.iBits;
  padded.stKey.iE = key.iE;
  auto fill = [](char* pszDst, size_t width, const char* pszSrc) {
    const size_t len = strlen(pszSrc);
    memset(pszDst, '0', width - len);
    memcpy(pszDst + width - len, pszSrc, len);
  };
  fill(padded.stKey.szN, sizeof padded.stKey.szN, key.szN);
  fill(padded.stKey.szD, sizeof padded.stKey.szD, key.szD);
  fill(padded.stKey.szP, sizeof padded.stKey.szP, key.szP);
  fill(padded.stKey.szQ, sizeof padded.stKey.szQ, key.szQ);
  fill(padded.stKey.szDP, sizeof padded.stKey.szDP, key.szDP);
  fill(padded.stKey.szDQ, sizeof padded.stKey.szDQ, key.szDQ);
  fill(padded.stKey.szQP, sizeof padded.stKey.szQP, key.szQP);
  memset(padded.szTail, 'F', sizeof padded.szTail);

  const std::string text = "key text";
  Bytes cipher(ZQRSA_MAX_BLOCK_BYTES);
  ASSERT_EQ(ZQRSA_Encrypt(&padded.stKey, text.c_str(), cipher.data()), ZQRSA_OK);
  cipher.resize(KeyBytes(key));
  ExpectDecryptsTo(padded.stKey, cipher, Bytes(text.begin(), text.end()));
}

// ---- RSA errors ------------------------------------------------------------------------------

RSA_INFO_EX_S WithN(const RSA_INFO_EX_S& key, const std::string& n) {
  RSA_INFO_EX_S k = key;
  snprintf(k.szN, sizeof k.szN, "%s", n.c_str());
  return k;
}

// Odd, 4100 bits: a key larger than the 512-byte blocks allow.
const std::string kHugeN = "1" + std::string(1024, '0') + "1";

TEST(RsaErrors, Genkey) {
  struct Case {
    const char* pszName;
    int iBits, iE, iWant;
  };
  const Case cases[] = {
      {"too few bits", 127, 65537, ZQRSA_ERR_BAD_INPUT_DATA},
      {"odd size", 1025, 65537, ZQRSA_ERR_BAD_INPUT_DATA},
      {"above 4096 bits", 4098, 65537, ZQRSA_ERR_BAD_INPUT_DATA},
      {"exponent below 3", 1024, 1, ZQRSA_ERR_BAD_INPUT_DATA},
      {"even exponent", 512, 65536, ZQRSA_ERR_BAD_INPUT_DATA},
  };
  for (const Case& c : cases) {
    RSA_INFO_EX_S key;
    memset(&key, 'A', sizeof key);
    key.iBits = c.iBits;
    key.iE = c.iE;
    EXPECT_EQ(ZQRSA_Genkey(&key), c.iWant) << c.pszName;
    // bits and e are inputs and stay; no earlier key text may remain behind a failure.
    EXPECT_EQ(key.iBits, c.iBits);
    EXPECT_EQ(key.iE, c.iE);
    const char* pBegin = key.szN;
    EXPECT_TRUE(std::all_of(pBegin, pBegin + (sizeof key - offsetof(RSA_INFO_EX_S, szN)), [](char ch) { return ch == 0; }))
        << c.pszName;
  }
  EXPECT_EQ(ZQRSA_Genkey(nullptr), ZQRSA_ERR_FAILED);
}

TEST(RsaErrors, Encrypt) {
  const RSA_INFO_EX_S& key = GeneratedKey(1024);
  const std::string tooLong = PrintableText(KeyBytes(key) - 10, 7);
  const RSA_INFO_EX_S emptyN = WithN(key, "");
  const RSA_INFO_EX_S hugeN = WithN(key, kHugeN);
  const RSA_INFO_EX_S badText = WithN(key, "12G4");
  const RSA_INFO_EX_S evenN = WithN(key, std::string(key.szN, strlen(key.szN) - 1) + "A");
  unsigned char out[ZQRSA_MAX_BLOCK_BYTES];
  struct Case {
    const char* pszName;
    const RSA_INFO_EX_S* pstKey;
    const char* pszIn;
    unsigned char* pucOut;
    int iWant;
  };
  const Case cases[] = {
      {"no key", nullptr, "x", out, ZQRSA_ERR_FAILED},
      {"no input", &key, nullptr, out, ZQRSA_ERR_FAILED},
      {"no output", &key, "x", nullptr, ZQRSA_ERR_FAILED},
      {"empty N", &emptyN, "x", out, ZQRSA_ERR_FAILED},
      {"N not hexadecimal", &badText, "x", out, ZQRSA_ERR_FAILED},
      {"N above 4096 bits", &hugeN, "x", out, ZQRSA_ERR_BAD_INPUT_DATA},
      {"even N", &evenN, "x", out, ZQRSA_ERR_BAD_INPUT_DATA},
      {"input longer than key length - 11", &key, tooLong.c_str(), out, ZQRSA_ERR_BAD_INPUT_DATA},
  };
  for (const Case& c : cases) EXPECT_EQ(ZQRSA_Encrypt(c.pstKey, c.pszIn, c.pucOut), c.iWant) << c.pszName;
}

// Copy of the key with the last digit of the number field at offset changed.
RSA_INFO_EX_S WithLastDigitChanged(const RSA_INFO_EX_S& key, size_t offset) {
  RSA_INFO_EX_S k = key;
  char* psz = reinterpret_cast<char*>(&k) + offset;
  char& last = psz[strlen(psz) - 1];
  last = last == '0' ? '1' : '0';
  return k;
}

TEST(RsaErrors, Decrypt) {
  const RSA_INFO_EX_S& key = GeneratedKey(1024);
  Bytes cipher(ZQRSA_MAX_BLOCK_BYTES);
  ASSERT_EQ(ZQRSA_Encrypt(&key, "stream key", cipher.data()), ZQRSA_OK);
  Bytes otherCipher(ZQRSA_MAX_BLOCK_BYTES);
  ASSERT_EQ(ZQRSA_Encrypt(&GeneratedKey(1024, 1), "stream key", otherCipher.data()), ZQRSA_OK);
  // Not below N, so no private operation can take it.
  const Bytes aboveN(ZQRSA_MAX_BLOCK_BYTES, 0xFF);
  const RSA_INFO_EX_S emptyN = WithN(key, "");
  const RSA_INFO_EX_S hugeN = WithN(key, kHugeN);
  const RSA_INFO_EX_S badDP = WithLastDigitChanged(key, offsetof(RSA_INFO_EX_S, szDP));
  const RSA_INFO_EX_S badDQ = WithLastDigitChanged(key, offsetof(RSA_INFO_EX_S, szDQ));
  const RSA_INFO_EX_S badQP = WithLastDigitChanged(key, offsetof(RSA_INFO_EX_S, szQP));
  RSA_INFO_EX_S noCrt = key;
  noCrt.szDP[0] = noCrt.szDQ[0] = noCrt.szQP[0] = '\0';
  struct Case {
    const char* pszName;
    const RSA_INFO_EX_S* pstKey;
    const unsigned char* pucIn;
    std::set<int> want;
  };
  const Case cases[] = {
      {"no key", nullptr, cipher.data(), {ZQRSA_ERR_FAILED}},
      {"empty N", &emptyN, cipher.data(), {ZQRSA_ERR_FAILED}},
      {"N above 4096 bits", &hugeN, cipher.data(), {ZQRSA_ERR_BAD_INPUT_DATA}},
      {"DP not derived from D and P", &badDP, cipher.data(), {ZQRSA_ERR_KEY_CHECK_FAILED}},
      {"DQ not derived from D and Q", &badDQ, cipher.data(), {ZQRSA_ERR_KEY_CHECK_FAILED}},
      {"QP not the inverse of Q", &badQP, cipher.data(), {ZQRSA_ERR_KEY_CHECK_FAILED}},
      {"CRT values missing", &noCrt, cipher.data(), {ZQRSA_ERR_KEY_CHECK_FAILED}},
      {"ciphertext of another key", &key, otherCipher.data(), {ZQRSA_ERR_INVALID_PADDING, ZQRSA_ERR_PRIVATE_FAILED}},
      {"ciphertext not below N", &key, aboveN.data(), {ZQRSA_ERR_PRIVATE_FAILED}},
  };
  for (const Case& c : cases) {
    std::array<unsigned char, ZQRSA_MAX_BLOCK_BYTES> out;
    out.fill(0xAA);
    EXPECT_EQ(c.want.count(ZQRSA_Decrypt(c.pstKey, c.pucIn, out.data())), 1u) << c.pszName;
    if (c.pstKey != nullptr) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0; })) << c.pszName;
    }
  }
  unsigned char out[ZQRSA_MAX_BLOCK_BYTES];
  EXPECT_EQ(ZQRSA_Decrypt(&key, nullptr, out), ZQRSA_ERR_FAILED);
  EXPECT_EQ(ZQRSA_Decrypt(&key, cipher.data(), nullptr), ZQRSA_ERR_FAILED);
}

// Every call builds its own contexts and generator, so calls on several threads do not meet.
TEST(RsaThreads, ConcurrentRoundTrips) {
  const RSA_INFO_EX_S& key = GeneratedKey(1024);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&key, &failures, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string text = PrintableText(16 + i, static_cast<unsigned>(t * 10 + i));
        unsigned char cipher[ZQRSA_MAX_BLOCK_BYTES];
        unsigned char plain[ZQRSA_MAX_BLOCK_BYTES];
        if (ZQRSA_Encrypt(&key, text.c_str(), cipher) != ZQRSA_OK || ZQRSA_Decrypt(&key, cipher, plain) != ZQRSA_OK ||
            text != reinterpret_cast<const char*>(plain)) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// ---- AES ---------------------------------------------------------------------------------------

Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

Bytes Ecb(bool bEncrypt, const Bytes& in, const Bytes& key, int bits = 0) {
  Bytes out(16);
  const int iBits = bits != 0 ? bits : static_cast<int>(key.size() * 8);
  const int iRet = bEncrypt ? ZQRSA_Encrypt_Ecb(in.data(), key.data(), iBits, out.data())
                            : ZQRSA_Decrypt_Ecb(in.data(), key.data(), iBits, out.data());
  EXPECT_EQ(iRet, 0);
  return out;
}

// FIPS-197 appendix C.
TEST(Aes, Fips197KnownAnswers) {
  const std::string plain = "00112233445566778899aabbccddeeff";
  const std::pair<std::string, std::string> cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& [key, cipher] : cases) {
    EXPECT_EQ(Hex(Ecb(true, FromHex(plain), FromHex(key))), cipher) << key;
    EXPECT_EQ(Hex(Ecb(false, FromHex(cipher), FromHex(key))), plain) << key;
  }
}

TEST(Aes, OpensslBothWays) {
  TempDir dir;
  const Bytes key = RandomBytes(16, 11);
  const Bytes plain = RandomBytes(16, 12);
  const std::string enc = "openssl enc -aes-128-ecb -nopad -K " + Hex(key);

  const Bytes ours = Ecb(true, plain, key);
  WriteFile(dir.File("ours.bin"), ours);
  EXPECT_RUNS(enc + " -d -in " + dir.File("ours.bin") + " -out " + dir.File("back.bin"));
  EXPECT_EQ(Hex(ReadFile(dir.File("back.bin"))), Hex(plain));

  WriteFile(dir.File("plain.bin"), plain);
  EXPECT_RUNS(enc + " -in " + dir.File("plain.bin") + " -out " + dir.File("theirs.bin"));
  EXPECT_EQ(Hex(Ecb(false, ReadFile(dir.File("theirs.bin")), key)), Hex(plain));
}

TEST(Aes, Errors) {
  const Bytes key(32, 1), in(16, 2);
  Bytes out(16);
  for (auto fn : {ZQRSA_Encrypt_Ecb, ZQRSA_Decrypt_Ecb}) {
    EXPECT_EQ(fn(in.data(), key.data(), 100, out.data()), MBEDTLS_ERR_AES_INVALID_KEY_LENGTH);
    EXPECT_EQ(fn(in.data(), nullptr, 128, out.data()), ZQRSA_ERR_FAILED);
    EXPECT_EQ(fn(nullptr, key.data(), 128, out.data()), ZQRSA_ERR_FAILED);
    EXPECT_EQ(fn(in.data(), key.data(), 128, nullptr), ZQRSA_ERR_FAILED);
  }
}

// ---- The library's interface -------------------------------------------------------------------

TEST(Interface, ExportsOnlyTheFiveOperations) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ZQRSA_Genkey), &info), 0);
  RunResult r = RunTool(std::string("nm -D --defined-only ") + info.dli_fname);
  ASSERT_EQ(r.iRc, 0) << r.strOut;
  std::set<std::string> names;
  std::istringstream lines(r.strOut);
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(names, (std::set<std::string>{"ZQRSA_Genkey", "ZQRSA_Encrypt", "ZQRSA_Decrypt", "ZQRSA_Encrypt_Ecb",
                                          "ZQRSA_Decrypt_Ecb"}));
}

// The header is used from C as well: the call below was compiled as C and bound by its plain name.
TEST(Interface, CallableFromC) {
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  Bytes out(16);
  ASSERT_EQ(ZqrsaFromC_EcbEncrypt(plain.data(), key.data(), out.data()), 0);
  EXPECT_EQ(Hex(out), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

}  // namespace
