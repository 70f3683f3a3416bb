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
