// The local update server as a maker runs it, against the real update
// session: what it offers depends on what the client has installed, its
// archive holds only what it offers, and each session has its own challenge.
#include "ArchiveCache.h"
#include "ReleaseCatalog.h"
#include "UpdateServer.h"
#include "UpdateTestSupport.h"
#include "support/Loopback.h"
#include "update/Text.h"
#include "update/UpdateSession.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace updatetest;
using update::TFinishState;
using updateserver::TUpdateServer;
using updateserver::TUpdateServerConfig;

namespace {

// The readme entry is marked update="FALSE" and has a backslash in its path, yet the first test
// expects it to arrive as docs/readme.txt: neither keeps a file of an offered module out of the
// archive.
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
        WriteProduct(catalog);
        StartServer();
    }

    // Writes only the product folder, so a test can change files or links before StartServer looks
    // at them. The file private/notes.txt is named in no catalog here, so it should never be
    // offered. The program gets a run bit because the server warns about one without.
    void WriteProduct(const std::string& catalog)
    {
        WriteFile(Product_ / "modules.xml", catalog);
        for (const char* name :
             {"Tardigo", "docs/readme.txt", "lang/de/german.txt", "presets.xml", "private/notes.txt"})
            WriteFile(Product_ / "files" / name, std::string("new ") + name);
        fs::permissions(Product_ / "files" / "Tardigo", fs::perms::owner_exec, fs::perm_options::add);
    }

    void StartServer(std::size_t cacheBytes = std::size_t{1} << 20, updateserver::THeadLimits limits = {})
    {
        TUpdateServerConfig config;
        config.ProductDir = Product_.string();
        config.Limits = limits;
        config.ArchiveCacheBytes = cacheBytes;
        config.ReportProblem = [this](const std::string& text) {
            const std::lock_guard<std::mutex> guard(ProblemLock_);
            Problems_.push_back(text);
        };
        Server_ = std::make_unique<TUpdateServer>(config);
        Server_->Start();
        WriteFile(App_ / "Tardigo", "old program");
        WriteFile(App_ / "neovane.dou", Installed);
    }

    // A fresh session as the main window sets one up.
    std::unique_ptr<update::TUpdateSession> Session(TRecordingView& view, const std::string& user = "NV_tardigo",
                                                    int product = 30)
    {
        // Needs a started server, because the address is taken from Server_. The session keeps
        // using the view after this returns, so the view has to outlive it; the tests declare the
        // view first for that reason.
        auto session = std::make_unique<update::TUpdateSession>();
        session->SetProductTitle("Tardigo");
        session->Exchange().SetServerUrl(Server_->ServerUrl());
        session->Exchange().SetUpdateUser(user);
        session->Exchange().SetProductId(product);
        session->SetApplicationDir(App_.string());
        session->SetFileToStart((App_ / "Tardigo").string());
        session->Exchange().SetLanguage("english");
        // The starter does nothing, so finishing an update launches no process through it.
        session->SetProgramStarter([](const std::string&) {});
        session->Prepare();
        session->AttachView(view);
        return session;
    }

    // Keyed by module id, so the comparison does not depend on the order of the rows. If an id
    // came twice, the last row would win.
    static std::map<int, bool> Updates(const TRecordingView& view)
    {
        std::map<int, bool> updates;
        for (const auto& row : view.Rows)
            updates[row.Id] = row.Update;
        return updates;
    }

    // Steps 1 to 4 by hand as a client reporting `version` and posting
    // `installed`: the post's status and answer, and the session's cookie.
    struct TPosted {
        // Stays 0 when a request got no answer at all, which no test takes for a valid result.
        int Status = 0;
        std::string Body, Cookie;
    };
    // Each call begins without a cookie and so opens a session of its own. The four requests must
    // keep this order, since the server refuses a post from a session that has not answered its
    // challenge.
    TPosted Post(const std::string& version, const std::string& installed) const
    {
        httplib::Client client("127.0.0.1", Server_->Port());
        const auto list = client.Get("/update/list");
        if (!list)
            return {};
        // Keeps only the name=value pair before the first semicolon, as a Cookie header carries no
        // attributes. Without a semicolon, find gives npos and the whole value is kept.
        const std::string cookie =
            list->get_header_value("Set-Cookie").substr(0, list->get_header_value("Set-Cookie").find(';'));
        const httplib::Headers headers = {{"Cookie", cookie}};
        const auto info = client.Get("/update/info?user=NV_tardigo&product=30", headers);
        if (!info)
            return {};
        // The challenge is the first line of the info answer, without its CR. The result is not
        // looked at here: a refused digest shows up as the status of the post that follows.
        client.Get("/update/form?digest=" + update::Md5Hex(info->body.substr(0, info->body.find('\r'))), headers);
        const auto post = client.Post(
            "/update/post", headers,
            httplib::MultipartFormDataItems{{"version", version, "", ""}, {"modfile", installed, "neovane.dou", ""}});
        return post ? TPosted{post->status, post->body, cookie} : TPosted{};
    }

    std::vector<std::string> Problems()
    {
        const std::lock_guard<std::mutex> guard(ProblemLock_);
        return Problems_;
    }

    // Has to stay ahead of App_ and Product_, whose initial values are built from its Root.
    TTempFolder Temp_;
    fs::path App_ = Temp_.Root / "app";
    fs::path Product_ = Temp_.Root / "product";
    std::unique_ptr<TUpdateServer> Server_;
    std::mutex ProblemLock_;
    std::vector<std::string> Problems_;
};

} // namespace

TEST_F(UpdateServer, OffersOnlyNewerModulesPacksOnlyTheirFilesAndNotAgainOnceInstalled)
{
    Start();
    TRecordingView view;
    auto session = Session(view);
    // The clicks stand for the user: two steps forward through the pages, then the finish.
    session->Execute(view, [&] {
        view.ClickNext();
        view.ClickNext();
        view.ClickFinish();
    });
    ASSERT_EQ(view.State, TFinishState::fsSuccess) << view.ErrorText;
    EXPECT_EQ(Updates(view), (std::map<int, bool>{{1, true}, {2, false}, {3, true}}));
    // The file german.txt is missing here because module 2 is installed in the same release, 1.1.
    // Modules 1 and 3 bring all their files, in catalog order.
    EXPECT_EQ(session->ExtractedFiles(), (update::TLines{"Tardigo", "docs/readme.txt", "presets.xml"}));

    // What the installer does once the files are copied.
    fs::rename(App_ / "neovane.dou.new", App_ / "neovane.dou");
    TRecordingView again;
    auto next = Session(again);
    next->SearchUpdates();
    EXPECT_EQ(again.State, TFinishState::fsNoUpdates) << again.ErrorText;
    EXPECT_EQ(Updates(again), (std::map<int, bool>{{1, false}, {2, false}, {3, false}}));
    // Shows that the list renamed above carries the new release, not the 1.0.9 the installation
    // began with.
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
        // The token "<NV_tardigo>" is 12 characters long, 10 for the name and 2 for the brackets.
        // If it were absent, find would give npos and replace would throw, so the test cannot pass
        // by accident.
        address.replace(address.find("<NV_tardigo>"), 12, digest);
        return exchange.ReplacePlaceholders(address);
    };
    TRecordingView firstView, secondView;
    auto first = Session(firstView);
    auto second = Session(secondView);
    const update::TLines firstInfo = begin(first->Exchange());
    const update::TLines secondInfo = begin(second->Exchange());
    ASSERT_NE(firstInfo.at(0), secondInfo.at(0));

    // The first wrong digest is the right answer to the other session's challenge, which proves
    // that challenges are not interchangeable. The others are well formed but wrong, and empty.
    for (const std::string& wrong : {update::Md5Hex(secondInfo[0]), std::string(32, '0'), std::string()})
        EXPECT_THROW(first->Exchange().GetText(formAddress(first->Exchange(), firstInfo, wrong)), std::exception)
            << wrong;
    // Comes after three refusals on purpose: wrong answers must not use up the challenge.
    EXPECT_NO_THROW(first->Exchange().GetText(formAddress(first->Exchange(), firstInfo, update::Md5Hex(firstInfo[0]))));

    // Nor can a session that never answered skip to the post.
    httplib::Client raw("127.0.0.1", Server_->Port());
    const auto list = raw.Get("/update/list");
    ASSERT_TRUE(list);
    const std::string cookie = list->get_header_value("Set-Cookie");
    // The cookie belongs to a real session that has only fetched the list, so the 403 is due to
    // the skipped answer and not to a missing session.
    const auto post = raw.Post("/update/post", {{"Cookie", cookie.substr(0, cookie.find(';'))}}, "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403);
}

TEST_F(UpdateServer, AnUnknownUserOrProductIsToldSo)
{
    Start();
    // Each pair has one wrong half: an unknown user with the known product, then the known user
    // with product 31. Both get the same text, which does not tell which half was wrong.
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
    // One path climbs out of the release folder, the other names a file that is not there. The
    // server starts with either list, and the fault comes out only when a client searches.
    for (const char* file : {R"(name="passwd" path="../../etc/")", R"(name="missing.txt" path="")"}) {
        Start(std::string(R"(<product><module id="9" version="1"><file )") + file + "/></module></product>");
        TRecordingView view;
        auto session = Session(view);
        session->SearchUpdates();
        EXPECT_EQ(view.State, TFinishState::fsError) << file;
        EXPECT_NE(view.ErrorText.find("500"), std::string::npos) << view.ErrorText;
    }
}

TEST(ReleaseCatalog, ComparesReleasesByTheirNumbersAndRefusesAnythingElse)
{
    // Parts are compared as numbers, so 2 is below 10 and 007 equals 7. A missing part counts as
    // zero, which makes 1.1 equal to 1.1.0.
    const struct {
        const char* A;
        const char* B;
        int Order;
    } cases[] = {
        {"1.0.10", "1.0.9", 1}, {"1.1", "1.1.0", 0}, {"1.0.2.11", "1.0.3.0", -1}, {"2", "10", -1}, {"007.1", "7.1", 0},
    };
    // Both directions are checked, since swapping the arguments must flip the sign and leave 0 as
    // it is.
    for (const auto& c : cases) {
        EXPECT_EQ(updateserver::CompareReleases(c.A, c.B), c.Order) << c.A << " " << c.B;
        EXPECT_EQ(updateserver::CompareReleases(c.B, c.A), -c.Order) << c.B << " " << c.A;
    }
    // The last entry has digits only but is larger than a 64-bit integer can hold. It must be
    // refused rather than wrap round to some valid number.
    for (const char* wrong :
         {"1.x", "1.0-rc1", "", "1..0", "1.", ".1", "+1", "-1", " 1", "1 ", "1.0a", "99999999999999999999999"}) {
        EXPECT_FALSE(updateserver::IsRelease(wrong)) << wrong;
        EXPECT_THROW(updateserver::CompareReleases(wrong, "1.0"), std::invalid_argument) << wrong;
    }
}

TEST_F(UpdateServer, WithoutAnInstalledListOnlyReleasesNewerThanTheReportedVersionAreOffered)
{
    Start(R"(<product name="Tardigo">
  <module id="1" version="0.9"><file name="Tardigo" path=""/></module>
  <module id="2" version="1.2"><file name="presets.xml" path=""/></module>
  <module id="3" version="1.2.1"><file name="german.txt" path="lang/de/"/></module>
</product>)");
    // An unreadable list is treated like an empty one. The client reports 1.2, so 0.9 and 1.2 are
    // held back and only 1.2.1 is offered. Modules held back are still listed, with
    // update="FALSE".
    for (const char* installed : {"", "not a list"}) {
        const TPosted posted = Post("1.2", installed);
        ASSERT_EQ(posted.Status, 200) << posted.Body;
        EXPECT_NE(posted.Body.find(R"(<file name="Tardigo" path="" update="FALSE")"), std::string::npos) << posted.Body;
        EXPECT_NE(posted.Body.find(R"(<file name="presets.xml" path="" update="FALSE")"), std::string::npos);
        EXPECT_NE(posted.Body.find(R"(<file name="german.txt" path="lang/de/" update="TRUE")"), std::string::npos);
    }
    EXPECT_EQ(Post("1.x", "").Status, 500);
}

TEST_F(UpdateServer, AReleaseThatIsNoDottedNumberIsAnErrorNamingTheModule)
{
    // The first two cases have the bad release in the catalog, the third in the client's list. The
    // module's name is posted in none of them, so "Presets" in the error comes from the catalog.
    const struct {
        const char* Release;
        const char* Installed;
    } cases[] = {{"1.0-rc1", "1.0"}, {"1.x", "1.0"}, {"1.1", "1.0-beta"}};
    for (const auto& c : cases) {
        WriteProduct(std::string(R"(<product name="Tardigo"><module id="7" name="Presets" version=")") + c.Release +
                     R"("><file name="presets.xml" path=""/></module></product>)");
        StartServer();
        const TPosted posted =
            Post("1.0", std::string(R"(<product><module id="7" version=")") + c.Installed + R"("/></product>)");
        EXPECT_EQ(posted.Status, 500) << c.Release;
        EXPECT_NE(posted.Body.find("Module 7 (\"Presets\")"), std::string::npos) << posted.Body;
    }
}

TEST_F(UpdateServer, ErrorTextsNameFilesRelativeToTheProductFolder)
{
    Start(R"(<product><module id="1" version="2"><file name="gone.txt" path="docs/"/></module></product>)");
    EXPECT_NE(Post("1.0", "").Body.find(R"(The release folder has no file "docs/gone.txt".)"), std::string::npos);
    // Removed while the server runs: the next post already fails, so the catalog is read after the
    // start as well.
    fs::remove(Product_ / "modules.xml");
    const TPosted posted = Post("1.0", "");
    EXPECT_EQ(posted.Status, 500);
    EXPECT_EQ(posted.Body, R"(Cannot read "modules.xml".)");
    for (const std::string& problem : Problems())
        EXPECT_EQ(problem.find(Temp_.Root.string()), std::string::npos) << problem;
}

TEST_F(UpdateServer, LinksThatLeadOutsideTheReleaseFolderAreRefusedAtTheStartAndWhenServing)
{
    WriteProduct(Catalog);
    WriteFile(Temp_.Root / "secret.txt", "secret");
    fs::create_directories(Temp_.Root / "elsewhere");
    // Resolved from files/docs, the target is files/presets.xml, which is still inside the folder.
    fs::create_symlink("../presets.xml", Product_ / "files" / "docs" / "inside.txt");
    StartServer(); // a link within the folder is fine
    Server_->Stop();
    // A file link, a folder link and a relative link. From files/docs the last one climbs through
    // files and the product folder up to the root, where secret.txt lies.
    for (const auto& [link, target] : {std::pair<std::string, fs::path>{"presets2.xml", Temp_.Root / "secret.txt"},
                                       {"lang/fr", Temp_.Root / "elsewhere"},
                                       {"docs/up.txt", "../../../secret.txt"}}) {
        fs::create_symlink(target, Product_ / "files" / link);
        try {
            StartServer();
            ADD_FAILURE() << link << " was accepted";
        } catch (const std::runtime_error& refused) {
            EXPECT_EQ(std::string(refused.what()), "\"files/" + link + "\" is a link that leads outside files/.");
        }
        // Taken away again so that the next round, and the start after the loop, meet no link but
        // the permitted one.
        fs::remove(Product_ / "files" / link);
    }

    // Made while the server runs: the archive refuses it too.
    StartServer();
    const TPosted posted = Post("1.0", "");
    ASSERT_EQ(posted.Status, 200) << posted.Body;
    // The swap comes after the post, so the session has already been offered presets.xml (2.0 is
    // newer than 1.0) and only the packing can notice the link.
    fs::remove(Product_ / "files" / "presets.xml");
    fs::create_symlink(Temp_.Root / "secret.txt", Product_ / "files" / "presets.xml");
    httplib::Client client("127.0.0.1", Server_->Port());
    const auto download = client.Get("/update/download/update.tar.gz", {{"Cookie", posted.Cookie}});
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 500);
    EXPECT_EQ(download->body, R"("files/presets.xml" leads outside files/.)");
}

TEST_F(UpdateServer, WarnsAboutAProgramFileWithoutRunBits)
{
    WriteProduct(Catalog);
    // The literal is split because E is a hex digit: written together, \x7fE would be read as one
    // escape. The length of 6 counts 1 + 3 + 2 bytes.
    WriteFile(Product_ / "files" / "tools" / "helper", std::string("\x7f"
                                                                   "ELF\x02\x01",
                                                                   6));
    WriteFile(Product_ / "files" / "tools" / "run.sh", "#!/bin/sh\n");
    // WriteProduct gave the program a run bit for its owner. All three are removed so that none is
    // left.
    fs::permissions(Product_ / "files" / "Tardigo",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::remove);
    StartServer();
    EXPECT_EQ(Server_->Warnings(), (std::vector<std::string>{
                                       R"("files/Tardigo" has no run bits: installed, it could not be started.)",
                                       R"("files/tools/helper" has no run bits: installed, it could not be started.)",
                                       R"("files/tools/run.sh" has no run bits: installed, it could not be started.)"}))
        << "readme.txt and the other data files need none";
    Server_->Stop();
    // The owner's run bit alone is enough to silence the warning.
    for (const char* name : {"Tardigo", "tools/helper", "tools/run.sh"})
        fs::permissions(Product_ / "files" / name, fs::perms::owner_exec, fs::perm_options::add);
    StartServer();
    EXPECT_TRUE(Server_->Warnings().empty());
}

TEST_F(UpdateServer, PostsAboveOneMebibyteAreRefusedWithoutBeingReadWhole)
{
    Start();
    // Declared: answered before the body comes. A server that waited for
    // it would not answer within the client's wait.
    {
        const engine::TSocket client = testsupport::ConnectTo(Server_->Port());
        // If the server waited for the body, the read would end after 2 seconds without the
        // expected status line.
        timeval timeout{2, 0};
        ::setsockopt(client.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Declares 300 MiB (300 * 1048576 = 314572800) but sends only 1000 bytes, so an answer can
        // rest on nothing but the declared length.
        testsupport::SendAll(client, "POST /update/post HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                                     "Content-Length: 314572800\r\n\r\n" +
                                         std::string(1000, 'x'));
        const std::string answer = testsupport::ReceiveUntilClose(client);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
    }
    // Chunked, with no length declared: refused once past the limit.
    for (const char* path : {"/update/post", "/update/list"}) {
        // The GET shows that the limit also holds for a request that needs no body.
        const engine::TSocket client = testsupport::ConnectTo(Server_->Port());
        timeval timeout{5, 0};
        ::setsockopt(client.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(client.Fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::string request = std::string(std::string_view(path) == "/update/post" ? "POST " : "GET ") + path +
                              " HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                              "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // The chunk size is hexadecimal: 10000 means 65536 bytes. Sixteen chunks make exactly 1
        // MiB, which is not yet above the limit, so 17 are sent, 1114112 bytes in all.
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        for (int i = 0; i < 17; ++i)
            request += chunk;
        try {
            testsupport::SendAll(client, request + "0\r\n\r\n");
        } catch (const std::exception&) {
            // the server may close before everything is sent
        }
        const std::string answer = testsupport::ReceiveUntilClose(client);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << path << ": " << answer.substr(0, 100);
    }
    // A post within the limit still goes through.
    EXPECT_EQ(Post("1.0", std::string(512 * 1024, ' ') + Installed).Status, 200);
}

// Clients that send their request head a byte at a time, more of them than
// there are workers, hold no worker: the others are served beside them, and
// the slow ones are answered 408 once their time is up. A head without end is
// cut off at its limit instead of being read whole.
TEST_F(UpdateServer, SlowOrEndlessHeadsHoldNoWorkerAndAreCutOff)
{
    WriteProduct(Catalog);
    updateserver::THeadLimits limits;
    limits.HeadTime = std::chrono::seconds(2);
    limits.Workers = 2;
    StartServer(std::size_t{1} << 20, limits);
    const timeval patience{30, 0};

    std::vector<engine::TSocket> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(testsupport::ConnectTo(Server_->Port()));
        ::setsockopt(slow.back().Fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        testsupport::SendAll(slow.back(), "GET /update/list HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    }
    std::promise<void> served;
    std::thread trickle([&slow, done = served.get_future()] {
        while (done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
            for (const engine::TSocket& socket : slow)
                (void)!::send(socket.Fd(), "a", 1, MSG_NOSIGNAL);
    });
    for (int i = 0; i < 10; ++i) {
        httplib::Client client("127.0.0.1", Server_->Port());
        client.set_read_timeout(std::chrono::seconds(30));
        const httplib::Result result = client.Get("/update/list");
        ASSERT_TRUE(result) << "request " << i;
        EXPECT_EQ(result->status, 200) << "request " << i;
    }
    served.set_value();
    trickle.join();
    for (const engine::TSocket& socket : slow) {
        const std::string answer = testsupport::ReceiveUntilClose(socket);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
    }

    // One byte past the limit: answered 431 once that much has come.
    {
        const engine::TSocket client = testsupport::ConnectTo(Server_->Port());
        ::setsockopt(client.Fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::string head = "GET /update/list HTTP/1.1\r\n";
        while (head.size() <= limits.MaxHead)
            head += "X-Fill: " + std::string(1000, 'x') + "\r\n";
        testsupport::SendAll(client, head.substr(0, limits.MaxHead + 1));
        const std::string answer = testsupport::ReceiveUntilClose(client);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer;
    }
    // Header lines without end: the server stops taking them long before 100 MB.
    {
        const engine::TSocket client = testsupport::ConnectTo(Server_->Port());
        ::setsockopt(client.Fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const std::string lines = [] {
            std::string text;
            while (text.size() < 64 * 1024)
                text += "X-Fill: " + std::string(1000, 'x') + "\r\n";
            return text;
        }();
        (void)!::send(client.Fd(), "GET /update/list HTTP/1.1\r\n", 27, MSG_NOSIGNAL);
        std::size_t sent = 0;
        while (sent < std::size_t{100} << 20) {
            const ssize_t put = ::send(client.Fd(), lines.data(), lines.size(), MSG_NOSIGNAL);
            if (put <= 0)
                break;
            sent += static_cast<std::size_t>(put);
        }
        EXPECT_LT(sent, std::size_t{100} << 20);
    }
    // Still serving.
    httplib::Client client("127.0.0.1", Server_->Port());
    const httplib::Result result = client.Get("/update/list");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

TEST_F(UpdateServer, EachReleaseIsPackedOnceForManyDownloadsAndAgainWhenItsFilesChange)
{
    Start();
    std::vector<TPosted> sessions;
    // All eight report the same installed list and are therefore offered the same modules, 1 and
    // 3.
    for (int i = 0; i < 8; ++i)
        sessions.push_back(Post("1.0", Installed));
    // Gives an empty string for a lost connection as well as for any status but 200, so callers
    // check for that before comparing archives.
    const auto download = [this](const TPosted& session) {
        httplib::Client client("127.0.0.1", Server_->Port());
        const auto answer = client.Get("/update/download/update.tar.gz", {{"Cookie", session.Cookie}});
        return answer && answer->status == 200 ? answer->body : std::string();
    };
    std::vector<std::future<std::string>> downloads;
    // The async policy gives each download its own thread, so requests can arrive while the
    // archive is still being built. They have to share that one build.
    for (const TPosted& session : sessions)
        downloads.push_back(std::async(std::launch::async, download, session));
    std::string first;
    for (auto& archive : downloads) {
        const std::string bytes = archive.get();
        ASSERT_FALSE(bytes.empty());
        if (first.empty())
            first = bytes;
        EXPECT_EQ(bytes, first);
    }
    EXPECT_EQ(Server_->ArchiveBuilds(), 1U);

    // Another set of modules is another archive; the same set again is not.
    EXPECT_NE(download(Post("1.0", "")), first);
    // With no installed list, all three modules are newer than 1.0, so german.txt joins the
    // archive and a second build is needed.
    EXPECT_EQ(Server_->ArchiveBuilds(), 2U);
    EXPECT_EQ(download(Post("1.0", Installed)), first);
    // The count stays at 2 because the first archive was still cached beside the second.
    EXPECT_EQ(Server_->ArchiveBuilds(), 2U);

    // A file replaced under the same release is packed anew.
    WriteFile(Product_ / "files" / "presets.xml", "newer presets");
    // The new text has 13 bytes where the old one had 15, so the file differs in size as well as
    // in content.
    EXPECT_NE(download(Post("1.0", Installed)), first);
    EXPECT_EQ(Server_->ArchiveBuilds(), 3U);
}

TEST(ArchiveCache, KeepsAtMostItsCapacityGivingUpTheLeastRecentlyServed)
{
    updateserver::TArchiveCache cache(100);
    int built = 0;
    const auto get = [&](const std::string& key, std::size_t size) {
        // The builder runs only when the key is not cached, so the counter tells hits from misses.
        // Get returns a pointer, and the bytes are copied out of it.
        return *cache.Get(key, [&] {
            ++built;
            return std::string(size, key[0]);
        });
    };
    EXPECT_EQ(get("a", 40), std::string(40, 'a'));
    get("b", 40);
    get("a", 40); // now the most recent
    get("c", 40); // gives up b
    // Three keys were built and the second call for a was a hit. With c the sum would be 120,
    // above 100, so b goes and 80 bytes remain.
    EXPECT_EQ(built, 3);
    EXPECT_EQ(cache.Bytes(), 80U);
    get("a", 40);
    EXPECT_EQ(built, 3);
    get("b", 40);
    // Now b is built again, and c makes room for it because a was served later.
    EXPECT_EQ(built, 4);
    // Too large to keep: served, but nothing else is given up for it.
    EXPECT_EQ(get("z", 500).size(), 500U);
    // Still a and b at 40 bytes each: 500 bytes can never fit into 100, so throwing out others
    // would gain nothing.
    EXPECT_EQ(cache.Bytes(), 80U);

    // A failed build reaches its caller and is tried again next time.
    EXPECT_THROW(cache.Get("f", []() -> std::string { throw std::runtime_error("disk gone"); }), std::runtime_error);
    // The failure left no entry behind, so this call runs its own builder and gets the bytes.
    EXPECT_EQ(get("f", 10), std::string(10, 'f'));
}
