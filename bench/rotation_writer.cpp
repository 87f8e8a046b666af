// Appends numbered lines of 100 bytes to a log at a steady rate, one write each, and rotates
// the log several times on the way, in one of five ways:
//   copytruncate  another thread copies the log to <log>.1 with plain reads and writes, then
//                 truncates the log to 0, while this one keeps appending (O_APPEND), as
//                 logrotate's copytruncate does;
//   rename        the log is renamed to <log>.1; a few more lines go to the old descriptor
//                 (a program notices its signal late), then the log is created again;
//   rename2       as rename, twice 30 ms apart, shifting <log>.1 to <log>.2 first each time,
//                 as logrotate does with more than one rotated file kept;
//   delete        the log is deleted; a few more lines go to the old descriptor, then the log
//                 is created again;
//   rewrite       the log is truncated and at once more bytes than it held are written.
// At the end it prints, per rotation, "rotation <lo> <hi>": lines from <hi> on went to the new
// file (or after the truncation) and lines below <lo> before the rotation began; then
// "lines <n>", how many lines it wrote (numbered 0 to n-1).
//
// rotation_writer <log> <copytruncate|rename|rename2|delete|rewrite> <lines per second> <seconds> <rotations>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// bench_rotation checks each row against this text.
int FormatLine(char* line, std::size_t size, long n)
{
    return std::snprintf(line, size,
                         "line %09ld 2024-05-17 12:00:00.123 INFO  [rotation.writer] a steady writer's "
                         "line of text %05ld\n",
                         n, n % 100000);
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

struct TRotation
{
    long Lo = 0, Hi = 0;
};

std::mutex RotationsLock;
std::vector<TRotation> Rotations;

void Note(long lo, long hi)
{
    const std::lock_guard<std::mutex> lock(RotationsLock);
    Rotations.push_back({lo, hi});
}

// logrotate's copy: what the log holds when each read reaches it, then the truncation.
bool CopyThenTruncate(const std::string& log, const std::atomic<long>& next)
{
    const int from = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open((log + ".1").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool copied = from >= 0 && to >= 0;
    std::vector<char> block(65536);
    while (copied) {
        const ssize_t n = ::read(from, block.data(), block.size());
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        copied = WriteAll(to, block.data(), std::size_t(n));
    }
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    const long lo = next.load();
    const bool truncated = ::truncate(log.c_str(), 0) == 0;
    Note(lo, next.load());
    return copied && truncated;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) return 2;
    const std::string log = argv[1];
    const std::string kind = argv[2];
    const double rate = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    const int rotations = std::atoi(argv[5]);
    if (kind != "copytruncate" && kind != "rename" && kind != "rename2" && kind != "delete" &&
        kind != "rewrite")
        return 2;
    if (rate <= 0 || seconds <= 0 || rotations < 0) return 2;
    // Lines still written to the old descriptor after a rename.
    constexpr int LateLines = 10;
    // The pause between the two renames of a double rotation.
    constexpr double SecondRenameAfter = 0.030;

    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    std::vector<double> rotateAt; // seconds from the start, evenly spread in the middle
    for (int i = 0; i < rotations; ++i)
        rotateAt.push_back(seconds * (i + 1) / (rotations + 1));

    const Clock::time_point start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::atomic<long> next{0}; // the next line's number; every line below it was written
    std::atomic<bool> failed{false};

    std::thread rotator;
    if (kind == "copytruncate")
        rotator = std::thread([&] {
            for (const double at : rotateAt) {
                std::this_thread::sleep_for(std::chrono::duration<double>(at - elapsed()));
                if (!CopyThenTruncate(log, next)) failed = true;
            }
        });

    char line[160];
    long steady = 0;     // lines written on the schedule (a rewrite's lines are not)
    std::size_t due = 0; // the next rotation this thread makes
    long reopenAt = -1;  // after a rename: the line from which the log is created again
    long renamedAt = 0;
    double secondAt = -1; // a double rotation's second rename is due then
    const std::string rotated = log + ".1";
    const std::string older = log + ".2";
    // The log becomes <log>.1, the old <log>.1 (if any) <log>.2 (kept for rename2).
    const auto renameLog = [&] {
        if (kind == "rename2") ::rename(rotated.c_str(), older.c_str());
        if (::rename(log.c_str(), rotated.c_str()) != 0) return false;
        renamedAt = next.load();
        reopenAt = renamedAt + LateLines;
        return true;
    };
    while (!failed) {
        const double now = elapsed();
        if (now >= seconds) break;
        const auto scheduled = long(now * rate);
        for (; steady < scheduled; ++steady) {
            const long n = next.load();
            if (n == reopenAt) {
                ::close(fd);
                fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                if (fd < 0) return 1;
                Note(renamedAt, n);
                reopenAt = -1;
            }
            const int length = FormatLine(line, sizeof line, n);
            if (!WriteAll(fd, line, std::size_t(length))) return 1;
            next.store(n + 1);
        }
        if (secondAt >= 0 && now >= secondAt && reopenAt < 0) {
            secondAt = -1;
            if (!renameLog()) return 1;
        }
        if (kind != "copytruncate" && due < rotateAt.size() && now >= rotateAt[due]) {
            ++due;
            if (kind == "rename" || kind == "rename2") {
                if (!renameLog()) return 1;
                if (kind == "rename2") secondAt = now + SecondRenameAfter;
            } else if (kind == "delete") {
                if (::unlink(log.c_str()) != 0) return 1;
                renamedAt = next.load();
                reopenAt = renamedAt + LateLines;
            } else {
                struct stat held
                {
                };
                if (::fstat(fd, &held) != 0) return 1;
                std::string burst;
                long n = next.load();
                while (burst.size() <= std::size_t(held.st_size) + 10000) {
                    const int length = FormatLine(line, sizeof line, n++);
                    burst.append(line, std::size_t(length));
                }
                if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, burst.data(), burst.size())) return 1;
                Note(next.load(), next.load());
                next.store(n);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (rotator.joinable()) rotator.join();
    ::close(fd);
    if (failed) return 1;
    for (const TRotation& r : Rotations)
        std::printf("rotation %ld %ld\n", r.Lo, r.Hi);
    std::printf("lines %ld\n", next.load());
    return 0;
}
