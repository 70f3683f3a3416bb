// Entry of the window tests: a real QApplication on Qt's offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef TARDIGO_TEST_SCALE
    // The program's scale, before the application reads it, on a screen of
    // 1600 x 1000 pixels: at scale 2 the offscreen platform's own would be
    // smaller than the window's smallest size.
    setenv("QT_SCALE_FACTOR", TARDIGO_TEST_SCALE, 1);
    if (std::string_view(std::getenv("QT_QPA_PLATFORM")) == "offscreen")
        setenv("QT_QPA_PLATFORM", "offscreen:configfile=" TARDIGO_FIXTURES_DIR "/screens/1600x1000.json", 1);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
