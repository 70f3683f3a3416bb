#pragma once

#include "engine/relay/HostRules.h"
#include "engine/relay/StatsRow.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace engine {

class TPortMapping;
class TIdMappedPortThread;

// Byte counts as the statistics show them: "<n> Bytes" up to 1024, then
// "<n.nn> KB" up to 1048576, then "<n.nn> MB", two decimals rounded half
// away from zero, with the given decimal separator and no grouping.
std::string FormatBytes(std::int64_t count, char decimalSeparator = '.');

// A row's speed in bytes per second: the last transfer's, while one is under way.
double RowSpeed(bool underWay, std::int32_t bytes, std::int64_t timeMs);

enum class TCellColor { Unchanged, Window, LightGreen, Green, Red };

// A statistics list as a front end shows it. Called without any lock of the
// relay, from copies made under them: its code may take as long as a window
// needs, and reach the relay again.
class TStatisticsList {
public:
    using TTexts = std::array<std::string, 5>;
    // The colours of a row's cells, from its connection's latest delays.
    using TColors = std::array<TCellColor, 5>;
    virtual ~TStatisticsList() = default;
    // Appends a row with these texts that shows worker, and returns it.
    virtual TStatsRow* AddRow(TIdMappedPortThread& worker, const TTexts& texts) = 0;
    // Sets texts 1 to 4 of a row (text 0, the address, never changes).
    virtual void SetRowTexts(TStatsRow& row, const TTexts& texts) = 0;
    // Proxy mode only: where a row's client is relayed to ("host:port", empty
    // before its first request) and the host rule that target matched.
    virtual void SetRowTarget(TStatsRow& /*row*/, const std::string& /*target*/,
                              const std::optional<THostRule>& /*rule*/)
    {}
    // The colours to paint a row's cells with until the next pass.
    virtual void SetRowColors(TStatsRow& /*row*/, const TColors& /*colors*/) {}
};

// The five status-bar texts of a completed pass.
using TStatusTexts = std::array<std::string, 5>;

// One refresh pass over every connection: makes the rows of connections seen
// for the first time, refreshes every row's figures and colours and adds
// them up. Empty when a connection was found closing, which ends the pass
// early. A row made for a connection that ended meanwhile goes to the rows
// of ended connections, as its disconnect would have handed it back.
std::optional<TStatusTexts> RefreshStatistics(TPortMapping& mapping, TStatisticsList& list,
                                              char decimalSeparator = '.');

} // namespace engine
