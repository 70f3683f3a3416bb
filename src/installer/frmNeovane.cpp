#include "installer/frmNeovane.h"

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

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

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
      m_ui(std::make_unique<Ui::TfrmNeovane>()),
      m_texts(new controls::TTranslationTable(this, {QStringLiteral("German"), QStringLiteral("English"),
                                                     QStringLiteral("French"), QStringLiteral("Italian")})),
      m_timer(new QTimer(this)),
      m_flow(std::make_unique<TInstallerFlow>(*this, ownFolder))
{
    m_ui->setupUi(this);
    // A fixed frame without caption buttons, above every other window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setFixedSize(382, 141);
    Colour(m_ui->Panel1, Qt::white);
    m_ui->pbProgress->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #808080; background: white; }"
                                                   "QProgressBar::chunk { background: #3A6EA5; }"));
    m_ui->lblFileName->setWordWrap(false);
    // File names come from the update archive: shown as they are, never read as markup.
    m_ui->lblFileName->setTextFormat(Qt::PlainText);
    connect(m_ui->btnCloseNow, &QPushButton::clicked, this, &TfrmNeovane::btnCloseNowClick);
    SetupTexts();

    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TfrmNeovane::TimerTimer);
    m_timer->start();
}

TfrmNeovane::~TfrmNeovane() = default;

void TfrmNeovane::SetupTexts()
{
    using controls::TTextSection;
    auto texts = [](const char* german, const char* english) {
        return QStringList{QString::fromUtf8(german), QString::fromUtf8(english)};
    };
    m_texts->Add(TTextSection::Captions,
                 {
                     {QStringLiteral("Label3"), texts("Warte bis die zu aktualsierende Anwendung beendet wurde...",
                                                      "Wait for the termination of the application to update...")},
                     {QStringLiteral("btnCloseNow"), texts("Anwendung jetzt beenden", "Terminate Application now")},
                     {QStringLiteral("Label2"), texts("Neue Dateien werden installiert.", "Installing new files.")},
                 });
    m_texts->Add(TTextSection::Strings, QStringLiteral("sDeleteTempFile"),
                 texts("Lösche temporäre Dateien...", "Deleting temporary files..."));
    // Kept with the German texts as the original table has them; message
    // boxes here take their buttons from Qt.
    m_texts->Add(TTextSection::DialogCaptions, {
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
    if (!icon.isNull())
        m_ui->Image->setPixmap(icon.pixmap(32, 32));
    m_ui->lblFileName->clear();
    m_progressMax = 0;
    m_progressPosition = 0;
    m_ui->pbProgress->setValue(0);
}

void TfrmNeovane::TimerTimer()
{
    m_timer->stop();
    raise();
    activateWindow();
    // The flow reports its own failures; anything else must not unwind
    // through the event loop.
    try {
        m_flow->ReadHandOffFile();
    } catch (const std::exception& failure) {
        ShowErrorBox(failure.what());
    }
}

void TfrmNeovane::btnCloseNowClick()
{
    m_flow->btnCloseNowClick();
}

void TfrmNeovane::ShowPanel(TInstallerPanel panel)
{
    m_panel = panel;
    m_ui->pnlStartUp->setVisible(panel == TInstallerPanel::ipStartUp);
    m_ui->pnlWaiting->setVisible(panel == TInstallerPanel::ipWaiting);
    m_ui->pnlInstall->setVisible(panel == TInstallerPanel::ipInstall);
    // The bar only ticks while it can be seen: a hidden 10 ms timer would
    // keep waking a window that may sit on a failure message for long.
    const bool animate = panel == TInstallerPanel::ipWaiting;
    if (m_ui->AnimatedProgressBar1->Animate() != animate)
        m_ui->AnimatedProgressBar1->SetAnimate(animate);
}

void TfrmNeovane::SetFileLabel(const std::string& text)
{
    m_ui->lblFileName->setText(Q(text));
}

void TfrmNeovane::SetProgressMax(int maximum)
{
    m_progressMax = maximum;
    ShowProgress();
}

void TfrmNeovane::SetProgressPosition(int position)
{
    m_progressPosition = position;
    ShowProgress();
}

int TfrmNeovane::ShownPercent() const
{
    return m_ui->pbProgress->value();
}

void TfrmNeovane::ShowProgress()
{
    // The bar counts whole percent, so it repaints only when that figure
    // changes, however many files the job has.
    const int percent =
        m_progressMax > 0 ? static_cast<int>(static_cast<long long>(m_progressPosition) * 100 / m_progressMax) : 0;
    if (percent != m_ui->pbProgress->value())
        m_ui->pbProgress->setValue(percent);
}

void TfrmNeovane::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TfrmNeovane::SwitchLanguage(const std::string& language)
{
    m_texts->SetLanguage(Q(language));
}

QString TfrmNeovane::Language() const
{
    return m_texts->Language();
}

std::string TfrmNeovane::Text(std::string_view name)
{
    return m_texts->LookupText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))).toStdString();
}

void TfrmNeovane::ShowMessage(const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), Q(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TfrmNeovane::ShowErrorBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), Q(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TfrmNeovane::CloseWindow()
{
    close();
}

} // namespace installer
