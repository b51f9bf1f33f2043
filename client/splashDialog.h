#pragma once

#include <QDialog>

// The frameless dialog that shows the splash picture while the program starts.
class splashDialog : public QDialog {
    Q_OBJECT
public:
    explicit splashDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                          Qt::WindowFlags flags = {});

public slots:
    // Kept for the form's interface; not connected to its own destroyed()
    // signal, which fires when the dialog is a plain QObject already.
    void splashDialog_destroyed(QObject*) {}

protected slots:
    virtual void languageChange();

protected:
    void changeEvent(QEvent* event) override;
};
