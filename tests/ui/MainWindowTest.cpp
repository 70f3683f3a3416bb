// The main window on the offscreen platform, with the real relay on ephemeral ports.
#include "controls/TranslationTable.h"
#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "engine/line/SpeedPresets.h"
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/QtWait.h"
#include "ui/main/About.h"
#include "ui/main/ClientStatistics.h"
#include "ui/main/HostRules.h"
#include "ui/main/Main.h"
#include "ui/main/RemoteControl.h"
#include "ui/main/frmLineConditions.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

using namespace testsupport;
using engine::TSocket;

namespace {

using TMainWindowTest = TMainWindowFixture;

} // namespace

// Nothing is stored before NewWindow here, so the values checked are the ones a window has on its
// own. A changed default in the window has to be changed here too, and in the tests that lean on
// defaults such as target port 80 or host 127.0.0.1.
TEST_F(TMainWindowTest, FirstStartHasTheDesignValues)
{
    auto window = NewWindow();
    window->show();
    auto* speeds = Find<QComboBox>(*window, "cmboSpeed");
    EXPECT_EQ(speeds->count(), 28);
    // An index of -1 means no entry is selected, so the combo box starts without a choice although
    // its list is filled.
    EXPECT_EQ(speeds->currentIndex(), -1);
    EXPECT_EQ(speeds->itemText(21), QStringLiteral("Broadband 256kb/s"));
    // The item data carries the speed in bytes per second, while the caption counts kilobits: 256
    // * 1024 / 8 = 32768.
    EXPECT_EQ(speeds->itemData(21).toInt(), 32768);
    EXPECT_EQ(Find<QSpinBox>(*window, "edtListenPort")->value(), 8081);
    EXPECT_EQ(Find<QLineEdit>(*window, "edtMappedHost")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Find<QSpinBox>(*window, "edtMappedPort")->value(), 80);
    EXPECT_TRUE(Find<QCheckBox>(*window, "cbSimulateOnLine")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(*window, "cbFixHTTPHeaderHost")->isChecked());
    EXPECT_FALSE(Find<QPushButton>(*window, "btnActive")->isChecked());
    EXPECT_TRUE(Find<QAction>(*window, "btnEnglish")->isChecked());
    EXPECT_FALSE(Find<QAction>(*window, "mnuStayOnTop")->isChecked());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tardigo"));
    EXPECT_EQ(window->pos(), QPoint(457, 234));
    EXPECT_EQ(window->size(), QSize(519, 396));
    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    // Before any language switch the caption is "IP - Address". After a switch to German and back
    // it is "IP Address", as GermanAndBackToEnglish expects, so the two texts are not
    // interchangeable.
    EXPECT_EQ(list->ColumnCaption(0), QStringLiteral("IP - Address"));
    EXPECT_EQ(list->ColumnCaption(1), QStringLiteral("Avg. Recv. Speed"));
    EXPECT_FALSE(window->Mapping().Relay().Active());
    // The test runs no event loop at this point, so it calls the idle handler itself before it
    // reads the status panels.
    window->ApplicationEvents1Idle();
    EXPECT_EQ(window->Statistics().StatusText(0), QStringLiteral("R: 0 Bytes"));
    EXPECT_EQ(window->Statistics().StatusText(4), QStringLiteral("Avg: 0 Bytes/s"));
    EXPECT_TRUE(Errors_.isEmpty());
}

// The settings have to be stored before NewWindow, because the window's fields are filled from
// them. The relay itself waits for show(), which is why its state is checked both before and after
// that call.
TEST_F(TMainWindowTest, StoredActiveStateStartsTheRelayWithTheStoredSettings)
{
    TTestServer target(Echo);
    Store(QStringLiteral("btnActive/Down"), true);
    Store(QStringLiteral("edtListenPort/Value"), 0);
    Store(QStringLiteral("edtMappedPort/Value"), target.Port());
    // Entry 25 stands for 1310720 bytes per second, which is 10240 * 1024 / 8. The check on
    // BytesPerSecond below shows that the stored index reached the relay's settings and not just
    // the combo box.
    Store(QStringLiteral("cmboSpeed/ItemIndex"), 25);
    Store(QStringLiteral("cbSimulateOnLine/Checked"), false);
    auto window = NewWindow();
    EXPECT_FALSE(window->Mapping().Relay().Active()); // not before the first showing
    window->show();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    // The stored port 0 lets the system pick one, never the default 8081.
    EXPECT_EQ(Find<QSpinBox>(*window, "edtListenPort")->value(), 0);
    EXPECT_NE(window->Mapping().Relay().BoundPort(), 8081);
    EXPECT_EQ(window->Mapping().Settings().BytesPerSecond, 1310720);
    EXPECT_FALSE(window->Mapping().Settings().SimulateOnLine);
    // Restoring the port did not apply the port rule.
    EXPECT_FALSE(Find<QCheckBox>(*window, "cbFixHTTPHeaderHost")->isChecked());
    // While the relay is active the listen port cannot be edited, so tests that choose a port do
    // so before they activate.
    EXPECT_FALSE(Find<QSpinBox>(*window, "edtListenPort")->isEnabled());
    EXPECT_TRUE(Find<QAction>(*window, "mnuActive")->isChecked());
    TSocket client = ConnectTo(window->Mapping().Relay().BoundPort());
    // The echo proves the whole path: the two bytes go through the relay to the stored target port
    // and come back the same way.
    SendAll(client, "hi");
    EXPECT_EQ(ReceiveExactly(client, 2), "hi");
}

TEST_F(TMainWindowTest, HostWithAProtocolIsRefusedInTheCurrentLanguage)
{
    auto window = NewWindow();
    window->show();
    Find<QLineEdit>(*window, "edtMappedHost")->setText(QStringLiteral("HTTP://localhost"));
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_EQ(Errors_.size(), 1);
    // The message title is "Fehler" even while the message text is English.
    EXPECT_EQ(Errors_[0].first, QStringLiteral("Fehler"));
    EXPECT_EQ(Errors_[0].second, QStringLiteral("The host must not have a protocol (like http://)!"));
    EXPECT_FALSE(Find<QPushButton>(*window, "btnActive")->isChecked());
    EXPECT_FALSE(window->Mapping().Relay().Active());

    Find<QAction>(*window, "btnGerman")->trigger();
    Find<QAction>(*window, "mnuActive")->trigger(); // the tray's Active item takes the same way
    // Errors_ is not cleared between the attempts, so the second message is found at index 1.
    ASSERT_EQ(Errors_.size(), 2);
    EXPECT_EQ(Errors_[1].second,
              QStringLiteral("Der Host muss ohne eine Protokoll-Angabe (z.B. http://) angegeben werden!"));
    EXPECT_FALSE(Find<QAction>(*window, "mnuActive")->isChecked());
}

TEST_F(TMainWindowTest, PortInUseShowsTheMessageAndLeavesTheButtonUp)
{
    // This socket has to stay open until the test ends, since it is what keeps the port occupied
    // for both attempts. Asking for port 0 lets the system choose a free one, and LocalPort tells
    // which it was.
    engine::TSocket taken = engine::TSocket::Listen(0, 1);
    auto window = NewWindow();
    window->show();
    Find<QSpinBox>(*window, "edtListenPort")->setValue(taken.LocalPort());
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_EQ(Errors_.size(), 1);
    EXPECT_EQ(Errors_[0].second,
              QStringLiteral("Could not bind socket. Address and port are already in use.\nLocal port: %1")
                  .arg(taken.LocalPort()));
    // In German the product's words stay, and the port is named in German.
    Find<QAction>(*window, "btnGerman")->trigger();
    // The failed first attempt has left the button up, so this click is a new attempt to activate
    // and not a deactivation.
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_EQ(Errors_.size(), 2);
    EXPECT_EQ(Errors_[1].second,
              QStringLiteral("Could not bind socket. Address and port are already in use.\nLokaler Port: %1")
                  .arg(taken.LocalPort()));
    EXPECT_FALSE(Find<QPushButton>(*window, "btnActive")->isChecked());
    EXPECT_FALSE(Find<QAction>(*window, "mnuActive")->isChecked());
    // The speed list stays usable after a failed start.
    EXPECT_TRUE(Find<QComboBox>(*window, "cmboSpeed")->isEnabled());
}

// Ports 80, 8080 and 3128 switch virtual host support on, and the other ports tried switch it off.
// The rule runs when the port changes, not at the start: a new window has port 80 with the box
// unchecked.
TEST_F(TMainWindowTest, TargetPortRuleSetsVirtualHostSupport)
{
    auto window = NewWindow();
    auto* port = Find<QSpinBox>(*window, "edtMappedPort");
    auto* vhost = Find<QCheckBox>(*window, "cbFixHTTPHeaderHost");
    // QSpinBox signals only a real change, so each value must differ from the one before it. That
    // is why 80, the default, comes last, after 79, and not first.
    for (const auto& [value, checked] : {std::pair{3128, true}, {8081, false}, {8080, true}, {79, false}, {80, true}}) {
        if (value == 8081)
            vhost->setChecked(true); // checked by hand, unchecked by the rule all the same
        port->setValue(value);
        EXPECT_EQ(vhost->isChecked(), checked) << value;
    }
}

// The target is created before the window and therefore destroyed after it, so the relay never
// outlives the server it forwards to. Both ports are set before the click because activation takes
// them from the fields.
TEST_F(TMainWindowTest, ClientAppearsAsARowAndDisappearsAfterItDisconnects)
{
    TTestServer target(Echo);
    auto window = NewWindow();
    window->show();
    Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
    Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active());
    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    {
        // The inner block limits the life of the client socket. Leaving it closes the connection,
        // and that is what makes the row vanish in the last check.
        TSocket client = ConnectTo(window->Mapping().Relay().BoundPort());
        SendAll(client, std::string(3000, 'x'));
        ASSERT_EQ(ReceiveExactly(client, 3000).size(), 3000u);
        // The row and its figures arrive through the event loop, so the data having come back to
        // the client does not mean the list shows it yet. Column 3 holds "-" until there is a
        // figure.
        ASSERT_TRUE(WaitServingEvents([&] {
            return list->Nodes()->RootCount() == 1 && list->Nodes()->Root(0)->Texts.value(3) != QStringLiteral("-");
        }));
        const ui::TVTNTreeNode* row = list->Nodes()->Root(0);
        EXPECT_EQ(row->Texts[0], QStringLiteral("127.0.0.1"));
        // 3000 / 1024 = 2.9297, shown as 2.93 KB. The server echoes, so the received and the sent
        // column agree.
        EXPECT_EQ(row->Texts[3], QStringLiteral("2.93 KB"));
        EXPECT_EQ(row->Texts[4], QStringLiteral("2.93 KB"));
        EXPECT_EQ(window->Statistics().StatusText(0), QStringLiteral("R: 2.93 KB"));
        EXPECT_EQ(window->Statistics().StatusText(1), QStringLiteral("S: 2.93 KB"));

        SendAll(client, std::string(2000, 'y'));
        ASSERT_EQ(ReceiveExactly(client, 2000).size(), 2000u);
        // The column shows the running total, not the last transfer: 3000 + 2000 = 5000 bytes, and
        // 5000 / 1024 = 4.88 KB.
        EXPECT_TRUE(WaitServingEvents([&] { return list->Nodes()->Root(0)->Texts[3] == QStringLiteral("4.88 KB"); }));

        // Unthrottled, the last transfers were not slower than the line: light green speed cells.
        QColor cell = Qt::white;
        QColor text = Qt::white;
        // The handler changes both colours through its arguments. They start out white, so the
        // light green and the black can only come from the handler.
        list->OnGetCellColor(list, list->Nodes()->Root(0), 1, cell, text, false);
        EXPECT_EQ(cell, QColor(179, 255, 179));
        EXPECT_EQ(text, QColor(Qt::black));
    }
    EXPECT_TRUE(WaitServingEvents([&] { return list->Nodes()->RootCount() == 0; }));
}

// Some texts are expected to stay as they are in German: "Host:", the tooltip "Close" and the
// window title. The mapped host is user input and must survive the switch as well.
TEST_F(TMainWindowTest, GermanAndBackToEnglish)
{
    auto window = NewWindow();
    window->show();
    Find<QAction>(*window, "btnGerman")->trigger();
    EXPECT_EQ(Find<QLabel>(*window, "Label1")->text(), QStringLiteral("Geschwindigkeit"));
    EXPECT_EQ(Find<QMenu>(*window, "dxBarSubItem1")->title(), QStringLiteral("Datei"));
    EXPECT_EQ(Find<QMenu>(*window, "dxBarSubItem2")->title(), QStringLiteral("Hilfe"));
    EXPECT_EQ(Find<QLabel>(*window, "Label4")->text(), QStringLiteral("Host:"));
    EXPECT_EQ(Find<QAction>(*window, "mnuNeovane")->text(), QStringLiteral("Online Update..."));
    EXPECT_EQ(Find<QAction>(*window, "dxBarButton1")->toolTip(), QStringLiteral("Close"));
    EXPECT_EQ(Find<QAction>(*window, "dxBarButton1")->text(), QStringLiteral("Schliessen"));
    EXPECT_EQ(Find<QLineEdit>(*window, "edtMappedHost")->text(), QStringLiteral("127.0.0.1"));
    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    EXPECT_EQ(list->ColumnCaption(0), QStringLiteral("IP Adresse"));
    EXPECT_EQ(list->ColumnCaption(1), QStringLiteral("Avg. Empf. Geschw."));
    // Column 0 is left out of this check; columns 1 to 4 must be at least as wide as their header
    // asks for with the longer German captions.
    for (int column = 1; column < 5; ++column) // the header texts fit their columns
        EXPECT_GE(list->header()->sectionSize(column), list->header()->sectionSizeHint(column)) << column;
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tardigo"));
    // The about box has not been shown yet, so the switch must also reach windows that are still
    // hidden.
    EXPECT_EQ(window->About().windowTitle(), QStringLiteral("Info über Tardigo"));

    Find<QAction>(*window, "btnEnglish")->trigger();
    EXPECT_EQ(Find<QLabel>(*window, "Label1")->text(), QStringLiteral("Speed to simulate:"));
    EXPECT_EQ(list->ColumnCaption(0), QStringLiteral("IP Address"));
    EXPECT_EQ(list->ColumnCaption(4), QStringLiteral("Sent"));
    EXPECT_EQ(window->About().windowTitle(), QStringLiteral("About Tardigo"));
}

TEST_F(TMainWindowTest, AboutBoxShowsTheVersionInGerman)
{
    auto window = NewWindow();
    window->show();
    Find<QAction>(*window, "btnGerman")->trigger();
    ui::TfrmAbout& about = window->About();
    about.show();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Info über Tardigo"));
    EXPECT_EQ(Find<QPushButton>(about, "OKButton")->text(), QStringLiteral("Ok"));
    EXPECT_EQ(Find<QPushButton>(about, "OKButton")->size(), QSize(75, 25));
    EXPECT_EQ(about.palette().color(about.backgroundRole()), about.palette().color(QPalette::Base));
    EXPECT_EQ(Find<QLabel>(about, "lblVersion")->text(), QStringLiteral("Version: 1.0.2.11"));
    // Centred on the screen, not over the main window.
    const QPoint offCentre = about.frameGeometry().center() - about.screen()->geometry().center();
    // The length is the sum of the horizontal and vertical distance. Two pixels leave room for
    // rounding by one in each direction, since a rectangle with an even side has no exact middle
    // pixel.
    EXPECT_LE(offCentre.manhattanLength(), 2);
    Find<QPushButton>(about, "OKButton")->click();
    EXPECT_FALSE(about.isVisible());
}

// The first window must be closed before the second is created, because closing writes the
// settings. The target lives outside the inner block so that the stored port still has a server
// behind it when the second window activates.
TEST_F(TMainWindowTest, SettingsAreSavedOnCloseAndReadBackByTheNextWindow)
{
    TTestServer target(Echo);
    {
        auto window = NewWindow();
        window->show();
        Find<QAction>(*window, "btnGerman")->trigger();
        Find<QComboBox>(*window, "cmboSpeed")->setCurrentIndex(3);
        Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
        Find<QLineEdit>(*window, "edtMappedHost")->setText(QStringLiteral("localhost"));
        Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
        // This has to follow the port above. Setting a port such as the system hands out applies
        // the port rule, which would uncheck the box again.
        Find<QCheckBox>(*window, "cbFixHTTPHeaderHost")->setChecked(true);
        Find<QAction>(*window, "mnuStayOnTop")->trigger();
        Find<QPushButton>(*window, "btnActive")->click();
        ASSERT_TRUE(window->Mapping().Relay().Active());
        TSocket client = ConnectTo(window->Mapping().Relay().BoundPort());
        // Eleven bytes or more: with Host rewriting on, fewer would be held back.
        SendAll(client, "not http at all");
        ASSERT_EQ(ReceiveExactly(client, 15), "not http at all");
        window->close(); // deactivates with the client still connected
        EXPECT_FALSE(window->Mapping().Relay().Active());
        // The echo was read in full before, so nothing is left to receive and the client just sees
        // the connection end.
        EXPECT_EQ(ReceiveUntilClose(client), "");
    }
    auto window = NewWindow();
    EXPECT_EQ(Find<QComboBox>(*window, "cmboSpeed")->currentIndex(), 3);
    EXPECT_EQ(Find<QLineEdit>(*window, "edtMappedHost")->text(), QStringLiteral("localhost"));
    EXPECT_TRUE(Find<QCheckBox>(*window, "cbFixHTTPHeaderHost")->isChecked());
    EXPECT_TRUE(Find<QAction>(*window, "mnuStayOnTop")->isChecked());
    EXPECT_TRUE(Find<QAction>(*window, "btnGerman")->isChecked());
    EXPECT_FALSE(Find<QAction>(*window, "btnEnglish")->isChecked());
    window->show();
    // Closing stopped the relay, yet the next window starts it again: what is stored is that the
    // user had it active, not the state after the shutdown.
    EXPECT_TRUE(window->Mapping().Relay().Active());
    EXPECT_EQ(Find<QLabel>(*window, "Label1")->text(), QStringLiteral("Geschwindigkeit"));
}

TEST_F(TMainWindowTest, RestoreRunsTheShowSequenceAgain)
{
    TTestServer target(Echo);
    auto window = NewWindow();
    window->show();
    Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
    Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
    Find<QAction>(*window, "dxBarButton5")->trigger(); // Minimize
    // Either outcome counts as minimized, a window reduced to an icon or one no longer visible.
    ASSERT_TRUE(WaitServingEvents([&] { return window->isMinimized() || !window->isVisible(); }));
    // While away, a stored choice changes; the restore applies it.
    Find<QPushButton>(*window, "btnActive")->setChecked(true);
    // setChecked changes the state without the clicked or triggered signal that click() and
    // trigger() send. The relay and the language are then brought in line by the restore.
    Find<QAction>(*window, "btnGerman")->setChecked(true);
    Find<QAction>(*window, "dxBarButton2")->trigger(); // Restore
    ASSERT_TRUE(WaitServingEvents([&] { return window->Mapping().Relay().Active(); }));
    EXPECT_EQ(Find<QLabel>(*window, "Label1")->text(), QStringLiteral("Geschwindigkeit"));
    // The title names the port really bound, not the 0 in the field. No speed was chosen, so it
    // reads full speed, in German because of the switch above.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tardigo \u2013 :%1 \u2192 127.0.0.1:%2, Volle Geschwindigkeit")
                                         .arg(window->Mapping().Relay().BoundPort())
                                         .arg(target.Port()));
}

// The relay is not started, so no port is bound and 9123 can only come from the field.
TEST_F(TMainWindowTest, DefaultBrowserOpensThePortShownNotTheOneListenedOn)
{
    auto window = NewWindow();
    window->show();
    Find<QSpinBox>(*window, "edtListenPort")->setValue(9123);
    Find<QAction>(*window, "dxBarButton3")->trigger();
    ASSERT_EQ(Opened_.size(), 1);
    EXPECT_EQ(Opened_[0], QUrl(QStringLiteral("http://127.0.0.1:9123")));
}

TEST_F(TMainWindowTest, ScreenshotWithTwoLiveConnections)
{
    // Two clients downloading through a throttled line, caught mid-transfer.
    const std::string payload(200000, 'z');
    // The handler uses the payload by reference, so the payload is declared first and outlives the
    // server. A send may throw when the relay closes the connection midway, which is a normal end
    // here and is swallowed.
    TTestServer target([&](TSocket& socket) {
        try {
            SendAll(socket, payload);
        } catch (const std::exception&) {}
        // Waiting for the other side to close keeps the connection, and with it the row, alive
        // after the payload has been sent.
        ReceiveUntilClose(socket);
    });
    auto window = NewWindow();
    window->show();
    // At 32768 bytes per second, 200000 bytes take about six seconds, so both transfers are still
    // running when the picture is taken.
    Find<QComboBox>(*window, "cmboSpeed")->setCurrentIndex(21); // Broadband 256kb/s
    Find<QCheckBox>(*window, "cbSimulateOnLine")->setChecked(false);
    Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
    Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active());
    TSocket first = ConnectTo(window->Mapping().Relay().BoundPort());
    TSocket second = ConnectTo(window->Mapping().Relay().BoundPort());
    // The clients are drained on their own threads because the main thread is busy serving the
    // window's events.
    std::thread readers[] = {std::thread([&] { ReceiveUntilClose(first); }),
                             std::thread([&] { ReceiveUntilClose(second); })};
    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    ASSERT_TRUE(WaitServingEvents([&] {
        return list->Nodes()->RootCount() == 2 && list->Nodes()->Root(1)->Texts[3] != QStringLiteral("-") &&
               list->Nodes()->Root(1)->Texts[3] != QStringLiteral("0 Bytes");
    }));
    // The condition is never true, so this serves events for the full 300 milliseconds and its
    // result is ignored.
    WaitServingEvents([] { return false; }, std::chrono::milliseconds(300)); // a few refreshes, so the figures settle
    const QImage shot = window->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    const QByteArray dir = qgetenv("TARDIGO_SCREENSHOT_DIR");
    // Without the variable the test only checks that a picture can be taken. With it, the
    // directory must already exist, since saving does not create it and a failed save fails the
    // test.
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/main-window.png")));
    }
    // Closing comes before the joins: it ends both connections, and only then do the readers
    // return.
    window->close();
    for (std::thread& reader : readers)
        reader.join();
}

TEST_F(TMainWindowTest, StatusPanelsShowTheirWholeTextAtTheDesignedSizeInBothLanguages)
{
    auto window = NewWindow();
    window->resize(519, 396);
    window->show();
    // The start texts and the widest a panel shows in use.
    const QStringList texts[] = {
        {QStringLiteral("R: 0 Bytes"), QStringLiteral("R: 1023.99 KB")},
        {QStringLiteral("S: 0 Bytes"), QStringLiteral("S: 1023.99 KB")},
        {QStringLiteral("Avg.R: 0 Bytes/s"), QStringLiteral("Avg.R: 1023.99 KB/s")},
        {QStringLiteral("Avg.S: 0 Bytes/s"), QStringLiteral("Avg.S: 1023.99 KB/s")},
        {QStringLiteral("Avg: 0 Bytes/s"), QStringLiteral("Avg: 1023.99 KB/s")},
    };
    // English comes round a second time to catch widths that fit at the start but not after a
    // return from German.
    for (const char* language : {"btnEnglish", "btnGerman", "btnEnglish"}) {
        Find<QAction>(*window, language)->trigger();
        for (int i = 0; i < 5; ++i) {
            auto* panel = Find<QLabel>(*window, QStringLiteral("StatusBarPanel%1").arg(i).toLatin1().constData());
            for (const QString& text : texts[i]) {
                panel->setText(text);
                // Only layout events are delivered, so the label gets its new width while other
                // pending events cannot replace the text under test.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                // The contents rectangle leaves out the label's frame and margins, so this
                // compares the room really left for the text.
                EXPECT_GE(panel->contentsRect().width(), panel->fontMetrics().horizontalAdvance(text))
                    << language << ": " << text.toStdString();
            }
        }
    }
}

TEST_F(TMainWindowTest, OurDialogsTakeTheMainWindowsFont)
{
    auto window = NewWindow();
    // The cast on the first entry gives the list one common pointer type, which a braced list in a
    // range loop needs.
    for (QDialog* dialog : {static_cast<QDialog*>(&window->LineConditions()), &window->HostRules().Dialog(),
                            &window->RemoteControl().Dialog()}) {
        EXPECT_EQ(dialog->font(), window->font()) << dialog->objectName().toStdString();
    }
}

TEST_F(TMainWindowTest, ResizingFollowsTheAnchors)
{
    auto window = NewWindow();
    window->show();
    auto* panel = Find<QWidget>(*window, "BorderPanel1");
    window->resize(window->width() + 100, window->height() + 50);
    // The resize reaches the panel through events, so the children are measured only once it has
    // its new width, 519 + 100 = 619.
    ASSERT_TRUE(WaitServingEvents([&] { return panel->width() == 619; }));
    // The margins of 8 on both sides are kept: 619 - 8 - 8 = 603.
    EXPECT_EQ(Find<QWidget>(*window, "cmboSpeed")->geometry(), QRect(8, 24, 603, 21));       // stretches
    EXPECT_EQ(Find<QWidget>(*window, "edtMappedPort")->geometry(), QRect(544, 115, 69, 21)); // moves
    EXPECT_EQ(Find<QWidget>(*window, "edtListenPort")->geometry(), QRect(8, 68, 121, 21));   // stays
    EXPECT_EQ(panel->height(), 185);
}

namespace {

// A speed as the list shows it ("64.00 KB/s", "0 Bytes"), in bytes per second.
double SpeedOf(const QString& text)
{
    // A text without exactly a number and a unit, such as the "-" of a row without a figure, gives
    // -1, which keeps it apart from a real speed of 0.
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 2)
        return -1;
    const double number = parts[0].toDouble();
    const QString& unit = parts[1];
    // Comparing only the start of the unit accepts both "KB" and "KB/s": "64.00 KB/s" gives 64 *
    // 1024 = 65536. A unit other than these two counts as plain bytes.
    return unit.startsWith(QStringLiteral("MB"))   ? number * 1048576
           : unit.startsWith(QStringLiteral("KB")) ? number * 1024
                                                   : number;
}

} // namespace

// Two clients share one throttled line that the server keeps full. The speeds the two rows show
// are averaged over three seconds and compared with the rate measured at the clients' sockets, so
// the display is checked against real arrivals and not against the nominal speed.
TEST_F(TMainWindowTest, TheRowsOfASingleLineAddUpToWhatTheLineDeliversAndStaySteady)
{
    // The server handlers read this flag on other threads, hence the atomic. It is declared before
    // the server so that it outlives them.
    std::atomic<bool> serving{true};
    TTestServer target([&](TSocket& socket) {
        const std::string block(16384, 'z');
        try {
            while (serving)
                SendAll(socket, block);
        } catch (const std::exception&) {}
    });
    auto window = NewWindow();
    window->show();
    Find<QComboBox>(*window, "cmboSpeed")->setCurrentIndex(23); // Broadband 1024kb/s, 131072 B/s
    // The box makes the connections share the line; without it the sum of the rows would not have
    // to match a single line's speed.
    ASSERT_TRUE(Find<QCheckBox>(*window, "cbSimulateOnLine")->isChecked());
    Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
    Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    // What reached the clients, and when: the line hands on a piece at a
    // time, so its rate is taken from one arrival to another.
    using TClock = std::chrono::steady_clock;
    // Both readers add to one running total. The time is taken while the lock is held, so the
    // entries are in order of time as well as of bytes, and the searches below rely on that.
    std::mutex arrivalsLock;
    std::vector<std::pair<TClock::time_point, std::int64_t>> arrivals;
    std::int64_t received = 0;
    TSocket clients[] = {ConnectTo(window->Mapping().Relay().BoundPort()),
                         ConnectTo(window->Mapping().Relay().BoundPort())};
    std::vector<std::thread> readers;
    for (TSocket& client : clients) {
        // client refers to an element of the array, so capturing it by reference stays valid after
        // the loop has moved on.
        readers.emplace_back([&] {
            char buffer[65536];
            for (;;) {
                const int n = client.Receive(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                const std::lock_guard<std::mutex> guard(arrivalsLock);
                received += n;
                arrivals.emplace_back(TClock::now(), received);
            }
        });
    }
    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    const auto speed = [&](int row) { return SpeedOf(list->Nodes()->Root(row)->Texts[1]); };
    // Both rows with their figures of a whole second.
    ASSERT_TRUE(WaitServingEvents([&] { return list->Nodes()->RootCount() == 2 && speed(0) > 0 && speed(1) > 0; }));
    // The measurement starts only after another 1.2 seconds, so the figures from the start of the
    // transfers have dropped out of the display.
    WaitServingEvents([] { return false; }, std::chrono::milliseconds(1200));

    const TClock::time_point start = TClock::now();
    double shownSum = 0;
    int passes = 0;
    int idleRows = 0;
    while (TClock::now() - start < std::chrono::seconds(3)) {
        ServeEventsBriefly();
        // The idle handler is called in each pass, so the rows are refreshed before they are read.
        window->ApplicationEvents1Idle();
        for (int row = 0; row < 2; ++row)
            idleRows += speed(row) <= 0 ? 1 : 0;
        shownSum += speed(0) + speed(1);
        ++passes;
    }
    const TClock::time_point end = TClock::now();
    double delivered = 0;
    {
        // From the first piece that arrived in the three seconds to the last.
        const std::lock_guard<std::mutex> guard(arrivalsLock);
        const auto first =
            std::find_if(arrivals.begin(), arrivals.end(), [&](const auto& a) { return a.first >= start; });
        // This is the last arrival not later than the end. If none fell within the three seconds,
        // it lies before first, and the check that follows stops the test before the division.
        const auto last = std::find_if(first, arrivals.end(), [&](const auto& a) { return a.first > end; }) - 1;
        ASSERT_GT(last - first, 0);
        // The bytes of the first piece are not counted, because they arrived before the interval
        // begins. With a total of 16384 at 0 s and 81920 at 0.5 s, the rate is 65536 / 0.5 =
        // 131072 bytes per second.
        delivered = static_cast<double>(last->second - first->second) /
                    std::chrono::duration<double>(last->first - first->first).count();
    }
    EXPECT_EQ(idleRows, 0) << "a row of a busy line read 0 Bytes";
    // The tolerance is five percent of the measured rate, about 6550 bytes per second at the
    // line's nominal 131072.
    EXPECT_NEAR(shownSum / passes, delivered, delivered * 0.05);

    // The flag stops the senders, closing the window ends the connections, and the readers then
    // leave their loops. Joining before the close would wait on sockets that are still open.
    serving = false;
    window->close();
    for (std::thread& reader : readers)
        reader.join();
}
