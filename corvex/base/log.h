// The program's two rotated text logs: Corvex.log (the program's own lines and the libraries'
// lines) and WebClient.log (lines the page sends).
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// Source kinds of a log line; each has its tag in the line.
enum LogKind { LOG_KIND_WB = 0, LOG_KIND_ZQ = 1, LOG_KIND_RM = 2, LOG_KIND_WEB = 3 };

constexpr int kLogErrNoFile = 3004;
constexpr int kLogErrNoFormat = 3005;

// One log file with its size limit and its numbered old files (base0.ext to base5.ext).
class FileRotator {
 public:
  static constexpr uint32_t kDefaultSizeLimit = 0x800000;
  static constexpr int kLineSize = 1024;

  explicit FileRotator(const std::string& strFileName, uint32_t ulSizeLimit = kDefaultSizeLimit);
  ~FileRotator();
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // Opens the file for appending; false when it cannot be opened.
  bool Open();
  // Formats and writes one line under the file's lock: 0, kLogErrNoFormat, kLogErrNoFile.
  int FormatLine(const char* pszFormat, int lKind, const char* pszName, int lLine, va_list args,
                 const char* pszText);
  const std::string& FileName() const { return m_strFileName; }

 private:
  void CheckRotate();
  void Rotate();
  std::string NumberedName(int lIndex) const;

  uint32_t m_ulSizeLimit;
  int m_lNextFree = 0;
  int m_lOverwrite = 0;
  int m_lHighest = 5;
  char m_szLine[kLineSize];
  char m_szPattern[64];
  std::string m_strFileName;
  std::string m_strBase;
  std::string m_strExt;
  FILE* m_pFile = nullptr;
  std::mutex m_oLock;
};

// Opens Corvex.log under $HOME/Corvex_NVR/log/; counted, only the first call does the work.
// 0, or -1 when the file cannot be opened.
int InitLog();
// The same for WebClient.log.
int InitWebLog();
// The log folder (with its trailing '/'), empty before InitLog.
std::string GetLogFolder();

// One "[WB]" line into Corvex.log. pszFunc may be a full signature (__PRETTY_FUNCTION__): only
// the qualified name is written. -1 when the log is not open, else 0.
int WriteLog(const char* pszFunc, int lLine, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
// One line of a library (kind 1 "[ZQ]" with its finished text, kind 2 "[RM]" with format and
// arguments) into Corvex.log; -1 when not open.
int WriteLogByType(int lKind, const char* pszName, int lLine, const char* pszFormat, va_list args,
                   const char* pszText);
// One page line into WebClient.log: the page's text stands where a function name would.
void WriteWebLog(const char* pszText, int lLine, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

#define WRITE_LOG(...) WriteLog(__PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)
