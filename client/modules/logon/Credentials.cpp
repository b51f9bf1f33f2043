/*
 * Reads one account from a small text file, or a server from "HOST:PORT" text.
 * readCredentialsFile() checks the opened file's type, owner, mode and size, reads it whole, then
 * parses it line by line and hands the server line to parseServer(). Both functions write their
 * results only on success and otherwise return false with a reason in why.
 */
#include "logon/Credentials.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ku::auth {

namespace {

constexpr off_t kMaxFileSize = 4096;

std::u16string widen(const std::string& s)
{
    // Host names are ASCII; anything else is refused before this.
    return std::u16string(s.begin(), s.end());
}

} // namespace

bool parseServer(const std::string& text, std::u16string& host, int& port, std::string& why)
{
    // Splitting at the last colon turns "data.example:80" into "data.example" and "80". In
    // "[::1]:80" the name part is "[::1]", which the character test below refuses, so IPv6
    // addresses are not accepted.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        why = "the server must be written HOST:PORT";
        return false;
    }
    const std::string name = text.substr(0, colon), digits = text.substr(colon + 1);
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) {
            why = "the server's host name holds a character a host name cannot have";
            return false;
        }
    // At most five digits reach std::stoi(), so the largest value is 99999: it cannot overflow or
    // throw, and the range test after it catches 0 and 65536 to 99999.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        why = "the server's port must be a number from 1 to 65535";
        return false;
    }
    const int p = std::stoi(digits);
    if (p < 1 || p > 65535) {
        why = "the server's port must be a number from 1 to 65535";
        return false;
    }
    host = widen(name);
    port = p;
    return true;
}

bool readCredentialsFile(const char* path, Credentials& out, std::string& why)
{
    // O_NOFOLLOW makes the open fail if the path itself is a symbolic link. The checks below use
    // fstat() on this descriptor, not the path, so they apply to the very file that is read.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st = {};
    std::string text;
    // The first failed check supplies the reason. The mode test looks at the group and other bits:
    // 0640 & 077 leaves 040 and is refused, 0600 leaves 0 and passes.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file", ok = false;
    else if (st.st_uid != ::geteuid())
        why = "the file belongs to another user", ok = false;
    else if (st.st_mode & 077)
        why = "others may read or write the file (it holds a password: chmod 600)", ok = false;
    else if (st.st_size > kMaxFileSize)
        why = "the file is larger than 4 KiB", ok = false;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // read() may return less than asked or be interrupted by a signal, so it is repeated until
        // the size seen by fstat() is reached; at an early end of file the text is cut to what
        // arrived.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    if (!ok)
        return false;

    Credentials c;
    bool server = false, user = false, password = false;
    size_t at = 0, lineNo = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first '=' separates, so a password may contain more of them. Nothing is
        // trimmed: spaces around the name make it unknown, and spaces in the value are kept.
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        const std::string where = "line " + std::to_string(lineNo) + ": ";
        if (eq == std::string::npos) {
            why = where + "not of the form NAME=VALUE";
            return false;
        }
        if (key == "server") {
            if (!parseServer(value, c.host, c.port, why)) {
                why = where + why;
                return false;
            }
            server = true;
        } else if (key == "user") {
            c.user = value;
            // An empty user name counts as missing, whereas an empty password is accepted. If a
            // setting is repeated, the last line decides.
            user = !value.empty();
        } else if (key == "password") {
            c.password = value;
            password = true;
        } else {
            why = where + "unknown setting \"" + key + "\"";
            return false;
        }
    }
    if (!server || !user || !password) {
        why = "the file must name the server, the user and the password";
        return false;
    }
    out = std::move(c);
    return true;
}

}  // namespace ku::auth
