/*
 * Builds a top and a left toolbar in a main window, with one icon-size popup that serves both. The
 * constructor makes the top toolbar, then the left one, then the popup, which connects to both and
 * so has to come last. After that, work arrives as events: a resize of the top toolbar refits the
 * filter edit, a right click on either toolbar records it as the popup's target, and a chosen size
 * goes to that target and into the settings. Attach is called once the log view exists and links
 * the finished buttons into the tab order.
 */
#include "ui/MainToolbars.h"

#include "config/OrvelleSettings.h"
#include "ui/ElidedLabel.h"
#include "ui/LogView.h"
#include "ui/MenuItems.h"
#include "ui/ToolbarImages.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

QToolBar* MakeToolbar(QMainWindow* window, const char* name, Qt::ToolBarArea area)
{
    auto* toolbar = new QToolBar(window);
    toolbar->setObjectName(QString::fromLatin1(name));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setAllowedAreas(area);
    toolbar->setIconSize(TMainToolbars::IconSize(false));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // With this policy a right click emits customContextMenuRequested, which BuildPopup connects
    // to the icon-size menu, in place of the main window's own toolbar menu.
    toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    toolbar->toggleViewAction()->setVisible(false);
    window->addToolBar(area, toolbar);
    return toolbar;
}

// Overrides the icon-only style for one button. The button exists only once the action is on the
// toolbar, so call this after addAction; before it, nothing happens. A later setToolButtonStyle on
// the whole toolbar would overwrite the caption again.
void ShowCaption(QToolBar* toolbar, QAction* action)
{
    if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action)))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

// An empty widget that grows along one axis and so pushes whatever is added after it to the far
// end. It starts without a parent; the toolbar's addWidget takes it over.
QWidget* MakeSpacer(Qt::Orientation orientation)
{
    auto* spacer = new QWidget;
    spacer->setSizePolicy(orientation == Qt::Horizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                          orientation == Qt::Vertical ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    return spacer;
}

} // namespace

TMainToolbars::TMainToolbars(QMainWindow* window, TOrvelleSettings& settings)
    : QObject(window), FSettings(settings)
{
    BuildMainToolbar(window);
    BuildLeftToolbar(window);
    BuildPopup(window);
}

QMenu* TMainToolbars::AddMenuButton(QAction* action, const char* menuName, Qt::ToolButtonStyle style)
{
    auto* menu = new QMenu(MainToolbar->parentWidget());
    menu->setObjectName(QLatin1String(menuName));
    // setMenu does not take ownership, so the menu's parent, set at its creation, is what frees
    // it.
    action->setMenu(menu);
    MainToolbar->addAction(action);
    if (auto* button = qobject_cast<QToolButton*>(MainToolbar->widgetForAction(action))) {
        button->setToolButtonStyle(style);
        // With InstantPopup a click opens the menu and does not trigger the action, so code that
        // must run on opening belongs on the menu's aboutToShow.
        button->setPopupMode(QToolButton::InstantPopup);
    }
    return menu;
}

void TMainToolbars::BuildMainToolbar(QMainWindow* window)
{
    MainToolbar = MakeToolbar(window, "MainToolbar", Qt::TopToolBarArea);
    // "Previous Files": a drop-down of the list, filled each time it opens; Ctrl+O opens it too.
    OpenFileItem = MakeAction(window, "OpenFileItem", QStringLiteral("Previous Files"));
    OpenFileItem->setToolTip(QStringLiteral("List of previously opened files"));
    OpenFileItem->setIcon(ToolbarImages::Image(ToolbarImages::PreviousFiles));
    PreviousFilesMenu = AddMenuButton(OpenFileItem, "PreviousFilesMenu", Qt::ToolButtonTextBesideIcon);
    // "Open Source": the sources that are not files, in a drop-down the window fills. Its
    // picture only: at the default width the status keeps its room.
    OpenSourceItem = MakeAction(window, "OpenSourceItem", QStringLiteral("Open Source"));
    OpenSourceItem->setToolTip(QStringLiteral("Open Source: follow a command's output"));
    OpenSourceItem->setIcon(window->style()->standardIcon(QStyle::SP_CommandLink));
    OpenSourceMenu = AddMenuButton(OpenSourceItem, "OpenSourceMenu", Qt::ToolButtonIconOnly);
    // The shortcut has an action of its own because a hidden or disabled action does not answer
    // its keys, and Ctrl+O must work while the button is hidden.
    auto* showPreviousFiles = new QAction(window);
    showPreviousFiles->setObjectName(QStringLiteral("ShowPreviousFilesItem"));
    showPreviousFiles->setShortcut(QKeySequence::Open);
    connect(showPreviousFiles, &QAction::triggered, this, &TMainToolbars::ShowPreviousFiles);
    // An action's shortcut works only once the action is added to a widget; being the window's
    // child is not enough.
    window->addAction(showPreviousFiles);

    FilterLabelItem = new QLabel(QStringLiteral("Filter:"), MainToolbar);
    FilterLabelItem->setObjectName(QStringLiteral("FilterLabelItem"));
    FilterLabelItem->setToolTip(QStringLiteral("Enter a regular expression"));
    FilterLabelItem->setContentsMargins(4, 0, 4, 0);
    // A widget on a toolbar is shown and hidden through the action addWidget returns, not by its
    // own setVisible; hence the label, the edit and the status each keep theirs.
    FilterLabelAction = MainToolbar->addWidget(FilterLabelItem);
    FilterEdit = new QLineEdit(MainToolbar);
    FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    // Fixing the width makes minimumWidth equal to the current width, which FitStatus relies on.
    FilterEdit->setFixedSize(FilterWidth, 21);
    FilterEdit->setClearButtonEnabled(true);
    FilterLabelItem->setBuddy(FilterEdit);
    FilterEditAction = MainToolbar->addWidget(FilterEdit);
    FilterEditAction->setObjectName(QStringLiteral("FilterEditItem"));
    // Ctrl+F jumps to the filter, as users of viewers expect.
    auto* findFilter = new QAction(window);
    findFilter->setObjectName(QStringLiteral("FocusFilterItem"));
    findFilter->setShortcut(QKeySequence::Find);
    connect(findFilter, &QAction::triggered, this, [this] {
        if (FilterEdit->isVisible()) {
            FilterEdit->setFocus();
            // With the old filter selected, typing replaces it. While the edit is hidden, the
            // shortcut does nothing.
            FilterEdit->selectAll();
        }
    });
    window->addAction(findFilter);

    // A blank gap between the filter and the status, not a drawn line.
    auto* gap = new QWidget(MainToolbar);
    gap->setFixedWidth(8);
    // The name goes to the action that addWidget returns, not to the gap widget; the spacers are
    // named the same way.
    MainToolbar->addWidget(gap)->setObjectName(QStringLiteral("FilterStatusSeparator"));
    // The status gives way first when the window is narrow, so that "Close" stays in sight.
    StatusLabel = new TElidedLabel(MainToolbar);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setContentsMargins(4, 0, 4, 0);
    StatusLabelAction = MainToolbar->addWidget(StatusLabel);
    MainToolbar->addWidget(MakeSpacer(Qt::Horizontal))->setObjectName(QStringLiteral("CloseButtonSpacer"));
    CloseButton = MakeAction(window, "CloseButton", QStringLiteral("Close"));
    CloseButton->setToolTip(QStringLiteral("Close current file"));
    CloseButton->setIcon(ToolbarImages::Image(ToolbarImages::Close));
    MainToolbar->addAction(CloseButton);
    ShowCaption(MainToolbar, CloseButton);
    // Installed last, since a resize leads to FitStatus, which uses the filter edit and its
    // action.
    MainToolbar->installEventFilter(this);
}

bool TMainToolbars::eventFilter(QObject* watched, QEvent* event)
{
    // The toolbar already has its new width when the event arrives. The base call returns false,
    // so the toolbar still handles the resize itself.
    if (watched == MainToolbar && event->type() == QEvent::Resize) FitStatus();
    return QObject::eventFilter(watched, event);
}

void TMainToolbars::FitStatus()
{
    // The toolbar's layout would shrink the status alone (the edit has a fixed width), and
    // the status is read far more often than the filter is typed.
    if (!FilterEditAction->isVisible()) return;
    // The width the toolbar would want with the filter at full size: the edit's present width is
    // taken out and FilterWidth put in, so the result does not depend on an earlier narrowing.
    const int wanted = MainToolbar->layout()->sizeHint().width() - FilterEdit->minimumWidth() + FilterWidth;
    // The filter gives up exactly what is lacking, within its limits. With a hint of 560 while the
    // edit is 150 wide, wanted is 560 - 150 + 199 = 609; a toolbar 600 wide lacks 9, so the edit
    // becomes 190.
    const int width = std::clamp(FilterWidth - (wanted - MainToolbar->width()), MinFilterWidth, FilterWidth);
    if (width != FilterEdit->minimumWidth()) FilterEdit->setFixedWidth(width);
}

void TMainToolbars::BuildLeftToolbar(QMainWindow* window)
{
    LeftToolbar = MakeToolbar(window, "LeftToolbar", Qt::LeftToolBarArea);
    AlwaysOnTopButton = MakeAction(window, "AlwaysOnTopButton", QStringLiteral("Always On Top"), true);
    AlwaysOnTopButton->setIcon(ToolbarImages::Image(ToolbarImages::AlwaysOnTop));
    WordWrapItem = MakeAction(window, "WordWrapItem", QStringLiteral("Word Wrap"), true);
    WordWrapItem->setIcon(ToolbarImages::Image(ToolbarImages::WordWrap));
    ColoringRulesItem = MakeAction(window, "ColoringRulesItem", QStringLiteral("Coloring Rules"), true);
    ColoringRulesItem->setIcon(ToolbarImages::Image(ToolbarImages::ColoringRules));
    LeftToolbar->addAction(AlwaysOnTopButton);
    LeftToolbar->addAction(WordWrapItem);
    LeftToolbar->addSeparator()->setObjectName(QStringLiteral("RulesSeparator"));
    LeftToolbar->addAction(ColoringRulesItem);
    // Takes up the free height, so that the two actions added below sit at the bottom end.
    LeftToolbar->addWidget(MakeSpacer(Qt::Vertical))
        ->setObjectName(QStringLiteral("LeftToolbarBottomSpacer"));
    PutInTrayItem = MakeAction(window, "PutInTrayItem", QStringLiteral("Put In Tray"));
    PutInTrayItem->setIcon(ToolbarImages::Image(ToolbarImages::PutInTray));
    LeftToolbar->addAction(PutInTrayItem);
    AboutItem = MakeAction(window, "AboutItem", QStringLiteral("About"));
    AboutItem->setIcon(ToolbarImages::Image(ToolbarImages::About));
    LeftToolbar->addAction(AboutItem);
}

void TMainToolbars::BuildPopup(QMainWindow* window)
{
    ToolbarPopup = new QMenu(window);
    ToolbarPopup->setObjectName(QStringLiteral("ToolbarPopup"));
    // An action group is exclusive by default, so choosing one size unchecks the other.
    auto* iconSizes = new QActionGroup(ToolbarPopup);
    SmallIconsButton = MakeAction(window, "SmallIconsButton", QStringLiteral("Small Icons"), true);
    LargeIconsButton = MakeAction(window, "LargeIconsButton", QStringLiteral("Large Icons"), true);
    iconSizes->addAction(SmallIconsButton);
    iconSizes->addAction(LargeIconsButton);
    // triggered comes from a user's choice and not from setChecked, so the marks PopupShowing sets
    // do not change any icon size.
    connect(SmallIconsButton, &QAction::triggered, this, [this] {
        if (FPopupTarget != nullptr) SetLargeIcons(FPopupTarget, false);
    });
    connect(LargeIconsButton, &QAction::triggered, this, [this] {
        if (FPopupTarget != nullptr) SetLargeIcons(FPopupTarget, true);
    });
    ToolbarPopup->addAction(SmallIconsButton);
    ToolbarPopup->addAction(LargeIconsButton);
    connect(ToolbarPopup, &QMenu::aboutToShow, this, &TMainToolbars::PopupShowing);
    // Each connection captures its own toolbar by value. The signal gives a position inside the
    // toolbar, while the popup needs one on the screen.
    for (QToolBar* toolbar : {MainToolbar, LeftToolbar})
        connect(toolbar, &QToolBar::customContextMenuRequested, this,
                [this, toolbar](const QPoint& at) { ShowPopup(toolbar, toolbar->mapToGlobal(at)); });
}

QSize TMainToolbars::IconSize(bool large)
{
    return ToolbarImages::ImageSize(large);
}

bool TMainToolbars::HasLargeIcons(const QToolBar* toolbar)
{
    // The toolbar's own size is the only state, so no flag can drift from it; any size other than
    // the large one counts as small.
    return toolbar->iconSize() == IconSize(true);
}

void TMainToolbars::SetLargeIcons(QToolBar* toolbar, bool large)
{
    // A toolbar that is neither of the two still gets the size, but nothing is recorded for it.
    toolbar->setIconSize(IconSize(large));
    // The record always holds what the toolbars show, so it is current whenever it is saved.
    if (toolbar == MainToolbar) FSettings.SetTopToolbarLargeIcons(large);
    if (toolbar == LeftToolbar) FSettings.SetLeftToolbarLargeIcons(large);
}

void TMainToolbars::ShowPopup(QToolBar* toolbar, const QPoint& globalPos)
{
    // Set before popup(), which emits aboutToShow and so runs PopupShowing at once. It is kept
    // after the menu opens because the choice arrives later and needs it.
    FPopupTarget = toolbar;
    ToolbarPopup->popup(globalPos);
}

void TMainToolbars::PopupShowing()
{
    const bool onToolbar = FPopupTarget != nullptr;
    SmallIconsButton->setEnabled(onToolbar);
    LargeIconsButton->setEnabled(onToolbar);
    const bool large = onToolbar && HasLargeIcons(FPopupTarget);
    // With no target both marks are cleared; otherwise exactly one is set, such as Large for a
    // toolbar with large icons.
    SmallIconsButton->setChecked(onToolbar && !large);
    LargeIconsButton->setChecked(large);
}

void TMainToolbars::ShowPreviousFiles()
{
    auto* button = qobject_cast<QToolButton*>(MainToolbar->widgetForAction(OpenFileItem));
    // The list drops from its button if that can be used, else opens at the view's top left
    // corner. With neither visible, the key does nothing.
    if (button != nullptr && button->isVisible() && OpenFileItem->isEnabled())
        button->showMenu();
    else if (FView != nullptr && FView->isVisible())
        // While a source is open the drop-down is hidden; its list still opens here, so
        // that an entry can be added as a tab.
        OpenFileItem->menu()->popup(FView->mapToGlobal(QPoint(0, 0)));
}

void TMainToolbars::Attach(TLogView* view)
{
    // A guarded pointer: it turns null when the view is destroyed, and ShowPreviousFiles tests for
    // that.
    FView = view;
    // QToolBar keeps its buttons out of the focus chain; without them the toolbar commands
    // have no keyboard path. Tab runs: filter edit, list, header, then the toolbars' buttons.
    QWidget* previous = view->Header();
    QWidget::setTabOrder(FilterEdit, view);
    QWidget::setTabOrder(view, view->Header());
    for (QToolBar* toolbar : {MainToolbar, LeftToolbar}) {
        // Covers only the buttons present at this call; one added later stays out of the chain.
        // Direct children leave out nested buttons, such as the clear button inside the filter
        // edit.
        for (QToolButton* button : toolbar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
            button->setFocusPolicy(Qt::TabFocus);
            // Each button is placed after the one before it, starting from the header, so the left
            // toolbar's buttons continue where the main toolbar's end.
            QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
}
