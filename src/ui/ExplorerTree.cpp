#include "ui/ExplorerTree.h"

#include "support/CodePage.h"
#include "support/TextFormat.h"
#include "support/Translation.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#endif

namespace {

const char* const HintText = "Double-click a file to follow it, or open a command from the toolbar.";

#ifdef _WIN32
constexpr int InvalidNameError = ERROR_INVALID_NAME;

QString SystemErrorText(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length > 0 ? QString::fromWCharArray(buffer, int(length)).trimmed() : QString();
    LocalFree(buffer);
    return text;
}

// Renames in place with the system's own call, so that a refusal comes with its reason;
// an existing name is never replaced. Empty on success.
QString RenameEntry(const QString& from, const QString& to)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), 0)) return {};
    return SystemErrorText(GetLastError());
}
#else
constexpr int InvalidNameError = EINVAL;

QString SystemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString RenameEntry(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // rename() replaces an existing target: a rename in place never does (the same file under
    // another letter case, on a file system that ignores case, is not another file).
    struct stat sourceInfo
    {
    }, targetInfo{};
    if (::lstat(target.constData(), &targetInfo) == 0 &&
        (::lstat(source.constData(), &sourceInfo) != 0 || sourceInfo.st_dev != targetInfo.st_dev ||
         sourceInfo.st_ino != targetInfo.st_ino))
        return SystemErrorText(EEXIST);
    if (::rename(source.constData(), target.constData()) == 0) return {};
    return SystemErrorText(errno);
}
#endif

// Icons from the platform; and a sort by type that puts folders first, as file managers do.
// The model sorts by this type text, which the tree never shows.
class TIconProvider final : public QFileIconProvider
{
public:
    QString type(const QFileInfo& info) const override
    {
        return (info.isDir() ? QStringLiteral("0") : QStringLiteral("1")) + QFileIconProvider::type(info);
    }
};

constexpr int TypeColumn = 2;

class TRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), TExplorerTree::RowHeight};
    }
};

} // namespace

// The file system model whose renames in place say why they failed.
class TExplorerModel final : public QFileSystemModel
{
public:
    using QFileSystemModel::QFileSystemModel;

    std::function<void(const QString& oldName, const QString& newName, const QString& reason)>
        OnRenameRefused;
    // Asked before a folder is given another name; false keeps the old one.
    std::function<bool(const QString& folder)> OnConfirmFolderRename;

    // The type column is hidden but still read by screen readers: it says the type without
    // the sort prefix.
    QVariant data(const QModelIndex& index, int role) const override
    {
        QVariant value = QFileSystemModel::data(index, role);
        if (index.column() == TypeColumn && role == Qt::DisplayRole) {
            const QString type = value.toString();
            if (type.startsWith(u'0') || type.startsWith(u'1')) return type.mid(1);
        }
        return value;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags result = QFileSystemModel::flags(index);
        // Whether a name can change is the system's to say, and it says why when it cannot
        // (the model alone would refuse read-only files silently). The root and the drives stay.
        if (index.isValid() && index.column() == 0 && index.parent().isValid() && !isReadOnly())
            result |= Qt::ItemIsEditable;
        return result;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid() || index.column() != 0 || !index.parent().isValid())
            return QFileSystemModel::setData(index, value, role);
        const QString newName = value.toString();
        if (newName.isEmpty()) return false; // an emptied name keeps the old one
        const QString oldPath = filePath(index);
        const QString oldName = fileName(index);
        if (newName == oldName) return true;
        if (isDir(index) && OnConfirmFolderRename && !OnConfirmFolderRename(oldPath)) return false;
        // The model renames and keeps the item in place, but does not say why it could not.
        if (QFileSystemModel::setData(index, value, role)) return true;
        QString reason;
        if (newName.contains(u'/') || newName.contains(QDir::separator())) {
            reason = SystemErrorText(InvalidNameError);
        } else {
            // Asking the system again gives its reason; should it succeed now, the listing
            // catches up by itself.
            reason = RenameEntry(oldPath, QFileInfo(oldPath).dir().filePath(newName));
            if (reason.isEmpty()) return true;
        }
        if (OnRenameRefused) OnRenameRefused(oldName, newName, reason);
        return false;
    }
};

TExplorerTree::TExplorerTree(QWidget* parent)
    : QTreeView(parent), FIconProvider(std::make_unique<TIconProvider>())
{
    FHint = new QLabel(QString::fromLatin1(HintText), this);
    FHint->setObjectName(QStringLiteral("ExplorerTreeHint"));
    FHint->setContentsMargins(6, 3, 6, 3);
    FHint->setAutoFillBackground(true);
    FHint->setBackgroundRole(QPalette::Window);
    FHint->hide();
    setToolTip(QString::fromLatin1(HintText));

    setHeaderHidden(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setFrameShape(QFrame::NoFrame);
    setUniformRowHeights(true);
    setItemDelegate(new TRowDelegate(this));
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Never a click: the home folder is selected at start, and a click on it followed by a
    // typed file name and Enter would rename it.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setExpandsOnDoubleClick(true);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setDragEnabled(false);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { StopRevealing(); });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && !FModel->isDir(index)) emit OpenRequested();
    });

    ExplorerTreePopup = new QMenu(this);
    ExplorerTreePopup->setObjectName(QStringLiteral("ExplorerTreePopup"));
    OpenItem = new QAction(QStringLiteral("Open"), this);
    OpenItem->setObjectName(QStringLiteral("OpenItem"));
    OpenItem->setIcon(QIcon(QStringLiteral(":/icons/previous.svg")));
    OpenItem->setShortcuts(
        QList<QKeySequence>{QKeySequence(Qt::ControlModifier | Qt::Key_Return),
                            QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Enter)});
    OpenItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    OpenItem->setEnabled(false);
    connect(OpenItem, &QAction::triggered, this, [this] {
        if (state() != EditingState) emit OpenRequested();
    });
    ExplorerTreePopup->addAction(OpenItem);
    addAction(OpenItem); // Ctrl+Enter while the tree has the focus
    RenameItem = new QAction(QStringLiteral("Rename"), this);
    RenameItem->setObjectName(QStringLiteral("RenameItem"));
    // Shown in the pop-up; F2 itself reaches the tree as its edit key.
    RenameItem->setShortcut(QKeySequence(Qt::Key_F2));
    RenameItem->setShortcutContext(Qt::WidgetShortcut);
    RenameItem->setEnabled(false);
    connect(RenameItem, &QAction::triggered, this, [this] {
        ExplorerTreePopup->hide(); // also when F2 ran it inside the open pop-up
        const QModelIndex current = currentIndex();
        if (current.isValid() && state() != EditingState) edit(current.siblingAtColumn(0));
    });
    ExplorerTreePopup->addAction(RenameItem);
    ExplorerTreePopup->installEventFilter(this); // F2 while the pop-up has the keyboard
    connect(ExplorerTreePopup, &QMenu::aboutToShow, this, &TExplorerTree::UpdateOpenItem);
}

TExplorerTree::~TExplorerTree() = default;

QFileSystemModel* TExplorerTree::FileModel() const
{
    return FModel.get();
}

void TExplorerTree::CreateModel()
{
    FModel = std::make_unique<TExplorerModel>();
    FModel->setObjectName(QStringLiteral("ExplorerModel"));
    FModel->setIconProvider(FIconProvider.get());
    FModel->setFilter(QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    FModel->setReadOnly(false);
    FModel->OnConfirmFolderRename = [this](const QString& folder) { return ConfirmFolderRename(folder); };
    FModel->OnRenameRefused = [this](const QString& oldName, const QString& newName, const QString& reason) {
        // Shown once the editor has closed.
        QMetaObject::invokeMethod(
            this, [=, this] { ShowRenameRefusal(oldName, newName, reason); }, Qt::QueuedConnection);
    };
    connect(FModel.get(), &QFileSystemModel::directoryLoaded, this, &TExplorerTree::DirectoryLoaded);
    connect(FModel.get(), &QAbstractItemModel::rowsInserted, this, &TExplorerTree::KeepRevealedInView);
    connect(FModel.get(), &QAbstractItemModel::rowsRemoved, this, &TExplorerTree::KeepRevealedInView);
    connect(FModel.get(), &QAbstractItemModel::layoutChanged, this, &TExplorerTree::KeepRevealedInView);
}

void TExplorerTree::Activate()
{
    if (FModel != nullptr) return;
    CreateModel();
#ifdef _WIN32
    FModel->setRootPath(QString()); // the drives
#else
    FModel->setRootPath(QDir::rootPath());
#endif
    QItemSelectionModel* previous = selectionModel();
    setModel(FModel.get());
    delete previous; // a view leaves its replaced selection model to the caller
    for (int column = 1; column < FModel->columnCount(); ++column)
        hideColumn(column);
    FModel->sort(TypeColumn, Qt::AscendingOrder);
    // A path gone meanwhile: its folder, or the nearest one above it that is still there.
    QString path = FResumePath;
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        path = parent == path ? QString() : parent;
    }
    if (path.isEmpty() || !GoTo(path, FResumeExpanded && path == FResumePath)) GoTo(QDir::homePath(), true);
    UpdateOpenItem();
}

void TExplorerTree::Deactivate()
{
    if (FModel == nullptr) return;
    // Back as the user left it: an expanded folder comes back expanded.
    const bool revealing = !FRevealPath.isEmpty();
    FResumePath = revealing ? FRevealPath : FModel->filePath(currentIndex());
    FResumeExpanded = revealing ? FRevealExpands : isExpanded(currentIndex());
    StopRevealing();
    FLoadedFolders.clear();
    QItemSelectionModel* previous = selectionModel();
    setModel(nullptr);
    delete previous;
    // Its watcher and its thread that gathers file details go with it.
    FModel.reset();
    UpdateOpenItem();
}

bool TExplorerTree::CanOpenSelection() const
{
    if (FModel == nullptr || selectionModel() == nullptr) return false;
    QModelIndexList items;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (QFileInfo::exists(FModel->filePath(index))) items.append(index); // gone meanwhile: left out
    if (items.size() != 1) return false;
    const QModelIndex item = items.first();
    if (FModel->isDir(item)) return false;
    // An archive is a file here, whatever a shell would make of it. The path must still name
    // no folder once it is in the code page it is opened with.
    const QString path = QDir::toNativeSeparators(FModel->filePath(item));
    return !QFileInfo(CodePage::FromAnsi(CodePage::ToAnsi(path))).isDir();
}

QString TExplorerTree::SelectedPath() const
{
    if (FModel == nullptr || selectionModel() == nullptr) return {};
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.size() == 1 ? QDir::toNativeSeparators(FModel->filePath(rows.first())) : QString();
}

bool TExplorerTree::BrowseTo(const QString& path)
{
    return GoTo(path, false);
}

bool TExplorerTree::GoTo(const QString& path, bool expandTarget)
{
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.exists()) return false;
    if (FModel == nullptr) {
        FResumePath = info.absoluteFilePath();
        FResumeExpanded = expandTarget;
        return true;
    }
    const QModelIndex target = FModel->index(info.absoluteFilePath());
    if (!target.isValid()) return false;
    StopRevealing();
    FRevealPath = FModel->filePath(target);
    FRevealExpands = expandTarget;
    for (QModelIndex folder = expandTarget ? target : target.parent(); folder.isValid();
         folder = folder.parent()) {
        const QString folderPath = FModel->filePath(folder);
        if (!FLoadedFolders.contains(folderPath)) FAwaitedFolders.insert(folderPath);
    }
    Reveal();
    return true;
}

void TExplorerTree::DirectoryLoaded(const QString& path)
{
    FLoadedFolders.insert(path);
    if (!FRevealPath.isEmpty() && FAwaitedFolders.remove(path)) Reveal();
}

void TExplorerTree::Reveal()
{
    const QModelIndex target = FModel->index(FRevealPath);
    if (!target.isValid()) {
        StopRevealing();
        return;
    }
    QModelIndexList folders;
    for (QModelIndex folder = target.parent(); folder.isValid(); folder = folder.parent())
        folders.prepend(folder);
    if (FRevealExpands) folders.append(target);
    for (const QModelIndex& folder : folders) {
        expand(folder);
        if (FModel->canFetchMore(folder)) FModel->fetchMore(folder);
    }
    selectionModel()->setCurrentIndex(target,
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target);
}

void TExplorerTree::KeepRevealedInView()
{
    // Rows arriving, leaving or sorted anywhere above the path move it: once the model has
    // settled, bring it back into sight.
    if (FRevealPath.isEmpty() || FScrollQueued) return;
    FScrollQueued = true;
    QTimer::singleShot(0, this, [this] {
        FScrollQueued = false;
        if (FRevealPath.isEmpty()) return;
        const QModelIndex target = FModel->index(FRevealPath);
        if (target.isValid())
            scrollTo(target);
        else
            StopRevealing();
    });
}

void TExplorerTree::StopRevealing()
{
    FRevealPath.clear();
    FAwaitedFolders.clear();
}

void TExplorerTree::SetHintVisible(bool visible)
{
    if (visible == FHintShown) return;
    FHintShown = visible;
    FHint->setVisible(visible);
    updateGeometries();
}

void TExplorerTree::updateGeometries()
{
    QTreeView::updateGeometries();
    if (FHint == nullptr) return;
    // The hint takes the place of a header: a band above the rows.
    const int height = FHintShown ? FHint->sizeHint().height() : 0;
    setViewportMargins(0, height, 0, 0);
    const QRect area = contentsRect();
    FHint->setGeometry(area.left(), area.top(), area.width(), height);
}

bool TExplorerTree::viewportEvent(QEvent* event)
{
    // The items carry no tips of their own: the tree's tip shows wherever the pointer rests.
    if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), toolTip(), viewport());
        return true;
    }
    return QTreeView::viewportEvent(event);
}

void TExplorerTree::keyPressEvent(QKeyEvent* event)
{
    StopRevealing();
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                       (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && state() != EditingState) {
        const QModelIndex current = currentIndex();
        if (current.isValid() && FModel->isDir(current))
            setExpanded(current, !isExpanded(current));
        else
            emit OpenRequested();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TExplorerTree::mousePressEvent(QMouseEvent* event)
{
    StopRevealing();
    QTreeView::mousePressEvent(event);
}

void TExplorerTree::wheelEvent(QWheelEvent* event)
{
    StopRevealing();
    QTreeView::wheelEvent(event);
}

void TExplorerTree::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint at = event->globalPos();
    const QModelIndex current = currentIndex();
    if (event->reason() != QContextMenuEvent::Mouse && current.isValid())
        at = viewport()->mapToGlobal(visualRect(current).bottomLeft());
    ExplorerTreePopup->popup(at);
    event->accept();
}

void TExplorerTree::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    UpdateOpenItem();
}

bool TExplorerTree::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ExplorerTreePopup && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2 && RenameItem->isEnabled()) {
        RenameItem->trigger();
        return true;
    }
    return QTreeView::eventFilter(watched, event);
}

void TExplorerTree::UpdateOpenItem()
{
    OpenItem->setEnabled(CanOpenSelection());
    const QModelIndex current = currentIndex();
    RenameItem->setEnabled(FModel != nullptr && current.isValid() &&
                           (current.siblingAtColumn(0).flags() & Qt::ItemIsEditable));
}

bool TExplorerTree::ConfirmFolderRename(const QString& folder)
{
#ifdef _WIN32
    constexpr Qt::CaseSensitivity Case = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity Case = Qt::CaseSensitive;
#endif
    // Both as written and with links resolved: home may be reached through a link.
    const auto forms = [](const QString& path) {
        const QFileInfo info(QDir::fromNativeSeparators(path));
        QStringList result{QDir::cleanPath(info.absoluteFilePath())};
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty()) result.append(canonical);
        return result;
    };
    QStringList guarded = GuardedPaths ? GuardedPaths() : QStringList();
    guarded.append(QDir::homePath());
    const QStringList folderForms = forms(folder);
    bool holds = false;
    for (const QString& path : std::as_const(guarded)) {
        if (path.isEmpty()) continue;
        for (const QString& inside : forms(path))
            for (const QString& outer : folderForms)
                if (inside.compare(outer, Case) == 0 || inside.startsWith(outer + u'/', Case)) holds = true;
    }
    if (!holds) return true;
    QMessageBox box(QMessageBox::Question, TranslateText(QStringLiteral("Confirm")),
                    FormatText(TranslateText(QStringLiteral("Rename the folder \"%s\"?")),
                               QDir::toNativeSeparators(folder)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("RenameFolderConfirmation"));
    box.setInformativeText(
        TranslateText(QStringLiteral("It holds the followed file, the settings or your home folder.")));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TExplorerTree::ShowRenameRefusal(const QString& oldName, const QString& newName, const QString& reason)
{
    QMessageBox box(
        QMessageBox::Warning, TranslateText(QStringLiteral("Error")),
        FormatText(TranslateText(QStringLiteral("Cannot rename \"%s\" to \"%s\".")), oldName, newName),
        QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("RenameFailureDialog"));
    box.setInformativeText(reason);
    box.exec();
}
