#pragma once

#include "controls/treeview/VTNTreeNode.h"
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "support/QtPrinters.h"

#include <QAbstractItemModel>
#include <gtest/gtest.h>

#include <vector>

namespace ui::test {

inline QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// A shown view and helpers to look at what it shows.
class NodeTreeFixture : public ::testing::Test {
protected:
    NodeTreeFixture()
    {
        View_.resize(400, 300);
        View_.show();
    }

    TVTNTreeNodes* nodes() { return View_.Nodes(); }
    QAbstractItemModel* model() { return View_.model(); }
    int rows(const QModelIndex& parent = {}) { return model()->rowCount(parent); }

    // Adds top-level rows "r0", "r1", ... in one batch.
    std::vector<TVTNTreeNode*> AddRows(int count)
    {
        std::vector<TVTNTreeNode*> added;
        nodes()->BeginUpdate();
        for (int i = 0; i < count; ++i)
            added.push_back(nodes()->Add(nullptr, {S("r") + QString::number(i)}));
        nodes()->EndUpdate();
        return added;
    }

    // The first text of every shown top-level row, binding them as the view would.
    QStringList ShownTexts(const QModelIndex& parent = {})
    {
        QStringList texts;
        for (int row = 0; row < rows(parent); ++row)
            texts << model()->index(row, 0, parent).data().toString();
        return texts;
    }

    TVTNodeTreeView View_;
};

} // namespace ui::test
