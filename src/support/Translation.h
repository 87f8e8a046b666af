#pragma once

#include <QString>

class QObject;

// Translation of user-visible texts through GNU gettext catalogues, found at
// <locale folder>/<language>/LC_MESSAGES/<domain>.mo, or under the first two letters of the
// language when the full name has no catalogue. Without a catalogue, or before
// InitializeTranslation, every text stays exactly as written. Lookups may run on several
// threads at once; the set-up functions belong to the start-up code.

// The program's set-up: the folder "locale" beside the executable, the language of
// TranslationLanguage(), and Qt's own catalogue for that language.
void InitializeTranslation();
// Installs Qt's catalogue for the texts of its dialogs, buttons and menus (qtbase_<language>.qm,
// or under the first two letters of the language) from `folder`, by default Qt's translations
// folder, in place of the one installed before. Needs the application object; returns
// whether a catalogue was installed.
bool InstallQtTranslation(const QString& language, const QString& folder = QString());
// Set-up with an explicit folder and language; forgets catalogues loaded so far.
void InitializeTranslation(const QString& localeFolder, const QString& language);

// LANG when set and non-empty, cut before its first "."; else the user's locale as ll_CC.
QString TranslationLanguage();
// "ll_CC" from a locale's language and territory codes ("ll" without a territory);
// the language code "no" is read as "nb".
QString LanguageFromLocaleCodes(const QString& languageCode, const QString& territoryCode);

// A text looked up in the domain "default".
QString TranslateText(const QString& text);
QString TranslateTextInDomain(const QString& domain, const QString& text);

// Translates, in the domain "default", the captions, titles and hints of `root` and of every object
// it owns, and the header and item texts of QStandardItemModels among them. Object names, fonts
// and other models are never changed; objects of ignored classes are skipped with what they own.
void TranslateComponent(QObject* root);
// Objects of this class, or of a class derived from it, are left alone by TranslateComponent.
// Only QObject classes can match; fonts are never touched in any case.
void IgnoreClassInTranslation(const char* className);
