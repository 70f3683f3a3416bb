/*
 * Drives the module change log window and checks it through its item model, the geometry and
 * pixels of its tree view, and simulated mouse and key input. Each test gets a fresh window, fills
 * it between BeginUpdate and EndUpdate, with shared sample lines or its own, and then reads the
 * rows back. EndUpdate decides which headings stay, so row numbers in the checks count the rows
 * left after it. Tests that need geometry or colours show the window first and force pending
 * layout or events through before they measure.
 */
#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "support/QtPrinters.h"
#include "ui/update/frmModuleChangeLog.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ui::test {
namespace {

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// googletest builds a new fixture object for each test, so Window_ starts empty and nothing
// carries over from one test to the next.
class ModuleChangeLog : public ::testing::Test {
protected:
    QAbstractItemModel* model() { return Window_.Details()->model(); }

    // The first text of every row under `parent`.
    QStringList Rows(const QModelIndex& parent = {})
    {
        // Lists direct children only, without descending. The default, an invalid index, stands
        // for the root and so gives the top-level rows.
        QStringList texts;
        for (int row = 0; row < model()->rowCount(parent); ++row)
            texts << model()->index(row, 0, parent).data().toString();
        return texts;
    }

    // Fills the window in the order the wizard uses.
    void Fill()
    {
        // Five headings go in and four remain: 8 is dropped for having no changes, while 0 and -1
        // stay without any. The top level is then Program at row 0, Readme at 1, Odd id at 2 and
        // Installer at 3; the tests that call Fill rely on these row numbers.
        Window_.BeginUpdate();
        Window_.Clear();
        Window_.AddModule(7, S("Program"));
        Window_.AddChange(7, S("Faster start"));
        Window_.AddChange(7, S("Fixed the tray icon\non every desktop"));
        Window_.AddModule(8, S("Help"));    // no changes
        Window_.AddModule(0, S("Readme"));  // no changes, number 0
        Window_.AddModule(-1, S("Odd id")); // no changes, id not a number
        Window_.AddModule(9, S("Installer"));
        Window_.AddChange(1234, S("New look")); // the number does not matter
        Window_.EndUpdate();
    }

    TfrmModuleChangeLog Window_;
};

TEST_F(ModuleChangeLog, HeadingsWithoutChangesGoUnlessTheirNumberIsNotPositive)
{
    Fill();
    EXPECT_EQ(Rows(), (QStringList{S("Program"), S("Readme"), S("Odd id"), S("Installer")}));
    const QModelIndex program = model()->index(0, 0);
    EXPECT_EQ(Rows(program), (QStringList{S("Faster start"), S("Fixed the tray icon\non every desktop")}));
    // The line added with number 1234 sits under Installer: a change goes to the heading added
    // last, whatever number it carries.
    EXPECT_EQ(Rows(model()->index(3, 0)), QStringList{S("New look")});

    TVTNodeTreeView* view = Window_.Details();
    EXPECT_FALSE(view->NodeAt(program)->Multiline);
    EXPECT_EQ(view->NodeAt(program)->ImageIndex(), -1);
    TVTNTreeNode* change = view->NodeAt(model()->index(0, 0, program));
    EXPECT_TRUE(change->Multiline);
    EXPECT_EQ(change->ImageIndex(), 0);
    // The row was added with module number 7 but reports 0, so the number belongs to the heading
    // and not to its changes.
    EXPECT_EQ(TfrmModuleChangeLog::ModuleNumber(change), 0);
}

TEST_F(ModuleChangeLog, EveryHeadingIsExpandedAndADoubleClickTogglesIt)
{
    Fill();
    Window_.show();
    TVTNodeTreeView* view = Window_.Details();
    // Item views put off their layout until events are served; forcing it here makes visualRect
    // give real positions for the clicks.
    view->doItemsLayout();
    const QModelIndex program = model()->index(0, 0);
    const QModelIndex installer = model()->index(3, 0);
    EXPECT_TRUE(view->isExpanded(program));
    EXPECT_TRUE(view->isExpanded(installer));

    // What the window system sends for a double click: press, release, double click, release.
    auto doubleClick = [&] {
        // Worked out anew on each call, because the rows may have moved since the last toggle.
        const QPoint point(20, view->visualRect(program).center().y());
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, point);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, point);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, point);
    };
    // The first double click collapses Program and the second expands it again. Installer is
    // checked in between to show that only the row that was hit reacts.
    doubleClick();
    EXPECT_FALSE(view->isExpanded(program));
    EXPECT_TRUE(view->isExpanded(installer));
    doubleClick();
    EXPECT_TRUE(view->isExpanded(program));
}

TEST_F(ModuleChangeLog, OnlyHeadingsWithAPositiveNumberAreSkyBlue)
{
    Fill();
    Window_.show();
    TVTNodeTreeView* view = Window_.Details();
    view->doItemsLayout();
    // A selected or current row may be painted in highlight colours, which would hide the
    // heading's own colour from the sample.
    view->clearSelection();
    view->setCurrentIndex({});
    const QImage image = view->viewport()->grab().toImage();
    auto colourOf = [&](const QModelIndex& index) {
        // Column 0 is far wider than the window: sample near the viewport's right edge.
        const QRect rect = view->visualRect(index);
        // The rectangle is in widget units and the image in device pixels, so the two agree only
        // at a device pixel ratio of 1.
        return QColor(image.pixel(image.width() - 3, rect.top() + 3));
    };
    const QModelIndex program = model()->index(0, 0);
    EXPECT_EQ(colourOf(program), QColor(0xA6, 0xCA, 0xF0));
    EXPECT_NE(colourOf(model()->index(0, 0, program)), QColor(0xA6, 0xCA, 0xF0));
    EXPECT_NE(colourOf(model()->index(1, 0)), QColor(0xA6, 0xCA, 0xF0)); // number 0
    EXPECT_NE(colourOf(model()->index(2, 0)), QColor(0xA6, 0xCA, 0xF0)); // number -1
}

TEST_F(ModuleChangeLog, LongChangeLinesWrapAtTheColumnWidthAndAreMeasuredAgainOnResize)
{
    QString longLine;
    // The sentence has 76 characters: five rounds give 380, still below 400, so the loop ends
    // after six with 456.
    while (longLine.size() < 400)
        longLine += S("Reworked the download so that a broken connection resumes where it stopped. ");
    Window_.BeginUpdate();
    Window_.AddModule(7, S("Program"));
    Window_.AddChange(7, longLine);
    Window_.EndUpdate();
    Window_.show();
    TVTNodeTreeView* view = Window_.Details();
    const QModelIndex change = model()->index(0, 0, model()->index(0, 0));
    // At least the height the text takes when wrapped within the whole cell,
    // which is more room than it has beside its mark.
    auto wrappedHeight = [&] {
        const QRect cell = view->visualRect(change);
        // The height of 100000 leaves the text free to grow downwards, so the width alone decides
        // how many lines it takes.
        return view->fontMetrics().boundingRect(QRect(0, 0, cell.width(), 100000), Qt::TextWordWrap, longLine).height();
    };
    // Zero differs from any real row height, so the first round passes the comparison with the
    // previous height.
    int previous = 0;
    // The widths go up and then down, and each round must give a height other than the one before.
    // A row height kept from the old width fails here, even where it would still be tall enough
    // for the text.
    for (const int width : {300, 700, 450}) {
        view->header()->resizeSection(0, width);
        // Delivers what the resize has posted, so that a measurement put off through the event
        // queue is done before the height is read.
        QCoreApplication::sendPostedEvents();
        const int height = view->visualRect(change).height();
        EXPECT_GE(height, wrappedHeight()) << width;
        // A floor that does not depend on the wrapped measurement: three lines prove that the text
        // was really broken, even at 700.
        EXPECT_GE(height, 3 * view->fontMetrics().lineSpacing()) << width;
        EXPECT_NE(height, previous) << width;
        previous = height;
    }
    // The window's size changes the room too where a column takes the rest.
    view->SetAutoSizeColumn(0);
    // From here the column follows the window. Going from 900 down to 350 leaves the text less
    // room, so the row must end up strictly taller than at the wide size.
    Window_.resize(900, 501);
    QCoreApplication::sendPostedEvents();
    const int wide = view->visualRect(change).height();
    EXPECT_GE(wide, wrappedHeight());
    Window_.resize(350, 501);
    QCoreApplication::sendPostedEvents();
    EXPECT_GE(view->visualRect(change).height(), wrappedHeight());
    EXPECT_GT(view->visualRect(change).height(), wide);
}

TEST_F(ModuleChangeLog, RowsAreTwentyHighAndHeadingsAreBlueUnderTheirExpandMarkToo)
{
    Fill();
    Window_.show();
    TVTNodeTreeView* view = Window_.Details();
    view->clearSelection();
    view->setCurrentIndex({});
    const QModelIndex program = model()->index(0, 0);
    EXPECT_EQ(view->visualRect(program).height(), 20);
    // Row 0 under Program is the one-line change. The change with a line break is left out, as it
    // needs more than one line.
    EXPECT_EQ(view->visualRect(model()->index(0, 0, program)).height(), 20);
    const QImage image = view->viewport()->grab().toImage();
    // x = 1 lies at the left edge, in the indentation where a tree view draws its expand mark
    // apart from the cell. Blue there shows that the heading's colour covers that strip as well.
    const int y = view->visualRect(program).top() + 2;
    EXPECT_EQ(QColor(image.pixel(1, y)), QColor(0xA6, 0xCA, 0xF0));
}

TEST_F(ModuleChangeLog, IncrementalSearchFindsRowsUnderCollapsedHeadings)
{
    Fill();
    Window_.show();
    TVTNodeTreeView* view = Window_.Details();
    const QModelIndex installer = model()->index(3, 0);
    // The matching row is hidden at first, so the search has to look below the collapsed heading
    // and open it to make the hit the current row.
    view->collapse(installer);
    view->setFocus();
    // Typed in lower case while the row reads "New look": the match ignores case.
    QTest::keyClicks(view, S("new"));
    EXPECT_EQ(view->currentIndex().data().toString(), S("New look"));
    EXPECT_TRUE(view->isExpanded(installer));
}

TEST_F(ModuleChangeLog, TheBannerPictureNeverCoversItsTexts)
{
    Window_.SetProductTitle(S("Tardigo"));
    Window_.show();
    // Asks for far less than the window accepts; the height check at the end expects at least 200
    // to remain.
    Window_.resize(50, 50);
    QCoreApplication::sendPostedEvents();
    auto* picture = Window_.findChild<QLabel*>(S("Image1"));
    for (const char* name : {"lblTitle", "Label1"}) {
        auto* label = Window_.findChild<QLabel*>(S(name));
        // The size hint is the width the whole text wants, so this compares the picture with the
        // full text and not with a label squeezed by the small window.
        EXPECT_GE(picture->x(), label->x() + label->sizeHint().width()) << name;
    }
    EXPECT_GE(Window_.height(), 200);
}

TEST_F(ModuleChangeLog, ChangesAfterADroppedHeadingOrBeforeAnyGoToTheTopLevel)
{
    Window_.BeginUpdate();
    // No heading exists yet, so the line has no parent to go to and becomes a top-level row.
    Window_.AddChange(1, S("stray line"));
    Window_.AddModule(5, S("Empty"));
    Window_.EndUpdate(); // drops "Empty", which was the heading added last
    Window_.BeginUpdate();
    // Carries the number of the dropped heading. The line must neither bring that heading back nor
    // hang on to its removed node; it lands at the top level after "stray line".
    Window_.AddChange(5, S("late line"));
    Window_.EndUpdate();
    EXPECT_EQ(Rows(), (QStringList{S("stray line"), S("late line")}));

    // After Clear a new heading must collect its changes again, which shows that the top-level
    // fallback does not outlast the missing heading.
    Window_.BeginUpdate();
    Window_.Clear();
    Window_.AddModule(3, S("Again"));
    Window_.AddChange(3, S("one"));
    Window_.EndUpdate();
    EXPECT_EQ(Rows(), QStringList{S("Again")});
    EXPECT_EQ(Rows(model()->index(0, 0)), QStringList{S("one")});
}

TEST_F(ModuleChangeLog, TextsFollowTheLanguageAndTheTitleLineIsSetOnShow)
{
    auto* title = Window_.findChild<QLabel*>(S("lblTitle"));
    auto* label = Window_.findChild<QLabel*>(S("Label1"));
    auto* close = Window_.findChild<QPushButton*>(S("btnClose"));
    Window_.SetProductTitle(S("Tardigo"));

    // No language has been set yet, and the texts are German. The product name was given before
    // this show, which puts it into the title line.
    Window_.show();
    EXPECT_EQ(title->text(), S("Änderungen in Tardigo"));
    EXPECT_EQ(Window_.windowTitle(), S("Details zu den Änderungen"));
    // The title line is set on show, so the window has to be hidden first for the next show to
    // count as one.
    Window_.hide();

    Window_.SetLanguage(S("english"));
    Window_.show();
    EXPECT_EQ(title->text(), S("Changes of Tardigo"));
    EXPECT_EQ(Window_.windowTitle(), S("Details of changes"));
    EXPECT_EQ(label->text(), S("Details of changes since last update."));
    EXPECT_EQ(close->text(), S("Close"));

    // French has no texts of its own: the controls keep what they show.
    Window_.hide();
    Window_.SetLanguage(S("FRENCH"));
    Window_.show();
    EXPECT_EQ(close->text(), S("Close"));

    EXPECT_THROW(Window_.SetLanguage(S("english (US)")), std::invalid_argument);
    // The refused name leaves the language as it was. It was set as "FRENCH" and reads back as
    // "French", so the name is matched without regard to case and kept in one spelling.
    EXPECT_EQ(Window_.Language(), S("French"));

    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(Window_.isVisible());
}

} // namespace
} // namespace ui::test
