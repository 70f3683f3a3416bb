/*
 * Runs the update wizard's window: a stack of pages from the welcome to the finish, whose work is
 * done by handlers set from outside. Entering a page calls the action handler, which reports back
 * through the progress, module list and transfer methods. BeginBusy and EndBusy bracket work
 * during which the window must stay open, and an end asked for meanwhile is carried out by
 * EndBusy. The progress methods process waiting events, so clicks and their handlers can run
 * inside them. A finish state must be set before the last page is shown.
 */
#include "ui/update/frmNeovane.h"

#include "controls/DialogKeys.h"
#include "controls/ProgramIcon.h"
#include "controls/ScreenCentre.h"
#include "controls/TranslationTable.h"
#include "ui/update/FormatText.h"
#include "ui/update/UpdateImages.h"
#include "ui/update/frmModuleChangeLog.h"
#include "ui_frmNeovane.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QShowEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace ui::wizard {

namespace {

using update::TFinishState;
using update::TWizardAction;

// FormatText replaces every %s at once, so the product title appears in all three places.
const QString kWelcomeTextGerman = QStringLiteral(
    "Auf den nächsten Seiten wird im Internet nach Updates zu %s gesucht. \n\n\n"
    "Falls eine neuere Version von %s gefunden wird können Sie auswählen ob Sie diese installieren möchten. \n\n"
    "Nach dem erfolgreichen abschliessen des Updates wird %s automatisch neu gestartet.");
const QString kWelcomeTextEnglish =
    QStringLiteral("On the next pages the Online Update search updates for %s.\n\n\n"
                   "If a newer version of %s is found, you can choose if you want to install it.\n\n"
                   "After the successful completion, %s will restart.");

// Extra data kept in column 0 of each module row: the module's id, by which SetModuleUpdate finds
// the row, and the number of the icon shown, which ModuleImageIndex reads back.
constexpr int KIdRole = Qt::UserRole;
constexpr int KImageIndexRole = Qt::UserRole + 1;

// QString::fromStdString reads the bytes as UTF-8, so callers must pass UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Many widgets do not paint their own background, so a palette colour alone might not show;
// autoFillBackground makes Qt fill it.
void Colour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A failure that escapes a click would otherwise unwind through Qt's event
// loop; the application's error box shows it instead.
template <typename TStep>
void Guarded(TfrmNeovane* window, TStep step)
{
    // Only exceptions derived from std::exception are caught. The step stops where it threw and
    // what it had already changed stays, so later steps must not count on it having finished.
    try {
        step();
    } catch (const std::exception& failure) {
        window->ShowErrorBox(failure.what());
    }
}

} // namespace

// Builds the window in its German form with the waiting panel showing. setupUi has to come first
// since everything after it works on the widgets it creates. The change log gets no parent and is
// owned by the unique_ptr alone.
TfrmNeovane::TfrmNeovane(QWidget* parent)
    : QDialog(parent),
      Ui_(std::make_unique<Ui::TfrmNeovane>()),
      Texts_(new controls::TTranslationTable(this, {QStringLiteral("German"), QStringLiteral("English"),
                                                    QStringLiteral("French"), QStringLiteral("Italian")})),
      ChangeLog_(std::make_unique<TfrmModuleChangeLog>())
{
    Ui_->setupUi(this);
    // A dialog frame without a system menu: no close box, nothing to resize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(505, 368);
    Colour(this, QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    Colour(Ui_->Panel1, QPalette::Window, Qt::white);
    Colour(Ui_->PanelNavigation, QPalette::Window, QColor(0xE2, 0xE2, 0xE2));
    // As high as the fixed window, so the picture fills the left edge from top to bottom.
    Ui_->Image2->setPixmap(TUpdateImages::SidePicture(146, 368));
    Ui_->lblText->setText(kWelcomeTextGerman);

    const QString gauge = QStringLiteral("QProgressBar { border: none; background: palette(button); }"
                                         "QProgressBar::chunk { background: #3A6EA5; }");
    for (QProgressBar* bar : {Ui_->pbStatusSearching, Ui_->pbStatus, Ui_->pbDecompressionProgress})
        bar->setStyleSheet(gauge);
    Ui_->Shape->setStyleSheet(QStringLiteral("#Shape { border: 2px solid red; background: transparent; }"));
    // The frame lies round the finish label and overlaps it; mouse events pass through to what is
    // beneath, and raising the label keeps its text on top.
    Ui_->Shape->setAttribute(Qt::WA_TransparentForMouseEvents);
    Ui_->lblFinished->raise();
    // Server texts reach these labels (error messages, module names): shown as
    // they are, never read as markup.
    for (QLabel* label : {Ui_->lblFinished, Ui_->lblProductName, Ui_->lblWelcome, Ui_->lblText})
        label->setTextFormat(Qt::PlainText);

    QTreeWidget* list = Ui_->lvModules;
    const int widths[] = {190, 60, 60, 100, 100};
    for (int column = 0; column < 5; ++column)
        list->setColumnWidth(column, widths[column]);
    // With the last section not stretched, the columns keep the widths set above, 510 pixels
    // together.
    list->header()->setFixedHeight(13);
    list->header()->setStretchLastSection(false);
    // Grid lines between the cells; the selection keeps its light blue with black text.
    list->setStyleSheet(
        QStringLiteral("QTreeWidget::item { border-right: 1px solid #D4D0C8; border-bottom: 1px solid #D4D0C8; }"
                       "QTreeWidget::item:selected { background: #D9E8F9; color: black; }"));
    list->setIconSize(QSize(16, 16));
    // Whole rows are selected, so the focus frame goes round the whole row too.
    list->setAllColumnsShowFocus(true);

    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // then take Enter away from the button that UpdateButtons makes the default.
    for (QPushButton* button : {Ui_->btnNext, Ui_->btnClose, Ui_->btnAbort, Ui_->btnShowDetails})
        button->setAutoDefault(false);
    Ui_->btnNext->setDefault(true);
    // Stays off until EndModuleList finds that some module has an update.
    Ui_->btnShowDetails->setEnabled(false);
    controls::TDialogKeys::Install(*this);

    connect(Ui_->btnNext, &QPushButton::clicked, this, &TfrmNeovane::btnNextClick);
    connect(Ui_->btnClose, &QPushButton::clicked, this, &TfrmNeovane::btnCloseClick);
    connect(Ui_->btnAbort, &QPushButton::clicked, this, &TfrmNeovane::btnAbortClick);
    connect(Ui_->btnShowDetails, &QPushButton::clicked, this, &TfrmNeovane::btnShowDetailsClick);

    SetupTexts();
    ShowPanel(psWaiting);
}

TfrmNeovane::~TfrmNeovane() = default;

// Caption keys are the widgets' object names, and each pair is German then English, the order of
// the table's first two languages. Several captions still hold %s, which FormShow fills in; the
// Strings entries are looked up when the finish page is shown.
void TfrmNeovane::SetupTexts()
{
    using controls::TTextSection;
    // The literals hold umlauts and are read as UTF-8.
    auto texts = [](const char* german, const char* english) {
        return QStringList{QString::fromUtf8(german), QString::fromUtf8(english)};
    };
    Texts_->Add(
        TTextSection::Captions,
        {
            {QStringLiteral("TfrmNeovane"), texts("Online Update", "Online Update")},
            {QStringLiteral("lblTitle"), texts("Online Update für", "Online Update for")},
            {QStringLiteral("btnNext"), texts("Weiter >", "Next >")},
            {QStringLiteral("btnClose"), texts("Beenden", "Finish")},
            {QStringLiteral("lblWelcome"),
             texts("Willkommen beim Online Update für %s", "Welcome to the Online Update for %s")},
            {QStringLiteral("lblText"), {kWelcomeTextGerman, kWelcomeTextEnglish}},
            {QStringLiteral("Label2"), texts("Verbinde mit dem Server...", "Connecting to the server...")},
            {QStringLiteral("Label3"), texts("Updates werden gesucht...", "Searching for updates...")},
            {QStringLiteral("Label5"), texts("Die Dateien werden heruntergeladen. Dieser Vorgang kann je nach "
                                             "Verbindungsgeschwindigkeit einige Minuten in Anspruch nehmen.",
                                             "Downloading files. This process can take into account several minutes.")},
            {QStringLiteral("Label4"), texts("Dekompressions Status:", "Decompression Status:")},
            {QStringLiteral("Label12"), texts("Vollständig:", "Complete:")},
            {QStringLiteral("Label11"), texts("Der Download wird vorbereitet...", "Prepare download...")},
            {QStringLiteral("btnAbort"), texts("Abbrechen", "Cancel")},
            {QStringLiteral("lblFinished"),
             texts("Das Online Update ist abgeschlossen. Klicken Sie auf Beenden um %s neuzustarten.",
                   "The Online Update has finished. Click Finish to restart %s.")},
        });
    Texts_->Add(TTextSection::Collections,
                {
                    {QStringLiteral("lvModules.Columns[0].Caption"), texts("Name", "Name")},
                    {QStringLiteral("lvModules.Columns[1].Caption"), texts("Installiert", "Installed")},
                    {QStringLiteral("lvModules.Columns[2].Caption"), texts("Neu", "New")},
                    {QStringLiteral("lvModules.Columns[3].Caption"), texts("Aktueller Release", "Current Release")},
                    {QStringLiteral("lvModules.Columns[4].Caption"), texts("Neuer Release", "New Release")},
                });
    Texts_->Add(TTextSection::Strings,
                {
                    {QStringLiteral("sFinishSuccess"),
                     texts("Das Online Update ist abgeschlossen. Klicken Sie auf Beenden um %s neuzustarten.",
                           "The Online Update has finished. Click Finish to restart %s.")},
                    {QStringLiteral("sFinishAbort"),
                     texts("Das Online Update wurde abgebrochen. Klicken Sie auf Beenden um das Online Update "
                           "zu schliessen.",
                           "The Online Update has cancel. Click Finish to close the Online Update.")},
                    {QStringLiteral("sFinishError"),
                     texts("Während des Online Updates ist ein Fehler aufgetreten. Überprüfen Sie Ihre Internet "
                           "Verbindung und kontaktieren Sie gegebenenfalls den Hersteller.\n\n\n"
                           "Aufgetretener Fehler:\n\n%s",
                           "In the Online Update occured an error. Check your internet connection.\n\n\n"
                           "Error:\n\n%s")},
                    {QStringLiteral("IDS_NoUpdates"),
                     texts("Das Online Update ist abgeschlossen. Es sind keine neuen Updates verfügbar.",
                           "The Online Update has finished. No new updates are available.")},
                });
}

void TfrmNeovane::SetProductTitle(const std::string& title)
{
    ProductTitle_ = Q(title);
}

void TfrmNeovane::SetLanguage(const std::string& name)
{
    Texts_->SetLanguage(Q(name));
}

QString TfrmNeovane::Language() const
{
    return Texts_->Language();
}

// Only a show by the program prepares the window. A spontaneous one, such as restoring it from the
// task bar, must not run FormShow, which would send a wizard in progress back to its first page.
void TfrmNeovane::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        FormShow();
        controls::CentreOnScreen(*this);
    }
    QDialog::showEvent(event);
}

// Works on the labels' present texts, appending the product title or putting it in place of %s, so
// title and language have to be set before the window is shown.
void TfrmNeovane::FormShow()
{
    Ui_->Image->setPixmap(controls::ProgramIcon().pixmap(32, 32));
    Ui_->lblTitle->setText(Ui_->lblTitle->text() + u' ' + ProductTitle_);
    Ui_->PageControl->setCurrentWidget(Ui_->tabWelcome);
    Ui_->lblWelcome->setText(FormatText(Ui_->lblWelcome->text(), ProductTitle_));
    Ui_->lblText->setText(FormatText(Ui_->lblText->text(), ProductTitle_));
    Ui_->lblProductName->setText(ProductTitle_);
    Ui_->lblFinished->setText(FormatText(Ui_->lblFinished->text(), ProductTitle_));
    // Marks the outcome as not known yet; ShowFinishState throws if the finish page is reached
    // with this value.
    FinishState_ = TFinishState::fsNone;
    UpdateButtons();
}

// Refuses a close from the window system or from close() while work is running; Escape takes the
// other way, through reject.
void TfrmNeovane::closeEvent(QCloseEvent* event)
{
    if (!CanClose_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// While busy, the window stays open and Escape only asks for an abort, and only where the Cancel
// button could be clicked as well.
void TfrmNeovane::reject()
{
    if (CanClose_) {
        QDialog::reject();
        return;
    }
    // Escape while the transfer runs: as the Cancel button beside it.
    if (Ui_->btnAbort->isVisible() && Ui_->btnAbort->isEnabled())
        Ui_->btnAbort->click();
}

// Ends the dialog at once when idle. While busy it notes the wish and asks the worker to stop; the
// dialog then closes in EndBusy, so the worker never loses the window it reports to.
void TfrmNeovane::EndNow()
{
    if (CanClose_) {
        QDialog::reject();
        return;
    }
    EndPending_ = true;
    if (AbortHandler_)
        AbortHandler_();
}

// The page is switched before its action runs, so progress reported from within the action appears
// on the right page. The action may itself jump to the finish page, which is why the buttons are
// set last, from the page then current.
void TfrmNeovane::NextPage()
{
    QStackedWidget* pages = Ui_->PageControl;
    if (pages->currentWidget() == Ui_->tabFinished)
        return;
    pages->setCurrentIndex(pages->currentIndex() + 1);
    EnterPage(pages->currentWidget());
    UpdateButtons();
}

// Pages without an action, such as the welcome page, fall through. On the download page the
// waiting panel is set once the handler has returned, whatever panel the handler left showing.
void TfrmNeovane::EnterPage(QWidget* page)
{
    if (page == Ui_->tabSearchingUpdates) {
        CallAction(TWizardAction::waSearch);
    } else if (page == Ui_->tabShowUpdates) {
        CallAction(TWizardAction::waShowUpdates);
    } else if (page == Ui_->tabDownloadFiles) {
        CallAction(TWizardAction::waDownload);
        ShowPanel(psWaiting);
    } else if (page == Ui_->tabFinished) {
        ShowFinishState();
    }
}

// Without a handler the pages still turn, but nothing is searched or downloaded.
void TfrmNeovane::CallAction(TWizardAction action)
{
    if (ActionHandler_)
        ActionHandler_(action);
}

// On the last page Next is disabled and Enter goes to the Close button instead. In a stack of five
// pages, index 3 still allows Next (3 < 4) and index 4 does not.
void TfrmNeovane::UpdateButtons()
{
    QStackedWidget* pages = Ui_->PageControl;
    const bool next = pages->currentIndex() < pages->count() - 1;
    Ui_->btnNext->setEnabled(next);
    Ui_->btnNext->setDefault(next);
    Ui_->btnClose->setDefault(!next);
}

void TfrmNeovane::btnNextClick()
{
    Guarded(this, [this] { NextPage(); });
}

// The window closes even if the finish action fails; the error box comes first because Guarded
// returns only after it has been dismissed.
void TfrmNeovane::btnCloseClick()
{
    Guarded(this, [this] { CallAction(TWizardAction::waFinish); });
    accept();
}

// Only passes the request on. The window stays as it is until the worker stops and calls EndBusy.
void TfrmNeovane::btnAbortClick()
{
    Guarded(this, [this] {
        if (AbortHandler_)
            AbortHandler_();
    });
}

// Title and language are handed over on each click, so the change log follows a language set after
// the wizard was built. It blocks here until the log is closed.
void TfrmNeovane::btnShowDetailsClick()
{
    Guarded(this, [this] {
        ChangeLog_->SetProductTitle(ProductTitle_);
        ChangeLog_->SetXPStyle(true);
        ChangeLog_->SetLanguage(Language());
        ChangeLog_->exec();
    });
}

// A flag and not a counter: calls do not nest, and the first EndBusy releases the window.
void TfrmNeovane::BeginBusy()
{
    CanClose_ = false;
    Ui_->btnNext->setEnabled(false);
    Ui_->btnClose->setEnabled(false);
}

// Next is enabled first and UpdateButtons then disables it again if the last page is showing. The
// pending end comes last, when closing is allowed again.
void TfrmNeovane::EndBusy()
{
    CanClose_ = true;
    Ui_->btnNext->setEnabled(true);
    Ui_->btnClose->setEnabled(true);
    UpdateButtons();
    if (EndPending_)
        QDialog::reject();
}

void TfrmNeovane::SetErrorText(const std::string& text)
{
    ErrorText_ = Q(text);
}

// Jumps over any pages in between, for instance from the search straight to the end. The finish
// state must be set first, and for an error its text too.
void TfrmNeovane::ShowFinishPage()
{
    Ui_->PageControl->setCurrentWidget(Ui_->tabFinished);
    ShowFinishState();
}

// Picks the text for the outcome, then sizes the label to it and centres it on the page. An abort
// or an error also gets the red frame.
void TfrmNeovane::ShowFinishState()
{
    QLabel* label = Ui_->lblFinished;
    Ui_->Shape->hide();
    bool frame = false;
    switch (FinishState_) {
    case TFinishState::fsSuccess:
        label->setText(FormatText(Texts_->LookupText(QStringLiteral("sFinishSuccess")), ProductTitle_));
        break;
    case TFinishState::fsAbort:
        label->setText(Texts_->LookupText(QStringLiteral("sFinishAbort")));
        frame = true;
        break;
    case TFinishState::fsError:
        label->setText(FormatText(Texts_->LookupText(QStringLiteral("sFinishError")), ErrorText_));
        frame = true;
        break;
    case TFinishState::fsNoUpdates:
        label->setText(Texts_->LookupText(QStringLiteral("IDS_NoUpdates")));
        break;
    case TFinishState::fsNone:
        // Reaching the page without an outcome is a programming error; from a click on Next,
        // Guarded shows it in the error box.
        throw std::logic_error("Finish state not set!!");
    }

    const QSize page = Ui_->PageControl->contentsRect().size();
    // Must follow setText: the height depends on how the new text wraps at the label's fixed
    // width.
    const int height = label->heightForWidth(label->width());
    label->resize(label->width(), height);
    // Rounds halves up: 85 free pixels give an offset of 43, not 42.
    const auto half = [](int free) { return static_cast<int>(std::ceil(free / 2.0)); };
    label->move(half(page.width() - label->width()), half(page.height() - height));
    // Four pixels wider than the label on each side; the border takes two, which leaves a gap of
    // two round the text.
    Ui_->Shape->setGeometry(label->geometry().adjusted(-4, -4, 4, 4));
    Ui_->Shape->setVisible(frame);
}

// The queue is served so that the gauge repaints and clicks get through while the caller is still
// working.
void TfrmNeovane::SetSearchProgress(int percent)
{
    Ui_->pbStatusSearching->setValue(percent);
    ServeQueue();
}

void TfrmNeovane::ShowSearchActivity(bool on)
{
    Ui_->PanelDownloadInfos->setVisible(on);
    Ui_->AnimatedProgressBar1->SetAnimate(on);
}

// Pair with EndModuleList. Painting of the list stops meanwhile, and the change log is filled in
// the same stretch.
void TfrmNeovane::BeginModuleList()
{
    Ui_->lvModules->setUpdatesEnabled(false);
    ChangeLog_->BeginUpdate();
}

// The log drops its empty headings here, so all AddModuleChange calls have to come before. Details
// becomes available only if SetModuleUpdate reported an update since the last clearing.
void TfrmNeovane::EndModuleList()
{
    Ui_->lvModules->setUpdatesEnabled(true);
    ChangeLog_->EndUpdate();
    Ui_->btnShowDetails->setEnabled(AnyUpdate_);
}

void TfrmNeovane::ClearModuleList()
{
    Ui_->lvModules->clear();
    ChangeLog_->Clear();
    AnyUpdate_ = false;
}

// The parameters name the new state and version before the installed ones, while the columns run
// name, installed version, new version, installed state, new state; keep both orders in mind when
// changing either.
void TfrmNeovane::AddModuleRow(int id, const std::string& caption, const std::string& newState,
                               const std::string& installedState, const std::string& newVersion,
                               const std::string& installedVersion)
{
    auto* row = new QTreeWidgetItem(Ui_->lvModules,
                                    {Q(caption), Q(installedVersion), Q(newVersion), Q(installedState), Q(newState)});
    row->setData(0, KIdRole, id);
    // No icon until SetModuleUpdate decides on one.
    row->setData(0, KImageIndexRole, -1);
    // Makes this module's heading the current one in the log, so its changes must be added before
    // the next row.
    ChangeLog_->AddModule(id, Q(caption));
}

// The log puts the line under the heading added last and ignores the id, so call this right after
// the module's own AddModuleRow.
void TfrmNeovane::AddModuleChange(int id, const std::string& text)
{
    ChangeLog_->AddChange(id, Q(text));
}

// Marks the first row with this id; an unknown id changes no row. A true value sets AnyUpdate_ in
// either case, and a later false does not take it back: only ClearModuleList does.
void TfrmNeovane::SetModuleUpdate(int id, bool hasUpdate)
{
    QTreeWidget* list = Ui_->lvModules;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (row->data(0, KIdRole).toInt() == id) {
            row->setIcon(0, hasUpdate ? TUpdateImages::UpdateAvailable() : TUpdateImages::NoUpdate());
            row->setData(0, KImageIndexRole, hasUpdate ? 1 : 0);
            break;
        }
    }
    if (hasUpdate)
        AnyUpdate_ = true;
}

// topLevelItem gives null for a row out of range, which is reported as -1, like a row not yet
// marked.
int TfrmNeovane::ModuleImageIndex(int row) const
{
    const QTreeWidgetItem* item = Ui_->lvModules->topLevelItem(row);
    return item == nullptr ? -1 : item->data(0, KImageIndexRole).toInt();
}

// Maps a byte count to the gauge's int range, held between 0 and the total. Up to INT_MAX one step
// is one byte. Beyond that the full range stands for the total: 1 GiB of 4 GiB gives a quarter of
// INT_MAX, 536870911.
int TfrmNeovane::GaugeValue(std::int64_t bytes) const
{
    if (TransferTotal_ <= 0)
        return 0;
    const std::int64_t clamped = std::min(std::max<std::int64_t>(bytes, 0), TransferTotal_);
    if (TransferTotal_ <= INT_MAX)
        return static_cast<int>(clamped);
    // Archives beyond 2 GiB: the gauge counts in proportion.
    return static_cast<int>(static_cast<double>(clamped) / static_cast<double>(TransferTotal_) * INT_MAX);
}

// Ignored while tracking is off, for transfers that should not show on the download panel. The
// total is stored before the gauge's range is set, because GaugeValue reads it.
void TfrmNeovane::TransferBegin(std::int64_t total)
{
    if (!TransferTracking_)
        return;
    ShowPanel(psDownload);
    TransferTotal_ = total;
    Ui_->lblTotalSize->setText(Q(update::TIndySpeed::FormatSize(total)));
    Ui_->lblSizeDownloaded->setText(QStringLiteral("0"));
    Ui_->lblPercent->setText(QStringLiteral("0 %"));
    Ui_->lblSpeed->clear();
    Ui_->lblEstimatedTime->clear();
    // A range of 0..0 would turn the gauge into a busy indicator; an unknown total keeps it still at 0.
    Ui_->pbStatus->setRange(0, total > 0 ? GaugeValue(total) : 1);
    Ui_->pbStatus->setValue(0);
    // Speed and remaining time in TransferProgress are reckoned from this start.
    Speed_.StartTiming();
    ServeQueue();
}

void TfrmNeovane::TransferProgress(std::int64_t done)
{
    if (!TransferTracking_)
        return;
    Ui_->lblSizeDownloaded->setText(Q(update::TIndySpeed::FormatSize(done)));
    Ui_->pbStatus->setValue(GaugeValue(done));
    if (TransferTotal_ > 0) {
        // Rounded up, so 1 byte of 1000 already reads 1 % and 995 of 1000 read 100 %. With an
        // unknown total the division is skipped and the label stays at 0 %.
        const double percent = std::ceil(static_cast<double>(done) / static_cast<double>(TransferTotal_) * 100.0);
        Ui_->lblPercent->setText(QString::number(static_cast<std::int64_t>(percent)) + QStringLiteral(" %"));
    }
    Ui_->lblSpeed->setText(Q(Speed_.FormatSpeed(done)));
    Ui_->lblEstimatedTime->setText(Q(Speed_.FormatRemainingTime(done, TransferTotal_)));
    ServeQueue();
}

// Only a transfer on the download page is followed by unpacking, whose panel starts at 0; after
// one on another page, such as during the search, the waiting panel comes back.
void TfrmNeovane::TransferEnd()
{
    if (Ui_->PageControl->currentWidget() != Ui_->tabDownloadFiles) {
        ShowPanel(psWaiting);
        return;
    }
    ShowPanel(psDecompression);
    Ui_->lblDecompressionPercent->setText(QStringLiteral("0 %"));
    Ui_->pbDecompressionProgress->setValue(0);
}

void TfrmNeovane::SetDecompressionProgress(int percent)
{
    Ui_->lblDecompressionPercent->setText(QString::number(percent) + QStringLiteral(" %"));
    Ui_->pbDecompressionProgress->setValue(percent);
    ServeQueue();
}

// Shows the panel that matches the state and hides the others. The moving bar runs only while its
// own panel is visible.
void TfrmNeovane::ShowPanel(TPanelState state)
{
    PanelState_ = state;
    Ui_->BorderPanelDownlaod->setVisible(state == psDownload);
    Ui_->BorderPanelCompression->setVisible(state == psDecompression);
    Ui_->BorderPanelWaitingForDownload->setVisible(state == psWaiting);
    Ui_->AnimatedProgressBar2->SetAnimate(state == psWaiting);
}

// Takes the window set explicitly, or else the top-level window of the parent; with neither,
// nothing happens.
void TfrmNeovane::CloseMainWindow()
{
    QWidget* main = MainWindow_ ? MainWindow_.data() : (parentWidget() ? parentWidget()->window() : nullptr);
    if (main == nullptr)
        return;
    // After the current click: the main window's close stops the relay and ends the program.
    QMetaObject::invokeMethod(
        main, [main] { main->close(); }, Qt::QueuedConnection);
}

// Any waiting event can be handled in here, including a click on Cancel or a call of EndNow, so
// the wizard's state may have changed when this returns.
void TfrmNeovane::ServeQueue()
{
    QCoreApplication::processEvents();
}

void TfrmNeovane::ShowErrorBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), Q(text), QMessageBox::Ok, this);
    // Messages may carry text from outside, which QMessageBox would otherwise read as markup if it
    // looked like HTML.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace ui::wizard
