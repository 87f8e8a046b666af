// Lines per second through HandleTextRead into the buffer with the log view attached, on
// the offscreen platform, and the cost of filtering. Prints figures; passes or fails nothing.
//
//   bench_ingest [--quick]
#include "BenchConfigHome.h"
#include "BenchData.h"
#include "BenchRules.h"
#include "app/MainForm.h"
#include "engine/DeliveryLock.h"
#include "session/FollowSession.h"
#include "session/SessionFeed.h"
#include "ui/LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <malloc.h>

namespace {

constexpr int LineLength = 80;

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Heap bytes in use (small blocks and mapped ones): unlike the resident size, this does not
// depend on whether freed memory of an earlier case is reused.
long HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return long(info.uordblks + info.hblkhd);
}

// Chunks of `linesPerChunk` LF-ended lines, cut from one block of distinct lines.
QList<QByteArray> MakeChunks(const QByteArray& lines, int linesPerChunk)
{
    QList<QByteArray> chunks;
    const qsizetype chunkBytes = qsizetype(linesPerChunk) * (LineLength + 1);
    for (qsizetype at = 0; at + chunkBytes <= lines.size(); at += chunkBytes)
        chunks.append(lines.mid(at, chunkBytes));
    return chunks;
}

// Feeds `total` lines in chunks and returns lines per second of this thread's CPU time.
// With `paint`, the view repaints after every chunk, as it would between deliveries.
double Ingest(TMainForm& form, const QList<QByteArray>& chunks, int linesPerChunk, qint64 total, bool paint)
{
    const double start = ThreadSeconds();
    qint64 fed = 0;
    for (qsizetype i = 0; fed < total; i = (i + 1) % chunks.size()) {
        TSessionFeed::Deliver(form.Session(), chunks[i]);
        fed += linesPerChunk;
        if (paint) form.findChild<TLogView*>(QStringLiteral("LogView"))->viewport()->repaint();
    }
    return double(fed) / (ThreadSeconds() - start);
}

} // namespace

int main(int argc, char** argv)
{
    const TDeliveryLock deliveryLock;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const TBenchConfigHome configHome;
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));

    QTemporaryDir dir;
    QFile(dir.filePath(QStringLiteral("quiet.log"))).open(QIODevice::WriteOnly);
    const QStringList quietFile{dir.filePath(QStringLiteral("quiet.log"))};

    const int distinct = 200'000;
    const QByteArray lines = MakeBenchmarkLines(distinct, LineLength, /*separator=*/true);
    const QList<QByteArray> chunks100 = MakeChunks(lines, 100);
    const QList<QByteArray> chunks10k = MakeChunks(lines, 10'000);

    std::printf("Ingest through HandleTextRead, %d-byte lines, log view attached (offscreen), one core\n",
                LineLength);
    std::printf("%-44s %14s %14s\n", "case", "lines/s", "with paints");
    const qint64 bounded = quick ? 2'000'000 : 10'000'000;
    for (const bool rules : {false, true}) {
        for (const auto& [name, chunks, size] :
             {std::tuple{"MaxBuffer 1000, chunks of 100", &chunks100, 100},
              std::tuple{"MaxBuffer 1000, chunks of 10,000", &chunks10k, 10'000}}) {
            double rates[2];
            for (const bool paint : {false, true}) {
                TMainForm form(quietFile);
                form.resize(900, 600);
                form.show();
                if (rules) BuildBenchmarkRuleTree(form.RuleTree());
                rates[paint] = Ingest(form, *chunks, size, paint ? bounded / 10 : bounded, paint);
            }
            std::printf("%-44s %14.0f %14.0f\n",
                        (QByteArray(name) + (rules ? ", 10 rules" : ", no rules")).constData(), rates[0],
                        rates[1]);
        }
    }

    // An unbounded buffer growing to millions of rows: the rate must stay flat.
    const qint64 growTo = quick ? 1'000'000 : 5'000'000;
    for (const auto& [name, chunks, size] :
         {std::tuple{"chunks of 100", &chunks100, 100}, std::tuple{"chunks of 10,000", &chunks10k, 10'000}}) {
        TMainForm form(quietFile);
        form.resize(900, 600);
        form.show();
        form.Settings().SetMaxBuffer(0);
        const long heapBefore = HeapBytes();
        std::printf("\nMaxBuffer 0, %s: lines/s per step of %lld rows\n", name, growTo / 5);
        for (int step = 0; step < 5; ++step) {
            const double rate = Ingest(form, *chunks, size, growTo / 5, false);
            std::printf("  rows %9lld .. %9lld: %12.0f lines/s\n", step * growTo / 5, (step + 1) * growTo / 5,
                        rate);
        }
        const TLogBuffer& buffer = form.findChild<TLogView*>(QStringLiteral("LogView"))->Buffer();
        const double perLine = double(HeapBytes() - heapBefore) / double(buffer.RowCount());
        std::printf("  %lld rows; heap per buffered line: %.1f bytes for %d bytes of text "
                    "(goal: at most %.0f)\n",
                    qint64(buffer.RowCount()), perLine, LineLength, 1.25 * LineLength + 40);

        if (size != 10'000) continue;
        // Filtering the grown buffer: a simple and a complex pattern, as a full re-filter.
        std::printf("\nRe-filtering %lld rows (typing into the filter edit)\n", qint64(buffer.RowCount()));
        for (const char* pattern : {"ERROR", "(?i)(timeout|unreachable).*\\b[0-9]{3,}\\b"}) {
            QElapsedTimer timer;
            timer.start();
            form.findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->setText(QString::fromLatin1(pattern));
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            std::printf("  %-48s %8.1f ms  (%.1f ms per million), %lld visible\n", pattern, ms,
                        ms * 1e6 / double(buffer.RowCount()), qint64(buffer.VisibleCount()));
        }
        form.findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->clear();
    }

    // The same lines through grep -cE, for comparison with a full re-filter.
    {
        const QString path = dir.filePath(QStringLiteral("lines.log"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < 5; ++i)
            file.write(lines); // 1,000,000 lines
        file.close();
        std::printf("\ngrep -cE over 1,000,000 of the same lines\n");
        for (const char* pattern : {"ERROR", "(timeout|unreachable).*\\b[0-9]{3,}\\b"}) {
            QElapsedTimer timer;
            timer.start();
            QProcess::execute(
                QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("grep -cE '%1' '%2' > /dev/null").arg(QString::fromLatin1(pattern), path)});
            std::printf("  %-48s %8.1f ms\n", pattern, double(timer.nsecsElapsed()) / 1e6);
        }
    }

    // Filtering each delivered chunk with a filter in force.
    {
        TMainForm form(quietFile);
        form.Settings().SetMaxBuffer(0);
        form.findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->setText(QStringLiteral("ERROR|WARN"));
        const double rate = Ingest(form, chunks100, 100, quick ? 500'000 : 2'000'000, false);
        std::printf("\nIngest with the filter \"ERROR|WARN\" in force, chunks of 100: %.0f lines/s\n", rate);
    }
    return 0;
}
