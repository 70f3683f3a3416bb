// Unpacks one 50 MiB tar.gz archive of 2000 files with `tar xzf` and with the
// update client's extractor, alternately, and prints the best time of each
// and their ratio. The target is a ratio of at most 1.5.
//
//   update_extract_bench [ROUNDS]
#include "update/TarGzExtractor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using TSeconds = std::chrono::duration<double>;

namespace {

// TotalBytes / FileCount is whole-number division: 52428800 / 2000 gives 26214 bytes a file, so
// the tree holds 52428000 bytes, 800 short of TotalBytes.
constexpr int FileCount = 2000;
constexpr std::size_t TotalBytes = 50u << 20;

// Update files are a mix of compressible text and dense binary data.
std::string Content(std::mt19937& random, std::size_t size)
{
    static const char* words[] = {"relay ",   "throttle ", "socket ", "update ", "module ",
                                  "Tardigo ", "line ",     "speed ",  "client ", "target "};
    std::string out;
    out.reserve(size);
    // Words fill the first half and may run past it by a few bytes: for 26214 bytes the loop ends
    // between 13107 and 13115. Random bytes then fill up to the exact size.
    while (out.size() < size / 2)
        out += words[random() % 10];
    while (out.size() < size)
        out += static_cast<char>(random() & 0xFF);
    // Matters for tiny sizes, where one word is already longer than the whole: size 2 gets a word
    // of at least 5 letters and is cut back to 2.
    out.resize(size);
    return out;
}

void MakeTree(const fs::path& root)
{
    // The fixed seed gives the same bytes in each run, so results can be compared between runs.
    // One generator serves all files, so their contents differ.
    std::mt19937 random(42);
    for (int i = 0; i < FileCount; ++i) {
        // i % 20 spreads the files over 20 folders of 100 each; file 45 lands in dir5.
        const fs::path file = root / ("dir" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the data is on file before
        // tar reads the tree.
        std::ofstream(file, std::ios::binary) << Content(random, TotalBytes / FileCount);
    }
}

void Run(const std::string& command)
{
    // A non-zero status becomes an exception, so a failed tar ends the benchmark with exit code 2
    // instead of being counted as a fast round.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

template <typename F>
double Time(F&& work)
{
    // The steady clock is not moved by changes of the system time. If the work throws, no time is
    // returned.
    const auto start = std::chrono::steady_clock::now();
    work();
    return TSeconds(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    // The process id keeps two benchmarks running at once out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("tardigo-extract-bench-" + std::to_string(::getpid()));
    const fs::path source = root / "source";
    const fs::path archive = root / "update.tar.gz";
    try {
        MakeTree(source);
        Run("tar czf '" + archive.string() + "' -C '" + source.string() + "' .");
        std::printf("archive: %d files, %.1f MiB unpacked, %.1f MiB packed\n", FileCount,
                    static_cast<double>(TotalBytes) / (1 << 20),
                    static_cast<double>(fs::file_size(archive)) / (1 << 20));

        // Larger than a real round takes, so the first measured time replaces it.
        double bestTar = 1e9;
        double bestOurs = 1e9;
        for (int round = 0; round < rounds; ++round) {
            const fs::path byTar = root / "by-tar";
            const fs::path byUs = root / "by-extractor";
            // Emptying both targets happens outside the timed calls, so neither side pays for
            // deleting old files or overwrites existing ones.
            fs::remove_all(byTar);
            fs::remove_all(byUs);
            fs::create_directories(byTar);
            fs::create_directories(byUs);
            bestTar =
                std::min(bestTar, Time([&] { Run("tar xzf '" + archive.string() + "' -C '" + byTar.string() + "'"); }));
            bestOurs = std::min(bestOurs, Time([&] {
                                    update::TTarGzExtractor extractor;
                                    extractor.SetArchiveFileName(archive.string());
                                    extractor.SetTargetDirectory(byUs.string());
                                    extractor.Extract();
                                }));
        }
        // 0.28 s against 0.20 s gives 1.40 and exit code 0. The test uses the unrounded ratio, so
        // 1.504 is printed as 1.50 and still counts as too slow.
        const double ratio = bestOurs / bestTar;
        std::printf(
            "tar xzf:   %.3f s (best of %d)\nextractor: %.3f s (best of %d)\nratio:     %.2f (target <= 1.50) %s\n",
            bestTar, rounds, bestOurs, rounds, ratio, ratio <= 1.5 ? "ok" : "TOO SLOW");
        fs::remove_all(root);
        return ratio <= 1.5 ? 0 : 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "update_extract_bench: %s\n", failure.what());
        // The tree is removed on this path too; code 2 tells a run that failed from one that was
        // too slow (1).
        fs::remove_all(root);
        return 2;
    }
}
