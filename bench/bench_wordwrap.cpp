// Word wrap over 1000 rows of about 44 KB each, on the offscreen platform: how long the
// window is busy when "Word Wrap" is turned on, when the view jumps to the end, and for one
// paint, against measuring every row as a full re-measure would. Prints figures; passes or
// fails nothing.
//
//   bench_wordwrap [--quick]
#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/LogView.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray LongRows(int rows, int bytes)
{
    const QByteArray words("some words of a long log line, id=12345 status=OK ");
    QByteArray row = words.repeated(bytes / words.size() + 1).left(bytes);
    QByteArray chunk;
    chunk.reserve(qsizetype(rows) * (bytes + 1));
    for (int i = 0; i < rows; ++i)
        chunk += row + '\n';
    return chunk;
}

double Milliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rows = quick ? 200 : 1000;
    const int bytes = 44 * 1024;

    QTemporaryDir dir;
    QFile(dir.filePath(QStringLiteral("quiet.log"))).open(QIODevice::WriteOnly);
    TMainForm form(QStringList{dir.filePath(QStringLiteral("quiet.log"))});
    form.resize(900, 600);
    form.show();
    TSessionFeed::Deliver(form.Session(), LongRows(rows, bytes));
    TLogView& view = *form.findChild<TLogView*>(QStringLiteral("LogView"));
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    form.findChild<QAction*>(QStringLiteral("WordWrapItem"))->trigger();
    view.viewport()->repaint();
    const double turnOn = Milliseconds(timer);

    timer.restart();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.viewport()->repaint();
    const double toEnd = Milliseconds(timer);

    timer.restart();
    view.viewport()->repaint();
    const double paint = Milliseconds(timer);

    timer.restart();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() / 2);
    view.viewport()->repaint();
    const double toMiddle = Milliseconds(timer);

    // The peer: measuring every row, as turning word wrap on did before.
    timer.restart();
    qint64 sum = 0;
    for (qsizetype row = 0; row < view.Buffer().RowCount(); ++row)
        sum += view.LogViewMeasureItem(row);
    const double measureAll = Milliseconds(timer);

    std::printf("Word wrap over %d rows of %d bytes, 900 x 600 window (offscreen)\n", rows, bytes);
    std::printf("%-40s %10s %12s\n", "case", "ms", "of peer");
    const auto line = [measureAll](const char* name, double ms) {
        std::printf("%-40s %10.1f %11.4f\n", name, ms, ms / measureAll);
    };
    line("turn word wrap on, paint", turnOn);
    line("jump to the end, paint", toEnd);
    line("jump to the middle, paint", toMiddle);
    line("one paint", paint);
    line("peer: measure every row", measureAll);
    std::printf("(content height after the jumps: %lld px; measured sum %lld px)\n",
                static_cast<long long>(view.ContentHeight()), static_cast<long long>(sum));
    return 0;
}
