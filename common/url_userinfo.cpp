#include "url_userinfo.h"

#include <cctype>

namespace {

bool IsDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool IsHostChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '%';
}

// "host[:port]", "[v6][:port]": true when text is one.
bool IsHostAndPort(std::string_view text, bool* numeric = nullptr) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : text.substr(1, close - 1))
      if (!isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != '%') return false;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !IsDigits(rest.substr(1)))) return false;
    if (numeric) *numeric = !rest.empty();
    return true;
  }
  size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!IsDigits(port)) return false;
  }
  if (host.empty()) return false;
  bool dotted = true;
  for (char c : host) {
    if (!IsHostChar(c)) return false;
    if (!isdigit(static_cast<unsigned char>(c)) && c != '.') dotted = false;
  }
  if (numeric) *numeric = dotted && !port.empty();
  return true;
}

size_t HostEnd(std::string_view url, size_t from) {
  size_t end = url.find_first_of("/?#", from);
  return end == std::string_view::npos ? url.size() : end;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Url_FindUserInfo(std::string_view url, size_t begin, size_t& colon, size_t& at) {
  if (begin > url.size()) return false;
  size_t c = url.find(':', begin);
  if (c == std::string_view::npos) return false;
  size_t slash = url.find('/', begin);
  std::string_view head = url.substr(begin, (slash == std::string_view::npos ? url.size() : slash) - begin);
  bool addressWithPort = false;
  if (head.find('@') == std::string_view::npos && IsHostAndPort(head, &addressWithPort) &&
      addressWithPort)
    return false;
  for (size_t a = url.find('@', c); a != std::string_view::npos; a = url.find('@', a + 1)) {
    size_t end = HostEnd(url, a + 1);
    std::string_view host = url.substr(a + 1, end - a - 1);
    if (host.find('@') == std::string_view::npos && IsHostAndPort(host)) {
      colon = c;
      at = a;
      return true;
    }
  }
  return false;
}

std::string Url_PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
    if (lo >= 0 && (hi | lo) != 0) {
      out += char(hi << 4 | lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
