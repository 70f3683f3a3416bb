// The local update server as a maker runs it, against the real update
// session: what it offers depends on what the client has installed, its
// archive holds only what it offers, and each session has its own challenge.
#include "ReleaseCatalog.h"
#include "UpdateServer.h"
#include "UpdateTestSupport.h"
#include "update/Text.h"
#include "update/UpdateSession.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace updatetest;
using update::TFinishState;
using updateserver::TUpdateServer;
using updateserver::TUpdateServerConfig;

namespace {

const char* Catalog = R"(<?xml version="1.0" encoding="UTF-8"?>
<product name="Tardigo" version="1.0">
  <module id="1" version="1.0.10" state="Release" name="Tardigo">
    <change description="Faster relay start"/>
    <file name="Tardigo" path="" fmask="1"/>
    <file name="readme.txt" path="docs\" update="FALSE" fmask="1"/>
  </module>
  <module id="2" version="1.1" state="Release" name="Languages">
    <file name="german.txt" path="lang/de/" update="TRUE" fmask="1"/>
  </module>
  <module id="3" version="2.0" state="Beta" name="Presets">
    <file name="presets.xml" path="" fmask="1"/>
  </module>
</product>
)";

// Module 1 is older (by number, not by text), module 2 is the same release
// and module 3 is not installed at all.
const char* Installed = R"(<?xml version="1.0" encoding="UTF-8"?>
<product name="Tardigo" version="1.0">
  <module id="1" version="1.0.9" state="Release" name="Tardigo">
    <file name="Tardigo" path=""/>
  </module>
  <module id="2" version="1.1" state="Release" name="Languages">
    <file name="german.txt" path="lang/de/"/>
  </module>
</product>
)";

// A product folder on a running server and an installation beside it.
class UpdateServer : public ::testing::Test {
protected:
    void Start(const std::string& catalog = Catalog)
    {
        const fs::path product = Temp_.Root / "product";
        WriteFile(product / "modules.xml", catalog);
        for (const char* name :
             {"Tardigo", "docs/readme.txt", "lang/de/german.txt", "presets.xml", "private/notes.txt"})
            WriteFile(product / "files" / name, std::string("new ") + name);
        TUpdateServerConfig config;
        config.ProductDir = product.string();
        Server_ = std::make_unique<TUpdateServer>(config);
        Server_->Start();
        WriteFile(App_ / "Tardigo", "old program");
        WriteFile(App_ / "neovane.dou", Installed);
    }

    // A fresh session as the main window sets one up.
    std::unique_ptr<update::TUpdateSession> Session(TRecordingView& view, const std::string& user = "NV_tardigo",
                                                    int product = 30)
    {
        auto session = std::make_unique<update::TUpdateSession>();
        session->SetProductTitle("Tardigo");
        session->Exchange().SetServerUrl(Server_->ServerUrl());
        session->Exchange().SetUpdateUser(user);
        session->Exchange().SetProductId(product);
        session->SetApplicationDir(App_.string());
        session->SetFileToStart((App_ / "Tardigo").string());
        session->Exchange().SetLanguage("english");
        session->SetProgramStarter([](const std::string&) {});
        session->Prepare();
        session->AttachView(view);
        return session;
    }

    static std::map<int, bool> Updates(const TRecordingView& view)
    {
        std::map<int, bool> updates;
        for (const auto& row : view.Rows)
            updates[row.Id] = row.Update;
        return updates;
    }

    TTempFolder Temp_;
    fs::path App_ = Temp_.Root / "app";
    std::unique_ptr<TUpdateServer> Server_;
};

} // namespace

TEST_F(UpdateServer, OffersOnlyNewerModulesPacksOnlyTheirFilesAndNotAgainOnceInstalled)
{
    Start();
    TRecordingView view;
    auto session = Session(view);
    session->Execute(view, [&] {
        view.ClickNext();
        view.ClickNext();
        view.ClickFinish();
    });
    ASSERT_EQ(view.State, TFinishState::fsSuccess) << view.ErrorText;
    EXPECT_EQ(Updates(view), (std::map<int, bool>{{1, true}, {2, false}, {3, true}}));
    EXPECT_EQ(session->ExtractedFiles(), (update::TLines{"Tardigo", "docs/readme.txt", "presets.xml"}));

    // What the installer does once the files are copied.
    fs::rename(App_ / "neovane.dou.new", App_ / "neovane.dou");
    TRecordingView again;
    auto next = Session(again);
    next->SearchUpdates();
    EXPECT_EQ(again.State, TFinishState::fsNoUpdates) << again.ErrorText;
    EXPECT_EQ(Updates(again), (std::map<int, bool>{{1, false}, {2, false}, {3, false}}));
    EXPECT_EQ(again.Rows[0].InstalledVersion, "1.0.10");
}

TEST_F(UpdateServer, EachSessionHasItsOwnChallengeAndAWrongAnswerIsRefused)
{
    Start();
    // The first two requests of a search, by hand; gives the challenge and
    // the form address with the user token still in it.
    const auto begin = [this](update::TUpdateExchange& exchange) {
        const update::TLines addresses = update::SplitLines(exchange.GetText(Server_->ServerUrl()));
        return update::SplitLines(exchange.GetText(exchange.ReplacePlaceholders(addresses.at(0))));
    };
    const auto formAddress = [](update::TUpdateExchange& exchange, const update::TLines& info,
                                const std::string& digest) {
        std::string address = info.at(1);
        address.replace(address.find("<NV_tardigo>"), 12, digest);
        return exchange.ReplacePlaceholders(address);
    };
    TRecordingView firstView, secondView;
    auto first = Session(firstView);
    auto second = Session(secondView);
    const update::TLines firstInfo = begin(first->Exchange());
    const update::TLines secondInfo = begin(second->Exchange());
    ASSERT_NE(firstInfo.at(0), secondInfo.at(0));

    for (const std::string& wrong : {update::Md5Hex(secondInfo[0]), std::string(32, '0'), std::string()})
        EXPECT_THROW(first->Exchange().GetText(formAddress(first->Exchange(), firstInfo, wrong)), std::exception)
            << wrong;
    EXPECT_NO_THROW(first->Exchange().GetText(formAddress(first->Exchange(), firstInfo, update::Md5Hex(firstInfo[0]))));

    // Nor can a session that never answered skip to the post.
    httplib::Client raw("127.0.0.1", Server_->Port());
    const auto list = raw.Get("/update/list");
    ASSERT_TRUE(list);
    const std::string cookie = list->get_header_value("Set-Cookie");
    const auto post = raw.Post("/update/post", {{"Cookie", cookie.substr(0, cookie.find(';'))}}, "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403);
}

TEST_F(UpdateServer, AnUnknownUserOrProductIsToldSo)
{
    Start();
    for (const auto& [user, product] : {std::pair<std::string, int>{"NV_other", 30}, {"NV_tardigo", 31}}) {
        TRecordingView view;
        auto session = Session(view, user, product);
        session->SearchUpdates();
        EXPECT_EQ(view.State, TFinishState::fsError);
        EXPECT_EQ(view.ErrorText, "Updateserver not found or access denied!\r\nUser:  '" + user + "'; ProductID: '" +
                                      std::to_string(product) + "'\r\nUnknown user or product.\r\n");
    }
}

TEST_F(UpdateServer, AModuleListNamingFilesItCannotServeFailsTheSearch)
{
    for (const char* file : {R"(name="passwd" path="../../etc/")", R"(name="missing.txt" path="")"}) {
        Start(std::string(R"(<product><module id="9" version="1"><file )") + file + "/></module></product>");
        TRecordingView view;
        auto session = Session(view);
        session->SearchUpdates();
        EXPECT_EQ(view.State, TFinishState::fsError) << file;
        EXPECT_NE(view.ErrorText.find("500"), std::string::npos) << view.ErrorText;
    }
}

TEST(ReleaseCatalog, ComparesReleasesByTheirNumbers)
{
    const struct {
        const char* A;
        const char* B;
        int Order;
    } cases[] = {
        {"1.0.10", "1.0.9", 1}, {"1.1", "1.1.0", 0},          {"1.0.2.11", "1.0.3.0", -1},
        {"2", "10", -1},        {"1.0-beta", "1.0-alpha", 1}, {"1.0", "", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updateserver::CompareReleases(c.A, c.B), c.Order) << c.A << " " << c.B;
        EXPECT_EQ(updateserver::CompareReleases(c.B, c.A), -c.Order) << c.B << " " << c.A;
    }
}
