#pragma once

#include "engine/relay/EngineSettings.h"
#include "engine/relay/PortMapping.h"
#include "ui/main/LineChoice.h"

#include <QMainWindow>
#include <QSettings>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QSystemTrayIcon;
class QMenu;
class QTimer;

namespace Ui {
class TformMain;
}

namespace controls {
class TLanguageDispatcher;
class TTranslationTable;
class TWarningNote;
} // namespace controls

namespace engine {
class TControlApi;
class TControlServer;
} // namespace engine

namespace ui {

class TClientStatistics;
class THostRules;
class TProxyMode;
class TRemoteControl;
class TRequestsView;
class TThroughputGraph;
class TfrmAbout;
class TfrmLineConditions;

// Tardigo's main window: the relay's settings and Active switch, the list of
// relayed clients, the menus and the tray icon. It owns the relay.
class TformMain : public QMainWindow {
    Q_OBJECT
public:
    // store: where the settings live (the user's Tardigo settings when none).
    explicit TformMain(std::unique_ptr<QSettings> store = {}, QWidget* parent = nullptr);
    ~TformMain() override;

    engine::TPortMapping& Mapping() { return Mapping_; }
    TClientStatistics& Statistics() { return *Statistics_; }
    controls::TTranslationTable& Texts() { return *Texts_; }
    TfrmAbout& About() { return *About_; }
    QMenu& TrayMenu() { return *TrayMenu_; }
    TProxyMode& ProxyMode() { return *ProxyMode_; }
    TRemoteControl& RemoteControl() { return *RemoteControl_; }
    THostRules& HostRules() { return *HostRules_; }
    TRequestsView& RequestsView() { return *RequestsView_; }
    TThroughputGraph& ThroughputGraph() { return *ThroughputGraph_; }

    // Shown to the user; replaceable so that tests see what a box would say.
    std::function<void(const QString& title, const QString& text)> ShowError;
    std::function<void(const QUrl& url)> OpenUrl;
    std::function<void(const QString& title, const QString& text)> ShowNote;
    // A note of something gone wrong that is no error of the user's (a target that cannot be reached).
    std::function<void(const QString& title, const QString& text)> ShowWarning;

    // The maker's web site (a setting).
    QUrl WebSite() const;

    void btnActiveClick();
    void mnuActiveClick();
    void cmboSpeedChange();
    void cbSimulateOnLineClick();
    void cbFixHTTPHeaderHostClick();
    void edtMappedPortPropertiesChange();
    void FormShow();
    void UpdateTitle();
    void mnuStayOnTopClick();
    // Opens the line conditions; what is chosen applies to the open
    // connections at once while the relay is active, otherwise from the next activation.
    void mnuLineConditionsClick();
    // Takes the line offline or back, active or not; never stored, so every start is online.
    void mnuOfflineClick();
    TfrmLineConditions& LineConditions() { return *LineConditions_; }
    void ApplyLanguage();
    void Minimize();
    void Restore();
    void OpenDefaultBrowser();
    void ShowAbout();
    void mnuNeovaneClick();
    // One pass of the statistics, as when the message queue has run empty.
    void ApplicationEvents1Idle();

    // Shows the window and runs the program's event loop until the program
    // ends; SIGTERM, SIGINT and SIGHUP close the window like its Close command.
    int RunUntilClosed();

Q_SIGNALS:
    // The window has been closed: the relay is stopped and the program is to end.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillSpeeds();
    void KeepPartsUsable();
    void CreateTray();
    void ConnectHandlers();
    void SetRelayState(bool active);
    void EnableFields(bool active);
    void RestoreSettings();
    void SaveSettings();
    void LanguageChanged();
    // Shows the relay's last connect failure in the status bar, the tray's icon
    // and the tips, or takes it away once a connection succeeded again.
    void ShowConnectFailure(bool always = false);
    QString ConnectFailureNote() const;
    // Shows at a glance what the line has beyond the speed list.
    void ShowLineChoice();
    // The figures in force: the relay's while it runs, else the next activation's.
    engine::TLineFigures LineInForce();
    // How the current language writes the numbers of our own texts.
    QLocale TextLocale() const;
    void FitLineGlance();
    // When the line in force changed (here, or from outside the window), its
    // conditions become the window's choice and are shown.
    void FollowLiveLine();
    // The download rate the window's own fields give: the profile's, or the speed list's.
    std::int32_t ChosenRate() const;
    void ShowTrayTip();

    std::unique_ptr<::Ui::TformMain> Ui_;
    std::unique_ptr<QSettings> Store_;
    engine::TPortMapping Mapping_;
    // The control API over the relay, served while the remote control is on
    // (held by pointer: moc reads this header and cannot parse theirs).
    std::unique_ptr<engine::TControlApi> ControlApi_;
    std::unique_ptr<engine::TControlServer> ControlServer_;
    engine::TEngineSettings Settings_;
    TClientStatistics* Statistics_ = nullptr;
    controls::TTranslationTable* Texts_ = nullptr;
    controls::TLanguageDispatcher* Dispatcher_ = nullptr;
    TfrmAbout* About_ = nullptr;
    TfrmLineConditions* LineConditions_ = nullptr;
    TLineChoice LineChoice_;
    TLineGlance Glance_;
    std::uint64_t SeenLineVersion_ = 0;
    QAction* OfflineItem_ = nullptr;
    QSystemTrayIcon* TrayIcon_ = nullptr;
    controls::TWarningNote* ConnectWarning_ = nullptr;
    QMenu* TrayMenu_ = nullptr;
    QTimer* TmrStatusUpdate_ = nullptr;
    bool Tick_ = false;
    QAction* MenuKey_ = nullptr;
    bool AltAlone_ = false; // Alt is down, and no other key or click since
    bool InFormShow_ = false;
    // Closed, and with it the relay stopped for good; until the next show.
    bool Closed_ = false;
    std::optional<engine::TConnectFailure> ShownFailure_;
    TProxyMode* ProxyMode_ = nullptr;
    TRemoteControl* RemoteControl_ = nullptr;
    THostRules* HostRules_ = nullptr;
    TRequestsView* RequestsView_ = nullptr;
    TThroughputGraph* ThroughputGraph_ = nullptr;
};

} // namespace ui
