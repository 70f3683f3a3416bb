#pragma once

#include "engine/relay/HostRules.h"
#include "engine/relay/NameMap.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSettings;
class QWidget;

namespace controls {
class TTranslationTable;
}

namespace ui {

class TClientStatistics;
class TProxyMode;

// The main window's host rules for the proxy mode: its item in the Settings
// menu and its dialog, which edit the relay's live rules (the control API
// changes the same ones), its own settings group, and the target column of
// the statistics list, shown in proxy mode. Beside the rules it edits the
// names the proxy reaches without a lookup (the relay's name map, in a
// settings group of its own).
class THostRules : public QObject {
    Q_OBJECT
public:
    // The item goes right under the proxy mode's own; window owns it and the
    // dialog, so that the window's texts (texts) reach them by name.
    THostRules(QMenu& settingsMenu, QWidget& window, controls::TTranslationTable& texts, engine::TLiveRules& rules,
               engine::TNameMap& names, TProxyMode& proxyMode, TClientStatistics& statistics);

    QAction& Item() { return *Item_; }
    QDialog& Dialog() { return *Dialog_; }

    // Runs the dialog over the rules in force; its OK puts what it holds in force.
    void Open();

    // Puts the stored rules and names in force; one that no longer reads as such is left out.
    void Restore(QSettings& store);
    // Stores the rules and names in force, wherever they were set.
    void Save(QSettings& store) const;

    // What the target column adds to the window's width: the window's stored width leaves it out.
    int ExtraWidth() const;

    static const QString SettingsGroup;
    static const QString NamesSettingsGroup;

private:
    void ProxyModeChanged();
    void RowChosen();
    void AddRule();
    void ChangeRule();
    void RemoveRule();
    void MoveRule(int by);
    void DialogAccepted();
    // The rule in the field, or none with the reason shown.
    std::optional<engine::THostRule> FieldRule();
    void ShowError(const QString& text);
    void ShowRules(int current);
    void EnableButtons();
    void AddMapping();
    void RemoveMapping();
    void ShowMappings(int current);

    QWidget& Window_;
    controls::TTranslationTable& Texts_;
    engine::TLiveRules& Rules_;
    engine::TNameMap& Names_;
    TProxyMode& ProxyMode_;
    TClientStatistics& Statistics_;
    // The dialog's rules, in force only on OK.
    std::vector<engine::THostRule> Editing_;
    QAction* Item_ = nullptr;
    QDialog* Dialog_ = nullptr;
    QListWidget* List_ = nullptr;
    QLineEdit* Field_ = nullptr;
    QPushButton* Add_ = nullptr;
    QPushButton* Change_ = nullptr;
    QPushButton* Remove_ = nullptr;
    QPushButton* Up_ = nullptr;
    QPushButton* Down_ = nullptr;
    QLabel* ErrorLabel_ = nullptr;
    // The dialog's names, in force only on OK.
    std::vector<engine::TNameMapping> EditingNames_;
    QListWidget* NameList_ = nullptr;
    QLineEdit* NameField_ = nullptr;
    QPushButton* NameAdd_ = nullptr;
    QPushButton* NameRemove_ = nullptr;
    bool Widened_ = false;
    // The window's width before it took the target column's, and with it:
    // leaving proxy mode gives back what it took, never more, even where the
    // screen or the window system did not let it take it all.
    int NarrowWidth_ = 0;
    int WideWidth_ = 0;
};

// The English and German texts of the item, the dialog, its messages and the target column.
void AddHostRulesTexts(controls::TTranslationTable& table);

} // namespace ui
