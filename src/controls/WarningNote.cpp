/*
 * Draws a clickable note as a sibling laid over the status bar's last panel. SetText() and the
 * filtered events of the panel and its parent lead to Place(), which works out the geometry;
 * paintEvent() then fills whatever width that gave.
 */
#include "controls/WarningNote.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace controls {
namespace {

constexpr int Gap = 4;

} // namespace

TWarningNote::TWarningNote(QLabel& lastPanel) : QWidget(lastPanel.parentWidget()), Panel_(lastPanel)
{
    setCursor(Qt::PointingHandCursor);
    hide();
    // The panel moves and grows with the bar, and a new text of it asks the bar
    // for a new layout.
    Panel_.installEventFilter(this);
    if (parentWidget() != nullptr)
        parentWidget()->installEventFilter(this);
}

void TWarningNote::SetText(const QString& text)
{
    if (text == Text_)
        return;
    Text_ = text;
    setToolTip(text);
    setAccessibleName(text);
    // Placed before it is shown, so that it does not appear at its old position first.
    Place();
    setVisible(!text.isEmpty());
    // A new text can leave the geometry unchanged, so the repaint is asked for explicitly.
    update();
}

int TWarningNote::SignSize() const
{
    return style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
}

void TWarningNote::Place()
{
    const QRect panel = Panel_.geometry();
    // The size hint stands for the room the panel's text needs, capped at the panel's real width.
    const int textEnd = panel.left() + std::min(Panel_.sizeHint().width(), panel.width());
    const int right = panel.right();
    const int wanted = SignSize() + Gap + fontMetrics().horizontalAdvance(Text_) + Gap;
    // QRect::right() is the last pixel inside, hence the + 1. In a panel from 0 to 199 with a 16
    // pixel sign, a text ending at 50 puts the note at 54; one ending at 190 puts it at min(194,
    // 184) = 184, just wide enough for the sign.
    const int left = std::min(textEnd + Gap, right + 1 - SignSize());
    setGeometry(left, panel.top(), std::min(wanted, right + 1 - left), panel.height());
    // The note and the panel share a parent, so stacking order decides which is seen and clicked.
    raise();
}

bool TWarningNote::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Queued: the bar lays its panels out after this filter has seen the event.
    if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &TWarningNote::Place, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void TWarningNote::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the note before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT Clicked();
    QWidget::mouseReleaseEvent(event);
}

void TWarningNote::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int sign = SignSize();
    const QRect signRect(0, (height() - sign) / 2, sign, sign);
    style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).paint(&painter, signRect);
    const QRect textRect = rect().adjusted(sign + Gap, 0, 0, 0);
    // With room for the sign alone there is nothing left to draw the text in.
    if (textRect.width() <= 0)
        return;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(Text_, Qt::ElideRight, textRect.width()));
}

} // namespace controls
