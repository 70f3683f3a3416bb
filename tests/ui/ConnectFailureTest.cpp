// The main window tells why the target cannot be reached, without changing its layout.
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/QtWait.h"
#include "ui/Main.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testsupport;
using engine::TSocket;

using ConnectFailureWindowTest = TMainWindowFixture;

TEST_F(ConnectFailureWindowTest, LastReasonIsInTheTrayAndStatusBarTipsUntilAConnectionSucceeds)
{
    const auto owned = NewWindow();
    ui::TformMain& window = *owned;
    window.show();
    auto* tray = window.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
    auto* statusBar = window.findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    ASSERT_NE(tray, nullptr);
    ASSERT_NE(statusBar, nullptr);
    const QSize designed = statusBar->size();

    const TRefusingPort refusing;
    const int closedPort = refusing.Port();
    window.findChild<QSpinBox*>(QStringLiteral("edtListenPort"))->setValue(0);
    window.findChild<QSpinBox*>(QStringLiteral("edtMappedPort"))->setValue(closedPort);
    window.findChild<QPushButton*>(QStringLiteral("btnActive"))->click();
    ASSERT_TRUE(window.Mapping().Relay().Active());
    {
        TSocket client = ConnectTo(window.Mapping().Relay().BoundPort());
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    const QString english = QStringLiteral("Cannot connect to 127.0.0.1 port %1: Connection refused").arg(closedPort);
    ASSERT_TRUE(WaitServingEvents([&] { return statusBar->toolTip() == english; }))
        << statusBar->toolTip().toStdString();
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Tardigo\n") + english);
    EXPECT_EQ(statusBar->size(), designed);

    // The language switch keeps the note, in the new language.
    window.findChild<QAction*>(QStringLiteral("btnGerman"))->trigger();
    const QString german = QStringLiteral("Keine Verbindung zu 127.0.0.1 Port %1: Connection refused").arg(closedPort);
    EXPECT_TRUE(WaitServingEvents([&] { return statusBar->toolTip() == german; }))
        << statusBar->toolTip().toStdString();
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Tardigo\n") + german);

    // The target is up again: the first relayed connection clears the note.
    TTestServer target(Echo);
    window.findChild<QPushButton*>(QStringLiteral("btnActive"))->click();
    ASSERT_FALSE(window.Mapping().Relay().Active());
    window.findChild<QSpinBox*>(QStringLiteral("edtMappedPort"))->setValue(target.Port());
    window.findChild<QPushButton*>(QStringLiteral("btnActive"))->click();
    ASSERT_TRUE(window.Mapping().Relay().Active());
    TSocket client = ConnectTo(window.Mapping().Relay().BoundPort());
    SendAll(client, "hi");
    EXPECT_EQ(ReceiveExactly(client, 2), "hi");
    EXPECT_TRUE(WaitServingEvents([&] { return statusBar->toolTip().isEmpty(); }))
        << statusBar->toolTip().toStdString();
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Tardigo"));
    EXPECT_TRUE(Errors_.isEmpty()) << ErrorTexts();
}
