/*
 * Holds recorded requests and connections as table rows and turns them into cell texts, tips and
 * filter text, along with the time axis for the waterfall column. Live data arrives through Apply,
 * which updates known rows in place and appends new ones; SetEntries replaces everything with a
 * finished record. Rows_ maps an entry's id to its index in Entries_, and the two must change
 * together. The axis runs from the earliest start to the latest end and follows the clock while an
 * entry is open. Translated texts are looked up when a cell is asked for, so Retranslate only has
 * to signal the views.
 */
#include "ui/main/RequestsModel.h"

#include "controls/TranslationTable.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <chrono>

namespace ui {
namespace {

using controls::EnglishGerman;

// Microseconds to milliseconds with one decimal and no unit: 12345 gives "12.3". The decimal point
// stays a point in German too, as QString::number ignores the locale.
QString Ms(std::int64_t us)
{
    return QString::number(static_cast<double>(us) / 1000.0, 'f', 1);
}

// A negative count stands for an unknown size and leaves the cell empty, while 0 is shown as "0
// B". Steps are of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 5242880 gives "5.0 MB".
QString Bytes(std::int64_t bytes)
{
    if (bytes < 0)
        return QString();
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

// Wall clock and not a steady one, because the result is compared with StartedUs, which counts
// from the epoch as well.
std::int64_t WallNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

TRequestsModel::TRequestsModel(const controls::TTranslationTable& texts, QObject* parent)
    : QAbstractTableModel(parent), Texts_(texts)
{
    // The clock that AxisEndUs and EndUs ask for entries still open; it must give microseconds
    // since the epoch.
    NowUs = WallNowUs;
}

QString TRequestsModel::Text(const char* id) const
{
    return Texts_.LookupText(QString::fromLatin1(id));
}

// Translates the known end words. Any other word is shown as it came, so a new kind of end stays
// visible even before it has a text.
QString TRequestsModel::EndText(const std::string& end) const
{
    static const std::pair<const char*, const char*> ends[] = {
        {"fin", "IDS_RequestsEndFin"},         {"rst", "IDS_RequestsEndRst"},
        {"timeout", "IDS_RequestsEndTimeout"}, {"closed", "IDS_RequestsEndClosed"},
        {"gave up", "IDS_RequestsEndGaveUp"},  {"stopped", "IDS_RequestsEndStopped"},
    };
    for (const auto& [word, id] : ends) {
        if (end == word)
            return Text(id);
    }
    return QString::fromStdString(end);
}

// Widens the axis to take in the entry and never narrows it. A start of 0 means that no entry has
// set it yet; without that test the minimum would stay at 0.
void TRequestsModel::Extend(const engine::TRequestEntry& entry)
{
    if (AxisStart_ == 0 || entry.StartedUs < AxisStart_)
        AxisStart_ = entry.StartedUs;
    AxisEnd_ = std::max(AxisEnd_, entry.StartedUs + entry.TimeUs());
    AnyOpen_ = AnyOpen_ || entry.Open;
}

// Clears first if asked, then replaces entries whose id is known and collects the rest, so that
// views get a single insertion. Rows are appended and never removed one by one, which keeps the
// indexes in Rows_ valid until the next Clear or SetEntries.
void TRequestsModel::Apply(const engine::TRequestRecord::TChanges& changes)
{
    if (changes.Cleared)
        Clear();
    // Pointers into changes.Entries, which does not change during the call, so the entries are
    // copied just once, into the model.
    std::vector<const engine::TRequestEntry*> added;
    for (const engine::TRequestEntry& entry : changes.Entries) {
        if (const auto found = Rows_.find(entry.Id); found != Rows_.end()) {
            Entries_[found->second] = entry;
            const int row = static_cast<int>(found->second);
            Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
        } else {
            added.push_back(&entry);
        }
    }
    if (!added.empty()) {
        const int first = static_cast<int>(Entries_.size());
        // Qt wants the first and last new row, announced before the data changes: with 3 rows
        // present and 2 added, these are 3 and 4.
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
        for (const engine::TRequestEntry* entry : added) {
            // The size before push_back is the index the entry is about to get, so this line has
            // to stay ahead of the next.
            Rows_[entry->Id] = Entries_.size();
            Entries_.push_back(*entry);
        }
        endInsertRows();
    }
    AnyOpen_ = false;
    // Only the changed entries can move the axis; the others were taken in when they arrived.
    for (const engine::TRequestEntry& entry : changes.Entries)
        Extend(entry);
    // Asked of all rows, not just the batch: an entry opened earlier and unchanged now must keep
    // the axis running, and it stops once the last open one has closed.
    AnyOpen_ = std::any_of(Entries_.begin(), Entries_.end(), [](const engine::TRequestEntry& e) { return e.Open; });
    // The axis moved: every bar is drawn anew.
    if (!Entries_.empty())
        Q_EMIT dataChanged(index(0, Waterfall), index(static_cast<int>(Entries_.size()) - 1, Waterfall));
}

// Replaces rows, index, marks and axis inside one model reset, so views drop their old indexes and
// read everything anew.
void TRequestsModel::SetEntries(std::vector<engine::TRequestEntry> entries)
{
    beginResetModel();
    Entries_ = std::move(entries);
    Rows_.clear();
    Marks_.clear();
    AxisEnd_ = 0;
    AnyOpen_ = false;
    for (std::size_t i = 0; i < Entries_.size(); ++i) {
        Rows_[Entries_[i].Id] = i;
        // The first entry sets the start, so the minimum below is not taken against a value left
        // from the previous record.
        if (i == 0)
            AxisStart_ = Entries_[i].StartedUs;
        AxisStart_ = std::min(AxisStart_, Entries_[i].StartedUs);
        AxisEnd_ = std::max(AxisEnd_, Entries_[i].StartedUs + Entries_[i].TimeUs());
    }
    // A saved record is over: nothing in it runs on.
    for (engine::TRequestEntry& e : Entries_)
        e.Open = false;
    endResetModel();
}

// Setting AxisStart_ back to 0 matters: Extend takes that as "no entry yet" and lets the next
// entry set the start.
void TRequestsModel::Clear()
{
    beginResetModel();
    Entries_.clear();
    Rows_.clear();
    Marks_.clear();
    AxisStart_ = AxisEnd_ = 0;
    AnyOpen_ = false;
    endResetModel();
}

// A mark is not a row and does not widen the axis; it only has the waterfall cells redrawn.
// Without rows there is no valid index to signal.
void TRequestsModel::AddMark(TMark mark)
{
    Marks_.push_back(std::move(mark));
    if (!Entries_.empty())
        Q_EMIT dataChanged(index(0, Waterfall), index(static_cast<int>(Entries_.size()) - 1, Waterfall));
}

// While an entry is open the result grows from call to call, so callers should not keep it. The
// larger of the two ends is taken, so a clock set back cannot cut off recorded time. With no
// entries after Clear the axis is 0 to 1000.
std::int64_t TRequestsModel::AxisEndUs() const
{
    const std::int64_t end = AnyOpen_ ? std::max(AxisEnd_, NowUs()) : AxisEnd_;
    // Never an empty axis: a millisecond at least.
    return std::max(end, AxisStart_ + 1000);
}

// Where the entry's bar ends: at its recorded end, or at the present moment while it is open, by
// the same clock as the axis.
std::int64_t TRequestsModel::EndUs(const engine::TRequestEntry& entry) const
{
    const std::int64_t end = entry.StartedUs + entry.TimeUs();
    return entry.Open ? std::max(end, NowUs()) : end;
}

// A table's cells have no children, so a valid parent has to give 0 here and in columnCount.
int TRequestsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Entries_.size());
}

int TRequestsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TRequestsModel::Cell(const engine::TRequestEntry& e, int column) const
{
    const bool plain = e.Kind == engine::TEntryKind::Request;
    switch (column) {
    case Time:
        // The division cuts microseconds to whole milliseconds, and the time is shown in the local
        // time zone.
        return QDateTime::fromMSecsSinceEpoch(e.StartedUs / 1000).toString(QStringLiteral("HH:mm:ss.zzz"));
    case Method:
        return e.Kind == engine::TEntryKind::Connection ? Text("IDS_RequestsConnection")
                                                        : QString::fromStdString(e.Method);
    case Host:
        // The port is left out only for a plain request on port 80. Such a request on 8080 gives
        // "example.org:8080", and a connection shows its port even when that is 80.
        return QString::fromStdString(e.Host) +
               (e.Port != 80 || !plain ? QLatin1Char(':') + QString::number(e.Port) : QString());
    case Path:
        return QString::fromStdString(e.Path);
    case Status:
        // Status 0 means that no response status was recorded: the cell then says pending, or how
        // the entry ended.
        if (e.Status == 0)
            return e.Open ? Text("IDS_RequestsPending") : EndText(e.End);
        return QString::number(e.Status);
    case Size:
        // Only a plain request has a response body size of its own; for other kinds the bytes
        // received stand in.
        return Bytes(plain ? e.ResponseBodySize : e.BytesDown);
    case Duration:
        return e.Open ? QString() : Ms(e.TimeUs()) + QStringLiteral(" ms");
    case Rule:
        return QString::fromStdString(e.Rule);
    // The waterfall column comes here and has no text.
    default:
        return QString();
    }
}

// Builds the tip line by line. The phases and the total are always there, whereas rule, end and
// error appear only when set. The error is shown untranslated.
QString TRequestsModel::Details(const engine::TRequestEntry& e) const
{
    QStringList lines;
    // trimmed removes the stray space when the method or the URL is empty.
    lines << QString(QString::fromStdString(e.Method) + QLatin1Char(' ') + QString::fromStdString(e.Url)).trimmed();
    const engine::TEntryTimings& t = e.Timings;
    const std::pair<const char*, std::int64_t> phases[] = {
        {"IDS_RequestsBlocked", t.Blocked}, {"IDS_RequestsDns", t.Dns},   {"IDS_RequestsConnect", t.Connect},
        {"IDS_RequestsSend", t.Send},       {"IDS_RequestsWait", t.Wait}, {"IDS_RequestsReceive", t.Receive},
    };
    for (const auto& [id, us] : phases)
        lines << Text(id).arg(us < 0 ? Text("IDS_RequestsNotApplicable") : Ms(us) + QStringLiteral(" ms"));
    lines << Text("IDS_RequestsTotal").arg(Ms(e.TimeUs()) + QStringLiteral(" ms"));
    if (!e.Rule.empty())
        lines << Text("IDS_RequestsRuleTip").arg(QString::fromStdString(e.Rule));
    if (!e.End.empty())
        lines << Text("IDS_RequestsEnd").arg(EndText(e.End));
    if (!e.Error.empty())
        lines << QString::fromStdString(e.Error);
    return lines.join(QLatin1Char('\n'));
}

// An invalid index or a row past the end gives an empty value, and so does a role not handled
// here.
QVariant TRequestsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(Entries_.size()))
        return {};
    const engine::TRequestEntry& e = Entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return Cell(e, index.column());
    case Qt::ToolTipRole:
        return Details(e);
    case Qt::TextAlignmentRole:
        if (index.column() == Status || index.column() == Size || index.column() == Duration)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    // Gives the row in this model even when read through a sorting or filtering proxy, where the
    // visible row may differ.
    case RowRole:
        return index.row();
    // One string for matching, so a search for "404" can hit the status as well as the URL. It
    // uses the recorded values, not the translated cell texts.
    case FilterRole:
        return QString::fromStdString(e.Url + ' ' + e.Host + ' ' + e.Method + ' ' + std::to_string(e.Status) + ' ' +
                                      e.Rule);
    default:
        return {};
    }
}

QVariant TRequestsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Indexed by column number, so the order must match the column constants used in Cell, and a
    // new column needs an entry here.
    static const char* const ids[] = {"IDS_RequestsTime",     "IDS_RequestsMethod", "IDS_RequestsHost",
                                      "IDS_RequestsPath",     "IDS_RequestsStatus", "IDS_RequestsSize",
                                      "IDS_RequestsDuration", "IDS_RequestsRule",   "IDS_RequestsWaterfall"};
    return section >= 0 && section < ColumnCount ? Text(ids[section]) : QVariant();
}

// Header and cells keep no translated copies; the signals make the views ask again, and data then
// finds the texts in the new language.
void TRequestsModel::Retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    if (!Entries_.empty())
        Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(Entries_.size()) - 1, ColumnCount - 1));
}

// The ids must match those used in headerData, Cell, Details and EndText. Texts with %1 are filled
// by Details, so a translation has to keep the marker or the value is lost.
void AddRequestsModelTexts(controls::TTranslationTable& table)
{
    using controls::TTextSection;
    table.Add(
        TTextSection::Strings,
        {
            {QStringLiteral("IDS_RequestsTime"), EnglishGerman("Time", "Zeit")},
            {QStringLiteral("IDS_RequestsMethod"), EnglishGerman("Method", "Methode")},
            {QStringLiteral("IDS_RequestsHost"), EnglishGerman("Host", "Host")},
            {QStringLiteral("IDS_RequestsPath"), EnglishGerman("Path", "Pfad")},
            {QStringLiteral("IDS_RequestsStatus"), EnglishGerman("Status", "Status")},
            {QStringLiteral("IDS_RequestsSize"), EnglishGerman("Size", "Größe")},
            {QStringLiteral("IDS_RequestsDuration"), EnglishGerman("Duration", "Dauer")},
            {QStringLiteral("IDS_RequestsRule"), EnglishGerman("Rule", "Regel")},
            {QStringLiteral("IDS_RequestsWaterfall"), EnglishGerman("Waterfall", "Wasserfall")},
            // A mapped connection's "method": its bytes are not plain HTTP.
            {QStringLiteral("IDS_RequestsConnection"), EnglishGerman("TCP", "TCP")},
            {QStringLiteral("IDS_RequestsPending"), EnglishGerman("(pending)", "(ausstehend)")},
            // Each phase of a row's tip: its time in milliseconds.
            {QStringLiteral("IDS_RequestsBlocked"), EnglishGerman("Blocked: %1", "Blockiert: %1")},
            {QStringLiteral("IDS_RequestsDns"), EnglishGerman("DNS lookup: %1", "DNS-Abfrage: %1")},
            {QStringLiteral("IDS_RequestsConnect"), EnglishGerman("Connect: %1", "Verbindungsaufbau: %1")},
            {QStringLiteral("IDS_RequestsSend"), EnglishGerman("Send: %1", "Senden: %1")},
            {QStringLiteral("IDS_RequestsWait"), EnglishGerman("Waiting (first byte): %1", "Warten (erstes Byte): %1")},
            {QStringLiteral("IDS_RequestsReceive"), EnglishGerman("Receive: %1", "Empfangen: %1")},
            {QStringLiteral("IDS_RequestsTotal"), EnglishGerman("Total: %1", "Gesamt: %1")},
            {QStringLiteral("IDS_RequestsNotApplicable"), EnglishGerman("none", "keine")},
            {QStringLiteral("IDS_RequestsRuleTip"), EnglishGerman("Host rule: %1", "Host-Regel: %1")},
            // How the entry ended: one of the six below.
            {QStringLiteral("IDS_RequestsEnd"), EnglishGerman("Ended: %1", "Beendet: %1")},
            {QStringLiteral("IDS_RequestsEndFin"), EnglishGerman("FIN", "FIN")},
            {QStringLiteral("IDS_RequestsEndRst"), EnglishGerman("RST", "RST")},
            {QStringLiteral("IDS_RequestsEndTimeout"), EnglishGerman("time-out", "Zeitüberschreitung")},
            {QStringLiteral("IDS_RequestsEndClosed"), EnglishGerman("closed", "geschlossen")},
            {QStringLiteral("IDS_RequestsEndGaveUp"), EnglishGerman("given up", "aufgegeben")},
            {QStringLiteral("IDS_RequestsEndStopped"), EnglishGerman("stopped", "angehalten")},
        });
}

} // namespace ui
