// Arbitrary bytes as an update archive. The first byte picks the layer the
// rest stands for: odd, the whole .tar.gz file; even, the tar layer, which the
// target compresses itself so that the fuzzer can reach the tar reader.
// Whatever the archive holds, extraction may write only below its target
// folder, never creates a link, and leaves no intermediate file behind.

#include "support/Files.h"
#include "update/TarGzExtractor.h"

#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

void Check(bool condition, const std::string& what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_extract: %s\n", what.c_str());
        std::abort();
    }
}

// Root/tmp is the process's temporary folder (where the intermediate tar file
// goes); the target lies a few levels down, so that paths climbing out of it
// still land inside the root, where the check below sees them.
class TScratch {
public:
    TScratch() : Root(fs::temp_directory_path() / ("tardigo-fuzz-extract-" + std::to_string(getpid())))
    {
        fs::remove_all(Root);
        fs::create_directories(Tmp());
        fs::create_directories(Target());
        ::setenv("TMPDIR", Tmp().c_str(), 1);
    }
    ~TScratch()
    {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    fs::path Tmp() const { return Root / "tmp"; }
    fs::path Target() const { return Root / "a" / "b" / "c" / "d" / "target"; }
    fs::path Archive() const { return Root / "download.tar.gz"; }

    fs::path Root;
};

TScratch& Scratch()
{
    static TScratch scratch;
    return scratch;
}

std::string Gzip(std::string_view tar)
{
    z_stream stream{};
    Check(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
    gz_header header{};
    char name[] = "fuzz.tar";
    header.name = reinterpret_cast<Bytef*>(name);
    deflateSetHeader(&stream, &header);
    std::string out(deflateBound(&stream, static_cast<uLong>(tar.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tar.data()));
    stream.avail_in = static_cast<uInt>(tar.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    Check(status == Z_STREAM_END, "deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

bool Below(const fs::path& path, const fs::path& folder)
{
    const std::string p = path.string();
    const std::string f = folder.string() + "/";
    return p.compare(0, f.size(), f) == 0;
}

// Everything under the root must be the archive, a folder on the way to the
// target, or a plain file or folder inside the target.
void CheckConfinement(const TScratch& scratch)
{
    Check(fs::is_empty(scratch.Tmp()), "an intermediate file was left in the temporary folder");
    for (auto it = fs::recursive_directory_iterator(scratch.Root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const fs::file_status status = it->symlink_status();
        Check(!fs::is_symlink(status), "a link was created: " + path.string());
        if (path == scratch.Archive() || path == scratch.Tmp() || path == scratch.Target())
            continue;
        if (Below(scratch.Target(), path))
            continue; // a folder on the way
        Check(Below(path, scratch.Target()), "written outside the target folder: " + path.string());
        Check(fs::is_regular_file(status) || fs::is_directory(status), "neither file nor folder: " + path.string());
    }
}

void Clean(const TScratch& scratch)
{
    fs::remove_all(scratch.Target());
    fs::create_directories(scratch.Target());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    TScratch& scratch = Scratch();
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    testsupport::WriteFile(scratch.Archive(), (data[0] & 1) != 0 ? std::string(rest) : Gzip(rest));

    update::TTarGzExtractor extractor;
    extractor.SetArchiveFileName(scratch.Archive().string());
    extractor.SetTargetDirectory(scratch.Target().string());
    try {
        extractor.Extract();
        Check(extractor.EntryCount() == static_cast<int>(extractor.EntryNames().size()), "count and names differ");
    } catch (const std::exception&) {
        // A damaged archive is reported by a failure; only what it left matters here.
    }
    CheckConfinement(scratch);
    Clean(scratch);
    return 0;
}
