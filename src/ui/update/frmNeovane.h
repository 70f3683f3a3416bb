#pragma once

#include "update/IndySpeed.h"
#include "update/NeovaneView.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class QTreeWidgetItem;

namespace controls {
class TTranslationTable;
}

namespace ui {

class TfrmModuleChangeLog;

namespace wizard {

namespace Ui {
class TfrmNeovane;
}

// The update wizard: welcome, searching, the module list, the download and
// the finish page. It holds no update logic: entering a page calls the
// session's step handler, and the session drives the pages back through
// TNeovaneView.
class TfrmNeovane : public QDialog, public update::TNeovaneView {
    Q_OBJECT
public:
    // Which panel of the download page shows.
    enum TPanelState { psWaiting = 0, psDownload = 1, psDecompression = 2 };

    explicit TfrmNeovane(QWidget* parent = nullptr);
    ~TfrmNeovane() override;

    // The window CloseMainWindow closes; the parent's window when none is given.
    void SetMainWindow(QWidget* window) { MainWindow_ = window; }

    void SetProductTitle(const std::string& title) override;
    void SetActionHandler(TActionHandler handler) override { ActionHandler_ = std::move(handler); }
    void SetAbortHandler(TAbortHandler handler) override { AbortHandler_ = std::move(handler); }
    // "German", "English", "French", "Italian", matched without regard to
    // letter case; throws std::invalid_argument for any other name.
    void SetLanguage(const std::string& name) override;
    void BeginBusy() override;
    void EndBusy() override;
    void NextPage() override;
    void SetFinishState(update::TFinishState state) override { FinishState_ = state; }
    update::TFinishState FinishState() const override { return FinishState_; }
    void SetErrorText(const std::string& text) override;
    void ShowFinishPage() override;
    void SetSearchProgress(int percent) override;
    void SetTransferTracking(bool on) override { TransferTracking_ = on; }
    void ShowSearchActivity(bool on) override;
    void BeginModuleList() override;
    void EndModuleList() override;
    void ClearModuleList() override;
    void AddModuleRow(int id, const std::string& caption, const std::string& newState,
                      const std::string& installedState, const std::string& newVersion,
                      const std::string& installedVersion) override;
    void AddModuleChange(int id, const std::string& text) override;
    void SetModuleUpdate(int id, bool hasUpdate) override;
    void TransferBegin(std::int64_t total) override;
    void TransferProgress(std::int64_t done) override;
    void TransferEnd() override;
    void SetDecompressionProgress(int percent) override;
    void CloseMainWindow() override;
    void ServeQueue() override;
    void ShowErrorBox(const std::string& text) override;

    // The program ends: the window closes, skipping the finish step; a step at
    // work is cancelled instead, and the window goes when the step has returned.
    void EndNow();

    bool CanClose() const { return CanClose_; }
    TPanelState PanelState() const { return PanelState_; }
    bool TransferTracking() const { return TransferTracking_; }
    bool AnyUpdate() const { return AnyUpdate_; }
    // The row image of a module row: -1 none, 0 nothing new, 1 an update available.
    int ModuleImageIndex(int row) const;
    QString Language() const;
    TfrmModuleChangeLog* ChangeLog() const { return ChangeLog_.get(); }

public Q_SLOTS:
    // Escape and the like close the window too, unless it is busy; they skip the finish step.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetupTexts();
    void FormShow();
    void btnNextClick();
    void btnCloseClick();
    void btnAbortClick();
    void btnShowDetailsClick();
    void EnterPage(QWidget* page);
    void UpdateButtons();
    void ShowFinishState();
    void ShowPanel(TPanelState state);
    void CallAction(update::TWizardAction action);
    int GaugeValue(std::int64_t bytes) const;

    std::unique_ptr<Ui::TfrmNeovane> Ui_;
    controls::TTranslationTable* Texts_;
    // Not a child: its controls share names with ours, and texts are applied by name.
    std::unique_ptr<TfrmModuleChangeLog> ChangeLog_;
    update::TIndySpeed Speed_;
    QPointer<QWidget> MainWindow_;
    TActionHandler ActionHandler_;
    TAbortHandler AbortHandler_;
    QString ProductTitle_;
    QString ErrorText_;
    update::TFinishState FinishState_ = update::TFinishState::fsNone;
    TPanelState PanelState_ = psWaiting;
    std::int64_t TransferTotal_ = 0;
    bool CanClose_ = true;
    bool TransferTracking_ = false;
    bool AnyUpdate_ = false;
    bool EndPending_ = false;
};

} // namespace wizard
} // namespace ui
