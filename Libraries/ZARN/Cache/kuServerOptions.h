#pragma once

// Where the engine's servers are and how it talks to them.
#include "core/kuTypedSetting.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

namespace ku::ZARN {

// Replaces a string field with a fresh copy; a null source stores "".
void setOptionString(char16_t*& field, const char16_t* text);

class ServerOptions {
public:
    virtual ~ServerOptions();
    char16_t* host = nullptr;
    int32_t port = 0;
};

// The data server of every packet, tile and database root, with the cookies
// that go with each data request.
class StreamServerOptions : public ServerOptions {
public:
    StreamServerOptions();
    ~StreamServerOptions() override;
    static StreamServerOptions& instance();

    // port (of the base) holds an unsigned 16-bit value here, 80 at start.
    uint16_t rootRetries = 3;
    int32_t minRootVersion = 4;
    int32_t maxRootVersion = 4;
    char16_t* sessionCookieName = nullptr;
    char16_t* sessionCookieValue = nullptr;
    char16_t* statsCookieName = nullptr;
    char16_t* statsCookieValue = nullptr;
    // Guards the four cookie strings, and host and port in the setter and
    // snapshot below.
    std::mutex lock;

    // Stores host and the low 16 bits of port.
    void setStreamServer(const char16_t* host, uint32_t port);
    struct Snapshot {
        std::u16string host;
        uint16_t port;
        std::u16string sessionCookieName, sessionCookieValue, statsCookieName, statsCookieValue;
    };
    Snapshot snapshot();
};

// The data service's public stream host; a build setting.
#ifndef SOLVANE_DEFAULT_STREAM_HOST
#define SOLVANE_DEFAULT_STREAM_HOST u"localhost"
#endif

class GeoServerOptions : public ServerOptions {
public:
    static GeoServerOptions& instance();
    // The host of the configuration's geoServer struct.
    QString getHost() const;
};

class YPServerOptions : public ServerOptions {
public:
    static YPServerOptions& instance();
    // The host of the configuration's ypServer struct.
    QString getHost() const;
};

// Read by nothing; kept for the records' shape.
class ProxyServerOptions : public ServerOptions {
public:
    ProxyServerOptions();
    static ProxyServerOptions& instance();
    int32_t reserved = 0;
};

// The setting group "Connection" that tunes loading.
class ConnectionOptions : public ku::SettingGroup {
public:
    ConnectionOptions() : SettingGroup("Connection") {}
    static ConnectionOptions sInstance;

    TypedSetting<bool> enableNetwork{*this, "enableNetwork", true};
    // The logged-in user's account number, written by the login client.
    std::atomic<int32_t> accountNumber{0};
    TypedSetting<bool> persistenceOverride{*this, "persistenceOverride", false};
    TypedSetting<int> rate{*this, "rate", 10};
    TypedSetting<float> loadTimelimit{*this, "loadTimelimit", 1.0f / 120.0f};
    TypedSetting<float> loadSetupLimit{*this, "loadSetupLimit", 0.0008f};
    TypedSetting<float> syncTimeLimit{*this, "syncTimeLimit", 0.1f};
    TypedSetting<int> priorityBandsLog2{*this, "priorityBandsLog2", 6};
    TypedSetting<int> maxQueuedDisk{*this, "maxQueuedDisk", 128};
    TypedSetting<int> maxQueuedNet{*this, "maxQueuedNet", 16};
    TypedSetting<float> mpLoadTimeLimit{*this, "mpLoadTimeLimit", 1.0f / 60.0f};
    TypedSetting<float> mpLoadSetupLimit{*this, "mpLoadSetupLimit", 1.0f / 240.0f};
    TypedSetting<int> numNetThreads{*this, "numNetThreads", 1};
};

} // namespace ku::ZARN
