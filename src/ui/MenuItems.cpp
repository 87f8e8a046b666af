#include "ui/MenuItems.h"

#include "support/Translation.h"
#include "ui/ColorConvert.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

#include <algorithm>

namespace {

// The open menu that shows `menu` as one of its submenus, or null for the menu at the top.
QMenu* OpenerOf(const QMenu* menu)
{
    // Submenus are parented to the window, not to the menu they open from: only the
    // submenu's own item knows which menus hold it.
    for (QObject* holder : menu->menuAction()->associatedObjects())
        if (auto* opener = qobject_cast<QMenu*>(holder); opener != nullptr && opener->isVisible())
            return opener;
    return nullptr;
}

// Closes the menu holding `widget` and every menu it was opened from, as choosing an item does.
void CloseMenus(QWidget* widget)
{
    while (widget != nullptr && qobject_cast<QMenu*>(widget) == nullptr)
        widget = widget->parentWidget();
    for (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr;) {
        QMenu* const opener = OpenerOf(menu);
        menu->hide();
        menu = opener;
    }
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

void TSplitMenu::keyPressEvent(QKeyEvent* event)
{
    // Enter on the split item runs its command; the Right key still opens its submenu.
    QAction* const action = activeAction();
    const int key = event->key();
    if (action != nullptr && action == FSplitAction && action->isEnabled() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        CloseMenus(this);
        action->trigger();
        return;
    }
    QMenu::keyPressEvent(event);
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
    // The menu focuses an item's widget when the keyboard selects it: let that reach the edit.
    box->setFocusPolicy(Qt::StrongFocus);
    box->setFocusProxy(FEdit);
    setDefaultWidget(box);
    connect(FEdit, &QLineEdit::returnPressed, this, [this] {
        if (Accept()) CloseMenus(FEdit);
    });
    // Opening a submenu from the keyboard (Right) makes its first item current without
    // focusing the item's widget: focus the edit then too, so that typing goes into it.
    connect(this, &QAction::hovered, this, [this] {
        if (FEdit->isVisible() && !FEdit->hasFocus()) FEdit->setFocus(Qt::TabFocusReason);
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
        // Selected from the keyboard, the grid takes the focus: arrows pick, Enter applies.
        setFocusPolicy(Qt::StrongFocus);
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
        if (hasFocus()) return; // the keyboard's choice stays marked
        FHover = -1;
        update();
    }

    void focusInEvent(QFocusEvent*) override
    {
        if (FHover < 0) FHover = StartIndex();
        update();
    }

    // The palette takes the arrow keys as soon as it opens, from the mouse or the keyboard.
    void showEvent(QShowEvent*) override
    {
        FHover = StartIndex();
        QTimer::singleShot(0, this, [this] {
            auto* menu = qobject_cast<QMenu*>(parentWidget());
            if (menu == nullptr || !menu->isVisible()) return;
            menu->setActiveAction(FItem);
            setFocus(Qt::PopupFocusReason);
            FHover = StartIndex();
            update();
        });
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        const int count = int(TColorPaletteItem::Palette().size());
        const int columns = TColorPaletteItem::Columns;
        const int at = std::max(FHover, 0);
        int next = at;
        switch (event->key()) {
        case Qt::Key_Left:
            next = at - 1;
            break;
        case Qt::Key_Right:
            next = at + 1;
            break;
        case Qt::Key_Up:
            next = at - columns;
            break;
        case Qt::Key_Down:
            next = at + columns;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            FItem->ClickCell(at);
            CloseMenus(this);
            return;
        default:
            event->ignore(); // Escape and the menu's own keys
            return;
        }
        // Up from the top row and down from the bottom row leave the grid for the menu's items.
        if (next < 0 || next >= count) {
            event->ignore();
            return;
        }
        FHover = next;
        update();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const int index = CellAt(event->position().toPoint());
        if (index < 0) return;
        FItem->ClickCell(index);
        CloseMenus(this);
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

    int StartIndex() const
    {
        const auto& palette = TColorPaletteItem::Palette();
        for (const TColor color : {FItem->CurrentColor(), FItem->StartColor()})
            for (int i = 0; i < int(palette.size()); ++i)
                if (palette[std::size_t(i)].Color == color) return i;
        return 0;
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

QAction* MakeAction(QObject* parent, const char* name, const QString& caption, bool checkable)
{
    auto* action = new QAction(caption, parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(checkable);
    return action;
}

void DefaultHintsFromCaptions(QObject* component)
{
    for (QObject* child : component->children()) {
        if (auto* action = qobject_cast<QAction*>(child)) {
            // A QAction answers its text when it has no hint of its own.
            const QString caption = action->text();
            const QString stripped = QString(caption).remove(u'&');
            if (!caption.isEmpty() && !action->isSeparator() &&
                (action->toolTip().isEmpty() || action->toolTip() == stripped))
                action->setToolTip(caption);
        } else if (auto* label = qobject_cast<QLabel*>(child)) {
            if (qobject_cast<QToolBar*>(label->parentWidget()) != nullptr && label->toolTip().isEmpty() &&
                !label->text().isEmpty())
                label->setToolTip(label->text());
        }
        DefaultHintsFromCaptions(child);
    }
}
