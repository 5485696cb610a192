// The word readers that the master-file loader and the boot file reader
// share, the small tests of words, and the making of absolute names.
//
// Every reader treats ";" to the end of the line as a comment and "\r" as
// white space.  None of them consumes the line end that ends a word: a word
// and its line end are seen by separate calls; load_endline() consumes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One file being read word by word: the stream and its line counter (1 at
// the start of the file, raised when a line end is consumed).  Each file
// read, included ones too, has its own.
struct text_file {
    FILE* fp = nullptr;
    int lineno = 1;
};

// Reads the next word of the current line into buf (at most size - 1
// characters, the rest of a longer word is dropped).  A double-quoted
// string is one word (it ends at the closing quote, a line end or the end
// of the file).  A backslash takes the next character literally; with
// preserve, a backslash before a backslash or a dot stays in the word.
// Returns 1 when a word was read (possibly the empty quoted word ""), 0 at
// the end of the line or the file (buf is then "").
int getword(char* buf, size_t size, text_file& tf, int preserve);

// getword, but "(" and ")" outside quotes open and close a group (*group is
// the group state of the record, 0 closed); while a group is open, line
// ends and comments are skipped.
int getmlword(char* buf, size_t size, text_file& tf, int preserve, int* group);

// Consumes the rest of the current line and its line end.
void load_endline(text_file& tf);

inline constexpr int GETNUM_PLAIN = 0;
inline constexpr int GETNUM_SERIAL = 1;
// Skips white space, line ends and comments and reads a decimal number (with
// GETNUM_SERIAL one "." makes it before * 10000 + after, logging the
// interpretation).  A ")" ends the number and is left unread.  On failure
// (no digits, another character, or a value beyond 32 bits) logs
// "%s:%d: expected a number", sets *failed to 1 and returns 0; otherwise
// *failed is 0.  src is the file name for the messages.
uint32_t getnum(text_file& tf, const char* src, int flags, int* failed);

// The next character that is not white space, a line end or a comment (it
// is consumed), or EOF after logging "%s: line %d: unexpected EOF".
int getnonblank(text_file& tf, const char* src);

// Space, tab or carriage return.
bool load_is_blank(int c);

// True when s is one or more decimal digits.
bool load_all_digits(const char* s);

// The value of s when it is decimal digits only and at most max; -1
// otherwise.
long load_digits_value(const char* s, unsigned long max);

// Turns name (in a buffer of size bytes) into an absolute text name against
// origin: "." is the root, "@" the origin, a trailing unescaped "." makes it
// absolute (the dot is removed), anything else gets "." and the origin
// appended.  A leading "." of origin is ignored.  0, or -1 when the result
// does not fit (name is then unchanged) or has a label over 63 octets or
// over 255 octets in wire form (load_name_length_problem says which; name is
// then the absolute name).
int makename(char* name, size_t size, const char* origin);

// "label too long" when a label of the text name (escapes counted as the
// octet they stand for) is over 63 octets, "name too long" when its wire
// form is over 255, else null.
const char* load_name_length_problem(const char* name);

// makename, then the check-names test of the transport and context (owner
// is the record's owner, for the message).  0 good; -1 when it does not fit
// or the check rejects it ("%s:%d: database naming error" is logged with
// src and line).
int makename_ok(char* name, size_t size, const char* origin, int cls, int transport, int context,
                const char* owner, const char* src, int line);
