// An update server for Tardigo's update wizard: serves one product folder.
//
//   update-server --dir FOLDER [--port N] [--listen ADDRESS] [--address URL]
//                 [--user NAME] [--product N] [--rate BYTES_PER_SECOND]
//                 [--challenge TEXT] [--archive-name NAME] [--redirect]
//                 [--maintenance STEP] [--fail STEP] [--archive-cache MIB]
//
// FOLDER holds modules.xml (the module list) and files/ (the released files).
// Prints the address for the client, then "Listening on port N".
#include "UpdateServer.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int Usage()
{
    std::cerr << "usage: update-server --dir FOLDER [--port N] [--listen ADDRESS] [--address URL]\n"
                 "                     [--user NAME] [--product N] [--rate N] [--challenge TEXT]\n"
                 "                     [--archive-name NAME] [--redirect] [--maintenance STEP] [--fail STEP]\n"
                 "                     [--archive-cache MIB]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    updateserver::TUpdateServerConfig config;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        // A flag without its value and an unknown flag both print the usage.
        // NOLINTNEXTLINE(bugprone-branch-clone)
        if (option == "--redirect")
            config.Redirect = true;
        else if (!hasValue)
            return Usage(); // NOLINT(bugprone-branch-clone)
        else if (option == "--dir")
            config.ProductDir = argv[++i];
        else if (option == "--port")
            port = std::atoi(argv[++i]);
        else if (option == "--listen")
            config.ListenAddress = argv[++i];
        else if (option == "--address")
            config.PublicAddress = argv[++i];
        else if (option == "--rate")
            config.Rate = argv[++i];
        else if (option == "--user")
            config.User = argv[++i];
        else if (option == "--product")
            config.ProductId = std::atoi(argv[++i]);
        else if (option == "--challenge")
            config.Challenge = argv[++i];
        else if (option == "--archive-name")
            config.ArchiveStoredName = argv[++i];
        else if (option == "--maintenance")
            config.MaintenanceStep = std::atoi(argv[++i]);
        else if (option == "--fail")
            config.FailStep = std::atoi(argv[++i]);
        else if (option == "--archive-cache")
            config.ArchiveCacheBytes = std::strtoull(argv[++i], nullptr, 10) * 1024 * 1024;
        else
            return Usage();
    }
    if (config.ProductDir.empty())
        return Usage();
    config.ReportProblem = [](const std::string& text) { std::cerr << "update-server: " << text << std::endl; };

    // Wait for the end signal in this thread while the server runs in its own.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        updateserver::TUpdateServer server(config);
        server.Start(port);
        for (const std::string& warning : server.Warnings())
            std::cerr << "update-server: warning: " << warning << "\n";
        // The port goes out on a line of its own: with --port 0 (the default) or --address
        // the address above does not tell which port was picked.
        std::cout << server.ServerUrl() << "\nListening on port " << server.Port() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
    } catch (const std::exception& failure) {
        std::cerr << "update-server: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
