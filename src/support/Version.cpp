/*
 * Builds the version text, padding the minor number before trimming it so that 3 keeps its leading
 * zero.
 */
#include "support/Version.h"

QByteArray FormatVersionString(int major, int minor, int build)
{
    QByteArray minorText = QByteArray::number(minor);
    // 1.3.5 becomes "1.03.5", and 1.30.5 becomes "1.3.5".
    if (minorText.size() < 2) minorText.prepend('0');
    while (minorText.size() > 1 && minorText.endsWith('0'))
        minorText.chop(1);
    return QByteArray::number(major) + '.' + minorText + '.' + QByteArray::number(build);
}

QByteArray GetVersionString()
{
    return FormatVersionString(ORVELLE_VERSION_MAJOR, ORVELLE_VERSION_MINOR, ORVELLE_VERSION_BUILD);
}
