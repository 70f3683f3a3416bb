#pragma once

#include "controls/treeview/VTNodeTypes.h"

#include <memory>
#include <vector>

namespace ui {

class TVTNTreeNode;

// One row as the view currently shows it. Rows exist from a count per level and
// are bound to their node object only when the view first asks for them, so the
// shown structure stays fixed between rebuilds however the objects change.
struct TVTNodeSlot {
    TVTNodeSlot* Parent = nullptr;
    int Row = 0;
    TVTNTreeNode* Object = nullptr;
    bool Bound = false;
    bool HasChildren = false;
    bool ChildrenCounted = false;
    bool Multiline = false;
    TCheckType CheckType = ctNone;
    TCheckState CheckState = csUncheckedNormal;
    std::vector<std::unique_ptr<TVTNodeSlot>> Children;
};

} // namespace ui
