#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// Fills a message template in the printf style that translators see ("%d items",
// "Cannot open file \"%s\". %s"): each %d, %u or %s takes the next argument, "%%" is a
// percent sign. Templates are translated before they are filled, so a translated
// template keeps its placeholders; surplus placeholders stay as written.
QString FormatText(const QString& pattern, const QStringList& args);

template <typename... Args> QString FormatText(const QString& pattern, const Args&... args)
{
    return FormatText(pattern, QStringList{QVariant(args).toString()...});
}
