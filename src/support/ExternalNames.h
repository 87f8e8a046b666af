#pragma once

#include <QString>

// Names that other things outside the program depend on: catalogue files that translators
// ship, and the font faces the program starts with.
namespace ExternalNames {

// The catalogue domain of the crash dialog's texts: locale/<language>/LC_MESSAGES/eureka.mo.
inline const QString CrashReporterDomain = QStringLiteral("eureka");

// The face the "Change Font" dialog opens with until the user picks another.
inline const QString FontDialogFontName = QStringLiteral("Tahoma");
// The log view's face when the caller knows no system font.
inline const QString FallbackListFontName = QStringLiteral("MS Sans Serif");

} // namespace ExternalNames
