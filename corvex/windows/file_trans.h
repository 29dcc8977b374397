// File upload and download for the page: a small HTTP/1.1 client over IPv4 or IPv6, with or
// without Digest authentication, run at once on the connection thread or on a thread of its own
// that reports the outcome as page event 12 (upload) or 11 (download).
//
// Replies are read whatever their segmenting: the head up to its blank line (bounded), header
// names without regard to case, bodies by Content-Length (64-bit), chunked, or until the server
// closes. Every read waits at most 30 s. Downloads are written to "<path>.temp" and renamed
// when whole, so a failed one never truncates an existing file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CPlayerDlg;

// One transfer, made by the command and freed when the transfer ends.
struct TransFileParam {
  int32_t lFileType = 0;    // download: 0 by Content-Length, 1 a picture bundle, 2 until the server closes
  int32_t lMuliteType = 0;  // 0 no authentication, 2 Digest
  int32_t lServerPort = 0;
  std::shared_ptr<CPlayerDlg> pDlg;  // a threaded transfer holds its window
  std::string strIpAddr;
  std::string strUsername;
  std::string strPassword;
  std::string strFileURL;
  std::string strFilePath;
  std::string strResponse;  // the reply's text, for the event
};

// The reply's head, as far as a transfer reads it.
struct HttpHead {
  int32_t lStatus = 0;
  int64_t llContentLength = -1;  // -1: none stated
  bool bChunked = false;
};
// Parses a head that ends with its blank line: false when the status line is not HTTP/1.x
// or a stated length is no number.
bool ParseHttpHead(const std::string& strHead, HttpHead& stHead);
// The value of a header (name without regard to case), trimmed: false when it is absent.
bool HttpHeaderValue(const std::string& strHead, const char* pszName, std::string& strValue);

// Decodes a chunked body as it arrives.
class ChunkedDecoder {
 public:
  // Appends the data bytes of the input to strOut: false on a malformed chunk.
  bool Feed(const char* p, size_t n, std::string& strOut);
  bool Done() const { return m_eState == kDone; }

 private:
  enum State { kSize, kSizeExt, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kTrailerLf, kDone };
  State m_eState = kSize;
  uint64_t m_ullLeft = 0;
  int m_lDigits = 0;
  bool m_bTrailerEmpty = true;
};

// The upload's multipart body around the file: what goes before its bytes and after them.
std::string UploadPartHead(const std::string& strBoundary, const std::string& strFileName);
std::string UploadPartTail(const std::string& strBoundary);
