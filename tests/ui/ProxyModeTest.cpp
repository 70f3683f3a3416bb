// The main window's proxy mode on the offscreen platform, with the real relay.
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "ui/main/Main.h"
#include "ui/main/ProxyMode.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

using TProxyModeTest = TMainWindowFixture;

} // namespace

TEST_F(TProxyModeTest, SwitchedOnItServesAsAProxyOnLoopbackAndIsRememberedInItsOwnGroup)
{
    // Answers a connection with a fixed reply once a request head has arrived; one that sends
    // nothing gets no answer.
    TTestServer target([](engine::TSocket& socket) {
        if (!ReceiveHead(socket).empty())
            SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    {
        // The inner scope destroys the window before the store is read and before a second window
        // is made from it.
        auto window = NewWindow();
        window->show();
        auto* mode = Find<QAction>(*window, "mnuProxyMode");
        EXPECT_FALSE(mode->isChecked());
        EXPECT_TRUE(Find<QLineEdit>(*window, "edtMappedHost")->isEnabled());
        // Port 0 lets the system pick a free port; the number it chose is read later from
        // BoundPort().
        Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
        mode->trigger();
        // The fields that describe a mapping's fixed target go off, as a proxy takes the target
        // from each request. The listen port stays on because both modes need it.
        EXPECT_FALSE(Find<QLineEdit>(*window, "edtMappedHost")->isEnabled());
        EXPECT_FALSE(Find<QSpinBox>(*window, "edtMappedPort")->isEnabled());
        EXPECT_FALSE(Find<QCheckBox>(*window, "cbFixHTTPHeaderHost")->isEnabled());
        EXPECT_TRUE(Find<QSpinBox>(*window, "edtListenPort")->isEnabled());
        EXPECT_TRUE(Find<QAction>(*window, "mnuProxyAllowRemote")->isEnabled());

        Find<QPushButton>(*window, "btnActive")->click();
        ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
        // Remote access was left off, so the relay must bind to loopback only.
        EXPECT_EQ(window->Mapping().Relay().BindAddress, "127.0.0.1");
        // The mode cannot change under a running relay.
        EXPECT_FALSE(mode->isEnabled());
        const engine::TSocket client = ConnectTo(window->Mapping().Relay().BoundPort());
        // A request to a proxy carries the full URL. The target's port appears nowhere else, so an
        // answer proves that the relay read it from this line.
        SendAll(client, "GET http://127.0.0.1:" + std::to_string(target.Port()) + "/ HTTP/1.1\r\n\r\n");
        EXPECT_EQ(ReceiveExactly(client, 40), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        window->close();
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(stored.value(QStringLiteral("ProxyMode/Enabled")).toBool());
    EXPECT_FALSE(stored.value(QStringLiteral("ProxyMode/AllowRemote")).toBool());
    for (const QString& key : stored.allKeys())
        EXPECT_FALSE(key.startsWith(QStringLiteral("Settings/")) && key.contains(QStringLiteral("Proxy")))
            << key.toStdString();

    // Active when it closed: the next start is a proxy again at once.
    auto window = NewWindow();
    // Checked before show(): the mode and the disabled fields are restored while the window is
    // built. The relay is checked only after show().
    EXPECT_TRUE(Find<QAction>(*window, "mnuProxyMode")->isChecked());
    EXPECT_FALSE(Find<QLineEdit>(*window, "edtMappedHost")->isEnabled());
    window->show();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    EXPECT_TRUE(window->Mapping().Relay().ProxyMode);
    EXPECT_TRUE(Find<QPushButton>(*window, "btnActive")->isChecked());
}

TEST_F(TProxyModeTest, DefaultBrowserStartsAChromiumBrowserWithTheProxyOrSaysHowToSetIt)
{
    auto window = NewWindow();
    window->show();
    Find<QSpinBox>(*window, "edtListenPort")->setValue(9124);
    Find<QAction>(*window, "mnuProxyMode")->trigger();
    // Replaces the search for a browser, so the result does not depend on what is installed on the
    // machine running the test.
    window->ProxyMode().FindBrowser = [] { return QStringLiteral("/opt/browser/chromium"); };
    Find<QAction>(*window, "dxBarButton3")->trigger();
    ASSERT_EQ(Started_.size(), 1);
    // The first entry of a recorded start is the program and its arguments follow. The port in the
    // option is the one set in the field above.
    EXPECT_EQ(Started_[0].front(), QStringLiteral("/opt/browser/chromium"));
    EXPECT_TRUE(Started_[0].contains(QStringLiteral("--proxy-server=http://127.0.0.1:9124")));
    EXPECT_TRUE(Opened_.isEmpty());

    // An empty path means that no browser was found. The command then shows a note with the
    // address to set by hand instead of starting anything.
    window->ProxyMode().FindBrowser = [] { return QString(); };
    Find<QAction>(*window, "btnGerman")->trigger();
    Find<QAction>(*window, "dxBarButton3")->trigger();
    ASSERT_EQ(Notes_.size(), 1);
    EXPECT_TRUE(Notes_[0].contains(QStringLiteral("127.0.0.1 Port 9124"))) << Notes_[0].toStdString();
    // The option on a line of its own, whole, however the box wraps the rest.
    EXPECT_TRUE(Notes_[0].endsWith(QStringLiteral("\n\n--proxy-server=http://127.0.0.1:9124")))
        << Notes_[0].toStdString();
    EXPECT_EQ(Find<QAction>(*window, "mnuProxyMode")->text(), QStringLiteral("HTTP-&Proxy-Modus"));
    EXPECT_TRUE(Opened_.isEmpty());
}

TEST_F(TProxyModeTest, PublicPagesReachLocalServicesOnlyWhenAllowedAndTheChoiceIsKept)
{
    TTestServer target([](engine::TSocket& socket) {
        if (!ReceiveHead(socket).empty())
            SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    // Sends what a browser would send for a page of a public site that calls a service on this
    // computer: a loopback target with a foreign Origin. "Connection: close" makes the far side
    // end the connection, which is what ReceiveUntilClose waits for.
    const auto fromPublicPage = [&target](int port) {
        const engine::TSocket client = ConnectTo(port);
        GuardTransfers(client);
        SendAll(client, "GET http://127.0.0.1:" + std::to_string(target.Port()) +
                            "/ HTTP/1.1\r\nOrigin: https://attacker.example\r\nConnection: close\r\n\r\n");
        return ReceiveUntilClose(client);
    };
    {
        auto window = NewWindow();
        window->show();
        auto* allow = Find<QAction>(*window, "mnuProxyAllowPrivateTargets");
        EXPECT_FALSE(allow->isEnabled()); // a mapping has no pages to judge
        Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
        Find<QAction>(*window, "mnuProxyMode")->trigger();
        EXPECT_TRUE(allow->isEnabled());
        EXPECT_FALSE(allow->isChecked());
        auto* active = Find<QPushButton>(*window, "btnActive");
        active->click();
        ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
        EXPECT_FALSE(allow->isEnabled()); // read as the relay starts
        EXPECT_TRUE(fromPublicPage(window->Mapping().Relay().BoundPort()).starts_with("HTTP/1.1 403 Forbidden"));
        // Stop, change, start, in this order: the action is disabled while the relay runs, and the
        // new choice counts only from the next start. The same request that got 403 must then get
        // 200.
        active->click();
        allow->trigger();
        active->click();
        ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
        EXPECT_TRUE(fromPublicPage(window->Mapping().Relay().BoundPort()).starts_with("HTTP/1.1 200 OK"));
        window->close();
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(stored.value(QStringLiteral("ProxyMode/AllowPrivateTargets")).toBool());
    auto window = NewWindow();
    // The new window is not shown: the choice is back as soon as it is built.
    EXPECT_TRUE(Find<QAction>(*window, "mnuProxyAllowPrivateTargets")->isChecked());
}
