#include "SessionRun.h"
#include "support/Wait.h"
#include "update/UpdateExchange.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>

using namespace updatetest;
using update::TFinishState;
using updateserver::TUpdateServer;
using updateserver::TUpdateServerConfig;

namespace {

// The complete message is this head followed by the whole answer as received, so a test appends
// its answer text. It holds the default user and product, so a test that changes the user can only
// compare the beginning.
const std::string NotFoundHead = "Updateserver not found or access denied!\r\nUser:  'NV_tardigo'; ProductID: '30'\r\n";
const std::string Maintenance = "Maintenance work on updateserver, please try again later.";

} // namespace

TEST(Exchange, SearchFillsTheSessionFromTheFourAnswers)
{
    TTempFolder temp;
    TSearchRun run(temp, {});
    run.Search();
    EXPECT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
    EXPECT_EQ(run.Session.Exchange().DownloadUrl(), run.Server.BaseAddress() + "/update/download/update.tar.gz");
    EXPECT_EQ(run.Session.Exchange().AnswerList(), update::SplitLines(Fixture("modules.xml")));
    // Comparing the whole vector fixes order and number of the reports: a skipped or repeated
    // percentage fails as well.
    EXPECT_EQ(run.View.SearchProgress, (std::vector<int>{0, 10, 25, 50, 75, 90, 100}));
    EXPECT_TRUE(run.View.Tracking);
    EXPECT_FALSE(run.View.SearchActivity);
    EXPECT_EQ(run.Session.ModuleList().Modules().size(), 2u);
    EXPECT_TRUE(run.Session.ModuleList().UpdatesFound());
    // Placeholders of the first answer are filled before it is requested.
    const auto paths = run.Server.Log().Paths;
    // Stops the test before paths[1] would read past the end of a shorter log.
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[1], "/update/info?user=NV_tardigo&product=30&version=1.0&lang=english");
}

TEST(Exchange, FailuresEndTheSearchWithTheirMessage)
{
    // Each case replaces one answer and leaves the others at their defaults. The number of lines
    // decides first: one line is too few for answers 1 to 3, while two lines suffice even with a
    // bare line feed and no final break. The address in answer 2 must start its line, so one
    // leading blank is enough to refuse it, but capitals in the scheme are accepted. The user's
    // name in angle brackets also works in another case.
    const struct {
        const char* Name;
        int Step;
        std::string Answer;
        std::string Message; // empty: the search succeeds
    } cases[] = {
        {"answer 1 of one line", 1, "{base}/update/info\r\n", "Received URL's not valid!"},
        {"answer 1 of exactly two lines", 1, "{base}/update/info\n{base}/x", ""},
        {"answer 2 of one line", 2, "just a challenge\r\n", NotFoundHead + "just a challenge\r\n"},
        {"answer 2 line 2 after a blank", 2, "c\r\n {base}/update/form?digest=<NV_tardigo>\r\n",
         NotFoundHead + "c\r\n {base}/update/form?digest=<NV_tardigo>\r\n"},
        {"answer 2 line 2 in capitals", 2, "c\r\nHTTP://127.0.0.1:{port}/update/form?digest=<NV_tardigo>\r\n", ""},
        {"answer 3 of one line", 3, "{base}/update/post\r\n", "Received data not valid!"},
        {"answer 4 empty", 4, "", "Received update informations not valid!"},
        {"answer 4 without an address", 4, "ftp://x/a.tar.gz\r\n<p/>\r\n", "Received update informations not valid!"},
        {"answer 4 without a module list", 4, "{base}/update/download/update.tar.gz\r\n",
         "New download informations not received."},
        {"answer 4 whose list is no XML", 4, "{base}/a.tar.gz\r\n<p><module>\r\n", "The module list is no valid XML"},
        {"answer 1 names a local file", 1, "file:///etc/hostname\r\nunused\r\n",
         "Only http and https addresses are allowed, not \"file\"."},
        {"answer 3 posts over another protocol", 3, "gopher://127.0.0.1:{port}/update/post\r\n0\r\n",
         "Only http and https addresses are allowed, not \"gopher\"."},
        {"capital U is no maintenance", 2, "Under construction\r\n{base}/update/form?digest=<NV_tardigo>\r\n", ""},
        {"text before is no maintenance", 2, "x under construction\r\n{base}/update/form?digest=<nv_TARDIGO>\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder temp;
        TUpdateServerConfig config;
        config.Answers[c.Step] = c.Answer;
        TSearchRun run(temp, config);
        // The expected texts quote the server's own address.
        std::string message = c.Message;
        // Replaces every occurrence; 6 is the length of the mark. The loop ends because the
        // inserted address does not contain the mark itself. The port mark is not replaced here,
        // so an expected message must not use it.
        for (auto at = message.find("{base}"); at != std::string::npos; at = message.find("{base}"))
            message.replace(at, 6, run.Server.BaseAddress());
        run.Search();
        // An empty message stands for success, so the checks for a failed search are skipped.
        if (message.empty()) {
            EXPECT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
            continue;
        }
        EXPECT_EQ(run.View.State, TFinishState::fsError);
        EXPECT_EQ(run.View.Page, TRecordingView::TPage::Finished);
        // Only the beginning is compared for the list that is no XML, because further text may
        // follow it. The other messages must match completely.
        if (c.Step == 4 && c.Message.starts_with("The module list"))
            EXPECT_TRUE(run.View.ErrorText.starts_with(message)) << run.View.ErrorText;
        else
            EXPECT_EQ(run.View.ErrorText, message);
    }
}

TEST(Exchange, AnyAnswerUnderConstructionMeansMaintenance)
{
    // Covers each of the four answers in a run of its own, since the first failure ends a search
    // and would hide the later steps.
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        TTempFolder temp;
        TUpdateServerConfig config;
        config.MaintenanceStep = step;
        TSearchRun run(temp, config);
        run.Search();
        EXPECT_EQ(run.View.State, TFinishState::fsError);
        EXPECT_EQ(run.View.ErrorText, Maintenance);
    }
}

TEST(Exchange, HttpFailuresNameTheirCause)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    config.FailStep = 3;
    TSearchRun run(temp, config);
    run.Search();
    EXPECT_EQ(run.View.State, TFinishState::fsError);
    // The status line itself is the message, without any text around it.
    EXPECT_EQ(run.View.ErrorText, "HTTP/1.1 500 Internal Server Error");

    TTempFolder other;
    TSearchRun unreachable(other, {});
    // The run starts its server, so it has to be stopped before the search to leave nobody
    // listening at that address. The wording of the connection error is left open; it just must
    // not be empty.
    unreachable.Server.Stop();
    unreachable.Search();
    EXPECT_EQ(unreachable.View.State, TFinishState::fsError);
    EXPECT_FALSE(unreachable.View.ErrorText.empty());
}

TEST(Exchange, AcceptsTlsAddressesFromTheServer)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    // The search succeeds although the address points to port 1, because it stores the download
    // address without fetching anything from it.
    config.Answers[4] = "https://127.0.0.1:1/update.tar.gz\r\n" + Fixture("modules.xml");
    TSearchRun run(temp, config);
    run.Search();
    EXPECT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
    EXPECT_EQ(run.Session.Exchange().DownloadUrl(), "https://127.0.0.1:1/update.tar.gz");

    // A TLS form address passes the check; only the plain server then fails to speak TLS.
    TTempFolder other;
    TUpdateServerConfig tls;
    tls.Answers[2] = "c\r\nhttps://127.0.0.1:{port}/update/form\r\n";
    TSearchRun second(other, tls);
    second.Search();
    EXPECT_EQ(second.View.State, TFinishState::fsError);
    // The not-found message would mean that the address was refused by the check. Any other
    // failure shows that the request was at least attempted.
    EXPECT_FALSE(second.View.ErrorText.starts_with("Updateserver not found"));
}

TEST(Exchange, ServerUrlGetsASchemeOnlyWhenItHasNone)
{
    update::THttpClient http;
    update::TUpdateExchange exchange(http);
    // An address stays as it is once it contains a lower-case scheme anywhere, even inside the
    // query as in the third case. The comparison minds the case, so capitals get a second scheme
    // in front. The check of the form address in answer 2 differs there and accepts capitals.
    const struct {
        const char* Given;
        const char* Used;
    } cases[] = {
        {"updates.example/list", "http://updates.example/list"},
        {"http://updates.example/list", "http://updates.example/list"},
        {"go?to=http://updates.example", "go?to=http://updates.example"},
        {"https://updates.example/list", "https://updates.example/list"},
        {"HTTP://updates.example", "http://HTTP://updates.example"},
    };
    for (const auto& c : cases) {
        // The same exchange serves all cases, so each call has to replace the previous address
        // completely. No request is sent.
        exchange.SetServerUrl(c.Given);
        EXPECT_EQ(exchange.BaseServerUrl(), c.Used);
    }
}

TEST(Exchange, ChallengeOfAnEmptyLineIsTheDigestOfNoBytes)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    config.Challenge = "";
    TSearchRun run(temp, config);
    run.Search();
    EXPECT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
    const auto paths = run.Server.Log().Paths;
    // The form request is the third after list and information. Its digest is the MD5 of zero
    // bytes, so the line break that ends the challenge is not part of the input.
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(paths[2], "/update/form?user=NV_tardigo&digest=d41d8cd98f00b204e9800998ecf8427e&client=2");
}

TEST(Exchange, PostsTheFormAsMultipartOverHttp10)
{
    TTempFolder temp;
    TSearchRun run(temp, {});
    run.Search();
    ASSERT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
    const auto log = run.Server.Log();
    EXPECT_EQ(log.PostVersion, "HTTP/1.0");
    EXPECT_TRUE(log.PostContentType.starts_with("multipart/form-data; boundary=")) << log.PostContentType;
    // Joined exactly as the form sends it. The check for emptiness keeps the comparison of the
    // last field from passing on two empty texts.
    const std::string installed = update::JoinLines(run.Session.ModuleList().InstalledList());
    ASSERT_FALSE(installed.empty());
    // A vector of pairs, so the order of the fields counts too; a map would hide a changed order.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"user", "NV_tardigo"}, {"product", "30"},   {"version", "1.0"},    {"modrel", "1"},
        {"fltype", "253"},      {"lang", "english"}, {"modfile", installed}};
    EXPECT_EQ(log.PostedFields, expected);
}

TEST(Exchange, FormOfTwoLinesPostsNoFieldsAndSetsTheRate)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    // The first line is the address and the last one the rate; whatever stands between them is a
    // field. With two lines nothing is left for fields, yet the post is still made.
    config.Answers[3] = "{base}/update/post\r\n1024\r\n";
    TSearchRun run(temp, config);
    run.Search();
    EXPECT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
    EXPECT_TRUE(run.Server.Log().PostedFields.empty());
    EXPECT_EQ(run.Session.Exchange().TransferRate(), 1024);
}

TEST(Exchange, FormFieldsTakeTheValueOfTheirFirstName)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    // Four fields stand between the address and the rate. A line is split at its first equals
    // sign, so kind gets "a=b". The second user line is sent too, but with the value found for the
    // first one, and "second" is lost. The placeholder for the user is found in capitals as well.
    config.Answers[3] = "{base}/update/post\r\nuser=<UPUSER>\r\nkind=a=b\r\nuser=second\r\nlang=<lang>\r\nfast\r\n";
    TSearchRun run(temp, config);
    run.Search();
    EXPECT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
    EXPECT_EQ(run.Session.Exchange().TransferRate(), 0) << "a rate that is no integer means no limit";
    const std::vector<std::pair<std::string, std::string>> expected{
        {"user", "NV_tardigo"}, {"kind", "a=b"}, {"user", "NV_tardigo"}, {"lang", "english"}};
    EXPECT_EQ(run.Server.Log().PostedFields, expected);
}

TEST(Exchange, AFailureKeepsWhatWasStoredBefore)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    config.Rate = "4096";
    // The rate comes with answer 3 and is stored before answer 4 fails, so the later error must
    // not reset it.
    config.Answers[4] = "";
    TSearchRun run(temp, config);
    run.Search();
    EXPECT_EQ(run.View.State, TFinishState::fsError);
    EXPECT_EQ(run.Session.Exchange().TransferRate(), 4096);
}

TEST(Exchange, CookiesTravelBackUntilThePreparationEmptiesThem)
{
    TTempFolder temp;
    TSearchRun run(temp, {});
    run.Search();
    ASSERT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
    auto log = run.Server.Log();
    ASSERT_EQ(log.CookieHeaders.size(), 4u);
    // The first request has nothing to send back yet; the cookie arrives with an answer and goes
    // along from the second request on.
    EXPECT_EQ(log.CookieHeaders[0], "");
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(log.CookieHeaders[i].starts_with("tardigo-session=")) << i;

    // Prepare has to come before the extra request. The log was copied earlier, so it is fetched
    // again, and its last entry then belongs to that fifth request.
    run.Session.Prepare();
    run.Session.Exchange().GetText(run.Server.ServerUrl());
    log = run.Server.Log();
    EXPECT_EQ(log.CookieHeaders.back(), "");
}

TEST(Exchange, FollowsARedirect)
{
    TTempFolder temp;
    TUpdateServerConfig config;
    config.Redirect = true;
    TSearchRun run(temp, config);
    run.Search();
    EXPECT_EQ(run.View.State, TFinishState::fsNone) << run.View.ErrorText;
    const auto paths = run.Server.Log().Paths;
    ASSERT_GE(paths.size(), 2u);
    // Both addresses are logged: the one asked for and the one the redirect led to. The search
    // goes on with the second one's answer.
    EXPECT_EQ(paths[0], "/update/list");
    EXPECT_EQ(paths[1], "/update/addresses");
}

TEST(Exchange, ProxiesOfTheEnvironmentAreNotUsed)
{
    // Both servers answer; only the one the address names may be asked.
    httplib::Server proxy;
    int proxied = 0;
    proxy.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++proxied;
        response.set_content("proxy\r\n", "text/plain");
    });
    const int proxyPort = proxy.bind_to_any_port("127.0.0.1");
    std::thread proxyLoop([&] { proxy.listen_after_bind(); });
    httplib::Server target;
    target.Get("/list", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("a\r\nb\r\n", "text/plain");
    });
    const int targetPort = target.bind_to_any_port("127.0.0.1");
    std::thread targetLoop([&] { target.listen_after_bind(); });
    // A stop before a server's loop has begun would not end it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return proxy.is_running() && target.is_running(); }));

    const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxyPort);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        ::setenv(name, proxyAddress.c_str(), 1);
    ::setenv("no_proxy", "", 1);
    std::string text;
    {
        update::THttpClient http;
        update::TUpdateExchange exchange(http);
        text = exchange.GetText("http://127.0.0.1:" + std::to_string(targetPort) + "/list");
    } // the kept-alive connection closes here, so the servers stop at once
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        ::unsetenv(name);
    proxy.stop();
    target.stop();
    proxyLoop.join();
    targetLoop.join();
    EXPECT_EQ(text, "a\r\nb\r\n");
    EXPECT_EQ(proxied, 0);
}

TEST(Exchange, ValuesPutIntoAddressesArriveWhole)
{
    // The information request goes to a second server, which reads the values back.
    httplib::Server capture;
    std::string target;
    std::multimap<std::string, std::string> received;
    capture.Get("/info", [&](const httplib::Request& request, httplib::Response& response) {
        target = request.target;
        received = {request.params.begin(), request.params.end()};
        response.set_content("challenge only\r\n", "text/plain");
    });
    const int port = capture.bind_to_any_port("127.0.0.1");
    std::thread loop([&] { capture.listen_after_bind(); });
    // A stop before the server's loop has begun would not end it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return capture.is_running(); }));

    const std::string language = "R&D #1 +x=y%41/?";
    TTempFolder temp;
    TUpdateServerConfig config;
    config.Answers[1] =
        "http://127.0.0.1:" + std::to_string(port) + "/info?lang=<lang>&list=<modfile>&user=<upuser>\r\nunused\r\n";
    TSearchRun run(temp, config);
    WriteFile(run.App / "neovane.dou", "<product><module id='1' name='R&amp;D #1' version='1+1=2 100%'/></product>");
    run.Session.Exchange().SetLanguage(language);
    run.Session.Exchange().SetUpdateUser("user&admin=1");
    run.Session.Prepare();
    run.Search();
    capture.stop();
    loop.join();

    EXPECT_TRUE(run.View.ErrorText.starts_with("Updateserver not found")) << run.View.ErrorText;
    const std::multimap<std::string, std::string> expected{
        {"lang", language},
        {"list", update::JoinLines(run.Session.ModuleList().InstalledList())},
        {"user", "user&admin=1"}};
    EXPECT_EQ(received, expected) << target;
    EXPECT_EQ(run.Session.Exchange().ReplacePlaceholdersInAddress("a?b=<lang>"),
              "a?b=R%26D%20%231%20%2Bx%3Dy%2541%2F%3F");
}
