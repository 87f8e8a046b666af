#pragma once

#include <QWidget>

#include <cstdint>
#include <deque>

class TLogView;

// The strip beside the log view's vertical scroll bar that shows where found rows lie: each
// pixel row stands for a run of the view's shown rows and gets a tick when a found one lies
// in it. A click selects the nearest shown found row there (TLogView::SelectRow).
class TFoundRowsStrip final : public QWidget
{
public:
    explicit TFoundRowsStrip(TLogView& view);

    // The found rows, as sorted sequence numbers of the view's buffer; null for none (the
    // strip is then hidden by the view). The list must outlive the strip or be switched away.
    void SetFoundRows(const std::deque<std::uint64_t>* found) { FFound = found; }
    const std::deque<std::uint64_t>* FoundRows() const { return FFound; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Clicked(int y);

    TLogView& FView;
    const std::deque<std::uint64_t>* FFound = nullptr;
};
