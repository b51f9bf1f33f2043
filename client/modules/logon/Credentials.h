#pragma once

#include <string>

namespace ku::auth {

// One account on one data service.
struct Credentials {
    std::u16string host;
    int port = 0;
    std::string user;
    std::string password;
};

// "HOST:PORT" (a port from 1 to 65535); false with the reason otherwise.
bool parseServer(const std::string& text, std::u16string& host, int& port, std::string& why);

// A credentials file: lines "server=HOST:PORT", "user=NAME", "password=TEXT"
// (blank lines and lines starting with '#' skipped). It must be a regular
// file of the user's own that nobody else may read or write (mode 0600 or
// stricter) and at most 4 KiB. False with the reason otherwise.
bool readCredentialsFile(const char* path, Credentials& out, std::string& why);

}  // namespace ku::auth
