#include "platform/DurableFile.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fstream>
#endif

namespace platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what, const fs::path& path, int code)
{
    throw fs::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

constexpr std::size_t TokenLength = 8;

std::string TemporaryPrefix(std::string_view fileName)
{
    return "." + std::string(fileName) + ".tmp-";
}

std::string TemporaryName(const fs::path& file)
{
    std::random_device random;
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string token;
    for (std::size_t i = 0; i < TokenLength; ++i)
        token += Hex[random() % 16];
    return TemporaryPrefix(file.filename().string()) + token;
}

#ifndef _WIN32
void SyncPath(const fs::path& path, int flags, const char* what)
{
    TFileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.Get() < 0)
        Fail(what, path, errno);
    if (::fsync(fd.Get()) != 0)
        Fail(what, path, errno);
    if (const int error = fd.Close(); error != 0)
        Fail(what, path, error);
}
#endif

} // namespace

void SyncFolder(const fs::path& folder)
{
#ifndef _WIN32
    SyncPath(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY, "cannot sync folder");
#else
    (void)folder;
#endif
}

void SyncFile(const fs::path& file)
{
#ifndef _WIN32
    SyncPath(file, O_RDONLY, "cannot sync");
#else
    (void)file;
#endif
}

bool IsCutWrite(std::string_view name, std::string_view fileName)
{
    const std::string head = TemporaryPrefix(fileName);
    return name.size() == head.size() + TokenLength && name.starts_with(head);
}

void WriteFileDurably(const fs::path& file, std::string_view bytes)
{
    const fs::path folder = file.parent_path();
    const fs::path temporary = folder / TemporaryName(file);
#ifndef _WIN32
    // The file keeps the permission bits of the one it replaces; a new one
    // gets what the user's umask leaves of 0644.
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    TFileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.Get() < 0)
        Fail("cannot write", file, errno);
    const auto fail = [&temporary, &file](int code) {
        ::unlink(temporary.c_str());
        Fail("cannot write", file, code);
    };
    if (const int error = fd.WriteAll(bytes); error != 0)
        fail(error);
    if (::fsync(fd.Get()) != 0)
        fail(errno);
    if (const int error = fd.Close(); error != 0)
        fail(error);
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        fail(errno);
#else
    std::error_code error;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out)
            Fail("cannot write", file, EIO);
    }
    fs::rename(temporary, file, error);
    if (error) {
        fs::remove(temporary, error);
        Fail("cannot write", file, error.value());
    }
#endif
    SyncFolder(folder);
}

} // namespace platform
