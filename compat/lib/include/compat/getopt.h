// Single-letter option scanner.  In namespace compat because <unistd.h>
// declares the C library's getopt, optarg and optind.
#pragma once

namespace compat {

extern char* optarg;  // argument of the option just returned, or null
extern int optind;    // index of the next argument to scan; starts at 1
extern int optopt;    // the option letter last looked at

// Returns the next option letter, -1 at the end of the options, or '?'
// after printing on standard error "<prog>: unknown option - <c>" or
// "<prog>: option requires argument - <c>".  An argument that does not
// start with "-", or is "-" alone, ends the options; "--" ends them and is
// skipped.  A letter followed by ":" in opts takes an argument: the rest of
// the same word or the next word.
int getopt(int argc, char* const argv[], const char* opts);

// Starts a new scan (optind 1, no word half read).
void getopt_reset();

}  // namespace compat
