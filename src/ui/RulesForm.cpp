#include "ui/RulesForm.h"

#include "engine/ThreadPriority.h"
#include "rules/RuleTransfer.h"
#include "rules/RuleTreeModel.h"
#include "support/CodePage.h"
#include "support/SystemFont.h"
#include "support/Translation.h"
#include "ui/FormPlacement.h"
#include "ui/RulePropertiesForm.h"
#include "ui/RulesList.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace {

// What the worker of an import hands back.
struct TImportResult
{
    std::optional<TRuleDrafts> Drafts;
    QString Error;
};

} // namespace

struct TRulesForm::TImport
{
    QString Path;
    QFutureWatcher<TImportResult> Watcher;
};

struct TRulesForm::TLoad
{
    QFutureWatcher<void> Watcher;
    // The worker's until it has finished.
    std::shared_ptr<TRuleDrafts> Drafts;
};

namespace {

// Compiling costs up to about 35 us a rule and 75 ns a pattern byte (bench_import): a group
// below both bounds compiles within about 50 ms, so it goes into the tree at once and
// compiles at its first use as it always did.
constexpr int LoadAtOnceRules = 1000;
constexpr qint64 LoadAtOncePatternBytes = 256 * 1024;

qint64 PatternBytes(const TRuleDrafts& drafts)
{
    qint64 bytes = 0;
    for (const TRuleDraft& draft : drafts)
        bytes += draft.Rule.Pattern.size() + PatternBytes(draft.Children);
    return bytes;
}

// Workers run below the window's thread, so that the window keeps a core on a busy machine.
void LowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (!std::exchange(lowered, true)) LowerCurrentThreadPriority(4);
}

} // namespace

TRulesForm::TRulesForm(TRuleTree& tree, QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("RulesForm"));
    setWindowTitle(QStringLiteral("Rules"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(155, 202);
    setMinimumSize(120, 140);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    Model = new TRuleTreeModel(tree, this);
    RulesList = new TRulesList(this);
    RulesList->setModel(Model);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RulesList);
    BuildPopup();
    BuildImportProgress();
    layout->addWidget(ImportProgress);

    connect(RulesList, &TRulesList::EditRequested, this, &TRulesForm::EditRuleItemClick);
    connect(RulesList, &TRulesList::PopupRequested, this, &TRulesForm::ShowPopupAt);
    // The shortcuts act on the current selection even while the popup is closed.
    connect(RulesList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TRulesForm::RulesPopupPopup);
    connect(Model, &QAbstractItemModel::rowsInserted, this, &TRulesForm::RulesPopupPopup);
    connect(Model, &QAbstractItemModel::rowsRemoved, this, &TRulesForm::RulesPopupPopup);
    connect(Model, &QAbstractItemModel::modelReset, this, &TRulesForm::RulesPopupPopup);
    connect(Model, &QAbstractItemModel::rowsMoved, this, &TRulesForm::RulesChanged);
    RulesPopupPopup();

    QFont windowFont = font();
    ApplySystemFont(windowFont);
    setFont(windowFont);
    TranslateComponent(this);

    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TRulesForm::FocusWindowChanged);
}

TRulesForm::~TRulesForm()
{
    // No worker outlives the window: a cancelled one stops at its next rule.
    if (FImport) FImport->Watcher.future().cancel();
    if (FLoad) FLoad->Watcher.future().cancel();
    FImportPool->waitForDone();
}

void TRulesForm::BuildImportProgress()
{
    ImportProgress = new QWidget(this);
    ImportProgress->setObjectName(QStringLiteral("ImportProgress"));
    auto* grid = new QGridLayout(ImportProgress);
    grid->setContentsMargins(4, 4, 4, 4);
    auto* label = new QLabel(QStringLiteral("Importing rules..."), ImportProgress);
    label->setObjectName(QStringLiteral("ImportProgressLabel"));
    FProgressLabel = label;
    ImportProgressBar = new QProgressBar(ImportProgress);
    ImportProgressBar->setObjectName(QStringLiteral("ImportProgressBar"));
    ImportProgressBar->setTextVisible(false);
    CancelImportButton = new QPushButton(QStringLiteral("Cancel"), ImportProgress);
    CancelImportButton->setObjectName(QStringLiteral("CancelImportButton"));
    grid->addWidget(label, 0, 0, 1, 2);
    grid->addWidget(ImportProgressBar, 1, 0);
    grid->addWidget(CancelImportButton, 1, 1);
    connect(CancelImportButton, &QPushButton::clicked, this, &TRulesForm::CancelImport);
    ImportProgress->hide();
    // One worker: an import started after a cancel waits for the cancelled one to stop
    // rather than sharing the cores with it.
    FImportPool = new QThreadPool(this);
    FImportPool->setMaxThreadCount(1);
}

QAction* TRulesForm::AddItem(QMenu* menu, const char* name, const QString& caption,
                             void (TRulesForm::*handler)())
{
    auto* item = new QAction(caption, this);
    item->setObjectName(QString::fromLatin1(name));
    connect(item, &QAction::triggered, this, handler);
    menu->addAction(item);
    return item;
}

void TRulesForm::BuildPopup()
{
    RulesPopup = new QMenu(this);
    RulesPopup->setObjectName(QStringLiteral("RulesPopup"));
    RuleEnabledItem =
        AddItem(RulesPopup, "RuleEnabledItem", QStringLiteral("Enabled"), &TRulesForm::RuleEnabledItemClick);
    RuleEnabledItem->setCheckable(true);
    RulesPopup->addSeparator();
    NewRuleItem =
        AddItem(RulesPopup, "NewRuleItem", QStringLiteral("New Rule"), &TRulesForm::NewRuleItemClick);
    NewRuleItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    EditRuleItem =
        AddItem(RulesPopup, "EditRuleItem", QStringLiteral("Edit Rule"), &TRulesForm::EditRuleItemClick);
    EditRuleItem->setShortcut(QKeySequence(Qt::Key_F2));
    DeleteRuleItem = AddItem(RulesPopup, "DeleteRuleItem", QStringLiteral("Delete Rule"),
                             &TRulesForm::DeleteRuleItemClick);
    DeleteRuleItem->setShortcut(QKeySequence(Qt::Key_Delete));
    RulesPopup->addSeparator();
    auto* reapply = new QMenu(QStringLiteral("Reapply To Buffer"), RulesPopup);
    reapply->setObjectName(QStringLiteral("ReapplyToBufferMenu"));
    ReapplyToBufferItem = reapply->menuAction();
    ReapplyToBufferItem->setObjectName(QStringLiteral("ReapplyToBufferItem"));
    ReapplyThisRuleItem = AddItem(reapply, "ReapplyThisRuleItem", QStringLiteral("This Rule"),
                                  &TRulesForm::ReapplyThisRuleItemClick);
    ReapplyAllRulesItem = AddItem(reapply, "ReapplyAllRulesItem", QStringLiteral("All Rules"),
                                  &TRulesForm::ReapplyAllRulesItemClick);
    RulesPopup->addMenu(reapply);
    RulesPopup->addSeparator();
    ExportRulesItem = AddItem(RulesPopup, "ExportRulesItem", QStringLiteral("Export Rules..."),
                              &TRulesForm::ExportRulesItemClick);
    ImportRulesItem = AddItem(RulesPopup, "ImportRulesItem", QStringLiteral("Import Rules..."),
                              &TRulesForm::ImportRulesItemClick);
    RulesPopup->addSeparator();
    ClearAllItem = AddItem(RulesPopup, "ClearAllItem", QStringLiteral("Clear All Rules"),
                           &TRulesForm::ClearAllItemClick);
    connect(RulesPopup, &QMenu::aboutToShow, this, &TRulesForm::RulesPopupPopup);
    // The keys act while the tree has the focus.
    for (QAction* item : {NewRuleItem, EditRuleItem, DeleteRuleItem}) {
        item->setShortcutContext(Qt::WidgetShortcut);
        RulesList->addAction(item);
    }
}

TRuleNode* TRulesForm::SelectedRule() const
{
    const QModelIndexList selected = RulesList->selectionModel()->selectedRows();
    return selected.isEmpty() ? nullptr : TRuleTreeModel::NodeOf(selected.front());
}

void TRulesForm::RulesPopupPopup()
{
    const qsizetype selected = RulesList->selectionModel()->selectedRows().size();
    const bool any = !Model->Tree().IsEmpty();
    ClearAllItem->setEnabled(any);
    ReapplyToBufferItem->setEnabled(any);
    ReapplyThisRuleItem->setEnabled(selected == 1);
    EditRuleItem->setEnabled(selected == 1);
    DeleteRuleItem->setEnabled(selected >= 1);
    ExportRulesItem->setEnabled(any && !Importing());
    // Until the stored rules are in (the tree is empty meanwhile), a new rule would be saved
    // over them.
    NewRuleItem->setEnabled(!Loading());
    ImportRulesItem->setEnabled(!Importing() && !Loading());
    RuleEnabledItem->setVisible(selected == 1);
    if (const TRuleNode* rule = SelectedRule()) RuleEnabledItem->setChecked(rule->Rule().Enabled);
}

void TRulesForm::ShowPopupAt(const QPoint& viewportPos)
{
    RulesPopup->popup(RulesList->viewport()->mapToGlobal(viewportPos));
}

void TRulesForm::NewRuleItemClick()
{
    const auto focusBack = qScopeGuard([this] { TakeFocusBack(); });
    TRulePropertiesForm dialog(this);
    dialog.SetRuleColor(Colors::clNone);
    if (dialog.exec() != QDialog::Accepted) return;
    TRuleNode* const selected = SelectedRule();
    TColoringRule rule(CodePage::ToAnsi(dialog.RegexEdit->text()), dialog.RuleColor(),
                       dialog.InverseCheckbox->isChecked(), true);
    rule.Alert = dialog.AlertCheckbox->isChecked();
    rule.Hide = dialog.HideLineCheckbox->isChecked();
    rule.Span = dialog.MatchedTextOnly();
    Model->AppendRule(selected != nullptr ? selected->Parent() : nullptr, std::move(rule));
    Q_EMIT RulesChanged();
}

void TRulesForm::EditRuleItemClick()
{
    TRuleNode* const node = SelectedRule();
    if (node == nullptr) return;
    const auto focusBack = qScopeGuard([this] { TakeFocusBack(); });
    TRulePropertiesForm dialog(this);
    dialog.InverseCheckbox->setChecked(node->Rule().Inverse);
    dialog.RegexEdit->setText(CodePage::FromAnsi(node->Rule().Pattern));
    dialog.SetRuleColor(node->Rule().Color);
    dialog.AlertCheckbox->setChecked(node->Rule().Alert);
    dialog.HideLineCheckbox->setChecked(node->Rule().Hide);
    dialog.SetMatchedTextOnly(node->Rule().Span);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog was modal, but the node may have gone meanwhile (a test, a
    // timer): look again.
    if (SelectedRule() != node) return;
    node->Rule().Inverse = dialog.InverseCheckbox->isChecked();
    node->Rule().Pattern = CodePage::ToAnsi(dialog.RegexEdit->text());
    node->Rule().Color = dialog.RuleColor();
    node->Rule().Alert = dialog.AlertCheckbox->isChecked();
    node->Rule().Hide = dialog.HideLineCheckbox->isChecked();
    node->Rule().Span = dialog.MatchedTextOnly();
    Model->RuleChanged(node);
    Q_EMIT RulesChanged();
}

bool TRulesForm::Confirm(bool warning, const QString& question)
{
    const auto focusBack = qScopeGuard([this] { TakeFocusBack(); });
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question,
                    TranslateText(QStringLiteral("Please confirm")), TranslateText(question),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("ConfirmDialog"));
    box.setInformativeText(TranslateText(QStringLiteral("This action cannot be undone.")));
    box.setDefaultButton(QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(TranslateText(QStringLiteral("Yes")));
    box.button(QMessageBox::No)->setText(TranslateText(QStringLiteral("No")));
    return box.exec() == QMessageBox::Yes;
}

void TRulesForm::DeleteRuleItemClick()
{
    if (!Confirm(false, QStringLiteral("Are you sure you want to delete the "
                                       "selected rule and all it's subnodes?")))
        return;
    if (TRuleNode* const node = SelectedRule()) {
        Model->DeleteRule(node);
        Q_EMIT RulesChanged();
    }
}

void TRulesForm::ClearAllItemClick()
{
    if (!Confirm(true, QStringLiteral("Are you sure you want to delete ALL rules?"))) return;
    Model->ClearRules();
    Q_EMIT RulesChanged();
}

void TRulesForm::RuleEnabledItemClick()
{
    TRuleNode* const node = SelectedRule();
    if (node == nullptr) return;
    node->Rule().Enabled = RuleEnabledItem->isChecked();
    Model->RuleChanged(node);
    Q_EMIT RulesChanged();
}

void TRulesForm::ReapplyThisRuleItemClick()
{
    if (const TRuleNode* node = SelectedRule(); node != nullptr && OnReapplyRules) OnReapplyRules(node);
}

void TRulesForm::ReapplyAllRulesItemClick()
{
    if (OnReapplyRules) OnReapplyRules(nullptr);
}

namespace {

QString RulesFileFilter()
{
    return TranslateText(QStringLiteral("Orvelle rules (*.json)")) + QStringLiteral(";;") +
           TranslateText(QStringLiteral("All files (*)"));
}

} // namespace

void TRulesForm::ExportRulesItemClick()
{
    const auto focusBack = qScopeGuard([this] { TakeFocusBack(); });
    const QString path = QFileDialog::getSaveFileName(this, TranslateText(QStringLiteral("Export Rules")),
                                                      QStringLiteral("rules.json"), RulesFileFilter());
    if (!path.isEmpty()) ExportRulesTo(path);
}

void TRulesForm::ImportRulesItemClick()
{
    const auto focusBack = qScopeGuard([this] { TakeFocusBack(); });
    const QString path = QFileDialog::getOpenFileName(this, TranslateText(QStringLiteral("Import Rules")), {},
                                                      RulesFileFilter());
    if (!path.isEmpty()) ImportRulesFrom(path);
}

bool TRulesForm::ExportRulesTo(const QString& path)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) &&
        file.write(RuleTransfer::ToJson(RuleTransfer::DraftsOf(Model->Tree()))) >= 0 && file.commit())
        return true;
    QMessageBox box(QMessageBox::Critical, TranslateText(QStringLiteral("Error")),
                    TranslateText(QStringLiteral("The rules could not be exported.")), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ExportFailureDialog"));
    box.setInformativeText(QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString());
    box.exec();
    return false;
}

bool TRulesForm::ImportRulesFrom(const QString& path)
{
    if (Importing()) return false;
    auto promise = std::make_shared<QPromise<TImportResult>>();
    FImport = std::make_unique<TImport>();
    FImport->Path = path;
    TImport& import = *FImport;
    connect(&import.Watcher, &QFutureWatcherBase::progressRangeChanged, ImportProgressBar,
            &QProgressBar::setRange);
    connect(&import.Watcher, &QFutureWatcherBase::progressValueChanged, ImportProgressBar,
            &QProgressBar::setValue);
    connect(&import.Watcher, &QFutureWatcherBase::finished, this, &TRulesForm::ImportDone);
    import.Watcher.setFuture(promise->future());
    ShowProgress(TranslateText(QStringLiteral("Importing rules...")), true);

    // The worker shares nothing with the window but the promise; the rules it built are
    // dropped there when the import was cancelled.
    FImportPool->start([promise, path] {
        LowerWorkerPriority();
        promise->start();
        TImportResult result;
        result.Drafts = RuleTransfer::ReadFile(path, result.Error);
        if (result.Drafts && !promise->isCanceled()) {
            promise->setProgressRange(0, RuleTransfer::Count(*result.Drafts));
            RuleTransfer::Compile(*result.Drafts, [&promise](int done) {
                promise->setProgressValue(done);
                return !promise->isCanceled();
            });
        }
        if (!promise->isCanceled()) promise->addResult(std::move(result));
        promise->finish();
    });
    return true;
}

void TRulesForm::ShowProgress(const QString& caption, bool cancellable)
{
    FProgressLabel->setText(caption);
    CancelImportButton->setVisible(cancellable);
    ImportProgressBar->setRange(0, 0); // busy until the rules are counted
    ImportProgress->show();
    RulesPopupPopup();
}

void TRulesForm::CancelImport()
{
    if (!FImport) return;
    FImport->Watcher.future().cancel();
    EndImport();
    Q_EMIT ImportFinished(false);
}

void TRulesForm::EndImport()
{
    FImport.reset();
    ImportProgress->hide();
    RulesPopupPopup();
}

void TRulesForm::ImportDone()
{
    const QString path = FImport->Path;
    QFuture<TImportResult> future = FImport->Watcher.future();
    EndImport();
    if (future.resultCount() == 0) {
        Q_EMIT ImportFinished(false);
        return;
    }
    TImportResult result = future.takeResult();
    if (!result.Drafts) {
        QMessageBox box(QMessageBox::Critical, TranslateText(QStringLiteral("Error")),
                        TranslateText(QStringLiteral("The rules could not be imported.")), QMessageBox::Ok,
                        this);
        box.setObjectName(QStringLiteral("ImportFailureDialog"));
        box.setInformativeText(QDir::toNativeSeparators(path) + QStringLiteral(": ") + result.Error);
        box.exec();
        Q_EMIT ImportFinished(false);
        return;
    }
    RuleTransfer::Append(*Model, nullptr, std::move(*result.Drafts));
    Q_EMIT RulesChanged();
    Q_EMIT ImportFinished(true);
}

void TRulesForm::LoadRules(TRuleDrafts drafts)
{
    if (Loading()) return;
    if (RuleTransfer::Count(drafts) <= LoadAtOnceRules && PatternBytes(drafts) <= LoadAtOncePatternBytes) {
        RuleTransfer::Append(*Model, nullptr, std::move(drafts));
        return;
    }
    auto promise = std::make_shared<QPromise<void>>();
    FLoad = std::make_unique<TLoad>();
    FLoad->Drafts = std::make_shared<TRuleDrafts>(std::move(drafts));
    TLoad& load = *FLoad;
    connect(&load.Watcher, &QFutureWatcherBase::progressRangeChanged, ImportProgressBar,
            &QProgressBar::setRange);
    connect(&load.Watcher, &QFutureWatcherBase::progressValueChanged, ImportProgressBar,
            &QProgressBar::setValue);
    connect(&load.Watcher, &QFutureWatcherBase::finished, this, [this] { EndLoad(true); });
    load.Watcher.setFuture(promise->future());
    ShowProgress(TranslateText(QStringLiteral("Loading rules...")), false);
    FImportPool->start([promise, drafts = load.Drafts] {
        LowerWorkerPriority();
        promise->start();
        promise->setProgressRange(0, RuleTransfer::Count(*drafts));
        RuleTransfer::Compile(*drafts, [&promise](int done) {
            promise->setProgressValue(done);
            return !promise->isCanceled();
        });
        promise->finish();
    });
}

void TRulesForm::FinishLoading()
{
    if (!FLoad) return;
    FLoad->Watcher.future().cancel();
    FImportPool->waitForDone();
    EndLoad(false);
}

void TRulesForm::EndLoad(bool colour)
{
    const std::shared_ptr<TRuleDrafts> drafts = std::move(FLoad->Drafts);
    FLoad.reset();
    ImportProgress->hide();
    RuleTransfer::Append(*Model, nullptr, std::move(*drafts));
    RulesPopupPopup();
    if (colour && OnReapplyRules) OnReapplyRules(nullptr);
}

namespace {

int CountMarked(const TRuleNode* first)
{
    int count = 0;
    for (const TRuleNode* node = first; node != nullptr; node = node->NextSibling())
        count += int(node->Rule().LimitHit()) + CountMarked(node->FirstChild());
    return count;
}

} // namespace

void TRulesForm::RefreshLimitMarks()
{
    // Marks are only ever set by colouring (an edited pattern clears its own and repaints
    // its row), so a change in their number is a change in what to draw.
    const int marked = CountMarked(Model->Tree().First());
    if (marked == FMarkedRules) return;
    FMarkedRules = marked;
    RulesList->viewport()->update();
}

void TRulesForm::TakeFocusBack()
{
    // Closing a dialog leaves the activation to the platform, which may give it to the main
    // window: the keys go on where the dialog was opened from.
    if (!isVisible()) return;
    activateWindow();
    RulesList->setFocus(Qt::OtherFocusReason);
}

void TRulesForm::TakeFocus()
{
    if (!isVisible()) return;
    raise();
    activateWindow();
    RulesList->setFocus(Qt::ActiveWindowFocusReason);
    if (!RulesList->currentIndex().isValid() && Model->rowCount() > 0)
        RulesList->setCurrentIndex(Model->index(0, 0));
}

void TRulesForm::StayOnTop()
{
    if (FBlocked) return;
    FormPlacement::SetStaysOnTop(this, true);
    if (isVisible()) raise();
}

void TRulesForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Coming back with a restored owner is no new show: the place stays as it was.
    if (!event->spontaneous()) Q_EMIT Shown();
    if (!FBlocked) raise();
}

void TRulesForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising the owner also hides its tool windows; only a real hide stores
    // the place and drops an import the user can no longer see.
    if (event->spontaneous()) return;
    CancelImport();
    Q_EMIT Hidden();
}

void TRulesForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
    Q_EMIT ClosedByUser();
}

void TRulesForm::FocusWindowChanged(QWindow* focused)
{
    // Another window took the activation: back above it, unless a modal dialog or a pop-up
    // menu took it. A tool window shares its owner's activation (isActiveWindow() stays true
    // and no ActivationChange comes when the main window is activated), so the application's
    // focus window is what tells.
    if (focused != windowHandle() && !FBlocked && isVisible() &&
        QApplication::activePopupWidget() == nullptr && (focused == nullptr || focused->type() != Qt::Popup))
        raise();
}

bool TRulesForm::event(QEvent* event)
{
    // Qt says so before a modal dialog appears and before the last one disappears. While
    // one is open the window leaves the band that stays on top, as topmost windows make way
    // for a modal dialog on Windows: its own dialogs and the main window's are then never
    // beneath it, whatever a window manager keeps above what.
    if (event->type() == QEvent::WindowBlocked) {
        FBlocked = true;
        FormPlacement::SetStaysOnTop(this, false);
    } else if (event->type() == QEvent::WindowUnblocked) {
        FBlocked = false;
        StayOnTop();
    }
    return QWidget::event(event);
}
