// Opening the files a program writes in its own directories (log, debug
// file, statistics, PID file, dumps, backups): never through a symbolic
// link, never a file that has other names (a hard link made by someone who
// may write the directory) or is not a regular file, and created with mode
// OWN_FILE_MODE less what the umask takes away.
#pragma once

#include <cstdio>
#include <sys/types.h>

inline constexpr mode_t OWN_FILE_MODE = 0640;

// flags: O_WRONLY or O_RDWR, with O_APPEND, O_TRUNC or O_EXCL as wanted
// (O_CREAT, O_NOFOLLOW and O_CLOEXEC are added).  A file is truncated only
// once it has been found to be the program's own.  The descriptor, or -1
// with errno: ELOOP for a symbolic link, EMLINK for a file with other
// names, EINVAL for a file that is not a regular file.
int own_file_open(const char* path, int flags);

// own_file_open as a stream: mode "w" (truncate), "a" or "a+" (append).
// Null with errno on failure.
FILE* own_file_fopen(const char* path, const char* mode);

// Replaces the file at path by the n bytes at data at once: they go to a
// new file beside it (path + ".<pid>.tmp", opened as above), which is
// renamed over path, so that a reader finds the old file or the new one.
// With durable the new file is synced to disk before the rename; without,
// a crash may leave it empty or short (for files whose reader checks them
// and can do without them).  0, or -1 with errno (the temporary file
// removed, the old file untouched).
int own_file_replace(const char* path, const void* data, size_t n, bool durable);

// A short text for the errno of a refused file ("is a symbolic link", ...),
// or the system's text for other errors.
const char* own_file_strerror(int err);
