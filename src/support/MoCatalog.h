#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

// A GNU gettext message catalogue (.mo file) held in memory. The file comes from outside,
// so it is checked as a whole when it is read: any offset or length that points outside
// the file, a string without its terminating NUL, a header that does not declare UTF-8, or a
// translation that is not valid UTF-8 rejects the whole catalogue. Immutable once built, so lookups may run
// on any thread.
class TMoCatalog final
{
public:
    // Larger files are refused without being read.
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

    // The catalogue in `data` (either byte order), or nothing when it is malformed.
    static std::optional<TMoCatalog> FromBytes(QByteArray data);
    // The same for a file; nothing when it cannot be read or is too large.
    static std::optional<TMoCatalog> FromFile(const QString& path);

    // The translation of `text`; a plural entry answers to its singular text with its
    // first form. Nothing when the catalogue has no (non-empty) translation.
    std::optional<QString> Find(QStringView text) const;

    // Number of usable entries (the header and empty translations are not counted).
    qsizetype Count() const { return qsizetype(FEntries.size()); }

private:
    // Positions inside FData; keys and values exclude their terminating NUL.
    struct TEntry
    {
        std::uint32_t KeyOffset;
        std::uint32_t KeyLength;
        std::uint32_t ValueOffset;
        std::uint32_t ValueLength;
    };

    TMoCatalog() = default;

    QByteArray FData;
    std::vector<TEntry> FEntries; // sorted by key
};
