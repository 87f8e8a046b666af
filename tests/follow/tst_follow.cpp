// The real reader against a real writer process: the rows must equal the lines written,
// none lost, doubled, split or merged, through pieces that split characters, CR LF pairs
// and lines, and through every kind of rotation.
#include "engine/ArrivalClock.h"
#include "engine/DeliveryLock.h"
#include "engine/FileReadThread.h"
#include "engine/LineAssembler.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The lines as the writer makes them.
QByteArray Line(long n)
{
    QByteArray text =
        "line " + QByteArray::number(qlonglong(n)) + " caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
    text.append(QByteArray(qsizetype(n * 7919 % 97), char('a' + n % 26)));
    return text;
}

// Rows built from the reader's chunks as the window builds them.
struct TRows final : QObject
{
    TLogBuffer Buffer;
    TLineAssembler Lines;
    QByteArrayList Warnings;

    void Take(const QByteArray& chunk, TChunkKind kind)
    {
        TArrivalClock clock;
        clock.Begin();
        if (kind == TChunkKind::Warning) {
            Warnings.append(chunk);
            Lines.AddWarning(Buffer, chunk, clock);
        } else {
            Lines.AddText(Buffer, chunk, 0, clock);
        }
    }

    // The rows that are not warnings.
    QByteArrayList Texts() const
    {
        QByteArrayList texts;
        for (qsizetype row = 0; row < Buffer.RowCount(); ++row) {
            const QByteArray text = Buffer.AnsiText(row).toByteArray();
            if (!text.startsWith("WARNING: ")) texts.append(text);
        }
        return texts;
    }
};

// The writer process, driven one command at a time.
class TWriter final
{
public:
    explicit TWriter(const QString& path)
    {
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(QStringLiteral(FOLLOW_WRITER), {path});
    }
    ~TWriter()
    {
        FProcess.write("quit\n");
        if (!FProcess.waitForFinished(10000)) FProcess.kill();
        FProcess.waitForFinished(10000);
    }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;

    bool Started() { return FProcess.waitForStarted(10000); }

    // Sends a command and waits for its answer; the reader's chunks are handled meanwhile.
    bool Run(const QByteArray& command)
    {
        FProcess.write(command + '\n');
        QByteArray answer;
        for (int i = 0; i < 6000 && !answer.endsWith('\n'); ++i) {
            if (FProcess.state() == QProcess::NotRunning) return false;
            FProcess.waitForReadyRead(5);
            answer += FProcess.readAll();
            QCoreApplication::processEvents();
        }
        return answer == "ok\n";
    }

private:
    QProcess FProcess;
};

} // namespace

class TFollowTest final : public QObject
{
    Q_OBJECT

private:
    TDeliveryLock FLock;

private Q_SLOTS:
    void rowsEqualTheLinesWritten_data()
    {
        QTest::addColumn<bool>("wake");
        QTest::newRow("notified") << true;
        QTest::newRow("polling") << false;
    }

    void rowsEqualTheLinesWritten()
    {
        QFETCH(bool, wake);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("app.log"));
        QFile(path).open(QIODevice::WriteOnly);

        TRows rows;
        TFileReadThread reader(QFile::encodeName(path));
        reader.PollInterval = 2;
        reader.WakeOnChange = wake;
        reader.SetOnTextRead([&rows](const QByteArray& chunk, TChunkKind kind) { rows.Take(chunk, kind); },
                             &rows);
        reader.Start();
        TWriter writer(path);
        QVERIFY(writer.Started());

        QByteArrayList expected;
        long next = 0;
        // Writes `count` lines and waits until they are all rows.
        const auto write = [&](long count, unsigned seed) {
            QVERIFY(writer.Run("write " + QByteArray::number(qlonglong(next)) + ' ' +
                               QByteArray::number(qlonglong(count)) + ' ' + QByteArray::number(seed)));
            for (long n = next; n < next + count; ++n)
                expected.append(Line(n));
            next += count;
            QTRY_COMPARE_WITH_TIMEOUT(rows.Texts(), expected, 30000);
        };

        write(3000, 1);
        QVERIFY(rows.Warnings.isEmpty());

        const QByteArray replaced("WARNING: This file was replaced; following the new file from its start.");
        const QByteArray gone(
            "WARNING: This file was moved or deleted; waiting for a new file of the same name.");
        // Between the writer's rename and its new file, the reader may find no file at all.
        const auto dropGone = [&] { rows.Warnings.removeAll(gone); };
        QVERIFY(writer.Run("rename"));
        write(2000, 2);
        dropGone();
        QCOMPARE(rows.Warnings, QByteArrayList{replaced});

        // The reader has read everything, so nothing is lost to the truncation; it sees the
        // file shrink, or (when the writer was quicker) its last bytes rewritten.
        QVERIFY(writer.Run("copytruncate"));
        write(3000, 3);
        dropGone();
        QCOMPARE(rows.Warnings.size(), 2);
        QVERIFY2(rows.Warnings.last().startsWith("WARNING: The size of this file just decreased by") ||
                     rows.Warnings.last() ==
                         "WARNING: This file was rewritten; reading it again from its start.",
                 rows.Warnings.last().constData());

        QVERIFY(writer.Run("recreate"));
        write(1000, 4);
        dropGone();
        QCOMPARE(rows.Warnings.size(), 3);
        QCOMPARE(rows.Warnings.last(), replaced);
        QCOMPARE(reader.Notified(), wake);
    }
};

QTEST_GUILESS_MAIN(TFollowTest)
#include "tst_follow.moc"
