// A followed file grows by one huge line without a break: 1 GiB of text, or a 1 GiB hole of
// NUL bytes (as `truncate -s +1G` leaves). Prints the peak resident size while it is taken in,
// as a ratio to the bytes written, what the buffer holds against the text it keeps, and how
// long the window stalls at most while it takes the line in and while Ctrl+A Ctrl+C copies
// it. Passes or fails nothing.
//
//   bench_hugeline [--quick]    (--quick: 256 MiB instead of 1 GiB)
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
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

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

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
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

        // Ctrl+A Ctrl+C in the view, until the clipboard holds the text.
        TLogView* view = form.findChild<TLogView*>(QStringLiteral("LogView"));
        view->setFocus();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        timer.restart();
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        const qint64 clickMs = timer.elapsed();
        const qint64 copyStall =
            std::max(clickMs, LongestStallMs([&] {
                         return !form.LogViewMenu().CopyBusy() &&
                                QGuiApplication::clipboard()->text() != QStringLiteral("before");
                     }));
        const double copy = double(timer.nsecsElapsed()) / 1e9;

        std::printf("%-10s %9.2f %11.2f %13.3f %11lld %11lld %9.2f %11lld\n", hole ? "NUL hole" : "text",
                    ingest, double(peak) / double(size),
                    double(buffer.TextBytes()) / double(std::max<qint64>(kept, 1)), qint64(buffer.RowCount()),
                    stall, copy, copyStall);
        std::printf("%-10s kept %.0f MiB of text in %.0f MiB; clipboard %lld characters\n", "", MiB(kept),
                    MiB(qint64(buffer.TextBytes())), qint64(QGuiApplication::clipboard()->text().size()));
        QGuiApplication::clipboard()->clear();
    }
    std::printf(
        "peak/data: growth of the peak resident size while the line was taken in, per byte "
        "written;\nheld/kept: TLogBuffer::TextBytes per byte of text in the rows (goal: at most 1.25)\n");
    return 0;
}
