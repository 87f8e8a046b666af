#pragma once

#include <QTabBar>

class TWorkspace;

// The tab bar over the log view, one tab per followed source: its short name, its full
// title as the tool tip, a close button, and how many rows arrived since it was last shown
// (bold when any did; blank on the current tab). It holds no sources; the main window keeps
// the tabs in step with its own list and listens to currentChanged and tabCloseRequested.
class TSourceTabs final : public QTabBar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSourceTabs)

public:
    explicit TSourceTabs(QWidget* parent = nullptr);

    // Appends a tab; returns its index.
    int AddSource(const QString& shortName, const QString& title);
    // Inserts a tab at `index`, without a close button unless `closable`.
    void InsertSource(int index, const QString& shortName, const QString& title, bool closable);
    void SetSource(int index, const QString& shortName, const QString& title);
    void SetUnseen(int index, qsizetype rows);
    qsizetype Unseen(int index) const;
    // Brings every tab in step with `workspace`'s sources; shown while two or more are open.
    // A title is `programTitle` and the source's name.
    void ShowSources(const TWorkspace& workspace, const QString& programTitle);

private:
    // The side opposite the close button, where the style puts it.
    ButtonPosition CountSide() const;
};
