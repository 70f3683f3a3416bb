/*
 * Takes snapshots of the open connections by walking the handler registry under its lock, one as a
 * record per connection, the other summed over them all, with rates from the same RowSpeed as the
 * statistics rows.
 */
#include "engine/report/ConnectionFigures.h"

#include "engine/http/HostRewrite.h"
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/MyDebugger.h"
#include "engine/report/StatisticsPass.h"
#include "platform/Clock.h"

namespace engine {

std::vector<TConnectionFigures> ConnectionFigures(TPortMapping& mapping)
{
    std::vector<TConnectionFigures> figures;
    const std::int64_t now = platform::SystemClock().NowMilliseconds();
    // While this lock is held, Finish cannot retire a worker that the walk reads.
    // RefreshStatistics takes the two locks in the same order; reversing it in one place could
    // deadlock.
    auto workers = mapping.Relay().Workers().Lock();
    auto registry = mapping.HandlerRegistry().Lock();
    for (TMyDebugger* handler : registry.Items()) {
        TIdMappedPortThread& worker = *handler->PeerThread;
        const TMyDebugger::TCounters c = handler->CopyCounters();
        figures.push_back({worker.Id(), HostAndPort(worker.PeerAddress(), worker.PeerPort()), worker.Target(),
                           c.TotalReceived, c.TotalSent, RowSpeed(c.Receiving, c.LastRecvBytes, c.LastRecvTime),
                           RowSpeed(c.Sending, c.LastSendBytes, c.LastSendTime), now - worker.OpenedAtMs(),
                           worker.Requests(), worker.Rule()});
    }
    return figures;
}

TRelayFigures RelayFigures(TPortMapping& mapping)
{
    TRelayFigures figures;
    auto registry = mapping.HandlerRegistry().Lock();
    // Read in the same hold of the registry lock as the walk, so no change guarded by it falls
    // between the ended totals and the open ones.
    figures.Totals = mapping.EndedTotals(registry);
    for (TMyDebugger* handler : registry.Items()) {
        const TMyDebugger::TCounters c = handler->CopyCounters();
        figures.Totals.Received += c.TotalReceived;
        figures.Totals.Sent += c.TotalSent;
        figures.DownRate += RowSpeed(c.Receiving, c.LastRecvBytes, c.LastRecvTime);
        figures.UpRate += RowSpeed(c.Sending, c.LastSendBytes, c.LastSendTime);
        ++figures.Open;
    }
    return figures;
}

} // namespace engine
