// The registry: keys and values under HKEY_LOCAL_MACHINE, kept in one text
// file in the registry export format.
//
// The file is "REGISTRY.REG" in the Windows directory (see compat/paths.h),
// unless reg_set_file() names another.  Its form:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\DomainNameService\Parameters]
//   "NoLogFlagSet"=dword:00000001
//   "Editor"="C:\\TOOLS\\EDIT.EXE"
//
// The first line is "REGEDIT4"; then blank lines, comment lines starting
// with ";", section lines naming a key, and value lines under a section:
// "Name"="text" (with \\ and \" escapes), "Name"=dword:xxxxxxxx (1 to 8 hex
// digits), or other data (hex:..., hex(n):..., continued with a final "\")
// that is kept but cannot be read as text or number.  @ names the key's
// default value.  Lines may end in CR LF.  Key and value names compare
// without regard to case.  A section implies its parent keys; subkeys are
// enumerated in the order they first appear in the file.
//
// Every call reads the file afresh; a missing file is an empty registry.
// Writes re-read the file under an exclusive flock on "<file>.lock", write
// "<file>.XXXXXX" and rename it over the file, so writers in different
// processes never lose each other's values and readers never see half a
// file.  A malformed file is never rewritten.  Comment lines are not kept
// when the file is rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Results: 0 or a negative code.  errno is set as well (ENOENT, EINVAL,
// ERANGE, EBADMSG, or the failed system call's).
inline constexpr int REG_OK = 0;
inline constexpr int REG_E_NOT_FOUND = -2;  // key or value absent
inline constexpr int REG_E_TYPE = -3;       // value of another type
inline constexpr int REG_E_MORE_DATA = -4;  // does not fit the caller's buffer
inline constexpr int REG_E_FORMAT = -5;     // registry file malformed (see reg_last_error)
inline constexpr int REG_E_IO = -6;         // file could not be read, written or locked
inline constexpr int REG_E_NO_MORE = -7;    // enumeration index past the last subkey
inline constexpr int REG_E_INVALID = -8;    // bad key path, value name or text

inline constexpr size_t REG_KEY_PATH_MAX = 512;  // key path text, with the NUL

// An open key: its path below HKEY_LOCAL_MACHINE ("A\B\C", no leading or
// trailing "\").  Holds nothing else; it needs no closing.
struct reg_key {
    char rk_path[REG_KEY_PATH_MAX];
};

// Opens an existing key.  path is relative to parent (or to
// HKEY_LOCAL_MACHINE when parent is null); a trailing "\" is ignored.
[[nodiscard]] int reg_open_key(const reg_key* parent, const char* path, reg_key* out);
// Opens a key, creating it (and its parents) in the file when absent.
[[nodiscard]] int reg_create_key(const reg_key* parent, const char* path, reg_key* out);

// The index-th direct subkey's name into name (namesiz bytes).
// REG_E_NO_MORE past the end; REG_E_MORE_DATA when the name does not fit.
[[nodiscard]] int reg_enum_key(const reg_key* key, int index, char* name, size_t namesiz);

// Reads a string value into buf.  *size is the buffer's size on entry and
// the bytes the value occupies (terminator included) on return; when it
// does not fit, REG_E_MORE_DATA and *size holds the size needed.
[[nodiscard]] int reg_query_string(const reg_key* key, const char* value, char* buf, size_t* size);
[[nodiscard]] int reg_query_dword(const reg_key* key, const char* value, uint32_t* out);
// True when the key holds the value, whatever its type.
[[nodiscard]] bool reg_value_exists(const reg_key* key, const char* value);

// Writes a value, creating the key when absent.  Text may not hold a line
// break (the file format cannot carry one).
[[nodiscard]] int reg_set_string(const reg_key* key, const char* value, const char* text);
[[nodiscard]] int reg_set_dword(const reg_key* key, const char* value, uint32_t number);

// The text of the last failure in this thread, e.g.
// "/x/REGISTRY.REG line 7: value outside a section"; "" when none.
const char* reg_last_error();
// Text of a result code.
const char* reg_strerror(int code);

// Uses another registry file (null: back to the default).  For tests and
// tools; set before other threads use the registry.
void reg_set_file(const char* path);
// Uses the given contents (copied) as the registry instead of any file:
// reads parse them, writes change the copy.  Null: back to the file.  For
// tests and the fuzzer; set before other threads use the registry.
void reg_set_text(const char* text, size_t len);

// The registry file in use into dst; 0 on failure.
size_t reg_file_path(char* dst, size_t dstsiz);

// Parses registry file contents without touching any file; REG_OK or
// REG_E_FORMAT with reg_last_error() naming the line.  For the fuzzer and
// checks.
[[nodiscard]] int reg_parse_text(const char* text, size_t len);
// Parses the contents and writes them back in the form a rewrite of the
// file would have, into out.
[[nodiscard]] int reg_rewrite_text(const char* text, size_t len, std::string& out);

// The NoLog parameter: opens or creates SOFTWARE\DomainNameService\Parameters
// and returns 1 exactly when "NoLogFlagSet" exists and equals 1, else 0.
// Failures are logged and give 0.
[[nodiscard]] int read_no_log_parameter();
