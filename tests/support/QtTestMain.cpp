// Entry of the window tests: a real QApplication on Qt's offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef TARDIGO_TEST_SCALE
    // The program's scale, before the application reads it.
    setenv("QT_SCALE_FACTOR", TARDIGO_TEST_SCALE, 1);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
