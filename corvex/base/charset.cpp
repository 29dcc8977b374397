#include "base/charset.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>

namespace {

bool IsUtf8Name(const char* pszName) {
  return strcasecmp(pszName, "UTF-8") == 0 || strcasecmp(pszName, "UTF8") == 0;
}

// Bytes to step over when the character at p cannot be converted.
size_t SkipLength(const char* pszFrom, const unsigned char* p, size_t ulLeft) {
  size_t n = 1;
  if (strncasecmp(pszFrom, "UTF-16", 6) == 0 || strncasecmp(pszFrom, "UCS-2", 5) == 0) {
    n = 2;
  } else if (strncasecmp(pszFrom, "UTF-32", 6) == 0 || strncasecmp(pszFrom, "UCS-4", 5) == 0) {
    n = 4;
  } else if (IsUtf8Name(pszFrom)) {
    // The lead byte and its continuation bytes, so one character gives one replacement.
    while (n < 4 && n < ulLeft && (p[n] & 0xC0) == 0x80) n++;
  }
  return n < ulLeft ? n : ulLeft;
}

std::string Replacement(const char* pszTo) {
  if (IsUtf8Name(pszTo)) return "\xEF\xBF\xBD";
  std::string strOut;
  iconv_t cd = iconv_open(pszTo, "UTF-8");
  if (cd == iconv_t(-1)) return "?";
  char szIn[] = "?";
  char szOut[8];
  char* pIn = szIn;
  char* pOut = szOut;
  size_t ulIn = 1, ulOut = sizeof szOut;
  if (iconv(cd, &pIn, &ulIn, &pOut, &ulOut) != size_t(-1)) strOut.assign(szOut, pOut - szOut);
  iconv_close(cd);
  return strOut.empty() ? "?" : strOut;
}

}  // namespace

bool Charset_Convert(const char* pszFrom, const char* pszTo, const std::string& strIn,
                     std::string& strOut, CharsetReport* pReport) {
  iconv_t cd = iconv_open(pszTo, pszFrom);
  if (cd == iconv_t(-1)) return false;
  CharsetReport stReport;
  std::string strRepl;
  strOut.clear();
  char* pIn = const_cast<char*>(strIn.data());
  size_t ulInLeft = strIn.size();
  char szBuf[4096];
  while (ulInLeft > 0) {
    char* pOut = szBuf;
    size_t ulOutLeft = sizeof szBuf;
    size_t rc = iconv(cd, &pIn, &ulInLeft, &pOut, &ulOutLeft);
    int lErr = errno;
    strOut.append(szBuf, size_t(pOut - szBuf));
    if (rc != size_t(-1) || lErr == E2BIG) continue;
    if (lErr == EILSEQ) {
      size_t ulSkip = SkipLength(pszFrom, reinterpret_cast<unsigned char*>(pIn), ulInLeft);
      pIn += ulSkip;
      ulInLeft -= ulSkip;
      if (strRepl.empty()) strRepl = Replacement(pszTo);
      strOut += strRepl;
      stReport.ulLost++;
      continue;
    }
    stReport.bTruncated = true;  // EINVAL: the input ends inside a sequence
    break;
  }
  char* pOut = szBuf;
  size_t ulOutLeft = sizeof szBuf;
  iconv(cd, nullptr, nullptr, &pOut, &ulOutLeft);
  strOut.append(szBuf, size_t(pOut - szBuf));
  iconv_close(cd);
  if (pReport) *pReport = stReport;
  return true;
}

bool Charset_IsKnown(const char* pszName) {
  iconv_t cd = iconv_open("UTF-8", pszName);
  if (cd == iconv_t(-1)) return false;
  iconv_close(cd);
  return true;
}

bool Charset_IsUtf8(const std::string& strBytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(strBytes.data());
  size_t n = strBytes.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t ulLen;
    uint32_t ulMin, ulCp;
    if (c < 0x80) {
      i++;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      ulLen = 2;
      ulMin = 0x80;
      ulCp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      ulLen = 3;
      ulMin = 0x800;
      ulCp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      ulLen = 4;
      ulMin = 0x10000;
      ulCp = c & 0x07;
    } else
      return false;
    if (i + ulLen > n) return false;
    for (size_t k = 1; k < ulLen; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      ulCp = ulCp << 6 | (p[i + k] & 0x3F);
    }
    if (ulCp < ulMin || ulCp > 0x10FFFF || (ulCp >= 0xD800 && ulCp <= 0xDFFF)) return false;
    i += ulLen;
  }
  return true;
}

std::string Charset_ValidUtf8(const std::string& strBytes) {
  if (Charset_IsUtf8(strBytes)) return strBytes;
  std::string strOut;
  CharsetReport stReport;
  Charset_Convert("UTF-8", "UTF-8", strBytes, strOut, &stReport);
  if (stReport.bTruncated) strOut += "\xEF\xBF\xBD";
  return strOut;
}
