// UTF-8 validation of the bytes a chunk keeps: Qt's validator against a plain byte loop and
// against a word-at-a-time ASCII skip in front of Qt's, on log text (mostly ASCII, some
// multi-byte characters). No vectorised validator for C++ ships with Debian 12.
//
// bench_validate
#include <QByteArray>
#include <QElapsedTimer>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A straightforward validator: what a hand-written loop costs.
bool ByteLoop(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        const int need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
        if (need < 0 || c > 0xF4 || end - p <= need) return false;
        for (int i = 1; i <= need; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += need + 1;
    }
    return true;
}

// Eight ASCII bytes at a time, Qt's validator from the first byte that is not.
bool AsciiSkip(QByteArrayView bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL) return QByteArrayView(p, end - p).isValidUtf8();
        p += 8;
    }
    return QByteArrayView(p, end - p).isValidUtf8();
}

template <typename F> double GBps(F&& validate, const QByteArray& text, bool& valid)
{
    QElapsedTimer timer;
    timer.start();
    constexpr int Rounds = 5;
    for (int i = 0; i < Rounds; ++i)
        valid = validate(text);
    return double(text.size()) * Rounds / double(timer.nsecsElapsed());
}

} // namespace

int main()
{
    QByteArray ascii, mixed;
    for (int n = 0; ascii.size() < (qsizetype(64) << 20); ++n) {
        const QByteArray line = "2024-05-17 12:00:00.123 INFO  [bench] request " + QByteArray::number(n) +
                                " served in 12 ms from cache node seventeen\n";
        ascii += line;
        mixed +=
            n % 10 == 0
                ? QByteArray("2024-05-17 12:00:00.123 WARN  caf\xC3\xA9 \xE2\x82\xAC 12 \xF0\x9F\x98\x80\n")
                : line;
    }
    std::printf("UTF-8 validation, GB/s over %lld MiB (higher is faster)\n\n", qlonglong(ascii.size() >> 20));
    std::printf("%-36s %10s %10s\n", "", "ASCII", "1 in 10 lines multi-byte");
    bool valid[6] = {};
    const double qtA = GBps([](QByteArrayView b) { return b.isValidUtf8(); }, ascii, valid[0]);
    const double qtM = GBps([](QByteArrayView b) { return b.isValidUtf8(); }, mixed, valid[1]);
    const double loopA = GBps(ByteLoop, ascii, valid[2]);
    const double loopM = GBps(ByteLoop, mixed, valid[3]);
    const double skipA = GBps(AsciiSkip, ascii, valid[4]);
    const double skipM = GBps(AsciiSkip, mixed, valid[5]);
    std::printf("%-36s %10.2f %10.2f\n", "Qt (QByteArrayView::isValidUtf8)", qtA, qtM);
    std::printf("%-36s %10.2f %10.2f\n", "byte loop", loopA, loopM);
    std::printf("%-36s %10.2f %10.2f\n", "8-byte ASCII skip, then Qt", skipA, skipM);
    std::printf("\nagainst Qt: byte loop %.2fx / %.2fx, ASCII skip %.2fx / %.2fx (speed)\n", loopA / qtA,
                loopM / qtM, skipA / qtA, skipM / qtM);
    for (const bool v : valid)
        if (!v) std::printf("note: a validator said invalid\n");
    return 0;
}
