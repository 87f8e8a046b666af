// orvelle-guard KILL_AFTER_MS SHELL -c COMMAND: the guard of a command Orvelle follows,
// started by it with the pipes the guard needs (see CommandGuard.h).
#include "engine/CommandGuard.h"

#include <cstdlib>

#ifndef _WIN32
int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    CommandGuard::Run(argv + 2, std::atoi(argv[1]));
}
#endif
