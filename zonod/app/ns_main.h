// The server program: start-up, the command line, and the main loop that
// dispatches the request flags to the rooms that act on them.
#pragma once

#include <cstddef>

inline constexpr const char* NS_USAGE =
    "Usage: zonod [-d #] [-q] [-r] [-p port[/localport]] [[-b] bootfile]\n";

// The options beyond the settings: what the program is asked to do.
struct ns_cmdline {
    bool check = false;          // -c: check the configuration and exit
    bool help = false;           // -h, --help
    bool version = false;        // -V, --version
    const char* user = nullptr;  // -u USER: run as USER once the sockets are bound
};

// The server: start-up, then the main loop, which never returns.  Returns
// only on a start-up failure (status 1), after --help or --version (0), or
// at the end of the check mode (its status).
int ns_main(int argc, char** argv);

// Parses the command line into the settings (ns_port, local port, debug,
// query logging, recursion, boot file into bootfile of bootsiz bytes) and
// into *cl when given.  0 when good; -1 after printing the usage text to
// stderr.  The caller opens the debug file (debug > 0).
int ns_parse_args(int argc, char** argv, char* bootfile, size_t bootsiz, ns_cmdline* cl = nullptr);

// The text of --help.
extern const char* const NS_HELP;
