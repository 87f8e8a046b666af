// The sources: opening and closing them, and the workspace's signals turned into the tabs,
// the title, the view, the status and the tray. The workspace holds the sources and their
// state; the window only shows the current one.
#include "app/MainForm.h"

#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/FindControl.h"
#include "ui/FollowCommandDialog.h"
#include "ui/FormValidator.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"
#include "ui/Notifier.h"
#include "ui/RulesForm.h"
#include "ui/SourceTabs.h"
#include "ui/TrayController.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QUrl>

namespace {

// Gives null when the Companion is empty or not a TNotifier, which is why both callers test the
// result before using it.
TNotifier* NotifierOf(const TWorkspace::TSource& source)
{
    return qobject_cast<TNotifier*>(source.Companion.get());
}

} // namespace

// Joins the workspace's signals to the window, then brings in source 0 by hand. CurrentChanged
// runs at the end and uses the status popup's restart action, the toolbars and the find control at
// once, so those must be built before this is called.
void TMainForm::WireWorkspace()
{
    FWorkspace->SetPreviousFiles(&FStore->MRUList());
    connect(FWorkspace.get(), &TWorkspace::SourceAdded, this, &TMainForm::SourceAdded);
    connect(FWorkspace.get(), &TWorkspace::SourceRemoved, this, [this](qsizetype index) {
        // removeTab makes the tab bar choose another tab and emit currentChanged, which
        // BuildTabCommands wires to the workspace's SetCurrent. Blocked, the bar follows the
        // workspace; unblocked, it would choose the source itself.
        const QSignalBlocker blocker(SourceTabs);
        SourceTabs->removeTab(int(index));
        SourceTabs->ShowSources(*FWorkspace, ProgramTitle);
    });
    connect(FWorkspace.get(), &TWorkspace::SourceMoved, this, [this](qsizetype from, qsizetype to) {
        const QSignalBlocker blocker(SourceTabs);
        SourceTabs->moveTab(int(from), int(to));
        SourceTabs->ShowSources(*FWorkspace, ProgramTitle);
    });
    connect(FWorkspace.get(), &TWorkspace::SourceChanged, this, [this](qsizetype index) {
        // A change in the source in sight takes the same path as a switch of tabs. CurrentChanged
        // then finds the session already shown and refreshes the title, filter and status without
        // showing the log anew.
        if (index == FWorkspace->CurrentIndex()) CurrentChanged(index);
    });
    connect(FWorkspace.get(), &TWorkspace::CurrentChanged, this, &TMainForm::CurrentChanged);
    connect(FWorkspace.get(), &TWorkspace::RowsArrived, this, &TMainForm::RowsArrived);
    connect(FWorkspace.get(), &TWorkspace::CountsChanged, this, [this](qsizetype index) {
        // The status text and the filter warning speak of the current session alone, so counts
        // from a hidden tab change neither.
        if (index != FWorkspace->CurrentIndex()) return;
        UpdateFilterWarning();
        UpdateStatusText();
    });
    connect(FWorkspace.get(), &TWorkspace::Recolored, this, [this] {
        if (RulesForm != nullptr) RulesForm->RefreshLimitMarks();
    });
    connect(FWorkspace.get(), &TWorkspace::MarksFound, this, [this](qsizetype index) {
        if (index == FWorkspace->CurrentIndex()) LogView->viewport()->update();
    });
    connect(FWorkspace.get(), &TWorkspace::FoundChanged, this, [this](qsizetype index) {
        if (index == FWorkspace->CurrentIndex()) FFind->FoundChanged();
    });
    // There is no test for the current tab here, unlike the handlers above: a source in a hidden
    // tab alerts through its own notifier too.
    connect(FWorkspace.get(), &TWorkspace::RowAlerted, this,
            [this](qsizetype index, quint64 seq, const TRuleKey& rule) {
                if (TNotifier* notifier = NotifierOf(FWorkspace->At(index))) notifier->RowAlerted(seq, rule);
            });
    connect(FWorkspace.get(), &TWorkspace::OpenFailed, this, &TMainForm::ReportOpenFailure);
    connect(FLogViewMenu, &TLogViewMenu::MarkFilterMatchesChanged, FWorkspace.get(),
            &TWorkspace::SetMarkFilter);
    connect(FLogViewMenu, &TLogViewMenu::ShowRuleHiddenChanged, FWorkspace.get(),
            &TWorkspace::SetShowRuleHidden);
    // The two connections above report later changes only. The menu's present choices are handed
    // over once here, before the first source is shown.
    FWorkspace->SetMarkFilter(FLogViewMenu->MarkFilterMatches());
    FWorkspace->SetShowRuleHidden(FLogViewMenu->ShowRuleHidden());
    // Source 0 gets by hand what the signals bring for later ones. The order counts: SourceAdded
    // makes the notifier and the tab, and CurrentChanged then uses both.
    SourceAdded(0);
    CurrentChanged(0);
}

// Gives the source at this index its notifier, then its tab. Runs for source 0 from WireWorkspace
// and for later sources from the signal.
void TMainForm::SourceAdded(qsizetype index)
{
    TWorkspace::TSource& source = FWorkspace->At(index);
    // Each source alerts on its own; a click on an alert shows its tab first. The merged
    // view's notifier only walks its rows by F8.
    auto notifier = std::make_unique<TNotifier>(*source.Session, *LogView, *this, FTray);
    // Captures the session and not the index, since indexes shift as tabs close or move. A source
    // added at 2 sits at 1 once a tab before it is closed, and IndexOf finds that when the alert
    // is clicked.
    notifier->BringToFront = [this, session = source.Session.get()] {
        if (!isVisible()) FTray->RestoreFromTray();
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
        FWorkspace->SetCurrent(FWorkspace->IndexOf(session));
    };
    // A source that comes in behind the current one starts inactive; CurrentChanged sets this
    // again for all sources at each switch.
    notifier->SetActive(index == FWorkspace->CurrentIndex());
    // From here the source owns the notifier and the local pointer is empty, so the callback and
    // the active state have to be set before this line.
    source.Companion = std::move(notifier);
    {
        // The first tab put into an empty bar becomes current and emits currentChanged; blocked,
        // it does not call back into SetCurrent.
        const QSignalBlocker blocker(SourceTabs);
        SourceTabs->InsertSource(int(index), QString(), QString(), !FWorkspace->IsMerged(index));
    }
    SourceTabs->ShowSources(*FWorkspace, ProgramTitle);
}

// Puts the source at this index in sight: saves the place of the one shown before, then brings the
// log view, filter edit, commands, title and find control in step with it. It also runs when the
// source in sight has only changed, so each step must bear being repeated.
void TMainForm::CurrentChanged(qsizetype index)
{
    // Saves the reading place before Show replaces the view's content. The session in FShown may
    // be gone by now, so it is only looked up and compared, not followed; a negative index means
    // there is nowhere to save the place. For the same index the view has not moved away, and
    // nothing is saved.
    if (const qsizetype shown = FWorkspace->IndexOf(FShown); shown >= 0 && shown != index)
        FWorkspace->At(shown).Place = LogView->Place();
    TWorkspace::TSource& source = FWorkspace->At(index);
    TFollowSession& session = *source.Session;
    // F8 goes through the alerts of the tab in sight.
    for (qsizetype each = 0; each < FWorkspace->Count(); ++each)
        if (TNotifier* notifier = NotifierOf(FWorkspace->At(each))) notifier->SetActive(each == index);
    if (FShown != &session) LogView->Show(&session, source.Place);
    FShown = &session;
    // The session has this filter already: FilterEditChange leaves it. The edit's signals
    // stay on, since its clear button follows them.
    FToolbars->FilterEdit->setText(source.Filter);
    // FilterEditChange returns early for the text just set and so leaves the invalid mark alone.
    // It is put on here from the source's stored state, and only after the text. Without a
    // validator or a rule for the edit there is nothing to mark.
    if (TValidationRule* rule = FValidator ? FValidator->FindRule(FToolbars->FilterEdit) : nullptr)
        rule->SetInvalid(!source.FilterValid);
    // Auto scroll follows what came while the tab was hidden; else the tab stays where it was.
    if (source.Unseen > 0 && FSettings->AutoScroll()) LogView->ScrollToNewest();
    const bool command = session.IsOpen() && session.SourceKind() == TFollowSession::TSourceKind::Command;
    // setChecked does not emit triggered, the signal wired to SetRestart, so showing a tab does
    // not write the choice back to the workspace. For a file, or with nothing open, the item is
    // both disabled and unchecked.
    RestartCommandItem->setEnabled(command);
    RestartCommandItem->setChecked(command && session.Restart());
    UpdateTitle();
    UpdateFilterWarning();
    UpdateViewState();
    SourceTabs->ShowSources(*FWorkspace, ProgramTitle);
    SourceTabs->SetUnseen(int(index), 0);
    FFind->CurrentChanged();
}

// New rows in any source can set the tray icon blinking; the rest depends on whether the source is
// in sight.
void TMainForm::RowsArrived(qsizetype index, qsizetype lines)
{
    // Stands before the test for the current tab, so hidden sources make the icon blink as well. A
    // report of zero lines does not.
    if (TrayIcon->isVisible() && lines > 0 && FSettings->FlashTrayIconOnChange()) FTray->StartBlinking();
    if (index != FWorkspace->CurrentIndex()) {
        // A hidden tab counts what the user has not seen yet.
        SourceTabs->SetUnseen(int(index), FWorkspace->At(index).Unseen);
        return;
    }
    // A row the find selected stays in sight while it is selected.
    if (FSettings->AutoScroll() && !FFind->HoldsView()) LogView->ScrollToNewest();
    // The rules window may not exist yet, and with an empty rule tree there are no marks to
    // refresh.
    if (RulesForm != nullptr && !FRuleTree.IsEmpty()) RulesForm->RefreshLimitMarks();
}

// A file's path is also its entry in the failure report.
void TMainForm::OpenLogFile(const QByteArray& ansiPath, TOpenIn in)
{
    OpenSource([&] { FWorkspace->OpenFile(ansiPath, in); }, ansiPath);
}

// The command goes into the history only when OpenSource returned true, so one that could not be
// opened is not offered again from there. The failure report gets the command in the form
// CommandEntry gives it, not the bare text.
void TMainForm::OpenCommand(const QByteArray& ansiCommand, TOpenIn in)
{
    if (OpenSource([&] { FWorkspace->OpenCommand(ansiCommand, in); }, TMRUList::CommandEntry(ansiCommand)))
        FStore->CommandHistory().Add(ansiCommand);
}

// Standard input has no path or command, so a failure is reported with an empty entry.
void TMainForm::OpenStandardInput(TOpenIn in)
{
    OpenSource([&] { FWorkspace->OpenStandardInput(in); }, {});
}

// Runs one of the three open calls and turns an EOrvelleError into a report and false. Other
// exceptions pass through to the caller. The view state and the focus change only after success,
// so a failed open leaves the focus where it was.
bool TMainForm::OpenSource(const std::function<void()>& open, const QByteArray& entry)
{
    try {
        open();
    } catch (const EOrvelleError& error) {
        ReportOpenFailure(entry, error.Message());
        return false;
    }
    UpdateViewState();
    LogView->setFocus(); // Ctrl+A, Ctrl+C work at once, from the command line as from the tree
    return true;
}

void TMainForm::ReopenSources()
{
    FWorkspace->ReopenSources(FStore->Store());
    UpdateViewState();
}

// The workspace calls this through the callback set in BuildTabCommands and waits for the answer,
// since the box is modal. All entries are put in one question, one to a line, and the answer holds
// for all of them.
TWorkspace::TRerunAnswer TMainForm::AskRerun(const QList<QByteArray>& entries)
{
    // A command of any length is named, not pasted whole into the question.
    constexpr qsizetype ShownChars = 200;
    QStringList commands;
    for (const QByteArray& entry : entries) {
        const QString command = CodePage::FromAnsi(entry);
        // A command of 250 characters is shown as its first 200 and an ellipsis; one of exactly
        // 200 is shown whole.
        commands.append(command.size() > ShownChars ? command.first(ShownChars) + u'\u2026' : command);
    }
    QMessageBox box(QMessageBox::Question, ProgramTitle,
                    FormatText(TranslateText(QStringLiteral("Run again: %s?")), commands.join(u'\n')),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("RerunQuestion"));
    // This button is no standard one, so it is told apart further down by its pointer.
    QPushButton* const always =
        box.addButton(TranslateText(QStringLiteral("Always for these")), QMessageBox::YesRole);
    // Enter, Escape and closing the box all mean No, so a command runs again only when the user
    // picks one of the other two buttons.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    if (box.clickedButton() == always) return TWorkspace::TRerunAnswer::Always;
    return box.clickedButton() == box.button(QMessageBox::Yes) ? TWorkspace::TRerunAnswer::Yes
                                                               : TWorkspace::TRerunAnswer::No;
}

void TMainForm::CloseLogFile()
{
    FWorkspace->Close(FWorkspace->CurrentIndex());
    UpdateViewState();
}

// Makes the two command actions, both owned by the window, and puts them in the menus. The
// toolbars and the explorer tree with their popups must exist already, and so must the workspace.
void TMainForm::BuildFollowCommand()
{
    FollowCommandItem = new QAction(TranslateText(QStringLiteral("Follow Command...")), this);
    FollowCommandItem->setObjectName(QStringLiteral("FollowCommandItem"));
    FollowCommandItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    FollowCommandItem->setIcon(style()->standardIcon(QStyle::SP_CommandLink));
    connect(FollowCommandItem, &QAction::triggered, this, &TMainForm::FollowCommandItemClick);
    addAction(FollowCommandItem);
    // Found where a newcomer looks: the toolbar's "Open Source" and the file tree's popup.
    FToolbars->OpenSourceMenu->addAction(FollowCommandItem);
    ExplorerTree->ExplorerTreePopup->addSeparator();
    ExplorerTree->ExplorerTreePopup->addAction(FollowCommandItem);

    // The status text's popup holds the command's own choice; Ctrl+Shift+R reaches it too.
    RestartCommandItem = new QAction(TranslateText(QStringLiteral("Restart When It Ends")), this);
    RestartCommandItem->setObjectName(QStringLiteral("RestartCommandItem"));
    RestartCommandItem->setCheckable(true);
    RestartCommandItem->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    // Wired to triggered and not toggled: triggered comes only from the user, while toggled would
    // also fire when CurrentChanged sets the check mark for another tab.
    connect(RestartCommandItem, &QAction::triggered, FWorkspace.get(), &TWorkspace::SetRestart);
    // Stays off until CurrentChanged finds an open command in sight.
    RestartCommandItem->setEnabled(false);
    // The status popup exists only while it is open. The window holds the action too, so that the
    // shortcut works without it.
    addAction(RestartCommandItem);
    FToolbars->StatusLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu lives on the stack for the length of exec. It does not own the action added to it,
    // so the action outlives each popup. The position comes in the label's coordinates and is
    // mapped to the screen.
    connect(FToolbars->StatusLabel, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu popup(this);
        popup.setObjectName(QStringLiteral("StatusPopup"));
        popup.addAction(RestartCommandItem);
        popup.exec(FToolbars->StatusLabel->mapToGlobal(at));
    });
}

// Asks for the command first and then, only if an open source would be replaced, whether to use a
// new tab.
void TMainForm::FollowCommandItemClick()
{
    TFollowCommandDialog dialog(FStore->CommandHistory().Items(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    TOpenIn in = TOpenIn::Current;
    // With nothing open, or with the merged view in sight, the question is skipped and the command
    // is opened with TOpenIn::Current.
    if (Session().IsOpen() && !FWorkspace->IsMerged(FWorkspace->CurrentIndex())) {
        // No value means the question was cancelled: nothing is opened, and the command typed does
        // not reach the history.
        const std::optional<bool> newTab = TFollowCommandDialog::AskNewTab(this);
        if (!newTab) return;
        in = *newTab ? TOpenIn::NewTab : TOpenIn::Current;
    }
    OpenCommand(dialog.Command(), in);
}

void TMainForm::OpenInNewTabItemClick()
{
    QFileDialog dialog(this, TranslateText(QStringLiteral("Open in New Tab")));
    dialog.setObjectName(QStringLiteral("OpenInNewTabDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // A command or standard input has no folder to start from; the dialog then keeps its own
    // default.
    if (!FollowedPath().isEmpty() && Session().SourceKind() == TFollowSession::TSourceKind::File)
        dialog.setDirectory(QFileInfo(FollowedPath()).absolutePath());
    // The test for an empty list guards the call of first() below.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    OpenLogFile(CodePage::ToAnsi(dialog.selectedFiles().first()), TOpenIn::NewTab);
}

// Each path gets a tab of its own. OpenSource reports an EOrvelleError and returns, so one file
// that cannot be opened does not stop those after it.
void TMainForm::OpenDroppedFiles(const QStringList& paths)
{
    for (const QString& path : paths)
        OpenLogFile(CodePage::ToAnsi(path), TOpenIn::NewTab);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Only beside an open source: the file tree takes no drops, and must not seem to.
    const QList<QUrl> urls = event->mimeData()->urls();
    // One local file among the URLs is enough to accept the drag. With a web link and a file
    // together, dropEvent opens the file and passes over the link.
    if (Session().IsOpen() &&
        std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    if (paths.isEmpty() || !Session().IsOpen()) return;
    event->acceptProposedAction();
    OpenDroppedFiles(paths);
}

// Wires the tab bar to the workspace and makes the tab keys and the reopen choices. A click on a
// tab goes to SetCurrent, and the window changes only when the workspace answers with its own
// CurrentChanged signal.
void TMainForm::BuildTabCommands()
{
    setAcceptDrops(true);
    connect(SourceTabs, &QTabBar::currentChanged, FWorkspace.get(), &TWorkspace::SetCurrent);
    connect(SourceTabs, &QTabBar::tabCloseRequested, this, [this](int index) {
        FWorkspace->Close(index);
        UpdateViewState();
    });

    OpenInNewTabItem = new QAction(TranslateText(QStringLiteral("Open in New Tab...")), this);
    OpenInNewTabItem->setObjectName(QStringLiteral("OpenInNewTabItem"));
    OpenInNewTabItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(OpenInNewTabItem, &QAction::triggered, this, &TMainForm::OpenInNewTabItemClick);
    addAction(OpenInNewTabItem);

    // Makes an action without text that is in no menu; adding it to the window is what makes its
    // shortcuts work.
    const auto addCommand = [this](const char* name, const QList<QKeySequence>& keys,
                                   const std::function<void()>& command) {
        auto* item = new QAction(this);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcuts(keys);
        connect(item, &QAction::triggered, this, command);
        addAction(item);
    };
    // The count is added before the remainder because C++ gives a negative remainder for a
    // negative number. With 3 tabs, a step back from 0 is (0 - 1 + 3) % 3 = 2, and a step on from
    // 2 is (2 + 1 + 3) % 3 = 0.
    const auto step = [this](qsizetype by) {
        const qsizetype count = FWorkspace->Count();
        if (count > 1) FWorkspace->SetCurrent((FWorkspace->CurrentIndex() + by + count) % count);
    };
    addCommand("NextTabItem",
               {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
               [step] { step(1); });
    addCommand("PreviousTabItem",
               {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
               [step] { step(-1); });
    // Keys count from 1 and sources from 0: Alt+3 belongs to "SelectTab3Item" and selects index 2.
    // The temporary Latin-1 name lives until addCommand returns, which has copied it by then.
    for (int number = 1; number <= 9; ++number)
        addCommand(QStringLiteral("SelectTab%1Item").arg(number).toLatin1().constData(),
                   {QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + number))},
                   [this, number] { FWorkspace->SetCurrent(number - 1); });
    // One item in both popups, kept in the store's "Sources" group.
    ReopenSourcesItem = new QAction(TranslateText(QStringLiteral("Reopen Sources At Start")), this);
    ReopenSourcesItem->setObjectName(QStringLiteral("ReopenSourcesItem"));
    ReopenSourcesItem->setCheckable(true);
    // Must come before the check mark is set from the value it loads. The mark in turn is set
    // before toggled is connected, so loading writes nothing back.
    FWorkspace->LoadReopenAtStart(FStore->Store());
    ReopenSourcesItem->setChecked(FWorkspace->ReopenAtStart);
    connect(ReopenSourcesItem, &QAction::toggled, this,
            [this](bool reopen) { FWorkspace->ReopenAtStart = reopen; });
    FTray->AddMenuItem(ReopenSourcesItem);
    FToolbars->ToolbarPopup->addSeparator();
    FToolbars->ToolbarPopup->addAction(ReopenSourcesItem);
    ReopenCommandsItem = new QAction(TranslateText(QStringLiteral("Reopen Commands Too")), this);
    ReopenCommandsItem->setObjectName(QStringLiteral("ReopenCommandsItem"));
    ReopenCommandsItem->setCheckable(true);
    ReopenCommandsItem->setChecked(FWorkspace->ReopenCommands);
    // toggled reports changes only, so the first state is set by hand; the connection below keeps
    // it in step. Disabling the item does not uncheck it, so the choice for commands is still
    // there when reopening is turned on again.
    ReopenCommandsItem->setEnabled(FWorkspace->ReopenAtStart);
    connect(ReopenSourcesItem, &QAction::toggled, ReopenCommandsItem, &QAction::setEnabled);
    connect(ReopenCommandsItem, &QAction::toggled, this,
            [this](bool reopen) { FWorkspace->ReopenCommands = reopen; });
    FTray->AddMenuItem(ReopenCommandsItem);
    FToolbars->ToolbarPopup->addAction(ReopenCommandsItem);
    FWorkspace->AskRerun = [this](const QList<QByteArray>& entries) { return AskRerun(entries); };

    addCommand("CloseTabItem", {QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] {
        if (Session().IsOpen()) CloseLogFile();
    });
}

// Builds the line from the current session, naming hidden rows, alerts and trimming only when
// there are any, such as "120 items, 5 hidden, 2 alerts".
void TMainForm::UpdateStatusText()
{
    const TFollowSession& session = Session();
    QString text = FormatText(TranslateText(QStringLiteral("%d items")), session.Buffer().RowCount());
    if (const qsizetype hidden = session.HiddenCount(); hidden > 0)
        text += FormatText(TranslateText(QStringLiteral(", %d hidden")), hidden);
    if (const qsizetype alerts = session.AlertedCount(); alerts > 0)
        text += FormatText(TranslateText(QStringLiteral(", %d alerts")), alerts);
    // The shift by 20 turns bytes into MiB: 67108864 >> 20 is 64.
    if (session.TrimmedToTextBound())
        text += FormatText(TranslateText(QStringLiteral(" (trimmed to %d MiB)")),
                           qsizetype(TFollowSession::MaxTextBytes >> 20));
    // Counts can change often; with the same text neither the label nor its fitting is touched.
    if (FToolbars->StatusLabel->text() == text) return;
    FToolbars->StatusLabel->setText(text);
    FToolbars->FitStatus();
}

// Passes what the user typed to the workspace and marks the edit when the pattern is not valid.
// Text set by CurrentChanged also arrives here and ends at the first test, as it equals the
// source's filter.
void TMainForm::FilterEditChange()
{
    // The edit was only brought in step with the tab in sight.
    if (FToolbars->FilterEdit->text() == FWorkspace->Current().Filter) return;
    try {
        const bool valid = FWorkspace->SetFilter(FToolbars->FilterEdit->text());
        if (TValidationRule* rule = FValidator ? FValidator->FindRule(FToolbars->FilterEdit) : nullptr)
            rule->SetInvalid(!valid);
        UpdateFilterWarning();
    } catch (...) {
        // Typing never brings up an error; the marks are looks only.
    }
}

// The two flags remember what the validator was last told, so it is called only when one of them
// differs from the session now in sight.
void TMainForm::UpdateFilterWarning()
{
    const bool warning = Session().FilterLimitHit();
    const bool slow = Session().FilterTimedOut();
    if (warning == FFilterWarning && slow == FFilterSlow) return;
    FFilterWarning = warning;
    FFilterSlow = slow;
    FValidator->ShowPatternWarning(FToolbars->FilterEdit, warning, slow);
}
