#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

// One credits line with its formatting codes read: "&b" bold, "&u" underlined, "&i" italic
// (each for the whole line), "&&" one ampersand, "&cR,G,B;" the line's colour; "&" with any
// other character is dropped with that character. A colour code that is not three numbers
// from 0 to 255 ended by ";" is dropped up to its ";" and leaves the line's colour alone;
// without any ";" only the "&c" goes.
struct TCreditLine
{
    QString Text;
    bool Bold = false;
    bool Underline = false;
    bool Italic = false;
    std::optional<QColor> Color;

    bool operator==(const TCreditLine&) const = default;
};

TCreditLine ParseCreditLine(const QString& line);

// Credits that scroll up one pixel per step, centred line by line, all lines as high as the
// letter A of the credits font. The text starts just below the bottom edge and, once all
// of it has left the top, comes in from the bottom again. Each step paints only the lines
// in sight, into the window's back buffer, which replaces the visible area in one piece.
// The timer runs only while the widget is shown and scrolling is switched on.
class TScrollingCredits final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TScrollingCredits)

public:
    explicit TScrollingCredits(QWidget* parent = nullptr);

    void SetLines(const QStringList& lines);
    const std::vector<TCreditLine>& Lines() const { return FLines; }

    // The credits font and its colour (the widget's own font is not used for the text).
    void SetCreditsFont(const QFont& font);
    const QFont& CreditsFont() const { return FCreditsFont; }
    void SetFontColor(const QColor& color);
    QColor FontColor() const { return FFontColor; }
    void SetBackgroundColor(const QColor& color);
    void SetBorderColor(const QColor& color);
    void SetBorder(bool border);
    bool Border() const { return FBorder; }
    void SetInterval(int milliseconds);
    int Interval() const { return FInterval; }

    // Switching scrolling on starts the text again below the bottom edge.
    void SetAnimate(bool animate);
    bool Animate() const { return FAnimate; }
    bool IsTimerRunning() const { return FTimer.isActive(); }

    // The height of every line, and where the first line's top is, relative to the top of
    // the area inside the border.
    int LineHeight() const;
    int Position() const { return FPosition; }
    int TextHeight() const { return LineHeight() * int(FLines.size()); }
    // Moves the text up by one pixel (what each timer tick does).
    void Step();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QRect InnerRect() const;
    void Restart();
    void UpdateTimer(bool shown);

    std::vector<TCreditLine> FLines;
    QFont FCreditsFont;
    QColor FFontColor = Qt::black;
    QColor FBackgroundColor = Qt::white;
    QColor FBorderColor = Qt::black;
    bool FBorder = true;
    int FInterval = 50;
    bool FAnimate = false;
    int FPosition = 0;
    QBasicTimer FTimer;
};
