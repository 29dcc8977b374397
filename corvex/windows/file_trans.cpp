/*
 * Sends a file to an HTTP server as a multipart POST, or fetches one with GET, over a fresh socket
 * for each transfer. SetUploadFile and SetDownloadFile pack their arguments into a TransFileParam
 * and run it in the caller or on a thread of its own. Both ways lead to Transfer, which checks the
 * parameters, connects, hands the socket to UploadOver or DownloadOver and closes it afterwards.
 * Replies pass through ReadHead, ParseHttpHead and ReadBody, while strResponse collects text of
 * the reply. Only the threaded way posts that text and the result to the window as an event. The
 * list of running threads is shared and guarded by m_oTransLock.
 */
#include "windows/file_trans.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "base/charset.h"
#include "base/common_resources.h"
#include "base/digest_auth.h"
#include "base/log.h"
#include "base/net_util.h"
#include "platform/net.h"
#include "platform/thread.h"
#include "windows/player_dlg.h"

namespace {

// The limit of a single wait, not of a transfer: each ReadSome starts it anew, so a body that
// keeps trickling in may take far longer in total.
constexpr int kReadWaitMs = 30000;
constexpr size_t kMaxHead = 64 * 1024;      // a reply head longer than this is refused
constexpr size_t kMaxResponse = 64 * 1024;  // text kept of a reply for the event
// Compared with the length after conversion to wide characters, and only for downloads; 2046
// characters pass, 2047 are refused.
constexpr size_t kMaxUrlChars = 2047;
constexpr size_t kFileChunk = 2048;
// Both event limits leave room for a closing zero: PostTransfer copies a URL of at most 255 bytes
// and a message of at most 1023.
constexpr size_t kMaxEventUrl = 256;
constexpr size_t kMaxEventMsg = 1024;
// Counted in bytes of the final path, before DownloadOver appends ".temp"; 220 bytes are still
// accepted.
constexpr size_t kMaxDownloadPath = 220;

// The cast matters because tolower is undefined for negative char values. The length stays the
// same, and HttpHeaderValue depends on that to use positions in the lowered text on the original.
std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// A whole decimal number of 64 bits, nothing else but blanks around it.
bool ParseLength(const std::string& strText, int64_t& llValue) {
  const char* p = strText.c_str();
  char* pEnd = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  long long v = std::strtoll(p, &pEnd, 10);
  // An empty text stops here because strtoll consumed nothing. "12 " gives 12, while "-1" and,
  // further down, "12a" are refused; llValue is left untouched on each refusal.
  if (pEnd == p || errno == ERANGE || v < 0) return false;
  while (*pEnd == ' ' || *pEnd == '\t') ++pEnd;
  if (*pEnd) return false;
  llValue = v;
  return true;
}

// One read of at most n bytes after waiting up to 30 s: the bytes, 0 when the server closed
// (or reset), -1 on an error or a wait that ran out (logged).
ssize_t ReadSome(int fd, char* p, size_t n) {
  int r = plat::WaitReadable(fd, kReadWaitMs);
  if (r <= 0) {
    WRITE_LOG("Recv Fail, Select Error[%d]. \n", r == 0 ? ETIMEDOUT : errno);
    return -1;
  }
  ssize_t got;
  do {
    got = recv(fd, p, n, 0);
  } while (got < 0 && errno == EINTR);
  // A reset is reported as a close, so ReadBody can accept it as the end of a body that has
  // neither a length nor chunks.
  if (got < 0 && errno == ECONNRESET) return 0;
  if (got < 0) WRITE_LOG("Recv Fail, System Error[%d], Socket Close. \n", errno);
  return got;
}

// Reads until the head's blank line: its length (with the blank line), or 0. Bytes read
// behind it stay in strBuf.
size_t ReadHead(int fd, std::string& strBuf) {
  for (;;) {
    // The search covers the whole buffer again after each read, so a blank line split between two
    // reads is still found.
    size_t ulEnd = strBuf.find("\r\n\r\n");
    if (ulEnd != std::string::npos) return ulEnd + 4;
    // Checked before the next read, so the buffer can reach 65536 + 4096 bytes before a head
    // without an end is given up.
    if (strBuf.size() > kMaxHead) {
      WRITE_LOG("Error Response Text.\n");
      return 0;
    }
    char szBuf[4096];
    ssize_t n = ReadSome(fd, szBuf, sizeof szBuf);
    if (n <= 0) {
      if (n == 0) WRITE_LOG("Error Response Text.\n");
      return 0;
    }
    strBuf.append(szBuf, size_t(n));
  }
}

// Reads the body behind a head, handing each piece of its bytes to fnPiece (false stops it):
// by the stated length, chunked, or until the server closes when bUntilClose. 0, or 1.
template <class F>
int ReadBody(int fd, const HttpHead& stHead, std::string strHave, bool bUntilClose, F&& fnPiece) {
  // The decoder lives for the whole body because a chunk, or even its size line, may be split
  // between reads.
  ChunkedDecoder oChunks;
  uint64_t ullLeft = stHead.llContentLength >= 0 ? uint64_t(stHead.llContentLength) : 0;
  auto fnTake = [&](const char* p, size_t n) {
    if (stHead.bChunked) {
      std::string strData;
      if (!oChunks.Feed(p, n, strData)) {
        WRITE_LOG("Error Chunked Body.\n");
        return false;
      }
      // A read may hold nothing but chunk framing; the piece handler is then not called and
      // reading goes on.
      return strData.empty() || fnPiece(strData.data(), strData.size());
    }
    if (stHead.llContentLength >= 0) {
      // Bytes behind the stated length are dropped: with 10 left and 4096 read, 10 are passed on
      // and ullLeft becomes 0.
      n = size_t(std::min<uint64_t>(n, ullLeft));
      ullLeft -= n;
    }
    return n == 0 || fnPiece(p, n);
  };
  // With neither chunks nor a length this stays false, so such a body can end only by the server's
  // close. A stated length of 0 is done before the first read.
  auto fnDone = [&] { return stHead.bChunked ? oChunks.Done() : stHead.llContentLength >= 0 && ullLeft == 0; };
  // These bytes arrived in the same reads as the head and will not come from the socket again, so
  // they have to go first.
  if (!strHave.empty() && !fnTake(strHave.data(), strHave.size())) return 1;
  char szBuf[4096];
  while (!fnDone()) {
    ssize_t n = ReadSome(fd, szBuf, sizeof szBuf);
    if (n < 0) return 1;
    // A close before the stated end means a truncated body and fails. It counts as success only
    // when the caller allows it and the head gave no other way to find the end.
    if (n == 0) return bUntilClose && !stHead.bChunked && stHead.llContentLength < 0 ? 0 : 1;
    if (!fnTake(szBuf, size_t(n))) return 1;
  }
  return 0;
}

// The socket of the address's kind, connected to the server within 30 s: 0, or 1 (logged).
int ConnectServer(const TransFileParam& p, int& fd, int& lKind) {
  // The caller owns fd only after a return of 0; when the connect fails, the socket is closed
  // here.
  Net_AddrType_Get(p.strIpAddr.c_str(), &lKind);
  fd = lKind == NET_ADDR_IPV6 ? Net_Socket_Create(lKind, SOCK_STREAM, 0) : socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    WRITE_LOG("Create Socket Fail, IP Ver: %d, System_error[%d].\n", lKind, errno);
    return 1;
  }
  // The system's own connect wait is minutes: the connect runs non-blocking with a limit.
  plat::SetNonBlocking(fd, true);
  int lErr = CommonResources::SubSocketConnect(fd, p.strIpAddr.c_str(), p.lServerPort, lKind);
  if (lErr == 0 && plat::WaitWritable(fd, kReadWaitMs) > 0) {
    // Writable only says that the connect has ended, not how. SO_ERROR holds its result, and
    // reading it into lErr lets the one check below cover each kind of failure.
    socklen_t ulLen = sizeof lErr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &lErr, &ulLen) != 0) lErr = errno;
  } else if (lErr == 0) {
    lErr = ETIMEDOUT;
  }
  if (lErr != 0) {
    WRITE_LOG("Connect Socket Fail, IP Ver: %d.\n", lKind);
    plat::CloseSocket(fd);
    return 1;
  }
  plat::SetNonBlocking(fd, false);
  return 0;
}

// An IPv6 address needs brackets in a Host line, so ::1 becomes [::1]; one that already has them
// is kept as it is.
std::string HostOf(const TransFileParam& p, int lKind) {
  return lKind == NET_ADDR_IPV6 && p.strIpAddr.find('[') == std::string::npos ? "[" + p.strIpAddr + "]"
                                                                                : p.strIpAddr;
}

// The Authorization line for the request, from the server's challenge to the probe: 0 or 1.
int DigestLine(const TransFileParam& p, int lKind, const char* pszMethod, const std::string& strProbe,
               std::string& strLine) {
  DigestRequest stReq;
  stReq.strServer = p.strIpAddr;
  stReq.lPort = p.lServerPort;
  stReq.strRequest = strProbe;
  stReq.strUser = p.strUsername;
  stReq.strPassword = p.strPassword;
  // A digest covers the method and the URI, so both must match the request line that is sent
  // afterwards, or the server will reject the answer.
  stReq.strMethod = pszMethod;
  stReq.strUri = p.strFileURL;
  if (CommonResources::GetFileDigestHeader(lKind, stReq) != 0) {
    WRITE_LOG("GetDigestHeader Error.\n");
    return 1;
  }
  strLine = stReq.strHeader;
  return 0;
}

// Gives 27 dashes and 14 letters or digits, 41 characters in all. The remainder by 3 picks the
// group and a second remainder the character: r = 6 gives 'G', r = 7 gives 'h', r = 5 gives '5'.
std::string MakeBoundary() {
  std::mt19937 oRand(uint32_t(std::time(nullptr)));
  std::string s(27, '-');
  for (int i = 0; i < 14; ++i) {
    uint32_t r = oRand();
    s += r % 3 == 0 ? char('A' + r % 26) : r % 3 == 1 ? char('a' + r % 26) : char('0' + r % 10);
  }
  return s;
}

int SendText(int fd, const std::string& s) { return plat::SendAll(fd, s.data(), s.size(), kReadWaitMs); }

// Text past the limit is dropped without an error, so a long reply is still read to its end while
// only its first 64 KiB are kept.
void KeepResponse(TransFileParam& p, const char* pData, size_t n) {
  if (p.strResponse.size() < kMaxResponse) p.strResponse.append(pData, std::min(n, kMaxResponse - p.strResponse.size()));
}

// Returns the number the server puts behind "StatusCode" in its reply, or 1 when the upload fails
// before that number is read. The file is opened and measured before anything is sent, because the
// request must state the full length up front.
int UploadOver(int fd, int lKind, TransFileParam& p) {
  // Either kind of slash ends the directory part. A path without a slash yields an empty name and
  // is refused: "/tmp/a.gz" gives "a.gz", but a bare "a.gz" fails.
  size_t ulSep = p.strFilePath.find_last_of("/\\");
  std::string strName = ulSep == std::string::npos ? "" : p.strFilePath.substr(ulSep + 1);
  if (strName.empty()) {
    WRITE_LOG("Get Filename Failed, Error Filepath.\n");
    return 1;
  }
  FILE* pFile = std::fopen(p.strFilePath.c_str(), "rb");
  struct stat stInfo {};
  // fopen can succeed on things that are not regular files, such as a directory on Linux, whose
  // st_size is no count of bytes to send.
  if (pFile && (fstat(fileno(pFile), &stInfo) != 0 || !S_ISREG(stInfo.st_mode))) {
    std::fclose(pFile);
    pFile = nullptr;
  }
  if (!pFile) {
    WRITE_LOG("Open File Failed, Error Filepath.\n");
    return 1;
  }
  // Closes the file on each of the returns below; pFile stays the plain pointer for reading and
  // must not be closed by hand.
  std::unique_ptr<FILE, int (*)(FILE*)> oFile(pFile, std::fclose);
  int64_t llSize = int64_t(stInfo.st_size);
  std::string strBoundary = MakeBoundary();
  std::string strHead = UploadPartHead(strBoundary, strName), strTail = UploadPartTail(strBoundary);
  // Must equal the bytes sent behind the request's blank line, or the server would wait for more
  // or cut the body short. For 1000 bytes named a.gz that is 158 for the part head, 1000, and 49
  // for the tail: 1207.
  int64_t llLength = int64_t(strHead.size() + strTail.size()) + llSize;
  std::string strAuth;
  if (p.lMuliteType == 2) {
    // The probe states a length of 0, so the challenge is obtained without sending the file.
    std::string strProbe = "POST " + p.strFileURL + " HTTP/1.1\r\nHost: " + HostOf(p, lKind) + "\r\nContent-Length: 0\r\n\r\n";
    if (DigestLine(p, lKind, "POST", strProbe, strAuth) != 0) return 1;
    strAuth += "\r\n";
  }
  // strAuth is either empty or a line with its own line end, so the "\r\n" behind it forms the
  // blank line in both cases. The part head already belongs to the body and travels in the same
  // send.
  std::string strReq = "POST " + p.strFileURL + " HTTP/1.1\r\nHost: " + HostOf(p, lKind) +
                       "\r\nContent-Length: " + std::to_string(llLength) +
                       "\r\nContent-Type: multipart/form-data; boundary=" + strBoundary + "\r\n" + strAuth + "\r\n" +
                       strHead;
  int lErr = SendText(fd, strReq);
  if (lErr != 0) {
    WRITE_LOG("Socket Send Error %d. \n", lErr);
    return 1;
  }
  char szChunk[kFileChunk];
  for (int64_t llSent = 0; llSent < llSize;) {
    // Reading stops at the size taken when the file was opened, so bytes appended since then are
    // not sent and the stated length holds.
    size_t ulWant = size_t(std::min<int64_t>(kFileChunk, llSize - llSent));
    size_t ulGot = std::fread(szChunk, 1, ulWant, pFile);
    if (ulGot != ulWant) {
      // The file shrank under the upload: the stated length can no longer be kept.
      WRITE_LOG("Fread File Error. \n");
      return 1;
    }
    lErr = plat::SendAll(fd, szChunk, ulGot, kReadWaitMs);
    if (lErr != 0) {
      WRITE_LOG("Len[%d] Socket Send Error %d. \n", int(ulGot), lErr);
      return 1;
    }
    llSent += int64_t(ulGot);
  }
  lErr = SendText(fd, strTail);
  if (lErr != 0) {
    WRITE_LOG("Len[%d] Socket Send Error %d. \n", int(strTail.size()), lErr);
    return 1;
  }
  std::string strBuf;
  size_t ulHead = ReadHead(fd, strBuf);
  if (!ulHead) return 1;
  HttpHead stHead;
  std::string strHeadText = strBuf.substr(0, ulHead);
  if (!ParseHttpHead(strHeadText, stHead)) {
    WRITE_LOG("Recv Fail, Get Content Length Failed.\n");
    return 1;
  }
  KeepResponse(p, strHeadText.data(), strHeadText.size());
  // The handler keeps returning true even when KeepResponse is full, so the body is read to its
  // end.
  if (ReadBody(fd, stHead, strBuf.substr(ulHead), true, [&](const char* d, size_t n) {
        KeepResponse(p, d, n);
        return true;
      }) != 0)
    return 1;
  // The result comes from this field and not from the HTTP status. The key must be written exactly
  // so, with the colon directly behind the quote.
  size_t ulKey = p.strResponse.find("\"StatusCode\":");
  if (ulKey == std::string::npos) {
    WRITE_LOG("Upload Response Error, Msg[%s]. \n", p.strResponse.c_str());
    return 1;
  }
  // 13 is the length of the key with its quotes and colon. strtol skips blanks, so both
  // "StatusCode":0 and "StatusCode": 0 give 0, while a quoted number leaves pEnd at pNum and
  // fails.
  const char* pNum = p.strResponse.c_str() + ulKey + 13;
  char* pEnd = nullptr;
  long lCode = std::strtol(pNum, &pEnd, 10);
  if (pEnd == pNum) {
    WRITE_LOG("Upload Response Error, Parse Status Code Failed, Msg:\n %s. \n", p.strResponse.c_str());
    return 1;
  }
  if (lCode != 0) WRITE_LOG("Upload Response Not Succeed, Msg:\n %s. \n", p.strResponse.c_str());
  return int(lCode);
}

// The download's file under its working name: open, or null (logged).
FILE* OpenTemp(const std::string& strTemp) {
  FILE* pFile = std::fopen(strTemp.c_str(), "wb");
  if (pFile) return pFile;
  // The first open may have failed because the directory does not exist, so it is created and the
  // open is tried once more.
  if (CommonResources::CreateDirW(strTemp) != 0) {
    WRITE_LOG("_wfopen Is Fail, Error[%d].\n", errno);
    return nullptr;
  }
  pFile = std::fopen(strTemp.c_str(), "wb");
  if (!pFile) WRITE_LOG("_wfopen Is Fail, Error[%d.\n", errno);
  return pFile;
}

// A picture bundle kept in memory, no larger than bundles are, then saved as files.
int DownloadBundle(int fd, const HttpHead& stHead, const std::string& strHave, TransFileParam& p) {
  // Refuses an oversized bundle before reading its body. A chunked reply states no usable length,
  // so the handler below also counts what really arrives.
  if (stHead.llContentLength > int64_t(kBundleMaxBytes)) {
    WRITE_LOG("Bundle Size[%lld] Over Limit.\n", (long long)stHead.llContentLength);
    return 1;
  }
  std::string strBundle;
  int lRet = ReadBody(fd, stHead, strHave, false, [&](const char* d, size_t n) {
    if (strBundle.size() + n > kBundleMaxBytes) {
      WRITE_LOG("Bundle Size Over Limit.\n");
      return false;
    }
    strBundle.append(d, n);
    return true;
  });
  if (lRet != 0) return 1;
  // The bundle is handed over only when complete, so a broken transfer saves no pictures.
  uint32_t ulErr = uint32_t(CPlayerDlg::PreservePic(p.pDlg.get(), reinterpret_cast<const uint8_t*>(strBundle.data()),
                                                    strBundle.size(), p.strFilePath));
  if (ulErr == 0) return 0;
  WRITE_LOG("Error %u In PreservePic.\n", ulErr);
  return 1;
}

int DownloadOver(int fd, int lKind, TransFileParam& p) {
  // Left without the closing blank line on purpose: the probe and the real request each add it,
  // and the Authorization line can go in between.
  std::string strRequest = "GET " + p.strFileURL + " HTTP/1.1\r\nHost: " + HostOf(p, lKind) + "\r\n";
  if (p.lMuliteType == 2) {
    std::string strAuth;
    if (DigestLine(p, lKind, "GET", strRequest + "\r\n", strAuth) != 0) return 1;
    strRequest += strAuth + "\r\n";
  }
  int lErr = SendText(fd, strRequest + "\r\n");
  if (lErr != 0) {
    WRITE_LOG("Socket Send Error %d. \n", lErr);
    return 1;
  }
  std::string strBuf;
  size_t ulHead = ReadHead(fd, strBuf);
  if (!ulHead) return 1;
  std::string strHeadText = strBuf.substr(0, ulHead);
  KeepResponse(p, strHeadText.data(), strHeadText.size());
  HttpHead stHead;
  if (strHeadText.compare(0, 8, "HTTP/1.1") != 0 && strHeadText.compare(0, 8, "HTTP/1.0") != 0) {
    WRITE_LOG("Http Post Parse Fail. \n");
    return 1;
  }
  if (!ParseHttpHead(strHeadText, stHead)) {
    WRITE_LOG("Get Http Post StateCode Fail. \n");
    return 1;
  }
  // This answers the request already sent with its credentials, if there were to be any, so there
  // is no further attempt.
  if (stHead.lStatus == 401) {
    WRITE_LOG("Recv Error, Unauthorized Again? \n");
    return 1;
  }
  if (stHead.lStatus != 200) {
    // The error body is read only to give the event its text. The result of the read is ignored
    // because the download has failed either way.
    ReadBody(fd, stHead, strBuf.substr(ulHead), true, [&](const char* d, size_t n) {
      KeepResponse(p, d, n);
      return true;
    });
    WRITE_LOG("Response Failure, Response StateCode[%d].\n", stHead.lStatus);
    return 1;
  }
  // Without a length or chunks a broken connection looks like the end of the file. Only type 2
  // accepts that and reads until the server closes.
  if (p.lFileType != 2 && stHead.llContentLength < 0 && !stHead.bChunked) {
    WRITE_LOG("Error Response Text.\n");
    return 1;
  }
  if (p.lFileType == 1) return DownloadBundle(fd, stHead, strBuf.substr(ulHead), p);
  // The data goes to a working name first, so the final path receives the file only once it has
  // been received and written in full.
  std::string strTemp = p.strFilePath + ".temp";
  FILE* pFile = OpenTemp(strTemp);
  if (!pFile) return 1;
  bool bWritten = true;
  int lRet = ReadBody(fd, stHead, strBuf.substr(ulHead), p.lFileType == 2, [&](const char* d, size_t n) {
    bWritten = std::fwrite(d, 1, n, pFile) == n;
    if (!bWritten) WRITE_LOG("Write File Fail, Error[%d].\n", errno);
    return bWritten;
  });
  // fclose writes out what is still buffered and can fail on a full disk, so its result counts
  // too. It stands first in the condition so that the file is closed even after a failed write.
  bWritten = std::fclose(pFile) == 0 && bWritten;
  // The rename runs only if both the reading and the writing succeeded. If it fails as well, the
  // working file is removed below.
  if (lRet == 0 && bWritten && std::rename(strTemp.c_str(), p.strFilePath.c_str()) == 0) return 0;
  std::remove(strTemp.c_str());
  return 1;
}

// Runs a transfer from the common start: parameters, socket, connection. 2 bad parameters.
int Transfer(TransFileParam* p, bool bUpload) {
  if (!p) {
    WRITE_LOG(bUpload ? "UploadParam Is NULL.\n" : "Download Param Is NULL.\n");
    return 2;
  }
  if (p->lMuliteType != 0 && p->lMuliteType != 2) {
    if (bUpload)
      WRITE_LOG("Unknown Protocol Or Authentication Type [%d, %d].\n", p->lMuliteType, p->lFileType);
    else
      WRITE_LOG("Unknown Protocol Or Authentication Type.\n");
    return 2;
  }
  if (!bUpload && (p->lFileType < 0 || p->lFileType > 2)) {
    WRITE_LOG("Unknown File Type [%d].\n", p->lFileType);
    return 2;
  }
  // Only the length of the converted text is used; the request itself carries the URL as it was
  // given. This refusal returns 1, unlike the parameter errors above.
  if (!bUpload && CommonResources::Utf8ToWstr(p->strFileURL).size() >= kMaxUrlChars) {
    WRITE_LOG("File Url Is Error.\n");
    return 1;
  }
  int fd = -1, lKind = 0;
  if (ConnectServer(*p, fd, lKind) != 0) return 1;
  int lRet = bUpload ? UploadOver(fd, lKind, *p) : DownloadOver(fd, lKind, *p);
  // The one place that closes a connected socket, so UploadOver and DownloadOver can return from
  // anywhere without closing it.
  plat::CloseSocket(fd);
  return lRet;
}

// The event starts zeroed, so copied text is followed by a zero. A URL or message that is too long
// is left empty rather than cut, and the event is still posted with its code.
void PostTransfer(TransFileParam& p, int32_t lEvent, uint32_t ulCode) {
  PageEventTransfer stEvent{};
  stEvent.ulErrCode = ulCode;
  if (p.strFileURL.size() < kMaxEventUrl)
    std::memcpy(stEvent.szUrl, p.strFileURL.c_str(), p.strFileURL.size());
  else
    WRITE_LOG("Msg Url Is Over Length.\n");
  // The length is checked after this conversion, since the converted text is what gets copied.
  std::string strMsg = Charset_ValidUtf8(p.strResponse);
  if (strMsg.size() < kMaxEventMsg)
    std::memcpy(stEvent.szResMsg, strMsg.c_str(), strMsg.size());
  else
    WRITE_LOG(lEvent == PAGE_MSG_UPLOAD_DONE ? "Response Msg Is Over Length.\n" : "Msg Is Over Length.\n");
  if (p.pDlg) p.pDlg->PostMsgToWeb(&stEvent, lEvent);
}

}  // namespace

// ---------------------------------------------------------------- HTTP pieces

bool HttpHeaderValue(const std::string& strHead, const char* pszName, std::string& strValue) {
  // The leading line break ties the name to the start of a line, so asking for "Length" does not
  // match inside "Content-Length". When a header occurs twice, the first one counts.
  std::string strLower = Lower(strHead), strKey = "\r\n" + Lower(pszName) + ":";
  size_t ulAt = strLower.find(strKey);
  if (ulAt == std::string::npos) return false;
  size_t ulStart = ulAt + strKey.size(), ulEnd = strHead.find("\r\n", ulStart);
  strValue = strHead.substr(ulStart, ulEnd == std::string::npos ? std::string::npos : ulEnd - ulStart);
  while (!strValue.empty() && (strValue.front() == ' ' || strValue.front() == '\t')) strValue.erase(0, 1);
  while (!strValue.empty() && (strValue.back() == ' ' || strValue.back() == '\t')) strValue.pop_back();
  return true;
}

// Chunked coding takes precedence, as HTTP demands: Content-Length is then not even looked at.
// Without chunks, a length that is no valid number makes the whole head invalid, while a missing
// one is accepted.
bool ParseHttpHead(const std::string& strHead, HttpHead& stHead) {
  stHead = HttpHead{};
  int lStatus = 0;
  if (strHead.compare(0, 7, "HTTP/1.") != 0 || std::sscanf(strHead.c_str(), "%*s %d", &lStatus) != 1) return false;
  stHead.lStatus = lStatus;
  std::string strValue;
  if (HttpHeaderValue(strHead, "Transfer-Encoding", strValue) && Lower(strValue).find("chunked") != std::string::npos)
    stHead.bChunked = true;
  else if (HttpHeaderValue(strHead, "Content-Length", strValue) && !ParseLength(strValue, stHead.llContentLength))
    return false;
  return true;
}

// Works as a state machine whose state survives between calls, so the input may be split at any
// byte. For "5\r\nhello\r\n0\r\n\r\n" it reads size 5, appends "hello", then takes size 0 as the
// last chunk and ends at the blank line. False means broken framing.
bool ChunkedDecoder::Feed(const char* p, size_t n, std::string& strOut) {
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    switch (m_eState) {
      case kSize: {
        int d = isxdigit(static_cast<unsigned char>(c)) ? (isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10)) : -1;
        if (d >= 0) {
          // Fifteen hex digits stay below 2^60, so the multiplication by 16 cannot overflow 64
          // bits. Leading zeros count as digits too.
          if (++m_lDigits > 15) return false;  // a size past 2^60 is garbage
          m_ullLeft = m_ullLeft * 16 + uint64_t(d);
        } else if (m_lDigits && (c == ';' || c == ' ' || c == '\t')) {
          m_eState = kSizeExt;
        } else if (m_lDigits && c == '\r') {
          m_eState = kSizeLf;
        } else {
          return false;
        }
        break;
      }
      case kSizeExt:
        if (c == '\r') m_eState = kSizeLf;
        break;
      case kSizeLf:
        if (c != '\n') return false;
        // A size of 0 marks the last chunk; optional trailer lines and a blank line follow it
        // instead of data.
        m_eState = m_ullLeft ? kData : kTrailer;
        m_bTrailerEmpty = true;
        break;
      case kData: {
        size_t ulTake = size_t(std::min<uint64_t>(m_ullLeft, n - i));
        strOut.append(p + i, ulTake);
        m_ullLeft -= ulTake;
        // One less than was taken, because the loop adds one itself. ulTake is at least 1: this
        // state is entered with bytes left and is left as soon as there are none.
        i += ulTake - 1;
        if (!m_ullLeft) m_eState = kDataCr;
        break;
      }
      case kDataCr:
        if (c != '\r') return false;
        m_eState = kDataLf;
        break;
      case kDataLf:
        if (c != '\n') return false;
        m_eState = kSize;
        // m_ullLeft is already 0 here, so only the digit count needs a reset before the next size
        // line.
        m_lDigits = 0;
        break;
      case kTrailer:
        if (c == '\r') m_eState = kTrailerLf;
        else m_bTrailerEmpty = false;
        break;
      case kTrailerLf:
        if (c != '\n') return false;
        // An empty line ends the body. A line with text was a trailer header; it is skipped and
        // the next line starts as empty again.
        if (m_bTrailerEmpty) {
          m_eState = kDone;
          return true;  // bytes behind the body are not ours
        }
        m_eState = kTrailer;
        m_bTrailerEmpty = true;
        break;
      case kDone:
        return true;
    }
  }
  return true;
}

// Ends with the part's blank line, so the file's bytes must follow directly.
std::string UploadPartHead(const std::string& strBoundary, const std::string& strFileName) {
  return "--" + strBoundary + "\r\nContent-Disposition: form-data; name=\"FileName\"; filename=\"" + strFileName +
         "\"\r\nContent-Type: application/x-gzip-compressed\r\n\r\n";
}

// The first line break belongs to the boundary and not to the file; the two dashes at the end mark
// the last part.
std::string UploadPartTail(const std::string& strBoundary) { return "\r\n--" + strBoundary + "--\r\n"; }

// ---------------------------------------------------------------- the window's side

int32_t CPlayerDlg::UploadFile(TransFileParam* pParam) { return Transfer(pParam, true); }

int32_t CPlayerDlg::DownloadFile(TransFileParam* pParam) { return Transfer(pParam, false); }

// Owns pParam and frees it on return, after the event has been posted from it.
void CPlayerDlg::UploadFileThreadProc(TransFileParam* pParam) {
  std::unique_ptr<TransFileParam> oParam(pParam);
  int32_t lRet = UploadFile(pParam);
  WRITE_LOG("Upload File Event [%d].\n", lRet);
  if (lRet != 0) WRITE_LOG("Upload File Failed, Status Code:[%d].\n", lRet);
  PostTransfer(*pParam, PAGE_MSG_UPLOAD_DONE, uint32_t(lRet));
}

void CPlayerDlg::DownloadFileThreadProc(TransFileParam* pParam) {
  std::unique_ptr<TransFileParam> oParam(pParam);
  int32_t lRet = DownloadFile(pParam);
  WRITE_LOG("Download File Event[%d].\n", lRet);
  if (lRet != 0) WRITE_LOG("Download File Failed, Error[%d].\n", lRet);
  // Each failure is posted as 1, whereas an upload's event carries the code itself.
  PostTransfer(*pParam, PAGE_MSG_DOWNLOAD_DONE, lRet == 0 ? 0 : 1);
}

// After true the parameters belong to the thread, which frees them and may already have done so.
// After false no thread ran and the caller must free them.
bool CPlayerDlg::StartTransThread(TransFileParam* pParam, void (*pfnProc)(TransFileParam*)) {
  std::lock_guard<std::mutex> lk(m_oTransLock);
  // Threads that ended are joined here, so the list holds only running ones.
  for (auto it = m_vecTransThreads.begin(); it != m_vecTransThreads.end();) {
    // The flag is set as the thread function's last step, so this join hardly waits.
    if (*it->second) {
      plat::ThreadJoin(it->first);
      it = m_vecTransThreads.erase(it);
    } else {
      ++it;
    }
  }
  // The shared pointer keeps the window alive until the thread frees its parameters, so the event
  // can still be posted. It requires that the window is itself held by a shared_ptr.
  pParam->pDlg = shared_from_this();
  auto pDone = std::make_shared<std::atomic<bool>>(false);
  plat::ThreadHandle* h = plat::ThreadStart([pParam, pfnProc, pDone] {
    pfnProc(pParam);
    *pDone = true;
  });
  if (!h) return false;
  m_vecTransThreads.emplace_back(h, pDone);
  return true;
}

// Takes the list out under the lock and joins without it, so waiting for a long transfer does not
// block StartTransThread. Threads started after the swap are not covered by this call.
void CPlayerDlg::JoinTransThreads() {
  std::vector<std::pair<plat::ThreadHandle*, std::shared_ptr<std::atomic<bool>>>> vecThreads;
  {
    std::lock_guard<std::mutex> lk(m_oTransLock);
    vecThreads.swap(m_vecTransThreads);
  }
  for (auto& t : vecThreads) plat::ThreadJoin(t.first);
}

// Type 0 runs in the caller and returns the transfer's result, with no event. Type 1 returns 0 as
// soon as the thread has started; the outcome then comes with the upload event.
int32_t CPlayerDlg::SetUploadFile(int32_t lThrType, int32_t lMuliteType, int32_t lServerPort,
                                  const std::string& strIpAddr, const std::string& strUsername,
                                  const std::string& strPassword, const std::string& strFileURL,
                                  const std::string& strFilePath) {
  auto* p = new (std::nothrow) TransFileParam;
  if (!p) {
    WRITE_LOG("New Upload Param Failed. \n");
    return 1;
  }
  *p = TransFileParam{0, lMuliteType, lServerPort, nullptr, strIpAddr, strUsername, strPassword, strFileURL,
                      strFilePath, ""};
  if (lThrType == 0) {
    std::unique_ptr<TransFileParam> oParam(p);
    int32_t lRet = UploadFile(p);
    if (lRet != 0) WRITE_LOG("Sync Way: Upload File Failed, Error[%d].\n", lRet);
    return lRet;
  }
  if (lThrType != 1) {
    delete p;
    WRITE_LOG("Invalid File Export Thread Type[%d].\n", lThrType);
    return 2;
  }
  // p may be deleted only on this failure path and must not be touched after a successful start.
  if (!StartTransThread(p, UploadFileThreadProc)) {
    delete p;
    WRITE_LOG("Async Way: CreateThread Failed, Error[%d].\n", errno);
    return 1;
  }
  return 0;
}

// Follows the same two ways as SetUploadFile, but the path length is checked before anything is
// allocated or sent.
int32_t CPlayerDlg::SetDownloadFile(int32_t lThrType, int32_t lFileType, int32_t lServerPort, int32_t lMuliteType,
                                    const std::string& strIpAddr, const std::string& strUsername,
                                    const std::string& strPassword, const std::string& strFileURL,
                                    const std::string& strFilePath) {
  if (strFilePath.size() > kMaxDownloadPath) {
    WRITE_LOG("File Path Too Long.\n");
    return 686;
  }
  auto* p = new (std::nothrow) TransFileParam;
  if (!p) {
    WRITE_LOG("New Download Param Failed.\n");
    return 1;
  }
  // A bundle's event 120 goes to the window, whichever way the download runs.
  *p = TransFileParam{lFileType, lMuliteType, lServerPort, weak_from_this().lock(), strIpAddr, strUsername, strPassword,
                      strFileURL, strFilePath, ""};
  if (lThrType == 0) {
    WRITE_LOG("Download File In Sync Way. \n");
    std::unique_ptr<TransFileParam> oParam(p);
    int32_t lRet = DownloadFile(p);
    if (lRet != 0) WRITE_LOG("Download File Failed In Sync Way, Error[%d].\n", lRet);
    return lRet;
  }
  if (lThrType != 1) {
    delete p;
    WRITE_LOG("Invalid File Download Way.\n");
    return 2;
  }
  WRITE_LOG("Download file In Async Way. \n");
  if (!StartTransThread(p, DownloadFileThreadProc)) {
    delete p;
    WRITE_LOG("CreateThread Failed, Error = %d.\n", errno);
    return 1;
  }
  return 0;
}
