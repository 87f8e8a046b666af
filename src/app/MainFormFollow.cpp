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

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QPalette>
#include <QSystemTrayIcon>

namespace {

// The source's name in titles for `orvelle -`; titles are not translated.
const QString StandardInputTitle = QStringLiteral("standard input");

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
    auto* notifier = new TNotifier(*FSession, *LogView, *this, TrayIcon);
    notifier->BringToFront = [this] {
        if (!isVisible()) RestoreFromTray();
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
    };
    FSession->Judge().SetShowRuleHidden(FLogViewMenu->ShowRuleHidden());
    connect(FLogViewMenu, &TLogViewMenu::ShowRuleHiddenChanged, FSession.get(),
            [session = FSession.get()](bool show) { session->Judge().SetShowRuleHidden(show); });
}

void TMainForm::DestroySession()
{
    if (FSession == nullptr) return;
    LogView->SetBuffer(nullptr);
    FSession.reset(); // waits for the reader's thread; its pending chunks are dropped
}

void TMainForm::OpenLogFile(const QByteArray& ansiPath)
{
    OpenSource([&] { FSession->Open(ansiPath); }, ansiPath, CodePage::FromAnsi(ansiPath));
}

void TMainForm::OpenCommand(const QByteArray& ansiCommand)
{
    const QByteArray entry = TMRUList::CommandEntry(ansiCommand);
    if (!OpenSource(
            [&] {
                FSession->SetRestart(FRestartCommands.contains(ansiCommand));
                FSession->OpenCommand(ansiCommand);
            },
            entry, CodePage::FromAnsi(entry)))
        FSession->SetRestart(FSession->SourceKind() == TFollowSession::TSourceKind::Command &&
                             FRestartCommands.contains(FSession->Path()));
}

void TMainForm::OpenStandardInput()
{
    OpenSource([&] { FSession->OpenStandardInput(); }, {}, StandardInputTitle);
}

bool TMainForm::OpenSource(const std::function<void()>& open, const QByteArray& entry, const QString& shown)
{
    const bool wasOpen = FSession->IsOpen();
    const QByteArray previous = PreviousFilesEntry();
    try {
        open(); // the source followed so far stays when this one fails
    } catch (const EOrvelleError& error) {
        ReportOpenFailure(entry, error.Message());
        return false;
    }
    if (wasOpen) {
        AddToPreviousFiles(previous);
        FilterEdit->setText(QString());
    }
    RestartCommandItem->setEnabled(FSession->SourceKind() == TFollowSession::TSourceKind::Command);
    RestartCommandItem->setChecked(FSession->Restart());
    UpdateTitle(shown);
    UpdateViewState();
    LogView->setFocus(); // Ctrl+A, Ctrl+C work at once, from the command line as from the tree
    return true;
}

QByteArray TMainForm::PreviousFilesEntry() const
{
    // Standard input cannot be opened again; a file's path and a command's entry can.
    if (FFollowedPath.isEmpty() || FFollowedPath == StandardInputTitle) return {};
    return CodePage::ToAnsi(FFollowedPath);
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
    connect(RestartCommandItem, &QAction::triggered, this, [this](bool checked) {
        if (FSession->SourceKind() != TFollowSession::TSourceKind::Command || !FSession->IsOpen()) return;
        if (checked)
            FRestartCommands.insert(FSession->Path());
        else
            FRestartCommands.remove(FSession->Path());
        FSession->SetRestart(checked);
    });
    RestartCommandItem->setEnabled(false);
    addAction(RestartCommandItem);
    StatusLabel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StatusLabel, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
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
    OpenCommand(dialog.Command());
}

void TMainForm::CloseLogFile()
{
    if (!FSession->IsOpen()) return;
    const QByteArray entry = PreviousFilesEntry();
    FSession->Close();
    RestartCommandItem->setEnabled(false);
    RestartCommandItem->setChecked(false);
    AddToPreviousFiles(entry);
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
    if (const qsizetype alerts = FSession->AlertedCount(); alerts > 0)
        text += FormatText(TranslateText(QStringLiteral(", %d alerts")), alerts);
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
