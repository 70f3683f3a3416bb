#pragma once

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace platform {

// A file descriptor with one owner. Close errors count where a file was
// written, since a network file system reports a failed write only there.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) : Fd_(fd) {}
    ~TFileDescriptor() { Reset(); }
    TFileDescriptor(TFileDescriptor&& other) noexcept : Fd_(other.Fd_) { other.Fd_ = -1; }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(TFileDescriptor&&) = delete;

    int Get() const { return Fd_; }
    // Closes it, whatever close says.
    void Reset()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
        Fd_ = -1;
    }
    // Closes it: 0, or the error of close (left in errno as well).
    int Close()
    {
        const int fd = Fd_;
        Fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }
    // Writes every byte: 0, or the error of the write that failed (EIO for
    // one that wrote nothing).
    int WriteAll(std::string_view bytes) const
    {
        while (!bytes.empty()) {
            const ssize_t written = ::write(Fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written < 0 ? errno : EIO;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return 0;
    }

private:
    int Fd_;
};

} // namespace platform

#endif
