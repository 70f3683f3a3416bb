#pragma once

namespace platform {

// The program version compiled in from the build ("1.0.2.11").
constexpr const char* ProgramVersion()
{
    return TARDIGO_VERSION;
}

} // namespace platform
