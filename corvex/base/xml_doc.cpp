/*
 * Reads, walks and edits an XML document kept as UTF-8 text beside a flat table of element
 * positions. Load and LoadFromBytes find the encoding, convert the bytes and let Parse fill
 * m_vecElems, whose entries link to each other by index; entry 0 stands for the whole document, so
 * 0 as a link or position means none. FindElement, EnterElement and LeaveElement move m_lParent
 * and m_lCur through that table, and GetText decodes the text at the current place. AddElement
 * changes the text and parses again, which makes earlier indexes and offsets stale. Findings
 * collect in m_strResult as small empty elements.
 */
#include "base/xml_doc.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/charset.h"
#include "platform/fs.h"

namespace {

// Bytes of findings kept in m_strResult between two ClearResult calls.
constexpr size_t kResultLimit = 1000;
// An encoding declaration is looked for in this many leading bytes; one that ends later is not
// found.
constexpr size_t kHeadBytes = 1024;

// One reference name, without '&' and ';', and its Unicode code point. No entry may have the code
// 0, because LookupEntity returns 0 for an unknown name.
struct Entity {
  const char* pszName;
  uint32_t ulCode;
};

// The five XML entities, then the named character references of HTML 4.01.
const Entity kEntities[] = {
    {"amp", 0x26},       {"lt", 0x3C},       {"gt", 0x3E},        {"quot", 0x22},
    {"apos", 0x27},      {"quot", 0x22},     {"amp", 0x26},       {"lt", 0x3C},
    {"gt", 0x3E},        {"nbsp", 0xA0},     {"iexcl", 0xA1},     {"cent", 0xA2},
    {"pound", 0xA3},     {"curren", 0xA4},   {"yen", 0xA5},       {"brvbar", 0xA6},
    {"sect", 0xA7},      {"uml", 0xA8},      {"copy", 0xA9},      {"ordf", 0xAA},
    {"laquo", 0xAB},     {"not", 0xAC},      {"shy", 0xAD},       {"reg", 0xAE},
    {"macr", 0xAF},      {"deg", 0xB0},      {"plusmn", 0xB1},    {"sup2", 0xB2},
    {"sup3", 0xB3},      {"acute", 0xB4},    {"micro", 0xB5},     {"para", 0xB6},
    {"middot", 0xB7},    {"cedil", 0xB8},    {"sup1", 0xB9},      {"ordm", 0xBA},
    {"raquo", 0xBB},     {"frac14", 0xBC},   {"frac12", 0xBD},    {"frac34", 0xBE},
    {"iquest", 0xBF},    {"Agrave", 0xC0},   {"Aacute", 0xC1},    {"Acirc", 0xC2},
    {"Atilde", 0xC3},    {"Auml", 0xC4},     {"Aring", 0xC5},     {"AElig", 0xC6},
    {"Ccedil", 0xC7},    {"Egrave", 0xC8},   {"Eacute", 0xC9},    {"Ecirc", 0xCA},
    {"Euml", 0xCB},      {"Igrave", 0xCC},   {"Iacute", 0xCD},    {"Icirc", 0xCE},
    {"Iuml", 0xCF},      {"ETH", 0xD0},      {"Ntilde", 0xD1},    {"Ograve", 0xD2},
    {"Oacute", 0xD3},    {"Ocirc", 0xD4},    {"Otilde", 0xD5},    {"Ouml", 0xD6},
    {"times", 0xD7},     {"Oslash", 0xD8},   {"Ugrave", 0xD9},    {"Uacute", 0xDA},
    {"Ucirc", 0xDB},     {"Uuml", 0xDC},     {"Yacute", 0xDD},    {"THORN", 0xDE},
    {"szlig", 0xDF},     {"agrave", 0xE0},   {"aacute", 0xE1},    {"acirc", 0xE2},
    {"atilde", 0xE3},    {"auml", 0xE4},     {"aring", 0xE5},     {"aelig", 0xE6},
    {"ccedil", 0xE7},    {"egrave", 0xE8},   {"eacute", 0xE9},    {"ecirc", 0xEA},
    {"euml", 0xEB},      {"igrave", 0xEC},   {"iacute", 0xED},    {"icirc", 0xEE},
    {"iuml", 0xEF},      {"eth", 0xF0},      {"ntilde", 0xF1},    {"ograve", 0xF2},
    {"oacute", 0xF3},    {"ocirc", 0xF4},    {"otilde", 0xF5},    {"ouml", 0xF6},
    {"divide", 0xF7},    {"oslash", 0xF8},   {"ugrave", 0xF9},    {"uacute", 0xFA},
    {"ucirc", 0xFB},     {"uuml", 0xFC},     {"yacute", 0xFD},    {"thorn", 0xFE},
    {"yuml", 0xFF},      {"OElig", 0x152},   {"oelig", 0x153},    {"Scaron", 0x160},
    {"scaron", 0x161},   {"Yuml", 0x178},    {"fnof", 0x192},     {"circ", 0x2C6},
    {"tilde", 0x2DC},    {"Alpha", 0x391},   {"Beta", 0x392},     {"Gamma", 0x393},
    {"Delta", 0x394},    {"Epsilon", 0x395}, {"Zeta", 0x396},     {"Eta", 0x397},
    {"Theta", 0x398},    {"Iota", 0x399},    {"Kappa", 0x39A},    {"Lambda", 0x39B},
    {"Mu", 0x39C},       {"Nu", 0x39D},      {"Xi", 0x39E},       {"Omicron", 0x39F},
    {"Pi", 0x3A0},       {"Rho", 0x3A1},     {"Sigma", 0x3A3},    {"Tau", 0x3A4},
    {"Upsilon", 0x3A5},  {"Phi", 0x3A6},     {"Chi", 0x3A7},      {"Psi", 0x3A8},
    {"Omega", 0x3A9},    {"alpha", 0x3B1},   {"beta", 0x3B2},     {"gamma", 0x3B3},
    {"delta", 0x3B4},    {"epsilon", 0x3B5}, {"zeta", 0x3B6},     {"eta", 0x3B7},
    {"theta", 0x3B8},    {"iota", 0x3B9},    {"kappa", 0x3BA},    {"lambda", 0x3BB},
    {"mu", 0x3BC},       {"nu", 0x3BD},      {"xi", 0x3BE},       {"omicron", 0x3BF},
    {"pi", 0x3C0},       {"rho", 0x3C1},     {"sigmaf", 0x3C2},   {"sigma", 0x3C3},
    {"tau", 0x3C4},      {"upsilon", 0x3C5}, {"phi", 0x3C6},      {"chi", 0x3C7},
    {"psi", 0x3C8},      {"omega", 0x3C9},   {"thetasym", 0x3D1}, {"upsih", 0x3D2},
    {"piv", 0x3D6},      {"ensp", 0x2002},   {"emsp", 0x2003},    {"thinsp", 0x2009},
    {"zwnj", 0x200C},    {"zwj", 0x200D},    {"lrm", 0x200E},     {"rlm", 0x200F},
    {"ndash", 0x2013},   {"mdash", 0x2014},  {"lsquo", 0x2018},   {"rsquo", 0x2019},
    {"sbquo", 0x201A},   {"ldquo", 0x201C},  {"rdquo", 0x201D},   {"bdquo", 0x201E},
    {"dagger", 0x2020},  {"Dagger", 0x2021}, {"bull", 0x2022},    {"hellip", 0x2026},
    {"permil", 0x2030},  {"prime", 0x2032},  {"Prime", 0x2033},   {"lsaquo", 0x2039},
    {"rsaquo", 0x203A},  {"oline", 0x203E},  {"frasl", 0x2044},   {"euro", 0x20AC},
    {"image", 0x2111},   {"weierp", 0x2118}, {"real", 0x211C},    {"trade", 0x2122},
    {"alefsym", 0x2135}, {"larr", 0x2190},   {"uarr", 0x2191},    {"rarr", 0x2192},
    {"darr", 0x2193},    {"harr", 0x2194},   {"crarr", 0x21B5},   {"lArr", 0x21D0},
    {"uArr", 0x21D1},    {"rArr", 0x21D2},   {"dArr", 0x21D3},    {"hArr", 0x21D4},
    {"forall", 0x2200},  {"part", 0x2202},   {"exist", 0x2203},   {"empty", 0x2205},
    {"nabla", 0x2207},   {"isin", 0x2208},   {"notin", 0x2209},   {"ni", 0x220B},
    {"prod", 0x220F},    {"sum", 0x2211},    {"minus", 0x2212},   {"lowast", 0x2217},
    {"radic", 0x221A},   {"prop", 0x221D},   {"infin", 0x221E},   {"ang", 0x2220},
    {"and", 0x2227},     {"or", 0x2228},     {"cap", 0x2229},     {"cup", 0x222A},
    {"int", 0x222B},     {"there4", 0x2234}, {"sim", 0x223C},     {"cong", 0x2245},
    {"asymp", 0x2248},   {"ne", 0x2260},     {"equiv", 0x2261},   {"le", 0x2264},
    {"ge", 0x2265},      {"sub", 0x2282},    {"sup", 0x2283},     {"nsub", 0x2284},
    {"sube", 0x2286},    {"supe", 0x2287},   {"oplus", 0x2295},   {"otimes", 0x2297},
    {"perp", 0x22A5},    {"sdot", 0x22C5},   {"lceil", 0x2308},   {"rceil", 0x2309},
    {"lfloor", 0x230A},  {"rfloor", 0x230B}, {"lang", 0x2329},    {"rang", 0x232A},
    {"loz", 0x25CA},     {"spades", 0x2660}, {"clubs", 0x2663},   {"hearts", 0x2665},
    {"diams", 0x2666},
};

// Windows code-page names whose meaning differs from iconv's own reading of the same name;
// every other name is handed to iconv as it stands.
const struct {
  // Must be written in lower case: ResolveEncoding lowers the name it looks for and then compares
  // exactly.
  const char* pszName;
  const char* pszIconv;
} kCodePageNames[] = {
    {"utf-16", "UTF-16LE"},      {"unicode", "UTF-16LE"},     {"ucs-2", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"}, {"gb2312", "CP936"},         {"gbk", "CP936"},
    {"x-gbk", "CP936"},          {"csgb2312", "CP936"},       {"gb_2312-80", "CP936"},
    {"ms936", "CP936"},          {"windows-936", "CP936"},    {"shift_jis", "CP932"},
    {"shift-jis", "CP932"},      {"sjis", "CP932"},           {"x-sjis", "CP932"},
    {"ms_kanji", "CP932"},       {"csshiftjis", "CP932"},     {"windows-31j", "CP932"},
    {"big5", "CP950"},           {"cn-big5", "CP950"},        {"csbig5", "CP950"},
    {"x-x-big5", "CP950"},       {"ks_c_5601-1987", "CP949"}, {"ks_c_5601-1989", "CP949"},
    {"ks_c_5601", "CP949"},      {"ksc_5601", "CP949"},       {"korean", "CP949"},
    {"csksc56011987", "CP949"},  {"iso-ir-149", "CP949"},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes from 0x80 up are accepted, so names that begin with a multi-byte UTF-8 letter work without
// decoding them.
bool IsNameStart(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsNameEnd(char c) { return IsSpace(c) || c == '/' || c == '>'; }

// Changes ASCII letters alone, whatever the locale, and leaves multi-byte UTF-8 text intact.
std::string Lower(std::string_view sv) {
  std::string s(sv);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

size_t FindNoCase(const std::string& strText, const char* pszWhat, size_t ulFrom = 0) {
  size_t n = std::strlen(pszWhat);
  for (size_t i = ulFrom; i + n <= strText.size(); ++i) {
    if (strncasecmp(strText.c_str() + i, pszWhat, n) == 0) return i;
  }
  return std::string::npos;
}

// The '>' that ends a tag starting at ulFrom; quoted values may hold '>'.
size_t TagEnd(const std::string& d, size_t ulFrom) {
  // Holds the quote character that is open, or 0. An attribute value such as "x>y" is passed over
  // whole, and a quote that is not closed runs to the end and gives npos.
  char cQuote = 0;
  for (size_t i = ulFrom; i < d.size(); ++i) {
    if (cQuote) {
      if (d[i] == cQuote) cQuote = 0;
    } else if (d[i] == '"' || d[i] == '\'') {
      cQuote = d[i];
    } else if (d[i] == '>') {
      return i;
    }
  }
  return std::string::npos;
}

// The '>' of a document type, past quoted texts and an internal subset in brackets.
size_t DoctypeEnd(const std::string& d, size_t ulFrom) {
  char cQuote = 0;
  // Declarations inside the brackets end with '>' too; at depth 1 they are passed over, and the
  // first '>' after the closing ']' ends the document type.
  int lDepth = 0;
  for (size_t i = ulFrom; i < d.size(); ++i) {
    char c = d[i];
    if (cQuote) {
      if (c == cQuote) cQuote = 0;
    } else if (c == '"' || c == '\'') {
      cQuote = c;
    } else if (c == '[') {
      lDepth++;
    } else if (c == ']') {
      lDepth--;
    } else if (c == '>' && lDepth <= 0) {
      return i;
    }
  }
  return std::string::npos;
}

// The value of an attribute inside a tag text (name compared without case).
std::string GetAttrib(const std::string& strTag, const char* pszName) {
  size_t n = std::strlen(pszName);
  for (size_t i = FindNoCase(strTag, pszName); i != std::string::npos;
       i = FindNoCase(strTag, pszName, i + 1)) {
    // The name has to follow white space, so "encoding" is not found inside a longer name such as
    // "xencoding". A hit without '=' behind it is skipped as well, and the search goes on.
    if (i == 0 || !IsSpace(strTag[i - 1])) continue;
    size_t k = i + n;
    while (k < strTag.size() && IsSpace(strTag[k])) k++;
    if (k >= strTag.size() || strTag[k] != '=') continue;
    k++;
    while (k < strTag.size() && IsSpace(strTag[k])) k++;
    if (k >= strTag.size()) return "";
    // A quoted value runs to the same quote character and is empty when that is missing; an
    // unquoted one stops at white space, '>' or '?'.
    char cQuote = strTag[k];
    if (cQuote == '"' || cQuote == '\'') {
      size_t e = strTag.find(cQuote, k + 1);
      return e == std::string::npos ? "" : strTag.substr(k + 1, e - k - 1);
    }
    size_t e = k;
    while (e < strTag.size() && !IsSpace(strTag[e]) && strTag[e] != '>' && strTag[e] != '?') e++;
    return strTag.substr(k, e - k);
  }
  return "";
}

// The encoding named by a leading xml declaration.
std::string DeclaredEncoding(const std::string& strHead) {
  size_t i = 0;
  while (i < strHead.size() && IsSpace(strHead[i])) i++;
  // White space is required after the five characters, so a stylesheet instruction whose name
  // merely begins with "xml" does not count as the declaration.
  if (strHead.compare(i, 5, "<?xml") != 0 || i + 5 >= strHead.size() || !IsSpace(strHead[i + 5]))
    return "";
  size_t e = strHead.find("?>", i);
  return e == std::string::npos ? "" : GetAttrib(strHead.substr(i, e - i), "encoding");
}

// The charset of an HTML document's Content-Type meta element inside its head.
std::string HtmlCharset(const std::string& strHead) {
  size_t i = 0;
  for (;;) {
    i = strHead.find('<', i);
    if (i == std::string::npos || i + 1 >= strHead.size()) return "";
    // Leading comments, document types and instructions are stepped over. The first other tag ends
    // the loop and must be html, or there is no charset.
    if (strHead[i + 1] != '!' && strHead[i + 1] != '?') break;
    i = strHead.find('>', i);
    if (i == std::string::npos) return "";
  }
  if (strncasecmp(strHead.c_str() + i + 1, "html", 4) != 0 || i + 5 >= strHead.size() ||
      !IsNameEnd(strHead[i + 5]))
    return "";
  // Without a closing head tag in the examined bytes this is npos, and the loop then looks at each
  // meta element up to their end.
  size_t ulHeadEnd = FindNoCase(strHead, "</head", i);
  for (size_t m = FindNoCase(strHead, "<meta", i); m < ulHeadEnd && m != std::string::npos;
       m = FindNoCase(strHead, "<meta", m + 1)) {
    size_t e = TagEnd(strHead, m);
    if (e == std::string::npos) return "";
    std::string strTag = strHead.substr(m, e - m + 1);
    if (strcasecmp(GetAttrib(strTag, "http-equiv").c_str(), "Content-Type") != 0) continue;
    std::string strContent = GetAttrib(strTag, "content");
    size_t c = FindNoCase(strContent, "charset=");
    // The first Content-Type element decides: when it names no charset, later ones are not
    // consulted.
    if (c == std::string::npos) return "";
    // "charset=" has 8 characters. In "text/html; charset=gb2312" it starts at 11, so the value is
    // read from 19 and, with no ';' or blank behind it, to the end.
    size_t ulEnd = strContent.find_first_of("; \t", c + 8);
    return strContent.substr(c + 8, ulEnd == std::string::npos ? std::string::npos : ulEnd - c - 8);
  }
  return "";
}

// The iconv name of an encoding name, empty when unknown.
std::string ResolveEncoding(const std::string& strName) {
  if (strName.size() >= 100) return "";
  std::string strLower = Lower(strName);
  if (strLower.empty()) return "UTF-8";  // the system code page
  // Names beginning with "utf-32" are settled before the table: the plain name and any variant
  // other than "utf-32be" read as little endian.
  if (strLower.compare(0, 6, "utf-32") == 0)
    return strLower == "utf-32be" ? "UTF-32BE" : "UTF-32LE";
  for (const auto& stName : kCodePageNames) {
    if (strLower == stName.pszName) return stName.pszIconv;
  }
  return Charset_IsKnown(strLower.c_str()) ? strLower : "";
}

// Expects a code point up to 0x10FFFF that is no surrogate; DecodeReference checks this for
// numbers. 0x20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& strOut, uint32_t ulCp) {
  if (ulCp < 0x80) {
    strOut += char(ulCp);
  } else if (ulCp < 0x800) {
    strOut += char(0xC0 | ulCp >> 6);
    strOut += char(0x80 | (ulCp & 0x3F));
  } else if (ulCp < 0x10000) {
    strOut += char(0xE0 | ulCp >> 12);
    strOut += char(0x80 | ((ulCp >> 6) & 0x3F));
    strOut += char(0x80 | (ulCp & 0x3F));
  } else {
    strOut += char(0xF0 | ulCp >> 18);
    strOut += char(0x80 | ((ulCp >> 12) & 0x3F));
    strOut += char(0x80 | ((ulCp >> 6) & 0x3F));
    strOut += char(0x80 | (ulCp & 0x3F));
  }
}

// Exact spelling goes first because case can carry meaning: "Alpha" is 0x391 and "alpha" 0x3B1.
// The second pass ignores case and takes the first entry that fits, so "ALPHA" gives 0x391 and
// "AMP" gives 0x26.
uint32_t LookupEntity(const std::string& strName) {
  for (const Entity& e : kEntities) {
    if (strName == e.pszName) return e.ulCode;
  }
  for (const Entity& e : kEntities) {
    if (strcasecmp(strName.c_str(), e.pszName) == 0) return e.ulCode;
  }
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference at d[i] ('&') that ends before ulTo: the bytes it takes, 0 when it
// is no known reference. Code points that are no character stay as written.
size_t DecodeReference(const std::string& d, size_t i, size_t ulTo, std::string& strOut) {
  size_t k = i + 1;
  if (k < ulTo && d[k] == '#') {
    k++;
    int lBase = 10;
    if (k < ulTo && (d[k] == 'x' || d[k] == 'X')) {
      lBase = 16;
      k++;
    }
    uint32_t ulCp = 0;
    size_t ulDigits = 0;
    for (; k < ulTo; ++k, ++ulDigits) {
      int v = HexValue(d[k]);
      // HexValue also accepts letters, so the comparison with lBase is what ends a decimal number
      // at 'a'.
      if (v < 0 || v >= lBase) break;
      // Once past 0x10FFFF the value is left alone, so a long digit run cannot wrap round to a
      // valid code point. The digits are still consumed and the range check below refuses the
      // number.
      if (ulCp <= 0x10FFFF) ulCp = ulCp * uint32_t(lBase) + uint32_t(v);
    }
    bool bChar = ulCp != 0 && ulCp <= 0x10FFFF && !(ulCp >= 0xD800 && ulCp <= 0xDFFF);
    if (ulDigits == 0 || k >= ulTo || d[k] != ';' || !bChar) return 0;
    AppendUtf8(strOut, ulCp);
    // Counts both the '&' and the ';': for "&#65;" at i = 0, k stands at 4 and the result is 5.
    return k + 1 - i;
  }
  // Stops after nine characters, enough for the longest table name, "thetasym" with eight. A stray
  // '&' in long text therefore costs a short scan.
  while (k < ulTo && k - i <= 9 &&
         ((d[k] >= 'a' && d[k] <= 'z') || (d[k] >= 'A' && d[k] <= 'Z') ||
          (d[k] >= '0' && d[k] <= '9')))
    k++;
  if (k == i + 1 || k >= ulTo || d[k] != ';') return 0;
  uint32_t ulCp = LookupEntity(d.substr(i + 1, k - i - 1));
  if (!ulCp) return 0;
  AppendUtf8(strOut, ulCp);
  return k + 1 - i;
}

// With bKeepRefs a known reference stays as it is and other ampersands are escaped: "a & b &lt;"
// becomes "a &amp; b &lt;". The decoded character lands in strScratch and is not used; what
// follows the kept '&' is copied by the later rounds.
std::string Escape(const std::string& strText, bool bKeepRefs) {
  std::string strOut, strScratch;
  for (size_t i = 0; i < strText.size(); ++i) {
    char c = strText[i];
    if (c == '&') {
      strOut +=
          bKeepRefs && DecodeReference(strText, i, strText.size(), strScratch) ? "&" : "&amp;";
    } else if (c == '<') {
      strOut += "&lt;";
    } else if (c == '>') {
      strOut += "&gt;";
    } else {
      strOut += c;
    }
  }
  return strOut;
}

// The quote is escaped because AddResult puts the value between double quotes. A '>' may stand in
// an attribute value and stays.
std::string AttrEscape(const std::string& strValue) {
  std::string strOut;
  for (char c : strValue) {
    if (c == '&')
      strOut += "&amp;";
    else if (c == '<')
      strOut += "&lt;";
    else if (c == '"')
      strOut += "&quot;";
    else
      strOut += c;
  }
  return strOut;
}

}  // namespace

// Entry 0 has to exist even without a document, since FindElement reads it while no parent is set.
CXmlDoc::CXmlDoc() { m_vecElems.assign(1, ElemPos{}); }

// The text is taken as UTF-8 as it stands: no encoding detection, no conversion and no removal of
// NUL bytes.
CXmlDoc::CXmlDoc(const std::string& strDoc) : m_strDoc(strDoc) { Parse(); }

void CXmlDoc::ClearResult() {
  m_strResult.clear();
  m_ulResultAdded = 0;
}

void CXmlDoc::AddResult(const std::string& strName,
                        const std::vector<std::pair<std::string, std::string>>& vecAttrs) {
  std::string strItem = "<" + strName;
  for (const auto& stAttr : vecAttrs)
    strItem += " " + stAttr.first + "=\"" + AttrEscape(stAttr.second) + "\"";
  strItem += "/>";
  // An item that does not fit is dropped whole, so the result holds complete elements. A shorter
  // item may still fit after a longer one was dropped.
  if (m_ulResultAdded + strItem.size() > kResultLimit) return;
  m_ulResultAdded += strItem.size();
  m_strResult += strItem;
}

// Clears the old document before opening the file, so a read failure leaves an empty document that
// is not well formed and a file_error finding.
bool CXmlDoc::Load(const std::string& strPath) {
  ClearResult();
  m_strDoc.clear();
  m_vecElems.assign(1, ElemPos{});
  m_lParent = m_lCur = 0;
  m_bWellFormed = false;
  FILE* pFile = std::fopen(strPath.c_str(), "rb");
  if (!pFile) {
    AddResult("file_error", {{"msg", std::strerror(errno)}});
    return false;
  }
  std::string strBytes;
  char szBuf[65536];
  size_t n;
  while ((n = std::fread(szBuf, 1, sizeof szBuf, pFile)) > 0) strBytes.append(szBuf, n);
  bool bError = std::ferror(pFile) != 0;
  // Saved before fclose, which may overwrite errno.
  int lErr = errno;
  std::fclose(pFile);
  if (bError) {
    AddResult("file_error", {{"msg", std::strerror(lErr)}});
    return false;
  }
  return DecodeAndParse(strBytes);
}

bool CXmlDoc::LoadFromBytes(const std::string& strBytes) {
  ClearResult();
  return DecodeAndParse(strBytes);
}

bool CXmlDoc::DecodeAndParse(const std::string& strBytes) {
  std::string strEnc;
  size_t ulSkip = 0;
  // A byte order mark wins over any declaration in the text. Its bytes are counted in ulSkip and
  // left out of the conversion, so they do not become part of the document.
  if (strBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    strEnc = "UTF-8";
    ulSkip = 3;
  } else if (strBytes.compare(0, 2, "\xFF\xFE") == 0) {
    strEnc = "UTF-16LE";
    ulSkip = 2;
  } else if (strBytes.compare(0, 2, "\xFE\xFF") == 0) {
    strEnc = "UTF-16BE";
    ulSkip = 2;
  }
  if (!strEnc.empty()) {
    AddResult("bom", {{"encoding", strEnc}});
  } else {
    std::string strHead = strBytes.substr(0, kHeadBytes);
    std::string strDeclared = DeclaredEncoding(strHead);
    if (strDeclared.empty()) strDeclared = HtmlCharset(strHead);
    strEnc = ResolveEncoding(strDeclared);
    // ResolveEncoding answers "UTF-8" for an empty name, so the missing declaration has to be
    // tested separately. A text that starts with '<' is then taken as UTF-8; other text goes on to
    // the detection finding below.
    if (strDeclared.empty() || strEnc.empty())
      strEnc = !strBytes.empty() && strBytes[0] == '<' ? "UTF-8" : "";
    if (strEnc.empty()) {
      // Not valid UTF-8 means the system code page, which is UTF-8 here too; what does not
      // decode is replaced and counted below.
      strEnc = "UTF-8";
      AddResult("utf8_detection", {{"encoding", Charset_IsUtf8(strBytes) ? "UTF-8" : "system"}});
    }
  }
  // The length is that of the raw bytes, with the byte order mark included.
  AddResult("read", {{"encoding", strEnc}, {"length", std::to_string(strBytes.size())}});
  if (strEnc == "UTF-16BE") AddResult("endian_swap");

  CharsetReport stReport;
  std::string strText;
  Charset_Convert(strEnc.c_str(), "UTF-8", strBytes.substr(ulSkip), strText, &stReport);
  if (stReport.bTruncated) AddResult("truncation_error", {{"encoding", strEnc}});
  if (stReport.ulLost) AddResult("conversion_loss", {{"count", std::to_string(stReport.ulLost)}});
  size_t ulNulls = 0;
  m_strDoc.clear();
  // Strips NUL characters so that the C string comparisons in ParseMarkup see the same text as the
  // std::string searches.
  for (char c : strText) {
    if (c == '\0')
      ulNulls++;
    else
      m_strDoc += c;
  }
  if (ulNulls) AddResult("nulls_removed", {{"count", std::to_string(ulNulls)}});
  AddResult("converted_to", {{"encoding", "UTF-8"}, {"length", std::to_string(m_strDoc.size())}});
  Parse();
  // False does not mean an empty document: the text and the elements found so far stay and can
  // still be walked.
  return m_bWellFormed;
}

// Writes in the encoding that the document's own declaration names, so that declaration and bytes
// agree; with none, or an unknown one, UTF-8 is used. Characters lost in the conversion are
// reported but do not stop the write. A document that is not well formed is refused without a
// finding.
bool CXmlDoc::Save(const std::string& strPath) {
  ClearResult();
  if (!m_bWellFormed) return false;
  std::string strDeclared = DeclaredEncoding(m_strDoc.substr(0, kHeadBytes));
  std::string strEnc = strDeclared.empty() ? "UTF-8" : ResolveEncoding(strDeclared);
  if (strEnc.empty()) strEnc = "UTF-8";
  std::string strOut = m_strDoc;
  if (strEnc != "UTF-8") {
    CharsetReport stReport;
    Charset_Convert("UTF-8", strEnc.c_str(), m_strDoc, strOut, &stReport);
    AddResult("converted_from", {{"encoding", strEnc}});
    if (stReport.ulLost) AddResult("conversion_loss", {{"count", std::to_string(stReport.ulLost)}});
  }
  if (!plat::WriteFileAtomic(strPath, strOut)) {
    AddResult("file_error", {{"msg", std::strerror(errno)}});
    return false;
  }
  AddResult("write", {{"encoding", strEnc}, {"length", std::to_string(strOut.size())}});
  return true;
}

// Rebuilds the table from m_strDoc in one pass and resets the position. vecOpen is the stack of
// elements whose end tag is still awaited, innermost last. Findings are added to those already
// present, because the callers clear them.
void CXmlDoc::Parse() {
  m_vecElems.assign(1, ElemPos{});
  m_vecElems[0].ulLength = m_strDoc.size();
  m_lParent = m_lCur = 0;
  std::vector<int> vecOpen;
  int lRoots = 0;
  size_t ulPos = 0;
  while (ulPos < m_strDoc.size()) {
    size_t ulLt = m_strDoc.find('<', ulPos);
    if (ulLt == std::string::npos) break;
    // The result lies beyond ulLt, so the loop advances; npos after an unterminated construct ends
    // it.
    ulPos = ParseMarkup(ulLt, vecOpen, lRoots);
  }
  // What is still open at the end of the text is closed innermost first, reaches to that end and
  // is flagged.
  for (auto it = vecOpen.rbegin(); it != vecOpen.rend(); ++it) {
    ElemPos& e = m_vecElems[size_t(*it)];
    e.lFlags |= kElemNotEnded;
    e.ulLength = m_strDoc.size() - e.ulStart;
    AddResult("unended_start_tag",
              {{"tagname", std::string(ElementName(*it))}, {"offset", std::to_string(e.ulStart)}});
  }
  if (lRoots == 0) AddResult("no_root_element");
  // Well formed here means exactly one root and no unended element. Other findings, such as a lone
  // end tag or a stray '<', are reported without clearing the flag.
  m_bWellFormed = lRoots == 1;
  for (const ElemPos& e : m_vecElems) {
    if (e.lFlags & kElemNotEnded) m_bWellFormed = false;
  }
}

// Handles the markup whose '<' stands at i and returns where the search goes on: behind the
// construct, at i + 1 when the '<' counts as text, or npos when the construct does not end.
size_t CXmlDoc::ParseMarkup(size_t i, std::vector<int>& vecOpen, int& lRoots) {
  const std::string& d = m_strDoc;
  auto fnUnterminated = [&](const char* pszType) {
    AddResult("unterminated_tag_syntax", {{"type", pszType}, {"offset", std::to_string(i)}});
    return std::string::npos;
  };
  auto fnEnd = [&](size_t ulFrom, const char* pszEnd, const char* pszType) {
    size_t e = d.find(pszEnd, ulFrom);
    return e == std::string::npos ? fnUnterminated(pszType) : e + std::strlen(pszEnd);
  };
  auto fnSyntax = [&](const char* pszItem) {
    AddResult(pszItem, {{"offset", std::to_string(i)}});
    return i + 1;  // the '<' stays as text
  };
  if (i + 1 >= d.size()) return fnUnterminated("tag");
  char c = d[i + 1];
  if (c == '?') return fnEnd(i + 2, "?>", "processing_instruction");
  if (c == '!') {
    // The complete openings are tested before their shorter beginnings below; the other way round,
    // each comment and CDATA section would be reported as a syntax error.
    if (d.compare(i, 4, "<!--") == 0) return fnEnd(i + 4, "-->", "comment");
    if (d.compare(i, 9, "<![CDATA[") == 0) return fnEnd(i + 9, "]]>", "cdata_section");
    if (d.compare(i, 3, "<!-") == 0) return fnSyntax("comment_tag_syntax");
    if (d.compare(i, 3, "<![") == 0) return fnSyntax("cdata_section_syntax");
    if (strncasecmp(d.c_str() + i, "<!DOCTYPE", 9) != 0) return fnSyntax("exclamation_tag_syntax");
    if (i + 9 >= d.size()) return fnUnterminated("document_type");
    if (!IsSpace(d[i + 9])) return fnSyntax("doctype_tag_syntax");
    size_t e = DoctypeEnd(d, i + 9);
    return e == std::string::npos ? fnUnterminated("document_type") : e + 1;
  }
  if (c == '/') {
    size_t e = d.find('>', i + 2);
    if (e == std::string::npos) return fnUnterminated("end_tag");
    CloseElement(i, e + 1, vecOpen);
    return e + 1;
  }
  // A '<' before a blank or digit, as in "1 < 2", is reported and stays text.
  if (!IsNameStart(c)) return fnSyntax("first_tag_syntax");
  size_t e = TagEnd(d, i + 1);
  if (e == std::string::npos) return fnUnterminated("start_tag");
  // The character just before '>' tells an empty element; the length e + 1 - i covers both angle
  // brackets.
  OpenElement(i, e + 1 - i, d[e - 1] == '/', vecOpen, lRoots);
  return e + 1;
}

int CXmlDoc::OpenElement(size_t ulStart, size_t ulTagLen, bool bEmpty, std::vector<int>& vecOpen,
                         int& lRoots) {
  int lIndex = int(m_vecElems.size());
  ElemPos e;
  e.ulStart = ulStart;
  e.ulStartLen = ulTagLen;
  // Covers the start tag alone for now; CloseElement or the end of Parse extends it for an element
  // that is not empty.
  e.ulLength = ulTagLen;
  e.lFlags = bEmpty ? kElemEmpty : 0;
  e.lParent = vecOpen.empty() ? 0 : vecOpen.back();
  m_vecElems.push_back(e);
  // A second element at top level is reported and still entered in the table, but the raised root
  // count keeps the document from being well formed.
  if (e.lParent == 0 && lRoots++ > 0) {
    AddResult("root_has_sibling",
              {{"tagname", std::string(ElementName(lIndex))}, {"offset", std::to_string(ulStart)}});
  }
  // Taken after the push_back, which may move the table and would leave an earlier reference
  // dangling.
  ElemPos& stParent = m_vecElems[size_t(e.lParent)];
  // lLastChild lets a child be appended without walking the sibling chain. 0 can mark "no child"
  // because entry 0 is nobody's child.
  if (stParent.lLastChild)
    m_vecElems[size_t(stParent.lLastChild)].lNext = lIndex;
  else
    stParent.lFirstChild = lIndex;
  stParent.lLastChild = lIndex;
  if (!bEmpty) vecOpen.push_back(lIndex);
  return lIndex;
}

// Matches the end tag with the innermost open element of the same name. When no open element has
// that name, the tag is reported and the stack stays as it was.
void CXmlDoc::CloseElement(size_t ulStart, size_t ulTagEnd, std::vector<int>& vecOpen) {
  size_t ulName = ulStart + 2, ulNameEnd = ulName;
  while (ulNameEnd < ulTagEnd && !IsNameEnd(m_strDoc[ulNameEnd])) ulNameEnd++;
  std::string_view svName(m_strDoc.data() + ulName, ulNameEnd - ulName);
  for (size_t k = vecOpen.size(); k-- > 0;) {
    if (ElementName(vecOpen[k]) != svName) continue;
    // Elements still open inside the one that ends here end with it, unended.
    for (size_t j = vecOpen.size(); --j > k;) {
      // If b is open inside a, b starts at offset 3 and the end tag of a stands at 6, then b is
      // flagged and gets the length 3, up to that tag.
      ElemPos& u = m_vecElems[size_t(vecOpen[j])];
      u.lFlags |= kElemNotEnded;
      u.ulLength = ulStart - u.ulStart;
      AddResult("unended_start_tag", {{"tagname", std::string(ElementName(vecOpen[j]))},
                                      {"offset", std::to_string(u.ulStart)}});
    }
    ElemPos& m = m_vecElems[size_t(vecOpen[k])];
    m.ulLength = ulTagEnd - m.ulStart;
    m.ulEndLen = ulTagEnd - ulStart;
    // Removes the matched element together with those open inside it.
    vecOpen.resize(k);
    return;
  }
  AddResult("lone_end_tag",
            {{"tagname", std::string(svName)}, {"offset", std::to_string(ulStart)}});
}

// The view points into m_strDoc, so it is valid until the text changes; copy it before editing.
std::string_view CXmlDoc::ElementName(int lElem) const {
  const ElemPos& e = m_vecElems[size_t(lElem)];
  size_t ulName = e.ulStart + 1, ulEnd = ulName;
  size_t ulTagEnd = e.ulStart + e.ulStartLen;
  while (ulEnd < ulTagEnd && !IsNameEnd(m_strDoc[ulEnd])) ulEnd++;
  return std::string_view(m_strDoc.data() + ulName, ulEnd - ulName);
}

// Searches behind the current element, or from the parent's first child when there is none, so
// repeated calls step through siblings of one name. An empty name matches any element. On failure
// the position stays where it was.
bool CXmlDoc::FindElement(const std::string& strName) {
  int lElem = m_lCur ? m_vecElems[size_t(m_lCur)].lNext : m_vecElems[size_t(m_lParent)].lFirstChild;
  for (; lElem; lElem = m_vecElems[size_t(lElem)].lNext) {
    if (strName.empty() || ElementName(lElem) == strName) {
      m_lCur = lElem;
      return true;
    }
  }
  return false;
}

// Leaves no current element, so the next FindElement begins with the first child.
bool CXmlDoc::EnterElement() {
  if (!m_lCur) return false;
  m_lParent = m_lCur;
  m_lCur = 0;
  return true;
}

// The element just left becomes current again, and the next FindElement goes on with its following
// sibling.
bool CXmlDoc::LeaveElement() {
  if (!m_lParent) return false;
  m_lCur = m_lParent;
  m_lParent = m_vecElems[size_t(m_lParent)].lParent;
  return true;
}

std::string CXmlDoc::GetText() const {
  if (!m_lCur) return "";
  const ElemPos& e = m_vecElems[size_t(m_lCur)];
  // Mixed content is not returned: one child element is enough to give an empty text.
  if (e.lFirstChild || (e.lFlags & kElemEmpty)) return "";
  // For an element a with the text "hi", nine bytes from offset 0, the content runs from 3 to 9 -
  // 4 = 5. An unended element has no end tag length to subtract and is read to its end.
  return DecodeContent(e.ulStart + e.ulStartLen, e.ulStart + e.ulLength - e.ulEndLen);
}

std::string CXmlDoc::DecodeContent(size_t ulFrom, size_t ulTo) const {
  const std::string& d = m_strDoc;
  std::string strOut;
  // The end of a node that starts at i with an opening of ulOpen bytes, within the content.
  auto fnSkip = [&](size_t i, size_t ulOpen, const char* pszEnd) {
    size_t e = d.find(pszEnd, i + ulOpen);
    // The search runs over the whole document, so an end found beyond the content is cut back to
    // ulTo.
    return e == std::string::npos || e + std::strlen(pszEnd) > ulTo ? ulTo
                                                                    : e + std::strlen(pszEnd);
  };
  size_t i = ulFrom;
  while (i < ulTo) {
    if (d.compare(i, 9, "<![CDATA[") == 0) {
      size_t e = d.find("]]>", i + 9);
      size_t ulBodyEnd = e == std::string::npos || e + 3 > ulTo ? ulTo : e;
      // CDATA is copied as it stands, without decoding references. Without an end inside the
      // content it reaches to ulTo, and the length test keeps the subtraction from wrapping.
      strOut.append(d, i + 9, ulBodyEnd > i + 9 ? ulBodyEnd - (i + 9) : 0);
      i = ulBodyEnd == ulTo ? ulTo : e + 3;
    } else if (d.compare(i, 4, "<!--") == 0) {
      i = fnSkip(i, 4, "-->");
    } else if (d.compare(i, 2, "<?") == 0) {
      i = fnSkip(i, 2, "?>");
    } else if (d[i] == '&') {
      size_t n = DecodeReference(d, i, ulTo, strOut);
      // An unknown or incomplete reference is kept literally: the '&' is copied and the characters
      // behind it follow as plain text.
      if (!n) strOut += '&';
      i += n ? n : 1;
    } else {
      strOut += d[i++];
    }
  }
  return strOut;
}

// Inserts after the current element, else as the parent's last child, else at the end of the text,
// and makes the new element current. kAddCdata takes precedence over kAddKeepRefs, and an empty
// text gives an empty element whatever the flags are.
bool CXmlDoc::AddElement(const std::string& strName, const std::string& strText, int lFlags) {
  if (strName.empty() || !IsNameStart(strName[0])) return false;
  // The name is pasted into the text unescaped, so characters that would end it or open other
  // markup are refused, before document or findings are touched.
  for (char c : strName) {
    if (IsNameEnd(c) || c == '<' || c == '&' || c == '"' || c == '\'' || c == '=') return false;
  }
  std::string strElem;
  if (strText.empty()) {
    strElem = "<" + strName + "/>";
  } else if (lFlags & kAddCdata) {
    std::string strBody;
    for (size_t i = 0; i < strText.size(); ++i) {
      if (strText.compare(i, 3, "]]>") == 0) {
        // The text "]]>" would end the section, so it is split: "]]" closes the first section and
        // '>' opens the next. DecodeContent joins both to the same text again.
        strBody += "]]]]><![CDATA[>";
        i += 2;
      } else {
        strBody += strText[i];
      }
    }
    strElem = "<" + strName + "><![CDATA[" + strBody + "]]></" + strName + ">";
  } else {
    strElem = "<" + strName + ">" + Escape(strText, lFlags & kAddKeepRefs) + "</" + strName + ">";
  }

  ClearResult();
  size_t ulNewStart;
  const ElemPos* pParent = m_lParent ? &m_vecElems[size_t(m_lParent)] : nullptr;
  if (!m_lCur && pParent && (pParent->lFlags & kElemEmpty)) {
    // An empty parent gets a start tag, the child on its own line and an end tag.
    size_t ulSlash = pParent->ulStart + pParent->ulStartLen - 2;
    // Copies the tag up to its '/', so attributes are kept, then closes it as a start tag.
    std::string strOpen = m_strDoc.substr(pParent->ulStart, ulSlash - pParent->ulStart) + ">\r\n";
    std::string strNew = strOpen + strElem + "\r\n</" + std::string(ElementName(m_lParent)) + ">";
    // strOpen includes the line break, so its size leads to the first byte of the new child.
    ulNewStart = pParent->ulStart + strOpen.size();
    m_strDoc.replace(pParent->ulStart, pParent->ulStartLen, strNew);
  } else {
    size_t ulAt;
    if (m_lCur) {
      const ElemPos& e = m_vecElems[size_t(m_lCur)];
      ulAt = e.ulStart + e.ulLength;
      // Steps over the line break that follows the current element, so the new one starts on the
      // next line without a blank line between.
      if (m_strDoc.compare(ulAt, 2, "\r\n") == 0) ulAt += 2;
    } else if (pParent) {
      ulAt = pParent->ulStart + pParent->ulLength - pParent->ulEndLen;
    } else {
      ulAt = m_strDoc.size();
    }
    // A line break is put in front unless one is there already; at the very start of the text none
    // is needed.
    std::string strPre = ulAt > 0 && m_strDoc[ulAt - 1] != '\n' ? "\r\n" : "";
    m_strDoc.insert(ulAt, strPre + strElem + "\r\n");
    ulNewStart = ulAt + strPre.size();
  }
  // Parse renumbers the elements and resets the position, so the new element is looked up by its
  // start offset. The search begins at 1 because entry 0 is the document itself, which also starts
  // at 0.
  Parse();
  for (size_t k = 1; k < m_vecElems.size(); ++k) {
    if (m_vecElems[k].ulStart == ulNewStart) {
      m_lCur = int(k);
      m_lParent = m_vecElems[k].lParent;
      return true;
    }
  }
  // Reached when the parser did not see the inserted text as an element, for instance behind an
  // unterminated comment; the text stays changed.
  return false;
}
