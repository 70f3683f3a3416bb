#include "ui/main/ThroughputGraph.h"

#include "controls/TranslationTable.h"
#include "engine/report/ThroughputHistory.h"
#include "platform/Clock.h"
#include "ui/main/ThroughputPlot.h"

#include <QAction>
#include <QBoxLayout>
#include <QMenu>
#include <QSettings>
#include <QWidget>

namespace ui {

const QString TThroughputGraph::SettingsGroup = QStringLiteral("ThroughputGraph");

TThroughputGraph::TThroughputGraph(QMenu& settingsMenu, QAction* after, QBoxLayout& place, int index, QWidget& window,
                                   const controls::TTranslationTable& texts)
    : QObject(&window), Window_(window)
{
    Item_ = new QAction(QStringLiteral("&Throughput graph"), &window);
    Item_->setObjectName(QStringLiteral("mnuThroughputGraph"));
    Item_->setCheckable(true);
    const QList<QAction*> items = settingsMenu.actions();
    const qsizetype at = items.indexOf(after);
    settingsMenu.insertAction(at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr, Item_);
    connect(Item_, &QAction::toggled, this, &TThroughputGraph::SetShown);

    Plot_ = new TThroughputPlot(texts, &window);
    Plot_->hide();
    place.insertWidget(index, Plot_);
}

void TThroughputGraph::SetShown(bool shown)
{
    if (shown == Shown_)
        return;
    Shown_ = shown;
    Item_->setChecked(shown);
    const int extra = shown ? Plot_->height() : -Plot_->height();
    // The list keeps its height: the window takes the plot's on, and gives it
    // back. The height is taken first, as a larger minimum would grow the window already.
    const int height = Window_.height() + extra;
    Plot_->setVisible(shown);
    Window_.setMinimumHeight(Window_.minimumHeight() + extra);
    if (!(Window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        Window_.resize(Window_.width(), height);
}

int TThroughputGraph::ExtraHeight() const
{
    return Shown_ ? Plot_->height() : 0;
}

void TThroughputGraph::Sample(engine::TPortMapping& mapping)
{
    Plot_->Add(engine::TakeThroughputSample(mapping, platform::SystemClock().NowMilliseconds()));
}

void TThroughputGraph::Restore(QSettings& store)
{
    SetShown(store.value(SettingsGroup + QStringLiteral("/Visible"), false).toBool());
}

void TThroughputGraph::Save(QSettings& store) const
{
    store.setValue(SettingsGroup + QStringLiteral("/Visible"), Shown_);
}

void AddThroughputGraphTexts(controls::TTranslationTable& table)
{
    using controls::EnglishGerman;
    using controls::TTextSection;
    table.Add(TTextSection::Captions,
              {
                  {QStringLiteral("mnuThroughputGraph"), EnglishGerman("&Throughput graph", "&Durchsatzgrafik")},
              });
    table.Add(TTextSection::Hints,
              {
                  {QStringLiteral("mnuThroughputGraph"),
                   EnglishGerman("Received and sent bytes per second over the last minute, with the line's changes",
                                 "Empfangene und gesendete Bytes pro Sekunde der letzten Minute, mit den Änderungen "
                                 "der Leitung")},
              });
    table.Add(TTextSection::Strings,
              {
                  // The session's totals since the activation: an amount of bytes.
                  {QStringLiteral("IDS_GraphReceived"), EnglishGerman("Received: %1", "Empfangen: %1")},
                  {QStringLiteral("IDS_GraphSent"), EnglishGerman("Sent: %1", "Gesendet: %1")},
                  // All connections since the activation, and those open now.
                  {QStringLiteral("IDS_GraphConnections"),
                   EnglishGerman("Connections: %1 (%2 open)", "Verbindungen: %1 (%2 offen)")},
                  // The right end of the time axis.
                  {QStringLiteral("IDS_GraphNow"), EnglishGerman("now", "jetzt")},
                  // The dashed line: the line's rate ("↓1 Mbit/s"), shared by all, or each client's own.
                  {QStringLiteral("IDS_GraphLine"), EnglishGerman("line %1", "Leitung %1")},
                  {QStringLiteral("IDS_GraphLinePerClient"), EnglishGerman("%1 per client", "%1 je Client")},
                  // Under the mouse: seconds ago, received and sent per second.
                  {QStringLiteral("IDS_GraphValues"),
                   EnglishGerman("%1 s ago: received %2, sent %3", "vor %1 s: empfangen %2, gesendet %3")},
                  {QStringLiteral("IDS_GraphIdle"),
                   EnglishGerman("The graph starts when the relay is activated.",
                                 "Die Grafik beginnt, sobald die Weiterleitung aktiviert wird.")},
              });
}

} // namespace ui
