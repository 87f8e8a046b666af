#pragma once

#include "engine/RuleKey.h"

#include "rules/ColoringRule.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TRuleTree;

// One node of the rule tree: it owns its rule and its ordered children. A node keeps its
// address for as long as it lives, whatever moves happen around it, so views may hold
// pointers to nodes.
class TRuleNode final
{
    // Only the tree makes nodes; the key keeps the constructor usable by std::make_unique.
    class TKey
    {
        friend class TRuleTree;
        TKey() = default;
    };

public:
    TRuleNode(TKey, TColoringRule rule);
    TRuleNode(const TRuleNode&) = delete;
    TRuleNode& operator=(const TRuleNode&) = delete;
    ~TRuleNode();

    TColoringRule& Rule() { return FRule; }
    const TColoringRule& Rule() const { return FRule; }

    // The parent rule; nullptr for a top-level node.
    TRuleNode* Parent() { return IsTopLevel() ? nullptr : FParent; }
    const TRuleNode* Parent() const { return IsTopLevel() ? nullptr : FParent; }

    // Position among the siblings (the top-level list for a top-level node).
    int Index() const { return FIndex; }

    int ChildCount() const { return int(FChildren.size()); }
    TRuleNode* Child(int index) { return FChildren[std::size_t(index)].get(); }
    const TRuleNode* Child(int index) const { return FChildren[std::size_t(index)].get(); }
    TRuleNode* FirstChild() { return FChildren.empty() ? nullptr : FChildren.front().get(); }
    const TRuleNode* FirstChild() const { return FChildren.empty() ? nullptr : FChildren.front().get(); }

    TRuleNode* NextSibling() { return const_cast<TRuleNode*>(std::as_const(*this).NextSibling()); }
    const TRuleNode* NextSibling() const
    {
        const auto next = std::size_t(FIndex) + 1;
        return next < FParent->FChildren.size() ? FParent->FChildren[next].get() : nullptr;
    }

    // Names this rule wherever the node cannot go (alerts, notifications); never reused.
    TRuleKey Key() const { return FKey; }

    // True when this node is `node` or lies below it.
    bool IsInSubtreeOf(const TRuleNode* node) const;

private:
    friend class TRuleTree;
    using TChildren = std::vector<std::unique_ptr<TRuleNode>>;

    bool IsTopLevel() const { return FParent->FParent == nullptr; }
    void Reindex(int from);

    TColoringRule FRule;
    TRuleKey FKey;
    // Top-level nodes hang below the tree's hidden root; only the root has no parent.
    TRuleNode* FParent = nullptr;
    int FIndex = 0;
    TChildren FChildren;
};

// Where a dragged rule goes relative to the drop target.
enum class TRulePlacement
{
    Before,     // same parent as the target, just before it
    After,      // same parent as the target, just after it
    AsLastChild // last child of the target (nullptr target: last top-level rule)
};

// Destination of a move as QAbstractItemModel::beginMoveRows wants it: the new parent (nullptr
// for the top level) and the row before which the node goes, counted among that parent's
// children *before* the node is taken out.
struct TRuleMoveTarget
{
    TRuleNode* Parent = nullptr;
    int Row = 0;
};

// The ordered forest of colouring rules. Every edit is a single step on one sibling list, so
// an item model can bracket it with begin/end signals:
//  - Append(parent, ...)          rows inserted: parent, row = ChildCount(parent) before the call
//  - Move(node, parent, row)      rows moved: node->Parent(), node->Index() -> parent, row
//                                 (MoveTarget gives parent and row for Before/After/AsLastChild;
//                                 beginMoveRows refuses a move that leaves the node where it is,
//                                 in which case the model simply skips the edit)
//  - Delete(node)                 rows removed: node->Parent(), node->Index()
//  - Clear()                      model reset
// In every signature a parent of nullptr means the top level.
class TRuleTree final
{
public:
    TRuleTree();
    ~TRuleTree();
    TRuleTree(const TRuleTree&) = delete;
    TRuleTree& operator=(const TRuleTree&) = delete;
    TRuleTree(TRuleTree&&) = delete;
    TRuleTree& operator=(TRuleTree&&) = delete;

    bool IsEmpty() const { return FRoot->FChildren.empty(); }
    int TopLevelCount() const { return FRoot->ChildCount(); }
    TRuleNode* TopLevel(int index) { return FRoot->Child(index); }
    const TRuleNode* TopLevel(int index) const { return FRoot->Child(index); }
    TRuleNode* First() { return FRoot->FirstChild(); }
    const TRuleNode* First() const { return FRoot->FirstChild(); }

    // Number of children of parent, or of top-level rules for nullptr.
    int ChildCount(const TRuleNode* parent) const;

    // Adds the rule as the last child of parent (or the last top-level rule) and returns its node.
    TRuleNode* Append(TRuleNode* parent, TColoringRule rule = {});

    // Where node would go; nullopt when the move is refused: target is node itself or lies in
    // node's subtree. A nullptr target is allowed with AsLastChild only (the top level).
    std::optional<TRuleMoveTarget> MoveTarget(const TRuleNode* node, TRuleNode* target,
                                              TRulePlacement placement) const;

    // Moves node with its subtree so that it ends up before the current child `row` of parent
    // (row == ChildCount(parent): at the end). Returns false and changes nothing when parent
    // is node or lies in its subtree, or row is out of range.
    bool Move(TRuleNode* node, TRuleNode* parent, int row);

    // Drag-and-drop moves; false (and nothing changed) when refused, see MoveTarget.
    bool MoveBefore(TRuleNode* node, TRuleNode* target);
    bool MoveAfter(TRuleNode* node, TRuleNode* target);
    bool MoveToChild(TRuleNode* node, TRuleNode* parent); // parent nullptr: last top-level rule
    bool MoveTo(TRuleNode* node, TRuleNode* target, TRulePlacement placement);

    // Removes node and its whole subtree; pointers to any of them become invalid.
    void Delete(TRuleNode* node);
    void Clear();

private:
    TRuleNode* Resolve(TRuleNode* parent) { return parent != nullptr ? parent : FRoot.get(); }

    std::unique_ptr<TRuleNode> FRoot;
};
