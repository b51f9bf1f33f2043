#pragma once

// The attribution texts of the data providers in view: up to four lines at a
// configurable place of the view, and the same texts for the host as a list.
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "render/text/kuLabelManager.h"

namespace ku::ZARN {

class kuProviderStat;

// What the block needs of the open database's provider statistics.
class kuCopyrightProviders {
public:
    struct Visible {
        int seenCount = 0;
        int providerId = 0;
        std::u16string copyright;
        int priority = 0;
    };
    virtual ~kuCopyrightProviders() = default;
    // Providers seen this frame with a copyright text and a priority of 0 or more.
    virtual std::vector<Visible> getVisibleProviders() = 0;
    virtual void markDisplayed() = 0;
    virtual void update() = 0;
    // The copyright text of a provider; empty when unknown.
    virtual std::u16string copyrightText(int providerId) = 0;
};

class kuCopyrightBlock {
public:
    static kuCopyrightBlock* create(qxVisualContext* vc);
    static kuCopyrightBlock* getInstance();
    static void destroy();
    // Hands a new block the statistics of a database opened before it; set
    // where the statistics are linked in.
    static void (*sAdoptOpenDatabase)(kuCopyrightBlock* block);

    explicit kuCopyrightBlock(qxVisualContext* vc);
    ~kuCopyrightBlock();

    void reset();
    void setProviderStat(kuCopyrightProviders* stats) { _stats = stats; }
    // The open database's statistics (the database manager's call); null clears.
    void setProviderStat(kuProviderStat* stats);
    void clearProviderStat() { _stats = nullptr; }
    void setLineText(int index, const char16_t* text);
    static QStringList getCopyrightStrings();

    bool update();
    bool draw();

    struct Line {
        int providerId = -1;
        std::u16string text;
        std::u16string shown;  // the text the label points at this frame
        kuLabel* label = nullptr;
    };
    const Line& line(int i) const { return _lines[size_t(i)]; }
    kuLabelManager* labels() { return _labels.get(); }

private:
    void pickProviders();
    void clearLine(Line& l);
    qxVisualContext* _vc;
    std::unique_ptr<kuLabelManager> _labels;
    kuCopyrightProviders* _stats = nullptr;
    std::unique_ptr<kuCopyrightProviders> _ownStats;
    Line _lines[4];
};

} // namespace ku::ZARN
