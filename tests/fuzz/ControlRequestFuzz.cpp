// Arbitrary bytes as a control client's requests and as JSON: the reader must
// never crash and must make the same requests of the bytes however they are
// split into reads, and every JSON value that is read must write out as text
// that reads back to the same value.

#include "engine/control/ControlRequest.h"
#include "engine/json/Json.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

struct TReaderOutcome {
    std::vector<engine::TControlRequest> Requests;
    std::optional<engine::TControlRequestReader::TFailure> Failure;

    bool operator==(const TReaderOutcome&) const = default;
};

// What the reader makes of data fed at the given cuts.
TReaderOutcome ReadCut(std::string_view data, const std::vector<std::size_t>& cuts)
{
    engine::TControlRequestReader reader;
    TReaderOutcome outcome;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : data.size();
        reader.Feed(data.substr(from, to - from));
        from = to;
        while (std::optional<engine::TControlRequest> request = reader.Next())
            outcome.Requests.push_back(std::move(*request));
    }
    outcome.Failure = reader.Failure();
    return outcome;
}

void CheckReader(std::string_view input)
{
    const TReaderOutcome whole = ReadCut(input, {});
    for (const engine::TControlRequest& request : whole.Requests) {
        Require(request.Body.size() <= engine::TControlRequestReader::MaxBody);
        Require(!request.Method.empty() && request.Target.starts_with('/'));
    }
    if (whole.Failure) {
        const int status = whole.Failure->Status;
        Require(status == 400 || status == 411 || status == 413 || status == 505);
        Require(!whole.Failure->Text.empty());
    }
    if (input.empty())
        return;
    // One cut where the first byte says, and cuts every few bytes.
    const std::size_t at = static_cast<unsigned char>(input[0]) * input.size() / 256;
    Require(ReadCut(input, {at}) == whole);
    std::vector<std::size_t> cuts;
    const std::size_t step = 1 + static_cast<unsigned char>(input.back()) % 13;
    for (std::size_t cut = step; cut < input.size(); cut += step)
        cuts.push_back(cut);
    Require(ReadCut(input, cuts) == whole);
}

void CheckJson(std::string_view input)
{
    std::string error;
    const std::optional<engine::TJson> value = engine::TJson::Parse(input, &error);
    if (!value) {
        Require(error.starts_with("bad JSON at byte "));
        return;
    }
    const std::string dumped = value->Dump();
    const std::optional<engine::TJson> again = engine::TJson::Parse(dumped, &error);
    Require(again.has_value());
    Require(*again == *value);
    Require(again->Dump() == dumped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckReader(input);
    CheckJson(input);
    // A request's body is what the server hands the JSON reader.
    const std::size_t headEnd = input.find("\r\n\r\n");
    if (headEnd != std::string_view::npos)
        CheckJson(input.substr(headEnd + 4));
    return 0;
}
