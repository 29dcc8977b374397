// The program's stream key pair: one RSA key pair kept in the configuration folder, made on the
// first start and readable by the user only. Both libraries get it at start-up: the RTSP
// library sends its public half to the recorder, which encrypts the streams' keys with it, and
// the player decrypts them with the private half.
#pragma once
#include <string>

#include "ZQRSA.h"

// Size of the keys made: the key record of both libraries holds keys of up to 1024 bits.
constexpr int kStreamKeyBits = 1024;

// The file's text: one "name=value" line each for bits, e, N, D, P, Q, DP, DQ and QP
// (hexadecimal numbers), and its parser (false for a text that is not a whole key).
std::string StreamKey_Format(const RSA_INFO_S& stKey);
bool StreamKey_Parse(const std::string& strText, RSA_INFO_S& stKey);

// The key pair of the file, made (and written, mode 0600) when the file is missing or not a
// key: 0, 1 when the file cannot be written, or the key generator's code.
int StreamKey_Load(const std::string& strPath, RSA_INFO_S& stKey);

// The file in the configuration folder.
std::string StreamKey_Path();
