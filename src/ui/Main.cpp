#include "ui/Main.h"

#include "controls/Anchors.h"
#include "controls/DesignFonts.h"
#include "controls/LanguageDispatcher.h"
#include "controls/ProgramIcon.h"
#include "controls/TranslationTable.h"
#include "engine/SpeedPresets.h"
#include "ui/About.h"
#include "ui/ClientStatistics.h"
#include "ui/EndingSignals.h"
#include "ui/MainTexts.h"
#include "ui/VTNodeTreeView.h"
#include "ui/frmNeovane.h"
#include "ui_Main.h"
#include "update/IndySpeed.h"
#include "update/Neovane.h"
#include "xmlstore/HandOff.h"

#include <QAbstractEventDispatcher>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QSettings>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <filesystem>

namespace ui {
namespace {

const QString SettingsGroup = QStringLiteral("Settings");
const QString DefaultWebSite = QStringLiteral("https://www.quillora.example/");
const QString TrayHint = QStringLiteral("Tardigo");
// The maker's update server; the settings store may name another (a private
// server, a local one for tests). Only read, never saved.
const QString UpdateServerKey = QStringLiteral("Update/ServerUrl");
const QString DefaultUpdateServer = QStringLiteral("https://update.quillora.example/neovane/list");

void ShowErrorBox(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
}

// A box left open keeps its own event loop running, and with it the program,
// even after the main window has gone. An update wizard at work cancels its
// transfer first and closes when that has stopped.
void CloseModalBoxes()
{
    QWidget* previous = nullptr;
    while (QWidget* box = QApplication::activeModalWidget()) {
        if (box == previous)
            break;
        previous = box;
        if (auto* updateWizard = qobject_cast<wizard::TfrmNeovane*>(box))
            updateWizard->EndNow();
        else if (auto* dialog = qobject_cast<QDialog*>(box))
            dialog->reject();
        else
            box->close();
    }
}

// Removes the hand-off file in dir and the folder it names, which must be a
// folder the update session made: one level below the temporary folder.
void DiscardHandOff(const std::string& dir)
{
    namespace fs = std::filesystem;
    const fs::path handOff = fs::path(dir) / xmlstore::HandOffFileName;
    std::error_code ignored;
    if (!fs::exists(handOff, ignored))
        return;
    const auto plain = [](const fs::path& path) {
        const fs::path full = fs::weakly_canonical(path);
        return full.has_filename() ? full : full.parent_path();
    };
    try {
        const std::string named = xmlstore::LoadHandOff(handOff).ExtractedPath;
        const fs::path extracted = plain(named);
        if (!named.empty() && extracted.parent_path() == plain(update::GetTempDir())
            && fs::is_directory(fs::symlink_status(extracted)))
            fs::remove_all(extracted, ignored);
    } catch (const std::exception&) {
        // A hand-off file that cannot be read names no folder to remove.
    }
    fs::remove(handOff, ignored);
}

} // namespace

TformMain::TformMain(std::unique_ptr<QSettings> store, QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::TformMain>()), m_store(std::move(store))
{
    if (!m_store)
        m_store = std::make_unique<QSettings>(QStringLiteral("Quillora"), QStringLiteral("Tardigo"));
    ShowError = [this](const QString& title, const QString& text) {
        ShowErrorBox(this, title, text);
    };
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    controls::RegisterFontTwins();
    m_ui->setupUi(this);
    setWindowIcon(controls::ProgramIcon());
    m_ui->Label5->setText(QString::fromUtf8(CopyrightNotice));
    m_ui->Label5->installEventFilter(this);
    m_ui->dxBarButton1->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_ui->dxBarButton4->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    m_ui->dxBarButton5->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
    m_ui->mnuNeovane->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    auto* languages = new QActionGroup(this);
    languages->addAction(m_ui->btnEnglish);
    languages->addAction(m_ui->btnGerman);

    auto* anchors = new controls::TAnchors(m_ui->BorderPanel1, QSize(519, 185));
    anchors->Anchor(m_ui->cmboSpeed, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(m_ui->edtMappedHost, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(m_ui->Label3, Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(m_ui->edtMappedPort, Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(m_ui->btnActive, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    // Down, the Active button must look pressed at a glance: the style's own
    // checked look differs from the raised one by a shade only.
    m_ui->btnActive->setStyleSheet(QStringLiteral(
        "QPushButton:checked { background-color: #A8A8F0; border: 2px inset #6666FF; border-radius: 2px; }"));
    m_ui->tvClients->header()->setSectionsClickable(true);
    for (int column = 1; column < 5; ++column)
        m_ui->tvClients->setColumnWidth(column, 100);
    m_ui->tvClients->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ui->tvClients->setRootIsDecorated(false);

    FillSpeeds();
    m_statistics = new TClientStatistics(m_mapping, *m_ui->tvClients, *m_ui->StatusBar);
    CreateTray();
    // The bar manager's typeface from the start, so that switching the language
    // does not change it and the menu bar and its drop-downs share it.
    controls::UseDesignFont(*m_ui->StatusBar, QStringLiteral("Tahoma"));
    controls::UseDesignFont(*m_ui->dxBarManager1Bar1, QStringLiteral("Tahoma"));
    for (QMenu* menu : m_ui->dxBarManager1Bar1->findChildren<QMenu*>())
        controls::UseDesignFont(*menu, QStringLiteral("Tahoma"));
    controls::UseDesignFont(*m_trayMenu, QStringLiteral("Tahoma"));

    m_texts = new controls::TTranslationTable(this, {QStringLiteral("english"), QStringLiteral("german")});
    AddMainWindowTexts(*m_texts);
    connect(m_texts, &controls::TTranslationTable::LanguageChanged, this, &TformMain::LanguageChanged);
    m_dispatcher = new controls::TLanguageDispatcher({QStringLiteral("english"), QStringLiteral("german")}, this);
    m_dispatcher->Link(m_texts);

    ConnectHandlers();
    RestoreSettings();

    m_about = new TfrmAbout(this);
    m_about->OpenWebSite = [this] { OpenUrl(WebSite()); };
    auto* aboutTexts = new controls::TTranslationTable(m_about, {QStringLiteral("english"), QStringLiteral("german")});
    AddAboutTexts(*aboutTexts);
    m_dispatcher->Link(aboutTexts);

    m_tmrStatusUpdate = new QTimer(this);
    m_tmrStatusUpdate->setInterval(100);
    connect(m_tmrStatusUpdate, &QTimer::timeout, this, [this] {
        m_tick = true;
        ShowConnectFailure();
    });
    m_tmrStatusUpdate->start();
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TformMain::ApplicationEvents1Idle);
}

TformMain::~TformMain()
{
    // The relay goes first: its workers hand their rows back while the list
    // still exists, and nothing runs any more while the settings are saved.
    try {
        m_mapping.Relay().SetActive(false);
    } catch (const std::exception&) {
        // Closing already reported a failure to end the workers.
    }
    SaveSettings();
}

QUrl TformMain::WebSite() const
{
    return QUrl(m_store->value(QStringLiteral("Links/WebSite"), DefaultWebSite).toString());
}

void TformMain::FillSpeeds()
{
    for (const engine::TSpeedPreset& preset : engine::SpeedPresets)
        m_ui->cmboSpeed->addItem(QString::fromUtf8(preset.Caption.data(), static_cast<qsizetype>(preset.Caption.size())),
                                 preset.BytesPerSecond);
    m_ui->cmboSpeed->setCurrentIndex(-1);
}

void TformMain::CreateTray()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("dxBarPopupMenu1"));
    m_trayMenu->addAction(m_ui->mnuActive);
    m_trayMenu->addAction(m_ui->dxBarButton2);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(m_ui->dxBarButton1);
    m_trayIcon = new QSystemTrayIcon(controls::ProgramIcon(), this);
    m_trayIcon->setObjectName(QStringLiteral("TrayIcon"));
    m_trayIcon->setToolTip(TrayHint);
    m_trayIcon->setContextMenu(m_trayMenu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            Restore();
    });
}

void TformMain::ConnectHandlers()
{
    connect(m_ui->btnActive, &QPushButton::clicked, this, &TformMain::btnActiveClick);
    connect(m_ui->mnuActive, &QAction::triggered, this, &TformMain::mnuActiveClick);
    connect(m_ui->cmboSpeed, &QComboBox::currentIndexChanged, this, &TformMain::cmboSpeedChange);
    connect(m_ui->cbSimulateOnLine, &QCheckBox::toggled, this, &TformMain::cbSimulateOnLineClick);
    connect(m_ui->cbFixHTTPHeaderHost, &QCheckBox::toggled, this, &TformMain::cbFixHTTPHeaderHostClick);
    connect(m_ui->edtMappedPort, &QSpinBox::valueChanged, this, &TformMain::edtMappedPortPropertiesChange);
    connect(m_ui->mnuStayOnTop, &QAction::triggered, this, &TformMain::mnuStayOnTopClick);
    connect(m_ui->btnEnglish, &QAction::triggered, this, &TformMain::ApplyLanguage);
    connect(m_ui->btnGerman, &QAction::triggered, this, &TformMain::ApplyLanguage);
    connect(m_ui->dxBarButton1, &QAction::triggered, this, &QWidget::close);
    connect(m_ui->dxBarButton2, &QAction::triggered, this, &TformMain::Restore);
    connect(m_ui->dxBarButton5, &QAction::triggered, this, &TformMain::Minimize);
    connect(m_ui->dxBarButton3, &QAction::triggered, this, &TformMain::OpenDefaultBrowser);
    connect(m_ui->dxBarButton4, &QAction::triggered, this, &TformMain::ShowAbout);
    connect(m_ui->mnuNeovane, &QAction::triggered, this, &TformMain::mnuNeovaneClick);
}

void TformMain::cmboSpeedChange()
{
    const int index = m_ui->cmboSpeed->currentIndex();
    m_settings.BytesPerSecond = index < 0 ? 0 : m_ui->cmboSpeed->itemData(index).toInt();
}

void TformMain::cbSimulateOnLineClick()
{
    m_settings.SimulateOnLine = m_ui->cbSimulateOnLine->isChecked();
}

void TformMain::cbFixHTTPHeaderHostClick()
{
    m_settings.FixHTTPHeaderHost = m_ui->cbFixHTTPHeaderHost->isChecked();
}

void TformMain::edtMappedPortPropertiesChange()
{
    const int port = m_ui->edtMappedPort->value();
    m_ui->cbFixHTTPHeaderHost->setChecked(port == 80 || port == 3128 || port == 8080);
}

void TformMain::mnuActiveClick()
{
    m_ui->btnActive->setChecked(m_ui->mnuActive->isChecked());
    btnActiveClick();
}

void TformMain::btnActiveClick()
{
    const QString host = m_ui->edtMappedHost->text();
    if (engine::TPortMapping::HasProtocol(host.toStdString())) {
        ShowError(QStringLiteral("Fehler"), m_texts->LookupText(QStringLiteral("IDS_NoHTTP")));
        SetRelayState(m_mapping.Relay().Active());
        return;
    }
    cmboSpeedChange();
    cbSimulateOnLineClick();
    cbFixHTTPHeaderHostClick();

    engine::TActivationRequest request;
    request.WantActive = m_ui->btnActive->isChecked();
    request.Settings = m_settings;
    request.ListenPort = m_ui->edtListenPort->value();
    request.MappedHost = host.toStdString();
    request.MappedPort = m_ui->edtMappedPort->value();

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const engine::TActivationResult result = m_mapping.Activate(request);
    QGuiApplication::restoreOverrideCursor();
    SetRelayState(result.Active);
    if (!result.Error.empty())
        ShowError(QCoreApplication::applicationName(), QString::fromStdString(result.Error));
}

void TformMain::SetRelayState(bool active)
{
    m_ui->mnuActive->setChecked(active);
    m_ui->btnActive->setChecked(active);
    for (QWidget* control : {static_cast<QWidget*>(m_ui->cmboSpeed), static_cast<QWidget*>(m_ui->edtListenPort),
                             static_cast<QWidget*>(m_ui->edtMappedHost), static_cast<QWidget*>(m_ui->edtMappedPort),
                             static_cast<QWidget*>(m_ui->cbSimulateOnLine),
                             static_cast<QWidget*>(m_ui->cbFixHTTPHeaderHost)})
        control->setEnabled(!active);
}

void TformMain::FormShow()
{
    // Applying "Stay on top" may make the window system show it again.
    if (m_inFormShow)
        return;
    m_inFormShow = true;
    ApplyLanguage();
    UpdateTitle();
    mnuStayOnTopClick();
    btnActiveClick();
    m_inFormShow = false;
}

void TformMain::UpdateTitle()
{
    setWindowTitle(QCoreApplication::applicationName());
}

void TformMain::mnuStayOnTopClick()
{
    const bool onTop = m_ui->mnuStayOnTop->isChecked();
    // Set on the native window, which the window system updates in place;
    // changing the widget's flags would recreate (and so move) the window.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, onTop);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

void TformMain::ApplyLanguage()
{
    if (m_ui->btnGerman->isChecked()) {
        m_dispatcher->SetLanguage(QStringLiteral("german"));
        return;
    }
    if (!m_ui->btnEnglish->isChecked())
        m_ui->btnEnglish->setChecked(true);
    m_dispatcher->SetLanguage(QStringLiteral("english"));
}

void TformMain::LanguageChanged()
{
    UpdateTitle();
    ShowConnectFailure(true);
    const char* const headers[] = {"IDS_IP", "IDS_SpeedRecv", "IDS_SpeedSend", "IDS_Recv", "IDS_Sent"};
    for (int column = 0; column < 5; ++column)
        m_ui->tvClients->SetColumnCaption(column, m_texts->LookupText(QString::fromLatin1(headers[column])));
    // The designed width, or more where a header text needs it (the German
    // ones, in fonts a little wider than the one the width was chosen for).
    QHeaderView* header = m_ui->tvClients->header();
    for (int column = 1; column < 5; ++column)
        header->resizeSection(column, std::max(100, header->sectionSizeHint(column)));
}

void TformMain::ShowConnectFailure(bool always)
{
    std::optional<engine::TConnectFailure> failure = m_mapping.ConnectFailures().Last();
    if (!always && failure == m_shownFailure)
        return;
    m_shownFailure = std::move(failure);
    // Tips rather than a label or a message in the status bar, so that the
    // designed layout stays; the tray's tip is what a hidden window shows.
    if (!m_shownFailure) {
        m_trayIcon->setToolTip(TrayHint);
        m_ui->StatusBar->setToolTip(QString());
        return;
    }
    const QString note = m_texts->LookupText(QStringLiteral("IDS_ConnectFailed"))
                             .arg(QString::fromStdString(m_shownFailure->Host))
                             .arg(m_shownFailure->Port)
                             .arg(QString::fromStdString(m_shownFailure->Reason));
    m_trayIcon->setToolTip(TrayHint + QLatin1Char('\n') + note);
    m_ui->StatusBar->setToolTip(note);
}

void TformMain::Minimize()
{
    showMinimized();
}

void TformMain::Restore()
{
    showNormal();
    activateWindow();
    m_trayIcon->hide();
}

void TformMain::OpenDefaultBrowser()
{
    OpenUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_ui->edtListenPort->value())));
}

void TformMain::ShowAbout()
{
    m_about->exec();
}

void TformMain::mnuNeovaneClick()
{
    try {
        // One session per use of the command, freed however the wizard ends.
        update::TNeovane session;
        session.SetApplicationDir(QCoreApplication::applicationDirPath().toStdString());
        session.SetProductTitle(windowTitle().toStdString());
        session.SetServerUrl(m_store->value(UpdateServerKey, DefaultUpdateServer).toString().toStdString());
        session.SetUpdateUser("NV_tardigo");
        session.SetProductId(30);
        session.SetFileToStart(QCoreApplication::applicationFilePath().toStdString());
        session.SetLanguage(m_dispatcher->Language().toStdString());
        wizard::TfrmNeovane wizard(this);
        session.Execute(wizard, [&wizard] { wizard.exec(); });
        // Closed without Finish after a successful download: no installer will
        // take the job over, so the files prepared for it go.
        if (wizard.result() != QDialog::Accepted && wizard.FinishState() == update::TFinishState::fsSuccess)
            DiscardHandOff(QCoreApplication::applicationDirPath().toStdString());
    } catch (const std::exception& failure) {
        ShowError(QCoreApplication::applicationName(), QString::fromStdString(failure.what()));
    }
}

int TformMain::RunUntilClosed()
{
    TEndingSignals endings;
    connect(&endings, &TEndingSignals::Received, this, &QWidget::close);
    // Not left to the last window closing: a window hidden in the tray was no
    // longer "open" when it closes, and a box may still be.
    connect(this, &TformMain::Closed, this, [] { QCoreApplication::exit(0); });
    // The first show activates the relay, which serves the event queue: a
    // signal taken there would close the window before the event loop runs,
    // and the relay would start after it and the end be lost.
    endings.Hold(true);
    show();
    endings.Hold(false);
    return QApplication::exec();
}

void TformMain::ApplicationEvents1Idle()
{
    const bool periodic = m_tick;
    m_tick = false;
    m_statistics->IdlePass(isVisible() && !isMinimized(), periodic);
}

void TformMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void TformMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (isMinimized() && QSystemTrayIcon::isSystemTrayAvailable()) {
        // Hidden to the tray; without a tray the window stays minimised
        // normally, or nothing could ever bring it back.
        QTimer::singleShot(0, this, &QWidget::hide);
        m_trayIcon->show();
    } else if ((change->oldState() & Qt::WindowMinimized) && !isMinimized() && isVisible()) {
        FormShow();
    }
}

void TformMain::closeEvent(QCloseEvent* event)
{
    CloseModalBoxes();
    try {
        m_mapping.Relay().SetActive(false);
    } catch (const std::exception& e) {
        ShowError(QCoreApplication::applicationName(), QString::fromUtf8(e.what()));
    }
    m_trayIcon->hide();
    event->accept();
    Q_EMIT Closed();
}

bool TformMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->Label5 && event->type() == QEvent::MouseButtonRelease)
        OpenUrl(WebSite());
    return QMainWindow::eventFilter(watched, event);
}

void TformMain::RestoreSettings()
{
    QSettings& s = *m_store;
    s.beginGroup(SettingsGroup);
    const auto value = [&](const char* control, const char* property) {
        return s.value(QString::fromLatin1(control) + u'/' + QString::fromLatin1(property));
    };
    const auto restoreChecked = [&](auto* item, const char* control, const char* property, bool withHandler) {
        const QVariant stored = value(control, property);
        if (!stored.isValid())
            return;
        const QSignalBlocker blocker(withHandler ? nullptr : item);
        item->setChecked(stored.toBool());
    };
    restoreChecked(m_ui->btnActive, "btnActive", "Down", false);
    restoreChecked(m_ui->btnEnglish, "btnEnglish", "Down", false);
    restoreChecked(m_ui->btnGerman, "btnGerman", "Down", false);
    restoreChecked(m_ui->cbFixHTTPHeaderHost, "cbFixHTTPHeaderHost", "Checked", true);
    restoreChecked(m_ui->cbSimulateOnLine, "cbSimulateOnLine", "Checked", true);
    if (const QVariant index = value("cmboSpeed", "ItemIndex"); index.isValid()) {
        const QSignalBlocker blocker(m_ui->cmboSpeed);
        const int i = index.toInt();
        m_ui->cmboSpeed->setCurrentIndex(i >= -1 && i < m_ui->cmboSpeed->count() ? i : -1);
    }
    for (auto [edit, name] : {std::pair{m_ui->edtListenPort, "edtListenPort"}, {m_ui->edtMappedPort, "edtMappedPort"}}) {
        if (const QVariant stored = value(name, "Value"); stored.isValid()) {
            const QSignalBlocker blocker(edit);
            edit->setValue(stored.toInt());
        }
    }
    if (const QVariant host = value("edtMappedHost", "Text"); host.isValid())
        m_ui->edtMappedHost->setText(host.toString());
    const QVariant left = value("formMain", "Left");
    const QVariant top = value("formMain", "Top");
    const QVariant width = value("formMain", "Width");
    const QVariant height = value("formMain", "Height");
    if (left.isValid() && top.isValid() && width.isValid() && height.isValid()) {
        setGeometry(left.toInt(), top.toInt(), width.toInt(), height.toInt());
    } else {
        // The designed place: uic gives a main window its size but not its position.
        resize(519, 396);
        move(457, 234);
    }
    restoreChecked(m_ui->mnuStayOnTop, "mnuStayOnTop", "Down", false);
    s.endGroup();
}

void TformMain::SaveSettings()
{
    QSettings& s = *m_store;
    s.remove(SettingsGroup);
    s.beginGroup(SettingsGroup);
    const auto put = [&](const char* control, const char* property, const QVariant& v) {
        s.setValue(QString::fromLatin1(control) + u'/' + QString::fromLatin1(property), v);
    };
    put("btnActive", "Down", m_ui->btnActive->isChecked());
    put("btnEnglish", "Down", m_ui->btnEnglish->isChecked());
    put("btnGerman", "Down", m_ui->btnGerman->isChecked());
    put("cbFixHTTPHeaderHost", "Checked", m_ui->cbFixHTTPHeaderHost->isChecked());
    put("cbSimulateOnLine", "Checked", m_ui->cbSimulateOnLine->isChecked());
    put("cmboSpeed", "ItemIndex", m_ui->cmboSpeed->currentIndex());
    put("edtListenPort", "Value", m_ui->edtListenPort->value());
    put("edtMappedHost", "Text", m_ui->edtMappedHost->text());
    put("edtMappedPort", "Value", m_ui->edtMappedPort->value());
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    put("formMain", "Height", g.height());
    put("formMain", "Left", g.x());
    put("formMain", "Top", g.y());
    put("formMain", "Width", g.width());
    put("mnuStayOnTop", "Down", m_ui->mnuStayOnTop->isChecked());
    s.endGroup();
    s.sync();
}

} // namespace ui
