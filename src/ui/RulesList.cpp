#include "ui/RulesList.h"

#include "rules/RuleTreeModel.h"
#include "support/CodePage.h"
#include "ui/ColorConvert.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

TRulesList::TRulesList(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("RulesList"));
    setHeaderHidden(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    setIndentation(Indentation);
    setRootIsDecorated(false);
    setItemsExpandable(false); // no click, key or double click collapses a rule
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove); // refuses drops from other widgets
    setDefaultDropAction(Qt::MoveAction);
    setItemDelegate(new TRulesListDelegate(this));
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // The selection keeps its colour while another window or control has the focus.
    QPalette colors = palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        colors.setColor(QPalette::Inactive, role, colors.color(QPalette::Active, role));
    setPalette(colors);
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { expand(index); });
}

void TRulesList::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    if (model == nullptr) return;
    // Every rule is always visible: whatever adds or moves rows shows them expanded.
    const auto showAll = [this] {
        expandAll();
        FitColumn();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, showAll);
    connect(model, &QAbstractItemModel::rowsMoved, this, showAll);
    connect(model, &QAbstractItemModel::modelReset, this, showAll);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TRulesList::FitColumn);
    connect(model, &QAbstractItemModel::dataChanged, this, &TRulesList::FitColumn);
    showAll();
}

void TRulesList::FitColumn()
{
    // As wide as the widest row, so a long pattern scrolls sideways rather than being cut,
    // and never narrower than the view, so the selection spans the whole row.
    const int widest = model() != nullptr && model()->rowCount() > 0 ? sizeHintForColumn(0) : 0;
    setColumnWidth(0, std::max(widest, viewport()->width()));
}

void TRulesList::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    FitColumn();
}

void TRulesList::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    // Dotted lines join a rule to its parent; top-level rules have none.
    int depth = 0;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ++depth;
    if (depth == 0) return;

    painter->save();
    QPen pen(palette().color(QPalette::Mid));
    pen.setStyle(Qt::DotLine);
    painter->setPen(pen);
    const int top = rect.top();
    const int bottom = rect.bottom();
    const int middle = rect.center().y();
    // Column k (from the left) belongs to the ancestor at depth k + 1; the last is the rule's own.
    QModelIndex ancestor = index;
    for (int column = depth - 1; column >= 0; --column) {
        const int x = rect.left() + column * Indentation + Indentation / 2;
        const bool hasNext = ancestor.sibling(ancestor.row() + 1, 0).isValid();
        if (column == depth - 1) {
            painter->drawLine(x, top, x, hasNext ? bottom : middle);
            painter->drawLine(x, middle, rect.left() + depth * Indentation, middle);
        } else if (hasNext) {
            painter->drawLine(x, top, x, bottom);
        }
        ancestor = ancestor.parent();
    }
    painter->restore();
}

void TRulesList::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        Q_EMIT EditRequested();
        return;
    }
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        Q_EMIT PopupRequested(KeyboardPopupPos());
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TRulesList::mousePressEvent(QMouseEvent* event)
{
    // A right click selects the rule under the mouse before its menu opens; empty space
    // leaves the selection as it is.
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) setCurrentIndex(index);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void TRulesList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid()) {
        Q_EMIT EditRequested();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void TRulesList::contextMenuEvent(QContextMenuEvent* event)
{
    Q_EMIT PopupRequested(event->reason() == QContextMenuEvent::Mouse
                              ? viewport()->mapFrom(this, event->pos())
                              : KeyboardPopupPos());
}

QPoint TRulesList::KeyboardPopupPos() const
{
    const QRect row = visualRect(currentIndex());
    return row.isValid() ? row.bottomLeft() : QPoint(0, 0);
}

QString TRulesListDelegate::ShownText(const QModelIndex& index)
{
    // A rule that gave up on some lines says so before its pattern; the tool tip explains.
    // Only the start is converted: fitting the column asks a thousand rows, and converting
    // as many patterns of 64 KiB whole would take most of the time. No character takes more
    // than four bytes, so a pattern that is cut converts to more than is shown.
    const QByteArray ansi = index.data(TRuleTreeModel::PatternRole).toByteArray();
    QString pattern = CodePage::FromAnsi(ansi.left(4 * MaxShownChars));
    if (pattern.size() > MaxShownChars) pattern = pattern.left(MaxShownChars) + QChar(0x2026);
    return index.data(TRuleTreeModel::LimitHitRole).toBool() ? QStringLiteral("\u26A0 ") + pattern : pattern;
}

namespace {

// A bell in `box`, drawn rather than written: few fonts have the character.
void DrawBell(QPainter& painter, const QRectF& box, const QColor& color)
{
    const qreal w = box.width();
    const qreal h = box.height();
    const qreal x = box.left();
    const qreal y = box.top();
    QPainterPath bell;
    bell.moveTo(x + 0.1 * w, y + 0.78 * h);
    bell.cubicTo(x + 0.25 * w, y + 0.62 * h, x + 0.2 * w, y + 0.12 * h, x + 0.5 * w, y + 0.12 * h);
    bell.cubicTo(x + 0.8 * w, y + 0.12 * h, x + 0.75 * w, y + 0.62 * h, x + 0.9 * w, y + 0.78 * h);
    bell.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(bell);
    painter.drawEllipse(QPointF(x + 0.5 * w, y + 0.86 * h), 0.12 * w, 0.1 * h);
    painter.restore();
}

// An eye with a stroke through it.
void DrawCrossedEye(QPainter& painter, const QRectF& box, const QColor& color)
{
    const QRectF eye =
        box.adjusted(0.05 * box.width(), 0.25 * box.height(), -0.05 * box.width(), -0.25 * box.height());
    QPainterPath outline;
    outline.moveTo(eye.left(), eye.center().y());
    outline.quadTo(eye.center().x(), eye.top() - 0.35 * eye.height(), eye.right(), eye.center().y());
    outline.quadTo(eye.center().x(), eye.bottom() + 0.35 * eye.height(), eye.left(), eye.center().y());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.setBrush(color);
    painter.drawEllipse(eye.center(), 0.16 * box.width(), 0.16 * box.height());
    painter.drawLine(QPointF(box.left() + 0.1 * box.width(), box.bottom() - 0.1 * box.height()),
                     QPointF(box.right() - 0.1 * box.width(), box.top() + 0.1 * box.height()));
    painter.restore();
}

// A line of text with one stretch of it in the rule's colour (hatched for none).
void DrawSpanSign(QPainter& painter, const QRectF& box, const QColor& text, const QBrush& mark)
{
    const qreal h = box.height();
    const qreal w = box.width();
    const QRectF stretch(box.left() + 0.3 * w, box.top() + 0.25 * h, 0.4 * w, 0.5 * h);
    painter.save();
    painter.fillRect(QRectF(box.left(), box.top() + 0.45 * h, 0.25 * w, 0.12 * h), text);
    painter.fillRect(QRectF(box.left() + 0.75 * w, box.top() + 0.45 * h, 0.25 * w, 0.12 * h), text);
    painter.fillRect(stretch, mark);
    painter.setPen(QPen(text, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(stretch);
    painter.restore();
}

} // namespace

QRect TRulesListDelegate::SwatchRect(const QRect& content)
{
    // The text rectangle: the content less the margins, right and bottom edges in by one.
    QRect text = content.adjusted(TRulesList::TextMargin, 0, -TRulesList::TextMargin - 1, -1);
    QRect swatch = text.adjusted(3, 3, -3, -3);
    swatch.setWidth(swatch.height());
    return swatch.translated(0, 1);
}

void TRulesListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool enabled = index.data(TRuleTreeModel::EnabledRole).toBool();
    // The focus mark's colours are for the highlight behind it: a rule that has the focus
    // but is not selected (after a click into empty space) lies on the window's colour.
    const bool focused = widget != nullptr && (option.state & QStyle::State_Selected) &&
                         static_cast<const QAbstractItemView*>(widget)->currentIndex() == index;
    TColor textColor = Colors::clWindowText;
    if (focused)
        textColor = enabled ? Colors::clHighlightText : Colors::clSilver;
    else if (!enabled)
        textColor = Colors::clGray;

    painter->save();
    QFont font = option.font;
    font.setItalic(!enabled);
    painter->setFont(font);

    const QRect swatch = SwatchRect(option.rect);
    const TColor color = TColor(index.data(TRuleTreeModel::ColorRole).toUInt());
    if (color == Colors::clNone)
        painter->fillRect(swatch, QBrush(Qt::darkGray, Qt::DiagCrossPattern));
    else
        painter->fillRect(swatch, ToQColor(color, option.palette));
    painter->setPen(QPen(Qt::black, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(swatch.adjusted(0, 0, -1, -1));

    QRect text = option.rect.adjusted(TRulesList::TextMargin, 0, -TRulesList::TextMargin - 1, -1);
    text.setLeft(swatch.right() + 1 + 3);
    const QColor signColor = ToQColor(textColor, option.palette);
    painter->setPen(signColor);
    for (const auto& [action, box] : Signs(option.rect, index)) {
        switch (action) {
        case TRuleAction::Alert:
            DrawBell(*painter, box, signColor);
            break;
        case TRuleAction::Hide:
            DrawCrossedEye(*painter, box, signColor);
            break;
        case TRuleAction::Span:
            DrawSpanSign(*painter, box, signColor,
                         color == Colors::clNone ? QBrush(Qt::darkGray, Qt::DiagCrossPattern)
                                                 : QBrush(ToQColor(color, option.palette)));
            break;
        }
        text.setLeft(box.right() + 1 + 3);
    }
    painter->setPen(signColor);
    const QString pattern = ShownText(index);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(pattern, Qt::ElideRight, text.width()));
    painter->restore();
}

QSize TRulesListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Fitting the column asks every row (up to a thousand of them): a long text is measured by
    // its start and scaled, since a few pixels more or less at its end do not matter but
    // laying out 10,000 long patterns would.
    constexpr int Measured = 64;
    const QString pattern = ShownText(index);
    const QFontMetrics metrics(option.font);
    const qint64 textWidth =
        pattern.size() <= Measured
            ? metrics.horizontalAdvance(pattern)
            : qint64(metrics.horizontalAdvance(pattern.left(Measured))) * pattern.size() / Measured;
    const int signs = int(Signs(QRect(0, 0, TRulesList::RowHeight, TRulesList::RowHeight), index).size());
    return {int(textWidth) + 2 * TRulesList::TextMargin + TRulesList::RowHeight * (1 + signs),
            TRulesList::RowHeight};
}

std::vector<std::pair<TRulesListDelegate::TRuleAction, QRect>>
TRulesListDelegate::Signs(const QRect& content, const QModelIndex& index)
{
    std::vector<std::pair<TRuleAction, QRect>> signs;
    QRect box = SwatchRect(content);
    for (const auto& [role, action] : {std::pair{TRuleTreeModel::AlertRole, TRuleAction::Alert},
                                       std::pair{TRuleTreeModel::HideRole, TRuleAction::Hide},
                                       std::pair{TRuleTreeModel::SpanRole, TRuleAction::Span}}) {
        if (!index.data(role).toBool()) continue;
        box.moveLeft(box.right() + 1 + 3);
        signs.emplace_back(action, box);
    }
    return signs;
}

bool TRulesListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event != nullptr && view != nullptr && event->type() == QEvent::ToolTip && index.isValid())
        for (const auto& [action, box] : Signs(option.rect, index))
            // A pixel of slack on each side: the signs are small.
            if (box.adjusted(-2, -2, 2, 2).contains(event->pos())) {
                QToolTip::showText(event->globalPos(), TRuleTreeModel::ActionText(action), view->viewport(),
                                   box);
                return true;
            }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
