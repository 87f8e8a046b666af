// Wiring the follow session to the window: opening and closing a file, the filter edit and
// its looks, and what the window does when rows arrive.
#include "app/MainForm.h"

#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/FollowCommandDialog.h"
#include "ui/FormValidator.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"
#include "ui/Notifier.h"
#include "ui/RulesForm.h"
#include "ui/SourceTabs.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// The source's name in titles for `orvelle -`; titles are not translated.
const QString StandardInputTitle = QStringLiteral("standard input");

// Amber, not the invalid red: the pattern works, only not on every line.
const QColor WarningBackground(255, 214, 102);
const QColor WarningText(0, 0, 0);

} // namespace

// Appends a tab with a session of its own and returns its index, without switching to it unless it
// is the first. FTabs and the tab bar run in parallel, so whatever is added to one must be added
// to the other at the same index.
qsizetype TMainForm::CreateSession()
{
    auto tab = std::make_unique<TSourceTab>();
    tab->Session = std::make_unique<TFollowSession>(*FSettings, FRuleTree);
    // The handlers keep this pointer, not an index or a reference into FTabs: the session stays at
    // its address when the vector grows or tabs shift.
    TFollowSession* session = tab->Session.get();
    WireSession(session);
    // Read order is the merged view's order: each chunk's rows go there as they are taken.
    connect(session, &TFollowSession::RowsTaken, this, [this, session](quint64 seq) {
        if (FMerged == nullptr) return;
        // Looked up for each chunk, since the merged tab's coming and going at index 0 shifts the
        // others. Until JoinMergedView has run, the tab has no mark to merge under and its rows
        // are left out.
        const qsizetype index = TabOf(session);
        if (index >= 0 && FTabs[size_t(index)]->Merging) FMerged->Merge(*session, FTabs[size_t(index)]->MergeMark, seq);
    });
    FTabs.push_back(std::move(tab));
    SourceTabs->AddSource(QString(), QString());
    // The first session is shown at once. The view gets plain pointers into it, which
    // DestroySession must take back before the session goes.
    if (FSession == nullptr) {
        FCurrentTab = 0;
        FSession = session;
        LogView->SetBuffer(&FSession->Buffer());
        LogView->SetMarks(&FSession->Marks());
    }
    if (auto* notifier = session->findChild<TNotifier*>()) notifier->SetActive(session == FSession);
    return TabCount() - 1;
}

// Used for the sources' sessions and for the merged one alike. Hidden tabs send these signals too,
// so each handler that touches the shown view or status text first compares its session with
// FSession.
void TMainForm::WireSession(TFollowSession* session)
{
    connect(session, &TFollowSession::RowsArrived, this,
            [this, session](qsizetype lines) { SessionRowsArrived(session, lines); });
    connect(session, &TFollowSession::CountsChanged, this, [this, session] {
        if (session != FSession) return;
        UpdateFilterWarning();
        UpdateStatusText();
    });
    connect(session, &TFollowSession::Recolored, this, [this] {
        if (RulesForm != nullptr) RulesForm->RefreshLimitMarks();
    });
    connect(session, &TFollowSession::MarksFound, this, [this, session] {
        if (session == FSession) LogView->viewport()->update();
    });
    // The present choice is set by hand, as the signal tells only of later changes. With the
    // session as the connection's context, the connection ends when the session is destroyed. The
    // choice on rows hidden by rules below is passed on in the same way.
    session->SetMarkFilter(FLogViewMenu->MarkFilterMatches());
    connect(FLogViewMenu, &TLogViewMenu::MarkFilterMatchesChanged, session,
            [session](bool mark) { session->SetMarkFilter(mark); });
    connect(session, &TFollowSession::FoundChanged, this, [this, session] {
        if (session != FSession) return;
        // The sign holds the direction, 1 for forward and -1 for back. If rows are still being
        // searched, FindStep stores the step again and the next signal retries it.
        if (FPendingFindStep != 0) FindStep(FPendingFindStep > 0);
        if (!FFindCountTimer->isActive()) FFindCountTimer->start();
        LogView->FoundRowsChanged();
    });
    // Each source alerts on its own; a click on an alert shows its tab first. The merged
    // view's notifier only walks its rows by F8.
    auto* notifier = new TNotifier(*session, *LogView, *this, TrayIcon);
    // The window has to be on screen before it can be raised and activated. The tab is looked up
    // at the click, as its index may have changed since the alert.
    notifier->BringToFront = [this, session] {
        if (!isVisible()) RestoreFromTray();
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
        SelectTab(TabOf(session));
    };
    // Starts inactive; CreateSession turns it on if its session is the one shown.
    notifier->SetActive(false);
    session->Judge().SetShowRuleHidden(FLogViewMenu->ShowRuleHidden());
    connect(FLogViewMenu, &TLogViewMenu::ShowRuleHiddenChanged, session,
            [session](bool show) { session->Judge().SetShowRuleHidden(show); });
}

// Counts open sources only. The merged session is left out, or it would help to keep itself alive,
// and so is a tab whose source is closed.
qsizetype TMainForm::SourceCount() const
{
    return std::count_if(FTabs.begin(), FTabs.end(), [this](const std::unique_ptr<TSourceTab>& tab) {
        return tab->Session.get() != FMerged && tab->Session->IsOpen();
    });
}

// Brings the merged tab into line with the number of open sources: it is made at two, removed
// below two, and otherwise takes in the current source. With sources in tabs 0 and 1 and the
// second one current, the new tab goes to index 0, the sources move to 1 and 2, and FCurrentTab
// goes from 1 to 2.
void TMainForm::UpdateMergedTab()
{
    if (FMerged == nullptr && SourceCount() >= 2) {
        auto tab = std::make_unique<TSourceTab>();
        tab->Session = std::make_unique<TFollowSession>(*FSettings, FRuleTree);
        FMerged = tab->Session.get();
        FMerged->OpenMerged();
        WireSession(FMerged);
        tab->Shown = ShortSourceName(*FMerged);
        FTabs.insert(FTabs.begin(), std::move(tab));
        {
            // Until FCurrentTab is raised below, it is one too low for the shifted tabs, so the
            // tab bar must not report a change of tab in between.
            const QSignalBlocker blocker(SourceTabs);
            SourceTabs->InsertSource(0, QString(), QString(), false);
        }
        ++FCurrentTab;
        // Only the source opened first can have rows yet: the new one's come by the event loop.
        for (qsizetype index = 1; index < TabCount(); ++index)
            if (FTabs[size_t(index)]->Session->IsOpen()) JoinMergedView(index);
        UpdateSourceTabs();
        return;
    }
    if (FMerged != nullptr && SourceCount() < 2) {
        // Noted before the tab is removed, since afterwards there is no merged session to compare
        // with. The state of the shown tab is likewise kept first.
        const bool shown = FSession == FMerged;
        if (shown) KeepCurrentTab();
        // Cleared first, so that no chunk is merged into a session about to be destroyed.
        for (const auto& tab : FTabs)
            tab->Merging = false;
        RemoveTab(0);
        FMerged = nullptr;
        LogView->SetSources({});
        // The view needs another tab, as the one it showed is gone; the index is held to the last
        // tab left.
        if (shown) ShowTab(std::min(FCurrentTab, TabCount() - 1));
        UpdateSourceTabs();
        return;
    }
    // Reached when the merged view already exists: the source just opened in the current tab joins
    // it, be it a third one or one that replaced another.
    if (FMerged != nullptr && FSession != FMerged && FSession->IsOpen()) JoinMergedView(FCurrentTab);
}

void TMainForm::JoinMergedView(qsizetype index)
{
    TSourceTab& tab = *FTabs[size_t(index)];
    // The mark must be there before Merging is set, because the RowsTaken handler passes it on as
    // soon as it sees the flag.
    tab.MergeMark = FMerged->AddMergeSource(ShortSourceName(*tab.Session));
    tab.Merging = true;
    // Catches up with the rows the source already holds, from the oldest one on; later rows come
    // by the RowsTaken handler.
    FMerged->Merge(*tab.Session, tab.MergeMark, tab.Session->Buffer().FirstSeq());
}

void TMainForm::DestroySession()
{
    // The view lets go of the buffer, marks and found rows before the sessions that own them are
    // destroyed. FSession is cleared before the tabs too, so that UpdateStatusText and
    // FilterEditChange return early from then on.
    LogView->SetBuffer(nullptr);
    LogView->SetMarks(nullptr);
    LogView->SetFoundRows(nullptr);
    FSession = nullptr;
    FTabs.clear(); // waits for the readers' threads; their pending chunks are dropped
}

void TMainForm::OpenLogFile(const QByteArray& ansiPath, TOpenIn in)
{
    // The lambda reads FSession when it runs, not here: OpenSource may first have switched to a
    // new tab.
    OpenSource([&] { FSession->Open(ansiPath); }, ansiPath, CodePage::FromAnsi(ansiPath), in);
}

void TMainForm::OpenCommand(const QByteArray& ansiCommand, TOpenIn in)
{
    // The entry form is for the list of previous files and the title; FRestartCommands is keyed by
    // the bare command, which is also what the session's path holds.
    const QByteArray entry = TMRUList::CommandEntry(ansiCommand);
    if (!OpenSource(
            [&] {
                // Set before the command starts, so the choice already holds if it ends at once.
                FSession->SetRestart(FRestartCommands.contains(ansiCommand));
                FSession->OpenCommand(ansiCommand);
            },
            entry, CodePage::FromAnsi(entry), in))
        FSession->SetRestart(FSession->SourceKind() == TFollowSession::TSourceKind::Command &&
                             FRestartCommands.contains(FSession->Path()));
}

void TMainForm::OpenStandardInput(TOpenIn in)
{
    OpenSource([&] { FSession->OpenStandardInput(); }, {}, StandardInputTitle, in);
}

// The one way in for files, commands and standard input. Returns false after reporting an
// EOrvelleError, with the earlier source still shown; other exceptions pass through to the caller.
bool TMainForm::OpenSource(const std::function<void()>& open, const QByteArray& entry, const QString& shown,
                           TOpenIn in)
{
    // "All" has no source of its own to replace.
    if (FSession == FMerged) in = TOpenIn::NewTab;
    // Both are read before opening, which replaces the source they describe.
    const bool wasOpen = FSession->IsOpen();
    const QByteArray previous = PreviousFilesEntry();
    // A tab without an open source is reused even when a new tab was asked for.
    if (in == TOpenIn::NewTab && wasOpen) {
        // A tab of its own; it goes again when its source cannot be opened.
        const qsizetype before = FCurrentTab;
        const qsizetype added = CreateSession();
        // Selected before opening, since the open function works on FSession. The new tab is the
        // last one, so removing it after a failure leaves the index in "before" valid.
        SelectTab(added);
        try {
            open();
        } catch (const EOrvelleError& error) {
            RemoveTab(added);
            ShowTab(before);
            ReportOpenFailure(entry, error.Message());
            return false;
        }
    } else {
        try {
            open(); // the source followed so far stays when this one fails
        } catch (const EOrvelleError& error) {
            ReportOpenFailure(entry, error.Message());
            return false;
        }
        // Only a successful replacement puts the old source on the list. Clearing the edit runs
        // FilterEditChange through textChanged, so the old filter does not hide rows of the new
        // source.
        if (wasOpen) {
            AddToPreviousFiles(previous);
            FilterEdit->setText(QString());
        }
    }
    RestartCommandItem->setEnabled(FSession->SourceKind() == TFollowSession::TSourceKind::Command);
    // Does not emit `triggered`, so the stored choice is shown here without being changed.
    RestartCommandItem->setChecked(FSession->Restart());
    UpdateTitle(shown);
    // Comes after the open, as it counts open sources.
    UpdateMergedTab();
    UpdateViewState();
    LogView->setFocus(); // Ctrl+A, Ctrl+C work at once, from the command line as from the tree
    return true;
}

// Turns a source's shown name back into its entry for the list of previous files, reversing the
// conversion made when it was opened. An empty result means that there is nothing to add.
QByteArray TMainForm::PreviousFilesEntryOf(const QString& followedPath)
{
    // Standard input cannot be opened again; a file's path and a command's entry can.
    if (followedPath.isEmpty() || followedPath == StandardInputTitle) return {};
    return CodePage::ToAnsi(followedPath);
}

void TMainForm::BuildFollowCommand()
{
    FollowCommandItem = new QAction(TranslateText(QStringLiteral("Follow Command...")), this);
    FollowCommandItem->setObjectName(QStringLiteral("FollowCommandItem"));
    FollowCommandItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    FollowCommandItem->setIcon(style()->standardIcon(QStyle::SP_CommandLink));
    connect(FollowCommandItem, &QAction::triggered, this, &TMainForm::FollowCommandItemClick);
    addAction(FollowCommandItem);

    // The status text's popup holds the command's own choice; Ctrl+Shift+R reaches it too.
    RestartCommandItem = new QAction(TranslateText(QStringLiteral("Restart When It Ends")), this);
    RestartCommandItem->setObjectName(QStringLiteral("RestartCommandItem"));
    RestartCommandItem->setCheckable(true);
    RestartCommandItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    // Uses `triggered`, not `toggled`, so that only the user changes FRestartCommands. The choice
    // is stored under the command's text as well as in the session, and OpenCommand finds it when
    // the same command is opened again.
    connect(RestartCommandItem, &QAction::triggered, this, [this](bool checked) {
        if (FSession->SourceKind() != TFollowSession::TSourceKind::Command || !FSession->IsOpen()) return;
        if (checked)
            FRestartCommands.insert(FSession->Path());
        else
            FRestartCommands.remove(FSession->Path());
        FSession->SetRestart(checked);
    });
    // Stays off until OpenSource finds that the current source is a command.
    RestartCommandItem->setEnabled(false);
    addAction(RestartCommandItem);
    StatusLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StatusLabel, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu lives only until exec returns. It does not own the action, which therefore
        // outlives it and can be shown again.
        QMenu popup(this);
        popup.setObjectName(QStringLiteral("StatusPopup"));
        popup.addAction(RestartCommandItem);
        popup.exec(StatusLabel->mapToGlobal(at));
    });
}

void TMainForm::FollowCommandItemClick()
{
    TFollowCommandDialog dialog(FStore->MRUList().Commands(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    TOpenIn in = TOpenIn::Current;
    // The question comes up only when an open source would be replaced. An empty tab is simply
    // used, and from the merged tab OpenSource makes a new one anyway.
    if (FSession->IsOpen() && FSession != FMerged) {
        QMessageBox box(QMessageBox::Question, TranslateText(QStringLiteral("Follow Command")),
                        TranslateText(QStringLiteral("Follow the command in place of the current source, "
                                                     "or in a new tab?")),
                        QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("ReplaceOrAddDialog"));
        QPushButton* replace = box.addButton(TranslateText(QStringLiteral("&Replace")), QMessageBox::AcceptRole);
        replace->setObjectName(QStringLiteral("ReplaceButton"));
        QPushButton* add = box.addButton(TranslateText(QStringLiteral("New &Tab")), QMessageBox::AcceptRole);
        add->setObjectName(QStringLiteral("NewTabButton"));
        // Enter picks the choice that keeps the current source.
        box.setDefaultButton(add);
        box.exec();
        if (box.clickedButton() == add)
            in = TOpenIn::NewTab;
        else if (box.clickedButton() != replace)
            return;
    }
    OpenCommand(dialog.Command(), in);
}

void TMainForm::CloseLogFile()
{
    CloseTab(FCurrentTab);
}

void TMainForm::SessionRowsArrived(TFollowSession* session, qsizetype lines)
{
    // Comes before the check for the shown tab, so rows in a hidden tab make the icon blink too.
    if (TrayIcon->isVisible() && lines > 0 && FSettings->FlashTrayIconOnChange()) StartTrayIconBlinking();
    if (session != FSession) {
        // A hidden tab counts what the user has not seen yet.
        const qsizetype index = TabOf(session);
        if (index < 0 || lines <= 0) return;
        // Adds up over chunks: 3 lines and then 5 show as 8.
        FTabs[size_t(index)]->Unseen += lines;
        SourceTabs->SetUnseen(int(index), FTabs[size_t(index)]->Unseen);
        return;
    }
    const TLogBuffer& buffer = FSession->Buffer();
    // A row the find selected stays in sight while it is selected.
    if (FSettings->AutoScroll() && buffer.RowCount() > 0 && !FindHoldsView())
        LogView->ScrollIntoView(buffer.RowCount() - 1);
    if (RulesForm != nullptr && !FRuleTree.IsEmpty()) RulesForm->RefreshLimitMarks();
}

// Builds the text from the shown session's counts and leaves out the parts that are zero: 120 rows
// with 5 hidden and no alerts read "120 items, 5 hidden".
void TMainForm::UpdateStatusText()
{
    if (FSession == nullptr) return;
    const TLogBuffer& buffer = FSession->Buffer();
    QString text = FormatText(TranslateText(QStringLiteral("%d items")), buffer.RowCount());
    if (const qsizetype hidden = FSession->HiddenCount(); hidden > 0)
        text += FormatText(TranslateText(QStringLiteral(", %d hidden")), hidden);
    if (const qsizetype alerts = FSession->AlertedCount(); alerts > 0)
        text += FormatText(TranslateText(QStringLiteral(", %d alerts")), alerts);
    // Shifting by 20 bits turns bytes into MiB: 1048576 gives 1.
    if (FSession->TrimmedToTextBound())
        text += FormatText(TranslateText(QStringLiteral(" (trimmed to %d MiB)")),
                           qsizetype(TFollowSession::MaxTextBytes >> 20));
    // Rows can arrive in quick succession, so the label is touched only when its text differs.
    if (StatusLabel->text() != text) StatusLabel->setText(text);
}

void TMainForm::ReapplyRules(const TRuleNode* rule)
{
    // In the background: the rows change colour when it is done. The rules are every tab's.
    for (const auto& tab : FTabs)
        tab->Session->ReapplyRules(rule);
}

// Runs for each change of the text, also when OpenSource clears it, and does nothing once
// DestroySession has cleared FSession.
void TMainForm::FilterEditChange()
{
    if (FSession == nullptr) return;
    try {
        const bool valid = FSession->SetFilterPattern(CodePage::ToAnsi(FilterEdit->text()));
        if (TValidationRule* rule = FValidator ? FValidator->FindRule(FilterEdit) : nullptr)
            rule->SetInvalid(!valid);
        // Follows SetInvalid, because ShowPatternWarning leaves the colours alone while the rule
        // is marked invalid.
        UpdateFilterWarning();
    } catch (...) {
        // Typing never brings up an error; the marks are looks only.
    }
}

// Needs a session, which both FilterEditChange and the CountsChanged handler make sure of before
// they call it.
void TMainForm::UpdateFilterWarning()
{
    const bool warning = FSession->FilterLimitHit();
    const bool slow = FSession->FilterTimedOut();
    // Both flags count: going from too complex to too slow keeps the amber but needs another
    // tooltip.
    if (warning == FFilterWarning && slow == FFilterSlow) return;
    FFilterWarning = warning;
    FFilterSlow = slow;
    ShowPatternWarning(FilterEdit, warning, slow);
}

// Serves the filter edit and the find edit. The tooltip is set in every case; the colours change
// only while the pattern is valid, and go back to the rule's normal ones when the warning ends.
// The slow flag matters only together with the warning.
void TMainForm::ShowPatternWarning(QLineEdit* edit, bool warning, bool slow)
{
    edit->setToolTip(
        !warning ? QString()
        : slow   ? TranslateText(QStringLiteral(
                     "This pattern takes too long on some lines; they are treated as not matching."))
                 : TranslateText(QStringLiteral(
                       "This pattern is too complex for some lines; they are treated as not matching.")));
    const TValidationRule* rule = FValidator ? FValidator->FindRule(edit) : nullptr;
    if (rule != nullptr && rule->Invalid()) return; // the invalid look stays until the text is fixed
    if (rule == nullptr && !warning) {
        edit->setPalette(QPalette());
        return;
    }
    QPalette palette = edit->palette();
    // The disabled group keeps its own colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, warning ? WarningBackground : rule->NormalColor());
        palette.setColor(group, QPalette::Text, warning ? WarningText : rule->NormalFontColor());
    }
    edit->setPalette(palette);
}
