#pragma once

#include "config/ListFont.h"
#include "support/Colors.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

// What the record needs to know of the screen and the desktop, filled in by the caller where
// screens and fonts are known. The defaults stand for "no screen".
struct TScreenFacts
{
    int PixelsPerInch = 96;
    // The desktop's general user-interface font; empty when unknown.
    QString SystemFontName;
};

// The user's preferences for one run. A plain property bag: every setter only stores its
// value, except MaxBuffer (a changed value trims the buffer at once) and
// TimestampColumnFormat (the log view repaints on every call). Those two side effects
// run through the callbacks below, after the value is stored.
class TOrvelleSettings final
{
public:
    // The list font is measured at the screen's resolution and starts in the system font.
    explicit TOrvelleSettings(const TScreenFacts& screen);
    ~TOrvelleSettings();
    TOrvelleSettings(const TOrvelleSettings&) = delete;
    TOrvelleSettings& operator=(const TOrvelleSettings&) = delete;

    // The owner's reactions; either may be left empty.
    std::function<void()> OnMaxBufferChanged;
    std::function<void()> OnTimestampFormatChanged;

    bool TopToolbarLargeIcons() const { return FTopToolbarLargeIcons; }
    void SetTopToolbarLargeIcons(bool value) { FTopToolbarLargeIcons = value; }
    bool LeftToolbarLargeIcons() const { return FLeftToolbarLargeIcons; }
    void SetLeftToolbarLargeIcons(bool value) { FLeftToolbarLargeIcons = value; }
    bool AutoScroll() const { return FAutoScroll; }
    void SetAutoScroll(bool value) { FAutoScroll = value; }
    std::uint32_t MaxBuffer() const { return FMaxBuffer; }
    void SetMaxBuffer(std::uint32_t value);
    bool AutoTrimBuffer() const { return FAutoTrimBuffer; }
    void SetAutoTrimBuffer(bool value) { FAutoTrimBuffer = value; }
    TColor DefaultHighlightColor() const { return FDefaultHighlightColor; }
    void SetDefaultHighlightColor(TColor value) { FDefaultHighlightColor = value; }
    // Owned by the record and never replaced; callers change it in place.
    TListFont& ListFont() { return *FListFont; }
    const TListFont& ListFont() const { return *FListFont; }
    bool ShowTimestamp() const { return FShowTimestamp; }
    void SetShowTimestamp(bool value) { FShowTimestamp = value; }
    const QString& TimestampColumnFormat() const { return FTimestampColumnFormat; }
    void SetTimestampColumnFormat(const QString& value);
    bool FlashTrayIconOnChange() const { return FFlashTrayIconOnChange; }
    void SetFlashTrayIconOnChange(bool value) { FFlashTrayIconOnChange = value; }
    std::int32_t NumberOfLinesPreloaded() const { return FNumberOfLinesPreloaded; }
    void SetNumberOfLinesPreloaded(std::int32_t value) { FNumberOfLinesPreloaded = value; }
    std::int32_t ThreadSleepTime() const { return FThreadSleepTime; }
    void SetThreadSleepTime(std::int32_t value) { FThreadSleepTime = value; }
    // The executable's folder with a trailing separator; assigning it changes nothing.
    QString ApplicationExePath() const;
    void SetApplicationExePath(const QString&) {}

    // The property table, in declaration order, for the settings store.
    enum class TKind
    {
        Boolean,
        UnsignedInteger,
        SignedInteger,
        Color,
        Font,
        WideString
    };
    struct TColorValue
    {
        TColor Value;
        bool operator==(const TColorValue&) const = default;
    };
    using TValue = std::variant<bool, std::uint32_t, std::int32_t, TColorValue, QString>;
    struct TProperty
    {
        const char* Name;
        TKind Kind;
        // Font properties have no value accessors: the store reaches the font through ListFont().
        std::function<TValue(const TOrvelleSettings&)> Get;
        std::function<void(TOrvelleSettings&, const TValue&)> Set;
    };
    static const std::vector<TProperty>& Properties();

    static constexpr const char* DefaultTimestampFormat = "dd.mm. hh:nn:ss:zzz";

private:
    bool FTopToolbarLargeIcons = false;
    bool FLeftToolbarLargeIcons = false;
    bool FAutoScroll = true;
    std::uint32_t FMaxBuffer = 1000;
    bool FAutoTrimBuffer = true;
    TColor FDefaultHighlightColor = Colors::clRed;
    std::unique_ptr<TListFont> FListFont;
    bool FShowTimestamp = true;
    QString FTimestampColumnFormat = QString::fromLatin1(DefaultTimestampFormat);
    bool FFlashTrayIconOnChange = true;
    std::int32_t FNumberOfLinesPreloaded = 15;
    std::int32_t FThreadSleepTime = 10;
};
