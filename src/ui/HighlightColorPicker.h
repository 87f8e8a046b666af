#pragma once

#include "support/Colors.h"
#include "ui/StandardColors.h"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

class QColorDialog;

// One button of the colour panel: a colour square, or a wide button with a caption that may
// also show a colour beside it.
class TColorButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TColorButton)

public:
    TColorButton(TColor color, QWidget* parent);

    TColor Color() const { return FColor; }
    // clNone shows no colour (on a captioned button).
    void SetColor(TColor color);
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TColor FColor;
};

// A panel of flat colour buttons that work as one radio group: "Don't Highlight" (clNone),
// 40 named colours and "Other Colors...", which asks the colour dialog for any colour.
// Arrow keys move between the buttons, Space presses one, and Tab enters the panel at the
// pressed button and leaves it with the next.
class THighlightColorPicker final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THighlightColorPicker)

public:
    // The colours are `table`'s, eight to a row, each named by its hint.
    THighlightColorPicker(const std::array<TNamedColor, StandardColors::Count>& table, QWidget* parent);

    TColor SelectedColor() const { return FSelected; }
    // Presses the standard button of that colour, "Don't Highlight" for clNone, and
    // "Other Colors..." showing the colour for anything else.
    void SetSelectedColor(TColor color);

    QAbstractButton* NoneButton() const { return FNoneButton; }
    QAbstractButton* OtherButton() const { return FOtherButton; }
    // The colour shown on "Other Colors...", clNone while it shows none.
    TColor OtherColor() const { return FOtherButton->Color(); }
    QAbstractButton* ColorButton(int index) const;
    int ColorButtonCount() const { return int(FColorButtons.size()); }

    // Opens the colour dialog as "Other Colors..." does; the chosen colour becomes the selection.
    void ChooseOtherColor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The buttons in keyboard order: "Don't Highlight", the colours row by row, "Other Colors...".
    std::vector<TColorButton*> Buttons() const;
    void MoveFocus(TColorButton* from, int key);
    void UpdateTabStop();

    TColorButton* FNoneButton;
    std::vector<TColorButton*> FColorButtons;
    TColorButton* FOtherButton;
    TColor FSelected = Colors::clNone;
};
