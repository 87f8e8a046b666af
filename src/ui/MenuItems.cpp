#include "ui/MenuItems.h"

#include "support/Translation.h"
#include "ui/ColorConvert.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace {

// Closes a menu and the menus it was opened from, as choosing an item does.
void CloseMenus(QWidget* menu)
{
    for (; qobject_cast<QMenu*>(menu) != nullptr; menu = menu->parentWidget())
        menu->hide();
}

} // namespace

void TSplitMenu::mouseReleaseEvent(QMouseEvent* event)
{
    QAction* const action = actionAt(event->position().toPoint());
    if (action != nullptr && action == FSplitAction && action->isEnabled() &&
        event->button() == Qt::LeftButton) {
        const QRect area = actionGeometry(action);
        // The right end of the item, where the arrow is drawn, keeps opening the submenu.
        const int arrowWidth =
            style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, this) + 2 * fontMetrics().height();
        if (event->position().x() < area.right() - arrowWidth) {
            CloseMenus(this);
            action->trigger();
            return;
        }
    }
    QMenu::mouseReleaseEvent(event);
}

TMenuEditItem::TMenuEditItem(const QString& caption, int editWidth, QObject* parent)
    : QWidgetAction(parent), FLabel(new QLabel(caption)), FEdit(new QLineEdit)
{
    setText(caption);
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->addWidget(FLabel);
    layout->addStretch();
    layout->addWidget(FEdit);
    FEdit->setFixedWidth(editWidth);
    FLabel->setBuddy(FEdit);
    setDefaultWidget(box);
    connect(FEdit, &QLineEdit::returnPressed, this, [this] {
        if (Accept()) CloseMenus(defaultWidget()->parentWidget());
    });
    // The caption may be translated after construction; the label follows the action.
    connect(this, &QAction::changed, this, [this] { FLabel->setText(text()); });
}

QString TMenuEditItem::EditText() const
{
    return FEdit->text();
}

void TMenuEditItem::SetEditText(const QString& text)
{
    FShownText = text;
    FEdit->setText(text);
}

bool TMenuEditItem::Accept()
{
    const QString text = FEdit->text();
    const bool accepted = OnAcceptText && OnAcceptText(text);
    if (accepted)
        FShownText = text;
    else
        FEdit->setText(FShownText);
    return accepted;
}

namespace {

class TPaletteGrid final : public QWidget
{
public:
    explicit TPaletteGrid(TColorPaletteItem* item) : FItem(item)
    {
        setMouseTracking(true);
        const int rows = int(TColorPaletteItem::Palette().size()) / TColorPaletteItem::Columns;
        setFixedSize(Margin * 2 + TColorPaletteItem::Columns * Step - Gap, Margin * 2 + rows * Step - Gap);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto& palette = TColorPaletteItem::Palette();
        for (int i = 0; i < int(palette.size()); ++i) {
            const QRect cell = CellRect(i);
            painter.fillRect(cell, ToQColor(palette[std::size_t(i)].Color, this->palette()));
            const bool current = palette[std::size_t(i)].Color == FItem->CurrentColor();
            painter.setPen(i == FHover || current ? this->palette().color(QPalette::Highlight)
                                                  : QColor(128, 128, 128));
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
            if (i == FHover || current) painter.drawRect(cell.adjusted(-2, -2, 1, 1));
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int hover = CellAt(event->position().toPoint());
        if (hover != FHover) {
            FHover = hover;
            update();
            if (hover >= 0)
                QToolTip::showText(
                    event->globalPosition().toPoint(),
                    TranslateText(QString::fromLatin1(TColorPaletteItem::Palette()[std::size_t(hover)].Name)),
                    this);
        }
    }

    void leaveEvent(QEvent*) override
    {
        FHover = -1;
        update();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const int index = CellAt(event->position().toPoint());
        if (index < 0) return;
        FItem->ClickCell(index);
        CloseMenus(parentWidget());
    }

private:
    static constexpr int Cell = 16;
    static constexpr int Gap = 3;
    static constexpr int Step = Cell + Gap;
    static constexpr int Margin = 6;

    QRect CellRect(int index) const
    {
        const int column = index % TColorPaletteItem::Columns;
        const int row = index / TColorPaletteItem::Columns;
        return QRect(Margin + column * Step, Margin + row * Step, Cell, Cell);
    }

    int CellAt(const QPoint& pos) const
    {
        for (int i = 0; i < int(TColorPaletteItem::Palette().size()); ++i)
            if (CellRect(i).adjusted(-1, -1, 1, 1).contains(pos)) return i;
        return -1;
    }

    TColorPaletteItem* FItem;
    int FHover = -1;
};

} // namespace

TColorPaletteItem::TColorPaletteItem(QObject* parent) : QWidgetAction(parent)
{
    setDefaultWidget(new TPaletteGrid(this));
}

void TColorPaletteItem::SetCurrentColor(TColor color)
{
    if (color == FCurrent) return;
    FCurrent = color;
    if (QWidget* grid = defaultWidget()) grid->update();
    Q_EMIT ColorChanged();
}

void TColorPaletteItem::ClickCell(int index)
{
    if (index < 0 || index >= int(Palette().size())) return;
    Q_EMIT CellClicked();
    SetCurrentColor(Palette()[std::size_t(index)].Color);
}
