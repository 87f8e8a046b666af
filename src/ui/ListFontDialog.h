#pragma once

#include "support/Colors.h"

#include <QDialog>

class QComboBox;
class QFontDialog;

// The "Change Font" dialog: Qt's font dialog, whose effects are underline and strike-out,
// with the colour choice it lacks. The colour list holds the window text colour, the 16
// basic colours, a custom colour once one was picked, and "Custom..." to pick one.
class TListFontDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TListFontDialog)

public:
    TListFontDialog(const QFont& font, TColor color, QWidget* parent = nullptr);

    QFont SelectedFont() const;
    TColor SelectedColor() const;
    void SetCurrentFont(const QFont& font);
    // Selects a colour, adding it as the custom entry when the list does not hold it.
    void SetCurrentColor(TColor color);
    QFontDialog* FontPart() const { return FFontPart; }
    QComboBox* ColorBox() const { return FColorBox; }

private:
    void ColorBoxActivated(int index);
    int CustomIndex() const;

    QFontDialog* FFontPart;
    QComboBox* FColorBox;
    int FLastColorIndex = 0;
};
