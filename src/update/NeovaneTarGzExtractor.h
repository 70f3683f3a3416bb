#pragma once

#include "update/TarGzExtractor.h"

#include <string>

namespace update {

// The extractor of an update archive: after unpacking it leaves the hand-off
// file for the installer in the program's folder and removes the download.
class TNeovaneTarGzExtractor : public TTarGzExtractor {
public:
    void SetApplicationRootPath(const std::string& path) { ApplicationRootPath_ = path; }
    void SetFileToStart(const std::string& file) { FileToStart_ = file; }
    void SetWriteHandOff(bool on) { WriteHandOffFile_ = on; }
    void SetParameters(const std::string& parameters) { Parameters_ = parameters; }
    void SetLanguage(const std::string& language) { Language_ = language; }

    void Extract() override;
    // True when a file of exactly this name (letter case and all) lies at the
    // top level of the archive: only there is it found after the extraction.
    bool ContainsEntry(const std::string& name) const;
    void WriteHandOff() const;

private:
    std::string ApplicationRootPath_;
    std::string FileToStart_;
    bool WriteHandOffFile_ = true;
    std::string Parameters_;
    std::string Language_;
};

} // namespace update
