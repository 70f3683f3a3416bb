#pragma once

#include "engine/http/HttpBody.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace engine {

class TConnectionTrace;

// A mapped connection's bytes read as HTTP/1.x in the clear, where they are
// that: each request and its answer become an entry of their own, framed as
// the proxy frames them. The first bytes decide: a client whose first line
// is not an HTTP/1.x request line, or a target that speaks first, leaves the
// connection one entry. Once the framing is lost (a head it cannot read, an
// answer nobody asked for, a protocol switch) it reads nothing more.
class TMappedHttp {
public:
    TMappedHttp(TConnectionTrace& trace, std::string host, int port);

    void FromClient(std::string_view data);
    void FromTarget(std::string_view data);

    static constexpr std::size_t MaxHead = 64 * 1024;
    static constexpr std::size_t MaxLine = 8 * 1024;

private:
    enum class TMode { Undecided, Http, Off };

    void Decide(bool http);
    void Lose();

    TConnectionTrace& Trace_;
    const std::string Host_; // the mapped target, for a request without a Host header
    const int Port_;
    TMode Mode_ = TMode::Undecided;
    std::string RequestHead_;
    bool InRequestBody_ = false;
    THttpBody RequestBody_;
    std::deque<bool> ToHead_; // per request without its answer yet: a HEAD request
    std::string ResponseHead_;
    bool InResponseBody_ = false;
    THttpBody ResponseBody_;
};

} // namespace engine
