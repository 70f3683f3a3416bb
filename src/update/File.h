#pragma once

#include "update/FileSets.h"

#include <string>
#include <vector>

namespace update {

// One "file" entry of a module in the server's module list.
class TFile {
public:
    std::string Path; // relative directory with native separators
    std::string Name;
    std::vector<std::string> Params; // "param1", "param2", "param3"
    TFileTypes FileTypes;
    bool Update = false; // part of this update: the archive must hold it
};

} // namespace update
