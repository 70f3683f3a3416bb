/*
 * Extends the base extraction with two closing steps: saving the hand-off job, then deleting the
 * archive. If extraction or saving throws, the archive stays.
 */
#include "update/NeovaneTarGzExtractor.h"

#include "xmlstore/HandOff.h"

#include <filesystem>
#include <string_view>

namespace update {

void TNeovaneTarGzExtractor::Extract()
{
    // Must run first, as it fills the entry list whose count goes into the hand-off.
    TTarGzExtractor::Extract();
    if (WriteHandOffFile_)
        WriteHandOff();
    std::error_code ignored;
    std::filesystem::remove(ArchiveFileName(), ignored);
}

bool TNeovaneTarGzExtractor::ContainsEntry(const std::string& name) const
{
    for (const auto& entry : EntryNames()) {
        std::string_view path = entry;
        // "./setup" matches "setup", but "bin/setup" does not.
        while (path.starts_with("./"))
            path.remove_prefix(2);
        if (path == name)
            return true;
    }
    return false;
}

void TNeovaneTarGzExtractor::WriteHandOff() const
{
    xmlstore::THandOff job;
    job.ApplicationRootPath = ApplicationRootPath_;
    job.ExtractedPath = TargetDirectory();
    job.FileToStart = FileToStart_;
    job.FileCount = EntryCount();
    job.Params = Parameters_;
    job.Language = Language_;
    xmlstore::SaveHandOff(ApplicationRootPath_ + xmlstore::HandOffFileName, job);
}

} // namespace update
