#pragma once
// A burst of clients for the benchmarks: many connect at once through a relay
// and each waits for its target's greeting.

#include <string>

struct TBurstResult {
    long Served = 0;
    long Failed = 0;
    double Seconds = 0;
};

// clients connect to port on 127.0.0.1 as fast as many threads can, and each
// waits up to timeoutSeconds for greeting; all stay open until every one has
// been looked at, so that the relay holds them all at once.
TBurstResult ConnectBurst(int port, int clients, const std::string& greeting, int timeoutSeconds);
