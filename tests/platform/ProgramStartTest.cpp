/*
 * Starts small shell scripts and broken paths through the one-argument StartDetached, which
 * reports failure by throwing. A started script answers through a fifo, since a detached program
 * cannot be waited for.
 */
#include "platform/ProgramStart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

struct TScratch {
    TScratch()
    {
        std::random_device device;
        Dir = fs::temp_directory_path() / ("tardigo-start-" + std::to_string(device()));
        fs::create_directories(Dir);
    }
    ~TScratch()
    {
        // The overload with an error code keeps a failed clean-up from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }
    fs::path Dir;
};

} // namespace

TEST(ProgramStart, StartsADetachedProgramWithoutArguments)
{
    TScratch scratch;
    const fs::path fifo = scratch.Dir / "report";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path program = scratch.Dir / "program";
    // The script writes its argument count and parent id, such as "0 1". The temporary stream
    // closes at the end of this statement, so the script is complete and no longer open for
    // writing when it is started.
    std::ofstream(program) << "#!/bin/sh\necho \"$# $PPID\" > '" << fifo.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);

    platform::StartDetached(program.string());
    // Opening the fifo blocks until the started program opens it for writing.
    std::ifstream report(fifo);
    // A value no script can report, so an empty or unreadable answer fails the check for 0.
    int arguments = -1;
    long parent = 0;
    report >> arguments >> parent;
    EXPECT_EQ(arguments, 0);
    EXPECT_NE(parent, static_cast<long>(::getpid())) << "not a child of this process";
}

TEST(ProgramStart, ReportsAProgramThatCannotStart)
{
    TScratch scratch;
    const fs::path missing = scratch.Dir / "missing";
    try {
        platform::StartDetached(missing.string());
        FAIL() << "no failure";
    } catch (const std::exception& failure) {
        EXPECT_EQ(std::string(failure.what()), "Cannot start " + missing.string() + ": No such file or directory");
    }
    const fs::path notExecutable = scratch.Dir / "plain";
    // Created without execute permission, so the path exists but cannot be run.
    std::ofstream(notExecutable) << "text";
    EXPECT_THROW(platform::StartDetached(notExecutable.string()), std::runtime_error);
}
