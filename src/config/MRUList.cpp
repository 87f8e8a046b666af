/*
 * Keeps two short lists of byte strings, one mixing file paths and commands, the other holding
 * command lines alone. An added entry first loses its older duplicate and then goes to the front,
 * so the cut at the end drops the oldest one. Files are made absolute before the search: log.txt
 * added from /tmp meets an existing /tmp/log.txt.
 */
#include "config/MRUList.h"

#include "support/CodePage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

void TMRUList::SetItems(QList<QByteArray> items)
{
    if (items.size() > Capacity) items.resize(Capacity);
    FItems = std::move(items);
}

bool TMRUList::IsBlankCommand(const QByteArray& entry)
{
    // Trimming reduces a dollar sign followed by blanks to the sign alone, while "$ ls" keeps its
    // text and is not blank.
    return entry.startsWith('$') && CodePage::FromAnsi(entry).trimmed() == QLatin1String("$");
}

QList<QByteArray> TMRUList::Commands() const
{
    QList<QByteArray> commands;
    for (const QByteArray& entry : FItems)
        if (IsCommand(entry)) commands.append(entry.mid(qsizetype(sizeof CommandPrefix) - 1));
    return commands;
}

QByteArray TMRUList::Add(const QByteArray& path)
{
    QByteArray absolute = IsCommand(path) ? path : AbsolutePath(path);
    const qsizetype existing = IndexOf(absolute);
    if (existing >= 0) FItems.removeAt(existing);
    FItems.prepend(absolute);
    if (FItems.size() > Capacity) FItems.resize(Capacity);
    return absolute;
}

void TMRUList::Remove(const QByteArray& path)
{
    const qsizetype index = IndexOf(path);
    if (index >= 0) FItems.removeAt(index);
}

QByteArray TMRUList::Choose(qsizetype index)
{
    if (index < 0 || index >= FItems.size()) return {};
    FItems.move(index, 0);
    return FItems.front();
}

bool TMRUList::SamePath(const QByteArray& a, const QByteArray& b)
{
#ifdef _WIN32
    // A command line's letter case may matter to the command.
    if (IsCommand(a) || IsCommand(b)) return a == b;
    return CodePage::FromAnsi(a).toLower() == CodePage::FromAnsi(b).toLower();
#else
    return a == b;
#endif
}

QByteArray TMRUList::AbsolutePath(const QByteArray& path)
{
    // An empty path stays empty; joined like the others it would name the current directory.
    if (path.isEmpty()) return path;
#ifdef _WIN32
    const QString wide = CodePage::FromAnsi(path);
    if (QFileInfo(wide).isAbsolute()) return path;
    return CodePage::ToAnsi(QDir::toNativeSeparators(QDir::current().absoluteFilePath(wide)));
#else
    // Paths are bytes here: joining them as bytes keeps a name that is not valid UTF-8.
    if (path.startsWith('/')) return path;
    const QByteArray current = QFile::encodeName(QDir::currentPath());
    // In the root directory the current path is already "/", and a second slash would give
    // "//name".
    return current.endsWith('/') ? current + path : current + '/' + path;
#endif
}

QString TMRUList::Caption(qsizetype index, const QByteArray& path)
{
    QString shown = CodePage::FromAnsi(path);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Both values go in with one arg call, so a "%1" or "%2" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("&%1 %2").arg(QString::number(index + 1), shown);
}

qsizetype TMRUList::IndexOf(const QByteArray& path) const
{
    for (qsizetype i = 0; i < FItems.size(); ++i)
        if (SamePath(FItems[i], path)) return i;
    return -1;
}

void TCommandHistory::SetItems(const QList<QByteArray>& items)
{
    FItems.clear();
    // Of repeated lines the first, newest one stays. Capacity is compared with the lines kept so
    // far, so skipped ones use up no place.
    for (const QByteArray& command : items)
        if (!command.isEmpty() && !FItems.contains(command) && FItems.size() < Capacity)
            FItems.append(command);
}

void TCommandHistory::Add(const QByteArray& command)
{
    if (command.isEmpty()) return;
    FItems.removeAll(command);
    FItems.prepend(command);
    if (FItems.size() > Capacity) FItems.resize(Capacity);
}
