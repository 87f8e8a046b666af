#include "support/MoCatalog.h"

#include <QByteArrayView>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t MoMagic = 0x950412de;
constexpr qsizetype MoHeaderSize = 28; // magic, revision, count, two table offsets, hash size and offset
constexpr char ContextSeparator = '\x04';

struct TSpan
{
    std::uint32_t Offset;
    std::uint32_t Length;
};

class TMoReader final
{
public:
    // A file written in the other byte order shows the magic swapped.
    explicit TMoReader(QByteArrayView data) : FData(data)
    {
        FBigEndian = data.size() >= 4 && Word(0) != MoMagic;
    }

    // The caller has checked that pos + 4 lies within the data.
    std::uint32_t Word(quint64 pos) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, FData.data() + pos, sizeof value);
        return FBigEndian ? qFromBigEndian(value) : qFromLittleEndian(value);
    }

    // True when `count` records of `recordSize` bytes starting at `offset` lie within the data.
    bool Fits(quint64 offset, quint64 count, quint64 recordSize) const
    {
        return offset <= quint64(FData.size()) && count * recordSize <= quint64(FData.size()) - offset;
    }

    // String `index` of the table at `table` (whose records were checked by Fits):
    // it must lie within the data and be followed by its NUL.
    std::optional<TSpan> String(quint64 table, std::uint32_t index) const
    {
        const quint64 record = table + quint64(index) * 8;
        const quint64 length = Word(record);
        const quint64 offset = Word(record + 4);
        if (offset + length >= quint64(FData.size()) || FData[qsizetype(offset + length)] != '\0')
            return std::nullopt;
        return TSpan{std::uint32_t(offset), std::uint32_t(length)};
    }

    QByteArrayView View(TSpan span) const { return FData.sliced(span.Offset, span.Length); }

private:
    QByteArrayView FData;
    bool FBigEndian = false;
};

// The part before the first NUL: the singular text of a plural key, the first form of its translation.
TSpan FirstPart(QByteArrayView data, TSpan span)
{
    const auto* begin = data.data() + span.Offset;
    const auto* nul = static_cast<const char*>(std::memchr(begin, '\0', span.Length));
    return nul ? TSpan{span.Offset, std::uint32_t(nul - begin)} : span;
}

// True when the header's Content-Type line names UTF-8 as the character set.
bool DeclaresUtf8(QByteArrayView header)
{
    const QByteArray lower = header.toByteArray().toLower();
    for (const QByteArray& line : lower.split('\n')) {
        const QByteArray field = line.trimmed();
        if (!field.startsWith("content-type:")) continue;
        const qsizetype at = field.indexOf("charset=");
        if (at < 0) return false;
        QByteArray value = field.sliced(at + 8);
        if (const qsizetype stop = value.indexOf(';'); stop >= 0) value.truncate(stop);
        value = value.trimmed();
        return value == "utf-8" || value == "utf8";
    }
    return false;
}

} // namespace

std::optional<TMoCatalog> TMoCatalog::FromBytes(QByteArray data)
{
    const TMoReader reader(data);
    if (data.size() < MoHeaderSize || reader.Word(0) != MoMagic) return std::nullopt;
    // Major revisions 0 and 1 share the layout read here.
    if (reader.Word(4) >> 16 > 1) return std::nullopt;

    const std::uint32_t count = reader.Word(8);
    const std::uint32_t originals = reader.Word(12);
    const std::uint32_t translations = reader.Word(16);
    const std::uint32_t hashSize = reader.Word(20);
    const std::uint32_t hashOffset = reader.Word(24);
    if (!reader.Fits(originals, count, 8) || !reader.Fits(translations, count, 8) ||
        (hashSize != 0 && !reader.Fits(hashOffset, hashSize, 4)))
        return std::nullopt;

    TMoCatalog catalog;
    catalog.FEntries.reserve(count);
    bool utf8 = false;
    quint64 total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::optional<TSpan> key = reader.String(originals, i);
        const std::optional<TSpan> value = reader.String(translations, i);
        if (!key || !value) return std::nullopt;
        // Strings of a real catalogue do not overlap. Bounding their sum by the file size also
        // bounds the cost of sorting a crafted file whose entries all share one long string.
        total += quint64(key->Length) + value->Length + 2;
        if (total > quint64(data.size())) return std::nullopt;
        // The catalogue promises UTF-8; a translation that breaks the promise is damage.
        if (!reader.View(*value).isValidUtf8()) return std::nullopt;
        if (key->Length == 0) {
            utf8 = DeclaresUtf8(reader.View(*value));
            continue;
        }
        const TSpan singular = FirstPart(data, *key);
        const TSpan first = FirstPart(data, *value);
        // Entries with a context can never match a plain text, and an empty translation means none.
        if (first.Length == 0 || reader.View(singular).contains(ContextSeparator)) continue;
        catalog.FEntries.push_back({singular.Offset, singular.Length, first.Offset, first.Length});
    }
    if (!utf8) return std::nullopt;

    const auto keyOf = [&data](const TEntry& e) {
        return QByteArrayView(data).sliced(e.KeyOffset, e.KeyLength);
    };
    std::stable_sort(catalog.FEntries.begin(), catalog.FEntries.end(),
                     [&](const TEntry& a, const TEntry& b) { return keyOf(a) < keyOf(b); });
    catalog.FEntries.shrink_to_fit();
    catalog.FData = std::move(data);
    return catalog;
}

std::optional<TMoCatalog> TMoCatalog::FromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileSize) return std::nullopt;
    QByteArray data = file.read(MaxFileSize + 1);
    if (data.size() > MaxFileSize) return std::nullopt;
    return FromBytes(std::move(data));
}

std::optional<QString> TMoCatalog::Find(QStringView text) const
{
    if (text.isEmpty()) return std::nullopt;
    const QByteArray key = text.toUtf8();
    const QByteArrayView data(FData);
    const auto it = std::lower_bound(FEntries.begin(), FEntries.end(), QByteArrayView(key),
                                     [&data](const TEntry& e, QByteArrayView wanted) {
                                         return data.sliced(e.KeyOffset, e.KeyLength) < wanted;
                                     });
    if (it == FEntries.end() || data.sliced(it->KeyOffset, it->KeyLength) != QByteArrayView(key))
        return std::nullopt;
    return QString::fromUtf8(data.sliced(it->ValueOffset, it->ValueLength));
}
