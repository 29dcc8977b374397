// SHA-1 for the WebSocket accept key and the record of an HTTP Digest challenge fetch. The
// MD5 and SHA-256 digests come from common/digest.h; the Digest helpers themselves are
// methods of CommonResources.
#pragma once
#include <cstdint>
#include <string>

#include "digest.h"

// SHA-1 of the first min(length, 60) bytes of a NUL-terminated text: 1, or -1 for a null
// argument. 60 bytes is a 24-character WebSocket key with the 36-character GUID.
int Sha1_Digest(const char* pszText, uint8_t aucOut[20]);

// One Digest challenge fetch: the unauthenticated request is sent to the server, the
// Authorization header line for user and password comes back in strHeader.
struct DigestRequest {
  std::string strServer;  // address text
  int32_t lPort = 0;
  std::string strRequest;  // the request text to send
  std::string strUser;
  std::string strPassword;
  std::string strMethod;
  std::string strUri;
  std::string strHeader;  // out: "Authorization: Digest ..." without a line end
};
