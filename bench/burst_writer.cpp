// Appends `lines` lines of about 100 bytes to a file as fast as it can, in 64 KiB writes,
// then prints the steady clock (ns) at which its last write returned.
//
// burst_writer <path> <lines>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const int fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return 1;
    const long lines = std::atol(argv[2]);
    std::string buffer;
    buffer.reserve(70000);
    char line[128];
    for (long n = 0; n < lines; ++n) {
        const int length =
            std::snprintf(line, sizeof line,
                          "line %09ld 2024-05-17 12:00:00.123 INFO  [burst.writer] a fast writer's "
                          "line of text %05ld\n",
                          n, n % 100000);
        buffer.append(line, std::size_t(length));
        if (buffer.size() >= 65536 || n + 1 == lines) {
            if (::write(fd, buffer.data(), buffer.size()) != ssize_t(buffer.size())) return 1;
            buffer.clear();
        }
    }
    const auto end = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(end).count()));
    ::close(fd);
    return 0;
}
