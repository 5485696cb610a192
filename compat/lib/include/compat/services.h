// Sequential readers of the services and protocols files (paths from
// setup_service_paths(), see compat/paths.h).
#pragma once

inline constexpr int SERVICES_LINE_MAX = 1024;  // 1023 characters and the NUL
inline constexpr int SERVICES_ALIAS_MAX = 34;   // aliases kept per line

// One services line.  The texts point into the reader's line buffer and
// stay valid until the next call.
struct svc_entry {
    const char* se_name;
    const char* se_aliases[SERVICES_ALIAS_MAX + 1];  // null-terminated
    int se_port;                                     // network byte order
    const char* se_proto;
};

// One protocols line, likewise.
struct proto_entry {
    const char* pe_name;
    const char* pe_aliases[SERVICES_ALIAS_MAX + 1];  // null-terminated
    int pe_number;
};

// Opens the file or rewinds it when open; with keep_open the file stays
// open when the end is reached.  Not thread-safe: one reader per process.
void services_open(int keep_open);
// The next entry, or null at the end of the file, on a line with a name
// but no "/", or when the file cannot be opened.
const svc_entry* services_next();
void services_close();

void protocols_open(int keep_open);
const proto_entry* protocols_next();
void protocols_close();
