#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "engine/ChildProcess.h"
#include "engine/DeliveryLock.h"
#include "support/CodePage.h"
#include "support/CrashReporterTexts.h"
#include "support/ExternalNames.h"
#include "support/Translation.h"
#include "support/Version.h"
#include "ui/LogViewAccessible.h"
#include "ui/ToolbarImages.h"

#include <QSocketNotifier>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef _WIN32
namespace {

int QuitPipe[2] = {-1, -1};

// SIGTERM, SIGINT and SIGHUP end the program as closing its window does, so that a followed
// command's process group is ended too (it runs in a group of its own and would stay).
void QuitOnSignal(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(QuitPipe[1], &byte, 1);
}

void QuitGracefullyOnSignals()
{
    if (::pipe2(QuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(QuitPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = QuitOnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace
#endif

int main(int argc, char** argv)
{
    // Created before anything else of the program and destroyed after everything else.
    const TDeliveryLock deliveryLock;

    // --version and --help answer without a window, and need no display.
    if (const std::optional<int> exitStatus = HandleCommandLineOptions(argc, argv)) return *exitStatus;

    // Qt needs its application object before it can tell where the executable (and so the
    // catalogues) live, so it comes before the translation set-up.
    TOrvelleApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvelle"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvelle"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(GetVersionString()));
    // Every window and dialog shows the program's picture; desktops match it to orvelle.desktop.
    QApplication::setWindowIcon(ToolbarImages::ApplicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("orvelle"));
    InitializeTranslation();
    IgnoreClassInTranslation("QFont");
    TranslateCrashReporterTexts(ExternalNames::CrashReporterDomain);
    InstallLogViewAccessibility();
#ifndef _WIN32
    QuitGracefullyOnSignals();
#endif

    const TCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments().mid(1));
    int result;
    {
        TMainForm mainForm;
        // Each source in a tab of its own, in the order given. Only a command typed by the
        // user here is run at start-up, never a stored one.
        using TKind = TCommandLine::TSource::TKind;
        for (const TCommandLine::TSource& source : commandLine.Sources) {
            const QByteArray ansi = CodePage::ToAnsi(source.Text);
            if (source.Kind == TKind::Command)
                mainForm.OpenCommand(ansi, TMainForm::TOpenIn::NewTab);
            else if (source.Kind == TKind::StandardInput)
                mainForm.OpenStandardInput(TMainForm::TOpenIn::NewTab);
            else
                mainForm.OpenLogFile(ansi, TMainForm::TOpenIn::NewTab);
        }
        mainForm.Workspace().SetCurrent(0); // "All" with several sources
        // Without sources of its own, the command line gets those of the last run.
        if (commandLine.Sources.isEmpty()) mainForm.ReopenSources();
        app.OnCrash = [&mainForm] { mainForm.CrashReporterNotify(); };
        mainForm.show();
        result = QCoreApplication::exec();
        app.OnCrash = nullptr;
    }
    // A command's process group that is still being ended: no child outlives the program.
    TChildProcess::WaitForReaper();
    return result;
}
