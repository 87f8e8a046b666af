#include "engine/DeliveryLock.h"
#include "engine/FileReadThread.h"
#include "support/Errors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <random>
#include <thread>

namespace {

// A real file whose size queries wait for the test's permission, so that the test decides
// when each poll cycle runs, and whose reads can be made to fail.
class TGatedFile final : public TPlatformFile
{
public:
    TGatedFile(std::unique_ptr<TPlatformFile> inner, bool gated) : FInner(std::move(inner)), FGated(gated) {}

    std::uint64_t Size() override
    {
        if (FGated) {
            while (!FGate.tryAcquire(1, 20))
                if (FStop) throw EOrvelleError(QStringLiteral("stopped"));
            ++FPassed;
        }
        if (FailSize.exchange(false)) throw EOrvelleError(QStringLiteral("size query refused"));
        return FInner->Size();
    }

    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) override
    {
        ReadSizes.push_back(count);
        const std::size_t got = FInner->ReadAt(offset, buffer, count);
        if (ShortRead.exchange(false)) return got / 2;
        return got;
    }

    // Lets `count` size queries through: a poll cycle makes one, two when the file shrank;
    // the start of the thread body makes one.
    void AllowSizeQueries(int count) { FGate.release(count); }
    // Size queries that got through the gate: once they reach a value, the cycle that
    // made the last of them has looked at the file.
    int Passed() const { return FPassed; }
    void Stop() { FStop = true; }

    std::atomic<bool> FailSize{false};
    std::atomic<bool> ShortRead{false};
    std::vector<std::size_t> ReadSizes;

private:
    std::unique_ptr<TPlatformFile> FInner;
    bool FGated;
    QSemaphore FGate;
    std::atomic<bool> FStop{false};
    std::atomic<int> FPassed{0};
};

struct TCollector final : QObject
{
    QList<QByteArray> Chunks;
    QByteArray All() const { return Chunks.join(); }
};

// A started reader over a gated file, with `queries` size queries let through (the start
// of the thread body makes one, a poll cycle one more, two when the file shrank).
struct TGatedReader
{
    TCollector Sink;
    TGatedFile* Gate = nullptr;
    std::unique_ptr<TFileReadThread> Reader;

    TGatedReader(const QString& path, int lines, int queries)
    {
        auto file = std::make_unique<TGatedFile>(OpenPlatformFile(QFile::encodeName(path)), true);
        Gate = file.get();
        Reader = std::make_unique<TFileReadThread>(std::move(file));
        Reader->LinesToPreload = lines;
        Reader->PollInterval = 0;
        Reader->SetOnTextRead(
            [this](TFileReadThread*, const QByteArray& chunk) { Sink.Chunks.append(chunk); }, &Sink);
        Reader->Start();
        Gate->AllowSizeQueries(queries);
    }

    // A reader waiting at the gate would never see its terminate flag.
    ~TGatedReader() { Gate->Stop(); }
};

QByteArray Bytes(const char* text)
{
    return QByteArray(text);
}

} // namespace

class TReaderTest final : public QObject
{
    Q_OBJECT

private:
    DeliveryLock FLock;
    QTemporaryDir FDir;
    int FCounter = 0;

    QString WriteFile(const QByteArray& content)
    {
        const QString path = FDir.filePath(QStringLiteral("f%1.log").arg(++FCounter));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write fixture");
        file.write(content);
        return path;
    }

    static void Append(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    static std::unique_ptr<TFileReadThread> Follow(const QString& path, TCollector& sink, int lines = 10,
                                                   int interval = 5)
    {
        auto reader = std::make_unique<TFileReadThread>(QFile::encodeName(path));
        reader->LinesToPreload = lines;
        reader->PollInterval = interval;
        reader->SetOnTextRead(
            [&sink](TFileReadThread*, const QByteArray& chunk) { sink.Chunks.append(chunk); }, &sink);
        return reader;
    }

private Q_SLOTS:
    void readTail_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("tail");

        QTest::newRow("empty file") << QByteArray() << 2 << QByteArray();
        QTest::newRow("ends with LF") << Bytes("a\nb\nc\n") << 2 << Bytes("b\nc\n");
        QTest::newRow("unterminated last line") << Bytes("x\na\nb\nc") << 2 << Bytes("a\nb\nc");
        QTest::newRow("only N breaks: whole file") << Bytes("a\nb\nc") << 2 << Bytes("a\nb\nc");
        QTest::newRow("CR LF counts once") << Bytes("a\r\nb\r\nc\r\n") << 2 << Bytes("b\r\nc\r\n");
        QTest::newRow("empty line counts") << Bytes("a\n\nb\n") << 2 << Bytes("\nb\n");
        QTest::newRow("LF CR counts once") << Bytes("a\n\rb\n\r") << 1 << Bytes("b\n\r");
        QTest::newRow("CR CR is two breaks") << Bytes("a\r\rb\r") << 1 << Bytes("b\r");
        QTest::newRow("lone CRs") << Bytes("a\rb\rc\r") << 2 << Bytes("b\rc\r");
        QTest::newRow("N=0, ends with break") << Bytes("a\nb\n") << 0 << QByteArray();
        QTest::newRow("N=0, unterminated") << Bytes("a\nbc") << 0 << Bytes("bc");
        QTest::newRow("N negative") << Bytes("a\nbc") << -3 << Bytes("bc");
        QTest::newRow("no breaks at all") << QByteArray(5000, 'x') << 15 << QByteArray(5000, 'x');

        // A CR LF pair whose CR ends one 1024-byte block and whose LF starts the next.
        QByteArray split = QByteArray(100, 'a') + "\r\n" + QByteArray(100, 'b') + "\r\n";
        const qsizetype crAt = split.size();
        split += "q\r\n" + QByteArray(1023, 'c'); // the LF of "q\r\n" is 1024 bytes before the end
        Q_ASSERT(split.size() - (crAt + 2) == 1024);
        QTest::newRow("CR LF across blocks") << split << 2 << split.mid(crAt - 102);
    }

    void readTail()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, lines);
        QFETCH(QByteArray, tail);
        const auto file = OpenPlatformFile(QFile::encodeName(WriteFile(content)));
        const std::uint64_t size = file->Size();
        const std::uint64_t start = FindTailStart(*file, size, lines, TFileReadThread::DefaultMaxChunkBytes);
        QCOMPARE(content.mid(qsizetype(start)), tail);
    }

    void readTailReadsBackwardsInSmallBlocks()
    {
        TGatedFile file(OpenPlatformFile(QFile::encodeName(WriteFile(QByteArray(5000, 'x')))), false);
        QCOMPARE(FindTailStart(file, 5000, 15, TFileReadThread::DefaultMaxChunkBytes), 0u);
        const std::vector<std::size_t> expected{1024, 1024, 1024, 1024, 904};
        QCOMPARE(file.ReadSizes, expected);
    }

    void readTailLongerThanCap_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("tail");
        const QByteArray longLine = QByteArray(300, 'L');
        // The window is the last 100 bytes; it starts after its first line break.
        QTest::newRow("break inside window")
            << QByteArray("head\n" + longLine + "\n" + QByteArray(60, 'm') + "\n" + QByteArray(30, 'n'))
            << QByteArray(QByteArray(60, 'm') + "\n" + QByteArray(30, 'n'));
        QTest::newRow("CR LF at window's first break")
            << QByteArray(longLine + "\r\n" + QByteArray(90, 'z')) << QByteArray(90, 'z');
        QTest::newRow("no break in window") << QByteArray("a\n" + longLine) << QByteArray(100, 'L');
        // A UTF-8 character straddling the window's start is skipped, not split.
        QTest::newRow("character boundary")
            << QByteArray("a\n" + QByteArray(200, 'x') + QByteArray("\xC3\xA9") + QByteArray(99, 'y'))
            << QByteArray(99, 'y');
    }

    void readTailLongerThanCap()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, tail);
        const auto file = OpenPlatformFile(QFile::encodeName(WriteFile(content)));
        const std::uint64_t start = FindTailStart(*file, file->Size(), 1, 100);
        QCOMPARE(content.mid(qsizetype(start)), tail);
    }

    void chunkCut_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("cut");
        QTest::newRow("after last LF") << Bytes("ab\ncd\nef") << 6;
        QTest::newRow("CR not at end") << Bytes("ab\rcd") << 3;
        QTest::newRow("CR at end may pair") << Bytes("ab\ncd\r") << 3;
        QTest::newRow("no break") << Bytes("abcdef") << 6;
        QTest::newRow("no break, split character") << QByteArray("abc\xC3") << 3;
    }

    void chunkCut()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, cut);
        QCOMPARE(ChunkCut(bytes, bytes.size()), cut);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QStringLiteral("missing.log") << QString::fromLocal8Bit(strerror(ENOENT));
        QTest::newRow("folder") << QStringLiteral(".") << QString::fromLocal8Bit(strerror(EISDIR));
    }

    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QString path = FDir.filePath(name);
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        try {
            TFileReadThread reader(QFile::encodeName(path));
            QFAIL("opened");
        } catch (const EOrvelleError& error) {
            QCOMPARE(error.Message(), QStringLiteral("Cannot open file \"%1\". %2").arg(absolute, reason));
        }
    }

    void preloadThenGrowthExactlyOnceInOrder()
    {
        QByteArray initial;
        for (int i = 0; i < 40; ++i)
            initial += "old line " + QByteArray::number(i) + "\n";
        const QString path = WriteFile(initial);
        TCollector sink;
        auto reader = Follow(path, sink, 15, 1);
        reader->Start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 1, 10000);
        QCOMPARE(sink.Chunks.first(), initial.mid(initial.indexOf("old line 25\n")));

        // A writer thread appends numbered lines in pieces of random length, some of
        // which split lines and CR LF pairs.
        QByteArray written;
        for (int i = 0; i < 3000; ++i)
            written += "new line " + QByteArray::number(i) + "\r\n";
        std::thread writer([&] {
            std::mt19937 random(7);
            QFile file(path);
            if (!file.open(QIODevice::Append | QIODevice::Unbuffered)) return;
            for (qsizetype at = 0; at < written.size();) {
                const qsizetype n = std::min<qsizetype>(written.size() - at, 1 + random() % 700);
                file.write(written.constData() + at, n);
                at += n;
                if (random() % 4 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            }
        });
        writer.join();
        QTRY_COMPARE_WITH_TIMEOUT(sink.All().size(), sink.Chunks.first().size() + written.size(), 20000);
        QCOMPARE(sink.All().mid(sink.Chunks.first().size()), written);
        QVERIFY(sink.Chunks.size() > 2);
    }

    void lineWrittenInTwoPiecesGivesTwoChunks()
    {
        const QString path = WriteFile({});
        TGatedReader gated(path, 10, 1);
        TCollector& sink = gated.Sink;
        TGatedFile* const gate = gated.Gate;
        QTRY_COMPARE_WITH_TIMEOUT(gate->Passed(), 1, 10000);
        Append(path, "first half ");
        gate->AllowSizeQueries(1);
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 1, 10000);
        Append(path, "second half\n");
        gate->AllowSizeQueries(1);
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 2, 10000);
        QCOMPARE(sink.Chunks, (QList<QByteArray>{"first half ", "second half\n"}));
    }

    void shrinkingFileWarnsAndSkipsRewrittenBytes()
    {
        const QString path = WriteFile(QByteArray(4999, 'x') + "\n");
        TGatedReader gated(path, 0, 2);
        TCollector& sink = gated.Sink;
        TGatedFile* const gate = gated.Gate;
        QTRY_COMPARE_WITH_TIMEOUT(gate->Passed(), 2, 10000);
        QVERIFY(sink.Chunks.isEmpty()); // N = 0 and the file ends with a break

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write(QByteArray(100, 'y'));
        file.close();
        gate->AllowSizeQueries(2);
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 1, 10000);
        QCOMPARE(sink.Chunks[0], QByteArray("WARNING: The size of this file just decreased by 4900 bytes."));

        Append(path, "after\n");
        gate->AllowSizeQueries(1);
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 2, 10000);
        QCOMPARE(sink.Chunks[1], QByteArray("after\n"));
    }

    void failedCycleWarnsAndGoesOn_data()
    {
        QTest::addColumn<bool>("shortRead");
        QTest::addColumn<QByteArray>("warning");
        QTest::addColumn<QByteArray>("next");
        QTest::newRow("short read")
            << true << QByteArray("WARNING: An exception occured in the watch thread: \"Stream read error\"")
            << QByteArray("67890more\n"); // the half that was read is skipped
        QTest::newRow("size query")
            << false
            << QByteArray("WARNING: An exception occured in the watch thread: \"size query refused\"")
            << QByteArray("1234567890more\n");
    }

    void failedCycleWarnsAndGoesOn()
    {
        QFETCH(bool, shortRead);
        QFETCH(QByteArray, warning);
        QFETCH(QByteArray, next);
        const QString path = WriteFile({});
        TGatedReader gated(path, 10, 2);
        TCollector& sink = gated.Sink;
        TGatedFile* const gate = gated.Gate;
        QTRY_COMPARE_WITH_TIMEOUT(gate->Passed(), 2, 10000);
        Append(path, "1234567890");
        (shortRead ? gate->ShortRead : gate->FailSize) = true;
        gate->AllowSizeQueries(1);
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 1, 10000);
        QCOMPARE(sink.Chunks[0], warning);
        Append(path, "more\n");
        gate->AllowSizeQueries(1);
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 2, 10000);
        QCOMPARE(sink.Chunks[1], next);
    }

    void growthBeyondCapArrivesInPiecesAtLineBreaks()
    {
        const QString path = WriteFile({});
        TCollector sink;
        auto reader = Follow(path, sink);
        reader->MaxChunkBytes = 1000;
        QByteArray lines;
        for (int i = 0; i < 200; ++i)
            lines += QByteArray(90, char('a' + i % 26)) + "\n";
        Append(path, lines);
        reader->Start(); // the preload of an unterminated-free file gives its last lines
        QTRY_VERIFY_WITH_TIMEOUT(sink.Chunks.size() >= 1, 10000);
        const qsizetype preload = sink.All().size();
        QByteArray more;
        for (int i = 0; i < 100; ++i)
            more += QByteArray(95, 'q') + "\n";
        more += QByteArray(2500, 'r'); // no break: cut by size
        Append(path, more);
        QTRY_COMPARE_WITH_TIMEOUT(sink.All().size(), preload + more.size(), 10000);
        QCOMPARE(sink.All().mid(preload), more);
        for (qsizetype i = 1; i < sink.Chunks.size(); ++i)
            QVERIFY(sink.Chunks[i].size() <= 1000);
    }

    void invalidBytesAreNormalised()
    {
        const QString path = WriteFile({});
        TCollector sink;
        auto reader = Follow(path, sink);
        reader->Start();
        QTest::qWait(20);
        Append(path, QByteArray("caf\xE9\n"));
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 1, 10000);
        QCOMPARE(sink.Chunks[0], QByteArray("caf\xEF\xBF\xBD\n"));
    }

    void noConsumerDeliversNothing()
    {
        const QString path = WriteFile("a\nb\n");
        TCollector sink;
        auto reader = std::make_unique<TFileReadThread>(QFile::encodeName(path));
        reader->PollInterval = 1;
        reader->Start();
        Append(path, "c\n");
        QTest::qWait(100);
        reader.reset();
        QCoreApplication::processEvents();
        QVERIFY(sink.Chunks.isEmpty());
    }

    void destroyWhileSleepingReturnsPromptly()
    {
        const QString path = WriteFile("a\n");
        TCollector sink;
        auto reader = Follow(path, sink, 10, 120000);
        reader->Start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 1, 10000);
        QElapsedTimer timer;
        timer.start();
        reader.reset();
        QVERIFY2(timer.elapsed() < 60000, "destruction waited for the whole poll interval");
    }

    void destroyWithPendingDeliveryDropsIt()
    {
        const QString path = WriteFile("first\n");
        TCollector sink;
        auto reader = Follow(path, sink, 10, 1);
        reader->Start();
        // This thread is "busy": it handles no events, so the preload waits in the hand-over.
        QTest::qSleep(200);
        QElapsedTimer timer;
        timer.start();
        reader.reset();
        QVERIFY(timer.elapsed() < 60000);
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QVERIFY(sink.Chunks.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TReaderTest)
#include "tst_reader.moc"
