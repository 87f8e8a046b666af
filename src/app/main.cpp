#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "support/CrashReporterTexts.h"
#include "support/ExternalNames.h"
#include "support/Translation.h"
#include "support/Version.h"
#include "ui/LogViewAccessible.h"
#include "ui/ToolbarImages.h"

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

    const QStringList arguments = ParseCommandLine(QCoreApplication::arguments().mid(1)).Files;
    int result;
    {
        TMainForm mainForm(arguments);
        app.OnCrash = [&mainForm] { mainForm.CrashReporterNotify(); };
        mainForm.show();
        result = QCoreApplication::exec();
        app.OnCrash = nullptr;
    }
    return result;
}
