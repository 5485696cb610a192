// The word readers of the master-file loader and the boot file reader, and
// the making of absolute names.
#include "words.h"

#include <cctype>
#include <cstring>

#include "check_names.h"
#include "compat/syslog.h"
#include "report.h"
#include "resolver/wire.h"

// Splits an open text file into words and numbers and turns the words into absolute names. The
// readers share the FILE position and the line counter in text_file: whoever consumes a newline
// counts it, and a reader that stops at one pushes it back for the next call. Names are held as
// text without a final dot, the root being the empty string, and escaped dots keep their backslash
// when the caller asks for it, so that later label splitting stays right.
bool load_all_digits(const char* s)
{
    if (*s == '\0')
        return false;
    for (; *s; s++)
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

// Returns -1 for empty text, for a character that is not a digit and for a value above max. With
// max 65535, "70000" passes 7000 and is refused at the last digit.
long load_digits_value(const char* s, unsigned long max)
{
    if (!load_all_digits(s))
        return -1;
    unsigned long v = 0;
    for (; *s; s++) {
        v = v * 10 + unsigned(*s - '0');
        if (v > max)
            return -1;
    }
    return long(v);
}

// The newline is left out because callers have to count it. The carriage return is in, so lines
// ending in CR LF leave no stray character on a word.
bool load_is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

namespace {

// Returns 1 with a word in buf, or 0 when the line or file ends first. A null group makes
// parentheses ordinary characters. A pair of quotes with nothing between them still returns 1,
// with buf empty.
int read_word(char* buf, size_t size, text_file& tf, int preserve, int* group)
{
    FILE* fp = tf.fp;
    size_t n = 0;
    bool any = false;
    bool quoted = false;
    // Characters beyond the buffer are dropped while reading goes on, so a long word is cut but
    // fully consumed, and one byte stays free for the terminator.
    auto put = [&](int ch) {
        if (n + 1 < size)
            buf[n++] = char(ch);
    };
    auto is_digit = [](int c) { return c >= '0' && c <= '9'; };
    // Handles what follows a backslash; false means the file ended there, and the word ends with
    // it.
    auto escaped = [&]() -> bool {
        int c2 = getc(fp);
        if (c2 == EOF)
            return false;
        // An escaped newline becomes part of the word and is not pushed back, so it is counted
        // here.
        if (c2 == '\n')
            tf.lineno++;
        if (is_digit(c2)) {
            // "\DDD" is the octet of that decimal value (RFC 1035); the
            // text form keeps "\000" as it is, and a dot or backslash made
            // so stays escaped in a name.
            int c3 = getc(fp);
            int c4 = is_digit(c3) ? getc(fp) : EOF;
            // "\065" gives 65, the letter A. "\300" is above 255, so the backslash is dropped and
            // the digits 300 end up in the word.
            int v = is_digit(c4) ? (c2 - '0') * 100 + (c3 - '0') * 10 + (c4 - '0') : -1;
            if (v > 0 && v <= 255) {
                if (preserve && (v == '\\' || v == '.'))
                    put('\\');
                put(v);
                return true;
            }
            // A real zero octet would end the C string early, hence the four characters.
            if (v == 0) {
                put('\\');
                put('0');
                put('0');
                put('0');
                return true;
            }
            // Not three digits of an octet: the digits as they are.
            put(c2);
            if (is_digit(c3)) {
                put(c3);
                // At most one character is pushed back, which is all that ungetc guarantees; c3 is
                // already stored by then.
                if (c4 != EOF)
                    ungetc(c4, fp);
            } else if (c3 != EOF) {
                ungetc(c3, fp);
            }
            return true;
        }
        // With preserve, "a\.b" keeps its backslash and stays one label; without it the word
        // becomes "a.b".
        if (preserve && (c2 == '\\' || c2 == '.'))
            put('\\');
        put(c2);
        return true;
    };
    for (;;) {
        int c = getc(fp);
        if (c == EOF)
            break;
        if (quoted) {
            if (c == '"')
                break;
            // An unclosed quote ends at the line end, so one bad line cannot swallow those after
            // it.
            if (c == '\n') {
                ungetc(c, fp);
                break;
            }
            if (c == '\\') {
                if (!escaped())
                    break;
                continue;
            }
            put(c);
            continue;
        }
        if (load_is_blank(c)) {
            if (any)
                break;
            continue;
        }
        if (c == '\n') {
            // Inside parentheses a newline is mere space before a word. After a word has begun it
            // is pushed back, and the next call counts it.
            if (group && *group && !any) {
                tf.lineno++;
                continue;
            }
            ungetc(c, fp);
            break;
        }
        if (c == ';') {
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
            // The newline goes back so that the next turn applies the same group rule to it as to
            // a line without a comment.
            if (c == '\n')
                ungetc(c, fp);
            if (any)
                break;
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
            continue;
        }
        if (group && (c == '(' || c == ')')) {
            // In "3600)" the word ends at 3600 and the parenthesis is pushed back, so the next
            // call is the one that changes the group state.
            if (any) {
                ungetc(c, fp);
                break;
            }
            *group = c == '(';
            continue;
        }
        any = true;
        if (c == '\\') {
            if (!escaped())
                break;
            continue;
        }
        put(c);
    }
    buf[n] = '\0';
    return any ? 1 : 0;
}

}  // namespace

int getword(char* buf, size_t size, text_file& tf, int preserve)
{
    return read_word(buf, size, tf, preserve, nullptr);
}

int getmlword(char* buf, size_t size, text_file& tf, int preserve, int* group)
{
    return read_word(buf, size, tf, preserve, group);
}

void load_endline(text_file& tf)
{
    FILE* fp = tf.fp;
    int c;
    while ((c = getc(fp)) != EOF) {
        if (c == '\n') {
            tf.lineno++;
            return;
        }
    }
}

// The character returned has been consumed, so a caller that needs it in the stream must push it
// back. Newlines and comments are passed over whatever the parenthesis state.
int getnonblank(text_file& tf, const char* src)
{
    FILE* fp = tf.fp;
    int c;
    while ((c = getc(fp)) != EOF) {
        if (load_is_blank(c))
            continue;
        if (c == '\n') {
            tf.lineno++;
            continue;
        }
        if (c == ';') {
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
            if (c == '\n')
                tf.lineno++;
            continue;
        }
        return c;
    }
    syslog(LOG_WARNING, "%s: line %d: unexpected EOF", src, tf.lineno);
    return EOF;
}

// Zero is a valid number, so failure is told through failed and not through the result. Leading
// newlines and comments are skipped and counted.
uint32_t getnum(text_file& tf, const char* src, int flags, int* failed)
{
    FILE* fp = tf.fp;
    *failed = 0;
    int c;
    for (;;) {
        c = getc(fp);
        if (c == EOF || !(load_is_blank(c) || c == '\n' || c == ';'))
            break;
        if (c == '\n') {
            tf.lineno++;
        } else if (c == ';') {
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
            if (c == '\n')
                tf.lineno++;
        }
    }
    uint64_t before = 0, after = 0;
    int ndigits = 0, nbefore = 0;
    bool point = false, bad = false, big = false;
    for (;; c = getc(fp)) {
        if (c >= '0' && c <= '9') {
            uint64_t& v = point ? after : before;
            v = v * 10 + uint64_t(c - '0');
            // Holding the value at the 32-bit limit keeps the 64-bit sum from wrapping on a long
            // run of digits, while big remembers that the number was too large.
            if (v > 0xFFFFFFFFull) {
                big = true;
                v = 0xFFFFFFFFull;
            }
            ndigits++;
            if (!point)
                nbefore++;
            continue;
        }
        if (c == '.' && (flags & GETNUM_SERIAL) && !point) {
            point = true;
            continue;
        }
        if (c == EOF || load_is_blank(c))
            break;
        // Pushed back because these characters matter to the caller: the group's end, the line
        // count or a comment. A blank is simply consumed.
        if (c == ')' || c == '\n' || c == ';') {
            ungetc(c, fp);
            break;
        }
        bad = true;
        // Drop the rest of the bad word so that the next number can be read.
        while ((c = getc(fp)) != EOF && !load_is_blank(c)) {
            if (c == ')' || c == '\n' || c == ';') {
                ungetc(c, fp);
                break;
            }
        }
        break;
    }
    if (bad || ndigits == 0 || big) {
        syslog(LOG_WARNING, "%s:%d: expected a number", src, tf.lineno);
        *failed = 1;
        return 0;
    }
    if (!point)
        return uint32_t(before);
    if (after > 9999) {
        syslog(LOG_WARNING, "%s:%d: number after the decimal point exceeds 9999", src, tf.lineno);
        *failed = 1;
        return 0;
    }
    // The part after the point is a whole number and not a fraction: "2.5" gives 20005, and "2.05"
    // gives the same. With nothing before the point 1 is assumed, so ".5" gives 10005.
    uint64_t value = (nbefore ? before : 1) * 10000 + after;
    // "429496.7295" gives 4294967295, the largest value that fits; one more is refused.
    if (value > 0xFFFFFFFFull) {
        syslog(LOG_WARNING, "%s:%d: expected a number", src, tf.lineno);
        *failed = 1;
        return 0;
    }
    syslog(LOG_INFO, "%s:%d: decimal serial number interpreted as %u", src, tf.lineno,
           unsigned(value));
    report_config_warning(src, tf.lineno, "decimal serial number interpreted as %u", unsigned(value));
    return uint32_t(value);
}

const char* load_name_length_problem(const char* name)
{
    size_t wire = 1;   // the root's zero octet
    size_t label = 0;  // octets of the label being read
    for (const char* p = name; *p != '\0'; p++) {
        if (*p == '.') {
            if (label > size_t(DNS_LABEL_MAX))
                return "label too long";
            wire += label + 1;
            label = 0;
            continue;
        }
        // Skipping the escape here also keeps an escaped dot from being taken as the end of a
        // label.
        if (*p == '\\' && p[1] != '\0') {
            // \DDD is one octet, and so is \X
            if (std::isdigit(static_cast<unsigned char>(p[1])) && std::isdigit(static_cast<unsigned char>(p[2])) &&
                std::isdigit(static_cast<unsigned char>(p[3])))
                p += 3;
            else
                p++;
        }
        label++;
    }
    if (label > size_t(DNS_LABEL_MAX))
        return "label too long";
    // Stored names lack the final dot, so the last label is added here. The empty root name adds
    // nothing and stays at 1.
    if (label > 0)
        wire += label + 1;
    return wire > size_t(DNS_NAME_WIRE_MAX) ? "name too long" : nullptr;
}

namespace {

// Rewrites name in place: "." becomes empty, "@" becomes the origin, a final dot is removed, and
// other names get the origin appended. Returns -1 for an empty word or when the result does not
// fit in size.
int make_absolute(char* name, size_t size, const char* origin)
{
    if (*origin == '.')
        origin++;
    size_t len = std::strlen(name);
    if (len == 0)
        return -1;
    if (std::strcmp(name, ".") == 0) {
        name[0] = '\0';
        return 0;
    }
    if (std::strcmp(name, "@") == 0) {
        if (std::strlen(origin) + 1 > size)
            return -1;
        std::memmove(name, origin, std::strlen(origin) + 1);
        return 0;
    }
    if (name[len - 1] == '.') {
        // An odd run of backslashes escapes the dot. "a\." is therefore relative and gets the
        // origin, while in "a\\." the backslash itself is escaped and the dot ends the name.
        size_t bs = 0;
        for (size_t i = len - 1; i > 0 && name[i - 1] == '\\'; i--)
            bs++;
        if (bs % 2 == 0) {  // an unescaped final dot: absolute
            name[len - 1] = '\0';
            return 0;
        }
    }
    if (*origin == '\0')
        return 0;
    size_t olen = std::strlen(origin);
    // Room for the joining dot and the terminator: "www" under "example.com" needs 3 + 1 + 11 + 1
    // = 16 bytes.
    if (len + 1 + olen + 1 > size)
        return -1;
    name[len] = '.';
    std::memcpy(name + len + 1, origin, olen + 1);
    return 0;
}

}  // namespace

// The length check runs on the finished name, since a short relative name can become too long with
// its origin. On that failure name has already been rewritten.
int makename(char* name, size_t size, const char* origin)
{
    if (make_absolute(name, size, origin) != 0)
        return -1;
    // A label or name the wire cannot carry would be stored and then be
    // missing from every transfer and answer.
    return load_name_length_problem(name) == nullptr ? 0 : -1;
}

int makename_ok(char* name, size_t size, const char* origin, int cls, int transport, int context,
                const char* owner, const char* src, int line)
{
    if (makename(name, size, origin) != 0)
        return -1;
    // The check sees the absolute name, so makename has to come first. A refusal is logged with
    // file and line and returns -1, just as a malformed name does.
    if (!ns_nameok(name, cls, transport, context, owner, 0)) {
        syslog(LOG_WARNING, "%s:%d: database naming error\n", src, line);
        return -1;
    }
    return 0;
}
