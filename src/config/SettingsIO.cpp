/*
 * Moves the preferences, the previous files and the command history between their objects and a
 * key-value store. Preferences are walked through the table of TOrvelleSettings::Properties(),
 * whose names serve as store paths, while the list font and the two histories get groups of their
 * own. Reading is tolerant: a missing or unusable preference leaves what the record already held,
 * so defaults must be in place before a read. Previous files have to be read before the command
 * history, which can be filled from them.
 */
#include "config/SettingsIO.h"

#include "config/ListFont.h"
#include "config/MRUList.h"
#include "config/OrvelleSettings.h"
#include "config/SettingsStore.h"
#include "config/StoreNames.h"
#include "support/CodePage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace {

using TKind = TOrvelleSettings::TKind;

// The backslash separates levels, so nested calls give paths such as ListFont\Style\fsBold; an
// empty group puts the name at the top level.
QString Path(const QString& group, const QString& name)
{
    return group.isEmpty() ? name : group + u'\\' + name;
}

// Indexed by TPitch when writing, and the index found when reading is cast back to it, so the
// names must stay in the order of the enumerators.
constexpr std::array PitchNames = {"fpDefault", "fpVariable", "fpFixed"};
constexpr std::array<std::pair<const char*, unsigned>, 4> StyleNames = {{
    {"fsBold", TListFont::fsBold},
    {"fsItalic", TListFont::fsItalic},
    {"fsUnderline", TListFont::fsUnderline},
    {"fsStrikeOut", TListFont::fsStrikeOut},
}};

bool IsUsableFontSize(qint64 points)
{
    return points >= SettingsIO::MinFontSize && points <= SettingsIO::MaxFontSize;
}

bool IsUsableFaceName(const QString& name)
{
    if (name.trimmed().isEmpty() || name.size() > 255) return false;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

// A list of 8-bit entries as a group: Count, then Item0 (newest) upwards.
void WriteItems(TSettingsStore& store, const QString& group, const QList<QByteArray>& items)
{
    // Taken before Count is overwritten, because the clean-up below needs the old length to tell
    // which items are left over from a longer list.
    const std::int32_t oldCount = store.ReadInteger(Path(group, QStringLiteral("Count"))).value_or(0);
    const std::int32_t count = std::int32_t(items.size());
    store.WriteInteger(Path(group, QStringLiteral("Count")), count);
    for (std::int32_t i = 0; i < count; ++i)
        store.WriteString(Path(group, QStringLiteral("Item%1").arg(i)), SettingsIO::EncodePath(items[i]));
    // Only items that exist are looked at, so a damaged old Count of two billion costs nothing.
    for (const QString& name : store.ChildValues(group)) {
        if (!name.startsWith(QLatin1String("Item"))) continue;
        bool ok = false;
        const int index = QStringView(name).mid(4).toInt(&ok);
        // With an old Count of 4 and a new one of 2, Item2 and Item3 go, while Item9 stays because
        // it lay outside the old list. Rebuilding the name from the number spares look-alikes such
        // as Item03, which toInt also reads as 3.
        if (ok && index >= count && index < oldCount && name == QStringLiteral("Item%1").arg(index))
            store.DeleteValue(Path(group, name));
    }
}

// Nothing without a Count.
std::optional<QList<QByteArray>> ReadItems(const TSettingsStore& store, const QString& group,
                                           qsizetype capacity)
{
    const std::optional<std::int32_t> count = store.ReadInteger(Path(group, QStringLiteral("Count")));
    // No Count and a Count of 0 are different answers: the first lets the caller keep or choose
    // another list, the second yields an empty list that replaces the old one.
    if (!count) return std::nullopt;
    // Only the first entries can survive the list's own limit; a huge Count reads no more.
    const std::int32_t wanted = std::clamp<std::int32_t>(*count, 0, std::int32_t(capacity));
    QList<QByteArray> items;
    for (std::int32_t i = 0; i < wanted; ++i) {
        QByteArray item = SettingsIO::DecodePath(
            store.ReadString(Path(group, QStringLiteral("Item%1").arg(i))).value_or(QString()));
        if (!TMRUList::IsBlankCommand(item)) items.append(std::move(item));
    }
    return items;
}

} // namespace

namespace SettingsIO {

// The registry is written through the 8-bit code page, so there the UTF-8 bytes travel as a
// code-page string; an INI file is UTF-8 already.
QString EncodeWide(const QString& text)
{
#ifdef _WIN32
    return CodePage::FromAnsi(text.toUtf8());
#else
    return text;
#endif
}

QString DecodeWide(const QString& stored)
{
#ifdef _WIN32
    return QString::fromUtf8(CodePage::ToAnsi(stored));
#else
    return stored;
#endif
}

QString EncodePath(const QByteArray& ansi)
{
    QString text = CodePage::FromAnsi(ansi);
    // The text form is used only if it converts back to the very same bytes. Otherwise the bytes
    // are percent-encoded behind BytesMark: a byte FF becomes %FF and a percent sign %25, while
    // slashes, backslashes, colons, dollar signs and spaces stay readable.
    if (CodePage::ToAnsi(text) == ansi) return text;
    return QLatin1String(BytesMark) + QString::fromLatin1(ansi.toPercentEncoding("/\\:$ "));
}

QByteArray DecodePath(const QString& stored)
{
    if (!stored.startsWith(QLatin1String(BytesMark))) return CodePage::ToAnsi(stored);
    // Characters a hand edit left unencoded count as themselves.
    return QByteArray::fromPercentEncoding(stored.mid(qsizetype(sizeof BytesMark) - 1).toUtf8());
}

QByteArray EchoLine(QByteArrayView ansi)
{
    const qsizetype cut = ansi.size() > MaxEchoBytes ? CodePage::SafeCut(ansi, MaxEchoBytes) : ansi.size();
    QByteArray line = ansi.first(cut).toByteArray();
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative, count
    // as less than 0x20 and turn into question marks.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // The dots are added after the cut, so MaxEchoBytes does not count them.
    if (cut < ansi.size()) line += "...";
    return line;
}

void WriteColor(TSettingsStore& store, const QString& path, TColor color)
{
    const QString name = StoreNames::ColorName(color);
    if (!name.isEmpty())
        store.WriteString(path, name);
    else
        store.WriteInteger(path, std::int32_t(color));
}

std::optional<TColor> ReadColor(const TSettingsStore& store, const QString& path)
{
    // A text that names no color is no failure yet: the value is then tried as a number, the form
    // WriteColor uses for a color without a name.
    if (const std::optional<QString> text = store.ReadString(path))
        if (const std::optional<TColor> named = StoreNames::ColorFromName(*text)) return named;
    if (const std::optional<std::int32_t> number = store.ReadInteger(path)) return TColor(*number);
    return std::nullopt;
}

bool IsUsableTimestampFormat(const QString& format)
{
    if (format.size() > MaxTimestampFormatLength) return false;
    for (const QChar c : format)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

void WriteListFont(TSettingsStore& store, const QString& group, const TListFont& font)
{
    const QString charsetName = StoreNames::CharsetName(font.Charset);
    if (!charsetName.isEmpty())
        store.WriteString(Path(group, QStringLiteral("Charset")), charsetName);
    else
        store.WriteInteger(Path(group, QStringLiteral("Charset")), font.Charset);
    WriteColor(store, Path(group, QStringLiteral("Color")), font.Color);
    store.WriteInteger(Path(group, QStringLiteral("Height")), font.Height());
    store.WriteString(Path(group, QStringLiteral("Name")), font.Name);
    store.WriteInteger(Path(group, QStringLiteral("Orientation")), font.Orientation);
    store.WriteString(Path(group, QStringLiteral("Pitch")),
                      QString::fromLatin1(PitchNames[std::size_t(font.Pitch)]));
    store.WriteInteger(Path(group, QStringLiteral("Size")), font.Size());
    const QString style = Path(group, QStringLiteral("Style"));
    for (const auto& [name, bit] : StyleNames)
        store.WriteBoolean(Path(style, QString::fromLatin1(name)), (font.Style & bit) != 0);
}

void ReadListFont(const TSettingsStore& store, const QString& group, TListFont& font)
{
    const QString charsetPath = Path(group, QStringLiteral("Charset"));
    std::optional<int> charset;
    if (const std::optional<QString> text = store.ReadString(charsetPath))
        charset = StoreNames::CharsetFromName(*text);
    // Reached both for a missing text and for one that is no known charset name, so a number
    // stored by WriteListFont is still found.
    if (!charset)
        if (const std::optional<std::int32_t> number = store.ReadInteger(charsetPath)) charset = *number;
    if (charset && *charset >= 0 && *charset <= 255) font.Charset = *charset;

    if (const std::optional<TColor> color = ReadColor(store, Path(group, QStringLiteral("Color"))))
        font.Color = *color;

    // Widening to 64 bits before qAbs keeps the lowest 32-bit value from overflowing. Adding half
    // the resolution rounds the division: at 96 pixels per inch a height of -11 gives (792 + 48) /
    // 96, which is 8 points, and -100000 gives 75000.
    if (const std::optional<std::int32_t> height = store.ReadInteger(Path(group, QStringLiteral("Height")))) {
        // The height in points must make sense too: a height of -100000 pixels is no font.
        const qint64 points = (qAbs(qint64(*height)) * 72 + font.PixelsPerInch() / 2) / font.PixelsPerInch();
        if (*height != 0 && IsUsableFontSize(points)) font.SetHeight(*height);
    }
    if (const std::optional<QString> name = store.ReadString(Path(group, QStringLiteral("Name"))))
        if (IsUsableFaceName(*name)) font.Name = *name;
    if (const std::optional<std::int32_t> angle =
            store.ReadInteger(Path(group, QStringLiteral("Orientation"))))
        font.Orientation = *angle;

    const QString pitchPath = Path(group, QStringLiteral("Pitch"));
    std::optional<int> pitch;
    if (const std::optional<QString> text = store.ReadString(pitchPath))
        for (std::size_t i = 0; i < PitchNames.size(); ++i)
            if (text->trimmed().compare(QLatin1String(PitchNames[i]), Qt::CaseInsensitive) == 0)
                pitch = int(i);
    if (!pitch)
        if (const std::optional<std::int32_t> number = store.ReadInteger(pitchPath)) pitch = *number;
    if (pitch && *pitch >= 0 && *pitch < int(PitchNames.size())) font.Pitch = TListFont::TPitch(*pitch);

    // Comes after Height, so when both are stored and usable, the height computed from the points
    // is the one that stays: 8 points at 96 pixels per inch set it to -11.
    if (const std::optional<std::int32_t> size = store.ReadInteger(Path(group, QStringLiteral("Size"))))
        if (IsUsableFontSize(*size)) font.SetSize(*size);

    const QString style = Path(group, QStringLiteral("Style"));
    // An existing group replaces the whole style, with a missing flag counting as off; without the
    // group the font keeps the style it had.
    if (store.GroupExists(style)) {
        unsigned set = 0;
        for (const auto& [name, bit] : StyleNames)
            if (store.ReadBoolean(Path(style, QString::fromLatin1(name))).value_or(false)) set |= bit;
        font.Style = set;
    }
}

void WriteSettings(TSettingsStore& store, const TOrvelleSettings& settings)
{
    for (const TOrvelleSettings::TProperty& property : TOrvelleSettings::Properties()) {
        const QString name = QString::fromLatin1(property.Name);
        // Must be handled before Get is called below: the font's table entry has an empty Get, and
        // calling an empty std::function throws.
        if (property.Kind == TKind::Font) {
            WriteListFont(store, name, settings.ListFont());
            continue;
        }
        const TOrvelleSettings::TValue value = property.Get(settings);
        switch (property.Kind) {
        case TKind::Boolean:
            store.WriteBoolean(name, std::get<bool>(value));
            break;
        case TKind::UnsignedInteger:
            store.WriteInteger(name, std::int32_t(std::get<std::uint32_t>(value)));
            break;
        case TKind::SignedInteger:
            store.WriteInteger(name, std::get<std::int32_t>(value));
            break;
        case TKind::Color:
            WriteColor(store, name, std::get<TOrvelleSettings::TColorValue>(value).Value);
            break;
        case TKind::WideString:
            store.WriteString(name, EncodeWide(std::get<QString>(value)));
            break;
        case TKind::Font:
            break;
        }
    }
}

void ReadSettings(const TSettingsStore& store, TOrvelleSettings& settings)
{
    for (const TOrvelleSettings::TProperty& property : TOrvelleSettings::Properties()) {
        const QString name = QString::fromLatin1(property.Name);
        // Goes through the setters, so a loaded MaxBuffer that differs and any accepted timestamp
        // format run the callbacks if they are already attached. The font case must not use it, as
        // its Set is empty.
        const auto set = [&](const TOrvelleSettings::TValue& value) { property.Set(settings, value); };
        switch (property.Kind) {
        case TKind::Boolean:
            if (const std::optional<bool> value = store.ReadBoolean(name)) set(*value);
            break;
        case TKind::UnsignedInteger:
            // The only one is MaxBuffer, which the user interface takes only above 0.
            if (const std::optional<std::int32_t> value = store.ReadInteger(name))
                if (*value > 0) set(std::uint32_t(*value));
            break;
        case TKind::SignedInteger:
            // Line counts and pauses: a negative one means nothing, and a pause past a
            // minute would leave the reader asleep.
            if (const std::optional<std::int32_t> value = store.ReadInteger(name)) {
                // These breaks leave the switch, not the loop, so the setting keeps its present
                // value and the next property is read.
                if (*value < 0) break;
                if (name == QLatin1String("ThreadSleepTime") && *value > MaxThreadSleepTime) break;
                set(*value);
            }
            break;
        case TKind::Color:
            if (const std::optional<TColor> value = ReadColor(store, name))
                set(TOrvelleSettings::TColorValue{*value});
            break;
        case TKind::Font:
            ReadListFont(store, name, settings.ListFont());
            break;
        case TKind::WideString:
            if (const std::optional<QString> value = store.ReadString(name)) {
                const QString text = DecodeWide(*value);
                if (name == QLatin1String("TimestampColumnFormat") && !IsUsableTimestampFormat(text)) break;
                set(text);
            }
            break;
        }
    }
}

void WriteMRU(TSettingsStore& store, const TMRUList& list)
{
    WriteItems(store, QStringLiteral("MRU"), list.Items());
}

void ReadMRU(const TSettingsStore& store, TMRUList& list)
{
    if (std::optional<QList<QByteArray>> items = ReadItems(store, QStringLiteral("MRU"), TMRUList::Capacity))
        list.SetItems(std::move(*items));
}

void WriteCommandHistory(TSettingsStore& store, const TCommandHistory& history)
{
    WriteItems(store, QStringLiteral("CommandHistory"), history.Items());
}

void ReadCommandHistory(const TSettingsStore& store, TCommandHistory& history, const TMRUList& previousFiles)
{
    // A stored Count of 0 means a history that is really empty and keeps it so. Only a store
    // without that Count falls back to the commands among the previous files, which ReadMRU must
    // have loaded by then.
    if (std::optional<QList<QByteArray>> items =
            ReadItems(store, QStringLiteral("CommandHistory"), TCommandHistory::Capacity))
        history.SetItems(*items);
    else
        history.SetItems(previousFiles.Commands()); // nothing the drop-down offered is lost
}

} // namespace SettingsIO
