#pragma once

#include "config/MRUList.h"
#include "config/OrvelleSettings.h"
#include "rules/RuleTree.h"
#include "support/Colors.h"
#include "ui/ExplorerTree.h"

#include <QFont>
#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolBar;
class TColorPaletteItem;
class TFollowSession;
class TFormValidator;
class TLogView;
class TMenuEditItem;
class TRulesForm;
class TSettingsStore;
class TTrayController;

// The main window: it ties the followed file, the line buffer, the filter, the colouring
// rules and the log view together. Its controls are public members named by role, as
// the rest of the program and the tests refer to them.
class TMainForm final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

public:
    // `arguments` are the command-line arguments without the program name.
    explicit TMainForm(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- Following a file ---------------------------------------------------------------
    void OpenLogFile(const QByteArray& ansiPath);
    void CloseLogFile();
    // The session behind the log view: the followed file's rows, filter and colouring.
    TFollowSession& Session() { return *FSession; }
    void UpdateStatusText();
    void FilterEditChange();

    // --- Colouring -------------------------------------------------------------------------
    // Colours every row again (with the wait cursor), with `rule` and its subtree or all rules.
    void ReapplyRules(const TRuleNode* rule);
    TRuleTree& RuleTree() { return FRuleTree; }

    // --- Window life -----------------------------------------------------------------------
    void UpdateTitle(const QString& path);
    void UpdateViewState();
    void ReportOpenFailure(const QByteArray& ansiPath, const QString& message);
    // The failed-open dialog's informative text: a path longer than OpenFailurePathChars loses
    // its middle (`elided` tells), and may wrap at its separators.
    static QString OpenFailureText(const QByteArray& ansiPath, const QString& message, bool* elided);
    static constexpr int OpenFailurePathChars = 120;
    static constexpr int OpenFailureWrapChars = 60;
    static constexpr int OpenFailureMinWidth = 420;
    void DefaultHintsFromCaptions(QObject* component);
    void CloseButtonClick();

    // --- Log view commands -----------------------------------------------------------------
    void SetSelectedLinesColor(TColor color);
    TColor CurrentHighlightColor() const { return FCurrentHighlightColor; }
    void SetCurrentHighlightColor(TColor color) { FCurrentHighlightColor = color; }
    void CopyToClipboardItemClick();
    void LogViewPopupPopup();
    void LogViewHeaderPopupPopup();
    void CustomHighlightItemClick();
    void CustomHighlightColorItemCellClick();
    void CustomHighlightColorItemChange();
    void DontHighlightItemClick();
    void AutoScrollItemClick();
    bool BufferLimitEditItemAcceptText(const QString& text);
    void BufferNoLimitItemClick();
    void ChangeFontItemClick();
    void ShowTimestampColumnItemClick();
    void DefaultTimestampFormatClick(QAction* item);
    bool CustomDateFormatEditItemAcceptText(const QString& text);
    void WordWrapItemClick();
    void ColoringRulesItemClick();
    void AlwaysOnTopButtonClick();
    // The crash hook calls this before it shows an error: the dialog must not be covered.
    void CrashReporterNotify();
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
    void ToolbarPopupPopup();
    void SmallIconsButtonClick();
    void LargeIconsButtonClick();
    void PutInTray();
    void RestoreFromTray();
    void TrayIconClick(QSystemTrayIcon::ActivationReason reason);
    void TrayPopupPopup();
    void FlashIconItemClick();
    TTrayController& Tray() { return *FTray; }

    // --- Persistence -------------------------------------------------------------------------
    TMRUList& MRUList() { return FMRUList; }
    // The placement of a window under `group` of the settings store ("MainForm",
    // "RulesForm"); nothing happens while the store has no root. Restoring says whether a
    // stored placement was applied.
    void SaveFormPlacement(QWidget* form, const QString& group);
    bool RestoreFormPlacement(QWidget* form, const QString& group);
    // Keeps the rule tree in the store's "Rules" group at once.
    void SaveRules();
    // The store everything that survives a restart goes through; other windows keep their
    // own groups in it.
    TSettingsStore* SettingsStore() { return FSettingsStore.get(); }

    TOrvelleSettings& Settings() { return *FSettings; }
    TFormValidator& Validator() { return *FValidator; }
    const QString& FollowedPath() const { return FFollowedPath; }
    const QString& ApplicationTitle() const { return FApplicationTitle; }
    // The font the "Change Font" dialog opens with.
    const QFont& FontDialogFont() const { return FFontDialogFont; }

    // Controls, by role.
    QToolBar* MainToolbar = nullptr;
    QToolBar* LeftToolbar = nullptr;
    QStackedWidget* ClientArea = nullptr;
    TExplorerTree* ExplorerTree = nullptr; // the file chooser
    TLogView* LogView = nullptr;
    QAction* OpenFileItem = nullptr;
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
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayPopup = nullptr;
    QAction* FlashIconItem = nullptr;
    QAction* RestoreWindowItem = nullptr;
    TRulesForm* RulesForm = nullptr; // created hidden at start-up; holds no rules of its own

    QMenu* LogViewPopup = nullptr;
    QAction* CopyToClipboardItem = nullptr;
    QAction* CustomHighlightItem = nullptr;
    TColorPaletteItem* CustomHighlightColorItem = nullptr;
    QAction* DontHighlightItem = nullptr;
    QAction* AutoScrollItem = nullptr;
    TMenuEditItem* BufferLimitEditItem = nullptr;
    QAction* BufferNoLimitItem = nullptr;
    QAction* ChangeFontItem = nullptr;

    QMenu* LogViewHeaderPopup = nullptr;
    QAction* ShowTimestampColumnItem = nullptr;
    std::vector<QAction*> TimestampFormatItems; // with year, with milliseconds, with seconds
    TMenuEditItem* CustomDateFormatEditItem = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Window rules of Windows' taskbar, minimise and activation; nothing elsewhere.
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void BuildControls();
    void BuildToolbars();
    void BuildLogViewPopups();
    void BuildTray();
    QWidget* RulesWindow() const;
    void MakeToolbarsKeyboardReachable();
    void FormCreate(const QStringList& arguments);
    void FormDestroy();

    // Steps that the settings store, the file chooser, the rules window and the tray fill in.
    void SetupSettingsStore();
    void LoadSettings();
    void ApplySettings();
    void CollectSettings();
    void SaveSettings();
    void ActivateExplorerTree();
    void FillPreviousFilesMenu(QMenu* menu);
    void UpdatePreviousFiles();
    void CreateRulesForm();
    void StartTrayIconBlinking();
    void AddToPreviousFiles(const QByteArray& ansiPath);
    void RemoveFromPreviousFiles(const QByteArray& ansiPath);
    void CreateSession();
    void DestroySession();
    void SessionRowsArrived(qsizetype lines);
    void UpdateFilterWarning();

    std::unique_ptr<TSettingsStore> FSettingsStore;
    QString FPlacementGroup;
    bool FPlacementSaved = false;
    bool FRulesFormPlaced = false;
    std::unique_ptr<TOrvelleSettings> FSettings;
    std::unique_ptr<TFormValidator> FValidator;
    std::unique_ptr<TFollowSession> FSession;
    bool FFilterWarning = false;
    QString FFollowedPath;
    QString FApplicationTitle;
    TRuleTree FRuleTree;
    TMRUList FMRUList;
    TColor FCurrentHighlightColor = Colors::clRed;
    bool FPaletteArmed = false;
    QFont FFontDialogFont;
    QAction* FFilterLabelAction = nullptr;
    QAction* FFilterEditAction = nullptr;
    QAction* FStatusLabelAction = nullptr;
    QToolBar* FToolbarPopupTarget = nullptr; // the toolbar the icon-size menu was opened on
    TTrayController* FTray = nullptr;
    bool FDestroyed = false;
};
