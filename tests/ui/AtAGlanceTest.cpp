// What the main window says at a glance: the line in force, at the window's
// smallest size, in both languages. The program runs at scale 1 and again at
// scale 2 (QT_SCALE_FACTOR), where every measure must hold the same.
#include "controls/TranslationTable.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/QtWait.h"
#include "ui/main/Main.h"

#include <QAction>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class TAtAGlanceTest : public TMainWindowFixture {
protected:
    void StoreLine(const QString& key, const QVariant& value) const
    {
        QSettings(SettingsFile(), QSettings::IniFormat).setValue(QStringLiteral("LineConditions/") + key, value);
    }
};

// Whether the label shows its whole text in its own width.
::testing::AssertionResult Unclipped(const QLabel& label)
{
    const int needed = label.fontMetrics().horizontalAdvance(label.text());
    if (needed <= label.contentsRect().width())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << label.text().toStdString() << "\" needs " << needed << " of "
                                         << label.contentsRect().width() << " px";
}

} // namespace

TEST_F(TAtAGlanceTest, TheStateOfTheLineIsNeverCutOffAtTheSmallestWidth)
{
    StoreLine(QStringLiteral("Profile"), QStringLiteral("Regular 3G"));
    StoreLine(QStringLiteral("LatencyMs"), 100);
    StoreLine(QStringLiteral("JitterMs"), 20);
    StoreLine(QStringLiteral("UpBytesPerSecond"), 32000);
    StoreLine(QStringLiteral("LimitBytes"), 8000000);
    auto window = NewWindow();
    window->show();
    Find<QAction>(*window, "mnuOffline")->trigger();
    auto* label = Find<QLabel>(*window, "lblLineConditions");
    for (const char* language : {"btnEnglish", "btnGerman"}) {
        Find<QAction>(*window, language)->trigger();
        const QString state =
            QStringLiteral("%1 Regular 3G:").arg(window->Texts().LookupText(QStringLiteral("IDS_GlanceOffline")));
        for (const int width : {window->width(), window->minimumWidth()}) {
            window->resize(width, window->height());
            ASSERT_TRUE(WaitServingEvents([&] { return window->width() == width; })) << width;
            EXPECT_TRUE(label->text().startsWith(state))
                << language << ' ' << width << ": " << label->text().toStdString();
            EXPECT_TRUE(Unclipped(*label)) << language << ' ' << width;
        }
    }
}

TEST_F(TAtAGlanceTest, APlaceStoredAtAnotherScaleKeepsTheWindowOnItsScreenAndNoLargerThanIt)
{
    // As a run at scale 1 stored it, in the screen's own pixels, wholly on the screen.
    const QRect stored(200, 200, 519, 396);
    Store(QStringLiteral("formMain/Left"), stored.x());
    Store(QStringLiteral("formMain/Top"), stored.y());
    Store(QStringLiteral("formMain/Width"), stored.width());
    Store(QStringLiteral("formMain/Height"), stored.height());
    QRect shown;
    {
        auto window = NewWindow();
        window->show();
        const qreal ratio = window->devicePixelRatioF();
        const QRect area = window->screen()->availableGeometry();
        shown = window->geometry();
        EXPECT_LE(shown.width(), area.width());
        EXPECT_LE(shown.height(), area.height());
        if (ratio == 1) {
            EXPECT_EQ(shown, stored);
        } else {
            // Wholly on the screen: the title bar is above the top.
            EXPECT_TRUE(area.contains(shown));
            EXPECT_GE(shown.width(), window->minimumWidth());
        }
        window->close();
    }
    // Stored again in the screen's pixels; read back at the same scale, the same place.
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Settings/formMain"));
    auto window = NewWindow();
    const qreal ratio = window->devicePixelRatioF();
    EXPECT_EQ(settings.value(QStringLiteral("Width")).toInt(), qRound(shown.width() * ratio));
    EXPECT_EQ(settings.value(QStringLiteral("Left")).toInt(), qRound(shown.x() * ratio));
    window->show();
    EXPECT_EQ(window->geometry(), shown);
}
