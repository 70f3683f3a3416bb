// update-server as a maker runs it: a real process that says where it listens.
#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace testsupport;

namespace {

const std::string Program = UPDATE_SERVER_PROGRAM;

} // namespace

TEST(UpdateServerProgramTest, PrintsTheAddressAndThePortItPickedThenServesOnIt)
{
    const TTempDir product;
    struct TCase {
        std::vector<std::string> Args;
        std::string Address; // "{port}" stands for the port it picked
    };
    // The second case shows that --address is printed as given: its 8090 stays in the address
    // although --port 0 lets the server listen on another port. Only the first case has the picked
    // port in both lines.
    const TCase cases[] = {
        {{}, "http://127.0.0.1:{port}/update/list"},
        {{"--port", "0", "--address", "http://updates.example.com:8090"},
         "http://updates.example.com:8090/update/list"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"--dir", product.Path().string()};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        TChildProcess server(Program, args);
        // The order of the two reads matters: the address is the first line the server prints, the
        // port the second.
        const std::string address = server.ReadLine();
        const std::string listening = server.ReadLine();
        const std::string prefix = "Listening on port ";
        ASSERT_TRUE(listening.starts_with(prefix)) << listening << "\n" << server.Errors();
        // atoi gives 0 when no digits follow the prefix, which the next check turns into a
        // failure.
        const int port = std::atoi(listening.c_str() + prefix.size());
        ASSERT_GT(port, 0) << listening;
        std::string expected = c.Address;
        // The second case has no "{port}", so find gives npos and the text must stay untouched.
        // The 6 is the length of "{port}".
        if (const std::size_t at = expected.find("{port}"); at != std::string::npos)
            expected.replace(at, 6, std::to_string(port));
        EXPECT_EQ(address, expected);

        const engine::TSocket client = ConnectTo(port);
        // ReceiveUntilClose reads to the end of the connection, so the request asks the server to
        // close it after the answer.
        SendAll(client, "GET /update/list HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::string answer = ReceiveUntilClose(client);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
        server.Signal(SIGTERM);
        EXPECT_EQ(server.Wait(), 0);
    }
}

TEST(UpdateServerProgramTest, ASecondServerOnTheSamePortExitsAndTheFirstKeepsServing)
{
    const TTempDir product;
    const std::vector<std::string> args = {"--dir", product.Path().string()};
    TChildProcess first(Program, args);
    // The address line is read only to get past it. Once the second line has come, the first
    // server holds its port, so the second server is sure to find it taken.
    first.ReadLine();
    const std::string listening = first.ReadLine();
    // Takes what follows the last space: "Listening on port 4711" gives "4711".
    const std::string port = listening.substr(listening.rfind(' ') + 1);
    ASSERT_FALSE(port.empty()) << listening;

    std::vector<std::string> again = args;
    again.insert(again.end(), {"--port", port});
    TChildProcess second(Program, again);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Errors(), "update-server: port " + port + " is in use\n");

    const engine::TSocket client = ConnectTo(std::atoi(port.c_str()));
    SendAll(client, "GET /update/list HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(ReceiveUntilClose(client).starts_with("HTTP/1.1 200"));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
}

TEST(UpdateServerProgramTest, WarnsAtTheStartAboutAProgramFileWithoutRunBits)
{
    const TTempDir product;
    WriteFile(product.Path() / "modules.xml", R"(<product name="Tardigo"/>)");
    WriteFile(product.Path() / "files" / "Tardigo", "program");
    TChildProcess server(Program, {"--dir", product.Path().string()});
    // Both start lines are awaited before the signal, so that SIGTERM meets a server that has
    // finished starting and can exit with 0.
    server.ReadLine();
    server.ReadLine();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.Errors(),
              "update-server: warning: \"files/Tardigo\" has no run bits: installed, it could not be started.\n");
}
