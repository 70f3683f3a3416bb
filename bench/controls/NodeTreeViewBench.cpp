// Speed of the node tree view with 10,000 rows on the offscreen platform:
//  - a rebuild after adding 10,000 rows in one batch (target: under 100 ms),
//  - the main thread's CPU share while the texts of the visible rows (and, as
//    a harder case, of every row) are refreshed ten times a second, as the
//    statistics list does (target: at most 10%).
// Run: build/release/bench/controls/bench_node_tree_view [seconds per refresh run]
#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr int Rows = 10000;

// Counts the CPU time of the calling thread alone, so work on other threads stays out of the
// figure. Only the difference between two calls made on the same thread means anything.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

QStringList RowTexts(int row, int tick)
{
    return {QStringLiteral("192.168.%1.%2").arg(row / 250).arg(row % 250),
            QStringLiteral("%1 KB/s").arg((row + tick) % 997), QStringLiteral("%1 KB/s").arg((row * 7 + tick) % 991),
            QStringLiteral("%1.%2 MB").arg(row + tick).arg(tick % 100, 2, 10, QLatin1Char('0')),
            QStringLiteral("%1 Bytes").arg(row * 13 + tick)};
}

// Leaves the update open on return: the caller must call EndUpdate, which lets MeasureRebuild time
// that step apart from the adding.
void Fill(ui::TVTNodeTreeView& view)
{
    view.Nodes()->BeginUpdate();
    for (int row = 0; row < Rows; ++row)
        view.Nodes()->Add(nullptr, RowTexts(row, 0));
}

// Milliseconds from the outermost EndUpdate to the first paint of the new rows.
double MeasureRebuild(ui::TVTNodeTreeView& view, double* endUpdateMs)
{
    view.Nodes()->Clear();
    Fill(view);
    QElapsedTimer timer;
    timer.start();
    view.Nodes()->EndUpdate();
    *endUpdateMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // repaint() paints before it returns, where update() would only schedule it. The timer keeps
    // running, so the result includes the EndUpdate time.
    view.viewport()->repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Walks down from the row at the top left corner until one starts below the viewport. An empty
// view gives an invalid index at once, and so an empty list.
std::vector<ui::TVTNTreeNode*> VisibleNodes(ui::TVTNodeTreeView& view)
{
    std::vector<ui::TVTNTreeNode*> visible;
    for (QModelIndex index = view.indexAt(QPoint(1, 1)); index.isValid(); index = view.indexBelow(index)) {
        if (view.visualRect(index).top() > view.viewport()->height())
            break;
        visible.push_back(view.NodeAt(index));
    }
    return visible;
}

// CPU share of the main thread while a 100 ms timer refreshes texts.
double MeasureRefresh(QApplication& app, ui::TVTNodeTreeView& view, bool allRows, int seconds)
{
    int tick = 0;
    QTimer refresh;
    // Capturing locals by reference is sound because the timer fires only inside app.exec() below
    // and is destroyed when this function returns.
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        ++tick;
        if (allRows) {
            for (int row = 0; row < view.Nodes()->RootCount(); ++row)
                view.Nodes()->Root(row)->Texts = RowTexts(row, tick);
        } else {
            int row = 0;
            for (ui::TVTNTreeNode* node : VisibleNodes(view))
                node->Texts = RowTexts(row++, tick);
        }
        // Only schedules a paint, so however many texts changed, one request covers them.
        view.viewport()->update();
    });
    refresh.start(100);
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = ThreadCpuMs();
    app.exec();
    const double cpu = ThreadCpuMs() - cpuBefore;
    std::printf("  %-22s %d refreshes in %.1f s\n", allRows ? "every row's texts:" : "visible rows' texts:", tick,
                static_cast<double>(wall.elapsed()) / 1000.0);
    // 250 ms of CPU over 5000 ms of wall time gives 5%.
    return 100.0 * cpu / static_cast<double>(wall.elapsed());
}

} // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication constructor, which picks the platform. A value already in the
    // environment wins.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to one second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    ui::TVTNodeTreeView view;
    view.SetColumns({QStringLiteral("IP Address"), QStringLiteral("Avg. Recv. Speed"),
                     QStringLiteral("Avg. Send Speed"), QStringLiteral("Received"), QStringLiteral("Sent")});
    view.SetAutoSizeColumn(0);
    view.resize(519, 396);
    view.show();
    // Handles the events of the first show now, so that they do not fall into the first timed run.
    QApplication::processEvents();

    std::vector<double> endUpdate;
    std::vector<double> toPaint;
    for (int run = 0; run < 5; ++run) {
        double ms = 0;
        toPaint.push_back(MeasureRebuild(view, &ms));
        endUpdate.push_back(ms);
    }
    // Each list is sorted by itself, so the two medians may come from different runs. Of five
    // sorted values, index 2 is the median and 4 the maximum.
    std::sort(endUpdate.begin(), endUpdate.end());
    std::sort(toPaint.begin(), toPaint.end());
    std::printf("node tree view, %d rows, 519x396 window, offscreen platform\n", Rows);
    std::printf("  rebuild (outermost EndUpdate):      median %.1f ms, max %.1f ms (target < 100 ms)\n", endUpdate[2],
                endUpdate[4]);
    std::printf("  rebuild through the first paint:    median %.1f ms, max %.1f ms\n", toPaint[2], toPaint[4]);

    // Both refresh runs work on the 10,000 rows that the last rebuild left in the view.
    const double visibleCpu = MeasureRefresh(app, view, false, seconds);
    const double allCpu = MeasureRefresh(app, view, true, seconds);
    std::printf("  main thread CPU, visible rows refreshed 10/s: %.1f%% (target <= 10%%)\n", visibleCpu);
    std::printf("  main thread CPU, all rows refreshed 10/s:     %.1f%%\n", allCpu);
    return 0;
}
