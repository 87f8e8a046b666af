// Importing rules through the rules window (offscreen): the time of an import at the bounds
// (10,000 rules, nesting 64 deep, patterns up to 64 KiB, a file of almost 16 MiB) and the
// refusal of a file of 200,000 rules, each with the longest time the UI thread did not
// answer, against `python3 -c 'import json; json.load(open(F))'` of the same file. Then the
// start-up with a stored group at the bounds (`rules` rules of 64 KiB): building the main
// window, then the rules compiled on a worker while the window shows lines and answers, and
// closing it (which saves the rules).
//
// bench_import [rules]   (default 10000; the group takes 64 KiB per rule in the settings file)

#include "BenchConfigHome.h"
#include "app/MainForm.h"
#include "config/SettingsStore.h"
#include "rules/RuleStorage.h"
#include "rules/RuleTransfer.h"
#include "rules/RuleTreeModel.h"
#include "session/FollowSession.h"
#include "ui/RulesForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <time.h>

namespace {

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The longest gap between turns of the UI thread's event loop while it lives (a zero timer
// runs once per turn): in wall time, and in the thread's own CPU time, which leaves out the
// time it waited for a core on a shared machine.
class TStallMeter final
{
public:
    TStallMeter()
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const double cpu = ThreadCpuMs();
            Longest = std::max(Longest, FSince.nsecsElapsed() / 1e6);
            LongestCpu = std::max(LongestCpu, cpu - FCpuSince);
            FSince.start();
            FCpuSince = cpu;
            if (OnTurn) OnTurn();
        });
        Reset();
        FTimer.start(0);
    }
    void Reset()
    {
        Longest = LongestCpu = 0;
        FSince.start();
        FCpuSince = ThreadCpuMs();
    }
    double Longest = 0; // ms
    double LongestCpu = 0;
    std::function<void()> OnTurn;

private:
    QTimer FTimer;
    QElapsedTimer FSince;
    double FCpuSince = 0;
};

// A pattern of about `bytes` bytes (up to a few KiB: longer ones are too large for PCRE2 to
// compile) that it has real work with: an alternation of words.
QByteArray WordsPattern(int bytes, int seed)
{
    QByteArray pattern = "(?:";
    for (int i = 0; pattern.size() < bytes - 32; ++i)
        pattern += "w" + QByteArray::number(seed) + "x" + QByteArray::number(i) + "|";
    pattern += "end)";
    return pattern;
}

// A pattern of 64 KiB that is among the costliest to compile (about 14 ms with PCRE2 10.42):
// one character class. Most patterns that long are refused by PCRE2 as too large to
// compile, after a millisecond or so; those are cheap.
QByteArray CostlyPattern()
{
    QByteArray letters;
    for (char c = 'a'; c <= 'z'; ++c)
        letters += c;
    return '[' +
           letters.repeated(RuleTransfer::MaxPatternBytes / 26 + 1).left(RuleTransfer::MaxPatternBytes - 2) +
           ']';
}

// 10,000 rules in a file below MaxFileBytes: a chain 64 deep, 100 patterns of 64 KiB and the
// rest ordinary log patterns of about 900 bytes.
TRuleDrafts RulesAtTheBounds()
{
    TRuleDrafts drafts;
    TRuleDrafts* level = &drafts;
    for (int depth = 0; depth < RuleTransfer::MaxDepth; ++depth) {
        level->push_back({TColoringRule("level " + QByteArray::number(depth), Colors::clRed), {}});
        level = &level->back().Children;
    }
    for (int i = 0; i < 100; ++i)
        drafts.push_back({TColoringRule(CostlyPattern(), Colors::clBlue), {}});
    for (int count = RuleTransfer::Count(drafts); count < RuleTransfer::MaxRules; ++count)
        drafts.push_back(
            {TColoringRule("\\b(?:ERROR|WARN)\\s+\\[[a-z]+" + QByteArray::number(int(drafts.size())) +
                               "\\] " + WordsPattern(850, int(drafts.size())),
                           Colors::clGreen),
             {}});
    return drafts;
}

double PythonJsonMs(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"), QStringLiteral("import json, sys; json.load(open(sys.argv[1]))"), path});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) return -1;
    return timer.nsecsElapsed() / 1e6;
}

void Ratio(const char* what, double ms, double pythonMs)
{
    if (pythonMs > 0)
        std::printf("   %-34s %9.1f ms   python json.load %8.1f ms   %6.2fx\n", what, ms, pythonMs,
                    ms / pythonMs);
    else
        std::printf("   %-34s %9.1f ms   (no python3)\n", what, ms);
}

struct TImportRun
{
    double Ms = 0;
    double LongestStall = 0;
    double LongestCpu = 0;
    bool Imported = false;
    int Rules = 0;
};

// One import through a shown rules window over an empty tree; a refusal's message box is
// closed as soon as it shows, and the time runs until then.
TImportRun ImportThroughWindow(const QString& path)
{
    TRuleTree tree;
    TRulesForm form(tree, nullptr);
    form.show();
    QEventLoop loop;
    TImportRun run;
    QElapsedTimer timer;
    QObject::connect(&form, &TRulesForm::ImportFinished, &loop, [&](bool imported) {
        run.Imported = imported;
        loop.quit();
    });
    TStallMeter meter;
    meter.OnTurn = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (run.Ms == 0) run.Ms = timer.nsecsElapsed() / 1e6;
            box->done(0);
        }
    };
    QCoreApplication::processEvents();
    meter.Reset();
    timer.start();
    form.ImportRulesFrom(path);
    loop.exec();
    if (run.Ms == 0) run.Ms = timer.nsecsElapsed() / 1e6;
    run.LongestStall = meter.Longest;
    run.LongestCpu = meter.LongestCpu;
    run.Rules = RuleTransfer::Count(RuleTransfer::DraftsOf(tree));
    return run;
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void Imports(const QTemporaryDir& dir)
{
    std::printf("1. Import through the rules window\n");
    const QString atBounds = dir.filePath(QStringLiteral("bounds.json"));
    const QByteArray json = RuleTransfer::ToJson(RulesAtTheBounds());
    WriteFile(atBounds, json);
    const TImportRun run = ImportThroughWindow(atBounds);
    std::printf("   file of %d rules, %.1f MiB: %s %d rules\n", RuleTransfer::MaxRules,
                json.size() / 1048576.0, run.Imported ? "imported" : "NOT imported", run.Rules);
    std::printf("   longest UI stall %.1f ms (%.1f ms of the UI thread's CPU time)\n", run.LongestStall,
                run.LongestCpu);
    Ratio("import (read, parse, compile)", run.Ms, PythonJsonMs(atBounds));

    const QString huge = dir.filePath(QStringLiteral("huge.json"));
    // Compact, so that it is below MaxFileBytes and refused for its count.
    QByteArray compact =
        RuleTransfer::ToJson(TRuleDrafts(200000, TRuleDraft{TColoringRule("x", Colors::clRed), {}}));
    compact = QJsonDocument::fromJson(compact).toJson(QJsonDocument::Compact);
    WriteFile(huge, compact);
    const TImportRun refused = ImportThroughWindow(huge);
    std::printf("   file of 200000 rules, %.1f MiB: %s, longest UI stall %.1f ms (%.1f ms CPU)\n",
                compact.size() / 1048576.0, refused.Imported ? "IMPORTED" : "refused", refused.LongestStall,
                refused.LongestCpu);
    Ratio("refusal (until the message)", refused.Ms, PythonJsonMs(huge));
}

// What compiling costs per rule and per pattern byte, on this thread: the grounds for the
// group size that the rules window still puts into the tree at once.
void CompileCost()
{
    std::printf("\n3. Compiling, on one thread\n");
    const auto timeOf = [](const TRuleDrafts& drafts) {
        const double start = ThreadCpuMs();
        RuleTransfer::Compile(drafts, [](int) { return true; });
        return ThreadCpuMs() - start;
    };
    TRuleDrafts shortRules;
    for (int i = 0; i < 2000; ++i)
        shortRules.push_back({TColoringRule("ERROR .*timeout " + QByteArray::number(i), Colors::clRed), {}});
    const double shortMs = timeOf(shortRules);
    TRuleDrafts longRules;
    for (int i = 0; i < 16; ++i)
        longRules.push_back({TColoringRule(CostlyPattern(), Colors::clRed), {}});
    const double longMs = timeOf(longRules);
    std::printf("   2000 short rules %.1f ms (%.1f us a rule); 16 of 64 KiB %.1f ms (%.1f ns a byte)\n",
                shortMs, shortMs * 1e3 / 2000, longMs, longMs * 1e6 / (16.0 * RuleTransfer::MaxPatternBytes));
}

void StartUp(const QTemporaryDir& dir, int rules)
{
    std::printf("\n2. Start-up with a stored group of %d rules of 64 KiB\n", rules);
    {
        TSettingsStore store;
        store.SetRoot(QStringLiteral("Software\\Orvelle"));
        TRuleDrafts drafts;
        for (int i = 0; i < rules; ++i)
            drafts.push_back({TColoringRule(CostlyPattern(), Colors::clBlue), {}});
        QElapsedTimer timer;
        timer.start();
        RuleStorage::Write(store, RuleStorage::Group, drafts);
        store.Flush();
        std::printf("   writing the group (once, for the bench): %.0f ms, settings file %.0f MiB\n",
                    timer.nsecsElapsed() / 1e6,
                    QFile(TSettingsStore::IniFileFor(QStringLiteral("Software\\Orvelle"))).size() /
                        1048576.0);
    }
    const QString log = dir.filePath(QStringLiteral("start.log"));
    WriteFile(log, "w0x1 first line\nsecond line\n");
    QElapsedTimer timer;
    timer.start();
    auto form = std::make_unique<TMainForm>(QStringList{log});
    const double built = timer.nsecsElapsed() / 1e6;
    form->show();
    std::printf("   main window built (%d rules in the tree at once): %.0f ms on the UI thread\n",
                RuleTransfer::Count(RuleTransfer::DraftsOf(form->RuleTree())), built);
    const TRulesForm* rulesForm = form->findChild<TRulesForm*>(QStringLiteral("RulesForm"));
    TStallMeter meter;
    timer.start();
    double rowsMs = 0;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (rowsMs == 0 && form->Session().Buffer().RowCount() >= 2) rowsMs = timer.nsecsElapsed() / 1e6;
        // The rows shown meanwhile are coloured again in the background once the rules are in.
        if (rowsMs > 0 && !rulesForm->Loading() &&
            (form->Session().Buffer().Line(0).Color == Colors::clBlue || timer.elapsed() > 600000))
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    std::printf("   lines shown after %.0f ms; rules in and lines coloured after %.0f ms (%s)\n", rowsMs,
                timer.nsecsElapsed() / 1e6,
                form->Session().Buffer().Line(0).Color == Colors::clBlue ? "first line coloured"
                                                                         : "first line not coloured");
    std::printf("   longest UI stall meanwhile %.0f ms (%.0f ms CPU)\n", meter.Longest, meter.LongestCpu);
    timer.start();
    form.reset();
    std::printf("   closing the window (saves the rules): %.0f ms\n", timer.nsecsElapsed() / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TBenchConfigHome home;
    QApplication app(argc, argv);
    const int rules = argc > 1 ? std::max(1, std::atoi(argv[1])) : RuleTransfer::MaxRules;
    QTemporaryDir dir;
    Imports(dir);
    StartUp(dir, rules);
    CompileCost();
    return 0;
}
