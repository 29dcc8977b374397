// File upload and download against lighttpd (Digest MD5 and SHA-256, a CGI that keeps what it
// was sent, a flushing CGI for bodies of no stated length) on 127.0.0.1 and ::1, and a small
// server of the test that sends its reply head one byte per segment; the HTTP pieces alone.
#include "windows/file_trans.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <future>

#include "../peers/bundle_pusher.h"
#include "../peers/x11_fake_browser.h"
#include "../shell_output.h"
#include "../test_ports.h"
#include "base/log.h"
#include "corvex_fixture.h"
#include "test_util.h"
#include "windows/player_dlg.h"

using corvex_test::ReadBytes;
using corvex_test::TempDir;
using corvex_test::WriteBytes;

namespace {

// The hex digest of a text, by the openssl command.
std::string Hex(const char* pszAlg, const std::string& s) {
  // The text stands in single quotes in a shell command, so it must hold no single quote itself.
  // With -r openssl prints the digest first, then a space and the input's name, and the cut at the
  // first space leaves the digest alone.
  std::string cmd = "printf %s '" + s + "' | openssl dgst -" + pszAlg + " -r";
  std::string out = ShellOutput(cmd);
  return out.substr(0, out.find(' '));
}

// The same size and seed give the same bytes, so a test can build the expected content again
// instead of keeping it. The i >> 8 term keeps neighbouring 256-byte blocks apart: with seed 1,
// byte 0 is 7 and byte 256 is 8, where without the term both would be 7 and a lost block could go
// unseen.
std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return s;
}

// lighttpd on a free loopback port of 127.0.0.1 and ::1, with Digest under /md5/ and /sha/
// (users "m" and "s", password "pw"), CGIs under /cgi/ and files under /files/.
class Lighttpd {
 public:
  // One port number has to serve both address families, so a candidate is kept only when it can
  // also be bound on ::1. After 20 failed tries m_usPort stays 0 and Up() returns false. All the
  // files are written before the server starts, since it reads its configuration once at the
  // start.
  explicit Lighttpd(bool bKeepAlive) {
    for (int tries = 0; tries < 20 && !m_usPort; ++tries) {
      uint16_t p = zqtest::FreeLoopbackPort(SOCK_STREAM);
      int fd = socket(AF_INET6, SOCK_STREAM, 0);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(p);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) m_usPort = p;
      close(fd);
    }
    std::string www = m_oDir / "www";
    // mkdir makes one level at a time, so the order matters: "" makes www itself, and /md5 comes
    // before /md5/files.
    for (const char* d : {"", "/md5", "/sha", "/cgi", "/files", "/md5/files"}) mkdir((www + d).c_str(), 0755);
    // An htdigest line is user:realm:hash, the hash taken over "user:realm:password". The realm
    // "rec" must be the same here and in auth.require below, or no password matches. Each user has
    // a hash of one algorithm only, so "m" belongs to /md5/ and "s" to /sha/.
    WriteBytes(m_oDir / "users", "m:rec:" + Hex("md5", "m:rec:pw") + "\ns:rec:" + Hex("sha256", "s:rec:pw") + "\n");
    // The upload CGI keeps the body and what lighttpd was told, and answers the status code
    // asked for in the query.
    std::string keep = m_oDir.Path();
    // The query goes into the JSON without quotes and so must be a number: "?5" gives
    // {"StatusCode":5,"Msg":"ok"}, and no query gives 0. The HTTP status is 200 either way. The
    // copies of this script share the files body and type, so these hold the latest upload only.
    const std::string cgi =
        "import os, sys\n"
        "n = int(os.environ.get('CONTENT_LENGTH') or 0)\n"
        "body = sys.stdin.buffer.read(n)\n"
        "open('" + keep + "/body', 'wb').write(body)\n"
        "open('" + keep + "/type', 'w').write(os.environ.get('CONTENT_TYPE', ''))\n"
        "code = os.environ.get('QUERY_STRING') or '0'\n"
        "sys.stdout.write('Content-Type: application/json\\r\\n\\r\\n{\"StatusCode\":' + code + ',\"Msg\":\"ok\"}')\n";
    WriteBytes(www + "/cgi/upload.cgi", cgi);
    WriteBytes(www + "/md5/upload.cgi", cgi);
    WriteBytes(www + "/sha/upload.cgi", cgi);
    // The flushing CGI sends the served file in pieces, with no length: chunked on a kept
    // connection, until the close on another.
    WriteBytes(www + "/cgi/stream.cgi",
               "import sys\n"
               "data = open('" + www + "/files/big.bin', 'rb').read()\n"
               "sys.stdout.write('Content-Type: application/octet-stream\\r\\n\\r\\n')\n"
               "sys.stdout.flush()\n"
               "for i in range(0, len(data), 7000):\n"
               "    sys.stdout.buffer.write(data[i:i + 7000])\n"
               "    sys.stdout.flush()\n");
    std::string port = std::to_string(m_usPort);
    // stream-response-body lets lighttpd pass on a CGI's output as it comes; if it gathered the
    // whole reply first, it could state a length, and the chunked and until-close cases would test
    // nothing new. With max-keep-alive-requests at 0 each connection closes after its reply.
    WriteBytes(m_oDir / "lighttpd.conf",
               "server.document-root = \"" + www + "\"\n"
               "server.bind = \"127.0.0.1\"\n"
               "server.port = " + port + "\n"
               "$SERVER[\"socket\"] == \"[::1]:" + port + "\" { }\n"
               "server.errorlog = \"" + m_oDir.Path() + "/error.log\"\n"
               "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
               "server.stream-response-body = 2\n" +
               (bKeepAlive ? "" : "server.max-keep-alive-requests = 0\n") +
               "cgi.assign = (\".cgi\" => \"/usr/bin/python3\")\n"
               "auth.backend = \"htdigest\"\n"
               "auth.backend.htdigest.userfile = \"" + m_oDir.Path() + "/users\"\n"
               "auth.require = (\"/md5/\" => (\"method\" => \"digest\", \"realm\" => \"rec\", \"require\" => \"valid-user\", \"algorithm\" => \"MD5\"),\n"
               "                \"/sha/\" => (\"method\" => \"digest\", \"realm\" => \"rec\", \"require\" => \"valid-user\", \"algorithm\" => \"SHA-256\"))\n");
    // -D keeps lighttpd in the foreground, so the child held here is the server itself and not a
    // parent that has already left.
    m_pServer = std::make_unique<x11test::Child>(std::vector<std::string>{"lighttpd", "-D", "-f", m_oDir / "lighttpd.conf"});
  }
  bool Up() const { return m_usPort && corvex_test::WaitPortOpen(m_usPort, 5000); }
  int32_t Port() const { return m_usPort; }
  std::string Www(const std::string& s) const { return m_oDir / ("www/" + s); }
  std::string Kept(const std::string& s) const { return ReadBytes(m_oDir / s); }

 private:
  TempDir m_oDir{"lighttpd"};
  uint16_t m_usPort = 0;
  // Declared after m_oDir and so destroyed before it: the server goes first, then the folder it
  // serves from.
  std::unique_ptr<x11test::Child> m_pServer;
};

class FileTrans : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvex_test::UseTempHome();
    InitLog();
  }
  // The dialog is made before the check of the server because googletest runs TearDown even when
  // an ASSERT in SetUp fails, and TearDown uses m_pDlg.
  void SetUp() override {
    m_pDlg = corvex_test::NewDlg(m_oSink, "00000000000000bb");
    ASSERT_TRUE(m_oHttp.Up());
  }
  // DownloadsEqualTheServedFile has already called Destroy when it gets here, so a second call
  // must do no harm.
  void TearDown() override { m_pDlg->Destroy(); }
  // With lThr 0 the return value is the outcome of the transfer. With 1 it only says that the
  // transfer was started, and the outcome comes as an event.
  int32_t Up(int32_t lAuth, const std::string& ip, const std::string& user, const std::string& url,
             const std::string& path, int32_t lThr = 0) {
    return m_pDlg->SetUploadFile(lThr, lAuth, m_oHttp.Port(), ip, user, "pw", url, path);
  }
  // An lPort of 0 means the fixture's own server. SetDownloadFile takes the port before the
  // authentication, SetUploadFile the other way round; both are int32_t, so the compiler won't
  // notice a swap.
  int32_t Down(int32_t lType, int32_t lAuth, const std::string& ip, const std::string& user, const std::string& pw,
               const std::string& url, const std::string& path, int32_t lThr = 0, int32_t lPort = 0) {
    return m_pDlg->SetDownloadFile(lThr, lType, lPort ? lPort : m_oHttp.Port(), lAuth, ip, user, pw, url, path);
  }

  Lighttpd m_oHttp{true};
  TempDir m_oDir{"trans"};
  corvex_test::TestSink m_oSink;
  std::shared_ptr<CPlayerDlg> m_pDlg;
};

TEST(HttpPieces, HeadsAndChunks) {
  // A length of -1 means that none applies: chunked coding wins over a Content-Length of 5 beside
  // it, and X-Content-Length doesn't count as Content-Length. 3000000000 doesn't fit in a signed
  // 32-bit integer, so the length has to be kept in 64 bits.
  struct Head {
    const char* text;
    bool ok;
    int32_t status;
    int64_t length;
    bool chunked;
  } heads[] = {
      {"HTTP/1.1 200 OK\r\ncontent-LENGTH:  3000000000 \r\n\r\n", true, 200, 3000000000LL, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 5\r\n\r\n", true, 200, -1, true},
      {"HTTP/1.0 404 Not Found\r\n\r\n", true, 404, -1, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 200, -1, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", false, 200, -1, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false, 200, -1, false},
      {"ICY 200 OK\r\n\r\n", false, 0, -1, false},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 5\r\n\r\n", true, 200, -1, false},
  };
  for (const auto& h : heads) {
    SCOPED_TRACE(h.text);
    HttpHead st;
    EXPECT_EQ(ParseHttpHead(h.text, st), h.ok);
    // For a refused head only the return value is a promise; the other columns of those rows are
    // not compared.
    if (!h.ok) continue;
    EXPECT_EQ(st.lStatus, h.status);
    EXPECT_EQ(st.llContentLength, h.length);
    EXPECT_EQ(st.bChunked, h.chunked);
  }
  // ok and done are separate: input that stops between chunks is valid but not done. out is
  // compared for bad input too, as data decoded before the error stays in it: "3\r\nabcd\r\n"
  // gives "abc", then fails on the "d" where the CRLF should be.
  struct Chunks {
    const char* name;
    std::string in;
    bool ok, done;
    std::string out;
  } chunks[] = {
      {"two chunks", "5\r\nhello\r\n1;ext=1\r\n!\r\n0\r\n\r\n", true, true, "hello!"},
      {"trailer", "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", true, true, "abc"},
      {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", true, true, "0123456789"},
      {"not yet done", "3\r\nabc\r\n", true, false, "abc"},
      {"bad size", "zz\r\n", false, false, ""},
      {"missing CRLF after data", "3\r\nabcd\r\n", false, false, "abc"},
      {"absurd size", "ffffffffffffffffff\r\n", false, false, ""},
  };
  for (const auto& c : chunks) {
    SCOPED_TRACE(c.name);
    // Fed whole and byte by byte, the same.
    for (bool bytewise : {false, true}) {
      ChunkedDecoder d;
      std::string out;
      bool ok = true;
      if (bytewise) {
        // The && stops feeding after the first failure, so the decoder is never asked to go on
        // from a broken state.
        for (char ch : c.in) ok = ok && d.Feed(&ch, 1, out);
      } else {
        ok = d.Feed(c.in.data(), c.in.size(), out);
      }
      EXPECT_EQ(ok, c.ok);
      EXPECT_EQ(d.Done(), c.done);
      EXPECT_EQ(out, c.out);
    }
  }
  // The multipart body of a 1,000-byte a.tgz with the 41-character boundary: 1,208 bytes.
  std::string b = "---------------------------" + std::string(14, 'x');
  // 27 dashes and 14 letters make the 41 characters. The head and tail together take 1208 - 1000 =
  // 208 bytes, a number that holds only for this boundary length and a file name as long as
  // "a.tgz".
  EXPECT_EQ(UploadPartHead(b, "a.tgz").size() + 1000 + UploadPartTail(b).size(), 1208u);
}

TEST_F(FileTrans, UploadsReachTheServerWhole) {
  // The size and the name a.tgz are those of the 1,208-byte sum in HttpPieces; changing either
  // changes the body size checked below.
  const std::string file = Bytes(1000, 1);
  WriteBytes(m_oDir / "a.tgz", file);
  struct Case {
    const char* name;
    int32_t auth;
    std::string ip, user, url;
    int32_t code;
  } cases[] = {
      {"plain", 0, "127.0.0.1", "", "/cgi/upload.cgi", 0},
      {"Digest MD5", 2, "127.0.0.1", "m", "/md5/upload.cgi", 0},
      {"Digest SHA-256 over IPv6", 2, "::1", "s", "/sha/upload.cgi?0", 0},
      {"refused by the recorder", 0, "::1", "", "/cgi/upload.cgi?5", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((m_oDir.Path() + "/body").c_str());
    // A StatusCode other than 0 in the reply becomes the return value, although the HTTP status is
    // 200: "?5" returns 5.
    ASSERT_EQ(Up(c.auth, c.ip, c.user, c.url, m_oDir / "a.tgz"), c.code);
    // The form part's bytes are the file's, and the body is as long as the head said (lighttpd
    // hands the CGI exactly Content-Length bytes).
    std::string body = m_oHttp.Kept("body"), type = m_oHttp.Kept("type");
    // The boundary is read back from the Content-Type the server received, 9 being the length of
    // "boundary=". The expected body is then rebuilt from it, so the test needn't know the
    // boundary beforehand.
    std::string boundary = type.substr(type.find("boundary=") + 9);
    EXPECT_EQ(boundary.size(), 41u);
    EXPECT_EQ(body.size(), 1208u);
    EXPECT_EQ(body, UploadPartHead(boundary, "a.tgz") + file + UploadPartTail(boundary));
  }
  // Threaded: the outcome comes as event 12, with the reply.
  ASSERT_EQ(Up(0, "127.0.0.1", "", "/cgi/upload.cgi?5", m_oDir / "a.tgz", 1), 0);
  // The call itself returned 0 for a transfer that was started; the 5 from the reply shows up only
  // here.
  ASSERT_TRUE(m_oSink.WaitFor(PAGE_MSG_UPLOAD_DONE, {5}));
  EXPECT_NE(m_oSink.Events().back().strText.find("/cgi/upload.cgi?5|HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(m_oSink.Events().back().strText.find("{\"StatusCode\":5,"), std::string::npos);
  // Bad parameters and failures.
  EXPECT_EQ(Up(1 + 2, "127.0.0.1", "", "/cgi/upload.cgi", m_oDir / "a.tgz"), 2);  // unknown authentication
  // 7 is no valid thread mode. Bad parameters return 2, while a file that can't be read or a
  // failed transfer returns 1.
  EXPECT_EQ(m_pDlg->SetUploadFile(7, 0, m_oHttp.Port(), "127.0.0.1", "", "", "/cgi/upload.cgi", m_oDir / "a.tgz"), 2);
  EXPECT_EQ(Up(0, "127.0.0.1", "", "/cgi/upload.cgi", m_oDir / "none.tgz"), 1);
  EXPECT_EQ(Up(0, "127.0.0.1", "", "/cgi/upload.cgi", "nofolder"), 1);
  // The name looks like an archive's, so only a check of what the path is, or a failed read, can
  // turn it down; on Linux a folder can be opened for reading.
  mkdir((m_oDir / "d.tgz").c_str(), 0700);
  EXPECT_EQ(Up(0, "127.0.0.1", "", "/cgi/upload.cgi", m_oDir / "d.tgz"), 1);  // a folder is no file
  // The same upload with the right password, so that the 1 on the next line can come only from the
  // wrong one.
  EXPECT_EQ(Up(2, "127.0.0.1", "m", "/md5/upload.cgi", m_oDir / "a.tgz") , 0);
  EXPECT_EQ(m_pDlg->SetUploadFile(0, 2, m_oHttp.Port(), "127.0.0.1", "m", "wrong", "/md5/upload.cgi", m_oDir / "a.tgz"), 1);
}

TEST_F(FileTrans, DownloadsEqualTheServedFile) {
  // stream.cgi sends this in 43 pieces: 42 of 7,000 bytes and a last one of 6,000.
  const std::string big = Bytes(300000, 2);
  WriteBytes(m_oHttp.Www("files/big.bin"), big);
  WriteBytes(m_oHttp.Www("md5/files/small.bin"), Bytes(5000, 3));
  // Without keep-alive the same stream.cgi ends its body by closing instead of by chunks. This
  // server has a folder of its own, so big.bin is written there as well.
  Lighttpd closing(false);
  ASSERT_TRUE(closing.Up());
  WriteBytes(closing.Www("files/big.bin"), big);
  // Type 0 needs a stated length or chunks. Type 2 also takes a body that ends with the
  // connection, and still copes with chunks or a length. Port 0 stands for the fixture's server.
  struct Case {
    const char* name;
    int32_t type, auth;
    std::string ip, user, url;
    int32_t port;
    std::string expect;
  } cases[] = {
      {"by length", 0, 0, "127.0.0.1", "", "/files/big.bin", 0, big},
      {"by length, Digest MD5, IPv6", 0, 2, "::1", "m", "/md5/files/small.bin", 0, Bytes(5000, 3)},
      {"chunked", 0, 0, "127.0.0.1", "", "/cgi/stream.cgi", 0, big},
      {"chunked, until close type", 2, 0, "127.0.0.1", "", "/cgi/stream.cgi", 0, big},
      {"until close", 2, 0, "127.0.0.1", "", "/cgi/stream.cgi", closing.Port(), big},
      {"until close, a static file", 2, 0, "::1", "", "/files/big.bin", closing.Port(), big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = m_oDir / "sub/dir/out.bin";  // folders are made
    // Several cases expect the same bytes, so a file left by the case before would hide a download
    // that wrote nothing.
    std::remove(out.c_str());
    ASSERT_EQ(Down(c.type, c.auth, c.ip, c.user, "pw", c.url, out, 0, c.port), 0);
    // Compared inside EXPECT_TRUE so that a failure doesn't print 300,000 bytes.
    EXPECT_TRUE(ReadBytes(out) == c.expect);
    EXPECT_NE(access((out + ".temp").c_str(), F_OK), 0);
  }
  // Threaded, the chunked reply's head comes with event 11.
  ASSERT_EQ(Down(0, 0, "127.0.0.1", "", "", "/cgi/stream.cgi", m_oDir / "t.bin", 1), 0);
  ASSERT_TRUE(m_oSink.WaitFor(PAGE_MSG_DOWNLOAD_DONE, {0}));
  EXPECT_NE(m_oSink.Events().back().strText.find("chunked"), std::string::npos);
  // Teardown waits for the transfers that run: their events are out when it returns.
  m_oSink.Clear();
  // Nothing waits for these three before Destroy, so only Destroy itself can account for three
  // events and a whole t2. The sink was cleared first, to keep the earlier download's event out of
  // the count.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(Down(0, 0, "127.0.0.1", "", "", "/cgi/stream.cgi", m_oDir / ("t" + std::to_string(i)), 1), 0);
  m_pDlg->Destroy();
  EXPECT_EQ(m_oSink.Events().size(), 3u);
  EXPECT_TRUE(ReadBytes(m_oDir / "t2") == big);
}

TEST_F(FileTrans, FailedDownloadsKeepTheFileThere) {
  const std::string out = m_oDir / "kept.bin";
  // "old" shows whether a failed download touched its target; each case below must leave it as it
  // is.
  WriteBytes(out, "old");
  // The wrong-password case names a missing file under /md5/, but authentication is settled before
  // the file is looked up. The "no Digest challenge" case uses /files/, which asks for no login.
  // The long URL has 2,047 characters with its slash.
  struct Case {
    const char* name;
    int32_t type, auth;
    std::string user, pw, url;
    int32_t code;
  } cases[] = {
      {"not found", 0, 0, "", "", "/files/none.bin", 1},
      {"wrong password", 0, 2, "m", "wrong", "/md5/files/none.bin", 1},
      {"no Digest challenge", 0, 2, "m", "pw", "/files/none.bin", 1},
      {"a bundle not found", 1, 0, "", "", "/files/none.bin", 1},
      {"unknown authentication", 0, 1, "", "", "/files/none.bin", 2},
      {"URL too long", 0, 0, "", "", "/" + std::string(2046, 'u'), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Down(c.type, c.auth, "127.0.0.1", c.user, c.pw, c.url, out), c.code);
    EXPECT_EQ(ReadBytes(out), "old");
    EXPECT_NE(access((out + ".temp").c_str(), F_OK), 0);
  }
  // A path of 221 characters is refused with a code of its own, unlike the 1 for a URL that is too
  // long.
  EXPECT_EQ(Down(0, 0, "127.0.0.1", "", "", "/files/x", "/" + std::string(220, 'p')), 686);
  EXPECT_EQ(Down(0, 0, "127.0.0.1", "", "", "/files/x", out, 3), 2);
  // Threaded: a wrong password comes as event 11 with 1, its 401 reply and the URL.
  ASSERT_EQ(Down(0, 2, "127.0.0.1", "m", "wrong", "/md5/files/x", out, 1), 0);
  ASSERT_TRUE(m_oSink.WaitFor(PAGE_MSG_DOWNLOAD_DONE, {1}));
  // rfind from position 0 finds a match only at the start, so this checks a prefix: the URL, a
  // bar, then the reply head.
  EXPECT_EQ(m_oSink.Events().back().strText.rfind("/md5/files/x|HTTP/1.1 401", 0), 0u);
  // A URL of 300 bytes: the event's URL is empty.
  m_oSink.Clear();
  ASSERT_EQ(Down(0, 0, "127.0.0.1", "", "", "/" + std::string(299, 'u'), out, 1), 0);
  // The 404 in the event shows that the long URL was still sent in full; only the event text
  // leaves it out. Without the Clear above, this wait would be met by the wrong-password event,
  // which also carries 1.
  ASSERT_TRUE(m_oSink.WaitFor(PAGE_MSG_DOWNLOAD_DONE, {1}));
  EXPECT_EQ(m_oSink.Events().back().strText.rfind("|HTTP/1.1 404", 0), 0u);
}

TEST_F(FileTrans, BundleDownloadsSavedAsFiles) {
  // A picture, a transport-stream item and another picture; the XML is the recorder's.
  const std::vector<std::string> items = {"\xFF\xD8jpeg-0" + Bytes(3000, 4), "\x47ts-1" + Bytes(188, 5), "\xFF\xD8jpeg-2"};
  const std::string xml = "<Pictures><Count>3</Count></Pictures>";
  WriteBytes(m_oHttp.Www("files/three.bundle"), BundlePusher::Bundle(xml, items));
  WriteBytes(m_oHttp.Www("md5/files/three.bundle"), BundlePusher::Bundle(xml, items));
  WriteBytes(m_oHttp.Www("files/none.bundle"), BundlePusher::Bundle("<None/>", {}));
  WriteBytes(m_oHttp.Www("files/junk.bundle"), Bytes(500, 6));
  const std::string stem = m_oDir / "pics/day/x";  // folders are made
  // The first item takes the path as given, and item i after it gets "_i" before the extension.
  // The second item begins with 0x47 and is saved as .ts although the path asked for .jpg.
  const std::vector<std::string> saved = {stem + ".jpg", stem + "_1.ts", stem + "_2.jpg"};
  const std::string paths = saved[0] + ";" + saved[1] + ";" + saved[2];
  struct Case {
    const char* name;
    int32_t auth, thr;
    std::string ip, user, url;
  } cases[] = {
      {"plain", 0, 0, "127.0.0.1", "", "/files/three.bundle"},
      {"threaded, Digest MD5 over IPv6", 2, 1, "::1", "m", "/md5/files/three.bundle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_oSink.Clear();
    // The second case must save the files itself and not pass on those of the first.
    for (const auto& f : saved) std::remove(f.c_str());
    ASSERT_EQ(Down(1, c.auth, c.ip, c.user, "pw", c.url, stem + ".jpg", c.thr), 0);
    // The 3 counts the items in the bundle, not the files saved: it is still 3 in the last part of
    // this test, where one item fails.
    ASSERT_TRUE(m_oSink.WaitFor(PAGE_MSG_DLG_BUNDLE_SAVED, {-1, 3}));
    if (c.thr) {
      EXPECT_TRUE(m_oSink.WaitFor(PAGE_MSG_DOWNLOAD_DONE, {0}));
    }
    for (size_t i = 0; i < items.size(); ++i) EXPECT_TRUE(ReadBytes(saved[i]) == items[i]) << saved[i];
    // The text is looked up by event type because in the threaded case the saved event is not the
    // only one.
    for (const auto& ev : m_oSink.Events()) {
      if (ev.lType == PAGE_MSG_DLG_BUNDLE_SAVED) {
        EXPECT_EQ(ev.strText, xml + "|" + paths);
      }
    }
  }
  // A bundle of no pictures: the event at once, with nothing saved.
  m_oSink.Clear();
  ASSERT_EQ(Down(1, 0, "127.0.0.1", "", "", "/files/none.bundle", m_oDir / "n.jpg"), 0);
  ASSERT_TRUE(m_oSink.WaitFor(PAGE_MSG_DLG_BUNDLE_SAVED, {-1, 0}));
  // The bar stays even when the list of paths after it is empty.
  EXPECT_EQ(m_oSink.Events().back().strText, "<None/>|");
  EXPECT_NE(access((m_oDir / "n.jpg").c_str(), F_OK), 0);
  // Refused: no bundle, or a path whose only dot is in a folder's name.
  struct Bad {
    // In "d.ir/x" the last dot comes before the last slash, so the name x has no extension to put
    // "_1" in front of. The folder d.ir must not appear either, which means that the path is
    // refused before any folder is made.
    const char* name;
    std::string url, path;
  } bad[] = {
      {"not a bundle", "/files/junk.bundle", m_oDir / "j.jpg"},
      {"no extension in the name", "/files/three.bundle", m_oDir / "d.ir/x"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    m_oSink.Clear();
    EXPECT_EQ(Down(1, 0, "127.0.0.1", "", "", b.url, b.path), 1);
    EXPECT_TRUE(m_oSink.Events().empty());
    EXPECT_NE(access((m_oDir / "j.jpg").c_str(), F_OK), 0);
    EXPECT_NE(access((m_oDir / "d.ir").c_str(), F_OK), 0);
  }
  // An item that cannot be written (its name leads to a full device) is removed and not
  // listed, and the items after it are still saved; the download reports the failure.
  m_oSink.Clear();
  const std::string full = m_oDir / "f.jpg";
  // /dev/full can be opened, but each write to it fails with "no space left", so the first item
  // fails while writing and not while opening.
  ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
  ASSERT_EQ(Down(1, 0, "127.0.0.1", "", "", "/files/three.bundle", full, 1), 0);
  ASSERT_TRUE(m_oSink.WaitFor(PAGE_MSG_DOWNLOAD_DONE, {1}));
  ASSERT_TRUE(m_oSink.WaitFor(PAGE_MSG_DLG_BUNDLE_SAVED, {-1, 3}));
  // access follows links and /dev/full exists, so a failure here means that the link itself was
  // removed.
  EXPECT_NE(access(full.c_str(), F_OK), 0);
  // The / binds tighter than the +, so the semicolon inside "f_1.ts;" ends up between the two
  // paths. The saved event is at the front because it is sent before the one for the finished
  // download.
  EXPECT_EQ(m_oSink.Events().front().strText, xml + "|" + m_oDir / "f_1.ts;" + m_oDir / "f_2.jpg");
  EXPECT_TRUE(ReadBytes(m_oDir / "f_2.jpg") == items[2]);
}

// A server of the test: answers one request with the reply, one byte per segment, then closes.
class SplitServer {
 public:
  // The socket listens and the port is known before the thread starts, so a client may connect as
  // soon as the constructor returns. The thread works on its own copy of the reply.
  explicit SplitServer(std::string strReply) {
    m_lListen = zqtest::ListenLoopback(4, &m_usPort);
    m_oThread = std::thread([this, strReply] {
      int fd = accept(m_lListen, nullptr, nullptr);
      if (fd < 0) return;
      int on = 1;
      // Without this, Nagle's algorithm would join the single bytes into larger segments while an
      // acknowledgement is outstanding.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::string req;
      // The request is read up to its blank line before the reply goes out; closing a socket with
      // unread input can reset the connection and cost the client the end of the reply.
      char c;
      while (req.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) req += c;
      // A client may hang up early, as on a head that isn't HTTP. MSG_NOSIGNAL makes send fail
      // then, where SIGPIPE would end the whole test process.
      for (char b : strReply) send(fd, &b, 1, MSG_NOSIGNAL);
      close(fd);
    });
  }
  // The shutdown wakes an accept that no client has reached, or join would wait forever. The
  // descriptor is closed only after the join, so its number can't be reused while the thread might
  // still use it.
  ~SplitServer() {
    shutdown(m_lListen, SHUT_RDWR);
    m_oThread.join();
    close(m_lListen);
  }
  int32_t Port() const { return m_usPort; }

 private:
  int m_lListen = -1;
  uint16_t m_usPort = 0;
  std::thread m_oThread;
};

TEST_F(FileTrans, HeadsSplitBytewiseAndCutBodies) {
  const std::string out = m_oDir / "split.bin";
  // "until close" and "no length for a length type" send the same reply: type 2 takes the end of
  // the connection as the end of the body, type 0 fails. "cut short" promises 9 bytes and sends 5.
  // A case with code 1 must leave "old" in place.
  struct Case {
    const char* name;
    int32_t type;
    std::string reply;
    int32_t code;
    std::string file;
  } cases[] = {
      {"length", 0, "HTTP/1.1 200 OK\r\nCONTENT-length: 5\r\n\r\nhello", 0, "hello"},
      {"chunked", 0, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n", 0, "hello"},
      {"until close", 2, "HTTP/1.1 200 OK\r\n\r\nhello", 0, "hello"},
      {"cut short", 0, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", 1, "old"},
      {"chunks cut short", 2, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhello", 1, "old"},
      {"no length for a length type", 0, "HTTP/1.1 200 OK\r\n\r\nhello", 1, "old"},
      {"no blank line", 0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", 1, "old"},
      {"not HTTP", 0, "SIP/2.0 200 OK\r\n\r\n", 1, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since a successful one leaves "hello" there.
    WriteBytes(out, "old");
    // A server answers a single request, so each case gets its own, which is joined and closed at
    // the end of the pass.
    SplitServer server(c.reply);
    EXPECT_EQ(Down(c.type, 0, "127.0.0.1", "", "", "/x", out, 0, server.Port()), c.code);
    EXPECT_EQ(ReadBytes(out), c.file);
  }
}

}  // namespace
