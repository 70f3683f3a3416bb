// The proxy under a browser's eyes, through real sockets: a public page's
// plain requests kept from loopback and private addresses (as a browser
// keeps them without a proxy) while local pages, typed addresses and
// allowed relays are served, and names mapped to an address of the test's
// choosing, for plain requests, CONNECT and the judgement of a page.
#include "engine/net/Socket.h"
#include "engine/relay/NameMap.h"
#include "support/Loopback.h"
#include "support/RelayFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace engine;
using namespace testsupport;

namespace {

constexpr std::string_view OkAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class TPrivateTargetsTest : public TRelayFixture {
protected:
    TPrivateTargetsTest()
        : Server_([](TSocket& socket) {
              while (!ReceiveHead(socket).empty())
                  SendAll(socket, OkAnswer);
          })
    {}

    // The request for host through the proxy at port with the headers given, and the whole answer.
    std::string Fetch(int port, const std::string& host, const std::string& headers) const
    {
        TSocket client = ConnectTo(port);
        GuardTransfers(client);
        const std::string target = host + ":" + std::to_string(Server_.Port());
        SendAll(client, "POST http://" + target + "/admin/delete HTTP/1.1\r\nHost: " + target +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n" + headers + "\r\n");
        return ReceiveUntilClose(client);
    }
    void Map(const std::vector<std::string>& texts)
    {
        std::vector<TNameMapping> mappings;
        for (const std::string& text : texts) {
            std::string error;
            const auto mapping = ParseNameMapping(text, &error);
            ASSERT_TRUE(mapping) << error;
            mappings.push_back(*mapping);
        }
        Mapping_.NameMap().Set(mappings);
    }

    TTestServer Server_;
};

bool PrivateServed(const std::string& answer)
{
    return answer.starts_with("HTTP/1.1 200 OK") && answer.ends_with("ok");
}

bool PrivateForbidden(const std::string& answer)
{
    return answer.starts_with("HTTP/1.1 403 Forbidden") && answer.find("loopback or private") != std::string::npos;
}

TEST_F(TPrivateTargetsTest, APublicPageIsKeptFromLocalServicesAndALocalOneIsNot)
{
    const int port = StartProxy();
    struct TCase {
        const char* Headers;
        bool Refused;
    };
    const TCase cases[] = {
        {"Origin: https://attacker.example\r\n", true},
        {"Origin: http://attacker.example:8080\r\nReferer: http://localhost/\r\n", true}, // the Origin counts
        {"Origin: null\r\n", true},                                                       // sandboxed: anybody's
        {"Referer: https://attacker.example/page?token=secret\r\n", true},
        {"Sec-Fetch-Site: cross-site\r\n", true}, // a page that hides itself
        {"Origin: http://localhost:3000\r\n", false},
        {"Origin: http://app.localhost:5173\r\n", false},
        {"Origin: http://127.0.0.1:8080\r\n", false},
        {"Origin: http://[::1]:8080\r\n", false},
        {"Origin: http://192.168.1.20\r\nSec-Fetch-Site: cross-site\r\n", false},
        {"Origin: http://10.1.2.3:81\r\n", false},
        {"Referer: http://localhost:3000/shop?q=1\r\n", false},
        {"Sec-Fetch-Site: none\r\n", false}, // typed into the address bar
        {"", false},                         // curl, a test suite
    };
    for (const TCase& c : cases) {
        for (const char* host : {"127.0.0.1", "localhost"}) {
            const std::string answer = Fetch(port, host, c.Headers);
            EXPECT_EQ(PrivateForbidden(answer), c.Refused) << c.Headers << " to " << host << ":\n" << answer;
            EXPECT_EQ(PrivateServed(answer), !c.Refused) << c.Headers << " to " << host << ":\n" << answer;
            // The page's path is nobody's business, not even in a refusal.
            EXPECT_EQ(answer.find("secret"), std::string::npos) << answer;
        }
    }
    // Refused before a connect: a page learns nothing of which local ports are open.
    EXPECT_EQ(Server_.Accepted(), 18);
}

TEST_F(TPrivateTargetsTest, AllowedPrivateTargetsServePublicPagesToo)
{
    const int port = StartProxy({}, false, true);
    EXPECT_TRUE(PrivateServed(Fetch(port, "127.0.0.1", "Origin: https://attacker.example\r\n")));
    EXPECT_TRUE(PrivateServed(Fetch(port, "localhost", "Referer: https://attacker.example/\r\n")));
}

TEST_F(TPrivateTargetsTest, AKeptConnectionToALocalServiceServesNoPublicPage)
{
    const int port = StartProxy();
    TSocket client = ConnectTo(port);
    GuardTransfers(client);
    const std::string target = "127.0.0.1:" + std::to_string(Server_.Port());
    SendAll(client, "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    ASSERT_EQ(ReceiveExactly(client, OkAnswer.size()), OkAnswer);
    SendAll(client, "GET http://" + target + "/admin HTTP/1.1\r\nHost: " + target +
                        "\r\nOrigin: https://attacker.example\r\n\r\n");
    EXPECT_TRUE(PrivateForbidden(ReceiveUntilClose(client)));
    EXPECT_EQ(Server_.Accepted(), 1);
}

TEST_F(TPrivateTargetsTest, AMappedNameReachesItsAddressWithoutALookup)
{
    // Names under .invalid are never looked up: only the map can reach them.
    Map({"shop.example.invalid=127.0.0.1", "*.cdn.invalid=[::ffff:127.0.0.1]"});
    const int port = StartProxy();
    EXPECT_TRUE(PrivateServed(Fetch(port, "shop.example.invalid", "")));
    EXPECT_TRUE(PrivateServed(Fetch(port, "img.cdn.invalid", "")));
    // Its own page's requests are a local page's: the name is the test's server.
    EXPECT_TRUE(PrivateServed(Fetch(port, "shop.example.invalid", "Referer: http://shop.example.invalid/cart\r\n")));
    EXPECT_TRUE(PrivateServed(Fetch(port, "img.cdn.invalid", "Origin: http://shop.example.invalid\r\n")));
    // A public page is refused there by the mapped address.
    EXPECT_TRUE(PrivateForbidden(Fetch(port, "shop.example.invalid", "Origin: https://attacker.example\r\n")));
    // Unmapped, the name is looked up as ever, and fails.
    const std::string other = Fetch(port, "other.example.invalid", "");
    EXPECT_TRUE(other.starts_with("HTTP/1.1 502")) << other;

    // A tunnel goes to the mapped address too; the statistics name the host asked for.
    TSocket client = ConnectTo(port);
    GuardTransfers(client);
    const std::string target = "shop.example.invalid:" + std::to_string(Server_.Port());
    SendAll(client, "CONNECT " + target + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(ReceiveHead(client), "HTTP/1.1 200 Connection established\r\n\r\n");
    SendAll(client, "GET / HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_EQ(ReceiveExactly(client, OkAnswer.size()), OkAnswer);

    // A change applies to the next connection.
    Map({});
    EXPECT_TRUE(Fetch(port, "shop.example.invalid", "").starts_with("HTTP/1.1 502"));
}

TEST(TNameMapping, WritesAndRefusals)
{
    struct TCase {
        const char* Text;
        const char* Pattern; // empty: refused
        const char* Address;
    };
    const TCase cases[] = {
        {"shop.example.test=127.0.0.2", "shop.example.test", "127.0.0.2"},
        {" *.example.test = [::1] ", "*.example.test", "::1"},
        {"api.test:8080=10.0.0.5", "api.test:8080", "10.0.0.5"},
        {"shop.example.test", "", ""},
        {"=127.0.0.1", "", ""},
        {"shop.example.test=localhost", "", ""}, // a name would be looked up after all
        {"http://shop.test=127.0.0.1", "", ""},
        {"shop.test=127.0.0.300", "", ""},
    };
    for (const TCase& c : cases) {
        std::string error;
        const auto mapping = ParseNameMapping(c.Text, &error);
        if (*c.Pattern == '\0') {
            EXPECT_FALSE(mapping) << c.Text;
            EXPECT_TRUE(error.starts_with("mapping \"")) << error;
            continue;
        }
        ASSERT_TRUE(mapping) << c.Text << ": " << error;
        EXPECT_EQ(mapping->Pattern, c.Pattern);
        EXPECT_EQ(mapping->Address, c.Address);
    }
    TNameMap map;
    map.Set({*ParseNameMapping("a.test:81=127.0.0.3", nullptr), *ParseNameMapping("*.test=127.0.0.2", nullptr)});
    EXPECT_EQ(map.Lookup("A.TEST", 81), "127.0.0.3"); // first match wins
    EXPECT_EQ(map.Lookup("a.test", 80), "127.0.0.2");
    EXPECT_EQ(map.Lookup("b.a.test.", 80), "127.0.0.2");
    EXPECT_EQ(map.Lookup("atest", 80), std::nullopt);
}

TEST(TPrivateAddress, TheRangesBrowsersKeepFromPublicPages)
{
    for (const char* address :
         {"127.0.0.1", "127.9.9.9", "10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "169.254.1.1",
          "100.64.0.1", "0.0.0.0", "::1", "::", "[::1]", "fd00::1", "fe80::1", "::ffff:192.168.1.1"})
        EXPECT_TRUE(IsPrivateAddress(address)) << address;
    for (const char* address : {"8.8.8.8", "172.32.0.1", "172.15.255.255", "100.128.0.1", "192.169.0.1", "2001:db8::1",
                                "::ffff:8.8.8.8", "localhost", "example.com"})
        EXPECT_FALSE(IsPrivateAddress(address)) << address;
}

} // namespace
