/*
 * Collects files as entries in memory, writes them as a ustar archive with libarchive and
 * compresses bytes into a gzip member with zlib. Entries reach the tar in the order in which they
 * were added, and libarchive hands its output to a callback that appends it to a string. Failures
 * reported by either library are raised as std::runtime_error.
 */
#include "ArchiveBuilder.h"

#include <archive.h>
#include <zlib.h>

#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace updateserver {
namespace {

// The returned count tells libarchive how much was taken; the string takes the whole block, so
// nothing is offered twice.
la_ssize_t AppendTo(archive*, void* target, const void* data, std::size_t size)
{
    static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// The status codes of libarchive fall as the trouble grows, so a mere warning passes and worse
// results raise the library's message.
void Check(archive* writer, int status)
{
    if (status < ARCHIVE_WARN)
        throw std::runtime_error(archive_error_string(writer));
}

} // namespace

void TArchiveBuilder::AddFolder(const std::string& folder)
{
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files.push_back(item.path());
    // The order of directory iteration is unspecified; sorting gives the same files the same order
    // in the archive.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        struct stat info {};
        ::stat(file.c_str(), &info);
        TTarEntry entry;
        entry.Name = fs::relative(file, folder).generic_string();
        entry.Content = content.str();
        // Keeps the permission bits and drops the file type and the set-id and sticky bits.
        entry.Mode = static_cast<int>(info.st_mode & 0777);
        entry.ModificationTime = info.st_mtime;
        Add(std::move(entry));
    }
}

std::string TArchiveBuilder::Tar() const
{
    // Declared before the writer so that it outlives it, since the writer holds its address.
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive* a = writer.get();
    Check(a, archive_write_set_format_ustar(a));
    // Keeps libarchive from padding the end of the archive to a full output block.
    Check(a, archive_write_set_bytes_in_last_block(a, 1));
    Check(a, archive_write_open(a, &out, nullptr, &AppendTo, nullptr));
    for (const auto& item : Entries_) {
        // One entry object serves all items, so a link target or size from the previous item has
        // to be cleared.
        archive_entry_clear(entry.get());
        archive_entry_set_pathname(entry.get(), item.Name.c_str());
        archive_entry_set_mtime(entry.get(), item.ModificationTime, 0);
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(item.Mode));
        switch (item.Kind) {
        case TTarEntry::TKind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.Content.size()));
            break;
        case TTarEntry::TKind::Directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case TTarEntry::TKind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.LinkTarget.c_str());
            break;
        case TTarEntry::TKind::Hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A hard link carries no data: its content is ignored, as for folders and symbolic
            // links.
            archive_entry_set_hardlink(entry.get(), item.LinkTarget.c_str());
            break;
        }
        Check(a, archive_write_header(a, entry.get()));
        if (item.Kind == TTarEntry::TKind::File && !item.Content.empty() &&
            archive_write_data(a, item.Content.data(), item.Content.size()) < 0)
            throw std::runtime_error(archive_error_string(a));
    }
    // Closing writes the end of the archive, so it must come before the return, and here a failure
    // can still be raised.
    Check(a, archive_write_close(a));
    return out;
}

std::string TArchiveBuilder::Gzip(const std::string& data, const std::string& storedName)
{
    z_stream stream{};
    // A window of 15 bits, plus 16 to ask zlib for a gzip wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("Cannot start compression.");
    // zlib keeps the pointer to the name until the header is written, so this copy must live until
    // deflate is done.
    std::string name = storedName;
    gz_header header{};
    header.os = 3;
    header.name = storedName.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name.data());
    deflateSetHeader(&stream, &header);
    // Has room for the whole result, because deflate is called just once and must reach the end of
    // the stream in that call.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + name.size() + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Frees the stream before the status is examined, so the error path releases it too.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("Compression failed.");
    return out;
}

} // namespace updateserver
