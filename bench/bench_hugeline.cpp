// A followed file grows by one huge line without a break: 1 GiB of text, or a 1 GiB hole of
// NUL bytes (as `truncate -s +1G` leaves). Prints the peak resident size while it is taken in,
// as a ratio to the bytes written, what the buffer holds against the text it keeps, and how
// long the window stalls at most while it takes the line in and while Ctrl+A Ctrl+C copies
// it. Then a followed command writes one line of 300 MB, and 300 MB of 100-byte lines: how
// fast each is taken in, the longest stall, and the copy's peak against the text it copies.
// Passes or fails nothing.
//
//   bench_hugeline [--quick] [--commands]
//     --quick: 256 MiB instead of 1 GiB; --commands: only the followed commands
#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "ui/LogView.h"
#include "ui/LogViewMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <sys/stat.h>

namespace {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), as bytes.
qint64 StatusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

// Starts the peak resident size afresh from the current one.
void ResetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// Runs the event loop until `done` holds; returns the longest time between two ticks of a
// 1 ms timer meanwhile: how long the window could not answer at most.
qint64 LongestStallMs(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return std::max(longest, clock.elapsed() - last);
}

double MiB(qint64 bytes)
{
    return double(bytes) / (1 << 20);
}

struct TCopyFigures
{
    qint64 StallMs = 0;
    double Seconds = 0;
    qint64 Peak = 0; // growth of the peak resident size while the copy was built and handed over
};

// Ctrl+A Ctrl+C in the view, until the clipboard holds the text. The clipboard's text is not
// read meanwhile: reading it may decode it, which is no part of the copy.
TCopyFigures CopyAll(TMainForm& form)
{
    TLogView* view = form.findChild<TLogView*>(QStringLiteral("LogView"));
    view->setFocus();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    const QMimeData* before = clipboard->mimeData();
    TCopyFigures figures;
    const qint64 rss = StatusBytes("VmRSS");
    ResetPeak();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const qint64 clickMs = timer.elapsed();
    figures.StallMs = std::max(clickMs, LongestStallMs([&] {
                                   return !form.LogViewMenu().CopyBusy() && clipboard->mimeData() != before;
                               }));
    figures.Seconds = double(timer.nsecsElapsed()) / 1e9;
    figures.Peak = StatusBytes("VmHWM") - rss;
    return figures;
}

// Whether one of the last rows reads `text` (a command's end adds a warning row after it).
bool EndsWith(const TLogBuffer& buffer, QByteArrayView text)
{
    for (qsizetype row = buffer.RowCount(); row-- > std::max<qsizetype>(0, buffer.RowCount() - 4);)
        if (buffer.AnsiText(row) == text) return true;
    return false;
}

struct TCommandCase
{
    const char* Name;
    QByteArray Command;
    double Bytes;
    bool Fifo = false; // the command writes into a followed FIFO instead: one pipe
};

// A followed command writes its text, then "end": prints the rate it is taken in at, the
// longest stall meanwhile, and the copy of what is kept. Returns the rate in MB/s.
double RunCommand(const TCommandCase& command)
{
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    if (command.Fifo) ::mkfifo(fifo.constData(), 0600);
    TMainForm form(command.Fifo ? QStringList{QFile::decodeName(fifo)} : QStringList{});
    form.resize(900, 600);
    form.show();
    LongestStallMs([] { return true; });
    QElapsedTimer timer;
    timer.start();
    if (command.Fifo) {
        const QByteArray line = "(" + command.Command + ") > '" + fifo + "' &";
        if (std::system(line.constData()) != 0) return 0;
    } else {
        form.OpenCommand(command.Command);
    }
    const TLogBuffer& buffer = form.Session().Buffer();
    const qint64 stall = LongestStallMs([&] { return EndsWith(buffer, "end"); });
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double rate = command.Bytes / seconds / 1e6;
    qint64 kept = 0;
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        kept += buffer.AnsiText(row).size();
    const TCopyFigures copy = CopyAll(form);
    std::printf("%-12s %9.2f %9.1f %11lld %11lld %9.2f %11lld %11.2f\n", command.Name, seconds, rate, stall,
                qint64(buffer.RowCount()), copy.Seconds, copy.StallMs,
                double(copy.Peak) / double(std::max<qint64>(kept, 1)));
    std::printf("%-12s kept %.0f MiB of text; clipboard %lld characters\n", "", MiB(kept),
                qint64(QGuiApplication::clipboard()->text().size()));
    QGuiApplication::clipboard()->clear();
    return rate;
}

void RunCommands()
{
    constexpr qint64 Bytes = 300'000'000;
    const QByteArray size = QByteArray::number(Bytes);
    const QByteArray huge = "head -c " + size + " /dev/zero | tr '\\0' x; printf '\\nend\\n'";
    // 99 bytes and a line feed.
    const QByteArray lines = "yes " + QByteArray(99, 'y') + " | head -c " + size + "; printf 'end\\n'";
    const std::vector<TCommandCase> cases{
        {"huge line", huge, double(Bytes)},
        {"100-byte", lines, double(Bytes)},
        {"huge, FIFO", huge, double(Bytes), true},
        {"100-b, FIFO", lines, double(Bytes), true},
    };
    std::printf("\nA followed command (or a writer into a followed FIFO) writes 300 MB, MaxBuffer 1000, "
                "offscreen\n");
    std::printf("%-12s %9s %9s %11s %11s %9s %11s %11s\n", "case", "ingest s", "MB/s", "stall ms", "rows",
                "copy s", "copy stall", "copy/kept");
    std::vector<double> rates;
    for (const TCommandCase& command : cases)
        rates.push_back(RunCommand(command));
    std::printf("huge line against 100-byte lines: %.2f of their rate; through a FIFO (one pipe): %.2f\n",
                rates[0] / rates[1], rates[2] / rates[3]);
    std::printf("copy/kept: growth of the peak resident size while Ctrl+A Ctrl+C builds and hands over "
                "the text, per byte of text kept (goal: at most 1.25)\n");
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    if (app.arguments().contains(QStringLiteral("--commands"))) {
        RunCommands();
        return 0;
    }
    const qint64 size = quick ? qint64(256) << 20 : qint64(1) << 30;

    QTemporaryDir dir;
    const QByteArray piece(64 << 20, 'x'); // written over and over, made before anything is measured
    std::printf("One line of %.0f MiB appended to a followed file, MaxBuffer 1000, offscreen\n", MiB(size));
    std::printf("%-10s %9s %11s %13s %11s %11s %9s %11s\n", "case", "ingest s", "peak/data", "held/kept",
                "rows", "stall ms", "copy s", "copy stall");
    for (const bool hole : {false, true}) {
        const QString path = dir.filePath(hole ? QStringLiteral("hole.log") : QStringLiteral("line.log"));
        QFile(path).open(QIODevice::WriteOnly);
        TMainForm form(QStringList{path});
        form.resize(900, 600);
        form.show();
        const TLogBuffer& buffer = form.Session().Buffer();
        // Whatever the first read brings (nothing) is in before the line is written.
        LongestStallMs([&] { return form.Session().Reader() != nullptr; });

        const qint64 before = StatusBytes("VmRSS");
        ResetPeak();
        QElapsedTimer timer;
        timer.start();
        {
            QFile file(path);
            file.open(QIODevice::Append);
            if (hole) {
                file.resize(file.size() + size); // a hole, as truncate -s +1G
            } else {
                for (qint64 written = 0; written < size; written += piece.size())
                    file.write(piece.constData(), std::min<qint64>(piece.size(), size - written));
            }
            file.write("\nend\n");
        }
        const qint64 stall = LongestStallMs([&] {
            return buffer.RowCount() > 0 && buffer.AnsiText(buffer.RowCount() - 1) == QByteArrayView("end");
        });
        const double ingest = double(timer.nsecsElapsed()) / 1e9;
        const qint64 peak = StatusBytes("VmHWM") - before;
        qint64 kept = 0;
        for (qsizetype row = 0; row < buffer.RowCount(); ++row)
            kept += buffer.AnsiText(row).size();

        const TCopyFigures copy = CopyAll(form);
        std::printf("%-10s %9.2f %11.2f %13.3f %11lld %11lld %9.2f %11lld\n", hole ? "NUL hole" : "text",
                    ingest, double(peak) / double(size),
                    double(buffer.TextBytes()) / double(std::max<qint64>(kept, 1)), qint64(buffer.RowCount()),
                    stall, copy.Seconds, copy.StallMs);
        std::printf("%-10s kept %.0f MiB of text in %.0f MiB; clipboard %lld characters\n", "", MiB(kept),
                    MiB(qint64(buffer.TextBytes())), qint64(QGuiApplication::clipboard()->text().size()));
        QGuiApplication::clipboard()->clear();
    }
    std::printf(
        "peak/data: growth of the peak resident size while the line was taken in, per byte "
        "written;\nheld/kept: TLogBuffer::TextBytes per byte of text in the rows (goal: at most 1.25)\n");
    RunCommands();
    return 0;
}
