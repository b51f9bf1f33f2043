// The copyright block over the database's provider statistics.
#include "Cache/Database/kuProviderStat.h"
#include "render/text/kuCopyrightBlock.h"

namespace ku::ZARN {

namespace {

// Presents the database's statistics through the interface the block reads. It borrows the
// pointer, so the statistics must outlive it or be cleared from the block first.
class StatsProviders : public kuCopyrightProviders {
public:
    explicit StatsProviders(kuProviderStat* s) : _s(s) {}
    std::vector<Visible> getVisibleProviders() override
    {
        // The first call, without a buffer, gives the count to allocate; the second fills the
        // buffer and gives the count to read. A negative count becomes an empty list.
        int n = _s->getVisibleProviders(nullptr, 1 << 20);
        std::vector<kuProviderStat::Visible> raw(static_cast<size_t>(std::max(0, n)));
        n = _s->getVisibleProviders(raw.data(), int(raw.size()));
        std::vector<Visible> out;
        for (int i = 0; i < n; ++i)
            out.push_back({raw[size_t(i)].seen, raw[size_t(i)].id,
                           raw[size_t(i)].copyright ? *raw[size_t(i)].copyright : std::u16string(),
                           raw[size_t(i)].copyrightPri});
        return out;
    }
    void markDisplayed() override { _s->markDisplayed(); }
    void update() override { _s->update(); }
    std::u16string copyrightText(int id) override
    {
        const kuProviderStat::Info* i = _s->find(id);
        return i ? i->copyright : std::u16string();
    }

private:
    kuProviderStat* _s;
};

} // namespace

void kuCopyrightBlock::setProviderStat(kuProviderStat* stats)
{
    // The plain pointer is cleared before the adapter it may point to is freed. Null stops there
    // and leaves the block without statistics.
    _stats = nullptr;
    _ownStats.reset();
    if (stats) {
        _ownStats = std::make_unique<StatsProviders>(stats);
        _stats = _ownStats.get();
    }
}

} // namespace ku::ZARN

// The database manager hands the open database's provider statistics to the
// copyright block through its globe seam.
#include "Cache/Database/kuGlobeSide.h"

namespace ku::ZARN {
namespace {

// Without a block the call has no effect; create fetches the open statistics through the hook
// instead.
void copyrightProviders(kuProviderStat* stats)
{
    if (kuCopyrightBlock* block = kuCopyrightBlock::getInstance())
        block->setProviderStat(stats);
}

struct InstallCopyrightSide {
    kuGlobeSide globe;
    InstallCopyrightSide()
    {
        // Starting from a copy of the installed side keeps the other operations. The copy is a
        // member because its address is handed over.
        globe = globeSide();
        globe.setCopyrightProviders = copyrightProviders;
        setGlobeSide(&globe);
        // The view may be made after the database was opened.
        kuCopyrightBlock::sAdoptOpenDatabase = [](kuCopyrightBlock* block) {
            if (kuProviderStat* stats = kuProviderStat::getSingleton())
                block->setProviderStat(stats);
        };
    }
};

const InstallCopyrightSide gCopyrightSide;

} // namespace
} // namespace ku::ZARN
