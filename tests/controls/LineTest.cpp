/*
 * Renders a line control over a coloured parent and checks the whole picture: pixels inside the
 * expected rectangle must be black, the others must still show the parent. Each table row gives an
 * alignment, a size and an inset, which the parameterised test turns into a widget, an image and a
 * comparison.
 */
#include "controls/Line.h"

#include <QImage>
#include <gtest/gtest.h>

#include <ostream>

namespace {

using Align = controls::TLine::TLineAlign;

const QColor kBehind(200, 0, 0);

struct LineCase {
    const char* name;
    Align align;
    QSize size;
    int borderWidth;
    QRect expected; // the black pixels; empty when nothing is drawn
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineTest : public ::testing::TestWithParam<LineCase> {};

// The line is rendered on a red parent: pixels it does not draw must stay red.
TEST_P(LineTest, DrawsExactlyItsPixelsOnWhatLiesBehind)
{
    const LineCase& c = GetParam();
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, kBehind);
    parent.setPalette(palette);
    parent.resize(c.size);
    auto* line = new controls::TLine(&parent);
    line->SetLineAlign(c.align);
    line->SetBorderWidth(c.borderWidth);
    line->setGeometry(QRect(QPoint(0, 0), c.size));

    const QImage image = parent.grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // An empty rectangle contains no point, so for the rows that draw nothing every pixel
            // must be red.
            const QColor expected = c.expected.contains(x, y) ? QColor(Qt::black) : kBehind;
            ASSERT_EQ(QColor(image.pixel(x, y)), expected) << c.name << " at " << x << "," << y;
        }
    }
}

// The rectangles are given by two corners, both included: (0,0) to (304,0) is 305 pixels wide and
// one high. With an inset of 2 in a control 40 pixels wide, the line runs from x = 2 to 37.
INSTANTIATE_TEST_SUITE_P(
    Alignments, LineTest,
    ::testing::Values(LineCase{"top 305 wide", Align::alTop, {305, 6}, 0, QRect(QPoint(0, 0), QPoint(304, 0))},
                      LineCase{"left 71 high", Align::alLeft, {6, 71}, 0, QRect(QPoint(0, 0), QPoint(0, 70))},
                      LineCase{"top inset 2", Align::alTop, {40, 8}, 2, QRect(QPoint(2, 2), QPoint(37, 2))},
                      LineCase{"right stays inside", Align::alRight, {20, 10}, 0, QRect(QPoint(19, 0), QPoint(19, 9))},
                      LineCase{"bottom stays inside", Align::alBottom, {20, 10}, 0, QRect(QPoint(0, 9), QPoint(19, 9))},
                      LineCase{"none draws nothing", Align::alNone, {30, 10}, 0, QRect()},
                      LineCase{"client draws nothing", Align::alClient, {30, 10}, 0, QRect()}),
    [](const ::testing::TestParamInfo<LineCase>& param) {
        // GoogleTest allows only letters, digits and underscores in these names, so "top inset 2"
        // becomes top_inset_2. The results must stay distinct.
        std::string name = param.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
