// The line conditions dialog and what the main window makes of its choice.
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "ui/Main.h"
#include "ui/frmLineConditions.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::Find;
using testsupport::TMainWindowFixture;

namespace {

class TLineConditionsTest : public TMainWindowFixture {
protected:
    void TearDown() override { EXPECT_TRUE(Errors_.isEmpty()) << ErrorTexts(); }
    // Runs the dialog from the menu; fill sets its fields before OK is clicked.
    template <typename F>
    void ChooseInDialog(ui::TformMain& window, F fill)
    {
        QTimer::singleShot(0, &window, [&window, fill] {
            ui::TfrmLineConditions& dialog = window.LineConditions();
            fill(dialog);
            Find<QPushButton>(dialog, "btnOK")->click();
            if (dialog.isVisible())
                dialog.reject(); // refused: the test sees the choice unchanged
        });
        Find<QAction>(window, "mnuLineConditions")->trigger();
    }
};

} // namespace

TEST_F(TLineConditionsTest, ProfileFillsLatencyAndUploadAndAnUploadThatIsNoRateIsRefused)
{
    ui::TfrmLineConditions dialog;
    auto* profiles = Find<QComboBox>(dialog, "cmboProfile");
    ASSERT_EQ(profiles->count(), 12);
    EXPECT_EQ(Find<QComboBox>(dialog, "cmboUpload")->currentText(), QStringLiteral("same line as the download"));
    EXPECT_FALSE(Find<QLineEdit>(dialog, "edtUpload")->isEnabled());

    profiles->setCurrentIndex(profiles->findData(QStringLiteral("Regular 3G")));
    dialog.cmboProfileChange();
    EXPECT_EQ(profiles->currentText(), QStringLiteral("Regular 3G (750 kbit/s down, 250 kbit/s up, 100 ms)"));
    EXPECT_EQ(Find<QSpinBox>(dialog, "edtLatency")->value(), 100);
    EXPECT_EQ(Find<QLineEdit>(dialog, "edtUpload")->text(), QStringLiteral("250 kbit/s"));
    ui::TLineChoice choice = dialog.Choice();
    EXPECT_EQ(choice.Profile, QStringLiteral("Regular 3G"));
    EXPECT_EQ(choice.Conditions.UpBytesPerSecond, 32000);

    // A rate shown rounded keeps its exact value unless it is edited.
    choice.Conditions.UpBytesPerSecond = 12345;
    dialog.SetChoice(choice);
    EXPECT_EQ(dialog.Choice().Conditions.UpBytesPerSecond, 12345);

    Find<QLineEdit>(dialog, "edtUpload")->setText(QStringLiteral("fast"));
    dialog.show();
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(Find<QLabel>(dialog, "lblError")->isVisibleTo(&dialog));
    Find<QLineEdit>(dialog, "edtUpload")->setText(QStringLiteral("64KB"));
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Choice().Conditions.UpBytesPerSecond, 65536);
}

TEST_F(TLineConditionsTest, ChoiceIsShownAppliedAtActivationAndKeptInAGroupOfItsOwn)
{
    testsupport::TTestServer target(testsupport::Echo);
    {
        auto window = NewWindow();
        window->show();
        auto* label = Find<QLabel>(*window, "lblLineConditions");
        EXPECT_FALSE(label->isVisible()); // nothing beyond the speed: nothing to see
        ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
            auto* profiles = Find<QComboBox>(dialog, "cmboProfile");
            profiles->setCurrentIndex(profiles->findData(QStringLiteral("Good 3G")));
            dialog.cmboProfileChange();
            Find<QSpinBox>(dialog, "edtJitter")->setValue(10);
        });
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), QStringLiteral("Good 3G: \u21931.5 Mbit/s \u2191750 kbit/s RTT 40 ms \u00B110 ms"));
        EXPECT_EQ(label->toolTip(), QStringLiteral("Line: Good 3G (1.5 Mbit/s down), 750 kbit/s up, 40 ms round trip, "
                                                   "\u00B110 ms jitter"));
        EXPECT_FALSE(Find<QComboBox>(*window, "cmboSpeed")->isEnabled()); // the profile sets the download

        Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
        Find<QSpinBox>(*window, "edtMappedPort")->setValue(target.Port());
        Find<QPushButton>(*window, "btnActive")->click();
        ASSERT_TRUE(window->Mapping().Relay().Active());
        const engine::TEngineSettings applied = window->Mapping().Settings();
        EXPECT_EQ(applied.BytesPerSecond, 196608);
        EXPECT_EQ(applied.Conditions.LatencyMs, 40);
        EXPECT_EQ(applied.Conditions.JitterMs, 10);
        EXPECT_EQ(applied.Conditions.UpBytesPerSecond, 96000);
        EXPECT_FALSE(Find<QAction>(*window, "mnuLineConditions")->isEnabled()); // as the speed list
        engine::TSocket client = testsupport::ConnectTo(window->Mapping().Relay().BoundPort());
        testsupport::SendAll(client, "ping");
        EXPECT_EQ(testsupport::ReceiveExactly(client, 4), "ping");
        Find<QPushButton>(*window, "btnActive")->click();

        Find<QAction>(*window, "btnGerman")->trigger();
        EXPECT_EQ(label->toolTip(), QStringLiteral("Leitung: Good 3G (1.5 Mbit/s Download), 750 kbit/s Upload, 40 ms "
                                                   "Umlaufzeit, \u00B110 ms Jitter"));
        EXPECT_EQ(Find<QAction>(*window, "mnuLineConditions")->text(), QStringLiteral("Leitungseigenschaften..."));
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("LineConditions/Profile")).toString(), QStringLiteral("Good 3G"));
    EXPECT_EQ(stored.value(QStringLiteral("LineConditions/JitterMs")).toInt(), 10);
    stored.beginGroup(QStringLiteral("Settings"));
    // The window's own group holds its controls' values as before, nothing more.
    EXPECT_EQ(stored.allKeys().size(), 14);
    for (const QString& key : stored.allKeys())
        EXPECT_FALSE(key.contains(QStringLiteral("LineConditions"))) << key.toStdString();
    stored.endGroup();

    // The next start shows it again; back to nothing, the window is as it was.
    auto window = NewWindow();
    window->show();
    EXPECT_TRUE(Find<QLabel>(*window, "lblLineConditions")->isVisible());
    ChooseInDialog(*window, [](ui::TfrmLineConditions& dialog) {
        Find<QComboBox>(dialog, "cmboProfile")->setCurrentIndex(0);
        Find<QSpinBox>(dialog, "edtLatency")->setValue(0);
        Find<QSpinBox>(dialog, "edtJitter")->setValue(0);
        Find<QComboBox>(dialog, "cmboUpload")->setCurrentIndex(0);
    });
    EXPECT_FALSE(Find<QLabel>(*window, "lblLineConditions")->isVisible());
    EXPECT_TRUE(Find<QComboBox>(*window, "cmboSpeed")->isEnabled());
}
