// tardigo-relay: the relay engine without a window, for servers, scripts and benchmarks.
#include "app/ConsoleStatistics.h"
#include "app/LineOptions.h"
#include "app/RelayOptions.h"
#include "engine/control/ControlApi.h"
#include "engine/control/ControlServer.h"
#include "engine/http/HostRewrite.h"
#include "engine/net/Socket.h"
#include "engine/record/HarWriter.h"
#include "engine/relay/PortMapping.h"
#include "engine/report/FailureLog.h"
#include "platform/Version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

constexpr const char* NoHttpText = "The host must not have a protocol (like http://)!";

std::string SpeedText(const app::TRelayOptions& options)
{
    const int bps = options.Request.Settings.BytesPerSecond;
    if (bps < 1)
        return "full speed";
    const std::string bytes = std::to_string(bps) + " bytes/s";
    return options.SpeedCaption.empty() ? bytes : options.SpeedCaption + " (" + bytes + ")";
}

std::string RulesText(const app::TRelayOptions& options)
{
    const std::size_t count = options.Rules.size();
    if (count == 0)
        return {};
    return ", " + std::to_string(count) + (count == 1 ? " host rule" : " host rules");
}

std::string NameServersText(const app::TRelayOptions& options)
{
    std::string text;
    for (const std::string& server : options.Request.Settings.NameServers)
        text += (text.empty() ? ", names looked up at " : " and ") + server;
    return text;
}

// Blocks the ending signals in every thread, so that the main thread alone
// takes them with sigtimedwait and can shut the relay down in order.
sigset_t BlockEndingSignals(bool writesHar)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigset_t blocked = set;
    // Asks for the record without stopping; left alone without --har.
    if (writesHar)
        sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    return set;
}

// The record as HAR, written whole beside the file and then put in its place,
// so that a reader never sees half of it.
void WriteHar(engine::TPortMapping& mapping, const std::string& file)
{
    const std::string text = engine::HarJson(mapping.Record().Since(0).Entries, platform::ProgramVersion());
    const std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (out.fail()) {
            std::cerr << "tardigo-relay: --har: cannot write " << part << std::endl;
            std::remove(part.c_str());
            return;
        }
    }
    if (std::rename(part.c_str(), file.c_str()) != 0) {
        std::cerr << "tardigo-relay: --har: cannot write " << file << ": " << std::strerror(errno) << std::endl;
        std::remove(part.c_str());
    }
}

// Ends the program without waiting for anything, with exit code 1.
[[noreturn]] void EndAtOnce(const char* why)
{
    std::cout.flush();
    std::cerr << "tardigo-relay: " << why << std::endl;
    std::_Exit(1);
}

// While the relay stops, a further ending signal ends the program at once.
void EndAtOnceOnAnotherSignal(const sigset_t& endingSignals)
{
    // One that came with the first (both pending) is taken here, before
    // stopping has begun, so that it is never lost to a quick stop.
    const timespec none{0, 0};
    if (sigtimedwait(&endingSignals, nullptr, &none) > 0)
        EndAtOnce("ended at once by a second signal");
    std::thread([endingSignals] {
        int signal = 0;
        if (sigwait(&endingSignals, &signal) == 0)
            EndAtOnce("ended at once by a second signal");
    }).detach();
}

int Run(const app::TRelayOptions& options)
{
    const bool writesHar = !options.HarFile.empty();
    const sigset_t endingSignals = BlockEndingSignals(writesHar);
    sigset_t waited = endingSignals;
    if (writesHar)
        sigaddset(&waited, SIGUSR1);
    engine::TFailureLog failureLog(
        [](const std::string& line) { std::cerr << "tardigo-relay: " << line << std::endl; });
    engine::TPortMapping mapping;
    mapping.ConnectFailures().SetListener([&failureLog](const engine::TConnectFailure& f) { failureLog.Add(f); });
    // In force before the first client can ask for a host.
    mapping.HostRules().Set(options.Rules);
    mapping.Record().SetCapacity(options.RecordSize);
    mapping.NameMap().Set(options.Mappings);
    const engine::TActivationResult result = mapping.Activate(options.Request);
    if (!result.Active) {
        std::cerr << "tardigo-relay: " << result.Error << std::endl;
        return 1;
    }
    // Goes before the mapping it changes.
    engine::TControlApi api(mapping);
    engine::TControlServer control(api);
    if (options.ControlPort) {
        const std::string error = control.Start(*options.ControlPort);
        if (!error.empty()) {
            std::cerr << "tardigo-relay: --control: " << error << std::endl;
            return 1;
        }
    }
    const auto& r = options.Request;
    if (r.Proxy) {
        const std::string address = engine::BareHost(mapping.Relay().BindAddress);
        std::cout << "Listening on port " << mapping.Relay().BoundPort() << " at "
                  << (address.empty() ? "every address" : address) << " as an HTTP proxy at " << SpeedText(options)
                  << app::LineConditionsText(r.Settings) << (r.Settings.SimulateOnLine ? ", single line" : "")
                  << RulesText(options) << NameServersText(options) << std::endl;
    } else {
        std::cout << "Listening on port " << mapping.Relay().BoundPort()
                  << (r.BindAddress.empty() ? "" : " at " + engine::BareHost(r.BindAddress)) << ", relaying to "
                  << engine::HostAndPort(r.MappedHost, r.MappedPort) << " at " << SpeedText(options)
                  << app::LineConditionsText(r.Settings) << (r.Settings.SimulateOnLine ? ", single line" : "")
                  << (r.Settings.FixHTTPHeaderHost ? ", HTTP Host rewriting" : "") << NameServersText(options)
                  << std::endl;
    }
    if (options.ControlPort)
        std::cout << "Control API on http://127.0.0.1:" << control.Port() << "/ and http://[::1]:" << control.Port()
                  << "/" << std::endl;

    app::TConsoleStatistics statistics(mapping);
    const timespec second{1, 0};
    for (;;) {
        const int signal = sigtimedwait(&waited, nullptr, &second);
        if (signal == SIGUSR1) {
            WriteHar(mapping, options.HarFile);
            continue;
        }
        if (signal > 0)
            break;
        failureLog.Flush();
        if (options.PrintStats)
            statistics.Print(std::cout);
    }
    EndAtOnceOnAnotherSignal(endingSignals);
    control.Stop();
    engine::TActivationRequest stop = options.Request;
    stop.WantActive = false;
    const engine::TActivationResult stopped = mapping.Activate(stop);
    // Workers that outlived the wait still use the mapping: leave without
    // freeing it under them.
    if (!stopped.Error.empty())
        EndAtOnce(stopped.Error.c_str());
    failureLog.Flush(true);
    if (writesHar)
        WriteHar(mapping, options.HarFile);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    app::TRelayOptions options;
    try {
        options = app::ParseRelayOptions({argv + 1, argv + argc});
    } catch (const app::EUsageError& e) {
        std::cerr << "tardigo-relay: " << e.what() << "\n(tardigo-relay --help lists the options)" << std::endl;
        return 2;
    }
    if (options.Help) {
        std::cout << app::RelayUsage();
        return 0;
    }
    if (options.Version) {
        std::cout << "tardigo-relay " << platform::ProgramVersion() << '\n';
        return 0;
    }
    if (options.ListSpeeds) {
        std::cout << app::SpeedList();
        return 0;
    }
    if (options.ListProfiles) {
        std::cout << app::ProfileList();
        return 0;
    }
    if (!options.Request.Proxy && engine::TPortMapping::HasProtocol(options.Request.MappedHost)) {
        std::cerr << NoHttpText << std::endl;
        return 2;
    }
    return Run(options);
}
