#pragma once

#include "engine/LogBuffer.h"
#include "support/DateTimeFormat.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>

class QHeaderView;
class QPainter;
class QPalette;
class QRect;
class TMarkFinder;

// How the log view's rows look: the text of their cells, its colours and the list font, and
// the painting of one row (its background, grid line, cells, marks, source chip and focus
// rectangle). The view decides which rows are where; the painter draws one at a place given.
// The columns are the view's (TLogView::TColumn), placed and ordered by its header.
//
// The paint is what the last line of a burst waits for, so it keeps to the cheap paths: text
// is drawn without optional shaping (QFont::PreferNoShaping), plain text at its baseline
// under a clip rather than through a line layout, and the grid line as a one-pixel fill.
class TRowPainter final
{
public:
    // A merged view's source of a row: its name and chip colour (see TLogView::SetSources).
    struct TSourceLabel
    {
        QString Name;
        QColor Chip;
    };
    using TSourceLabels = std::function<TSourceLabel(std::uint8_t mark)>;

    // A line is measured and drawn wrapped from at most this many characters: enough for
    // hundreds of screen lines, and it keeps a line of tens of megabytes from freezing the view.
    static constexpr int MaxWrappedChars = 32 * 1024;
    // A wrapped row is this much taller than its text, half of it above the text.
    static constexpr int WrapExtraHeight = 5;

    // The header places the columns; it must outlive the painter.
    explicit TRowPainter(const QHeaderView& header);

    // The list font (drawn without optional shaping) and the colour of text that no rule,
    // highlight or selection colours.
    void SetFont(const QFont& font, TColor color);
    const QFont& Font() const { return FFont; }
    TColor FontColor() const { return FFontColor; }

    void SetTimestampFormat(const QString& format) { FTimestampFormat = format; }
    void SetFormatSettings(const TFormatSettings& settings) { FFormatSettings = settings; }
    void SetMarks(TMarkFinder* marks) { FMarks = marks; }
    void SetSources(TSourceLabels labels) { FSourceLabels = std::move(labels); }
    bool ShowsSources() const { return bool(FSourceLabels); }

    // A cell's text, at most `maxChars` characters of it.
    QString CellText(const TLogBuffer& buffer, qsizetype row, int column, int maxChars) const;
    // The colour of a cell's text.
    QColor TextColor(const TLogBuffer& buffer, qsizetype row, int column, const QPalette& palette) const;
    // The row's own background, or an invalid colour for the view's normal background.
    static QColor Background(const TLogBuffer& buffer, qsizetype row, const QPalette& palette);
    // The height of a row's text wrapped at word boundaries in `width`, as PaintRow draws it.
    int WrappedTextHeight(const TLogBuffer& buffer, qsizetype row, int width) const;

    // What a paint of the rows knows of the view, the same for every row of it.
    struct TFrame
    {
        const TLogBuffer& Buffer;
        const QPalette& Palette;
        bool WordWrap = false;
        int LineRowHeight = 0;  // the height of a row without word wrap
        int ViewportHeight = 0; // wrapped text is laid out no lower
        // The row that shows the keyboard cursor (the view has the focus), or NoSeq.
        std::uint64_t FocusSeq = TLogBuffer::NoSeq;
    };
    // Paints the buffer's row into `rowRect` of the viewport; the painter holds the list font.
    void PaintRow(QPainter& painter, const TFrame& frame, qsizetype row, const QRect& rowRect) const;

private:
    const QHeaderView& FHeader;
    QFont FFont;
    TColor FFontColor;
    QString FTimestampFormat;
    TFormatSettings FFormatSettings;
    TMarkFinder* FMarks = nullptr;
    TSourceLabels FSourceLabels;
};
