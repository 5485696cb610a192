// The server program: start-up, the command line, and the main loop that
// dispatches the request flags to the rooms that act on them.
#pragma once

#include <cstddef>

inline constexpr const char* NS_USAGE =
    "Usage: zonod [-d #] [-q] [-r] [-p port[/localport]] [[-b] bootfile]\n";

// The server: start-up, then the main loop, which never returns.  Returns
// only on a start-up failure, with the exit status (1).
int ns_main(int argc, char** argv);

// Parses the command line into the settings (ns_port, local port, debug,
// query logging, recursion, boot file into bootfile of bootsiz bytes).  0
// when good; -1 after printing the usage text to stderr.  Opens the debug
// file when -d takes effect.
int ns_parse_args(int argc, char** argv, char* bootfile, size_t bootsiz);
