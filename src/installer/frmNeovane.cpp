#include "installer/frmNeovane.h"

#include "controls/DialogKeys.h"
#include "controls/ScreenCentre.h"
#include "controls/TranslationTable.h"
#include "installer/InstallerFlow.h"
#include "ui_frmNeovane.h"

#include <QApplication>
#include <QMessageBox>
#include <QShowEvent>
#include <QTimer>

#include <exception>

namespace installer {

namespace {

// The flow's strings are UTF-8, as the escaped bytes in DamageMessage show, and fromStdString
// decodes them as such.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A child widget does not fill its own background by default, so the palette colour would stay
// unseen without setAutoFillBackground.
void Colour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

TfrmNeovane::TfrmNeovane(const std::filesystem::path& ownFolder, QWidget* parent)
    : QWidget(parent),
      Ui_(std::make_unique<Ui::TfrmNeovane>()),
      Texts_(new controls::TTranslationTable(this, {QStringLiteral("German"), QStringLiteral("English"),
                                                    QStringLiteral("French"), QStringLiteral("Italian")})),
      Timer_(new QTimer(this)),
      Flow_(std::make_unique<TInstallerFlow>(*this, ownFolder))
{
    controls::TDialogKeys::Install(*this);
    Ui_->setupUi(this);
    // A fixed frame without caption buttons, above every other window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setFixedSize(382, 141);
    Colour(Ui_->Panel1, Qt::white);
    Ui_->pbProgress->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #808080; background: white; }"
                                                  "QProgressBar::chunk { background: #3A6EA5; }"));
    Ui_->lblFileName->setWordWrap(false);
    // File names come from the update archive: shown as they are, never read as markup.
    Ui_->lblFileName->setTextFormat(Qt::PlainText);
    connect(Ui_->btnCloseNow, &QPushButton::clicked, this, &TfrmNeovane::btnCloseNowClick);
    SetupTexts();

    Timer_->setInterval(1000);
    connect(Timer_, &QTimer::timeout, this, &TfrmNeovane::TimerTimer);
    Timer_->start();
}

// Defined here, where Ui::TfrmNeovane and TInstallerFlow are complete types; the unique_ptr
// members could not delete them from the header. Texts_ and Timer_ are plain pointers because the
// window owns them as its children.
TfrmNeovane::~TfrmNeovane() = default;

void TfrmNeovane::SetupTexts()
{
    using controls::TTextSection;
    auto texts = [](const char* german, const char* english) {
        return QStringList{QString::fromUtf8(german), QString::fromUtf8(english)};
    };
    Texts_->Add(TTextSection::Captions,
                {
                    {QStringLiteral("Label3"), texts("Warte bis die zu aktualsierende Anwendung beendet wurde...",
                                                     "Wait for the termination of the application to update...")},
                    {QStringLiteral("btnCloseNow"), texts("Anwendung jetzt beenden", "Terminate Application now")},
                    {QStringLiteral("Label2"), texts("Neue Dateien werden installiert.", "Installing new files.")},
                });
    Texts_->Add(TTextSection::Strings, QStringLiteral("sDeleteTempFile"),
                texts("Lösche temporäre Dateien...", "Deleting temporary files..."));
    Texts_->Add(TTextSection::Strings, QStringLiteral("sProgramNotRunnable"),
                texts("Nach dem Update könnte %s nicht gestartet werden (die Datei ist nicht ausführbar). Die "
                      "Installation wurde unverändert gelassen.",
                      "After the update %s could not be started (the file is not executable). The installation "
                      "was left as it was."));
    Texts_->Add(TTextSection::Strings, QStringLiteral("sRecoveryFailed"),
                texts("Ein früheres Update dieser Installation wurde unterbrochen und lässt sich nicht rückgängig "
                      "machen. Es wurde nichts verändert; die Aufzeichnung %s bleibt erhalten.",
                      "An earlier update of this installation was interrupted and cannot be undone. Nothing was "
                      "changed; its record %s is kept."));
    // Kept with the German texts as the original table has them; message
    // boxes here take their buttons from Qt.
    Texts_->Add(TTextSection::DialogCaptions, {
                                                  {QStringLiteral("Warning"), texts("Warnung", "")},
                                                  {QStringLiteral("Error"), texts("Fehler", "")},
                                                  {QStringLiteral("Information"), texts("Informationen", "")},
                                                  {QStringLiteral("Confirm"), texts("Bestätigung", "")},
                                                  {QStringLiteral("Yes"), texts("&Ja", "")},
                                                  {QStringLiteral("No"), texts("&Nein", "")},
                                                  {QStringLiteral("OK"), texts("OK", "")},
                                                  {QStringLiteral("Cancel"), texts("Abbrechen", "")},
                                                  {QStringLiteral("Abort"), texts("&Abbrechen", "")},
                                                  {QStringLiteral("Retry"), texts("&Wiederholen", "")},
                                                  {QStringLiteral("Ignore"), texts("&Ignorieren", "")},
                                                  {QStringLiteral("All"), texts("&Alle", "")},
                                                  {QStringLiteral("No To All"), texts("&Alle Nein", "")},
                                                  {QStringLiteral("Yes To All"), texts("A&lle Ja", "")},
                                                  {QStringLiteral("Help"), texts("&Hilfe", "")},
                                              });
}

void TfrmNeovane::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, for example after minimising; it must not
    // reset the panel and progress of a running job or move the window.
    if (!event->spontaneous()) {
        FormShow();
        controls::CentreOnScreen(*this);
    }
    QWidget::showEvent(event);
}

void TfrmNeovane::FormShow()
{
    ShowPanel(TInstallerPanel::ipStartUp);
    const QIcon icon = QApplication::windowIcon();
    // Without an application icon the image keeps what the form gave it.
    if (!icon.isNull())
        Ui_->Image->setPixmap(icon.pixmap(32, 32));
    Ui_->lblFileName->clear();
    ProgressMax_ = 0;
    ProgressPosition_ = 0;
    Ui_->pbProgress->setValue(0);
}

void TfrmNeovane::TimerTimer()
{
    // Stopped before the job starts: the job processes events while it runs, so a timer still
    // ticking every second would start it again from within itself.
    Timer_->stop();
    raise();
    activateWindow();
    // The flow reports its own failures; anything else must not unwind
    // through the event loop.
    try {
        Flow_->ReadHandOffFile();
    } catch (const std::exception& failure) {
        ShowErrorBox(failure.what());
    }
}

void TfrmNeovane::btnCloseNowClick()
{
    // Arrives while the flow waits inside ProcessMessages. It only ends the process; the waiting
    // loop notices that on its next check and goes on to install.
    Flow_->btnCloseNowClick();
}

void TfrmNeovane::ShowPanel(TInstallerPanel panel)
{
    Panel_ = panel;
    Ui_->pnlStartUp->setVisible(panel == TInstallerPanel::ipStartUp);
    Ui_->pnlWaiting->setVisible(panel == TInstallerPanel::ipWaiting);
    Ui_->pnlInstall->setVisible(panel == TInstallerPanel::ipInstall);
    // The bar only ticks while it can be seen: a hidden 10 ms timer would
    // keep waking a window that may sit on a failure message for long.
    const bool animate = panel == TInstallerPanel::ipWaiting;
    // The flow shows the waiting panel again on every pass of its loop, about every 10 ms, so the
    // animation is touched only when its state really changes.
    if (Ui_->AnimatedProgressBar1->Animate() != animate)
        Ui_->AnimatedProgressBar1->SetAnimate(animate);
}

void TfrmNeovane::SetFileLabel(const std::string& text)
{
    Ui_->lblFileName->setText(Q(text));
}

void TfrmNeovane::SetProgressMax(int maximum)
{
    ProgressMax_ = maximum;
    ShowProgress();
}

void TfrmNeovane::SetProgressPosition(int position)
{
    ProgressPosition_ = position;
    ShowProgress();
}

int TfrmNeovane::ShownPercent() const
{
    return Ui_->pbProgress->value();
}

// With 10 files the flow sets a maximum of 12, so position 3 gives 300 / 12 = 25 percent. The
// product is taken in long long, since an int would overflow from position 21474837 on. A maximum
// of 0, as before the first step, shows 0 instead of dividing by it.
void TfrmNeovane::ShowProgress()
{
    // The bar counts whole percent, so it repaints only when that figure
    // changes, however many files the job has.
    const int percent =
        ProgressMax_ > 0 ? static_cast<int>(static_cast<long long>(ProgressPosition_) * 100 / ProgressMax_) : 0;
    if (percent != Ui_->pbProgress->value())
        Ui_->pbProgress->setValue(percent);
}

void TfrmNeovane::ProcessMessages()
{
    // May call back into the flow through btnCloseNowClick while the flow is still in its waiting
    // loop.
    QCoreApplication::processEvents();
}

void TfrmNeovane::SwitchLanguage(const std::string& language)
{
    Texts_->SetLanguage(Q(language));
}

QString TfrmNeovane::Language() const
{
    return Texts_->Language();
}

std::string TfrmNeovane::Text(std::string_view name)
{
    // A string_view need not end in a null character, so its length is passed along.
    return Texts_->LookupText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))).toStdString();
}

void TfrmNeovane::ShowMessage(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), Q(text), QMessageBox::Ok, this);
    // The text can contain file paths; plain text keeps Qt from taking a part of them for markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TfrmNeovane::ShowErrorBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), Q(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    // Blocks until the user confirms, so the flow closes or releases the window only after the
    // message was read.
    box.exec();
}

void TfrmNeovane::CloseWindow()
{
    close();
}

void TfrmNeovane::AllowClose()
{
    // A window without a close function would stay on top for ever once the
    // job has stopped; from now on it closes like any other.
    const bool wasVisible = isVisible();
    // Changing the flags hides a visible window, which is why its visibility is read before and
    // show() follows.
    setWindowFlags((windowFlags() | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) & ~Qt::WindowStaysOnTopHint);
    if (wasVisible)
        show();
}

} // namespace installer
