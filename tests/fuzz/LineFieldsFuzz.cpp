// Arbitrary bytes as the body of PUT /line and as a --map value: neither may
// crash; a line the API takes lies within the limits that the command line
// and the dialog check too, reads back as it was answered, and taken again
// changes nothing; a refused one changes nothing at all; a mapping that reads
// writes out as text that reads back to the same mapping.

#include "engine/control/ControlApi.h"
#include "engine/line/LineLimits.h"
#include "engine/relay/NameMap.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool WithinLimits(const engine::TLineFigures& line)
{
    const engine::TLineConditions& c = line.Conditions;
    return engine::CheckRate("", line.BytesPerSecond).empty() && engine::CheckDelay("", c.LatencyMs).empty() &&
           engine::CheckDelay("", c.JitterMs).empty() && engine::CheckDelay("", c.UpLatencyMs).empty() &&
           engine::CheckDelay("", c.DownLatencyMs).empty() && engine::CheckDelay("", c.SlowCloseMs).empty() &&
           engine::CheckLimitBytes("", c.LimitBytes).empty() &&
           engine::CheckLimitBytes("", c.ResetAfterBytes).empty() &&
           engine::CheckLimitBytes("", c.UpLimitBytes).empty() &&
           engine::CheckConnectTimeout("", c.ConnectTimeoutMs).empty() &&
           (!c.TimeoutMs || engine::CheckTimeout("", *c.TimeoutMs).empty()) && (!c.OfflineRefuses || c.Offline);
}

void CheckLine(std::string_view input)
{
    const std::optional<engine::TJson> body = engine::TJson::Parse(input, nullptr);
    if (!body)
        return;
    static engine::TPortMapping mapping;
    static engine::TControlApi api(mapping);
    mapping.LiveLine().Set({});
    const engine::TLineFigures before = mapping.LiveLine().Figures();
    const engine::TControlAnswer answer = api.Handle({"PUT", "/line", {}, body});
    const engine::TLineFigures after = mapping.LiveLine().Figures();
    if (answer.Status != 200) {
        Require(answer.Status == 400 && after == before);
        return;
    }
    Require(WithinLimits(after));
    Require(answer.Body == engine::TControlApi::LineJson(after));
    // What GET /line says, put back, is the same line.
    const engine::TControlAnswer again = api.Handle({"PUT", "/line", {}, answer.Body});
    Require(again.Status == 200 && mapping.LiveLine().Figures() == after);
}

void CheckMapping(std::string_view input)
{
    std::string error;
    const std::optional<engine::TNameMapping> mapping = engine::ParseNameMapping(input, &error);
    if (!mapping) {
        Require(error.starts_with("mapping \""));
        return;
    }
    const std::optional<engine::TNameMapping> again = engine::ParseNameMapping(mapping->Text(), nullptr);
    Require(again && *again == *mapping);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckLine(input);
    CheckMapping(input);
    return 0;
}
