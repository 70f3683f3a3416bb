// A local update server: serves one product folder to Tardigo's update wizard.
//
//   update-server --dir FOLDER [--port N] [--rate BYTES_PER_SECOND] [--user NAME]
//                 [--challenge TEXT] [--archive-name NAME] [--redirect]
//                 [--maintenance STEP] [--fail STEP]
//
// FOLDER holds modules.xml (the module list) and files/ (the update's files).
#include "UpdateServer.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int Usage()
{
    std::cerr << "usage: update-server --dir FOLDER [--port N] [--rate N] [--user NAME] [--challenge TEXT]\n"
                 "                     [--archive-name NAME] [--redirect] [--maintenance STEP] [--fail STEP]\n";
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
        if (option == "--redirect")
            config.Redirect = true;
        else if (!hasValue)
            return Usage();
        else if (option == "--dir")
            config.ProductDir = argv[++i];
        else if (option == "--port")
            port = std::atoi(argv[++i]);
        else if (option == "--rate")
            config.Rate = argv[++i];
        else if (option == "--user")
            config.User = argv[++i];
        else if (option == "--challenge")
            config.Challenge = argv[++i];
        else if (option == "--archive-name")
            config.ArchiveStoredName = argv[++i];
        else if (option == "--maintenance")
            config.MaintenanceStep = std::atoi(argv[++i]);
        else if (option == "--fail")
            config.FailStep = std::atoi(argv[++i]);
        else
            return Usage();
    }
    if (config.ProductDir.empty())
        return Usage();

    // Wait for the end signal in this thread while the server runs in its own.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        updateserver::TUpdateServer server(config);
        server.Start(port);
        std::cout << server.ServerUrl() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
    } catch (const std::exception& failure) {
        std::cerr << "update-server: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
