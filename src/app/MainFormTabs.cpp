// Several sources at once, one tab each: which tab the window shows, the keys that move
// between tabs, and closing one. Each tab has its own session; the rule tree, the settings
// and the buffer bound are the window's and shared by all.
#include "app/MainForm.h"

#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "support/Translation.h"
#include "ui/FindBar.h"
#include "ui/FormValidator.h"
#include "ui/LogView.h"
#include "ui/Notifier.h"
#include "ui/SourceTabs.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QUrl>

#include <cstdio>

// Gives the short name for a tab: "/var/log/app.log" becomes "app.log", and the command "tail -f
// app.log" becomes "tail".
QString TMainForm::ShortSourceName(const TFollowSession& session)
{
    switch (session.SourceKind()) {
    case TFollowSession::TSourceKind::StandardInput:
        return QStringLiteral("standard input");
    case TFollowSession::TSourceKind::Command: {
        // Trimmed first, since leading blanks would make the first section an empty string.
        const QString command = CodePage::FromAnsi(session.Path()).trimmed();
        return command.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
    }
    case TFollowSession::TSourceKind::Merged:
        return QStringLiteral("All");
    case TFollowSession::TSourceKind::File:
        break;
    }
    return QFileInfo(CodePage::FromAnsi(session.Path())).fileName();
}

// Compares pointers only, so a null or unknown session is simply not found and gives -1, which
// SelectTab ignores.
qsizetype TMainForm::TabOf(const TFollowSession* session) const
{
    for (size_t index = 0; index < FTabs.size(); ++index)
        if (FTabs[index]->Session.get() == session) return qsizetype(index);
    return -1;
}

// Copies what the window's controls hold into the current tab's record. It has to run before
// ShowTab, which overwrites the same controls with another tab's state.
void TMainForm::KeepCurrentTab()
{
    // After RemoveTab has taken the current tab, FSession is null and FCurrentTab may be one past
    // the end; there is nothing to keep then.
    if (FSession == nullptr || FCurrentTab >= TabCount()) return;
    TSourceTab& tab = *FTabs[size_t(FCurrentTab)];
    tab.Place = LogView->Place();
    tab.Filter = FilterEdit->text();
    const TValidationRule* rule = FValidator ? FValidator->FindRule(FilterEdit) : nullptr;
    // Without a validator or a rule for the edit, the filter counts as valid.
    tab.FilterValid = rule == nullptr || !rule->Invalid();
    tab.FollowedPath = FFollowedPath;
}

// An index out of range is ignored, so Alt+9 with three tabs does nothing. The tab already shown
// is ignored too, which stops the tab bar's own signal from showing it twice.
void TMainForm::SelectTab(qsizetype index)
{
    if (index < 0 || index >= TabCount() || index == FCurrentTab) return;
    KeepCurrentTab();
    ShowTab(index);
}

// Fills the window from the tab's record. It neither checks the index nor keeps the tab shown
// before; SelectTab does both. CloseTab calls it directly, since the tab shown before is gone by
// then.
void TMainForm::ShowTab(qsizetype index)
{
    FCurrentTab = index;
    TSourceTab& tab = *FTabs[size_t(index)];
    FSession = tab.Session.get();
    // F8 goes through the alerts of the tab in sight.
    for (const auto& each : FTabs)
        if (auto* notifier = each->Session->findChild<TNotifier*>())
            notifier->SetActive(each->Session.get() == FSession);
    // In the merged view each row carries a mark, which this function turns into the name and chip
    // colour of its source. Other tabs clear it, or their rows would go on being labelled.
    if (FSession == FMerged)
        LogView->SetSources([merged = FMerged](std::uint8_t mark) {
            const TFollowSession::TMergeSource& source = merged->MergeSource(mark);
            return TLogView::TSourceLabel{source.Name, TLogView::SourceChipColor(source.Chip)};
        });
    else
        LogView->SetSources({});
    LogView->SetBuffer(&FSession->Buffer(), tab.Place);
    LogView->SetMarks(&FSession->Marks());
    // Found rows are shown only while the find bar is open.
    LogView->SetFoundRows(FindBar->isVisible() ? &FSession->Finder().Found() : nullptr);
    {
        // The session has this filter already: setting the text must not filter again.
        const QSignalBlocker blocker(FilterEdit);
        FilterEdit->setText(tab.Filter);
    }
    // With the edit's signals blocked no handler judges the text, so the invalid mark is put back
    // from the tab's record.
    if (TValidationRule* rule = FValidator ? FValidator->FindRule(FilterEdit) : nullptr)
        rule->SetInvalid(!tab.FilterValid);
    FFollowedPath = tab.FollowedPath;
    // Auto scroll follows what came while the tab was hidden; else the tab stays where it was.
    const TLogBuffer& buffer = FSession->Buffer();
    // The row count is tested because an empty buffer would give -1 as its last row. Unseen
    // decides here and is cleared only afterwards.
    if (tab.Unseen > 0 && FSettings->AutoScroll() && buffer.RowCount() > 0)
        LogView->ScrollIntoView(buffer.RowCount() - 1);
    tab.Unseen = 0;
    const bool command = FSession->IsOpen() && FSession->SourceKind() == TFollowSession::TSourceKind::Command;
    RestartCommandItem->setEnabled(command);
    RestartCommandItem->setChecked(command && FSession->Restart());
    UpdateTitle(tab.Shown);
    UpdateFilterWarning();
    UpdateViewState();
    // The find bar goes on with this tab's rows.
    FPendingFindStep = 0;
    ApplyFindPattern();
}

// Takes the tab out of the list and the bar. If it was the one in sight, FSession stays null
// afterwards, and the caller must show another tab before anything uses it.
void TMainForm::RemoveTab(qsizetype index)
{
    if (FTabs[size_t(index)]->Session.get() == FSession) {
        // The view points into the session's buffer, marks and found rows. It has to let go of
        // them before the erase below ends the session.
        LogView->SetBuffer(nullptr);
        LogView->SetSources({});
        LogView->SetMarks(nullptr);
        LogView->SetFoundRows(nullptr);
        FSession = nullptr;
    }
    // Its reader stops here; a command's process group is ended in the background.
    FTabs.erase(FTabs.begin() + index);
    {
        // Unblocked, removeTab would emit currentChanged and reach SelectTab while FCurrentTab is
        // not yet corrected.
        const QSignalBlocker blocker(SourceTabs);
        SourceTabs->removeTab(int(index));
    }
    // Tabs behind the removed one move down by one: with tab 3 current, removing tab 1 makes it
    // tab 2.
    if (index < FCurrentTab) --FCurrentTab;
}

// Closes the session and enters its source in the previous files. With other tabs left the tab
// goes too; the last one stays as an empty tab, so the list does not run empty here.
void TMainForm::CloseTab(qsizetype index)
{
    if (index < 0 || index >= TabCount()) return;
    TSourceTab& tab = *FTabs[size_t(index)];
    if (tab.Session.get() == FMerged) return; // goes with the second last source
    // Writes the window's followed path into the tab, which the entry below is made from.
    if (index == FCurrentTab) KeepCurrentTab();
    // A single tab with nothing open is the chooser already.
    if (!tab.Session->IsOpen() && TabCount() == 1) return;
    // Taken before Close, while the tab still stands for its source.
    const QByteArray entry = PreviousFilesEntryOf(tab.FollowedPath);
    tab.Session->Close();
    AddToPreviousFiles(entry);
    if (TabCount() == 1) {
        // The last source: the window goes back to the chooser, as it always did.
        RestartCommandItem->setEnabled(false);
        RestartCommandItem->setChecked(false);
        UpdateTitle(QString());
        UpdateViewState();
        FilterEdit->setText(QString());
        return;
    }
    // Noted before RemoveTab, which may change FCurrentTab.
    const bool current = index == FCurrentTab;
    RemoveTab(index);
    // The tab after the closed one takes its index and is shown. Closing the last of three leaves
    // two, and min(2, 1) shows tab 1.
    if (current) ShowTab(std::min(index, TabCount() - 1));
    // The merged tab may come or go with the number of sources, so the bar is brought up to date
    // after it.
    UpdateMergedTab();
    UpdateSourceTabs();
}

// Writes the bar anew from FTabs. Signals are blocked so that setCurrentIndex does not come back
// as a SelectTab.
void TMainForm::UpdateSourceTabs()
{
    const QSignalBlocker blocker(SourceTabs);
    for (qsizetype index = 0; index < TabCount(); ++index) {
        const TSourceTab& tab = *FTabs[size_t(index)];
        const bool open = tab.Session->IsOpen();
        const QString title = tab.Session.get() == FMerged
                                  ? TranslateText(QStringLiteral("Every source's rows, in the order they arrived"))
                                  : tab.Title;
        SourceTabs->SetSource(int(index), open ? ShortSourceName(*tab.Session) : QString(), open ? title : QString());
        SourceTabs->SetUnseen(int(index), tab.Unseen);
    }
    SourceTabs->setCurrentIndex(int(FCurrentTab));
    // A single source needs no bar; it appears from the second tab on.
    SourceTabs->setVisible(TabCount() >= 2);
}

void TMainForm::OpenInNewTabItemClick()
{
    QFileDialog dialog(this, TranslateText(QStringLiteral("Open in New Tab")));
    dialog.setObjectName(QStringLiteral("OpenInNewTabDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!FFollowedPath.isEmpty() && FSession->SourceKind() == TFollowSession::TSourceKind::File)
        dialog.setDirectory(QFileInfo(FFollowedPath).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    OpenLogFile(CodePage::ToAnsi(dialog.selectedFiles().first()), TOpenIn::NewTab);
}

void TMainForm::OpenDroppedFiles(const QStringList& paths)
{
    for (const QString& path : paths)
        OpenLogFile(CodePage::ToAnsi(path), TOpenIn::NewTab);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Only beside an open source: the file tree takes no drops, and must not seem to.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (FSession->IsOpen() &&
        std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    // Tested again at the drop itself: without a local file or an open source the event is left
    // unaccepted.
    if (paths.isEmpty() || !FSession->IsOpen()) return;
    event->acceptProposedAction();
    OpenDroppedFiles(paths);
}

// The tab bar and the keys all lead to SelectTab and CloseTab, which check the index themselves.
void TMainForm::BuildTabCommands()
{
    setAcceptDrops(true);
    connect(SourceTabs, &QTabBar::currentChanged, this, [this](int index) { SelectTab(index); });
    connect(SourceTabs, &QTabBar::tabCloseRequested, this, [this](int index) { CloseTab(index); });

    OpenInNewTabItem = new QAction(TranslateText(QStringLiteral("Open in New Tab...")), this);
    OpenInNewTabItem->setObjectName(QStringLiteral("OpenInNewTabItem"));
    OpenInNewTabItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(OpenInNewTabItem, &QAction::triggered, this, &TMainForm::OpenInNewTabItemClick);
    addAction(OpenInNewTabItem);

    const auto addCommand = [this](const char* name, const QList<QKeySequence>& keys,
                                   const std::function<void()>& command) {
        auto* item = new QAction(this);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcuts(keys);
        connect(item, &QAction::triggered, this, command);
        addAction(item);
    };
    // TabCount() is added so that a step back from tab 0 stays positive: with 3 tabs, (0 - 1 + 3)
    // % 3 = 2. With one tab there is nowhere to go.
    const auto step = [this](qsizetype by) {
        if (TabCount() > 1) SelectTab((FCurrentTab + by + TabCount()) % TabCount());
    };
    addCommand("NextTabItem",
               {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
               [step] { step(1); });
    addCommand("PreviousTabItem",
               {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
               [step] { step(-1); });
    for (int number = 1; number <= 9; ++number)
        addCommand(QStringLiteral("SelectTab%1Item").arg(number).toLatin1().constData(),
                   {QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + number))},
                   [this, number] { SelectTab(number - 1); });
    // One item in both popups, kept in the store's "Sources" group.
    ReopenSourcesItem = new QAction(TranslateText(QStringLiteral("Reopen Sources At Start")), this);
    ReopenSourcesItem->setObjectName(QStringLiteral("ReopenSourcesItem"));
    ReopenSourcesItem->setCheckable(true);
    ReopenSourcesItem->setChecked(FStore->LoadSources().Reopen);
    if (QMenu* trayPopup = TrayIcon->contextMenu()) {
        // Inserts right behind FlashIconItem. If that is the last item, value() gives null and
        // insertAction appends; if it is not in the menu, indexOf gives -1 and the new item goes
        // to the front.
        const QList<QAction*> items = trayPopup->actions();
        trayPopup->insertAction(items.value(items.indexOf(FlashIconItem) + 1), ReopenSourcesItem);
    }
    ToolbarPopup->addSeparator();
    ToolbarPopup->addAction(ReopenSourcesItem);

    addCommand("CloseTabItem", {QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] {
        // The merged tab cannot be closed by key; CloseTab refuses it as well.
        if (FSession->IsOpen() && FSession != FMerged) CloseTab(FCurrentTab);
    });
}

// Stores the open sources in tab order with the one in sight, for ReopenSources to read at a later
// start.
void TMainForm::SaveSources()
{
    // The current tab's path may so far be only in the window, and the loop reads it from the tab.
    KeepCurrentTab();
    TMainFormStore::TOpenSources sources;
    // If the menu item was not built, reopening counts as on.
    sources.Reopen = ReopenSourcesItem == nullptr || ReopenSourcesItem->isChecked();
    if (FSession != nullptr && FSession == FMerged) sources.Current = -1; // "All"
    for (qsizetype index = 0; index < TabCount(); ++index) {
        const TSourceTab& tab = *FTabs[size_t(index)];
        // Standard input cannot be read again; it is left out as it is from "Previous Files".
        const QByteArray entry = PreviousFilesEntryOf(tab.FollowedPath);
        if (!tab.Session->IsOpen() || entry.isEmpty()) continue;
        // Current counts saved entries, not tabs, and the size is read before the append. With
        // standard input, a.log and b.log open and b.log at tab 2, it is saved as 1.
        if (index == FCurrentTab) sources.Current = sources.Items.size();
        sources.Items.append(entry);
    }
    FStore->SaveSources(sources);
}

// Opens each stored source in turn, then selects the one that was in sight. A source that cannot
// be opened does not stop the others.
void TMainForm::ReopenSources()
{
    const TMainFormStore::TOpenSources sources = FStore->LoadSources();
    if (!sources.Reopen) return;
    // By session: "All" comes in front once a second source is open.
    const TFollowSession* current = nullptr;
    for (qsizetype index = 0; index < sources.Items.size(); ++index) {
        const QByteArray& entry = sources.Items[index];
        // Counts tabs in use, leaving out the empty one of a fresh window: 1 - 1 = 0. Once a
        // source fills that tab it is 1 - 0 = 1, while a failed open leaves 0, and so the test
        // below tells success from failure.
        const qsizetype before = TabCount() - (FSession->IsOpen() ? 0 : 1);
        if (TMRUList::IsCommand(entry)) {
            // sizeof counts the prefix's closing zero, hence the - 1: a prefix of 4 characters has
            // size 5, and the command starts at 4.
            OpenCommand(entry.mid(qsizetype(sizeof TMRUList::CommandPrefix) - 1), TOpenIn::NewTab);
        } else if (!QFileInfo::exists(CodePage::FromAnsi(entry))) {
            // A missing file gets a line on stderr instead of a failed open, and the source chosen
            // so far stays the one to select.
            std::fprintf(stderr, "orvelle: '%s' no longer exists; it is not opened again\n",
                         entry.constData());
            continue;
        } else {
            OpenLogFile(entry, TOpenIn::NewTab);
        }
        // The current tab, or the one before it when it could not be opened.
        if (TabCount() - (FSession->IsOpen() ? 0 : 1) > before && index <= sources.Current)
            current = FTabs.back()->Session.get();
    }
    // The value -1 stands for the merged view. If too few sources opened for it to exist, the last
    // one opened stays in sight.
    if (sources.Current < 0 && FMerged != nullptr) current = FMerged;
    // The session is turned into an index only now, when no more tabs can come in front of it.
    if (current != nullptr) SelectTab(TabOf(current));
}
