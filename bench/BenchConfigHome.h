#pragma once

#include <QTemporaryDir>

// Benchmarks that build the main window start from the default settings, in a folder of
// their own: the user's settings (an unbounded buffer, say) would change what is measured,
// and the window saves its settings when it closes. Construct before the QApplication.
class TBenchConfigHome final
{
public:
    TBenchConfigHome() { qputenv("XDG_CONFIG_HOME", FDir.path().toLocal8Bit()); }

private:
    QTemporaryDir FDir;
};
