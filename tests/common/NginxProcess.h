// nginx as a child of a test: found on the machine (or named by
// SOLVANE_NGINX), started in the foreground on a configuration, waited for
// until its port answers, and ended with the test.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testnginx {

// The nginx program, or empty when there is none.
inline std::string binary()
{
    // A program named in the variable is the only candidate: if it cannot be run the answer is
    // empty, so a mistyped path is not hidden by an installed nginx. An unset or empty variable
    // leads to the usual places.
    if (const char* named = std::getenv("SOLVANE_NGINX"); named && *named)
        return ::access(named, X_OK) == 0 ? named : "";
    for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (::access(p, X_OK) == 0)
            return p;
    return "";
}

inline const char* kMissing =
    "nginx is not installed (Debian package nginx, in scripts/deps.txt): the web-server front is not tested";

// A free port of 127.0.0.1 at the time of asking.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel choose one; getsockname then reads the choice back
    // in network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The whole file as text, or an empty string when it cannot be opened.
inline std::string readText(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Owns at most one nginx master. _pid is its process number until it has been reaped and -1
// otherwise; a copy would signal and reap the same child twice.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { stop(); }

    // Checks the configuration, then runs nginx on it until port answers
    // (at most 10 s); false with nginx's own words.
    bool start(const std::string& config, const std::string& runDir, int port, std::string& error)
    {
        const std::string nginx = binary();
        if (nginx.empty()) {
            error = kMissing;
            return false;
        }
        const std::string errorLog = runDir + "/error.log";
        const std::string checkLog = runDir + "/check.log";
        // With -t nginx only tests the configuration and exits. Both output streams go to
        // check.log, from which the error text is taken.
        const std::string check = "'" + nginx + "' -t -q -p '" + runDir + "' -e '" + errorLog + "' -c '" + config +
                                  "' > '" + checkLog + "' 2>&1";
        if (std::system(check.c_str()) != 0) {
            error = "nginx refuses the configuration: " + readText(checkLog);
            return false;
        }
        _pid = ::fork();
        // With "daemon off;" the master stays this very child, so _pid is the process to signal
        // and reap. _exit is reached only when execl fails, and skips the test program's own exit
        // handlers.
        if (_pid == 0) {
            ::execl(nginx.c_str(), nginx.c_str(), "-p", runDir.c_str(), "-e", errorLog.c_str(), "-c", config.c_str(),
                    "-g", "daemon off;", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (_pid < 0) {
            error = "fork failed";
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                // The child has been reaped and its number may be reused, so stop must not signal
                // it.
                _pid = -1;
                error = "nginx ended at once: " + readText(errorLog);
                return false;
            }
            if (answers(port))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error = "nginx did not answer on port " + std::to_string(port) + ": " + readText(errorLog);
        stop();
        return false;
    }

    // A fast shut-down of the master and its workers.
    void stop()
    {
        // kill reads 0 and -1 as whole groups of processes, so without a child nothing is sent.
        if (_pid <= 0)
            return;
        ::kill(_pid, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(_pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // If the loop already reaped the child, waitpid gives -1 here, not 0; only a child that
        // outlived the 5 s is killed.
        if (::waitpid(_pid, &status, WNOHANG) == 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &status, 0);
        }
        _pid = -1;
    }

    bool running() const { return _pid > 0; }

private:
    pid_t _pid = -1;
};

} // namespace testnginx
