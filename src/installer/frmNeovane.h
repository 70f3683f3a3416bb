#pragma once

#include "installer/InstallerView.h"

#include <QWidget>

#include <filesystem>
#include <memory>

class QTimer;

namespace controls {
class TTranslationTable;
}

namespace installer {

class TInstallerFlow;

namespace Ui {
class TfrmNeovane;
}

// The installer's one window: a start-up, a waiting and an installing panel,
// one of them shown at a time, while the installer flow does the job. It has
// no caption buttons and stays on top, so the job cannot be cut short from it.
class TfrmNeovane : public QWidget, public TInstallerView {
    Q_OBJECT
public:
    // `ownFolder` holds the hand-off file; the job starts 1000 ms after creation.
    explicit TfrmNeovane(const std::filesystem::path& ownFolder, QWidget* parent = nullptr);
    ~TfrmNeovane() override;

    void ShowPanel(TInstallerPanel panel) override;
    void SetFileLabel(const std::string& text) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void ProcessMessages() override;
    void SwitchLanguage(const std::string& language) override;
    std::string Text(std::string_view name) override;
    void ShowMessage(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;
    void CloseWindow() override;
    void AllowClose() override;

    TInstallerPanel Panel() const { return Panel_; }
    QString Language() const;
    // What the progress bar shows: the whole percentage of the job done.
    int ShownPercent() const;
    QTimer* Timer() const { return Timer_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetupTexts();
    void FormShow();
    void TimerTimer();
    void btnCloseNowClick();
    void ShowProgress();

    std::unique_ptr<Ui::TfrmNeovane> Ui_;
    controls::TTranslationTable* Texts_;
    QTimer* Timer_;
    std::unique_ptr<TInstallerFlow> Flow_;
    TInstallerPanel Panel_ = TInstallerPanel::ipStartUp;
    int ProgressMax_ = 0;
    int ProgressPosition_ = 0;
};

} // namespace installer
