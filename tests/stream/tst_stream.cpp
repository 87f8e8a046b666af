// Stream sources of the follow session: standard input, a FIFO, a pipe and a command, read
// into rows as a file is; a command's process group, its end and its restarts.
#include "config/OrvelleSettings.h"
#include "engine/ChildProcess.h"
#include "engine/TextDecoder.h"
#include "rules/RuleTree.h"
#include "session/FollowSession.h"
#include "support/Errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int WaitMs = 20'000;

QByteArray RowText(const TLogBuffer& buffer, qsizetype row)
{
    return buffer.AnsiText(row).toByteArray();
}

QByteArrayList Rows(const TLogBuffer& buffer)
{
    QByteArrayList rows;
    for (qsizetype row = 0; row < buffer.RowCount(); ++row)
        rows.append(RowText(buffer, row));
    return rows;
}

bool GroupGone(std::int64_t group)
{
    return group > 0 && ::kill(-pid_t(group), 0) != 0 && errno == ESRCH;
}

bool ProcessGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Writes bytes to a descriptor in pieces on a thread of its own, with a pause after each,
// so that the reader gets them in separate reads; closes the descriptor when told or when
// destroyed.
class TPieceWriter final
{
public:
    // `open` runs on the writer's thread (opening a FIFO for writing may wait for its reader).
    TPieceWriter(std::function<int()> open, QByteArray bytes, int piece, int pauseUs = 300)
        : FThread([this, open = std::move(open), bytes = std::move(bytes), piece, pauseUs] {
              FFd = open();
              for (qsizetype at = 0; FFd >= 0 && at < bytes.size() && !FStop; at += piece) {
                  const QByteArray part = bytes.mid(at, piece);
                  for (qsizetype done = 0; done < part.size();) {
                      const ssize_t n =
                          ::write(FFd, part.constData() + done, std::size_t(part.size() - done));
                      if (n <= 0) return;
                      done += n;
                  }
                  if (piece < bytes.size()) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
              }
              FDone = true;
          })
    {
    }
    ~TPieceWriter() { Close(); }
    TPieceWriter(const TPieceWriter&) = delete;
    TPieceWriter& operator=(const TPieceWriter&) = delete;

    bool Done() const { return FDone; }
    void Close()
    {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDone{false};
    int FFd = -1;
    std::thread FThread;
};

} // namespace

class TStreamSourceTest final : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    int FNumber = 0;

    QByteArray NewPath(const char* name)
    {
        return QFile::encodeName(
            FDir.filePath(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(++FNumber)));
    }

    static bool WaitFor(const std::function<bool()>& condition, int ms = WaitMs)
    {
        return QTest::qWaitFor(condition, ms);
    }

    static bool WaitForRow(const TFollowSession& session, const QByteArray& text, int ms = WaitMs)
    {
        return WaitFor([&] { return Rows(session.Buffer()).contains(text); }, ms);
    }

private Q_SLOTS:
    // The same writer, the same rows, whatever the source: a file, a FIFO given as a file,
    // a pipe read as standard input is, and a command that copies a FIFO.
    void sourcesGiveTheSameRows_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece"); // bytes per write; below 0, slowly
        QTest::addColumn<quint32>("maxBuffer");
        QTest::addColumn<QByteArrayList>("rows");

        QByteArray burst;
        QByteArrayList burstTail;
        for (int i = 0; i < 60000; ++i) {
            burst += "line " + QByteArray::number(i) + '\n';
            if (i >= 60000 - 100) burstTail.append("line " + QByteArray::number(i));
        }
        const QByteArray utf8 = "gr\xC3\xBC\xC3\x9F"
                                "e \xE2\x82\xAC \xF0\x9F\x98\x80\n";
        for (const char* source : {"file", "fifo", "pipe", "command"}) {
            const auto row = [source](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(
                           QStringLiteral("%1, %2").arg(QLatin1String(source), QLatin1String(name))))
                       << QString::fromLatin1(source);
            };
            row("lines cut in pieces") << QByteArray("first line\nsecond\r\nthird\n") << 3 << 0u
                                       << QByteArrayList{"first line", "second", "third"};
            // Slow enough that the consumer takes each piece before the next is written.
            row("UTF-8 split between reads") << utf8 << -1 << 0u << QByteArrayList{utf8.chopped(1)};
            row("NUL inside a line") << QByteArray("a\0b\nc\n", 6) << 2 << 0u
                                     << QByteArrayList{QByteArray("a\0b", 3), "c"};
            row("burst larger than the buffer") << burst << int(burst.size()) << 100u << burstTail;
            row("UTF-8 mark") << "\xEF\xBB\xBF" + utf8 << -1 << 0u << QByteArrayList{utf8.chopped(1)};
            const QString wide = QString::fromUtf8(utf8.chopped(1)) + QStringLiteral("\r\nzwei\n");
            QByteArray little("\xFF\xFE"), big("\xFE\xFF");
            for (const QChar c : wide) {
                little += char(c.unicode() & 0xFF);
                little += char(c.unicode() >> 8);
                big += char(c.unicode() >> 8);
                big += char(c.unicode() & 0xFF);
            }
            row("UTF-16LE mark") << little << -1 << 0u << QByteArrayList{utf8.chopped(1), "zwei"};
            row("UTF-16BE mark") << big << -1 << 0u << QByteArrayList{utf8.chopped(1), "zwei"};
        }
    }
    void sourcesGiveTheSameRows()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        QFETCH(quint32, maxBuffer);
        QFETCH(QByteArrayList, rows);
        TOrvelleSettings settings{TScreenFacts{}};
        // A file's reader may start after the writer: its preload then gives the same rows.
        settings.SetNumberOfLinesPreloaded(1000);
        settings.SetAutoTrimBuffer(maxBuffer > 0);
        if (maxBuffer > 0) settings.SetMaxBuffer(maxBuffer);
        const TRuleTree rules;
        TFollowSession session(settings, rules);

        const QByteArray path = NewPath(source == QLatin1String("file") ? "log" : "fifo");
        std::function<int()> open;
        QByteArray endRow;
        if (source == QLatin1String("file")) {
            QFile(QFile::decodeName(path)).open(QIODevice::WriteOnly);
            session.Open(path);
            open = [path] { return ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC); };
        } else if (source == QLatin1String("pipe")) {
            int fds[2];
            QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
            session.OpenStream(fds[0]);
            open = [fd = fds[1]] { return fd; };
            endRow = "WARNING: The input has ended.";
        } else {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
            if (source == QLatin1String("fifo")) {
                session.Open(path);
            } else {
                session.OpenCommand("exec cat '" + path + "'");
                endRow = "WARNING: The command ended with exit status 0.";
            }
            open = [path] { return ::open(path.constData(), O_WRONLY | O_CLOEXEC); };
        }
        QVERIFY(session.IsOpen());
        TPieceWriter writer(open, bytes, std::abs(piece), piece < 0 ? 30'000 : 300);
        QVERIFY2(WaitFor([&] { return writer.Done() && Rows(session.Buffer()) == rows; }),
                 (QByteArray::number(session.Buffer().RowCount()) + " " +
                  Rows(session.Buffer()).join('|').left(300))
                     .constData());
        QVERIFY(WaitFor([&] { return !session.Judge().Busy(); }));
        writer.Close();
        if (source == QLatin1String("fifo")) {
            // A FIFO has no end: the next writer's lines come too.
            QByteArray line;
            for (const char c : QByteArray("again\n")) {
                // In the encoding its mark chose, once.
                if (bytes.startsWith("\xFE\xFF")) line += '\0';
                line += c;
                if (bytes.startsWith("\xFF\xFE")) line += '\0';
            }
            const int again =
                ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // fails without a reader
            QVERIFY(again >= 0);
            QCOMPARE(::write(again, line.constData(), size_t(line.size())), line.size());
            ::close(again);
            QVERIFY(WaitForRow(session, "again"));
        }
        if (!endRow.isEmpty()) {
            QVERIFY(WaitForRow(session, endRow));
            QCOMPARE(Rows(session.Buffer()).mid(0, rows.size() - (maxBuffer > 0 ? 1 : 0)),
                     rows.mid(maxBuffer > 0 ? 1 : 0));
        }
    }

    // The mark decides once, from the first bytes, even when they arrive one by one.
    void decoderChoosesOnce_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("no mark") << QByteArrayList{"ab", "c"} << QByteArray("abc");
        QTest::newRow("a mark's start, then other text")
            << QByteArrayList{"\xEF", "\xBB", "x\xFF\xFE"} << QByteArray("\xEF\xBBx\xFF\xFE");
        QTest::newRow("UTF-8 mark in pieces")
            << QByteArrayList{"\xEF", "\xBB\xBF", "a\xEF\xBB\xBF"} << QByteArray("a\xEF\xBB\xBF");
        QTest::newRow("UTF-16LE, a surrogate pair split")
            << QByteArrayList{"\xFF\xFE"
                              "a",
                              QByteArrayLiteral("\0\x3D\xD8"), QByteArrayLiteral("\0"), "\xDE"}
            << QByteArray("a\xF0\x9F\x98\x80");
        QTest::newRow("UTF-16BE, an odd byte at the end")
            << QByteArrayList{QByteArrayLiteral("\xFE\xFF\0a\0")} << QByteArray("a");
    }
    void decoderChoosesOnce()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArray, text);
        TTextDecoder decoder;
        QByteArray out;
        for (const QByteArray& piece : pieces)
            out += decoder.Decode(piece);
        out += decoder.Finish();
        QCOMPARE(out, text);
    }

    // A UTF-16 file's preload starts in the middle of a code unit (after the LF byte): its
    // rows are whole all the same, and so are the lines written later.
    void utf16FileFromTheMiddle_data()
    {
        QTest::addColumn<bool>("little");
        QTest::newRow("UTF-16LE") << true;
        QTest::newRow("UTF-16BE") << false;
    }
    void utf16FileFromTheMiddle()
    {
        QFETCH(bool, little);
        const auto encode = [little](const QString& text) {
            QByteArray bytes;
            for (const QChar c : text) {
                const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
                bytes += little ? low : high;
                bytes += little ? high : low;
            }
            return bytes;
        };
        QString lines;
        for (int i = 0; i < 30; ++i)
            lines += QStringLiteral("zeile \u00FC %1\n").arg(i);
        const QByteArray path = NewPath("utf16");
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(little ? "\xFF\xFE" : "\xFE\xFF") + encode(lines));
        file.close();
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetNumberOfLinesPreloaded(3);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        session.Open(path);
        const QByteArray u = "zeile \xC3\xBC ";
        QVERIFY(WaitFor([&] { return Rows(session.Buffer()).size() == 3; }));
        QCOMPARE(Rows(session.Buffer()), (QByteArrayList{u + "27", u + "28", u + "29"}));
        QVERIFY(file.open(QIODevice::Append));
        file.write(encode(QStringLiteral("neu\n")));
        file.close();
        QVERIFY(WaitFor([&] { return Rows(session.Buffer()).size() == 4; }));
        QCOMPARE(Rows(session.Buffer()).last(), QByteArray("neu"));
    }

    // A command's output and errors arrive in the order they were written, as a terminal
    // shows them, whole, and nothing is lost when both write a lot.
    void commandOutputAndErrorsKeepTheirOrder_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArrayList>("rows");
        QTest::newRow("a line written by both")
            << QByteArray("printf 'out-'; printf 'err-' >&2; sleep 0.2; printf 'one\\n'; printf 'two\\n' >&2")
            << QByteArrayList{"out-err-one", "two"};
        // Every third line to standard error, quickly: a build, a program that logs errors.
        QByteArrayList numbers;
        for (int i = 0; i < 5000; ++i)
            numbers.append(QByteArray::number(i));
        QTest::newRow("interleaved lines")
            << QByteArray("i=0; while [ $i -lt 5000 ]; do if [ $((i % 3)) = 0 ]; then echo $i >&2; "
                          "else echo $i; fi; i=$((i + 1)); done")
            << numbers;
        QByteArrayList both;
        for (int i = 1; i <= 200000; ++i)
            both.append(QByteArray::number(i));
        QTest::newRow("much of both") << QByteArray("seq 1 100000 >&2; seq 100001 200000") << both;
    }
    void commandOutputAndErrorsKeepTheirOrder()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArrayList, rows);
        TOrvelleSettings settings{TScreenFacts{}};
        settings.SetAutoTrimBuffer(false);
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        session.OpenCommand(command);
        QVERIFY(WaitForRow(session, "WARNING: The command ended with exit status 0."));
        QByteArrayList got = Rows(session.Buffer());
        got.removeLast();
        qsizetype misplaced = 0;
        for (qsizetype i = 0; i < std::min(got.size(), rows.size()); ++i)
            if (got[i] != rows[i]) ++misplaced;
        QVERIFY2(got == rows, (QByteArray::number(misplaced) + " of " + QByteArray::number(got.size()) +
                               " rows out of place: " + got.mid(0, 8).join('|'))
                                  .constData());
    }

    // A command that ends by itself says so, and with restart on it runs again after a
    // pause that doubles, back to its first length after a run that kept writing for the
    // reset time (a silent run as long does not count); a signal is told as such.
    void commandEnds_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<int>("resetMs");
        QTest::addColumn<QByteArrayList>("rows");
        const QByteArray ended = "WARNING: The command ended with exit status 3.";
        const QByteArray again = "WARNING: Exit status 3; starting again in ";
        QTest::newRow("status 3") << QByteArray("echo run; exit 3") << false << 60000
                                  << QByteArrayList{"run", ended};
        QTest::newRow("status 3, restarted")
            << QByteArray("echo run; exit 3") << true << 60000
            << QByteArrayList{"run", again + "1 s.", "run", again + "2 s.", "run"};
        QTest::newRow("writing for the reset time starts over")
            << QByteArray("echo a; sleep 0.3; echo b; exit 3") << true << 100
            << QByteArrayList{"a", "b", again + "1 s.", "a", "b", again + "1 s."};
        QTest::newRow("a silent run does not") << QByteArray("echo a; sleep 0.3; exit 3") << true << 100
                                               << QByteArrayList{"a", again + "1 s.", "a", again + "2 s."};
        QTest::newRow("killed") << QByteArray("echo run; kill -9 $$") << false << 60000
                                << QByteArrayList{"run", "WARNING: The command ended by signal 9."};
        QTest::newRow("not found") << QByteArray("nosuchcommand-orvelle") << false << 60000
                                   << QByteArrayList{"/bin/sh: 1: nosuchcommand-orvelle: not found",
                                                     "WARNING: The command ended with exit status 127."};
    }
    void commandEnds()
    {
        QFETCH(QByteArray, command);
        QFETCH(bool, restart);
        QFETCH(int, resetMs);
        QFETCH(QByteArrayList, rows);
        TOrvelleSettings settings{TScreenFacts{}};
        const TRuleTree rules;
        TFollowSession session(settings, rules, {.RestartFirstMs = 20, .RestartResetMs = resetMs});
        session.SetRestart(restart);
        session.OpenCommand(command);
        QVERIFY(WaitFor([&] { return Rows(session.Buffer()).size() >= rows.size(); }));
        QCOMPARE(Rows(session.Buffer()).mid(0, rows.size()), rows);
        if (!restart) {
            // It stays ended until restart is chosen, which runs it again at once.
            QTest::qWait(100);
            QCOMPARE(Rows(session.Buffer()).size(), rows.size());
            session.SetRestart(true);
            QVERIFY(WaitFor([&] { return Rows(session.Buffer()).size() > rows.size(); }));
        }
    }

    // Closing ends the whole process group, a command that ignores SIGTERM after 2 s, a
    // grandchild too, and one that ignores SIGTERM when its shell does not; the window's
    // thread does not wait for it.
    void closeEndsTheGroup_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("plain") << QByteArray("echo ready; exec sleep 300") << false;
        QTest::newRow("ignores SIGTERM")
            << QByteArray("trap '' TERM; echo ready; while :; do sleep 0.05; done") << true;
        QTest::newRow("grandchild") << QByteArray("sleep 300 & echo ready; wait") << false;
        QTest::newRow("grandchild ignores SIGTERM")
            << QByteArray("sh -c 'trap \"\" TERM; echo ready; exec sleep 300' & wait") << true;
    }
    void closeEndsTheGroup()
    {
        QFETCH(QByteArray, command);
        QFETCH(bool, ignoresTerm);
        TOrvelleSettings settings{TScreenFacts{}};
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        session.OpenCommand(command);
        const std::int64_t group = session.StreamReader()->GroupId();
        QVERIFY(group > 0);
        const auto cleanUp = qScopeGuard([group] { ::kill(-pid_t(group), SIGKILL); });
        QVERIFY(WaitForRow(session, "ready"));
        QVERIFY(!GroupGone(group));

        QElapsedTimer timer;
        timer.start();
        session.Close();
        QVERIFY2(timer.elapsed() < 500, QByteArray::number(timer.elapsed()).constData());
        QVERIFY(WaitFor([group] { return GroupGone(group); }, 10'000));
        if (ignoresTerm)
            QVERIFY(timer.elapsed() >= TChildProcess::KillAfterMs - 100);
        else
            QVERIFY(timer.elapsed() < TChildProcess::KillAfterMs);
    }

    // A grandchild left running after its shell ended is ended with the command.
    void grandchildOfAnEndedCommand()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        session.OpenCommand("sleep 300 >/dev/null 2>&1 & echo $!");
        QVERIFY(WaitForRow(session, "WARNING: The command ended with exit status 0."));
        const pid_t grandchild = pid_t(RowText(session.Buffer(), 0).toInt());
        QVERIFY(grandchild > 0);
        const auto cleanUp = qScopeGuard([grandchild] { ::kill(grandchild, SIGKILL); });
        QVERIFY(WaitFor([grandchild] { return ProcessGone(grandchild); }, 10'000));
    }

    // A shell that cannot be started fails the open with the system's reason, and the
    // source followed so far stays.
    void commandThatCannotStart()
    {
        TOrvelleSettings settings{TScreenFacts{}};
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        session.OpenCommand("echo kept; exec sleep 300");
        QVERIFY(WaitForRow(session, "kept"));
        try {
            session.OpenCommand("true", "/nonexistent/orvelle-shell");
            QFAIL("no error");
        } catch (const EOrvelleError& error) {
            QCOMPARE(error.Message(),
                     QStringLiteral("Cannot start the command \"true\". No such file or directory"));
        }
        QVERIFY(session.IsOpen());
        QCOMPARE(session.Path(), QByteArray("echo kept; exec sleep 300"));
        QCOMPARE(Rows(session.Buffer()), QByteArrayList{"kept"});
    }

    // Standard input fed by a writer process through a real pipe, read to its end.
    void standardInputFromAWriterProcess()
    {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        char shell[] = "/bin/sh", dashC[] = "-c", script[] = "printf 'one\\ntwo\\nthree'";
        char* argv[] = {shell, dashC, script, nullptr};
        pid_t writer = 0;
        QCOMPARE(posix_spawn(&writer, shell, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);

        // The session reads this process's standard input, as `orvelle -` does.
        const int savedInput = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        TOrvelleSettings settings{TScreenFacts{}};
        const TRuleTree rules;
        TFollowSession session(settings, rules);
        session.OpenStandardInput();
        ::dup2(savedInput, 0);
        ::close(savedInput);
        QCOMPARE(session.SourceKind(), TFollowSession::TSourceKind::StandardInput);
        QVERIFY(WaitFor([&] { return Rows(session.Buffer()).size() == 4; }));
        QCOMPARE(Rows(session.Buffer()),
                 (QByteArrayList{"one", "two", "three", "WARNING: The input has ended."}));
        ::waitpid(writer, nullptr, 0);
    }
};

QTEST_GUILESS_MAIN(TStreamSourceTest)
#include "tst_stream.moc"
