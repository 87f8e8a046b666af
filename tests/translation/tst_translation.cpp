/*
 * Checks how texts are translated through compiled gettext catalogues: which language is picked
 * from LANG or the user's locale, which folder and domain answer a lookup, which damaged files are
 * refused, and how a tree of objects gets its texts replaced. Lookups go through free functions
 * whose state is set by InitializeTranslation and outlives a test function, so functions that need
 * a certain catalogue set it up first. Parser tests skip that state and pass bytes to
 * TMoCatalog::FromBytes, taken from a file or from BuildCatalogue. Order matters at the start: the
 * untranslated check has to run before the first set-up.
 */
#include "support/CrashReporterTexts.h"
#include "support/ExternalNames.h"
#include "support/MoCatalog.h"
#include "support/SystemFont.h"
#include "support/Translation.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

namespace {

const QString OnlyDe = QStringLiteral(ORVELLE_CATALOGUES "/only-de");
const QString Both = QStringLiteral(ORVELLE_CATALOGUES "/both");
// Built from OnlyDe, so it has to stay below it: objects at namespace scope are initialised from
// top to bottom within one source file.
const QString GermanCatalogue = OnlyDe + QStringLiteral("/de/LC_MESSAGES/default.mo");
const QString BigEndianCatalogue = OnlyDe + QStringLiteral("/de/LC_MESSAGES/bigendian.mo");
// In a catalogue the header is stored as the translation of the empty text, so tests pair this
// value with the key "".
const QByteArray Utf8Header = "Content-Type: text/plain; charset=UTF-8\n";

// Sets or unsets LANG for one scope.
class TLangGuard final
{
public:
    // Nothing in the optional unsets LANG, while an empty array sets it to an empty value. The old
    // state is saved in the initialiser list, before the body changes the variable.
    explicit TLangGuard(const std::optional<QByteArray>& value)
        : FOld(qgetenv("LANG")), FHadOld(qEnvironmentVariableIsSet("LANG"))
    {
        if (value)
            qputenv("LANG", *value);
        else
            qunsetenv("LANG");
    }
    ~TLangGuard()
    {
        if (FHadOld)
            qputenv("LANG", FOld);
        else
            qunsetenv("LANG");
    }
    // A copy would restore LANG a second time, possibly after another guard had set it.
    Q_DISABLE_COPY_MOVE(TLangGuard)

private:
    QByteArray FOld;
    // qgetenv returns an empty array both for an unset and for an empty variable, so this flag is
    // needed to put back the right one of the two.
    bool FHadOld;
};

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty array as an empty file, so callers that
    // depend on the content check its size or parse it first.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A little-endian catalogue without hash table, for cases msgfmt does not write.
QByteArray BuildCatalogue(const QList<std::pair<QByteArray, QByteArray>>& entries)
{
    // The layout is a header of 28 bytes, one table of 8-byte records for the keys, one for the
    // translations, then the strings. With two entries the tables start at 28 and 44 and the
    // strings at 60.
    const auto count = quint32(entries.size());
    const quint32 originals = 28;
    const quint32 translations = originals + 8 * count;
    const quint32 strings = translations + 8 * count;
    // The zero fill also supplies the header fields that are not written below: the revision at 4
    // and the hash table's size and offset at 20 and 24.
    QByteArray tables(strings, '\0');
    QByteArray texts;
    const auto put = [&tables](quint32 pos, quint32 value) { qToLittleEndian(value, tables.data() + pos); };
    put(0, 0x950412de);
    put(8, count);
    put(12, originals);
    put(16, translations);
    // A record holds the length without the terminator, then the offset from the start of the
    // file. The offset has to be taken before the text is appended. For the single entry "Open" to
    // "Öffnen" the strings start at 44, so the key gets length 4 and offset 44, and the value gets
    // length 7 in UTF-8 and offset 49.
    const auto add = [&](quint32 record, const QByteArray& text) {
        put(record, quint32(text.size()));
        put(record + 4, strings + quint32(texts.size()));
        texts += text + '\0';
    };
    // Entries keep the caller's order and are not sorted, which lets a test place the header after
    // another key.
    for (quint32 i = 0; i < count; ++i) {
        add(originals + 8 * i, entries[i].first);
        add(translations + 8 * i, entries[i].second);
    }
    return tables + texts;
}

// Objects with a text property of their own; the two storage classes stand for components
// whose texts are paths and keys.
class TCaption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text MEMBER FText)

public:
    // The MEMBER property makes the text readable and writable through the meta object, so code
    // that knows only QObject can find and replace it.
    explicit TCaption(const QString& text, QObject* parent = nullptr) : QObject(parent), FText(text) {}
    QString Text() const { return FText; }

private:
    QString FText;
};

// Only this class is named to IgnoreClassInTranslation, and Q_OBJECT gives it a class name of its
// own in the meta object.
class TStorage : public TCaption
{
    Q_OBJECT
    using TCaption::TCaption;
};

// Not registered itself, so it shows that ignoring a class covers the classes derived from it.
class TFormStorage final : public TStorage
{
    Q_OBJECT
    using TStorage::TStorage;
};

} // namespace

class TTranslationTest final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in declaration order, so this one has to stay first: later functions
    // set up catalogues in which "Error" has a translation.
    void untranslatedBeforeSetUp();
    void languageRule_data();
    void languageRule();
    void languageFromLocaleCodes_data();
    void languageFromLocaleCodes();
    void catalogueFolder_data();
    void catalogueFolder();
    void translateText_data();
    void translateText();
    void catalogueHeader_data();
    void catalogueHeader();
    void untranslatedEntries();
    void corruptCatalogueIsIgnored_data();
    void corruptCatalogueIsIgnored();
    void truncatedCatalogueIsRejected();
    void damagedCatalogueNeverCrashes();
    void crashReporterTexts();
    void translateComponent();
    void lookupsFromTwoThreads();
    void systemFont();
};

void TTranslationTest::untranslatedBeforeSetUp()
{
    QCOMPARE(TranslateText(QStringLiteral("Error")), QStringLiteral("Error"));
}

void TTranslationTest::languageRule_data()
{
    // The optional keeps an unset variable apart from an empty one. Both end at the user's locale,
    // but they are different inputs.
    QTest::addColumn<std::optional<QByteArray>>("lang");
    QTest::addColumn<QString>("language");
    // main() makes the user's locale de_CH.
    QTest::newRow("full LANG") << std::optional<QByteArray>("de_DE.UTF-8") << "de_DE";
    QTest::newRow("LANG without charset") << std::optional<QByteArray>("pt_BR") << "pt_BR";
    // C is a valid answer and does not lead to the user's locale; just the charset after the dot
    // is cut off.
    QTest::newRow("C locale") << std::optional<QByteArray>("C.UTF-8") << "C";
    QTest::newRow("empty LANG") << std::optional<QByteArray>("") << "de_CH";
    QTest::newRow("no LANG") << std::optional<QByteArray>() << "de_CH";
}

void TTranslationTest::languageRule()
{
    QFETCH(std::optional<QByteArray>, lang);
    QFETCH(QString, language);
    // The guard needs a name, since a temporary would restore LANG at the end of its own
    // statement, before the language is asked for.
    const TLangGuard guard(lang);
    QCOMPARE(TranslationLanguage(), language);
}

void TTranslationTest::languageFromLocaleCodes_data()
{
    QTest::addColumn<QString>("languageCode");
    QTest::addColumn<QString>("territoryCode");
    QTest::addColumn<QString>("language");
    // The general code "no" is turned into "nb", while "nb" and "nn" pass through as they are.
    QTest::newRow("Norwegian") << "no"
                               << "NO"
                               << "nb_NO";
    QTest::newRow("Bokmal") << "nb"
                            << "NO"
                            << "nb_NO";
    QTest::newRow("Nynorsk") << "nn"
                             << "NO"
                             << "nn_NO";
    QTest::newRow("Austrian") << "de"
                              << "AT"
                              << "de_AT";
    // An empty territory adds no underscore, so the result is "C" and not "C_".
    QTest::newRow("C") << "C"
                       << ""
                       << "C";
}

void TTranslationTest::languageFromLocaleCodes()
{
    QFETCH(QString, languageCode);
    QFETCH(QString, territoryCode);
    QFETCH(QString, language);
    QCOMPARE(LanguageFromLocaleCodes(languageCode, territoryCode), language);
}

void TTranslationTest::catalogueFolder_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("expected");
    // The expected wording tells which file answered: "Eine Datei öffnen" comes from the de
    // folder, "Datei öffnen" from de_DE. Here de_DE has no folder and the lookup falls back to de.
    QTest::newRow("only de, LANG de_DE") << OnlyDe << QByteArray("de_DE.UTF-8") << "Eine Datei öffnen";
    QTest::newRow("de_DE before de") << Both << QByteArray("de_DE.UTF-8") << "Datei öffnen";
    QTest::newRow("de_AT falls back to de") << Both << QByteArray("de_AT") << "Eine Datei öffnen";
    // With no folder for the language the lookup hands back the text it was given, so the program
    // stays in English.
    QTest::newRow("no French catalogue") << OnlyDe << QByteArray("fr_FR.UTF-8") << "Open a file";
    QTest::newRow("no locale folder")
        << QStringLiteral(ORVELLE_CATALOGUES "/missing") << QByteArray("de_DE") << "Open a file";
}

void TTranslationTest::catalogueFolder()
{
    QFETCH(QString, root);
    QFETCH(QByteArray, lang);
    QFETCH(QString, expected);
    // LANG has to be set before TranslationLanguage is called in the next line, because that call
    // reads it.
    const TLangGuard guard(lang);
    InitializeTranslation(root, TranslationLanguage());
    QCOMPARE(TranslateText(QStringLiteral("Open a file")), expected);
}

void TTranslationTest::translateText_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The caller fills the number into the translated template.
    QTest::newRow("template") << "default"
                              << "%d items"
                              << "%d Einträge";
    QTest::newRow("second template") << "default"
                                     << ", %d hidden"
                                     << ", %d ausgeblendet";
    // A plural entry is stored under its singular, and a plain lookup returns its first form.
    QTest::newRow("plural by singular") << "default"
                                        << "%d line"
                                        << "%d Zeile";
    QTest::newRow("plural form is no key") << "default"
                                           << "%d lines"
                                           << "%d lines";
    QTest::newRow("unknown text") << "default"
                                  << "Unknown text"
                                  << "Unknown text";
    // The empty text is the key of the header, so a plain search for it would show the header's
    // fields to the user.
    QTest::newRow("empty text is not the header") << "default"
                                                  << ""
                                                  << "";
    // The default domain translates the same text as "Fehler", so this wording proves that the
    // other file was read.
    QTest::newRow("domains are separate") << ExternalNames::CrashReporterDomain << "Error"
                                          << "Programmfehler";
    QTest::newRow("big-endian catalogue") << "bigendian"
                                          << "%d items"
                                          << "%d Einträge";
    // This catalogue is refused because of its charset, so the text comes back untranslated
    // instead of wrongly decoded.
    QTest::newRow("ISO-8859-1 catalogue") << "latin1"
                                          << "Open a file"
                                          << "Open a file";
    QTest::newRow("missing domain") << "nothing"
                                    << "Error"
                                    << "Error";
}

void TTranslationTest::translateText()
{
    QFETCH(QString, domain);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The domain is the file's name without ".mo" inside the language folder, so "bigendian" reads
    // bigendian.mo.
    InitializeTranslation(OnlyDe, QStringLiteral("de_DE"));
    QCOMPARE(TranslateTextInDomain(domain, text), expected);
    // TranslateText has to agree with a lookup in the domain "default".
    if (domain == QLatin1String("default")) QCOMPARE(TranslateText(text), expected);
}

void TTranslationTest::catalogueHeader_data()
{
    QTest::addColumn<std::optional<QByteArray>>("header");
    QTest::addColumn<bool>("used");
    QTest::newRow("UTF-8") << std::optional(Utf8Header) << true;
    // Neither the field name nor the charset depends on upper or lower case, and the hyphen in
    // UTF-8 may be left out.
    QTest::newRow("lower case utf8") << std::optional<QByteArray>("content-type: text/plain; charset=utf8\n")
                                     << true;
    QTest::newRow("among other fields")
        << std::optional<QByteArray>(
               "Project-Id-Version: 1\nContent-Type: text/plain; charset=Utf-8 \nLanguage: de\n")
        << true;
    QTest::newRow("ISO-8859-1") << std::optional<QByteArray>("Content-Type: text/plain; charset=ISO-8859-1\n")
                                << false;
    QTest::newRow("UTF-16") << std::optional<QByteArray>("Content-Type: text/plain; charset=UTF-16\n")
                            << false;
    QTest::newRow("no charset") << std::optional<QByteArray>("Content-Type: text/plain\n") << false;
    // A charset counts only inside the Content-Type field, so the same words in another field do
    // not make the catalogue usable.
    QTest::newRow("charset elsewhere") << std::optional<QByteArray>("X-Note: charset=UTF-8\n") << false;
    // Without a header the encoding is unknown, and the catalogue is refused rather than taken for
    // UTF-8.
    QTest::newRow("no header") << std::optional<QByteArray>() << false;
}

void TTranslationTest::catalogueHeader()
{
    QFETCH(std::optional<QByteArray>, header);
    QFETCH(bool, used);
    QList<std::pair<QByteArray, QByteArray>> entries{{"Open", "Öffnen"}};
    // The header goes in front because the empty key sorts before the others, as in a catalogue
    // written by msgfmt.
    if (header) entries.prepend({QByteArray(""), *header});
    const std::optional<TMoCatalog> catalog = TMoCatalog::FromBytes(BuildCatalogue(entries));
    QCOMPARE(catalog.has_value(), used);
    if (catalog) QCOMPARE(catalog->Find(u"Open"), std::optional(QStringLiteral("Öffnen")));
}

void TTranslationTest::untranslatedEntries()
{
    using namespace Qt::Literals::StringLiterals;
    // The _ba suffix keeps the length of the literal, so the zero bytes between plural forms
    // survive; a QByteArray made from a plain char pointer would end at the first one. The second
    // plural text starts with a zero byte, which makes its first form empty. The byte 4 in the
    // last key separates a context from the text.
    const std::optional<TMoCatalog> catalog = TMoCatalog::FromBytes(BuildCatalogue({
        {"Zoom", "Zoomen"},
        {"", Utf8Header},
        {"Close", ""},
        {"%d file\0%d files"_ba, "\0%d Dateien"_ba},
        {"menu\x04Open", "Öffnen"},
    }));
    QVERIFY(catalog);
    // Found although the header stands second, so the result does not depend on the order of the
    // keys.
    QCOMPARE(catalog->Find(u"Zoom"), std::optional(u"Zoomen"_s));
    // An empty translation means not translated: Find gives nothing, and a caller can then show
    // the original text.
    QVERIFY(!catalog->Find(u"Close"));
    QVERIFY(!catalog->Find(u"%d file"));
    // An entry with a context must not answer for the bare text, which may mean something else.
    QVERIFY(!catalog->Find(u"Open"));
    // Only "Zoom" counts. The header, the two entries with an empty translation and the one with a
    // context are left out.
    QCOMPARE(catalog->Count(), 1);
}

void TTranslationTest::corruptCatalogueIsIgnored_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("expected");

    const QByteArray data = ReadFile(GermanCatalogue);
    // The offsets are read from the 28 header bytes below, so the file has to be longer than that;
    // a file that could not be read stops here too.
    QVERIFY(data.size() > 28);
    const auto word = [&data](qsizetype pos) { return qFromLittleEndian<quint32>(data.constData() + pos); };
    const auto size = quint32(data.size());
    const int originals = int(word(12));
    const int translations = int(word(16));
    const QString untouched = QStringLiteral("%d items");
    QVERIFY(word(20) != 0); // msgfmt writes a hash table

    // The offset -1 means that nothing is overwritten. It shows that the copied file works, so the
    // other rows fail through their damage alone.
    QTest::newRow("intact") << -1 << 0u << "%d Einträge";
    QTest::newRow("bad magic") << 0 << 0u << untouched;
    QTest::newRow("revision 2") << 4 << 0x20000u << untouched;
    // 0x10000000 records of 8 bytes need 0x80000000 bytes, far more than the file has.
    QTest::newRow("count past the tables") << 8 << 0x10000000u << untouched;
    QTest::newRow("originals past the end") << 12 << size << untouched;
    // Added up in 32 bits, 0xfffffff8 plus one record of 8 bytes gives 0, which would look like a
    // position inside the file.
    QTest::newRow("translations wrap around") << 16 << 0xfffffff8u << untouched;
    QTest::newRow("hash table past the end") << 24 << 0xfffffff0u << untouched;
    // The length plus one byte for the terminator wraps to 0 in 32 bits, so a bounds check has to
    // avoid that sum.
    QTest::newRow("key length wraps around") << originals << 0xffffffffu << untouched;
    QTest::newRow("key offset past the end") << originals + 4 << size << untouched;
    // One more than the true length moves the expected terminator one byte past the real one,
    // although the string may still lie inside the file.
    QTest::newRow("value without terminator") << translations << word(translations) + 1 << untouched;
    QTest::newRow("value offset wraps around") << translations + 4 << 0xfffffffeu << untouched;
    // msgfmt refuses such text, so a valid catalogue is damaged here: the lead byte of the
    // UTF-8 "ä" becomes Latin-1 "ä", and a plural's second form starts with a stray byte.
    const auto patchByte = [&](qsizetype pos, quint8 byte) { return (word(pos) & ~0xffu) | byte; };
    // The 2 skips "tr" and leads to the first byte of the umlaut. A failed search gives -1 + 2 =
    // 1, which is why the check below asks for at least 2.
    const qsizetype umlaut = data.indexOf("tr\xc3\xa4ge") + 2;
    const qsizetype secondForm = data.indexOf("%d Zeilen");
    QVERIFY(umlaut >= 2 && secondForm >= 0);
    // The test overwrites four bytes at a time, so patchByte keeps the three that follow. 0xe4
    // announces a three-byte character, but after 0xa4 comes the letter g, which makes the text
    // invalid.
    QTest::newRow("translation not UTF-8") << int(umlaut) << patchByte(umlaut, 0xe4) << untouched;
    // The damage lies in the entry for "%d line", yet "%d items" stays untranslated as well: one
    // bad string refuses the whole catalogue.
    QTest::newRow("plural form not UTF-8") << int(secondForm) << patchByte(secondForm, 0xff) << untouched;
}

void TTranslationTest::corruptCatalogueIsIgnored()
{
    QFETCH(int, offset);
    QFETCH(quint32, value);
    QFETCH(QString, expected);

    QByteArray data = ReadFile(GermanCatalogue);
    if (offset >= 0) qToLittleEndian(value, data.data() + offset);
    // Each row gets a folder of its own. It has to outlive the lookup below, as its destructor
    // deletes the catalogue.
    const QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.path() + QStringLiteral("/de/LC_MESSAGES");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/default.mo"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
    // Closing writes out buffered data, so the lookup reads the complete file.
    file.close();

    InitializeTranslation(root.path(), QStringLiteral("de_DE"));
    QCOMPARE(TranslateText(QStringLiteral("%d items")), expected);
}

void TTranslationTest::truncatedCatalogueIsRejected()
{
    for (const QString& path : {GermanCatalogue, BigEndianCatalogue}) {
        const QByteArray data = ReadFile(path);
        // The intact file has to parse first; otherwise an unreadable file would pass, since its
        // loop over the lengths would be empty.
        QVERIFY(TMoCatalog::FromBytes(data));
        // The last string's terminator is the file's last byte, so every cut breaks the file.
        for (qsizetype length = 0; length < data.size(); ++length)
            QVERIFY2(!TMoCatalog::FromBytes(data.left(length)), qPrintable(QString::number(length)));
    }
}

void TTranslationTest::damagedCatalogueNeverCrashes()
{
    const QByteArray original = ReadFile(GermanCatalogue);
    QVERIFY(!original.isEmpty());
    // The fixed seed repeats the same damage in each run, so a failing round can be reproduced.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 5000; ++round) {
        QByteArray data = original;
        // bounded(1, 5) excludes its upper end, so one to four bytes are overwritten; positions
        // may coincide and a byte may get its old value.
        for (int hits = random.bounded(1, 5); hits > 0; --hits)
            data[random.bounded(int(data.size()))] = char(random.bounded(256));
        // Either outcome is accepted, as damage inside a string can leave a valid catalogue. The
        // test fails only if parsing or a lookup crashes.
        if (const std::optional<TMoCatalog> catalog = TMoCatalog::FromBytes(data)) {
            for (const char16_t* text : {u"%d items", u"Error", u"%d line", u"Zeile"})
                (void)catalog->Find(text);
        }
    }
}

void TTranslationTest::crashReporterTexts()
{
    const std::pair<TCrashText, QString> texts[] = {
        {TCrashText::Title, QStringLiteral("Error")},
        {TCrashText::Instruction, QStringLiteral("An unexpected error occurred.")},
        {TCrashText::Content, QStringLiteral("The program caught the error and goes on. Error message: %s")},
        {TCrashText::Button, QStringLiteral("OK")},
    };
    // The English texts have to be compared before TranslateCrashReporterTexts replaces them for
    // the rest of the run.
    for (const auto& [index, text] : texts)
        QCOMPARE(CrashReporterText(index), text);

    const TLangGuard guard(QByteArray("de_DE.UTF-8"));
    InitializeTranslation(OnlyDe, TranslationLanguage());
    TranslateCrashReporterTexts(ExternalNames::CrashReporterDomain);
    // The default domain would give "Fehler", so this shows that the domain passed in was used.
    QCOMPARE(CrashReporterText(TCrashText::Title), QStringLiteral("Programmfehler"));
    QCOMPARE(CrashReporterText(TCrashText::Instruction),
             QStringLiteral("Ein unerwarteter Fehler ist aufgetreten."));
    QCOMPARE(CrashReporterText(TCrashText::Content),
             QStringLiteral("Das Programm hat den Fehler abgefangen und läuft weiter. Fehlermeldung: %s"));
    QCOMPARE(CrashReporterText(TCrashText::Button), QStringLiteral("OK"));
}

void TTranslationTest::translateComponent()
{
    InitializeTranslation(OnlyDe, QStringLiteral("de"));
    IgnoreClassInTranslation("QFont");
    IgnoreClassInTranslation("TStorage");
    // Registering a class a second time is allowed and must change nothing.
    IgnoreClassInTranslation("TStorage");

    // The form lives on the stack and is the parent of the objects below, which it deletes when it
    // goes out of scope.
    TCaption form(QStringLiteral("Error"));
    // The object names are catalogue keys on purpose: they identify objects and have to survive
    // translation.
    form.setObjectName(QStringLiteral("Open"));

    auto* action = new QAction(QStringLiteral("&Open..."), &form);
    action->setObjectName(QStringLiteral("Error"));
    action->setToolTip(QStringLiteral("Open a file"));
    action->setStatusTip(QStringLiteral("Open a file"));
    action->setWhatsThis(QStringLiteral("Not in the catalogue"));
    // The family name is a catalogue key too. Without the entry for QFont the walk could take it
    // for a text and change the action's font.
    const QFont actionFont(QStringLiteral("Open"));
    action->setFont(actionFont);

    auto* model = new QStandardItemModel(1, 2, &form);
    model->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Line")});
    model->setVerticalHeaderLabels({QStringLiteral("Row")});
    model->setItem(0, 0, new QStandardItem(QStringLiteral("Error")));
    // A nested row checks that the walk goes down into child items and does not stop at the top
    // level.
    model->item(0, 0)->appendRow(new QStandardItem(QStringLiteral("Open")));

    auto* paths = new QStringListModel({QStringLiteral("Open")}, &form);

    auto* storage = new TFormStorage(QStringLiteral("Error"), &form);
    // This action is of a class that is translated elsewhere, but it belongs to an ignored object,
    // so the whole branch has to be skipped.
    auto* storedAction = new QAction(QStringLiteral("Open"), storage);

    TranslateComponent(&form);

    QCOMPARE(form.Text(), QStringLiteral("Fehler"));
    QCOMPARE(form.objectName(), QStringLiteral("Open"));
    // The mark for the keyboard shortcut moves with the wording, from the O to the first f.
    QCOMPARE(action->text(), QStringLiteral("Ö&ffnen..."));
    QCOMPARE(action->objectName(), QStringLiteral("Error"));
    QCOMPARE(action->toolTip(), QStringLiteral("Eine Datei öffnen"));
    QCOMPARE(action->statusTip(), QStringLiteral("Eine Datei öffnen"));
    QCOMPARE(action->whatsThis(), QStringLiteral("Not in the catalogue"));
    QCOMPARE(action->font(), actionFont);
    QCOMPARE(model->horizontalHeaderItem(0)->text(), QStringLiteral("Zeit"));
    QCOMPARE(model->horizontalHeaderItem(1)->text(), QStringLiteral("Zeile"));
    QCOMPARE(model->verticalHeaderItem(0)->text(), QStringLiteral("Reihe"));
    QCOMPARE(model->item(0, 0)->text(), QStringLiteral("Fehler"));
    QCOMPARE(model->item(0, 0)->child(0)->text(), QStringLiteral("Öffnen"));
    // The strings of this model are data, such as paths, and stay as they are even when one equals
    // a key.
    QCOMPARE(paths->stringList(), QStringList{QStringLiteral("Open")});
    QCOMPARE(storage->Text(), QStringLiteral("Error"));
    QCOMPARE(storedAction->text(), QStringLiteral("Open"));
}

void TTranslationTest::lookupsFromTwoThreads()
{
    // Fresh set-up, so that both threads also race for loading the catalogue.
    InitializeTranslation(OnlyDe, QStringLiteral("de"));
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("%d items"), QStringLiteral("%d Einträge")},
        {QStringLiteral(", %d hidden"), QStringLiteral(", %d ausgeblendet")},
        {QStringLiteral("Unknown text"), QStringLiteral("Unknown text")},
    };
    // The threads only count mismatches, and the comparison that can end the test function runs
    // after both are done.
    std::atomic<int> wrong = 0;
    const auto work = [&cases, &wrong] {
        for (int i = 0; i < 100000; ++i) {
            const auto& [text, expected] = cases[i % std::size(cases)];
            if (TranslateText(text) != expected) ++wrong;
        }
    };
    std::thread first(work);
    std::thread second(work);
    // Both joins come before the comparison: a failing QCOMPARE returns at once, and destroying a
    // std::thread that is not joined ends the program.
    first.join();
    second.join();
    QCOMPARE(wrong.load(), 0);
}

void TTranslationTest::systemFont()
{
    // Family, size, weight and slant are all unusual, so a property that ApplySystemFont left
    // alone would show in the comparison.
    QFont font(QStringLiteral("No Such Family"), 31, QFont::Black, true);
    ApplySystemFont(font);
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Compared first because a wrong family gives a clearer message than two unequal fonts.
    QCOMPARE(font.family(), system.family());
    QCOMPARE(font, system);
}

int main(int argc, char** argv)
{
    // A known user locale for the language rule's fallback; Qt reads it once, at start.
    qputenv("LC_ALL", "de_CH.UTF-8");
    // Built after LC_ALL is set, so that Qt sees de_CH. LC_ALL outranks LANG in the usual locale
    // lookup, so the changes made by TLangGuard do not alter this fallback.
    QGuiApplication app(argc, argv);
    TTranslationTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translation.moc"
