// A log writer for the follow test. Commands on stdin, one per line; "ok" on stdout after each:
//   write <first> <count> <seed>   lines numbered first.., flushed in random pieces that split
//                                  characters, CR LF pairs and lines
//   rename                         moves the file to <path>.1 and writes to a new file
//   copytruncate                   copies the file to <path>.1 and empties it in place
//   recreate                       deletes the file and writes to a new one
//   quit
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string Line(long n)
{
    // Multi-byte characters of 2, 3 and 4 bytes, and lines of varied length.
    std::string text = "line " + std::to_string(n) + " caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
    text.append(std::size_t(n * 7919 % 97), char('a' + n % 26));
    return text;
}

std::string Ending(long n)
{
    return n % 3 == 0 ? "\r\n" : "\n";
}

int OpenForAppend(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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

bool Copy(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    char buffer[65536];
    ssize_t n = 0;
    while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0)
        ok = WriteAll(out, buffer, std::size_t(n));
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: follow_writer <path>\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string rotated = path + ".1";
    int fd = OpenForAppend(path);
    if (fd < 0) return 1;

    std::string command;
    while (std::getline(std::cin, command)) {
        std::istringstream words(command);
        std::string verb;
        words >> verb;
        bool ok = true;
        if (verb == "write") {
            long first = 0, count = 0;
            unsigned seed = 0;
            words >> first >> count >> seed;
            std::string text;
            for (long n = first; n < first + count; ++n)
                text += Line(n) + Ending(n);
            std::mt19937 random(seed);
            for (std::size_t at = 0; ok && at < text.size();) {
                const std::size_t piece = std::min<std::size_t>(text.size() - at, 1 + random() % 600);
                ok = WriteAll(fd, text.data() + at, piece);
                at += piece;
                if (random() % 3 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
            }
        } else if (verb == "rename") {
            ok = ::rename(path.c_str(), rotated.c_str()) == 0;
            ::close(fd);
            fd = OpenForAppend(path);
        } else if (verb == "copytruncate") {
            ok = Copy(path, rotated) && ::ftruncate(fd, 0) == 0;
        } else if (verb == "recreate") {
            ok = ::unlink(path.c_str()) == 0;
            ::close(fd);
            fd = OpenForAppend(path);
        } else if (verb == "quit") {
            break;
        } else {
            ok = false;
        }
        std::cout << (ok && fd >= 0 ? "ok" : "failed") << std::endl;
    }
    if (fd >= 0) ::close(fd);
    return 0;
}
