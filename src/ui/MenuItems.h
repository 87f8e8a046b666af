#pragma once

#include "support/Colors.h"
#include "ui/StandardColors.h"

#include <QMenu>
#include <QWidgetAction>

#include <array>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;

// A command named by its role (its objectName), as the window's parts find it.
QAction* MakeAction(QObject* parent, const char* name, const QString& caption, bool checkable = false);

// Gives each command under `component` its caption as tool tip when it has none of its own,
// and each label on a toolbar its text, so that every control says what it is.
void DefaultHintsFromCaptions(QObject* component);

// A menu in which one submenu item is also a command: a click on its caption runs the
// command, while hovering or a click on its arrow opens the submenu.
class TSplitMenu final : public QMenu
{
    Q_OBJECT

public:
    using QMenu::QMenu;
    void SetSplitAction(QAction* action) { FSplitAction = action; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* FSplitAction = nullptr;
};

// A caption and an edit field inside a menu. Enter offers the text to OnAcceptText; an
// accepted text closes the menu, a refused one puts the previous text back. The edit takes
// the focus, its text selected, whenever the item becomes the menu's current one.
class TMenuEditItem final : public QWidgetAction
{
    Q_OBJECT

public:
    TMenuEditItem(const QString& caption, int editWidth, QObject* parent);

    std::function<bool(const QString&)> OnAcceptText;
    QString EditText() const;
    void SetEditText(const QString& text);
    QLineEdit* Edit() const { return FEdit; }
    // Offers the edit's text as Enter does; returns whether it was accepted.
    bool Accept();

private:
    QLabel* FLabel;
    QLineEdit* FEdit;
    QString FShownText;
};

// A palette of 40 named colours. A click on a cell raises CellClicked and then makes the
// cell's colour current; every change of the current colour, also from code, raises
// ColorChanged.
class TColorPaletteItem final : public QWidgetAction
{
    Q_OBJECT

public:
    static const std::array<TNamedColor, StandardColors::Count>& Palette() { return StandardColors::Table(); }
    static constexpr int Columns = StandardColors::Columns;

    explicit TColorPaletteItem(QObject* parent);

    TColor CurrentColor() const { return FCurrent; }
    void SetCurrentColor(TColor color);
    // What a click on the cell at `index` does.
    void ClickCell(int index);
    // Where the arrow keys start each time the palette opens (when no cell is current), so
    // that the same keys always pick the same colour.
    TColor StartColor() const { return FStart; }
    void SetStartColor(TColor color) { FStart = color; }

Q_SIGNALS:
    void CellClicked();
    void ColorChanged();

private:
    TColor FCurrent = Colors::clNone;
    TColor FStart = Colors::clNone;
};
