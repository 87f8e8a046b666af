// The main window as designed: toolbars, client area, pop-up menus.
#include "app/MainForm.h"

#include "ui/ExplorerTree.h"
#include "ui/FindBar.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"
#include "ui/MainToolbars.h"
#include "ui/SourceTabs.h"
#include "ui/ToolbarImages.h"
#include "ui/TrayController.h"
#include "ui/UiResources.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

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
    FToolbars->Attach(LogView);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TMainForm::BuildToolbars()
{
    FToolbars = new TMainToolbars(this, *FSettings);
    connect(FToolbars->PreviousFilesMenu, &QMenu::aboutToShow, this,
            [this] { FillPreviousFilesMenu(FToolbars->PreviousFilesMenu); });
    connect(FToolbars->FilterEdit, &QLineEdit::textChanged, this, &TMainForm::FilterEditChange);
    connect(FToolbars->CloseButton, &QAction::triggered, this, &TMainForm::CloseLogFile);
    // The check items run on `toggled`: a screen reader's toggle action checks the button
    // without triggering it, and must run the command all the same.
    connect(FToolbars->AlwaysOnTopButton, &QAction::toggled, this, &TMainForm::AlwaysOnTopButtonClick);
    connect(FToolbars->WordWrapItem, &QAction::toggled, this, &TMainForm::WordWrapItemClick);
    connect(FToolbars->ColoringRulesItem, &QAction::toggled, this, &TMainForm::ColoringRulesItemClick);
    connect(FToolbars->PutInTrayItem, &QAction::triggered, FTray, &TTrayController::PutInTray);
    connect(FToolbars->AboutItem, &QAction::triggered, this, &TMainForm::AboutItemClick);
}
