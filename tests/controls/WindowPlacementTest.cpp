// A window restored where no screen shows it comes back onto the nearest screen.
#include "controls/WindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Height of the title bar, which lies above the rectangle passed in: a window at y = 20 has its
// bar in rows 0 to 19.
constexpr int TitleBar = 20;
const QRect Laptop(0, 0, 1280, 800);
// A second monitor to the right, taller, its top lower than the laptop's.
const QRect Right(1280, 100, 1920, 1080);

struct TPlaceCase {
    const char* Name;
    QRect Stored;
    QList<QRect> Screens;
    QRect Expected;
};

void PrintTo(const TPlaceCase& c, std::ostream* os)
{
    *os << c.Name;
}

class WindowPlacementTest : public ::testing::TestWithParam<TPlaceCase> {};

TEST_P(WindowPlacementTest, KeepsAReachableWindowAndMovesALostOne)
{
    const TPlaceCase& c = GetParam();
    const QRect placed = controls::PlaceOnScreens(c.Stored, c.Screens, TitleBar);
    EXPECT_EQ(placed, c.Expected) << placed.x() << ',' << placed.y() << ' ' << placed.width() << 'x' << placed.height();
}

// To stay in place a window needs at least 100 pixels of its title bar's width on a screen: x =
// -427 leaves 527 - 427 = 100 and is kept, x = -428 leaves 99 and moves to 0. At y = 790 the bar
// fills rows 770 to 789 of 800 and is kept; at y = 820 it starts at row 800, so the window moves
// up to 800 - 423 = 377. One too large shrinks to the screen less the bar, 1280 x 780.
const TPlaceCase PlaceCases[] = {
    {"inside one screen", {457, 234, 527, 423}, {Laptop}, {457, 234, 527, 423}},
    {"on the second monitor", {2000, 300, 527, 423}, {Laptop, Right}, {2000, 300, 527, 423}},
    {"monitor gone, far right and below", {3000, 2000, 527, 423}, {Laptop}, {753, 377, 527, 423}},
    {"monitor gone, left of the screen", {-2000, 300, 527, 423}, {Laptop}, {0, 300, 527, 423}},
    {"above the screen", {400, -300, 527, 423}, {Laptop}, {400, 20, 527, 423}},
    {"title bar half on the screen", {400, 5, 527, 423}, {Laptop}, {400, 20, 527, 423}},
    {"exactly 100 pixels of the title bar on the left edge", {-427, 300, 527, 423}, {Laptop}, {-427, 300, 527, 423}},
    {"99 pixels of the title bar on the left edge", {-428, 300, 527, 423}, {Laptop}, {0, 300, 527, 423}},
    {"exactly 100 pixels on the right edge", {1180, 300, 527, 423}, {Laptop}, {1180, 300, 527, 423}},
    {"title bar at the bottom edge, the body below it", {400, 790, 527, 423}, {Laptop}, {400, 790, 527, 423}},
    {"title bar just below the screen", {400, 820, 527, 423}, {Laptop}, {400, 377, 527, 423}},
    // Below the laptop's bottom, level with the taller monitor but left of it: the laptop is nearer.
    {"between the screens, nearer the first", {200, 850, 527, 423}, {Laptop, Right}, {200, 377, 527, 423}},
    {"right of both, nearer the second", {3500, 300, 527, 423}, {Laptop, Right}, {2673, 300, 527, 423}},
    {"above the second monitor's top", {1500, 0, 527, 423}, {Laptop, Right}, {1500, 120, 527, 423}},
    {"larger than the screen", {3000, 2000, 1600, 1000}, {Laptop}, {0, 20, 1280, 780}},
    {"no screens known", {3000, 2000, 527, 423}, {}, {3000, 2000, 527, 423}},
};

// Without a name generator the tests are numbered from 0, so inserting a row renumbers the later
// ones.
INSTANTIATE_TEST_SUITE_P(Cases, WindowPlacementTest, ::testing::ValuesIn(PlaceCases));

} // namespace
