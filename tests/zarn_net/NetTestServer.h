// The local data service for the network tests: the sample database built
// once per run, served in-process on an ephemeral port of 127.0.0.1.
#pragma once

#include "DataServer.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace nettest {

// The sample database's folder (from SOLVANE_NET_SAMPLE_DB).
std::string sampleDb();
std::vector<uint8_t> servicePublicKey();

struct Server {
    explicit Server(dataserver::ServerOptions o = {});
    ~Server();
    void stop();
    int port() const { return server ? server->port() : 0; }
    // Lines of the request log whose method or target starts with the prefix.
    std::vector<std::string> log(const std::string& prefix = "") const;
    std::unique_ptr<dataserver::DataServer> server;
    std::shared_ptr<std::atomic<int64_t>> clock;
};

// A free port of 127.0.0.1 where nothing listens.
int closedPort();

// The engine's settings for a service on that port: the login server, the
// stream server, the service key; a fresh config folder for the stored records.
void pointEngineAt(int port);
void clearStoredRecords();

} // namespace nettest
