#pragma once

#include "engine/json/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace engine {

// A request that passed the control server's checks: it came from this
// machine, not from a web page, and a write carried JSON.
struct TControlCall {
    std::string Method; // as sent, for example "PUT"
    std::string Path;   // the target up to its query, as sent (not percent-decoded)
    std::string Query;  // what follows '?', without it; empty when there is none
    // The parsed body; nothing when the request had none.
    std::optional<TJson> Body;
};

// What the client gets: the status and a JSON body.
struct TControlAnswer {
    int Status = 200;
    TJson Body = TJson::Object();
    // For 405: the methods the path takes ("GET, PUT"), sent as Allow.
    std::string Allow;
};

// {"error": text} with status, as every refusal of the API reads.
TControlAnswer ControlError(int status, std::string_view text);

// What the control API does. Called on the control server's own thread, one
// call at a time: an implementation takes whatever locks the state it
// touches needs, and should answer quickly, since the other clients wait.
class TControlHandler {
public:
    virtual ~TControlHandler() = default;
    // An exception is answered with 500 and its text.
    virtual TControlAnswer Handle(const TControlCall& call) = 0;
};

} // namespace engine
