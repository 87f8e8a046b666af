// The main window as designed: toolbars, client area, pop-up menus.
#include "app/MainForm.h"

#include "ui/ElidedLabel.h"
#include "ui/ExplorerTree.h"
#include "ui/LogView.h"
#include "ui/MenuItems.h"
#include "ui/ToolbarImages.h"
#include "ui/UiResources.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>

namespace {

QAction* MakeAction(QObject* parent, const char* name, const QString& caption, bool checkable = false)
{
    auto* action = new QAction(caption, parent);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(checkable);
    return action;
}

QToolBar* MakeToolbar(QMainWindow* window, const char* name, Qt::ToolBarArea area)
{
    auto* toolbar = new QToolBar(window);
    toolbar->setObjectName(QString::fromLatin1(name));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setAllowedAreas(area);
    toolbar->setIconSize(TMainForm::ToolbarIconSize(false));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    toolbar->toggleViewAction()->setVisible(false);
    window->addToolBar(area, toolbar);
    return toolbar;
}

void ShowCaption(QToolBar* toolbar, QAction* action)
{
    if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action)))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

QWidget* MakeSpacer(Qt::Orientation orientation)
{
    auto* spacer = new QWidget;
    spacer->setSizePolicy(orientation == Qt::Horizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                          orientation == Qt::Vertical ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    return spacer;
}

} // namespace

void TMainForm::BuildControls()
{
    InitUiResources();
    setObjectName(QStringLiteral("MainForm"));
    setWindowIcon(ToolbarImages::ApplicationIcon());
    setWindowTitle(QStringLiteral("Orvelle"));
    setContextMenuPolicy(Qt::NoContextMenu);
    // The client area, toolbars included, is 502 x 299; the minimum of 434 x 300 is that of
    // the whole window, whose frame Qt cannot know before it is shown: the title bar's
    // height stands in for it.
    setMinimumSize(434, 300 - style()->pixelMetric(QStyle::PM_TitleBarHeight));
    resize(502, 299);

    // The font dialog keeps its own font: it opens with the last confirmed one.
    FFontDialogFont = QFont(QStringLiteral("Tahoma"));
    FFontDialogFont.setPixelSize(11);

    BuildTray();
    BuildToolbars();

    ClientArea = new QStackedWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ExplorerTree = new TExplorerTree(ClientArea);
    ExplorerTree->setObjectName(QStringLiteral("ExplorerTree"));
    connect(ExplorerTree, &TExplorerTree::OpenRequested, this, &TMainForm::ExplorerTreeOpen);
    LogView = new TLogView(ClientArea);
    LogView->setObjectName(QStringLiteral("LogView"));
    ClientArea->addWidget(ExplorerTree);
    ClientArea->addWidget(LogView);
    setCentralWidget(ClientArea);

    BuildLogViewPopups();
    // A key that the platform also turns into a popup request must not open it twice.
    connect(LogView, &TLogView::RowsContextMenuRequested, this, [this](const QPoint& at) {
        if (!LogViewPopup->isVisible()) LogViewPopup->popup(at);
    });
    connect(LogView, &TLogView::HeaderContextMenuRequested, this, [this](const QPoint& at) {
        if (!LogViewHeaderPopup->isVisible()) LogViewHeaderPopup->popup(at);
    });
    MakeToolbarsKeyboardReachable();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TMainForm::BuildToolbars()
{
    MainToolbar = MakeToolbar(this, "MainToolbar", Qt::TopToolBarArea);
    // "Previous Files": a drop-down of the list, filled each time it opens; Ctrl+O opens it too.
    OpenFileItem = MakeAction(this, "OpenFileItem", QStringLiteral("Previous Files"));
    OpenFileItem->setToolTip(QStringLiteral("List of previously opened files"));
    OpenFileItem->setIcon(ToolbarImages::Image(ToolbarImages::PreviousFiles));
    auto* previousFiles = new QMenu(this);
    previousFiles->setObjectName(QStringLiteral("TBMRUListItem1"));
    connect(previousFiles, &QMenu::aboutToShow, this,
            [this, previousFiles] { FillPreviousFilesMenu(previousFiles); });
    OpenFileItem->setMenu(previousFiles);
    MainToolbar->addAction(OpenFileItem);
    if (auto* button = qobject_cast<QToolButton*>(MainToolbar->widgetForAction(OpenFileItem))) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setPopupMode(QToolButton::InstantPopup);
    }
    auto* showPreviousFiles = new QAction(this);
    showPreviousFiles->setObjectName(QStringLiteral("ShowPreviousFilesItem"));
    showPreviousFiles->setShortcut(QKeySequence::Open);
    connect(showPreviousFiles, &QAction::triggered, this, [this] {
        auto* button = qobject_cast<QToolButton*>(MainToolbar->widgetForAction(OpenFileItem));
        if (button != nullptr && button->isVisible() && OpenFileItem->isEnabled()) button->showMenu();
    });
    addAction(showPreviousFiles);

    FilterLabelItem = new QLabel(QStringLiteral("Filter:"), MainToolbar);
    FilterLabelItem->setObjectName(QStringLiteral("FilterLabelItem"));
    FilterLabelItem->setToolTip(QStringLiteral("Enter a regular expression"));
    FilterLabelItem->setContentsMargins(4, 0, 4, 0);
    FFilterLabelAction = MainToolbar->addWidget(FilterLabelItem);
    FilterEdit = new QLineEdit(MainToolbar);
    FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    FilterEdit->setFixedSize(199, 21);
    FilterEdit->setClearButtonEnabled(true);
    FilterLabelItem->setBuddy(FilterEdit);
    FFilterEditAction = MainToolbar->addWidget(FilterEdit);
    FFilterEditAction->setObjectName(QStringLiteral("FilterEditItem"));
    connect(FilterEdit, &QLineEdit::textChanged, this, &TMainForm::FilterEditChange);
    // Ctrl+F jumps to the filter, as users of viewers expect.
    auto* findFilter = new QAction(this);
    findFilter->setObjectName(QStringLiteral("FocusFilterItem"));
    findFilter->setShortcut(QKeySequence::Find);
    connect(findFilter, &QAction::triggered, this, [this] {
        if (FilterEdit->isVisible()) {
            FilterEdit->setFocus();
            FilterEdit->selectAll();
        }
    });
    addAction(findFilter);

    MainToolbar->addSeparator()->setObjectName(QStringLiteral("FilterStatusSeparator"));
    // The status gives way first when the window is narrow, so that "Close" stays in sight.
    StatusLabel = new TElidedLabel(MainToolbar);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setContentsMargins(4, 0, 4, 0);
    FStatusLabelAction = MainToolbar->addWidget(StatusLabel);
    MainToolbar->addWidget(MakeSpacer(Qt::Horizontal))->setObjectName(QStringLiteral("CloseButtonSpacer"));
    CloseButton = MakeAction(this, "CloseButton", QStringLiteral("Close"));
    CloseButton->setToolTip(QStringLiteral("Close current file"));
    CloseButton->setIcon(ToolbarImages::Image(ToolbarImages::Close));
    connect(CloseButton, &QAction::triggered, this, &TMainForm::CloseButtonClick);
    MainToolbar->addAction(CloseButton);
    ShowCaption(MainToolbar, CloseButton);

    LeftToolbar = MakeToolbar(this, "LeftToolbar", Qt::LeftToolBarArea);
    AlwaysOnTopButton = MakeAction(this, "AlwaysOnTopButton", QStringLiteral("Always On Top"), true);
    AlwaysOnTopButton->setIcon(ToolbarImages::Image(ToolbarImages::AlwaysOnTop));
    connect(AlwaysOnTopButton, &QAction::triggered, this, &TMainForm::AlwaysOnTopButtonClick);
    WordWrapItem = MakeAction(this, "WordWrapItem", QStringLiteral("Word Wrap"), true);
    WordWrapItem->setIcon(ToolbarImages::Image(ToolbarImages::WordWrap));
    connect(WordWrapItem, &QAction::triggered, this, &TMainForm::WordWrapItemClick);
    ColoringRulesItem = MakeAction(this, "ColoringRulesItem", QStringLiteral("Coloring Rules"), true);
    ColoringRulesItem->setIcon(ToolbarImages::Image(ToolbarImages::ColoringRules));
    connect(ColoringRulesItem, &QAction::triggered, this, &TMainForm::ColoringRulesItemClick);
    LeftToolbar->addAction(AlwaysOnTopButton);
    LeftToolbar->addAction(WordWrapItem);
    LeftToolbar->addSeparator()->setObjectName(QStringLiteral("RulesSeparator"));
    LeftToolbar->addAction(ColoringRulesItem);
    LeftToolbar->addWidget(MakeSpacer(Qt::Vertical))
        ->setObjectName(QStringLiteral("LeftToolbarBottomSpacer"));
    PutInTrayItem = MakeAction(this, "PutInTrayItem", QStringLiteral("Put In Tray"));
    PutInTrayItem->setIcon(ToolbarImages::Image(ToolbarImages::PutInTray));
    connect(PutInTrayItem, &QAction::triggered, this, &TMainForm::PutInTray);
    LeftToolbar->addAction(PutInTrayItem);
    AboutItem = MakeAction(this, "AboutItem", QStringLiteral("About"));
    AboutItem->setIcon(ToolbarImages::Image(ToolbarImages::About));
    connect(AboutItem, &QAction::triggered, this, &TMainForm::AboutItemClick);
    LeftToolbar->addAction(AboutItem);

    ToolbarPopup = new QMenu(this);
    ToolbarPopup->setObjectName(QStringLiteral("ToolbarPopup"));
    auto* iconSizes = new QActionGroup(ToolbarPopup);
    SmallIconsButton = MakeAction(this, "SmallIconsButton", QStringLiteral("Small Icons"), true);
    LargeIconsButton = MakeAction(this, "LargeIconsButton", QStringLiteral("Large Icons"), true);
    iconSizes->addAction(SmallIconsButton);
    iconSizes->addAction(LargeIconsButton);
    connect(SmallIconsButton, &QAction::triggered, this, &TMainForm::SmallIconsButtonClick);
    connect(LargeIconsButton, &QAction::triggered, this, &TMainForm::LargeIconsButtonClick);
    ToolbarPopup->addAction(SmallIconsButton);
    ToolbarPopup->addAction(LargeIconsButton);
    connect(ToolbarPopup, &QMenu::aboutToShow, this, &TMainForm::ToolbarPopupPopup);
    for (QToolBar* toolbar : {MainToolbar, LeftToolbar})
        connect(toolbar, &QToolBar::customContextMenuRequested, this,
                [this, toolbar](const QPoint& at) { ShowToolbarPopup(toolbar, toolbar->mapToGlobal(at)); });
}

void TMainForm::BuildLogViewPopups()
{
    auto* popup = new TSplitMenu(this);
    LogViewPopup = popup;
    LogViewPopup->setObjectName(QStringLiteral("LogViewPopup"));
    CopyToClipboardItem = MakeAction(this, "CopyToClipboardItem", QStringLiteral("Copy"));
    CopyToClipboardItem->setShortcut(QKeySequence::Copy);
    CopyToClipboardItem->setShortcutContext(Qt::WidgetShortcut); // shown in the menu; the view has its own
    CopyToClipboardItem->setIcon(ToolbarImages::Image(ToolbarImages::Copy));
    connect(CopyToClipboardItem, &QAction::triggered, this, &TMainForm::CopyToClipboardItemClick);
    LogViewPopup->addAction(CopyToClipboardItem);
    // Ctrl+C in the log view always copies: the menu item is disabled whenever the popup
    // opened without a selection, and a disabled item's shortcut would stay dead after
    // rows were selected again.
    auto* copyShortcut = new QAction(this);
    copyShortcut->setObjectName(QStringLiteral("CopyShortcut"));
    copyShortcut->setShortcut(QKeySequence::Copy);
    copyShortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyShortcut, &QAction::triggered, this, &TMainForm::CopyToClipboardItemClick);
    LogView->addAction(copyShortcut);
    LogViewPopup->addSeparator();

    auto* highlightMenu = new QMenu(this);
    highlightMenu->setObjectName(QStringLiteral("CustomHighlightMenu"));
    CustomHighlightItem = MakeAction(this, "CustomHighlightItem", QStringLiteral("Highlight"));
    CustomHighlightItem->setMenu(highlightMenu);
    popup->SetSplitAction(CustomHighlightItem);
    connect(CustomHighlightItem, &QAction::triggered, this, &TMainForm::CustomHighlightItemClick);
    CustomHighlightColorItem = new TColorPaletteItem(this);
    CustomHighlightColorItem->setObjectName(QStringLiteral("CustomHighlightColorItem"));
    connect(CustomHighlightColorItem, &TColorPaletteItem::CellClicked, this,
            &TMainForm::CustomHighlightColorItemCellClick);
    connect(CustomHighlightColorItem, &TColorPaletteItem::ColorChanged, this,
            &TMainForm::CustomHighlightColorItemChange);
    highlightMenu->addAction(CustomHighlightColorItem);
    highlightMenu->addSeparator();
    DontHighlightItem = MakeAction(this, "DontHighlightItem", QStringLiteral("Don't Highlight"));
    connect(DontHighlightItem, &QAction::triggered, this, &TMainForm::DontHighlightItemClick);
    highlightMenu->addAction(DontHighlightItem);
    LogViewPopup->addAction(CustomHighlightItem);
    LogViewPopup->addSeparator();

    AutoScrollItem = MakeAction(this, "AutoScrollItem", QStringLiteral("Auto Scroll"), true);
    connect(AutoScrollItem, &QAction::triggered, this, &TMainForm::AutoScrollItemClick);
    LogViewPopup->addAction(AutoScrollItem);
    auto* bufferMenu = new QMenu(QStringLiteral("Buffer Size"), this);
    bufferMenu->setObjectName(QStringLiteral("BufferSizeMenu"));
    bufferMenu->menuAction()->setObjectName(QStringLiteral("BufferSizeItem"));
    BufferLimitEditItem = new TMenuEditItem(QStringLiteral("Max. Lines"), 70, this);
    BufferLimitEditItem->setObjectName(QStringLiteral("BufferLimitEditItem"));
    BufferLimitEditItem->OnAcceptText = [this](const QString& text) {
        return BufferLimitEditItemAcceptText(text);
    };
    bufferMenu->addAction(BufferLimitEditItem);
    bufferMenu->addSeparator();
    BufferNoLimitItem = MakeAction(this, "BufferNoLimitItem", QStringLiteral("No Limit"), true);
    connect(BufferNoLimitItem, &QAction::triggered, this, &TMainForm::BufferNoLimitItemClick);
    bufferMenu->addAction(BufferNoLimitItem);
    LogViewPopup->addMenu(bufferMenu);
    ChangeFontItem = MakeAction(this, "ChangeFontItem", QStringLiteral("Change Font"));
    ChangeFontItem->setIcon(ToolbarImages::Image(ToolbarImages::ChangeFont));
    connect(ChangeFontItem, &QAction::triggered, this, &TMainForm::ChangeFontItemClick);
    LogViewPopup->addAction(ChangeFontItem);
    connect(LogViewPopup, &QMenu::aboutToShow, this, &TMainForm::LogViewPopupPopup);

    LogViewHeaderPopup = new QMenu(this);
    LogViewHeaderPopup->setObjectName(QStringLiteral("LogViewHeaderPopup"));
    ShowTimestampColumnItem =
        MakeAction(this, "ShowTimestampColumnItem", QStringLiteral("Show Timestamp"), true);
    connect(ShowTimestampColumnItem, &QAction::triggered, this, &TMainForm::ShowTimestampColumnItemClick);
    LogViewHeaderPopup->addAction(ShowTimestampColumnItem);
    auto* formatMenu = new QMenu(QStringLiteral("Timestamp Format"), this);
    formatMenu->setObjectName(QStringLiteral("TimestampFormatMenu"));
    for (const auto& [name, format] : {std::pair{"FormatWithYearItem", "dd.mm.yy hh:nn:ss:zzz"},
                                       std::pair{"FormatWithMillisecondsItem", "dd.mm hh:nn:ss:zzz"},
                                       std::pair{"FormatWithSecondsItem", "dd.mm hh:nn:ss"}}) {
        QAction* item = MakeAction(this, name, QString::fromLatin1(format));
        connect(item, &QAction::triggered, this, [this, item] { DefaultTimestampFormatClick(item); });
        formatMenu->addAction(item);
        TimestampFormatItems.push_back(item);
    }
    formatMenu->addSeparator();
    CustomDateFormatEditItem = new TMenuEditItem(QStringLiteral("Custom"), 150, this);
    CustomDateFormatEditItem->setObjectName(QStringLiteral("CustomDateFormatEditItem"));
    CustomDateFormatEditItem->OnAcceptText = [this](const QString& text) {
        return CustomDateFormatEditItemAcceptText(text);
    };
    formatMenu->addAction(CustomDateFormatEditItem);
    LogViewHeaderPopup->addMenu(formatMenu);
    connect(LogViewHeaderPopup, &QMenu::aboutToShow, this, &TMainForm::LogViewHeaderPopupPopup);
}

void TMainForm::MakeToolbarsKeyboardReachable()
{
    // QToolBar keeps its buttons out of the focus chain; without them the toolbar commands
    // have no keyboard path. Tab runs: filter edit, list, header, then the toolbars' buttons.
    QWidget* previous = LogView->Header();
    QWidget::setTabOrder(FilterEdit, LogView);
    QWidget::setTabOrder(LogView, LogView->Header());
    for (QToolBar* toolbar : {MainToolbar, LeftToolbar}) {
        if (toolbar == nullptr) continue;
        for (QToolButton* button : toolbar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
            button->setFocusPolicy(Qt::TabFocus);
            QWidget::setTabOrder(previous, button);
            previous = button;
        }
    }
}
