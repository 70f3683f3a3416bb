/*
 * Builds and runs the dialog that edits two ordered lists, the host rules and the name mappings,
 * and carries both between the relay, the dialog and the settings store. Open copies what is in
 * force into Editing_ and EditingNames_; the buttons change those copies and redraw the lists from
 * them, and DialogAccepted hands both back to the relay. Restore and Save work on the relay's sets
 * directly and never touch the copies. Separately, ProxyModeChanged enables the menu item, shows
 * or hides the target column and gives the window the column's width. List row i stands for
 * element i of its copy, so each change to a copy is followed by ShowRules or ShowMappings.
 */
#include "ui/main/HostRules.h"

#include "controls/DesignFonts.h"
#include "controls/DialogKeys.h"
#include "controls/TranslationTable.h"
#include "ui/main/ClientStatistics.h"
#include "ui/main/ProxyMode.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <string>
#include <utility>

namespace ui {
namespace {

using controls::EnglishGerman;

// QSettings numbers array entries from 1, so the first rule is stored as HostRules/Rules/1/Rule
// beside HostRules/Rules/size, and the first name as NameMap/Names/1/Name. Restore finds nothing
// under a renamed key and comes up with an empty set.
const QString RulesArrayKey = QStringLiteral("Rules");
const QString RuleKey = QStringLiteral("Rule");
const QString NamesArrayKey = QStringLiteral("Names");
const QString NameKey = QStringLiteral("Name");
// Shown before any language is applied, as the window's other texts are.
const char* const RulesHelpEnglish =
    "A rule is PATTERN=ACTION. The rules are checked from the top, and the first "
    "whose pattern matches a request's host applies to it. PATTERN: a host "
    "(cdn.example.com), a domain with all its hosts (*.example.com) or an address "
    "(127.0.0.2, [\u2060:\u2060:\u20601]), each with an optional :port. ACTION: full (not slowed), a "
    "profile (Regular 3G), a rate (64KB, 1.5Mbit), block (refused at once) or "
    "blackhole (never answered). Changes apply to new requests at once.";
// Used twice, like the rules' help: the label is built with it, and AddHostRulesTexts registers it
// as the English text, so one edit here changes both.
const char* const NamesHelpEnglish =
    "Names the proxy reaches without a lookup, as NAME=ADDRESS, the first match "
    "wins: NAME as a rule's pattern (shop.example.test, *.example.test), ADDRESS "
    "an IPv4 or IPv6 address (127.0.0.2, [\u2060:\u2060:\u20601]). Changes apply to new connections.";

// The object name is also the key of the button's caption in AddHostRulesTexts, so the two must be
// spelled alike. Both strings are read as Latin-1, and the parent owns the button.
QPushButton* NewRulesButton(const char* name, const char* text, QWidget& parent)
{
    auto* button = new QPushButton(QString::fromLatin1(text), &parent);
    button->setObjectName(QString::fromLatin1(name));
    // Enter belongs to Add, whichever button was clicked last, unless a button has the focus.
    button->setAutoDefault(false);
    return button;
}

} // namespace

const QString THostRules::SettingsGroup = QStringLiteral("HostRules");
const QString THostRules::NamesSettingsGroup = QStringLiteral("NameMap");

// Builds the dialog once, and Open refills it each time. The references are kept, not copied, so
// the relay's sets, the proxy mode, the statistics and the texts must outlive this object, which
// the window owns as its parent.
THostRules::THostRules(QMenu& settingsMenu, QWidget& window, controls::TTranslationTable& texts,
                       engine::TLiveRules& rules, engine::TNameMap& names, TProxyMode& proxyMode,
                       TClientStatistics& statistics)
    : QObject(&window),
      Window_(window),
      Texts_(texts),
      Rules_(rules),
      Names_(names),
      ProxyMode_(proxyMode),
      Statistics_(statistics)
{
    Item_ = new QAction(QStringLiteral("Host r&ules..."), &window);
    Item_->setObjectName(QStringLiteral("mnuHostRules"));
    // Beside the proxy mode, whose requests the rules are for.
    settingsMenu.insertAction(&proxyMode.AllowRemoteItem(), Item_);
    connect(Item_, &QAction::triggered, this, &THostRules::Open);

    Dialog_ = new QDialog(&window);
    Dialog_->setObjectName(QStringLiteral("frmHostRules"));
    controls::TDialogKeys::Install(*Dialog_);
    Dialog_->setWindowTitle(QStringLiteral("Host rules"));
    // The main window's typeface, which a window of its own does not inherit.
    controls::UseDesignFont(*Dialog_, QStringLiteral("Arial"));
    auto* help = new QLabel(Dialog_);
    help->setObjectName(QStringLiteral("lblHostRulesHelp"));
    help->setText(QString::fromUtf8(RulesHelpEnglish));
    help->setWordWrap(true);
    List_ = new QListWidget(Dialog_);
    List_->setObjectName(QStringLiteral("lstHostRules"));
    Up_ = NewRulesButton("btnHostRuleUp", "&Up", *Dialog_);
    Down_ = NewRulesButton("btnHostRuleDown", "&Down", *Dialog_);
    Remove_ = NewRulesButton("btnHostRuleRemove", "Re&move", *Dialog_);
    Field_ = new QLineEdit(Dialog_);
    Field_->setObjectName(QStringLiteral("edtHostRule"));
    Field_->setPlaceholderText(QStringLiteral("*.example.com=64KB"));
    auto* fieldLabel = new QLabel(QStringLiteral("&Rule:"), Dialog_);
    fieldLabel->setObjectName(QStringLiteral("lblHostRule"));
    fieldLabel->setBuddy(Field_);
    Add_ = NewRulesButton("btnHostRuleAdd", "&Add", *Dialog_);
    // Enter in the rule's field clicks Add, and does nothing while Add is disabled. An explicit
    // default is needed here too because QDialogButtonBox makes its own accept button the default
    // in a dialog that has none, and Enter would then press OK.
    Add_->setDefault(true);
    Change_ = NewRulesButton("btnHostRuleChange", "C&hange", *Dialog_);
    ErrorLabel_ = new QLabel(Dialog_);
    ErrorLabel_->setObjectName(QStringLiteral("lblHostRulesError"));
    ErrorLabel_->setStyleSheet(QStringLiteral("color: #B00000;"));
    ErrorLabel_->setWordWrap(true);
    ErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ErrorLabel_->hide();

    auto* buttons = new QDialogButtonBox(Dialog_);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnHostRulesOK"));
    ok->setAutoDefault(false);
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnHostRulesCancel"));
    cancel->setAutoDefault(false);
    // OK goes through DialogAccepted, which can keep the dialog open; Cancel closes it directly.
    // Cancel has nothing to undo, since the edits sit in copies that the next Open overwrites.
    connect(buttons, &QDialogButtonBox::accepted, this, &THostRules::DialogAccepted);
    connect(buttons, &QDialogButtonBox::rejected, Dialog_, &QDialog::reject);

    auto* side = new QVBoxLayout;
    side->addWidget(Up_);
    side->addWidget(Down_);
    side->addWidget(Remove_);
    side->addStretch();
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(List_, 1);
    listRow->addLayout(side);
    auto* fieldRow = new QHBoxLayout;
    fieldRow->addWidget(fieldLabel);
    fieldRow->addWidget(Field_, 1);
    fieldRow->addWidget(Add_);
    fieldRow->addWidget(Change_);
    auto* namesHelp = new QLabel(QString::fromUtf8(NamesHelpEnglish), Dialog_);
    namesHelp->setObjectName(QStringLiteral("lblNameMapHelp"));
    namesHelp->setWordWrap(true);
    NameList_ = new QListWidget(Dialog_);
    NameList_->setObjectName(QStringLiteral("lstNameMap"));
    // Capped so that extra height goes to the rules' list, whose row is the one with a stretch in
    // the outer layout.
    NameList_->setMaximumHeight(90);
    NameField_ = new QLineEdit(Dialog_);
    NameField_->setObjectName(QStringLiteral("edtNameMapping"));
    NameField_->setPlaceholderText(QStringLiteral("shop.example.test=127.0.0.1"));
    auto* nameLabel = new QLabel(QStringLiteral("&Name:"), Dialog_);
    nameLabel->setObjectName(QStringLiteral("lblNameMapping"));
    nameLabel->setBuddy(NameField_);
    NameAdd_ = NewRulesButton("btnNameMapAdd", "Add nam&e", *Dialog_);
    NameRemove_ = NewRulesButton("btnNameMapRemove", "Remo&ve name", *Dialog_);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(NameField_, 1);
    nameRow->addWidget(NameAdd_);
    nameRow->addWidget(NameRemove_);

    auto* layout = new QVBoxLayout(Dialog_);
    layout->addWidget(help);
    layout->addLayout(listRow, 1);
    layout->addLayout(fieldRow);
    layout->addWidget(namesHelp);
    layout->addWidget(NameList_);
    layout->addLayout(nameRow);
    // One label serves the errors of both lists. A hidden widget takes no room in the layout, so
    // the dialog shows no gap while there is no error.
    layout->addWidget(ErrorLabel_);
    layout->addWidget(buttons);
    Dialog_->setMinimumWidth(520);

    connect(List_, &QListWidget::currentRowChanged, this, &THostRules::RowChosen);
    connect(Field_, &QLineEdit::textChanged, this, &THostRules::EnableButtons);
    connect(Add_, &QPushButton::clicked, this, &THostRules::AddRule);
    connect(Change_, &QPushButton::clicked, this, &THostRules::ChangeRule);
    connect(Remove_, &QPushButton::clicked, this, &THostRules::RemoveRule);
    // Up is -1 because row 0 is the top of the list, the rule that is checked first.
    connect(Up_, &QPushButton::clicked, this, [this] { MoveRule(-1); });
    connect(NameAdd_, &QPushButton::clicked, this, &THostRules::AddMapping);
    connect(NameRemove_, &QPushButton::clicked, this, &THostRules::RemoveMapping);
    // Choosing a name only refreshes the buttons. Unlike RowChosen it leaves the field alone, as a
    // mapping can be added or removed but not changed in place.
    connect(NameList_, &QListWidget::currentRowChanged, this, [this] { EnableButtons(); });
    connect(NameField_, &QLineEdit::textChanged, this, &THostRules::EnableButtons);
    // Enter in the name's field adds the name, not the rule.
    connect(NameField_, &QLineEdit::returnPressed, this, &THostRules::AddMapping);
    connect(Down_, &QPushButton::clicked, this, [this] { MoveRule(1); });

    connect(&proxyMode, &TProxyMode::Toggled, this, &THostRules::ProxyModeChanged);
    // The column's texts are handed over already translated, so a new language has to hand them
    // over again.
    connect(&Texts_, &controls::TTranslationTable::LanguageChanged, this, &THostRules::ProxyModeChanged);
    // These two calls come last: they use the item, the lists, the fields and the buttons made
    // above, and set the state that no signal has reported yet.
    ProxyModeChanged();
    EnableButtons();
}

// Runs on a toggle of the proxy mode, on a change of language and once at construction. It must
// therefore bear being called again with the mode unchanged: the column's texts are refreshed each
// time, while the window is resized only when the mode differs from Widened_.
void THostRules::ProxyModeChanged()
{
    // Usable while the relay runs: a rule applies to the next request.
    const bool proxy = ProxyMode_.Enabled();
    Item_->setEnabled(proxy);
    Statistics_.ShowTargets(proxy, Texts_.LookupText(QStringLiteral("IDS_Target")),
                            Texts_.LookupText(QStringLiteral("IDS_TargetRule")));
    // The product's columns fill the designed width: the window takes the
    // target's on, so that no column is squeezed, and gives it back.
    if (proxy == Widened_ || (Window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    // Set only when the window is really resized. A toggle while the window is maximized or full
    // screen returns above and leaves the flag as it was, so that the width is neither taken twice
    // nor given back without having been taken.
    Widened_ = proxy;
    if (proxy) {
        NarrowWidth_ = Window_.width();
        WideWidth_ = NarrowWidth_ + TClientStatistics::TargetColumnWidth;
        Window_.resize(WideWidth_, Window_.height());
        return;
    }
    // Say the column is 100 wide and the window was 800, so WideWidth_ is 900. If the screen
    // allowed only 850, leaving gives 800 again; if the user has since narrowed it to 700, it
    // stays 700; if the user widened it to 1000, it becomes 900, keeping the user's own extra 100.
    const int width = Window_.width();
    Window_.resize(width <= WideWidth_ ? std::min(NarrowWidth_, width) : width - TClientStatistics::TargetColumnWidth,
                   Window_.height());
}

// Follows Widened_ rather than the proxy mode, as the two differ after a toggle in a maximized
// window.
int THostRules::ExtraWidth() const
{
    return Widened_ ? TClientStatistics::TargetColumnWidth : 0;
}

// Blocks in exec until the dialog closes. Everything left from the last run is replaced first:
// both copies, the error, the name's field here and the rule's field through ShowRules(-1).
void THostRules::Open()
{
    // What is in force now: the control API may have changed it since.
    Editing_ = Rules_.Rules();
    EditingNames_ = Names_.Mappings();
    ErrorLabel_->hide();
    NameField_->clear();
    ShowMappings(-1);
    ShowRules(-1);
    Field_->setFocus();
    Dialog_->exec();
}

// Redraws the list from Editing_, chooses row current and puts its text in the field, replacing
// what was typed. current must be a valid index, or -1 for no row and an empty field.
void THostRules::ShowRules(int current)
{
    // Clearing and refilling the list would otherwise send currentRowChanged to RowChosen in the
    // middle of the rebuild. With the signals blocked, the field and the buttons have to be set by
    // hand below.
    const QSignalBlocker blocker(List_);
    List_->clear();
    for (const engine::THostRule& rule : Editing_)
        List_->addItem(QString::fromStdString(rule.Text()));
    List_->setCurrentRow(current);
    Field_->setText(current < 0 ? QString() : List_->item(current)->text());
    // Setting the field is not enough to get here through textChanged, which is sent only when the
    // text differs. After MoveRule the field holds the same rule while its row is new, and Up and
    // Down depend on the row.
    EnableButtons();
}

// Copies the chosen rule into the field, ready for Change; text typed before is replaced. With no
// row chosen the field keeps its text.
void THostRules::RowChosen()
{
    const int row = List_->currentRow();
    if (row >= 0)
        Field_->setText(List_->item(row)->text());
    ErrorLabel_->hide();
    EnableButtons();
}

// With three rules, row 0 turns Up off and leaves Down on (0 + 1 < 3), and row 2 turns Down off (3
// < 3 fails). With no choice the row is -1, and only Add can be on. Text made of blanks counts as
// empty.
void THostRules::EnableButtons()
{
    const int row = List_->currentRow();
    const int count = List_->count();
    const bool written = !Field_->text().trimmed().isEmpty();
    Add_->setEnabled(written);
    Change_->setEnabled(written && row >= 0);
    Remove_->setEnabled(row >= 0);
    Up_->setEnabled(row > 0);
    Down_->setEnabled(row >= 0 && row + 1 < count);
    if (NameList_ != nullptr) {
        NameAdd_->setEnabled(!NameField_->text().trimmed().isEmpty());
        NameRemove_->setEnabled(NameList_->currentRow() >= 0);
    }
}

// The counterpart of ShowRules for the names, with the same meaning of current. It does not touch
// the name's field, so callers clear that themselves.
void THostRules::ShowMappings(int current)
{
    const QSignalBlocker blocker(NameList_);
    NameList_->clear();
    for (const engine::TNameMapping& mapping : EditingNames_)
        NameList_->addItem(QString::fromStdString(mapping.Text()));
    NameList_->setCurrentRow(current);
    EnableButtons();
}

// Reached from the button and from Enter in the field, so it can run with an empty field, when the
// button is disabled; the parser then decides. On failure the text stays to be corrected and the
// list is unchanged.
void THostRules::AddMapping()
{
    std::string error;
    const auto mapping = engine::ParseNameMapping(NameField_->text().toStdString(), &error);
    if (!mapping) {
        ShowError(QString::fromStdString(error));
        NameField_->setFocus();
        return;
    }
    ErrorLabel_->hide();
    // A new name goes to the end, and the first match wins: shop.example.test added below
    // *.example.test is not reached. The dialog has no move buttons for names, so changing the
    // order means removing and adding again.
    EditingNames_.push_back(*mapping);
    ShowMappings(static_cast<int>(EditingNames_.size()) - 1);
    NameField_->clear();
}

void THostRules::RemoveMapping()
{
    const int row = NameList_->currentRow();
    if (row < 0)
        return;
    EditingNames_.erase(EditingNames_.begin() + row);
    ErrorLabel_->hide();
    // The choice stays on the same row, or moves to the new last one: removing row 2 of three
    // gives min(2, 1) = 1, and removing the single name gives min(0, -1) = -1, no choice. The size
    // is cast to int before the subtraction, as an unsigned 0 - 1 would wrap.
    ShowMappings(std::min(row, static_cast<int>(EditingNames_.size()) - 1));
}

// Shared by Add and Change, which both stop without altering Editing_ when it returns none. A
// success clears the message of an earlier failure.
std::optional<engine::THostRule> THostRules::FieldRule()
{
    std::string error;
    std::optional<engine::THostRule> rule = engine::ParseHostRule(Field_->text().toStdString(), &error);
    if (!rule) {
        // The words of the command line and the control API; the field keeps what was typed.
        ShowError(QString::fromStdString(error));
        Field_->setFocus();
        return std::nullopt;
    }
    ErrorLabel_->hide();
    return rule;
}

void THostRules::ShowError(const QString& text)
{
    ErrorLabel_->setText(text);
    ErrorLabel_->show();
}

void THostRules::AddRule()
{
    const auto rule = FieldRule();
    if (!rule)
        return;
    // Added at the end, where it is checked last. A broader rule above it takes the requests
    // first, until the new one is moved up.
    Editing_.push_back(*rule);
    ShowRules(static_cast<int>(Editing_.size()) - 1);
    // Ready for the next one; Enter would add this one twice.
    Field_->clear();
}

void THostRules::ChangeRule()
{
    const int row = List_->currentRow();
    if (row < 0)
        return;
    const auto rule = FieldRule();
    if (!rule)
        return;
    // ShowRules then writes the stored rule's own Text() back to the field, so field and row agree
    // and DialogAccepted does not take the field for an unsaved edit.
    Editing_[static_cast<std::size_t>(row)] = *rule;
    ShowRules(row);
}

void THostRules::RemoveRule()
{
    const int row = List_->currentRow();
    if (row < 0)
        return;
    Editing_.erase(Editing_.begin() + row);
    ErrorLabel_->hide();
    // As with the names, the row that moves up is chosen, or the new last one, or none in an empty
    // list. The field then shows that neighbour's text.
    ShowRules(std::min(row, static_cast<int>(Editing_.size()) - 1));
}

// Swaps the chosen rule with its neighbour, by being -1 or 1, and keeps it chosen in its new
// place, so that repeated clicks carry it further.
void THostRules::MoveRule(int by)
{
    const int row = List_->currentRow();
    const int to = row + by;
    // row needs a test of its own: with nothing chosen it is -1, and moving down gives to = 0,
    // which is a valid index.
    if (row < 0 || to < 0 || to >= static_cast<int>(Editing_.size()))
        return;
    std::swap(Editing_[static_cast<std::size_t>(row)], Editing_[static_cast<std::size_t>(to)]);
    ShowRules(to);
}

// Both fields are checked before either set is handed over, so a refusal leaves the rules and the
// names in force untouched and the dialog open.
void THostRules::DialogAccepted()
{
    // A rule typed but neither added nor put in place of the chosen one would be lost silently.
    const QString typed = Field_->text().trimmed();
    const int row = List_->currentRow();
    // Choosing a row fills the field, so text equal to the chosen row is no pending edit. The test
    // of row comes first because item(-1) is a null pointer.
    if (!typed.isEmpty() && (row < 0 || typed != List_->item(row)->text())) {
        ShowError(Texts_.LookupText(QStringLiteral("IDS_HostRuleNotAdded")));
        Field_->setFocus();
        return;
    }
    if (!NameField_->text().trimmed().isEmpty()) {
        ShowError(Texts_.LookupText(QStringLiteral("IDS_NameMappingNotAdded")));
        NameField_->setFocus();
        return;
    }
    // Each set is replaced as a whole, not merged with what is in force.
    Rules_.Set(Editing_);
    Names_.Set(EditingNames_);
    Dialog_->accept();
}

// Replaces both sets. A missing group reads as an array of length 0 and so leaves the set empty.
// Entries keep their stored order, which decides the match; one that does not parse is dropped
// without a message, hence the null error pointer.
void THostRules::Restore(QSettings& store)
{
    store.beginGroup(SettingsGroup);
    std::vector<engine::THostRule> rules;
    const int count = store.beginReadArray(RulesArrayKey);
    for (int i = 0; i < count; ++i) {
        store.setArrayIndex(i);
        if (auto rule = engine::ParseHostRule(store.value(RuleKey).toString().toStdString(), nullptr))
            rules.push_back(std::move(*rule));
    }
    // The array and the group are closed in the reverse order of opening. Left open, they would
    // prefix the names' group below, which would then be looked for inside the rules' group.
    store.endArray();
    store.endGroup();
    Rules_.Set(rules);

    store.beginGroup(NamesSettingsGroup);
    std::vector<engine::TNameMapping> names;
    const int named = store.beginReadArray(NamesArrayKey);
    for (int i = 0; i < named; ++i) {
        store.setArrayIndex(i);
        if (auto mapping = engine::ParseNameMapping(store.value(NameKey).toString().toStdString(), nullptr))
            names.push_back(std::move(*mapping));
    }
    store.endArray();
    store.endGroup();
    Names_.Set(names);
}

// Writes the sets in force, not the dialog's copies. The names come first because the function
// returns early when there are no rules.
void THostRules::Save(QSettings& store) const
{
    // Removed before writing, as a shorter array does not delete the old tail: with three names
    // stored and one now, entries 2 and 3 would stay behind. An empty set leaves no group at all.
    store.remove(NamesSettingsGroup);
    if (const std::vector<engine::TNameMapping> names = Names_.Mappings(); !names.empty()) {
        store.beginGroup(NamesSettingsGroup);
        store.beginWriteArray(NamesArrayKey, static_cast<int>(names.size()));
        for (int i = 0; i < static_cast<int>(names.size()); ++i) {
            store.setArrayIndex(i);
            store.setValue(NameKey, QString::fromStdString(names[static_cast<std::size_t>(i)].Text()));
        }
        store.endArray();
        store.endGroup();
    }
    store.remove(SettingsGroup);
    // A copy taken once, so that the length written and the entries come from the same set even if
    // the control API changes the rules meanwhile.
    const std::vector<engine::THostRule> rules = Rules_.Rules();
    if (rules.empty())
        return;
    store.beginGroup(SettingsGroup);
    store.beginWriteArray(RulesArrayKey, static_cast<int>(rules.size()));
    for (int i = 0; i < static_cast<int>(rules.size()); ++i) {
        store.setArrayIndex(i);
        store.setValue(RuleKey, QString::fromStdString(rules[static_cast<std::size_t>(i)].Text()));
    }
    store.endArray();
    store.endGroup();
}

// Caption and hint keys are the object names given in the constructor; a widget renamed there must
// be renamed here. The IDS_ keys are looked up in ProxyModeChanged and DialogAccepted.
void AddHostRulesTexts(controls::TTranslationTable& table)
{
    using controls::TTextSection;
    // The letter after & must be unique within the dialog in each language, or Alt with that
    // letter no longer presses one button. English uses R, A, H, M, U, D, O, C, N, E and V; German
    // uses R, H, N, E, B, U, O, A, M, Z and F.
    table.Add(
        TTextSection::Captions,
        {
            {QStringLiteral("mnuHostRules"), EnglishGerman("Host r&ules...", "Host-Re&geln...")},
            {QStringLiteral("frmHostRules"), EnglishGerman("Host rules", "Host-Regeln")},
            {QStringLiteral("lblHostRulesHelp"),
             EnglishGerman(
                 RulesHelpEnglish,
                 "Eine Regel lautet MUSTER=AKTION. Die Regeln werden von oben geprüft; die erste, "
                 "deren Muster auf den Host einer Anfrage passt, gilt für sie. MUSTER: ein Host "
                 "(cdn.example.com), eine Domain mit all ihren Hosts (*.example.com) oder eine "
                 "Adresse (127.0.0.2, [\u2060:\u2060:\u20601]), jeweils mit optionalem :Port. AKTION: full (nicht "
                 "gebremst), ein Profil (Regular 3G), eine Rate (64KB, 1.5Mbit), block (sofort "
                 "abgewiesen) oder blackhole (nie beantwortet). Änderungen gelten sofort für neue "
                 "Anfragen.")},
            {QStringLiteral("lblHostRule"), EnglishGerman("&Rule:", "&Regel:")},
            {QStringLiteral("btnHostRuleAdd"), EnglishGerman("&Add", "&Hinzufügen")},
            {QStringLiteral("btnHostRuleChange"), EnglishGerman("C&hange", "Ä&ndern")},
            {QStringLiteral("btnHostRuleRemove"), EnglishGerman("Re&move", "&Entfernen")},
            {QStringLiteral("btnHostRuleUp"), EnglishGerman("&Up", "Nach o&ben")},
            {QStringLiteral("btnHostRuleDown"), EnglishGerman("&Down", "Nach &unten")},
            {QStringLiteral("btnHostRulesOK"), EnglishGerman("&OK", "&OK")},
            {QStringLiteral("btnHostRulesCancel"), EnglishGerman("&Cancel", "&Abbrechen")},
            {QStringLiteral("lblNameMapHelp"),
             EnglishGerman(
                 NamesHelpEnglish,
                 "Namen, die der Proxy ohne Nachschlagen erreicht, als NAME=ADRESSE; der erste "
                 "passende gilt: NAME wie das Muster einer Regel (shop.example.test, "
                 "*.example.test), ADRESSE eine IPv4- oder IPv6-Adresse (127.0.0.2, [\u2060:\u2060:\u20601]). "
                 "Änderungen gelten für neue Verbindungen.")},
            {QStringLiteral("lblNameMapping"), EnglishGerman("&Name:", "Na&me:")},
            {QStringLiteral("btnNameMapAdd"), EnglishGerman("Add nam&e", "Namen hin&zufügen")},
            {QStringLiteral("btnNameMapRemove"), EnglishGerman("Remo&ve name", "Namen ent&fernen")},
        });
    table.Add(TTextSection::Hints, {
                                       {QStringLiteral("mnuHostRules"),
                                        EnglishGerman("What the proxy does with the requests for some hosts",
                                                      "Was der Proxy mit den Anfragen an bestimmte Hosts macht")},
                                       {QStringLiteral("btnHostRuleChange"),
                                        EnglishGerman("Put the rule in the field in place of the chosen one",
                                                      "Die Regel im Feld an die Stelle der gewählten setzen")},
                                   });
    // The %1 in IDS_TargetRule is still unfilled when ProxyModeChanged passes the text to the
    // statistics, so both languages must keep it.
    table.Add(TTextSection::Strings,
              {
                  {QStringLiteral("IDS_HostRuleNotAdded"),
                   EnglishGerman("The rule in the field is not in the list: add it, put it in place of the chosen "
                                 "one, or empty the field.",
                                 "Die Regel im Feld steht nicht in der Liste: fügen Sie sie hinzu, setzen Sie sie "
                                 "an die Stelle der gewählten, oder leeren Sie das Feld.")},
                  {QStringLiteral("IDS_NameMappingNotAdded"),
                   EnglishGerman("The name in the field is not in the list: add it, or empty the field.",
                                 "Der Name im Feld steht nicht in der Liste: fügen Sie ihn hinzu, oder leeren Sie "
                                 "das Feld.")},
                  // The statistics list's column in proxy mode.
                  {QStringLiteral("IDS_Target"), EnglishGerman("Target", "Ziel")},
                  // The rule, as PATTERN=ACTION.
                  {QStringLiteral("IDS_TargetRule"), EnglishGerman("Host rule: %1", "Host-Regel: %1")},
              });
}

} // namespace ui
