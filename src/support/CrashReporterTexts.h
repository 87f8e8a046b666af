#pragma once

#include <QString>

// Texts of the dialog shown when an exception escapes an event handler and the program goes on.
enum class TCrashText
{
    Title,       // "Error"
    Instruction, // "An unexpected error occurred."
    Content,     // "The program caught the error and goes on. Error message: %s"
    Button,      // "OK"
};
inline constexpr int CrashTextCount = 4;

// The current text at `index`; safe from any thread.
QString CrashReporterText(TCrashText index);

// Replaces every text by its translation in `domain` (at start-up: ExternalNames::CrashReporterDomain).
void TranslateCrashReporterTexts(const QString& domain);
