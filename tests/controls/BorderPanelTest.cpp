/*
 * Checks how a bordered panel paints itself and where it puts its children. One helper compares a
 * grabbed image pixel by pixel with the two expected colours; a fixture with a single child
 * filling a margin-free layout shows how much room the border takes. Both are used with the
 * default width and with one set later.
 */
#include "controls/BorderPanel.h"

#include <QImage>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

const QColor kFace(230, 230, 255);
const QColor kFrame(102, 102, 255);

// Every pixel within `width` of an edge is the frame, every other one the face.
void ExpectFrameAndFace(const QImage& image, int width)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool frame = x < width || y < width || x >= image.width() - width || y >= image.height() - width;
            ASSERT_EQ(QColor(image.pixel(x, y)), frame ? kFrame : kFace) << "at " << x << "," << y;
        }
    }
}

struct PanelWithChild {
    controls::TBorderPanel panel;
    QWidget* child;

    PanelWithChild()
    {
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(0, 0, 0, 0);
        child = new QWidget(&panel);
        layout->addWidget(child);
        panel.resize(60, 40);
        panel.show();
        layout->activate();
    }
};

TEST(BorderPanel, DefaultShowsAOnePixelFrameOnALightBlueFaceWithNoText)
{
    controls::TBorderPanel panel;
    panel.resize(60, 40);
    EXPECT_EQ(panel.Caption(), QStringLiteral(" "));
    ExpectFrameAndFace(panel.grab().toImage(), 1);
}

TEST(BorderPanel, AChildFillingThePanelKeepsOffTheFrame)
{
    PanelWithChild fixture;
    EXPECT_EQ(fixture.child->geometry(), QRect(1, 1, 58, 38));
}

TEST(BorderPanel, BorderWidthThreeWidensTheFrameAndMovesChildrenIn)
{
    PanelWithChild fixture;
    fixture.panel.SetBorderWidth(3);
    // Qt redoes a layout through a posted event, and no event loop runs here, so it is redone by
    // hand. Each side then takes 3 pixels: 60 - 6 = 54 and 40 - 6 = 34.
    fixture.panel.layout()->activate();
    EXPECT_EQ(fixture.child->geometry(), QRect(3, 3, 54, 34));
    fixture.child->hide(); // let the face show where the child was
    ExpectFrameAndFace(fixture.panel.grab().toImage(), 3);
}

} // namespace
