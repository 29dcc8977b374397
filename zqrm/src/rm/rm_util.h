// Small text helpers of the RTSP library: bounded copies, searches over byte ranges, RTSP
// header lookup, Base64, locale-free number texts and the credential part of RTSP URLs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Copies src into a fixed field. A text that does not fit leaves the field empty and fails.
bool RM_CopyField(char* dst, size_t cap, std::string_view src);
template <size_t N>
bool RM_CopyField(char (&dst)[N], std::string_view src) {
  return RM_CopyField(dst, N, src);
}

// Comparisons that ignore ASCII letter case.
bool RM_StartsWithNoCase(std::string_view text, std::string_view prefix);
bool RM_EqualNoCase(std::string_view a, std::string_view b);

// The header block of an RTSP message: from the start to the empty line (the whole text when
// there is none).
std::string_view RM_HeaderBlock(std::string_view msg);
// The value of the first header line (after the start line) named name, matched without
// regard to case and only at line starts; spaces around the value are dropped. *from (when
// given) is where the search starts and is moved past the line found, so that repeated calls
// visit every header of that name.
bool RM_GetHeader(std::string_view head, std::string_view name, std::string_view& value,
                  size_t* from = nullptr);

// Leading decimal digits of text as a number (at most 9 digits); false when there are none.
bool RM_ParseUInt(std::string_view text, uint32_t& value, size_t* used = nullptr);

// Base64 of RFC 4648 with '=' padding.
std::string Base64_Encode(const uint8_t* data, size_t len);

// printf into a growable string (no floating-point conversions: use RM_FormatFixed6).
std::string RM_Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A number with six decimals, independent of the process's locale ("1.000000").
std::string RM_FormatFixed6(double value);
// "YYYYMMDDTHHMMSSZ" of a UTC time in seconds since 1970.
std::string RM_ClockText(int64_t utcSeconds);

// Where the user information of an "rtsp://" URL lies: the text from the end of "rtsp://" to
// the at sign that ends the credentials (Url_FindUserInfo). False when there is none.
bool RM_FindUserInfo(std::string_view url, size_t& begin, size_t& at);
// The URL without "user:password@", for logs; a URL whose credentials cannot be told apart
// loses everything up to its last at sign.
std::string RM_UrlForLog(std::string_view url);
