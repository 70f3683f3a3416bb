/*
 * Turns the relay's argument list into one filled TRelayOptions and builds the help and preset
 * texts. ParseRelayOptions first walks the arguments and stores or checks each value by itself,
 * then settles what depends on several options together, such as the record size, the bind address
 * and the Host rewriting. The small helpers before it each check one kind of value. Every refusal
 * leaves as an EUsageError, so a caller gets either complete options or none. Nothing here opens a
 * socket for the relay or prints; the caller acts on the result.
 */
#include "app/RelayOptions.h"

#include "app/LineOptions.h"
#include "engine/http/HostRewrite.h"
#include "engine/line/LineLimits.h"
#include "engine/line/SpeedPresets.h"
#include "engine/net/Socket.h"
#include "engine/relay/HostRules.h"

#include <sys/socket.h>

#include <charconv>
#include <optional>

namespace app {
namespace {

// Accepts a decimal number only when it fills the whole text. std::from_chars skips no blanks and
// takes no plus sign, so " 80" and "+80" fail, "80x" fails because ptr stops before the end, and a
// number too large for int fails through ec. A minus sign does pass, so range checks are left to
// the caller.
int ParseInt(const std::string& option, const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty())
        throw EUsageError(engine::NotAWholeNumberText(option, text));
    return value;
}

int ParsePort(const std::string& option, const std::string& text, bool anyPort)
{
    const int port = ParseInt(option, text);
    // CheckPort answers with the text of the refusal, and an empty text means the port is
    // accepted. anyPort is true for --listen and --control and false for --port and for a name
    // server's port.
    if (const std::string refused = engine::CheckPort(option, port, anyPort); !refused.empty())
        throw EUsageError(refused);
    return port;
}

// A name server as c-ares takes it: "address:port", IPv6 in brackets; 53 when no port is given.
std::string NameServer(const std::string& option, const std::string& text)
{
    std::string address = text;
    std::string port = "53";
    const std::size_t colon = text.rfind(':');
    const bool bracketed = text.starts_with('[');
    if (bracketed) {
        const std::size_t close = text.find(']');
        // The size test comes first so that text[close + 1] is read only when a character follows
        // the bracket. Without a colon there, the text stays whole and the address check below
        // decides on it.
        if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':') {
            address = text.substr(0, close + 1);
            port = text.substr(close + 2);
        }
    } else if (colon != std::string::npos && text.find(':') == colon) {
        // One colon: an IPv4 address with a port; more are an IPv6 address alone.
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Checked after the split, so a port cannot hide a bad address. A server given by name, such
    // as "localhost:53", is refused here.
    if (!engine::IsNumericAddress(address))
        throw EUsageError(option + ": not an IPv4 or IPv6 address with an optional :PORT: \"" + text + "\"");
    ParsePort(option, port, false);
    const std::string bare = engine::BareHost(address);
    // A colon left in the bare address marks it as IPv6, which needs brackets so that the port's
    // colon can be told from the address's own.
    return (bare.find(':') != std::string::npos ? "[" + bare + "]" : bare) + ":" + port;
}

// Listening needs an address of this machine; a name would be looked up anew at every start.
void CheckBindAddress(const engine::TActivationRequest& request)
{
    // Needs the finished request, since the last test depends on --proxy and --allow-remote, which
    // may come after --bind on the command line. The form of the address is tested before it is
    // looked for on this machine, so a mistyped one gets the more fitting message.
    const std::string& bind = request.BindAddress;
    if (!engine::IsNumericAddress(bind))
        throw EUsageError("--bind: not an IPv4 or IPv6 address: \"" + bind + "\"");
    if (!engine::IsLocalAddress(bind, {}))
        throw EUsageError("--bind: " + bind + " is not an address of this machine");
    if (request.Proxy && !request.AllowRemote && !engine::IsLoopbackAddress(bind))
        throw EUsageError("--bind: a proxy listens on a loopback address unless --allow-remote is given");
}

} // namespace

// One preset a line, caption and bytes per second separated by a tab. The refusal of an unknown
// --speed carries the same list.
std::string SpeedList()
{
    std::string text;
    for (const engine::TSpeedPreset& preset : engine::SpeedPresets) {
        text += preset.Caption;
        text += '\t';
        text += std::to_string(preset.BytesPerSecond);
        text += '\n';
    }
    return text;
}

std::string RelayUsage()
{
    // The connect timeout limits and the backlog are put in from their constants, so they follow a
    // change by themselves. The other defaults, such as 8081 and the 10000 records, are plain text
    // and must be edited along with the values they describe.
    return "Usage: tardigo-relay [options]\n"
           "Relays every client of a local port to one target over a simulated slow line.\n"
           "\n"
           "  --listen PORT             local port to listen on (8081)\n"
           "  --bind ADDRESS            listen on this local IPv4 or IPv6 address only\n"
           "                            (default: every address of both families)\n"
           "  --host HOST               target host name, IPv4 or IPv6 address (127.0.0.1);\n"
           "                            \"localhost\" is tried as ::1, then 127.0.0.1\n"
           "  --port PORT               target port (80)\n"
           "  --proxy                   be an HTTP proxy instead (CONNECT and http:// requests to any\n"
           "                            host); no --host or --port. Listens on 127.0.0.1 only\n"
           "  --allow-remote            with --proxy: listen on every address (or --bind). Anyone who\n"
           "                            can reach the port can then use the proxy: keep it off on open\n"
           "                            networks\n"
           "  --rule PATTERN=ACTION     with --proxy, repeatable, first match wins: what requests for\n"
           "                            some hosts get. PATTERN: a host (cdn.example.com), a suffix\n"
           "                            (*.example.com, example.com included), an address (10.0.0.2,\n"
           "                            [::1]), each with an optional :PORT. ACTION: full (not slowed),\n"
           "                            block (502 at once), blackhole (never answered), or a line of\n"
           "                            their own: a profile (GPRS) or a rate (64KB)\n"
           "  --allow-private-targets   with --proxy: let public pages reach loopback and private\n"
           "                            addresses through the proxy (by default such a plain request\n"
           "                            from a page that is not itself local gets 403, as a browser\n"
           "                            refuses it without a proxy)\n"
           "  --map NAME=ADDRESS        with --proxy, repeatable, first match wins: connect to NAME at\n"
           "                            ADDRESS without a lookup; NAME as a rule's PATTERN\n"
           "                            (*.example.test=127.0.0.2, shop.test:8080=[::1])\n"
           "  --speed CAPTION           a line speed preset, as --list-speeds prints it (none: unlimited)\n"
           "  --bytes-per-second N      any line speed; 0 is unlimited\n"
           "  --single-line             all clients share one line (default)\n"
           "  --no-single-line          every client has a line of its own\n"
           "  --vhost, --no-vhost       rewrite the Host header of HTTP requests\n"
           "                            (default: on for target ports 80, 3128 and 8080)\n"
           "  --backlog N               clients that may wait to be accepted (default: the system's\n"
           "                            largest, " +
           std::to_string(SOMAXCONN) +
           ")\n"
           "  --connect-timeout MS      how long a client waits for its target, the name lookup\n"
           "                            and the connect together, in milliseconds (" +
           std::to_string(engine::DefaultConnectTimeoutMs) + "; " + std::to_string(engine::MinConnectTimeoutMs) +
           " to " + std::to_string(engine::MaxConnectTimeoutMs) +
           ");\n"
           "                            then a proxy answers 502 and a mapping closes the client\n"
           "  --dns-server ADDRESS[:PORT]\n"
           "                            repeatable: a name server to ask in place of the system's,\n"
           "                            IPv4 or IPv6, port 53 unless given (127.0.0.1:5353, [::1]:5353)\n"
           "  --list-speeds             print the presets and their bytes per second, then exit\n" +
           LineOptionsUsage() +
           "  --control PORT            serve the control API (HTTP with JSON) on 127.0.0.1 and ::1\n"
           "                            at PORT (0 picks a free one): GET and PUT /line, /rules and\n"
           "                            /map, POST /line/reset,\n"
           "                            GET /connections, DELETE /connections/ID,\n"
           "                            POST /connections/reset, GET /stats,\n"
           "                            GET and DELETE /requests (since=N), GET /har\n"
           "  --har FILE                record every request and write the record to FILE as HAR 1.2\n"
           "                            at the stop, and on SIGUSR1 without stopping\n"
           "  --record N                record the last N requests (GET /requests, GET /har);\n"
           "                            10000 with --har, none without\n"
           "  --stats                   print the clients and the totals once a second\n"
           "  --version                 print the version, then exit\n"
           "  --help                    print this text, then exit\n"
           "\n"
           "A client whose target cannot be reached is closed; a line on standard error says why\n"
           "(the same reason at most once a second, with a count).\n"
           "SIGINT, SIGTERM or SIGHUP stops the relay; a second one ends it at once (exit code 1).\n";
}

// Options may come in any order. For one that holds a single value the last one given wins, while
// --rule, --map and --dns-server add up in the order given. Combinations are judged only after the
// loop, when every option is known.
TRelayOptions ParseRelayOptions(const std::vector<std::string>& args)
{
    TRelayOptions options;
    options.Request.WantActive = true;
    options.Request.Settings.SimulateOnLine = true;
    // Empty means that neither --vhost nor --no-vhost was given. A plain bool could not tell that
    // from a refusal, and the default depends on the target port, which may still change later in
    // the loop.
    std::optional<bool> vhost;
    // Host and port have defaults, so their values cannot show whether they were given: "--proxy
    // --port 80" is refused even though 80 is the default.
    bool targetGiven = false;
    std::optional<std::size_t> recordSize;
    // The index also moves inside the body: value() and ParseLineOption leave it on the value they
    // took, and ++i then steps to the next option.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument whatever it looks like, so "-5" reaches the number check instead
        // of being read as an option. arg was bound before the index moves and keeps naming the
        // option in messages. The returned reference points into args and stays valid for the
        // whole parse.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw EUsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--listen") {
            options.Request.ListenPort = ParsePort(arg, value(), true);
        } else if (arg == "--bind") {
            options.Request.BindAddress = value();
        } else if (arg == "--host") {
            options.Request.MappedHost = value();
            // An empty value can come from an unset shell variable in quotes; it is refused here
            // rather than passed on as a target.
            if (options.Request.MappedHost.empty())
                throw EUsageError(arg + ": must name a host");
            targetGiven = true;
        } else if (arg == "--port") {
            options.Request.MappedPort = ParsePort(arg, value(), false);
            targetGiven = true;
        } else if (arg == "--proxy") {
            options.Request.Proxy = true;
        } else if (arg == "--allow-remote") {
            options.Request.AllowRemote = true;
        } else if (arg == "--rule") {
            std::string error;
            const auto rule = engine::ParseHostRule(value(), &error);
            if (!rule)
                throw EUsageError(error);
            // Appended in command line order, which is also the order of precedence.
            options.Rules.push_back(*rule);
        } else if (arg == "--allow-private-targets") {
            options.Request.AllowPrivateTargets = true;
        } else if (arg == "--map") {
            std::string error;
            const auto mapping = engine::ParseNameMapping(value(), &error);
            if (!mapping)
                throw EUsageError(error);
            options.Mappings.push_back(*mapping);
        } else if (arg == "--speed") {
            const std::string& caption = value();
            const auto preset = engine::FindSpeedPreset(caption);
            if (!preset)
                throw EUsageError("unknown speed \"" + caption + "\"; the presets are:\n" + SpeedList());
            options.SpeedCaption = caption;
            options.Request.Settings.BytesPerSecond = preset->BytesPerSecond;
        } else if (arg == "--bytes-per-second") {
            // Drops the name left by an earlier --speed, so the start line does not show a
            // preset's caption beside a rate that is not its own.
            options.SpeedCaption.clear();
            options.Request.Settings.BytesPerSecond = ParseInt(arg, value());
            if (const std::string refused = engine::CheckRate(arg, options.Request.Settings.BytesPerSecond);
                !refused.empty())
                throw EUsageError(refused);
        } else if (arg == "--single-line" || arg == "--no-single-line") {
            options.Request.Settings.SimulateOnLine = arg == "--single-line";
        } else if (arg == "--vhost" || arg == "--no-vhost") {
            vhost = arg == "--vhost";
        } else if (arg == "--backlog") {
            options.Request.ListenQueue = ParseInt(arg, value());
            if (options.Request.ListenQueue < 1)
                throw EUsageError(arg + ": must be 1 or more");
        } else if (arg == "--connect-timeout") {
            const std::string& text = value();
            // Read as 64 bits so that a number beyond int, such as 3000000000, still reaches
            // CheckConnectTimeout as a number instead of being reported as unreadable. The
            // narrowing cast below must stay after that check.
            std::int64_t ms = 0;
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, ms);
            if (ec != std::errc() || ptr != end || text.empty())
                throw EUsageError(engine::NotADelayText(arg, text));
            if (const std::string refused = engine::CheckConnectTimeout(arg, ms); !refused.empty())
                throw EUsageError(refused);
            options.Request.Settings.Conditions.ConnectTimeoutMs = static_cast<std::int32_t>(ms);
        } else if (arg == "--dns-server") {
            options.Request.Settings.NameServers.push_back(NameServer(arg, value()));
        } else if (ParseLineOption(args, i, options)) {
            // a line condition
        } else if (arg == "--list-speeds") {
            options.ListSpeeds = true;
        } else if (arg == "--control") {
            // The optional keeps port 0, a valid request, apart from no control API at all.
            options.ControlPort = ParsePort(arg, value(), true);
        } else if (arg == "--har") {
            options.HarFile = value();
            // An empty name stands for "no HAR file" in the options, so accepting one would
            // silently switch the record off.
            if (options.HarFile.empty())
                throw EUsageError(arg + ": must name a file");
        } else if (arg == "--record") {
            const std::string& text = value();
            // Seven digits at most keep std::stoul from throwing or overflowing: 9999999 passes
            // and 10000000 is refused by its length. The digit test also stops "-1", which
            // std::stoul would accept and wrap to a huge number.
            if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) {
                std::string refused = arg;
                refused += ": must be a whole number from 0 to 9999999: \"";
                refused += text;
                refused += '"';
                throw EUsageError(refused);
            }
            recordSize = std::stoul(text);
        } else if (arg == "--stats") {
            options.PrintStats = true;
        } else if (arg == "--version") {
            options.Version = true;
        } else if (arg == "--help" || arg == "-h") {
            // Only sets a flag, like --version and the lists. Parsing goes on, so a wrong option
            // elsewhere on the line still raises an error instead of showing the help.
            options.Help = true;
        } else {
            throw EUsageError("unknown option \"" + arg + "\"");
        }
    }
    // A given --record wins, even as 0: "--har f --record 0" keeps nothing, "--har f" alone takes
    // the default capacity, and with neither option the size is 0.
    options.RecordSize = recordSize.value_or(options.HarFile.empty() ? 0 : engine::TRequestRecord::DefaultCapacity);
    if (!options.Request.BindAddress.empty())
        CheckBindAddress(options.Request);
    if (options.Request.Proxy) {
        if (targetGiven)
            throw EUsageError("--host and --port are not used with --proxy: its clients name their hosts");
        // Only an explicit --vhost is refused; --no-vhost agrees with what a proxy does and
        // passes.
        if (vhost.value_or(false))
            throw EUsageError("--vhost is not used with --proxy: its requests carry their own Host");
        options.Request.Settings.FixHTTPHeaderHost = false;
        return options;
    }
    // From here on the request is a plain mapping. Options that only a proxy uses are refused
    // rather than ignored, so the user does not believe that a rule is in force.
    if (!options.Rules.empty())
        throw EUsageError("--rule is only for --proxy");
    if (!options.Mappings.empty())
        throw EUsageError("--map is only for --proxy");
    if (options.Request.AllowPrivateTargets)
        throw EUsageError("--allow-private-targets is only for --proxy");
    if (options.Request.AllowRemote)
        throw EUsageError("--allow-remote is only for --proxy (a mapping listens on every address anyway)");
    // Decided after the loop so that --port counts wherever it stands. With --port 8080 the
    // rewriting is on by default, and --no-vhost turns it off.
    options.Request.Settings.FixHTTPHeaderHost =
        vhost.value_or(engine::RewritesHostByDefault(options.Request.MappedPort));
    return options;
}

} // namespace app
