#pragma once

#include <memory>
#include <string_view>

namespace engine {

struct TRuleInForce;

// What the relay loop offers a protocol that it carries at the far end of
// the line, where the proxy sits.
class TRelayPort {
public:
    virtual ~TRelayPort() = default;
    // Bytes the far end says itself (the proxy's own answers): they travel
    // to the client over the line like the target's.
    virtual void SendToClient(std::string_view bytes) = 0;
    // The client sees its connection end once everything before has
    // reached it; its further bytes are read and dropped for a while, so
    // that unread bytes cannot reset the connection under the answer.
    virtual void CloseClient() = 0;
    // The host rule that the target from now on is under (its own line, or
    // none at all); none: the line in force.
    virtual void UseRule(std::shared_ptr<const TRuleInForce> rule) = 0;
};

// A protocol at the far end of the line. The client's bytes reach it once
// they have crossed the line; it writes to the target itself, and sees the
// target's bytes as they are read, before they cross back.
class TRelayStream {
public:
    virtual ~TRelayStream() = default;
    // Whether the client's next bytes are wanted now; while not, they wait
    // on the line.
    virtual bool WantsClient() const = 0;
    virtual void FromClient(std::string_view bytes) = 0;
    virtual void FromTarget(std::string_view bytes) = 0;
    // The target closed its connection, or reading it failed.
    virtual void TargetClosed() = 0;
    // Goes on with whatever waited for the target's answers.
    virtual void Advance() = 0;
};

} // namespace engine
