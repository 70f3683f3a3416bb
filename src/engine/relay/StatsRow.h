#pragma once

namespace engine {

class TIdMappedPortThread;

// A connection's row in a statistics list. The list that made it owns it;
// the worker only links to it and hands it back when the connection ends.
class TStatsRow {
public:
    virtual ~TStatsRow() = default;
    // The worker the row shows, or none once the connection has ended.
    virtual TIdMappedPortThread* Worker() const = 0;
    virtual void SetWorker(TIdMappedPortThread* worker) = 0;
};

} // namespace engine
