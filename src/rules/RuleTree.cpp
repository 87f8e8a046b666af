/*
 * Keeps rules in an ordered tree and moves, appends and deletes them. A hidden root node owns the
 * top-level rules, so the list operations work the same at each level, and a null parent in the
 * interface means the top level. Nodes own their children through unique_ptr, while the parent
 * pointer and the index stored in each child are kept by hand: whatever changes a child list must
 * update them too. Moves by placement are first translated to a parent and row, then carried out
 * by Move.
 */
#include "rules/RuleTree.h"

#include <algorithm>
#include <atomic>
#include <iterator>

TRuleNode::TRuleNode(TKey, TColoringRule rule) : FRule(std::move(rule))
{
    // Rule sets are made on the UI thread, but a number must never repeat whoever makes a node.
    static std::atomic<std::uint64_t> lastKey{0};
    // Incremented before use, so the first key is 1 and 0 is never given out. A tree's root takes
    // a number as well.
    FKey.Id = ++lastKey;
}

TRuleNode::~TRuleNode()
{
    // Take the subtree apart level by level so that a deep chain of rules does not make
    // destruction recurse once per level.
    TChildren pending = std::move(FChildren);
    while (!pending.empty()) {
        std::unique_ptr<TRuleNode> node = std::move(pending.back());
        pending.pop_back();
        std::move(node->FChildren.begin(), node->FChildren.end(), std::back_inserter(pending));
        // Moving the elements out leaves null pointers in the list. Without this clear, the node's
        // own destructor would take them up as pending nodes and dereference null.
        node->FChildren.clear();
    }
}

// Climbs from this node towards the root. A node counts as part of its own subtree, which the move
// checks rely on; a null `node` gives false.
bool TRuleNode::IsInSubtreeOf(const TRuleNode* node) const
{
    for (const TRuleNode* n = this; n != nullptr; n = n->FParent)
        if (n == node) return true;
    return false;
}

// Restores the rule that a child's FIndex equals its position, for the children from `from` on;
// earlier ones must already be right.
void TRuleNode::Reindex(int from)
{
    for (auto i = std::size_t(from); i < FChildren.size(); ++i)
        FChildren[i]->FIndex = int(i);
}

TRuleTree::TRuleTree() : FRoot(std::make_unique<TRuleNode>(TRuleNode::TKey(), TColoringRule())) {}

TRuleTree::~TRuleTree() = default;

int TRuleTree::ChildCount(const TRuleNode* parent) const
{
    return parent != nullptr ? parent->ChildCount() : FRoot->ChildCount();
}

TRuleNode* TRuleTree::Append(TRuleNode* parent, TColoringRule rule)
{
    TRuleNode* const owner = Resolve(parent);
    auto node = std::make_unique<TRuleNode>(TRuleNode::TKey(), std::move(rule));
    node->FParent = owner;
    // Read before the insertion, so the old count is the new node's position.
    node->FIndex = owner->ChildCount();
    owner->FChildren.push_back(std::move(node));
    return owner->FChildren.back().get();
}

// Gives the row as counted while the node is still in its old place, which is how Move expects it.
// Changes nothing, so it can also be used to ask whether a move is possible.
std::optional<TRuleMoveTarget> TRuleTree::MoveTarget(const TRuleNode* node, TRuleNode* target,
                                                     TRulePlacement placement) const
{
    if (node == nullptr) return std::nullopt;
    if (target == nullptr) {
        if (placement != TRulePlacement::AsLastChild) return std::nullopt;
        return TRuleMoveTarget{nullptr, FRoot->ChildCount()};
    }
    // Also refuses a node as its own target, since a subtree includes its top.
    if (target->IsInSubtreeOf(node)) return std::nullopt;
    switch (placement) {
    case TRulePlacement::Before:
        return TRuleMoveTarget{target->Parent(), target->Index()};
    case TRulePlacement::After:
        return TRuleMoveTarget{target->Parent(), target->Index() + 1};
    case TRulePlacement::AsLastChild:
        return TRuleMoveTarget{target, target->ChildCount()};
    }
    return std::nullopt;
}

// Moves a node with its subtree; the node keeps its address and key. With children A, B, C, D,
// moving A to row 3 gives new index 2 and the order B, C, A, D.
bool TRuleTree::Move(TRuleNode* node, TRuleNode* parent, int row)
{
    if (node == nullptr || node == FRoot.get()) return false;
    TRuleNode* const to = Resolve(parent);
    // Putting a node below itself would cut the subtree off from the root and form a cycle. A row
    // equal to the child count is valid and means the end.
    if (to->IsInSubtreeOf(node) || row < 0 || row > to->ChildCount()) return false;

    TRuleNode* const from = node->FParent;
    const int oldIndex = node->FIndex;
    // Rows count from before the removal: a later row in the same list shifts down by one.
    const int newIndex = from == to && row > oldIndex ? row - 1 : row;
    // Both the node's own row and the one after it mean no change, which counts as success.
    if (from == to && newIndex == oldIndex) return true;

    // Reserve first so that the insertion below cannot throw after the node left its list.
    if (from != to) to->FChildren.reserve(to->FChildren.size() + 1);
    std::unique_ptr<TRuleNode> owned = std::move(from->FChildren[std::size_t(oldIndex)]);
    from->FChildren.erase(from->FChildren.begin() + oldIndex);
    to->FChildren.insert(to->FChildren.begin() + newIndex, std::move(owned));
    node->FParent = to;
    if (from == to) {
        // Positions before the smaller index did not change, so renumbering can start there.
        to->Reindex(std::min(oldIndex, newIndex));
    } else {
        from->Reindex(oldIndex);
        to->Reindex(newIndex);
    }
    return true;
}

bool TRuleTree::MoveTo(TRuleNode* node, TRuleNode* target, TRulePlacement placement)
{
    const auto destination = MoveTarget(node, target, placement);
    return destination && Move(node, destination->Parent, destination->Row);
}

bool TRuleTree::MoveBefore(TRuleNode* node, TRuleNode* target)
{
    return target != nullptr && MoveTo(node, target, TRulePlacement::Before);
}

bool TRuleTree::MoveAfter(TRuleNode* node, TRuleNode* target)
{
    return target != nullptr && MoveTo(node, target, TRulePlacement::After);
}

// A null `parent` moves the node to the end of the top level.
bool TRuleTree::MoveToChild(TRuleNode* node, TRuleNode* parent)
{
    return MoveTo(node, parent, TRulePlacement::AsLastChild);
}

// Destroys the node and its whole subtree; pointers to any of them are invalid afterwards. The
// root is never deleted.
void TRuleTree::Delete(TRuleNode* node)
{
    if (node == nullptr || node == FRoot.get()) return;
    TRuleNode* const from = node->FParent;
    // Copied out first because the erase destroys the node.
    const int index = node->FIndex;
    from->FChildren.erase(from->FChildren.begin() + index);
    from->Reindex(index);
}

// The root stays, so the tree can be filled again at once; the old rules are destroyed when the
// local list goes out of scope.
void TRuleTree::Clear()
{
    // Detach first: destroying the rules then cannot see a half-cleared list.
    TRuleNode::TChildren old = std::move(FRoot->FChildren);
    FRoot->FChildren.clear();
}
