/*
 * Keeps one table of dialog texts, built in English on first use, read by copy and overwritten by
 * translations, each access to an entry under one mutex.
 */
#include "support/CrashReporterTexts.h"

#include "support/Translation.h"

#include <QMutex>
#include <QMutexLocker>

#include <array>

namespace {

struct TCrashTexts
{
    QMutex Lock;
    std::array<QString, CrashTextCount> Texts{
        QStringLiteral("Error"),
        QStringLiteral("An unexpected error occurred."),
        QStringLiteral("The program caught the error and goes on. Error message: %s"),
        QStringLiteral("OK"),
    };
};

TCrashTexts& Texts()
{
    static TCrashTexts texts;
    return texts;
}

} // namespace

QString CrashReporterText(TCrashText index)
{
    TCrashTexts& texts = Texts();
    const QMutexLocker locker(&texts.Lock);
    return texts.Texts.at(std::size_t(index));
}

void TranslateCrashReporterTexts(const QString& domain)
{
    TCrashTexts& texts = Texts();
    for (int i = 0; i < CrashTextCount; ++i) {
        const auto index = TCrashText(i);
        // Translated before the lock is taken: CrashReporterText locks the same non-recursive
        // mutex, so holding it here would deadlock.
        const QString translated = TranslateTextInDomain(domain, CrashReporterText(index));
        const QMutexLocker locker(&texts.Lock);
        texts.Texts.at(std::size_t(i)) = translated;
    }
}
