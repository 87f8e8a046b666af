#include "engine/ArrivalClock.h"
#include "engine/DeliveryLock.h"
#include "engine/FileReadThread.h"
#include "engine/LineAssembler.h"
#include "engine/LineBreaks.h"
#include "support/CodePage.h"
#include "support/Errors.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A real file whose size queries wait for the test's permission, so that the test decides
// when each poll cycle runs, and whose reads can be made to fail.
class TGatedFile final : public TPlatformFile
{
public:
    TGatedFile(std::unique_ptr<TPlatformFile> inner, bool gated) : FInner(std::move(inner)), FGated(gated) {}

    std::uint64_t Size() override
    {
        ++FArrivals;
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
        if (offset + got > ReadEnd) ReadEnd = offset + got;
        if (ShortRead.exchange(false)) return got / 2;
        return got;
    }

    // Lets `count` size queries through: a poll cycle makes one, two when the file shrank;
    // the start of the thread body makes one.
    void AllowSizeQueries(int count) { FGate.release(count); }
    // Size queries that got through the gate: once they reach a value, the cycle that
    // made the last of them has looked at the file.
    int Passed() const { return FPassed; }
    // Size queries begun, let through or not: one more than Passed() once the reader
    // waits at the gate, its cycle done.
    int Arrivals() const { return FArrivals; }
    void Stop() { FStop = true; }

    // Where the furthest read so far ended.
    std::atomic<std::uint64_t> ReadEnd{0};
    std::atomic<bool> FailSize{false};
    std::atomic<bool> ShortRead{false};
    std::vector<std::size_t> ReadSizes;

private:
    std::unique_ptr<TPlatformFile> FInner;
    bool FGated;
    QSemaphore FGate;
    std::atomic<bool> FStop{false};
    std::atomic<int> FPassed{0};
    std::atomic<int> FArrivals{0};
};

struct TCollector final : QObject
{
    QList<QByteArray> Chunks;
    QList<TChunkKind> Kinds;
    QByteArray All() const { return Chunks.join(); }
    // The chunks turned into rows as the window does.
    QByteArrayList Rows() const
    {
        TLogBuffer buffer;
        TLineAssembler lines;
        TArrivalClock clock;
        clock.Begin();
        for (qsizetype i = 0; i < Chunks.size(); ++i)
            if (Kinds[i] == TChunkKind::Warning)
                lines.AddWarning(buffer, Chunks[i], clock);
            else
                lines.AddText(buffer, Chunks[i], 0, clock);
        QByteArrayList rows;
        for (qsizetype row = 0; row < buffer.RowCount(); ++row)
            rows.append(buffer.AnsiText(row).toByteArray());
        return rows;
    }
    void Take(const QByteArray& chunk, TChunkKind kind)
    {
        Chunks.append(chunk);
        Kinds.append(kind);
    }
};

// Counts the calls posted to it, and drops them: a reader hands each chunk over by one.
struct TPostCounter final : QObject
{
    int Posted = 0;
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::MetaCall) return QObject::event(event);
        ++Posted;
        return true;
    }
};

// A started reader over a gated file, with `queries` size queries let through (the start
// of the thread body makes one, a poll cycle one more, two when the file shrank). Without
// a consumer, the reader still has a context: Posts.
struct TGatedReader
{
    TCollector Sink;
    TPostCounter Posts;
    TGatedFile* Gate = nullptr;
    std::unique_ptr<TFileReadThread> Reader;

    TGatedReader(const QString& path, int lines, int queries, bool consume = true)
    {
        auto file = std::make_unique<TGatedFile>(OpenPlatformFile(QFile::encodeName(path)), true);
        Gate = file.get();
        Reader = std::make_unique<TFileReadThread>(std::move(file));
        Reader->LinesToPreload = lines;
        Reader->PollInterval = 0;
        if (consume) {
            const auto take = [this](const QByteArray& chunk, TChunkKind kind) { Sink.Take(chunk, kind); };
            Reader->SetOnTextRead(take, &Sink);
        } else {
            Reader->SetOnTextRead({}, &Posts);
        }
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
    TDeliveryLock FLock;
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
        reader->SetOnTextRead([&sink](const QByteArray& chunk, TChunkKind kind) { sink.Take(chunk, kind); },
                              &sink);
        return reader;
    }

    // Waits, handling no events, until a reader hands a chunk over: it holds the delivery
    // lock until the chunk is taken.
    static bool WaitForHandOver(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (TDeliveryLock::Mutex().try_lock()) {
            TDeliveryLock::Mutex().unlock();
            if (deadline.hasExpired()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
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
        // The break that ends the file starts no line: the last line's last bytes show.
        QTest::newRow("giant last line with its break")
            << QByteArray("a\n" + longLine + "\n") << QByteArray(QByteArray(99, 'L') + "\n");
        QTest::newRow("giant last line with CR LF")
            << QByteArray("a\n" + longLine + "\r\n") << QByteArray(QByteArray(98, 'L') + "\r\n");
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
        // Following one of these would show nothing, ever.
        const QString fifo = FDir.filePath(QStringLiteral("fifo"));
        if (!QFileInfo::exists(fifo)) ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
        QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("Not a regular file");
        QTest::newRow("device") << QStringLiteral("/dev/null") << QStringLiteral("Not a regular file");
    }

    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QString path = name.startsWith(u'/') ? name : FDir.filePath(name);
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        try {
            TFileReadThread reader(QFile::encodeName(path));
            QFAIL("opened");
        } catch (const EOrvelleError& error) {
            QCOMPARE(error.Message(), QStringLiteral("Cannot open file \"%1\". %2").arg(absolute, reason));
        }
    }

    void nameThatIsNotUtf8Opens()
    {
        // Text made from such a name (as the command line and the file tree give it) shows
        // U+FFFD where the bytes were.
        const QByteArray name = QFile::encodeName(FDir.path()) + "/odd\xFF\xFEname.log";
        {
            QFile file;
            QVERIFY(
                file.open(std::fopen(name.constData(), "wb"), QIODevice::WriteOnly, QFile::AutoCloseHandle));
            file.write("content\n");
        }
        const QString shown = QString::fromLocal8Bit(name);
        QVERIFY(shown.contains(QChar(0xFFFD)));
        TCollector sink;
        auto reader = Follow(shown, sink);
        reader->Start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.All(), QByteArray("content\n"), 10000);
        ::unlink(name.constData());
    }

    // Pieces written one poll cycle at a time, turned into rows as the window does. A piece
    // "<cut>text" truncates the file and writes text in its place.
    void chunkBoundaries_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArrayList>("rows");
        QTest::newRow("split UTF-8, 2 bytes")
            << QByteArrayList{"caf\xC3", "\xA9\n"} << QByteArrayList{"caf\xC3\xA9"};
        QTest::newRow("split UTF-8, 3 bytes")
            << QByteArrayList{"x\xE2", "\x82\xAC\n"} << QByteArrayList{"x\xE2\x82\xAC"};
        QTest::newRow("split UTF-8, 3 bytes, nothing else")
            << QByteArrayList{"\xE2\x82", "\xAC\n"} << QByteArrayList{"\xE2\x82\xAC"};
        QTest::newRow("split UTF-8, 4 bytes")
            << QByteArrayList{"a\xF0\x9F\x98", "\x80 b\n"} << QByteArrayList{"a\xF0\x9F\x98\x80 b"};
        QTest::newRow("a byte that starts nothing is not held")
            << QByteArrayList{"x\xFF", "y\n"} << QByteArrayList{"x\xEF\xBF\xBDy"};
        QTest::newRow("line in three pieces")
            << QByteArrayList{"one ", "two ", "three\nnext\n"} << QByteArrayList{"one two three", "next"};
        QTest::newRow("CR | LF") << QByteArrayList{"a\r", "\nb\n"} << QByteArrayList{"a", "b"};
        QTest::newRow("CR | CR LF") << QByteArrayList{"a\r", "\r\nb\n"} << QByteArrayList{"a", "", "b"};
        QTest::newRow("NUL is kept and splitting goes on")
            << QByteArrayList{QByteArray("one\ntwo\0tail\nthree\n", 19)}
            << QByteArrayList{"one", QByteArray("two\0tail", 8), "three"};
        QTest::newRow("warning between two pieces")
            << QByteArrayList{"half", "<cut>ok\n"}
            << QByteArrayList{"half", "WARNING: The size of this file just decreased by 1 bytes.", "ok"};
        QTest::newRow("rewritten larger")
            << QByteArrayList{"old line\n", "<cut>a rewritten line, longer\n"}
            << QByteArrayList{"old line",
                              "WARNING: This file was rewritten; reading it again from its start.",
                              "a rewritten line, longer"};
    }

    void chunkBoundaries()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArrayList, rows);
        const QString path = WriteFile({});
        TGatedReader gated(path, 10, 1);
        TGatedFile* const gate = gated.Gate;
        int arrivals = 2; // the start's size query and the first cycle's, which waits
        QTRY_COMPARE_WITH_TIMEOUT(gate->Arrivals(), arrivals, 10000);
        for (const QByteArray& piece : pieces) {
            int queries = 1;
            if (piece.startsWith("<cut>")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(piece.mid(5));
                queries = 2; // the warning's cycle looks at the size again
            } else {
                Append(path, piece);
            }
            gate->AllowSizeQueries(queries);
            arrivals += queries;
            QTRY_COMPARE_WITH_TIMEOUT(gate->Arrivals(), arrivals, 10000);
        }
        QCOMPARE(gated.Sink.Rows(), rows);
    }

    // Rotation by rename, and by deleting the file and creating it again later; with change
    // notifications and with the polling that file systems without them get.
    // Notified, the folder is watched only once the file reports that its name may have
    // changed; another file renamed onto the name reports only a link count change.
    void followsTheNameAcrossRotation_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::addColumn<bool>("wake");
        QTest::addColumn<bool>("over");
        QTest::newRow("rename, notified") << true << true << false;
        QTest::newRow("rename, polling") << true << false << false;
        QTest::newRow("delete and create, notified") << false << true << false;
        QTest::newRow("delete and create, polling") << false << false << false;
        QTest::newRow("another file renamed onto it, notified") << true << true << true;
    }

    void followsTheNameAcrossRotation()
    {
        QFETCH(bool, rename);
        QFETCH(bool, wake);
        QFETCH(bool, over);
        const QByteArray replaced("WARNING: This file was replaced; following the new file from its start.");
        const QByteArray deleted(
            "WARNING: This file was moved or deleted; waiting for a new file of the same name.");
        const QString path = WriteFile("before\n");
        TCollector sink;
        auto reader = Follow(path, sink, 10, 5);
        reader->WakeOnChange = wake;
        reader->Start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.Rows(), QByteArrayList{"before"}, 10000);
        // The watch is set up once the preload is delivered: wait for it, not just the rows.
        QTRY_COMPARE_WITH_TIMEOUT(reader->Notified(), wake, 10000);

        // Written just before the rotation: read from the old file before the new one.
        Append(path, "old tail\n");
        QByteArrayList expected{"before", "old tail"};
        if (over) {
            QFile other(path + ".new");
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("new\n");
            other.close();
            QVERIFY(::rename(QFile::encodeName(other.fileName()).constData(),
                             QFile::encodeName(path).constData()) == 0);
        } else if (rename) {
            QVERIFY(QFile::rename(path, path + ".1"));
        } else {
            QVERIFY(QFile::remove(path));
            expected.append(deleted);
            QTRY_COMPARE_WITH_TIMEOUT(sink.Rows(), expected, 10000);
        }
        if (!over) {
            QFile created(path);
            QVERIFY(created.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            created.write("new\n");
            created.close();
        }
        expected << replaced << "new";
        // Between the rename and the new file, the reader may have found no file at all.
        const auto rows = [&] {
            QByteArrayList all = sink.Rows();
            if (rename) all.removeAll(deleted);
            return all;
        };
        QTRY_COMPARE_WITH_TIMEOUT(rows(), expected, 10000);
        Append(path, "more\n");
        expected << "more";
        QTRY_COMPARE_WITH_TIMEOUT(rows(), expected, 10000);
    }

    // A writer that goes on writing to the renamed file for a while, and had written half a
    // line to it when it was renamed: the old file's late lines, the split one whole, come
    // before the warning and the new file's lines.
    void oldFileIsFinishedBeforeTheNewOne()
    {
        const QByteArray replaced("WARNING: This file was replaced; following the new file from its start.");
        const QString path = WriteFile("before\n");
        TCollector sink;
        auto reader = Follow(path, sink, 10, 5);
        reader->Start();
        QTRY_COMPARE_WITH_TIMEOUT(sink.Rows(), QByteArrayList{"before"}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(reader->Notified(), 10000);

        QByteArrayList expected{"before"};
        for (int i = 0; i < 50; ++i)
            expected << "old " + QByteArray::number(i);
        expected << "first half, second half";
        for (int i = 0; i < 100; ++i)
            expected << "late " + QByteArray::number(i);
        expected << replaced;
        for (int i = 0; i < 10; ++i)
            expected << "new " + QByteArray::number(i);
        std::thread writer([&] {
            const QByteArray name = QFile::encodeName(path);
            const auto write = [](int fd, const QByteArray& text) {
                return ::write(fd, text.constData(), std::size_t(text.size())) == text.size();
            };
            const int old = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            for (int i = 0; i < 50; ++i) {
                write(old, "old " + QByteArray::number(i) + "\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            write(old, "first half");
            ::rename(name.constData(), (name + ".1").constData());
            const int created = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            // The writer reopens the path only later: the rest goes to the old file.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            write(old, ", second half\n");
            for (int i = 0; i < 100; ++i) {
                write(old, "late " + QByteArray::number(i) + "\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(old);
            for (int i = 0; i < 10; ++i)
                write(created, "new " + QByteArray::number(i) + "\n");
            ::close(created);
        });
        const auto join = qScopeGuard([&] { writer.join(); });
        // Chunks are taken while the writer writes, so that the reader sees the rotation.
        QTRY_VERIFY_WITH_TIMEOUT(!sink.Rows().isEmpty() && sink.Rows().last() == "new 9", 20000);
        QCOMPARE(sink.Rows(), expected);
    }

    // The name is rotated twice before the reader looks (it waits for its consumer): the
    // file in between is found under its rotated name and read before the newest one.
    void rotatedTwiceBeforeTheReaderLooks_data()
    {
        QTest::addColumn<QByteArray>("first");  // the old file's rotated name
        QTest::addColumn<QByteArray>("second"); // the name the file in between gets
        QTest::newRow("numbered, shifted") << QByteArray(".1") << QByteArray(".1");
        QTest::newRow("dated") << QByteArray("-20240101") << QByteArray("-20240102");
    }

    void rotatedTwiceBeforeTheReaderLooks()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        const QString path = WriteFile("before\n");
        const QByteArray name = QFile::encodeName(path);
        // An older rotation, written long before: not read again.
        {
            QFile older(path + ".3");
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("long ago\n");
            older.flush();
            QVERIFY(older.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                      QFileDevice::FileModificationTime));
        }
        TCollector sink;
        auto reader = Follow(path, sink, 10, 5);
        reader->Start();
        // This thread handles no events: the reader waits with the preload while it all happens.
        QVERIFY(WaitForHandOver(10000));
        const auto lines = [](const char* prefix, int count) {
            QByteArrayList all;
            for (int i = 0; i < count; ++i)
                all << prefix + QByteArray::number(i);
            return all;
        };
        std::thread writer([&] {
            const auto write = [](int fd, const QByteArrayList& all) {
                for (const QByteArray& line : all)
                    if (::write(fd, (line + '\n').constData(), std::size_t(line.size() + 1)) !=
                        line.size() + 1)
                        return;
            };
            const auto rotate = [&](const QByteArray& to) {
                if (to == ".1") ::rename((name + ".1").constData(), (name + ".2").constData());
                ::rename(name.constData(), (name + to).constData());
            };
            const int a = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            write(a, lines("a ", 50));
            rotate(first);
            const int b = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
            ::close(a);
            write(b, lines("b ", 50));
            rotate(second);
            const int c = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
            ::close(b);
            write(c, lines("c ", 10));
            ::close(c);
        });
        writer.join();

        const QByteArrayList expected =
            QByteArrayList{"before"} + lines("a ", 50) +
            QByteArrayList{
                "WARNING: This file was replaced more than once; reading the file in between, now \"" + name +
                second + "\", from its start."} +
            lines("b ", 50) +
            QByteArrayList{"WARNING: This file was replaced; following the new file from its start."} +
            lines("c ", 10);
        QTRY_VERIFY_WITH_TIMEOUT(!sink.Rows().isEmpty() && sink.Rows().last() == "c 9", 20000);
        QCOMPARE(sink.Rows(), expected);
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
                // A pause now and then lets the reader's cycles fall between pieces.
                if (random() % 4 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            }
        });
        writer.join();
        QTRY_COMPARE_WITH_TIMEOUT(sink.All().size(), sink.Chunks.first().size() + written.size(), 20000);
        QCOMPARE(sink.All().mid(sink.Chunks.first().size()), written);
        QVERIFY(sink.Chunks.size() > 2);
    }

    // The pause between reads gathers a burst; with a long one, the end of a burst and a
    // write after a quiet spell must still arrive long before it is over.
    void pauseHoldsBackNeitherABurstsEndNorALoneWrite()
    {
        const QString path = WriteFile({});
        TCollector sink;
        auto reader = Follow(path, sink, 0, 60000);
        reader->Start();
        QTRY_VERIFY_WITH_TIMEOUT(reader->Notified(), 10000);
        QByteArray written;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append | QIODevice::Unbuffered));
            for (int i = 0; i < 200; ++i) {
                const QByteArray line = "burst line " + QByteArray::number(i) + "\n";
                file.write(line);
                written += line;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(sink.All(), written, 10000);
        Append(path, "alone\n");
        QTRY_COMPARE_WITH_TIMEOUT(sink.All(), written + "alone\n", 10000);
    }

    // A writer that pauses between lines for longer than the quiet spell that ends a burst,
    // but for less than the pause between reads, is read some lines at a time, not line by
    // line: each chunk costs the window a paint.
    void writerThatPausesIsGathered()
    {
        const QString path = WriteFile({});
        TCollector sink;
        auto reader = Follow(path, sink, 0, 20);
        reader->Start();
        QTRY_VERIFY_WITH_TIMEOUT(reader->Notified(), 10000);
        constexpr int Lines = 200;
        QByteArray written;
        for (int i = 0; i < Lines; ++i)
            written += "paused line " + QByteArray::number(i) + "\n";
        // Its own thread: this one takes the chunks meanwhile, as the window would.
        std::thread writer([&path, &written] {
            QFile file(path);
            if (!file.open(QIODevice::Append | QIODevice::Unbuffered)) return;
            for (qsizetype at = 0; at < written.size();) {
                const qsizetype end = written.indexOf('\n', at) + 1;
                file.write(written.mid(at, end - at));
                at = end;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // An event loop that sleeps until there is something to take (QTest::qWaitFor naps
        // between looks, and so would gather the lines itself).
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (sink.All() == written) loop.quit();
        });
        check.start(50);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        writer.join();
        QCOMPARE(sink.All(), written);
        QVERIFY2(sink.Chunks.size() < Lines / 2, qPrintable(QString::number(sink.Chunks.size())));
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

    void shrinkingFileWarnsAndReadsAgainFromItsStart()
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
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 2, 10000);
        QCOMPARE(sink.Chunks[0], QByteArray("WARNING: The size of this file just decreased by 4900 bytes."));
        QCOMPARE(sink.Kinds[0], TChunkKind::Warning);
        // What was written after the truncation is not lost.
        QCOMPARE(sink.Chunks[1], QByteArray(100, 'y'));
        QCOMPARE(sink.Kinds[1], TChunkKind::Text);

        Append(path, "after\n");
        gate->AllowSizeQueries(1);
        QTRY_COMPARE_WITH_TIMEOUT(sink.Chunks.size(), 3, 10000);
        QCOMPARE(sink.Chunks[2], QByteArray("after\n"));
    }

    // A consumer's thread that is busy holds the reader in the middle of a large growth;
    // meanwhile the file is truncated and rewritten larger than before.
    void rewriteWhileHeldByTheConsumerIsNoticed()
    {
        const QString path = WriteFile({});
        TCollector sink;
        auto reader = Follow(path, sink, 0, 1);
        reader->MaxDeliveryBytes = 1000;
        reader->Start();
        QTRY_VERIFY_WITH_TIMEOUT(reader->Notified(), 10000);
        const auto lines = [](const char* name, int count) {
            QByteArray text;
            for (int i = 0; i < count; ++i)
                text += QByteArray::number(i).rightJustified(94, '0') + " " + name + "\n";
            return text;
        };
        Append(path, lines("old", 100));
        // This thread handles no events: the reader waits with the first piece.
        QVERIFY(WaitForHandOver(10000));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(lines("new", 200));
        }
        const QByteArray last = lines("new", 200).split('\n').at(199);
        QTRY_VERIFY_WITH_TIMEOUT(!sink.Rows().isEmpty() && sink.Rows().last() == last, 10000);
        QByteArrayList rows = sink.Rows();
        while (!rows.isEmpty() && rows.first().endsWith(" old"))
            rows.removeFirst();
        QByteArrayList expected{"WARNING: This file was rewritten; reading it again from its start."};
        for (const QByteArray& line : lines("new", 200).split('\n'))
            if (!line.isEmpty()) expected.append(line);
        QCOMPARE(rows, expected);
    }

    // Copy and truncate while the consumer's thread is busy (this thread handles no events):
    // what was written before the truncation is read meanwhile, up to a bound, and the
    // warning says how much beyond it was not.
    void copyAndTruncateWhileTheConsumerIsBusy_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("beyondBound");
        QTest::newRow("within the bound") << 100 << false;
        QTest::newRow("beyond the bound") << int(TFileReadThread::ReadAheadBytes / 100 + 1000) << true;
    }

    void copyAndTruncateWhileTheConsumerIsBusy()
    {
        QFETCH(int, lines);
        QFETCH(bool, beyondBound);
        const QString path = WriteFile("first\n");
        auto file = std::make_unique<TGatedFile>(OpenPlatformFile(QFile::encodeName(path)), false);
        TGatedFile* const gate = file.get();
        TCollector sink;
        TFileReadThread reader(std::move(file));
        reader.LinesToPreload = 1;
        reader.PollInterval = 1;
        reader.SetOnTextRead([&sink](const QByteArray& chunk, TChunkKind kind) { sink.Take(chunk, kind); },
                             &sink);
        reader.Start();
        QVERIFY(WaitForHandOver(10000)); // the preload waits
        QByteArray written;
        for (int i = 0; i < lines; ++i)
            written += QByteArray::number(i).rightJustified(99, '0') + "\n";
        Append(path, written);
        const auto end = std::uint64_t(written.size()) + 6;
        const std::uint64_t readable = beyondBound ? 6 + std::uint64_t(TFileReadThread::ReadAheadBytes) : end;
        // Beyond the bound the reader asks for the size once its copy is full: the start
        // makes one query, and a third begins only after the second told the size.
        const int queries = beyondBound ? 3 : 0;
        const QDeadlineTimer deadline(10000);
        while ((gate->ReadEnd < readable || gate->Arrivals() < queries) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(QFile::copy(path, path + ".1"));
        QVERIFY(QFile::resize(path, 0));
        Append(path, "after the truncation\n");
        QTRY_VERIFY_WITH_TIMEOUT(!sink.Rows().isEmpty() && sink.Rows().last() == "after the truncation",
                                 10000);

        const qsizetype warning = sink.Kinds.indexOf(TChunkKind::Warning);
        QVERIFY(warning > 0);
        const QByteArray before = sink.Chunks.mid(0, warning).join();
        QVERIFY(written.startsWith(before.mid(6)));
        QCOMPARE(sink.Chunks.mid(warning + 1).join(), QByteArray("after the truncation\n"));
        QByteArray expected = "WARNING: The size of this file just decreased by " +
                              QByteArray::number(qsizetype(before.size()) - 21) + " bytes.";
        if (beyondBound) {
            expected = "WARNING: The size of this file just decreased by " +
                       QByteArray::number(before.size() - 21) + " bytes. " +
                       QByteArray::number(qsizetype(end) - before.size()) +
                       " bytes written before it were not read.";
        } else {
            QCOMPARE(before, "first\n" + written);
        }
        QCOMPARE(sink.Chunks[warning], expected);
    }

    // Copy and truncate while the reader waits for its consumer: what it had not read is
    // read from the copy (NAME.1) where the copy holds more than the reader's own copy, and
    // a last line whose end neither holds is left out rather than shown as if whole.
    void copyAndTruncateLosesNothingStillInTheCopy_data()
    {
        QTest::addColumn<int>("lines");         // written before the copy
        QTest::addColumn<int>("afterCopy");     // written after the copy, before the truncation
        QTest::addColumn<QByteArray>("half");   // a last line's first part, read before the copy
        QTest::addColumn<QByteArray>("ending"); // its end, which only the copy holds
        QTest::addColumn<QByteArray>("copyName");
        const int beyond = int(TFileReadThread::ReadAheadBytes / 100 + 1000);
        QTest::newRow("beyond the read-ahead bound, in the copy")
            << beyond << 0 << QByteArray() << QByteArray() << QByteArray(".1");
        QTest::newRow("dated copy") << beyond << 0 << QByteArray() << QByteArray() << QByteArray("-20240517");
        QTest::newRow("lines after the copy")
            << 100 << 50 << QByteArray() << QByteArray() << QByteArray(".1");
        QTest::newRow("half line ends in the copy")
            << 100 << 0 << QByteArray("half of a li") << QByteArray("ne\n") << QByteArray(".1");
        QTest::newRow("half line without its end")
            << 100 << 0 << QByteArray("half of a li") << QByteArray() << QByteArray(".1");
        QTest::newRow("half line, the copy elsewhere")
            << 100 << 0 << QByteArray("half of a li") << QByteArray("ne\n") << QByteArray(".old");
    }

    void copyAndTruncateLosesNothingStillInTheCopy()
    {
        QFETCH(int, lines);
        QFETCH(int, afterCopy);
        QFETCH(QByteArray, half);
        QFETCH(QByteArray, ending);
        QFETCH(QByteArray, copyName);
        const QString path = WriteFile("first\n");
        auto file = std::make_unique<TGatedFile>(OpenPlatformFile(QFile::encodeName(path)), false);
        TGatedFile* const gate = file.get();
        TCollector sink;
        TFileReadThread reader(std::move(file), QFile::encodeName(path));
        reader.LinesToPreload = 1;
        reader.PollInterval = 1;
        reader.SetOnTextRead([&sink](const QByteArray& chunk, TChunkKind kind) { sink.Take(chunk, kind); },
                             &sink);
        reader.Start();
        QVERIFY(WaitForHandOver(10000)); // the preload waits
        const auto numbered = [](int from, int count) {
            QByteArray text;
            for (int i = from; i < from + count; ++i)
                text += QByteArray::number(i).rightJustified(99, '0') + "\n";
            return text;
        };
        // Waits until the reader's own copy holds what the file holds, as far as it reads ahead.
        const auto readAhead = [&](std::uint64_t end) {
            const std::uint64_t readable = std::min(end, 6 + std::uint64_t(TFileReadThread::ReadAheadBytes));
            const QDeadlineTimer deadline(10000);
            while (gate->ReadEnd < readable && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return gate->ReadEnd >= readable;
        };
        QByteArray written = "first\n" + numbered(0, lines) + half;
        // A real writer: the lines, the copy as logrotate makes it, more lines, the truncation.
        std::thread writer;
        const auto join = qScopeGuard([&] {
            if (writer.joinable()) writer.join();
        });
        Append(path, written.mid(6));
        QVERIFY(readAhead(std::uint64_t(written.size())));
        QFile copy(path + copyName);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        // The end of the half line went to the file, and into the copy, before the reader saw it.
        copy.write(written + ending);
        copy.close();
        const QByteArray later = numbered(lines, afterCopy);
        writer = std::thread([&] {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            for (qsizetype at = 0; at < later.size(); at += 100)
                if (::write(fd, later.constData() + at, 100) != 100) break;
            ::close(fd);
        });
        writer.join();
        QVERIFY(readAhead(std::uint64_t(written.size() + later.size())));
        QVERIFY(QFile::resize(path, 0));
        Append(path, "after the truncation\n");
        QTRY_VERIFY_WITH_TIMEOUT(!sink.Rows().isEmpty() && sink.Rows().last() == "after the truncation",
                                 10000);

        // What the reader can know of: its own copy, or the rotated copy where that holds more.
        const QByteArray known = copyName != ".old" && !ending.isEmpty() ? written + ending : written + later;
        // A last line without its break is left out, and counted as not read.
        const QByteArray kept = known.left(known.lastIndexOf('\n') + 1);
        const qsizetype warning = sink.Kinds.indexOf(TChunkKind::Warning);
        QVERIFY(warning > 0);
        QCOMPARE(sink.Chunks.mid(0, warning).join(), kept);
        QCOMPARE(sink.Chunks.mid(warning + 1).join(), QByteArray("after the truncation\n"));
        QByteArray expected = "WARNING: The size of this file just decreased by " +
                              QByteArray::number(kept.size() - 21) + " bytes.";
        if (known.size() > kept.size())
            expected += " " + QByteArray::number(known.size() - kept.size()) +
                        " bytes written before it were not read.";
        QCOMPARE(sink.Chunks[warning], expected);
    }

    void failedCycleWarnsAndGoesOn_data()
    {
        QTest::addColumn<bool>("shortRead");
        QTest::addColumn<QByteArray>("warning");
        QTest::addColumn<QByteArray>("next");
        // A short read asks for the size again, to tell a shrink from a failure.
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
        gate->AllowSizeQueries(shortRead ? 2 : 1);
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

    void invalidBytesAreNormalised_data()
    {
        QTest::addColumn<bool>("grown");
        QTest::newRow("preloaded") << false;
        QTest::newRow("grown") << true;
    }

    void invalidBytesAreNormalised()
    {
        QFETCH(bool, grown);
        const QByteArray bytes("caf\xE9\n");
        const QString path = WriteFile(grown ? QByteArray() : bytes);
        TGatedReader gated(path, 10, 2);
        // The first cycle begins once the preload is handed over.
        QTRY_COMPARE_WITH_TIMEOUT(gated.Gate->Passed(), 2, 10000);
        if (grown) {
            Append(path, bytes);
            gated.Gate->AllowSizeQueries(1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(gated.Sink.Chunks.size(), 1, 10000);
        QCOMPARE(gated.Sink.Chunks[0], QByteArray("caf\xEF\xBF\xBD\n"));
    }

    // Lines to preload, then growth: a reader with a consumer would hand over both.
    void noConsumerDeliversNothing()
    {
        const QString path = WriteFile("a\nb\n");
        TGatedReader gated(path, 10, 2, false);
        TGatedFile* const gate = gated.Gate;
        // A reader that delivers waits in the hand-over and makes no further size query.
        QTRY_VERIFY_WITH_TIMEOUT(gate->Arrivals() == 3 || gated.Posts.Posted > 0, 10000);
        QCOMPARE(gated.Posts.Posted, 0);
        Append(path, "c\n");
        gate->AllowSizeQueries(1);
        QTRY_VERIFY_WITH_TIMEOUT(gate->Arrivals() == 4 || gated.Posts.Posted > 0, 10000);
        QCOMPARE(gated.Posts.Posted, 0);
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
        QVERIFY(WaitForHandOver(10000));
        QElapsedTimer timer;
        timer.start();
        reader.reset();
        QVERIFY(timer.elapsed() < 60000);
        // The reader is gone: whatever it posted is queued already.
        QCoreApplication::sendPostedEvents();
        QVERIFY(sink.Chunks.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TReaderTest)
#include "tst_reader.moc"
