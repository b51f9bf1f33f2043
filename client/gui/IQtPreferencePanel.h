#pragma once

class QSettings;
class QWidget;

namespace ku::client {

// A page of the Preferences dialog, created by component name. The settings
// object is the program's preference store; a panel keeps its own keys there.
class IQtPreferencePanel {
public:
    virtual ~IQtPreferencePanel() = default;
    // Once, when the page is added: its content, a child of parent.
    virtual QWidget* createWidget(QWidget* parent) = 0;
    // Once, when the page is added: the tab label.
    virtual const wchar_t* getTitle() = 0;
    // The dialog was closed with Cancel: forget what was not applied.
    virtual void cancel() = 0;
    // Reset to Default while this page is the current one.
    virtual void resetToDefaults() = 0;
    // Before the dialog is shown.
    virtual void load(QSettings& settings) = 0;
    // After OK, after accept.
    virtual void save(QSettings& settings) = 0;
    // Apply Settings, and OK.
    virtual void apply(QSettings& settings) = 0;
    // After OK, before save.
    virtual void accept(QSettings& settings) = 0;
};

}  // namespace ku::client
