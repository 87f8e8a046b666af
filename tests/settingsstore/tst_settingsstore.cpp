/*
 * Exercises the settings store from the bottom up: raw keys first, then the settings record, font,
 * previous files list and window placement, and last the whole main window. A test sets up its own
 * configuration file, seeds it as raw INI text or through a store, runs the code under test, and
 * checks either the loaded objects or the file itself. Closing a store is what brings written
 * values to disk, so stores and forms sit in inner blocks or in temporaries that end before the
 * file is inspected. Much of the work is on bad input: refused or damaged values must leave the
 * defaults, or the list already held, as they were. The closing tests put a named pipe, a plain
 * file or a read-only folder in the way of the settings file.
 */
#include "app/MainForm.h"
#include "common/Fixtures.h"
#include "common/MainFormUi.h"
#include "common/TestSupport.h"
#include "config/MRUList.h"
#include "config/OrvelleSettings.h"
#include "config/SettingsIO.h"
#include "config/SettingsStore.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "ui/FormPlacement.h"
#include "ui/ListFontConvert.h"
#include "ui/LogView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QToolBar>

#include <atomic>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using TestSupport::SettingsRoot;
using TestSupport::TConfigFile;

namespace {

// A literal with the zero bytes inside it.
template <std::size_t N> QByteArray Bytes(const char (&text)[N])
{
    // N counts the literal's terminating zero, hence N - 1. Passing the length keeps embedded
    // zeros: a plain QByteArray(text) would stop at the first one, so a literal that begins with
    // \x00 would come out empty.
    return QByteArray(text, qsizetype(N - 1));
}

// Setting the root opens the store; without it the store stays closed, as
// closedStoreReadsAndWritesNothing shows. The caller owns the result. In a call such as
// ReadSettings(*OpenStore(), settings) the temporary store is destroyed at the end of that
// statement, so the next line already sees what it wrote.
std::unique_ptr<TSettingsStore> OpenStore()
{
    auto store = std::make_unique<TSettingsStore>();
    store->SetRoot(SettingsRoot);
    return store;
}

// The record's stored values, for comparing two records.
QStringList Values(const TOrvelleSettings& settings)
{
    // The list follows the order of Properties(), so two lists compare position by position and a
    // mismatch reported by QCOMPARE points at one property.
    QStringList values;
    for (const TOrvelleSettings::TProperty& property : TOrvelleSettings::Properties()) {
        // The font is one property but holds several values, so it is spread into separate entries
        // here and skips the general path below.
        if (property.Kind == TOrvelleSettings::TKind::Font) {
            const TListFont& font = settings.ListFont();
            values << font.Name << QString::number(font.Size()) << QString::number(font.Height())
                   << QString::number(font.Style) << QString::number(font.Charset)
                   << QString::number(font.Color);
            continue;
        }
        const TOrvelleSettings::TValue value = property.Get(settings);
        // Strings go in as they are, colours by their numeric value, and everything else as a
        // number. A new kind in the variant that QString::number does not accept stops the build
        // here.
        values << std::visit(
            [](const auto& v) -> QString {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>)
                    return v;
                else if constexpr (std::is_same_v<T, TOrvelleSettings::TColorValue>)
                    return QString::number(v.Value);
                else
                    return QString::number(v);
            },
            value);
    }
    return values;
}

// The defaults depend on the screen, so they are computed from the same screen facts the tests use
// instead of being written down as literals.
QStringList Defaults()
{
    return Values(TOrvelleSettings(CurrentScreenFacts()));
}

#ifndef _WIN32
// This process's standard error, caught in a file for as long as it lives.
class TStderrCapture final
{
public:
    TStderrCapture()
    {
        // A failed assertion macro cannot leave a test from inside a constructor, so a missing
        // temporary file ends the whole run.
        if (!FFile.open()) qFatal("no temporary file for standard error");
        // Text still buffered from before belongs to the old target. It has to be flushed before
        // the descriptor is switched, or it would turn up in the captured text.
        std::fflush(stderr);
        // A duplicate of the original descriptor is kept, because dup2 on the next line closes the
        // one at STDERR_FILENO.
        FSaved = ::dup(STDERR_FILENO);
        ::dup2(FFile.handle(), STDERR_FILENO);
    }
    ~TStderrCapture()
    {
        // The reverse of the constructor: captured text still in the buffer goes to the file
        // first, then the old target returns. FFile is destroyed after this body, so its
        // descriptor is valid until standard error no longer depends on it.
        std::fflush(stderr);
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    TStderrCapture(const TStderrCapture&) = delete;
    TStderrCapture& operator=(const TStderrCapture&) = delete;

    QByteArray Text()
    {
        // The file is opened a second time by name, so reading starts at the beginning and does
        // not move the offset at which standard error goes on writing. A file that cannot be
        // opened reads as empty text.
        std::fflush(stderr);
        QFile file(FFile.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryFile FFile;
    // The duplicate of the original standard error, owned by this object and closed in the
    // destructor.
    int FSaved = -1;
};

// Whoever waits opening the named pipe is let go by a partner that comes and goes: a
// reader by a writer, a writer by a reader.
void ReleasePipe(const QByteArray& pipe)
{
    // O_NONBLOCK keeps this function from waiting itself. Opening for writing fails at once when
    // nobody has the pipe open for reading, which gives a negative descriptor and nothing to
    // close; opening for reading succeeds at once either way.
    for (const int mode : {O_WRONLY, O_RDONLY}) {
        const int fd = ::open(pipe.constData(), mode | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
}
#endif

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the slot of the
// same name. The tests declare their TConfigFile ahead of stores and forms, so it is destroyed
// last and the saving done by their destructors still goes to the test's own file.
class TSettingsStoreTest final : public QObject
{
    Q_OBJECT

private:
    TDeliveryLock FLock;
    TestSupport::TFiles FFiles;

private Q_SLOTS:
    void closedStoreReadsAndWritesNothing()
    {
        TConfigFile config;
        // No SetRoot call, so the store stays closed. A write is dropped, a read gives no value,
        // and Flush reports success because nothing is waiting to be written.
        TSettingsStore store;
        QVERIFY(!store.IsOpen());
        store.WriteInteger(QStringLiteral("MaxBuffer"), 5);
        QVERIFY(!store.ReadInteger(QStringLiteral("MaxBuffer")));
        QVERIFY(store.Flush());
        QVERIFY(!QFileInfo::exists(config.File()));
        QVERIFY(config.File().startsWith(config.Home.Path() + QStringLiteral("/Orvelle/")));
        QVERIFY(config.File().endsWith(QStringLiteral("/Orvelle.conf")));
    }

    void emptyStoreLeavesDefaults()
    {
        TConfigFile config;
        TOrvelleSettings settings(CurrentScreenFacts());
        TMRUList list;
        // The list starts with an entry so that a list left alone can be told from one that was
        // cleared.
        list.SetItems({"/kept"});
        const auto store = OpenStore();
        SettingsIO::ReadSettings(*store, settings);
        SettingsIO::ReadMRU(*store, list);
        QCOMPARE(Values(settings), Defaults());
        QCOMPARE(list.Items(), QList<QByteArray>{"/kept"});
    }

    void pathsIgnoreDoubledSeparators()
    {
        TConfigFile config;
        auto store = OpenStore();
        // Unescaped, the key is \MRU\\Item0: one leading separator and one doubled. It must name
        // the same value as MRU\Item0.
        store->WriteString(QStringLiteral("\\MRU\\\\Item0"), QStringLiteral("x"));
        QCOMPARE(store->ReadString(QStringLiteral("MRU\\Item0")), QStringLiteral("x"));
        QVERIFY(store->GroupExists(QStringLiteral("MRU")));
        store->DeleteValue(QStringLiteral("MRU\\Item0"));
        QVERIFY(!store->ValueExists(QStringLiteral("MRU\\Item0")));
    }

    void saveWritesEveryPropertyByItsEncoding()
    {
        TConfigFile config;
        TOrvelleSettings settings(CurrentScreenFacts());
        // One style flag differs from the default, so the text below must show one FALSE and one
        // TRUE, which proves the flags are stored separately.
        settings.ListFont().Style = TListFont::fsItalic;
        {
            auto store = OpenStore();
            SettingsIO::WriteSettings(*store, settings);
            QVERIFY(store->Flush());
        }
        const QByteArray ini = config.Ini();
        // Entries with line breaks also pin which keys are neighbours and in what order: Charset
        // directly before Color under the section heading, and Pitch, Size and the Style keys in a
        // row.
        for (const char* line :
             {"TopToolbarLargeIcons=FALSE", "AutoScroll=TRUE", "MaxBuffer=1000",
              "DefaultHighlightColor=clRed", "ShowTimestamp=TRUE", "NumberOfLinesPreloaded=15",
              "ThreadSleepTime=10", "[ListFont]\nCharset=DEFAULT_CHARSET\nColor=clWindowText\n",
              "Pitch=fpDefault\nSize=8\nStyle\\fsBold=FALSE\nStyle\\fsItalic=TRUE\n"})
            QVERIFY2(ini.contains(line), line);
        QCOMPARE(config.Stored(QStringLiteral("ApplicationExePath")).toString(),
                 settings.ApplicationExePath());
        QCOMPARE(config.Stored(QStringLiteral("TimestampColumnFormat")).toString(),
                 QStringLiteral("dd.mm. hh:nn:ss:zzz"));
    }

    void roundTripKeepsEveryValue()
    {
        TConfigFile config;
        TOrvelleSettings written(CurrentScreenFacts());
        written.SetTopToolbarLargeIcons(true);
        written.SetAutoScroll(false);
        written.SetMaxBuffer(123456);
        // 0x123456 is 1193046 in decimal, the text expected in the file below.
        written.SetDefaultHighlightColor(0x123456); // no name: stored as a number
        written.ListFont().Name = QStringLiteral("DejaVu Sans Mono");
        written.ListFont().SetSize(13);
        written.ListFont().Style = TListFont::fsBold | TListFont::fsStrikeOut;
        written.ListFont().Charset = 77;
        written.ListFont().Pitch = TListFont::TPitch::fpFixed;
        written.SetTimestampColumnFormat(QStringLiteral("yyyy年 dd.mm – hh:nn ü"));
        written.SetThreadSleepTime(250);
        {
            // There is no Flush here, unlike in the test above, so this also proves that
            // destroying the store saves.
            auto store = OpenStore();
            SettingsIO::WriteSettings(*store, written);
        }
        QCOMPARE(config.Stored(QStringLiteral("DefaultHighlightColor")).toString(),
                 QStringLiteral("1193046"));
        TOrvelleSettings read(CurrentScreenFacts());
        // The second record starts from defaults and a fresh store, so the values can only have
        // come from the file.
        SettingsIO::ReadSettings(*OpenStore(), read);
        QCOMPARE(Values(read), Values(written));
        QCOMPARE(read.TimestampColumnFormat(), QStringLiteral("yyyy年 dd.mm – hh:nn ü"));
    }

    void handWrittenValues_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("topLargeIcons"); // default false
        QTest::addColumn<bool>("autoScroll");    // default true
        QTest::addColumn<TColor>("highlight");   // default clRed
        QTest::addColumn<int>("pollMs");         // default 10
        QTest::newRow("yes and N") << QByteArray("TopToolbarLargeIcons=yes\nAutoScroll=N\n") << true << false
                                   << Colors::clRed << 10;
        QTest::newRow("1 and 0") << QByteArray("TopToolbarLargeIcons=1\nAutoScroll=0\n") << true << false
                                 << Colors::clRed << 10;
        QTest::newRow("Y and no") << QByteArray("TopToolbarLargeIcons=Y\nAutoScroll=no\n") << true << false
                                  << Colors::clRed << 10;
        // The two switches have opposite defaults, so reading an unknown word as either true or
        // false would change one of them.
        QTest::newRow("maybe leaves both") << QByteArray("TopToolbarLargeIcons=maybe\nAutoScroll=maybe\n")
                                           << false << true << Colors::clRed << 10;
        QTest::newRow("colour name in any case")
            << QByteArray("DefaultHighlightColor=CLNAVY\n") << false << true << Colors::clNavy << 10;
        QTest::newRow("system colour name")
            << QByteArray("DefaultHighlightColor=clBtnFace\n") << false << true << Colors::clBtnFace << 10;
        QTest::newRow("colour as hex")
            << QByteArray("DefaultHighlightColor=$00FF00\n") << false << true << Colors::clLime << 10;
        QTest::newRow("unknown colour name")
            << QByteArray("DefaultHighlightColor=clPink\n") << false << true << Colors::clRed << 10;
        // This row and the next are the two ends of the accepted range, 0 to 60000. The refused
        // rows -1 and 60001 in refusedValues_data lie just outside it.
        QTest::newRow("poll 0") << QByteArray("ThreadSleepTime=0\n") << false << true << Colors::clRed << 0;
        QTest::newRow("poll of a minute")
            << QByteArray("ThreadSleepTime=60000\n") << false << true << Colors::clRed << 60000;
    }
    void handWrittenValues()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, topLargeIcons);
        QFETCH(bool, autoScroll);
        QFETCH(TColor, highlight);
        QFETCH(int, pollMs);
        TConfigFile config;
        // The rows hold only key lines; the section heading they all share is added here.
        config.WriteIni("[General]\n" + ini);
        TOrvelleSettings settings(CurrentScreenFacts());
        SettingsIO::ReadSettings(*OpenStore(), settings);
        QCOMPARE(settings.TopToolbarLargeIcons(), topLargeIcons);
        QCOMPARE(settings.AutoScroll(), autoScroll);
        QCOMPARE(settings.DefaultHighlightColor(), highlight);
        QCOMPARE(settings.ThreadSleepTime(), pollMs);
    }

    // Values the user interface would refuse, and damage, leave the defaults in place.
    void refusedValues_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::newRow("MaxBuffer -5") << QByteArray("[General]\nMaxBuffer=-5\n");
        QTest::newRow("MaxBuffer 0") << QByteArray("[General]\nMaxBuffer=0\n");
        QTest::newRow("MaxBuffer word") << QByteArray("[General]\nMaxBuffer=lots\n");
        // 99999999999 does not fit in 32 bits. It has to be refused, not cut down to some other
        // number that might look valid.
        QTest::newRow("MaxBuffer too big") << QByteArray("[General]\nMaxBuffer=99999999999\n");
        // The @Rect(...) form is how QSettings writes a rectangle, so the value arrives as a type
        // that cannot be turned into a number.
        QTest::newRow("MaxBuffer of another kind") << QByteArray("[General]\nMaxBuffer=@Rect(1 2 3 4)\n");
        QTest::newRow("negative poll")
            << QByteArray("[General]\nThreadSleepTime=-1\nNumberOfLinesPreloaded=-9\n");
        QTest::newRow("poll over a minute") << QByteArray("[General]\nThreadSleepTime=60001\n");
        QTest::newRow("poll of int max") << QByteArray("[General]\nThreadSleepTime=2147483647\n");
        QTest::newRow("format of 10000 characters")
            << "[General]\nTimestampColumnFormat=" + QByteArray(10000, 'h') + "\n";
        // The file holds a backslash and an n, which QSettings decodes to a real line break inside
        // the format.
        QTest::newRow("format with a line break") << QByteArray("[General]\nTimestampColumnFormat=hh\\nnn\n");
        QTest::newRow("font size 0") << QByteArray("[ListFont]\nSize=0\nHeight=0\n");
        QTest::newRow("font size negative") << QByteArray("[ListFont]\nSize=-12\n");
        QTest::newRow("font size huge") << QByteArray("[ListFont]\nSize=100000\nHeight=-2000000000\n");
        // 501 is one above the largest accepted size; fontSizeDecidesOverHeight_data has the
        // accepted ends, 1 and 500.
        QTest::newRow("font size 501") << QByteArray("[ListFont]\nSize=501\n");
        QTest::newRow("empty face, bad charset and pitch")
            << QByteArray("[ListFont]\nName=\nCharset=300\nPitch=fpWobbly\n");
        // The zero byte at the front makes Bytes necessary. The tail is 3000 lead bytes of
        // two-byte UTF-8 sequences with none of their second bytes, so it is not valid text
        // either.
        QTest::newRow("binary garbage")
            << Bytes("\x00\xff[\x01=\xfe\n\x80\x81\x82\n[General\n=\n") + QByteArray(3000, '\xc3');
    }
    void refusedValues()
    {
        QFETCH(QByteArray, ini);
        TConfigFile config;
        config.WriteIni(ini);
        TOrvelleSettings settings(CurrentScreenFacts());
        SettingsIO::ReadSettings(*OpenStore(), settings);
        // The whole record is compared, so a refused value must not disturb other properties on
        // its way out.
        QCOMPARE(Values(settings), Defaults());
    }

    void fontSizeDecidesOverHeight_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("size");
        QTest::newRow("size after height") << QByteArray("[ListFont]\nHeight=-40\nSize=12\n") << 12;
        // A negative height is a character height in pixels. At the 96 pixels per inch given to
        // the font below, 32 pixels are 32 * 72 / 96 = 24 points. In the row above, a height of
        // -40 would give 30, but the stored size of 12 wins.
        QTest::newRow("height alone") << QByteArray("[ListFont]\nHeight=-32\n") << 24;
        QTest::newRow("size 1") << QByteArray("[ListFont]\nSize=1\n") << 1;
        QTest::newRow("size 500") << QByteArray("[ListFont]\nSize=500\n") << 500;
        // A refused size counts as absent, so the height still decides and the result is 24 again.
        QTest::newRow("bad size keeps height") << QByteArray("[ListFont]\nHeight=-32\nSize=9999\n") << 24;
    }
    void fontSizeDecidesOverHeight()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, size);
        TConfigFile config;
        config.WriteIni(ini);
        TListFont font(96);
        SettingsIO::ReadListFont(*OpenStore(), QStringLiteral("ListFont"), font);
        QCOMPARE(font.Size(), size);
    }

    void readingGoesThroughTheSetters()
    {
        TConfigFile config;
        config.WriteIni("[General]\nMaxBuffer=50\nTimestampColumnFormat=hh:nn\n");
        TOrvelleSettings settings(CurrentScreenFacts());
        int trims = 0, repaints = 0;
        // Both stored values differ from the defaults, so each setter has a change to report. A
        // count of 0 would mean the fields were filled behind the setters' backs, and 2 that a
        // value was applied twice.
        settings.OnMaxBufferChanged = [&] { ++trims; };
        settings.OnTimestampFormatChanged = [&] { ++repaints; };
        SettingsIO::ReadSettings(*OpenStore(), settings);
        QCOMPARE(settings.MaxBuffer(), 50u);
        QCOMPARE(trims, 1);
        QCOMPARE(repaints, 1);
    }

    void previousFiles_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QList<QByteArray>>("expected");
        // Count decides whether there is a list at all. Without it the items are ignored and the
        // current list stays, while a Count of zero or less, as in the -3 row, replaces it with an
        // empty one.
        QTest::newRow("no Count keeps the list")
            << QByteArray("[MRU]\nItem0=/a\nItem1=/b\n") << QList<QByteArray>{"/kept"};
        QTest::newRow("Count 6 keeps four")
            << QByteArray("[MRU]\nCount=6\nItem0=/0\nItem1=/1\nItem2=/2\nItem3=/3\nItem4=/4\nItem5=/5\n")
            << QList<QByteArray>{"/0", "/1", "/2", "/3"};
        QTest::newRow("missing item reads empty")
            << QByteArray("[MRU]\nCount=2\nItem1=/1\n") << QList<QByteArray>{"", "/1"};
        // Count is limited to four before the items are read, so a huge number costs neither time
        // nor memory. The three missing items come out as empty entries.
        QTest::newRow("huge Count") << QByteArray("[MRU]\nCount=2000000000\nItem0=/0\n")
                                    << QList<QByteArray>{"/0", "", "", ""};
        QTest::newRow("negative Count empties")
            << QByteArray("[MRU]\nCount=-3\nItem0=/0\n") << QList<QByteArray>{};
        // An entry that starts with a dollar sign is a command. The first three have nothing but
        // blanks after it, the third a tab, so only the last survives and the list closes up to
        // one entry.
        QTest::newRow("commands without a command line are left out")
            << QByteArray("[MRU]\nCount=4\nItem0=\"$ \"\nItem1=$\nItem2=\"$ \\t \"\nItem3=$ ls\n")
            << QList<QByteArray>{"$ ls"};
        // After the ?bytes: mark, each percent sign with two hex digits stands for one byte: %E9
        // becomes the single byte E9 and %2F a slash. Other characters, such as the blank, stand
        // for themselves.
        QTest::newRow("bytes that are no text")
            << QByteArray("[MRU]\nCount=2\nItem0=?bytes:/caf%E9.log\nItem1=?bytes:/a%2Fb c\n")
            << QList<QByteArray>{"/caf\xE9.log", "/a/b c"};
    }
    void previousFiles()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QList<QByteArray>, expected);
        TConfigFile config;
        config.WriteIni(ini);
        TMRUList list;
        list.SetItems({"/kept"});
        SettingsIO::ReadMRU(*OpenStore(), list);
        QCOMPARE(list.Items(), expected);
    }

    void twoPreviousFilesOverFour()
    {
        TConfigFile config;
        // The file starts with more items than the new list has. Items 2 and 3 must be deleted or
        // they would linger as stale entries, while the unrelated key Other has to survive, which
        // rules out clearing the whole group.
        config.WriteIni("[MRU]\nCount=4\nItem0=/0\nItem1=/1\nItem2=/2\nItem3=/3\nOther=x\n");
        TMRUList list;
        list.SetItems({"/new", "/zweite Datei ü"});
        {
            auto store = OpenStore();
            SettingsIO::WriteMRU(*store, list);
        }
        QCOMPARE(config.Stored(QStringLiteral("MRU/Count")).toInt(), 2);
        QCOMPARE(config.Stored(QStringLiteral("MRU/Item0")).toString(), QStringLiteral("/new"));
        QCOMPARE(config.Stored(QStringLiteral("MRU/Item1")).toString(), QStringLiteral("/zweite Datei ü"));
        QVERIFY(!config.Has(QStringLiteral("MRU/Item2")));
        QVERIFY(!config.Has(QStringLiteral("MRU/Item3")));
        QVERIFY(config.Has(QStringLiteral("MRU/Other")));
        TMRUList read;
        SettingsIO::ReadMRU(*OpenStore(), read);
        QCOMPARE(read.Items(), list.Items());
    }

    // A name that is text is stored as itself, as it always was; one that is not survives as
    // its bytes.
    void previousFilesKeepTheirBytes()
    {
        TConfigFile config;
        TMRUList list;
        // The first name is valid UTF-8 and contains a percent sign, which must stay unescaped in
        // plain text. The others are not valid: E9 without its following bytes, FF, which UTF-8
        // does not use, and a C3 cut off at the end.
        const QList<QByteArray> items{"/caf\xC3\xA9 100%.log", "/caf\xE9.log", "$ tail x\xFF", "/a\xC3"};
        list.SetItems(items);
        SettingsIO::WriteMRU(*OpenStore(), list);
        QCOMPARE(config.Stored(QStringLiteral("MRU/Item0")).toString(), QStringLiteral("/café 100%.log"));
        for (const char* key : {"MRU/Item1", "MRU/Item2", "MRU/Item3"})
            QVERIFY2(config.Stored(QString::fromLatin1(key)).toString().startsWith(QLatin1String("?bytes:")),
                     key);
        TMRUList read;
        SettingsIO::ReadMRU(*OpenStore(), read);
        QCOMPARE(read.Items(), items);
    }

    void placementRoundTrip()
    {
        TConfigFile config;
        QWidget saved;
        saved.setGeometry(40, 50, 300, 200);
        {
            auto store = OpenStore();
            FormPlacement::Save(*store, &saved, QStringLiteral("RulesForm"));
        }
        const QString suffix = FormPlacement::ResolutionSuffix();
        // Positions are stored as left, top, right, bottom, not as width and height: 40 + 300 =
        // 340 and 50 + 200 = 250. The same text is kept twice, under the plain key and under one
        // that carries the resolution.
        QCOMPARE(config.Stored(QStringLiteral("RulesForm/NormPos")).toString(),
                 QStringLiteral("40,50,340,250"));
        QCOMPARE(config.Stored(QStringLiteral("RulesForm/NormPos") + suffix).toString(),
                 QStringLiteral("40,50,340,250"));
        QCOMPARE(config.Stored(QStringLiteral("RulesForm/MinMaxPos")).toString(),
                 QStringLiteral("-1,-1,-1,-1"));
        QCOMPARE(config.Stored(QStringLiteral("RulesForm/FormVersion")).toInt(), 0);
        QCOMPARE(config.Stored(QStringLiteral("RulesForm/ShowCmd")).toInt(), 1);
        QCOMPARE(config.Stored(QStringLiteral("RulesForm/PixelsPerInch")).toInt(),
                 FormPlacement::ScreenPixelsPerInch());
        QWidget restored;
        QVERIFY(FormPlacement::Restore(*OpenStore(), &restored, QStringLiteral("RulesForm")));
        QCOMPARE(restored.geometry(), QRect(40, 50, 300, 200));
        // Restoring sets the geometry only; showing the window is left to the caller.
        QVERIFY(!restored.isVisible());
    }

    void placementRestore_data()
    {
        const QString ppi = QString::number(FormPlacement::ScreenPixelsPerInch());
        const QString suffix = FormPlacement::ResolutionSuffix();
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QRect>("expected"); // an empty rectangle: left where it was
        QTest::addColumn<Qt::WindowStates>("state");
        const QRect untouched;
        // ShowCmd alone is no placement: nothing is applied, not even the maximized state that 3
        // would otherwise mean.
        QTest::newRow("empty group") << QString("[F]\nShowCmd=3\n") << untouched << Qt::WindowStates();
        // No real screen measures 1x1, so that key belongs to another resolution and the plain
        // NormPos is used.
        QTest::newRow("other resolution uses plain values")
            << QString("[F]\nPixelsPerInch=%1\nNormPos(1x1)=1,1,301,201\nNormPos=\"20,30,320,230\"\n")
                   .arg(ppi)
            << QRect(20, 30, 300, 200) << Qt::WindowStates();
        QTest::newRow("this resolution wins")
            << QString("[F]\nNormPos%1=\"60 70 360 270\"\nNormPos=\"20,30,320,230\"\n").arg(suffix)
            << QRect(60, 70, 300, 200) << Qt::WindowStates();
        // Adding 24 gives a pixel density that differs from the current one whatever the screen
        // is, and the whole stored position is then ignored.
        QTest::newRow("other pixels per inch ignored")
            << QString("[F]\nPixelsPerInch=%1\nNormPos=\"20,30,320,230\"\n").arg(ppi.toInt() + 24)
            << untouched << Qt::WindowStates();
        // QSettings splits an unquoted value at its commas and returns a list of strings, so the
        // reader has to accept that form as well.
        QTest::newRow("unquoted list")
            << QString("[F]\nNormPos=20,30,320,230\n") << QRect(20, 30, 300, 200) << Qt::WindowStates();
        // The form stands at 10,10 with size 100x100, so its edges are 10, 10, 110 and 110. The
        // readable 20 and 230 replace left and bottom, top stays 10 and right stays 110, which
        // gives a width of 90 and a height of 220.
        QTest::newRow("unreadable numbers keep the current ones")
            << QString("[F]\nNormPos=\"20,x,y,230\"\n") << QRect(20, 10, 90, 220) << Qt::WindowStates();
        QTest::newRow("maximized") << QString("[F]\nShowCmd=3\nNormPos=\"20,30,320,230\"\n")
                                   << QRect(20, 30, 300, 200) << Qt::WindowStates(Qt::WindowMaximized);
        QTest::newRow("minimized") << QString("[F]\nShowCmd=7\nNormPos=\"20,30,320,230\"\n")
                                   << QRect(20, 30, 300, 200) << Qt::WindowStates(Qt::WindowMinimized);
        // MinMaxPos is enough to count as a stored placement, so Restore reports success, though
        // the geometry stays as it was. That sets this row apart from the one with ShowCmd alone.
        QTest::newRow("odd show command is normal") << QString("[F]\nShowCmd=42\nMinMaxPos=\"-1,-1,-1,-1\"\n")
                                                    << QRect(10, 10, 100, 100) << Qt::WindowStates();
    }
    void placementRestore()
    {
        QFETCH(QString, ini);
        QFETCH(QRect, expected);
        QFETCH(Qt::WindowStates, state);
        TConfigFile config;
        config.WriteIni(ini.toUtf8());
        QWidget form;
        form.setGeometry(10, 10, 100, 100);
        const bool applied = FormPlacement::Restore(*OpenStore(), &form, QStringLiteral("F"));
        // An empty expected rectangle stands for a placement that was not applied, so it decides
        // both the return value and the geometry to compare with.
        QCOMPARE(applied, !expected.isEmpty());
        QCOMPARE(form.geometry(), expected.isEmpty() ? QRect(10, 10, 100, 100) : expected);
        QCOMPARE(form.windowState(), state);
        QVERIFY(!form.isVisible());
    }

    void windowFarOffComesBackOnScreen_data()
    {
        QTest::addColumn<QString>("normPos");
        QTest::newRow("far up left") << QStringLiteral("-30000,-30000,-29700,-29800");
        QTest::newRow("far down right") << QStringLiteral("30000,30000,30300,30200");
        QTest::newRow("bigger than the screen") << QStringLiteral("0,0,90000,90000");
        // These numbers overflow an int; whatever the reader makes of them, the window must end up
        // on the screen.
        QTest::newRow("beyond int") << QStringLiteral("-99999999999,5,7,99999999999");
    }
    void windowFarOffComesBackOnScreen()
    {
        QFETCH(QString, normPos);
        TConfigFile config;
        config.WriteIni("[RulesForm]\nNormPos=\"" + normPos.toUtf8() + "\"\n");
        QWidget form;
        form.setMinimumSize(50, 50);
        FormPlacement::Restore(*OpenStore(), &form, QStringLiteral("RulesForm"));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // The whole window has to fit, not just a corner of it, so the oversized row also demands
        // that the window is shrunk. The message gives the actual geometry on failure.
        QVERIFY2(screen.contains(form.geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                  .arg(form.x())
                                                                  .arg(form.y())
                                                                  .arg(form.width())
                                                                  .arg(form.height())));
    }

    void fixedSizeWindowKeepsItsSize()
    {
        TConfigFile config;
        config.WriteIni("[F]\nNormPos=\"20,30,320,230\"\n");
        QWidget form;
        form.setFixedSize(120, 80);
        FormPlacement::Restore(*OpenStore(), &form, QStringLiteral("F"));
        // The position comes from the file, but the stored size of 300x200 gives way to the fixed
        // size.
        QCOMPARE(form.geometry(), QRect(20, 30, 120, 80));
    }

    void mainWindowSavesAndRestoresItsPlacement()
    {
        TConfigFile config;
        {
            TMainForm form;
            form.setGeometry(30, 40, 520, 380);
        }
        // The form was never shown; destroying it is enough to save. The edges are 30 + 520 = 550
        // and 40 + 380 = 420.
        QCOMPARE(config.Stored(QStringLiteral("MainForm/NormPos")).toString(),
                 QStringLiteral("30,40,550,420"));
        TMainForm form;
        QCOMPARE(form.geometry(), QRect(30, 40, 520, 380));
        // Shown again later (back from the tray), it stays where it was put meanwhile.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.move(60, 70);
        // The position is read back instead of assumed, since the window system may not put the
        // window exactly at 60,70.
        const QPoint moved = form.pos();
        form.hide();
        form.show();
        QCOMPARE(form.pos(), moved);
    }

    void settingsSurviveARestart()
    {
        TConfigFile config;
        {
            TMainForm form;
            form.Settings().SetMaxBuffer(77);
            form.Settings().SetAutoScroll(false);
            // The icon size is changed on the toolbar, not in the settings record. The second form
            // must still find TopToolbarLargeIcons set, so saving has to take the state of the
            // toolbar into account. The left toolbar keeps its small icons, which shows that the
            // two are stored separately.
            Ui(form).MainToolbar->setIconSize(QSize(32, 32));
        }
        TMainForm form;
        QCOMPARE(form.Settings().MaxBuffer(), 77u);
        QVERIFY(!form.Settings().AutoScroll());
        QCOMPARE(Ui(form).MainToolbar->iconSize(), QSize(32, 32));
        QCOMPARE(Ui(form).LeftToolbar->iconSize(), QSize(16, 16));
        QVERIFY(form.Settings().TopToolbarLargeIcons());
    }

    void fontSurvivesARestart()
    {
        TConfigFile config;
        QFont changed(QStringLiteral("DejaVu Sans Mono"));
        changed.setPixelSize(23);
        changed.setItalic(true);
        {
            TMainForm form;
            // Makes sure that 23 is not already the default, as the comparison after the restart
            // would then prove nothing.
            QVERIFY(Ui(form).LogView->ListFont().pixelSize() != 23);
            Ui(form).LogView->SetListFont(changed, Colors::clNavy);
        }
        const QString log = FFiles.Write(QStringLiteral("font.log"), "first\nsecond\n");
        TMainForm form(QStringList{log});
        // The rows may arrive after the constructor returns, so this keeps the event loop running
        // until both are there.
        QTRY_COMPARE(Ui(form).LogView->Buffer().RowCount(), 2);
        QCOMPARE(Ui(form).LogView->ListFont().family(), changed.family());
        QCOMPARE(Ui(form).LogView->ListFont().pixelSize(), 23);
        QVERIFY(Ui(form).LogView->ListFont().italic());
        QCOMPARE(Ui(form).LogView->FontColor(), Colors::clNavy);
        // The lines are laid out in it.
        QVERIFY(QFontMetrics(Ui(form).LogView->ListFont()).height() >= 23);
    }

    void fileOpenAtShutdownIsOfferedFirst()
    {
        TConfigFile config;
        const QString older = FFiles.Write(QStringLiteral("older.log"), "a\n");
        const QString open = FFiles.Write(QStringLiteral("open.log"), "b\n");
        config.WriteIni("[MRU]\nCount=1\nItem0=" + older.toUtf8() + "\n");
        {
            TMainForm form(QStringList{open});
            // The list is only extended on shutdown if a file is really open at that moment, so
            // this is checked before the form goes away.
            QVERIFY(form.Session().Reader() != nullptr);
        }
        QCOMPARE(config.Stored(QStringLiteral("MRU/Count")).toInt(), 2);
        QCOMPARE(config.Stored(QStringLiteral("MRU/Item0")).toString(), open);
        QCOMPARE(config.Stored(QStringLiteral("MRU/Item1")).toString(), older);
        TMainForm form;
        QCOMPARE(form.MRUList().Items(), (QList<QByteArray>{open.toUtf8(), older.toUtf8()}));
    }

    void damagedStoreStartsTheProgram()
    {
        TConfigFile config;
        // Each part of the program gets its own damage: placement, font size, buffer limit and an
        // overlong format. Each must fall back to its own default without stopping the start.
        config.WriteIni(
            Bytes("\x00\x01\xff\xfe[MainForm]\nNormPos=\xff\xff\nShowCmd=\x80\n[ListFont]\nSize=-7\n"
                  "[General]\nMaxBuffer=-5\nTimestampColumnFormat=") +
            QByteArray(10000, 'z') + "\n");
        TMainForm form;
        QCOMPARE(form.Settings().MaxBuffer(), 1000u);
        QCOMPARE(form.Settings().TimestampColumnFormat(), QStringLiteral("dd.mm. hh:nn:ss:zzz"));
        QVERIFY(Ui(form).LogView->ListFont().pixelSize() > 0);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().intersects(form.geometry()));
    }

    void damagedStoreIsReplacedBySaving()
    {
        TConfigFile config;
        config.WriteIni(Bytes("\x00\x01\xff\xfe[MainForm]\nNormPos=\xff\xff\n"));
        {
            TMainForm form;
            form.Settings().SetMaxBuffer(444);
        }
        TSettingsStore store;
        store.SetRoot(SettingsRoot);
        // A newly opened store can read both values, so saving left a well-formed file in place of
        // the damaged one.
        QCOMPARE(store.ReadInteger(QStringLiteral("MaxBuffer")), 444);
        QCOMPARE(store.ReadString(QStringLiteral("MainForm\\ShowCmd")), QStringLiteral("1"));
    }

    // The file is replaced as a whole: a new file takes the old one's name.
    void saveReplacesTheFileAtomically()
    {
#ifdef _WIN32
        QSKIP("files have no inode numbers here");
#else
        TConfigFile config;
        config.WriteIni("[General]\nMaxBuffer=10\n");
        struct stat before = {};
        QCOMPARE(::stat(QFile::encodeName(config.File()).constData(), &before), 0);
        {
            auto store = OpenStore();
            store->WriteInteger(QStringLiteral("MaxBuffer"), 20);
            QVERIFY(store->Flush());
        }
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(config.File()).constData(), &after), 0);
        // Writing in place would keep the inode number. The old file still exists while its
        // replacement is being written, so the two cannot share a number.
        QVERIFY(before.st_ino != after.st_ino);
        QCOMPARE(config.Stored(QStringLiteral("MaxBuffer")).toInt(), 20);
        // Nothing but the settings file may remain, so a temporary file used for the replacement
        // must be gone.
        const QStringList left = QDir(QFileInfo(config.File()).absolutePath()).entryList(QDir::Files);
        QCOMPARE(left, QStringList{QStringLiteral("Orvelle.conf")});
#endif
    }

    // Opening a named pipe for reading waits for a writer: the store must not read it, nor
    // write over it, and a program that does hangs here only until the wait runs out.
    void namedPipeInPlaceOfTheFileIsIgnored()
    {
#ifdef _WIN32
        QSKIP("the settings live in the registry here");
#else
        TConfigFile config;
        const QString folder = QFileInfo(config.File()).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        const QByteArray pipe = QFile::encodeName(config.File());
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        // stat looks at the pipe without opening it, so this check cannot block.
        const auto isStillThePipe = [&pipe] {
            struct stat info = {};
            return ::stat(pipe.constData(), &info) == 0 && S_ISFIFO(info.st_mode);
        };
        // Has to start before the first store is opened, since the expected message comes from
        // there.
        TStderrCapture errors;
        // The store lives on a thread of its own, opened, written and closed there, so that
        // a store that waits on the pipe fails in bounded time and can still be let go.
        std::atomic<bool> closed = false;
        // Each flag starts as the opposite of what is expected, so one that was never set fails
        // its check. They need no atomics: the thread writes them before it ends, and they are
        // read only after join.
        bool open = true, read = true, flushed = false;
        std::thread user([&] {
            {
                TSettingsStore store;
                store.SetRoot(SettingsRoot);
                open = store.IsOpen();
                read = store.ReadInteger(QStringLiteral("MaxBuffer")).has_value();
                store.WriteInteger(QStringLiteral("MaxBuffer"), 5);
                flushed = store.Flush();
            }
            closed = true;
        });
        const bool inTime = QTest::qWaitFor([&] { return closed.load(); }, 5000);
        // A store may open the pipe more than once, so the release is repeated on each poll until
        // the thread reports that it is done.
        const auto releasedNow = [&] {
            ReleasePipe(pipe);
            return closed.load();
        };
        // A thread that is still stuck can be neither joined nor destroyed without ending the
        // process, so giving up has to be fatal.
        if (!inTime && !QTest::qWaitFor(releasedNow, 5000)) qFatal("the store still waits on the named pipe");
        // The join comes before the first check because a failing QVERIFY returns from the
        // function, and destroying a std::thread that is still joinable terminates the program.
        user.join();
        QVERIFY2(inTime, "the store waited on the named pipe");
        QVERIFY(!open);
        QVERIFY(!read);
        // With the file ignored there is nowhere to write to, and Flush counts that as success.
        // This differs from the unwritable folder below, where it reports failure.
        QVERIFY(flushed);
        // The exact comparison also proves that the message appears once, although the store was
        // opened, read, written and flushed.
        QCOMPARE(errors.Text(), "Orvelle: ignoring the settings file \"" + pipe + "\": it is a named pipe\n");
        QVERIFY(isStillThePipe());
        {
            // The main window is tried only now, on the main thread, once it is known that the
            // store does not wait on the pipe.
            TMainForm form;
            QCOMPARE(form.Settings().MaxBuffer(), 1000u);
            form.Settings().SetMaxBuffer(77);
        }
        QVERIFY(isStillThePipe());
        // QDir leaves pipes out unless System is given, and Hidden brings in temporary files whose
        // names start with a dot.
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        QCOMPARE(QDir(folder).entryList(all), QStringList{QStringLiteral("Orvelle.conf")});
#endif
    }

    void unwritableConfigFolder_data()
    {
        QTest::addColumn<bool>("readOnlyFolder"); // else the folder's place is taken by a file
        QTest::newRow("a file where the folder should be") << false;
        QTest::newRow("read-only folder") << true;
    }
    void unwritableConfigFolder()
    {
        QFETCH(bool, readOnlyFolder);
        TConfigFile config;
        const QString folder = QFileInfo(config.File()).absolutePath();
        const QByteArray stored = "[General]\nMaxBuffer=10\n";
        if (readOnlyFolder) {
            config.WriteIni(stored);
            // Without write permission on the folder, files in it can be read but none can be
            // created or renamed, which is what replacing the settings file needs.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            // Permissions do not bind every user, so a trial file shows whether the folder really
            // refuses writes. If it does not, the permissions are put back before QSKIP, which
            // leaves the function.
            QFile probe(folder + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("this user writes into read-only folders (root)");
            }
        } else {
            // Opening for writing creates an empty file under the folder's name, so the folder can
            // no longer be created.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        {
            TMainForm form;
            form.Settings().SetAutoScroll(false);
            // Reading still works in a read-only folder, giving the stored 10; with the folder
            // blocked there is no file and the default of 1000 applies.
            QCOMPARE(form.Settings().MaxBuffer(), readOnlyFolder ? 10u : 1000u);
            QVERIFY(form.SettingsStore() != nullptr);
            form.close();
        } // saving fails here, and must neither crash nor damage the stored file
        if (readOnlyFolder) {
            // Compared byte for byte: a failed save must not even reformat the old file.
            QCOMPARE(config.Ini(), stored);
            // The folder is made writable again so that its contents can be removed afterwards.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        TSettingsStore store;
        store.SetRoot(SettingsRoot);
        store.WriteInteger(QStringLiteral("MaxBuffer"), 5);
        if (!readOnlyFolder) {
            // Unlike a closed store, this one is open and has a value waiting, so a failed save
            // must be reported, and reported again on the next attempt because the value is still
            // unsaved.
            QVERIFY(!store.Flush());
            QVERIFY(store.WriteFailed());
            QVERIFY(!store.Flush()); // said once; still failing, still no crash
            QCOMPARE(store.ReadInteger(QStringLiteral("MaxBuffer")), 5); // nothing lost in memory
        }
    }
};

// Creates the application object that the widgets need and runs the slots. The .moc file has to be
// included after it because a class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(TSettingsStoreTest)
#include "tst_settingsstore.moc"
