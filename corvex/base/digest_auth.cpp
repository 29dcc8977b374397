/*
 * Answers HTTP Digest challenges: it turns a server's WWW-Authenticate text plus a user's
 * credentials into a finished Authorization header line. GetFileDigestHeader obtains the challenge
 * over its own connection and passes the reply headers to MakeDigestAuthHeader, which callers
 * holding a challenge can also use directly. There the text goes through DigestParams,
 * GetQuotedValue and ChooseQop, then the hashes are computed from the raw values, and FormatHeader
 * escapes those values last. The only state kept between calls is an atomic counter that feeds the
 * client nonce. A separate helper gives the SHA-1 of a short text.
 */
#include "base/digest_auth.h"

#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/common_resources.h"
#include "base/log.h"
#include "base/net_util.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace {

// Sha1_Digest hashes no more than this many bytes, so two texts that differ only after the 60th
// byte give the same digest.
constexpr size_t kSha1KeyBytes = 60;
constexpr size_t kHeaderMax = 1024;
constexpr size_t kReplyMax = 2047;  // the reply buffer of 2048 bytes keeps its terminator
constexpr int kReplyWaitMs = 30000;
const char kAuthHeader[] = "WWW-Authenticate:";

// Atomic because concurrent calls share it; it wraps from 65535 to 0, so the client nonce also
// carries a random number and the clock.
std::atomic<uint16_t> g_usCnonceCount{0};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length test must come first: a view has no terminator, so the comparison could otherwise
// read past its end.
bool StartsNoCase(std::string_view sv, const char* pszHead) {
  size_t n = std::strlen(pszHead);
  return sv.size() >= n && strncasecmp(sv.data(), pszHead, n) == 0;
}

// The result still points into the caller's text and must not outlive it. Text of nothing but
// blanks gives an empty view.
std::string_view Trim(std::string_view sv) {
  while (!sv.empty() && IsSpace(sv.front())) sv.remove_prefix(1);
  while (!sv.empty() && IsSpace(sv.back())) sv.remove_suffix(1);
  return sv;
}

// The parameters after "Digest" of a challenge, or false when it is another scheme.
bool DigestScheme(std::string_view svValue, std::string& strParams) {
  svValue = Trim(svValue);
  // The seventh character must be a blank, so "Digest realm=..." passes and "Digester ..." does
  // not. A bare "Digest" passes with empty parameters and is refused later for its missing nonce.
  if (!StartsNoCase(svValue, "Digest") || (svValue.size() > 6 && !IsSpace(svValue[6])))
    return false;
  // Copied into a string of its own, because the view may point into a temporary of the caller's
  // loop.
  strParams = std::string(svValue.substr(6));
  return true;
}

// The parameters of the first Digest challenge of a reply's headers, or of a challenge
// value given alone.
bool DigestParams(const std::string& strText, std::string& strParams) {
  std::vector<std::string_view> vecLines;
  for (size_t ulPos = 0; ulPos < strText.size();) {
    size_t ulEol = strText.find('\n', ulPos);
    if (ulEol == std::string::npos) ulEol = strText.size();
    std::string_view svLine(strText.data() + ulPos, ulEol - ulPos);
    if (!svLine.empty() && svLine.back() == '\r') svLine.remove_suffix(1);
    // Stopping here keeps text in a reply's body from being taken for a header. It also means that
    // no stored line is empty, which the [0] index below relies on.
    if (svLine.empty()) break;  // the end of the headers
    vecLines.push_back(svLine);
    ulPos = ulEol + 1;
  }
  bool bHeaderSeen = false;
  for (size_t i = 0; i < vecLines.size(); ++i) {
    if (!StartsNoCase(vecLines[i], kAuthHeader)) continue;
    bHeaderSeen = true;
    std::string strValue(vecLines[i].substr(sizeof kAuthHeader - 1));
    // Folded continuation lines belong to the same header.
    while (i + 1 < vecLines.size() && (vecLines[i + 1][0] == ' ' || vecLines[i + 1][0] == '\t'))
      strValue += " " + std::string(vecLines[++i]);
    if (DigestScheme(strValue, strParams)) return true;
  }
  // The whole text is tried as a bare challenge only when no WWW-Authenticate header was found; a
  // reply that offers only another scheme is therefore refused.
  return !bHeaderSeen && DigestScheme(strText, strParams);
}

// A value inside a quoted header parameter; false for a line break, which would end the
// header early.
bool Quote(const std::string& strValue, std::string& strOut) {
  strOut.clear();
  for (char c : strValue) {
    if (c == '\r' || c == '\n') return false;
    // A quote or backslash gets a backslash before it, so a"b is sent as a\"b and does not close
    // the parameter early.
    if (c == '"' || c == '\\') strOut += '\\';
    strOut += c;
  }
  return true;
}

// The values of an Authorization header.
struct DigestFields {
  // These hold the raw values, the same ones that went into the hashes; escaping happens only in
  // FormatHeader.
  std::string strUser, strRealm, strNonce, strAlgorithm, strUri, strResponse, strQop, strOpaque,
      strCnonce;
};

// The header line of the fields; false when a value holds a line break, or when the line would
// pass its 1024 bytes (a cut header would only fail at the server).
bool FormatHeader(const DigestFields& stIn, std::string& strHeader) {
  // A copy is needed because Quote clears its output before reading its input. The algorithm and
  // response are copied unescaped: they are a fixed name and hex digits made here.
  DigestFields st = stIn;
  if (!Quote(stIn.strUser, st.strUser) || !Quote(stIn.strRealm, st.strRealm) ||
      !Quote(stIn.strNonce, st.strNonce) || !Quote(stIn.strUri, st.strUri) ||
      !Quote(stIn.strQop, st.strQop) || !Quote(stIn.strOpaque, st.strOpaque) ||
      !Quote(stIn.strCnonce, st.strCnonce))
    return false;
  const char* pszUser = st.strUser.c_str();
  const char* pszRealm = st.strRealm.c_str();
  const char* pszNonce = st.strNonce.c_str();
  const char* pszAlg = st.strAlgorithm.c_str();
  const char* pszUri = st.strUri.c_str();
  const char* pszResp = st.strResponse.c_str();
  char szHeader[kHeaderMax + 1];
  int n;
  if (!st.strQop.empty() && !st.strOpaque.empty()) {
    // The nc value prints as 00000001 and must stay equal to the count hashed into the response,
    // or the server computes a different digest.
    n = std::snprintf(
        szHeader, sizeof szHeader,
        "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", algorithm=\"%s\", "
        "uri=\"%s\", response=\"%s\", qop=\"%s\", opaque=\"%s\", nc=%08X, cnonce=\"%s\"",
        pszUser, pszRealm, pszNonce, pszAlg, pszUri, pszResp, st.strQop.c_str(),
        st.strOpaque.c_str(), 1, st.strCnonce.c_str());
  } else if (!st.strQop.empty()) {
    n = std::snprintf(
        szHeader, sizeof szHeader,
        "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", algorithm=\"%s\", "
        "uri=\"%s\", response=\"%s\", qop=\"%s\", nc=%08X, cnonce=\"%s\"",
        pszUser, pszRealm, pszNonce, pszAlg, pszUri, pszResp, st.strQop.c_str(), 1,
        st.strCnonce.c_str());
  } else if (!st.strOpaque.empty()) {
    n = std::snprintf(szHeader, sizeof szHeader,
                      "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", "
                      "algorithm=\"%s\", uri=\"%s\", response=\"%s\", opaque=\"%s\"",
                      pszUser, pszRealm, pszNonce, pszAlg, pszUri, pszResp, st.strOpaque.c_str());
  } else {
    n = std::snprintf(szHeader, sizeof szHeader,
                      "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", "
                      "algorithm=\"%s\", uri=\"%s\", response=\"%s\"",
                      pszUser, pszRealm, pszNonce, pszAlg, pszUri, pszResp);
  }
  // snprintf returns the length the full line needs, even when it was cut. A line of 1024
  // characters fits with its terminator; one of 1025 is refused and strHeader is left as it was.
  if (n < 0 || size_t(n) > kHeaderMax) return false;
  strHeader.assign(szHeader, size_t(n));
  return true;
}

// "auth" when the challenge offers it among its choices, else the first choice.
std::string ChooseQop(const std::string& strOffered) {
  std::string strFirst;
  size_t ulPos = 0;
  // The <= lets an empty list make one pass and return an empty string, which selects the response
  // form without qop.
  while (ulPos <= strOffered.size()) {
    size_t ulComma = strOffered.find(',', ulPos);
    if (ulComma == std::string::npos) ulComma = strOffered.size();
    std::string_view svToken = Trim(std::string_view(strOffered).substr(ulPos, ulComma - ulPos));
    // The whole token is compared, so "auth-int, auth" skips the first choice and gives "auth".
    if (svToken.size() == 4 && strncasecmp(svToken.data(), "auth", 4) == 0) return "auth";
    if (strFirst.empty()) strFirst = std::string(svToken);
    ulPos = ulComma + 1;
  }
  return strFirst;
}

}  // namespace

// Returns 1, or -1 for a null pointer. The text needs no terminator when it has at least 60 bytes.
int Sha1_Digest(const char* pszText, uint8_t aucOut[20]) {
  if (!pszText || !aucOut) return -1;
  Sha1_DigestBytes(aucOut, pszText, strnlen(pszText, kSha1KeyBytes));
  return 1;
}

// Walks the list parameter by parameter instead of searching for the key, so "nonce" does not
// match inside "cnonce" or inside another parameter's quoted text. Names compare without case, the
// first match wins, and strValue is untouched when the key is absent.
bool CommonResources::GetQuotedValue(const char* pszKey, const std::string& strText,
                                     std::string& strValue) {
  if (!pszKey) return false;
  size_t i = 0, n = strText.size();
  while (i < n) {
    while (i < n && (IsSpace(strText[i]) || strText[i] == ',')) i++;
    size_t ulName = i;
    while (i < n && !IsSpace(strText[i]) && strText[i] != '=' && strText[i] != ',') i++;
    std::string_view svName(strText.data() + ulName, i - ulName);
    while (i < n && IsSpace(strText[i])) i++;
    // A name without a value is skipped; the next pass starts at whatever followed it.
    if (i >= n || strText[i] != '=') continue;
    i++;
    while (i < n && IsSpace(strText[i])) i++;
    std::string strFound;
    if (i < n && strText[i] == '"') {
      for (i++; i < n && strText[i] != '"'; i++) {
        // Undoes the escaping, so the value is hashed in its plain form; Quote puts the
        // backslashes back for sending.
        if (strText[i] == '\\' && i + 1 < n) i++;
        strFound += strText[i];
      }
      // Steps over the closing quote. With an unclosed one, i ends past n, which the i < n tests
      // tolerate.
      i++;
    } else {
      while (i < n && !IsSpace(strText[i]) && strText[i] != ',') strFound += strText[i++];
    }
    if (svName.size() == std::strlen(pszKey) &&
        strncasecmp(svName.data(), pszKey, svName.size()) == 0) {
      strValue = strFound;
      return true;
    }
  }
  return false;
}

// Works in place: 32 raw bytes become 64 hex digits in the same buffer, so the input is copied out
// first and the buffer must have room for the longer text.
void CommonResources::ToHexString(char* pszBuf) {
  uint8_t aucBytes[32];
  std::memcpy(aucBytes, pszBuf, sizeof aucBytes);
  Digest_ToHex(aucBytes, sizeof aucBytes, pszBuf);
}

bool CommonResources::MakeDigestAuthHeader(const std::string& strPassword,
                                           const std::string& strChallenge,
                                           const std::string& strUser, const std::string& strMethod,
                                           const std::string& strUri, std::string& strHeader,
                                           const char* pszCnonce) {
  strHeader.clear();
  std::string strParams, strRealm, strNonce, strQop, strAlgorithm, strOpaque;
  if (!DigestParams(strChallenge, strParams)) return false;
  GetQuotedValue("realm", strParams, strRealm);
  GetQuotedValue("qop", strParams, strQop);
  GetQuotedValue("algorithm", strParams, strAlgorithm);
  GetQuotedValue("opaque", strParams, strOpaque);
  // The nonce is the one parameter that must be present and not empty; a missing realm, qop or
  // opaque stays an empty string.
  if (!GetQuotedValue("nonce", strParams, strNonce) || strNonce.empty()) return false;

  bool bSha256 = strAlgorithm == "SHA-256";
  // The name sent back is the one for the hash really used, so a challenge that names no algorithm
  // is answered with "MD5".
  strAlgorithm = bSha256 ? "SHA-256" : "MD5";
  auto fnHash = [bSha256](const std::string& strText) {
    char szHex[65] = {};
    if (bSha256) {
      Sha256_Digest(reinterpret_cast<uint8_t*>(szHex), strText.data(), strText.size());
      ToHexString(szHex);
    } else {
      Md5_HexDigest(strText.data(), szHex, strText.size());
    }
    return std::string(szHex);
  };
  std::string strHa1 = fnHash(strUser + ":" + strRealm + ":" + strPassword);
  std::string strHa2 = fnHash(strMethod + ":" + strUri);
  strQop = ChooseQop(strQop);
  std::string strCnonce, strResponse;
  if (!strQop.empty()) {
    char szCnonce[24];
    // 4 + 8 + 8 hex digits make 20 characters, which fit the 24-byte buffer with the terminator.
    std::snprintf(szCnonce, sizeof szCnonce, "%4.4hx%8.8x%8.8x", g_usCnonceCount.fetch_add(1),
                  RandomU32(), uint32_t(plat::WallNow().sec));
    strCnonce = pszCnonce ? pszCnonce : szCnonce;
    strResponse =
        fnHash(strHa1 + ":" + strNonce + ":00000001:" + strCnonce + ":" + strQop + ":" + strHa2);
  } else {
    // Without qop the response covers neither a count nor a client nonce, and FormatHeader leaves
    // both out as well.
    strResponse = fnHash(strHa1 + ":" + strNonce + ":" + strHa2);
  }

  DigestFields stFields{strUser,     strRealm, strNonce,  strAlgorithm, strUri,
                        strResponse, strQop,   strOpaque, strCnonce};
  return FormatHeader(stFields, strHeader);
}

// The method and URI in stReq must be those of the request that will carry the header, since both
// are hashed into it. Each failure is logged and returns 1.
int CommonResources::GetFileDigestHeader(int lKind, DigestRequest& stReq) {
  int fd = lKind == NET_ADDR_IPV6 ? Net_Socket_Create(lKind, SOCK_STREAM, 0)
                                  : socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    WRITE_LOG("Create Socket Fail,IP Ver:%d, System_error(%d).\n", lKind, errno);
    return 1;
  }
  if (SubSocketConnect(fd, stReq.strServer.c_str(), stReq.lPort, lKind) != 0) {
    WRITE_LOG("Connect Socket Fail, IP Ver: %d.\n", lKind);
    plat::CloseSocket(fd);
    return 1;
  }
  int lErr = plat::SendAll(fd, stReq.strRequest.data(), stReq.strRequest.size());
  if (lErr != 0) {
    WRITE_LOG("Socket Send Error [%d]. \n", lErr);
    plat::CloseSocket(fd);
    return 1;
  }
  // Only the headers matter: reading stops at their end, so a body (or a chunked one) that
  // follows never holds the reply up.
  std::string strReply;
  // The search covers all the text gathered so far, so an end mark split between two receives is
  // still found. The 30-second wait starts again for each receive.
  while (strReply.size() < kReplyMax && strReply.find("\r\n\r\n") == std::string::npos) {
    if (plat::WaitReadable(fd, kReplyWaitMs) <= 0) {
      WRITE_LOG("Recv Fail, Select Error[%d]. \n", errno);
      plat::CloseSocket(fd);
      return 1;
    }
    char szBuf[kReplyMax];
    // Asking only for the space left keeps the reply within 2047 bytes in total.
    ssize_t n = recv(fd, szBuf, kReplyMax - strReply.size(), 0);
    if (n > 0) {
      strReply.append(szBuf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A closed or reset connection is no failure yet: the headers may already be complete, which
    // the check after the loop decides.
    if (n == 0 || errno == ECONNRESET) break;
    WRITE_LOG("Recv Fail, System Error[%d], Socket Close. \n", errno);
    plat::CloseSocket(fd);
    return 1;
  }
  plat::CloseSocket(fd);
  size_t ulEnd = strReply.find("\r\n\r\n");
  if (ulEnd == std::string::npos) {
    WRITE_LOG("Error Response Text.\n");
    return 1;
  }
  // Drops body bytes that arrived together with the headers.
  strReply.resize(ulEnd + 4);
  if (!MakeDigestAuthHeader(stReq.strPassword, strReply, stReq.strUser, stReq.strMethod,
                            stReq.strUri, stReq.strHeader)) {
    WRITE_LOG("Not Digest Authorization!\n");
    return 1;
  }
  return 0;
}
