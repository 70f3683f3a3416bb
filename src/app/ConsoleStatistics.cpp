/*
 * Keeps a row of texts for each connection worker the engine reports and prints them as a table.
 * Print drives it: it drops the rows listed as closed, hands this object to RefreshStatistics,
 * which works through AddRow and SetRowTexts, and then writes what is stored. Rows_ owns the rows;
 * the engine holds plain pointers to them.
 */
#include "app/ConsoleStatistics.h"

#include "engine/relay/PortMapping.h"

#include <algorithm>
#include <iomanip>

namespace app {

class TConsoleStatistics::TRow final : public engine::TStatsRow {
public:
    explicit TRow(engine::TIdMappedPortThread* worker) : Worker_(worker) {}
    engine::TIdMappedPortThread* Worker() const override { return Worker_; }
    void SetWorker(engine::TIdMappedPortThread* worker) override { Worker_ = worker; }
    TTexts Texts;

private:
    engine::TIdMappedPortThread* Worker_;
};

TConsoleStatistics::TConsoleStatistics(engine::TPortMapping& mapping) : Mapping_(mapping) {}

TConsoleStatistics::~TConsoleStatistics() = default;

engine::TStatsRow* TConsoleStatistics::AddRow(engine::TIdMappedPortThread& worker, const TTexts& texts)
{
    auto row = std::make_unique<TRow>(&worker);
    row->Texts = texts;
    Rows_.push_back(std::move(row));
    // The row has its own heap block, so this pointer stays valid while the list changes, until
    // Print removes the row.
    return Rows_.back().get();
}

void TConsoleStatistics::SetRowTexts(engine::TStatsRow& row, const TTexts& texts)
{
    static_cast<TRow&>(row).Texts = texts;
}

void TConsoleStatistics::Print(std::ostream& out)
{
    {
        auto closed = Mapping_.ClosedRows().Lock();
        // Matched by address. The row is freed and its pointer cleared from the closed list under
        // one lock, so no freed row stays listed there.
        for (engine::TStatsRow* row : closed.Items())
            Rows_.remove_if([row](const auto& own) { return own.get() == row; });
        closed.Items().clear();
    }
    // Without a result the totals of the previous pass stay in Status_.
    if (auto status = engine::RefreshStatistics(Mapping_, *this))
        Status_ = *status;
    for (const auto& row : Rows_) {
        out << std::left << std::setw(16) << row->Texts[0];
        for (std::size_t i = 1; i < row->Texts.size(); ++i)
            out << "  " << std::right << std::setw(14) << row->Texts[i];
        out << '\n';
    }
    for (std::size_t i = 0; i < Status_.size(); ++i)
        out << (i == 0 ? "" : " | ") << Status_[i];
    out << std::endl;
}

} // namespace app
