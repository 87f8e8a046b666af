/*
 * Looks texts up in gettext catalogues and writes the translations into trees of Qt objects. A
 * lookup goes through CatalogFor, which loads a domain's catalogue on first use and keeps the
 * outcome in one shared state behind a mutex. TranslateComponent walks an object and its
 * descendants, using each current text as the lookup key. Set-up therefore has to come before the
 * walk: changing the language later clears the catalogues but does not bring back source texts
 * already overwritten in the objects.
 */
#include "support/Translation.h"

#include "support/MoCatalog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaProperty>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QStandardItemModel>
#include <QTranslator>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Properties that carry user-visible text on Qt's objects.
constexpr const char* TextProperties[] = {"text",      "title",     "windowTitle",     "toolTip",
                                          "statusTip", "whatsThis", "placeholderText", "windowIconText",
                                          "iconText"};

// The set-up and the catalogues shared by all lookups. Lock guards the other fields and is not
// recursive, so code holding it must not call a function here that takes it again.
struct TTranslationState
{
    QMutex Lock;
    QString LocaleFolder; // empty: not initialised, nothing is translated
    QString Language;
    // Loaded on first use; a null entry remembers that the domain has no usable catalogue.
    std::map<QString, std::shared_ptr<const TMoCatalog>> Catalogs;
    std::vector<QByteArray> IgnoredClasses;
};

TTranslationState& State()
{
    // Built on the first call, which C++ makes thread-safe, so it does not depend on the order in
    // which other static objects are set up.
    static TTranslationState state;
    return state;
}

// A language name that cannot lead out of the catalogue folder.
bool IsPlainLanguageName(const QString& language)
{
    // "de_DE" passes; "../de", ".de" and an empty name do not.
    return !language.isEmpty() && !language.contains(u'/') && !language.contains(u'\\') &&
           !language.startsWith(u'.');
}

std::shared_ptr<const TMoCatalog> LoadCatalog(const QString& folder, const QString& language,
                                              const QString& domain)
{
    if (!IsPlainLanguageName(language)) return nullptr;
    // For "de_DE" this tries the folder "de_DE" and then "de".
    for (const QString& name : {language, language.left(2)}) {
        const QString path =
            folder + u'/' + name + QStringLiteral("/LC_MESSAGES/") + domain + QStringLiteral(".mo");
        // Only a missing file moves the search on to the shorter name.
        if (!QFileInfo(path).isFile()) continue;
        // The first catalogue found is the one; a rejected file leaves the domain untranslated.
        std::optional<TMoCatalog> catalog = TMoCatalog::FromFile(path);
        return catalog ? std::make_shared<const TMoCatalog>(std::move(*catalog)) : nullptr;
    }
    return nullptr;
}

// Returns the domain's catalogue, or null when there is none. The lock is held during loading, so
// threads asking for the same domain at once load it a single time. The shared pointer keeps a
// catalogue alive for its caller even if InitializeTranslation clears the map meanwhile.
std::shared_ptr<const TMoCatalog> CatalogFor(const QString& domain)
{
    TTranslationState& state = State();
    const QMutexLocker locker(&state.Lock);
    if (state.LocaleFolder.isEmpty()) return nullptr;
    const auto found = state.Catalogs.find(domain);
    if (found != state.Catalogs.end()) return found->second;
    auto catalog = LoadCatalog(state.LocaleFolder, state.Language, domain);
    // Null is stored too, so a domain without a catalogue does not cost a file search at each
    // lookup.
    state.Catalogs.emplace(domain, catalog);
    return catalog;
}

// Returns a copy so that the lock is free during the walk: each translated text takes the same
// lock in CatalogFor, and holding it here would deadlock.
std::vector<QByteArray> IgnoredClasses()
{
    TTranslationState& state = State();
    const QMutexLocker locker(&state.Lock);
    return state.IgnoredClasses;
}

// Writes only changed texts: on a QAction, the tool tip and icon text follow the text until set.
void TranslateProperties(QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    for (const char* name : TextProperties) {
        const int index = meta->indexOfProperty(name);
        if (index < 0) continue;
        const QMetaProperty property = meta->property(index);
        // The names are tried on any class, where one may be read-only or hold something other
        // than a string.
        if (!property.isWritable() || property.metaType().id() != QMetaType::QString) continue;
        const QString text = property.read(object).toString();
        if (text.isEmpty()) continue;
        const QString translated = TranslateText(text);
        if (translated != text) property.write(object, translated);
    }
}

void TranslateItem(QStandardItem* item)
{
    // Empty cells and unset headers come back as null items.
    if (!item) return;
    const QString text = item->text();
    if (!text.isEmpty()) {
        const QString translated = TranslateText(text);
        if (translated != text) item->setText(translated);
    }
    for (int row = 0; row < item->rowCount(); ++row)
        for (int column = 0; column < item->columnCount(); ++column)
            TranslateItem(item->child(row, column));
}

// Header items are not children of the root item, so they are visited separately; the invisible
// root then leads to all the cells.
void TranslateModel(QStandardItemModel* model)
{
    for (int column = 0; column < model->columnCount(); ++column)
        TranslateItem(model->horizontalHeaderItem(column));
    for (int row = 0; row < model->rowCount(); ++row)
        TranslateItem(model->verticalHeaderItem(row));
    TranslateItem(model->invisibleRootItem());
}

void TranslateTree(QObject* object, const std::vector<QByteArray>& ignored)
{
    // Returning here also skips the children, and inherits() matches derived classes as well.
    for (const QByteArray& className : ignored)
        if (object->inherits(className.constData())) return;
    TranslateProperties(object);
    if (auto* model = qobject_cast<QStandardItemModel*>(object)) TranslateModel(model);
    // A copy: setting a text may add or remove children.
    const QObjectList children = object->children();
    for (QObject* child : children)
        TranslateTree(child, ignored);
}

} // namespace

void InitializeTranslation()
{
    // Determined once, so the program's texts and Qt's own use the same language.
    const QString language = TranslationLanguage();
    InitializeTranslation(QCoreApplication::applicationDirPath() + QStringLiteral("/locale"), language);
    InstallQtTranslation(language);
}

bool InstallQtTranslation(const QString& language, const QString& folder)
{
    // Owned by the application object, so it goes before Qt's own clean-up.
    static QPointer<QTranslator> installed;
    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr) return false;
    // Comes before the language check and the loading, so a failure in either leaves no earlier
    // translator behind. If the application has already deleted it, the QPointer is null and the
    // delete does nothing.
    delete installed.data(); // removes itself from the application
    if (!IsPlainLanguageName(language)) return false;
    const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto translator = std::make_unique<QTranslator>(app);
    for (const QString& name : {language, language.left(2)}) {
        if (!translator->load(QStringLiteral("qtbase_") + name, where)) continue;
        QCoreApplication::installTranslator(translator.get());
        // From here the application, its parent, owns the translator; when no name loads, the
        // unique_ptr deletes it instead.
        installed = translator.release();
        return true;
    }
    return false;
}

void InitializeTranslation(const QString& localeFolder, const QString& language)
{
    TTranslationState& state = State();
    const QMutexLocker locker(&state.Lock);
    state.LocaleFolder = localeFolder;
    state.Language = language;
    // Entries are keyed by domain alone, so old ones would go on answering in the previous
    // language.
    state.Catalogs.clear();
}

QString LanguageFromLocaleCodes(const QString& languageCode, const QString& territoryCode)
{
    // "no" with "NO" gives "nb_NO".
    const QString language = languageCode == QLatin1String("no") ? QStringLiteral("nb") : languageCode;
    // The C locale has no territory.
    return territoryCode.isEmpty() ? language : language + u'_' + territoryCode;
}

QString TranslationLanguage()
{
    const QString lang = qEnvironmentVariable("LANG");
    // "de_DE.UTF-8" gives "de_DE".
    if (!lang.isEmpty()) return lang.section(u'.', 0, 0);
    const QLocale locale = QLocale::system();
    QString language = QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
    // A language without a two-letter code gets whatever code Qt offers for it.
    if (language.isEmpty()) language = QLocale::languageToCode(locale.language());
    return LanguageFromLocaleCodes(language, QLocale::territoryToCode(locale.territory()));
}

QString TranslateText(const QString& text)
{
    return TranslateTextInDomain(QStringLiteral("default"), text);
}

QString TranslateTextInDomain(const QString& domain, const QString& text)
{
    // In gettext catalogues the empty key belongs to the header, which is not a translation.
    if (text.isEmpty()) return text;
    const std::shared_ptr<const TMoCatalog> catalog = CatalogFor(domain);
    if (!catalog) return text;
    return catalog->Find(text).value_or(text);
}

void TranslateComponent(QObject* root)
{
    if (root) TranslateTree(root, IgnoredClasses());
}

void IgnoreClassInTranslation(const char* className)
{
    if (!className || !*className) return;
    TTranslationState& state = State();
    const QMutexLocker locker(&state.Lock);
    // Copied, so the caller's string need not outlive the call.
    const QByteArray name(className);
    if (std::find(state.IgnoredClasses.begin(), state.IgnoredClasses.end(), name) ==
        state.IgnoredClasses.end())
        state.IgnoredClasses.push_back(name);
}
