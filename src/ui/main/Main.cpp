#include "ui/main/Main.h"

#include "controls/Anchors.h"
#include "controls/DesignFonts.h"
#include "controls/LanguageDispatcher.h"
#include "controls/ProgramIcon.h"
#include "controls/TranslationTable.h"
#include "controls/WarningNote.h"
#include "controls/WindowPlacement.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "engine/control/ControlApi.h"
#include "engine/control/ControlServer.h"
#include "engine/http/HostRewrite.h"
#include "engine/line/LineProfiles.h"
#include "engine/line/SpeedPresets.h"
#include "engine/net/Socket.h"
#include "ui/main/About.h"
#include "ui/main/ClientStatistics.h"
#include "ui/main/EndingSignals.h"
#include "ui/main/HostRules.h"
#include "ui/main/MainTexts.h"
#include "ui/main/ProxyMode.h"
#include "ui/main/RemoteControl.h"
#include "ui/main/RequestsView.h"
#include "ui/main/ThroughputGraph.h"
#include "ui/main/frmLineConditions.h"
#include "ui/update/frmNeovane.h"
#include "ui_Main.h"
#include "update/IndySpeed.h"
#include "update/Neovane.h"

#include <QAbstractEventDispatcher>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <tuple>

namespace ui {
namespace {

const QString SettingsGroup = QStringLiteral("Settings");
const QString DefaultWebSite = QStringLiteral("https://www.quillora.example/");
const QString TrayHint = QStringLiteral("Tardigo");
// The speed list's text while another line than its own is in force.
const char* const InForceProperty = "inForceText";
constexpr int DesignWidth = 519;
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

} // namespace

TformMain::TformMain(std::unique_ptr<QSettings> store, QWidget* parent)
    : QMainWindow(parent), Ui_(std::make_unique<::Ui::TformMain>()), Store_(std::move(store))
{
    if (!Store_)
        Store_ = std::make_unique<QSettings>(QStringLiteral("Quillora"), QStringLiteral("Tardigo"));
    ShowError = [this](const QString& title, const QString& text) { ShowErrorBox(this, title, text); };
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    ShowNote = [this](const QString& title, const QString& text) { QMessageBox::information(this, title, text); };
    ShowWarning = [this](const QString& title, const QString& text) { QMessageBox::warning(this, title, text); };

    controls::RegisterFontTwins();
    Ui_->setupUi(this);
    setWindowIcon(controls::ProgramIcon());
    Ui_->Label5->setText(QString::fromUtf8(CopyrightNotice));
    Ui_->Label5->installEventFilter(this);
    Ui_->lblLineConditions->installEventFilter(this);
    Ui_->cmboSpeed->installEventFilter(this);
    Ui_->dxBarButton1->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    Ui_->dxBarButton4->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    Ui_->dxBarButton5->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
    Ui_->mnuNeovane->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    auto* languages = new QActionGroup(this);
    languages->addAction(Ui_->btnEnglish);
    languages->addAction(Ui_->btnGerman);

    auto* anchors = new controls::TAnchors(Ui_->BorderPanel1, QSize(519, 185));
    anchors->Anchor(Ui_->cmboSpeed, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(Ui_->edtMappedHost, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(Ui_->Label3, Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(Ui_->edtMappedPort, Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(Ui_->btnActive, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    anchors->Anchor(Ui_->lblLineConditions, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    // Down, the Active button must look pressed at a glance: the style's own
    // checked look differs from the raised one by a shade only.
    Ui_->btnActive->setStyleSheet(QStringLiteral(
        "QPushButton:checked { background-color: #A8A8F0; border: 2px inset #6666FF; border-radius: 2px; }"));
    Ui_->tvClients->header()->setSectionsClickable(true);
    for (int column = 1; column < 5; ++column)
        Ui_->tvClients->setColumnWidth(column, 100);
    Ui_->tvClients->setSelectionBehavior(QAbstractItemView::SelectRows);
    Ui_->tvClients->setRootIsDecorated(false);

    FillSpeeds();
    OfflineItem_ = new QAction(QStringLiteral("&Offline"), this);
    OfflineItem_->setObjectName(QStringLiteral("mnuOffline"));
    OfflineItem_->setCheckable(true);
    // One key, for pulling the cable in the middle of a transfer.
    OfflineItem_->setShortcut(QKeySequence(Qt::Key_F9));
    addAction(OfflineItem_);
    Ui_->mnuLineConditions->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // F10 opens the menu bar, as Alt pressed alone does; the arrows go on from there.
    auto* menuKey = new QAction(this);
    menuKey->setObjectName(QStringLiteral("mnuMenuBarKey"));
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    addAction(menuKey);
    MenuKey_ = menuKey;
    // Alt pressed and let go alone does the same where the menu bar does not
    // take it itself (the style's choice): every key of the window passes here.
    qApp->installEventFilter(this);
    connect(menuKey, &QAction::triggered, this, [this] {
        for (QAction* menu : menuBar()->actions())
            if (menu->isVisible() && menu->isEnabled()) {
                menuBar()->setActiveAction(menu);
                return;
            }
    });
    // Enter toggles the Active button as Space does: it is the window's one
    // action, and no default button takes Enter in a main window.
    Ui_->btnActive->installEventFilter(this);
    {
        QMenu& settingsMenu = *Ui_->dxBarSubItem3;
        const QList<QAction*> items = settingsMenu.actions();
        const qsizetype after = items.indexOf(Ui_->mnuLineConditions);
        settingsMenu.insertAction(after + 1 < items.size() ? items[after + 1] : nullptr, OfflineItem_);
    }
    ProxyMode_ = new TProxyMode(*Ui_->dxBarSubItem3, *this);
    connect(ProxyMode_, &TProxyMode::Toggled, this, [this] { EnableFields(Mapping_.Relay().Active()); });
    Statistics_ = new TClientStatistics(Mapping_, *Ui_->tvClients, *Ui_->StatusBar);
    ConnectWarning_ = new controls::TWarningNote(Statistics_->LastPanel());
    ConnectWarning_->setObjectName(QStringLiteral("StatusBarWarning"));
    connect(ConnectWarning_, &controls::TWarningNote::Clicked, this,
            [this] { ShowWarning(QCoreApplication::applicationName(), ConnectFailureNote()); });
    CreateTray();
    // The bar manager's typeface from the start, so that switching the language
    // does not change it and the menu bar and its drop-downs share it.
    controls::UseDesignFont(*Ui_->StatusBar, QStringLiteral("Tahoma"));
    controls::UseDesignFont(*Ui_->dxBarManager1Bar1, QStringLiteral("Tahoma"));
    for (QMenu* menu : Ui_->dxBarManager1Bar1->findChildren<QMenu*>())
        controls::UseDesignFont(*menu, QStringLiteral("Tahoma"));
    controls::UseDesignFont(*TrayMenu_, QStringLiteral("Tahoma"));

    Texts_ = new controls::TTranslationTable(this, {QStringLiteral("english"), QStringLiteral("german")});
    AddMainWindowTexts(*Texts_);
    AddProxyModeTexts(*Texts_);
    AddRemoteControlTexts(*Texts_);
    AddHostRulesTexts(*Texts_);
    HostRules_ = new THostRules(*Ui_->dxBarSubItem3, *this, *Texts_, Mapping_.HostRules(), Mapping_.NameMap(),
                                *ProxyMode_, *Statistics_);
    AddThroughputGraphTexts(*Texts_);
    ThroughputGraph_ =
        new TThroughputGraph(*Ui_->dxBarSubItem3, Ui_->mnuStayOnTop, *Ui_->panel1Layout, 1, *this, *Texts_);
    AddRequestsViewTexts(*Texts_);
    RequestsView_ = new TRequestsView(*Ui_->dxBarSubItem3, &ThroughputGraph_->Item(), *Ui_->dxBarSubItem1, *this,
                                      *Texts_, Mapping_);
    RequestsView_->ShowError = [this](const QString& text) { ShowError(QCoreApplication::applicationName(), text); };
    RemoteControl_ = new TRemoteControl(*Ui_->dxBarSubItem3, *this, *Texts_);
    RemoteControl_->ShowError = [this](const QString& text) { ShowError(QCoreApplication::applicationName(), text); };
    ControlApi_ = std::make_unique<engine::TControlApi>(Mapping_);
    ControlServer_ = std::make_unique<engine::TControlServer>(*ControlApi_);
    RemoteControl_->StartServer = [this](int port) {
        ControlServer_->Stop();
        return ControlServer_->Start(port);
    };
    RemoteControl_->StopServer = [this] { ControlServer_->Stop(); };
    connect(Texts_, &controls::TTranslationTable::LanguageChanged, this, &TformMain::LanguageChanged);
    Dispatcher_ = new controls::TLanguageDispatcher({QStringLiteral("english"), QStringLiteral("german")}, this);
    Dispatcher_->Link(Texts_);

    ConnectHandlers();
    KeepPartsUsable();
    RestoreSettings();

    About_ = new TfrmAbout(this);
    About_->OpenWebSite = [this] { OpenUrl(WebSite()); };
    auto* aboutTexts = new controls::TTranslationTable(About_, {QStringLiteral("english"), QStringLiteral("german")});
    AddAboutTexts(*aboutTexts);
    Dispatcher_->Link(aboutTexts);
    LineConditions_ = new TfrmLineConditions(this);
    Dispatcher_->Link(&LineConditions_->Texts());

    TmrStatusUpdate_ = new QTimer(this);
    TmrStatusUpdate_->setInterval(100);
    connect(TmrStatusUpdate_, &QTimer::timeout, this, [this] {
        Tick_ = true;
        ShowConnectFailure();
        FollowLiveLine();
        ThroughputGraph_->Sample(Mapping_);
    });
    TmrStatusUpdate_->start();
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TformMain::ApplicationEvents1Idle);
}

TformMain::~TformMain()
{
    // The relay goes first: its workers hand their rows back while the list
    // still exists, and nothing runs any more while the settings are saved.
    // Before it, the control API, which changes its line.
    RemoteControl_->Shutdown();
    try {
        Mapping_.Relay().SetActive(false);
    } catch (const std::exception&) {
        // Closing already reported a failure to end the workers.
    }
    SaveSettings();
}

QUrl TformMain::WebSite() const
{
    return QUrl(Store_->value(QStringLiteral("Links/WebSite"), DefaultWebSite).toString());
}

void TformMain::KeepPartsUsable()
{
    // The designed minimum lets the status bar lose a panel and the list its
    // last row: the smallest window keeps every panel whole and two rows.
    QHeaderView& header = *Ui_->tvClients->header();
    const int row = Ui_->tvClients->fontMetrics().height() + 4;
    const int frame = 2 * Ui_->tvClients->frameWidth();
    Ui_->tvClients->setMinimumHeight(header.sizeHint().height() + 2 * row + frame +
                                     Ui_->tvClients->horizontalScrollBar()->sizeHint().height());
    // Room for the last panel's widest figure beside the others, measured on
    // the bar laid out at the designed width.
    const QLabel& last = Statistics_->LastPanel();
    const int lastWidest = last.fontMetrics().horizontalAdvance(QStringLiteral("Avg: 1023.99 KB/s")) +
                           last.contentsMargins().left() + last.contentsMargins().right();
    QStatusBar& bar = *Ui_->StatusBar;
    bar.resize(DesignWidth, bar.sizeHint().height());
    if (QLayout* layout = bar.layout())
        layout->activate();
    int grip = 0; // shown with the window only, and then beside the panels
    if (const auto* sizeGrip = bar.findChild<QSizeGrip*>(); sizeGrip != nullptr && sizeGrip->isHidden())
        grip = sizeGrip->sizeHint().width() + std::max(0, bar.layout() != nullptr ? bar.layout()->spacing() : 0);
    const int width = std::max(minimumWidth(), DesignWidth + lastWidest + grip - last.width());
    const int height = menuBar()->sizeHint().height() + Ui_->BorderPanel1->minimumHeight() +
                       Ui_->tvClients->minimumHeight() + Ui_->BorderPanel2->minimumHeight() + bar.sizeHint().height();
    setMinimumSize(width, std::max(minimumHeight(), height));
}

void TformMain::FillSpeeds()
{
    for (const engine::TSpeedPreset& preset : engine::SpeedPresets)
        Ui_->cmboSpeed->addItem(QString::fromUtf8(preset.Caption.data(), static_cast<qsizetype>(preset.Caption.size())),
                                preset.BytesPerSecond);
    Ui_->cmboSpeed->setCurrentIndex(-1);
}

void TformMain::CreateTray()
{
    TrayMenu_ = new QMenu(this);
    TrayMenu_->setObjectName(QStringLiteral("dxBarPopupMenu1"));
    TrayMenu_->addAction(Ui_->mnuActive);
    TrayMenu_->addAction(OfflineItem_);
    TrayMenu_->addAction(Ui_->dxBarButton2);
    TrayMenu_->addSeparator();
    TrayMenu_->addAction(Ui_->dxBarButton1);
    TrayIcon_ = new QSystemTrayIcon(controls::ProgramIcon(), this);
    TrayIcon_->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon_->setToolTip(TrayHint);
    TrayIcon_->setContextMenu(TrayMenu_);
    connect(TrayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            Restore();
    });
}

void TformMain::ConnectHandlers()
{
    connect(Ui_->btnActive, &QPushButton::clicked, this, &TformMain::btnActiveClick);
    connect(Ui_->mnuActive, &QAction::triggered, this, &TformMain::mnuActiveClick);
    connect(Ui_->cmboSpeed, &QComboBox::currentIndexChanged, this, &TformMain::cmboSpeedChange);
    connect(Ui_->cmboSpeed, &QComboBox::currentIndexChanged, this, &TformMain::ShowLineChoice);
    connect(Ui_->cbSimulateOnLine, &QCheckBox::toggled, this, &TformMain::cbSimulateOnLineClick);
    connect(Ui_->cbFixHTTPHeaderHost, &QCheckBox::toggled, this, &TformMain::cbFixHTTPHeaderHostClick);
    connect(Ui_->edtMappedPort, &QSpinBox::valueChanged, this, &TformMain::edtMappedPortPropertiesChange);
    connect(Ui_->mnuStayOnTop, &QAction::triggered, this, &TformMain::mnuStayOnTopClick);
    connect(Ui_->mnuLineConditions, &QAction::triggered, this, &TformMain::mnuLineConditionsClick);
    connect(OfflineItem_, &QAction::triggered, this, &TformMain::mnuOfflineClick);
    connect(Ui_->btnEnglish, &QAction::triggered, this, &TformMain::ApplyLanguage);
    connect(Ui_->btnGerman, &QAction::triggered, this, &TformMain::ApplyLanguage);
    connect(Ui_->dxBarButton1, &QAction::triggered, this, &QWidget::close);
    connect(Ui_->dxBarButton2, &QAction::triggered, this, &TformMain::Restore);
    connect(Ui_->dxBarButton5, &QAction::triggered, this, &TformMain::Minimize);
    connect(Ui_->dxBarButton3, &QAction::triggered, this, &TformMain::OpenDefaultBrowser);
    connect(Ui_->dxBarButton4, &QAction::triggered, this, &TformMain::ShowAbout);
    connect(Ui_->mnuNeovane, &QAction::triggered, this, &TformMain::mnuNeovaneClick);
}

void TformMain::cmboSpeedChange()
{
    const int index = Ui_->cmboSpeed->currentIndex();
    Settings_.BytesPerSecond = index < 0 ? 0 : Ui_->cmboSpeed->itemData(index).toInt();
}

void TformMain::cbSimulateOnLineClick()
{
    Settings_.SimulateOnLine = Ui_->cbSimulateOnLine->isChecked();
}

void TformMain::cbFixHTTPHeaderHostClick()
{
    Settings_.FixHTTPHeaderHost = Ui_->cbFixHTTPHeaderHost->isChecked();
}

void TformMain::edtMappedPortPropertiesChange()
{
    Ui_->cbFixHTTPHeaderHost->setChecked(engine::RewritesHostByDefault(Ui_->edtMappedPort->value()));
}

void TformMain::mnuActiveClick()
{
    Ui_->btnActive->setChecked(Ui_->mnuActive->isChecked());
    btnActiveClick();
}

void TformMain::btnActiveClick()
{
    const QString host = Ui_->edtMappedHost->text();
    const bool proxy = ProxyMode_->Enabled();
    if (!proxy && engine::TPortMapping::HasProtocol(host.toStdString())) {
        ShowError(QStringLiteral("Fehler"), Texts_->LookupText(QStringLiteral("IDS_NoHTTP")));
        SetRelayState(Mapping_.Relay().Active());
        return;
    }
    FollowLiveLine();
    cmboSpeedChange();
    cbSimulateOnLineClick();
    cbFixHTTPHeaderHostClick();
    LineChoice_.ApplyTo(Settings_);

    engine::TActivationRequest request;
    request.WantActive = Ui_->btnActive->isChecked();
    request.Settings = Settings_;
    if (request.WantActive && Mapping_.Relay().Active()) {
        // The fields are locked while the relay runs: where the line in force
        // differs from them, it was changed since, from outside the window, and stays.
        const engine::TEngineSettings live = Mapping_.Settings();
        request.Settings.BytesPerSecond = live.BytesPerSecond;
        request.Settings.SimulateOnLine = live.SimulateOnLine;
        request.Settings.FixHTTPHeaderHost = live.FixHTTPHeaderHost;
    }
    request.ListenPort = Ui_->edtListenPort->value();
    request.MappedHost = host.toStdString();
    request.MappedPort = Ui_->edtMappedPort->value();
    request.Proxy = proxy;
    request.AllowRemote = ProxyMode_->AllowRemote();
    request.AllowPrivateTargets = ProxyMode_->AllowPrivateTargets();

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // An ending signal served just now closed the window and stopped the relay: it stays stopped.
    if (Closed_) {
        QGuiApplication::restoreOverrideCursor();
        return;
    }
    const engine::TActivationResult result = Mapping_.Activate(request);
    QGuiApplication::restoreOverrideCursor();
    SetRelayState(result.Active);
    if (!result.Error.empty()) {
        QString error = QString::fromStdString(result.Error);
        // The product's words, and beneath them which port it was.
        if (error == QString::fromStdString(engine::SocketErrorText(EADDRINUSE)))
            error += u'\n' + Texts_->LookupText(QStringLiteral("IDS_PortInUse")).arg(request.ListenPort);
        ShowError(QCoreApplication::applicationName(), error);
    }
}

void TformMain::SetRelayState(bool active)
{
    Ui_->mnuActive->setChecked(active);
    Ui_->btnActive->setChecked(active);
    EnableFields(active);
    ShowLineChoice();
}

void TformMain::EnableFields(bool active)
{
    for (QWidget* control :
         {static_cast<QWidget*>(Ui_->cmboSpeed), static_cast<QWidget*>(Ui_->edtListenPort),
          static_cast<QWidget*>(Ui_->edtMappedHost), static_cast<QWidget*>(Ui_->edtMappedPort),
          static_cast<QWidget*>(Ui_->cbSimulateOnLine), static_cast<QWidget*>(Ui_->cbFixHTTPHeaderHost)})
        control->setEnabled(!active);
    // A profile's download rate stands in for the speed list.
    Ui_->cmboSpeed->setEnabled(!active && LineChoice_.Profile.isEmpty());
    // A proxy's clients name their hosts, and their requests keep their own Host.
    if (ProxyMode_->Enabled()) {
        for (QWidget* control : {static_cast<QWidget*>(Ui_->edtMappedHost), static_cast<QWidget*>(Ui_->edtMappedPort),
                                 static_cast<QWidget*>(Ui_->cbFixHTTPHeaderHost)})
            control->setEnabled(false);
    }
    ProxyMode_->SetLocked(active);
}

void TformMain::FormShow()
{
    // Applying "Stay on top" may make the window system show it again.
    if (InFormShow_)
        return;
    InFormShow_ = true;
    ApplyLanguage();
    UpdateTitle();
    mnuStayOnTopClick();
    btnActiveClick();
    // Closed while the activation served the queue: nothing more may start or ask.
    if (!Closed_)
        RemoteControl_->Launch();
    InFormShow_ = false;
}

void TformMain::UpdateTitle()
{
    // The application's title while nothing is in force; while the relay
    // runs, where it listens, where it relays to and the line.
    const QString title = QCoreApplication::applicationName();
    QString shown = title;
    if (Mapping_.Relay().Active()) {
        const QString target =
            ProxyMode_->Enabled()
                ? Texts_->LookupText(QStringLiteral("IDS_TitleProxy"))
                : QStringLiteral("%1:%2").arg(Ui_->edtMappedHost->text()).arg(Ui_->edtMappedPort->value());
        shown = Texts_->LookupText(QStringLiteral("IDS_TitleActive"))
                    .arg(title)
                    .arg(Mapping_.Relay().BoundPort())
                    .arg(target, Glance_.Brief());
    } else if (!Glance_.State.isEmpty()) {
        shown = Texts_->LookupText(QStringLiteral("IDS_TitleOffline")).arg(title, Glance_.State);
    }
    if (windowTitle() != shown)
        setWindowTitle(shown);
    ShowTrayTip();
}

void TformMain::mnuStayOnTopClick()
{
    const bool onTop = Ui_->mnuStayOnTop->isChecked();
    // Set on the native window, which the window system updates in place;
    // changing the widget's flags would recreate (and so move) the window.
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowStaysOnTopHint, onTop);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

void TformMain::mnuLineConditionsClick()
{
    FollowLiveLine();
    LineConditions_->SetChoice(LineChoice_);
    LineConditions_->SetLive(Mapping_.Relay().Active());
    if (LineConditions_->exec() != QDialog::Accepted)
        return;
    // Offline stays as the toggle has it now unless the dialog changed it: it
    // may have been switched from outside while the dialog was open.
    FollowLiveLine();
    const QString previousProfile = LineChoice_.Profile;
    const engine::TLineConditions before = LineChoice_.Conditions;
    LineChoice_ = LineConditions_->Choice();
    if (!LineConditions_->OfflineChanged()) {
        LineChoice_.Conditions.Offline = before.Offline;
        LineChoice_.Conditions.OfflineRefuses = before.OfflineRefuses;
    }
    if (Mapping_.Relay().Active()) {
        // The running relay keeps its speed, single line and Host rewrite;
        // only another profile brings its own download rate.
        engine::TEngineSettings settings = Mapping_.Settings();
        const std::int32_t rate = settings.BytesPerSecond;
        LineChoice_.ApplyTo(settings);
        if (LineChoice_.Profile == previousProfile)
            settings.BytesPerSecond = rate;
        Mapping_.SetSettings(settings);
    }
    SetRelayState(Mapping_.Relay().Active());
}

void TformMain::mnuOfflineClick()
{
    const bool offline = OfflineItem_->isChecked();
    LineChoice_.Conditions.Offline = offline;
    // Only Offline changes, in one step with the rest as it is then: a script's
    // change at the same moment stays.
    // The window's Offline holds the bytes, whatever a script had chosen before.
    Mapping_.LiveLine().Update([offline](engine::TLineFigures& figures) {
        figures.Conditions.Offline = offline;
        figures.Conditions.OfflineRefuses = false;
    });
    ShowLineChoice();
}

void TformMain::FollowLiveLine()
{
    // The version first: a change between the two looks moves it again, and
    // the next tick reads the figures once more.
    const std::uint64_t version = Mapping_.LiveLine().Version();
    if (version == SeenLineVersion_)
        return;
    SeenLineVersion_ = version;
    LineChoice_.Conditions = Mapping_.LiveLine().Figures().Conditions;
    ShowLineChoice();
}

std::int32_t TformMain::ChosenRate() const
{
    if (const auto profile = engine::FindLineProfile(LineChoice_.Profile.toStdString()))
        return profile->DownBytesPerSecond;
    const int index = Ui_->cmboSpeed->currentIndex();
    return index < 0 ? 0 : Ui_->cmboSpeed->itemData(index).toInt();
}

QLocale TformMain::TextLocale() const
{
    return QLocale(Texts_->Text(controls::TTextSection::Locales, QStringLiteral("Locale")));
}

engine::TLineFigures TformMain::LineInForce()
{
    if (Mapping_.Relay().Active())
        return Mapping_.LiveLine().Figures();
    // What the next activation would apply.
    engine::TLineFigures line;
    line.BytesPerSecond = ChosenRate();
    line.Conditions = LineChoice_.Conditions;
    return line;
}

void TformMain::ShowLineChoice()
{
    const engine::TLineFigures line = LineInForce();
    TLineChoice shown = LineChoice_;
    // The speed list stays as the user left it; a download rate set from
    // outside while the relay runs shows here instead.
    if (Mapping_.Relay().Active() && line.BytesPerSecond != ChosenRate())
        shown.DownBytesPerSecond = line.BytesPerSecond;
    // The speed list names the line only while its own rate is the line's.
    const int index = Ui_->cmboSpeed->currentIndex();
    const std::int32_t listed = index < 0 ? 0 : Ui_->cmboSpeed->itemData(index).toInt();
    const bool listIsTheLine = LineChoice_.Profile.isEmpty() && line.BytesPerSecond == listed;
    const QLocale numbers = TextLocale();
    Glance_ =
        LineGlance(line, listIsTheLine && index >= 0 ? Ui_->cmboSpeed->currentText() : QString(), *Texts_, numbers);
    FitLineGlance();
    Ui_->lblLineConditions->setToolTip(LineChoiceText(shown, *Texts_, numbers));
    Ui_->lblLineConditions->setVisible(true);
    // Where another rate is in force (a profile's, or one set from outside),
    // the list shows that line's name instead of a preset of another speed.
    QString inForce;
    if (!listIsTheLine) {
        const TLineGlance speed =
            LineGlance(engine::TLineFigures{line.BytesPerSecond, false, line.Conditions}, {}, *Texts_, numbers);
        inForce = speed.Name.isEmpty() ? RateText(line.BytesPerSecond, numbers) : speed.Name;
    }
    if (Ui_->cmboSpeed->property(InForceProperty).toString() != inForce) {
        Ui_->cmboSpeed->setProperty(InForceProperty, inForce);
        Ui_->cmboSpeed->update();
    }
    OfflineItem_->setChecked(line.Conditions.Offline);
    UpdateTitle();
}

void TformMain::FitLineGlance()
{
    // Right-aligned, an overlong text would lose its start, which is the state.
    QLabel& label = *Ui_->lblLineConditions;
    label.setText(FitGlance(Glance_, label.fontMetrics(), label.contentsRect().width()));
}

void TformMain::ShowTrayTip()
{
    // The tray's tip is what a hidden window shows: its title first.
    QStringList lines{windowTitle()};
    if (ShownFailure_)
        lines << ConnectFailureNote();
    if (LineChoice_.Conditions.Offline)
        lines << Texts_->LookupText(QStringLiteral("IDS_LineOffline"));
    TrayIcon_->setToolTip(lines.join(QLatin1Char('\n')));
}

void TformMain::ApplyLanguage()
{
    if (Ui_->btnGerman->isChecked()) {
        Dispatcher_->SetLanguage(QStringLiteral("german"));
        return;
    }
    if (!Ui_->btnEnglish->isChecked())
        Ui_->btnEnglish->setChecked(true);
    Dispatcher_->SetLanguage(QStringLiteral("english"));
}

void TformMain::LanguageChanged()
{
    UpdateTitle();
    ShowConnectFailure(true);
    ShowLineChoice();
    const char* const headers[] = {"IDS_IP", "IDS_SpeedRecv", "IDS_SpeedSend", "IDS_Recv", "IDS_Sent"};
    for (int column = 0; column < 5; ++column)
        Ui_->tvClients->SetColumnCaption(column, Texts_->LookupText(QString::fromLatin1(headers[column])));
    // The designed width, or more where a header text needs it (the German
    // ones, in fonts a little wider than the one the width was chosen for).
    QHeaderView* header = Ui_->tvClients->header();
    for (int column = 1; column < 5; ++column)
        header->resizeSection(column, std::max(100, header->sectionSizeHint(column)));
}

void TformMain::ShowConnectFailure(bool always)
{
    std::optional<engine::TConnectFailure> failure = Mapping_.ConnectFailures().Last();
    if (!always && failure == ShownFailure_)
        return;
    const bool changed = failure.has_value() != ShownFailure_.has_value();
    ShownFailure_ = std::move(failure);
    // Beside the panels rather than as the bar's message, which would hide
    // their figures while the target is down.
    const QString note = ConnectFailureNote();
    Ui_->StatusBar->setToolTip(note);
    ConnectWarning_->SetText(note);
    if (changed)
        TrayIcon_->setIcon(ShownFailure_ ? controls::ProgramWarningIcon() : controls::ProgramIcon());
    ShowTrayTip();
}

QString TformMain::ConnectFailureNote() const
{
    if (!ShownFailure_)
        return {};
    return Texts_->LookupText(QStringLiteral("IDS_ConnectFailed"))
        .arg(QString::fromStdString(ShownFailure_->Host))
        .arg(ShownFailure_->Port)
        .arg(QString::fromStdString(ShownFailure_->Reason));
}

void TformMain::Minimize()
{
    showMinimized();
}

void TformMain::Restore()
{
    showNormal();
    activateWindow();
    TrayIcon_->hide();
}

void TformMain::OpenDefaultBrowser()
{
    if (ProxyMode_->Enabled()) {
        const int port = Ui_->edtListenPort->value();
        if (!ProxyMode_->StartBrowser(port))
            ShowNote(QCoreApplication::applicationName(),
                     Texts_->LookupText(QStringLiteral("IDS_ProxyNoBrowser"))
                         .arg(QString::fromLatin1(engine::TPortMapping::ProxyLoopback))
                         .arg(port));
        return;
    }
    OpenUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(Ui_->edtListenPort->value())));
}

void TformMain::ShowAbout()
{
    About_->exec();
}

void TformMain::mnuNeovaneClick()
{
    try {
        // One session per use of the command, freed however the wizard ends.
        update::TNeovane session;
        session.SetApplicationDir(QCoreApplication::applicationDirPath().toStdString());
        session.SetProductTitle(QCoreApplication::applicationName().toStdString());
        session.SetServerUrl(Store_->value(UpdateServerKey, DefaultUpdateServer).toString().toStdString());
        session.SetUpdateUser("NV_tardigo");
        session.SetProductId(30);
        session.SetFileToStart(QCoreApplication::applicationFilePath().toStdString());
        session.SetLanguage(Dispatcher_->Language().toStdString());
        wizard::TfrmNeovane wizard(this);
        session.Execute(wizard, [&wizard] { wizard.exec(); });
        // Closed without Finish after a successful download: no installer will
        // take the job over, so the files prepared for it go.
        if (wizard.result() != QDialog::Accepted && wizard.FinishState() == update::TFinishState::fsSuccess)
            session.DiscardHandOff();
    } catch (const std::exception& failure) {
        ShowError(QCoreApplication::applicationName(), QString::fromStdString(failure.what()));
    }
}

int TformMain::RunUntilClosed()
{
    TEndingSignals endings;
    connect(&endings, &TEndingSignals::Received, this, &QWidget::close);
    // Not left to the last window closing: a window hidden in the tray was no
    // longer "open" when it closes, and a box may still be. Nor may that close
    // other windows: the quit it posts would close every window it finds.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(this, &TformMain::Closed, this, [] { QCoreApplication::exit(0); });
    show();
    // The first show serves the event queue (the activation does, and so does a
    // box it opens), and with it the signals: one taken there closed the window
    // already, and the exit it asked for came before the program's loop ran.
    if (Closed_) {
        hide();
        return 0;
    }
    return QApplication::exec();
}

void TformMain::ApplicationEvents1Idle()
{
    const bool periodic = Tick_;
    Tick_ = false;
    Statistics_->IdlePass(isVisible() && !isMinimized(), periodic);
}

void TformMain::showEvent(QShowEvent* event)
{
    Closed_ = false;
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
        TrayIcon_->show();
    } else if ((change->oldState() & Qt::WindowMinimized) && !isMinimized() && isVisible()) {
        FormShow();
    }
}

void TformMain::closeEvent(QCloseEvent* event)
{
    Closed_ = true;
    CloseModalBoxes();
    try {
        Mapping_.Relay().SetActive(false);
    } catch (const std::exception& e) {
        ShowError(QCoreApplication::applicationName(), QString::fromUtf8(e.what()));
    }
    TrayIcon_->hide();
    event->accept();
    Q_EMIT Closed();
}

bool TformMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        AltAlone_ = key->key() == Qt::Key_Alt && !key->isAutoRepeat() && isActiveWindow() &&
                    QApplication::activePopupWidget() == nullptr && QApplication::activeModalWidget() == nullptr;
    } else if (event->type() == QEvent::MouseButtonPress) {
        AltAlone_ = false;
    } else if (event->type() == QEvent::KeyRelease && AltAlone_ &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt) {
        AltAlone_ = false;
        // After the menu bar has had the key: a style may mark its first menu
        // without showing it, so the menu opens as with F10.
        QTimer::singleShot(0, this, [this] {
            if (QApplication::activePopupWidget() != nullptr || !isActiveWindow())
                return;
            menuBar()->setActiveAction(nullptr);
            MenuKey_->trigger();
        });
    }
    if (watched == Ui_->cmboSpeed && event->type() == QEvent::Paint) {
        const QString inForce = Ui_->cmboSpeed->property(InForceProperty).toString();
        if (!inForce.isEmpty()) {
            QComboBox& list = *Ui_->cmboSpeed;
            QStylePainter painter(&list);
            QStyleOptionComboBox option;
            option.initFrom(&list);
            option.editable = false;
            option.frame = true;
            option.currentText = inForce;
            painter.drawComplexControl(QStyle::CC_ComboBox, option);
            painter.drawControl(QStyle::CE_ComboBoxLabel, option);
            return true;
        }
    }
    if (watched == Ui_->lblLineConditions && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        FitLineGlance();
    if (watched == Ui_->Label5 && event->type() == QEvent::MouseButtonRelease)
        OpenUrl(WebSite());
    if (watched == Ui_->btnActive && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Ui_->btnActive->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TformMain::RestoreSettings()
{
    QSettings& s = *Store_;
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
    restoreChecked(Ui_->btnActive, "btnActive", "Down", false);
    restoreChecked(Ui_->btnEnglish, "btnEnglish", "Down", false);
    restoreChecked(Ui_->btnGerman, "btnGerman", "Down", false);
    restoreChecked(Ui_->cbFixHTTPHeaderHost, "cbFixHTTPHeaderHost", "Checked", true);
    restoreChecked(Ui_->cbSimulateOnLine, "cbSimulateOnLine", "Checked", true);
    if (const QVariant index = value("cmboSpeed", "ItemIndex"); index.isValid()) {
        const QSignalBlocker blocker(Ui_->cmboSpeed);
        const int i = index.toInt();
        Ui_->cmboSpeed->setCurrentIndex(i >= -1 && i < Ui_->cmboSpeed->count() ? i : -1);
    }
    // A stored port that no socket can have would only fail at the activation,
    // with a message that does not say which port: the designed one stands in
    // for it. Listening on port 0 takes any free port.
    for (auto [edit, name, lowest] :
         {std::tuple{Ui_->edtListenPort, "edtListenPort", 0}, std::tuple{Ui_->edtMappedPort, "edtMappedPort", 1}}) {
        if (const QVariant stored = value(name, "Value"); stored.isValid()) {
            bool number = false;
            const int port = stored.toInt(&number);
            const QSignalBlocker blocker(edit);
            if (number && port >= lowest && port <= 65535)
                edit->setValue(port);
        }
    }
    if (const QVariant host = value("edtMappedHost", "Text"); host.isValid())
        Ui_->edtMappedHost->setText(host.toString());
    QRect wanted;
    const QVariant left = value("formMain", "Left");
    const QVariant top = value("formMain", "Top");
    const QVariant width = value("formMain", "Width");
    const QVariant height = value("formMain", "Height");
    if (left.isValid() && top.isValid() && width.isValid() && height.isValid()) {
        // Stored with a monitor that may be gone since: a window that could not be
        // seen or dragged comes back on the nearest screen.
        wanted = controls::FromDevicePixels(QRect(left.toInt(), top.toInt(), width.toInt(), height.toInt()));
        setGeometry(wanted);
    } else {
        // The designed place: uic gives a main window its size but not its position.
        resize(519, 396);
        move(457, 234);
        wanted = geometry();
    }
    restoreChecked(Ui_->mnuStayOnTop, "mnuStayOnTop", "Down", false);
    s.endGroup();
    LineChoice_ = LoadLineChoice(s);
    ShowLineChoice();
    ProxyMode_->Restore(s);
    RemoteControl_->Restore(s);
    HostRules_->Restore(s);
    ThroughputGraph_->Restore(s);
    RequestsView_->Restore(s);
    // Last, with the graph's height and the target column's width taken: the
    // whole window must fit its screen.
    const QRect fitted = controls::KeepOnScreen(geometry(), wanted, controls::AvailableScreenAreas(),
                                                style()->pixelMetric(QStyle::PM_TitleBarHeight));
    if (fitted != geometry())
        setGeometry(fitted);
}

void TformMain::SaveSettings()
{
    QSettings& s = *Store_;
    s.remove(SettingsGroup);
    s.beginGroup(SettingsGroup);
    const auto put = [&](const char* control, const char* property, const QVariant& v) {
        s.setValue(QString::fromLatin1(control) + u'/' + QString::fromLatin1(property), v);
    };
    put("btnActive", "Down", Ui_->btnActive->isChecked());
    put("btnEnglish", "Down", Ui_->btnEnglish->isChecked());
    put("btnGerman", "Down", Ui_->btnGerman->isChecked());
    put("cbFixHTTPHeaderHost", "Checked", Ui_->cbFixHTTPHeaderHost->isChecked());
    put("cbSimulateOnLine", "Checked", Ui_->cbSimulateOnLine->isChecked());
    put("cmboSpeed", "ItemIndex", Ui_->cmboSpeed->currentIndex());
    put("edtListenPort", "Value", Ui_->edtListenPort->value());
    put("edtMappedHost", "Text", Ui_->edtMappedHost->text());
    put("edtMappedPort", "Value", Ui_->edtMappedPort->value());
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    // The extras in the screen's pixels too, so that they come off as they were added.
    const qreal ratio = devicePixelRatioF();
    const QRect d = controls::ToDevicePixels(g);
    // The designed window's height, whether the graph beneath the list is on or not.
    put("formMain", "Height", d.height() - qRound(ThroughputGraph_->ExtraHeight() * ratio));
    put("formMain", "Left", d.x());
    put("formMain", "Top", d.y());
    // The designed width, whether the target column of the proxy mode is shown or not.
    put("formMain", "Width", d.width() - qRound(HostRules_->ExtraWidth() * ratio));
    put("mnuStayOnTop", "Down", Ui_->mnuStayOnTop->isChecked());
    s.endGroup();
    SaveLineChoice(s, LineChoice_);
    ProxyMode_->Save(s);
    RemoteControl_->Save(s);
    HostRules_->Save(s);
    ThroughputGraph_->Save(s);
    RequestsView_->Save(s);
    s.sync();
}

} // namespace ui
