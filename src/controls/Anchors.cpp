/*
 * Repositions a parent's children whenever the parent is resized. Each child is stored with its
 * designed rectangle and its gaps to the designed right and bottom edges; a resize computes the
 * geometry from these, not from the current one, so repeated resizes add up no error.
 */
#include "controls/Anchors.h"

#include <QEvent>

namespace controls {

TAnchors::TAnchors(QWidget* parent, QSize designed) : QObject(parent), Parent_(parent), Designed_(designed)
{
    parent->installEventFilter(this);
}

void TAnchors::Anchor(QWidget* child, Qt::Edges edges)
{
    const QRect g = child->geometry();
    // QRect::right() is x + width - 1, hence the extra 1: a child at x 10, 80 wide, in a parent
    // 100 wide has right 89 and a gap of 10.
    Items_.push_back({child, edges, g, Designed_.width() - g.right() - 1, Designed_.height() - g.bottom() - 1});
    Place(Items_.back());
}

bool TAnchors::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Parent_ && event->type() == QEvent::Resize) {
        for (const TItem& item : Items_)
            Place(item);
    }
    return QObject::eventFilter(watched, event);
}

void TAnchors::Place(const TItem& item) const
{
    QRect g = item.Designed;
    const int right = Parent_->width() - item.RightGap; // one past the anchored right edge
    const int bottom = Parent_->height() - item.BottomGap;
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
