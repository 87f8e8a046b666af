#pragma once

#include "rules/RuleTransfer.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QThreadPool;
class QWindow;
class TRuleNode;
class TRuleTree;
class TRuleTreeModel;
class TRulesList;

// The small tool window in which the user builds the rule tree: new, edit,
// delete, enable and disable, re-order and re-parent by drag and drop, re-apply
// to the buffer, export and import. It shows the program's one rule tree
// through a model and keeps no copy of it. It stays above other windows
// whenever it is shown, except modal dialogs; its own close button only hides it.
class TRulesForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRulesForm)

public:
    TRulesForm(TRuleTree& tree, QWidget* owner);
    ~TRulesForm() override;

    TRuleTreeModel* Model = nullptr;
    TRulesList* RulesList = nullptr;
    QMenu* RulesPopup = nullptr;
    QAction* RuleEnabledItem = nullptr;
    QAction* NewRuleItem = nullptr;
    QAction* EditRuleItem = nullptr;
    QAction* DeleteRuleItem = nullptr;
    QAction* ReapplyToBufferItem = nullptr; // the submenu's item
    QAction* ReapplyThisRuleItem = nullptr;
    QAction* ReapplyAllRulesItem = nullptr;
    QAction* ClearAllItem = nullptr;
    QAction* ExportRulesItem = nullptr;
    QAction* ImportRulesItem = nullptr;
    // Shown while an import runs ("Importing rules...", its progress and a Cancel button)
    // and while a large stored group loads ("Loading rules...", no Cancel).
    QWidget* ImportProgress = nullptr;
    QProgressBar* ImportProgressBar = nullptr;
    QPushButton* CancelImportButton = nullptr;

    // Re-colours the buffer with one rule, or with all of them for nullptr.
    std::function<void(const TRuleNode*)> OnReapplyRules;

    // The first selected rule, or nullptr.
    TRuleNode* SelectedRule() const;

    // Enables and shows the popup's items for the current selection.
    void RulesPopupPopup();
    void NewRuleItemClick();
    void EditRuleItemClick();
    void DeleteRuleItemClick();
    void ClearAllItemClick();
    void RuleEnabledItemClick();
    void ReapplyThisRuleItemClick();
    void ReapplyAllRulesItemClick();
    void ExportRulesItemClick();
    void ImportRulesItemClick();
    // What export does once a file was chosen; false when the file could not be written,
    // after saying why in a message box.
    bool ExportRulesTo(const QString& path);
    // What import does once a file was chosen: reads, checks and compiles the rules on a
    // worker while the window shows progress and keeps answering, then appends them all
    // in one step. False (and nothing started) while another import runs. ImportFinished
    // tells the outcome; a file that is refused is named with the reason in a message box
    // first. Cancelling, hiding or destroying the window drops the import: nothing of it
    // reaches the tree.
    bool ImportRulesFrom(const QString& path);
    bool Importing() const { return FImport != nullptr; }
    void CancelImport();

    // Puts the stored rules into the tree (at start-up, into an empty one). A group too large
    // to compile within a moment is compiled on a worker first, while the window shows
    // "Loading rules..." and offers no edits; then the rules go in at once and
    // OnReapplyRules(nullptr) colours what arrived meanwhile.
    void LoadRules(TRuleDrafts drafts);
    bool Loading() const { return FLoad != nullptr; }
    // Puts a load that is still running into the tree now, its rules compiled or not (the
    // rest compile at their first match): before the rules are saved at shutdown.
    void FinishLoading();

    // Raises and activates the shown window and gives its tree the keyboard focus, on the
    // current rule or else the first: the user opened it to work in it.
    void TakeFocus();

    // Puts the window back into the band of windows that stay on top, above the others
    // there, without activating it: the main window calls this when "Always On Top"
    // changes. While a modal dialog of the program is open the window stays out of the
    // band and does not rise, so that it covers neither its own dialogs nor the others.
    void StayOnTop();
    // Repaints the rules whose match-limit mark changed since the last call (colouring sets
    // the marks as lines arrive).
    void RefreshLimitMarks();

Q_SIGNALS:
    // A rule was added, changed, moved or deleted here: the owner saves the
    // rules.
    void RulesChanged();
    void Shown();
    void Hidden();
    // The user closed the window with its own close button.
    void ClosedByUser();
    // An import ended: `imported` when its rules are in the tree (RulesChanged came first),
    // false when it was refused or cancelled.
    void ImportFinished(bool imported);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildPopup();
    QAction* AddItem(QMenu* menu, const char* name, const QString& caption, void (TRulesForm::*handler)());
    // Asks a Yes/No question; true for Yes.
    bool Confirm(bool warning, const QString& question);
    void ShowPopupAt(const QPoint& viewportPos);
    void BuildImportProgress();
    void ImportDone();
    void EndImport();
    void ShowProgress(const QString& caption, bool cancellable);
    void EndLoad(bool colour);
    void FocusWindowChanged(QWindow* focused);
    // Activates the window and focuses the tree again, once a dialog opened here closed.
    void TakeFocusBack();

    struct TImport;
    std::unique_ptr<TImport> FImport;
    // The import's worker, and those of cancelled imports still winding down; waited for
    // when the window goes.
    QThreadPool* FImportPool = nullptr;
    struct TLoad;
    std::unique_ptr<TLoad> FLoad;
    QLabel* FProgressLabel = nullptr;

    int FMarkedRules = 0;  // rules with the match-limit mark at the last refresh
    bool FBlocked = false; // a modal dialog of the program is open
};
