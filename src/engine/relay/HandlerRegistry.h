#pragma once

#include "engine/relay/StatsRow.h"
#include "engine/relay/ThreadList.h"

namespace engine {

class TMyDebugger;

// Every live throttled handler; readers hold the lock while they touch one,
// so that none is destroyed under them.
using THandlerRegistry = TThreadList<TMyDebugger*>;

// Rows whose connection has ended, waiting for the main thread to remove them.
using TClosedRows = TThreadList<TStatsRow*>;

} // namespace engine
