#pragma once
// The stored settings files in tests/fixtures/xmlstore.

#include "support/Files.h"

#include <filesystem>
#include <string>

inline std::string Fixture(const std::string& name)
{
    return testsupport::ReadFile(std::filesystem::path(TARDIGO_FIXTURES_DIR) / "xmlstore" / name);
}
