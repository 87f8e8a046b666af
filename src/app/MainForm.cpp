#include "app/MainForm.h"

#include "engine/LineFilter.h"
#include "rules/widgets/FormValidator.h"
#include "support/CodePage.h"
#include "support/SystemFont.h"
#include "support/TextFormat.h"
#include "support/Translation.h"
#include "ui/LogView.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QTreeView>
#include <QWidgetAction>

namespace {

const QString ProgramTitle = QStringLiteral("Orvelle");

} // namespace

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent) : QMainWindow(parent)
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
    // The platform gives this window the program's only taskbar button: there is no
    // hidden application window to re-style here.
    QFont windowFont = font();
    ApplySystemFont(windowFont);
    setFont(windowFont);

    IgnoreClassInTranslation("TSettingsStore");
    IgnoreClassInTranslation("TFormPlacement");
    TranslateComponent(this);
    DefaultHintsFromCaptions(this);

    FValidator = std::make_unique<TFormValidator>();
    FValidator->AddRule(FilterEdit, TValidationKind::vkCustom, QString());
    CreateLineFilter();

    SetupSettingsStore();
    FSettings = std::make_unique<TOrvelleSettings>();
    FSettings->OnMaxBufferChanged = [this] { TrimBuffer(); };
    FSettings->OnTimestampFormatChanged = [this] {
        LogView->SetTimestampFormat(FSettings->TimestampColumnFormat());
    };
    LoadSettings();

    SetCurrentHighlightColor(FSettings->DefaultHighlightColor());
    ActivateExplorerTree();
    FReader.reset();
    UpdateTitle(QString());
    CreateRulesForm();
    UpdateViewState();

    if (arguments.size() == 1) OpenLogFile(CodePage::ToAnsi(arguments.first()));
}

void TMainForm::FormDestroy()
{
    if (FDestroyed) return;
    FDestroyed = true;
    SaveSettings();
    CloseLogFile();
    FValidator.reset();
    FSettings.reset();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // The window's placement is saved here once the settings store exists.
    QMainWindow::closeEvent(event);
}

void TMainForm::SetupSettingsStore() {}

void TMainForm::LoadSettings()
{
    ApplySettings();
}

void TMainForm::ApplySettings()
{
    const TListFont& listFont = FSettings->ListFont();
    LogView->SetListFont(listFont.ToQFont(), listFont.Color);
    LogView->SetTimestampFormat(FSettings->TimestampColumnFormat());
}

void TMainForm::SaveSettings() {}

void TMainForm::ActivateExplorerTree()
{
    FExplorerModel->setRootPath(QDir::rootPath());
    ExplorerTree->setModel(FExplorerModel);
    for (int column = 1; column < FExplorerModel->columnCount(); ++column)
        ExplorerTree->hideColumn(column);
    const QModelIndex home = FExplorerModel->index(QDir::homePath());
    ExplorerTree->setCurrentIndex(home);
    ExplorerTree->scrollTo(home);
    ExplorerTree->expand(home);
}

void TMainForm::ExplorerTreeOpen(const QModelIndex& index)
{
    if (!index.isValid() || FExplorerModel->isDir(index)) return;
    OpenLogFile(CodePage::ToAnsi(QDir::toNativeSeparators(FExplorerModel->filePath(index))));
}

void TMainForm::CreateRulesForm() {}

void TMainForm::StartTrayIconBlinking() {}

void TMainForm::AddToPreviousFiles(const QByteArray&) {}

void TMainForm::RemoveFromPreviousFiles(const QByteArray&) {}

void TMainForm::SaveFormPlacement(QWidget*, const QString&) {}

void TMainForm::RestoreFormPlacement(QWidget*, const QString&) {}

void TMainForm::AboutItemClick() {}

void TMainForm::UpdateTitle(const QString& path)
{
    if (path != FFollowedPath) FFollowedPath = path;
    if (path.isEmpty()) {
        setWindowTitle(ProgramTitle);
        FApplicationTitle = ProgramTitle;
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
    const bool open = FReader != nullptr;
    ClientArea->setCurrentWidget(open ? static_cast<QWidget*>(LogView) : ExplorerTree);
    ExplorerTree->setVisible(!open);
    LogView->setVisible(open);
    CloseButton->setVisible(open);
    WordWrapItem->setEnabled(open);
    ColoringRulesItem->setEnabled(open);
    FStatusLabelAction->setVisible(open);
    FFilterLabelAction->setVisible(open);
    FFilterEditAction->setVisible(open);
    OpenFileItem->setVisible(!open);
    // The rules window shows with an open file while "Coloring Rules" is checked.
    UpdateStatusText();
}

void TMainForm::ReportOpenFailure(const QByteArray& ansiPath, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, TranslateText(QStringLiteral("Error")),
                    QStringLiteral("Failed to open file."), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("OpenFailureDialog"));
    box.setInformativeText(
        FormatText(TranslateText(QStringLiteral("The following error occured: %s")), message));
    box.exec();
    RemoveFromPreviousFiles(ansiPath);
}

void TMainForm::DefaultHintsFromCaptions(QObject* component)
{
    for (QObject* child : component->children()) {
        if (auto* action = qobject_cast<QAction*>(child)) {
            // A QAction answers its text when it has no hint of its own.
            const QString caption = action->text();
            const QString stripped = QString(caption).remove(u'&');
            if (!caption.isEmpty() && !action->isSeparator() &&
                (action->toolTip().isEmpty() || action->toolTip() == stripped))
                action->setToolTip(caption);
        } else if (auto* label = qobject_cast<QLabel*>(child)) {
            if (qobject_cast<QToolBar*>(label->parentWidget()) != nullptr && label->toolTip().isEmpty() &&
                !label->text().isEmpty())
                label->setToolTip(label->text());
        }
        DefaultHintsFromCaptions(child);
    }
}

void TMainForm::CloseButtonClick()
{
    CloseLogFile();
}
