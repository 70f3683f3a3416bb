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
    // Bytes for the target: they cross the line to it.
    virtual void SendToTarget(std::string_view bytes) = 0;
    // Whether bytes for the target are still on the line or wait for it to
    // take them.
    virtual bool SendingToTarget() const = 0;
    // A new connection to the target is open: like any connection over the
    // line, it costs one round trip before its first bytes can cross.
    virtual void TargetOpened() = 0;
    // The host of the next target is looked up first, when the line says that costs time.
    virtual void LookUp(std::string_view /*host*/) {}
    // The client sees its connection end once everything before has
    // reached it; its further bytes are read and dropped for a while, so
    // that unread bytes cannot reset the connection under the answer.
    virtual void CloseClient() = 0;
    // The client's connection is reset once everything before has reached
    // it, as the target's was under it.
    virtual void ResetClient() = 0;
    // The target sees a close once what was sent to it has crossed, as
    // the client's was.
    virtual void CloseTarget() = 0;
    // The target's connection is reset once what was sent to it has gone,
    // as the client's was; that ends the pair.
    virtual void ResetTarget() = 0;
    // From now on the bytes pass both ways untouched, and each side's close
    // or reset reaches the other, as through a port mapping.
    virtual void BecomeTunnel() = 0;
    // The host rule that the target from now on is under (its own line, or
    // none at all); none: the line in force.
    virtual void UseRule(std::shared_ptr<const TRuleInForce> rule) = 0;
};

// A protocol that the relay loop carries. The client's bytes reach it as
// they are read; what it sends to the target crosses the line, and it sees
// the target's bytes as they are read, before they cross back. Its own
// answers are said at the line's far end: they take the whole round trip.
class TRelayStream {
public:
    virtual ~TRelayStream() = default;
    // Whether the client's next bytes are wanted now; while not, they wait
    // on the line.
    virtual bool WantsClient() const = 0;
    virtual void FromClient(std::string_view bytes) = 0;
    virtual void FromTarget(std::string_view bytes) = 0;
    // The client closed its sending side, or reset its connection.
    virtual void ClientEnded(bool reset) = 0;
    // The target closed its connection, or reset it (reading it failed).
    virtual void TargetClosed(bool reset) = 0;
    // Goes on with whatever waited for the target's answers.
    virtual void Advance() = 0;
};

} // namespace engine
