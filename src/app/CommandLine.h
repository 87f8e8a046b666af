#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks for. Options are recognised before "--"; an argument after it
// is always a file name, so a file whose name starts with "--" can still be given.
struct TCommandLine
{
    enum class TAction
    {
        Run,
        PrintVersion,
        PrintHelp,
        Refuse
    };
    TAction Action = TAction::Run;
    QStringList Files;   // the arguments that name files, "--" removed
    QString Command;     // "--command CMD" or "-c CMD": the command line to follow
    bool StandardInput = false; // "-": follow standard input
    QString BadArgument; // the refused option when Action is Refuse
    bool SecondSource = false; // refused as a second source, not as unknown or empty
};

// `arguments` without the program name. The first option decides: "--version" and "--help"
// win over anything after them, an unknown "--" option is refused. A command or "-" goes
// alone: with a file, with each other or twice they are refused.
TCommandLine ParseCommandLine(const QStringList& arguments);

// Handles "--version", "--help" and refused options before any window machinery exists, so
// that they work without a display. Returns the exit status when the program must end here.
std::optional<int> HandleCommandLineOptions(int argc, char** argv);
