/*
 * Builds everything a complete update needs: a product folder for a local update server, an
 * application folder with old files, and a session that reports to a recording view. The
 * constructor lays out the files, starts the server, configures the session and attaches the view,
 * so that a test only adjusts details before it calls Search or RunWizard. Programs are not really
 * started; their paths are collected in Started. The members are public because the tests read
 * their results from them.
 */
#pragma once

#include "UpdateServer.h"
#include "UpdateTestSupport.h"
#include "update/UpdateSession.h"

#include <map>
#include <stdexcept>

namespace updatetest {

// A server, a session bound to a recording view, and the folders they use.
class TSearchRun {
public:
    using TFiles = std::map<std::string, std::string>;

    // Prepared fills the product folder while Server, the first member, is being initialised, so
    // the files exist before the server object does.
    TSearchRun(const TTempFolder& temp, updateserver::TUpdateServerConfig config,
               const TFiles& files = {{"Tardigo", "new program"}})
        : Server(Prepared(temp, std::move(config), files)), App(temp.Root / "app")
    {
        const fs::path app = temp.Root / "app";
        fs::create_directories(app);
        // The old contents differ from what the server offers, so a test can tell from a file's
        // text whether it was replaced.
        WriteFile(app / "Tardigo", "old program");
        WriteFile(app / "neovane.dou", Fixture("neovane.dou"));
        WriteFile(app / update::InstallerFileName, "old installer");
        // StartFailure is read at the moment of the call, so a test may set it after construction.
        // A failing start throws before anything is recorded, which leaves Started empty.
        Session.SetProgramStarter([this](const std::string& program) {
            if (!StartFailure.empty())
                throw std::runtime_error(StartFailure);
            Started.push_back(program);
            View.Calls.emplace_back("StartProgram");
        });
        Server.Start();
        Session.SetProductTitle("Tardigo");
        Session.Exchange().SetServerUrl(Server.ServerUrl());
        Session.Exchange().SetUpdateUser("NV_tardigo");
        Session.Exchange().SetProductId(30);
        Session.SetApplicationDir(app.string());
        Session.SetFileToStart((app / "Tardigo").string());
        Session.Exchange().SetLanguage("english");
        // The folder, its module list and the exchange values are all in place before the
        // preparation.
        Session.Prepare();
        Session.AttachView(View);
    }

    void Search() { Session.SearchUpdates(); }

    // The whole wizard: Next to search, Next to download, then Finish.
    void RunWizard()
    {
        // The clicks are made from the callback that Execute runs for the wizard.
        Session.Execute(View, [this] {
            View.ClickNext();
            View.ClickNext();
            View.ClickFinish();
        });
    }

    updateserver::TUpdateServer Server;
    TRecordingView View;
    update::TUpdateSession Session;
    fs::path App;
    std::vector<std::string> Started;
    std::string StartFailure;

private:
    // It is static because it runs before any member has been constructed. The config is taken by
    // value, so the caller's copy keeps its own settings.
    static updateserver::TUpdateServerConfig Prepared(const TTempFolder& temp, updateserver::TUpdateServerConfig config,
                                                      const TFiles& files)
    {
        const fs::path product = temp.Root / "product";
        WriteFile(product / "modules.xml", Fixture("modules.xml"));
        fs::create_directories(product / "files");
        for (const auto& [name, content] : files)
            WriteFile(product / "files" / name, content);
        config.ProductDir = product.string();
        // These tests compare the answers with their fixtures byte for byte.
        config.Verbatim = true;
        return config;
    }
};

} // namespace updatetest
