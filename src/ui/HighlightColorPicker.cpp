/*
 * Draws a fixed-size panel of colour buttons and keeps exactly one selection, FSelected, in step
 * with which button is pressed. Clicks, the colour dialog and callers all go through
 * SetSelectedColor, which sets the checked state of every button and then moves the panel's single
 * Tab stop. Arrow keys are caught by an event filter on the buttons and move only the focus, so
 * the selection stays until a button is pressed. Buttons() defines the keyboard order that tab
 * order, Tab stop and arrow movement share.
 */
#include "ui/HighlightColorPicker.h"

#include "ui/ColorConvert.h"

#include <QColorDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int PanelWidth = 152;
constexpr int PanelHeight = 162;
constexpr int Margin = 2;
constexpr int WideHeight = 24;
constexpr int Cell = 16;
constexpr int Step = 18;
// 2 + 24 + 6 = 32: the colour squares start six pixels below the upper wide button. Step exceeds
// Cell by 2, which is the gap between squares.
constexpr int GridTop = Margin + WideHeight + 6;
constexpr int Swatch = 14;

} // namespace

// --- TColorButton ------------------------------------------------------------------------

TColorButton::TColorButton(const TColor color, QWidget* parent) : QAbstractButton(parent), FColor(color)
{
    setCheckable(true);
    setFocusPolicy(Qt::ClickFocus);
    // Makes Qt repaint the button when the mouse enters or leaves; paintEvent reads underMouse()
    // and would otherwise show a stale hover look.
    setAttribute(Qt::WA_Hover);
}

void TColorButton::SetColor(const TColor color)
{
    if (color == FColor) return;
    FColor = color;
    update();
}

// A captioned button reserves a swatch width on both sides of the text, since the caption is
// centred: a text 100 pixels wide gives 100 + 28 + 16 = 144.
QSize TColorButton::sizeHint() const
{
    if (text().isEmpty()) return {Cell, Cell};
    return {fontMetrics().horizontalAdvance(text()) + 2 * Swatch + 16, WideHeight};
}

bool TColorButton::event(QEvent* event)
{
    // A colour square has no caption: its hint (the colour's name, translated) names it.
    if (event->type() == QEvent::ToolTipChange && text().isEmpty()) setAccessibleName(toolTip());
    return QAbstractButton::event(event);
}

// Paints a square or a captioned button, depending on whether there is text. Pressed wins over
// hover in both, and the focus rectangle is drawn last so that no fill covers it.
void TColorButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    const QPalette& colors = palette();
    const QColor highlight = colors.color(QPalette::Highlight);
    const bool hot = underMouse() || isDown();
    const QRect frame = rect().adjusted(0, 0, -1, -1);

    if (text().isEmpty()) {
        painter.fillRect(rect().adjusted(2, 2, -2, -2), ToQColor(FColor, colors));
        painter.setPen(QColor(128, 128, 128));
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, hence -3
        // against the fill's -2. In a 16-pixel square both cover pixels 2 to 13.
        painter.drawRect(rect().adjusted(2, 2, -3, -3));
        if (isChecked() || hot) {
            painter.setPen(QPen(isChecked() ? colors.color(QPalette::WindowText) : highlight, 1));
            painter.drawRect(frame);
        }
    } else {
        if (isChecked() || hot) {
            QColor fill = highlight;
            fill.setAlpha(isChecked() ? 90 : 40);
            painter.fillRect(rect(), fill);
            painter.setPen(highlight);
            painter.drawRect(frame);
        }
        QRect textArea = rect();
        // clNone means no swatch, and the caption then has the whole width.
        if (FColor != Colors::clNone) {
            const QRect swatch(6, (height() - Swatch) / 2, Swatch, Swatch);
            painter.fillRect(swatch, ToQColor(FColor, colors));
            painter.setPen(QColor(128, 128, 128));
            painter.drawRect(swatch.adjusted(0, 0, -1, -1));
            textArea.setLeft(swatch.right() + 4);
            // Takes about as much from the right as the swatch takes from the left, so the caption
            // stays centred in the button. At a width of 148 the swatch ends at pixel 19 and the
            // text area runs from 23 to 125.
            textArea.setRight(width() - swatch.right() - 4);
        }
        painter.setPen(
            colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(textArea, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(1, 1, -1, -1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
}

// --- THighlightColorPicker ---------------------------------------------------------------

THighlightColorPicker::THighlightColorPicker(const std::array<TNamedColor, StandardColors::Count>& table,
                                             QWidget* parent)
    : QWidget(parent), FNoneButton(new TColorButton(Colors::clNone, this)),
      FOtherButton(new TColorButton(Colors::clNone, this))
{
    setFixedSize(PanelWidth, PanelHeight);
    // Translated with the window that holds the panel.
    FNoneButton->setText(QStringLiteral("Don't Highlight"));
    // Set after the caption: TColorButton::event copies the hint to the accessible name only while
    // the button has no text.
    FNoneButton->setToolTip(QStringLiteral("Don't Highlight"));
    FNoneButton->setGeometry(Margin, Margin, PanelWidth - 2 * Margin, WideHeight);
    // A click toggles a checkable button, so clicking the pressed one releases it;
    // SetSelectedColor presses it again. It cannot loop, because setChecked does not emit clicked.
    connect(FNoneButton, &QAbstractButton::clicked, this, [this] { SetSelectedColor(Colors::clNone); });

    // Centres the grid; the last column has no gap after it, so one gap is taken off. With eight
    // columns the grid is 8 * 18 - 2 = 142 wide and starts at (152 - 142) / 2 = 5.
    const int gridLeft = (PanelWidth - (StandardColors::Columns * Step - (Step - Cell))) / 2;
    for (int i = 0; i < StandardColors::Count; ++i) {
        auto* button = new TColorButton(table[std::size_t(i)].Color, this);
        button->setToolTip(QString::fromLatin1(table[std::size_t(i)].Name));
        // The remainder gives the column and the quotient the row: with eight columns, button 10
        // is in column 2 of row 1, both counted from 0.
        button->setGeometry(gridLeft + (i % StandardColors::Columns) * Step,
                            GridTop + (i / StandardColors::Columns) * Step, Cell, Cell);
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { SetSelectedColor(button->Color()); });
        FColorButtons.push_back(button);
    }

    FOtherButton->setText(QStringLiteral("Other Colors..."));
    FOtherButton->setToolTip(QStringLiteral("Other Colors..."));
    FOtherButton->setGeometry(Margin, PanelHeight - Margin - WideHeight, PanelWidth - 2 * Margin, WideHeight);
    connect(FOtherButton, &QAbstractButton::clicked, this, &THighlightColorPicker::ChooseOtherColor);

    // Keyboard order follows the layout, so Tab from the panel goes on to the next control.
    QWidget* previous = FNoneButton;
    // Needs FColorButtons filled, as Buttons() is built from it. The filter goes on each button
    // because the key events arrive there, not at the panel.
    for (TColorButton* button : Buttons()) {
        button->installEventFilter(this);
        if (button != FNoneButton) setTabOrder(previous, button);
        previous = button;
    }
    setFocusProxy(FNoneButton);
    SetSelectedColor(Colors::clNone);
    UpdateTabStop();
}

QAbstractButton* THighlightColorPicker::ColorButton(const int index) const
{
    // Null for an index out of range. Index 0 is the first colour square, whereas in Buttons()
    // position 0 is FNoneButton.
    return index >= 0 && index < ColorButtonCount() ? FColorButtons[std::size_t(index)] : nullptr;
}

// The one place that changes FSelected. It sets every button, pressed or not, so it also repairs
// the state after a click has toggled one.
void THighlightColorPicker::SetSelectedColor(const TColor color)
{
    FSelected = color;
    bool standard = false;
    for (TColorButton* button : FColorButtons) {
        const bool match = button->Color() == color;
        button->setChecked(match);
        standard = standard || match;
    }
    FNoneButton->setChecked(color == Colors::clNone);
    const bool other = !standard && color != Colors::clNone;
    FOtherButton->setChecked(other);
    // Only a colour outside the table is stored here. Selecting a square or clNone later leaves
    // it, so the button goes on showing the last such colour and OtherColor() still returns it.
    if (other) FOtherButton->SetColor(color);
    UpdateTabStop();
}

// Blocks until the dialog closes. Cancelling selects FSelected again, and a chosen colour equal to
// one in the table presses that square and not FOtherButton.
void THighlightColorPicker::ChooseOtherColor()
{
    const QColor initial = FSelected == Colors::clNone ? QColor(Qt::white) : ToQColor(FSelected, palette());
    QColorDialog dialog(initial, this);
    const bool chosen = dialog.exec() == QDialog::Accepted && dialog.selectedColor().isValid();
    // The click toggled the button; the selection decides which one is pressed.
    SetSelectedColor(chosen ? FromQColor(dialog.selectedColor()) : FSelected);
}

// MoveFocus does arithmetic on these positions, so the order here must match the layout.
std::vector<TColorButton*> THighlightColorPicker::Buttons() const
{
    std::vector<TColorButton*> buttons;
    buttons.reserve(FColorButtons.size() + 2);
    buttons.push_back(FNoneButton);
    buttons.insert(buttons.end(), FColorButtons.begin(), FColorButtons.end());
    buttons.push_back(FOtherButton);
    return buttons;
}

void THighlightColorPicker::UpdateTabStop()
{
    // Only the pressed button is a Tab stop, as in a group of radio buttons.
    TColorButton* stop = FNoneButton;
    // FNoneButton remains the stop if no button is pressed, so Tab can still reach the panel.
    for (TColorButton* button : Buttons())
        if (button->isChecked()) stop = button;
    // Qt::ClickFocus takes a button out of the Tab chain, yet a mouse click or MoveFocus can still
    // focus it.
    for (TColorButton* button : Buttons())
        button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
    // Setting the focus on the panel itself then lands on the pressed button.
    setFocusProxy(stop);
}

// Moves the focus without pressing anything. `from` has to be one of Buttons(), which holds
// because the filter is installed on those alone.
void THighlightColorPicker::MoveFocus(TColorButton* from, const int key)
{
    const std::vector<TColorButton*> buttons = Buttons();
    const int last = int(buttons.size()) - 1;
    int index = int(std::find(buttons.begin(), buttons.end(), from) - buttons.begin());
    const int columns = StandardColors::Columns;
    // Positions 1 .. Count are the colour squares; 0 and last are the wide buttons.
    switch (key) {
    case Qt::Key_Left:
        // Left and Right run through all positions in one line, so Right at the end of a row goes
        // to the start of the next; both stop at the ends.
        index = std::max(0, index - 1);
        break;
    case Qt::Key_Right:
        index = std::min(last, index + 1);
        break;
    case Qt::Key_Up:
        // With 40 squares in rows of eight, last is 41. Up from there goes to 33, the first square
        // of the bottom row; from 9 it goes to 1, and from 1 to 8 to the wide button at 0.
        if (index == last)
            index = last - columns;
        else if (index > columns)
            index -= columns;
        else
            index = 0;
        break;
    case Qt::Key_Down:
        // Down from 0 goes to the first square. From 32 it goes to 40, but from 33 the sum is 41,
        // which is not below last, so the bottom row leads to the lower wide button.
        if (index == 0)
            index = 1;
        else if (index > 0 && index + columns < last)
            index += columns;
        else
            index = last;
        break;
    default:
        return;
    }
    buttons[std::size_t(index)]->setFocus(Qt::OtherFocusReason);
}

bool THighlightColorPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<TColorButton*>(watched);
        if (button != nullptr &&
            (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)) {
            MoveFocus(button, key);
            // Consumes the key; QAbstractButton has its own arrow handling, which would move the
            // focus as well. Other keys pass through, so Space still presses the button.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
