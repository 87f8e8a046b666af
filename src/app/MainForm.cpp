#include "app/MainForm.h"

#include "rules/RuleTreeModel.h"
#include "session/FollowSession.h"
#include "support/CodePage.h"
#include "support/SystemFont.h"
#include "support/Translation.h"
#include "ui/AboutForm.h"
#include "ui/ExplorerTree.h"
#include "ui/FindControl.h"
#include "ui/FormPlacement.h"
#include "ui/FormValidator.h"
#include "ui/ListFontConvert.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"
#include "ui/MenuItems.h"
#include "ui/OpenFailureDialog.h"
#include "ui/RulesForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolBar>

namespace {

const QString MainFormGroup = QStringLiteral("MainForm");
const QString RulesFormGroup = QStringLiteral("RulesForm");

} // namespace

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), FStore(std::make_unique<TMainFormStore>()),
      FSettings(std::make_unique<TOrvelleSettings>(CurrentScreenFacts()))
{
    BuildControls();
    FormCreate(arguments);
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

void TMainForm::FormCreate(const QStringList& arguments)
{
    // The window's controls use the system's UI font (on Windows the icon-title font).
    QFont windowFont = font();
    ApplySystemFont(windowFont);
    setFont(windowFont);

    IgnoreClassInTranslation("TSettingsStore");
    IgnoreClassInTranslation("TFormPlacement");
    TranslateComponent(this);
    DefaultHintsFromCaptions(this);

    FValidator = std::make_unique<TFormValidator>();
    FValidator->AddRule(FToolbars->FilterEdit, TValidationKind::vkCustom, QString());

    FSettings->OnMaxBufferChanged = [this] {
        if (FWorkspace) FWorkspace->TrimBuffers(); // none while the stored settings load
    };
    FSettings->OnTimestampFormatChanged = [this] {
        LogView->SetTimestampFormat(FSettings->TimestampColumnFormat());
    };
    FStore->Load(*FSettings);
    ApplySettings();
    FWorkspace = std::make_unique<TWorkspace>(*FSettings, FRuleTree);
    // Placed before it is first shown, so that it never shows at its built-in position
    // first. Coming back from the tray keeps it where it was.
    FStore->RestorePlacement(this, MainFormGroup);

    FLogViewMenu->SetCurrentHighlightColor(FSettings->DefaultHighlightColor());
    BuildFollowCommand();
    BuildTabCommands();
    FFind = new TFindControl(this, *FindBar, *LogView, *FWorkspace, *FValidator);
    WireWorkspace();
    CreateRulesForm();
    UpdateViewState();

    for (const QString& argument : arguments)
        OpenLogFile(CodePage::ToAnsi(argument), TOpenIn::NewTab);
    FWorkspace->SetCurrent(0); // "All", or the first source given
}

void TMainForm::FormDestroy()
{
    if (FDestroyed) return;
    FDestroyed = true;
    if (!FPlacementSaved) FStore->SavePlacement(this, MainFormGroup);
    // Shown and not hidden since: its placement has not been saved yet.
    if (RulesForm != nullptr && RulesForm->isVisible()) FStore->SavePlacement(RulesForm, RulesFormGroup);
    // The files still open go into the list before the list is saved, so that the next
    // start offers them first, the current one on top.
    FWorkspace->AddOpenToPreviousFiles();
    // Stored rules still being compiled are saved as they were, not lost.
    if (RulesForm != nullptr) RulesForm->FinishLoading();
    FWorkspace->SaveSources(FStore->Store());
    SaveSettings();
    // The window goes before the rule tree it shows, and before this window is half gone:
    // its hide must not reach a main window that is being destroyed.
    delete RulesForm;
    RulesForm = nullptr;
    LogView->Show(nullptr);
    FShown = nullptr;
    FWorkspace.reset(); // waits for the readers' threads; their pending chunks are dropped
    FValidator.reset();
    FSettings.reset();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    FStore->SavePlacement(this, MainFormGroup);
    FPlacementSaved = true;
    QMainWindow::closeEvent(event);
}

void TMainForm::ApplySettings()
{
    FToolbars->MainToolbar->setIconSize(TMainToolbars::IconSize(FSettings->TopToolbarLargeIcons()));
    FToolbars->LeftToolbar->setIconSize(TMainToolbars::IconSize(FSettings->LeftToolbarLargeIcons()));
    const TListFont& listFont = FSettings->ListFont();
    LogView->SetListFont(ToQFont(listFont), listFont.Color);
    LogView->SetTimestampFormat(FSettings->TimestampColumnFormat());
}

void TMainForm::CollectSettings()
{
    FSettings->SetTopToolbarLargeIcons(TMainToolbars::HasLargeIcons(FToolbars->MainToolbar));
    FSettings->SetLeftToolbarLargeIcons(TMainToolbars::HasLargeIcons(FToolbars->LeftToolbar));
    TListFont& listFont = FSettings->ListFont();
    AssignQFont(listFont, LogView->ListFont());
    listFont.Color = LogView->FontColor();
}

void TMainForm::SaveSettings()
{
    CollectSettings();
    FStore->Save(*FSettings, FRuleTree);
}

void TMainForm::SaveRules()
{
    FStore->SaveRules(FRuleTree);
}

void TMainForm::ReapplyRules(const TRuleNode* rule)
{
    // In the background: the rows change colour when it is done. The rules are every tab's.
    FWorkspace->ReapplyRules(rule);
}

void TMainForm::RecolorRowsInSight()
{
    TFollowSession& session = Session();
    if (!session.IsOpen() || session.Buffer().RowCount() == 0) return;
    const qsizetype first = LogView->RowAt(QPoint(0, 0));
    if (first < 0) return;
    const qsizetype last = LogView->RowAt(QPoint(0, LogView->viewport()->height() - 1));
    session.RecolorRows(first, last < 0 ? session.Buffer().RowCount() - 1 : last);
}

void TMainForm::ExplorerTreeOpen()
{
    if (!ExplorerTree->CanOpenSelection()) return;
    OpenLogFile(CodePage::ToAnsi(ExplorerTree->SelectedPath()));
}

void TMainForm::MRUListClick(const QByteArray& ansiPath)
{
    // Chosen with Ctrl held, it opens beside the followed source, in a tab of its own.
    const TOpenIn in = QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier) ? TOpenIn::NewTab
                                                                                          : TOpenIn::Current;
    // Run only here, when the user chose it.
    if (TMRUList::IsCommand(ansiPath)) {
        OpenCommand(ansiPath.mid(qsizetype(sizeof TMRUList::CommandPrefix) - 1), in);
        return;
    }
    if (!Session().IsOpen()) ExplorerTree->BrowseTo(CodePage::FromAnsi(ansiPath));
    OpenLogFile(ansiPath, in);
}

void TMainForm::CreateRulesForm()
{
    RulesForm = new TRulesForm(FRuleTree, this);
    RulesForm->OnReapplyRules = [this](const TRuleNode* rule) { ReapplyRules(rule); };
    // The rules of the last run, before any file is opened and coloured (a large group
    // arrives a moment later, and what was shown meanwhile is coloured then).
    RulesForm->LoadRules(FStore->LoadRules());
    FWorkspace->RulesChanged(); // made before the rules were in
    connect(RulesForm, &TRulesForm::RulesChanged, this, &TMainForm::SaveRules);
    // Rules that colour only what they match show an edit at once, and so do whole-line colours
    // in the rows in sight; the other rows wait for "Reapply To Buffer".
    connect(RulesForm, &TRulesForm::RulesChanged, FWorkspace.get(), &TWorkspace::RulesChanged);
    connect(RulesForm, &TRulesForm::RulesChanged, this, &TMainForm::RecolorRowsInSight);
    connect(RulesForm, &TRulesForm::Shown, this, [this] {
        // With nothing stored, the first show puts it beside this window, so that it covers
        // no log lines where the screen has room.
        if (!FStore->RestorePlacement(RulesForm, RulesFormGroup) && !FRulesFormPlaced) {
            const QRect inner = RulesForm->geometry();
            const QRect frame = RulesForm->frameGeometry();
            const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                                   frame.right() - inner.right(), frame.bottom() - inner.bottom());
            const QRect outer = FormPlacement::BesideOwner(frameGeometry(), inner.marginsAdded(margins));
            RulesForm->setGeometry(outer.marginsRemoved(margins));
        }
        FRulesFormPlaced = true;
    });
    connect(RulesForm, &TRulesForm::Hidden, this,
            [this] { FStore->SavePlacement(RulesForm, RulesFormGroup); });
    // Closing the window by its own button unchecks the item, so that the next click shows
    // the window again instead of seeming to do nothing.
    connect(RulesForm, &TRulesForm::ClosedByUser, this,
            [this] { FToolbars->ColoringRulesItem->setChecked(false); });
}

void TMainForm::AddToPreviousFiles(const QByteArray& ansiPath)
{
    if (ansiPath.isEmpty()) return;
    FStore->MRUList().Add(ansiPath);
    UpdatePreviousFiles();
}

void TMainForm::RemoveFromPreviousFiles(const QByteArray& ansiPath)
{
    FStore->MRUList().Remove(ansiPath);
    UpdatePreviousFiles();
}

void TMainForm::FillPreviousFilesMenu(QMenu* menu)
{
    // Built as the menu opens, so that it always shows the list as it is now.
    menu->clear();
    const QList<QByteArray>& items = FStore->MRUList().Items();
    for (qsizetype index = 0; index < items.size(); ++index) {
        QAction* item = menu->addAction(TMRUList::Caption(index, items[index]));
        if (TMRUList::IsCommand(items[index])) item->setIcon(style()->standardIcon(QStyle::SP_CommandLink));
        connect(item, &QAction::triggered, this, [this, index] {
            const QByteArray path = FStore->MRUList().Choose(index);
            if (!path.isEmpty()) MRUListClick(path);
        });
    }
    if (!items.isEmpty()) menu->addSeparator();
    // Beside an open source only; without one the list is as it always was.
    if (Session().IsOpen()) menu->addAction(OpenInNewTabItem);
    menu->addAction(FollowCommandItem);
}

void TMainForm::UpdatePreviousFiles()
{
    // A newcomer with nothing to pick from is told how to start; the drop-down stays
    // enabled ("Follow Command..." is always in it).
    ExplorerTree->SetHintVisible(FStore->MRUList().IsEmpty());
}

void TMainForm::AboutItemClick()
{
    // A new box each time, destroyed when it closes.
    TAboutForm aboutForm(this);
    aboutForm.exec();
}

void TMainForm::UpdateTitle()
{
    // "All" is named in the title, but is no source: nothing to reopen or list.
    const QString path =
        FWorkspace->IsMerged(FWorkspace->CurrentIndex()) ? TWorkspace::ShortName(Session()) : FollowedPath();
    if (path.isEmpty()) {
        setWindowTitle(ProgramTitle);
        FApplicationTitle = ProgramTitle;
    } else if (Session().SourceKind() != TFollowSession::TSourceKind::File) {
        // A stream is shown as it was named.
        setWindowTitle(ProgramTitle + QStringLiteral(" [") + path + u']');
        FApplicationTitle = windowTitle();
    } else {
        setWindowTitle(ProgramTitle + QStringLiteral(" [") + path + u']');
        // The file name follows the last backslash or colon, as on Windows; elsewhere
        // the path separator also counts.
        qsizetype cut = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u':'));
        cut = std::max(cut, path.lastIndexOf(QDir::separator()));
        FApplicationTitle = ProgramTitle + QStringLiteral(" [") + path.mid(cut + 1) + u']';
    }
    TrayIcon->setToolTip(FApplicationTitle);
}

void TMainForm::UpdateViewState()
{
    const bool open = Session().IsOpen();
    ClientArea->setCurrentWidget(open ? static_cast<QWidget*>(LogView) : ExplorerTree);
    ExplorerTree->setVisible(!open);
    // The chooser lists and watches folders only while it shows: the followed file's folder
    // may change many times a second.
    if (open)
        ExplorerTree->Deactivate();
    else
        ExplorerTree->Activate();
    LogView->setVisible(open);
    FToolbars->CloseButton->setVisible(open);
    // "All" is no source of its own: it goes with the last but one source.
    FToolbars->CloseButton->setEnabled(!FWorkspace->IsMerged(FWorkspace->CurrentIndex()));
    FToolbars->WordWrapItem->setEnabled(open);
    FToolbars->ColoringRulesItem->setEnabled(open);
    FToolbars->StatusLabelAction->setVisible(open);
    FToolbars->FilterLabelAction->setVisible(open);
    FToolbars->FilterEditAction->setVisible(open);
    FToolbars->OpenFileItem->setVisible(!open);
    UpdatePreviousFiles();
    if (RulesForm != nullptr) RulesForm->setVisible(open && FToolbars->ColoringRulesItem->isChecked());
    UpdateStatusText();
}

void TMainForm::ReportOpenFailure(const QByteArray& ansiPath, const QString& message)
{
    OpenFailureDialog::Show(this, ansiPath, message);
    RemoveFromPreviousFiles(ansiPath);
}
