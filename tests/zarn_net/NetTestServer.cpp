/*
 * Sets up the surroundings of a network test: it serves the sample database in-process, points the
 * engine's login and stream settings at a port, and empties the stored records. The database
 * folder comes from the environment and also supplies the public key that pointEngineAt installs.
 * A test can steer the server's time through a shared clock value.
 */
#include "NetTestServer.h"

#include "Cache/Net/kuLoginClient.h"
#include "Cache/kuServerOptions.h"
#include "core/kuRoot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

std::string sampleDb()
{
    const char* d = std::getenv("SOLVANE_NET_SAMPLE_DB");
    return d ? d : "";
}

std::vector<uint8_t> servicePublicKey()
{
    std::ifstream f(sampleDb() + "/service.pub", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

Server::Server(dataserver::ServerOptions o) : clock(std::make_shared<std::atomic<int64_t>>(0))
{
    o.dbDir = sampleDb();
    if (!o.clock) {
        // The lambda holds its own reference to the shared value, not to the Server. While the
        // value is 0 the system time is used; any other value is returned as it stands, so time
        // stops there until a test changes it.
        auto c = clock;
        o.clock = [c] {
            const int64_t v = c->load();
            return v ? v : dataserver::systemClock();
        };
    }
    server = std::make_unique<dataserver::DataServer>(o);
    std::string error;
    EXPECT_TRUE(server->bind(error)) << error;
    server->start();
}

Server::~Server() { stop(); }

void Server::stop()
{
    if (server)
        server->stop();
    // Once the pointer is empty, a second stop() does nothing, port() gives 0 and log() gives no
    // lines.
    server.reset();
}

std::vector<std::string> Server::log(const std::string& prefix) const
{
    std::vector<std::string> out;
    if (!server)
        return out;
    for (const std::string& l : server->requestLog()) {
        // The method or the target.
        const size_t sp = l.find(' ');
        // For a line starting "GET /a", both "GET" and "/a" match; an empty prefix takes every
        // line.
        if (l.compare(0, prefix.size(), prefix) == 0 ||
            (sp != std::string::npos && l.compare(sp + 1, prefix.size(), prefix) == 0))
            out.push_back(l);
    }
    return out;
}

int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 picks a free port, whose number has to be read before the socket is
    // closed.
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd); // nothing listens there now
    return ntohs(a.sin_port);
}

void pointEngineAt(int port)
{
    ku::ZARN::kuRoot* root = ku::ZARN::kuRoot::getSingleton();
    root->authServer.host.assignText(u"127.0.0.1");
    root->authServer.port.set(port);
    root->authServer.path.assignText(u"/cgi-bin/client_login");
    root->authServer.retries.set(2);
    root->authInfo.ignorePassword.set(false);
    auto& so = ku::ZARN::StreamServerOptions::instance();
    so.setStreamServer(u"127.0.0.1", uint32_t(port));
    const auto key = servicePublicKey();
    ASSERT_TRUE(ku::ZARN::kuLoginClient::setServiceKey(key.data(), key.size()));
}

void clearStoredRecords()
{
    const char* x = std::getenv("XDG_CONFIG_HOME");
    // The check comes before the delete: without the variable the path would not lie in the tests'
    // own folder.
    ASSERT_TRUE(x && *x) << "the tests keep their records in a folder of their own";
    std::filesystem::remove_all(std::filesystem::path(x) / "Solvane");
}

} // namespace nettest
