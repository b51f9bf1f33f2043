#pragma once

// The pages of the Preferences dialog: the preference panels that the
// workspace names, the dialog that shows them, and the settings store they
// read and write.
#include <memory>
#include <vector>

class PreferenceWidget;
class QSettings;

namespace ku::client {
class IQtPreferencePanel;
}

namespace ku::client::gui {

class PreferencePanelContainer {
public:
    PreferencePanelContainer();
    PreferencePanelContainer(const PreferencePanelContainer&) = delete;
    PreferencePanelContainer& operator=(const PreferencePanelContainer&) = delete;
    // Deletes the dialog (and the panels' pages with it), not the panels.
    ~PreferencePanelContainer();

    // False for null. The first panel replaces the placeholder page; pages
    // follow in the order of addition and the first one is current.
    bool addPanel(IQtPreferencePanel* panel);
    // Loads every panel, runs the dialog modally, then accepts and saves
    // (OK) or cancels (Cancel) every panel. The argument is not used.
    void exec(bool unused = false);
    // The panel of the current page resets itself.
    void resetCurrent();
    void applyAll();
    void loadAll();
    void saveAll();
    bool acceptAll();
    void cancelAll();

    // A store at the same place as the container's (for panels that read
    // their values before the dialog first runs).
    static std::unique_ptr<QSettings> openSettings();

    PreferenceWidget* getDialog() const { return dialog.get(); }
    QSettings& getSettings() const { return *settings; }
    const std::vector<IQtPreferencePanel*>& getPanels() const { return panels; }

private:
    void removePlaceholderPage();

    std::vector<IQtPreferencePanel*> panels;
    std::unique_ptr<PreferenceWidget> dialog;
    std::unique_ptr<QSettings> settings;
};

}  // namespace ku::client::gui
