#pragma once

#include "app/MainFormStore.h"
#include "config/MRUList.h"
#include "config/OrvelleSettings.h"
#include "rules/RuleTree.h"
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
    // `arguments` are the command-line arguments without the program name.
    explicit TMainForm(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- Following a file ---------------------------------------------------------------
    // Where a source opens: in place of the current tab's, or in a tab of its own (which
    // is the current one when nothing is open).
    enum class TOpenIn
    {
        Current,
        NewTab
    };
    void OpenLogFile(const QByteArray& ansiPath, TOpenIn in = TOpenIn::Current);
    // Follows a command's output and errors, or this program's standard input; a failure
    // is reported as a file's is.
    void OpenCommand(const QByteArray& ansiCommand, TOpenIn in = TOpenIn::Current);
    void OpenStandardInput(TOpenIn in = TOpenIn::Current);
    // "Follow Command...": asks for a command line and follows it; while a source is open
    // it asks whether in its place or in a new tab.
    void FollowCommandItemClick();
    // "Open in New Tab...": asks for a file and follows it in a new tab.
    void OpenInNewTabItemClick();
    // Closes the current tab's source; its tab goes unless it is the last one.
    void CloseLogFile();
    // The session behind the log view: the current tab's rows, filter and colouring.
    TFollowSession& Session() { return *FSession; }

    // --- Tabs ----------------------------------------------------------------------------
    // One tab per source; there is always one, empty while nothing is open. With two or more
    // sources open, the first tab is "All", the merged view of every source's rows.
    qsizetype TabCount() const { return qsizetype(FTabs.size()); }
    // The sources open, not counting "All".
    qsizetype SourceCount() const;
    // The merged view while it is shown as the first tab, else null.
    TFollowSession* MergedSession() const { return FMerged; }
    qsizetype CurrentTab() const { return FCurrentTab; }
    TFollowSession& TabSession(qsizetype index) { return *FTabs[size_t(index)]->Session; }
    // Shows the tab's rows, filter, status and title.
    void SelectTab(qsizetype index);
    // Ends the tab's reader or command; the last tab stays, empty.
    void CloseTab(qsizetype index);
    // Opens again the sources open at the last shutdown, when "Reopen Sources At Start" is
    // on; a file that is gone is left out with a warning on standard error.
    void ReopenSources();
    // A source's name on its tab: the file name, "standard input", or the command's first word.
    static QString ShortSourceName(const TFollowSession& session);
    // The log view's popups and their commands.
    TLogViewMenu& LogViewMenu() { return *FLogViewMenu; }

    // --- Find --------------------------------------------------------------------------------
    // Ctrl+Shift+F: shows the find bar with its pattern selected.
    void OpenFind();
    // Enter or F3 (Shift for the previous one): selects the next shown row that holds the
    // pattern and scrolls it into sight, wrapping around at the ends.
    void FindStep(bool forward);
    void CloseFind();

    // --- Colouring -------------------------------------------------------------------------
    // Colours every row again (with the wait cursor), with `rule` and its subtree or all rules.
    void ReapplyRules(const TRuleNode* rule);
    TRuleTree& RuleTree() { return FRuleTree; }

    // --- Window life -----------------------------------------------------------------------
    void ReportOpenFailure(const QByteArray& ansiPath, const QString& message);
    void OpenDroppedFiles(const QStringList& paths);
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
    const QString& FollowedPath() const { return FFollowedPath; }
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
    void UpdateTitle(const QString& path);
    void UpdateViewState();

    void BuildFollowCommand();
    bool OpenSource(const std::function<void()>& open, const QByteArray& entry, const QString& shown,
                    TOpenIn in = TOpenIn::Current);
    // The followed source's entry for "Previous Files"; empty for standard input.
    QByteArray PreviousFilesEntry() const { return PreviousFilesEntryOf(FFollowedPath); }
    static QByteArray PreviousFilesEntryOf(const QString& followedPath);
    // Appends a tab with a new, closed session; it does not become the current one.
    qsizetype CreateSession();
    // Connects a tab's session to the window (counts, colouring, alerts).
    void WireSession(TFollowSession* session);
    // Adds "All" in front when two or more sources are open and takes the current tab's rows
    // into it from now on (a replaced source counts as a new one); drops it below two.
    void UpdateMergedTab();
    void JoinMergedView(qsizetype index);
    void DestroySession();
    void SessionRowsArrived(TFollowSession* session, qsizetype lines);
    qsizetype TabOf(const TFollowSession* session) const;
    // Keeps the current tab's view, filter and title in its record, before another is shown.
    void KeepCurrentTab();
    void ShowTab(qsizetype index);
    void RemoveTab(qsizetype index);
    void UpdateSourceTabs();
    void BuildTabCommands();
    void BuildFind();
    // The find bar's pattern in the current tab's session (once per tab and pattern).
    void ApplyFindPattern();
    void UpdateFindCount();
    // Whether a found row holds the view: auto scroll waits meanwhile.
    bool FindHoldsView() const;
    // The amber look and its tool tip for a pattern that gave up on some line.
    void ShowPatternWarning(QLineEdit* edit, bool warning, bool slow);
    void SaveSources();
    void UpdateStatusText();
    void FilterEditChange();
    void UpdateFilterWarning();

    void CloseButtonClick();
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
    // A tab's own state; the current tab's filter, view place and title live in the
    // controls while it is shown, and are kept here when another tab is.
    struct TSourceTab
    {
        std::unique_ptr<TFollowSession> Session;
        QString FollowedPath;
        QString Shown; // what the title names
        QString Title; // the window's title while the tab is shown
        QString Filter;
        bool FilterValid = true;
        TLogView::TPlace Place;
        qsizetype Unseen = 0; // rows that arrived since the tab was last shown
        // The find pattern its session searches for ("" for none), and whether by case.
        QString FindPattern;
        bool FindMatchCase = false;
        // The source's mark in the merged view, while its rows go there.
        bool Merging = false;
        std::uint8_t MergeMark = 0;
    };
    std::vector<std::unique_ptr<TSourceTab>> FTabs;
    qsizetype FCurrentTab = 0;
    TFollowSession* FSession = nullptr; // the current tab's
    TFollowSession* FMerged = nullptr;  // the first tab's while "All" is shown
    bool FPlacementSaved = false;
    bool FRulesFormPlaced = false;
    bool FFilterWarning = false;
    bool FFilterSlow = false;
    QString FFollowedPath;
    QSet<QByteArray> FRestartCommands; // commands with "Restart When It Ends" chosen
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
