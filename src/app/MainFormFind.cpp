// The find bar: a pattern searched in the current tab's rows without hiding any, the count of
// shown rows that hold it, and stepping from one to the next.
#include "app/MainForm.h"

#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "support/Translation.h"
#include "ui/FindBar.h"
#include "ui/FormValidator.h"
#include "ui/LogView.h"

#include <QAction>
#include <QLineEdit>
#include <QPalette>
#include <QTimer>

// Connects the find bar to the search in the current session and keeps its count, notes and looks
// up to date. A changed pattern goes through ApplyFindPattern to the workspace; the sessions
// search and report back, and a short timer then refreshes the count. A step that meets rows not
// yet searched is kept in FPendingFindStep and taken again from the session's FoundChanged signal.
// Every entry point first checks that the bar is visible, so it must be open before a pattern is
// applied.
void TMainForm::BuildFind()
{
    connect(FindBar, &TFindBar::PatternChanged, this, &TMainForm::ApplyFindPattern);
    connect(FindBar, &TFindBar::FindNext, this, [this] { FindStep(true); });
    connect(FindBar, &TFindBar::FindPrevious, this, [this] { FindStep(false); });
    connect(FindBar, &TFindBar::Closed, this, &TMainForm::CloseFind);
    FValidator->AddRule(FindBar->PatternEdit(), TValidationKind::vkCustom, QString());

    FFindCountTimer = new QTimer(this);
    FFindCountTimer->setObjectName(QStringLiteral("FindCountTimer"));
    FFindCountTimer->setSingleShot(true);
    FFindCountTimer->setInterval(100);
    connect(FFindCountTimer, &QTimer::timeout, this, &TMainForm::UpdateFindCount);
    // A running timer is not restarted: row changes at 0, 30 and 60 ms share one count at 100 ms,
    // and a steady stream of them cannot put it off.
    connect(LogView, &TLogView::CurrentRowChanged, this, [this] {
        if (FindBar->isVisible() && !FFindCountTimer->isActive()) FFindCountTimer->start();
    });

    const auto addCommand = [this](const char* name, const QKeySequence& keys, const std::function<void()>& command) {
        auto* item = new QAction(this);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, command);
        // Added to the window itself, as the shortcut works only for an action that some widget
        // holds.
        addAction(item);
    };
    addCommand("FindItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] { OpenFind(); });
    // F3 opens the bar while no find is on, as Ctrl+Shift+F does.
    addCommand("FindNextItem", QKeySequence(Qt::Key_F3), [this] {
        if (!FindBar->isVisible() || FindBar->Pattern().isEmpty())
            OpenFind();
        else
            FindStep(true);
    });
    addCommand("FindPreviousItem", QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (!FindBar->isVisible() || FindBar->Pattern().isEmpty())
            OpenFind();
        else
            FindStep(false);
    });
}

void TMainForm::OpenFind()
{
    if (!Session().IsOpen()) return;
    // Opened first, since ApplyFindPattern returns at once while the bar is hidden.
    FindBar->Open();
    ApplyFindPattern();
    LogView->ShowFoundRows(true);
}

void TMainForm::CloseFind()
{
    FindBar->setVisible(false);
    // Otherwise a late search result could still move the selection.
    FPendingFindStep = 0;
    // The marks go with the bar: every tab stops searching.
    FWorkspace->ClearFind();
    LogView->ShowFoundRows(false);
    LogView->viewport()->update();
    LogView->setFocus();
}

void TMainForm::ApplyFindPattern()
{
    if (!FindBar->isVisible()) return;
    const TWorkspace::TSource& source = FWorkspace->Current();
    // With the same pattern and case choice only the count is refreshed, so FindStep can call this
    // before each step without starting the search again. A real change drops the waiting step,
    // which was asked for the old pattern.
    if (FindBar->Pattern() != source.FindPattern || FindBar->MatchCase() != source.FindMatchCase) {
        FPendingFindStep = 0;
        try {
            const bool valid = FWorkspace->SetFind(FindBar->Pattern(), FindBar->MatchCase());
            if (TValidationRule* rule = FValidator ? FValidator->FindRule(FindBar->PatternEdit()) : nullptr)
                rule->SetInvalid(!valid);
        } catch (...) {
            // Typing never brings up an error; the marks are looks only.
        }
    }
    UpdateFindCount();
}

void TMainForm::FindStep(bool forward)
{
    if (!FindBar->isVisible() || FindBar->Pattern().isEmpty()) return;
    ApplyFindPattern();
    const TFollowSession::TFoundRow found = Session().NextFoundRow(LogView->CurrentRow(), forward);
    if (found.Pending) {
        // Rows are still being searched: the step is taken when they are.
        FPendingFindStep = forward ? 1 : -1;
        return;
    }
    FPendingFindStep = 0;
    if (found.Row < 0) {
        FindBar->SetNote(TranslateText(QStringLiteral("Not found")));
        return;
    }
    FindBar->SetNote(!found.Wrapped ? QString()
                     : forward      ? TranslateText(QStringLiteral("Wrapped to the top"))
                                    : TranslateText(QStringLiteral("Wrapped to the bottom")));
    // Selected before the count is refreshed, since the match's number is taken from the current
    // row.
    LogView->SelectRow(found.Row);
    UpdateFindCount();
}

void TMainForm::UpdateFindCount()
{
    if (!FindBar->isVisible()) return;
    FindBar->SetCount(Session().FoundNumber(LogView->CurrentRow()), Session().FoundCount());
    const TRowFinder& finder = Session().Finder();
    // FFindWarning remembers only that a limit was hit, not that time ran out, so a timed-out
    // search always goes on to set the looks.
    if (finder.LimitHit() == FFindWarning && !finder.TimedOut()) return;
    FFindWarning = finder.LimitHit();
    ShowPatternWarning(FindBar->PatternEdit(), finder.LimitHit(), finder.TimedOut());
}

// Tells SessionRowsArrived to leave the view where it is: true while the bar is open and the
// current row is both selected and a match. Clearing the selection or moving to a row without a
// match lets automatic scrolling go on.
bool TMainForm::FindHoldsView() const
{
    if (FindBar == nullptr || !FindBar->isVisible()) return false;
    const qsizetype row = LogView->CurrentRow();
    const TFollowSession& session = FWorkspace->CurrentSession();
    return row >= 0 && session.Buffer().IsSelected(row) && session.FoundNumber(row) > 0;
}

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
    // Past this point a missing rule means that the warning is on, so the rule's normal colours
    // below are never read through a null pointer.
    if (rule == nullptr && !warning) {
        edit->setPalette(QPalette());
        return;
    }
    // Amber, not the invalid red: the pattern works, only not on every line.
    QPalette palette = edit->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, warning ? QColor(255, 214, 102) : rule->NormalColor());
        palette.setColor(group, QPalette::Text, warning ? QColor(0, 0, 0) : rule->NormalFontColor());
    }
    edit->setPalette(palette);
}
