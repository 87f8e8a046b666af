#pragma once

#include "support/Colors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

class TCommandHistory;
class TListFont;
class TMRUList;
class TOrvelleSettings;
class TSettingsStore;

// Writes and reads the settings record, its font and the list of previous files in the
// store's layout. Every property is written, in the record's declaration order; reading
// goes through the record's setters, so a stored MaxBuffer trims and a stored format
// repaints. A value that is missing, of the wrong kind, or one the user interface would
// refuse leaves the property as it was: a hand-edited or damaged store starts the program
// with what it can use and the defaults for the rest.
namespace SettingsIO {

// A wide string is kept as its UTF-8 bytes.
QString EncodeWide(const QString& text);
QString DecodeWide(const QString& stored);
// A path (or "Previous Files" entry) in the ANSI code page as text: as itself when its bytes
// survive the trip through text, else as BytesMark and its bytes percent-encoded, so that a
// file name that is not valid in the code page is still found again. No path or command
// entry starts with the mark.
inline constexpr char BytesMark[] = "?bytes:";
QString EncodePath(const QByteArray& ansi);
QByteArray DecodePath(const QString& stored);
// A stored text as it may be echoed on standard error: one line of at most MaxEchoBytes
// bytes, control characters shown as "?", cut at a character with "..." after it.
inline constexpr qsizetype MaxEchoBytes = 200;
QByteArray EchoLine(QByteArrayView ansi);
// A colour by its name when it has one ("clRed"), else as an integer; read back from either.
void WriteColor(TSettingsStore& store, const QString& path, TColor color);
std::optional<TColor> ReadColor(const TSettingsStore& store, const QString& path);

void WriteSettings(TSettingsStore& store, const TOrvelleSettings& settings);
void ReadSettings(const TSettingsStore& store, TOrvelleSettings& settings);

// The font as a group: Charset, Color, Height, Name, Orientation, Pitch, Size, and the
// group Style. Read into the existing font, Height first, so Size decides.
void WriteListFont(TSettingsStore& store, const QString& group, const TListFont& font);
void ReadListFont(const TSettingsStore& store, const QString& group, TListFont& font);

// Group "MRU": Count, then Item0 (newest) upwards; items beyond a shorter list are deleted.
// Without a Count the list stays as it is.
void WriteMRU(TSettingsStore& store, const TMRUList& list);
void ReadMRU(const TSettingsStore& store, TMRUList& list);
// Group "CommandHistory", laid out as "MRU". Without one, the history starts from the
// commands among `previousFiles`, where they were kept before it had a group.
void WriteCommandHistory(TSettingsStore& store, const TCommandHistory& history);
void ReadCommandHistory(const TSettingsStore& store, TCommandHistory& history, const TMRUList& previousFiles);

// Font sizes outside this range, in points, are ignored when read.
inline constexpr int MinFontSize = 1;
inline constexpr int MaxFontSize = 500;
// A stored timestamp format longer than this, or one holding control characters, is
// refused: no one types it, and painting every row with it would stall the view.
inline constexpr qsizetype MaxTimestampFormatLength = 256;
bool IsUsableTimestampFormat(const QString& format);
// The reader's pause between polls, in milliseconds: beyond a minute a followed file
// looks dead, and a huge pause would never wake at all.
inline constexpr std::int32_t MaxThreadSleepTime = 60000;

} // namespace SettingsIO
