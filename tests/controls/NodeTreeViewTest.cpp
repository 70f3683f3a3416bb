/*
 * Drives a view as a user or its owner would and checks the outcome: cell text, images, colours
 * and row heights, check boxes, edits, header clicks, copying and mouse presses. Nodes are created
 * in a batch so that rows exist, then the test acts through the model, the view's handlers or
 * simulated input. Results are read from node fields, model data, the clipboard or the pixels of a
 * grabbed viewport. Pixel and mouse positions are taken from visualRect or the header's sections,
 * so they depend on the layout being current.
 */
#include "NodeTreeFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QTest>

namespace ui::test {
namespace {

using Cells = NodeTreeFixture;

TEST_F(Cells, TextsFollowTheColumnsAndTheFirstTextStandsAloneWithoutColumns)
{
    nodes()->BeginUpdate();
    TVTNTreeNode* node = nodes()->Add(nullptr, {S("a"), S("b")});
    TVTNTreeNode* empty = nodes()->Add(nullptr, {});
    nodes()->EndUpdate();
    struct Case {
        int column;
        const TVTNTreeNode* node;
        QString expected;
    };
    // Column -1 asks for the main text and gives the same result as column 0. A column past the
    // node's texts, such as 2 for a node with two, gives an empty string, and so does any column
    // of a node without texts.
    for (const Case& c : {Case{-1, node, S("a")}, Case{0, node, S("a")}, Case{1, node, S("b")},
                          Case{2, node, QString()}, Case{-1, empty, QString()}, Case{0, empty, QString()}})
        EXPECT_EQ(View_.CellText(c.node, c.column), c.expected) << c.column;

    // Without columns the model still reports one, so that the first text has a place to appear.
    EXPECT_EQ(model()->columnCount(), 1);
    EXPECT_EQ(model()->index(0, 0).data().toString(), S("a"));
    View_.SetColumns({S("one"), S("two"), S("three")});
    EXPECT_EQ(model()->index(0, 1).data().toString(), S("b"));
    EXPECT_EQ(model()->index(0, 2).data().toString(), QString());
    node->Texts[1] = S("changed"); // texts need no batch, only a repaint
    EXPECT_EQ(model()->index(0, 1).data().toString(), S("changed"));
    View_.SetColumnCaption(0, S("IP Address"));
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal).toString(), S("IP Address"));
}

TEST_F(Cells, ImagesAppearInColumnZeroOnly)
{
    View_.SetColumns({S("one"), S("two")});
    nodes()->BeginUpdate();
    TVTNTreeNode* node = nodes()->Add(nullptr, {S("a"), S("b")});
    nodes()->EndUpdate();
    // This one index serves both the normal and the state image. The selected image has its own
    // field, and the overlay has none, reported as -1.
    node->SetImageIndex(1);
    node->SelectedIndex = 2;
    for (TImageKind kind : {ikNormal, ikState})
        EXPECT_EQ(View_.CellImageIndex(node, 0, kind), 1);
    EXPECT_EQ(View_.CellImageIndex(node, 0, ikSelected), 2);
    EXPECT_EQ(View_.CellImageIndex(node, 0, ikOverlay), -1);
    EXPECT_EQ(View_.CellImageIndex(node, 1, ikNormal), -1);
    // Column -1 has no image, although CellText accepts it as the main text.
    EXPECT_EQ(View_.CellImageIndex(node, -1, ikNormal), -1);

    QPixmap red(4, 4);
    red.fill(Qt::red);
    // Icons are looked up by position, so image index 1 picks the first red one and slot 0 is a
    // filler.
    View_.SetImages({QIcon(), QIcon(red), QIcon(red)});
    EXPECT_TRUE(model()->index(0, 0).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(model()->index(0, 1).data(Qt::DecorationRole).isValid());
}

TEST_F(Cells, CellColoursAreAskedTwicePerPaintedCellAndPainted)
{
    View_.SetColumns({S("one"), S("two")});
    View_.setStyleSheet({});
    nodes()->BeginUpdate();
    TVTNTreeNode* node = nodes()->Add(nullptr, {S("a"), S("IIIIIIII")});
    nodes()->EndUpdate();
    const QColor cellColor(10, 200, 30);
    const QColor textColor(255, 0, 0);
    int asked = 0;
    View_.OnGetCellColor = [&](QObject* sender, TVTNTreeNode* aNode, int column, QColor& cell, QColor& text,
                               bool selected) {
        EXPECT_EQ(sender, &View_);
        EXPECT_EQ(aNode, node);
        EXPECT_FALSE(selected);
        // Counting column 1 alone makes the expected 2 mean two calls for one cell in one paint. A
        // handler should therefore give the same answer both times and not rely on being called
        // once.
        if (column == 1) {
            ++asked;
            cell = cellColor;
            text = textColor;
        }
    };
    const QImage image = View_.viewport()->grab().toImage();
    EXPECT_EQ(asked, 2);
    const QRect cellRect = View_.visualRect(model()->index(0, 1));
    ASSERT_FALSE(cellRect.isEmpty());
    // Sampled close to the right edge, away from the text at the left, so the pixel shows the
    // background.
    EXPECT_EQ(QColor(image.pixel(cellRect.right() - 3, cellRect.center().y())), cellColor);
    bool sawText = false;
    for (int x = cellRect.left(); x < cellRect.right() && !sawText; ++x)
        for (int y = cellRect.top(); y <= cellRect.bottom() && !sawText; ++y) {
            const QColor c(image.pixel(x, y));
            // The limits leave room for smoothed glyph edges. A pixel that is 80% text colour has
            // red 10 + 0.8 * 245 = 206 and green 200 - 0.8 * 200 = 40 and passes, while the plain
            // background with red 10 does not.
            sawText = c.red() > 200 && c.green() < 150 && c.blue() < 100;
        }
    EXPECT_TRUE(sawText);
}

TEST_F(Cells, VerticalGridLinesSeparateCellsOfOneColour)
{
    View_.SetColumns({S("one"), S("two"), S("three")});
    View_.SetAutoSizeColumn(0);
    // Removes the space for branch marks in front of the first column.
    View_.setRootIsDecorated(false);
    nodes()->BeginUpdate();
    nodes()->Add(nullptr, {S("a"), S("b"), S("c")});
    nodes()->EndUpdate();
    const QColor green(179, 255, 179);
    // Every cell gets the same colour, so a darker pixel between two cells can come only from a
    // grid line.
    View_.OnGetCellColor = [&](QObject*, TVTNTreeNode*, int, QColor& cell, QColor&, bool) { cell = green; };
    // A selected or current row could be drawn with a highlight or focus frame, which would
    // disturb the sampled pixels.
    View_.clearSelection();
    View_.setCurrentIndex({});
    const QImage image = View_.viewport()->grab().toImage();
    const QRect first = View_.visualRect(model()->index(0, 0));
    const QRect second = View_.visualRect(model()->index(0, 1));
    const int y = first.center().y();
    // A line at the edge between the cells, and cell colour on either side of it.
    const QColor edge(image.pixel(second.left() - 1, y));
    // The green has a lightness of (255 + 179) / 2 = 217, so the line must be below 177. The limit
    // is relative because the exact line colour is not fixed here.
    EXPECT_LT(edge.lightness(), green.lightness() - 40) << edge.name().toStdString();
    EXPECT_EQ(QColor(image.pixel(second.left() + 3, y)), green);
    EXPECT_EQ(QColor(image.pixel(first.right() - 3, y)), green);
}

TEST_F(Cells, MultilineRowsAreTallerThanSingleLineRows)
{
    nodes()->BeginUpdate();
    nodes()->Add(nullptr, {S("one line")});
    TVTNTreeNode* tall = nodes()->Add(nullptr, {S("first\nsecond\nthird")});
    tall->Multiline = true;
    nodes()->EndUpdate();
    View_.doItemsLayout();
    const int single = View_.visualRect(model()->index(0, 0)).height();
    // Three lines need not give three times the height, since the padding of a row is not repeated
    // per line. With 15 pixel lines and 4 of padding, the heights are 19 and 49: more than double,
    // less than triple.
    EXPECT_GE(View_.visualRect(model()->index(1, 0)).height(), 2 * single);
}

using Checks = NodeTreeFixture;

TEST_F(Checks, CheckingATriStateParentTracksChildrenAndParents)
{
    nodes()->BeginUpdate();
    TVTNTreeNode* parent = nodes()->Add(nullptr, {S("parent")});
    TVTNTreeNode* a = nodes()->AddChild(parent, {S("a")});
    TVTNTreeNode* b = nodes()->AddChild(parent, {S("b")});
    TVTNTreeNode* plain = nodes()->AddChild(parent, {S("no check box")});
    // "plain" is left out on purpose for the checks below: it keeps its default type, shows no
    // check box and is skipped when the parent's state spreads.
    for (TVTNTreeNode* n : {parent, a, b})
        n->CheckType = ctTriStateCheckBox;
    nodes()->EndUpdate();
    std::vector<TVTNTreeNode*> clicked;
    View_.OnCheckClick = [&](QObject*, TVTNTreeNode* node) { clicked.push_back(node); };
    const QModelIndex parentIndex = model()->index(0, 0);
    EXPECT_EQ(parentIndex.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(model()->flags(parentIndex) & Qt::ItemIsUserCheckable);

    // Writing the check state role is what Qt's item delegate does when a box is clicked. The
    // state spreads to a and b, but only the clicked node is reported.
    model()->setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(clicked, std::vector<TVTNTreeNode*>({parent}));
    for (TVTNTreeNode* n : {parent, a, b})
        EXPECT_EQ(n->CheckState(), csCheckedNormal);
    EXPECT_EQ(plain->CheckState(), csUncheckedNormal);
    EXPECT_FALSE(model()->index(2, 0, parentIndex).data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(model()->index(1, 0, parentIndex).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // b is still checked, so the parent becomes mixed. Unchecking b as well leaves no checked
    // child and the parent becomes unchecked.
    model()->setData(model()->index(0, 0, parentIndex), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(parent->CheckState(), csMixedNormal);
    EXPECT_EQ(parentIndex.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    model()->setData(model()->index(1, 0, parentIndex), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(parent->CheckState(), csUncheckedNormal);
    // One report per setData call. The parent's changes that follow from its children are not
    // reported.
    EXPECT_EQ(clicked.size(), 3u);
}

TEST_F(Checks, SetCheckStateReachesTheRowOnlyOutsideABatch)
{
    nodes()->BeginUpdate();
    TVTNTreeNode* node = nodes()->Add(nullptr, {S("n")});
    node->CheckType = ctCheckBox;
    nodes()->EndUpdate();
    const QModelIndex index = model()->index(0, 0);
    node->SetCheckState(csCheckedNormal);
    EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Opening the batch discards the rows, so the next SetCheckState changes the node alone. The
    // earlier index is invalid from here on, which is why a new one is requested after the
    // rebuild.
    nodes()->BeginUpdate();
    node->SetCheckState(csUncheckedNormal);
    nodes()->EndUpdate();
    // The rebuilt row takes the object's state when it is bound again.
    EXPECT_EQ(model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

using Edits = NodeTreeFixture;

TEST_F(Edits, AnEditIsStoredInTextsThenReported)
{
    View_.SetColumns({S("one"), S("two")});
    nodes()->BeginUpdate();
    TVTNTreeNode* node = nodes()->Add(nullptr, {S("a"), S("b")});
    nodes()->EndUpdate();
    std::vector<std::pair<int, QString>> reported;
    View_.OnAfterEditNode = [&](QObject*, TVTNTreeNode* n, int column, const QString& text) {
        EXPECT_EQ(n, node);
        reported.emplace_back(column, text);
    };
    EXPECT_TRUE(model()->setData(model()->index(0, 1), S("edited"), Qt::EditRole));
    EXPECT_EQ(node->Texts, QStringList({S("a"), S("edited")}));
    // Leaves one text while the view still has two columns. An edit in column 1 must then be
    // refused with false rather than lengthen the list.
    node->Texts.removeLast();
    // No text at that column: nothing is stored and nothing reported.
    EXPECT_FALSE(model()->setData(model()->index(0, 1), S("lost"), Qt::EditRole));
    EXPECT_EQ(node->Texts, QStringList({S("a")}));
    // A single entry for two setData calls: the refused edit did not reach the handler.
    EXPECT_EQ(reported, (std::vector<std::pair<int, QString>>{{1, S("edited")}}));
}

TEST(NodeTreeEdits, OnCanEditNodeCannotStopAnEditButOnEditingCan)
{
    for (const bool vetoInOnEditing : {false, true}) {
        TVTNodeTreeView view;
        view.show();
        view.Nodes()->BeginUpdate();
        view.Nodes()->Add(nullptr, {S("a")});
        view.Nodes()->EndUpdate();
        view.setEditTriggers(QAbstractItemView::DoubleClicked);
        int asked = 0;
        // The last parameter is passed by value, so this handler learns the decision but cannot
        // change it. It already holds false when OnEditing has refused, so OnEditing must run
        // first.
        view.OnCanEditNode = [&](QObject*, TVTNTreeNode*, int column, bool allow) {
            // The view has no columns, so the edit is reported for the main text, column -1.
            EXPECT_EQ(column, -1);
            EXPECT_EQ(allow, !vetoInOnEditing);
            ++asked;
            allow = false; // has no effect
        };
        if (vetoInOnEditing)
            view.OnEditing = [](QObject*, TVTNTreeNode*, int, bool& allowed) { allowed = false; };
        view.edit(view.model()->index(0, 0));
        EXPECT_EQ(asked, 1);
        // The default delegate edits a string in a QLineEdit placed inside the view, so finding
        // one means that the editor opened.
        EXPECT_EQ(view.findChild<QLineEdit*>() != nullptr, !vetoInOnEditing) << vetoInOnEditing;
    }
}

using Input = NodeTreeFixture;

TEST_F(Input, HeaderClicksAreReportedAndDoNotSort)
{
    View_.SetColumns({S("one"), S("two")});
    AddRows(3);
    std::vector<int> clicked;
    View_.OnHeaderClick = [&](QObject*, int index) { clicked.push_back(index); };
    QHeaderView* header = View_.header();
    // Aimed 5 pixels into the second section, because a press right on the border could start a
    // resize instead of a click.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    EXPECT_EQ(clicked, std::vector<int>({1, 1}));
    EXPECT_EQ(ShownTexts(), QStringList({S("r0"), S("r1"), S("r2")}));
}

TEST_F(Input, CtrlCCopiesTheSelectedRowsInEveryFormat)
{
    View_.SetColumns({S("one"), S("two")});
    View_.setSelectionMode(QAbstractItemView::ExtendedSelection);
    nodes()->BeginUpdate();
    for (const char* first : {"a", "b", "c"})
        nodes()->Add(nullptr, {S(first), S(first) + S("\"2")});
    nodes()->EndUpdate();
    QClipboard* clipboard = QApplication::clipboard();
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool copies;
    };
    // Control is what triggers the copy; adding Shift or Alt does not prevent it. The last case
    // must be one that copies, because the format checks after the loop read what it left on the
    // clipboard.
    for (const Case& c :
         {Case{Qt::NoModifier, false}, Case{Qt::ShiftModifier, false}, Case{Qt::ControlModifier, true},
          Case{Qt::ControlModifier | Qt::ShiftModifier, true}, Case{Qt::ControlModifier | Qt::AltModifier, true}}) {
        // A plain C also searches incrementally and moves the selection.
        View_.clearSelection();
        // Selected bottom row first, while the expected text has "a" before "c": the copy follows
        // row order, not the order of selection.
        for (int row : {2, 0})
            View_.selectionModel()->select(model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // A known text to start from, so that a key press that copies nothing can be told from one
        // that does.
        clipboard->setText(S("before"));
        QTest::keyClick(&View_, Qt::Key_C, c.modifiers);
        EXPECT_EQ(clipboard->text(), c.copies ? S("a\ta\"2\nc\tc\"2") : S("before")) << c.modifiers;
    }
    const QMimeData* mime = clipboard->mimeData();
    // The second cell holds a quote character to exercise escaping. Plain text keeps it as it is,
    // CSV doubles it inside the quoted field, and HTML turns it into an entity.
    EXPECT_EQ(QString::fromUtf8(mime->data(S("text/csv"))), S("\"a\",\"a\"\"2\"\n\"c\",\"c\"\"2\""));
    EXPECT_TRUE(mime->html().contains(S("<td>c&quot;2</td>")));
    EXPECT_TRUE(mime->hasFormat(S("text/rtf")));
}

TEST_F(Input, APressArrivingWhileAPressIsHandledIsDropped)
{
    AddRows(3);
    View_.doItemsLayout();
    const QPoint first = View_.visualRect(model()->index(0, 0)).center();
    const QPoint third = View_.visualRect(model()->index(2, 0)).center();
    int depthInside = 0;
    std::vector<int> clickedRows;
    QObject::connect(&View_, &QAbstractItemView::clicked,
                     [&](const QModelIndex& i) { clickedRows.push_back(i.row()); });
    // The pressed signal is emitted while the view is still inside its press handling, so input
    // sent from this handler arrives at depth 1.
    auto nested = QObject::connect(&View_, &QAbstractItemView::pressed, [&] {
        depthInside = View_.MouseDownDepth();
        // What a nested event loop would deliver meanwhile.
        QTest::mousePress(View_.viewport(), Qt::LeftButton, {}, third);
        QTest::mouseRelease(View_.viewport(), Qt::LeftButton, {}, third);
    });
    QTest::mousePress(View_.viewport(), Qt::LeftButton, {}, first);
    // Must go before the click on the third row, which would otherwise send the nested events
    // again.
    QObject::disconnect(nested);
    EXPECT_EQ(depthInside, 1);
    EXPECT_EQ(View_.MouseDownDepth(), 0);
    EXPECT_EQ(View_.currentIndex().row(), 0);
    // The nested release did not turn into a click on either row.
    EXPECT_TRUE(clickedRows.empty());
    // Completes the original press, which the dropped one must not have disturbed, and so reports
    // row 0. The full click after it shows that presses are accepted again, giving {0, 2}.
    QTest::mouseRelease(View_.viewport(), Qt::LeftButton, {}, first);
    QTest::mouseClick(View_.viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(View_.currentIndex().row(), 2);
    EXPECT_EQ(clickedRows, std::vector<int>({0, 2}));
}

} // namespace
} // namespace ui::test
