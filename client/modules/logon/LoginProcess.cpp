#include "logon/LoginProcess.h"

#include "logon/Credentials.h"
#include "logon/LoginDialog.h"

#include "core/API.h"
#include "core/Contexts.h"
#include "scaffold/ApiLoader.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ku::auth {

namespace {

// Answers the connection context's questions with the chosen account.
class Provider final : public ku::ZARN::CredentialProvider {
public:
    explicit Provider(const Credentials& c) : credentials(c) {}
    bool provideCredentials(ku::ZARN::CredentialRequest& request) override
    {
        ++asked;
        // A name or password too long for the request is refused, not cut.
        if (credentials.user.size() >= sizeof request.userName ||
            credentials.password.size() >= sizeof request.password)
            return false;
        std::memcpy(request.userName, credentials.user.c_str(), credentials.user.size() + 1);
        std::memcpy(request.password, credentials.password.c_str(), credentials.password.size() + 1);
        request.remember = 0;
        return true;
    }
    // A refused login is not tried again with the same answer.
    bool confirmRetry(ku::ZARN::CredentialRequest&) override { return false; }
    const Credentials& credentials;
    int asked = 0;
};

class LoginProcessImpl final : public LoginProcess {
public:
    void setSplashScreen(QWidget* s) override { splash = s; }
    void allowUserDefServer(bool allowed) override { userServers = allowed; }
    void setServerList(const std::vector<ServerInfo>& list) override { servers = list; }
    void setDefaultServer(const ServerInfo& server) override { defaultServer = server; }
    void login() override;

    // 0 opened; otherwise the connection context's code, or -1 without an engine.
    int tryLogin(const Credentials& c, QString& error);

    QWidget* splash = nullptr;
    bool userServers = false;
    std::vector<ServerInfo> servers;
    ServerInfo defaultServer;
    bool loggedIn = false;
};

int LoginProcessImpl::tryLogin(const Credentials& c, QString& error)
{
    ku::ZARN::ApiLoader loader;
    ku::ZARN::API* api = nullptr;
    if (!loader.open() || !loader.loadAPI(api) || !api) {
        error = QStringLiteral("The engine could not be loaded: %1").arg(QString::fromStdString(loader.lastError()));
        return -1;
    }
    ku::ZARN::ConnectionContext* cc = api->getConnectionContext();
    Provider provider(c);
    cc->addCredentialProvider(&provider);
    cc->setStreamServer(c.host.c_str(), c.port);
    const int r = cc->openDatabase(0);
    cc->removeCredentialProvider(&provider);
    loader.releaseAPI();
    if (r == 0 || r == 7) // 7: already open
        return 0;
    const QString* text = cc->getText();
    error = text && !text->isEmpty() ? *text
                                     : QStringLiteral("Could not log in to %1:%2 (code %3).")
                                           .arg(QString::fromStdU16String(c.host))
                                           .arg(c.port)
                                           .arg(r);
    return r;
}

void LoginProcessImpl::login()
{
    // A run started by a script names a credentials file of its own; a
    // person gets the dialog.
    if (const char* file = std::getenv("SOLVANE_LOGIN_FILE"); file && *file) {
        Credentials c;
        std::string why;
        if (!readCredentialsFile(file, c, why)) {
            std::fprintf(stderr, "Solvane: login file %s: %s\n", file, why.c_str());
            return;
        }
        QString error;
        if (tryLogin(c, error) == 0) {
            loggedIn = true;
            return;
        }
        std::fprintf(stderr, "Solvane: %s\n", error.toLocal8Bit().constData());
        return;
    }
    // Where nobody can see a dialog (offscreen, minimal) nobody can answer it.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        std::fprintf(stderr, "Solvane: no login: the login dialog needs a display (or name a login file in "
                             "SOLVANE_LOGIN_FILE)\n");
        return;
    }
    if (splash)
        splash->hide();
    LoginDialog dialog(servers, defaultServer, userServers);
    QString error;
    while (dialog.ask(error)) {
        const Credentials c = dialog.credentials();
        if (tryLogin(c, error) == 0) {
            loggedIn = true;
            break;
        }
    }
    if (splash)
        splash->show();
}

class ModuleImpl final : public Module {
public:
    LoginProcess* getLoginProcess() override { return &process; }
    LoginProcessImpl process;
};

} // namespace

Module* Module::sGetSingleton()
{
    static ModuleImpl* module = new ModuleImpl; // lives as long as the program
    return module;
}

const char* Module::unavailableReason()
{
    return "";
}

}  // namespace ku::auth
