#pragma once

#include "engine/report/StatisticsPass.h"

#include <list>
#include <memory>
#include <ostream>

namespace app {

// The statistics list of tardigo-relay: rows kept in memory and printed as text.
class TConsoleStatistics final : public engine::TStatisticsList {
public:
    explicit TConsoleStatistics(engine::TPortMapping& mapping);
    ~TConsoleStatistics() override;

    engine::TStatsRow* AddRow(engine::TIdMappedPortThread& worker, const TTexts& texts) override;
    void SetRowTexts(engine::TStatsRow& row, const TTexts& texts) override;

    // Removes the rows of ended connections, refreshes, and prints the rows
    // and the totals of the last complete pass.
    void Print(std::ostream& out);

private:
    class TRow;
    engine::TPortMapping& Mapping_;
    std::list<std::unique_ptr<TRow>> Rows_;
    engine::TStatusTexts Status_{"R: 0 Bytes", "S: 0 Bytes", "Avg.R: 0 Bytes/s", "Avg.S: 0 Bytes/s", "Avg: 0 Bytes/s"};
};

} // namespace app
