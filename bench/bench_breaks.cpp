// One chunk of 64 MiB of bare line breaks (a binary file, or a burst of blank lines) through
// HandleTextRead with the default bounded buffer: how long it holds the event loop, and the
// memory after it against before. The same chunk size of ordinary 100-byte lines is the peer.
//
// bench_breaks
#include "BenchClock.h"
#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>

namespace {

constexpr qsizetype ChunkBytes = qsizetype(64) << 20;

long HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return long(info.uordblks + info.hblkhd);
}

struct TResult
{
    double Ms = 0;
    long HeapBefore = 0, HeapAfter = 0, ResidentBefore = 0, ResidentAfter = 0;
    qsizetype Rows = 0;
};

TResult Feed(const QStringList& quietFile, QByteArray chunk)
{
    TMainForm form(quietFile);
    form.resize(900, 600);
    form.show();
    QApplication::processEvents();
    TResult r;
    r.HeapBefore = HeapBytes() - long(chunk.size()); // the chunk itself is the reader's, freed after
    r.ResidentBefore = ResidentBytes() - long(chunk.size());
    QElapsedTimer timer;
    timer.start();
    TSessionFeed::Deliver(form.Session(), chunk);
    r.Ms = double(timer.nsecsElapsed()) / 1e6;
    chunk = QByteArray();
    QApplication::processEvents();
    r.HeapAfter = HeapBytes();
    r.ResidentAfter = ResidentBytes();
    r.Rows = form.findChild<TLogView*>(QStringLiteral("LogView"))->Buffer().RowCount();
    return r;
}

void Print(const char* name, const TResult& r)
{
    std::printf(
        "%-34s %9.1f ms %8lld rows   heap %7.1f -> %7.1f MB (%.2fx)   resident %7.1f -> %7.1f MB (%.2fx)\n",
        name, r.Ms, qlonglong(r.Rows), r.HeapBefore / 1e6, r.HeapAfter / 1e6,
        double(r.HeapAfter) / double(r.HeapBefore), r.ResidentBefore / 1e6, r.ResidentAfter / 1e6,
        double(r.ResidentAfter) / double(r.ResidentBefore));
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    QFile(dir.filePath(QStringLiteral("quiet.log"))).open(QIODevice::WriteOnly);
    const QStringList quietFile{dir.filePath(QStringLiteral("quiet.log"))};

    QByteArray lines;
    lines.reserve(ChunkBytes);
    for (int i = 0; lines.size() + 100 <= ChunkBytes; ++i)
        lines += QByteArray::number(i).rightJustified(12, '0') + " INFO  " + QByteArray(80, 'x') + "\n";

    std::printf("one 64 MiB chunk through HandleTextRead, MaxBuffer 1000 (the default), log view attached\n");
    const TResult peer = Feed(quietFile, std::move(lines));
    const TResult breaks = Feed(quietFile, QByteArray(ChunkBytes, '\n'));
    Print("ordinary 100-byte lines (peer)", peer);
    Print("bare line breaks", breaks);
    std::printf(
        "\nline breaks against ordinary lines: time %.2fx; memory after against before %.2fx (heap)\n",
        peer.Ms > 0 ? breaks.Ms / peer.Ms : 0.0, double(breaks.HeapAfter) / double(breaks.HeapBefore));
    return 0;
}
