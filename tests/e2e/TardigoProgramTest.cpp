// The Tardigo program as a whole: started with stored settings, ended by a signal.
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const std::string Program = TARDIGO_PROGRAM;
// The main window: its title is the program's, and while active says what it relays.
const std::string MainWindowTitle = "^Tardigo( |$)";

std::string Xdotool(const std::vector<std::string>& args)
{
    return RunProgram("/usr/bin/xdotool", args).Out;
}

bool TardigoShown()
{
    return !Xdotool({"search", "--onlyvisible", "--name", MainWindowTitle}).empty();
}

} // namespace

TEST(TardigoProgramTest, PrintsItsVersionWithoutADisplay)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1); // would fail to start without a display
    // This succeeds only if the version is printed before Qt tries to connect to a display.
    const TRunResult r = RunProgram(Program, {"--version"});
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, "Tardigo " TARDIGO_VERSION "\n");
}

TEST(TardigoProgramTest, EndsOnSignalsWhileHiddenInARealTray)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/xdotool"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    const TXServer xServer("1280x1024x24");
    ASSERT_FALSE(xServer.Display().empty());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    TChildProcess tray("/usr/bin/trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                           "120", "--height", "24"});
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const TTempDir temp;
        const fs::path& home = temp.Path();
        WriteFile(home / "Quillora" / "Tardigo.conf", "[Settings]\nbtnActive\\Down=true\nedtListenPort\\Value=0\n");
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);

        TChildProcess tardigo(Program, {});
        const int port = WaitForListeningPort(tardigo.Pid());
        ASSERT_GT(port, 0) << "signal " << signal;
        ASSERT_TRUE(WaitUntil(TardigoShown));
        // File / Minimize: with a tray the window hides and only the tray icon is left.
        const std::string window = Xdotool({"search", "--onlyvisible", "--name", MainWindowTitle});
        std::istringstream geometry(Xdotool({"getwindowgeometry", "--shell", window.substr(0, window.find('\n'))}));
        int x = 0, y = 0;
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0)
                x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0)
                y = std::stoi(line.substr(2));
        }
        EXPECT_TRUE(WaitUntil([&] {
            Xdotool({"mousemove", std::to_string(x + 18), std::to_string(y + 8), "click", "1", "sleep", "0.3",
                     "mousemove", std::to_string(x + 45), std::to_string(y + 28), "click", "1", "sleep", "0.3"});
            return !TardigoShown();
        }));
        EXPECT_NO_THROW(ConnectTo(port)); // still running, hidden

        tardigo.Signal(signal);
        // A hang must fail the test, not stall it: after a generous bound the child is killed.
        auto ended = std::async(std::launch::async, [&] { return tardigo.Wait(); });
        if (ended.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            tardigo.Signal(SIGKILL);
        EXPECT_EQ(ended.get(), 0) << "signal " << signal;
        const std::string saved = ReadFile(home / "Quillora" / "Tardigo.conf");
        EXPECT_NE(saved.find("btnActive\\Down=true"), std::string::npos) << saved;
        EXPECT_THROW(ConnectTo(port), engine::ESocketError);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TEST(TardigoProgramTest, StartsTheStoredRelayAndSavesOnEndingSignals)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const TTempDir temp;
        const fs::path& home = temp.Path();
        WriteFile(home / "Quillora" / "Tardigo.conf",
                  "[Settings]\nbtnActive\\Down=true\nedtListenPort\\Value=0\nedtMappedHost\\Text=127.0.0.1\n");
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

        TChildProcess tardigo(Program, {});
        const int port = WaitForListeningPort(tardigo.Pid());
        ASSERT_GT(port, 0) << "signal " << signal;
        tardigo.Signal(signal);
        EXPECT_EQ(tardigo.Wait(), 0);
        const std::string saved = ReadFile(home / "Quillora" / "Tardigo.conf");
        EXPECT_NE(saved.find("btnActive\\Down=true"), std::string::npos) << saved;
        // The stored 0 must survive; saving the port chosen by the system would pin the next start
        // to it.
        EXPECT_NE(saved.find("edtListenPort\\Value=0\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("formMain\\Width="), std::string::npos) << saved;
        EXPECT_THROW(ConnectTo(port), engine::ESocketError); // the relay is gone with it
    }
}

// A box that is open, at start-up too, must not keep the program from ending
// when the installer or the session asks it to.
TEST(TardigoProgramTest, EndsOnASignalWhateverItShowsAtStartUp)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    const TXServer xServer("1280x800x24");
    ASSERT_FALSE(xServer.Display().empty());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    struct TStartCase {
        const char* Name;
        const char* Settings;
        const char* Shown; // the title of the window it shows, as a pattern
        const char* Saved;
    };
    const TStartCase cases[] = {
        {"an error box at start-up",
         "[Settings]\nbtnActive\\Down=true\nedtListenPort\\Value=0\nedtMappedHost\\Text=http://127.0.0.1\n", "^Fehler",
         "edtMappedHost\\Text=http://127.0.0.1\n"},
        {"a stored port no socket can have", "[Settings]\nedtListenPort\\Value=99999999\n", "^Tardigo$",
         "edtListenPort\\Value=8081\n"},
    };
    for (const TStartCase& c : cases) {
        const TTempDir temp;
        const fs::path& home = temp.Path();
        WriteFile(home / "Quillora" / "Tardigo.conf", c.Settings);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);

        TChildProcess tardigo(Program, {});
        if (!WaitUntil([&] { return !Xdotool({"search", "--onlyvisible", "--name", c.Shown}).empty(); })) {
            tardigo.Signal(SIGKILL);
            const int code = tardigo.Wait();
            FAIL() << c.Name << ": nothing shown; ended with " << code << ", saying: " << tardigo.Errors();
        }
        tardigo.Signal(SIGTERM);
        // A box that held the program would hold it for ever; that is what this bound catches. How fast it
        // ends is no test's business on a loaded machine.
        auto ended = std::async(std::launch::async, [&] { return tardigo.Wait(); });
        const bool ends = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready; // hang guard
        if (!ends)
            tardigo.Signal(SIGKILL);
        EXPECT_TRUE(ends) << c.Name << ": still running 30 s after the signal";
        EXPECT_EQ(ended.get(), 0) << c.Name;
        const std::string saved = ReadFile(home / "Quillora" / "Tardigo.conf");
        EXPECT_NE(saved.find(c.Saved), std::string::npos) << c.Name << '\n' << saved;
        EXPECT_NE(saved.find("formMain\\Width="), std::string::npos) << c.Name << '\n' << saved;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
