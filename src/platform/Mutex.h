#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety, the tsa preset) checks that
// data marked GUARDED_BY is touched only with its lock held, and that a
// function marked REQUIRES or EXCLUDES is called so. Other compilers see
// nothing: the lock order and the threads stay written in prose as well.
#if defined(__clang__)
#define TARDIGO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARDIGO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TARDIGO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TARDIGO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TARDIGO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TARDIGO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TARDIGO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TARDIGO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TARDIGO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) TARDIGO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TARDIGO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

// A std::mutex that the analysis knows as a lock.
class CAPABILITY("mutex") TMutex {
public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void Lock() ACQUIRE() { Mutex_.lock(); }
    void Unlock() RELEASE() { Mutex_.unlock(); }

    // For TUniqueLock alone: a std::condition_variable waits on the native one.
    std::mutex& Native() { return Mutex_; }

private:
    std::mutex Mutex_;
};

// Holds a TMutex for its scope.
class SCOPED_CAPABILITY TLock {
public:
    explicit TLock(TMutex& mutex) ACQUIRE(mutex) : Mutex_(mutex) { Mutex_.Lock(); }
    ~TLock() RELEASE() { Mutex_.Unlock(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    TMutex& Mutex_;
};

// Holds a TMutex for its scope, and lets it go for a while: by Unlock and
// Relock, or in a wait on a condition variable (which gives the lock back
// before it returns, so the analysis sees it held throughout). Waits take no
// predicate: a lambda is a function of its own to the analysis, which would
// not see the lock held in it, so callers loop on their condition themselves.
class SCOPED_CAPABILITY TUniqueLock {
public:
    explicit TUniqueLock(TMutex& mutex) ACQUIRE(mutex) : Lock_(mutex.Native()) {}
    ~TUniqueLock() RELEASE() = default;
    TUniqueLock(const TUniqueLock&) = delete;
    TUniqueLock& operator=(const TUniqueLock&) = delete;

    void Unlock() RELEASE() { Lock_.unlock(); }
    void Relock() ACQUIRE() { Lock_.lock(); }

    void Wait(std::condition_variable& cv) { cv.wait(Lock_); }
    // False once the deadline has passed.
    template <class Clock, class Duration>
    bool WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline)
    {
        return cv.wait_until(Lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> Lock_;
};

} // namespace platform
