// The user information of the URLs a page gives ("rtsp://user:password@host:port/path"), read
// the same way by every deliverable that splits it off.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Where the credentials of url lie, given where they begin (after "scheme://"): the ':' that
// ends the user name and the '@' that ends the password. The '@' is the first one after the
// ':' that is followed by a well-formed host (a name, an IPv4 address or a bracketed IPv6
// address, a port, then '/', '?', '#' or the end), so that '@' and '/' inside the password are
// kept while an '@' in the path or the query is never taken for the end of the credentials. A
// URL whose text up to its first '/' is already an address and a port ("10.0.0.5:554") has no
// credentials, whatever its path holds. False when there are none.
bool Url_FindUserInfo(std::string_view url, size_t begin, size_t& colon, size_t& at);

// RFC 3986 percent-decoding of a user name or password: "%2F" is '/'. A '%' that is not
// followed by two hexadecimal digits, or that would give a NUL, stays as it is.
std::string Url_PercentDecode(std::string_view text);
