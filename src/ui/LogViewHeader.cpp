/*
 * Emits the popup request at the header's lower left corner for the popup key and leaves other
 * keys to the base class. The focus handlers repaint the viewport, which draws or drops the focus
 * frame.
 */
#include "ui/LogViewHeader.h"

#include "ui/LogView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

TLogViewHeader::TLogViewHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void TLogViewHeader::keyPressEvent(QKeyEvent* event)
{
    if (TLogView::IsPopupKey(event)) {
        Q_EMIT customContextMenuRequested(QPoint(0, height()));
        return;
    }
    QHeaderView::keyPressEvent(event);
}

void TLogViewHeader::paintEvent(QPaintEvent* event)
{
    // The sections go first, so that the frame lies over them.
    QHeaderView::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // A viewport of 200 by 20 gets a frame of 198 by 18.
    option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void TLogViewHeader::focusInEvent(QFocusEvent* event)
{
    QHeaderView::focusInEvent(event);
    viewport()->update();
}

void TLogViewHeader::focusOutEvent(QFocusEvent* event)
{
    QHeaderView::focusOutEvent(event);
    viewport()->update();
}
