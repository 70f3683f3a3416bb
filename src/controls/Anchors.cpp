#include "controls/Anchors.h"

#include <QEvent>

namespace controls {

TAnchors::TAnchors(QWidget* parent, QSize designed) : QObject(parent), m_parent(parent), m_designed(designed)
{
    parent->installEventFilter(this);
}

void TAnchors::Anchor(QWidget* child, Qt::Edges edges)
{
    const QRect g = child->geometry();
    m_items.push_back({child, edges, g, m_designed.width() - g.right() - 1, m_designed.height() - g.bottom() - 1});
    Place(m_items.back());
}

bool TAnchors::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_parent && event->type() == QEvent::Resize) {
        for (const TItem& item : m_items)
            Place(item);
    }
    return QObject::eventFilter(watched, event);
}

void TAnchors::Place(const TItem& item) const
{
    QRect g = item.Designed;
    const int right = m_parent->width() - item.RightGap; // one past the anchored right edge
    const int bottom = m_parent->height() - item.BottomGap;
    if (item.Edges & Qt::RightEdge) {
        if (item.Edges & Qt::LeftEdge)
            g.setRight(right - 1);
        else
            g.moveRight(right - 1);
    }
    if (item.Edges & Qt::BottomEdge) {
        if (item.Edges & Qt::TopEdge)
            g.setBottom(bottom - 1);
        else
            g.moveBottom(bottom - 1);
    }
    item.Child->setGeometry(g);
}

} // namespace controls
