#pragma once

#include <QLabel>

// A one-line label that gives way when space is short: it shrinks to nothing, shows its
// text cut with an ellipsis, and the full text as its tool tip while it is cut.
class TElidedLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TElidedLabel)

public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    // Whether the text does not fit at the current width.
    bool IsElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
