/*
 * Keeps the preference panels and their dialog in step: addPanel turns each panel into a tab page,
 * and the load, accept, save and cancel passes hand every panel in turn the one shared settings
 * store or the cancellation. Panels are held as plain pointers and never deleted here, so each
 * must stay alive as long as it is listed. A panel's position in the list doubles as its tab
 * index, which resetCurrent depends on.
 */
#include "gui/PreferencePanelContainer.h"

#include "forms/PreferenceWidget.h"
#include "gui/IQtPreferencePanel.h"

#include "bedrock/VersionInfo.h"

#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ku::client::gui {

std::unique_ptr<QSettings> PreferencePanelContainer::openSettings()
{
    // The program's own store, beside its other settings.
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Solvane"),
                                       QString::fromStdU16String(VersionInfo::getAppNameW()));
}

PreferencePanelContainer::PreferencePanelContainer()
    : dialog(std::make_unique<PreferenceWidget>(nullptr, nullptr, false, Qt::WindowFlags())),
      settings(openSettings())
{
    dialog->container = this;
}

PreferencePanelContainer::~PreferencePanelContainer()
{
    // Left to the members, the store would go first, since they are destroyed in reverse order of
    // declaration; the explicit resets make the dialog go before it.
    dialog.reset();
    settings.reset();
    panels.clear();
}

void PreferencePanelContainer::removePlaceholderPage()
{
    QTabWidget* tabs = dialog->preferenceTab;
    if (tabs->count() == 0)
        return;
    QWidget* page = tabs->widget(0);
    // removeTab only takes the page out and does not delete it, hence the delete further down.
    tabs->removeTab(0);
    if (page == dialog->NoPrefs) {
        dialog->NoPrefs = nullptr;
        dialog->textLabel1 = nullptr;
    }
    delete page;
}

bool PreferencePanelContainer::addPanel(IQtPreferencePanel* panel)
{
    if (!panel)
        return false;
    // Only while the list is empty can tab 0 be the placeholder; afterwards it is a panel's page.
    if (panels.empty())
        removePlaceholderPage();
    auto* shim = new QWidget(dialog.get());
    shim->setObjectName(QStringLiteral("shim"));
    auto* layout = new QVBoxLayout(shim);
    layout->setObjectName(QStringLiteral("PanelLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QWidget* content = panel->createWidget(shim);
    const wchar_t* title = panel->getTitle();
    QTabWidget* tabs = dialog->preferenceTab;
    // Index -1 appends, so tab order matches the order of the panel list.
    tabs->insertTab(-1, shim, title ? QString::fromWCharArray(title) : QString());
    // A panel without content still has its page.
    if (content)
        layout->addWidget(content, 0, Qt::Alignment());
    shim->show();
    panels.push_back(panel);
    tabs->setCurrentIndex(0);
    return true;
}

void PreferencePanelContainer::exec(bool)
{
    loadAll();
    const int result = dialog->exec();
    if (result == QDialog::Accepted) {
        acceptAll();
        saveAll();
    } else if (result == QDialog::Rejected) {
        cancelAll();
    }
}

void PreferencePanelContainer::resetCurrent()
{
    // With tab 1 current, the loop passes the first panel and resets the second. Without tabs the
    // current index is -1, which matches no panel.
    const int current = dialog->preferenceTab->currentIndex();
    int index = 0;
    for (IQtPreferencePanel* p : panels) {
        if (index == current) {
            p->resetToDefaults();
            return;
        }
        ++index;
    }
}

void PreferencePanelContainer::applyAll()
{
    for (IQtPreferencePanel* p : panels)
        p->apply(*settings);
}

void PreferencePanelContainer::loadAll()
{
    for (IQtPreferencePanel* p : panels)
        p->load(*settings);
}

void PreferencePanelContainer::saveAll()
{
    for (IQtPreferencePanel* p : panels)
        p->save(*settings);
    // On disk at once: the next start reads what OK saved even if this run ends abruptly.
    settings->sync();
}

bool PreferencePanelContainer::acceptAll()
{
    for (IQtPreferencePanel* p : panels)
        p->accept(*settings);
    return true;
}

void PreferencePanelContainer::cancelAll()
{
    for (IQtPreferencePanel* p : panels)
        p->cancel();
}

}  // namespace ku::client::gui
