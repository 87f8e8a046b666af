// Wiring the follow session to the window: opening and closing a file, the filter edit and
// its looks, and what the window does when rows arrive.
#include "app/MainForm.h"

#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "support/Errors.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/FormValidator.h"
#include "ui/LogView.h"
#include "ui/RulesForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSystemTrayIcon>

namespace {

// Amber, not the invalid red: the pattern works, only not on every line.
const QColor WarningBackground(255, 214, 102);
const QColor WarningText(0, 0, 0);

} // namespace

void TMainForm::CreateSession()
{
    FSession = std::make_unique<TFollowSession>(*FSettings, FRuleTree);
    LogView->SetBuffer(&FSession->Buffer());
    connect(FSession.get(), &TFollowSession::RowsArrived, this, &TMainForm::SessionRowsArrived);
    connect(FSession.get(), &TFollowSession::CountsChanged, this, [this] {
        UpdateFilterWarning();
        UpdateStatusText();
    });
    connect(FSession.get(), &TFollowSession::Recolored, this, [this] {
        if (RulesForm != nullptr) RulesForm->RefreshLimitMarks();
    });
}

void TMainForm::DestroySession()
{
    if (FSession == nullptr) return;
    LogView->SetBuffer(nullptr);
    FSession.reset(); // waits for the reader's thread; its pending chunks are dropped
}

void TMainForm::OpenLogFile(const QByteArray& ansiPath)
{
    const bool wasOpen = FSession->IsOpen();
    try {
        FSession->Open(ansiPath); // the file followed so far stays when this one fails
    } catch (const EOrvelleError& error) {
        ReportOpenFailure(ansiPath, error.Message());
        return;
    }
    if (wasOpen) {
        AddToPreviousFiles(CodePage::ToAnsi(FFollowedPath));
        FilterEdit->setText(QString());
    }
    UpdateTitle(CodePage::FromAnsi(ansiPath));
    UpdateViewState();
    LogView->setFocus(); // Ctrl+A, Ctrl+C work at once, from the command line as from the tree
}

void TMainForm::CloseLogFile()
{
    if (!FSession->IsOpen()) return;
    FSession->Close();
    AddToPreviousFiles(CodePage::ToAnsi(FFollowedPath));
    UpdateTitle(QString());
    UpdateViewState();
    FilterEdit->setText(QString());
}

void TMainForm::SessionRowsArrived(qsizetype lines)
{
    const TLogBuffer& buffer = FSession->Buffer();
    if (FSettings->AutoScroll() && buffer.RowCount() > 0) LogView->ScrollIntoView(buffer.RowCount() - 1);
    if (TrayIcon->isVisible() && lines > 0 && FSettings->FlashTrayIconOnChange()) StartTrayIconBlinking();
    if (RulesForm != nullptr && !FRuleTree.IsEmpty()) RulesForm->RefreshLimitMarks();
}

void TMainForm::UpdateStatusText()
{
    if (FSession == nullptr) return;
    const TLogBuffer& buffer = FSession->Buffer();
    QString text = FormatText(TranslateText(QStringLiteral("%d items")), buffer.RowCount());
    if (const qsizetype hidden = FSession->HiddenCount(); hidden > 0)
        text += FormatText(TranslateText(QStringLiteral(", %d hidden")), hidden);
    if (FSession->TrimmedToTextBound())
        text += FormatText(TranslateText(QStringLiteral(" (trimmed to %d MiB)")),
                           qsizetype(TFollowSession::MaxTextBytes >> 20));
    if (StatusLabel->text() != text) StatusLabel->setText(text);
}

void TMainForm::ReapplyRules(const TRuleNode* rule)
{
    FSession->ReapplyRules(rule); // in the background: the rows change colour when it is done
}

void TMainForm::FilterEditChange()
{
    if (FSession == nullptr) return;
    try {
        const bool valid = FSession->SetFilterPattern(CodePage::ToAnsi(FilterEdit->text()));
        if (TValidationRule* rule = FValidator ? FValidator->FindRule(FilterEdit) : nullptr)
            rule->SetInvalid(!valid);
        UpdateFilterWarning();
    } catch (...) {
        // Typing never brings up an error; the marks are looks only.
    }
}

void TMainForm::UpdateFilterWarning()
{
    const bool warning = FSession->FilterLimitHit();
    const bool slow = FSession->FilterTimedOut();
    if (warning == FFilterWarning && slow == FFilterSlow) return;
    FFilterWarning = warning;
    FFilterSlow = slow;
    FilterEdit->setToolTip(
        !warning ? QString()
        : slow   ? TranslateText(QStringLiteral(
                     "This pattern takes too long on some lines; they are treated as not matching."))
                 : TranslateText(QStringLiteral(
                       "This pattern is too complex for some lines; they are treated as not matching.")));
    const TValidationRule* rule = FValidator ? FValidator->FindRule(FilterEdit) : nullptr;
    if (rule != nullptr && rule->Invalid()) return; // the invalid look stays until the text is fixed
    if (rule == nullptr && !warning) {
        FilterEdit->setPalette(QPalette());
        return;
    }
    QPalette palette = FilterEdit->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, warning ? WarningBackground : rule->NormalColor());
        palette.setColor(group, QPalette::Text, warning ? WarningText : rule->NormalFontColor());
    }
    FilterEdit->setPalette(palette);
}
