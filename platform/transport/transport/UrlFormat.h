#pragma once

#include <string>

namespace ku::Network {

// Percent-encodes every byte but the unreserved ones (letters, digits and
// "-._~"), so the text can stand as a form value or a query. With keepSlash
// a "/" stays as it is.
std::string FormatUrlString(const std::string& text, bool keepSlash);

// A plain host name or address (no credentials, no IPv6 literal).
bool validHost(const std::string& host);
// An absolute path of printable ASCII, as it goes on a request line.
bool validPath(const std::string& path);
// A cookie's name (non-empty, no "=") or value that cannot break the header.
bool cookieSafe(const std::string& text, bool name);

} // namespace ku::Network
