/*
 * Shows an online update as a wizard of stacked pages and leaves the work itself to handlers. Next
 * moves one page on, and entering a page calls the action handler for that step or, on the last
 * page, shows the result; Cancel calls the abort handler. Progress, module rows and error texts
 * come back through the window's methods, which update the widgets and pump the event queue so
 * that the window stays alive during long steps. BeginBusy and EndBusy bracket work during which
 * the window must not close. A finish state has to be set before the last page is shown.
 */
#include "ui/frmNeovane.h"

#include "controls/ProgramIcon.h"
#include "controls/ScreenCentre.h"
#include "controls/TranslationTable.h"
#include "ui/FormatText.h"
#include "ui/UpdateImages.h"
#include "ui/frmModuleChangeLog.h"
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

// Kept as a constant because it is used twice, as the label's first text in the constructor and as
// the German entry in SetupTexts. The %s markers stay in place until FormShow fills in the product
// title.
const QString kWelcomeTextGerman = QStringLiteral(
    "Auf den nächsten Seiten wird im Internet nach Updates zu %s gesucht. \n\n\n"
    "Falls eine neuere Version von %s gefunden wird können Sie auswählen ob Sie diese installieren möchten. \n\n"
    "Nach dem erfolgreichen abschliessen des Updates wird %s automatisch neu gestartet.");
const QString kWelcomeTextEnglish =
    QStringLiteral("On the next pages the Online Update search updates for %s.\n\n\n"
                   "If a newer version of %s is found, you can choose if you want to install it.\n\n"
                   "After the successful completion, %s will restart.");

// Both values sit on column 0 of a module row. The image index repeats the icon as a number, since
// a QIcon cannot be read back as one: -1 for no icon yet, 0 for no update, 1 for an update.
constexpr int kIdRole = Qt::UserRole;
constexpr int kImageIndexRole = Qt::UserRole + 1;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A child widget does not paint its palette background by default, so without autoFillBackground
// the new colour would not show on the panels.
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
    try {
        step();
    } catch (const std::exception& failure) {
        // The box is modal, so the click handler goes on only after the user has dismissed it.
        // Exceptions not derived from std::exception still pass through.
        window->ShowErrorBox(failure.what());
    }
}

} // namespace

// The order of the language names matters: the lists in SetupTexts give German first and English
// second to match it. French and Italian are named, but those lists hold no texts for them.
TfrmNeovane::TfrmNeovane(QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::TfrmNeovane>()),
      m_texts(new controls::TTranslationTable(this, {QStringLiteral("German"), QStringLiteral("English"),
                                                     QStringLiteral("French"), QStringLiteral("Italian")})),
      m_changeLog(std::make_unique<TfrmModuleChangeLog>())
{
    m_ui->setupUi(this);
    // A dialog frame without a system menu: no close box, nothing to resize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The side picture below uses the same height of 368, so it fills the dialog from top to
    // bottom; its 146 pixels leave 359 of the 505 for the pages.
    setFixedSize(505, 368);
    Colour(this, QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    Colour(m_ui->Panel1, QPalette::Window, Qt::white);
    Colour(m_ui->PanelNavigation, QPalette::Window, QColor(0xE2, 0xE2, 0xE2));
    m_ui->Image2->setPixmap(TUpdateImages::SidePicture(146, 368));
    m_ui->lblText->setText(kWelcomeTextGerman);

    const QString gauge = QStringLiteral("QProgressBar { border: none; background: palette(button); }"
                                         "QProgressBar::chunk { background: #3A6EA5; }");
    for (QProgressBar* bar : {m_ui->pbStatusSearching, m_ui->pbStatus, m_ui->pbDecompressionProgress})
        bar->setStyleSheet(gauge);
    m_ui->Shape->setStyleSheet(QStringLiteral("#Shape { border: 2px solid red; background: transparent; }"));
    // Shape is only a red frame laid around the finish text. Mouse events pass through it, and the
    // label is raised above it so the frame cannot cover the text.
    m_ui->Shape->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ui->lblFinished->raise();
    // Server texts reach these labels (error messages, module names): shown as
    // they are, never read as markup.
    for (QLabel* label : {m_ui->lblFinished, m_ui->lblProductName, m_ui->lblWelcome, m_ui->lblText})
        label->setTextFormat(Qt::PlainText);

    QTreeWidget* list = m_ui->lvModules;
    // The widths add up to 510, more than the dialog's 505, so the columns do not all fit at once.
    // Stretching is turned off below to keep the last one at its 100.
    const int widths[] = {190, 60, 60, 100, 100};
    for (int column = 0; column < 5; ++column)
        list->setColumnWidth(column, widths[column]);
    list->header()->setFixedHeight(13);
    list->header()->setStretchLastSection(false);
    // Grid lines between the cells; the selection keeps its light blue with black text.
    list->setStyleSheet(
        QStringLiteral("QTreeWidget::item { border-right: 1px solid #D4D0C8; border-bottom: 1px solid #D4D0C8; }"
                       "QTreeWidget::item:selected { background: #D9E8F9; color: black; }"));
    list->setIconSize(QSize(16, 16));
    // Whole rows are selected, so the focus frame goes round the whole row too.
    list->setAllColumnsShowFocus(true);

    // Push buttons in a QDialog are auto-default, so whichever has the focus would take the Enter
    // key. With that off, Enter follows the default that UpdateButtons moves between Next and
    // Close.
    for (QPushButton* button : {m_ui->btnNext, m_ui->btnClose, m_ui->btnAbort, m_ui->btnShowDetails})
        button->setAutoDefault(false);
    m_ui->btnNext->setDefault(true);
    m_ui->btnShowDetails->setEnabled(false);

    connect(m_ui->btnNext, &QPushButton::clicked, this, &TfrmNeovane::btnNextClick);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &TfrmNeovane::btnCloseClick);
    connect(m_ui->btnAbort, &QPushButton::clicked, this, &TfrmNeovane::btnAbortClick);
    connect(m_ui->btnShowDetails, &QPushButton::clicked, this, &TfrmNeovane::btnShowDetailsClick);

    SetupTexts();
    ShowPanel(psWaiting);
}

// Defined here because deleting the form through its smart pointer needs the complete class, which
// ui_frmNeovane.h supplies.
TfrmNeovane::~TfrmNeovane() = default;

// Captions are keyed by widget name, while the Strings entries are fetched by key in
// ShowFinishState. A %s must survive in both languages, because the product title or the error
// text is put in its place later.
void TfrmNeovane::SetupTexts()
{
    using controls::TTextSection;
    auto texts = [](const char* german, const char* english) {
        return QStringList{QString::fromUtf8(german), QString::fromUtf8(english)};
    };
    m_texts->Add(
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
    // The column numbers must agree with the order in which AddModuleRow fills its cells: name,
    // installed version, new version, installed state, new state.
    m_texts->Add(TTextSection::Collections,
                 {
                     {QStringLiteral("lvModules.Columns[0].Caption"), texts("Name", "Name")},
                     {QStringLiteral("lvModules.Columns[1].Caption"), texts("Installiert", "Installed")},
                     {QStringLiteral("lvModules.Columns[2].Caption"), texts("Neu", "New")},
                     {QStringLiteral("lvModules.Columns[3].Caption"), texts("Aktueller Release", "Current Release")},
                     {QStringLiteral("lvModules.Columns[4].Caption"), texts("Neuer Release", "New Release")},
                 });
    m_texts->Add(TTextSection::Strings,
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

// Set this before the window is shown. FormShow builds the title, welcome and product labels from
// it once, so a later change reaches only the finish text and the change log.
void TfrmNeovane::SetProductTitle(const std::string& title)
{
    m_productTitle = Q(title);
}

void TfrmNeovane::SetLanguage(const std::string& name)
{
    m_texts->SetLanguage(Q(name));
}

QString TfrmNeovane::Language() const
{
    return m_texts->Language();
}

void TfrmNeovane::showEvent(QShowEvent* event)
{
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Running FormShow for those would append the product title again, jump back to the
    // welcome page and wipe the finish state.
    if (!event->spontaneous()) {
        FormShow();
        controls::CentreOnScreen(*this);
    }
    QDialog::showEvent(event);
}

// The labels serve as their own templates: their current text is read, completed and written back.
// With the title "Demo", "Online Update for" becomes "Online Update for Demo". The language must
// therefore be in place beforehand.
void TfrmNeovane::FormShow()
{
    m_ui->Image->setPixmap(controls::ProgramIcon().pixmap(32, 32));
    m_ui->lblTitle->setText(m_ui->lblTitle->text() + u' ' + m_productTitle);
    m_ui->PageControl->setCurrentWidget(m_ui->tabWelcome);
    m_ui->lblWelcome->setText(FormatText(m_ui->lblWelcome->text(), m_productTitle));
    m_ui->lblText->setText(FormatText(m_ui->lblText->text(), m_productTitle));
    m_ui->lblProductName->setText(m_productTitle);
    m_ui->lblFinished->setText(FormatText(m_ui->lblFinished->text(), m_productTitle));
    m_finishState = TFinishState::fsNone;
    UpdateButtons();
}

void TfrmNeovane::closeEvent(QCloseEvent* event)
{
    if (!m_canClose) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape reaches a QDialog through reject and not through a close event, so the busy check in
// closeEvent alone would not hold it back.
void TfrmNeovane::reject()
{
    if (m_canClose)
        QDialog::reject();
}

// An idle window closes at once. A busy one only notes the wish and asks the work to abort, so it
// is still open when this returns; EndBusy closes it once the work has unwound.
void TfrmNeovane::EndNow()
{
    if (m_canClose) {
        QDialog::reject();
        return;
    }
    m_endPending = true;
    if (m_abortHandler)
        m_abortHandler();
}

void TfrmNeovane::NextPage()
{
    QStackedWidget* pages = m_ui->PageControl;
    if (pages->currentWidget() == m_ui->tabFinished)
        return;
    // The page is switched before its action runs, so the user sees the right page while the
    // handler works. The handler may jump to the finish page meanwhile, which is why the buttons
    // are worked out last, from the page then current.
    pages->setCurrentIndex(pages->currentIndex() + 1);
    EnterPage(pages->currentWidget());
    UpdateButtons();
}

void TfrmNeovane::EnterPage(QWidget* page)
{
    if (page == m_ui->tabSearchingUpdates) {
        CallAction(TWizardAction::waSearch);
    } else if (page == m_ui->tabShowUpdates) {
        CallAction(TWizardAction::waShowUpdates);
    } else if (page == m_ui->tabDownloadFiles) {
        CallAction(TWizardAction::waDownload);
        // Runs after the download handler has returned and undoes the download or decompression
        // panel that the transfer methods showed in between.
        ShowPanel(psWaiting);
    } else if (page == m_ui->tabFinished) {
        ShowFinishState();
    }
}

void TfrmNeovane::CallAction(TWizardAction action)
{
    if (m_actionHandler)
        m_actionHandler(action);
}

// Next is enabled and default on all pages but the last. With five pages, index 3 gives 3 < 4 and
// keeps it on; index 4 turns it off and makes Close the default.
void TfrmNeovane::UpdateButtons()
{
    QStackedWidget* pages = m_ui->PageControl;
    const bool next = pages->currentIndex() < pages->count() - 1;
    m_ui->btnNext->setEnabled(next);
    m_ui->btnNext->setDefault(next);
    m_ui->btnClose->setDefault(!next);
}

void TfrmNeovane::btnNextClick()
{
    Guarded(this, [this] { NextPage(); });
}

void TfrmNeovane::btnCloseClick()
{
    Guarded(this, [this] { CallAction(TWizardAction::waFinish); });
    // Stands outside Guarded on purpose of order: even when the finish action fails, the dialog
    // closes after the error box.
    accept();
}

void TfrmNeovane::btnAbortClick()
{
    Guarded(this, [this] {
        if (m_abortHandler)
            m_abortHandler();
    });
}

// Title and language are handed over at each click, so the change log follows the wizard's current
// settings. Its modules and changes were already filled in along with the module list.
void TfrmNeovane::btnShowDetailsClick()
{
    Guarded(this, [this] {
        m_changeLog->SetProductTitle(m_productTitle);
        m_changeLog->SetXPStyle(true);
        m_changeLog->SetLanguage(Language());
        m_changeLog->exec();
    });
}

// Close has to be disabled as well as the flag cleared, because its accept() does not consult
// m_canClose. Cancel is left alone so the work can still be aborted. The flag is no counter: with
// nested calls, the first EndBusy ends the busy state.
void TfrmNeovane::BeginBusy()
{
    m_canClose = false;
    m_ui->btnNext->setEnabled(false);
    m_ui->btnClose->setEnabled(false);
}

void TfrmNeovane::EndBusy()
{
    m_canClose = true;
    m_ui->btnNext->setEnabled(true);
    m_ui->btnClose->setEnabled(true);
    // Must follow the enabling above, as it turns Next off again on the last page. It never
    // enables Close, so that has to happen here.
    UpdateButtons();
    if (m_endPending)
        QDialog::reject();
}

void TfrmNeovane::SetErrorText(const std::string& text)
{
    m_errorText = Q(text);
}

// Jumps from any page without passing through EnterPage, hence the direct call to ShowFinishState.
// The buttons are not updated here; NextPage and EndBusy do that.
void TfrmNeovane::ShowFinishPage()
{
    m_ui->PageControl->setCurrentWidget(m_ui->tabFinished);
    ShowFinishState();
}

void TfrmNeovane::ShowFinishState()
{
    QLabel* label = m_ui->lblFinished;
    m_ui->Shape->hide();
    bool frame = false;
    switch (m_finishState) {
    case TFinishState::fsSuccess:
        label->setText(FormatText(m_texts->LookupText(QStringLiteral("sFinishSuccess")), m_productTitle));
        break;
    case TFinishState::fsAbort:
        label->setText(m_texts->LookupText(QStringLiteral("sFinishAbort")));
        frame = true;
        break;
    case TFinishState::fsError:
        label->setText(FormatText(m_texts->LookupText(QStringLiteral("sFinishError")), m_errorText));
        frame = true;
        break;
    case TFinishState::fsNoUpdates:
        label->setText(m_texts->LookupText(QStringLiteral("IDS_NoUpdates")));
        break;
    case TFinishState::fsNone:
        // The finish page has no neutral text, so reaching it without a result is treated as a
        // programming error.
        throw std::logic_error("Finish state not set!!");
    }

    // Measured only now because the height depends on the text just set. The label keeps its
    // width, takes the height its wrapped lines need and is centred, half pixels rounding up: 199
    // free pixels give an offset of 100. The frame then reaches 4 pixels beyond it on each side.
    const QSize page = m_ui->PageControl->contentsRect().size();
    const int height = label->heightForWidth(label->width());
    label->resize(label->width(), height);
    const auto half = [](int free) { return static_cast<int>(std::ceil(free / 2.0)); };
    label->move(half(page.width() - label->width()), half(page.height() - height));
    m_ui->Shape->setGeometry(label->geometry().adjusted(-4, -4, 4, 4));
    m_ui->Shape->setVisible(frame);
}

void TfrmNeovane::SetSearchProgress(int percent)
{
    m_ui->pbStatusSearching->setValue(percent);
    ServeQueue();
}

void TfrmNeovane::ShowSearchActivity(bool on)
{
    m_ui->PanelDownloadInfos->setVisible(on);
    m_ui->AnimatedProgressBar1->SetAnimate(on);
}

// Painting is off until EndModuleList, so each call needs its partner. The details button is
// decided there too, once every module has been marked.
void TfrmNeovane::BeginModuleList()
{
    m_ui->lvModules->setUpdatesEnabled(false);
    m_changeLog->BeginUpdate();
}

void TfrmNeovane::EndModuleList()
{
    m_ui->lvModules->setUpdatesEnabled(true);
    m_changeLog->EndUpdate();
    m_ui->btnShowDetails->setEnabled(m_anyUpdate);
}

// m_anyUpdate is reset with the rows; otherwise an update found by an earlier search would enable
// the details button for a list without one.
void TfrmNeovane::ClearModuleList()
{
    m_ui->lvModules->clear();
    m_changeLog->Clear();
    m_anyUpdate = false;
}

void TfrmNeovane::AddModuleRow(int id, const std::string& caption, const std::string& newState,
                               const std::string& installedState, const std::string& newVersion,
                               const std::string& installedVersion)
{
    // The parameters arrive in a different order from the columns: new before installed, and
    // states before versions. All are plain strings, so a mix-up would compile unnoticed. The tree
    // owns the row and deletes it on clear().
    auto* row = new QTreeWidgetItem(m_ui->lvModules,
                                    {Q(caption), Q(installedVersion), Q(newVersion), Q(installedState), Q(newState)});
    row->setData(0, kIdRole, id);
    row->setData(0, kImageIndexRole, -1);
    m_changeLog->AddModule(id, Q(caption));
}

void TfrmNeovane::AddModuleChange(int id, const std::string& text)
{
    m_changeLog->AddChange(id, Q(text));
}

// Finds the row by its stored id and stops at the first match. m_anyUpdate is only ever raised
// here, so a later module without an update does not cancel an earlier one that has one.
void TfrmNeovane::SetModuleUpdate(int id, bool hasUpdate)
{
    QTreeWidget* list = m_ui->lvModules;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        if (row->data(0, kIdRole).toInt() == id) {
            row->setIcon(0, hasUpdate ? TUpdateImages::UpdateAvailable() : TUpdateImages::NoUpdate());
            row->setData(0, kImageIndexRole, hasUpdate ? 1 : 0);
            break;
        }
    }
    if (hasUpdate)
        m_anyUpdate = true;
}

// Takes the row's position, not the module id. A position outside the list gives -1, the same as a
// row not yet marked.
int TfrmNeovane::ModuleImageIndex(int row) const
{
    const QTreeWidgetItem* item = m_ui->lvModules->topLevelItem(row);
    return item == nullptr ? -1 : item->data(0, kImageIndexRole).toInt();
}

// QProgressBar counts in int, so totals up to INT_MAX are used as they are and larger ones are
// scaled. For 1 GiB of 4 GiB the result is 0.25 * 2147483647, cut to 536870911. Bytes are first
// clamped to 0..total, and an unknown total gives 0.
int TfrmNeovane::GaugeValue(std::int64_t bytes) const
{
    if (m_transferTotal <= 0)
        return 0;
    const std::int64_t clamped = std::min(std::max<std::int64_t>(bytes, 0), m_transferTotal);
    if (m_transferTotal <= INT_MAX)
        return static_cast<int>(clamped);
    // Archives beyond 2 GiB: the gauge counts in proportion.
    return static_cast<int>(static_cast<double>(clamped) / static_cast<double>(m_transferTotal) * INT_MAX);
}

void TfrmNeovane::TransferBegin(std::int64_t total)
{
    if (!m_transferTracking)
        return;
    ShowPanel(psDownload);
    // Must be stored before the gauge's range is set below, because GaugeValue works from this
    // member and not from the argument.
    m_transferTotal = total;
    m_ui->lblTotalSize->setText(Q(update::TIndySpeed::FormatSize(total)));
    m_ui->lblSizeDownloaded->setText(QStringLiteral("0"));
    m_ui->lblPercent->setText(QStringLiteral("0 %"));
    m_ui->lblSpeed->clear();
    m_ui->lblEstimatedTime->clear();
    // A range of 0..0 would turn the gauge into a busy indicator; an unknown total keeps it still at 0.
    m_ui->pbStatus->setRange(0, total > 0 ? GaugeValue(total) : 1);
    m_ui->pbStatus->setValue(0);
    m_speed.StartTiming();
    ServeQueue();
}

void TfrmNeovane::TransferProgress(std::int64_t done)
{
    if (!m_transferTracking)
        return;
    m_ui->lblSizeDownloaded->setText(Q(update::TIndySpeed::FormatSize(done)));
    m_ui->pbStatus->setValue(GaugeValue(done));
    if (m_transferTotal > 0) {
        // Rounded up, so the first byte already shows 1 %: 1 of 1000 bytes is 0.1 and becomes 1.
        // With an unknown total the label stays at the 0 % set by TransferBegin.
        const double percent = std::ceil(static_cast<double>(done) / static_cast<double>(m_transferTotal) * 100.0);
        m_ui->lblPercent->setText(QString::number(static_cast<std::int64_t>(percent)) + QStringLiteral(" %"));
    }
    m_ui->lblSpeed->setText(Q(m_speed.FormatSpeed(done)));
    m_ui->lblEstimatedTime->setText(Q(m_speed.FormatRemainingTime(done, m_transferTotal)));
    ServeQueue();
}

void TfrmNeovane::TransferEnd()
{
    // Only a transfer on the download page is followed by unpacking; after one on any other page
    // the panels go back to waiting.
    if (m_ui->PageControl->currentWidget() != m_ui->tabDownloadFiles) {
        ShowPanel(psWaiting);
        return;
    }
    ShowPanel(psDecompression);
    m_ui->lblDecompressionPercent->setText(QStringLiteral("0 %"));
    m_ui->pbDecompressionProgress->setValue(0);
}

void TfrmNeovane::SetDecompressionProgress(int percent)
{
    m_ui->lblDecompressionPercent->setText(QString::number(percent) + QStringLiteral(" %"));
    m_ui->pbDecompressionProgress->setValue(percent);
    ServeQueue();
}

// Shows at most one of the three panels, the one matching the state, and runs the animation only
// while the waiting panel is visible.
void TfrmNeovane::ShowPanel(TPanelState state)
{
    m_panelState = state;
    m_ui->BorderPanelDownlaod->setVisible(state == psDownload);
    m_ui->BorderPanelCompression->setVisible(state == psDecompression);
    m_ui->BorderPanelWaitingForDownload->setVisible(state == psWaiting);
    m_ui->AnimatedProgressBar2->SetAnimate(state == psWaiting);
}

void TfrmNeovane::CloseMainWindow()
{
    // Without a main window set, the parent's top-level window is used; with neither, nothing
    // happens. Passing the window as the context of the queued call makes Qt drop the call if the
    // window is destroyed first.
    QWidget* main = m_mainWindow ? m_mainWindow.data() : (parentWidget() ? parentWidget()->window() : nullptr);
    if (main == nullptr)
        return;
    // After the current click: the main window's close stops the relay and ends the program.
    QMetaObject::invokeMethod(
        main, [main] { main->close(); }, Qt::QueuedConnection);
}

// Delivers waiting repaints and also clicks, so a Cancel can run inside this call. The progress
// methods call it last, when their own widgets are already up to date.
void TfrmNeovane::ServeQueue()
{
    QCoreApplication::processEvents();
}

void TfrmNeovane::ShowErrorBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), Q(text), QMessageBox::Ok, this);
    // Failure texts can hold characters that look like markup, which the box would otherwise
    // detect and render.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace ui::wizard
