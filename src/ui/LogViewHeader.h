#pragma once

#include <QHeaderView>

// The log view's column header: a tab stop of its own, so that the keyboard can open its
// popup (the Menu key or Shift+F10), with a focus rectangle while it has the focus.
class TLogViewHeader final : public QHeaderView
{
public:
    explicit TLogViewHeader(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
