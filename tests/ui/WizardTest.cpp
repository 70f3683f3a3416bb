#include "controls/AnimatedProgressBar.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "support/QtPrinters.h"
#include "support/Wait.h"
#include "ui/update/frmModuleChangeLog.h"
#include "ui/update/frmNeovane.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ui::wizard::test {
namespace {

using update::TFinishState;
using update::TWizardAction;

QString S(const char* text)
{
    // The expected texts hold umlauts, which have to be read as UTF-8 to match the labels.
    return QString::fromUtf8(text);
}

// A wizard driven by a scripted stand-in for the update session: each step
// code runs what the test put in for it, inside BeginBusy/EndBusy as the
// session does.
class Wizard : public ::testing::Test {
protected:
    Wizard()
    {
        Wizard_.SetProductTitle("Tardigo");
        Wizard_.SetActionHandler([this](TWizardAction action) {
            Actions_.push_back(action);
            // Finish only gets recorded. It has no busy phase, since a busy wizard refuses to
            // close.
            if (action == TWizardAction::waFinish)
                return;
            Wizard_.BeginBusy();
            // Taken between BeginBusy and EndBusy, so a test can check after the click what the
            // buttons looked like during the step.
            BusyDuringStep_ =
                !Wizard_.CanClose() && !Button("btnNext")->isEnabled() && !Button("btnClose")->isEnabled();
            // The action's value is the index, so the actions that get here must stay below the
            // four entries of Steps_. An entry the test left unset is an empty function and must
            // not be called.
            if (Steps_[static_cast<int>(action)])
                Steps_[static_cast<int>(action)]();
            Wizard_.EndBusy();
            // The page changes only after EndBusy, and only if the run may go on. After a cancel
            // the state is fsAbort and the abort handler has already shown the finish page, so
            // nothing is left to turn.
            if (action == TWizardAction::waSearch || action == TWizardAction::waDownload)
                if (Wizard_.FinishState() == TFinishState::fsNone || Wizard_.FinishState() == TFinishState::fsSuccess)
                    Wizard_.NextPage();
        });
        // Sets the state before showing the page, because ShowFinishPage picks its text by the
        // state and throws if there is none.
        Wizard_.SetAbortHandler([this] {
            Wizard_.SetFinishState(TFinishState::fsAbort);
            Wizard_.ShowFinishPage();
        });
    }

    template <typename T = QWidget>
    T* Find(const char* name)
    {
        auto* widget = Wizard_.findChild<T*>(S(name));
        // Names the missing widget in the report; the null pointer alone would not tell which
        // lookup failed.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* Button(const char* name) { return Find<QPushButton>(name); }
    QString Text(const char* name) { return Find<QLabel>(name)->text(); }
    QWidget* Page() { return Find<QStackedWidget>("PageControl")->currentWidget(); }
    QString PageName() { return Page()->objectName(); }
    void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }

    // The session's search: two modules, the first with an update and two change lines.
    void FillModules(bool anyUpdate = true)
    {
        // The list is rebuilt from empty, so a second call replaces the rows of the first. Change
        // lines and update flags refer to a row by its id and follow the row they belong to.
        // AddModuleRow takes the new version before the installed one, while the list shows them
        // the other way round.
        Wizard_.BeginModuleList();
        Wizard_.ClearModuleList();
        Wizard_.AddModuleRow(1, "Tardigo program", "Release", "Release", "1.0.3.0", "1.0.2.11");
        Wizard_.AddModuleChange(1, "Faster relay start");
        Wizard_.AddModuleChange(1, "German texts fixed");
        Wizard_.SetModuleUpdate(1, anyUpdate);
        Wizard_.AddModuleRow(2, "Languages", "Beta", "", "1.1", "");
        Wizard_.SetModuleUpdate(2, false);
        Wizard_.EndModuleList();
    }

    TfrmNeovane Wizard_;
    // Holds every action in the order reported, waFinish included, even if no step was set for it.
    std::vector<TWizardAction> Actions_;
    std::function<void()> Steps_[4];
    bool BusyDuringStep_ = false;
};

TEST_F(Wizard, WelcomePageNamesTheProductInEachLanguage)
{
    struct Case {
        const char* language;
        const char* title;
        const char* welcome;
        const char* next;
    };
    // The third case has no texts of its own and gets the German ones. That holds for a plain
    // language name only: "english (US)" is refused with an exception at the end of the test.
    for (const Case& c :
         {Case{"english", "Online Update for Tardigo", "Welcome to the Online Update for Tardigo", "Next >"},
          Case{"german", "Online Update für Tardigo", "Willkommen beim Online Update für Tardigo", "Weiter >"},
          Case{"ITALIAN", "Online Update für Tardigo", "Willkommen beim Online Update für Tardigo", "Weiter >"}}) {
        TfrmNeovane window;
        window.SetProductTitle("Tardigo");
        window.SetLanguage(c.language);
        window.show();
        EXPECT_EQ(window.findChild<QLabel*>(S("lblTitle"))->text(), S(c.title)) << c.language;
        EXPECT_EQ(window.findChild<QLabel*>(S("lblWelcome"))->text(), S(c.welcome)) << c.language;
        EXPECT_EQ(window.findChild<QPushButton*>(S("btnNext"))->text(), S(c.next)) << c.language;
        const QString text = window.findChild<QLabel*>(S("lblText"))->text();
        // The text names the product in three places; the next check makes sure that no
        // placeholder was left unfilled.
        EXPECT_EQ(text.count(S("Tardigo")), 3) << c.language;
        EXPECT_FALSE(text.contains(S("%s"))) << c.language;
        EXPECT_EQ(window.findChild<QLabel*>(S("lblProductName"))->text(), S("Tardigo"));
        EXPECT_EQ(window.windowTitle(), S("Online Update"));
    }
    TfrmNeovane window;
    EXPECT_THROW(window.SetLanguage("english (US)"), std::invalid_argument);
}

TEST_F(Wizard, OpensCentredOnTheScreenNotOverItsOwner)
{
    QWidget owner;
    // The owner sits in the corner with its centre near (160, 110), so a dialog centred on it
    // would be far from the middle of the screen.
    owner.setGeometry(10, 10, 300, 200);
    owner.show();
    TfrmNeovane window(&owner);
    window.show();
    const QPoint offCentre = window.frameGeometry().center() - window.screen()->geometry().center();
    // Odd sizes cannot be centred exactly; a pixel of rounding in each direction is allowed.
    EXPECT_LE(offCentre.manhattanLength(), 2);
}

TEST_F(Wizard, InEnglishTheDownloadRowLabelsStayGerman)
{
    Wizard_.SetLanguage("English");
    Wizard_.show();
    EXPECT_EQ(Text("Label7"), S("Total Grösse:"));
    EXPECT_EQ(Text("Label14"), S("Geschätzte Dauer:"));
    EXPECT_EQ(Text("Label12"), S("Complete:"));
    EXPECT_EQ(Button("btnAbort")->text(), S("Cancel"));
    EXPECT_EQ(Button("btnShowDetails")->text(), S("Details"));
    auto* header = Find<QTreeWidget>("lvModules")->headerItem();
    EXPECT_EQ(header->text(1), S("Installed"));
    EXPECT_EQ(header->text(4), S("New Release"));
}

TEST_F(Wizard, PagesRunTheirStepsWhileBusyAndTheFinishPageOffersOnlyFinish)
{
    // This runs inside the first click on Next, while the fixture holds the wizard busy and the
    // search page is showing.
    Steps_[static_cast<int>(TWizardAction::waSearch)] = [this] {
        EXPECT_EQ(PageName(), S("tabSearchingUpdates"));
        // Closing by any means is refused while the step runs.
        EXPECT_FALSE(Wizard_.close());
        Wizard_.reject();
        EXPECT_TRUE(Wizard_.isVisible());
        FillModules();
    };
    // Without a state the finish page would have no text to show; success lets the handler turn
    // the page after the download.
    Steps_[static_cast<int>(TWizardAction::waDownload)] = [this] { Wizard_.SetFinishState(TFinishState::fsSuccess); };
    Wizard_.show();
    EXPECT_EQ(PageName(), S("tabWelcome"));
    EXPECT_TRUE(Button("btnNext")->isDefault());

    Click("btnNext");
    EXPECT_TRUE(BusyDuringStep_);
    EXPECT_EQ(PageName(), S("tabShowUpdates"));
    EXPECT_TRUE(Button("btnNext")->isEnabled());
    EXPECT_TRUE(Button("btnNext")->isDefault());
    EXPECT_TRUE(Button("btnShowDetails")->isEnabled());

    Click("btnNext");
    EXPECT_EQ(PageName(), S("tabFinished"));
    EXPECT_FALSE(Button("btnNext")->isEnabled());
    EXPECT_TRUE(Button("btnClose")->isEnabled());
    EXPECT_TRUE(Button("btnClose")->isDefault());
    // Two clicks bring three actions. waShowUpdates is reported like the others although no step
    // is set for it, and the handler does not turn the page after it, so the list stays until the
    // user goes on.
    EXPECT_EQ(Actions_,
              (std::vector{TWizardAction::waSearch, TWizardAction::waShowUpdates, TWizardAction::waDownload}));

    Wizard_.NextPage(); // nothing beyond the finish page
    EXPECT_EQ(PageName(), S("tabFinished"));

    Click("btnClose");
    EXPECT_EQ(Actions_.back(), TWizardAction::waFinish);
    EXPECT_FALSE(Wizard_.isVisible());
    // Finish ends the dialog as accepted, after its action has been reported.
    EXPECT_EQ(Wizard_.result(), QDialog::Accepted);
}

TEST_F(Wizard, FinishOnTheWelcomePageClosesWithoutAnyStep)
{
    Wizard_.show();
    Click("btnClose");
    // The single entry shows that neither the search nor the download was begun on the way out.
    EXPECT_EQ(Actions_, std::vector{TWizardAction::waFinish});
    EXPECT_FALSE(Wizard_.isVisible());
}

TEST_F(Wizard, EscapeClosesWithoutTheFinishStep)
{
    Wizard_.show();
    QTest::keyClick(&Wizard_, Qt::Key_Escape);
    EXPECT_FALSE(Wizard_.isVisible());
    // Finish reports waFinish before it closes; Escape closes the idle wizard without reporting
    // anything.
    EXPECT_TRUE(Actions_.empty());
}

TEST_F(Wizard, FinishTextsAndTheRedFrameFollowTheFinishState)
{
    struct Case {
        TFinishState state;
        const char* text;
        bool frame;
    };
    Wizard_.SetLanguage("english");
    // Set once for all cases, so the first three also show that a stored error text stays out of
    // every state but fsError.
    Wizard_.SetErrorText("Connection refused");
    Wizard_.show();
    for (const Case& c :
         {Case{TFinishState::fsSuccess, "The Online Update has finished. Click Finish to restart Tardigo.", false},
          Case{TFinishState::fsNoUpdates, "The Online Update has finished. No new updates are available.", false},
          Case{TFinishState::fsAbort, "The Online Update has cancel. Click Finish to close the Online Update.", true},
          Case{TFinishState::fsError,
               "In the Online Update occured an error. Check your internet connection.\n\n\nError:\n\nConnection "
               "refused",
               true}}) {
        Wizard_.SetFinishState(c.state);
        // The page is shown again for each state, so label and frame must be laid out anew every
        // time and a frame from an earlier case must go away.
        Wizard_.ShowFinishPage();
        const auto* label = Find<QLabel>("lblFinished");
        const QWidget* shape = Find("Shape");
        EXPECT_EQ(label->text(), S(c.text));
        EXPECT_EQ(shape->isVisible(), c.frame) << label->text().toStdString();
        // Centred on the page, the frame four pixels out on every side.
        const QSize page = Page()->size();
        // Doubling avoids half pixels. On a page 501 wide, a label 300 wide sits at 100, and 200 +
        // 300 - 501 = -1 is as close to the centre as it can get.
        EXPECT_LE(std::abs(2 * label->x() + label->width() - page.width()), 1);
        EXPECT_LE(std::abs(2 * label->y() + label->height() - page.height()), 1);
        // The wrapped text needs this height at the label's width; a lower label would cut off its
        // last lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_EQ(shape->geometry(), label->geometry().adjusted(-4, -4, 4, 4));
    }
    Wizard_.SetFinishState(TFinishState::fsNone);
    // fsNone means that no run has ended, and there is no finish text for it.
    EXPECT_THROW(Wizard_.ShowFinishPage(), std::logic_error);
}

TEST_F(Wizard, ModuleRowsCarryTheirColumnsImagesAndChangeLog)
{
    Wizard_.show();
    FillModules();
    auto* list = Find<QTreeWidget>("lvModules");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The row's cells are name, installed version, new version, installed release and new release,
    // in the order of the header.
    const QTreeWidgetItem* first = list->topLevelItem(0);
    QStringList columns;
    for (int column = 0; column < 5; ++column)
        columns << first->text(column);
    EXPECT_EQ(columns, (QStringList{S("Tardigo program"), S("1.0.2.11"), S("1.0.3.0"), S("Release"), S("Release")}));
    EXPECT_EQ(Wizard_.ModuleImageIndex(0), 1);
    EXPECT_EQ(Wizard_.ModuleImageIndex(1), 0);
    EXPECT_TRUE(Button("btnShowDetails")->isEnabled());

    // The change log keeps only the module with change lines.
    QAbstractItemModel* log = Wizard_.ChangeLog()->Details()->model();
    ASSERT_EQ(log->rowCount(), 1);
    EXPECT_EQ(log->index(0, 0).data().toString(), S("Tardigo program"));
    // The change lines are children of their module's row.
    EXPECT_EQ(log->rowCount(log->index(0, 0)), 2);

    // Filling again leaves two rows, not four. Without an update the Details button goes off, even
    // though the module still has its change lines.
    FillModules(false);
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_FALSE(Wizard_.AnyUpdate());
    EXPECT_FALSE(Button("btnShowDetails")->isEnabled());
}

TEST_F(Wizard, DetailsShowsTheChangeLogInTheWizardsLanguage)
{
    Wizard_.SetLanguage("english");
    Wizard_.show();
    FillModules();
    // The click on Details returns only when the change log has closed, so the checks are queued
    // beforehand and end by closing it.
    QTimer::singleShot(0, &Wizard_, [this] {
        TfrmModuleChangeLog* log = Wizard_.ChangeLog();
        EXPECT_TRUE(log->isVisible());
        EXPECT_EQ(log->findChild<QLabel*>(S("lblTitle"))->text(), S("Changes of Tardigo"));
        EXPECT_EQ(log->Language(), S("English"));
        log->close();
    });
    Click("btnShowDetails");
    EXPECT_FALSE(Wizard_.ChangeLog()->isVisible());
}

TEST_F(Wizard, TransferFiguresShowOnlyWhileTracking)
{
    Wizard_.show();
    Wizard_.NextPage(); // searching, no session step bound here
    auto* gauge = Find<QProgressBar>("pbStatus");

    // Without tracking a transfer leaves the page as it is, so the waiting panel stays.
    Wizard_.TransferBegin(1000);
    EXPECT_EQ(Wizard_.PanelState(), TfrmNeovane::psWaiting);
    Wizard_.SetTransferTracking(true);
    Wizard_.TransferBegin(3 * 1024 * 1024);
    EXPECT_EQ(Wizard_.PanelState(), TfrmNeovane::psDownload);
    EXPECT_EQ(Text("lblTotalSize"),
              QLocale::c().toString(3.0, 'f', 2).replace(u'.', QLocale().decimalPoint()) + S(" Mb"));
    EXPECT_EQ(Text("lblSizeDownloaded"), S("0"));
    EXPECT_EQ(Text("lblPercent"), S("0 %"));
    EXPECT_TRUE(Text("lblSpeed").isEmpty());

    // 1048577 of 3145728 bytes is a little over 33.33 percent and shows as 34. The gauge counts in
    // bytes, so it takes the number as it is.
    Wizard_.TransferProgress(1024 * 1024 + 1); // 33.33...% rounds up
    EXPECT_EQ(Text("lblPercent"), S("34 %"));
    EXPECT_EQ(Text("lblSizeDownloaded"), S("1") + QLocale().decimalPoint() + S("00 Mb"));
    EXPECT_EQ(gauge->value(), 1024 * 1024 + 1);
    EXPECT_TRUE(Text("lblSpeed").isEmpty()); // too soon for a speed that means something

    // Not on the download page: the download page goes back to waiting.
    Wizard_.TransferEnd();
    EXPECT_EQ(Wizard_.PanelState(), TfrmNeovane::psWaiting);
    EXPECT_TRUE(Find<controls::TAnimatedProgressBar>("AnimatedProgressBar2")->Animate());

    // A server that gives no length: the percentage and the gauge stay put.
    Wizard_.TransferBegin(0);
    Wizard_.TransferProgress(5000);
    EXPECT_EQ(Text("lblPercent"), S("0 %"));
    EXPECT_EQ(gauge->value(), 0);
    // QProgressBar turns into a busy indicator when its minimum and maximum are both 0.
    EXPECT_GE(gauge->maximum(), 1); // never the busy indicator
    EXPECT_TRUE(Text("lblEstimatedTime").isEmpty());

    Wizard_.SetTransferTracking(false);
    Wizard_.TransferProgress(6000);
    // 5000 bytes round to 5 Kb, while 6000 would show as 6 Kb. The old figure shows that progress
    // is ignored once tracking is off.
    EXPECT_EQ(Text("lblSizeDownloaded"), S("5 Kb"));
}

TEST_F(Wizard, ExtractionFollowsTheTransferOnTheDownloadPage)
{
    Steps_[static_cast<int>(TWizardAction::waSearch)] = [this] { FillModules(); };
    Steps_[static_cast<int>(TWizardAction::waDownload)] = [this] {
        Wizard_.SetFinishState(TFinishState::fsSuccess);
        Wizard_.SetTransferTracking(true);
        Wizard_.TransferBegin(100);
        Wizard_.TransferProgress(100);
        EXPECT_EQ(Text("lblPercent"), S("100 %"));
        // On the download page the end of the transfer leads to the extraction panel. On any other
        // page it leads back to the waiting panel, as the test before shows.
        Wizard_.TransferEnd();
        EXPECT_EQ(Wizard_.PanelState(), TfrmNeovane::psDecompression);
        EXPECT_EQ(Text("lblDecompressionPercent"), S("0 %"));
        EXPECT_FALSE(Find("BorderPanelDownlaod")->isVisible());
        EXPECT_TRUE(Find("BorderPanelCompression")->isVisible());
        Wizard_.SetDecompressionProgress(57);
        EXPECT_EQ(Text("lblDecompressionPercent"), S("57 %"));
        EXPECT_EQ(Find<QProgressBar>("pbDecompressionProgress")->value(), 57);
    };
    Wizard_.show();
    Click("btnNext");
    Click("btnNext");
    EXPECT_EQ(PageName(), S("tabFinished"));
    // Left ready for another visit: the waiting panel with its bar running.
    EXPECT_EQ(Wizard_.PanelState(), TfrmNeovane::psWaiting);
}

TEST_F(Wizard, CancelReachesTheAbortHandlerInTheMiddleOfAStep)
{
    Steps_[static_cast<int>(TWizardAction::waSearch)] = [this] { FillModules(); };
    Steps_[static_cast<int>(TWizardAction::waDownload)] = [this] {
        Wizard_.SetFinishState(TFinishState::fsSuccess);
        // The transfer serves the queue while it waits; Cancel arrives then.
        QTimer::singleShot(0, &Wizard_, [this] { Click("btnAbort"); });
        // Each round serves the event queue, which lets the queued click through to the abort
        // handler. The ten seconds keep a lost click from hanging the test.
        EXPECT_TRUE(testsupport::WaitUntil([this] { return Wizard_.FinishState() != TFinishState::fsSuccess; },
                                           std::chrono::seconds(10), [this] { Wizard_.ServeQueue(); }));
        // The abort handler has shown the finish page by now, but the step it interrupted is still
        // running, so the wizard stays busy until the step returns.
        EXPECT_FALSE(Wizard_.CanClose());
    };
    Wizard_.show();
    Click("btnNext");
    Click("btnNext");
    // The handler sees fsAbort after the step and turns no further page.
    EXPECT_EQ(PageName(), S("tabFinished"));
    EXPECT_TRUE(Find("Shape")->isVisible());
    EXPECT_TRUE(Wizard_.CanClose());
    EXPECT_TRUE(Button("btnClose")->isEnabled());
}

TEST_F(Wizard, EscapeDuringTheDownloadCancelsAsTheCancelButtonDoes)
{
    Steps_[static_cast<int>(TWizardAction::waSearch)] = [this] { FillModules(); };
    Steps_[static_cast<int>(TWizardAction::waDownload)] = [this] {
        Wizard_.SetFinishState(TFinishState::fsSuccess);
        QTimer::singleShot(0, &Wizard_, [this] { QTest::keyClick(&Wizard_, Qt::Key_Escape); });
        EXPECT_TRUE(testsupport::WaitUntil([this] { return Wizard_.FinishState() == TFinishState::fsAbort; },
                                           std::chrono::seconds(10), [this] { Wizard_.ServeQueue(); }));
        // Not closed under the transfer's feet: it ends first.
        EXPECT_TRUE(Wizard_.isVisible());
    };
    Wizard_.show();
    Click("btnNext");
    Click("btnNext");
    EXPECT_EQ(PageName(), S("tabFinished"));
    EXPECT_EQ(Wizard_.FinishState(), TFinishState::fsAbort);
    EXPECT_TRUE(Wizard_.isVisible());
}

TEST_F(Wizard, CloseMainWindowClosesTheOwnerAfterTheCurrentEvent)
{
    QWidget main;
    main.show();
    Wizard_.SetMainWindow(&main);
    Wizard_.CloseMainWindow();
    // The close is only queued at this point, so code that runs in the current event can still use
    // the main window; processEvents then delivers it.
    EXPECT_TRUE(main.isVisible());
    QCoreApplication::processEvents();
    EXPECT_FALSE(main.isVisible());
}

} // namespace
} // namespace ui::wizard::test
