// The zone master-file loader and the word readers it shares with the boot
// file reader.  Main thread only (it writes the database and the zone
// table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "zone.h"

// Line counter of the file being read: 1 at the start of a file, raised when
// a line end is consumed.  Saved and restored around nested files.
extern int load_lineno;

inline constexpr int LOAD_MAXDATA = 2048;       // largest character-string RDATA
inline constexpr int LOAD_WORD_MAX = 2049;      // word buffer, NUL included
inline constexpr int LOAD_INCLUDE_DEPTH = 10;   // nesting of $INCLUDE

// Loads the master file filename for the zone zp with the given origin.
// def_owner is null for a zone's own file; for an $INCLUDE it is the owner
// current at the directive, and the call adds to the counts of the outer
// call and skips the end-of-zone checks and the summary line.  Returns the
// number of errors, or -1 when the file cannot be opened (nothing changed).
int db_load(const char* filename, const char* origin, zoneinfo* zp, const char* def_owner);

// ---- word readers ----------------------------------------------------------------
// Every reader treats ";" to the end of the line as a comment and "\r" as
// white space.  None of them consumes the line end that ends a word: a word
// and its line end are seen by separate calls; endline() consumes it.

// Reads the next word of the current line into buf (at most size - 1
// characters, the rest of a longer word is dropped).  A double-quoted
// string is one word (it ends at the closing quote, a line end or the end
// of the file).  A backslash takes the next character literally; with
// preserve, a backslash before a backslash or a dot stays in the word.
// Returns 1 when a word was read (possibly the empty quoted word ""), 0 at
// the end of the line or the file (buf is then "").
int getword(char* buf, size_t size, FILE* fp, int preserve);

// getword, but "(" and ")" outside quotes open and close a group (*group is
// the group state of the record, 0 closed); while a group is open, line
// ends and comments are skipped.
int getmlword(char* buf, size_t size, FILE* fp, int preserve, int* group);

// Consumes the rest of the current line and its line end.
void endline(FILE* fp);

inline constexpr int GETNUM_PLAIN = 0;
inline constexpr int GETNUM_SERIAL = 1;
// Skips white space, line ends and comments and reads a decimal number (with
// GETNUM_SERIAL one "." makes it before * 10000 + after, logging the
// interpretation).  A ")" ends the number and is left unread.  On failure
// (no digits, another character, or a value beyond 32 bits) logs
// "%s:%d: expected a number", sets *failed to 1 and returns 0; otherwise
// *failed is 0.  src is the file name for the messages.
uint32_t getnum(FILE* fp, const char* src, int flags, int* failed);

// The next character that is not white space, a line end or a comment (it
// is consumed), or EOF after logging "%s: line %d: unexpected EOF".
int getnonblank(FILE* fp, const char* src);

// Turns name (in a buffer of size bytes) into an absolute text name against
// origin: "." is the root, "@" the origin, a trailing unescaped "." makes it
// absolute (the dot is removed), anything else gets "." and the origin
// appended.  A leading "." of origin is ignored.  0, or -1 when the result
// does not fit (name is then unchanged).
int makename(char* name, size_t size, const char* origin);

// makename, then the check-names test of the transport and context (owner
// is the record's owner, for the message).  0 good; -1 when it does not fit
// or the check rejects it ("%s:%d: database naming error" is logged with
// src and the line).
int makename_ok(char* name, size_t size, const char* origin, int cls, int transport, int context,
                const char* owner, const char* src);

// ---- service and protocol lists (WKS) ------------------------------------------
// Reads every entry of the services and protocols files into the two lists
// (start-up; a second call re-reads them).  Until then the first lookup
// reads them.
void load_service_lists();
// Frees both lists.
void free_service_lists();
// Protocol number of name (ignoring case; the entry moves to the front), or
// -1 when not listed.
int protocolnumber(const char* name);
// Port (host order) of the service name for the protocol proto (both
// ignoring case; the entry moves to the front), a decimal number > 0 when
// not listed, or -1.
int servicenumber(const char* name, const char* proto);
