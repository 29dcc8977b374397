// Conversions between character sets (iconv). Text inside the program is UTF-8.
#pragma once
#include <cstddef>
#include <string>

struct CharsetReport {
  size_t ulLost = 0;        // characters that had no equivalent and were replaced
  bool bTruncated = false;  // the input ended inside a multi-byte sequence
};

// Converts strIn from one iconv character set to another. Characters without an equivalent
// become U+FFFD in UTF-8 output and '?' otherwise; an incomplete sequence at the end is
// dropped. False only when iconv does not know one of the sets.
bool Charset_Convert(const char* pszFrom, const char* pszTo, const std::string& strIn,
                     std::string& strOut, CharsetReport* pReport = nullptr);
// True when iconv can convert from the set to UTF-8.
bool Charset_IsKnown(const char* pszName);
// True when the bytes are well-formed UTF-8.
bool Charset_IsUtf8(const std::string& strBytes);
// The bytes as well-formed UTF-8 for the page: every byte that does not belong to a valid
// sequence (a cut one at the end too) becomes U+FFFD, since browsers drop a connection over
// invalid text.
std::string Charset_ValidUtf8(const std::string& strBytes);
