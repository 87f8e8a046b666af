// Colouring cost per line over synthetic 80-character log lines: with no rules, with the
// ten rules of BenchRules.h, and each of those rules alone, to see where the time goes.

#include "BenchData.h"
#include "BenchRules.h"
#include "rules/ColorLine.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

namespace {

constexpr int LineCount = 1'000'000;
constexpr int LineLength = 80;

QByteArray MakeLines()
{
    return MakeBenchmarkLines(LineCount, LineLength, /*separator=*/false);
}

// CPU time of this thread where the system has it: the machine is shared, and wall time
// would count the time other processes held the core.
double NowNs()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
#else
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

// Best of five passes over all lines, in ns per line; also a checksum of the colours so that
// the work cannot be left out and runs can be compared.
double TimeColoring(const TRuleTree& tree, const QByteArray& lines, quint64& checksum)
{
    double best = 1e300;
    for (int pass = 0; pass < 5; ++pass) {
        quint64 sum = 0;
        const double start = NowNs();
        for (int i = 0; i < LineCount; ++i) {
            TColor color = Colors::clNone;
            ColorLine(tree, QByteArrayView(lines.constData() + qsizetype(i) * LineLength, LineLength), color);
            sum = sum * 31 + color;
        }
        best = std::min(best, (NowNs() - start) / LineCount);
        checksum = sum;
    }
    return best;
}

void Report(const char* name, double nsPerLine, quint64 checksum)
{
    std::printf("%-34s %10.0f lines/s %8.1f ns/line  (checksum %016llx)\n", name, 1e9 / nsPerLine, nsPerLine,
                static_cast<unsigned long long>(checksum));
}

} // namespace

int main()
{
    const QByteArray lines = MakeLines();
    std::printf("%d lines of %d bytes, e.g.\n  %.*s\n  %.*s\n\n", LineCount, LineLength, LineLength,
                lines.constData(), LineLength, lines.constData() + LineLength);

    std::printf("thread CPU time, best of 5 passes\n");
    quint64 checksum = 0;
    {
        const TRuleTree empty;
        Report("empty tree", TimeColoring(empty, lines, checksum), checksum);
    }
    TRuleTree tree;
    BuildBenchmarkRuleTree(tree);
    Report("10-rule tree", TimeColoring(tree, lines, checksum), checksum);

    // Each top-level rule with its subtree alone (enabled for the whole pass).
    std::printf("\nper top-level rule (with its subtree):\n");
    for (int i = 0; i < tree.TopLevelCount(); ++i) {
        TRuleTree one;
        TRuleNode* const node = tree.TopLevel(i);
        TRuleNode* const copy = one.Append(nullptr, node->Rule());
        QList<std::pair<const TRuleNode*, TRuleNode*>> pending{{node, copy}};
        while (!pending.isEmpty()) {
            const auto [from, to] = pending.takeLast();
            for (int c = 0; c < from->ChildCount(); ++c)
                pending.append({from->Child(c), one.Append(to, from->Child(c)->Rule())});
        }
        const std::string name = "  " + node->Rule().Pattern.toStdString();
        Report(name.c_str(), TimeColoring(one, lines, checksum), checksum);
    }
    return 0;
}
