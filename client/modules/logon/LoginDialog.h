#pragma once

#include "logon/Credentials.h"
#include "logon/LoginProcess.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace ku::auth {

// The login dialog: the data service, the user name and the password.
class LoginDialog : public QDialog {
public:
    LoginDialog(const std::vector<ServerInfo>& servers, const ServerInfo& defaultServer, bool userServers,
                QWidget* parent = nullptr);
    // Shows the dialog with an error line (empty: none) until the user logs
    // in with a well-formed server or gives up (false).
    bool ask(const QString& error);
    Credentials credentials() const { return chosen; }

private:
    void accept() override;
    QComboBox* server = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
    QLabel* message = nullptr;
    Credentials chosen;
};

}  // namespace ku::auth
