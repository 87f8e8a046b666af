/*
 * Checks the settings record, its property table, the list font's size arithmetic and the text
 * echoed for stored values. Qt Test calls the private slots one by one; a slot with a matching
 * _data function runs once per row of that table. Tests that need a settings object or a font
 * build their own, so no state passes from one test to the next and their order does not matter.
 */
#include "config/OrvelleSettings.h"
#include "config/SettingsIO.h"
#include "support/ExternalNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTest>

class TSettingsTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults()
    {
        // Empty screen facts keep these expectations independent of the machine's display.
        const TOrvelleSettings settings{TScreenFacts{}};
        QCOMPARE(settings.TopToolbarLargeIcons(), false);
        QCOMPARE(settings.LeftToolbarLargeIcons(), false);
        QCOMPARE(settings.AutoScroll(), true);
        QCOMPARE(settings.MaxBuffer(), 1000u);
        QCOMPARE(settings.AutoTrimBuffer(), true);
        QCOMPARE(settings.DefaultHighlightColor(), Colors::clRed);
        QCOMPARE(settings.ListFont().Size(), 8);
        QCOMPARE(settings.ListFont().Style, 0u);
        QCOMPARE(settings.ListFont().Charset, 1);
        QVERIFY(!settings.ListFont().Name.isEmpty());
        QCOMPARE(settings.ShowTimestamp(), true);
        QCOMPARE(settings.TimestampColumnFormat(), QStringLiteral("dd.mm. hh:nn:ss:zzz"));
        QCOMPARE(settings.FlashTrayIconOnChange(), true);
        QCOMPARE(settings.NumberOfLinesPreloaded(), 15);
        QCOMPARE(settings.ThreadSleepTime(), 10);
        // The trailing separator is checked apart from the folder itself, because canonicalPath
        // drops it and also resolves symbolic links, so two spellings of one folder compare equal.
        const QString exePath = settings.ApplicationExePath();
        QVERIFY(exePath.endsWith(QDir::separator()));
        QCOMPARE(QDir(exePath).canonicalPath(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    }

    // The record knows no screen: its font starts from what the caller says of the screen.
    void listFontStartsFromTheCallersScreenFacts_data()
    {
        // Column names and types must match the QFETCH calls in the test below; a mismatch shows
        // up only at run time.
        QTest::addColumn<int>("pixelsPerInch");
        QTest::addColumn<QString>("systemFont");
        QTest::addColumn<int>("usedPixelsPerInch");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("name");

        const QString fallback = ExternalNames::FallbackListFontName;
        // The expected height is the negated size in pixels, size * ppi / 72 rounded: 8 * 96 / 72
        // = 10.67 gives -11, 120 ppi gives 13.33 and so -13, and 144 ppi gives exactly -16.
        QTest::newRow("no screen") << 96 << QString() << 96 << -11 << fallback;
        QTest::newRow("120 ppi and a system font")
            << 120 << QStringLiteral("DejaVu Sans") << 120 << -13 << QStringLiteral("DejaVu Sans");
        QTest::newRow("144 ppi without a system font") << 144 << QString() << 144 << -16 << fallback;
        // A resolution of 0 falls back to 96, while the system font name given with it is still
        // used.
        QTest::newRow("resolution unknown")
            << 0 << QStringLiteral("Cantarell") << 96 << -11 << QStringLiteral("Cantarell");
    }
    void listFontStartsFromTheCallersScreenFacts()
    {
        QFETCH(int, pixelsPerInch);
        QFETCH(QString, systemFont);
        QFETCH(int, usedPixelsPerInch);
        QFETCH(int, height);
        QFETCH(QString, name);
        const TOrvelleSettings settings{TScreenFacts{pixelsPerInch, systemFont}};
        QCOMPARE(settings.ListFont().PixelsPerInch(), usedPixelsPerInch);
        QCOMPARE(settings.ListFont().Height(), height);
        QCOMPARE(settings.ListFont().Size(), 8);
        QCOMPARE(settings.ListFont().Name, name);
    }

    void propertyTableInDeclarationOrder()
    {
        QStringList names;
        for (const auto& property : TOrvelleSettings::Properties())
            names.append(QString::fromLatin1(property.Name));
        // The lists are compared element by element, so adding, renaming or moving a property
        // means changing this list too.
        QCOMPARE(names, (QStringList{"TopToolbarLargeIcons", "LeftToolbarLargeIcons", "AutoScroll",
                                     "MaxBuffer", "AutoTrimBuffer", "DefaultHighlightColor", "ListFont",
                                     "ShowTimestamp", "TimestampColumnFormat", "FlashTrayIconOnChange",
                                     "NumberOfLinesPreloaded", "ThreadSleepTime", "ApplicationExePath"}));
    }

    void propertyTableReadsAndWrites()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        for (const auto& property : TOrvelleSettings::Properties()) {
            // The visitor below can alter only flags, strings, colours and numbers, so the font
            // entry is passed over.
            if (property.Kind == TOrvelleSettings::TKind::Font) continue;
            // Every value written through the table reads back, except the executable's folder.
            const TOrvelleSettings::TValue before = property.Get(settings);
            TOrvelleSettings::TValue changed = before;
            std::visit(
                [](auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    // Each type needs a change that surely yields a different value. The bool
                    // branch must come before the arithmetic one: adding 3 to true leaves it true,
                    // and the comparison would then prove nothing. Flipping one bit always alters
                    // a colour.
                    if constexpr (std::is_same_v<T, bool>)
                        value = !value;
                    else if constexpr (std::is_same_v<T, QString>)
                        value += QStringLiteral("x");
                    else if constexpr (std::is_same_v<T, TOrvelleSettings::TColorValue>)
                        value.Value ^= 0x10;
                    else
                        value += 3;
                },
                changed);
            property.Set(settings, changed);
            const bool readOnly = QByteArray(property.Name) == "ApplicationExePath";
            // The two conditions must differ: a writable property has to return the changed value,
            // whereas ApplicationExePath has to return something else after Set, which shows that
            // the write did not take hold.
            QVERIFY2((property.Get(settings) == changed) != readOnly, property.Name);
        }
    }

    void sideEffectsRunAfterTheValueIsStored()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        int trims = 0;
        int repaints = 0;
        std::uint32_t seenLimit = 0;
        // The callback reads the limit back through the settings object, so seenLimit is 10 after
        // SetMaxBuffer(10) only if the new value was stored before the call.
        settings.OnMaxBufferChanged = [&] {
            ++trims;
            seenLimit = settings.MaxBuffer();
        };
        settings.OnTimestampFormatChanged = [&] { ++repaints; };
        settings.SetMaxBuffer(1000); // unchanged: no trim
        QCOMPARE(trims, 0);
        settings.SetMaxBuffer(10);
        QCOMPARE(trims, 1);
        QCOMPARE(seenLimit, 10u);
        // Zero counts as a change like any other number and triggers the callback again.
        settings.SetMaxBuffer(0);
        QCOMPARE(trims, 2);
        settings.SetTimestampColumnFormat(settings.TimestampColumnFormat()); // same value: still repaints
        settings.SetTimestampColumnFormat(QStringLiteral("hh:nn"));
        QCOMPARE(repaints, 2);
        settings.SetShowTimestamp(false); // no effect beyond the value
        // Two trims and two repaints were counted before SetShowTimestamp, so a sum of 4 shows it
        // called neither callback.
        QCOMPARE(trims + repaints, 4);
    }

    void fontHeightAndSizeFollowEachOther()
    {
        TListFont font(96);
        QCOMPARE(font.Height(), -11);
        // At 96 ppi a height of -16 means 16 * 72 / 96 = 12 points; in the other direction 10
        // points give 13.33 pixels, rounded to -13.
        font.SetHeight(-16);
        QCOMPARE(font.Size(), 12);
        font.SetSize(10);
        QCOMPARE(font.Height(), -13);
    }

    // What the program echoes of a stored value on standard error fits on a line.
    void echoesFitOnALine_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("echoed");
        QTest::newRow("short") << QByteArray("/var/log/syslog") << QByteArray("/var/log/syslog");
        // Each control character becomes one question mark, so the carriage return and tab side by
        // side give two.
        QTest::newRow("line breaks") << QByteArray("/a\nb\r\tc") << QByteArray("/a?b??c");
        // The dots come on top of MaxEchoBytes, so a shortened echo can be three bytes longer than
        // that limit.
        QTest::newRow("1 MiB") << QByteArray(1 << 20, 'x')
                               << QByteArray(SettingsIO::MaxEchoBytes, 'x') + "...";
        // "é" across the cut: left out whole.
        QTest::newRow("cut in a character")
            << QByteArray(SettingsIO::MaxEchoBytes - 1, 'x') + "\xC3\xA9" + QByteArray(10, 'y')
            << QByteArray(SettingsIO::MaxEchoBytes - 1, 'x') + "...";
    }
    void echoesFitOnALine()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, echoed);
        QCOMPARE(SettingsIO::EchoLine(stored), echoed);
    }
};

// The macro supplies main and creates the application object, which applicationDirPath needs. The
// moc output is included afterwards because the Q_OBJECT class is defined in this source file and
// must already be visible.
QTEST_MAIN(TSettingsTest)
#include "tst_settings.moc"
