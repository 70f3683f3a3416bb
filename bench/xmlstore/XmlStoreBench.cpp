// Saves and loads an XML ini store of 1000 sections with 20 keys each and
// prints the times; the store should do each well under a second.

#include "xmlstore/XMLIniFile.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main()
{
    constexpr int Sections = 1000;
    constexpr int Keys = 20;
    const auto file = std::filesystem::temp_directory_path() / "tardigo-bench-xmlstore.xml";
    // A run that was cut short can leave its file behind; without this the store would open on old
    // data.
    std::filesystem::remove(file);
    using Clock = std::chrono::steady_clock;

    double save = 0;
    {
        xmlstore::TXMLIniFile ini(file);
        // s * Keys + k numbers the values from 0 to 19999, so no two are equal.
        for (int s = 0; s < Sections; ++s)
            for (int k = 0; k < Keys; ++k)
                ini.WriteString("Section " + std::to_string(s), "Key" + std::to_string(k),
                                "C:\\Programs\\Tardigo\\value." + std::to_string(s * Keys + k));
        // The clock starts after the keys are written, so the time covers UpdateFile alone.
        const auto start = Clock::now();
        ini.UpdateFile();
        save = Seconds(Clock::now() - start);
    }
    const auto size = std::filesystem::file_size(file);

    const auto start = Clock::now();
    std::size_t sections = 0;
    {
        xmlstore::TXMLIniFile ini(file);
        sections = ini.ReadSections().size();
        // Taken inside the block, so the load time spans opening the store and listing its
        // sections, but not its destruction.
        const auto loaded = Clock::now();
        std::printf("load:  %.3f s (%zu sections)\n", Seconds(loaded - start), sections);
    }
    std::printf("save:  %.3f s (%ju bytes)\n", save, static_cast<std::uintmax_t>(size));
    std::filesystem::remove(file);
    // The exit code checks that all 1000 sections came back; the times do not affect it.
    return sections == Sections ? 0 : 1;
}
