#pragma once
// A mapping of its own in front of a target on 127.0.0.1, whose loops run on
// a clock of its own: for the tests and benches that take a line's exact
// times outside a fixture. It is stopped before its clock goes.

#include "engine/relay/PortMapping.h"
#include "support/FakeRelayClock.h"

namespace testsupport {

class TClockedMapping {
public:
    TClockedMapping() { Mapping_.Relay().Clock = &Clock_; }
    ~TClockedMapping() { Stop(); }
    TClockedMapping(const TClockedMapping&) = delete;
    TClockedMapping& operator=(const TClockedMapping&) = delete;

    // Starts relaying towards targetPort; whether it listens (on Port()).
    bool Start(int targetPort, const engine::TEngineSettings& settings)
    {
        engine::TActivationRequest request;
        request.WantActive = true;
        request.ListenPort = 0;
        request.MappedHost = "127.0.0.1";
        request.MappedPort = targetPort;
        request.Settings = settings;
        return Mapping_.Activate(request).Active;
    }
    void Stop()
    {
        engine::TActivationRequest stop;
        stop.WantActive = false;
        Mapping_.Activate(stop);
    }
    int Port() { return Mapping_.Relay().BoundPort(); }
    TFakeRelayClock& Clock() { return Clock_; }

private:
    TFakeRelayClock Clock_;
    engine::TPortMapping Mapping_;
};

} // namespace testsupport
