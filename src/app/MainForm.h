#pragma once

#include "app/MainFormStore.h"
#include "config/MRUList.h"
#include "config/OrvelleSettings.h"
#include "rules/RuleTree.h"
#include "session/Workspace.h"
#include "ui/ExplorerTree.h"
#include "ui/FindControl.h"
#include "ui/LogView.h"
#include "ui/MainToolbars.h"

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
    // on; a file that is gone is left out with a warning on standard error. Stored commands
    // run again after a question, unless "Reopen Commands Too" is on.
    void ReopenSources();
    // The log view's popups and their commands.
    TLogViewMenu& LogViewMenu() { return *FLogViewMenu; }

    // --- Find --------------------------------------------------------------------------------
    // Ctrl+Shift+F: shows the find bar with its pattern selected.
    void OpenFind() { FFind->Open(); }

    // --- Colouring -------------------------------------------------------------------------
    // Colours every row again (with the wait cursor), with `rule` and its subtree or all rules.
    void ReapplyRules(const TRuleNode* rule);
    TRuleTree& RuleTree() { return FRuleTree; }

    // --- Window life -----------------------------------------------------------------------
    // Shows the failed-open box, and takes `ansiPath` out of "Previous Files".
    void ReportOpenFailure(const QByteArray& ansiPath, const QString& message);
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
    TMainToolbars& Toolbars() { return *FToolbars; }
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
    void FormCreate(const QStringList& arguments);
    void FormDestroy();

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
    void BuildTabCommands();
    TWorkspace::TRerunAnswer AskRerun(const QList<QByteArray>& entries);
    void UpdateStatusText();
    void FilterEditChange();
    void UpdateFilterWarning();

    void WordWrapItemClick();
    void ColoringRulesItemClick();
    // Colours the rows in sight by the rules as they are now (the rules changed).
    void RecolorRowsInSight();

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
    TMainToolbars* FToolbars = nullptr; // both toolbars, their controls and the icon-size popup
    QStackedWidget* ClientArea = nullptr;
    TExplorerTree* ExplorerTree = nullptr; // the file chooser
    TLogView* LogView = nullptr;
    TSourceTabs* SourceTabs = nullptr; // shown while two or more sources are open
    TFindBar* FindBar = nullptr;       // below the log view, while a find is on
    TFindControl* FFind = nullptr;
    QAction* OpenInNewTabItem = nullptr;
    QAction* ReopenSourcesItem = nullptr;  // in the tray's and the toolbars' popups
    QAction* ReopenCommandsItem = nullptr; // the same
    TLogViewMenu* FLogViewMenu = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    TRulesForm* RulesForm = nullptr; // created hidden at start-up; holds no rules of its own
    TTrayController* FTray = nullptr;
};
