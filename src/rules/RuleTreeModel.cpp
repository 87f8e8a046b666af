/*
 * Adapts the tree of colouring rules to Qt's item views in a single column, storing the node's
 * address in each index it makes, so lookups go from index to node and back without a table. Edits
 * compute rows from the tree as it stands, open the matching begin call, change the tree and then
 * close the bracket. A drag is written as a path of rows plus this model's address. Both the drop
 * check and the drop itself decode that through one resolver, and an accepted drop ends in the
 * same move edit that other callers use.
 */
#include "rules/RuleTreeModel.h"

#include "support/CodePage.h"
#include "support/Translation.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include <algorithm>

namespace {

// The model a drag came from, so that a drop from another model (even of this program) is
// refused: the path alone would resolve to some rule there.
constexpr quint32 MimeVersion = 1;

} // namespace

// Only a reference to the tree is kept, so the tree must outlive the model.
TRuleTreeModel::TRuleTreeModel(TRuleTree& tree, QObject* parent) : QAbstractItemModel(parent), FTree(tree) {}

TRuleTreeModel::~TRuleTreeModel() = default;

// The cast holds because both places that create an index, IndexOf and index(), store a TRuleNode
// pointer in it.
TRuleNode* TRuleTreeModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<TRuleNode*>(index.internalPointer()) : nullptr;
}

// The row is the node's position at the time of the call, so an index made before an edit may
// carry an old row; ask again afterwards.
QModelIndex TRuleTreeModel::IndexOf(const TRuleNode* node) const
{
    if (node == nullptr) return {};
    return createIndex(node->Index(), 0, const_cast<TRuleNode*>(node));
}

TRuleNode* TRuleTreeModel::AppendRule(TRuleNode* parent, TColoringRule rule)
{
    // Read before the append, because the old child count is the new rule's row: with three
    // children the insertion is announced as row 3 to 3.
    const int row = FTree.ChildCount(parent);
    beginInsertRows(IndexOf(parent), row, row);
    TRuleNode* const node = FTree.Append(parent, std::move(rule));
    endInsertRows();
    return node;
}

// The last row is inclusive: with three children and a count of 2, rows 3 to 4 are announced. The
// count must be at least 1, or the range would end before it starts. The caller then appends
// exactly that many rules to this parent and calls EndAppendRows.
void TRuleTreeModel::BeginAppendRows(TRuleNode* parent, int count)
{
    const int row = FTree.ChildCount(parent);
    beginInsertRows(IndexOf(parent), row, row + count - 1);
}

void TRuleTreeModel::DeleteRule(TRuleNode* node)
{
    if (node == nullptr) return;
    // Row and parent are taken while the node still exists; Delete destroys it with its subtree,
    // and the pointer must not be used after that.
    const int row = node->Index();
    beginRemoveRows(IndexOf(node->Parent()), row, row);
    FTree.Delete(node);
    endRemoveRows();
}

void TRuleTreeModel::ClearRules()
{
    beginResetModel();
    FTree.Clear();
    endResetModel();
}

bool TRuleTreeModel::MoveRule(TRuleNode* node, TRuleNode* target, TRulePlacement placement)
{
    // A refused move has to be known before any signal goes out, since a begun move cannot be
    // taken back.
    const auto destination = FTree.MoveTarget(node, target, placement);
    if (!destination) return false;
    const int row = node->Index();
    // beginMoveRows refuses a move that leaves the rule in its place; the tree agrees that
    // there is nothing to do then.
    if (!beginMoveRows(IndexOf(node->Parent()), row, row, IndexOf(destination->Parent), destination->Row))
        return true;
    // The row still counts the node at its old place, as beginMoveRows does. Moving rule 0 after
    // its sibling 2 gives destination row 3, and the rule ends up at row 2.
    FTree.Move(node, destination->Parent, destination->Row);
    endMoveRows();
    return true;
}

void TRuleTreeModel::RuleChanged(TRuleNode* node)
{
    const QModelIndex index = IndexOf(node);
    // No roles are named, which tells views that any of them may have changed, so colour, pattern
    // and flags are all read again.
    if (index.isValid()) Q_EMIT dataChanged(index, index);
}

QModelIndex TRuleTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    if (parent.isValid() && parent.column() != 0) return {};
    TRuleNode* const owner = NodeOf(parent);
    // The bound is checked here because Child and TopLevel index their vector unchecked.
    if (row >= FTree.ChildCount(owner)) return {};
    TRuleNode* const node = owner != nullptr ? owner->Child(row) : FTree.TopLevel(row);
    return createIndex(row, 0, node);
}

QModelIndex TRuleTreeModel::parent(const QModelIndex& child) const
{
    // For a top-level rule Parent() is nullptr, which IndexOf turns into the invalid index that Qt
    // expects for the root.
    const TRuleNode* const node = NodeOf(child);
    return node != nullptr ? IndexOf(node->Parent()) : QModelIndex();
}

int TRuleTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.isValid() && parent.column() != 0) return 0;
    return FTree.ChildCount(NodeOf(parent));
}

int TRuleTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QString TRuleTreeModel::ActionText(TRuleAction action)
{
    switch (action) {
    case TRuleAction::Alert:
        return TranslateText(QStringLiteral("Raises an alert when a line matches"));
    case TRuleAction::Hide:
        return TranslateText(QStringLiteral("Hides the lines it matches"));
    case TRuleAction::Span:
        return TranslateText(QStringLiteral("Colours only the text it matches"));
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QVariant TRuleTreeModel::data(const QModelIndex& index, int role) const
{
    const TRuleNode* const node = NodeOf(index);
    if (node == nullptr) return {};
    const TColoringRule& rule = node->Rule();
    switch (role) {
    case Qt::ToolTipRole: {
        QString tip = CodePage::FromAnsi(rule.Pattern);
        // A timeout takes precedence, so the tip gives at most one of the two warnings, while the
        // action texts below add up.
        if (rule.TimedOut())
            tip +=
                u'\n' + TranslateText(QStringLiteral(
                            "This pattern takes too long on some lines; they are treated as not matching."));
        else if (rule.LimitHit())
            tip +=
                u'\n' + TranslateText(QStringLiteral(
                            "This pattern is too complex for some lines; they are treated as not matching."));
        // What the row's signs say, in words.
        if (rule.Alert) tip += u'\n' + ActionText(TRuleAction::Alert);
        if (rule.Hide) tip += u'\n' + ActionText(TRuleAction::Hide);
        if (rule.Span) tip += u'\n' + ActionText(TRuleAction::Span);
        return tip;
    }
    case Qt::DisplayRole:
        return CodePage::FromAnsi(rule.Pattern);
    case ColorRole:
        return uint(rule.Color);
    case EnabledRole:
        return rule.Enabled;
    case InverseRole:
        return rule.Inverse;
    case LimitHitRole:
        return rule.LimitHit();
    case PatternRole:
        return rule.Pattern;
    case AlertRole:
        return rule.Alert;
    case HideRole:
        return rule.Hide;
    case SpanRole:
        return rule.Span;
    default:
        return {};
    }
}

Qt::ItemFlags TRuleTreeModel::flags(const QModelIndex& index) const
{
    // The top level takes drops too, or a view refuses every drop above or below a
    // top-level rule; canDropMimeData still refuses empty space.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList TRuleTreeModel::mimeTypes() const
{
    return {QString::fromLatin1(MimeType)};
}

QMimeData* TRuleTreeModel::mimeData(const QModelIndexList& indexes) const
{
    // One rule is dragged at a time: the selection holds at most one.
    const auto first = std::find_if(indexes.begin(), indexes.end(),
                                    [](const QModelIndex& i) { return i.isValid() && i.column() == 0; });
    if (first == indexes.end()) return nullptr;
    // Walking up from the rule and prepending gives the path from the top down: the third child of
    // the second top-level rule becomes 1, 2.
    QList<int> path;
    for (const TRuleNode* node = NodeOf(*first); node != nullptr; node = node->Parent())
        path.prepend(node->Index());

    QByteArray encoded;
    QDataStream stream(&encoded, QIODevice::WriteOnly);
    // ResolveDrop reads these fields back in the same order and with the same types, so change
    // both together.
    stream << MimeVersion << quint64(reinterpret_cast<quintptr>(this)) << path;
    // The caller takes ownership of the returned object.
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(MimeType), encoded);
    return data;
}

// Follows the path from the top level, checking each row against the tree as it is now; a row that
// no longer exists gives nullptr, and so does an empty path.
TRuleNode* TRuleTreeModel::NodeAtPath(const QList<int>& path) const
{
    TRuleNode* node = nullptr;
    for (const int row : path) {
        if (row < 0 || row >= FTree.ChildCount(node)) return nullptr;
        node = node != nullptr ? node->Child(row) : FTree.TopLevel(row);
    }
    return node;
}

std::optional<TRuleTreeModel::TDrop> TRuleTreeModel::ResolveDrop(const QMimeData* data, Qt::DropAction action,
                                                                 int row, const QModelIndex& parent) const
{
    if (data == nullptr || action != Qt::MoveAction) return std::nullopt;
    const QByteArray encoded = data->data(QString::fromLatin1(MimeType));
    if (encoded.isEmpty()) return std::nullopt;
    QDataStream stream(encoded);
    quint32 version = 0;
    quint64 source = 0;
    QList<int> path;
    stream >> version >> source >> path;
    // Truncated data shows up in the stream's status, so the fields are used only after this
    // check.
    if (stream.status() != QDataStream::Ok || version != MimeVersion ||
        source != quint64(reinterpret_cast<quintptr>(this)) || path.isEmpty())
        return std::nullopt;

    TDrop drop;
    drop.Node = NodeAtPath(path);
    if (drop.Node == nullptr) return std::nullopt;
    TRuleNode* const owner = NodeOf(parent);
    if (row < 0) {
        // On a row: its last child. Empty space (no row, no parent) is no target.
        if (owner == nullptr) return std::nullopt;
        drop.Target = owner;
        drop.Placement = TRulePlacement::AsLastChild;
    } else {
        const int count = FTree.ChildCount(owner);
        // A drop between rows needs a sibling to be placed against.
        if (count == 0) return std::nullopt;
        // With three children, row 1 means before child 1, while row 3, past the end, means after
        // child 2.
        if (row < count) {
            drop.Target = owner != nullptr ? owner->Child(row) : FTree.TopLevel(row);
            drop.Placement = TRulePlacement::Before;
        } else {
            drop.Target = owner != nullptr ? owner->Child(count - 1) : FTree.TopLevel(count - 1);
            drop.Placement = TRulePlacement::After;
        }
    }
    // Asking the tree already here lets a view show a drop onto the rule itself or into its
    // subtree as refused while the drag is still hovering.
    if (!FTree.MoveTarget(drop.Node, drop.Target, drop.Placement)) return std::nullopt;
    return drop;
}

bool TRuleTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                     const QModelIndex& parent) const
{
    return ResolveDrop(data, action, row, parent).has_value();
}

bool TRuleTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                  const QModelIndex& parent)
{
    const auto drop = ResolveDrop(data, action, row, parent);
    if (!drop || !MoveRule(drop->Node, drop->Target, drop->Placement)) return false;
    // The target's index is made after the move, since its row may have shifted: dragging rule 0
    // after sibling 2 leaves the target at row 1. The node pointer itself stays valid through the
    // move.
    Q_EMIT RuleDropped(IndexOf(drop->Target));
    return true;
}
