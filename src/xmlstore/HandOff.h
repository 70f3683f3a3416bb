#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace xmlstore {

// The one job that the main program hands to the installer.
struct THandOff {
    std::string ApplicationRootPath;
    std::string ExtractedPath;
    std::string FileToStart;
    std::int32_t FileCount = 0;
    std::string Params;
    // Not written when empty, so an earlier file's value survives.
    std::string Language;
};

inline constexpr const char* HandOffFileName = "neovane.xml";
inline constexpr const char* HandOffSection = "Neovane";

// Updates the section in place, keeping whatever else an earlier file holds;
// a write error is raised.
void SaveHandOff(const std::filesystem::path& fileName, const THandOff& job);

// Missing keys take their defaults. A file too damaged to yield the section
// reads as all empty strings, so the empty FileCount raises a conversion
// error. The file is rewritten with what was read either way.
THandOff LoadHandOff(const std::filesystem::path& fileName);

} // namespace xmlstore
