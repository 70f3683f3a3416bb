/*
 * Refreshes a statistics list in stages, so that the list's code runs while none of the relay's
 * locks is held here. RefreshStatistics first copies what it needs of the connections under the
 * worker and registry locks, then asks the list for missing rows. AdoptRows takes the registry
 * lock once more to link those rows, checking that each connection is still the one copied. Texts,
 * colours and totals are then written from the copies alone.
 */
#include "engine/report/StatisticsPass.h"

#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "engine/relay/PortMapping.h"

#include <cmath>
#include <unordered_map>
#include <vector>

namespace engine {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * 1024;

std::string TwoDecimals(std::int64_t count, std::int64_t unit, char separator)
{
    // Integer arithmetic: exact for any 64-bit count, halves away from zero.
    std::int64_t whole = count / unit;
    // Adding half a unit before the division rounds to the nearest hundredth: 1152 bytes in KB
    // leave 128, which is 12.5 hundredths, and (128 * 200 + 1024) / 2048 gives 13, so "1.13".
    std::int64_t cents = ((count % unit) * 200 + unit) / (2 * unit);
    // A remainder just below a full unit rounds up to 100 and must carry: 2047 bytes read "2.00",
    // not "1." with a two-digit overflow.
    if (cents == 100) {
        ++whole;
        cents = 0;
    }
    std::string text = std::to_string(whole);
    text += separator;
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    return text;
}

std::int64_t RoundHalfEven(double value)
{
    // Halves go to the even neighbour under the default rounding mode: 2.5 becomes 2 and 3.5
    // becomes 4.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

struct TSpeed {
    double BytesPerSecond = 0;
    std::string Text;
};

TSpeed Speed(bool underWay, std::int32_t bytes, std::int64_t timeMs, char separator)
{
    const double speed = RowSpeed(underWay, bytes, timeMs);
    // An idle row reads "0 Bytes", without the "/s" that a running transfer gets.
    if (speed <= 0)
        return {0, FormatBytes(0, separator)};
    return {speed, FormatBytes(RoundHalfEven(speed), separator) + "/s"};
}

// What a pass takes of one connection under the relay's locks.
struct TRowCopy {
    const TMyDebugger* Handler = nullptr; // only to find it again
    TIdMappedPortThread* Worker = nullptr;
    std::uint64_t Id = 0;
    TStatsRow* Row = nullptr; // none yet: the pass makes it
    std::string PeerAddress;
    TMyDebugger::TCounters Counters;
    TStatisticsList::TColors Colors{};
    std::string Target;
    std::optional<THostRule> Rule;
};

// The cells follow the order of the row's texts: address, two speeds, two totals. A negative delay
// turns both cells of its direction red, even while a transfer is under way; otherwise the total's
// cell is green during a transfer.
TStatisticsList::TColors CellColors(const TMyDebugger& handler)
{
    const bool receivedOk = handler.RecvDelay.load() >= 0;
    const bool sentOk = handler.SendDelay.load() >= 0;
    const auto flowing = [](bool ok, bool underWay) {
        return !ok ? TCellColor::Red : underWay ? TCellColor::Green : TCellColor::Window;
    };
    return {TCellColor::Window, receivedOk ? TCellColor::LightGreen : TCellColor::Red,
            sentOk ? TCellColor::LightGreen : TCellColor::Red, flowing(receivedOk, handler.Receiving.load()),
            flowing(sentOk, handler.Sending.load())};
}

// Links the rows a pass made, without the relay's locks, to their
// connections. A connection whose handler left the registry meanwhile has
// had its disconnect, which found no row to hand back: its row goes to the
// ended ones now. A handler still there keeps its worker alive, and the
// worker's id tells it from a new one at the same address.
void AdoptRows(TPortMapping& mapping, const std::unordered_map<const TMyDebugger*, TRowCopy*>& made)
{
    std::vector<TStatsRow*> orphans;
    {
        auto registry = mapping.HandlerRegistry().Lock();
        // Matched rows are struck from this copy, so whatever remains after the walk has no
        // connection to belong to.
        std::unordered_map<const TMyDebugger*, TRowCopy*> waiting = made;
        for (TMyDebugger* handler : registry.Items()) {
            const auto found = waiting.find(handler);
            if (found == waiting.end())
                continue;
            TIdMappedPortThread* worker = handler->PeerThread;
            const TRowCopy& copy = *found->second;
            // A row already linked to the worker stays, and the new one is left among the orphans.
            if (worker != copy.Worker || worker->Id() != copy.Id || worker->StatsRow != nullptr)
                continue;
            worker->StatsRow = copy.Row;
            waiting.erase(found);
        }
        for (const auto& [handler, copy] : waiting)
            orphans.push_back(copy->Row);
    }
    // Handled after the registry lock is released, because SetWorker is the list's code. The
    // worker is cleared before the row joins the closed ones, so it is never found there still
    // pointing to a worker.
    for (TStatsRow* row : orphans) {
        row->SetWorker(nullptr);
        mapping.ClosedRows().Add(row);
    }
}

} // namespace

double RowSpeed(bool underWay, std::int32_t bytes, std::int64_t timeMs)
{
    // Idle, or with a time of zero or less, the speed is 0 and nothing is divided by zero. 3000
    // bytes in 1500 ms give 2000 per second.
    const double seconds = underWay ? static_cast<double>(timeMs) / 1000.0 : 0.0;
    return seconds <= 0 ? 0.0 : bytes / seconds;
}

std::string FormatBytes(std::int64_t count, char decimalSeparator)
{
    // The limits belong to the smaller unit: 1024 reads "1024 Bytes" and 1025 "1.00 KB", while
    // 1048576 still reads "1024.00 KB".
    if (count <= KiB)
        return std::to_string(count) + " Bytes";
    if (count <= MiB)
        return TwoDecimals(count, KiB, decimalSeparator) + " KB";
    return TwoDecimals(count, MiB, decimalSeparator) + " MB";
}

std::optional<TStatusTexts> RefreshStatistics(TPortMapping& mapping, TStatisticsList& list, char decimalSeparator)
{
    // The list's code runs on these copies once the relay's locks are free.
    std::vector<TRowCopy> copies;
    {
        const bool proxy = mapping.Relay().ProxyMode;
        auto workers = mapping.Relay().Workers().Lock();
        auto registry = mapping.HandlerRegistry().Lock();
        copies.reserve(registry.Items().size());
        for (TMyDebugger* handler : registry.Items()) {
            TIdMappedPortThread* worker = handler->PeerThread;
            // Gives up before the list has been touched, so its rows keep the texts and colours of
            // the pass before.
            if (!worker->Connection().Connected())
                return std::nullopt;
            if (worker->OutboundClient() == nullptr)
                continue;
            // A new row needs the address at once, as its text is never changed later; a
            // connection without one waits for a later pass.
            if (worker->StatsRow == nullptr && worker->PeerAddress().empty())
                continue;
            TRowCopy& copy = copies.emplace_back();
            copy.Handler = handler;
            copy.Worker = worker;
            copy.Id = worker->Id();
            copy.Row = worker->StatsRow;
            copy.PeerAddress = worker->PeerAddress();
            copy.Counters = handler->CopyCounters();
            copy.Colors = CellColors(*handler);
            if (proxy) {
                copy.Target = worker->Target();
                copy.Rule = worker->Rule();
            }
        }
    }

    std::unordered_map<const TMyDebugger*, TRowCopy*> made;
    for (TRowCopy& copy : copies) {
        if (copy.Row != nullptr)
            continue;
        copy.Row = list.AddRow(*copy.Worker, {copy.PeerAddress, "-", "-", "-", "-"});
        // Points into copies, which must not grow from here on, or these pointers would dangle.
        made[copy.Handler] = &copy;
    }
    if (!made.empty())
        AdoptRows(mapping, made);

    std::int64_t totalRecv = 0;
    std::int64_t totalSent = 0;
    double speedRecvSum = 0;
    double speedSendSum = 0;
    // Rows made above get their figures in this same pass, replacing the dashes.
    for (const TRowCopy& copy : copies) {
        const TMyDebugger::TCounters& c = copy.Counters;
        const TSpeed recv = Speed(c.Receiving, c.LastRecvBytes, c.LastRecvTime, decimalSeparator);
        const TSpeed send = Speed(c.Sending, c.LastSendBytes, c.LastSendTime, decimalSeparator);
        list.SetRowTexts(*copy.Row,
                         {copy.PeerAddress, recv.Text, send.Text, FormatBytes(c.TotalReceived, decimalSeparator),
                          FormatBytes(c.TotalSent, decimalSeparator)});
        if (mapping.Relay().ProxyMode)
            list.SetRowTarget(*copy.Row, copy.Target, copy.Rule);
        list.SetRowColors(*copy.Row, copy.Colors);
        totalRecv += c.TotalReceived;
        totalSent += c.TotalSent;
        speedRecvSum += recv.BytesPerSecond;
        speedSendSum += send.BytesPerSecond;
    }
    // The sums are rounded once, from the unrounded speeds: two rows at 1.3 show 1 byte per second
    // each, but their sum of 2.6 shows 3. Unlike a row's, a sum of zero keeps its "/s".
    const auto perSecond = [&](double speed) { return FormatBytes(RoundHalfEven(speed), decimalSeparator) + "/s"; };
    return TStatusTexts{"R: " + FormatBytes(totalRecv, decimalSeparator),
                        "S: " + FormatBytes(totalSent, decimalSeparator), "Avg.R: " + perSecond(speedRecvSum),
                        "Avg.S: " + perSecond(speedSendSum), "Avg: " + perSecond(speedRecvSum + speedSendSum)};
}

} // namespace engine
