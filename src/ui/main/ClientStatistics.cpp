#include "ui/main/ClientStatistics.h"

#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "engine/relay/IdMappedPortThread.h"
#include "engine/relay/PortMapping.h"

#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QStatusBar>

#include <vector>

namespace ui {

// A row of the list as the relay sees it: the node, whose Data is the worker.
class TClientStatistics::TRow final : public engine::TStatsRow {
public:
    explicit TRow(TVTNTreeNode* node) : Node(node) {}
    engine::TIdMappedPortThread* Worker() const override
    {
        return static_cast<engine::TIdMappedPortThread*>(Node->Data);
    }
    void SetWorker(engine::TIdMappedPortThread* worker) override { Node->Data = worker; }

    TVTNTreeNode* const Node;
    // "PATTERN=ACTION" of the host rule the target matched; empty for none.
    QString Rule;
    // As the last refresh saw the connection: painting takes no lock of the relay.
    TColors Colors{};
};

namespace {

// The product's columns; the target's comes after them.
constexpr int ProductColumns = 5;
constexpr int TargetColumn = ProductColumns;

constexpr std::array<int, 5> PanelWidths = {80, 80, 120, 120, 50};
// The designed widths include the line between two panels; QStatusBar puts
// this gap between its widgets on top of their own width.
constexpr int PanelGap = 6;

char DecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.size() == 1 && point.front().unicode() < 128 ? static_cast<char>(point.front().unicode()) : '.';
}

QStringList ToQt(const engine::TStatisticsList::TTexts& texts)
{
    QStringList list;
    for (const std::string& text : texts)
        list.append(QString::fromStdString(text));
    return list;
}

} // namespace

TClientStatistics::TClientStatistics(engine::TPortMapping& mapping, TVTNodeTreeView& list, QStatusBar& statusBar)
    : QObject(&list), Mapping_(mapping), List_(list)
{
    const QStringList initial = {QStringLiteral("R: 0 Bytes"), QStringLiteral("S: 0 Bytes"),
                                 QStringLiteral("Avg.R: 0 Bytes/s"), QStringLiteral("Avg.S: 0 Bytes/s"),
                                 QStringLiteral("Avg: 0 Bytes/s")};
    for (int i = 0; i < 5; ++i) {
        auto* panel = new QLabel(initial[i], &statusBar);
        panel->setObjectName(QStringLiteral("StatusBarPanel%1").arg(i));
        // The last panel takes the rest of the bar, as a status bar's last panel does.
        const bool last = i == 4;
        if (last)
            panel->setMinimumWidth(PanelWidths[static_cast<std::size_t>(i)]);
        else
            panel->setFixedWidth(PanelWidths[static_cast<std::size_t>(i)] - PanelGap);
        statusBar.addWidget(panel, last ? 1 : 0);
        Panels_[static_cast<std::size_t>(i)] = panel;
    }
    List_.OnGetCellColor = [this](QObject*, TVTNTreeNode* node, int column, QColor& cell, QColor& text, bool) {
        CellColor(node, column, cell, text);
    };
    List_.OnGetHint = [this](QObject*, TVTNTreeNode* node, int column, QString& hint) {
        hint = CellHint(node, column);
    };
}

TClientStatistics::~TClientStatistics()
{
    List_.OnGetCellColor = nullptr;
    List_.OnGetHint = nullptr;
}

void TClientStatistics::ShowTargets(bool shown, const QString& caption, const QString& hint)
{
    QStringList captions = List_.Columns().mid(0, ProductColumns);
    if (shown)
        captions.append(caption);
    TargetHint_ = shown ? std::optional(hint) : std::nullopt;
    if (captions == List_.Columns())
        return;
    // Another column count resets the header, and with it the widths.
    QList<int> widths;
    for (int column = 0; column < ProductColumns; ++column)
        widths.append(List_.columnWidth(column));
    List_.SetColumns(captions);
    for (int column = 1; column < ProductColumns; ++column)
        List_.setColumnWidth(column, widths[column]);
    if (shown)
        List_.setColumnWidth(TargetColumn, TargetColumnWidth);
}

QString TClientStatistics::StatusText(int panel) const
{
    return Panels_[static_cast<std::size_t>(panel)]->text();
}

void TClientStatistics::IdlePass(bool visible, bool periodic)
{
    RemoveClosedRows();
    if (!visible)
        return;
    TextsChanged_ = false;
    if (const auto status = engine::RefreshStatistics(Mapping_, *this, DecimalSeparator())) {
        for (std::size_t i = 0; i < status->size(); ++i) {
            const QString text = QString::fromStdString((*status)[i]);
            if (Panels_[i]->text() != text)
                Panels_[i]->setText(text);
        }
    }
    // Repainting only on a change (or the tick, for the colours) keeps the
    // paint from making the queue run empty again and again: idle, paint,
    // idle would be a busy loop.
    if (TextsChanged_ || (periodic && !Rows_.empty()))
        List_.viewport()->update();
}

void TClientStatistics::RemoveClosedRows()
{
    // Taken out under the lock and removed after it, so that no ending worker waits for the window.
    std::vector<engine::TStatsRow*> closed;
    closed.swap(Mapping_.ClosedRows().Lock().Items());
    if (closed.empty())
        return;
    TVTNTreeNodes& nodes = *List_.Nodes();
    nodes.BeginUpdate();
    try {
        for (engine::TStatsRow* row : closed) {
            const auto it = Rows_.find(row);
            if (it == Rows_.end())
                continue;
            RowOfNode_.erase(it->second->Node);
            nodes.Delete(it->second->Node);
            Rows_.erase(it);
        }
    } catch (...) {
        nodes.EndUpdate();
        throw;
    }
    nodes.EndUpdate();
}

engine::TStatsRow* TClientStatistics::AddRow(engine::TIdMappedPortThread& worker, const TTexts& texts)
{
    TVTNTreeNodes& nodes = *List_.Nodes();
    nodes.BeginUpdate();
    TVTNTreeNode* node = nullptr;
    try {
        node = nodes.AddObject(nullptr, ToQt(texts), &worker);
    } catch (...) {
        nodes.EndUpdate();
        throw;
    }
    nodes.EndUpdate();
    auto row = std::make_unique<TRow>(node);
    TRow* raw = row.get();
    RowOfNode_[node] = raw;
    Rows_[raw] = std::move(row);
    TextsChanged_ = true;
    return raw;
}

void TClientStatistics::SetRowTexts(engine::TStatsRow& row, const TTexts& texts)
{
    TVTNTreeNode* node = static_cast<TRow&>(row).Node;
    QStringList updated = ToQt(texts);
    updated.append(node->Texts.mid(ProductColumns)); // the target stays
    if (node->Texts != updated) {
        node->Texts = updated;
        TextsChanged_ = true;
    }
}

void TClientStatistics::SetRowTarget(engine::TStatsRow& row, const std::string& target,
                                     const std::optional<engine::THostRule>& rule)
{
    auto& shown = static_cast<TRow&>(row);
    const QString text = QString::fromStdString(target);
    shown.Rule = rule ? QString::fromStdString(rule->Text()) : QString();
    QStringList& texts = shown.Node->Texts;
    while (texts.size() <= TargetColumn)
        texts.append(QString());
    if (texts[TargetColumn] != text) {
        texts[TargetColumn] = text;
        TextsChanged_ = true;
    }
}

void TClientStatistics::SetRowColors(engine::TStatsRow& row, const TColors& colors)
{
    static_cast<TRow&>(row).Colors = colors;
}

QString TClientStatistics::CellHint(TVTNTreeNode* node, int column) const
{
    const auto it = RowOfNode_.find(node);
    if (column != TargetColumn || !TargetHint_ || it == RowOfNode_.end() || it->second->Rule.isEmpty())
        return {};
    return TargetHint_->arg(it->second->Rule);
}

void TClientStatistics::CellColor(TVTNTreeNode* node, int column, QColor& cell, QColor& text)
{
    const auto it = RowOfNode_.find(node);
    if (it == RowOfNode_.end())
        return;
    const TColors& colors = it->second->Colors;
    const engine::TCellColor color = column >= 0 && column < static_cast<int>(colors.size())
                                         ? colors[static_cast<std::size_t>(column)]
                                         : engine::TCellColor::Window;
    if (color == engine::TCellColor::Unchanged)
        return;
    text = Qt::black;
    switch (color) {
    case engine::TCellColor::LightGreen:
        cell = QColor(179, 255, 179);
        break;
    case engine::TCellColor::Green:
        cell = QColor(47, 255, 47);
        break;
    case engine::TCellColor::Red:
        cell = QColor(255, 47, 47);
        break;
    default:
        cell = List_.palette().color(QPalette::Base);
        break;
    }
}

} // namespace ui
