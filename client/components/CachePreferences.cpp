/*
 * Moves three values, the two cache sizes and the cache folder, between the page's fields, the
 * applied member, the stored settings and the engine. On opening or loading, read() fills applied
 * from the stores and show() copies it to the fields. On apply the way is reversed: fields to
 * applied, then to the engine, then to the stores. The sizes live in the settings object the
 * caller passes in, while the folder lives in a separate store that the engine reads for itself.
 * What the user types stays in the fields until apply(), which is why cancel() only has to show
 * applied again.
 */
#include "components/CachePreferences.h"

#include "Notice.h"
#include "components/EngineAccess.h"
#include "gui/PreferencePanelContainer.h"

#include "core/API.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>

#include <algorithm>

namespace ku::client::components {

namespace {

const QString kMemoryKey = QStringLiteral("/CachePreferences/MemoryCacheSize");
const QString kDiskKey = QStringLiteral("/CachePreferences/DiskCacheSize");
// These limits check the stored memory size and bound the box when no engine is there to give its
// own.
constexpr int kMinMemoryMb = 16;
constexpr int kMaxMemoryMb = 1500;

QString tr(const char* text)
{
    return QApplication::translate("CachePreferences", text);
}

// Asked for anew at each use instead of being kept, so an engine bound or replaced later is picked
// up. Callers must expect null.
ku::ZARN::CacheContext* cacheContext()
{
    ku::ZARN::API* api = engineApi();
    return api ? api->getCacheContext() : nullptr;
}

ku::ZARN::SystemContext* systemContext()
{
    ku::ZARN::API* api = engineApi();
    return api ? api->getSystemContext() : nullptr;
}

// The store the engine reads its cache folder from when it loads.
QSettings engineStore()
{
    // QSettings can be neither copied nor moved. Returning the temporary directly is what makes
    // this compile, so don't put it in a named local first.
    return QSettings(QSettings::UserScope, QStringLiteral("Solvane"), QString());
}

// A stored size that is not a whole number in range falls back to the default.
int storedSize(const QVariant& v, int fallback, int low, int high)
{
    // A missing key gives an invalid QVariant, which leaves ok false. Out of range values are
    // replaced, not clamped: a stored 8 with limits 16 to 1500 and fallback 32 gives 32, not 16.
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok && n >= low && n <= high ? n : fallback;
}

}  // namespace

QString CachePreferences::defaultCacheFolder()
{
    // Where the engine puts it when nothing is stored.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without the test an empty base would give "/Solvane", a folder at the root of the disk.
    return base.isEmpty() ? QString() : base + QStringLiteral("/Solvane");
}

QString CachePreferences::storedCacheFolder()
{
    return engineStore().value(QStringLiteral("CachePath")).toString();
}

QWidget* CachePreferences::createWidget(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("CachePreferences"));
    auto* form = new QFormLayout(page);

    memory = new QSpinBox(page);
    memory->setObjectName(QStringLiteral("memoryCacheSpin"));
    memory->setSuffix(QStringLiteral(" MB"));
    // The range has to be set before show() fills the box, because a spin box clamps each value to
    // its range.
    memory->setRange(kMinMemoryMb, kMaxMemoryMb);
    if (ku::ZARN::CacheContext* c = cacheContext())
        memory->setRange(c->getMinMemoryCacheSize(), c->getMaxMemoryCacheSize());
    form->addRow(tr("Memory cache size:"), memory);

    disk = new QSpinBox(page);
    disk->setObjectName(QStringLiteral("diskCacheSpin"));
    disk->setSuffix(QStringLiteral(" MB"));
    // A new QSpinBox stops at 99, so without this the default of 200 MB would be shown as 99.
    disk->setRange(0, kMaxDiskMb);
    form->addRow(tr("Disk cache size:"), disk);

    auto* folderRow = new QHBoxLayout();
    folder = new QLineEdit(page);
    folder->setObjectName(QStringLiteral("cacheFolderEdit"));
    auto* browse = new QPushButton(tr("Browse..."), page);
    browse->setObjectName(QStringLiteral("cacheFolderBrowse"));
    // With the page as context object the connection ends when the page is destroyed. The lambda
    // holds a bare this, so the panel must live as long as the button can be clicked.
    QObject::connect(browse, &QPushButton::clicked, page, [this, page] {
        // The file dialog runs its own event loop, so folder is tested again afterwards. A
        // cancelled dialog returns an empty string and leaves the field alone.
        const QString chosen = QFileDialog::getExistingDirectory(page, tr("Cache Folder"), folder ? folder->text() : QString());
        if (!chosen.isEmpty() && folder)
            folder->setText(QDir::toNativeSeparators(chosen));
    });
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    form->addRow(tr("Cache folder:"), folderRow);
    auto* note = new QLabel(tr("A new cache folder is used from the next start."), page);
    note->setObjectName(QStringLiteral("cacheFolderNote"));
    form->addRow(note);

    auto* clearRow = new QHBoxLayout();
    auto* clearMemory = new QPushButton(tr("Clear Memory Cache"), page);
    clearMemory->setObjectName(QStringLiteral("clearMemoryCacheButton"));
    QObject::connect(clearMemory, &QPushButton::clicked, page, [this] { clearMemoryCache(); });
    auto* clearDisk = new QPushButton(tr("Clear Disk Cache"), page);
    clearDisk->setObjectName(QStringLiteral("clearDiskCacheButton"));
    QObject::connect(clearDisk, &QPushButton::clicked, page, [this] { clearDiskCache(); });
    clearRow->addWidget(clearMemory);
    clearRow->addWidget(clearDisk);
    clearRow->addStretch(1);
    form->addRow(clearRow);
    status = new QLabel(page);
    status->setObjectName(QStringLiteral("cacheStatusLabel"));
    form->addRow(status);

    read(*gui::PreferencePanelContainer::openSettings());
    // False, since the folder was only just read from the engine's side and there is nothing new
    // to tell it.
    applyToEngine(false);
    show(applied);
    return page;
}

void CachePreferences::read(QSettings& settings)
{
    applied.memoryMb = storedSize(settings.value(kMemoryKey), kDefaultMemoryMb, kMinMemoryMb, kMaxMemoryMb);
    applied.diskMb = storedSize(settings.value(kDiskKey), kDefaultDiskMb, 0, kMaxDiskMb);
    // The stored folder wins. With none stored, the path the engine is using now is shown, and
    // with no engine either the field stays empty.
    applied.folder = storedCacheFolder();
    if (applied.folder.isEmpty())
        if (ku::ZARN::SystemContext* s = systemContext(); s && s->getCachePath())
            applied.folder = QString::fromStdU16String(s->getCachePath());
}

// The widgets belong to the page, not to this object. The QPointers are null before createWidget()
// and again once the page is gone, hence the tests here and in apply().
void CachePreferences::show(const Values& v)
{
    if (memory)
        memory->setValue(v.memoryMb);
    if (disk)
        disk->setValue(v.diskMb);
    if (folder)
        folder->setText(v.folder);
}

void CachePreferences::applyToEngine(bool folderChanged)
{
    if (ku::ZARN::CacheContext* c = cacheContext()) {
        c->setMemoryCacheSize(applied.memoryMb);
        c->setDiskCacheSize(applied.diskMb);
    }
    // The sizes are sent on each call, the path only after a real change. The converted string is
    // a temporary, so its pointer holds only for the duration of the call.
    if (folderChanged)
        if (ku::ZARN::SystemContext* s = systemContext())
            s->setCachePath(applied.folder.toStdU16String().c_str());
}

void CachePreferences::load(QSettings& settings)
{
    read(settings);
    show(applied);
    if (status)
        status->clear();
}

void CachePreferences::apply(QSettings& settings)
{
    if (memory)
        applied.memoryMb = memory->value();
    if (disk)
        applied.diskMb = disk->value();
    bool folderChanged = false;
    if (folder) {
        // Both sides are cleaned before comparing, so spelling alone is no change: with
        // "/data/cache" applied, typing "/data/x/../cache/" creates nothing and leaves
        // folderChanged false.
        const QString wanted = QDir::cleanPath(folder->text().trimmed());
        if (wanted != QDir::cleanPath(applied.folder) && !folder->text().trimmed().isEmpty()) {
            // Relative to what? The folder of the moment would decide: refused.
            if (!QDir::isAbsolutePath(wanted) || !QDir().mkpath(wanted)) {
                // Only the folder is refused. The field goes back to the applied path, and the
                // sizes taken above are still applied and saved below.
                notice::warning(tr("Solvane Preferences"),
                                tr("The cache folder \"%1\" cannot be used: give a full path to a folder you may "
                                   "write to.").arg(folder->text()));
                folder->setText(applied.folder);
            } else {
                // By now mkpath() has succeeded, so the folder exists, including parents that were
                // missing.
                applied.folder = QDir::toNativeSeparators(wanted);
                folderChanged = true;
            }
        } else if (folder->text().trimmed().isEmpty()) {
            // An emptied field means keep the present folder, not go back to the default.
            folder->setText(applied.folder);
        }
    }
    applyToEngine(folderChanged);
    save(settings);
}

void CachePreferences::save(QSettings& settings)
{
    settings.setValue(kMemoryKey, applied.memoryMb);
    settings.setValue(kDiskKey, applied.diskMb);
    // Compared with the store, not with the former value: a folder that read() took from the
    // running engine is therefore written at the first save, even if the user changed nothing.
    if (!applied.folder.isEmpty() && applied.folder != storedCacheFolder()) {
        QSettings engine = engineStore();
        engine.setValue(QStringLiteral("CachePath"), applied.folder);
        engine.sync();
    }
}

void CachePreferences::cancel()
{
    show(applied);
}

void CachePreferences::resetToDefaults()
{
    // A fresh Values carries the default sizes, 32 and 200 MB. Only the fields change here, so
    // cancel() can still undo the reset.
    Values v;
    v.folder = defaultCacheFolder();
    show(v);
}

bool CachePreferences::clearDiskCache()
{
    ku::ZARN::CacheContext* c = cacheContext();
    // The engine reports success as 0. Having no engine counts as a failure too.
    const bool done = c && c->clearDiskCache() == 0;
    if (status)
        status->setText(done ? tr("The disk cache was cleared.") : tr("The disk cache could not be cleared."));
    return done;
}

void CachePreferences::clearMemoryCache()
{
    ku::ZARN::CacheContext* c = cacheContext();
    if (c)
        c->clearMemoryCache();
    // The engine's call gives no result that is looked at, so the only failure told here is a
    // missing engine.
    if (status)
        status->setText(c ? tr("The memory cache was cleared.") : tr("The memory cache could not be cleared."));
}

}  // namespace ku::client::components
