#pragma once

namespace engine {

// Tells every thread that waits on it, at once, that something changed: a
// pipe whose write end closes when it rings, so that its read end turns
// readable (hung up) for every poll that holds it, however many. A bell
// rings once; the next change gets a new one.
class TChangeBell {
public:
    TChangeBell();
    ~TChangeBell();
    TChangeBell(const TChangeBell&) = delete;
    TChangeBell& operator=(const TChangeBell&) = delete;

    // The descriptor to poll for POLLIN; -1 when the system had no pipe to
    // give, and then the waiters see the change at their next wake.
    int Fd() const { return ReadFd_; }
    void Ring();

private:
    int ReadFd_ = -1;
    int WriteFd_ = -1;
};

} // namespace engine
