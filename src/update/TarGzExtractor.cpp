#include "update/TarGzExtractor.h"

#include "platform/FileDescriptor.h"
#include "update/IndySpeed.h"

#include <archive.h>
#include <zlib.h>

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace update {
namespace {

constexpr std::size_t BufferSize = 256 * 1024;

// A transfer buffer; left uninitialised, since every byte read from it was written first.
using TBuffer = std::unique_ptr<char[]>;
TBuffer NewBuffer()
{
    return std::make_unique_for_overwrite<char[]>(BufferSize);
}

// Reads errno itself, so call it right after the failing call, before anything else can overwrite
// it.
[[noreturn]] void FailErrno(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

using platform::TFileDescriptor;

// A file that was written is only whole once its close succeeds.
void CloseWritten(TFileDescriptor& fd, const std::string& path)
{
    if (fd.Close() != 0)
        FailErrno("Cannot write file", path);
}

// Replaces whatever is at `path` by a new empty file. The old entry is
// removed rather than truncated, so a link planted there is never followed
// and a read-only file left by an earlier entry does not block the write.
TFileDescriptor CreateFresh(const std::string& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
    TFileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        FailErrno("Cannot create file", path);
    return fd;
}

// Creates the intermediate file under `path`, or beside it under a name of its
// own when that name is taken: the name comes from the server, and the
// temporary folder holds other programs' files, which must stay as they are.
TFileDescriptor CreateUnused(std::string& path)
{
    const std::string wanted = path;
    for (int attempt = 0;; ++attempt) {
        TFileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Get() >= 0)
            return fd;
        if (errno != EEXIST || attempt == 16)
            FailErrno("Cannot create file", path);
        path = wanted + "." + NewGuidHex();
    }
}

// write may accept less than asked: if 100 of 256 bytes go out, the loop continues with the other
// 156.
void WriteAll(int fd, const char* data, std::size_t size, const std::string& path)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            FailErrno("Cannot write file", path);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

using TArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Only plain tar is enabled, without filters, since the gzip layer is already gone.
TArchive OpenTar(const std::string& tarFile)
{
    TArchive reader(archive_read_new(), &archive_read_free);
    if (!reader)
        throw std::runtime_error("Cannot read archive.");
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_none(reader.get());
    if (archive_read_open_filename(reader.get(), tarFile.c_str(), BufferSize) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(reader.get()));
    return reader;
}

// Returns false at the end of the archive.
bool NextHeader(archive* reader, archive_entry*& entry)
{
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF)
        return false;
    // An entry read with a warning is still used; only codes below ARCHIVE_WARN stop the run.
    if (status < ARCHIVE_WARN)
        throw std::runtime_error(archive_error_string(reader));
    return true;
}

// Links are skipped like every other entry that is not a plain file.
bool IsRegularFile(archive_entry* entry)
{
    // The type alone does not settle it, as a hard link may be reported as a regular file.
    return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
           archive_entry_symlink(entry) == nullptr;
}

// The entry's place below the target folder, or empty when the stored path
// is absolute or climbs out: such entries are written nowhere.
fs::path SafeRelativePath(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return {};
    fs::path relative;
    std::size_t start = 0;
    while (start <= name.size()) {
        // Clamping npos to the size makes the text after the last slash a part as well. "./a//b"
        // yields ".", "a", "" and "b", hence "a/b"; "a/../b" is refused although it would end up
        // inside.
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            return {};
        if (!part.empty() && part != ".")
            relative /= part;
        start = end + 1;
    }
    if (!relative.has_filename())
        return {};
    return relative;
}

// The installer writes each file beside its target under a longer side name
// first; a name that leaves no room for that could be unpacked but never
// installed, so it stops the update here.
void RequireInstallableName(const std::string& name)
{
    for (const fs::path& part : fs::path(name)) {
        if (part.string().size() > TTarGzExtractor::MaxNameLength)
            throw std::runtime_error("The update archive holds a file name longer than " +
                                     std::to_string(TTarGzExtractor::MaxNameLength) + " bytes: " + part.string());
    }
}

void CopyData(archive* reader, archive_entry* entry, int fd, const std::string& path, char* buffer)
{
    std::int64_t written = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer, BufferSize);
        if (got == 0)
            break;
        if (got < 0)
            throw std::runtime_error(archive_error_string(reader));
        WriteAll(fd, buffer, static_cast<std::size_t>(got), path);
        written += got;
    }
    // A sparse entry that ends in a hole (or is nothing but one) yields fewer
    // bytes than it holds; the rest are zeros.
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > written &&
        ::ftruncate(fd, static_cast<off_t>(archive_entry_size(entry))) != 0)
        FailErrno("Cannot write file", path);
}

void ApplyAttributes(archive_entry* entry, int fd, const std::string& path)
{
    // Never the set-user-ID or set-group-ID bits from an archive, and nothing
    // that anyone but the owner may change: the installer refuses such a file.
    if (::fchmod(fd, static_cast<mode_t>(archive_entry_perm(entry) & 0755)) != 0)
        FailErrno("Cannot set attributes of", path);
    if (archive_entry_mtime_is_set(entry) == 0)
        return;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = archive_entry_mtime(entry);
    times[1].tv_nsec = archive_entry_mtime_nsec(entry);
    if (::futimens(fd, times) != 0)
        FailErrno("Cannot set the time of", path);
}

// Creates the folders of `relative` below `root` that are missing, each for
// its owner alone whatever the umask, so that nobody else can put a file of
// their own into the update.
void CreatePrivateFolders(const fs::path& root, const fs::path& relative)
{
    fs::path folder = root;
    for (const fs::path& part : relative) {
        folder /= part;
        if (::mkdir(folder.c_str(), 0700) == 0)
            continue;
        struct stat info {};
        if (errno != EEXIST || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            FailErrno("Cannot create directory", folder.string());
    }
}

void WriteEntryFile(archive* reader, archive_entry* entry, const fs::path& root, const fs::path& relative, char* buffer)
{
    const fs::path target = root / relative;
    const std::string path = target.string();
    CreatePrivateFolders(root, relative.parent_path());
    try {
        TFileDescriptor fd = CreateFresh(path);
        CopyData(reader, entry, fd.Get(), path, buffer);
        ApplyAttributes(entry, fd.Get(), path);
        CloseWritten(fd, path);
    } catch (...) {
        std::error_code ignored;
        fs::remove(target, ignored);
        throw;
    }
}

// Removes a file on every way out of a scope.
class TRemoveOnExit {
public:
    explicit TRemoveOnExit(std::string path) : Path_(std::move(path)) {}
    ~TRemoveOnExit()
    {
        std::error_code ignored;
        if (!Path_.empty())
            fs::remove(Path_, ignored);
    }
    TRemoveOnExit(const TRemoveOnExit&) = delete;
    TRemoveOnExit& operator=(const TRemoveOnExit&) = delete;
    void Keep() { Path_.clear(); }

private:
    std::string Path_;
};

// Reads the gzip member into `out`, opening the file only once the header's stored name is known.
class TGunzip {
public:
    TGunzip()
    {
        // 15 is the largest window size, and adding 16 makes zlib accept only a gzip header.
        if (inflateInit2(&Stream_, 15 + 16) != Z_OK)
            throw std::runtime_error("Cannot start decompression.");
        Header_.name = reinterpret_cast<Bytef*>(Name_);
        // One byte less than the zero-filled array, so a longer name is cut but still ends in a
        // zero.
        Header_.name_max = sizeof Name_ - 1;
        // Has to follow inflateInit2, which resets the stream's header pointer.
        inflateGetHeader(&Stream_, &Header_);
    }
    ~TGunzip() { inflateEnd(&Stream_); }
    // The stream holds pointers to Header_ and Name_ of this very object, so a copy would refer to
    // the wrong one.
    TGunzip(const TGunzip&) = delete;
    TGunzip& operator=(const TGunzip&) = delete;

    std::string Run(int in, const std::string& archivePath);

private:
    // zlib sets the name pointer to null when the header stores no name.
    std::string StoredName() const { return Header_.name != nullptr && Name_[0] != '\0' ? Name_ : ""; }

    z_stream Stream_{};
    gz_header Header_{};
    char Name_[1024] = {};
};

std::string TGunzip::Run(int in, const std::string& archivePath)
{
    const TBuffer input = NewBuffer();
    const TBuffer output = NewBuffer();
    std::unique_ptr<TFileDescriptor> out;
    std::string outPath;
    std::unique_ptr<TRemoveOnExit> partial;
    std::string pending;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const ssize_t got = ::read(in, input.get(), BufferSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            FailErrno("Cannot read file", archivePath);
        }
        if (got == 0)
            throw std::runtime_error("Unexpected end of archive " + archivePath + ".");
        Stream_.next_in = reinterpret_cast<Bytef*>(input.get());
        Stream_.avail_in = static_cast<uInt>(got);
        while (Stream_.avail_in > 0 && status != Z_STREAM_END) {
            Stream_.next_out = reinterpret_cast<Bytef*>(output.get());
            Stream_.avail_out = static_cast<uInt>(BufferSize);
            status = inflate(&Stream_, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw std::runtime_error(std::string("Error decompressing archive: ") +
                                         (Stream_.msg != nullptr ? Stream_.msg : "damaged data") + ".");
            const auto produced = BufferSize - Stream_.avail_out;
            if (!out && Header_.done != 0) {
                outPath = GetTempDir() + TTarGzExtractor::IntermediateName(StoredName());
                out = std::make_unique<TFileDescriptor>(CreateUnused(outPath));
                partial = std::make_unique<TRemoveOnExit>(outPath);
            }
            if (!out) {
                pending.append(output.get(), produced);
                continue;
            }
            if (!pending.empty()) {
                WriteAll(out->Get(), pending.data(), pending.size(), outPath);
                pending.clear();
            }
            WriteAll(out->Get(), output.get(), produced, outPath);
        }
    }
    if (!out)
        throw std::runtime_error("Error decompressing archive: no gzip header.");
    CloseWritten(*out, outPath);
    partial->Keep();
    return outPath;
}

} // namespace

// "/opt/x//" becomes "/opt/x/". The emptiness test looks at the original text, so "/" stays "/"
// while an empty name stays empty and is rejected by Extract.
void TTarGzExtractor::SetTargetDirectory(const std::string& directory)
{
    std::string dir = directory;
    while (!dir.empty() && dir.back() == fs::path::preferred_separator)
        dir.pop_back();
    TargetDirectory_ = directory.empty() ? std::string() : dir + fs::path::preferred_separator;
}

// A stored "C:\build\app.tar" gives "app.tar"; "dist/" leaves nothing after the slash and gives
// "unknown".
std::string TTarGzExtractor::IntermediateName(const std::string& storedName)
{
    // Only the last component: a stored name must not place the file anywhere
    // but straight in the temporary folder.
    const auto slash = storedName.find_last_of("/\\");
    std::string name = slash == std::string::npos ? storedName : storedName.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return "unknown";
    return name;
}

void TTarGzExtractor::Extract()
{
    if (ArchiveFileName_.empty())
        throw std::runtime_error("TarGz Filename not set.");
    if (TargetDirectory_.empty())
        throw std::runtime_error("Directory to extract not set.");
    // The intermediate file is of no use after the run, whether it succeeded or not.
    const std::string tarFile = Gunzip();
    // Gunzip removes its own partial file when it throws, so the guard is needed only from here
    // on.
    const TRemoveOnExit removeTar(tarFile);
    ListEntries(tarFile);
    WriteEntries(tarFile);
}

std::string TTarGzExtractor::Gunzip() const
{
    TFileDescriptor in(::open(ArchiveFileName_.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        FailErrno("Cannot open file", ArchiveFileName_);
    TGunzip gunzip;
    return gunzip.Run(in.Get(), ArchiveFileName_);
}

void TTarGzExtractor::ListEntries(const std::string& tarFile)
{
    Names_.clear();
    TArchive reader = OpenTar(tarFile);
    archive_entry* entry = nullptr;
    while (NextHeader(reader.get(), entry)) {
        if (IsRegularFile(entry)) {
            Names_.emplace_back(archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "");
            RequireInstallableName(Names_.back());
        }
        archive_read_data_skip(reader.get());
    }
}

void TTarGzExtractor::WriteEntries(const std::string& tarFile)
{
    const fs::path target(TargetDirectory_);
    std::error_code error;
    if (!fs::is_directory(target, error)) {
        fs::create_directories(target.parent_path().parent_path(), error);
        CreatePrivateFolders(target.parent_path().parent_path(), target.parent_path().filename());
    }
    const std::size_t total = Names_.size();
    std::size_t done = 0;
    TArchive reader = OpenTar(tarFile);
    const TBuffer buffer = NewBuffer();
    archive_entry* entry = nullptr;
    while (done < total && NextHeader(reader.get(), entry)) {
        if (!IsRegularFile(entry))
            continue;
        const fs::path relative = SafeRelativePath(Names_[done]);
        if (!relative.empty())
            WriteEntryFile(reader.get(), entry, target, relative, buffer.get());
        ++done;
        Report(static_cast<int>(std::min<std::size_t>(done * 100 / total, 100)));
    }
    Report(100);
}

// Throwing is what stops WriteEntries; files already written remain in the target folder.
void TTarGzExtractor::Report(int percent)
{
    if (!OnProgress_)
        return;
    bool abort = false;
    OnProgress_(*this, percent, abort);
    if (abort)
        throw std::runtime_error("Extraction aborted.");
}

} // namespace update
