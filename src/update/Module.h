#pragma once

#include "update/File.h"

#include <memory>
#include <string>
#include <vector>

namespace update {

// One "module" entry of the server's module list, kept for the whole session.
class TModule {
public:
    std::vector<std::unique_ptr<TFile>> Files;
    int Id = -1; // -1 when the "id" attribute is no integer
    std::string State;
    std::string Name;
    std::string Version;
    std::string Caption; // the name when the attribute is empty
};

} // namespace update
