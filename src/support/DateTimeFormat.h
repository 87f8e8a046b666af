#pragma once

#include "support/DateTime.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringView>
#include <array>

class QLocale;

// One era of a calendar that counts years in eras (Japanese imperial eras, for example).
struct TEraInfo
{
    QString Name;      // "gg" and longer
    QString ShortName; // "g"; Name when empty
    QDate Start;       // first day of the era; its year is year 1 of the era
};

// Everything FormatDateTime takes from the system. The formats are written in the
// formatter's own token language (d, m, y, h, n, s, z, t, c, AMPM ...), not in Qt's.
struct TFormatSettings
{
    std::array<QString, 7> ShortDayNames; // [0] is Sunday
    std::array<QString, 7> LongDayNames;
    std::array<QString, 12> ShortMonthNames; // [0] is January
    std::array<QString, 12> LongMonthNames;
    QString DateSeparator; // what "/" produces
    QString TimeSeparator; // what ":" produces
    QString ShortDateFormat;
    QString LongDateFormat;
    QString ShortTimeFormat;
    QString LongTimeFormat;
    QString TimeAMString;
    QString TimePMString;
    QList<TEraInfo> Eras; // ascending by Start; empty when the locale has no eras
};

// The settings of a locale. Qt knows no eras, so Eras stays empty.
TFormatSettings LocaleFormatSettings(const QLocale& locale);

// The settings of QLocale::system(), read on the first call and kept for the whole run.
const TFormatSettings& SystemFormatSettings();

// Fixed US English settings, independent of the machine.
TFormatSettings EnglishFormatSettings();

// Translates a Qt date-time format ("dd.MM.yyyy", "h:mm AP") into the token language.
// The time zone (t) is dropped together with its brackets and the blank before it.
// A literal "/" or ":" becomes the separator token when it equals the given separator.
QString ConvertQtDateTimeFormat(QStringView qtFormat, QStringView dateSeparator, QStringView timeSeparator);

// Formats `value` (rounded to the millisecond; clamped to the years 1 to 9999).
// The format and the result pass through the system 8-bit code page, and the result is
// cut after 256 bytes of it. An empty format means "c". Cheap enough to call for every
// painted row: no locale queries, and a single allocation for plain ASCII results.
QString FormatDateTime(QStringView format, TDateTime value, const TFormatSettings& settings);
QString FormatDateTime(QStringView format, TDateTime value);
