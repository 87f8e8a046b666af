#include "config/SettingsStore.h"

#include "support/CodePage.h"
#include "support/ParseInteger.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdio>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

QStringList Segments(const QString& path)
{
    return QString(path).replace(u'/', u'\\').split(u'\\', Qt::SkipEmptyParts);
}

#ifndef _WIN32
// Why the file at `path` must not be read, or nothing when it is a regular file or missing.
// Opening a named pipe for reading waits for a writer, and a device may never end.
const char* WhyNotReadable(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
    if (S_ISFIFO(info.st_mode)) return "it is a named pipe";
    if (S_ISDIR(info.st_mode)) return "it is a folder";
    return "it is not a regular file";
}
#endif

} // namespace

TSettingsStore::TSettingsStore() = default;

TSettingsStore::~TSettingsStore()
{
    if (FSettings != nullptr) Flush();
}

QString TSettingsStore::IniFileFor(const QString& root)
{
    const QStringList segments = Segments(root);
    const QString name = segments.isEmpty() ? QStringLiteral("Orvelle") : segments.last();
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(folder + u'/' + name + u'/' + name + QStringLiteral(".conf"));
}

void TSettingsStore::SetRoot(const QString& root)
{
    if (FSettings != nullptr) Flush();
    FSettings.reset();
    FRoot = Segments(root).join(u'\\');
    FWriteFailed = false;
    if (FRoot.isEmpty()) return;
#ifdef _WIN32
    FSettings =
        std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\") + FRoot, QSettings::NativeFormat);
#else
    const QString file = IniFileFor(FRoot);
    // QSettings reads the file as it is made, so the check comes first; the store stays closed.
    if (const char* why = WhyNotReadable(file)) {
        std::fprintf(stderr, "Orvelle: ignoring the settings file \"%s\": %s\n",
                     qPrintable(QDir::toNativeSeparators(file)), why);
        return;
    }
    FSettings = std::make_unique<QSettings>(file, QSettings::IniFormat);
#endif
    // Never a partly written file: if the temporary file cannot be made, nothing is written.
    FSettings->setAtomicSyncRequired(true);
}

QString TSettingsStore::Location() const
{
    return FSettings != nullptr ? FSettings->fileName() : QString();
}

QString TSettingsStore::Key(const QString& path)
{
    return Segments(path).join(u'/');
}

std::optional<QVariant> TSettingsStore::Raw(const QString& path) const
{
    const QString key = Key(path);
    if (FSettings == nullptr || key.isEmpty()) return std::nullopt;
    QVariant value = FSettings->value(key);
    if (!value.isValid()) return std::nullopt;
    return value;
}

std::optional<QString> TSettingsStore::ReadString(const QString& path) const
{
    const std::optional<QVariant> value = Raw(path);
    if (!value) return std::nullopt;
    switch (value->typeId()) {
    case QMetaType::QString:
    // An INI file has no kinds: a number written in this run reads back as text later.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value->toString();
    case QMetaType::QStringList:
        // An INI value written by hand without quotes, such as 1,2,3,4, reads as a list.
        return value->toStringList().join(u',');
    default:
        return std::nullopt;
    }
}

std::optional<std::int32_t> TSettingsStore::ReadInteger(const QString& path) const
{
    const std::optional<QVariant> value = Raw(path);
    if (!value) return std::nullopt;
    switch (value->typeId()) {
    case QMetaType::Int:
        return std::int32_t(value->toInt());
    case QMetaType::UInt:
        return std::int32_t(value->toUInt());
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong number = value->toLongLong(&ok);
        if (!ok || number < INT32_MIN || number > UINT32_MAX) return std::nullopt;
        return std::int32_t(std::uint32_t(number));
    }
    case QMetaType::QString:
        return ParseInteger(CodePage::ToAnsi(value->toString()));
    default:
        return std::nullopt;
    }
}

std::optional<bool> TSettingsStore::ReadBoolean(const QString& path) const
{
    if (const std::optional<QString> text = ReadString(path)) {
        const QString word = text->trimmed();
        for (const char* name : {"TRUE", "YES", "Y"})
            if (word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
        for (const char* name : {"FALSE", "NO", "N"})
            if (word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return false;
    }
    if (const std::optional<std::int32_t> number = ReadInteger(path)) return *number != 0;
    return std::nullopt;
}

bool TSettingsStore::ValueExists(const QString& path) const
{
    const QString key = Key(path);
    return FSettings != nullptr && !key.isEmpty() && FSettings->contains(key);
}

bool TSettingsStore::GroupExists(const QString& path) const
{
    if (FSettings == nullptr) return false;
    const QStringList segments = Segments(path);
    if (segments.isEmpty()) return true;
    FSettings->beginGroup(segments.mid(0, segments.size() - 1).join(u'/'));
    const bool found = FSettings->childGroups().contains(segments.last());
    FSettings->endGroup();
    return found;
}

QStringList TSettingsStore::ChildValues(const QString& group) const
{
    if (FSettings == nullptr) return {};
    FSettings->beginGroup(Key(group));
    QStringList keys = FSettings->childKeys();
    FSettings->endGroup();
    return keys;
}

QStringList TSettingsStore::ChildGroups(const QString& group) const
{
    if (FSettings == nullptr) return {};
    FSettings->beginGroup(Key(group));
    QStringList groups = FSettings->childGroups();
    FSettings->endGroup();
    return groups;
}

void TSettingsStore::WriteString(const QString& path, const QString& value)
{
    const QString key = Key(path);
    if (FSettings != nullptr && !key.isEmpty()) FSettings->setValue(key, value);
}

void TSettingsStore::WriteInteger(const QString& path, std::int32_t value)
{
    const QString key = Key(path);
    if (FSettings != nullptr && !key.isEmpty()) FSettings->setValue(key, int(value));
}

void TSettingsStore::WriteBoolean(const QString& path, bool value)
{
    WriteString(path, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void TSettingsStore::DeleteValue(const QString& path)
{
    const QString key = Key(path);
    // remove() on a key that names a group would take the whole group with it.
    if (FSettings != nullptr && !key.isEmpty() && FSettings->contains(key)) FSettings->remove(key);
}

void TSettingsStore::DeleteGroup(const QString& group)
{
    const QString key = Key(group);
    if (FSettings != nullptr && !key.isEmpty()) FSettings->remove(key);
}

bool TSettingsStore::Flush()
{
    if (FSettings == nullptr) return true;
    FSettings->sync();
    // A FormatError only says that the file read was damaged; what could be read is kept
    // and the file is written anew.
    if (FSettings->status() != QSettings::AccessError) return true;
    if (!FWriteFailed)
        std::fprintf(stderr, "Orvelle: could not write the settings file \"%s\"\n",
                     qPrintable(QDir::toNativeSeparators(Location())));
    FWriteFailed = true;
    return false;
}
