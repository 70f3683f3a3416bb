// The main window tells why the target cannot be reached: a warning sign with the
// reason beside the status panels, and a tray icon that shows it too.
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/QtWait.h"
#include "ui/main/ClientStatistics.h"
#include "ui/main/Main.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testsupport;
using engine::TSocket;

using ConnectFailureWindowTest = TMainWindowFixture;

namespace {

// Renders the icon to pixels, since QIcon has no equality operator; two images of the same size
// can be compared directly.
QImage TrayImage(const QSystemTrayIcon& tray)
{
    return tray.icon().pixmap(32).toImage();
}

} // namespace

TEST_F(ConnectFailureWindowTest, LastReasonIsShownUntilAConnectionSucceeds)
{
    const auto owned = NewWindow();
    ui::TformMain& window = *owned;
    window.show();
    auto* tray = window.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
    auto* statusBar = window.findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    ASSERT_NE(tray, nullptr);
    ASSERT_NE(statusBar, nullptr);
    // Taken before the failure, so that the check below can tell whether a long reason stretches
    // the status bar.
    const QSize designed = statusBar->size();
    auto* warning = statusBar->findChild<QWidget*>(QStringLiteral("StatusBarWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->isVisible());
    // The picture without a failure, used twice: the icon must differ from it while the note
    // stands and equal it again at the end.
    const QImage normalTray = TrayImage(*tray);

    const TRefusingPort refusing;
    const int closedPort = refusing.Port();
    // Port 0 lets the system pick a free port, which is why clients ask BoundPort() and not the
    // field.
    window.findChild<QSpinBox*>(QStringLiteral("edtListenPort"))->setValue(0);
    window.findChild<QSpinBox*>(QStringLiteral("edtMappedPort"))->setValue(closedPort);
    window.findChild<QPushButton*>(QStringLiteral("btnActive"))->click();
    ASSERT_TRUE(window.Mapping().Relay().Active());
    {
        // The relay accepts the client itself and fails only on its own way to the target, so the
        // client connects and then sees a close without a byte. The block ends the client's life
        // here: the note has to outlast the connection that caused it.
        TSocket client = ConnectTo(window.Mapping().Relay().BoundPort());
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    const QString english = QStringLiteral("Cannot connect to 127.0.0.1 port %1: Connection refused").arg(closedPort);
    // The note reaches the status bar through the event loop, so it is polled for; the checks
    // below mean nothing without it, hence the ASSERT.
    ASSERT_TRUE(WaitServingEvents([&] { return statusBar->toolTip() == english; }))
        << statusBar->toolTip().toStdString();
    EXPECT_EQ(tray->toolTip(), window.windowTitle() + u'\n' + english);
    EXPECT_EQ(statusBar->size(), designed);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->toolTip(), english);
    EXPECT_NE(TrayImage(*tray), normalTray);
    // Beside the panels, whose texts stay whole, at the designed size and wider.
    for (const int width : {window.width(), window.width() + 400}) {
        // The layout needs events served before positions are read, and the idle handler is called
        // by hand so that the panels are refreshed at this width.
        window.resize(width, window.height());
        ServeEventsBriefly();
        window.ApplicationEvents1Idle();
        EXPECT_EQ(window.Statistics().StatusText(0), QStringLiteral("R: 0 Bytes"));
        for (int panel = 0; panel < 5; ++panel) {
            auto* label = statusBar->findChild<QWidget*>(QStringLiteral("StatusBarPanel%1").arg(panel));
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->isVisible()) << panel;
            // A label at x 100 whose text needs 80 pixels requires the sign to start at 180 or
            // further right.
            EXPECT_LE(label->x() + label->sizeHint().width(), warning->x()) << panel << " at " << width;
        }
        EXPECT_LE(warning->geometry().right(), statusBar->width()) << width;
    }
    // With room enough, the whole reason is there to read.
    EXPECT_GE(warning->width(), warning->fontMetrics().horizontalAdvance(english)) << warning->width();
    // The list comparison also fails if one click reports the reason twice.
    QTest::mouseClick(warning, Qt::LeftButton);
    EXPECT_EQ(Warnings_, QStringList{english});

    // The language switch keeps the note, in the new language.
    window.findChild<QAction*>(QStringLiteral("btnGerman"))->trigger();
    // Only the words around the system's own reason are translated, and no new connection is made
    // between the two texts.
    const QString german = QStringLiteral("Keine Verbindung zu 127.0.0.1 Port %1: Connection refused").arg(closedPort);
    EXPECT_TRUE(WaitServingEvents([&] { return statusBar->toolTip() == german; }))
        << statusBar->toolTip().toStdString();
    EXPECT_EQ(warning->toolTip(), german);
    EXPECT_EQ(tray->toolTip(), window.windowTitle() + u'\n' + german);

    // The target is up again: the first relayed connection clears the note.
    TTestServer target(Echo);
    // The button toggles: this click stops the relay, the port is changed while it is down, and
    // the next click starts it towards the live target.
    window.findChild<QPushButton*>(QStringLiteral("btnActive"))->click();
    ASSERT_FALSE(window.Mapping().Relay().Active());
    window.findChild<QSpinBox*>(QStringLiteral("edtMappedPort"))->setValue(target.Port());
    window.findChild<QPushButton*>(QStringLiteral("btnActive"))->click();
    ASSERT_TRUE(window.Mapping().Relay().Active());
    TSocket client = ConnectTo(window.Mapping().Relay().BoundPort());
    SendAll(client, "hi");
    // The echo proves the whole way to the target and back before the note is expected to go.
    EXPECT_EQ(ReceiveExactly(client, 2), "hi");
    EXPECT_TRUE(WaitServingEvents([&] { return statusBar->toolTip().isEmpty(); }))
        << statusBar->toolTip().toStdString();
    EXPECT_EQ(tray->toolTip(), window.windowTitle());
    EXPECT_FALSE(warning->isVisible());
    EXPECT_EQ(TrayImage(*tray), normalTray);
    EXPECT_TRUE(Errors_.isEmpty()) << ErrorTexts();
}
