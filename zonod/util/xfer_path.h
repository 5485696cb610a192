// Where the server finds its zone transfer agent.
//
// In this order, the first that is an executable file:
//   1. XFER in the directory of the server's own executable (an installed
//      package keeps both in one directory; the build tree has a link to
//      the agent beside the server);
//   2. XFER where the package installs it (ZONOD_XFER_INSTALLED, the
//      install's sbin directory);
//   3. <windir>/SYSTEM32/XFER.EXE (path_xfer), the place of earlier set-ups.
#pragma once

#include <cstddef>

inline constexpr const char* XFER_PROGRAM_NAME = "XFER";

// The agent's path into dst (dstsiz bytes).  0 when one of the places holds
// an executable file; -1 when none does (dst then names the last place
// tried, path_xfer, for the message of the caller).
int xfer_program(char* dst, size_t dstsiz);

// The search itself, over the given places (self_dir: the directory of
// the running program, without a final "/"; null or empty places are
// skipped).  Same result as xfer_program.
int xfer_program_search(const char* self_dir, const char* installed, const char* old_path,
                        char* dst, size_t dstsiz);
