/*
 * Turns the transfer counters of the open connections into row texts, status-bar sums and cell
 * colours. RefreshStatistics walks the handler registry, formats a copy of each handler's counters
 * for its row and adds the raw numbers to the sums. ClientCellColor goes the other way, from a row
 * to its worker and on to the handler. Both take the worker list's lock before the registry's;
 * taking them in opposite orders on two threads could deadlock.
 */
#include "engine/report/ClientStatistics.h"

#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "engine/relay/PortMapping.h"

#include <cmath>

namespace engine {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * 1024;

std::string TwoDecimals(std::int64_t count, std::int64_t unit, char separator)
{
    // Integer arithmetic: exact for any 64-bit count, halves away from zero.
    std::int64_t whole = count / unit;
    // The remainder in hundredths, with half a unit added before the division. For 1536 and a unit
    // of 1024 the remainder 512 gives (102400 + 1024) / 2048 = 50, so the text is "1.50".
    std::int64_t cents = ((count % unit) * 200 + unit) / (2 * unit);
    // Rounding can fill up the fraction: 2047 over 1024 leaves 1023, which gives 100 hundredths,
    // and the carry makes it "2.00" instead of a three-digit fraction.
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
    // Follows the thread's rounding mode; in the default one, 2.5 becomes 2 and 3.5 becomes 4.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

struct TSpeed {
    double BytesPerSecond = 0;
    std::string Text;
};

TSpeed Speed(bool underWay, std::int32_t bytes, std::int64_t timeMs, char separator)
{
    const double speed = RowSpeed(underWay, bytes, timeMs);
    // An idle direction reads "0 Bytes" without "/s", while a positive speed that rounds to zero
    // reads "0 Bytes/s".
    if (speed <= 0)
        return {0, FormatBytes(0, separator)};
    return {speed, FormatBytes(RoundHalfEven(speed), separator) + "/s"};
}

} // namespace

double RowSpeed(bool underWay, std::int32_t bytes, std::int64_t timeMs)
{
    const double seconds = underWay ? static_cast<double>(timeMs) / 1000.0 : 0.0;
    // A transfer with no measured time counts as no speed, which also keeps the division away from
    // zero.
    return seconds <= 0 ? 0.0 : bytes / seconds;
}

std::string FormatBytes(std::int64_t count, char decimalSeparator)
{
    // The limits belong to the smaller unit: 1024 gives "1024 Bytes" and 1025 gives "1.00 KB";
    // likewise 1048576 is still "1024.00 KB".
    if (count <= KiB)
        return std::to_string(count) + " Bytes";
    if (count <= MiB)
        return TwoDecimals(count, KiB, decimalSeparator) + " KB";
    return TwoDecimals(count, MiB, decimalSeparator) + " MB";
}

std::optional<TStatusTexts> RefreshStatistics(TPortMapping& mapping, TStatisticsList& list, char decimalSeparator)
{
    std::int64_t totalRecv = 0;
    std::int64_t totalSent = 0;
    double speedRecvSum = 0;
    double speedSendSum = 0;
    {
        auto workers = mapping.Relay().Workers().Lock();
        auto registry = mapping.HandlerRegistry().Lock();
        for (TMyDebugger* handler : registry.Items()) {
            TIdMappedPortThread* worker = handler->PeerThread;
            // Ends the whole pass without status texts; rows handled before this one keep their
            // new figures.
            if (!worker->Connection().Connected())
                return std::nullopt;
            if (worker->OutboundClient() == nullptr)
                continue;
            // The row is made once and then found through the worker. Until the peer address is
            // known there is no row, and the connection is left out of the sums as well. The
            // dashes are replaced further down in the same pass.
            if (worker->StatsRow == nullptr) {
                if (worker->PeerAddress().empty())
                    continue;
                worker->StatsRow = list.AddRow(*worker, {worker->PeerAddress(), "-", "-", "-", "-"});
            }
            // One copy feeds both the row and the sums, so the two agree even if bytes move
            // meanwhile.
            const TMyDebugger::TCounters c = handler->CopyCounters();
            const TSpeed recv = Speed(c.Receiving, c.LastRecvBytes, c.LastRecvTime, decimalSeparator);
            const TSpeed send = Speed(c.Sending, c.LastSendBytes, c.LastSendTime, decimalSeparator);
            list.SetRowTexts(*worker->StatsRow, {worker->PeerAddress(), recv.Text, send.Text,
                                                 FormatBytes(c.TotalReceived, decimalSeparator),
                                                 FormatBytes(c.TotalSent, decimalSeparator)});
            if (mapping.Relay().ProxyMode)
                list.SetRowTarget(*worker->StatsRow, worker->Target(), worker->Rule());
            totalRecv += c.TotalReceived;
            totalSent += c.TotalSent;
            // Speeds are summed unrounded and rounded once for the status bar, so it can differ
            // slightly from the sum of the row texts.
            speedRecvSum += recv.BytesPerSecond;
            speedSendSum += send.BytesPerSecond;
        }
    }
    const auto perSecond = [&](double speed) { return FormatBytes(RoundHalfEven(speed), decimalSeparator) + "/s"; };
    return TStatusTexts{"R: " + FormatBytes(totalRecv, decimalSeparator),
                        "S: " + FormatBytes(totalSent, decimalSeparator), "Avg.R: " + perSecond(speedRecvSum),
                        "Avg.S: " + perSecond(speedSendSum), "Avg: " + perSecond(speedRecvSum + speedSendSum)};
}

TCellColor ClientCellColor(TPortMapping& mapping, const TStatsRow& row, int column)
{
    auto workers = mapping.Relay().Workers().Lock();
    auto registry = mapping.HandlerRegistry().Lock();
    TIdMappedPortThread* worker = row.Worker();
    if (worker == nullptr || !worker->Connection().Connected())
        return TCellColor::Unchanged;
    TIdTCPClient* outbound = worker->OutboundClient();
    auto* handler = outbound == nullptr ? nullptr : dynamic_cast<TMyDebugger*>(outbound->IOHandler());
    if (handler == nullptr)
        return TCellColor::Unchanged;
    // Columns 1 and 3 are judged by the receive delay, the others by the send delay. A negative
    // delay turns columns 1 to 4 red, even while a transfer is under way.
    const bool receiveSide = column == 1 || column == 3;
    const std::int64_t delay = receiveSide ? handler->RecvDelay.load() : handler->SendDelay.load();
    const bool ok = delay >= 0;
    switch (column) {
    case 1:
    case 2:
        return ok ? TCellColor::LightGreen : TCellColor::Red;
    case 3:
        return !ok ? TCellColor::Red : handler->Receiving.load() ? TCellColor::Green : TCellColor::Window;
    case 4:
        return !ok ? TCellColor::Red : handler->Sending.load() ? TCellColor::Green : TCellColor::Window;
    default:
        return TCellColor::Window;
    }
}

} // namespace engine
