#include "update/NeovaneTarGzExtractor.h"

#include "xmlstore/HandOff.h"

#include <filesystem>
#include <string_view>

namespace update {

void TNeovaneTarGzExtractor::Extract()
{
    TTarGzExtractor::Extract();
    if (WriteHandOffFile)
        WriteHandOff();
    std::error_code ignored;
    std::filesystem::remove(ArchiveFileName(), ignored);
}

bool TNeovaneTarGzExtractor::ContainsEntry(const std::string& name) const
{
    for (const auto& entry : EntryNames()) {
        std::string_view path = entry;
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
    job.ApplicationRootPath = ApplicationRootPath;
    job.ExtractedPath = TargetDirectory();
    job.FileToStart = FileToStart;
    job.FileCount = EntryCount();
    job.Params = Parameters;
    job.Language = Language;
    xmlstore::SaveHandOff(ApplicationRootPath + xmlstore::HandOffFileName, job);
}

} // namespace update
