#include "update/NeovaneTarGzExtractor.h"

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
    // Written with the XML ini store once it is available.
}

} // namespace update
