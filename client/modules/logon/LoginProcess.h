#pragma once

#include <string>
#include <vector>

class QWidget;

namespace ku::auth {

struct ServerInfo {
    std::u16string host;
    int port = 0;
    std::u16string name;
};

class LoginProcess {
public:
    virtual ~LoginProcess() = default;
    virtual void setSplashScreen(QWidget* splash) = 0;
    virtual void allowUserDefServer(bool allowed) = 0;
    virtual void setServerList(const std::vector<ServerInfo>& servers) = 0;
    virtual void setDefaultServer(const ServerInfo& server) = 0;
    virtual void login() = 0;
    // Whether the last login() ended logged in.
    virtual bool isLoggedIn() const = 0;
    // Why the last login() did not log in, in words; empty after a login or
    // when the user gave up without trying.
    virtual std::u16string lastError() const = 0;
    // The server of the current login; an empty host while not logged in.
    virtual ServerInfo getCurrentServerInfo() const = 0;
};

class Module {
public:
    // The login module; it lives as long as the program.
    static Module* sGetSingleton();
    virtual ~Module() = default;
    virtual LoginProcess* getLoginProcess() = 0;
};

}  // namespace ku::auth
