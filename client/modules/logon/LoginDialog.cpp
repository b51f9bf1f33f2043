/*
 * Asks the user for a server, a user name and a password. ask() runs the dialog modally and may be
 * called again with an error to show; the Log in button leads to accept(), which closes the dialog
 * only when the input is usable and leaves it in chosen. Server texts have the HOST:PORT form that
 * parseServer() reads.
 */
#include "logon/LoginDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ku::auth {

namespace {

QString serverText(const ServerInfo& s)
{
    return QStringLiteral("%1:%2").arg(QString::fromStdU16String(s.host)).arg(s.port);
}

} // namespace

LoginDialog::LoginDialog(const std::vector<ServerInfo>& servers, const ServerInfo& defaultServer,
                         bool userServers, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Log in"));
    setObjectName(QStringLiteral("LoginDialog"));
    server = new QComboBox(this);
    server->setObjectName(QStringLiteral("server"));
    // Each row shows the service's name, or its address if it has none, and carries the address as
    // item data, which the default server is looked up by and accept() reads.
    for (const ServerInfo& s : servers)
        server->addItem(s.name.empty() ? serverText(s) : QString::fromStdU16String(s.name), serverText(s));
    // Without a list the user names the service himself.
    server->setEditable(userServers || servers.empty());
    if (!defaultServer.host.empty()) {
        // A default server missing from the list can be shown only in an editable box; in a fixed
        // list the current selection stays.
        const int at = server->findData(serverText(defaultServer));
        if (at >= 0)
            server->setCurrentIndex(at);
        else if (server->isEditable())
            server->setEditText(serverText(defaultServer));
    } else if (servers.empty()) {
        server->setEditText(QStringLiteral("localhost:80"));
    }
    user = new QLineEdit(this);
    user->setObjectName(QStringLiteral("user"));
    password = new QLineEdit(this);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    message = new QLabel(this);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #b00000"));
    message->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Server:"), server);
    form->addRow(QStringLiteral("&User name:"), user);
    form->addRow(QStringLiteral("&Password:"), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Log in"));
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(message);
    layout->addWidget(buttons);
}

// Returns true once accept() has taken the input and false on cancel. The server and user name
// survive from one call to the next, but the password is cleared, so after a failed login the
// focus goes straight to the password field.
bool LoginDialog::ask(const QString& error)
{
    message->setText(error);
    message->setVisible(!error.isEmpty());
    password->clear();
    (user->text().isEmpty() ? user : password)->setFocus();
    return exec() == QDialog::Accepted;
}

void LoginDialog::accept()
{
    // In an editable box the typed text counts, since the item data belongs to the last selected
    // row and would not reflect what was typed. A fixed list uses the address stored with the row.
    const QString text = server->isEditable() || server->currentData().isNull() ? server->currentText()
                                                                                : server->currentData().toString();
    Credentials c;
    std::string why;
    // On bad input the function returns without calling QDialog::accept(), so the dialog stays
    // open with the reason shown and the entries kept. Spaces around the server text are dropped
    // first, because parseServer() would refuse them.
    if (!parseServer(text.trimmed().toStdString(), c.host, c.port, why)) {
        message->setText(QString::fromStdString("Server: " + why));
        message->show();
        return;
    }
    if (user->text().isEmpty()) {
        message->setText(QStringLiteral("Please enter your user name."));
        message->show();
        return;
    }
    c.user = user->text().toStdString();
    c.password = password->text().toStdString();
    // Assigned only after every check has passed, so a rejected attempt leaves the earlier value
    // untouched. An empty password is let through.
    chosen = std::move(c);
    QDialog::accept();
}

}  // namespace ku::auth
