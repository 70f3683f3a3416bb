#pragma once

#include "engine/line/LiveLine.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSettings;
class QSortFilterProxyModel;
class QTableView;
class QTimer;
class QWidget;

namespace controls {
class TTranslationTable;
}

namespace engine {
class TPortMapping;
}

namespace ui {

class TRequestsModel;
class TRequestsWaterfall;

// The Requests view: a window of its own with one row per request the relay
// recorded, its waterfall, a filter, Clear, and the record saved as HAR or a
// saved one opened again; its item in the Settings menu, File's Save record
// as HAR... and Open HAR... while it is on, and its own settings group. Off
// (the default), the record is off too and the window is as it was designed.
class TRequestsView : public QObject {
    Q_OBJECT
public:
    static constexpr int PollMs = 250;

    // The item goes after `after` in settingsMenu, Save and Open at the top
    // of fileMenu; window owns them and the view's window.
    TRequestsView(QMenu& settingsMenu, QAction* after, QMenu& fileMenu, QWidget& window,
                  controls::TTranslationTable& texts, engine::TPortMapping& mapping);

    bool Shown() const { return Shown_; }
    void SetShown(bool shown);
    // Takes what the record has new, and marks a change of the line.
    void Poll();
    // Empties the view and the record, and follows the record again after a file.
    void Clear();
    // An error text; empty once written or read.
    QString SaveTo(const QString& file);
    QString OpenFrom(const QString& file);

    QAction& Item() { return *Item_; }
    QAction& SaveAction() { return *SaveAction_; }
    QAction& OpenAction() { return *OpenAction_; }
    QWidget& Window() { return *Window_; }
    QTableView& Table() { return *Table_; }
    QLineEdit& Filter() { return *Filter_; }
    TRequestsModel& Model() { return *Model_; }
    QSortFilterProxyModel& VisibleRows() { return *Proxy_; }
    bool Live() const { return Live_; }

    void Restore(QSettings& store);
    void Save(QSettings& store) const;

    // Where the file dialogs' choices come from; empty: cancelled.
    std::function<QString()> AskSavePath;
    std::function<QString()> AskOpenPath;
    std::function<void(const QString& text)> ShowError;

    static const QString SettingsGroup;

private:
    void SaveChosen();
    void OpenChosen();
    void ShowSource();
    void ShowDetails();
    void Retranslate();
    QString Text(const char* id) const;

    controls::TTranslationTable& Texts_;
    engine::TPortMapping& Mapping_;
    QAction* Item_ = nullptr;
    QAction* SaveAction_ = nullptr;
    QAction* OpenAction_ = nullptr;
    QAction* FileSeparator_ = nullptr;
    QWidget* Window_ = nullptr;
    QLineEdit* Filter_ = nullptr;
    QPushButton* ClearButton_ = nullptr;
    QLabel* Source_ = nullptr;
    QTableView* Table_ = nullptr;
    QLabel* Details_ = nullptr;
    TRequestsModel* Model_ = nullptr;
    QSortFilterProxyModel* Proxy_ = nullptr;
    TRequestsWaterfall* Waterfall_ = nullptr;
    QTimer* Timer_ = nullptr;
    bool Shown_ = false;
    bool Live_ = true;
    QString OpenedFile_;
    std::uint64_t Revision_ = 0;
    std::uint64_t Dropped_ = 0;
    std::uint64_t LineVersion_ = 0;
    bool LineSeen_ = false;
    engine::TLineFigures LastLine_;
    int Capacity_ = 10000;
};

// The English and German texts of the items, the window and its messages.
void AddRequestsViewTexts(controls::TTranslationTable& table);

} // namespace ui
