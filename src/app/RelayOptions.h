#pragma once

#include "engine/relay/PortMapping.h"

#include <optional>
#include <string>
#include <vector>

namespace app {

// The command line of tardigo-relay; defaults are the main window's first-start values.
struct TRelayOptions {
    engine::TActivationRequest Request;
    std::string SpeedCaption; // a preset's or a profile's name; empty: none
    // The proxy's host rules, first match wins.
    std::vector<engine::THostRule> Rules;
    // The names the proxy reaches without a lookup, first match wins.
    std::vector<engine::TNameMapping> Mappings;
    bool ListSpeeds = false;
    bool ListProfiles = false;
    bool PrintStats = false;
    // The control API's port, when one was asked for (0 picks a free one).
    std::optional<int> ControlPort;
    // Where the request record goes as HAR, at the stop and on SIGUSR1; empty: nowhere.
    std::string HarFile;
    // How many entries the record keeps; 0: none are recorded. --har alone
    // keeps the default.
    std::size_t RecordSize = 0;
    bool Help = false;
    bool Version = false;
};

// Raised for a command line that cannot be used; the text says what is wrong.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TRelayOptions ParseRelayOptions(const std::vector<std::string>& args);
std::string RelayUsage();
std::string SpeedList();

} // namespace app
