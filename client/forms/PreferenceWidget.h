#pragma once

#include <QDialog>

class QGridLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace ku::client::gui {
class PreferencePanelContainer;
}

// The Preferences dialog: one tab page per preference panel, and the buttons
// Reset to Default, Apply Settings, OK and Cancel. The panels' container fills
// the pages and does the loading, applying and saving.
class PreferenceWidget : public QDialog {
    Q_OBJECT
public:
    explicit PreferenceWidget(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                              Qt::WindowFlags flags = {});
    ~PreferenceWidget() override;

    QPushButton* applyNow = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QTabWidget* preferenceTab = nullptr;
    QWidget* NoPrefs = nullptr; // null once the container removed the placeholder page
    QLabel* textLabel1 = nullptr;
    ku::client::gui::PreferencePanelContainer* container = nullptr;

public slots:
    virtual void init();
    virtual void destroy();
    virtual void resetButton_clicked();
    virtual void applyNow_clicked();
    virtual void okButton_clicked();

protected:
    void changeEvent(QEvent* event) override;

protected slots:
    virtual void languageChange();

private:
    QGridLayout* PreferenceWidgetLayout = nullptr;
    QGridLayout* layout2 = nullptr;
    QVBoxLayout* NoPrefsLayout = nullptr;
};
