// The build as `cmake --install` lays it out (the .deb holds the same tree
// under /usr), and the installed programs started from there.
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const std::string AppId = "example.quillora.Tardigo";

// One staging folder per test with the installed tree in it.
class TInstalledTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TRunResult r =
            RunProgram(CMAKE_COMMAND_PATH, {"--install", TARDIGO_BUILD_DIR, "--prefix", Prefix_.string()});
        ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
    }

    TTempDir Staging_;
    const fs::path Prefix_ = Staging_ / "usr";
    const fs::path ProgramDir_ = Prefix_ / "libexec" / "tardigo";
};

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value of one key of a desktop entry, empty when it has none.
std::string DesktopValue(const std::string& entry, const std::string& key)
{
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

// Whether the process has a handler for the signal yet: before that, the
// signal would end it as if killed.
bool Handles(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

} // namespace

TEST_F(TInstalledTree, PutsTheInstallerBesideTheProgramAndLinksTheCommandToIt)
{
    EXPECT_TRUE(fs::is_regular_file(Prefix_ / "bin" / "tardigo-relay"));
    // Updates write into the program's own folder, never into bin/.
    ASSERT_TRUE(fs::is_symlink(Prefix_ / "bin" / "Tardigo"));
    EXPECT_EQ(fs::read_symlink(Prefix_ / "bin" / "Tardigo"), fs::path("../libexec/tardigo/Tardigo"));
    EXPECT_EQ(fs::canonical(Prefix_ / "bin" / "Tardigo"), fs::canonical(ProgramDir_ / "Tardigo"));
    EXPECT_TRUE(fs::is_regular_file(ProgramDir_ / "Neovane"));
    EXPECT_TRUE(fs::is_regular_file(Prefix_ / "share" / "man" / "man1" / "tardigo-relay.1.gz"));
}

TEST_F(TInstalledTree, DocumentsTheProgramForDebian)
{
    const fs::path share = Prefix_ / "share";
    const std::string copyright = ReadFile(share / "doc" / "tardigo" / "copyright");
    EXPECT_TRUE(copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    // What lintian and apt changelog read: gzip, with this release on top.
    const TRunResult changelog = RunProgram("/usr/bin/zcat", {(share / "doc" / "tardigo" / "changelog.gz").string()});
    EXPECT_EQ(changelog.Code, 0) << changelog.Err;
    EXPECT_TRUE(changelog.Out.starts_with(std::string("tardigo (") + TARDIGO_VERSION + ") ")) << changelog.Out;

    const TRunResult manual = RunProgram("/usr/bin/zcat", {(share / "man" / "man1" / "Tardigo.1.gz").string()});
    EXPECT_EQ(manual.Code, 0) << manual.Err;
    for (const char* part : {".SH NAME\nTardigo \\- ", ".B \\-\\-version", ".SH FILES",
                             "~/.config/Quillora/Tardigo.conf", TARDIGO_VERSION})
        EXPECT_NE(manual.Out.find(part), std::string::npos) << part;

    EXPECT_NE(ReadFile(share / "metainfo" / (AppId + ".metainfo.xml"))
                  .find(std::string("<release version=\"") + TARDIGO_VERSION + "\""),
              std::string::npos)
        << "the newest release is this one";
}

// The package as scripts/package builds it, checked against Debian's policy.
TEST(DebianPackage, LintianFindsNeitherErrorsNorWarnings)
{
    if (!fs::exists("/usr/bin/lintian"))
        GTEST_SKIP() << "lintian is not installed (scripts/setup installs it)";
    const TTempDir output;
    const TRunResult pack = RunProgram(CPACK_COMMAND_PATH, {"-G", "DEB", "-B", output.Path().string(), "--config",
                                                            std::string(TARDIGO_BUILD_DIR) + "/CPackConfig.cmake"});
    ASSERT_EQ(pack.Code, 0) << pack.Out << pack.Err;
    std::vector<std::string> packages;
    for (const auto& item : fs::directory_iterator(output.Path()))
        if (item.path().extension() == ".deb")
            packages.push_back(item.path().string());
    ASSERT_EQ(packages.size(), 1u) << pack.Out;
    const TRunResult lint = RunProgram("/usr/bin/lintian", {"--fail-on", "error,warning", "--no-cfg", packages[0]});
    EXPECT_EQ(lint.Code, 0) << lint.Out << lint.Err;
}

TEST_F(TInstalledTree, DesktopEntryNamesTheInstalledCommandIconAndWindowClass)
{
    const fs::path share = Prefix_ / "share";
    const std::string entry = ReadFile(share / "applications" / (AppId + ".desktop"));
    ASSERT_FALSE(entry.empty());
    EXPECT_TRUE(fs::exists(Prefix_ / "bin" / DesktopValue(entry, "Exec")));
    const std::string icon = DesktopValue(entry, "Icon");
    EXPECT_EQ(icon, AppId);
    for (const char* size : {"16x16", "48x48", "256x256"})
        EXPECT_TRUE(fs::is_regular_file(share / "icons" / "hicolor" / size / "apps" / (icon + ".png"))) << size;
    // The class part of WM_CLASS is the application name that Tardigo sets.
    EXPECT_EQ(DesktopValue(entry, "StartupWMClass"), "Tardigo");

    const fs::path metainfo = share / "metainfo" / (AppId + ".metainfo.xml");
    EXPECT_NE(ReadFile(metainfo).find("<launchable type=\"desktop-id\">" + AppId + ".desktop</launchable>"),
              std::string::npos);
    for (const auto& [tool, args] :
         {std::pair<std::string, std::vector<std::string>>{"/usr/bin/desktop-file-validate",
                                                           {(share / "applications" / (AppId + ".desktop")).string()}},
          {"/usr/bin/appstreamcli", {"validate", "--no-net", metainfo.string()}}}) {
        if (!fs::exists(tool)) {
            ADD_FAILURE() << tool << " is missing (scripts/setup installs it)";
            continue;
        }
        const TRunResult r = RunProgram(tool, args);
        EXPECT_EQ(r.Code, 0) << tool << "\n" << r.Out << r.Err;
    }
}

TEST_F(TInstalledTree, InstalledRelayAnswersHelpAndVersion)
{
    const std::string relay = (Prefix_ / "bin" / "tardigo-relay").string();
    const TRunResult help = RunProgram(relay, {"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_TRUE(help.Out.starts_with("Usage: tardigo-relay")) << help.Out;
    const TRunResult version = RunProgram(relay, {"--version"});
    EXPECT_EQ(version.Code, 0);
    EXPECT_EQ(version.Out, "tardigo-relay " TARDIGO_VERSION "\n");
}

TEST_F(TInstalledTree, InstalledTardigoRunsOffscreenFromItsFolderAndEndsOnSigterm)
{
    const std::string command = (Prefix_ / "bin" / "Tardigo").string();
    const TRunResult version = RunProgram(command, {"--version"});
    EXPECT_EQ(version.Code, 0) << version.Err;
    EXPECT_EQ(version.Out, "Tardigo " TARDIGO_VERSION "\n");

    ::setenv("XDG_CONFIG_HOME", (Staging_ / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TChildProcess tardigo(command, {});
    // Nothing reports that the window is up; the handler for SIGTERM is installed with it.
    ASSERT_TRUE(WaitUntil([&] { return Handles(tardigo.Pid(), SIGTERM); }));
    // Started through the link, it runs from the program folder, where the update wizard finds Neovane.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(tardigo.Pid()) + "/exe"),
              fs::canonical(ProgramDir_ / "Tardigo"));
    tardigo.Signal(SIGTERM);
    // A hang must fail the test, not stall it: after a generous bound the child is killed.
    auto ended = std::async(std::launch::async, [&] { return tardigo.Wait(); });
    if (ended.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        tardigo.Signal(SIGKILL);
    EXPECT_EQ(ended.get(), 0) << tardigo.Errors();
    // It ended as closing its window does: the settings were saved.
    EXPECT_NE(ReadFile(Staging_ / "config" / "Quillora" / "Tardigo.conf").find("formMain"), std::string::npos);
}

// Docks and task bars match the running window to its desktop entry by the class part of WM_CLASS.
TEST_F(TInstalledTree, WindowClassIsTheDesktopEntrysStartupWMClass)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/timeout"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    const std::string wmClass =
        DesktopValue(ReadFile(Prefix_ / "share" / "applications" / (AppId + ".desktop")), "StartupWMClass");
    ASSERT_FALSE(wmClass.empty());
    const TXServer xServer("1024x768x24");
    ASSERT_FALSE(xServer.Display().empty());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("XDG_CONFIG_HOME", (Staging_ / "config").c_str(), 1);
    TChildProcess tardigo((Prefix_ / "bin" / "Tardigo").string(), {});
    const TRunResult found = RunProgram("/usr/bin/timeout", {"60", "/usr/bin/xdotool", "search", "--sync",
                                                             "--onlyvisible", "--class", "^" + wmClass + "$"});
    EXPECT_EQ(found.Code, 0) << found.Err;
    EXPECT_FALSE(found.Out.empty());
    tardigo.Signal(SIGTERM);
    EXPECT_EQ(tardigo.Wait(), 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
