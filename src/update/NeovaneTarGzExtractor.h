#pragma once

#include "update/TarGzExtractor.h"

#include <string>

namespace update {

// The extractor of an update archive: after unpacking it leaves the hand-off
// file for the installer in the program's folder and removes the download.
class TNeovaneTarGzExtractor : public TTarGzExtractor {
public:
    void SetApplicationRootPath(const std::string& path) { ApplicationRootPath = path; }
    void SetFileToStart(const std::string& file) { FileToStart = file; }
    void SetWriteHandOff(bool on) { WriteHandOffFile = on; }
    void SetParameters(const std::string& parameters) { Parameters = parameters; }
    void SetLanguage(const std::string& language) { Language = language; }

    void Extract() override;
    // True when a file of exactly this name (letter case and all) lies at the
    // top level of the archive: only there is it found after the extraction.
    bool ContainsEntry(const std::string& name) const;
    void WriteHandOff() const;

private:
    std::string ApplicationRootPath;
    std::string FileToStart;
    bool WriteHandOffFile = true;
    std::string Parameters;
    std::string Language;
};

} // namespace update
