#include "update/NeovaneTarGzExtractor.h"

#include "xmlstore/HandOff.h"

#include <filesystem>

namespace update {

void TNeovaneTarGzExtractor::Extract()
{
    TTarGzExtractor::Extract();
    if (WriteHandOffFile)
        WriteHandOff();
    std::error_code ignored;
    std::filesystem::remove(GetArchiveFileName(), ignored);
}

bool TNeovaneTarGzExtractor::ContainsEntry(const std::string& text) const
{
    for (const auto& name : EntryNames())
        if (name.find(text) != std::string::npos)
            return true;
    return false;
}

void TNeovaneTarGzExtractor::WriteHandOff() const
{
    xmlstore::THandOff job;
    job.ApplicationRootPath = ApplicationRootPath;
    job.ExtractedPath = GetTargetDirectory();
    job.FileToStart = FileToStart;
    job.FileCount = EntryCount();
    job.Params = Parameters;
    job.Language = Language;
    xmlstore::SaveHandOff(ApplicationRootPath + xmlstore::HandOffFileName, job);
}

} // namespace update
