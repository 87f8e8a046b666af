/*
 * Holds the preferences and publishes them as a table of named getters and setters, so that the
 * settings code can load and save them in one loop. Values cross that table as a variant, and the
 * type an entry's getter puts in must match its Kind, by which the caller picks the type to take
 * out. The font is created once with the record and bypasses the table's accessors.
 */
#include "config/OrvelleSettings.h"

#include "support/ExternalNames.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// A value of another type than T yields T's zero value (false, 0 or an empty text) instead of
// throwing, so a setter given the wrong type would store that.
template <typename T> T As(const TOrvelleSettings::TValue& value)
{
    if (const T* v = std::get_if<T>(&value)) return *v;
    return T{};
}

} // namespace

TOrvelleSettings::TOrvelleSettings(const TScreenFacts& screen)
    : FListFont(std::make_unique<TListFont>(screen.PixelsPerInch))
{
    FListFont->Name =
        screen.SystemFontName.isEmpty() ? ExternalNames::FallbackListFontName : screen.SystemFontName;
}

TOrvelleSettings::~TOrvelleSettings() = default;

void TOrvelleSettings::SetMaxBuffer(std::uint32_t value)
{
    // Storing the same number again, such as the initial 1000, does not run the callback.
    if (value == FMaxBuffer) return;
    FMaxBuffer = value;
    if (OnMaxBufferChanged) OnMaxBufferChanged();
}

void TOrvelleSettings::SetTimestampColumnFormat(const QString& value)
{
    FTimestampColumnFormat = value;
    if (OnTimestampFormatChanged) OnTimestampFormatChanged();
}

QString TOrvelleSettings::ApplicationExePath() const
{
    // applicationDirPath() needs an application object; while there is none, the current directory
    // stands in.
    QString dir = QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath()
                                                          : QDir::currentPath();
    dir = QDir::toNativeSeparators(dir);
    // A root folder already ends with the separator and must not get a second one.
    if (!dir.endsWith(QDir::separator())) dir += QDir::separator();
    return dir;
}

const std::vector<TOrvelleSettings::TProperty>& TOrvelleSettings::Properties()
{
    using S = TOrvelleSettings;
    using V = TValue;
    // Built on the first call and shared by every record, since the functions take the record as a
    // parameter. The names are also the keys in the store, so renaming one loses the value saved
    // under it.
    static const std::vector<TProperty> table = {
        {"TopToolbarLargeIcons", TKind::Boolean, [](const S& s) { return V(s.TopToolbarLargeIcons()); },
         [](S& s, const V& v) { s.SetTopToolbarLargeIcons(As<bool>(v)); }},
        {"LeftToolbarLargeIcons", TKind::Boolean, [](const S& s) { return V(s.LeftToolbarLargeIcons()); },
         [](S& s, const V& v) { s.SetLeftToolbarLargeIcons(As<bool>(v)); }},
        {"AutoScroll", TKind::Boolean, [](const S& s) { return V(s.AutoScroll()); },
         [](S& s, const V& v) { s.SetAutoScroll(As<bool>(v)); }},
        {"MaxBuffer", TKind::UnsignedInteger, [](const S& s) { return V(s.MaxBuffer()); },
         [](S& s, const V& v) { s.SetMaxBuffer(As<std::uint32_t>(v)); }},
        {"AutoTrimBuffer", TKind::Boolean, [](const S& s) { return V(s.AutoTrimBuffer()); },
         [](S& s, const V& v) { s.SetAutoTrimBuffer(As<bool>(v)); }},
        {"DefaultHighlightColor", TKind::Color,
         [](const S& s) { return V(TColorValue{s.DefaultHighlightColor()}); },
         [](S& s, const V& v) { s.SetDefaultHighlightColor(As<TColorValue>(v).Value); }},
        {"ListFont", TKind::Font, nullptr, nullptr},
        {"ShowTimestamp", TKind::Boolean, [](const S& s) { return V(s.ShowTimestamp()); },
         [](S& s, const V& v) { s.SetShowTimestamp(As<bool>(v)); }},
        {"TimestampColumnFormat", TKind::WideString, [](const S& s) { return V(s.TimestampColumnFormat()); },
         [](S& s, const V& v) { s.SetTimestampColumnFormat(As<QString>(v)); }},
        {"FlashTrayIconOnChange", TKind::Boolean, [](const S& s) { return V(s.FlashTrayIconOnChange()); },
         [](S& s, const V& v) { s.SetFlashTrayIconOnChange(As<bool>(v)); }},
        {"NumberOfLinesPreloaded", TKind::SignedInteger,
         [](const S& s) { return V(s.NumberOfLinesPreloaded()); },
         [](S& s, const V& v) { s.SetNumberOfLinesPreloaded(As<std::int32_t>(v)); }},
        {"ThreadSleepTime", TKind::SignedInteger, [](const S& s) { return V(s.ThreadSleepTime()); },
         [](S& s, const V& v) { s.SetThreadSleepTime(As<std::int32_t>(v)); }},
        {"ApplicationExePath", TKind::WideString, [](const S& s) { return V(s.ApplicationExePath()); },
         [](S& s, const V& v) { s.SetApplicationExePath(As<QString>(v)); }},
    };
    return table;
}
