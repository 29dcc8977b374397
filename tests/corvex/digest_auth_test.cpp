/*
 * Checks the hash functions, the parsing of Digest challenges and the authorization header built
 * from them. The first tests work on strings alone and compare with known digests or with hashes
 * recomputed by the small helpers below. The later ones go through loopback sockets:
 * GetFileDigestHeader sends a probe, reads the challenge and fills in the header, which is then
 * checked directly or sent back to a real lighttpd. CannedServer stands in where a reply must be
 * exact, broken or left hanging. Failures are also checked through the log file, which sits under
 * one temporary home shared by the whole process, so InitLog has to run before a test reads it.
 */
#include "base/digest_auth.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/common_resources.h"
#include "base/log.h"
#include "platform/net.h"
#include "test_util.h"

using corvex_test::ReadBytes;
using corvex_test::TempDir;
using corvex_test::WriteBytes;

extern char** environ;

namespace {

// Set during static initialisation, ahead of the InitLog calls in the tests, and used by Log() to
// find the log file.
const std::string kHome = corvex_test::UseTempHome();

// Reads the file afresh at each call, so messages written since the last call are seen.
std::string Log() { return ReadBytes(kHome + "/Corvex_NVR/log/Corvex.log"); }

std::string Hex(const uint8_t* p, size_t n) {
  // Two characters per byte: a 20-byte SHA-1 digest gives 40, a 32-byte SHA-256 digest 64.
  std::string strHex(2 * n, '\0');
  Digest_ToHex(p, n, strHex.data());
  return strHex;
}

std::string Md5Hex(const std::string& s) {
  // 32 hexadecimal digits and the terminator, which the conversion to std::string on return relies
  // on.
  char sz[33];
  Md5_HexDigest(s.data(), sz, s.size());
  return sz;
}

std::string Sha256Hex(const std::string& s) {
  uint8_t auc[32];
  // The output comes first here, while Md5_HexDigest takes it second; swapping the arguments would
  // overwrite the input.
  Sha256_Digest(auc, s.data(), s.size());
  return Hex(auc, 32);
}

// A listening loopback socket; its port.
int Listen(int& fd) {
  // The caller owns the descriptor and has to close it.
  fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one; getsockname below reads back which.
  sockaddr_in stAddr{};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t ulLen = sizeof stAddr;
  bind(fd, reinterpret_cast<sockaddr*>(&stAddr), sizeof stAddr);
  listen(fd, 8);
  getsockname(fd, reinterpret_cast<sockaddr*>(&stAddr), &ulLen);
  return ntohs(stAddr.sin_port);
}

// One request and its whole reply (the request asks the server to close).
std::string Exchange(int lPort, const std::string& strRequest) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in stAddr{};
  stAddr.sin_family = AF_INET;
  stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  stAddr.sin_port = htons(uint16_t(lPort));
  std::string strReply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&stAddr), sizeof stAddr) == 0 &&
      plat::SendAll(fd, strRequest.data(), strRequest.size()) == 0) {
    char szBuf[4096];
    ssize_t n;
    // Ends when the peer closes, on an error, or after 5 seconds of silence. Whatever arrived by
    // then is returned, and a failed connect gives an empty string, which the start-up loop in
    // SetUp treats as "not ready yet".
    while (plat::WaitReadable(fd, 5000) > 0 && (n = recv(fd, szBuf, sizeof szBuf, 0)) > 0)
      strReply.append(szBuf, size_t(n));
  }
  close(fd);
  return strReply;
}

TEST(Digests, PublishedVectors) {
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  uint8_t aucSha1[20];
  EXPECT_EQ(Sha1_Digest("abc", aucSha1), 1);
  EXPECT_EQ(Hex(aucSha1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // A null input or output is reported with -1, not dereferenced.
  EXPECT_EQ(Sha1_Digest(nullptr, aucSha1), -1);
  EXPECT_EQ(Sha1_Digest("abc", nullptr), -1);
}

TEST(Digests, Sha1TakesAtMostSixtyBytes) {
  // RFC 6455's handshake example: the key and the GUID are exactly 60 bytes.
  std::string strKey = "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  uint8_t aucDigest[20];
  ASSERT_EQ(Sha1_Digest(strKey.c_str(), aucDigest), 1);
  std::string strAccept;
  // 20 bytes become 28 Base64 characters, the last one being padding.
  CommonResources::Base64encode(aucDigest, strAccept, sizeof aucDigest);
  EXPECT_EQ(strAccept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  // With 70 characters, the last 10 must have no effect: the result has to equal the digest of the
  // first 60 bytes.
  std::string strLong(70, 'k');
  uint8_t aucLong[20], aucFirst60[20];
  Sha1_Digest(strLong.c_str(), aucLong);
  Sha1_DigestBytes(aucFirst60, strLong.data(), 60);
  EXPECT_EQ(Hex(aucLong, 20), Hex(aucFirst60, 20));
}

TEST(DigestHeader, QuotedValuesAndTokens) {
  // Each parameter is a trap: escaped quotes inside a value, xnonce ending in the name looked for,
  // a name in capitals, an unquoted value that stops at the comma, and a comma inside quotes that
  // must not end the value.
  const std::string strParams =
      "realm=\"a \\\"quoted\\\" realm\", xnonce=\"wrong\", NONCE=\"n1\", "
      "algorithm=SHA-256,qop=\"auth,auth-int\"";
  struct Case {
    const char* pszKey;
    bool bFound;
    const char* pszValue;
  } kCases[] = {
      {"realm", true, "a \"quoted\" realm"},
      {"nonce", true, "n1"},
      {"algorithm", true, "SHA-256"},
      {"qop", true, "auth,auth-int"},
      {"opaque", false, "kept"},
  };
  for (const Case& c : kCases) {
    // Preset so that the missing "opaque" shows that a failed lookup leaves the output untouched.
    std::string strValue = "kept";
    EXPECT_EQ(CommonResources::GetQuotedValue(c.pszKey, strParams, strValue), c.bFound) << c.pszKey;
    EXPECT_EQ(strValue, c.pszValue) << c.pszKey;
  }
  // The conversion is done in place: 32 raw bytes grow to 64 digits, so the buffer needs 64 + 1
  // bytes.
  char szBuf[65] = {};
  // Bytes 0, 8, 16, 24 give "00081018". The first byte is zero, so the length cannot be found by
  // looking for a terminator, and from i = 16 on the values are 128 or more, which would expose
  // sign extension where char is signed.
  for (int i = 0; i < 32; ++i) szBuf[i] = char(i * 8);
  CommonResources::ToHexString(szBuf);
  EXPECT_EQ(std::string(szBuf).substr(0, 8), "00081018");
  EXPECT_EQ(std::strlen(szBuf), 64u);
}

// RFC 7616 section 3.9.1, with the client nonce of the example.
const char kRfcChallenge[] =
    "HTTP/1.1 401 Unauthorized\r\n"
    "WWW-Authenticate: Digest\r\n"
    "    realm=\"http-auth@example.org\",\r\n"
    "    qop=\"auth, auth-int\",\r\n"
    "    algorithm=%s,\r\n"
    "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
    "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n"
    "\r\n";
const char kRfcCnonce[] = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

TEST(DigestHeader, Rfc7616Examples) {
  const std::pair<const char*, const char*> kAlgorithms[] = {
      {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
  };
  for (const auto& stAlg : kAlgorithms) {
    char szChallenge[1024];
    // The challenge spreads its parameters over indented continuation lines, so this also covers
    // folded headers. The algorithm is filled in without quotes, yet the built header quotes it.
    std::snprintf(szChallenge, sizeof szChallenge, kRfcChallenge, stAlg.first);
    std::string strHeader;
    // The password is the first argument and the user name the third. Passing the client nonce
    // fixes the response, so the whole header can be compared, including the order of its fields.
    ASSERT_TRUE(CommonResources::MakeDigestAuthHeader(
        "Circle of Life", szChallenge, "Mufasa", "GET", "/dir/index.html", strHeader, kRfcCnonce));
    EXPECT_EQ(
        strHeader,
        std::string("Authorization: Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
                    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", algorithm=\"") +
            stAlg.first + "\", uri=\"/dir/index.html\", response=\"" + stAlg.second +
            "\", qop=\"auth\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", "
            "nc=00000001, cnonce=\"" +
            kRfcCnonce + "\"");
  }
}

TEST(DigestHeader, ChallengeVariants) {
  std::string strHeader;
  // Without algorithm or qop: MD5, and neither qop, nc nor cnonce.
  ASSERT_TRUE(CommonResources::MakeDigestAuthHeader("pw", "Digest realm=\"r\", nonce=\"n\"", "u",
                                                    "GET", "/f", strHeader));
  // Without qop the response is MD5(HA1:nonce:HA2), where HA1 hashes user:realm:password and HA2
  // hashes method:uri.
  std::string strHa1 = Md5Hex("u:r:pw"), strHa2 = Md5Hex("GET:/f");
  EXPECT_EQ(strHeader,
            "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", algorithm=\"MD5\", "
            "uri=\"/f\", response=\"" +
                Md5Hex(strHa1 + ":n:" + strHa2) + "\"");
  // A lower-case header name and unquoted values must lead to the same response as above, since
  // realm and nonce are unchanged; opaque is echoed after it.
  ASSERT_TRUE(CommonResources::MakeDigestAuthHeader(
      "pw", "www-authenticate: Digest realm=r, nonce=n, opaque=\"o\"\r\n", "u", "GET", "/f",
      strHeader));
  EXPECT_NE(strHeader.find("response=\"" + Md5Hex(strHa1 + ":n:" + strHa2) + "\", opaque=\"o\""),
            std::string::npos);
  EXPECT_EQ(strHeader.find("nc="), std::string::npos);

  // A generated client nonce: 20 hexadecimal characters, different each time.
  auto fnCnonce = [](const std::string& strHeader) {
    // On a mismatch the lambda returns a short message. None of these is 20 characters long, so
    // the size checks below fail and print it.
    const std::string strHead = "algorithm=\"SHA-256\", uri=\"/f\", response=\"";
    const std::string strMid = "\", qop=\"auth\", nc=00000001, cnonce=\"";
    size_t ulAt = strHeader.find(strHead);
    if (ulAt == std::string::npos) return std::string("no algorithm");
    std::string strTail = strHeader.substr(ulAt + strHead.size());
    // The tail must be 64 response digits, the fixed middle, 20 nonce characters and the closing
    // quote, hence the 21. The first character that is not a hexadecimal digit has to be at index
    // 64, the quote that opens strMid.
    if (strTail.size() != 64 + strMid.size() + 21 ||
        strTail.compare(64, strMid.size(), strMid) != 0 || strTail.back() != '"' ||
        strTail.find_first_not_of("0123456789abcdef") != 64)
      return std::string("bad tail");
    std::string strCnonce = strTail.substr(64 + strMid.size(), 20);
    return strCnonce.find_first_not_of("0123456789abcdef") == std::string::npos ? strCnonce
                                                                                : "bad cnonce";
  };
  std::string strFirst, strSecond;
  ASSERT_TRUE(CommonResources::MakeDigestAuthHeader(
      "pw", "Digest realm=\"r\", nonce=\"n\", algorithm=\"SHA-256\", qop=\"auth\"", "u", "GET",
      "/f", strFirst));
  ASSERT_TRUE(CommonResources::MakeDigestAuthHeader(
      "pw", "Digest realm=\"r\", nonce=\"n\", algorithm=\"SHA-256\", qop=\"auth\"", "u", "GET",
      "/f", strSecond));
  std::string strCnonce1 = fnCnonce(strFirst), strCnonce2 = fnCnonce(strSecond);
  EXPECT_EQ(strCnonce1.size(), 20u) << strFirst << " " << strCnonce1;
  EXPECT_EQ(strCnonce2.size(), 20u) << strSecond << " " << strCnonce2;
  EXPECT_NE(strCnonce1, strCnonce2);

  // The first Digest challenge of the reply counts; other schemes are passed over.
  const char kTwo[] =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
      "WWW-Authenticate: Digest realm=\"NVR\", algorithm=SHA-256, nonce=\"s\", qop=\"auth-int\"\r\n"
      "WWW-Authenticate: Digest realm=\"NVR\", algorithm=MD5, nonce=\"m\", qop=\"auth\"\r\n\r\n"
      "body nonce=\"no\"";
  // The first Digest challenge offers only auth-int, so that is the qop expected back, although
  // the later MD5 challenge offers auth. The nonce in the body must not be picked up.
  ASSERT_TRUE(CommonResources::MakeDigestAuthHeader("pw", kTwo, "u", "GET", "/f", strHeader, "c"));
  EXPECT_NE(strHeader.find("nonce=\"s\", algorithm=\"SHA-256\""), std::string::npos) << strHeader;
  EXPECT_NE(strHeader.find("qop=\"auth-int\""), std::string::npos);

  // In order: only another scheme, a challenge that sits in the body after the blank line, a
  // missing nonce, a scheme that merely starts with "Digest", and an empty string.
  const char* kRefused[] = {
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\n\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"",
      "Digest realm=\"r\"",
      "Digestion realm=\"r\", nonce=\"n\"",
      "",
  };
  for (const char* pszChallenge : kRefused) {
    EXPECT_FALSE(
        CommonResources::MakeDigestAuthHeader("pw", pszChallenge, "u", "GET", "/f", strHeader))
        << pszChallenge;
    // strHeader still holds the successful header from above when the loop starts, so the first
    // pass shows that a refusal clears it.
    EXPECT_EQ(strHeader, "");
  }
  // Nothing may end the header line early, and a header never grows past 1024 bytes.
  EXPECT_FALSE(CommonResources::MakeDigestAuthHeader("pw", "Digest realm=\"r\", nonce=\"n\"", "u",
                                                     "GET", "/f\r\nX: y", strHeader));
  // A nonce of 1100 characters cannot fit in 1024 bytes and is refused instead of cut; one of 700
  // leaves room for the other fields.
  EXPECT_FALSE(CommonResources::MakeDigestAuthHeader(
      "pw", "Digest realm=\"r\", nonce=\"" + std::string(1100, 'n') + "\"", "u", "GET", "/f",
      strHeader));
  EXPECT_TRUE(CommonResources::MakeDigestAuthHeader(
      "pw", "Digest realm=\"r\", nonce=\"" + std::string(700, 'n') + "\"", "u", "GET", "/f",
      strHeader));
  EXPECT_LE(strHeader.size(), 1024u);
}

// lighttpd with Digest on two folders: MD5 under /md5/ and SHA-256 under /sha/.
class LighttpdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLog(); }

  void SetUp() override {
    // Skipping returns from SetUp, and the test body does not run. TearDown still does, with m_pid
    // at -1.
    if (access("/usr/sbin/lighttpd", X_OK) != 0) GTEST_SKIP() << "lighttpd is not installed";
    std::filesystem::create_directories(m_oDir / "www/md5");
    std::filesystem::create_directories(m_oDir / "www/sha");
    WriteBytes(m_oDir / "www/md5/f.txt", "md5 body\n");
    WriteBytes(m_oDir / "www/sha/f.txt", "sha body\n");
    // Each htdigest line is user:realm:hash, the hash being that of user:realm:password. Separate
    // realms let one file hold an MD5 entry and a SHA-256 entry for the same user.
    WriteBytes(m_oDir / "htdigest", "user:NVR-MD5:" + Md5Hex("user:NVR-MD5:pw") +
                                        "\nuser:NVR-SHA:" + Sha256Hex("user:NVR-SHA:pw") + "\n");
    int fd;
    m_lPort = Listen(fd);
    WriteBytes(
        m_oDir / "lighttpd.conf",
        "server.document-root = \"" + m_oDir / "www" +
            "\"\n"
            "server.bind = \"127.0.0.1\"\nserver.port = " +
            std::to_string(m_lPort) +
            "\n"
            "server.errorlog = \"" +
            m_oDir / "error.log" +
            "\"\n"
            "server.systemd-socket-activation = \"enable\"\n"
            "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
            "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" +
            m_oDir / "htdigest" +
            "\"\n"
            "auth.require = (\"/md5/\" => (\"method\" => \"digest\", \"realm\" => \"NVR-MD5\", "
            "\"require\" => \"valid-user\", \"algorithm\" => \"MD5\"),\n"
            "  \"/sha/\" => (\"method\" => \"digest\", \"realm\" => \"NVR-SHA\", "
            "\"require\" => \"valid-user\", \"algorithm\" => \"SHA-256\"))\n");
    // lighttpd is handed the socket already listening, as fd 3 (socket activation): a port
    // chosen and let go again could be taken by another program before lighttpd binds it.
    std::string strConf = m_oDir / "lighttpd.conf";
    // With sh -c the argument after the script becomes $0, here the configuration path. $$ is the
    // shell's process id and exec keeps it, so LISTEN_PID names lighttpd itself. -D keeps it in
    // the foreground, so m_pid stays the process to stop.
    const char* apszArgs[] = {"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec /usr/sbin/lighttpd -D -f \"$0\"",
                              strConf.c_str(), nullptr};
    posix_spawn_file_actions_t stActions;
    posix_spawn_file_actions_init(&stActions);
    posix_spawn_file_actions_adddup2(&stActions, fd, 3);
    // Errors come back as the return value. It is kept until the file actions and the descriptor
    // are released, because a failing ASSERT leaves SetUp at once.
    int lSpawned = posix_spawn(&m_pid, apszArgs[0], &stActions, nullptr, const_cast<char**>(apszArgs), environ);
    posix_spawn_file_actions_destroy(&stActions);
    // The child has its own copy. Holding this one open would keep the port listening even after
    // lighttpd had ended.
    close(fd);
    ASSERT_EQ(lSpawned, 0);
    // A successful connect proves nothing here, as the kernel queues connections on the listening
    // socket before lighttpd runs. Only a non-empty reply shows that it is serving. There are at
    // most 100 tries, 50 ms apart.
    for (int i = 0; i < 100 && Exchange(m_lPort, "GET / HTTP/1.0\r\n\r\n").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void TearDown() override {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Reaps the child, so no zombie is left and lighttpd is gone before the next test starts its
      // own.
      waitpid(m_pid, nullptr, 0);
    }
  }

  // The probe, then the request with the header built from the server's challenge.
  std::string Authorised(const std::string& strMethod, const std::string& strUri,
                         const std::string& strPassword, int* plResult) {
    DigestRequest stReq;
    stReq.strServer = "127.0.0.1";
    stReq.lPort = m_lPort;
    stReq.strRequest =
        strMethod + " " + strUri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    stReq.strUser = "user";
    stReq.strPassword = strPassword;
    stReq.strMethod = strMethod;
    stReq.strUri = strUri;
    *plResult = CommonResources::GetFileDigestHeader(1, stReq);
    // An empty reply stands for a failed probe; the caller tells the cases apart by *plResult.
    if (*plResult != 0) return "";
    // strHeader carries no line end, so it is added here. "Connection: close" lets Exchange stop
    // at the end of the reply instead of waiting out its 5 seconds.
    return Exchange(m_lPort, strMethod + " " + strUri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                 stReq.strHeader + "\r\nConnection: close\r\n\r\n");
  }

  TempDir m_oDir{"lighttpd"};
  int m_lPort = 0;
  pid_t m_pid = -1;
};

TEST_F(LighttpdTest, RealChallengesAuthoriseBothAlgorithms) {
  int lResult = -1;
  std::string strReply = Authorised("GET", "/md5/f.txt", "pw", &lResult);
  ASSERT_EQ(lResult, 0) << Log();
  EXPECT_EQ(strReply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << strReply;
  EXPECT_NE(strReply.find("md5 body"), std::string::npos);

  strReply = Authorised("GET", "/sha/f.txt", "pw", &lResult);
  ASSERT_EQ(lResult, 0);
  EXPECT_EQ(strReply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << strReply;
  EXPECT_NE(strReply.find("sha body"), std::string::npos);

  // The header is computed without knowing whether the password is right, so the call still
  // succeeds; the server is what rejects it, with a second 401.
  strReply = Authorised("GET", "/sha/f.txt", "wrong", &lResult);
  ASSERT_EQ(lResult, 0);
  EXPECT_EQ(strReply.rfind("HTTP/1.1 401", 0), 0u) << strReply;
}

TEST_F(LighttpdTest, PathsWithoutAChallengeAreRefused) {
  int lResult = -1;
  // This path lies outside both protected folders, so the server answers without a challenge and
  // the probe returns 1.
  Authorised("GET", "/open.txt", "pw", &lResult);
  EXPECT_EQ(lResult, 1);
  EXPECT_NE(Log().find("[CommonResources::GetFileDigestHeader-"), std::string::npos);
  EXPECT_NE(Log().find("Not Digest Authorization!\n"), std::string::npos);
}

// A server that answers every connection with the given bytes and then keeps it open.
class CannedServer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect before
  // the thread reaches accept. The lambda copies the reply but uses m_fdListen through this, so
  // the object must outlive the thread.
  explicit CannedServer(std::string strReply, bool bCloseAfter = false) {
    m_lPort = Listen(m_fdListen);
    m_oThread = std::thread([this, strReply, bCloseAfter] {
      // One connection is served, then the thread ends; each case needs its own server.
      int fd = accept(m_fdListen, nullptr, nullptr);
      if (fd < 0) return;
      char szBuf[2048];
      // The request is read and dropped. Closing a socket with unread data can reset the
      // connection and lose the reply on its way to the client.
      recv(fd, szBuf, sizeof szBuf, 0);
      plat::SendAll(fd, strReply.data(), strReply.size());
      // Returns as soon as the client closes its end or sends more, and after 20 seconds at the
      // latest.
      if (!bCloseAfter) plat::WaitReadable(fd, 20000);
      close(fd);
    });
  }
  ~CannedServer() {
    // Wakes the thread if it still waits in accept because no client came. The descriptor is
    // closed only after the join, so the thread cannot touch a number that has been reused.
    shutdown(m_fdListen, SHUT_RDWR);
    m_oThread.join();
    close(m_fdListen);
  }
  int Port() const { return m_lPort; }

 private:
  int m_fdListen = -1;
  int m_lPort = 0;
  std::thread m_oThread;
};

// Runs one probe with fixed credentials and returns its result, 0 on success; the header is copied
// out only if asked for.
int Fetch(int lPort, std::string* pstrHeader = nullptr) {
  DigestRequest stReq;
  stReq.strServer = "127.0.0.1";
  stReq.lPort = lPort;
  stReq.strRequest = "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  stReq.strUser = "u";
  stReq.strPassword = "p";
  stReq.strMethod = "GET";
  stReq.strUri = "/f";
  int lResult = CommonResources::GetFileDigestHeader(1, stReq);
  if (pstrHeader) *pstrHeader = stReq.strHeader;
  return lResult;
}

TEST(DigestFetch, ReadingStopsAtTheEndOfTheHeaders) {
  // Needed here because this test does not use the fixture that calls it.
  InitLog();
  struct Case {
    const char* pszName;
    std::string strReply;
    bool bCloseAfter;
    int lResult;
    const char* pszLog;
  } kCases[] = {
      {"kept-alive empty body",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", "
       "nonce=\"n\"\r\nContent-Length: 0\r\n\r\n",
       false, 0, nullptr},
      {"lower-case names, endless chunked body",
       "HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Digest realm=\"r\", "
       "nonce=\"n\"\r\ntransfer-encoding: chunked\r\n\r\n400\r\nabc",
       false, 0, nullptr},
      {"no challenge", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 1,
       "Not Digest Authorization!\n"},
      {"closed inside the headers", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Dig", true, 1,
       "Error Response Text.\n"},
      {"headers past the buffer",
       "HTTP/1.1 401 Unauthorized\r\nX-Pad: " + std::string(3000, 'x') + "\r\n\r\n", true, 1,
       "Error Response Text.\n"},
  };
  for (const Case& c : kCases) {
    CannedServer oServer(c.strReply, c.bCloseAfter);
    auto tStart = std::chrono::steady_clock::now();
    std::string strHeader;
    EXPECT_EQ(Fetch(oServer.Port(), &strHeader), c.lResult) << c.pszName;
    // A server that stays open would hold the connection for 20 seconds, so a reader waiting for
    // the body or for the close would miss this limit. Reading has to stop at the blank line.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5)) << c.pszName;
    if (c.lResult == 0) {
      EXPECT_EQ(
          strHeader.rfind("Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\"", 0), 0u);
    }
    // A null pszLog means that no message is expected, and the log is not checked.
    if (c.pszLog) {
      EXPECT_NE(Log().find(c.pszLog), std::string::npos) << c.pszName;
    }
  }
  int fd;
  // Listening and closing again yields a port that was just free, so the connection is refused and
  // the connect failure is logged.
  int lClosedPort = Listen(fd);
  close(fd);
  EXPECT_EQ(Fetch(lClosedPort), 1);
  EXPECT_NE(Log().find("Connect Socket Fail, IP Ver: 1.\n"), std::string::npos);
}

}  // namespace
