#pragma once

namespace engine {

// Tells every thread that waits on it, at once, that something changed: a
// descriptor that turns readable when it rings, and stays so, for every poll
// that holds it, however many. A bell rings once; the next change gets a new
// one.
class TChangeBell {
public:
    TChangeBell();
    ~TChangeBell();
    TChangeBell(const TChangeBell&) = delete;
    TChangeBell& operator=(const TChangeBell&) = delete;

    // The descriptor to poll for POLLIN; -1 when the system had none to
    // give, and then the waiters see the change at their next wake.
    int Fd() const { return Fd_; }
    // Safe from any thread, and again.
    void Ring();

private:
    const int Fd_;
};

} // namespace engine
