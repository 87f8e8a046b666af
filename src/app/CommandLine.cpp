#include "app/CommandLine.h"

#include "support/Version.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char* const Usage = "Usage: orvelle [FILE]\n"
                          "Follows FILE, or lets you pick a file when none is given.\n"
                          "\n"
                          "  --version  print the version and exit\n"
                          "  --help     print this text and exit\n"
                          "  --         every argument after it is a file name\n";

// A Windows GUI program has no console of its own: write to the one it was started from,
// unless the output is already redirected to a file or pipe.
void AttachToParentConsole()
{
#ifdef _WIN32
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE) return;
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
    for (const QString& argument : arguments) {
        if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            result.Files.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--version")) {
            result.Action = TCommandLine::TAction::PrintVersion;
            return result;
        } else if (argument == QLatin1String("--help")) {
            result.Action = TCommandLine::TAction::PrintHelp;
            return result;
        } else {
            result.Action = TCommandLine::TAction::Refuse;
            result.BadArgument = argument;
            return result;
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
        std::fprintf(stderr, "orvelle: unknown option '%s' (usage: orvelle [--version | --help] [FILE])\n",
                     commandLine.BadArgument.toLocal8Bit().constData());
        return 2;
    }
    return std::nullopt;
}
