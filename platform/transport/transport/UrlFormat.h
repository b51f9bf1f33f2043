#pragma once

#include <string>

namespace ku::Network {

// Percent-encodes every byte but the unreserved ones (letters, digits and
// "-._~"), so the text can stand as a form value or a query. With keepSlash
// a "/" stays as it is.
std::string FormatUrlString(const std::string& text, bool keepSlash);

} // namespace ku::Network
