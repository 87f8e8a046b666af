#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

class QAction;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPoint;
class QToolBar;
class TLogView;
class TOrvelleSettings;

// The main window's two toolbars: the top one with "Previous Files", the filter and the status,
// the left one with the view and window commands, and the icon-size popup both share. It builds
// the controls and keeps their icon sizes; the window connects the commands it runs.
class TMainToolbars final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainToolbars)

public:
    // Builds both toolbars into `window`. The actions are the window's own, so that their
    // shortcuts work wherever the focus is in it. `settings` must outlive the toolbars' use.
    TMainToolbars(QMainWindow* window, TOrvelleSettings& settings);

    // The one mapping from a "large icons" flag to a toolbar's icon size.
    static QSize IconSize(bool large);
    static bool HasLargeIcons(const QToolBar* toolbar);
    void SetLargeIcons(QToolBar* toolbar, bool large);
    // Opens the icon-size menu for `toolbar` (nullptr: opened elsewhere, both choices off).
    void ShowPopup(QToolBar* toolbar, const QPoint& globalPos);
    // The log view sits between the filter and the buttons in the tab order, and Ctrl+O opens
    // the previous files over it while the drop-down is hidden.
    void Attach(TLogView* view);
    // The filter edit narrows, down to MinFilterWidth, before the status text is cut; called
    // when the status text changes and when the toolbar is resized.
    void FitStatus();

    static constexpr int FilterWidth = 199;
    static constexpr int MinFilterWidth = 120;

    // Controls, by role.
    QToolBar* MainToolbar = nullptr;
    QToolBar* LeftToolbar = nullptr;
    QAction* OpenFileItem = nullptr;
    QMenu* PreviousFilesMenu = nullptr; // filled by the window each time it opens
    QAction* OpenSourceItem = nullptr;
    QMenu* OpenSourceMenu = nullptr; // the window's "Follow ..." commands
    QLabel* FilterLabelItem = nullptr;
    QLineEdit* FilterEdit = nullptr;
    QLabel* StatusLabel = nullptr;
    QAction* CloseButton = nullptr;
    QAction* AlwaysOnTopButton = nullptr;
    QAction* WordWrapItem = nullptr;
    QAction* ColoringRulesItem = nullptr;
    QAction* PutInTrayItem = nullptr;
    QAction* AboutItem = nullptr;
    QMenu* ToolbarPopup = nullptr;
    QAction* SmallIconsButton = nullptr;
    QAction* LargeIconsButton = nullptr;
    QAction* FilterLabelAction = nullptr;
    QAction* FilterEditAction = nullptr;
    QAction* StatusLabelAction = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Adds `action` to the main toolbar as a button that opens a new menu at a click.
    QMenu* AddMenuButton(QAction* action, const char* menuName, Qt::ToolButtonStyle style);
    void BuildMainToolbar(QMainWindow* window);
    void BuildLeftToolbar(QMainWindow* window);
    void BuildPopup(QMainWindow* window);
    void ShowPreviousFiles();
    void PopupShowing();

    TOrvelleSettings& FSettings;
    QPointer<TLogView> FView;
    QToolBar* FPopupTarget = nullptr; // the toolbar the icon-size menu was opened on
};
