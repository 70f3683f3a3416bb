/*
 * Checks where the progress bar's block stands and how it is painted, calling Tick by hand so that
 * no test waits for the timer. Bar sets up a bar nine pixels high; OnePass records the positions
 * of a full crossing, and ExpectPainted compares each pixel with a simple model of frame, block
 * and background.
 */
#include "controls/AnimatedProgressBar.h"

#include <QImage>
#include <gtest/gtest.h>

#include <vector>

namespace {

const QColor kBar(58, 110, 165);
const QColor kWhite(Qt::white);
const QColor kBlack(Qt::black);

struct Bar : controls::TAnimatedProgressBar {
    Bar(int width, int step)
    {
        resize(width, 9);
        SetBarStep(step);
    }

    // Positions from switching Animate on until the block is back at the start.
    std::vector<int> OnePass()
    {
        SetAnimate(true);
        std::vector<int> positions{Position()};
        // The pass begins at -BarWidth(), so the condition can be tested only after a tick. The
        // cap ends the loop for a block that never returns.
        do {
            Tick();
            positions.push_back(Position());
        } while (Position() != -BarWidth() && positions.size() < 10000);
        return positions;
    }

    // The expected colour of a pixel with the block's left edge at `position`.
    QColor Expected(int x, int y, int position) const
    {
        if (x == 0 || y == 0 || x == width() - 1 || y == height() - 1)
            return kBlack;
        // The block paints one pixel less than BarWidth(): with 30, position 311 covers 311 to
        // 339.
        return x >= position && x <= position + BarWidth() - 2 ? kBar : kWhite;
    }

    void ExpectPainted(int position)
    {
        const QImage image = grab().toImage();
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                ASSERT_EQ(QColor(image.pixel(x, y)), Expected(x, y, position))
                    << "block at " << position << ", pixel " << x << "," << y;
    }
};

std::vector<int> Range(int from, int to, int step)
{
    std::vector<int> result;
    for (int p = from; p <= to; p += step)
        result.push_back(p);
    return result;
}

TEST(AnimatedProgressBar, StartsWithItsTimerRunningAndNoBlock)
{
    controls::TAnimatedProgressBar bar;
    EXPECT_EQ(bar.size(), QSize(200, 9));
    EXPECT_TRUE(bar.IsTimerActive());
    EXPECT_EQ(bar.BarSpeed(), 50);
    EXPECT_EQ(bar.Position(), 0);
    const QImage image = bar.grab().toImage();
    // A block at position 0 would cover this pixel, so white proves that none is drawn.
    EXPECT_EQ(QColor(image.pixel(5, 4)), kWhite);
    EXPECT_EQ(QColor(image.pixel(0, 4)), kBlack);
}

TEST(AnimatedProgressBar, WidthThreeFortyOneStepOneCrossesPixelByPixel)
{
    Bar bar(341, 1);
    std::vector<int> expected = Range(-30, 340, 1);
    expected.push_back(-30);
    EXPECT_EQ(bar.OnePass(), expected); // 371 ticks; 341 never occurs
    // The edge cases: at -30 nothing shows, 311 ends right before the frame at 340, 312 runs under
    // it, and at 340 only the frame is left.
    for (int position : {-30, -1, 0, 1, 170, 311, 312, 340}) {
        bar.SetAnimate(true);
        for (int ticks = 0; bar.Position() != position && ticks < 10000; ++ticks)
            bar.Tick();
        ASSERT_EQ(bar.Position(), position);
        bar.ExpectPainted(position);
    }
}

TEST(AnimatedProgressBar, WidthTwoEightyEightStepThirtyJumpsByBlocks)
{
    Bar bar(288, 30);
    // After 270 the next step would be 300, beyond the width of 288, so the block starts over.
    std::vector<int> expected = Range(-30, 270, 30);
    expected.push_back(-30);
    EXPECT_EQ(bar.OnePass(), expected); // 11 ticks
    bar.SetAnimate(true);
    for (int position : Range(-30, 270, 30)) {
        bar.ExpectPainted(position); // the block at 270 is cut by the frame
        bar.Tick();
    }
}

TEST(AnimatedProgressBar, AnimateRunsAndStopsTheTimerAndRestartsTheBlock)
{
    Bar bar(100, 7);
    bar.SetAnimate(false);
    EXPECT_FALSE(bar.IsTimerActive());
    bar.SetAnimate(true);
    EXPECT_TRUE(bar.IsTimerActive());
    EXPECT_EQ(bar.Position(), -30);
    bar.Tick();
    bar.SetBarStep(2); // takes effect at the next tick
    bar.Tick();
    EXPECT_EQ(bar.Position(), -30 + 7 + 2);
    bar.SetBarSpeed(10);
    EXPECT_EQ(bar.BarSpeed(), 10);
    EXPECT_TRUE(bar.IsTimerActive());
}

TEST(AnimatedProgressBar, ManualAnimateShowsAStillBlockWhileNotAnimating)
{
    Bar bar(100, 1);
    // Needed because the timer runs from the start. The block has not moved, hence position 0.
    bar.SetAnimate(false);
    bar.SetManualAnimate(true);
    bar.ExpectPainted(0);
    bar.SetManualAnimate(false);
    EXPECT_EQ(QColor(bar.grab().toImage().pixel(5, 4)), kWhite);
}

} // namespace
