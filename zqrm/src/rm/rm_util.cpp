/*
 * Compares, cuts and builds the short texts that RTSP messages, URLs and logs need, with no state
 * kept between calls. The readers hand back views into the caller's text, which must outlive them,
 * while the builders return strings of their own. Header lookup rests on the case-blind prefix
 * test, which in turn rests on the equality test. RM_UrlForLog asks RM_FindUserInfo first and
 * falls back to the last at sign.
 */
#include "rm_util.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "url_userinfo.h"

namespace {

// ASCII arithmetic instead of tolower keeps the result independent of the locale and leaves other
// bytes unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

constexpr std::string_view kRtspPrefix = "rtsp://";

}  // namespace

bool RM_CopyField(char* dst, size_t cap, std::string_view src) {
  if (cap == 0) return false;
  // One byte is reserved for the terminator: a 64-byte field takes 63 characters at most, and a
  // longer text is refused whole, not cut.
  if (src.size() >= cap) {
    dst[0] = '\0';
    return false;
  }
  // An empty view may carry a null pointer, which memcpy must not get.
  if (!src.empty()) memcpy(dst, src.data(), src.size());
  dst[src.size()] = '\0';
  return true;
}

bool RM_StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && RM_EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool RM_EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view RM_HeaderBlock(std::string_view msg) {
  size_t end = msg.find("\r\n\r\n");
  return end == std::string_view::npos ? msg : msg.substr(0, end + 2);
}

bool RM_GetHeader(std::string_view head, std::string_view name, std::string_view& value,
                  size_t* from) {
  // 0 asks for a fresh search; the position left by a hit lies past the start line, so the next
  // call resumes there.
  size_t pos = from ? *from : 0;
  // The start line never holds a header.
  if (pos == 0) {
    pos = head.find('\n');
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  while (pos < head.size()) {
    size_t eol = head.find('\n', pos);
    size_t next = eol == std::string_view::npos ? head.size() : eol + 1;
    std::string_view line = head.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The colon must follow directly, so Content does not match Content-Length; the size test
    // comes first to keep the index inside the line.
    if (line.size() > name.size() && line[name.size()] == ':' && RM_StartsWithNoCase(line, name)) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      value = v;
      if (from) *from = next;
      return true;
    }
    pos = next;
  }
  if (from) *from = head.size();
  return false;
}

bool RM_ParseUInt(std::string_view text, uint32_t& value, size_t* used) {
  size_t i = 0;
  uint32_t v = 0;
  // Nine digits stay below 2^32; a tenth is left unread, and used then reports 9.
  while (i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + uint32_t(text[i] - '0');
    ++i;
  }
  if (i == 0) return false;
  value = v;
  if (used) *used = i;
  return true;
}

std::string Base64_Encode(const uint8_t* data, size_t len) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  for (size_t i = 0; i < len; i += 3) {
    // Missing bytes of the last group count as zero bits and show as '=': the single byte 0x4D
    // gives TQ==.
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < len) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < len) v |= data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < len ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string RM_Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  // The first pass only measures and consumes the copy, because a va_list cannot be walked twice.
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n) + 1);
    vsnprintf(&out[0], out.size(), fmt, ap);
    out.resize(size_t(n));
  }
  va_end(ap);
  return out;
}

std::string RM_FormatFixed6(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return std::string(buf, res.ptr);
}

std::string RM_ClockText(int64_t utcSeconds) {
  time_t t = time_t(utcSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return RM_Format("%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool RM_FindUserInfo(std::string_view url, size_t& begin, size_t& at) {
  if (!RM_StartsWithNoCase(url, kRtspPrefix)) return false;
  size_t colon = 0;
  if (!Url_FindUserInfo(url, kRtspPrefix.size(), colon, at)) return false;
  begin = kRtspPrefix.size();
  return true;
}

std::string RM_UrlForLog(std::string_view url) {
  size_t begin = 0;
  size_t at = 0;
  if (!RM_FindUserInfo(url, begin, at)) {
    // A URL the parser refuses may still hold a password ('/' inside it): the log keeps
    // nothing before its last at sign.
    if (!RM_StartsWithNoCase(url, kRtspPrefix)) return std::string(url);
    begin = kRtspPrefix.size();
    at = url.rfind('@');
    if (at == std::string_view::npos || at < begin) return std::string(url);
  }
  return std::string(url.substr(0, begin)) + std::string(url.substr(at + 1));
}
