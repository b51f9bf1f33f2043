#pragma once

// The program's cache page of the Preferences dialog ("CachePreferences"):
// the sizes of the memory and disk caches, the cache folder, and emptying
// the caches.
#include "gui/IQtPreferencePanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QPointer>
#include <QString>

namespace ku::client::components {

class CachePreferences : public IQtPreferencePanel {
public:
    static constexpr int kDefaultMemoryMb = 32;
    static constexpr int kDefaultDiskMb = 200;
    // 1 TB: a size past this is a typing slip, not a cache.
    static constexpr int kMaxDiskMb = 1000000;

    // Gives the engine the stored sizes at once, so they hold from the start.
    QWidget* createWidget(QWidget* parent) override;
    const wchar_t* getTitle() override { return L"Cache"; }
    void cancel() override;
    void resetToDefaults() override;
    void load(QSettings& settings) override;
    void save(QSettings& settings) override;
    void apply(QSettings& settings) override;
    void accept(QSettings&) override {}

    // Empty the caches now; false (and a line in the page) when the disk cache could not be cleared.
    bool clearDiskCache();
    void clearMemoryCache();

    QSpinBox* memoryBox() const { return memory; }
    QSpinBox* diskBox() const { return disk; }
    QLineEdit* folderEdit() const { return folder; }
    QLabel* statusLabel() const { return status; }

    // The folder the engine reads at its start, and the default it falls back to.
    static QString storedCacheFolder();
    static QString defaultCacheFolder();

private:
    struct Values {
        int memoryMb = kDefaultMemoryMb;
        int diskMb = kDefaultDiskMb;
        QString folder;
    };
    void read(QSettings& settings);
    void show(const Values& v);
    void applyToEngine(bool folderChanged);

    QPointer<QSpinBox> memory;
    QPointer<QSpinBox> disk;
    QPointer<QLineEdit> folder;
    QPointer<QLabel> status;
    Values applied;
};

}  // namespace ku::client::components
