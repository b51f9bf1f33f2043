/*
 * Builds the preferences dialog with its row of buttons and a placeholder page, and passes the
 * button presses on to a panel container. The container is set from outside after construction;
 * until then Reset and Apply do nothing. Apply keeps the dialog open, while OK hides it, applies
 * through the same slot and then closes it as accepted. All visible texts come from one method,
 * which runs at construction and again at each language change.
 */
#include "forms/PreferenceWidget.h"

#include "gui/PreferencePanelContainer.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Without a colour group, setColor changes the active, inactive and disabled colours alike, so
// disabled text is black too.
void blackText(QWidget* w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Text, Qt::black);
    w->setPalette(p);
}

QPushButton* button(QWidget* parent, const char* name)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    blackText(b);
    b->setFlat(false);
    return b;
}

}  // namespace

PreferenceWidget::PreferenceWidget(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("PreferenceWidget"));
    setModal(modal);
    setSizeGripEnabled(true);
    blackText(this);

    PreferenceWidgetLayout = new QGridLayout(this);
    PreferenceWidgetLayout->setObjectName(QStringLiteral("PreferenceWidgetLayout"));
    PreferenceWidgetLayout->setContentsMargins(11, 11, 11, 11);
    PreferenceWidgetLayout->setSpacing(6);

    layout2 = new QGridLayout();
    layout2->setObjectName(QStringLiteral("layout2"));
    layout2->setContentsMargins(0, 0, 0, 0);
    layout2->setSpacing(6);
    resetButton = button(this, "resetButton");
    applyNow = button(this, "applyNow");
    applyNow->setEnabled(true);
    okButton = button(this, "okButton");
    okButton->setAutoDefault(true);
    okButton->setDefault(true);
    cancelButton = button(this, "cancelButton");
    cancelButton->setAutoDefault(true);
    layout2->addWidget(resetButton, 0, 0);
    layout2->addWidget(applyNow, 0, 1);
    layout2->addWidget(okButton, 0, 2);
    layout2->addWidget(cancelButton, 0, 3);

    preferenceTab = new QTabWidget(this);
    preferenceTab->setObjectName(QStringLiteral("preferenceTab"));
    NoPrefs = new QWidget(preferenceTab);
    NoPrefs->setObjectName(QStringLiteral("NoPrefs"));
    NoPrefsLayout = new QVBoxLayout(NoPrefs);
    NoPrefsLayout->setObjectName(QStringLiteral("NoPrefsLayout"));
    NoPrefsLayout->setContentsMargins(11, 11, 11, 11);
    NoPrefsLayout->setSpacing(6);
    textLabel1 = new QLabel(NoPrefs);
    textLabel1->setObjectName(QStringLiteral("textLabel1"));
    textLabel1->setAlignment(Qt::AlignCenter);
    NoPrefsLayout->addWidget(textLabel1);
    // Index -1 appends the page. The empty title is filled in by languageChange.
    preferenceTab->insertTab(-1, NoPrefs, QString());

    PreferenceWidgetLayout->addWidget(preferenceTab, 0, 0);
    PreferenceWidgetLayout->addLayout(layout2, 1, 0);

    // Needs every button, the label and the tab to exist, and comes before resize so that
    // minimumSizeHint measures the real texts.
    languageChange();
    resize(QSize(383, 318).expandedTo(minimumSizeHint()));

    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(resetButton, &QPushButton::clicked, this, &PreferenceWidget::resetButton_clicked);
    connect(applyNow, &QPushButton::clicked, this, &PreferenceWidget::applyNow_clicked);
    connect(okButton, &QPushButton::clicked, this, &PreferenceWidget::okButton_clicked);
    // A virtual call in a constructor reaches this class's version, not an override in a derived
    // class.
    init();
}

PreferenceWidget::~PreferenceWidget()
{
    destroy();
}

void PreferenceWidget::init()
{
    container = nullptr;
}

void PreferenceWidget::destroy()
{
    // Only the pointer is cleared; the container itself is not deleted here.
    container = nullptr;
}

void PreferenceWidget::resetButton_clicked()
{
    if (container)
        container->resetCurrent();
}

void PreferenceWidget::applyNow_clicked()
{
    if (container)
        container->applyAll();
}

void PreferenceWidget::okButton_clicked()
{
    // Out of sight first: applying may take a while (a cache being cleared).
    hide();
    // Lets the pending events of the hide run before applyNow_clicked keeps the thread busy.
    QApplication::processEvents();
    applyNow_clicked();
    hide();
    okButton->setDown(false);
    hide();
    done(QDialog::Accepted);
}

void PreferenceWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        languageChange();
    QDialog::changeEvent(event);
}

void PreferenceWidget::languageChange()
{
    auto tr = [](const char* text) { return QApplication::translate("PreferenceWidget", text); };
    setWindowTitle(tr("Solvane Preferences"));
    applyNow->setText(tr("Apply Settings"));
    applyNow->setShortcut(QKeySequence());
    resetButton->setText(tr("&Reset to Default"));
    // setText derives a shortcut from the & in the text, so setShortcut has to follow it. The
    // empty sequences for OK and Cancel take away the Alt keys that their texts would give.
    resetButton->setShortcut(QKeySequence(tr("Alt+R")));
    okButton->setText(tr("&OK"));
    okButton->setShortcut(QKeySequence());
    cancelButton->setText(tr("&Cancel"));
    cancelButton->setShortcut(QKeySequence());
    // The placeholder page is gone once the first panel came.
    if (textLabel1)
        textLabel1->setText(tr("Preferences not available."));
    // indexOf gives -1 for a page that is no longer in the tab widget, and the title is then left
    // alone.
    const int placeholder = NoPrefs ? preferenceTab->indexOf(NoPrefs) : -1;
    if (placeholder >= 0)
        preferenceTab->setTabText(placeholder, tr("No Preferences"));
}
