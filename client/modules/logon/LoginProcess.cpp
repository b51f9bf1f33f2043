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
    bool confirmRetry(ku::ZARN::CredentialRequest& request) override
    {
        retryQuestion = request.question;
        return false;
    }
    // 3: the service turned the name and password down.
    int retryQuestion = 0;
    const Credentials& credentials;
    int asked = 0;
};

// The connection context's last error while one login runs.
class ErrorWatch final : public ku::ZARN::StatusObserver {
public:
    void statusChanged(const ku::ZARN::StatusEvent&) override {}
    void statusNotice(const ku::ZARN::StatusEvent&) override {}
    void statusError(const ku::ZARN::StatusEvent& e) override { code = e.code; }
    void loggedIn(const ku::ZARN::StatusEvent&) override {}
    void loggedOut(const ku::ZARN::StatusEvent&) override {}
    int code = 0;
};

// The login client's error codes, as the user reads them.
QString reasonFor(int status, const QString& server, const QString& serviceText)
{
    const QString more = serviceText.isEmpty() ? QString() : QStringLiteral(" ") + serviceText;
    switch (status) {
    case 7:
        return QStringLiteral("The data service at %1 cannot be reached: it may be down, or the server's name or "
                              "port may be wrong.")
            .arg(server);
    case 8:
        return QStringLiteral("The data service at %1 refused this account.%2").arg(server, more);
    case 10:
        return QStringLiteral("This account has expired.%1").arg(more);
    case 12:
        return serviceText.isEmpty() ? QStringLiteral("Unknown user name or wrong password.") : serviceText;
    case 13:
        return QStringLiteral("The data service at %1 refused the login.%2").arg(server, more);
    case 14:
        return QStringLiteral("The data service at %1 did not answer the login as a data service does.").arg(server);
    default:
        return QString();
    }
}

class LoginProcessImpl final : public LoginProcess {
public:
    void setSplashScreen(QWidget* s) override { splash = s; }
    void allowUserDefServer(bool allowed) override { userServers = allowed; }
    void setServerList(const std::vector<ServerInfo>& list) override { servers = list; }
    void setDefaultServer(const ServerInfo& server) override { defaultServer = server; }
    void login() override;
    bool isLoggedIn() const override { return loggedIn; }
    std::u16string lastError() const override { return error.toStdU16String(); }
    ServerInfo getCurrentServerInfo() const override { return loggedIn ? current : ServerInfo{}; }

    // 0 opened; otherwise the connection context's code, or -1 without an engine.
    int tryLogin(const Credentials& c, QString& error);

    QWidget* splash = nullptr;
    bool userServers = false;
    std::vector<ServerInfo> servers;
    ServerInfo defaultServer;
    bool loggedIn = false;
    // A file that failed once is not tried again: the person answers then.
    bool fileFailed = false;
    QString error;
    ServerInfo current;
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
    ErrorWatch watch;
    cc->addCredentialProvider(&provider);
    cc->addStatusObserver(&watch);
    cc->setStreamServer(c.host.c_str(), c.port);
    const int r = cc->openDatabase(0);
    cc->removeStatusObserver(&watch);
    cc->removeCredentialProvider(&provider);
    const QString* text = cc->getText();
    const QString serviceText = text ? text->trimmed() : QString();
    loader.releaseAPI();
    if (r == 0 || r == 7) { // 7: already open
        current = {c.host, c.port, u""};
        for (const ServerInfo& s : servers)
            if (s.host == c.host && s.port == c.port)
                current.name = s.name;
        // A server the user named is called as he named it.
        if (current.name.empty())
            current.name = QStringLiteral("%1:%2").arg(QString::fromStdU16String(c.host)).arg(c.port).toStdU16String();
        return 0;
    }
    const QString server = QStringLiteral("%1:%2").arg(QString::fromStdU16String(c.host)).arg(c.port);
    const int status = watch.code ? watch.code : provider.retryQuestion == 3 ? 12 : 0;
    error = reasonFor(status, server, serviceText);
    if (error.isEmpty())
        error = !serviceText.isEmpty() ? serviceText
                                       : QStringLiteral("Could not log in to %1 (code %2).").arg(server).arg(r);
    return r;
}

void LoginProcessImpl::login()
{
    loggedIn = false;
    error.clear();
    // A run started by a script names a credentials file of its own; a
    // person gets the dialog.
    if (const char* file = std::getenv("SOLVANE_LOGIN_FILE"); file && *file && !fileFailed) {
        Credentials c;
        std::string why;
        if (!readCredentialsFile(file, c, why)) {
            error = QStringLiteral("The login file %1 cannot be used: %2")
                        .arg(QString::fromLocal8Bit(file), QString::fromStdString(why));
            std::fprintf(stderr, "Solvane: login file %s: %s\n", file, why.c_str());
            fileFailed = true;
            return;
        }
        QString failure;
        if (tryLogin(c, failure) == 0) {
            loggedIn = true;
            return;
        }
        error = failure;
        fileFailed = true;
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
    // The reason of the last failure stays for the user after a Cancel.
    QString failure;
    while (dialog.ask(failure)) {
        const Credentials c = dialog.credentials();
        if (tryLogin(c, failure) == 0) {
            loggedIn = true;
            failure.clear();
            break;
        }
    }
    error = failure;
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

}  // namespace ku::auth
