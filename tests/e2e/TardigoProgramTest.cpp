// The Tardigo program as a whole: started with stored settings, ended by a signal.
#include "support/ChildProcess.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const std::string Program = TARDIGO_PROGRAM;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until something accepts connections on port: the relay has started.
bool Listening(int port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            ConnectTo(port);
            return true;
        } catch (const engine::ESocketError&) {
            // Not yet: the window is still coming up. Nothing to wait on but time.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return false;
}

} // namespace

TEST(TardigoProgramTest, StartsTheStoredRelayAndSavesOnEndingSignals)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const fs::path home = fs::temp_directory_path() / ("tardigo-e2e-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home / "Quillora");
        int port = 0;
        {
            engine::TSocket probe = engine::TSocket::Listen(0, 1);
            port = probe.LocalPort();
        }
        std::ofstream(home / "Quillora" / "Tardigo.conf") << "[Settings]\nbtnActive\\Down=true\nedtListenPort\\Value="
                                                          << port << "\nedtMappedHost\\Text=127.0.0.1\n";
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

        TChildProcess tardigo(Program, {});
        ASSERT_TRUE(Listening(port)) << "signal " << signal;
        tardigo.Signal(signal);
        EXPECT_EQ(tardigo.Wait(), 0);
        const std::string saved = ReadFile(home / "Quillora" / "Tardigo.conf");
        EXPECT_NE(saved.find("btnActive\\Down=true"), std::string::npos) << saved;
        EXPECT_NE(saved.find("edtListenPort\\Value=" + std::to_string(port)), std::string::npos) << saved;
        EXPECT_NE(saved.find("formMain\\Width="), std::string::npos) << saved;
        EXPECT_THROW(ConnectTo(port), engine::ESocketError); // the relay is gone with it
        fs::remove_all(home);
    }
}
