#pragma once

#include "engine/record/RequestRecord.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <unordered_map>
#include <vector>

namespace controls {
class TTranslationTable;
}

namespace ui {

// The Requests view's rows: one per entry of the record (or of a HAR file),
// in the order they began, and the time axis they share for the waterfall:
// from the first one's start to the latest end (an open entry's is now), with
// the line's changes as marks on it.
class TRequestsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { Time, Method, Host, Path, Status, Size, Duration, Rule, Waterfall, ColumnCount };
    // What the filter box looks through: the URL, the host, method, status and rule.
    static constexpr int FilterRole = Qt::UserRole + 1;
    // The row in this model, whatever a filter in between shows.
    static constexpr int RowRole = Qt::UserRole + 2;

    struct TMark {
        std::int64_t WallUs = 0;
        QString Label;
        bool Offline = false;
    };

    explicit TRequestsModel(const controls::TTranslationTable& texts, QObject* parent = nullptr);

    // New entries become rows at the end, changed ones change in place.
    void Apply(const engine::TRequestRecord::TChanges& changes);
    void SetEntries(std::vector<engine::TRequestEntry> entries);
    void Clear();
    void AddMark(TMark mark);
    const std::vector<TMark>& Marks() const { return Marks_; }
    const std::vector<engine::TRequestEntry>& Entries() const { return Entries_; }
    const engine::TRequestEntry& Entry(int row) const { return Entries_[static_cast<std::size_t>(row)]; }

    // The shared time axis, wall microseconds.
    std::int64_t AxisStartUs() const { return AxisStart_; }
    std::int64_t AxisEndUs() const;
    // Where an entry ends on the axis: an open one's last phase runs on until now.
    std::int64_t EndUs(const engine::TRequestEntry& entry) const;
    // The tip of a row: the full URL and every phase in milliseconds.
    QString Details(const engine::TRequestEntry& entry) const;
    // The clock, for an open entry's end: the tests' own; by default the wall clock.
    std::function<std::int64_t()> NowUs;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The header's and the tips' words, after a change of language.
    void Retranslate();

private:
    QString Text(const char* id) const;
    // How an entry ended, in the window's language.
    QString EndText(const std::string& end) const;
    QString Cell(const engine::TRequestEntry& entry, int column) const;
    void Extend(const engine::TRequestEntry& entry);

    const controls::TTranslationTable& Texts_;
    std::vector<engine::TRequestEntry> Entries_;
    std::unordered_map<std::uint64_t, std::size_t> Rows_; // id to row
    std::vector<TMark> Marks_;
    std::int64_t AxisStart_ = 0;
    std::int64_t AxisEnd_ = 0;
    bool AnyOpen_ = false;
};

// The English and German texts of the rows, the header and the tips.
void AddRequestsModelTexts(controls::TTranslationTable& table);

} // namespace ui
