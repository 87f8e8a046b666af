#pragma once

#include <QByteArray>
#include <QList>

// The list of previously followed files: at most Capacity paths in the ANSI code page,
// newest first. A followed command is an entry too: CommandPrefix ("$ ") and the command
// line exactly; a file entry is always an absolute path, so the two never mix. Two paths name the same entry
// when they are equal ignoring letter case on Windows, and when they are equal byte for byte elsewhere, where
// file names that differ only in case are different files. The list holds no widgets: the main window shows
// it, and the settings store loads and saves it.
class TMRUList
{
public:
    static constexpr qsizetype Capacity = 4;
    static constexpr char CommandPrefix[] = "$ ";

    // Whether an entry is a command; its command line follows the prefix.
    static bool IsCommand(const QByteArray& entry) { return entry.startsWith(CommandPrefix); }
    // "$ " with no command line after it (a hand-edited or damaged store): no entry, as the
    // command line refuses an empty command. A file entry is absolute, so never "$".
    static bool IsBlankCommand(const QByteArray& entry);
    static QByteArray CommandEntry(const QByteArray& ansiCommand) { return CommandPrefix + ansiCommand; }
    // The command lines of the command entries, newest first.
    QList<QByteArray> Commands() const;

    const QList<QByteArray>& Items() const { return FItems; }
    qsizetype Count() const { return FItems.size(); }
    bool IsEmpty() const { return FItems.isEmpty(); }

    // Replaces the whole list, as the store does on loading; entries beyond Capacity are
    // dropped from the end.
    void SetItems(QList<QByteArray> items);

    // A closed file: made absolute (a command entry is kept as it is), then moved to (or inserted at) the top
    // with the letter case of `path`. Returns the absolute path that was added.
    QByteArray Add(const QByteArray& path);
    // A failed open: the entry equal to `path`, unchanged and not made absolute, goes.
    void Remove(const QByteArray& path);
    // A chosen entry moves to the top; returns its path, or an empty array for an index
    // outside the list.
    QByteArray Choose(qsizetype index);

    // Whether two paths name the same entry under this platform's rule.
    static bool SamePath(const QByteArray& a, const QByteArray& b);
    // The path made absolute against the current directory, in the ANSI code page.
    static QByteArray AbsolutePath(const QByteArray& path);
    // The drop-down caption of entry `index` (0-based): "&1 path", every "&" of the path
    // doubled so that it shows as itself.
    static QString Caption(qsizetype index, const QByteArray& path);

private:
    qsizetype IndexOf(const QByteArray& path) const;

    QList<QByteArray> FItems;
};

// The command lines of "Follow Command...", newest first, at most Capacity: a history of its
// own beside the previous files, which hold commands too but only a few entries of any kind.
// Command lines are compared byte for byte on every platform.
class TCommandHistory
{
public:
    static constexpr qsizetype Capacity = 10;

    const QList<QByteArray>& Items() const { return FItems; }
    // Replaces the whole list, as the store does on loading: empty lines and repeats go,
    // entries beyond Capacity are dropped from the end.
    void SetItems(const QList<QByteArray>& items);
    // A followed command moves to (or is inserted at) the top.
    void Add(const QByteArray& command);

private:
    QList<QByteArray> FItems;
};
