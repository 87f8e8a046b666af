#pragma once

#include "rules/RuleTreeModel.h"

#include <QStyledItemDelegate>
#include <QTreeView>

#include <utility>
#include <vector>

// The rules window's tree: one 18-pixel row per rule, every rule always shown (collapsing
// is refused), tree lines without expand buttons, full-row single selection that keeps its
// highlight colour without focus, a right click that selects, and drag and drop that only
// moves rules inside this tree.
class TRulesList final : public QTreeView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRulesList)

public:
    static constexpr int RowHeight = 18;
    static constexpr int Indentation = 18;
    static constexpr int TextMargin = 4;

    explicit TRulesList(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

Q_SIGNALS:
    // Enter on a rule, or a double click: the rule is to be edited.
    void EditRequested();
    // The Menu key or Shift+F10: the popup is to open at `pos` (viewport coordinates).
    void PopupRequested(const QPoint& pos);

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitColumn();
    // Where the keyboard's popup opens: below the current rule, else the top left corner.
    QPoint KeyboardPopupPos() const;
};

// Draws a rule's row: the colour swatch (hatched for no colour), a sign for each thing the rule
// does besides colouring whole lines (a bell for Alert, a crossed eye for Hide, a highlighted
// stretch for colouring only the matched text), each with its tool tip, and the pattern, in the
// text colour that says whether the rule is enabled and whether it has the focus mark.
class TRulesListDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRulesListDelegate)

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Characters of a pattern a row shows: more would never fit on a screen, and laying out
    // a pattern of 64 KiB at every paint would stall the window.
    static constexpr int MaxShownChars = 512;

    // The row's text: the pattern (its first MaxShownChars characters and an ellipsis when
    // longer), after a warning sign when the rule hit a match limit.
    static QString ShownText(const QModelIndex& index);
    // The swatch of a row whose content rectangle is `content`.
    static QRect SwatchRect(const QRect& content);
    using TRuleAction = TRuleTreeModel::TRuleAction;
    // The signs of the rule at `index`, in order after the swatch, and where each is drawn.
    static std::vector<std::pair<TRuleAction, QRect>> Signs(const QRect& content, const QModelIndex& index);

    // Over a sign, its own tool tip; elsewhere the rule's.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};
