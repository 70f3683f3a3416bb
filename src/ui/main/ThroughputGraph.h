#pragma once

#include <QObject>
#include <QString>

class QAction;
class QBoxLayout;
class QMenu;
class QSettings;
class QWidget;

namespace controls {
class TTranslationTable;
}

namespace engine {
class TPortMapping;
}

namespace ui {

class TThroughputPlot;

// The main window's throughput graph: its item in the Settings menu, its own
// settings group, and the plot beneath the list. Off, the window is as it
// was designed; on, it grows by the plot's height, and shrinks back when it
// goes off again.
class TThroughputGraph : public QObject {
    Q_OBJECT
public:
    // The item goes after `after` in settingsMenu, the plot at index of
    // place; window owns both, so that the window's texts reach them by name.
    TThroughputGraph(QMenu& settingsMenu, QAction* after, QBoxLayout& place, int index, QWidget& window,
                     const controls::TTranslationTable& texts);

    QAction& Item() { return *Item_; }
    TThroughputPlot& Plot() { return *Plot_; }
    bool Shown() const { return Shown_; }
    void SetShown(bool shown);
    // What the plot adds to the window's height: the window's stored height leaves it out.
    int ExtraHeight() const;

    // One sample of the relay, on the window's tick.
    void Sample(engine::TPortMapping& mapping);

    void Restore(QSettings& store);
    void Save(QSettings& store) const;

    static const QString SettingsGroup;

private:
    QWidget& Window_;
    QAction* Item_ = nullptr;
    TThroughputPlot* Plot_ = nullptr;
    bool Shown_ = false;
};

// The English and German texts of the item and the plot.
void AddThroughputGraphTexts(controls::TTranslationTable& table);

} // namespace ui
