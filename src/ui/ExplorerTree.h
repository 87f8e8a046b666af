#pragma once

#include <QSet>
#include <QString>
#include <QTreeView>

#include <functional>
#include <memory>

class QAction;
class QFileIconProvider;
class QFileSystemModel;
class QLabel;
class QMenu;
class TExplorerModel;

// The file chooser: the whole file system as a tree (the root folder, or the drives on
// Windows, at the top), opening at the user's home folder. A double-click on a file, Enter,
// or the pop-up's "Open" ask for the selection to be opened (OpenRequested); a double-click
// on a folder only expands or collapses it. A name is edited in place by F2 or the pop-up's
// "Rename", never by a click, which renames the file or folder on disk; typing searches by
// name. The tree follows changes on disk by itself while it is active.
class TExplorerTree final : public QTreeView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TExplorerTree)

public:
    static constexpr int RowHeight = 17;

    explicit TExplorerTree(QWidget* parent = nullptr);
    ~TExplorerTree() override;

    // Lists the file system and goes to the path the tree was on when it was deactivated, or
    // the first time to the home folder, expanded. Does nothing while active.
    void Activate();
    // Drops the listing, so that nothing on disk is read or watched while the tree is not in
    // use (a followed file's folder may change all the time); keeps the current path, or the
    // one browsed to, for Activate. The tree is empty until then.
    void Deactivate();
    bool Active() const { return FModel != nullptr; }

    // True when the selection is exactly one existing item that is not a folder on disk.
    bool CanOpenSelection() const;
    // The full path of the single selected item in native form; empty unless exactly one
    // item is selected.
    QString SelectedPath() const;

    // Expands the folders down to `path`, makes it the selected and current item and scrolls
    // it into view; rows that arrive above it later do not push it out of sight until the
    // user takes over (clicks, keys, wheel, scroll bar). The keyboard focus stays where it is.
    // A path that does not exist leaves the tree unchanged (returns false). While inactive, the
    // path is where Activate goes.
    bool BrowseTo(const QString& path);
    // True while the folders down to a path browsed to are still being listed.
    bool Revealing() const { return !FAwaitedFolders.isEmpty(); }

    // The one-line hint above the rows (also the tree's tool tip).
    void SetHintVisible(bool visible);
    QLabel* Hint() const { return FHint; }

    // Null while inactive.
    QFileSystemModel* FileModel() const;

    QMenu* ExplorerTreePopup = nullptr;
    QAction* OpenItem = nullptr;   // "Open", Ctrl+Enter: enabled exactly when CanOpenSelection()
    QAction* RenameItem = nullptr; // "Rename", F2: edits the current item's name in place

    // Paths that a folder rename asks about first when the folder holds one of them (the
    // followed file, the settings file); the user's home folder always counts.
    std::function<QStringList()> GuardedPaths;

Q_SIGNALS:
    // The user asked to open the selection; whether it can be opened is for the receiver to check.
    void OpenRequested();

protected:
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateModel();
    bool GoTo(const QString& path, bool expandTarget);
    void DirectoryLoaded(const QString& path);
    void Reveal();
    void KeepRevealedInView();
    void StopRevealing();
    void UpdateOpenItem();
    // Asked before `folder` is renamed: true when it holds no guarded path or the user agrees.
    bool ConfirmFolderRename(const QString& folder);
    void ShowRenameRefusal(const QString& oldName, const QString& newName, const QString& reason);

    // The icon provider outlives the model, whose background thread asks it for icons.
    std::unique_ptr<QFileIconProvider> FIconProvider;
    std::unique_ptr<TExplorerModel> FModel;
    QLabel* FHint = nullptr;
    bool FHintShown = false;

    // The path browsed to last, kept in sight until the user takes over; the folders down to
    // it that are still being listed, and all folders listed so far.
    QString FRevealPath;
    bool FRevealExpands = false;
    bool FScrollQueued = false;
    QSet<QString> FAwaitedFolders;
    QSet<QString> FLoadedFolders;
    // Where Activate goes, and whether expanded; empty: the home folder.
    QString FResumePath;
    bool FResumeExpanded = false;
};
