#pragma once

#include "engine/report/StatisticsPass.h"

#include <QColor>
#include <QObject>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

class QLabel;
class QStatusBar;

namespace engine {
class TPortMapping;
}

namespace ui {

class TVTNodeTreeView;
class TVTNTreeNode;

// The main window's list of relayed clients and the five totals of its
// status bar, kept up to date from the relay on every idle pass.
class TClientStatistics final : public QObject, public engine::TStatisticsList {
    Q_OBJECT
public:
    TClientStatistics(engine::TPortMapping& mapping, TVTNodeTreeView& list, QStatusBar& statusBar);
    ~TClientStatistics() override;

    // Removes the rows of ended connections; then, when the list can be
    // seen, refreshes every row and the totals. periodic says that the
    // 100 ms tick has passed, which repaints the colours even when no text
    // changed.
    void IdlePass(bool visible, bool periodic);

    QString StatusText(int panel) const;
    // The status bar's last panel, which takes the room the others leave.
    QLabel& LastPanel() const { return *Panels_.back(); }

    static constexpr int TargetColumnWidth = 160;

    // Proxy mode: a column after the five with each row's target, whose tip
    // names the host rule that matched it (hint: "%1" for the rule). Without
    // it, the list has its five columns.
    void ShowTargets(bool shown, const QString& caption = {}, const QString& hint = {});
    bool ShowsTargets() const { return TargetHint_.has_value(); }

    engine::TStatsRow* AddRow(engine::TIdMappedPortThread& worker, const TTexts& texts) override;
    void SetRowTexts(engine::TStatsRow& row, const TTexts& texts) override;
    void SetRowTarget(engine::TStatsRow& row, const std::string& target,
                      const std::optional<engine::THostRule>& rule) override;
    void SetRowColors(engine::TStatsRow& row, const TColors& colors) override;

private:
    class TRow;
    void RemoveClosedRows();
    void CellColor(TVTNTreeNode* node, int column, QColor& cell, QColor& text);
    QString CellHint(TVTNTreeNode* node, int column) const;

    engine::TPortMapping& Mapping_;
    TVTNodeTreeView& List_;
    std::array<QLabel*, 5> Panels_{};
    std::unordered_map<const engine::TStatsRow*, std::unique_ptr<TRow>> Rows_;
    std::unordered_map<const TVTNTreeNode*, TRow*> RowOfNode_;
    bool TextsChanged_ = false;
    std::optional<QString> TargetHint_;
};

} // namespace ui
