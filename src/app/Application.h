#pragma once

#include <QApplication>

#include <functional>

// The application object with the program's crash hook: an exception that escapes an
// event handler is caught here, "Always On Top" is switched off (through OnCrash), an
// error dialog shows the message, and the program goes on.
class TOrvelleApplication final : public QApplication
{
    Q_OBJECT

public:
    TOrvelleApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Runs before the error dialog shows.
    std::function<void()> OnCrash;

    // Shows the crash dialog for a message; used by notify and by tests.
    void ReportException(const QString& message);

private:
    bool FReporting = false;
};
