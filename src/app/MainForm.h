#pragma once

#include "app/MainFormStore.h"
#include "config/MRUList.h"
#include "config/OrvelleSettings.h"
#include "rules/RuleTree.h"
#include "session/Workspace.h"
#include "ui/ExplorerTree.h"
#include "ui/LogView.h"

#include <QFont>
#include <QMainWindow>
#include <QSet>
#include <QStringList>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolBar;
class TFollowSession;
class TFormValidator;
class TLogViewMenu;
class TRulesForm;
class TSettingsStore;
class TSourceTabs;
class TFindBar;
class TTrayController;

// The main window: the shell that builds the window and wires the follow session to the
// log view, the filter edit, the rules window, the toolbars and the tray. It owns no data
// path of its own. Its controls are private; each has an objectName by role, by which the
// rest of the program and the tests find it.
class TMainForm final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

public:
    static inline const QString ProgramTitle = QStringLiteral("Orvelle");
    // `arguments` are the command-line arguments without the program name.
    explicit TMainForm(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- Sources ------------------------------------------------------------------------
    // Where a source opens: in place of the current one's, or in a tab of its own.
    using TOpenIn = TWorkspace::TOpenIn;
    void OpenLogFile(const QByteArray& ansiPath, TOpenIn in = TOpenIn::Current);
    // Follows a command's output and errors, or this program's standard input; a failure
    // is reported as a file's is.
    void OpenCommand(const QByteArray& ansiCommand, TOpenIn in = TOpenIn::Current);
    void OpenStandardInput(TOpenIn in = TOpenIn::Current);
    // "Follow Command...": asks for a command line and follows it; while a source is open
    // it asks whether in its place or in a new tab.
    void FollowCommandItemClick();
    // Closes the current tab's source; its tab goes unless it is the last one.
    void CloseLogFile();
    // The sources, one tab each; with two or more open, the first tab is "All".
    TWorkspace& Workspace() { return *FWorkspace; }
    // The session behind the log view: the current tab's rows, filter and colouring.
    TFollowSession& Session() { return FWorkspace->CurrentSession(); }
    // Opens again the sources open at the last shutdown, when "Reopen Sources At Start" is
    // on; a file that is gone is left out with a warning on standard error.
    void ReopenSources();
    // The log view's popups and their commands.
    TLogViewMenu& LogViewMenu() { return *FLogViewMenu; }

    // --- Find --------------------------------------------------------------------------------
    // Ctrl+Shift+F: shows the find bar with its pattern selected.
    void OpenFind();

    // --- Colouring -------------------------------------------------------------------------
    // Colours every row again (with the wait cursor), with `rule` and its subtree or all rules.
    void ReapplyRules(const TRuleNode* rule);
    TRuleTree& RuleTree() { return FRuleTree; }

    // --- Window life -----------------------------------------------------------------------
    void ReportOpenFailure(const QByteArray& ansiPath, const QString& message);
    // The failed-open dialog's informative text: a path longer than OpenFailurePathChars loses
    // its middle (`elided` tells), and may wrap at its separators.
    static QString OpenFailureText(const QByteArray& ansiPath, const QString& message, bool* elided);
    static constexpr int OpenFailurePathChars = 120;
    static constexpr int OpenFailureWrapChars = 60;
    static constexpr int OpenFailureMinWidth = 420;
    // The crash hook calls this before it shows an error: the dialog must not be covered.
    void CrashReporterNotify();
    void AlwaysOnTopButtonClick();
    void AboutItemClick();

    // --- File chooser and previous files ------------------------------------------------
    // The open command of the chooser: opens the selection when it can be opened.
    void ExplorerTreeOpen();
    // A chosen entry of "Previous Files": browses the chooser to it, then opens it.
    void MRUListClick(const QByteArray& ansiPath);

    // --- Toolbars and tray -----------------------------------------------------------------
    // The one mapping from a "large icons" flag to a toolbar's icon size.
    static QSize ToolbarIconSize(bool large);
    static bool ToolbarHasLargeIcons(const QToolBar* toolbar);
    void SetToolbarLargeIcons(QToolBar* toolbar, bool large);
    // Opens the icon-size menu for `toolbar` (nullptr: opened elsewhere, both choices off).
    void ShowToolbarPopup(QToolBar* toolbar, const QPoint& globalPos);
    void PutInTray();
    void RestoreFromTray();
    TTrayController& Tray() { return *FTray; }

    // --- Persistence -------------------------------------------------------------------------
    TMRUList& MRUList() { return FStore->MRUList(); }
    // The store everything that survives a restart goes through; other windows keep their
    // own groups in it.
    TSettingsStore* SettingsStore() { return &FStore->Store(); }

    TOrvelleSettings& Settings() { return *FSettings; }
    TFormValidator& Validator() { return *FValidator; }
    // The current source's name as titles show it; empty for none and for "All".
    QString FollowedPath() const { return FWorkspace->Current().Name; }
    const QString& ApplicationTitle() const { return FApplicationTitle; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Window rules of Windows' taskbar, minimise and activation; nothing elsewhere.
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void BuildControls();
    void BuildToolbars();
    void BuildTray();
    void MakeToolbarsKeyboardReachable();
    void FormCreate(const QStringList& arguments);
    void FormDestroy();
    void DefaultHintsFromCaptions(QObject* component);

    void ApplySettings();
    void CollectSettings();
    void SaveSettings();
    void SaveRules();
    void FillPreviousFilesMenu(QMenu* menu);
    void UpdatePreviousFiles();
    void AddToPreviousFiles(const QByteArray& ansiPath);
    void RemoveFromPreviousFiles(const QByteArray& ansiPath);
    void CreateRulesForm();
    void UpdateTitle();
    void UpdateViewState();

    void BuildFollowCommand();
    // Opens by `open`, and reports a failure for `entry` as a failed open.
    bool OpenSource(const std::function<void()>& open, const QByteArray& entry);
    void OpenInNewTabItemClick();
    void OpenDroppedFiles(const QStringList& paths);
    // The workspace's signals, turned into tabs, titles, the view, status and tray.
    void WireWorkspace();
    void SourceAdded(qsizetype index);
    void CurrentChanged(qsizetype index);
    void RowsArrived(qsizetype index, qsizetype lines);
    void UpdateSourceTabs();
    void BuildTabCommands();
    void BuildFind();
    // Enter or F3 (Shift for the previous one): selects the next shown row that holds the
    // pattern and scrolls it into sight, wrapping around at the ends.
    void FindStep(bool forward);
    void CloseFind();
    // The find bar's pattern in the current tab's session.
    void ApplyFindPattern();
    void UpdateFindCount();
    // Whether a found row holds the view: auto scroll waits meanwhile.
    bool FindHoldsView() const;
    // The amber look and its tool tip for a pattern that gave up on some line.
    void ShowPatternWarning(QLineEdit* edit, bool warning, bool slow);
    void UpdateStatusText();
    void FilterEditChange();
    void UpdateFilterWarning();

    void WordWrapItemClick();
    void ColoringRulesItemClick();
    void ToolbarPopupPopup();
    void SmallIconsButtonClick();
    void LargeIconsButtonClick();
    void TrayIconClick(QSystemTrayIcon::ActivationReason reason);
    void TrayPopupPopup();
    void FlashIconItemClick();
    void StartTrayIconBlinking();

    std::unique_ptr<TMainFormStore> FStore;
    std::unique_ptr<TOrvelleSettings> FSettings;
    std::unique_ptr<TFormValidator> FValidator;
    std::unique_ptr<TWorkspace> FWorkspace;
    const TFollowSession* FShown = nullptr; // the session the view shows
    bool FPlacementSaved = false;
    bool FRulesFormPlaced = false;
    bool FFilterWarning = false;
    bool FFilterSlow = false;
    QAction* FollowCommandItem = nullptr;
    QAction* RestartCommandItem = nullptr;
    QString FApplicationTitle;
    TRuleTree FRuleTree;
    bool FDestroyed = false;

    // Controls, by role.
    QToolBar* MainToolbar = nullptr;
    QToolBar* LeftToolbar = nullptr;
    QStackedWidget* ClientArea = nullptr;
    TExplorerTree* ExplorerTree = nullptr; // the file chooser
    TLogView* LogView = nullptr;
    TSourceTabs* SourceTabs = nullptr; // shown while two or more sources are open
    TFindBar* FindBar = nullptr;       // below the log view, while a find is on
    QTimer* FFindCountTimer = nullptr; // the count follows found rows at most this often
    int FPendingFindStep = 0;          // +1 or -1 while a step waits for rows being searched
    bool FFindWarning = false;
    QAction* OpenInNewTabItem = nullptr;
    QAction* ReopenSourcesItem = nullptr; // in the tray's and the toolbars' popups
    TLogViewMenu* FLogViewMenu = nullptr;
    QAction* OpenFileItem = nullptr;
    QLabel* FilterLabelItem = nullptr;
    QLineEdit* FilterEdit = nullptr;
    QLabel* StatusLabel = nullptr;
    QAction* CloseButton = nullptr;
    QAction* AlwaysOnTopButton = nullptr;
    QAction* WordWrapItem = nullptr;
    QAction* ColoringRulesItem = nullptr;
    QMenu* ToolbarPopup = nullptr;
    QAction* SmallIconsButton = nullptr;
    QAction* LargeIconsButton = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QAction* FlashIconItem = nullptr;
    TRulesForm* RulesForm = nullptr; // created hidden at start-up; holds no rules of its own
    QAction* FFilterLabelAction = nullptr;
    QAction* FFilterEditAction = nullptr;
    QAction* FStatusLabelAction = nullptr;
    QToolBar* FToolbarPopupTarget = nullptr; // the toolbar the icon-size menu was opened on
    TTrayController* FTray = nullptr;
};
