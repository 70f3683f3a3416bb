#pragma once

#include "engine/relay/EngineSettings.h"

#include <cstddef>
#include <string>
#include <vector>

namespace app {

struct TRelayOptions;

// The line-condition options of tardigo-relay (--latency, --jitter, --loss, --down,
// --up, --profile, --list-profiles). True when args[at] is one of them; at
// then stands on its value, if it took one. Raises EUsageError for a value
// that cannot be used.
bool ParseLineOption(const std::vector<std::string>& args, std::size_t& at, TRelayOptions& options);
std::string LineOptionsUsage();
// One profile a line: name, download and upload bytes per second, round trip
// in milliseconds, separated by tabs, then the same for people.
std::string ProfileList();
// What the start line adds for conditions beyond the speed; empty when none.
std::string LineConditionsText(const engine::TEngineSettings& settings);

} // namespace app
