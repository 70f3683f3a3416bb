// The main window without a mouse: the menu bar from the keyboard, the Active
// button on Enter, and mnemonics that never send two items' keys to one letter.
#include "support/MainWindowFixture.h"
#include "support/QtPrinters.h"
#include "support/QtWait.h"
#include "ui/main/About.h"
#include "ui/main/HostRules.h"
#include "ui/main/Main.h"
#include "ui/main/RemoteControl.h"
#include "ui/main/frmLineConditions.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

using namespace testsupport;

namespace {

// Windows here are made active before any key is sent, because Qt gives focus and shortcuts to the
// active window.
class TKeyboardAccessTest : public TMainWindowFixture {
protected:
    std::unique_ptr<ui::TformMain> ShownWindow()
    {
        auto window = NewWindow();
        window->show();
        window->activateWindow();
        // An EXPECT and not an ASSERT, as a function that returns a value cannot use the latter;
        // the window is returned either way.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }

    // The language is given as the object name of its menu item, such as "btnGerman".
    static void SwitchTo(ui::TformMain& window, const char* language) { Find<QAction>(window, language)->trigger(); }
};

// The letters of texts that share a mnemonic, as "letter: text | text"; empty when none do.
QStringList SharedMnemonics(const QStringList& texts)
{
    std::map<QString, QStringList> byLetter;
    for (const QString& text : texts) {
        // Gives Alt plus the letter after the ampersand, or an empty sequence without one. "&File"
        // and "&Find" both land under Alt+F and come out as "Alt+F: &File | &Find".
        const QKeySequence mnemonic = QKeySequence::mnemonic(text);
        if (!mnemonic.isEmpty())
            byLetter[mnemonic.toString()].append(text);
    }
    QStringList shared;
    for (const auto& [letter, owners] : byLetter)
        if (owners.size() > 1)
            shared.append(letter + QStringLiteral(": ") + owners.join(QStringLiteral(" | ")));
    return shared;
}

// Takes the menu's own items, a submenu's title among them; what is inside a submenu needs a call
// of its own.
QStringList ItemTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* item : menu.actions())
        if (!item->isSeparator())
            texts.append(item->text());
    return texts;
}

} // namespace

TEST_F(TKeyboardAccessTest, F10OpensTheMenuBarAndTheArrowsMoveInIt)
{
    // The keys go first to the window and then to the open popup, which is where Qt sends the
    // keyboard while a menu is open.
    const auto window = ShownWindow();
    QMenuBar* bar = window->menuBar();
    const QList<QAction*> menus = bar->actions();
    // An ASSERT, since the second menu is indexed below.
    ASSERT_GE(menus.size(), 2);
    QTest::keyClick(window.get(), Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), menus[0]);
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // The popup must be the first menu's own, not just any that happens to be open.
    EXPECT_EQ(popup, menus[0]->menu());
    QTest::keyClick(popup, Qt::Key_Right);
    EXPECT_EQ(bar->activeAction(), menus[1]);
    // The popup is asked for again, because Right has moved on from the first menu and the old
    // pointer no longer names the open one.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    // The product's captions stay as they are: no underlined letter in them.
    for (const QAction* menu : menus)
        EXPECT_FALSE(menu->text().contains(u'&')) << menu->text().toStdString();
}

TEST_F(TKeyboardAccessTest, AltPressedAloneOpensTheFirstMenu)
{
    const auto window = ShownWindow();
    QMenuBar* bar = window->menuBar();
    // The focus is put in an input field, so that Alt is shown to work from there as well.
    auto* focused = Find<QWidget>(*window, "edtMappedHost");
    focused->setFocus();
    // No other key comes between press and release, which is what makes this Alt alone.
    QTest::keyPress(focused, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(focused, Qt::Key_Alt);
    // Opened, not only marked: some styles draw a marked menu as any other.
    ASSERT_TRUE(testsupport::WaitServingEvents([] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(bar->activeAction(), bar->actions().value(0));
    EXPECT_EQ(QApplication::activePopupWidget(), bar->actions().value(0)->menu());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    // One Escape may leave a popup open; it is closed here so that none outlives the window.
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

TEST_F(TKeyboardAccessTest, EnterInOurDialogsClicksTheFocusedButtonAndEscapeCancels)
{
    const auto window = ShownWindow();
    // The window owns these dialogs; the list merely borrows them.
    const QList<QDialog*> dialogs = {&window->LineConditions(), &window->HostRules().Dialog(),
                                     &window->RemoteControl().Dialog(), &window->About()};
    for (QDialog* dialog : dialogs) {
        const std::string name = dialog->objectName().toStdString();
        // Escape cancels.
        dialog->show();
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible()) << name;
        EXPECT_EQ(dialog->result(), QDialog::Rejected) << name;
        // Enter on a focused OK or Cancel is that button's, whichever is the default.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // Strips the mnemonic, so that "&Cancel" compares equal to "Cancel". Buttons with
            // other captions are skipped, as they need not close the dialog.
            const QString text = button->text().remove(u'&');
            const bool accepts = text == QStringLiteral("OK") || text == QStringLiteral("Ok");
            if (!accepts && text != QStringLiteral("Cancel"))
                continue;
            // The previous round closed the dialog, so it is shown anew for each button.
            dialog->show();
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
            EXPECT_FALSE(dialog->isVisible()) << name << ' ' << text.toStdString();
            // The result tells which button was clicked: a default OK that took Enter from a
            // focused Cancel would give Accepted here.
            EXPECT_EQ(dialog->result(), accepts ? QDialog::Accepted : QDialog::Rejected)
                << name << ' ' << text.toStdString();
        }
    }
    // In the host rules' field, Enter still adds the rule.
    QDialog& rules = window->HostRules().Dialog();
    rules.show();
    auto* field = Find<QLineEdit>(rules, "edtHostRule");
    field->setFocus();
    // Typed key by key, so that text and Enter take the same way as a user's.
    QTest::keyClicks(field, QStringLiteral("*.example.com=64KB"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(Find<QListWidget>(rules, "lstHostRules")->count(), 1);
    // Enter in the field must not also reach a default button and close the dialog.
    EXPECT_TRUE(rules.isVisible());
    rules.reject();
}

TEST_F(TKeyboardAccessTest, EnterOnTheActiveButtonTogglesIt)
{
    // Stored before the window is built, so that it starts with port 0 and the relay listens on a
    // free port.
    Store(QStringLiteral("edtListenPort/Value"), 0);
    const auto window = ShownWindow();
    auto* active = Find<QPushButton>(*window, "btnActive");
    active->setFocus();
    // Qt has separate codes for the main Enter key and the one on the keypad. Each is pressed
    // twice, so the second key starts with the relay off like the first.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(active, key);
        EXPECT_TRUE(window->Mapping().Relay().Active()) << key;
        EXPECT_TRUE(active->isChecked()) << key;
        QTest::keyClick(active, key);
        EXPECT_FALSE(window->Mapping().Relay().Active()) << key;
        EXPECT_FALSE(active->isChecked()) << key;
    }
    EXPECT_TRUE(Errors_.isEmpty()) << ErrorTexts();
}

TEST_F(TKeyboardAccessTest, NoMenuOrDialogGivesOneMnemonicToTwoItemsInEitherLanguage)
{
    const auto window = ShownWindow();
    for (const char* language : {"btnEnglish", "btnGerman"}) {
        SwitchTo(*window, language);
        // The tray menu does not hang under the menu bar, so it is added by hand; findChildren()
        // searches all levels and brings the submenus.
        QList<const QMenu*> menus{&window->TrayMenu()};
        for (const QMenu* menu : window->menuBar()->findChildren<QMenu*>())
            menus.append(menu);
        for (const QMenu* menu : menus)
            EXPECT_EQ(SharedMnemonics(ItemTexts(*menu)), QStringList())
                << language << ' ' << menu->title().toStdString();

        // Buttons and labels go into one list, because a label's letter competes with a button's
        // within the same dialog.
        auto* remote = Find<QDialog>(*window, "frmRemoteControl");
        QStringList dialogTexts;
        for (const QAbstractButton* button : remote->findChildren<QAbstractButton*>())
            dialogTexts.append(button->text());
        for (const QLabel* label : remote->findChildren<QLabel*>())
            dialogTexts.append(label->text());
        EXPECT_EQ(SharedMnemonics(dialogTexts), QStringList()) << language;

        // Our own items and the controls of the remote control can be reached by their letters.
        for (const char* item :
             {"mnuLineConditions", "mnuOffline", "mnuProxyMode", "mnuProxyAllowRemote", "mnuRemoteControl"})
            EXPECT_FALSE(QKeySequence::mnemonic(Find<QAction>(*window, item)->text()).isEmpty())
                << language << ' ' << item;
        for (const char* control : {"cbRemoteControl", "btnRemoteControlCancel"})
            EXPECT_FALSE(QKeySequence::mnemonic(Find<QAbstractButton>(*remote, control)->text()).isEmpty())
                << language << ' ' << control;
        // A label's letter moves the focus to its buddy, so without the right buddy the mnemonic
        // would lead nowhere.
        auto* portLabel = Find<QLabel>(*remote, "lblRemoteControlPort");
        EXPECT_FALSE(QKeySequence::mnemonic(portLabel->text()).isEmpty()) << language;
        EXPECT_EQ(portLabel->buddy(), Find<QSpinBox>(*remote, "edtRemoteControlPort"));
    }
}

TEST_F(TKeyboardAccessTest, NoTwoCommandsShareAShortcut)
{
    const auto window = ShownWindow();
    EXPECT_EQ(Find<QAction>(*window, "mnuOffline")->shortcut(), QKeySequence(Qt::Key_F9));
    EXPECT_FALSE(Find<QAction>(*window, "mnuLineConditions")->shortcut().isEmpty());
    std::map<QString, QStringList> byKey;
    // An action with several shortcuts is entered under each of them, so a clash on a secondary
    // key is found too.
    for (const QAction* action : window->findChildren<QAction*>())
        for (const QKeySequence& key : action->shortcuts())
            byKey[key.toString()].append(action->objectName());
    // On failure the message gives the key and the object names of the actions that share it.
    for (const auto& [key, actions] : byKey)
        EXPECT_EQ(actions.size(), 1) << key.toStdString() << ": " << actions.join(u' ').toStdString();
}
