/*
 * Fills a template in one pass; inserted arguments are not scanned again, so a "%s" inside an
 * argument stays literal.
 */
#include "support/TextFormat.h"

QString FormatText(const QString& pattern, const QStringList& args)
{
    QString out;
    out.reserve(pattern.size() + 16);
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != u'%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const QChar kind = pattern[i + 1];
        if (kind == u'%') {
            out += u'%';
            ++i;
        } else if ((kind == u'd' || kind == u's' || kind == u'u') && next < args.size()) {
            out += args[next++];
            ++i;
        } else {
            // Copies just the percent sign; the next turn copies the character after it.
            out += c;
        }
    }
    return out;
}
