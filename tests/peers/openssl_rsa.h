// RSA keys and PKCS#1 v1.5 ciphertexts made by openssl, as the hexadecimal records the key
// library reads.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ZQRSA.h"
#include "../shell_output.h"

namespace openssl_rsa {

using Bytes = std::vector<uint8_t>;

// A key of the given size written to pem and read back through openssl's listing of its
// numbers (all fields empty when openssl failed).
inline RSA_INFO_EX_S GenerateKey(int bits, const std::string& pem) {
  RSA_INFO_EX_S key{};
  ShellOutput("openssl genrsa -traditional -out " + pem + " " + std::to_string(bits) + " 2>/dev/null");
  std::istringstream lines(ShellOutput("openssl asn1parse -in " + pem));
  std::vector<std::string> ints;
  for (std::string line; std::getline(lines, line);)
    if (line.find("INTEGER") != std::string::npos) ints.push_back(line.substr(line.rfind(':') + 1));
  if (ints.size() != 9) return key;
  key.iBits = bits;
  key.iE = static_cast<int32_t>(std::stol(ints[2], nullptr, 16));
  char* fields[] = {key.szN, key.szD, key.szP, key.szQ, key.szDP, key.szDQ, key.szQP};
  const int index[] = {1, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 7; ++i) std::strcpy(fields[i], ints[index[i]].c_str());
  return key;
}

// The same key in the other record: both hold the same fields, the 1024-bit one smaller, so
// a key goes into RSA_INFO_S only when it has at most 1024 bits (GenerateKey(1024)).
template <typename To, typename From>
To CopyKey(const From& from) {
  To to{};
  to.iBits = from.iBits;
  to.iE = from.iE;
  std::strcpy(to.szN, from.szN);
  std::strcpy(to.szD, from.szD);
  std::strcpy(to.szP, from.szP);
  std::strcpy(to.szQ, from.szQ);
  std::strcpy(to.szDP, from.szDP);
  std::strcpy(to.szDQ, from.szDQ);
  std::strcpy(to.szQP, from.szQP);
  return to;
}

// plain encrypted with the public half of the key in pem; work is a scratch file prefix.
inline Bytes Encrypt(const std::string& pem, const Bytes& plain, const std::string& work) {
  std::ofstream(work + ".in", std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), long(plain.size()));
  ShellOutput("openssl pkeyutl -encrypt -inkey " + pem + " -pkeyopt rsa_padding_mode:pkcs1 -in " + work + ".in -out " +
              work + ".out");
  std::ifstream in(work + ".out", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace openssl_rsa
