#pragma once

#include <QColor>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>

class QObject;

namespace ui {

class TVTNTreeNode;

// Check controls and states keep the numeric values of the tree component the
// node layer was first written for, so stored values stay meaningful.
enum TCheckType : std::uint8_t {
    ctNone = 0,
    ctTriStateCheckBox = 1,
    ctCheckBox = 2,
    ctRadioButton = 3,
    ctButton = 4,
};

enum TCheckState : std::uint8_t {
    csUncheckedNormal = 0,
    csUncheckedPressed = 1,
    csCheckedNormal = 2,
    csCheckedPressed = 3,
    csMixedNormal = 4,
    csMixedPressed = 5,
};

enum TImageKind : std::uint8_t { ikNormal, ikSelected, ikState, ikOverlay };

// Sender is the view, except for the change event raised while a node object is
// destroyed, whose sender is the node collection.
using TChangeNodeEvent = std::function<void(QObject* sender, TVTNTreeNode* node)>;
using THeaderClickEvent = std::function<void(QObject* sender, int index)>;
using TGetCellColorEvent = std::function<void(QObject* sender, TVTNTreeNode* aNode, int column, QColor& cellColor,
                                              QColor& textColor, bool selected)>;
// A cell's tip; hint arrives empty, and stays so for a cell without one.
using TGetHintEvent = std::function<void(QObject* sender, TVTNTreeNode* aNode, int column, QString& hint)>;
using TAfterEditNodeEvent = std::function<void(QObject* sender, TVTNTreeNode* aNode, int column, const QString& text)>;
// Allow arrives by value on purpose: this handler is told about an edit, it cannot veto it.
using TCanEditNodeEvent = std::function<void(QObject* sender, TVTNTreeNode* aNode, int column, bool allow)>;

// The tree's own events, which do decide.
using TEditingEvent = std::function<void(QObject* sender, TVTNTreeNode* node, int column, bool& allowed)>;
using TKeyActionEvent =
    std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers& modifiers, bool& doDefault)>;

} // namespace ui
