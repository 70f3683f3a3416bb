// Compares the installer's copy with `cp -r` on the same 2000 files of 50 MiB
// (into an empty folder and over an existing installation), and measures the
// installer's CPU use while it waits for a running application.
//   bench_installer [work folder]   (default: the temporary folder)

#include "installer/InstallerFlow.h"
#include "xmlstore/HandOff.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

// POSIX leaves this declaration to the program; posix_spawn below hands the environment on to the
// child.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Lets the installer's flow run without a window: the calls do nothing, except that errors go to
// stderr and ProcessMessages passes control to the hook.
class TQuietView : public installer::TInstallerView {
public:
    // Set by MeasureWait only. It stays empty during the copies, and calling an empty
    // std::function would throw, hence the test in ProcessMessages.
    std::function<void()> OnProcessMessages;
    void ShowPanel(installer::TInstallerPanel) override {}
    void SetFileLabel(const std::string&) override {}
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    void ProcessMessages() override
    {
        if (OnProcessMessages)
            OnProcessMessages();
    }
    void SwitchLanguage(const std::string&) override {}
    std::string Text(std::string_view) override { return {}; }
    void ShowMessage(const std::string&) override {}
    void ShowErrorBox(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); }
    void CloseWindow() override {}
    void AllowClose() override {}
};

void MakeSourceTree(const fs::path& folder)
{
    constexpr int Files = 2000;
    constexpr std::size_t Total = 50u << 20;
    // The fixed seed gives the same sizes and contents on every run, which keeps runs comparable.
    std::mt19937 random(42);
    // Twice the mean file size: 104857600 / 2000 = 52428 bytes. The sizes drawn below lie between
    // 0 and 52427, about 26 KB on average, so 2000 files come to about 50 MiB. Each file is a
    // prefix of this one block.
    std::vector<char> block(2 * Total / Files);
    for (char& c : block)
        c = static_cast<char>(random());
    for (int i = 0; i < Files; ++i) {
        // Spreads the files over 20 folders of 100 each.
        const fs::path dir = folder / ("dir" + std::to_string(i % 20));
        fs::create_directories(dir);
        const std::size_t size = random() % block.size();
        std::ofstream(dir / ("file" + std::to_string(i)), std::ios::binary)
            .write(block.data(), static_cast<std::streamsize>(size));
    }
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double TimeCp(const fs::path& source, const fs::path& target)
{
    // With -T the target itself becomes the copy. Without it, cp would put a folder "source"
    // inside a target that already exists, and the rounds over an installation would overwrite
    // nothing.
    const std::string command = "cp -rT '" + source.string() + "' '" + target.string() + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::exit(2);
    return Seconds(Clock::now() - start);
}

double TimeInstaller(const fs::path& source, const fs::path& target)
{
    TQuietView view;
    // Built before the clock starts, so that only CopyFolder is timed.
    installer::TInstallerFlow flow(view, target);
    const auto start = Clock::now();
    flow.CopyFolder(source, target);
    return Seconds(Clock::now() - start);
}

// Takes a copy to sort, so the caller's list keeps its order. Of the three rounds it returns the
// second smallest.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void CompareCopies(const fs::path& work)
{
    const fs::path source = work / "source";
    MakeSourceTree(source);
    // The order matters: the rounds into an empty folder leave both targets filled, and the rounds
    // over an installation start from those.
    for (const bool over : {false, true}) {
        std::vector<double> cp, ours;
        for (int round = 0; round < 3; ++round) {
            // The removal happens outside the timed calls.
            if (!over) {
                fs::remove_all(work / "cp");
                fs::remove_all(work / "ours");
            }
            cp.push_back(TimeCp(source, work / "cp"));
            ours.push_back(TimeInstaller(source, work / "ours"));
        }
        std::printf("%-28s cp -r %.3f s, installer %.3f s, ratio %.2f\n",
                    over ? "over an installation:" : "into an empty folder:", Median(cp), Median(ours),
                    Median(ours) / Median(cp));
    }
}

// User and system time of all threads of this process. RUSAGE_SELF leaves children out, so the
// waiting application does not count.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts a copy of this program as the running application, lets the installer's flow wait for it,
// and ends it after 3 s from inside the flow's own message hook. Everything but the child runs on
// this one thread.
void MeasureWait(const fs::path& work, const char* self)
{
    const fs::path root = work / "app";
    fs::create_directories(root);
    const fs::path app = root / "Tardigo";
    // The file name is what matters: main sees "Tardigo" in argv[0] and takes the branch that only
    // holds or ends.
    fs::copy_file(self, app, fs::copy_options::overwrite_existing);
    int in[2];
    if (pipe(in) != 0)
        std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its standard input from the pipe and runs until that input closes.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    // The child must not keep a copy of the write end, or it would hold its own input open and not
    // see the end when the parent closes.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // posix_spawn wants pointers to writable characters, which literals are not.
    std::string program = app.string(), hold = "hold";
    char* argv[] = {program.data(), hold.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) != 0)
        std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);

    xmlstore::THandOff job;
    job.ApplicationRootPath = root.string() + "/";
    job.FileToStart = app.string();
    // Written before ReadHandOffFile is called below, with the child already running.
    xmlstore::SaveHandOff(root / "neovane.xml", job);

    TQuietView view;
    installer::TInstallerFlow flow(view, root);
    int checks = 0;
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    double wall = 0, cpu = 0;
    view.OnProcessMessages = [&] {
        ++checks;
        // wall == 0 makes this branch run once: a second close could hit a descriptor that has
        // been reused since. The figures are taken before the child is released, so its ending is
        // not in them.
        if (Clock::now() - start >= std::chrono::seconds(3) && wall == 0) {
            wall = Seconds(Clock::now() - start);
            cpu = CpuSeconds() - cpuStart;
            close(in[1]);
            // Reaps the child; until then it would remain in the process table as a zombie.
            waitpid(child, nullptr, 0);
        }
    };
    flow.ReadHandOffFile();
    // 0.06 s of CPU in 3 s of waiting would print as 2.0 %.
    std::printf("waiting: %d checks in %.2f s, CPU %.3f s = %.1f %% of one core (%zu processes listed per check)\n",
                checks, wall, cpu, 100.0 * cpu / wall, platform::RunningProcesses().size());
}

} // namespace

int main(int argc, char** argv)
{
    // A copy of this program named like the application stands in for it:
    // "hold" keeps it running until its input closes; started again by the
    // installer's finish step, it ends at once and never reruns the benchmark.
    if (fs::path(argv[0]).filename() == "Tardigo") {
        if (argc >= 2 && std::string(argv[1]) == "hold") {
            char buffer[64];
            // read returns 0 once the parent has closed the write end, which ends the loop.
            while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
        }
        return 0;
    }
    const fs::path base = argc >= 2 ? fs::path(argv[1]) : fs::temp_directory_path();
    // canonical throws if the base folder does not exist. The process number keeps the folders of
    // simultaneous runs apart.
    const fs::path work = fs::canonical(base) / ("tardigo-bench-install-" + std::to_string(getpid()));
    fs::create_directories(work);
    CompareCopies(work);
    // On Linux this link leads to the running binary, however the program was called.
    MeasureWait(work, "/proc/self/exe");
    fs::remove_all(work);
    return 0;
}
