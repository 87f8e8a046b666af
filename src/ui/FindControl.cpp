/*
 * Carries the find bar's pattern to the current tab's session and brings the results back to the
 * bar and the log view. Edits reach ApplyPattern, which passes on only a changed pattern; step
 * requests from the bar or the shortcuts reach Step, which selects the row the session names. A
 * step that meets rows still being searched is kept in FPendingStep and tried again by
 * FoundChanged. A hidden bar means that no find is on, and most of the work here stops at that
 * check.
 */
#include "ui/FindControl.h"

#include "session/FollowSession.h"
#include "session/Workspace.h"
#include "ui/FindBar.h"
#include "ui/FormValidator.h"
#include "ui/LogView.h"

#include <QAction>
#include <QLineEdit>
#include <QTimer>

#include <functional>

TFindControl::TFindControl(QWidget* window, TFindBar& bar, TLogView& view, TWorkspace& workspace,
                           TFormValidator& validator)
    : QObject(window), FBar(bar), FView(view), FWorkspace(workspace), FValidator(validator)
{
    connect(&FBar, &TFindBar::PatternChanged, this, &TFindControl::ApplyPattern);
    connect(&FBar, &TFindBar::FindNext, this, [this] { Step(true); });
    connect(&FBar, &TFindBar::FindPrevious, this, [this] { Step(false); });
    connect(&FBar, &TFindBar::Closed, this, &TFindControl::Close);
    // ApplyPattern looks this rule up by the same edit to mark a pattern that SetFind rejects.
    FValidator.AddRule(FBar.PatternEdit(), TValidationKind::vkCustom, QString());

    FCountTimer = new QTimer(window);
    FCountTimer->setObjectName(QStringLiteral("FindCountTimer"));
    FCountTimer->setSingleShot(true);
    FCountTimer->setInterval(100);
    connect(FCountTimer, &QTimer::timeout, this, &TFindControl::UpdateCount);
    // A running timer is not restarted, so a steady stream of changes cannot put the count off
    // forever: changes at 0, 40 and 80 ms lead to one update at about 100 ms.
    connect(&FView, &TLogView::CurrentRowChanged, this, [this] {
        if (FBar.isVisible() && !FCountTimer->isActive()) FCountTimer->start();
    });

    // Adding the action to the window makes its shortcut work without any menu entry.
    const auto addCommand = [this, window](const char* name, const QKeySequence& keys,
                                           const std::function<void()>& command) {
        auto* item = new QAction(window);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, command);
        window->addAction(item);
    };
    addCommand("FindItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] { Open(); });
    // F3 opens the bar while no find is on, as Ctrl+Shift+F does.
    addCommand("FindNextItem", QKeySequence(Qt::Key_F3), [this] {
        if (!FBar.isVisible() || FBar.Pattern().isEmpty())
            Open();
        else
            Step(true);
    });
    addCommand("FindPreviousItem", QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        if (!FBar.isVisible() || FBar.Pattern().isEmpty())
            Open();
        else
            Step(false);
    });
}

// The bar must be visible before ApplyPattern runs, since that returns at once for a hidden bar.
// With no open session nothing happens.
void TFindControl::Open()
{
    if (!FWorkspace.CurrentSession().IsOpen()) return;
    FBar.Open();
    ApplyPattern();
    FView.ShowFoundRows(true);
}

void TFindControl::CurrentChanged()
{
    // The waiting step was asked for in the tab that was current before, so it must not move the
    // selection in this one.
    FPendingStep = 0;
    ApplyPattern();
}

void TFindControl::FoundChanged()
{
    // If rows are still pending, Step stores the direction again and the next call retries;
    // otherwise it clears it.
    if (FPendingStep != 0) Step(FPendingStep > 0);
    if (!FCountTimer->isActive()) FCountTimer->start();
    FView.FoundRowsChanged();
}

// Hiding comes first: a count timer that is still running then ends in UpdateCount without
// touching the bar.
void TFindControl::Close()
{
    FBar.setVisible(false);
    FPendingStep = 0;
    // The marks go with the bar: every tab stops searching.
    FWorkspace.ClearFind();
    FView.ShowFoundRows(false);
    FView.viewport()->update();
    FView.setFocus();
}

void TFindControl::ApplyPattern()
{
    if (!FBar.isVisible()) return;
    const TWorkspace::TSource& source = FWorkspace.Current();
    // Comparing with what the tab already searches for keeps a repeated call, such as the one at
    // the start of each step, from setting the same find again.
    if (FBar.Pattern() != source.FindPattern || FBar.MatchCase() != source.FindMatchCase) {
        FPendingStep = 0;
        try {
            const bool valid = FWorkspace.SetFind(FBar.Pattern(), FBar.MatchCase());
            if (TValidationRule* rule = FValidator.FindRule(FBar.PatternEdit())) rule->SetInvalid(!valid);
        } catch (...) {
            // Typing never brings up an error; the marks are looks only.
        }
    }
    UpdateCount();
}

// Applies the pattern first, so that the session answers for what the bar shows now. A pending
// result leaves the note and the selection as they are.
void TFindControl::Step(bool forward)
{
    if (!FBar.isVisible() || FBar.Pattern().isEmpty()) return;
    ApplyPattern();
    const TFollowSession::TFoundRow found =
        FWorkspace.CurrentSession().NextFoundRow(FView.CurrentRow(), forward);
    if (found.Pending) {
        // Rows are still being searched: the step is taken when they are.
        FPendingStep = forward ? 1 : -1;
        return;
    }
    FPendingStep = 0;
    if (found.Row < 0) {
        FBar.SetNote(TFindBar::TNote::NotFound);
        return;
    }
    // Going forward past the last match continues at the top, going backward past the first one at
    // the bottom.
    FBar.SetNote(!found.Wrapped ? TFindBar::TNote::None
                 : forward      ? TFindBar::TNote::WrappedToTop
                                : TFindBar::TNote::WrappedToBottom);
    FView.SelectRow(found.Row);
    // Brings the count up to date at once instead of waiting for the timer.
    UpdateCount();
}

void TFindControl::UpdateCount()
{
    if (!FBar.isVisible()) return;
    const TFollowSession& session = FWorkspace.CurrentSession();
    FBar.SetCount(session.FoundNumber(FView.CurrentRow()), session.FoundCount());
    const TRowFinder& finder = session.Finder();
    // The validator is called when the limit flag differs from the one last passed on, or while
    // the finder reports a timeout; other count updates leave it alone.
    if (finder.LimitHit() == FWarning && !finder.TimedOut()) return;
    FWarning = finder.LimitHit();
    FValidator.ShowPatternWarning(FBar.PatternEdit(), finder.LimitHit(), finder.TimedOut());
}

// The current row has to be selected and hold a match as well; FoundNumber gives 0 for a row
// without one.
bool TFindControl::HoldsView() const
{
    if (!FBar.isVisible()) return false;
    const qsizetype row = FView.CurrentRow();
    const TFollowSession& session = FWorkspace.CurrentSession();
    return row >= 0 && session.Buffer().IsSelected(row) && session.FoundNumber(row) > 0;
}
