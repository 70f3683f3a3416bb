#pragma once
// A relay fixture whose loops run on a clock of the test's own, and a target
// that answers each request at once: the pieces of the tests that assert the
// line's exact times on real sockets.

#include "support/Bytes.h"
#include "support/FakeRelayClock.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace testsupport {

// Base: a fixture derived from TRelayFixture, whose Mapping_ the clock is given to.
template <class Base = TRelayFixture>
class TOnTestClock : public Base {
protected:
    TOnTestClock()
    {
        this->Mapping_.Relay().Clock = &Clock_;
        Clock_.CountLoops([this] { return static_cast<int>(this->Mapping_.Relay().Workers().Count()); });
    }
    ~TOnTestClock() override { this->Stop(); }
    // The time at which at least n bytes can be read from client.
    std::int64_t Arrives(const engine::TSocket& client, std::size_t n)
    {
        return Clock_.RunUntil([&] { return Readable(client.Fd(), n); });
    }

    TFakeRelayClock Clock_;
};

// Answers each request head with size bytes, and counts the heads' bytes it got.
class TAnsweringTarget {
public:
    explicit TAnsweringTarget(std::size_t size)
        : Answer_(RandomBytes(size, 3)), Server_([this](engine::TSocket& socket) {
              for (;;) {
                  const std::string head = ReceiveHead(socket);
                  if (head.empty())
                      return;
                  HeadBytes += head.size();
                  SendAll(socket, Answer_);
              }
          })
    {}
    int Port() const { return Server_.Port(); }
    const std::string& Answer() const { return Answer_; }
    std::atomic<std::size_t> HeadBytes{0};

private:
    std::string Answer_;
    TTestServer Server_;
};

} // namespace testsupport
