/*
 * Lets the user edit the simulated properties of a network line: delays, upload speed, byte
 * limits, packet loss, recorded traces, name lookup and time-outs. SetChoice() loads a TLineChoice
 * into the fields and keeps some of its original values beside them; Choice() builds one back,
 * using a kept original where the field still shows it. OK runs accept(), which checks field by
 * field, shows the first refusal below the form and closes the dialog only when there is none. The
 * texts come from an English and German table, and FillLists() rebuilds the lists and notes when
 * the language changes.
 */
#include "ui/main/frmLineConditions.h"

#include "controls/DesignFonts.h"
#include "controls/DialogKeys.h"
#include "controls/TranslationTable.h"
#include "engine/line/LineLimits.h"
#include "engine/line/LineProfiles.h"
#include "engine/line/LineTrace.h"
#include "ui/main/BoundedSpinBox.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace ui {
namespace {

using controls::EnglishGerman;

QString Name(const engine::TLineProfile& profile)
{
    return QString::fromUtf8(profile.Name.data(), static_cast<qsizetype>(profile.Name.size()));
}

TBoundedSpinBox* DelayEdit(QWidget* parent, const char* name)
{
    auto* edit = new TBoundedSpinBox(0, MaxDelayMs, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->SetUnit(QStringLiteral(" ms"));
    return edit;
}

// The object name ties a label to the rest: the captions table holds its translation under that
// name, and accept() finds it by that name to quote it in a refusal. The buddy gets the focus when
// the letter after the ampersand is pressed with Alt; lblNote and lblError pass none, as they
// belong to no field.
QLabel* Label(QWidget* parent, const char* name, const char* text, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setBuddy(buddy);
    return label;
}

// What a label names, as a refusal says it: "Latency (round trip)".
QString FieldName(const QLabel& label)
{
    // Reads the caption as it now stands, so a refusal names the field in the language shown.
    // "&Jitter:" loses the ampersand, then the colon, and gives "Jitter".
    QString name = label.text().remove(QLatin1Char('&')).trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

QDoubleSpinBox* DecimalEdit(QWidget* parent, const char* name, double lowest, double highest, double step)
{
    auto* edit = new QDoubleSpinBox(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setRange(lowest, highest);
    edit->setDecimals(2);
    edit->setSingleStep(step);
    edit->setValue(lowest);
    return edit;
}

} // namespace

TfrmLineConditions::TfrmLineConditions(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLineConditions"));
    controls::TDialogKeys::Install(*this);
    setWindowTitle(QStringLiteral("Line conditions"));
    // The main window's typeface: a dialog is a window of its own and does not take it from its parent.
    controls::UseDesignFont(*this, QStringLiteral("Arial"));
    ProfileList_ = new QComboBox(this);
    ProfileList_->setObjectName(QStringLiteral("cmboProfile"));
    // The items change with the language: the list's width must follow them,
    // and the dialog must not squeeze it below its longest item, on a small
    // or scaled screen either.
    ProfileList_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ProfileList_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    LatencyEdit_ = DelayEdit(this, "edtLatency");
    JitterEdit_ = DelayEdit(this, "edtJitter");
    UploadChoice_ = new QComboBox(this);
    UploadChoice_->setObjectName(QStringLiteral("cmboUpload"));
    UploadChoice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    UploadChoice_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    UploadEdit_ = new QLineEdit(this);
    UploadEdit_->setObjectName(QStringLiteral("edtUpload"));
    // The spin box counts in int while the limit itself is 64 bits wide; SetChoice() and Choice()
    // bridge the difference with ShownLimit_.
    LimitEdit_ = new TBoundedSpinBox(0, std::numeric_limits<int>::max(), this);
    LimitEdit_->setObjectName(QStringLiteral("edtLimit"));
    LimitEdit_->setGroupSeparatorShown(true);
    TimeoutEdit_ = new TBoundedSpinBox(engine::MinConnectTimeoutMs, engine::MaxConnectTimeoutMs, this);
    TimeoutEdit_->setObjectName(QStringLiteral("edtConnectTimeout"));
    TimeoutEdit_->SetUnit(QStringLiteral(" ms"));
    TimeoutEdit_->setGroupSeparatorShown(true);
    TimeoutEdit_->setValue(engine::DefaultConnectTimeoutMs);
    UpLatencyEdit_ = DelayEdit(this, "edtUpLatency");
    DownLatencyEdit_ = DelayEdit(this, "edtDownLatency");
    SlowCloseEdit_ = DelayEdit(this, "edtSlowClose");
    ResetAfterEdit_ = new TBoundedSpinBox(0, std::numeric_limits<int>::max(), this);
    ResetAfterEdit_->setObjectName(QStringLiteral("edtResetAfter"));
    ResetAfterEdit_->setGroupSeparatorShown(true);
    UpLimitEdit_ = new TBoundedSpinBox(0, std::numeric_limits<int>::max(), this);
    UpLimitEdit_->setObjectName(QStringLiteral("edtUpLimit"));
    UpLimitEdit_->setGroupSeparatorShown(true);
    // Its lowest value is no stall at all; 0 holds the link for ever.
    StallEdit_ = new TBoundedSpinBox(-1, engine::MaxConnectTimeoutMs, this);
    StallEdit_->setObjectName(QStringLiteral("edtStall"));
    StallEdit_->SetUnit(QStringLiteral(" ms"));
    StallEdit_->setGroupSeparatorShown(true);
    StallEdit_->setValue(-1);
    OfflineChoice_ = new QComboBox(this);
    OfflineChoice_->setObjectName(QStringLiteral("cmboOffline"));
    OfflineChoice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    OfflineChoice_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    LossEdit_ = DecimalEdit(this, "edtLoss", 0, engine::MaxLossPercent, 0.1);
    LossEdit_->setSuffix(QStringLiteral(" %"));
    LossBurstEdit_ = DecimalEdit(this, "edtLossBurst", 1, engine::MaxLossBurst, 1);
    const auto traceEdit = [this](const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        return edit;
    };
    DnsEdit_ = DelayEdit(this, "edtDns");
    DnsTtlEdit_ = new TBoundedSpinBox(0, engine::MaxDnsTtlS, this);
    DnsTtlEdit_->setObjectName(QStringLiteral("edtDnsTtl"));
    DnsTtlEdit_->SetUnit(QStringLiteral(" s"));
    DnsTtlEdit_->setValue(engine::DefaultDnsTtlS);
    DownTraceEdit_ = traceEdit("edtDownTrace");
    UpTraceEdit_ = traceEdit("edtUpTrace");
    NoteLabel_ = Label(this, "lblNote", "Changes apply to the connections of the next activation.");
    ErrorLabel_ = Label(this, "lblError", "");
    ErrorLabel_->setStyleSheet(QStringLiteral("color: #B00000;"));
    ErrorLabel_->setWordWrap(true);
    ErrorLabel_->hide();

    auto* form = new QFormLayout;
    form->addRow(Label(this, "lblProfile", "&Profile:", ProfileList_), ProfileList_);
    form->addRow(Label(this, "lblLatency", "&Latency (round trip):", LatencyEdit_), LatencyEdit_);
    form->addRow(Label(this, "lblJitter", "&Jitter:", JitterEdit_), JitterEdit_);
    auto* upload = new QHBoxLayout;
    upload->addWidget(UploadChoice_);
    upload->addWidget(UploadEdit_, 1);
    // The label leads to the list and not to the text field, because the text field is disabled
    // unless the list stands on its second item.
    form->addRow(Label(this, "lblUpload", "&Upload speed:", UploadChoice_), upload);
    form->addRow(Label(this, "lblLimit", "&Byte limit:", LimitEdit_), LimitEdit_);
    form->addRow(Label(this, "lblLoss", "Packet lo&ss:", LossEdit_), LossEdit_);
    form->addRow(Label(this, "lblLossBurst", "Loss &runs:", LossBurstEdit_), LossBurstEdit_);
    // Builds one row of text field and file button. The click handler captures the field's pointer
    // by value, since it runs long after this lambda and its parameters are gone.
    const auto traceRow = [this, form](const char* label, const char* text, const char* button, const char* file,
                                       QLineEdit* edit) {
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        auto* choose = new QPushButton(QString::fromUtf8(file), this);
        choose->setObjectName(QString::fromLatin1(button));
        connect(choose, &QPushButton::clicked, this, [this, edit] { ChooseTrace(*edit); });
        row->addWidget(choose);
        form->addRow(Label(this, label, text, edit), row);
    };
    traceRow("lblDownTrace", "Recorded &download:", "btnDownTrace", "&File...", DownTraceEdit_);
    traceRow("lblUpTrace", "Recorded uplo&ad:", "btnUpTrace", "F&ile...", UpTraceEdit_);
    form->addRow(Label(this, "lblDns", "&Name lookup:", DnsEdit_), DnsEdit_);
    form->addRow(Label(this, "lblDnsTtl", "Names &kept for:", DnsTtlEdit_), DnsTtlEdit_);
    form->addRow(Label(this, "lblUpLatency", "E&xtra delay up:", UpLatencyEdit_), UpLatencyEdit_);
    form->addRow(Label(this, "lblDownLatency", "Extra dela&y down:", DownLatencyEdit_), DownLatencyEdit_);
    form->addRow(Label(this, "lblResetAfter", "R&eset after:", ResetAfterEdit_), ResetAfterEdit_);
    form->addRow(Label(this, "lblUpLimit", "Upload li&mit:", UpLimitEdit_), UpLimitEdit_);
    form->addRow(Label(this, "lblSlowClose", "Slo&w close:", SlowCloseEdit_), SlowCloseEdit_);
    form->addRow(Label(this, "lblStall", "Hun&g link closes after:", StallEdit_), StallEdit_);
    form->addRow(Label(this, "lblOffline", "W&hen offline:", OfflineChoice_), OfflineChoice_);
    form->addRow(Label(this, "lblConnectTimeout", "Connect &time-out:", TimeoutEdit_), TimeoutEdit_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmLineConditions::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(NoteLabel_);
    layout->addWidget(ErrorLabel_);
    layout->addWidget(buttons);

    // The two columns stand in the order in which EnglishGerman() takes its texts. The table must
    // be filled before FillLists() runs, which takes both the locale and the list items from it.
    Texts_ = new controls::TTranslationTable(this, {QStringLiteral("english"), QStringLiteral("german")});
    AddLineConditionsTexts(*Texts_);
    connect(Texts_, &controls::TTranslationTable::LanguageChanged, this, &TfrmLineConditions::FillLists);
    FillLists();
    // The activated signal comes from the user and not from setCurrentIndex(). That matters
    // because SetChoice() and FillLists() both set this index: with currentIndexChanged, refilling
    // the list for another language would load the profile again over values edited since.
    connect(ProfileList_, &QComboBox::activated, this, &TfrmLineConditions::cmboProfileChange);
    connect(UploadChoice_, &QComboBox::currentIndexChanged, this, &TfrmLineConditions::cmboUploadChange);
    // A refusal stays as long as what it refuses.
    for (TBoundedSpinBox* field :
         {LatencyEdit_, JitterEdit_, LimitEdit_, TimeoutEdit_, UpLatencyEdit_, DownLatencyEdit_, ResetAfterEdit_,
          UpLimitEdit_, SlowCloseEdit_, StallEdit_, DnsEdit_, DnsTtlEdit_})
        connect(field, &QSpinBox::textChanged, this, [this, field] {
            if (RefusedField_ == field)
                ClearRefusal();
        });
    connect(UploadEdit_, &QLineEdit::textChanged, this, [this] {
        if (RefusedField_ == UploadEdit_)
            ClearRefusal();
    });
    // FillLists() ran before the connection was made and blocks the list's signals, so the state
    // of the text field is set once by hand.
    cmboUploadChange();
}

// Follows the language of the dialog, not that of the system: the Locales section gives en_US or
// de_DE, and RateText() and ParseRate() are handed the result.
QLocale TfrmLineConditions::Locale() const
{
    return QLocale(Texts_->Text(controls::TTextSection::Locales, QStringLiteral("Locale")));
}

// Runs in the constructor, on a change of language and from SetLive(), whose flag picks the note
// under the form. Clearing a list loses its selection, so each index is saved first and restored
// after. On the first run the saved index is -1, which std::max() turns into 0, the first item.
void TfrmLineConditions::FillLists()
{
    // Falls back to the English text given here when the table has none for the id, so that a list
    // item does not turn up blank.
    const auto text = [this](const char* id, const char* english) {
        const QString t = Texts_->LookupText(QString::fromLatin1(id));
        return t.isEmpty() ? QString::fromUtf8(english) : t;
    };
    // The fields and lists take the dialog's locale.
    const QLocale locale = Locale();
    setLocale(locale);
    const int profile = ProfileList_->currentIndex();
    ProfileList_->clear();
    ProfileList_->addItem(text("IDS_NoProfile", "none: the speed list sets the download"));
    // The item's data is the bare profile name, the same in both languages; SetChoice() finds an
    // item by it and cmboProfileChange() looks the profile up by it. The visible text is filled in
    // two steps: the first arg() replaces %1 to %3 at once, the second puts the round trip into
    // %4, the lowest marker left.
    for (const engine::TLineProfile& p : engine::LineProfiles)
        ProfileList_->addItem(
            text("IDS_ProfileItem", "%1 (%2 down, %3 up, %4 ms)")
                .arg(Name(p), RateText(p.DownBytesPerSecond, locale), RateText(p.UpBytesPerSecond, locale))
                .arg(p.LatencyMs),
            Name(p));
    ProfileList_->setCurrentIndex(std::max(profile, 0));
    const int upload = UploadChoice_->currentIndex();
    // Holds until the end of the function. Without it, clear() would report index -1, and
    // cmboUploadChange() would disable the text field and drop a refusal that still applies. The
    // same index is restored, so the enabled state is still right afterwards.
    const QSignalBlocker blocker(UploadChoice_);
    UploadChoice_->clear();
    UploadChoice_->addItem(text("IDS_SameLine", "same line as the download"));
    UploadChoice_->addItem(text("IDS_OwnSpeed", "its own speed:"));
    UploadChoice_->setCurrentIndex(std::max(upload, 0));
    LimitEdit_->SetNoneText(text("IDS_NoLimit", "none"));
    LimitEdit_->SetUnit(text("IDS_LimitUnit", " bytes"));
    for (TBoundedSpinBox* bytes : {ResetAfterEdit_, UpLimitEdit_}) {
        bytes->SetNoneText(text("IDS_NoLimit", "none"));
        bytes->SetUnit(text("IDS_LimitUnit", " bytes"));
    }
    StallEdit_->SetNoneText(text("IDS_NoStall", "never stalls"));
    const int offline = OfflineChoice_->currentIndex();
    OfflineChoice_->clear();
    // The order of the items matters: 0 is online, 1 holds the bytes, 2 refuses connections.
    // SetChoice() and Choice() work with these numbers.
    OfflineChoice_->addItem(text("IDS_Online", "no: the line is up"));
    OfflineChoice_->addItem(text("IDS_OfflineHold", "the bytes wait until the line is back"));
    OfflineChoice_->addItem(text("IDS_OfflineRefuse", "connections are reset, as in airplane mode"));
    OfflineChoice_->setCurrentIndex(std::max(offline, 0));
    LossBurstEdit_->setSuffix(text("IDS_LossBurstUnit", " packets"));
    for (TBoundedSpinBox* field : {LatencyEdit_, JitterEdit_, TimeoutEdit_, UpLatencyEdit_, DownLatencyEdit_,
                                   SlowCloseEdit_, StallEdit_, DnsEdit_, DnsTtlEdit_})
        field->ShowAnew();
    // An upload rate as shown, in the language now shown.
    if (UploadEdit_->text() == ShownUploadText_ && !ShownUploadText_.isEmpty()) {
        // Reached only while the field still holds the text last written by code; what the user
        // typed stays as it is. The new text is made from the kept number and stored in
        // ShownUploadText_ as well: were the two to differ, Choice() would take the rate for an
        // edited one and parse it.
        ShownUploadText_ = RateText(ShownUpload_, locale);
        const QSignalBlocker same(UploadEdit_);
        UploadEdit_->setText(ShownUploadText_);
    }
    NoteLabel_->setText(Live_ ? text("IDS_NoteNow", "Changes apply to the open connections at once.")
                              : text("IDS_NoteNext", "Changes apply to the connections of the next activation."));
    adjustSize();
}

void TfrmLineConditions::SetLive(bool live)
{
    Live_ = live;
    FillLists();
}

// Loads a choice and records what is being shown: ShownUpload_, ShownUploadText_, ShownLimit_,
// ShownOffline_ and the two traces. A field can show less than the value holds, so Choice() needs
// these records to hand back an untouched value unchanged. Code that sets one of these fields must
// set its record too.
void TfrmLineConditions::SetChoice(const TLineChoice& choice)
{
    const int profile = ProfileList_->findData(choice.Profile);
    // An empty name, or one that no item carries (findData() gives -1), ends on item 0, the one
    // without a profile.
    ProfileList_->setCurrentIndex(choice.Profile.isEmpty() || profile < 0 ? 0 : profile);
    LatencyEdit_->setValue(choice.Conditions.LatencyMs);
    JitterEdit_->setValue(choice.Conditions.JitterMs);
    // Without a rate of its own the upload shares the download's line: the text stays empty and
    // item 0 is chosen below. A rate of 0 is different: it is a set rate, so it gets a text and
    // item 1.
    ShownUpload_ = choice.Conditions.UpBytesPerSecond.value_or(0);
    ShownUploadText_ = choice.Conditions.UpBytesPerSecond ? RateText(ShownUpload_, Locale()) : QString();
    UploadEdit_->setText(ShownUploadText_);
    UploadChoice_->setCurrentIndex(choice.Conditions.UpBytesPerSecond ? 1 : 0);
    // A negative limit counts as 0, no limit. A limit above the box's range is shown as the
    // highest value: 5,000,000,000 appears as 2,147,483,647, while ShownLimit_ keeps the full
    // number for Choice().
    ShownLimit_ = std::max<std::int64_t>(choice.Conditions.LimitBytes, 0);
    LimitEdit_->setValue(static_cast<int>(std::min<std::int64_t>(ShownLimit_, LimitEdit_->Highest())));
    TimeoutEdit_->setValue(choice.Conditions.ConnectTimeoutMs);
    const engine::TLineConditions& c = choice.Conditions;
    UpLatencyEdit_->setValue(c.UpLatencyMs);
    DownLatencyEdit_->setValue(c.DownLatencyMs);
    SlowCloseEdit_->setValue(c.SlowCloseMs);
    // Clamped before the cast, because a 64-bit count beyond int would otherwise turn into an
    // unrelated number: 4,294,967,297 would become 1.
    const auto bytesShown = [](std::int64_t bytes) {
        return static_cast<int>(std::clamp<std::int64_t>(bytes, 0, std::numeric_limits<int>::max()));
    };
    ResetAfterEdit_->setValue(bytesShown(c.ResetAfterBytes));
    UpLimitEdit_->setValue(bytesShown(c.UpLimitBytes));
    // An unset time-out means no stall and shows as -1; a set 0 stays 0, the link that is held for
    // ever.
    StallEdit_->setValue(c.TimeoutMs.value_or(-1));
    // Refusing() is asked first, since Choice() sets Offline for item 2 as well and the line would
    // otherwise show as item 1.
    ShownOffline_ = c.Refusing() ? 2 : c.Offline ? 1 : 0;
    OfflineChoice_->setCurrentIndex(ShownOffline_);
    LossEdit_->setValue(choice.Conditions.LossPercent);
    LossBurstEdit_->setValue(choice.Conditions.LossBurst);
    DnsEdit_->setValue(choice.Conditions.DnsMs);
    DnsTtlEdit_->setValue(choice.Conditions.DnsTtlS);
    // The traces are taken over together with the paths shown for them; as long as a path stays as
    // it is, neither Choice() nor ReadTrace() needs the file again.
    DownTrace_ = choice.Conditions.DownTrace;
    UpTrace_ = choice.Conditions.UpTrace;
    DownTraceEdit_->setText(DownTrace_ ? QString::fromStdString(DownTrace_->Path()) : QString());
    UpTraceEdit_->setText(UpTrace_ ? QString::fromStdString(UpTrace_->Path()) : QString());
    // setCurrentIndex() sends no signal when the index does not change, so the state of the text
    // field is settled here in either case.
    cmboUploadChange();
    ClearRefusal();
}

// Compares with the index that the last SetChoice() recorded, so it tells whether the list was
// moved, not whether the line is offline. Moving the list away and back counts as no change.
bool TfrmLineConditions::OfflineChanged() const
{
    return OfflineChoice_->currentIndex() != ShownOffline_;
}

// Reads the fields as they stand and refuses nothing: an upload rate that cannot be parsed is left
// unset, and a trace whose path was edited comes out null. The result is therefore complete only
// after accept() has passed; accept() itself takes the unset rate as its sign of a bad entry.
TLineChoice TfrmLineConditions::Choice() const
{
    TLineChoice choice;
    if (ProfileList_->currentIndex() > 0)
        choice.Profile = ProfileList_->currentData().toString();
    choice.Conditions.LatencyMs = LatencyEdit_->value();
    choice.Conditions.JitterMs = JitterEdit_->value();
    if (UploadChoice_->currentIndex() == 1) {
        const QString text = UploadEdit_->text().trimmed();
        // An untouched text stands for the exact number it was made from, so the rate does not
        // depend on how the text was rounded. The test for an empty text is needed because
        // ShownUploadText_ is also empty when the loaded choice had no rate: ShownUpload_ is then
        // 0, and an empty field would be read as a rate of 0.
        if (text == ShownUploadText_ && !text.isEmpty())
            choice.Conditions.UpBytesPerSecond = ShownUpload_;
        else if (const auto rate = ParseRate(text, Locale()))
            choice.Conditions.UpBytesPerSecond = *rate;
    }
    // With a loaded limit of 5,000,000,000 the box holds 2,147,483,647; min() gives the same, so
    // the full number is returned. After an edit to 1,000 the two differ and 1,000 is returned.
    // Without this, opening the dialog and pressing OK would cut a large limit down.
    const bool limitAsShown = LimitEdit_->value() == std::min<std::int64_t>(ShownLimit_, LimitEdit_->Highest());
    choice.Conditions.LimitBytes = limitAsShown ? ShownLimit_ : LimitEdit_->value();
    choice.Conditions.ConnectTimeoutMs = TimeoutEdit_->value();
    engine::TLineConditions& c = choice.Conditions;
    c.UpLatencyMs = UpLatencyEdit_->value();
    c.DownLatencyMs = DownLatencyEdit_->value();
    c.SlowCloseMs = SlowCloseEdit_->value();
    c.ResetAfterBytes = ResetAfterEdit_->value();
    c.UpLimitBytes = UpLimitEdit_->value();
    if (StallEdit_->value() >= 0)
        c.TimeoutMs = StallEdit_->value();
    // Item 0 sets neither flag, item 1 only Offline, item 2 both.
    c.Offline = OfflineChoice_->currentIndex() > 0;
    c.OfflineRefuses = OfflineChoice_->currentIndex() == 2;
    choice.Conditions.LossPercent = LossEdit_->value();
    choice.Conditions.LossBurst = LossBurstEdit_->value();
    choice.Conditions.DnsMs = DnsEdit_->value();
    choice.Conditions.DnsTtlS = DnsTtlEdit_->value();
    // The traces as read for the paths shown; a path edited since is read on OK.
    const auto shown = [](const QLineEdit& edit, const std::shared_ptr<const engine::TLineTrace>& trace) {
        return trace && edit.text().trimmed().toStdString() == trace->Path() ? trace : nullptr;
    };
    choice.Conditions.DownTrace = shown(*DownTraceEdit_, DownTrace_);
    choice.Conditions.UpTrace = shown(*UpTraceEdit_, UpTrace_);
    return choice;
}

// Picking a profile fills in its latency and upload rate, while jitter, loss and the time-outs
// stay, because the profile is laid over Choice() and loaded again by SetChoice(). The download
// rate is not copied here; the choice carries the profile's name for it. Going back to item 0
// changes no field.
void TfrmLineConditions::cmboProfileChange()
{
    if (ProfileList_->currentIndex() < 1)
        return;
    const auto profile = engine::FindLineProfile(ProfileList_->currentData().toString().toStdString());
    if (!profile)
        return;
    TLineChoice choice = Choice();
    choice.Profile = Name(*profile);
    choice.Conditions.LatencyMs = profile->LatencyMs;
    choice.Conditions.UpBytesPerSecond = profile->UpBytesPerSecond;
    SetChoice(choice);
}

// Only item 1, a speed of its own, uses the text field. A refusal of that text is dropped on a
// change either way: with item 0 the text no longer counts, and with item 1 the next OK checks it
// afresh.
void TfrmLineConditions::cmboUploadChange()
{
    UploadEdit_->setEnabled(UploadChoice_->currentIndex() == 1);
    if (RefusedField_ == UploadEdit_)
        ClearRefusal();
}

// Returns an empty string when the delay is in range. The engine's check supplies only the
// verdict; the translated text is built here from the label's caption and the longest delay.
// IDS_DelayRange must have a text in both languages, as accept() takes an empty result for a pass.
QString TfrmLineConditions::DelayRefusal(const TBoundedSpinBox& field, const QLabel& label) const
{
    if (engine::CheckDelay({}, field.value()).empty())
        return {};
    return Texts_->LookupText(QStringLiteral("IDS_DelayRange")).arg(FieldName(label)).arg(engine::MaxDelayMs);
}

// RefusedField_ is what the change handlers compare with to take the message away again. Focus and
// selection together let the next keystroke replace the refused entry. QAbstractSpinBox is the
// common base of the integer and the decimal boxes, so one cast serves both.
void TfrmLineConditions::Refuse(QWidget& field, const QString& text)
{
    RefusedField_ = &field;
    ErrorLabel_->setText(text);
    ErrorLabel_->show();
    field.setFocus();
    if (auto* number = qobject_cast<QAbstractSpinBox*>(&field))
        number->selectAll();
    else if (auto* edit = qobject_cast<QLineEdit*>(&field))
        edit->selectAll();
    adjustSize();
}

// The null pointer matters as much as the hiding: it stops the change handlers from matching a
// field that is no longer refused. The old text stays in the hidden label until the next Refuse()
// overwrites it.
void TfrmLineConditions::ClearRefusal()
{
    RefusedField_ = nullptr;
    ErrorLabel_->hide();
}

// Stops at the first field that fails, so one refusal is shown at a time and the next appears only
// on the next OK. The traces come last, as theirs is the check that reads files. The engine's
// checks get an empty name, since all that counts here is whether their answer is empty. A new
// field with a range of its own needs its check before QDialog::accept().
void TfrmLineConditions::accept()
{
    // The names must match those given in the constructor: findChild() gives null for a name it
    // does not find, and the result is dereferenced at once.
    const auto label = [this](const char* name) { return findChild<QLabel*>(QString::fromLatin1(name)); };
    if (const QString refusal = DelayRefusal(*LatencyEdit_, *label("lblLatency")); !refusal.isEmpty())
        return Refuse(*LatencyEdit_, refusal);
    if (const QString refusal = DelayRefusal(*JitterEdit_, *label("lblJitter")); !refusal.isEmpty())
        return Refuse(*JitterEdit_, refusal);
    // Asks Choice() rather than parsing again, so that a text passes here exactly when it yields a
    // rate there. The message quotes the largest signed 32-bit number, 2,147,483,647, as the
    // highest rate, in the notation of RateText().
    if (UploadChoice_->currentIndex() == 1 && !Choice().Conditions.UpBytesPerSecond)
        return Refuse(*UploadEdit_, Texts_->LookupText(QStringLiteral("IDS_BadRate"))
                                        .arg(RateText(std::numeric_limits<std::int32_t>::max(), Locale())));
    if (!engine::CheckLimitBytes({}, LimitEdit_->value()).empty())
        return Refuse(*LimitEdit_,
                      Texts_->LookupText(QStringLiteral("IDS_LimitRange")).arg(FieldName(*label("lblLimit"))));
    // Each field is paired with the name of its label, so that a refusal quotes the right caption;
    // a wrong pair would blame another field.
    const std::pair<TBoundedSpinBox*, const char*> delays[] = {
        {UpLatencyEdit_, "lblUpLatency"}, {DownLatencyEdit_, "lblDownLatency"}, {SlowCloseEdit_, "lblSlowClose"}};
    for (const auto& [field, name] : delays) {
        if (const QString refusal = DelayRefusal(*field, *label(name)); !refusal.isEmpty())
            return Refuse(*field, refusal);
    }
    const std::pair<TBoundedSpinBox*, const char*> byteFields[] = {{ResetAfterEdit_, "lblResetAfter"},
                                                                   {UpLimitEdit_, "lblUpLimit"}};
    for (const auto& [field, name] : byteFields) {
        if (!engine::CheckLimitBytes({}, field->value()).empty())
            return Refuse(*field, Texts_->LookupText(QStringLiteral("IDS_LimitRange")).arg(FieldName(*label(name))));
    }
    // -1 is left out of the check because it stands for no stall and is not a time-out; the range
    // quoted to the user starts at 0.
    if (StallEdit_->value() != -1 && !engine::CheckTimeout({}, StallEdit_->value()).empty())
        return Refuse(*StallEdit_, Texts_->LookupText(QStringLiteral("IDS_StallRange"))
                                       .arg(FieldName(*label("lblStall")))
                                       .arg(engine::MaxConnectTimeoutMs));
    if (!engine::CheckConnectTimeout({}, TimeoutEdit_->value()).empty())
        return Refuse(*TimeoutEdit_, Texts_->LookupText(QStringLiteral("IDS_TimeoutRange"))
                                         .arg(FieldName(*label("lblConnectTimeout")))
                                         .arg(engine::MinConnectTimeoutMs)
                                         .arg(engine::MaxConnectTimeoutMs));
    if (!engine::CheckLossPercent({}, LossEdit_->value()).empty())
        return Refuse(*LossEdit_, Texts_->LookupText(QStringLiteral("IDS_LossRange"))
                                      .arg(FieldName(*label("lblLoss")))
                                      .arg(engine::MaxLossPercent));
    if (!engine::CheckLossBurst({}, LossBurstEdit_->value()).empty())
        return Refuse(*LossBurstEdit_, Texts_->LookupText(QStringLiteral("IDS_LossBurstRange"))
                                           .arg(FieldName(*label("lblLossBurst")))
                                           .arg(engine::MaxLossBurst));
    if (const QString refusal = DelayRefusal(*DnsEdit_, *label("lblDns")); !refusal.isEmpty())
        return Refuse(*DnsEdit_, refusal);
    if (!engine::CheckDnsTtl({}, DnsTtlEdit_->value()).empty())
        return Refuse(*DnsTtlEdit_, Texts_->LookupText(QStringLiteral("IDS_DnsTtlRange"))
                                        .arg(FieldName(*label("lblDnsTtl")))
                                        .arg(engine::MaxDnsTtlS));
    // ReadTrace() has already shown its refusal when it returns false. The || stops at a bad
    // download trace, so the upload file is not opened then. If only the upload trace fails, the
    // download trace just read is kept for the next OK.
    if (!ReadTrace(*DownTraceEdit_, DownTrace_) || !ReadTrace(*UpTraceEdit_, UpTrace_))
        return;
    ClearRefusal();
    QDialog::accept();
}

// Brings the trace in line with the path in the field: an empty path drops it, an unchanged one
// keeps it without opening the file, another one is loaded. On failure the old trace stays in
// place, but its path no longer matches the field, so Choice() does not hand it out.
bool TfrmLineConditions::ReadTrace(QLineEdit& edit, std::shared_ptr<const engine::TLineTrace>& trace)
{
    const std::string path = edit.text().trimmed().toStdString();
    if (path.empty()) {
        trace = nullptr;
        return true;
    }
    if (trace && trace->Path() == path)
        return true;
    std::string error;
    // The reason after the engine's "name: "; the dialog names the field itself.
    auto loaded = engine::TLineTrace::Load("", path, error);
    if (!loaded) {
        const auto* label =
            findChild<QLabel*>(&edit == DownTraceEdit_ ? QStringLiteral("lblDownTrace") : QStringLiteral("lblUpTrace"));
        // Load() was given an empty name, so its message begins with ": " and substr(2) leaves the
        // bare reason. The message must have at least two characters, as substr() throws
        // std::out_of_range when it starts beyond the end.
        Refuse(edit, Texts_->LookupText(QStringLiteral("IDS_BadTrace"))
                         .arg(FieldName(*label), QString::fromStdString(error.substr(2))));
        return false;
    }
    trace = std::move(loaded);
    return true;
}

// Only fills in the path; the file is read by ReadTrace() on OK. A cancelled file dialog returns
// an empty string, which leaves the field as it was.
void TfrmLineConditions::ChooseTrace(QLineEdit& edit)
{
    const QString path = QFileDialog::getOpenFileName(this, Texts_->LookupText(QStringLiteral("IDS_ChooseTrace")),
                                                      edit.text().trimmed());
    if (!path.isEmpty())
        edit.setText(path);
}

// Captions and hints are keyed by the object names given in the constructor, the strings by the
// ids that the code looks up. Renaming a widget therefore needs the same change here, or its row
// no longer matches.
void AddLineConditionsTexts(controls::TTranslationTable& table)
{
    using controls::TTextSection;
    table.SetExcludedProperties({QStringLiteral("Text")});
    // Within a language each letter after an ampersand occurs once. Two alike would make the
    // shortcut ambiguous, and Alt with that letter would no longer lead to one certain field.
    // English has only Q, V and Z left, German Q, X and Y, so a new caption must take one of these
    // or go without.
    table.Add(
        TTextSection::Captions,
        {
            {QStringLiteral("frmLineConditions"), EnglishGerman("Line conditions", "Leitungseigenschaften")},
            {QStringLiteral("lblProfile"), EnglishGerman("&Profile:", "&Profil:")},
            {QStringLiteral("lblLatency"), EnglishGerman("&Latency (round trip):", "&Latenz (Umlaufzeit):")},
            {QStringLiteral("lblJitter"), EnglishGerman("&Jitter:", "&Jitter:")},
            {QStringLiteral("lblUpload"), EnglishGerman("&Upload speed:", "&Upload-Geschwindigkeit:")},
            {QStringLiteral("lblLimit"), EnglishGerman("&Byte limit:", "&Byte-Limit:")},
            {QStringLiteral("lblConnectTimeout"), EnglishGerman("Connect &time-out:", "&Zeitlimit Verbindungsaufbau:")},
            {QStringLiteral("lblLoss"), EnglishGerman("Packet lo&ss:", "Paket&verlust:")},
            {QStringLiteral("lblLossBurst"), EnglishGerman("Loss &runs:", "Verlust&folgen:")},
            {QStringLiteral("lblDownTrace"), EnglishGerman("Recorded &download:", "Aufgezeichneter &Download:")},
            {QStringLiteral("lblUpTrace"), EnglishGerman("Recorded uplo&ad:", "Aufgezeichne&ter Upload:")},
            {QStringLiteral("lblDns"), EnglishGerman("&Name lookup:", "&Namensauflösung:")},
            {QStringLiteral("lblDnsTtl"), EnglishGerman("Names &kept for:", "Namen gemer&kt für:")},
            {QStringLiteral("btnDownTrace"), EnglishGerman("&File...", "Dat&ei...")},
            {QStringLiteral("btnUpTrace"), EnglishGerman("F&ile...", "Date&i...")},
            {QStringLiteral("lblUpLatency"), EnglishGerman("E&xtra delay up:", "Verzö&gerung aufwärts:")},
            {QStringLiteral("lblDownLatency"), EnglishGerman("Extra dela&y down:", "Verzögerung ab&wärts:")},
            {QStringLiteral("lblResetAfter"), EnglishGerman("R&eset after:", "&Reset nach:")},
            {QStringLiteral("lblUpLimit"), EnglishGerman("Upload li&mit:", "Upload-Li&mit:")},
            {QStringLiteral("lblSlowClose"), EnglishGerman("Slo&w close:", "&Spätes Schließen:")},
            {QStringLiteral("lblStall"), EnglishGerman("Hun&g link closes after:", "Stillstand, s&chließt nach:")},
            {QStringLiteral("lblOffline"), EnglishGerman("W&hen offline:", "Bei Unterbrec&hung:")},
            {QStringLiteral("btnOK"), EnglishGerman("&OK", "&OK")},
            {QStringLiteral("btnCancel"), EnglishGerman("&Cancel", "&Abbrechen")},
        });
    // How the language writes numbers: decimal separator and digit grouping.
    table.Add(TTextSection::Locales, {{QStringLiteral("Locale"), EnglishGerman("en_US", "de_DE")}});
    // The hints state how the numbers combine. A round trip of 100 ms with 30 ms extra up means 50
    // + 30 = 80 ms from client to target and, with no extra down, 50 ms back. A trace that names
    // each millisecond once lets 1500 bytes go per millisecond, which is 12 Mbit/s.
    table.Add(
        TTextSection::Hints,
        {
            {QStringLiteral("edtLimit"),
             EnglishGerman("Each connection is closed once this many bytes reached its client",
                           "Jede Verbindung wird geschlossen, sobald so viele Bytes ihren Client erreicht haben")},
            {QStringLiteral("edtUpLatency"),
             EnglishGerman("Client to target: this much more delay than half the round trip",
                           "Client zum Ziel: so viel mehr Verzögerung als die halbe Umlaufzeit")},
            {QStringLiteral("edtDownLatency"),
             EnglishGerman("Target to client: this much more delay than half the round trip",
                           "Ziel zum Client: so viel mehr Verzögerung als die halbe Umlaufzeit")},
            {QStringLiteral("edtResetAfter"),
             EnglishGerman("Each connection is reset once this many bytes reached its client: a dropped link",
                           "Jede Verbindung wird zurückgesetzt, sobald so viele Bytes ihren Client erreicht haben: "
                           "eine abgerissene Leitung")},
            {QStringLiteral("edtUpLimit"),
             EnglishGerman("Each connection is closed once this many bytes of its client reached the target",
                           "Jede Verbindung wird geschlossen, sobald so viele Bytes ihres Clients das Ziel erreicht "
                           "haben")},
            {QStringLiteral("edtSlowClose"),
             EnglishGerman("A side's close reaches the other side this much later",
                           "Das Schließen einer Seite erreicht die andere um so viel später")},
            {QStringLiteral("edtStall"),
             EnglishGerman("Nothing moves any more, and each connection is closed after this long (0: held for ever)",
                           "Nichts bewegt sich mehr, und jede Verbindung wird nach dieser Zeit geschlossen (0: für "
                           "immer gehalten)")},
            {QStringLiteral("cmboOffline"), EnglishGerman("The main window's Offline (F9) holds the bytes",
                                                          "Offline im Hauptfenster (F9) hält die Bytes")},
            {QStringLiteral("edtConnectTimeout"),
             EnglishGerman("How long a new connection waits for its target (name lookup included) before it gives up",
                           "Wie lange eine neue Verbindung auf ihr Ziel wartet (Namensauflösung eingeschlossen), "
                           "bevor sie aufgibt")},
            {QStringLiteral("edtLoss"),
             EnglishGerman("Packets lost each way, as a TCP connection feels it: late data and a slower sender",
                           "Verlorene Pakete in jeder Richtung, wie eine TCP-Verbindung sie erlebt: verspätete Daten "
                           "und ein langsamerer Sender")},
            {QStringLiteral("edtDns"),
             EnglishGerman("In proxy mode, the first connection to each host name waits this long for its lookup",
                           "Im Proxy-Modus wartet die erste Verbindung zu jedem Hostnamen so lange auf seine "
                           "Auflösung")},
            {QStringLiteral("edtDnsTtl"),
             EnglishGerman("How long a looked-up name is known before it costs its lookup again",
                           "Wie lange ein aufgelöster Name bekannt bleibt, bevor er wieder aufgelöst werden muss")},
            {QStringLiteral("edtDownTrace"),
             EnglishGerman("A trace file in place of the download speed: one millisecond a line, at which one packet "
                           "of 1500 bytes may leave; it repeats after its last",
                           "Eine Aufzeichnung anstelle der Download-Geschwindigkeit: eine Millisekunde je Zeile, zu "
                           "der ein Paket von 1500 Bytes abgehen darf; sie wiederholt sich nach ihrer letzten")},
            {QStringLiteral("edtUpTrace"),
             EnglishGerman("A trace file in place of the upload speed", "Eine Aufzeichnung anstelle der "
                                                                        "Upload-Geschwindigkeit")},
            {QStringLiteral("btnDownTrace"), EnglishGerman("Choose a trace file", "Eine Aufzeichnung wählen")},
            {QStringLiteral("btnUpTrace"), EnglishGerman("Choose a trace file", "Eine Aufzeichnung wählen")},
            {QStringLiteral("edtLossBurst"),
             EnglishGerman("The mean number of packets lost in a row (1: each loss on its own)",
                           "Die mittlere Zahl der nacheinander verlorenen Pakete (1: jeder Verlust für sich)")},
        });
    // QString::arg() fills the lowest-numbered marker left, so the numbers must follow the order
    // of the arg() calls: in IDS_TimeoutRange %1 is the field, %2 the shortest and %3 the longest
    // time. A translation may move the markers about in its sentence but must keep their numbers.
    // Refusals are looked up without the English fallback that FillLists() has, so their ids need
    // a row here.
    table.Add(
        TTextSection::Strings,
        {
            {QStringLiteral("IDS_NoteNext"),
             EnglishGerman("Changes apply to the connections of the next activation.",
                           "Änderungen gelten für die Verbindungen der nächsten Aktivierung.")},
            {QStringLiteral("IDS_NoteNow"), EnglishGerman("Changes apply to the open connections at once.",
                                                          "Änderungen gelten sofort für die offenen Verbindungen.")},
            {QStringLiteral("IDS_NoLimit"), EnglishGerman("none", "keines")},
            {QStringLiteral("IDS_LimitUnit"), EnglishGerman(" bytes", " Bytes")},
            {QStringLiteral("IDS_NoStall"), EnglishGerman("never stalls", "nie")},
            {QStringLiteral("IDS_Online"), EnglishGerman("no: the line is up", "nein: die Leitung steht")},
            {QStringLiteral("IDS_OfflineHold"),
             EnglishGerman("the bytes wait until the line is back", "die Bytes warten, bis die Leitung zurück ist")},
            {QStringLiteral("IDS_OfflineRefuse"), EnglishGerman("connections are reset, as in airplane mode",
                                                                "Verbindungen werden zurückgesetzt, wie im Flugmodus")},
            // The field's name, the longest time-out in milliseconds.
            {QStringLiteral("IDS_StallRange"),
             EnglishGerman("%1 must be 0 (held for ever) to %2 milliseconds.",
                           "%1 muss 0 (für immer gehalten) bis %2 Millisekunden betragen.")},
            {QStringLiteral("IDS_NoProfile"), EnglishGerman("none: the speed list sets the download",
                                                            "keines: die Geschwindigkeitsliste bestimmt den Download")},
            // Name, download, upload, round trip in milliseconds.
            {QStringLiteral("IDS_ProfileItem"),
             EnglishGerman("%1 (%2 down, %3 up, %4 ms)", "%1 (%2 Download, %3 Upload, %4 ms)")},
            {QStringLiteral("IDS_SameLine"),
             EnglishGerman("same line as the download", "dieselbe Leitung wie der Download")},
            {QStringLiteral("IDS_OwnSpeed"), EnglishGerman("its own speed:", "eigene Geschwindigkeit:")},
            // The largest rate.
            {QStringLiteral("IDS_BadRate"),
             EnglishGerman("The upload speed is not a rate from 0 (unlimited) to %1: write it like 250kbit, 1.5Mbit "
                           "or 64KB.",
                           "Die Upload-Geschwindigkeit ist keine Rate von 0 (unbegrenzt) bis %1: z.B. 250kbit, "
                           "1,5Mbit oder 64KB.")},
            // The field's name, the longest delay in milliseconds.
            {QStringLiteral("IDS_DelayRange"),
             EnglishGerman("%1 must be 0 to %2 milliseconds.", "%1 muss 0 bis %2 Millisekunden betragen.")},
            // The field's name.
            {QStringLiteral("IDS_LimitRange"), EnglishGerman("%1 must be 0 (no limit) or more bytes.",
                                                             "%1 muss 0 (kein Limit) oder mehr Bytes betragen.")},
            // The field's name, the shortest and the longest time-out in milliseconds.
            {QStringLiteral("IDS_TimeoutRange"),
             EnglishGerman("%1 must be %2 to %3 milliseconds.", "%1 muss %2 bis %3 Millisekunden betragen.")},
            {QStringLiteral("IDS_LossBurstUnit"), EnglishGerman(" packets", " Pakete")},
            // The field's name, why its file is no trace.
            {QStringLiteral("IDS_BadTrace"), EnglishGerman("%1: %2.", "%1: keine verwendbare Aufzeichnung (%2).")},
            // The field's name, the longest time in seconds.
            {QStringLiteral("IDS_DnsTtlRange"),
             EnglishGerman("%1 must be 0 to %2 seconds.", "%1 muss 0 bis %2 Sekunden betragen.")},
            {QStringLiteral("IDS_ChooseTrace"), EnglishGerman("Choose a trace file", "Eine Aufzeichnung wählen")},
            // The field's name, the most that may be lost in percent.
            {QStringLiteral("IDS_LossRange"),
             EnglishGerman("%1 must be 0 to %2 percent.", "%1 muss 0 bis %2 Prozent betragen.")},
            // The field's name, the longest run in packets.
            {QStringLiteral("IDS_LossBurstRange"),
             EnglishGerman("%1 must be 1 to %2 packets.", "%1 muss 1 bis %2 Pakete betragen.")},
        });
}

} // namespace ui
