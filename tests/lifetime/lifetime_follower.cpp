// Follows a command as the program does (TStreamReadThread::ForCommand), says "ready", and
// on a line of standard input ends the way its first argument names: "close" lets the
// command go and stays until standard input ends, "exit" calls exit(1) as Qt does when
// the display connection breaks, "kill" and "crash" die by SIGKILL and SIGSEGV.
#include "engine/StreamReadThread.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    auto reader = TStreamReadThread::ForCommand(argv[2]);
    reader->Start();
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (::read(0, line, sizeof line) <= 0) return 3;
    const char* how = argv[1];
    if (std::strcmp(how, "close") == 0) {
        reader.reset();
        while (::read(0, line, sizeof line) > 0) {
        }
        return 0;
    }
    if (std::strcmp(how, "exit") == 0) std::exit(1);
    std::signal(SIGSEGV, SIG_DFL);
    ::raise(std::strcmp(how, "kill") == 0 ? SIGKILL : SIGSEGV);
    return 4;
}
