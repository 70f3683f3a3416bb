// The main window's host rules: the dialog over the relay's live rules, their
// own settings group, and the target column of the statistics list in proxy mode.
#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "support/Loopback.h"
#include "support/MainWindowFixture.h"
#include "support/QtWait.h"
#include "ui/main/ClientStatistics.h"
#include "ui/main/HostRules.h"
#include "ui/main/Main.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Keeps the order of the rules, so comparing the texts checks the order as well, and a failure
// prints readable rules.
std::vector<std::string> RuleTexts(const std::vector<engine::THostRule>& rules)
{
    std::vector<std::string> texts;
    for (const engine::THostRule& rule : rules)
        texts.push_back(rule.Text());
    return texts;
}

// The parser's result is dereferenced without a check and its reason is not asked for, so pass
// only texts that ParseHostRule accepts.
std::vector<engine::THostRule> Parsed(const std::vector<std::string>& texts)
{
    std::vector<engine::THostRule> rules;
    for (const std::string& text : texts)
        rules.push_back(*engine::ParseHostRule(text, nullptr));
    return rules;
}

// Drives the dialog through its controls, found by object name, so renaming a control in the
// window breaks these helpers.
class THostRulesWindowTest : public TMainWindowFixture {
protected:
    // A shown window in proxy mode, listening on a free port.
    std::unique_ptr<ui::TformMain> ProxyWindow()
    {
        // The menu item toggles the mode, so this relies on a new window starting with it off. The
        // relay is not started here: a test that needs it running clicks btnActive itself.
        auto window = NewWindow();
        window->show();
        Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
        Find<QAction>(*window, "mnuProxyMode")->trigger();
        return window;
    }
    // Opens the dialog from the menu and runs work in it; a dialog that work
    // left open is cancelled.
    void InDialog(ui::TformMain& window, const std::function<void(QDialog&)>& work)
    {
        // Queued before the menu item is triggered, because the trigger does not return until the
        // dialog is closed; the timer fires in the dialog's own event loop. That also keeps the
        // captured references valid while work runs.
        QTimer::singleShot(0, &window, [&window, &work] {
            QDialog& dialog = window.HostRules().Dialog();
            work(dialog);
            // A failed ASSERT in work returns from work alone, so without this the dialog would
            // stay open and the test would hang.
            if (dialog.isVisible())
                dialog.reject();
        });
        Find<QAction>(window, "mnuHostRules")->trigger();
    }
    static void Type(QDialog& dialog, const char* rule)
    {
        Find<QLineEdit>(dialog, "edtHostRule")->setText(QString::fromUtf8(rule));
    }
    static void Click(QDialog& dialog, const char* button) { Find<QPushButton>(dialog, button)->click(); }
    // Rows count from 0, in the order the list shows.
    static void Choose(QDialog& dialog, int row) { Find<QListWidget>(dialog, "lstHostRules")->setCurrentRow(row); }
    static QStringList Listed(QDialog& dialog)
    {
        QStringList texts;
        auto* list = Find<QListWidget>(dialog, "lstHostRules");
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    }
    // A hidden label counts as no error, even if it still holds an old text. isVisibleTo() asks
    // about the label relative to the dialog, not about what is on the screen.
    static QString Error(QDialog& dialog)
    {
        auto* label = Find<QLabel>(dialog, "lblHostRulesError");
        return label->isVisibleTo(&dialog) ? label->text() : QString();
    }
};

} // namespace

// Three rounds in the dialog are each checked against the live rules, then the settings file is
// read, then a second window is built from it. The inner block destroys the first window before
// the file is opened.
TEST_F(THostRulesWindowTest, TheDialogAddsEditsReordersAndRemovesTheLiveRulesAndItsOwnGroupKeepsThem)
{
    {
        auto window = ProxyWindow();
        // A reference to the rules in force, so it shows the outcome of each round without being
        // fetched again.
        engine::TLiveRules& live = window->Mapping().HostRules();
        InDialog(*window, [](QDialog& dialog) {
            EXPECT_TRUE(Listed(dialog).isEmpty());
            EXPECT_TRUE(Find<QLabel>(dialog, "lblHostRulesHelp")->text().startsWith(QStringLiteral("A rule is ")));
            // The third text has spaces around host and action; they are gone in the list below,
            // where it reads "cdn.example.com=full".
            for (const char* rule : {"*.example.com=64KB", "127.0.0.2=block", " cdn.example.com = full "}) {
                Type(dialog, rule);
                Click(dialog, "btnHostRuleAdd");
            }
            Choose(dialog, 2);
            Click(dialog, "btnHostRuleUp");
            Choose(dialog, 0);
            Type(dialog, "*.example.com=Regular 3G");
            Click(dialog, "btnHostRuleChange");
            Choose(dialog, 2);
            Click(dialog, "btnHostRuleRemove");
            EXPECT_EQ(Listed(dialog), (QStringList{QStringLiteral("*.example.com=Regular 3G"),
                                                   QStringLiteral("cdn.example.com=full")}));
            Click(dialog, "btnHostRulesOK");
        });
        EXPECT_EQ(RuleTexts(live.Rules()),
                  (std::vector<std::string>{"*.example.com=Regular 3G", "cdn.example.com=full"}));
        EXPECT_EQ(live.Match("www.example.com", 80)->Rule.Kind, engine::TRuleAction::Line);

        // Cancel keeps the rules in force.
        InDialog(*window, [](QDialog& dialog) {
            Choose(dialog, 0);
            Click(dialog, "btnHostRuleRemove");
            Click(dialog, "btnHostRulesCancel");
        });
        // The removal touched the dialog's list alone; both rules are still in force.
        EXPECT_EQ(live.Rules().size(), 2U);

        // What the control API puts in force is what the dialog shows next.
        live.Set(Parsed({"[::1]:8080=blackhole", "cdn.example.com=full"}));
        InDialog(*window, [](QDialog& dialog) {
            EXPECT_EQ(Listed(dialog),
                      (QStringList{QStringLiteral("[::1]:8080=blackhole"), QStringLiteral("cdn.example.com=full")}));
            // Swaps the two rules, so the order that reaches the file is the dialog's and not the
            // one handed to Set().
            Choose(dialog, 1);
            Click(dialog, "btnHostRuleUp");
            Click(dialog, "btnHostRulesOK");
        });
        EXPECT_EQ(RuleTexts(live.Rules()), (std::vector<std::string>{"cdn.example.com=full", "[::1]:8080=blackhole"}));
        window->close();
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    // QSettings writes an array as a size key and entries numbered from 1, so the second rule is
    // found under 2.
    EXPECT_EQ(stored.value(QStringLiteral("HostRules/Rules/size")).toInt(), 2);
    EXPECT_EQ(stored.value(QStringLiteral("HostRules/Rules/2/Rule")).toString(),
              QStringLiteral("[::1]:8080=blackhole"));
    // allKeys() counts within this group, subgroups included, so a rule stored here by mistake
    // changes the number, and so does a new setting of the window.
    stored.beginGroup(QStringLiteral("Settings"));
    EXPECT_EQ(stored.allKeys().size(), 14); // the window's own group as it was
    stored.endGroup();

    // A fresh window has nothing but the file to take the rules from, and their order must survive
    // too.
    auto window = NewWindow();
    EXPECT_EQ(RuleTexts(window->Mapping().HostRules().Rules()),
              (std::vector<std::string>{"cdn.example.com=full", "[::1]:8080=blackhole"}));
    // No rules, no group.
    window->Mapping().HostRules().Set({});
    // The file is read after the window is gone, so that whatever it saves at its end is in. The
    // group was there from the first window, so it has to be removed, not merely left unwritten.
    window.reset();
    EXPECT_TRUE(QSettings(SettingsFile(), QSettings::IniFormat).childGroups().indexOf(QStringLiteral("HostRules")) < 0);
}

// The same dialog holds a second list, of names with fixed addresses. One round adds and confirms,
// another removes; then the file and a new window are checked.
TEST_F(THostRulesWindowTest, TheDialogEditsTheNamesTheProxyReachesWithoutALookupInAGroupOfTheirOwn)
{
    {
        auto window = ProxyWindow();
        engine::TNameMap& live = window->Mapping().NameMap();
        InDialog(*window, [](QDialog& dialog) {
            auto* field = Find<QLineEdit>(dialog, "edtNameMapping");
            auto* list = Find<QListWidget>(dialog, "lstNameMap");
            // Two good mappings and one whose right side is no address. The second also has spaces
            // to be dropped.
            for (const char* text : {"shop.example.test=127.0.0.1", "*.cdn.example.test = [::1]", "x.test=nowhere"}) {
                field->setText(QString::fromUtf8(text));
                Click(dialog, "btnNameMapAdd");
            }
            // The command line's words; the field keeps what was typed.
            EXPECT_EQ(Error(dialog),
                      QStringLiteral("mapping \"x.test=nowhere\": not an IPv4 or IPv6 address: \"nowhere\""));
            EXPECT_EQ(field->text(), QStringLiteral("x.test=nowhere"));
            // An ASSERT, since item(1) gives a null pointer when the list is shorter.
            ASSERT_EQ(list->count(), 2);
            EXPECT_EQ(list->item(1)->text(), QStringLiteral("*.cdn.example.test=[::1]"));
            // Not added: OK says so rather than losing it.
            Click(dialog, "btnHostRulesOK");
            EXPECT_TRUE(dialog.isVisible());
            // Emptying the field gives up the pending text; the same click on OK then closes the
            // dialog.
            field->clear();
            Click(dialog, "btnHostRulesOK");
            EXPECT_FALSE(dialog.isVisible());
        });
        // The name fits the wildcard, and the address comes back without the brackets it was
        // written with.
        EXPECT_EQ(live.Lookup("img.cdn.example.test", 443), "::1");
        InDialog(*window, [](QDialog& dialog) {
            // Row 1 is the wildcard mapping, so the one for shop.example.test remains.
            Find<QListWidget>(dialog, "lstNameMap")->setCurrentRow(1);
            Click(dialog, "btnNameMapRemove");
            Click(dialog, "btnHostRulesOK");
        });
        EXPECT_EQ(live.Mappings().size(), 1U);
        window->close();
    }
    QSettings stored(SettingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("NameMap/Names/1/Name")).toString(),
              QStringLiteral("shop.example.test=127.0.0.1"));
    // Names alone create no group for the rules.
    EXPECT_TRUE(stored.childGroups().indexOf(QStringLiteral("HostRules")) < 0);
    auto window = NewWindow();
    // The mapping names no port, so it holds for the one asked about here.
    EXPECT_EQ(window->Mapping().NameMap().Lookup("shop.example.test", 80), "127.0.0.1");
}

// Compares the dialog's message with the parser's own reason, so the wording may change in the
// parser without touching the loop. After each refusal the field still holds the text and the list
// is as before.
TEST_F(THostRulesWindowTest, ABadRuleIsRefusedWithTheReasonTheCommandLineGivesAndNothingIsLost)
{
    auto window = ProxyWindow();
    engine::TLiveRules& live = window->Mapping().HostRules();
    live.Set(Parsed({"cdn.example.com=full"}));
    InDialog(*window, [](QDialog& dialog) {
        // In turn: no action, an unknown action, a port above 65535, no host, and a URL in place
        // of a host.
        for (const char* bad : {"cdn.example.com", "a.example.com=slowly", "a.example.com:70000=full", "=full",
                                "http://a.example.com=full"}) {
            SCOPED_TRACE(bad);
            std::string reason;
            // Asserts that the text really is bad and fetches the reason to compare with.
            ASSERT_FALSE(engine::ParseHostRule(bad, &reason));
            Type(dialog, bad);
            Click(dialog, "btnHostRuleAdd");
            EXPECT_EQ(Error(dialog), QString::fromStdString(reason));
            EXPECT_EQ(Find<QLineEdit>(dialog, "edtHostRule")->text(), QString::fromUtf8(bad));
            EXPECT_EQ(Listed(dialog), QStringList{QStringLiteral("cdn.example.com=full")});
        }
        // The last refusal is still on display, so its exact wording is pinned once here.
        EXPECT_EQ(Error(dialog), QStringLiteral(R"(rule "http://a.example.com=full": not a host pattern: )"
                                                R"("http://a.example.com")"));
        // Choosing a row clears the old message, so the next one must come from the change below.
        Choose(dialog, 0);
        EXPECT_TRUE(Error(dialog).isEmpty());
        Type(dialog, "cdn.example.com=fast");
        Click(dialog, "btnHostRuleChange");
        EXPECT_TRUE(Error(dialog).startsWith(QStringLiteral(R"(rule "cdn.example.com=fast": unknown action)")));
        // A refused change leaves the chosen row with its old rule.
        EXPECT_EQ(Listed(dialog), QStringList{QStringLiteral("cdn.example.com=full")});

        // A rule typed but never added is not dropped by OK.
        Type(dialog, "cdn.example.com=64KB");
        // This rule would parse; what keeps the dialog open is that it stands in the field and not
        // in the list.
        Click(dialog, "btnHostRulesOK");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(Error(dialog).startsWith(QStringLiteral("The rule in the field is not in the list")));
    });
    // InDialog has cancelled the dialog that OK left open, so the rules set at the start are still
    // in force.
    EXPECT_EQ(RuleTexts(live.Rules()), (std::vector<std::string>{"cdn.example.com=full"}));
}

// Switches proxy mode on and off again and checks the menu item, the columns and the window's
// width at each stage.
TEST_F(THostRulesWindowTest, OnlyInProxyModeWhereTheListGainsATargetColumnAndUsableWhileActive)
{
    auto window = NewWindow();
    window->show();
    // The width before the mode is switched, to which the window must return at the end.
    const int designedWidth = window->width();
    auto* item = Find<QAction>(*window, "mnuHostRules");
    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(list->ColumnCount(), 5);
    EXPECT_EQ(list->header()->count(), 5);

    Find<QAction>(*window, "mnuProxyMode")->trigger();
    // The window takes the column's width, so every column is seen whole.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The window grows by exactly the new column, so the list needs no scrolling and the old
    // columns keep their widths.
    EXPECT_EQ(window->width(), designedWidth + ui::TClientStatistics::TargetColumnWidth);
    EXPECT_LE(list->header()->length(), list->viewport()->width());
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->text(), QStringLiteral("Host r&ules..."));
    // An ASSERT, since column 5 is read next.
    ASSERT_EQ(list->ColumnCount(), 6);
    EXPECT_EQ(list->ColumnCaption(5), QStringLiteral("Target"));
    EXPECT_EQ(list->ColumnCaption(0), QStringLiteral("IP - Address")); // the product's columns as they were
    EXPECT_EQ(list->columnWidth(1), 100);
    Find<QAction>(*window, "btnGerman")->trigger();
    EXPECT_EQ(list->ColumnCaption(5), QStringLiteral("Ziel"));
    EXPECT_EQ(list->ColumnCaption(0), QStringLiteral("IP Adresse"));
    EXPECT_EQ(item->text(), QStringLiteral("Host-Re&geln..."));

    // The rules can be edited while the relay runs, so the item must stay enabled then. The relay
    // is stopped again before the mode is left.
    Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    EXPECT_TRUE(item->isEnabled());
    Find<QPushButton>(*window, "btnActive")->click();

    // The second trigger switches the mode off: the sixth column and its width both go.
    Find<QAction>(*window, "mnuProxyMode")->trigger();
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(list->ColumnCount(), 5);
    EXPECT_EQ(window->width(), designedWidth);
    // The language is still German, and the last caption left is the fifth column's, so it was the
    // target column that went.
    EXPECT_EQ(list->ColumnCaption(4), QStringLiteral("Gesendet"));
}

// Two hosts on one server: 127.0.0.2 under a rule put in force while the
// proxy runs, 127.0.0.3 under none; and a black hole, which never connects.
TEST_F(THostRulesWindowTest, AProxiedRequestShowsItsTargetBesideTheClientAndItsRuleInTheTip)
{
    // Answers one request after another on the same connection until no further head arrives.
    TTestServer server([](engine::TSocket& socket) {
        while (!ReceiveHead(socket).empty())
            SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    auto window = ProxyWindow();
    // Started before the dialog is opened, so the rules have to take effect in a running relay.
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    InDialog(*window, [](QDialog& dialog) {
        for (const char* rule : {"127.0.0.2=full", "*.invalid=blackhole"}) {
            Type(dialog, rule);
            Click(dialog, "btnHostRuleAdd");
        }
        Click(dialog, "btnHostRulesOK");
    });

    const std::string port = std::to_string(server.Port());
    // Keeps the sockets open to the end, so all three connections are still up while the list is
    // read.
    std::vector<engine::TSocket> clients;
    for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
        std::string target = host;
        target += ":" + port;
        clients.push_back(ConnectTo(window->Mapping().Relay().BoundPort()));
        SendAll(clients.back(), "GET http://" + target + "/ HTTP/1.1\r\n\r\n");
        // The reply is exactly 40 bytes: 17 for the status line, 19 for the length header, 2 for
        // the blank line and 2 for the body.
        EXPECT_EQ(ReceiveExactly(clients.back(), 40), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
    clients.push_back(ConnectTo(window->Mapping().Relay().BoundPort()));
    // No reply is awaited, since a black hole sends none and the read would block.
    SendAll(clients.back(), "GET http://never.invalid/ HTTP/1.1\r\nHost: never.invalid\r\n\r\n");

    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    QAbstractItemModel& model = *list->model();
    // Finds the row by its target, as the order of the rows is not relied on. The fallback text is
    // a valid value that equals no target and no tip, so a missing row fails the checks below,
    // including the one that expects no tip.
    const auto cell = [&](const QString& target, int role) -> QVariant {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.index(row, 5).data().toString() == target)
                return model.index(row, 5).data(role);
        }
        return QStringLiteral("no row");
    };
    const QString ruled = QString::fromStdString("127.0.0.2:" + port);
    const QString unruled = QString::fromStdString("127.0.0.3:" + port);
    // The request names no port, so the target shows 80, the default for http.
    const QString swallowed = QStringLiteral("never.invalid:80");
    // A row shows before its request has named its target: wait for all three targets.
    const auto shown = [&](const QString& target) { return cell(target, Qt::DisplayRole).toString() == target; };
    ASSERT_TRUE(
        WaitServingEvents([&] { return model.rowCount() == 3 && shown(ruled) && shown(unruled) && shown(swallowed); }));
    // The three clients all connect from this address, so it does not matter which row comes
    // first.
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(cell(ruled, Qt::ToolTipRole).toString(), QStringLiteral("Host rule: 127.0.0.2=full"));
    // Without a rule the cell has no tip at all, as opposed to an empty one.
    EXPECT_FALSE(cell(unruled, Qt::ToolTipRole).isValid());
    EXPECT_EQ(cell(swallowed, Qt::ToolTipRole).toString(), QStringLiteral("Host rule: *.invalid=blackhole"));
    // The tip belongs to the target column; the others have none.
    EXPECT_FALSE(model.index(0, 1).data(Qt::ToolTipRole).isValid());
}

// Outside proxy mode the rows keep their five cells, whatever rules there are.
TEST_F(THostRulesWindowTest, AMappedConnectionsRowHasTheProductsFiveColumns)
{
    TTestServer server(Echo);
    auto window = NewWindow();
    // This rule would block the mapped target if mapped connections were held to the rules; the
    // echo below shows that they are not.
    window->Mapping().HostRules().Set(Parsed({"127.0.0.1=block"}));
    window->show();
    Find<QSpinBox>(*window, "edtListenPort")->setValue(0);
    Find<QSpinBox>(*window, "edtMappedPort")->setValue(server.Port());
    Find<QPushButton>(*window, "btnActive")->click();
    ASSERT_TRUE(window->Mapping().Relay().Active()) << ErrorTexts();
    const engine::TSocket client = ConnectTo(window->Mapping().Relay().BoundPort());
    SendAll(client, "ping");
    EXPECT_EQ(ReceiveExactly(client, 4), "ping");
    auto* list = Find<ui::TVTNodeTreeView>(*window, "tvClients");
    ASSERT_TRUE(WaitServingEvents([&] { return list->model()->rowCount() == 1; }));
    EXPECT_EQ(list->model()->columnCount(), 5);
    // The row's own texts are counted too, as the model's column count alone would not reveal a
    // sixth text.
    EXPECT_EQ(list->Nodes()->Item(0)->Texts.size(), 5);
}
