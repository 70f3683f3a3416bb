#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updateserver {

// One tar entry to write.
struct TTarEntry {
    enum class TKind { File, Directory, Symlink, Hardlink };
    std::string Name;
    std::string Content;
    TKind Kind = TKind::File;
    std::string LinkTarget;
    int Mode = 0644;
    std::int64_t ModificationTime = 1700000000;
};

// Builds tar and gzip bytes in memory: the update archives the server hands
// out, and the archives the tests unpack.
class TArchiveBuilder {
public:
    void Add(TTarEntry entry) { Entries_.push_back(std::move(entry)); }
    // Adds every regular file below `folder`, named relative to it with "/".
    void AddFolder(const std::string& folder);

    std::string Tar() const;
    // The tar wrapped in one gzip member whose header stores `storedName` (none when empty).
    std::string TarGz(const std::string& storedName) const { return Gzip(Tar(), storedName); }

    static std::string Gzip(const std::string& data, const std::string& storedName);

private:
    std::vector<TTarEntry> Entries_;
};

} // namespace updateserver
