/*
 * Builds the dialog by hand and fills it with facts about the running program. The constructor
 * lays out the labels, languageChange() gives each a translated caption or a stand-by text, and
 * init() then replaces the stand-by texts with what the settings, the engine, Qt and the login can
 * tell. Where a source has nothing to say, the stand-by text often remains, so these steps must
 * keep their order.
 */
#include "forms/AboutDlg.h"

#include "components/EngineAccess.h"

#include "bedrock/VersionInfo.h"
#include "logon/LoginProcess.h"
#include "core/API.h"
#include "core/IRender.h"
#include "scaffold/ApiLoader.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QStringList>
#include <QSysInfo>

namespace {

QString trText(const char* text)
{
    return QApplication::translate("AboutDlg", text);
}

// The dialog's picture: a small globe.
QPixmap makeImage0()
{
    QPixmap p(120, 122);
    // A new pixmap has undefined contents, so it is cleared before the painter draws on it.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(40, 110, 200));
    g.setPen(QPen(QColor(20, 60, 120), 3));
    // The circle covers x 6 to 114 and y 7 to 115, which puts its centre at (60, 61). The line and
    // the narrow ellipse below are placed around the same point, so move all three together.
    g.drawEllipse(QRectF(6, 7, 108, 108));
    g.setPen(QPen(QColor(200, 230, 255), 2));
    g.drawLine(QPointF(6, 61), QPointF(114, 61));
    g.drawEllipse(QRectF(35, 7, 50, 108));
    return p;
}

}  // namespace

AboutDlg::AboutDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("AboutDlg"));
    setModal(modal);
    image0 = makeImage0();
    AboutDlgLayout = new QGridLayout(this);
    AboutDlgLayout->setContentsMargins(11, 11, 11, 11);
    AboutDlgLayout->setSpacing(6);
    AboutDlgLayout->setObjectName(QStringLiteral("AboutDlgLayout"));

    pixmapLabel3 = new QLabel(this);
    pixmapLabel3->setObjectName(QStringLiteral("pixmapLabel3"));
    pixmapLabel3->setMaximumSize(100, 100);
    pixmapLabel3->setPixmap(image0);
    // Shrinks the 120 by 122 picture to the label, which is at most 100 by 100; otherwise its
    // edges would be cut off.
    pixmapLabel3->setScaledContents(true);
    AboutDlgLayout->addWidget(pixmapLabel3, 0, 0);

    layout23 = new QGridLayout;
    layout23->setContentsMargins(0, 0, 0, 0);
    layout23->setSpacing(6);
    layout23->setObjectName(QStringLiteral("layout23"));
    int row = 0;
    // Makes one caption and value row. The pointers come in by reference, so the members
    // themselves are set, and row moves on after each call. The order of the calls is thus the
    // order on screen: the user's pair is the fourth call and lands in row 3.
    auto pair = [&](QLabel*& left, const char* leftName, QLabel*& right, const char* rightName) {
        left = new QLabel(this);
        left->setObjectName(QString::fromLatin1(leftName));
        right = new QLabel(this);
        right->setObjectName(QString::fromLatin1(rightName));
        layout23->addWidget(left, row, 0);
        layout23->addWidget(right, row, 1);
        ++row;
    };
    pair(appNameTextLabel, "appNameTextLabel", versionLabel, "versionLabel");
    pair(buildDateLabel, "buildDateLabel", dateLabel, "dateLabel");
    pair(buildTimeLabel, "buildTimeLabel", timeLabel, "timeLabel");
    pair(UserIDLabel, "UserIDLabel", userLabel, "userLabel");
    pair(renderer_2, "renderer_2", renderer, "renderer");
    pair(renderer_2_2, "renderer_2_2", windowsVersion, "windowsVersion");
    pair(renderer_2_3, "renderer_2_3", driverVersion, "driverVersion");
    pair(renderer_2_3_2, "renderer_2_3_2", maxTexSizeLabel, "maxTexSizeLabel");
    pair(textLabelAbout1, "textLabelAbout1", mAboutServerLabel, "mAboutServerLabel");
    // layout23 was created without a parent; adding it here gives it to the outer layout, which
    // then owns it.
    AboutDlgLayout->addLayout(layout23, 0, 1, 1, 2);

    copyrightLabel = new QLabel(this);
    copyrightLabel->setObjectName(QStringLiteral("copyrightLabel"));
    copyrightLabel->setWordWrap(true);
    AboutDlgLayout->addWidget(copyrightLabel, 1, 0, 1, 3);

    pushButton7 = new QPushButton(this);
    pushButton7->setObjectName(QStringLiteral("pushButton7"));
    AboutDlgLayout->addItem(new QSpacerItem(104, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 0);
    AboutDlgLayout->addWidget(pushButton7, 2, 1);
    AboutDlgLayout->addItem(new QSpacerItem(103, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2);

    // Must come before init(), which overwrites many of these texts, and before the resize, whose
    // minimum size depends on them. Called from a constructor, both virtual methods run in this
    // class's version, never in an override of a derived class.
    languageChange();
    // Takes the larger width and the larger height separately, so long translations widen the
    // dialog beyond 351 without changing a height that already suffices.
    resize(QSize(351, 331).expandedTo(minimumSizeHint()));
    connect(pushButton7, &QPushButton::clicked, this, &AboutDlg::pushButton7_clicked);
    init();
}

AboutDlg::~AboutDlg() = default;

// Sets the values as well as the captions. Calling this again later puts "DATE", "Unknown" and the
// like back, so init() has to follow it.
void AboutDlg::languageChange()
{
    setWindowTitle(trText("About Solvane"));
    appNameTextLabel->setText(trText("Solvane Appname:"));
    versionLabel->setText(trText("Version"));
    buildDateLabel->setText(trText("Build Date:"));
    dateLabel->setText(trText("DATE"));
    buildTimeLabel->setText(trText("Build Time:"));
    timeLabel->setText(trText("TIME"));
    UserIDLabel->setText(trText("User:"));
    userLabel->setText(trText("Not available"));
    renderer_2->setText(trText("Renderer:"));
    renderer->setText(trText("OpenGL"));
    renderer_2_2->setText(trText("Operating System:"));
    windowsVersion->setText(trText("Windows Version"));
    renderer_2_3->setText(trText("Video Driver:"));
    driverVersion->setText(trText("Driver:"));
    renderer_2_3_2->setText(trText("Max Texture size:"));
    maxTexSizeLabel->setText(trText("Unknown"));
    textLabelAbout1->setText(trText("Server:"));
    mAboutServerLabel->setText(trText("Not logged In"));
    pushButton7->setText(trText("Ok"));
}

void AboutDlg::init()
{
    const QString app = QString::fromStdU16String(VersionInfo::getAppNameW());
    // Machine-wide settings, stored under the program's own name. The user name below is looked
    // for in the user's settings first and here second.
    QSettings settings(QSettings::SystemScope, QStringLiteral("Solvane"), app);
    appNameTextLabel->setText(app);
    // The installer's entries where there are; else what this build and the
    // login know.
    QString version = settings.value(QStringLiteral("Version2")).toString();
    if (version.isEmpty())
        version = QStringLiteral(SOLVANE_VERSION);
    versionLabel->setText(version);
    // The compiler fills in both macros when it compiles this source file, so they tell when this
    // file was last built, not when the program was linked.
    dateLabel->setText(QStringLiteral(__DATE__));
    timeLabel->setText(QStringLiteral(__TIME__));
    QString user = QSettings(QSettings::UserScope, QStringLiteral("Solvane"), app).value(QStringLiteral("Username")).toString();
    if (user.isEmpty())
        user = settings.value(QStringLiteral("Username")).toString();
    userLabel->setText(user);

    ku::ZARN::API* api = ku::client::components::engineApi();
    ku::ZARN::RenderContext* rc = api ? api->getRenderContext() : nullptr;
    if (rc) {
        const int n = rc->getMaxTextureSize();
        // A size of 0 or less leaves "Unknown" standing. One argument fills both places of the
        // pattern: 4096 gives "4096x4096".
        if (n > 0)
            maxTexSizeLabel->setText(QStringLiteral("%1x%1").arg(n));
        copyrightLabel->setText(rc->getCopyrightStrings().join(QLatin1Char('\n')));
    }
    // Only DirectX needs a change, as languageChange() has already put "OpenGL" there.
    if (ku::ZARN::ApiLoader::getRenderTarget() == ku::ZARN::ApiLoader::DirectX)
        renderer->setText(QStringLiteral("DX"));
    const QString os = QSysInfo::prettyProductName();
    if (!os.isEmpty())
        windowsVersion->setText(os);
    // Shows Qt's platform plugin and the name of the main screen, such as "xcb (HDMI-1)", cut to
    // 32 characters to keep the column narrow.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        driverVersion->setText(QStringLiteral("%1 (%2)").arg(QGuiApplication::platformName(), screen->name()).left(32));
    // Without a login module, or with an unnamed server, the label keeps "Not logged In".
    if (ku::auth::Module* logon = ku::auth::Module::sGetSingleton()) {
        const ku::auth::ServerInfo server = logon->getLoginProcess()->getCurrentServerInfo();
        if (!server.name.empty())
            mAboutServerLabel->setText(QString::fromStdU16String(server.name));
    }
}

void AboutDlg::pushButton7_clicked()
{
    // Closing hides the dialog. It is not deleted by this, since the class does not set
    // WA_DeleteOnClose; that is left to its owner.
    close();
}
