#pragma once

#include "engine/line/LineConditions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// What every new connection copies when it starts.
struct TEngineSettings {
    std::int32_t BytesPerSecond = 0; // below 1: unlimited
    bool SimulateOnLine = false;
    bool FixHTTPHeaderHost = false;
    TLineConditions Conditions;
    // The name servers that the outbound connections' lookups ask,
    // "address:port" each (IPv6 in brackets); empty: the system's.
    std::vector<std::string> NameServers;
};

} // namespace engine
