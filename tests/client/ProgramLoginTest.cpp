// The login as a person meets it in the running program: the login dialog
// over the real engine and the local data service, what the window says
// when no login came, and what About tells after one.
#include "Application.h"
#include "Notice.h"
#include "forms/AboutDlg.h"
#include "gui/MainWindow.h"

#include "bedrock/VersionInfo.h"
#include "kusystem/CommandLineOptions.h"
#include "logon/LoginProcess.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ku::client::gui::MainWindow;

// One answer of the login dialog: what it must say, then what is typed.
struct Turn {
    QString expectMessage; // contained in the dialog's error line; empty: no error line
    QString server;        // empty: Cancel
    QString user, password;
};
std::deque<Turn> gTurns;
std::deque<int> gNotLoggedInAnswers;
std::vector<QString> gNotLoggedInTexts;
bool gServerEditable = false;
QString gFirstServerText;
int gDialogs = 0;

QDialog* loginDialog()
{
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return d && d->objectName() == "LoginDialog" ? d : nullptr;
}

void answerLoginDialogs()
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [] {
        QDialog* d = loginDialog();
        if (!d || d->property("answered").toBool())
            return;
        d->setProperty("answered", true);
        auto* server = d->findChild<QComboBox*>("server");
        auto* message = d->findChild<QLabel*>("message");
        if (gDialogs++ == 0 && server) {
            gServerEditable = server->isEditable();
            gFirstServerText = server->currentText();
        }
        if (gTurns.empty()) {
            ADD_FAILURE() << "a login dialog nobody expected";
            d->reject();
            return;
        }
        const Turn t = gTurns.front();
        gTurns.pop_front();
        if (t.expectMessage.isEmpty())
            EXPECT_TRUE(message->isHidden()) << message->text().toStdString();
        else
            EXPECT_TRUE(!message->isHidden() && message->text().contains(t.expectMessage))
                << "the dialog says: " << message->text().toStdString() << "\nexpected: "
                << t.expectMessage.toStdString();
        if (t.server.isEmpty()) {
            d->reject();
            return;
        }
        if (server->isEditable())
            server->setEditText(t.server);
        d->findChild<QLineEdit*>("user")->setText(t.user);
        d->findChild<QLineEdit*>("password")->setText(t.password);
        // The next ask of the same dialog is answered afresh.
        QTimer::singleShot(0, d, [d] { d->setProperty("answered", false); });
        d->accept();
    });
    poll->start(50);
}

bool gAboutSeen = false;

// Files that are no KML, handed to the running program as a second start
// hands them: each one's reason shows in a box.
void checkBadFilesAreShown()
{
    const struct {
        const char* name;
        const char* text;
    } files[] = {{"notes.kml", "Just some words, no XML.\n"}, {"cut.kml", "<kml><Placemark><name>Cut"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = QDir::temp().filePath(f.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(f.text);
        file.close();
        QSettings settings(QSettings::UserScope, "Solvane", QString());
        settings.setValue("/loadKML", true);
        settings.setValue("/commandLineKML", path);
        settings.sync();
        QString shown;
        auto* watch = new QTimer(qApp);
        QObject::connect(watch, &QTimer::timeout, [watch, &shown] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                watch->stop();
                watch->deleteLater();
                box->accept();
            }
        });
        watch->start(20);
        MainWindow::instance()->handleMessage(path);
        EXPECT_TRUE(shown.contains(path) && shown.contains("could not be opened")) << "shown: " << shown.toStdString();
        if (shown.isEmpty()) {
            watch->stop();
            watch->deleteLater();
        }
    }
}

// The script starts with the program's Qt application.
void startLoginScript()
{
    if (!qEnvironmentVariableIsSet("SOLVANE_COMMANDS_LOGIN"))
        return;
    answerLoginDialogs();
    
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        MainWindow* main = MainWindow::instance();
        ku::auth::Module* logon = ku::auth::Module::sGetSingleton();
        if (!main || !main->isVisible() || QApplication::activeModalWidget() || gAboutSeen || !logon ||
            !logon->getLoginProcess()->isLoggedIn())
            return;
        gAboutSeen = true;
        poll->stop();
        checkBadFilesAreShown();
        auto* check = new QTimer(qApp);
        QObject::connect(check, &QTimer::timeout, [check] {
            auto* d = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
            if (!d)
                return;
            check->stop();
            EXPECT_EQ(d->mAboutServerLabel->text(), "127.0.0.1:" + qEnvironmentVariable("SOLVANE_TEST_PORT"));
            EXPECT_EQ(d->userLabel->text(), "demo");
            EXPECT_EQ(d->versionLabel->text(), SOLVANE_TEST_VERSION);
            d->pushButton7->click();
        });
        check->start(20);
        main->action("helpAboutAction")->trigger();
        // Start-up may still run a loop of its own, which an exit does not end:
        // ask until the program's own loop ends.
        auto* leave = new QTimer(qApp);
        QObject::connect(leave, &QTimer::timeout, [] { MainWindow::instance()->action("fileExitAction")->trigger(); });
        leave->start(300);
    });
    poll->start(100);
    QTimer::singleShot(60000, qApp, [] {
        MainWindow* main = MainWindow::instance();
        ku::auth::Module* logon = ku::auth::Module::sGetSingleton();
        QWidget* modal = QApplication::activeModalWidget();
        ADD_FAILURE() << "the program never came up: window " << (main && main->isVisible()) << " logged in "
                      << (logon && logon->getLoginProcess()->isLoggedIn()) << " modal "
                      << (modal ? qPrintable(modal->objectName() + " " + modal->windowTitle()) : "none");
        QCoreApplication::exit(0);
    });
}
Q_COREAPP_STARTUP_FUNCTION(startLoginScript)

// The local data service, started by a plain fork. QProcess starts its child
// its own way, which ThreadSanitizer does not follow: after that start every
// lock this thread takes looks unordered against the loader's threads, and
// each hand-over between them is reported as a race.
struct Service {
    pid_t pid = -1;
    QString said; // what it printed, its port among it

    bool start(const QString& outFile)
    {
        const QByteArray program = DATASERVER, db = SAMPLE_DB, out = QFile::encodeName(outFile),
                         log = QFile::encodeName(QDir::temp().filePath("service.log"));
        pid = fork();
        if (pid == 0) {
            const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
                dup2(fd, 1);
            execl(program.constData(), program.constData(), "serve", "--db", db.constData(), "--port", "0", "--log",
                  log.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!said.contains('\n') && clock.elapsed() < 20000) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1; // ended before it said where it listens
                break;
            }
            usleep(50000);
            QFile f(outFile);
            if (f.open(QIODevice::ReadOnly))
                said = QString::fromLocal8Bit(f.readAll());
        }
        return said.contains('\n');
    }
    ~Service()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

}  // namespace

TEST(ProgramLogin, FailuresAreToldInWordsTheUserMayTryAgainAndAboutNamesTheLogin)
{
    if (!qEnvironmentVariableIsSet("DISPLAY") || !qEnvironmentVariableIsSet("SOLVANE_COMMANDS_LOGIN"))
        GTEST_SKIP() << "runs under xvfb-run (the test client_login_window)";
    if (!QFile::exists(SAMPLE_DB "/dbRoot.v4"))
        GTEST_SKIP() << "no sample database";
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("SOLVANE_SERVICE_KEY", SAMPLE_DB "/service.pub");

    Service service;
    ASSERT_TRUE(service.start(QDir::temp().filePath("service.out"))) << service.said.toStdString();
    const int at = int(service.said.indexOf("listening on 127.0.0.1:"));
    ASSERT_GE(at, 0) << service.said.toStdString();
    const QString port = service.said.mid(at + 23).section('\n', 0, 0).trimmed();
    const QString server = "127.0.0.1:" + port;

    const QString down = "127.0.0.1:" + QString::number(closedPort());
    gTurns = {
        {"", down, "demo", "demo"},
        {"cannot be reached", server, "demo", "wrong"},
        {"Unknown user name or wrong password.", server, "nobody", "demo"},
        {"Unknown user name or wrong password.", "", "", ""},  // Cancel
        {"", server, "demo", "demo"},                           // after "Log In Again"
    };
    gNotLoggedInAnswers = {0};
    ku::client::notice::setResponder([](const QString&, const QString& caption, const QString& text, const QStringList& buttons) {
        if (caption != "Not logged in")
            return 0;
        gNotLoggedInTexts.push_back(text);
        EXPECT_EQ(buttons.value(0), "Log In Again");
        const int answer = gNotLoggedInAnswers.empty() ? 1 : gNotLoggedInAnswers.front();
        if (!gNotLoggedInAnswers.empty())
            gNotLoggedInAnswers.pop_front();
        return answer;
    });

    qputenv("SOLVANE_TEST_PORT", port.toLatin1());

    ku::system::CommandLineOptions options(
        std::vector<std::wstring>{L"Solvane", QStringLiteral(TEST_DATA "/commands.qsf").toStdWString()});
    int code = 0;
    {
        ku::client::Application app(options);
        code = app.exitCode;
    }
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(gAboutSeen);
    EXPECT_TRUE(gTurns.empty()) << gTurns.size() << " login answers left";
    EXPECT_TRUE(gServerEditable) << "the user may not name the service";
    EXPECT_EQ(gFirstServerText, "localhost:80");
    // The Cancel after a refusal: told why, with the offer to try again.
    ASSERT_EQ(gNotLoggedInTexts.size(), 1u);
    EXPECT_TRUE(gNotLoggedInTexts[0].contains("Unknown user name or wrong password.")) << gNotLoggedInTexts[0].toStdString();
    ku::client::notice::setResponder({});
}
