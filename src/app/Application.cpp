/*
 * Each event that Qt delivers passes through notify, which turns an exception thrown by a handler
 * into text for ReportException; the event then counts as not handled and the event loop goes on.
 */
#include "app/Application.h"

#include "support/CrashReporterTexts.h"
#include "support/Errors.h"

#include <QMessageBox>

#include <cstdio>
#include <exception>

TOrvelleApplication::TOrvelleApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TOrvelleApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const EOrvelleError& error) {
        ReportException(error.Message());
    } catch (const std::exception& error) {
        ReportException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportException(QStringLiteral("unknown exception"));
    }
    return false;
}

void TOrvelleApplication::ReportException(const QString& message)
{
    // An error while the dialog is up must not stack dialogs without end.
    if (FReporting) {
        std::fprintf(stderr, "Orvelle: %s\n", qPrintable(message));
        return;
    }
    // box.exec() runs an event loop of its own, so a handler can throw and notify can call this
    // method again before it returns. Such a nested message goes to standard error.
    FReporting = true;
    if (OnCrash) OnCrash();
    QMessageBox box(QMessageBox::Critical, CrashReporterText(TCrashText::Title),
                    CrashReporterText(TCrashText::Instruction), QMessageBox::NoButton, activeWindow());
    box.setObjectName(QStringLiteral("CrashDialog"));
    // The inserted text is not searched again, so a message that itself contains "%s" appears
    // unchanged.
    box.setInformativeText(CrashReporterText(TCrashText::Content).replace(QStringLiteral("%s"), message));
    box.addButton(CrashReporterText(TCrashText::Button), QMessageBox::AcceptRole);
    box.exec();
    FReporting = false;
}
