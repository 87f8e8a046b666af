// The main window as designed: toolbars, client area, pop-up menus.
#include "app/MainForm.h"

#include "ui/ElidedLabel.h"
#include "ui/ExplorerTree.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"
#include "ui/MenuItems.h"
#include "ui/FindBar.h"
#include "ui/SourceTabs.h"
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
#include <QVBoxLayout>

namespace {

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

    BuildTray();
    BuildToolbars();

    // The tab bar sits over the client area and is hidden with one source, so that the
    // area then fills the window exactly as it would alone.
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("CentralArea"));
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    SourceTabs = new TSourceTabs(central);
    SourceTabs->setObjectName(QStringLiteral("SourceTabs"));
    SourceTabs->setVisible(false);
    ClientArea = new QStackedWidget(central);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ExplorerTree = new TExplorerTree(ClientArea);
    ExplorerTree->setObjectName(QStringLiteral("ExplorerTree"));
    connect(ExplorerTree, &TExplorerTree::OpenRequested, this, &TMainForm::ExplorerTreeOpen);
    // Renaming a folder that holds what the program keeps using asks first.
    ExplorerTree->GuardedPaths = [this] {
        QStringList guarded{FStore != nullptr ? FStore->Store().Location() : QString()};
        for (qsizetype index = 0; FWorkspace != nullptr && index < FWorkspace->Count(); ++index)
            guarded.append(FWorkspace->At(index).Name);
        return guarded;
    };
    LogView = new TLogView(ClientArea);
    LogView->setObjectName(QStringLiteral("LogView"));
    ClientArea->addWidget(ExplorerTree);
    ClientArea->addWidget(LogView);
    FindBar = new TFindBar(central);
    centralLayout->addWidget(SourceTabs);
    centralLayout->addWidget(ClientArea);
    centralLayout->addWidget(FindBar);
    setCentralWidget(central);

    FLogViewMenu = new TLogViewMenu(*LogView, *FSettings, this);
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
    previousFiles->setObjectName(QStringLiteral("PreviousFilesMenu"));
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
        if (button != nullptr && button->isVisible() && OpenFileItem->isEnabled())
            button->showMenu();
        else if (LogView->isVisible())
            // While a source is open the drop-down is hidden; its list still opens here, so
            // that an entry can be added as a tab.
            OpenFileItem->menu()->popup(LogView->mapToGlobal(QPoint(0, 0)));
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

    // A blank gap between the filter and the status, not a drawn line.
    auto* gap = new QWidget(MainToolbar);
    gap->setFixedWidth(8);
    MainToolbar->addWidget(gap)->setObjectName(QStringLiteral("FilterStatusSeparator"));
    // The status gives way first when the window is narrow, so that "Close" stays in sight.
    StatusLabel = new TElidedLabel(MainToolbar);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setContentsMargins(4, 0, 4, 0);
    FStatusLabelAction = MainToolbar->addWidget(StatusLabel);
    MainToolbar->addWidget(MakeSpacer(Qt::Horizontal))->setObjectName(QStringLiteral("CloseButtonSpacer"));
    CloseButton = MakeAction(this, "CloseButton", QStringLiteral("Close"));
    CloseButton->setToolTip(QStringLiteral("Close current file"));
    CloseButton->setIcon(ToolbarImages::Image(ToolbarImages::Close));
    connect(CloseButton, &QAction::triggered, this, &TMainForm::CloseLogFile);
    MainToolbar->addAction(CloseButton);
    ShowCaption(MainToolbar, CloseButton);

    LeftToolbar = MakeToolbar(this, "LeftToolbar", Qt::LeftToolBarArea);
    // The check items run on `toggled`: a screen reader's toggle action checks the button
    // without triggering it, and must run the command all the same.
    AlwaysOnTopButton = MakeAction(this, "AlwaysOnTopButton", QStringLiteral("Always On Top"), true);
    AlwaysOnTopButton->setIcon(ToolbarImages::Image(ToolbarImages::AlwaysOnTop));
    connect(AlwaysOnTopButton, &QAction::toggled, this, &TMainForm::AlwaysOnTopButtonClick);
    WordWrapItem = MakeAction(this, "WordWrapItem", QStringLiteral("Word Wrap"), true);
    WordWrapItem->setIcon(ToolbarImages::Image(ToolbarImages::WordWrap));
    connect(WordWrapItem, &QAction::toggled, this, &TMainForm::WordWrapItemClick);
    ColoringRulesItem = MakeAction(this, "ColoringRulesItem", QStringLiteral("Coloring Rules"), true);
    ColoringRulesItem->setIcon(ToolbarImages::Image(ToolbarImages::ColoringRules));
    connect(ColoringRulesItem, &QAction::toggled, this, &TMainForm::ColoringRulesItemClick);
    LeftToolbar->addAction(AlwaysOnTopButton);
    LeftToolbar->addAction(WordWrapItem);
    LeftToolbar->addSeparator()->setObjectName(QStringLiteral("RulesSeparator"));
    LeftToolbar->addAction(ColoringRulesItem);
    LeftToolbar->addWidget(MakeSpacer(Qt::Vertical))
        ->setObjectName(QStringLiteral("LeftToolbarBottomSpacer"));
    QAction* putInTray = MakeAction(this, "PutInTrayItem", QStringLiteral("Put In Tray"));
    putInTray->setIcon(ToolbarImages::Image(ToolbarImages::PutInTray));
    connect(putInTray, &QAction::triggered, this, &TMainForm::PutInTray);
    LeftToolbar->addAction(putInTray);
    QAction* about = MakeAction(this, "AboutItem", QStringLiteral("About"));
    about->setIcon(ToolbarImages::Image(ToolbarImages::About));
    connect(about, &QAction::triggered, this, &TMainForm::AboutItemClick);
    LeftToolbar->addAction(about);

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
