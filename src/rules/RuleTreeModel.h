#pragma once

#include "rules/RuleTree.h"

#include <QAbstractItemModel>

#include <optional>

// An item model over the program's one rule tree: it holds no copy of the rules, so every
// change to the tree while a view is attached must go through the edit calls below, which
// bracket each step with the model's signals. An index's internal pointer is its node.
//
// Drag and drop moves rules inside the model only: the MIME data names the dragged rule by
// its path of rows and the model it came from, and a drop from anywhere else is refused.
// A drop always moves (the view's removal step after a move finds nothing to remove, since
// removeRows is not offered).
class TRuleTreeModel final : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRuleTreeModel)

public:
    enum TRole
    {
        ColorRole = Qt::UserRole + 1, // TColor as uint
        EnabledRole,
        InverseRole,
        PatternRole,  // the ANSI bytes, unconverted
        LimitHitRole, // some line was too complex for the pattern and was taken as not matching
        AlertRole,    // a match raises an alert
        HideRole,     // a match hides the line
        SpanRole      // only the matched text is coloured
    };

    // What a rule does besides colouring its lines, each shown by a sign of its own.
    enum class TRuleAction
    {
        Alert,
        Hide,
        Span
    };
    // A sign's tool tip (translated).
    static QString ActionText(TRuleAction action);

    static constexpr const char* MimeType = "application/x-orvelle-rule";

    explicit TRuleTreeModel(TRuleTree& tree, QObject* parent = nullptr);
    ~TRuleTreeModel() override;

    TRuleTree& Tree() const { return FTree; }
    // The node of an index, nullptr for the invalid index (the top level).
    static TRuleNode* NodeOf(const QModelIndex& index);
    QModelIndex IndexOf(const TRuleNode* node) const;

    // Edits. Parent nullptr means the top level.
    TRuleNode* AppendRule(TRuleNode* parent, TColoringRule rule);
    void DeleteRule(TRuleNode* node);
    void ClearRules();
    // False and nothing changed when the move is refused (onto the rule itself or into its
    // own subtree); a move that leaves the rule where it is counts as done.
    bool MoveRule(TRuleNode* node, TRuleNode* target, TRulePlacement placement);
    // Tells views that a rule's fields were changed in place.
    void RuleChanged(TRuleNode* node);
    // Wraps appending `count` rules, with whatever subtrees they carry, as the last children
    // of parent straight into the tree: one insertion for the views however large the trees.
    void BeginAppendRows(TRuleNode* parent, int count);
    void EndAppendRows() { endInsertRows(); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

Q_SIGNALS:
    // A drop attached a rule to `target` (before, after or as its child): views show the
    // target's children.
    void RuleDropped(const QModelIndex& target);

private:
    struct TDrop
    {
        TRuleNode* Node = nullptr;
        TRuleNode* Target = nullptr;
        TRulePlacement Placement = TRulePlacement::Before;
    };
    // The move a drop stands for; empty when it must be refused.
    std::optional<TDrop> ResolveDrop(const QMimeData* data, Qt::DropAction action, int row,
                                     const QModelIndex& parent) const;
    TRuleNode* NodeAtPath(const QList<int>& path) const;

    TRuleTree& FTree;
};
