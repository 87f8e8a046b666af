/*
 * Turns the program's arguments into a list of sources to follow, or into one reason to end at
 * once. ParseCommandLine only decides and prints nothing. HandleCommandLineOptions decodes argv,
 * passes it on, then prints the version, the help or the refusal and returns the exit status; an
 * empty optional means that the program goes on to run.
 */
#include "app/CommandLine.h"

#include "support/Version.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char* const Usage = "Usage: orvelle [FILE | - | --command CMD]...\n"
                          "Follows each FILE, standard input or command in a tab of its own, or lets you\n"
                          "pick a file when none is given.\n"
                          "\n"
                          "  -                  follow standard input until it ends\n"
                          "  -c, --command CMD  run CMD by the shell and follow its output and errors\n"
                          "  --version          print the version and exit\n"
                          "  --help             print this text and exit\n"
                          "  --                 every argument after it is a file name\n";

// A Windows GUI program has no console of its own: write to the one it was started from,
// unless the output is already redirected to a file or pipe.
void AttachToParentConsole()
{
#ifdef _WIN32
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE) return;
    // This fails when the parent has no console, and the streams then stay as they are. After a
    // success the C streams still have to be reopened on the new console before printf reaches it.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::FILE* ignored = nullptr;
        freopen_s(&ignored, "CONOUT$", "w", stdout);
        freopen_s(&ignored, "CONOUT$", "w", stderr);
    }
#endif
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& arguments)
{
    TCommandLine result;
    bool optionsEnded = false;
    // Starts from an empty result, so a refusal carries none of the sources gathered before the
    // bad argument.
    const auto refuse = [&result](const QString& argument, bool secondSource = false) {
        result = TCommandLine();
        result.Action = TCommandLine::TAction::Refuse;
        result.BadArgument = argument;
        result.SecondSource = secondSource;
        return result;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool isCommand = argument == QLatin1String("-c") || argument == QLatin1String("--command");
        if (!optionsEnded && (isCommand || argument.startsWith(QLatin1String("--command=")))) {
            QString command;
            // "--command=" is 10 characters long, so "--command=ls -l" gives "ls -l". The separate
            // form takes the next argument whatever it looks like: "-c --help" follows the command
            // "--help".
            if (!isCommand)
                command = argument.mid(10);
            else if (i + 1 < arguments.size())
                command = arguments[++i];
            else
                return refuse(argument);
            if (command.trimmed().isEmpty()) return refuse(argument);
            if (result.Command.isNull()) result.Command = command;
            result.Sources.append({TCommandLine::TSource::TKind::Command, command});
        } else if (!optionsEnded && argument == QLatin1String("-")) {
            if (result.StandardInput) return refuse(argument, true);
            result.StandardInput = true;
            result.Sources.append({TCommandLine::TSource::TKind::StandardInput, QString()});
        } else if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            // A single dash does not make an option: "-x" is taken as a file name.
            result.Files.append(argument);
            result.Sources.append({TCommandLine::TSource::TKind::File, argument});
        } else if (argument == QLatin1String("--")) {
            // Later arguments all reach the file branch above, so a second "--" or a "-" is then a
            // file name too.
            optionsEnded = true;
        } else if (argument == QLatin1String("--version")) {
            // Sources given earlier do not matter: "a.log --version" prints the version.
            result.Action = TCommandLine::TAction::PrintVersion;
            return result;
        } else if (argument == QLatin1String("--help")) {
            result.Action = TCommandLine::TAction::PrintHelp;
            return result;
        } else {
            return refuse(argument);
        }
    }
    return result;
}

std::optional<int> HandleCommandLineOptions(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const TCommandLine commandLine = ParseCommandLine(arguments);
    // Leaves before the console is attached, so a normal start does not touch the output streams.
    if (commandLine.Action == TCommandLine::TAction::Run) return std::nullopt;
    AttachToParentConsole();
    switch (commandLine.Action) {
    case TCommandLine::TAction::Run:
        return std::nullopt;
    case TCommandLine::TAction::PrintVersion:
        std::printf("Orvelle %s\n", GetVersionString().constData());
        return 0;
    case TCommandLine::TAction::PrintHelp:
        std::fputs(Usage, stdout);
        return 0;
    case TCommandLine::TAction::Refuse:
        // The second "-" is tested first: it has no "--" prefix and would otherwise get the last
        // text, as a bare "-c" does. "--bogus" gives "unknown option".
        std::fprintf(stderr,
                     "orvelle: %s '%s' (usage: orvelle [--version | --help] [FILE | - | --command CMD]...)\n",
                     commandLine.SecondSource ? "standard input can be followed only once, not again"
                     : commandLine.BadArgument.startsWith(QLatin1String("--")) &&
                             !commandLine.BadArgument.startsWith(QLatin1String("--command"))
                         ? "unknown option"
                         : "a command line must follow",
                     commandLine.BadArgument.toLocal8Bit().constData());
        return 2;
    }
    return std::nullopt;
}
