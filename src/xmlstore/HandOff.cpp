#include "xmlstore/HandOff.h"

#include "xmlstore/XMLIniFile.h"
#include "xmlstore/xmlworks.h"

namespace xmlstore {

void SaveHandOff(const std::filesystem::path& fileName, const THandOff& job)
{
    TXMLIniFile ini(fileName);
    ini.WriteString(HandOffSection, "ApplicationRootPath", job.ApplicationRootPath);
    ini.WriteString(HandOffSection, "ExtractedPath", job.ExtractedPath);
    ini.WriteString(HandOffSection, "FileToStart", job.FileToStart);
    ini.WriteString(HandOffSection, "FileCount", std::to_string(job.FileCount));
    ini.WriteString(HandOffSection, "Params", job.Params);
    if (!job.Language.empty())
        ini.WriteString(HandOffSection, "Language", job.Language);
}

THandOff LoadHandOff(const std::filesystem::path& fileName)
{
    THandOff job;
    // The store writes its file back when it ends, and that may fail. It ends
    // before the return, since a destructor that throws while the returned
    // value is being handed over leaks that value with some compilers.
    {
        TXMLIniFile ini(fileName);
        job.FileToStart = ini.ReadString(HandOffSection, "FileToStart", "");
        job.ExtractedPath = ini.ReadString(HandOffSection, "ExtractedPath", "");
        job.ApplicationRootPath = ini.ReadString(HandOffSection, "ApplicationRootPath", "");
        job.FileCount = StrToInt(ini.ReadString(HandOffSection, "FileCount", "0"));
        job.Params = ini.ReadString(HandOffSection, "Params", "");
        job.Language = ini.ReadString(HandOffSection, "Language", "German");
    }
    return job;
}

} // namespace xmlstore
