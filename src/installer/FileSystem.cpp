/*
 * Carries out file operations through the operating system and decides which implementation
 * callers get. FileSystem() looks at one shared pointer on every call and falls back to a static
 * real object while it is null, so a replacement takes effect from the next call on. Syncing and
 * durable writes are handed to the platform layer; the other operations raise here with the path
 * they failed on.
 */
#include "installer/FileSystem.h"

#include "platform/DurableFile.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace installer {

namespace fs = std::filesystem;

namespace {

// The code comes in by value, so building the exception cannot overwrite the errno being reported.
[[noreturn]] void FailWith(const char* what, const fs::path& path, int code)
{
    throw fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

void FailIf(const std::error_code& error, const char* what, const fs::path& path)
{
    if (error)
        throw fs::filesystem_error(what, path, error);
}

class TRealFileSystem final : public TFileSystem {
public:
    // Read and written in plain blocks, so that the error is the one the
    // disk gave for the file being written (a full disk is ENOSPC there),
    // and a file with holes arrives with all its bytes.
    void CopyFile(const fs::path& from, const fs::path& to) override
    {
#ifndef _WIN32
        platform::TFileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.Get() < 0)
            FailWith("cannot read", from, errno);
        // Asking the open descriptor, not the path, ties the type and the permission bits to the
        // very file that is read.
        struct stat info {};
        if (::fstat(in.Get(), &info) != 0)
            FailWith("cannot read", from, errno);
        if (!S_ISREG(info.st_mode))
            FailWith("cannot read", from, EINVAL);
        ::unlink(to.c_str());
        // The old name is unlinked first, so this makes a new file and never writes through a hard
        // link to the old content. If the unlink failed, O_EXCL makes the open fail. Only the
        // owner has access until the bits are set at the end.
        platform::TFileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0)
            FailWith("cannot write", to, errno);
        const auto buffer = std::make_unique_for_overwrite<char[]>(BufferSize);
        for (;;) {
            const ssize_t got = ::read(in.Get(), buffer.get(), BufferSize);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                FailWith("cannot read", from, errno);
            if (got == 0)
                break;
            if (const int error = out.WriteAll({buffer.get(), static_cast<std::size_t>(got)}); error != 0)
                FailWith("cannot write", to, error);
        }
        // Set on the descriptor, so the umask does not cut the bits; the mask drops set-user-ID
        // and the like, so 04755 arrives as 0755.
        if (::fchmod(out.Get(), info.st_mode & 0777) != 0)
            FailWith("cannot write", to, errno);
        // Closed by hand because a late write error may only show here. The data is not yet forced
        // to disk; that is SyncFile's work.
        if (const int error = out.Close(); error != 0)
            FailWith("cannot write", to, error);
#else
        std::error_code error;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        FailIf(error, "cannot write", to);
#endif
    }

    // A failure here is expected on some file systems: Keep in CopyTransaction.cpp catches it and
    // copies instead.
    void HardLink(const fs::path& from, const fs::path& to) override
    {
        std::error_code error;
        fs::create_hard_link(from, to, error);
        FailIf(error, "cannot link", to);
    }

    void Rename(const fs::path& from, const fs::path& to) override
    {
        std::error_code error;
        fs::rename(from, to, error);
        FailIf(error, "cannot rename", to);
    }

    void Remove(const fs::path& path) override
    {
        std::error_code error;
        fs::remove(path, error);
        if (error && error != std::errc::no_such_file_or_directory)
            FailIf(error, "cannot remove", path);
    }

    // Makes one level only, so parents have to be created before their children.
    void CreateFolder(const fs::path& folder) override
    {
        std::error_code error;
        fs::create_directory(folder, error);
        FailIf(error, "cannot create folder", folder);
    }

    void AddPermissions(const fs::path& path, fs::perms bits) override
    {
        std::error_code error;
        fs::permissions(path, bits, fs::perm_options::add, error);
        FailIf(error, "cannot change", path);
    }

    void SyncFile(const fs::path& file) override
    {
        platform::SyncFile(file);
    }
    void SyncFolder(const fs::path& folder) override
    {
        platform::SyncFolder(folder);
    }
    void WriteFile(const fs::path& file, std::string_view bytes) override
    {
        platform::WriteFileDurably(file, bytes);
    }

private:
    static constexpr std::size_t BufferSize = 256 * 1024;
};

// The pointer is neither owned nor locked: whoever sets an object keeps it alive until it is
// replaced.
TFileSystem*& Current()
{
    static TFileSystem* current = nullptr;
    return current;
}

} // namespace

TFileSystem& RealFileSystem()
{
    static TRealFileSystem real;
    return real;
}

TFileSystem& FileSystem()
{
    return Current() != nullptr ? *Current() : RealFileSystem();
}

void SetFileSystem(TFileSystem* fileSystem)
{
    Current() = fileSystem;
}

} // namespace installer
