/*
 * Formats log lines and appends them to two files, each kept by a FileRotator that renames its
 * file to a numbered one once it has grown past the limit. StartLog opens a rotator once and
 * publishes it in an atomic pointer; the write functions load that pointer and drop the line while
 * it is null, so the matching init call has to come first. FormatLine does the rest under the
 * rotator's own lock, which also covers the shared line buffer. No code here deletes a published
 * rotator, so a loaded pointer stays usable.
 */
#include "base/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/common_resources.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace {

// Indexed by LogKind, so the order must follow the enum; the web kind has an empty tag.
const char kTags[4][8] = {"[WB]", "[ZQ]", "[RM]", ""};

std::mutex g_oInitLock;
int g_lLogStarts = 0;
int g_lWebStarts = 0;
std::atomic<FileRotator*> g_pLog{nullptr};
std::atomic<FileRotator*> g_pWebLog{nullptr};
std::string g_strLogFolder;

int DigitsOf(int lValue) {
  int n = 1;
  while (lValue >= 10) {
    lValue /= 10;
    n++;
  }
  return n;
}

// "int CommonResources::Foo(int) const" gives "CommonResources::Foo": the name as it reads in
// the source, without return type and parameters.
void QualifiedName(const char* pszPretty, char* pszOut, size_t ulSize) {
  static const char kAnon[] = "{anonymous}::";
  const char* pEnd = std::strchr(pszPretty, '(');
  if (!pEnd) pEnd = pszPretty + std::strlen(pszPretty);
  const char* pStart = pszPretty;
  int lDepth = 0;
  for (const char* p = pszPretty; p < pEnd; ++p) {
    if (*p == '<') lDepth++;
    if (*p == '>') lDepth--;
    if (*p == ' ' && lDepth == 0) pStart = p + 1;
  }
  if (std::strncmp(pStart, kAnon, sizeof kAnon - 1) == 0) pStart += sizeof kAnon - 1;
  std::snprintf(pszOut, ulSize, "%.*s", int(pEnd - pStart), pStart);
}

// Opens one log once; later calls only count.
int StartLog(int& lStarts, std::atomic<FileRotator*>& pLog, const char* pszName, bool bKeepFolder) {
  std::lock_guard<std::mutex> oGuard(g_oInitLock);
  // The count rises even when opening fails, so a later call does not try again: it answers 0 or
  // -1 by whether a rotator was published.
  if (lStarts++ > 0) return pLog.load() ? 0 : -1;
  std::string strFolder = CommonResources::GetHomePath() + "/Corvex_NVR/log/";
  plat::MakeDirs(strFolder.substr(0, strFolder.size() - 1));
  if (bKeepFolder) g_strLogFolder = strFolder;
  auto* pRotator = new FileRotator(strFolder + pszName);
  if (!pRotator->Open()) {
    delete pRotator;
    return -1;
  }
  pLog = pRotator;
  return 0;
}

}  // namespace

FileRotator::FileRotator(const std::string& strFileName, uint32_t ulSizeLimit)
    : m_ulSizeLimit(ulSizeLimit), m_strFileName(strFileName) {
  m_szLine[0] = '\0';
  size_t ulDot = strFileName.rfind('.');
  size_t ulSlash = strFileName.rfind('/');
  // A dot before the last slash belongs to a folder name, not to an extension. "/log/Corvex.log"
  // splits into "/log/Corvex" and ".log".
  if (ulDot != std::string::npos && (ulSlash == std::string::npos || ulDot > ulSlash)) {
    m_strBase = strFileName.substr(0, ulDot);
    m_strExt = strFileName.substr(ulDot);
  } else {
    m_strBase = strFileName;
  }
  // The doubled percent signs survive this call: with 5 as the highest number the pattern becomes
  // "%s%01d%s", and index 0 gives "Corvex0.log".
  std::snprintf(m_szPattern, sizeof m_szPattern, "%%s%%0%dd%%s", DigitsOf(m_lHighest));
}

FileRotator::~FileRotator() {
  if (m_pFile) std::fclose(m_pFile);
}

bool FileRotator::Open() {
  m_pFile = std::fopen(m_strFileName.c_str(), "a+");
  return m_pFile != nullptr;
}

std::string FileRotator::NumberedName(int lIndex) const {
  char szName[4096];
  std::snprintf(szName, sizeof szName, m_szPattern, m_strBase.c_str(), lIndex, m_strExt.c_str());
  return szName;
}

// Runs with m_oLock held and before the line is written, so a file may pass the limit by one line.
// A failed reopen leaves m_pFile null, which FormatLine tests again.
void FileRotator::CheckRotate() {
  struct stat st;
  // The size, not ftell: a stream opened for appending reports 0 until its first write.
  if (fstat(fileno(m_pFile), &st) != 0 || uint64_t(st.st_size) <= m_ulSizeLimit) return;
  std::fclose(m_pFile);
  Rotate();
  m_pFile = std::fopen(m_strFileName.c_str(), "w+");
}

// Free numbers from 0 to 5 are taken first; once all exist, m_lOverwrite goes round from 0 to 5
// and back to 0. Both counters start at 0 in a new rotator, so the existence test is what spares
// files already on disk.
void FileRotator::Rotate() {
  for (int i = m_lNextFree; i <= m_lHighest; ++i) {
    std::string strName = NumberedName(i);
    if (!plat::FileExists(strName)) {
      std::rename(m_strFileName.c_str(), strName.c_str());
      m_lNextFree = i + 1;
      return;
    }
  }
  std::string strName = NumberedName(m_lOverwrite);
  std::remove(strName.c_str());
  std::rename(m_strFileName.c_str(), strName.c_str());
  m_lOverwrite = m_lOverwrite >= m_lHighest ? 0 : m_lOverwrite + 1;
}

int FileRotator::FormatLine(const char* pszFormat, int lKind, const char* pszName, int lLine,
                            va_list args, const char* pszText) {
  // The format must be non-null for the ZQ kind too, although pszText is what gets written there.
  if (!pszFormat || (lKind == LOG_KIND_ZQ && !pszText)) return kLogErrNoFormat;
  if (lKind < LOG_KIND_WB || lKind > LOG_KIND_WEB) return kLogErrNoFormat;
  std::lock_guard<std::mutex> oGuard(m_oLock);
  if (!m_pFile) return kLogErrNoFile;
  CheckRotate();
  if (!m_pFile) return kLogErrNoFile;

  std::tm stNow = plat::LocalTime(plat::WallNow());
  char szDate[40], szTime[40];
  std::snprintf(szDate, sizeof szDate, "%02d/%02d/%02d", stNow.tm_mon + 1, stNow.tm_mday,
                stNow.tm_year % 100);
  std::snprintf(szTime, sizeof szTime, "%02d:%02d:%02d", stNow.tm_hour, stNow.tm_min, stNow.tm_sec);
  if (!pszName) pszName = "";

  const size_t ulCap = sizeof m_szLine;
  size_t ulLen = 0;
  bool bCut = false;
  // snprintf returns the length it wanted, not what fitted. With 40 bytes in the buffer and 1000
  // more wanted, 1040 reaches the 1024 limit: ulLen becomes 1023 and the later pieces are skipped.
  auto fnAdd = [&](int lWritten) {
    if (lWritten < 0) return;
    if (ulLen + size_t(lWritten) >= ulCap) {
      ulLen = ulCap - 1;
      bCut = true;
    } else {
      ulLen += size_t(lWritten);
    }
  };
  if (lKind == LOG_KIND_ZQ) {
    fnAdd(std::snprintf(m_szLine, ulCap, "%s %s %s[%s-%d] ", szDate, szTime, kTags[lKind], pszName,
                        lLine));
    if (!bCut) fnAdd(std::snprintf(m_szLine + ulLen, ulCap - ulLen, "%s \n", pszText));
  } else {
    fnAdd(std::snprintf(m_szLine, ulCap, "%s %s %s[%s-%d] [%x] ", szDate, szTime, kTags[lKind],
                        pszName, lLine, unsigned(gettid())));
    if (!bCut) fnAdd(std::vsnprintf(m_szLine + ulLen, ulCap - ulLen, pszFormat, args));
    // WB and web lines get no line end here, so their format has to bring its own.
    if (!bCut && lKind == LOG_KIND_RM) fnAdd(std::snprintf(m_szLine + ulLen, ulCap - ulLen, "\n"));
  }
  // A cut line keeps its end, so the next line does not run on from it.
  if (bCut) m_szLine[ulLen - 1] = '\n';
  std::fwrite(m_szLine, 1, ulLen, m_pFile);
  // Flushed per line, so that the size fstat reads at the next call counts this line.
  std::fflush(m_pFile);
  return 0;
}

int InitLog() { return StartLog(g_lLogStarts, g_pLog, "Corvex.log", true); }

int InitWebLog() { return StartLog(g_lWebStarts, g_pWebLog, "WebClient.log", false); }

std::string GetLogFolder() {
  std::lock_guard<std::mutex> oGuard(g_oInitLock);
  return g_strLogFolder;
}

int WriteLog(const char* pszFunc, int lLine, const char* pszFormat, ...) {
  FileRotator* pLog = g_pLog.load();
  if (!pLog) return -1;
  char szName[256];
  QualifiedName(pszFunc ? pszFunc : "", szName, sizeof szName);
  va_list args;
  va_start(args, pszFormat);
  pLog->FormatLine(pszFormat, LOG_KIND_WB, szName, lLine, args, nullptr);
  va_end(args);
  return 0;
}

int WriteLogByType(int lKind, const char* pszName, int lLine, const char* pszFormat, va_list args,
                   const char* pszText) {
  FileRotator* pLog = g_pLog.load();
  if (!pLog) return -1;
  pLog->FormatLine(pszFormat, lKind, pszName, lLine, args, pszText);
  return 0;
}

void WriteWebLog(const char* pszText, int lLine, const char* pszFormat, ...) {
  FileRotator* pLog = g_pWebLog.load();
  if (!pLog) return;
  va_list args;
  va_start(args, pszFormat);
  // The page's text is passed as an argument, not as a format, so percent signs in it are written
  // as they are.
  pLog->FormatLine(pszFormat, LOG_KIND_WEB, pszText, lLine, args, nullptr);
  va_end(args);
}
