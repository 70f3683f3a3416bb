// Stored settings that cannot be used as they are: a window position on a
// monitor that is gone, ports no socket can have.
#include "support/MainWindowFixture.h"
#include "ui/main/Main.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <gtest/gtest.h>

using namespace testsupport;

using TRestoredSettingsTest = TMainWindowFixture;

TEST_F(TRestoredSettingsTest, AWindowStoredOnAMonitorThatIsGoneComesUpOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Store(QStringLiteral("formMain/Left"), screen.right() + 2000);
    Store(QStringLiteral("formMain/Top"), screen.bottom() + 1500);
    Store(QStringLiteral("formMain/Width"), 527);
    Store(QStringLiteral("formMain/Height"), 423);
    const auto window = NewWindow();
    window->show();
    EXPECT_TRUE(screen.contains(window->geometry())) << window->x() << ',' << window->y();
    EXPECT_EQ(window->size(), QSize(527, 423));
}

TEST_F(TRestoredSettingsTest, AStoredPortNoSocketCanHaveGivesWayToTheDefault)
{
    struct TPortCase {
        QVariant Stored;
        int Listen; // 0: any free port, which the relay may be asked for
        int Mapped;
    };
    const TPortCase cases[] = {
        {99999999, 8081, 80},  {65536, 8081, 80}, {-1, 8081, 80}, {QStringLiteral("x"), 8081, 80},
        {65535, 65535, 65535}, {1, 1, 1},         {0, 0, 80},
    };
    for (const TPortCase& c : cases) {
        Store(QStringLiteral("edtListenPort/Value"), c.Stored);
        Store(QStringLiteral("edtMappedPort/Value"), c.Stored);
        const auto window = NewWindow();
        EXPECT_EQ(Find<QSpinBox>(*window, "edtListenPort")->value(), c.Listen) << c.Stored.toString().toStdString();
        EXPECT_EQ(Find<QSpinBox>(*window, "edtMappedPort")->value(), c.Mapped) << c.Stored.toString().toStdString();
    }
}
