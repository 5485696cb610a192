// The dialog's capture file: where result_stream points while the dialog
// runs, so the dialog can move each command's output into its list.
//
// The file is created in the current directory without following a link
// planted at its name: a symbolic link, a file of another user, a file with
// several names or anything but a plain file is refused, and the output then
// goes to an unnamed temporary file instead.  It is emptied, never reopened
// by name, and removed at the end only while the name still points at it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

inline constexpr const char* CAPTURE_FILE_NAME = "pellor.tmp";
inline constexpr size_t CAPTURE_READ_MAX = 100000;  // bytes moved into the list per command

struct capture_file {
    FILE* cf_stream = nullptr;  // open for writing and reading
    bool cf_named = false;      // created at cf_path (else an unnamed temporary file)
    dev_t cf_dev = 0;           // identity of the file made at cf_path
    ino_t cf_ino = 0;
    char cf_path[256] = {};
};

// Opens (creating or emptying) the capture file at path.  0 when the named
// file is in use; -1 after a complaint on standard error when it could not
// be used safely and an unnamed temporary file serves instead; -2 when no
// file at all could be had (cf_stream null).
[[nodiscard]] int capture_open(capture_file* cf, const char* path);

// Flushes the stream and returns what was written since it was last
// emptied (at most CAPTURE_READ_MAX bytes; the rest is dropped), then
// empties it.
std::string capture_take(capture_file* cf);

// Empties the file.
void capture_clear(capture_file* cf);

// Closes the stream and, when remove is set, deletes the named file if the
// name still refers to it.
void capture_close(capture_file* cf, bool remove);
