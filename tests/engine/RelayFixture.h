#pragma once

#include "engine/relay/PortMapping.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// A relay on an ephemeral local port in front of a test server.
class TRelayFixture : public ::testing::Test {
protected:
    // Starts the relay towards targetPort (or as a proxy); returns the port it listens on.
    int Start(int targetPort, engine::TEngineSettings settings = {}, int listenPort = 0, bool proxy = false)
    {
        engine::TActivationRequest request;
        request.WantActive = true;
        request.Settings = settings;
        request.ListenPort = listenPort;
        request.Proxy = proxy;
        request.MappedHost = "127.0.0.1";
        request.MappedPort = targetPort;
        const engine::TActivationResult result = Mapping_.Activate(request);
        EXPECT_TRUE(result.Active) << result.Error;
        return Mapping_.Relay().BoundPort();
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

    // Waits until ready() holds, looking every few milliseconds; false
    // when it still does not after timeout.
    template <typename F>
    static bool WaitUntil(F ready, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::size_t Handlers() { return Mapping_.HandlerRegistry().Lock().Items().size(); }

    engine::TPortMapping Mapping_;
};
