#pragma once

#include "update/Text.h"

#include <cstddef>
#include <functional>
#include <string>

namespace update {

// Unpacks a gzip-compressed tar archive: the gzip layer into an intermediate
// tar file in the temporary folder (named after the name stored in the gzip
// header), then every regular file of the tar layer into the target folder.
class TTarGzExtractor {
public:
    // Percent 0..100; setting abort to true stops the extraction with a failure.
    using TProgressEvent = std::function<void(TTarGzExtractor& sender, int percent, bool& abort)>;

    TTarGzExtractor() = default;
    virtual ~TTarGzExtractor() = default;
    TTarGzExtractor(const TTarGzExtractor&) = delete;
    TTarGzExtractor& operator=(const TTarGzExtractor&) = delete;

    void SetArchiveFileName(const std::string& fileName) { ArchiveFileName_ = fileName; }
    const std::string& ArchiveFileName() const { return ArchiveFileName_; }
    // Ends the folder with exactly one separator.
    void SetTargetDirectory(const std::string& directory);
    const std::string& TargetDirectory() const { return TargetDirectory_; }
    void SetOnProgress(TProgressEvent handler) { OnProgress_ = std::move(handler); }
    int EntryCount() const { return static_cast<int>(Names_.size()); }
    const TLines& EntryNames() const { return Names_; }

    virtual void Extract();

    // The longest file or folder name an archive may hold: the installer's
    // side names add 31 bytes to a name, and a name has at most 255.
    static constexpr std::size_t MaxNameLength = 224;

    // The intermediate tar file's name for a name stored in a gzip header.
    static std::string IntermediateName(const std::string& storedName);

private:
    std::string Gunzip() const;
    void ListEntries(const std::string& tarFile);
    void WriteEntries(const std::string& tarFile);
    void Report(int percent);

    std::string ArchiveFileName_;
    std::string TargetDirectory_;
    TProgressEvent OnProgress_;
    TLines Names_;
};

} // namespace update
