#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>

#include <vector>

namespace controls {

// Keeps children placed at absolute positions at fixed distances from the
// edges of their parent they are anchored to, as the parent is resized:
// anchored left and right, a child stretches; anchored right only, it moves.
class TAnchors : public QObject {
    Q_OBJECT
public:
    // Installs itself on parent, which owns it. designed: the parent's size
    // that the children's positions were laid out for.
    TAnchors(QWidget* parent, QSize designed);

    // Records the child's distances to the edges of the designed parent.
    void Anchor(QWidget* child, Qt::Edges edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TItem {
        QWidget* Child;
        Qt::Edges Edges;
        QRect Designed;
        int RightGap;
        int BottomGap;
    };
    void Place(const TItem& item) const;

    QWidget* Parent_;
    QSize Designed_;
    std::vector<TItem> Items_;
};

} // namespace controls
