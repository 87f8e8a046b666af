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
#include <QTimer>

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
    connect(LogView, &TLogView::CurrentRowChanged, this, [this] {
        if (FindBar->isVisible() && !FFindCountTimer->isActive()) FFindCountTimer->start();
    });

    const auto addCommand = [this](const char* name, const QKeySequence& keys, const std::function<void()>& command) {
        auto* item = new QAction(this);
        item->setObjectName(QString::fromLatin1(name));
        item->setShortcut(keys);
        connect(item, &QAction::triggered, this, command);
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
    if (FSession == nullptr || !FSession->IsOpen()) return;
    FindBar->Open();
    ApplyFindPattern();
    LogView->SetFoundRows(&FSession->Finder().Found());
}

void TMainForm::CloseFind()
{
    FindBar->setVisible(false);
    FPendingFindStep = 0;
    // The marks go with the bar: every tab stops searching.
    for (const auto& tab : FTabs)
        if (!tab->FindPattern.isEmpty()) {
            tab->Session->SetFindPattern({}, false);
            tab->FindPattern.clear();
        }
    LogView->SetFoundRows(nullptr);
    LogView->viewport()->update();
    LogView->setFocus();
}

void TMainForm::ApplyFindPattern()
{
    if (FSession == nullptr || FCurrentTab >= TabCount() || !FindBar->isVisible()) return;
    TSourceTab& tab = *FTabs[size_t(FCurrentTab)];
    const QString pattern = FindBar->Pattern();
    const bool matchCase = FindBar->MatchCase();
    TValidationRule* rule = FValidator ? FValidator->FindRule(FindBar->PatternEdit()) : nullptr;
    if (pattern != tab.FindPattern || matchCase != tab.FindMatchCase) {
        FPendingFindStep = 0;
        try {
            const bool valid = FSession->SetFindPattern(CodePage::ToAnsi(pattern), matchCase);
            if (rule != nullptr) rule->SetInvalid(!valid);
        } catch (...) {
            // Typing never brings up an error; the marks are looks only.
        }
        tab.FindPattern = pattern;
        tab.FindMatchCase = matchCase;
    }
    UpdateFindCount();
}

void TMainForm::FindStep(bool forward)
{
    if (FSession == nullptr || !FindBar->isVisible() || FindBar->Pattern().isEmpty()) return;
    ApplyFindPattern();
    const TFollowSession::TFoundRow found = FSession->NextFoundRow(LogView->CurrentRow(), forward);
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
    LogView->SelectRow(found.Row);
    UpdateFindCount();
}

void TMainForm::UpdateFindCount()
{
    if (FSession == nullptr || !FindBar->isVisible()) return;
    FindBar->SetCount(FSession->FoundNumber(LogView->CurrentRow()), FSession->FoundCount());
    const TRowFinder& finder = FSession->Finder();
    if (finder.LimitHit() == FFindWarning && !finder.TimedOut()) return;
    FFindWarning = finder.LimitHit();
    ShowPatternWarning(FindBar->PatternEdit(), finder.LimitHit(), finder.TimedOut());
}

bool TMainForm::FindHoldsView() const
{
    if (FSession == nullptr || FindBar == nullptr || !FindBar->isVisible()) return false;
    const qsizetype row = LogView->CurrentRow();
    return row >= 0 && FSession->Buffer().IsSelected(row) && FSession->FoundNumber(row) > 0;
}
