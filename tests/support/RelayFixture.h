#pragma once
// A relay of our own on an ephemeral local port, as a mapping in front of a
// test server or as a proxy, for the tests that drive it through real sockets.

#include "engine/relay/PortMapping.h"
#include "support/Loopback.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

class TRelayFixture : public ::testing::Test {
protected:
    // Starts a mapping towards targetPort on 127.0.0.1; returns the port it listens on.
    int Start(int targetPort, const engine::TEngineSettings& settings = {}, int listenPort = 0)
    {
        engine::TActivationRequest request = Request(settings);
        request.ListenPort = listenPort;
        request.MappedHost = "127.0.0.1";
        request.MappedPort = targetPort;
        return Activate(request);
    }
    // Starts an HTTP proxy; returns the port it listens on.
    int StartProxy(const engine::TEngineSettings& settings = {}, bool allowRemote = false,
                   bool allowPrivateTargets = false)
    {
        engine::TActivationRequest request = Request(settings);
        request.Proxy = true;
        request.AllowRemote = allowRemote;
        request.AllowPrivateTargets = allowPrivateTargets;
        return Activate(request);
    }
    engine::TActivationResult Stop()
    {
        engine::TActivationRequest request;
        request.WantActive = false;
        return Mapping_.Activate(request);
    }
    // One small exchange through an echo target: afterwards the client's
    // handler is certainly registered.
    static void RoundTrip(const engine::TSocket& client)
    {
        testsupport::SendAll(client, "ping");
        ASSERT_EQ(testsupport::ReceiveExactly(client, 4), "ping");
    }
    std::size_t Handlers() { return Mapping_.HandlerRegistry().Lock().Items().size(); }

    engine::TPortMapping Mapping_;

private:
    static engine::TActivationRequest Request(const engine::TEngineSettings& settings)
    {
        engine::TActivationRequest request;
        request.WantActive = true;
        request.Settings = settings;
        request.ListenPort = 0;
        return request;
    }
    int Activate(const engine::TActivationRequest& request)
    {
        const engine::TActivationResult result = Mapping_.Activate(request);
        EXPECT_TRUE(result.Active) << result.Error;
        return Mapping_.Relay().BoundPort();
    }
};
