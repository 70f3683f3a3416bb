#pragma once

#include "engine/PortMapping.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

// A relay on an ephemeral local port in front of a test server.
class TRelayFixture : public ::testing::Test {
protected:
    // Starts the relay towards targetPort; returns the port it listens on.
    int Start(int targetPort, engine::TEngineSettings settings = {}, int listenPort = 0)
    {
        engine::TActivationRequest request;
        request.WantActive = true;
        request.Settings = settings;
        request.ListenPort = listenPort;
        request.MappedHost = "127.0.0.1";
        request.MappedPort = targetPort;
        const engine::TActivationResult result = Mapping.Activate(request);
        EXPECT_TRUE(result.Active) << result.Error;
        return Mapping.Relay().BoundPort();
    }
    engine::TActivationResult Stop()
    {
        engine::TActivationRequest request;
        request.WantActive = false;
        return Mapping.Activate(request);
    }
    // One small exchange through an echo target: afterwards the client's
    // handler is certainly registered.
    static void RoundTrip(const engine::TSocket& client)
    {
        testsupport::SendAll(client, "ping");
        ASSERT_EQ(testsupport::ReceiveExactly(client, 4), "ping");
    }

    engine::TPortMapping Mapping;
};
