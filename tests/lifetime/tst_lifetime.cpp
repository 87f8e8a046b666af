// A followed command never outlives the program that follows it, however that program
// ends: the command's shell, a grandchild in its group, one that ignores SIGTERM and one
// in a session of its own are all gone within a bound.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/types.h>

namespace {

// The command writes its processes' ids into the file, one a line: the shell, a
// grandchild in its group, one that ignores SIGTERM, one in a session of its own.
QByteArray FamilyCommand(const QString& pidFile)
{
    const QByteArray file = QFile::encodeName(pidFile);
    return "echo $$ >" + file + "; sleep 300 & echo $! >>" + file + "; sh -c 'trap \"\" TERM; echo $$ >>" +
           file + "; while :; do sleep 1; done' &" + " setsid sh -c 'echo $$ >>" + file +
           "; exec sleep 300' & echo ready; wait";
}

constexpr int FamilySize = 4;

QList<pid_t> ReadPids(const QString& pidFile)
{
    QFile file(pidFile);
    QList<pid_t> pids;
    if (!file.open(QIODevice::ReadOnly)) return pids;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (const int pid = line.trimmed().toInt(); pid > 0) pids.append(pid_t(pid));
    return pids;
}

// Gone, or a zombie no one has reaped yet (it runs nothing any more).
bool ProcessGone(pid_t pid)
{
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype at = text.lastIndexOf(')');
    return at >= 0 && text.mid(at + 2, 1) == "Z";
}

QList<pid_t> Alive(const QList<pid_t>& pids)
{
    QList<pid_t> alive;
    for (const pid_t pid : pids)
        if (!ProcessGone(pid)) alive.append(pid);
    return alive;
}

QByteArray Describe(const QList<pid_t>& pids)
{
    QByteArray text;
    for (const pid_t pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        cmdline.open(QIODevice::ReadOnly);
        text += QByteArray::number(pid) + " (" + cmdline.readAll().replace('\0', ' ').trimmed() + ") ";
    }
    return text;
}

void KillAll(const QList<pid_t>& pids)
{
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
}

} // namespace

class TLifetimeTest final : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    int FNumber = 0;

    QString NewPidFile() { return FDir.filePath(QStringLiteral("pids%1").arg(++FNumber)); }

private Q_SLOTS:
    // However the follower ends, the whole family goes with it. After an exit (what Qt
    // does when the display connection breaks) it is gone before the follower is; after
    // a close it goes while the follower still runs.
    void commandGoesWithTheProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("goneAtExit");
        QTest::newRow("closed") << QStringLiteral("close") << false;
        QTest::newRow("exit(1)") << QStringLiteral("exit") << true;
        QTest::newRow("SIGKILL") << QStringLiteral("kill") << false;
        QTest::newRow("crash") << QStringLiteral("crash") << false;
    }
    void commandGoesWithTheProgram()
    {
        QFETCH(QString, how);
        QFETCH(bool, goneAtExit);
        const QString pidFile = NewPidFile();
        QProcess follower;
        follower.start(QStringLiteral(FOLLOWER_PATH), {how, QString::fromLocal8Bit(FamilyCommand(pidFile))});
        QVERIFY(follower.waitForStarted(10'000));
        const auto cleanUp = qScopeGuard([&] {
            KillAll(ReadPids(pidFile));
            follower.kill();
            follower.waitForFinished(10'000);
        });
        QVERIFY(follower.waitForReadyRead(20'000));
        QVERIFY(QTest::qWaitFor([&] { return ReadPids(pidFile).size() == FamilySize; }, 20'000));
        const QList<pid_t> family = ReadPids(pidFile);
        QCOMPARE(Alive(family), family);

        follower.write("end\n");
        if (how != QLatin1String("close")) {
            QVERIFY(follower.waitForFinished(20'000));
            if (goneAtExit) {
                QCOMPARE(follower.exitStatus(), QProcess::NormalExit);
                QCOMPARE(follower.exitCode(), 1);
                QVERIFY2(Alive(family).isEmpty(), Describe(Alive(family)).constData());
            }
        }
        // The one that ignores SIGTERM takes KillAfterMs.
        QVERIFY2(QTest::qWaitFor([&] { return Alive(family).isEmpty(); }, 10'000),
                 Describe(Alive(family)).constData());
        if (how == QLatin1String("close")) QCOMPARE(follower.state(), QProcess::Running);
    }

    // When the X server goes away the program exits at once with status 1, and what its
    // commands started is gone before it is.
    void lostDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed (apt-get install xvfb)");
        QProcess server;
        // -displayfd picks a free display and writes its number to standard output.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("800x600x24")});
        QVERIFY(server.waitForStarted(10'000));
        const auto stopServer = qScopeGuard([&] {
            server.kill();
            server.waitForFinished(10'000);
        });
        QByteArray display;
        QVERIFY(QTest::qWaitFor(
            [&] {
                display += server.readAllStandardOutput();
                return display.endsWith('\n');
            },
            20'000));

        const QString pidFile = NewPidFile();
        QProcess orvelle;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"),
                           QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("HOME"), FDir.path());
        // Under AddressSanitizer the real program meets the system's X libraries: libxkbcommon
        // reads a keymap name by strndup past its end, which only the strict check calls an
        // error, and a program that Qt ends with exit(1) leaves its windows unfreed. Neither is
        // what this test is about.
        if (const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS")); !asan.isEmpty())
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               asan + QStringLiteral(":strict_string_checks=0:detect_leaks=0"));
        orvelle.setProcessEnvironment(environment);
        orvelle.start(QStringLiteral(ORVELLE_PATH),
                      {QStringLiteral("-c"), QString::fromLocal8Bit(FamilyCommand(pidFile))});
        QVERIFY(orvelle.waitForStarted(10'000));
        const auto cleanUp = qScopeGuard([&] {
            KillAll(ReadPids(pidFile));
            orvelle.kill();
            orvelle.waitForFinished(10'000);
        });
        QVERIFY2(QTest::qWaitFor([&] { return ReadPids(pidFile).size() == FamilySize; }, 30'000),
                 orvelle.readAllStandardError().constData());
        const QList<pid_t> family = ReadPids(pidFile);

        server.kill();
        QVERIFY(server.waitForFinished(10'000));
        QVERIFY(orvelle.waitForFinished(20'000));
        QCOMPARE(orvelle.exitStatus(), QProcess::NormalExit);
        QCOMPARE(orvelle.exitCode(), 1);
        QVERIFY2(Alive(family).isEmpty(), Describe(Alive(family)).constData());
    }
};

QTEST_GUILESS_MAIN(TLifetimeTest)
#include "tst_lifetime.moc"
