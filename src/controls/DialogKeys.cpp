#include "controls/DialogKeys.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace controls {

TDialogKeys::TDialogKeys(QWidget& window) : QObject(&window)
{
    window.installEventFilter(this);
}

void TDialogKeys::Install(QWidget& window)
{
    new TDialogKeys(window);
}

bool TDialogKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QObject::eventFilter(watched, event);
    // What reaches the window was not taken by the focused widget: a button
    // that is no automatic default passes Enter on.
    auto* window = qobject_cast<QWidget*>(watched);
    auto* button = window != nullptr ? qobject_cast<QPushButton*>(window->focusWidget()) : nullptr;
    if (button == nullptr || !button->isEnabled() || !button->isVisible())
        return QObject::eventFilter(watched, event);
    button->click();
    return true;
}

} // namespace controls
