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
    // One source to follow, each in a tab of its own, in the order given.
    struct TSource
    {
        enum class TKind
        {
            File,
            StandardInput,
            Command
        };
        TKind Kind = TKind::File;
        QString Text; // the file name or the command line
        bool operator==(const TSource& other) const { return Kind == other.Kind && Text == other.Text; }
    };
    TAction Action = TAction::Run;
    QList<TSource> Sources;     // every source below, in the order given
    QStringList Files;          // the arguments that name files, "--" removed
    QString Command;            // the first "--command CMD" or "-c CMD": a command line to follow
    bool StandardInput = false; // "-": follow standard input
    QString BadArgument;        // the refused option when Action is Refuse
    bool SecondSource = false;  // refused as standard input a second time, not as unknown or empty
};

// `arguments` without the program name. The first option decides: "--version" and "--help"
// win over anything after them, an unknown "--" option is refused. Files, commands and "-"
// mix in any order; "-" twice is refused, as standard input can be read only once.
TCommandLine ParseCommandLine(const QStringList& arguments);

// Handles "--version", "--help" and refused options before any window machinery exists, so
// that they work without a display. Returns the exit status when the program must end here.
std::optional<int> HandleCommandLineOptions(int argc, char** argv);
