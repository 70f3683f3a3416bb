#pragma once

#include <QObject>

class QWidget;

namespace controls {

// Enter in a window of ours: the focused button is clicked, whatever button
// is the default, and elsewhere the default one as a dialog does. Buttons
// that are no dialog's automatic default would otherwise pass Enter on to
// the default button, so that a focused OK added a rule instead.
class TDialogKeys final : public QObject {
    Q_OBJECT
public:
    // Watches window's keys for as long as it lives.
    static void Install(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TDialogKeys(QWidget& window);
};

} // namespace controls
