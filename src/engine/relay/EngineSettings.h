#pragma once

#include "engine/line/LineConditions.h"

#include <cstdint>

namespace engine {

// What every new connection copies when it starts.
struct TEngineSettings {
    std::int32_t BytesPerSecond = 0; // below 1: unlimited
    bool SimulateOnLine = false;
    bool FixHTTPHeaderHost = false;
    TLineConditions Conditions;
};

} // namespace engine
