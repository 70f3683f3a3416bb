#pragma once
// A relay fixture whose loops run on a clock of the test's own, and a target
// that answers each request at once: the pieces of the tests that assert the
// line's exact times on real sockets.

#include "support/Bytes.h"
#include "support/FakeRelayClock.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

// Sends its bytes to every client at once, and keeps each one's socket open
// without reading it: what reached it waits there, to be looked at.
class TAcceptedTarget {
public:
    explicit TAcceptedTarget(std::string bytes)
        : Bytes_(std::move(bytes)), Server_([this](engine::TSocket& socket) {
              SendAll(socket, Bytes_);
              {
                  std::lock_guard guard(Lock_);
                  Fds_.push_back(socket.Fd());
              }
              Written_.notify_all();
              std::unique_lock lock(Lock_);
              Written_.wait(lock, [this] { return Ending_; });
          })
    {}
    ~TAcceptedTarget()
    {
        {
            std::lock_guard guard(Lock_);
            Ending_ = true;
        }
        Written_.notify_all();
    }
    int Port() const { return Server_.Port(); }
    // Waits until count clients got all the bytes into their sockets: then
    // the relay's time may run without outrunning the target.
    void WaitWritten(std::size_t count)
    {
        std::unique_lock lock(Lock_);
        ASSERT_TRUE(Written_.wait_for(lock, std::chrono::seconds(30), [&] { return Fds_.size() >= count; }));
    }
    int Fd(std::size_t i)
    {
        std::lock_guard guard(Lock_);
        return Fds_.at(i);
    }

private:
    const std::string Bytes_;
    std::mutex Lock_;
    std::condition_variable Written_;
    std::vector<int> Fds_;
    bool Ending_ = false;
    TTestServer Server_;
};

} // namespace testsupport
