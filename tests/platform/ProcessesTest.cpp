#include "platform/Processes.h"
#include "support/Files.h"
#include "support/HeldChild.h"
#include "support/Lines.h"
#include "support/ReportPipe.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;
using testsupport::THeldChild;
using testsupport::TReportPipe;
using testsupport::TTempDir;

namespace {

// Takes a fresh snapshot on each call, so calls before and after an exit can differ. Id and path
// must match in the same entry.
bool Listed(TProcessId id, const std::string& path)
{
    const auto processes = RunningProcesses();
    return std::any_of(processes.begin(), processes.end(),
                       [&](const TProcessEntry& p) { return p.Id == id && p.ExecutablePath == path; });
}

} // namespace

using testsupport::Lines;

TEST(SplitParameters, SplitsLikeAShell)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Quotes join the text around them instead of ending a word: pre'fix suf'fix gives "prefix
    // suffix", and a bare '' still counts as an empty word. Operators, backquotes and $ stay plain
    // text.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"-a -b ", {"-a", "-b"}},
        {"  one\ttwo  three", {"one", "two", "three"}},
        {"'two words' x", {"two words", "x"}},
        {R"("a \"b\" $c\\" d)", {R"(a "b" $c\)", "d"}},
        {"it\\'s a\\ b", {"it's", "a b"}},
        {"pre'fix suf'fix ''", {"prefix suffix", ""}},
        {"; rm -rf / `x` $(y) | z", {";", "rm", "-rf", "/", "`x`", "$(y)", "|", "z"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitParameters(c.text), c.words) << c.text;
}

TEST(Processes, ListsRunningProgramsWithTheirFullPaths)
{
    THeldChild child(TARDIGO_TEST_CHILD, {"hold"});
    child.WaitReady();
    // The comparison is by text, so links in the configured path have to be resolved first.
    const std::string path = std::filesystem::canonical(TARDIGO_TEST_CHILD).string();
    EXPECT_TRUE(Listed(child.Pid(), path));
    EXPECT_TRUE(Listed(getpid(), std::filesystem::read_symlink("/proc/self/exe").string()));
    child.CloseInput();
    child.Wait();
    EXPECT_FALSE(Listed(child.Pid(), path));
}

TEST(Processes, EndProcessAsksFirstAndForcesAfterTheTimeOut)
{
    struct Case {
        std::vector<std::string> args;
        int signal;
        std::chrono::milliseconds timeOut;
        bool waitsForTimeOut;
    };
    // A child that heeds the request ends long before a time-out a loaded machine cannot miss; one that
    // ignores it waits for the whole time-out, kept short.
    const Case cases[] = {
        {{"hold"}, SIGTERM, std::chrono::seconds(30), false},
        {{"hold", "ignore-term"}, SIGKILL, std::chrono::milliseconds(500), true},
    };
    for (const Case& c : cases) {
        THeldChild child(TARDIGO_TEST_CHILD, c.args);
        child.WaitReady();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(EndProcess(child.Pid(), c.timeOut));
        const auto took = std::chrono::steady_clock::now() - start;
        const int status = child.Wait();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);
        if (c.waitsForTimeOut) {
            EXPECT_GE(took, c.timeOut - std::chrono::milliseconds(50));
        }
    }
}

TEST(Processes, EndingAProcessThatIsGoneSucceeds)
{
    THeldChild child(TARDIGO_TEST_CHILD, {});
    const pid_t pid = child.Pid();
    // Reaping frees the id, so EndProcess gets one that no longer belongs to this child.
    child.Wait();
    EXPECT_TRUE(EndProcess(pid, std::chrono::milliseconds(100)));
}

TEST(Processes, StartDetachedPassesWordsWithoutAShell)
{
    TTempDir dir;
    TReportPipe report(dir / "report");
    const auto marker = dir / "marker";
    const std::string params =
        "report " + report.Path().string() + R"( 'two words' "$HOME" ;touch\ )" + marker.string() + " `id`";
    ASSERT_TRUE(StartDetached(TARDIGO_TEST_CHILD, params));
    // One line with the parent's id, then the four words after "report" and the path: five in
    // total.
    const std::vector<std::string> lines = Lines(report.Read());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0], std::to_string(getpid())) << "the program must not be our child";
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"two words", "$HOME", ";touch " + marker.string(), "`id`"}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Processes, StartDetachedReportsAProgramThatCannotStart)
{
    TTempDir dir;
    EXPECT_FALSE(StartDetached(dir / "missing", ""));
    // The file exists but has no execute permission, unlike the missing one above.
    testsupport::WriteFile(dir / "not-executable", "#!/bin/sh\n");
    EXPECT_FALSE(StartDetached(dir / "not-executable", ""));
}

TEST(Processes, ExecutableFolderIsTheTestProgramsFolder)
{
    EXPECT_EQ(ExecutableFolder(), std::filesystem::canonical("/proc/self/exe").parent_path());
}
