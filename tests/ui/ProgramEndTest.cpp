// Ending Tardigo: the Close command and the ending signals end the event loop
// from every state of the main window, with the relay stopped and the settings written.
#include "support/MainWindowFixture.h"
#include "ui/main/About.h"
#include "ui/main/HostRules.h"
#include "ui/main/Main.h"
#include "ui/main/RemoteControl.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

struct TEndCase {
    const char* State;
    // Puts the running window into the state; returns when the state holds.
    std::function<void(ui::TformMain&)> Enter;
    std::function<bool()> Reached;
};

bool NoModalBox()
{
    return QApplication::activeModalWidget() == nullptr;
}

const TEndCase EndCases[] = {
    {"visible", [](ui::TformMain&) {}, [] { return true; }},
    {"minimised", [](ui::TformMain& w) { w.showMinimized(); }, [] { return true; }},
    // What the tray does: the window is hidden and only the tray icon is left.
    {"hidden in the tray", [](ui::TformMain& w) { w.hide(); }, [] { return true; }},
    {"About box open", [](ui::TformMain& w) { w.ShowAbout(); }, [] { return !NoModalBox(); }},
    {"Line conditions open", [](ui::TformMain& w) { w.mnuLineConditionsClick(); }, [] { return !NoModalBox(); }},
    {"Host rules open", [](ui::TformMain& w) { w.HostRules().Open(); }, [] { return !NoModalBox(); }},
    {"Remote control open", [](ui::TformMain& w) { w.RemoteControl().Open(); }, [] { return !NoModalBox(); }},
    {"hidden, a message box open",
     [](ui::TformMain& w) {
         w.hide();
         QMessageBox box(QMessageBox::Critical, QStringLiteral("Tardigo"), QStringLiteral("text"), QMessageBox::Ok);
         box.exec();
     },
     [] { return !NoModalBox(); }},
};

// Raises a signal when the window is shown, before the window's own show handling runs.
class TRaiseOnShow : public QObject {
public:
    explicit TRaiseOnShow(int signal) : Signal_(signal) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && Signal_ != 0) {
            ::raise(Signal_);
            Signal_ = 0;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int Signal_;
};

class TProgramEndTest : public testsupport::TMainWindowFixture {
protected:
    // Runs the program's event loop with the window in the case's state until
    // end() ends it; false when it had to be stopped from outside.
    bool RunAndEnd(const TEndCase& endCase, const std::function<void(ui::TformMain&)>& end)
    {
        Store(QStringLiteral("btnActive/Down"), true);
        Store(QStringLiteral("edtListenPort/Value"), 0);
        auto window = NewWindow();
        bool ended = true;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&ended] {
            ended = false;
            QCoreApplication::exit(1);
        });
        watchdog.start(10000);
        // The state first, then the end: a slow start must not let the end come first and the
        // state (a show) bring the closed window back.
        bool entered = false;
        QTimer enter;
        enter.setSingleShot(true);
        QObject::connect(&enter, &QTimer::timeout, window.get(), [&] {
            entered = true;
            endCase.Enter(*window);
        });
        enter.start(50);
        QTimer trigger;
        trigger.setInterval(20);
        QObject::connect(&trigger, &QTimer::timeout, window.get(), [&] {
            if (!entered || !window->Mapping().Relay().Active() || !endCase.Reached())
                return;
            trigger.stop();
            end(*window);
        });
        trigger.start();
        const int code = window->RunUntilClosed();
        EXPECT_TRUE(ended) << endCase.State;
        EXPECT_EQ(code, 0) << endCase.State;
        EXPECT_FALSE(window->Mapping().Relay().Active()) << endCase.State;
        EXPECT_TRUE(NoModalBox()) << endCase.State;
        window.reset();
        QSettings saved(SettingsFile(), QSettings::IniFormat);
        EXPECT_TRUE(saved.value(QStringLiteral("Settings/btnActive/Down")).toBool()) << endCase.State;
        EXPECT_TRUE(saved.contains(QStringLiteral("Settings/formMain/Width"))) << endCase.State;
        QFile::remove(SettingsFile());
        return ended;
    }
};

} // namespace

TEST_F(TProgramEndTest, CloseCommandEndsTheProgramFromEveryState)
{
    for (const TEndCase& endCase : EndCases)
        RunAndEnd(endCase,
                  [](ui::TformMain& window) { window.findChild<QAction*>(QStringLiteral("dxBarButton1"))->trigger(); });
}

TEST_F(TProgramEndTest, EndingSignalsEndTheProgramFromEveryState)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        for (const TEndCase& endCase : EndCases)
            RunAndEnd(endCase, [signal](ui::TformMain&) { ::raise(signal); });
}

// The activation at the first show serves the event queue, and with it a
// signal that came while the window was coming up, before its event loop ran.
TEST_F(TProgramEndTest, EndingSignalWhileTheWindowComesUpEndsTheProgram)
{
    Store(QStringLiteral("btnActive/Down"), true);
    Store(QStringLiteral("edtListenPort/Value"), 0);
    auto window = NewWindow();
    TRaiseOnShow raiser(SIGTERM);
    window->installEventFilter(&raiser);
    bool ended = true;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&ended] {
        ended = false;
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    EXPECT_EQ(window->RunUntilClosed(), 0);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Mapping().Relay().Active());
}

// An activation serves the event queue; a signal taken there closes the window,
// and the activation must not start the relay again after the end.
TEST_F(TProgramEndTest, ASignalTakenWhileTheRelayIsActivatedLeavesItStopped)
{
    Store(QStringLiteral("edtListenPort/Value"), 0);
    auto window = NewWindow();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(10000);
    QTimer::singleShot(50, window.get(), [&window] {
        ::raise(SIGTERM);
        window->findChild<QAbstractButton*>(QStringLiteral("btnActive"))->click();
    });
    EXPECT_EQ(window->RunUntilClosed(), 0);
    EXPECT_FALSE(window->Mapping().Relay().Active());
}
