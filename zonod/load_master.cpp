// The zone master-file loader: reads a zone's file (and the files it
// includes), converts each record to the database's internal form and stores
// it through db_update; the word readers it shares with the boot file; the
// service and protocol lists of WKS records.
#include "load_master.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "compat/debug.h"
#include "compat/services.h"
#include "compat/syslog.h"
#include "db.h"
#include "file_ptr.h"
#include "ns_init.h"
#include "ns_seams.h"
#include "resolver/print.h"
#include "resolver/res.h"
#include "resolver/wire.h"
#include "zone.h"

// Loads a zone's text file into the in-memory database. db_load opens a file and read_lines takes
// it line by line: directives go to read_directive, whose $INCLUDE calls db_load again, and
// records pass through read_record, read_rdata and store_record. Totals for the zone gather in
// counts, while origin, owner, class and errors live in one load_file per open file. The word
// readers leave a word's line end unread, so each line is closed by endline or finish_record.
// load_lineno rises where a line end is consumed and is saved and restored around each file.
int load_lineno = 1;

namespace {

constexpr int NAME_MAX_TEXT = DNS_NAME_TEXT_MAX;   // 1025, NUL included
constexpr int RDATA_MAX = 8192;                    // any stored record
constexpr int SIGTEXT_MAX = 8192;                  // base64 text of SIG / KEY
constexpr int LOC_TEXT_IN_MAX = 2048;              // LOC text read
// 2^31 - 1, the largest TTL; read_record lowers bigger values to it.
constexpr uint32_t TTL_MAX = 2147483647u;
constexpr uint32_t MAINT_INTERVAL = 900;           // zone maintenance interval
constexpr int MAX_SIG_LEN = 320;                   // RSA signature bytes, exclusive
constexpr int MAX_KEY_PART = 319;                  // RSA exponent / modulus bytes
// In bytes, so the shortest RSA modulus accepted has 512 bits.
constexpr int MIN_MODULUS = 64;

bool is_blank(int c)
{
    // Counting "\r" as blank lets files with CR LF line ends read like others.
    return c == ' ' || c == '\t' || c == '\r';
}

bool all_digits(const char* s)
{
    // An empty word is not a number; without this, digits_value would turn it into 0.
    if (*s == '\0')
        return false;
    // The cast matters because isdigit is undefined for negative char values, which bytes above
    // 127 can be.
    for (; *s; s++)
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

// Decimal digits only, at most max; -1 otherwise.
long digits_value(const char* s, unsigned long max)
{
    if (!all_digits(s))
        return -1;
    unsigned long v = 0;
    for (; *s; s++) {
        v = v * 10 + unsigned(*s - '0');
        // Tested after each digit, so v never grows far beyond max: with 65535, the word "65536"
        // fails on its last digit.
        if (v > max)
            return -1;
    }
    return long(v);
}

// The internal form being built: bounded, with a sticky overflow.
struct rdbuf {
    // Only the first n bytes mean anything, and n never exceeds RDATA_MAX because every append
    // goes through room first.
    uint8_t b[RDATA_MAX];
    int n = 0;
    // Once set, later appends are refused as well, even ones that would fit, so the form never has
    // a gap in the middle. The writers need not test each append; read_record looks at this flag
    // once at the end.
    bool over = false;

    bool room(int k)
    {
        // Comparing k with the space left, and not n + k with the size, avoids overflow in the
        // sum.
        if (over || k > RDATA_MAX - n) {
            over = true;
            return false;
        }
        return true;
    }
    void u8(unsigned v)
    {
        if (room(1))
            b[n++] = uint8_t(v);
    }
    void u16(unsigned v)
    {
        if (room(2)) {
            put_u16(uint16_t(v), b + n);
            n += 2;
        }
    }
    void u32(uint32_t v)
    {
        if (room(4)) {
            put_u32(v, b + n);
            n += 4;
        }
    }
    void bytes(const void* p, int k)
    {
        // A length of 0 adds nothing and is no error, which suits SIG and KEY records without
        // base64 text.
        if (k > 0 && room(k)) {
            std::memcpy(b + n, p, size_t(k));
            n += k;
        }
    }
    // The terminating NUL is stored too; it marks where a name ends when other fields follow it.
    void text(const char* s) { bytes(s, int(std::strlen(s)) + 1); }
    // Writes a length byte and then the characters, so len must be at most 255. Callers split or
    // refuse longer words before they get here.
    void str(const char* s, int len)
    {
        u8(unsigned(len));
        bytes(s, len);
    }
};

// Counts of the zone being loaded (its top-level file and every include).
struct zone_counts {
    // SOA records read without a format error. db_load accepts a zone only when this ends at
    // exactly 1.
    int soa = 0;
    // NS records whose owner is the zone's origin, counted when read and not when stored.
    int ns_top = 0;
    // Records that db_update accepted. Duplicates and data outside the zone do not count.
    int stored = 0;
    // The value of db_getclev for the zone's origin, copied into each stored record.
    int clev = 0;
    int depth = 0;   // nesting of db_load calls
};
// Shared by nested db_load calls, so an SOA in an included file counts for the zone. Only a
// top-level call resets it.
zone_counts counts;

// The files of the current include chain, to refuse an include cycle
// (which would otherwise multiply the work at every level).
struct open_file_id {
    dev_t dev;
    ino_t ino;
};
// Entries 0 to counts.depth - 1 are the files being read now, the top-level file first. db_load
// writes its own entry before reading and gives it up by lowering depth.
open_file_id open_chain[LOAD_INCLUDE_DEPTH + 1];

// State of one file being read.
struct load_file {
    FILE* fp = nullptr;
    const char* filename = nullptr;
    zoneinfo* zp = nullptr;
    int zone = 0;
    // Absolute, without a final dot; "" is the root. $ORIGIN changes it for the rest of this file
    // only.
    char origin[NAME_MAX_TEXT] = "";
    // The owner of the latest record, kept between lines because a line that starts with a blank
    // reuses it.
    char owner[NAME_MAX_TEXT] = "";
    // Starts as the zone's class. A class written in a record stays in force for the records after
    // it in this file.
    int cls = C_IN;
    int transport = primary_trans;
    unsigned dataflags = 0;
    int updflags = UPD_NODATA;
    bool hints = false;        // records go to hint_table
    // Modification time of the file, or the current time when fstat fails. Cache TTLs and a
    // secondary's refresh time count from it.
    time_t ftime = 0;
    // Errors do not stop the reading, so one load reports all it finds. The errors of an included
    // file are added here.
    int errs = 0;
    int group = 0;             // multi-line group of the current record
    char errtext[LOAD_WORD_MAX + 64] = "";   // what the format error names
};

time_t now_secs()
{
    return std::time(nullptr);
}

void set_err(load_file& lf, const char* text)
{
    // Longer text is cut to the size of errtext; the result only ever goes into a log line.
    std::snprintf(lf.errtext, sizeof lf.errtext, "%s", text);
}

void set_bad_name(load_file& lf, const char* name)
{
    std::snprintf(lf.errtext, sizeof lf.errtext, "bad name \"%s\"", name);
}

// Reads the next word of the record (groups allowed).
int rword(load_file& lf, char* buf, size_t size, int preserve)
{
    // The group flag lives in lf, so a "(" read with one field still holds when the next field is
    // read.
    return getmlword(buf, size, lf.fp, preserve, &lf.group);
}

// Reads a name of the record and makes it absolute and checked.
int rname(load_file& lf, char* buf, int context)
{
    // With preserve set, backslashes before dots survive for makename, which has to tell "a\."
    // from "a.".
    if (!rword(lf, buf, NAME_MAX_TEXT, 1)) {
        set_err(lf, buf);
        return -1;
    }
    if (makename_ok(buf, NAME_MAX_TEXT, lf.origin, lf.cls, lf.transport, context, lf.owner,
                    lf.filename) != 0) {
        set_bad_name(lf, buf);
        return -1;
    }
    return 0;
}

// Reads a word (into buf of size bytes) of decimal digits from min to max.
// A missing word sets errtext to missing (to what was read when missing is
// null), a bad one to the word itself.
int rnumber(load_file& lf, char* buf, size_t size, const char* missing, long min,
            unsigned long max, long* v)
{
    if (!rword(lf, buf, size, 0)) {
        set_err(lf, missing != nullptr ? missing : buf);
        return -1;
    }
    long n = digits_value(buf, max);
    // digits_value gives -1 for a malformed or too large word and min is never below 0 here, so
    // this one test covers bad, too small and too large.
    if (n < min) {
        set_err(lf, buf);
        return -1;
    }
    *v = n;
    return 0;
}

// Reads a word of decimal digits up to max.
int rdigits(load_file& lf, unsigned long max, unsigned long* v)
{
    char buf[64];
    long n = 0;
    if (rnumber(lf, buf, sizeof buf, nullptr, 0, max, &n) != 0)
        return -1;
    *v = unsigned(n);
    return 0;
}

// Reads a number with getnum up to max.
int rgetnum(load_file& lf, unsigned long max, unsigned long* v)
{
    int failed = 0;
    uint32_t n = getnum(lf.fp, lf.filename, GETNUM_PLAIN, &failed);
    // getnum itself fails only beyond 32 bits, so a 16-bit field needs the second test: 70000
    // reads well but exceeds 65535.
    if (failed || n > max) {
        set_err(lf, failed ? "expected a number" : "number out of range");
        return -1;
    }
    *v = n;
    return 0;
}

// Reads a name of the record (rname) and appends it to rd.
int rname_put(load_file& lf, rdbuf& rd, int context)
{
    char buf[NAME_MAX_TEXT];
    // Nothing is appended when the name is bad, and the caller gives up the whole record.
    if (rname(lf, buf, context) != 0)
        return -1;
    rd.text(buf);
    return 0;
}

// Reads a 16-bit number of the record (a word of digits with rdigits when
// digits_only, else with rgetnum) and appends it to rd.
int rnum16_put(load_file& lf, rdbuf& rd, bool digits_only)
{
    unsigned long v = 0;
    // The two readers differ in how they see parentheses: rdigits goes through rword, which opens
    // and closes groups, while getnum treats "(" as a bad character and stops before ")".
    if ((digits_only ? rdigits(lf, 65535, &v) : rgetnum(lf, 65535, &v)) != 0)
        return -1;
    rd.u16(unsigned(v));
    return 0;
}

// Character-strings: HINFO (2), ISDN (1 or 2), X25 (1), TXT (1 or more).
int read_strings(load_file& lf, int type, rdbuf& rd)
{
    static char word[LOAD_WORD_MAX];
    int min = 1, max = 1;
    // When set, a word over 255 characters is split into several strings instead of being refused.
    bool cut = false;
    switch (type) {
    case T_HINFO:
        min = max = 2;
        break;
    case T_ISDN:
        min = 1;
        max = 2;
        break;
    case T_X25:
        cut = true;
        break;
    default:   // TXT
        // In effect no upper limit: the words run to the end of the record.
        max = 1 << 30;
        cut = true;
        break;
    }
    int seen = 0;
    // seen is tested first, so a word beyond max is left unread; finish_record then skips it.
    while (seen < max && rword(lf, word, sizeof word, 0)) {
        seen++;
        int len = int(std::strlen(word));
        if (len > 255 && !cut) {
            syslog(LOG_WARNING, "%s: line %d: RDATA field %d too long", lf.filename, load_lineno,
                   seen);
            set_err(lf, "RDATA field too long");
            return -1;
        }
        const char* p = word;
        // The body runs at least once, so the empty word "" still stores one string of length 0. A
        // TXT word of 600 characters becomes strings of 255, 255 and 90, each with its own length
        // byte.
        do {
            int piece = len > 255 ? 255 : len;
            // Counts the length byte as well and tests before writing, so a stored record never
            // exceeds LOAD_MAXDATA bytes.
            if (rd.n + 1 + piece > LOAD_MAXDATA) {
                syslog(LOG_WARNING, "%s: line %d: total RDATA too long", lf.filename, load_lineno);
                set_err(lf, "total RDATA too long");
                return -1;
            }
            rd.str(p, piece);
            p += piece;
            len -= piece;
        } while (len > 0);
    }
    if (seen < min) {
        syslog(LOG_WARNING, "%s: line %d: expected %d RDATA fields, only saw %d", lf.filename,
               load_lineno, min, seen);
        set_err(lf, "too few RDATA fields");
        return -1;
    }
    if (type == T_ISDN && seen == 1)
        rd.str("", 0);   // the stored form always has the subaddress
    return 0;
}

int read_wks(load_file& lf, rdbuf& rd)
{
    char buf[NAME_MAX_TEXT];
    uint32_t addr = 0;
    if (!rword(lf, buf, sizeof buf, 0) || !ipv4_from_text(buf, &addr)) {
        set_err(lf, buf);
        return -1;
    }
    char proto[NAME_MAX_TEXT];
    if (!rword(lf, proto, sizeof proto, 0)) {
        set_err(lf, proto);
        return -1;
    }
    int pnum = protocolnumber(proto);
    if (pnum < 0) {
        syslog(LOG_WARNING, "%s: line %d: unknown protocol: %s.", lf.filename, load_lineno, proto);
        // An unknown protocol is logged but does not fail the record; it is stored as 255.
        pnum = 255;
    }
    // One bit for each port from 0 to 1023: 128 * 8 = 1024.
    uint8_t bitmap[128] = {};
    int maxbyte = 0;
    while (rword(lf, buf, sizeof buf, 0)) {
        // The service is looked up with the protocol as written, so the same name can give
        // different ports for tcp and udp.
        int port = servicenumber(buf, proto);
        if (port < 0) {
            // An unknown or out-of-range service is logged and left out, while the rest of the
            // record is kept.
            syslog(LOG_WARNING, "%s: line %d: Unknown service '%s'", lf.filename, load_lineno, buf);
            continue;
        }
        if (port == 0 || port >= 1024) {
            syslog(LOG_WARNING, "%s: line %d: port no. (%d) too big", lf.filename, load_lineno, port);
            continue;
        }
        // Port 0 would be the highest bit of the first byte. Port 25 is byte 3, bit 0x80 >> 1 =
        // 0x40.
        bitmap[port / 8] |= uint8_t(0x80 >> (port % 8));
        if (port / 8 > maxbyte)
            maxbyte = port / 8;
    }
    // With a group open rword passes over line ends, so the loop can end with it still open only
    // at the end of the file.
    if (lf.group) {
        syslog(LOG_WARNING, "%s: line %d: missing close paren", lf.filename, load_lineno);
        lf.group = 0;
    }
    rd.bytes(&addr, 4);
    rd.u8(unsigned(pnum));
    // Bytes after the last one in use are not stored: with port 25 as the highest, 4 bytes go in.
    // Without any service one zero byte is stored.
    rd.bytes(bitmap, maxbyte + 1);
    return 0;
}

// The rest of the record's words joined by single spaces (base64 text of
// SIG and KEY, LOC text); -1 when longer than size - 1.
int read_rest(load_file& lf, char* out, size_t size)
{
    char word[LOAD_WORD_MAX];
    size_t n = 0;
    out[0] = '\0';
    while (rword(lf, word, sizeof word, 0)) {
        size_t len = std::strlen(word);
        // The 2 stands for the joining space and the NUL. The space is counted for the first word
        // too, although none is written there.
        if (n + len + 2 > size)
            return -1;
        if (n > 0)
            out[n++] = ' ';
        std::memcpy(out + n, word, len + 1);
        n += len;
    }
    return int(n);
}

// The rest of the record (read_rest) decoded from base64 into out; its
// length (0 for no text), or -1 with errtext too_long or bad.
int read_base64_rest(load_file& lf, char* text, size_t textsize, uint8_t* out, size_t outsize,
                     const char* too_long, const char* bad)
{
    if (read_rest(lf, text, textsize) < 0) {
        set_err(lf, too_long);
        return -1;
    }
    // Missing text is no error at this point. The callers judge a length of 0 by the algorithm
    // and, for KEY, the flags.
    if (text[0] == '\0')
        return 0;
    int n = base64_decode(text, out, outsize);
    if (n < 0)
        set_err(lf, bad);
    return n < 0 ? -1 : n;
}

// A word that is a 14-digit date; 1 with *secs set, 0 not 14 digits, -1 a
// bad date.
int word_date(const char* w, int64_t* secs)
{
    // A TTL within TTL_MAX needs at most 10 digits, so the length alone separates it from a date
    // in the field that may hold either.
    if (std::strlen(w) != 14 || !all_digits(w))
        return 0;
    return date_from_text(w, secs) == 0 ? 1 : -1;
}

int read_sig(load_file& lf, rdbuf& rd, uint32_t* ttl, bool* have_ttl)
{
    char buf[NAME_MAX_TEXT];
    static char text[SIGTEXT_MAX];
    static uint8_t sig[SIGTEXT_MAX];
    // 1. type covered
    if (!rword(lf, buf, sizeof buf, 0)) {
        set_err(lf, "SIG record doesn't specify type");
        return -1;
    }
    int ok = 0;
    int covered = sym_from_text(type_syms, buf, &ok);
    if (!ok) {
        // A type that type_syms does not know may be written as its number.
        long n = digits_value(buf, 65535);
        if (n < 0) {
            set_err(lf, "Unknown RR type in SIG record");
            return -1;
        }
        covered = int(n);
    }
    // 2. algorithm
    long alg = 0;
    if (rnumber(lf, buf, sizeof buf, "Missing algorithm ID", 1, 254, &alg) != 0)
        return -1;
    // 3. labels
    int labels = label_count(lf.owner);
    if (labels <= 0 || labels > 255) {
        set_err(lf, "SIG label count invalid");
        return -1;
    }
    // 4. signed TTL and expiration
    uint32_t rttl = *have_ttl ? *ttl : lf.zp->z_minimum;
    uint32_t ottl = rttl;
    int64_t exptime = 0;
    if (!rword(lf, buf, sizeof buf, 0)) {
        set_err(lf, "OTTL and expiration time missing");
        return -1;
    }
    // This word is either the signed TTL or already the expiration date. A date means that no
    // signed TTL was written, and ottl keeps the record's own TTL.
    int d = word_date(buf, &exptime);
    if (d < 0) {
        set_err(lf, "Invalid expiration time");
        return -1;
    }
    if (d == 0) {
        long n = digits_value(buf, TTL_MAX);
        // Both a malformed word, -1, and a TTL of 0 end here.
        if (n <= 0) {
            set_err(lf, buf);
            return -1;
        }
        ottl = uint32_t(n);
        if (!rword(lf, buf, sizeof buf, 0)) {
            set_err(lf, "Expiration time missing");
            return -1;
        }
        // Now only a date will do, so the result 0 for a word that is not one fails like a bad
        // date.
        if (word_date(buf, &exptime) != 1) {
            set_err(lf, "Invalid expiration time");
            return -1;
        }
    }
    // 5. inception
    int64_t signtime = 0;
    if (!rword(lf, buf, sizeof buf, 0)) {
        set_err(lf, "Missing signature time");
        return -1;
    }
    if (word_date(buf, &signtime) != 1) {
        set_err(lf, "Invalid signature time");
        return -1;
    }
    // 6. key footprint
    if (!rword(lf, buf, sizeof buf, 0)) {
        set_err(lf, "Missing key footprint");
        return -1;
    }
    long footprint = digits_value(buf, 65534);
    if (footprint < 0) {
        set_err(lf, "Invalid key footprint");
        return -1;
    }
    // 7. signer
    char signer[NAME_MAX_TEXT];
    // preserve is on as for other names, so that makename can recognise an escaped dot.
    if (!rword(lf, signer, sizeof signer, 1)) {
        set_err(lf, "Missing signer's name");
        return -1;
    }
    if (makename_ok(signer, sizeof signer, lf.origin, lf.cls, lf.transport, domain_ctx, lf.owner,
                    lf.filename) != 0) {
        set_bad_name(lf, signer);
        return -1;
    }
    // 8. signature
    int siglen = read_base64_rest(lf, text, sizeof text, sig, sizeof sig, "Signature too long",
                                  "bad base64 signature");
    if (siglen < 0)
        return -1;
    // 9. times
    int64_t now = now_secs();
    // Together with the shrinking below, this keeps the stored TTL from exceeding the signed one.
    if (ottl < rttl) {
        set_err(lf, "TTL is greater than signed original TTL");
        return -1;
    }
    if (signtime > now) {
        set_err(lf, "signature time is in the future");
        return -1;
    }
    // Has to come before the subtraction below, which then yields at least 1 and not a negative
    // number.
    if (exptime <= now) {
        set_err(lf, "expiration time is in the past");
        return -1;
    }
    // Caches must not keep the record past its signature. With a TTL of 86400 and 3600 seconds
    // left, the TTL becomes 3600. Setting have_ttl makes store_record use this value even when the
    // file gave no TTL.
    if (int64_t(rttl) > exptime - now) {
        uint32_t shrunk = uint32_t(exptime - now);
        ddt_printf(1, "shrinking expiring %s SIG TTL from %d to %d\n", lf.owner, int(rttl),
                   int(shrunk));
        *ttl = shrunk;
        *have_ttl = true;
    }
    // 10. algorithm rules
    if (alg == 1) {
        // An empty signature must be refused before sig[0] is looked at below.
        if (siglen == 0) {
            set_err(lf, "No key for RSA algorithm");
            return -1;
        }
        if (siglen >= MAX_SIG_LEN) {
            set_err(lf, "Signature too long");
            return -1;
        }
        if (sig[0] == 0) {
            set_err(lf, "Signature starts with zeroes");
            return -1;
        }
    } else if (alg == 253 && siglen != 0) {
        set_err(lf, "Signature supplied to expire-only algorithm");
        return -1;
    } else if (alg == 254 && siglen == 0) {
        set_err(lf, "No ObjectID in key");
        return -1;
    }
    // The fixed fields take 2 + 1 + 1 + 4 + 4 + 4 + 2 = 18 bytes. The signer's name follows with
    // its NUL, then the signature up to the end of the data. Nothing is written before all checks
    // have passed.
    rd.u16(unsigned(covered));
    rd.u8(unsigned(alg));
    rd.u8(unsigned(labels));
    rd.u32(ottl);
    rd.u32(uint32_t(exptime));
    rd.u32(uint32_t(signtime));
    rd.u16(unsigned(footprint));
    rd.text(signer);
    rd.bytes(sig, siglen);
    return 0;
}

int read_key(load_file& lf, rdbuf& rd)
{
    char buf[64];
    static char text[SIGTEXT_MAX];
    static uint8_t key[SIGTEXT_MAX];
    long flags = 0, proto = 0, alg = 0;
    if (rnumber(lf, buf, sizeof buf, "No flags field", 0, 65535, &flags) != 0)
        return -1;
    // These bits must be 0; flags of 0x0010, for example, fail here.
    if (flags & 0x1830) {
        set_err(lf, "Reserved flag bits are set");
        return -1;
    }
    if (rnumber(lf, buf, sizeof buf, "No protocol field", 0, 255, &proto) != 0 ||
        rnumber(lf, buf, sizeof buf, "No algorithm ID", 1, 254, &alg) != 0)
        return -1;
    int keylen = read_base64_rest(lf, text, sizeof text, key, sizeof key, "key too long",
                                  "bad base64 key");
    if (keylen < 0)
        return -1;
    // With 0x0100 set, the top two bits must not be 10: 0x8100 is refused, while 0x0100 and 0x4100
    // pass.
    if ((flags & 0x0100) && (flags & 0xC000) == 0x8000) {
        set_err(lf, "Zonekey needs authentication bit");
        return -1;
    }
    // Protocol 0 is accepted only when at least one of the flag bits 0x0100, 0x0080 and 0x0040 is
    // set.
    if (proto == 0 && (flags & 0x01C0) == 0) {
        set_err(lf, "Alg specified, but no protos");
        return -1;
    }
    // Both top bits set declare that there is no key, so base64 text is an error then; with other
    // values of these bits it is required.
    if ((flags & 0xC000) == 0xC000) {
        if (keylen != 0) {
            set_err(lf, "No-key flags set but key fnd");
            return -1;
        }
    } else if (keylen == 0) {
        set_err(lf, "Key type spec'd, but no key");
        return -1;
    }
    if (alg == 253 && keylen != 0) {
        set_err(lf, "Key provided for expire-only algorithm");
        return -1;
    }
    if (alg == 254 && keylen == 0) {
        set_err(lf, "No ObjectID in key");
        return -1;
    }
    // The key data is the length of the exponent, the exponent, then the modulus up to the end.
    // Length 3 in the first byte puts the exponent at 1 to 3 and the modulus at 4, so 68 bytes in
    // all leave the minimum of 64.
    if (alg == 1 && keylen != 0) {
        int explen = key[0];
        int start = 1;
        if (explen == 0) {
            // A first byte of 0 means that the length is in the next two bytes: 0, 1, 44 gives 256
            // + 44 = 300, with the exponent starting at 3. Fewer than 3 bytes cannot hold that
            // form, and the 0 is refused below.
            explen = keylen >= 3 ? (key[1] << 8) | key[2] : 0;
            start = 3;
        }
        if (explen == 0) {
            set_err(lf, "Exponent too short");
            return -1;
        }
        if (explen > MAX_KEY_PART) {
            set_err(lf, "Exponent too long");
            return -1;
        }
        // Must precede the reads of key[start] and of the modulus, which would otherwise go past
        // the decoded bytes.
        if (start + explen > keylen) {
            set_err(lf, "Modulus too short");
            return -1;
        }
        if (key[start] == 0) {
            set_err(lf, "Exponent starts w/ 0");
            return -1;
        }
        // What is left after the length and the exponent. The limits are 64 to 319 bytes, and the
        // lower one also makes sure that the first modulus byte read below exists.
        int modlen = keylen - start - explen;
        if (modlen < MIN_MODULUS) {
            set_err(lf, "Modulus too short");
            return -1;
        }
        if (modlen > MAX_KEY_PART) {
            set_err(lf, "Modulus too long");
            return -1;
        }
        if (key[start + explen] == 0) {
            set_err(lf, "Modulus starts w/ 0");
            return -1;
        }
    }
    rd.u16(unsigned(flags));
    rd.u8(unsigned(proto));
    rd.u8(unsigned(alg));
    rd.bytes(key, keylen);
    return 0;
}

void soa_warnings(const load_file& lf)
{
    const zoneinfo* zp = lf.zp;
    // Wider than the 32-bit fields where long has 64 bits, so the sums and products below do not
    // wrap there.
    unsigned long refresh = zp->z_refresh, retry = zp->z_retry, expire = zp->z_expire;
    const char* f = lf.filename;
    // These tests only log; the zone loads all the same, and several can fire for one SOA. Refresh
    // 3600, retry 900 and expire 604800 pass every one of them: 604800 is above 3600 + 10 * 900 =
    // 12600 and is exactly 7 days.
    if (expire < refresh + retry)
        syslog(LOG_WARNING,
               "%s: WARNING SOA expire value is less then SOA refresh + retry (%lu < %lu + %lu)", f,
               expire, refresh, retry);
    if (expire < MAINT_INTERVAL)
        syslog(LOG_WARNING,
               "%s: WARNING SOA expire value is less then maintainance interval (%lu < %lu)", f,
               expire, (unsigned long)MAINT_INTERVAL);
    if (refresh < MAINT_INTERVAL)
        syslog(LOG_WARNING,
               "%s: WARNING SOA refresh value is less then maintainance interval (%lu < %lu)", f,
               refresh, (unsigned long)MAINT_INTERVAL);
    if (retry < MAINT_INTERVAL)
        syslog(LOG_WARNING,
               "%s: WARNING SOA retry value is less then maintainance interval (%lu < %lu)", f,
               retry, (unsigned long)MAINT_INTERVAL);
    if (expire < refresh + 10 * retry)
        syslog(LOG_WARNING,
               "%s: WARNING SOA expire value is less then refresh + 10 * retry (%lu < (%lu + 10 * %lu))",
               f, expire, refresh, retry);
    if (expire < 604800)
        syslog(LOG_WARNING, "%s: WARNING SOA expire value is less then 7 days (%lu)", f, expire);
    // 15811200 seconds are 183 days.
    if (expire > 15811200)
        syslog(LOG_WARNING, "%s: WARNING SOA expire value is greater then 6 months (%lu)", f,
               expire);
    if (refresh < 2 * retry)
        syslog(LOG_WARNING, "%s: WARNING SOA refresh value is less than 2 * retry (%lu < %lu * 2)",
               f, refresh, retry);
}

int read_soa(load_file& lf, rdbuf& rd)
{
    zoneinfo* zp = lf.zp;
    // A wrong class or owner adds an error, which in the end rejects the zone, but parsing goes on
    // so that the fields are still read and checked.
    if (lf.cls != zp->z_class) {
        syslog(LOG_WARNING, "%s:%d: %s", lf.filename, load_lineno, "SOA class not same as zone's");
        lf.errs++;
    }
    if (db_strcasecmp(lf.owner, zp->z_origin) != 0) {
        syslog(LOG_ERR, "%s: line %d: SOA for \"%s\" not at zone top \"%s\"", lf.filename,
               load_lineno, lf.owner, zp->z_origin);
        lf.errs++;
    }
    if (rname_put(lf, rd, hostname_ctx) != 0 || rname_put(lf, rd, mailname_ctx) != 0)
        return -1;
    // getnum does not know "(", so an opening parenthesis after the names has to be taken here. If
    // rword already opened the group at an earlier field, there is nothing to look for.
    if (!lf.group) {
        int c = getnonblank(lf.fp, lf.filename);
        if (c == '(')
            lf.group = 1;
        else if (c != EOF)
            ungetc(c, lf.fp);
    }
    int failed = 0;
    uint32_t serial = getnum(lf.fp, lf.filename, GETNUM_SERIAL, &failed);
    if (failed)
        lf.errs++;
    static const uint32_t defaults[4] = {600, 600, 600, 120};
    uint32_t timers[4];
    // A missing number gets a default and an error, and reading goes on. As getnum leaves ")"
    // unread, "( 5 )" fails four times on the same ")", which is then still there to close the
    // group.
    for (int i = 0; i < 4; i++) {
        timers[i] = getnum(lf.fp, lf.filename, GETNUM_PLAIN, &failed);
        if (failed) {
            lf.errs++;
            timers[i] = defaults[i];
        }
    }
    // The stored order is serial, refresh, retry, expire, minimum, after the two names.
    rd.u32(serial);
    for (uint32_t t : timers)
        rd.u32(t);
    zp->z_serial = serial;
    zp->z_refresh = timers[0];
    zp->z_retry = timers[1];
    zp->z_expire = timers[2];
    zp->z_minimum = timers[3];
    if (zp->z_type == Z_SECONDARY || zp->z_type == Z_STUB) {
        time_t now = now_secs();
        // The earlier of the two times is taken, so a file dated in the future does not push the
        // refresh time ahead of the clock.
        zone_set_refresh_time(zp, lf.ftime < now ? lf.ftime : now);
    }
    if (lf.group) {
        int c = getnonblank(lf.fp, lf.filename);
        // Something other than ")" after the last number, an extra number for instance, is pushed
        // back so that the error path can skip it with the line.
        if (c != ')') {
            if (c != EOF && c != '\n')
                ungetc(c, lf.fp);
            set_err(lf, "SOA missing )");
            return -1;
        }
        lf.group = 0;
    }
    // Reached only with a complete SOA; one without its ")" is a format error and is not counted.
    counts.soa++;
    if (zp->z_type == Z_PRIMARY)
        soa_warnings(lf);
    return 0;
}

// Reads the RDATA of one record of type into rd.  0, or -1 with errtext.
int read_rdata(load_file& lf, int type, uint32_t* ttl, bool* have_ttl, rdbuf& rd)
{
    char buf[NAME_MAX_TEXT];
    unsigned long v = 0;
    switch (type) {
    case T_A: {
        uint32_t addr = 0;
        if (!rword(lf, buf, sizeof buf, 0) || !ipv4_from_text(buf, &addr)) {
            set_err(lf, buf);
            return -1;
        }
        rd.bytes(&addr, 4);
        return 0;
    }
    case T_NS:
        if (rname(lf, buf, hostname_ctx) != 0)
            return -1;
        // Compared without regard to case. db_load needs at least one such record to accept the
        // zone.
        if (db_strcasecmp(lf.owner, lf.zp->z_origin) == 0)
            counts.ns_top++;
        rd.text(buf);
        return 0;
    case T_CNAME:
    case T_MB:
    case T_MG:
    case T_MR:
        return rname_put(lf, rd, domain_ctx);
    case T_PTR:
        // What a PTR may point to depends on its owner, so the check context is worked out for
        // each record.
        return rname_put(lf, rd, ptr_context(lf.owner));
    case T_SOA:
        return read_soa(lf, rd);
    case T_MINFO:
    case T_RP:
        if (rname_put(lf, rd, mailname_ctx) != 0)
            return -1;
        // The second name of RP is checked as an ordinary domain name, the one of MINFO as a
        // mailbox.
        return rname_put(lf, rd, type == T_RP ? domain_ctx : mailname_ctx);
    case T_MX:
    case T_AFSDB:
    case T_RT:
        if (rnum16_put(lf, rd, true) != 0)
            return -1;
        return rname_put(lf, rd, hostname_ctx);
    case T_SRV:
        if (rnum16_put(lf, rd, true) != 0 || rnum16_put(lf, rd, false) != 0 ||
            rnum16_put(lf, rd, false) != 0)
            return -1;
        return rname_put(lf, rd, hostname_ctx);
    case T_PX:
        if (rnum16_put(lf, rd, true) != 0 || rname_put(lf, rd, domain_ctx) != 0)
            return -1;
        return rname_put(lf, rd, domain_ctx);
    case T_HINFO:
    case T_ISDN:
    case T_X25:
    case T_TXT:
        return read_strings(lf, type, rd);
    case T_WKS:
        return read_wks(lf, rd);
    case T_NSAP: {
        uint8_t nsap[LOAD_MAXDATA];
        static char word[LOAD_WORD_MAX];
        int n = 0;
        // A result of 0 or less covers both unreadable text and no bytes at all.
        if (!rword(lf, word, sizeof word, 0) || (n = nsap_from_text(word, nsap, sizeof nsap)) <= 0) {
            set_err(lf, word);
            return -1;
        }
        rd.bytes(nsap, n);
        return 0;
    }
    case T_AAAA: {
        uint8_t a6[16];
        if (!rword(lf, buf, sizeof buf, 0) || text_to_addr(AF_INET6, buf, a6) != 1) {
            set_err(lf, buf);
            return -1;
        }
        rd.bytes(a6, 16);
        return 0;
    }
    case T_LOC: {
        static char text[LOC_TEXT_IN_MAX + 1];
        uint8_t loc[LOC_RDATA_SIZE];
        // read_rest gives 0 for no text and -1 for text that is too long, and both fail before the
        // conversion is tried.
        if (read_rest(lf, text, sizeof text) <= 0 || loc_from_text(text, loc) != LOC_RDATA_SIZE) {
            set_err(lf, text);
            return -1;
        }
        rd.bytes(loc, LOC_RDATA_SIZE);
        return 0;
    }
    case T_NAPTR: {
        if (rnum16_put(lf, rd, true) != 0 || rnum16_put(lf, rd, false) != 0)
            return -1;
        // The three strings follow the two numbers, so they are fields 3 to 5, which is the i + 3
        // in the message.
        for (int i = 0; i < 3; i++) {
            static char word[LOAD_WORD_MAX];
            if (!rword(lf, word, sizeof word, 0)) {
                set_err(lf, word);
                return -1;
            }
            int len = int(std::strlen(word));
            if (len > 255) {
                syslog(LOG_WARNING, "%s: line %d: RDATA field %d too long", lf.filename,
                       load_lineno, i + 3);
                set_err(lf, "RDATA field too long");
                return -1;
            }
            rd.str(word, len);
        }
        return rname_put(lf, rd, domain_ctx);
    }
    case T_SIG:
        return read_sig(lf, rd, ttl, have_ttl);
    case T_KEY:
        return read_key(lf, rd);
    case T_UINFO: {
        static char word[LOAD_WORD_MAX];
        if (!rword(lf, word, sizeof word, 0)) {
            set_err(lf, word);
            return -1;
        }
        // "&" stands for the owner's first label.
        char label[NAME_MAX_TEXT];
        // With owner ops.example.com the label is ops, and the word "&-team" is stored as
        // "ops-team". An owner without a dot is used whole.
        const char* dot = std::strchr(lf.owner, '.');
        size_t ll = dot ? size_t(dot - lf.owner) : std::strlen(lf.owner);
        std::memcpy(label, lf.owner, ll);
        label[ll] = '\0';
        for (const char* p = word; *p; p++) {
            if (*p == '&')
                rd.bytes(label, int(ll));
            else
                rd.u8(uint8_t(*p));
        }
        // The text is stored with a closing NUL and without a length byte.
        rd.u8(0);
        return 0;
    }
    case T_UID:
    case T_GID:
        if (rdigits(lf, 0xFFFFFFFFul, &v) != 0)
            return -1;
        rd.u32(uint32_t(v));
        return 0;
    default:
        // A type known by name but without a reader here fails with its name as the reason.
        set_err(lf, type_name(type));
        return -1;
    }
}

// Stores one record read into the database.
void store_record(load_file& lf, int type, uint32_t ttl, bool have_ttl, const rdbuf& rd)
{
    zoneinfo* zp = lf.zp;
    // Data outside the zone is dropped with a warning but adds no error, so it does not reject the
    // zone. The cache zone is exempt because hints name servers anywhere.
    if (zp->z_type != Z_CACHE && !name_in_domain(lf.owner, zp->z_origin)) {
        syslog(LOG_WARNING, "%s:%d: data \"%s\" outside zone \"%s\" (ignored)", lf.filename,
               load_lineno, lf.owner, zp->z_origin);
        return;
    }
    // A marker for records without a TTL of their own. In the cache zone it stays as it is, while
    // a TTL that was given becomes a point in time.
    uint32_t dttl = USE_ZONE_MINIMUM;
    if (have_ttl) {
        dttl = ttl;
        // Counted from the file's time and not from now, so reading an old file again does not
        // extend its data: a file time of 1000 and a TTL of 300 give 1300.
        if (zp->z_type == Z_CACHE)
            dttl = uint32_t(lf.ftime + (ttl < MAX_CACHE_TTL ? ttl : MAX_CACHE_TTL));
    }
    datum* dp = savedata(lf.cls, type, dttl, rd.b, rd.n);
    dp->d_zone = int16_t(lf.zone);
    dp->d_cred = DB_C_ZONE;
    // Larger values would lose their high bits in the field, so they are held at 63.
    dp->d_clev = unsigned(counts.clev > 63 ? 63 : counts.clev);   // a 6-bit field
    dp->d_flags = lf.dataflags;
    int r = db_update(lf.owner, dp, dp, lf.updflags, lf.hints ? hint_table : main_table);
    // A refused record still belongs to this function and is freed. After success it belongs to
    // the database and must not be touched again. An existing duplicate is normal and gets no
    // trace line.
    if (r != 0) {
        if (r != DATAEXISTS)
            ddt_printf(1, "update failed %s %d\n", lf.owner, type);
        db_free(dp);
        return;
    }
    counts.stored++;
}

// Reads the TTL, class, type and RDATA of a record whose owner is set; the
// first word is in word.  0 stored or skipped, -1 a format error.
int read_record(load_file& lf, char* word, size_t wsize)
{
    uint32_t ttl = 0;
    bool have_ttl = false;
    // The order here is TTL, class, type, with the first two optional. Only a TTL may start with a
    // digit.
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        uint64_t v = 0;
        for (const char* p = word; *p; p++) {
            if (!std::isdigit(static_cast<unsigned char>(*p))) {
                syslog(LOG_INFO, "%s: Line %d: bad TTL: %s.\n", lf.filename, load_lineno, word);
                set_err(lf, word);
                return -1;
            }
            // v stops growing once it is over the limit, so it cannot overflow, but the loop runs
            // on to check the remaining characters. "3000000000" is lowered to 2147483647, while
            // "1h" is an error.
            if (v <= TTL_MAX)
                v = v * 10 + uint64_t(*p - '0');
        }
        if (v > TTL_MAX) {
            syslog(LOG_INFO, "%s: line %d: number > %lu\n", lf.filename, load_lineno,
                   (unsigned long)TTL_MAX);
            v = TTL_MAX;
        }
        ttl = uint32_t(v);
        have_ttl = true;
        // getword and not rword: TTL, class and type have to be on the first line, and parentheses
        // count only from the RDATA on.
        if (!getword(word, wsize, lf.fp, 0)) {
            set_err(lf, word);
            return -1;
        }
    }
    int ok = 0;
    int cls = sym_from_text(class_syms, word, &ok);
    // The class ANY is not taken as a class, so the word goes on to the type test below, where the
    // type ANY is refused too.
    if (ok && cls != C_ANY) {
        lf.cls = cls;
        if (!getword(word, wsize, lf.fp, 0)) {
            set_err(lf, word);
            return -1;
        }
    }
    int type = sym_from_text(type_syms, word, &ok);
    if (!ok || type == T_ANY) {
        syslog(LOG_WARNING, "%s: Line %d: Unknown type: %s.\n", lf.filename, load_lineno, word);
        set_err(lf, word);
        return -1;
    }
    // Has to wait for the type, since the rules for an owner depend on it.
    if (!ns_nameok(lf.owner, lf.cls, lf.transport, ns_ownercontext(type, lf.transport), lf.owner,
                   0)) {
        syslog(LOG_WARNING, "%s:%d: owner name error\n", lf.filename, load_lineno);
        set_err(lf, lf.owner);
        return -1;
    }
    static rdbuf rd;
    // rd is static and keeps the last record's state, so both fields must be reset or old bytes
    // would lead the new record.
    rd.n = 0;
    rd.over = false;
    // ttl and have_ttl go in by address because read_sig may shorten the TTL near the end of a
    // signature.
    if (read_rdata(lf, type, &ttl, &have_ttl, rd) != 0)
        return -1;
    if (rd.over || rd.n > 65535) {
        set_err(lf, "RDATA too long");
        return -1;
    }
    if (ddt_on(3)) {
        ddt_printf(3, "d='%s', c=%d, t=%d, ttl=%d, data='%.*s'\n", lf.owner, lf.cls, type,
                   int(have_ttl ? ttl : USE_ZONE_MINIMUM), rd.n,
                   reinterpret_cast<const char*>(rd.b));
    }
    store_record(lf, type, ttl, have_ttl, rd);
    return 0;
}

// Handles a "$" line (the "$" is read).  0, or -1 with errtext.
int read_directive(load_file& lf)
{
    char word[LOAD_WORD_MAX];
    if (!getword(word, sizeof word, lf.fp, 0)) {
        set_err(lf, "$");
        return -1;
    }
    if (strcasecmp(word, "include") == 0) {
        // On the stack and not static, because the nested load keeps a pointer to it as its file
        // name until it returns.
        char file[LOAD_WORD_MAX];
        if (!getword(file, sizeof file, lf.fp, 0)) {
            set_err(lf, "$INCLUDE");
            return -1;
        }
        char neworigin[NAME_MAX_TEXT];
        // Without an origin word the included file starts with the current origin.
        std::snprintf(neworigin, sizeof neworigin, "%s", lf.origin);
        char oword[NAME_MAX_TEXT];
        if (getword(oword, sizeof oword, lf.fp, 1)) {
            if (makename(oword, sizeof oword, lf.origin) != 0) {
                set_bad_name(lf, oword);
                return -1;
            }
            std::snprintf(neworigin, sizeof neworigin, "%s", oword);
        }
        // Done before the nested load, so this line is already counted and reading resumes on the
        // next one.
        endline(lf.fp);
        // Set even if the file turns out to be unreadable. db_load looks at it after the top-level
        // file to decide on z_ftime.
        lf.zp->z_flags |= ZONE_INCLUDE;
        // Passing the current owner, which is never null, is what marks the call as nested.
        // Changes of origin, owner or class inside the file do not come back.
        int r = db_load(file, neworigin, lf.zp, lf.owner);
        // A file that cannot be read returns -1 and counts as one error. The directive itself
        // still returns 0, because its line has already been consumed.
        lf.errs += r < 0 ? 1 : r;
        return 0;
    }
    if (strcasecmp(word, "origin") == 0) {
        char buf[NAME_MAX_TEXT];
        if (!getword(buf, sizeof buf, lf.fp, 1)) {
            set_err(lf, "$ORIGIN");
            return -1;
        }
        ddt_printf(3, "db_load: origin %s, buf %s\n", lf.origin, buf);
        // A relative word extends the current origin: with example.com in force, "$ORIGIN sub"
        // gives sub.example.com, while "sub." gives just sub.
        if (makename(buf, sizeof buf, lf.origin) != 0) {
            set_bad_name(lf, buf);
            return -1;
        }
        std::snprintf(lf.origin, sizeof lf.origin, "%s", buf);
        ddt_printf(3, "db_load: origin now %s\n", lf.origin);
        endline(lf.fp);
        return 0;
    }
    syslog(LOG_WARNING, "%s: line %d: Unknown $ option: $%s\n", lf.filename, load_lineno, word);
    std::snprintf(lf.errtext, sizeof lf.errtext, "$%s", word);
    return -1;
}

// Skips what is left of a record: the rest of an open group, then the line.
void finish_record(load_file& lf)
{
    char word[LOAD_WORD_MAX];
    // Words after the last field are dropped without a message, up to the ")" that closes the
    // group. The feof test ends the loop when that never comes.
    while (lf.group && !std::feof(lf.fp)) {
        if (!getmlword(word, sizeof word, lf.fp, 0, &lf.group))
            break;
    }
    lf.group = 0;
    endline(lf.fp);
}

// Reads every line of the open file.
void read_lines(load_file& lf)
{
    // Shared with nested calls through $INCLUDE, which may overwrite it. That does no harm because
    // it is filled anew on each line and not used after a directive.
    static char word[LOAD_WORD_MAX];
    for (;;) {
        int c = getc(lf.fp);
        if (c == EOF)
            break;
        // Cleared for each line, so an unclosed group or an old error text cannot affect the next
        // record.
        lf.group = 0;
        lf.errtext[0] = '\0';
        bool continuation = false;
        int r = 0;
        if (c == '\n') {
            load_lineno++;
            continue;
        }
        if (c == ';') {
            endline(lf.fp);
            continue;
        }
        // The owner is left as it is, which gives this record the owner of the one before.
        if (is_blank(c)) {
            continuation = true;
        } else if (c == '$') {
            // On success the directive has consumed its own line; after a failure the line is
            // skipped here.
            if (read_directive(lf) != 0) {
                syslog(LOG_WARNING, "%s: line %d: database format error (%s)", lf.filename,
                       load_lineno, lf.errtext);
                lf.errs++;
                endline(lf.fp);
            }
            continue;
        } else if (c == '.') {
            lf.owner[0] = '\0';
        } else if (c == '@') {
            std::snprintf(lf.owner, sizeof lf.owner, "%s", lf.origin);
        } else {
            // The first character belongs to the name, so it goes back before the word is read.
            ungetc(c, lf.fp);
            char name[NAME_MAX_TEXT];
            getword(name, sizeof name, lf.fp, 1);
            if (makename(name, sizeof name, lf.origin) != 0) {
                set_bad_name(lf, name);
                r = -1;
            } else {
                // Copied only when the name is good, so a bad one never becomes the owner.
                std::snprintf(lf.owner, sizeof lf.owner, "%s", name);
            }
        }
        if (r == 0) {
            if (!getword(word, sizeof word, lf.fp, 0)) {
                // Nothing after the leading blank is an empty line, but an owner with nothing
                // after it is an error.
                if (continuation) {   // a blank or comment-only line
                    endline(lf.fp);
                    continue;
                }
                set_err(lf, word);
                r = -1;
            } else {
                r = read_record(lf, word, sizeof word);
            }
        }
        if (r != 0) {
            syslog(LOG_WARNING, "%s: line %d: database format error (%s)", lf.filename,
                   load_lineno, lf.errtext);
            lf.errs++;
            // After an error the group is dropped and only the current line is skipped; the next
            // line is read as a new one.
            lf.group = 0;
            endline(lf.fp);
        } else {
            finish_record(lf);
        }
    }
}

} // namespace

// ---- word readers ----------------------------------------------------------------

namespace {

int read_word(char* buf, size_t size, FILE* fp, int preserve, int* group)
{
    size_t n = 0;
    bool any = false;
    bool quoted = false;
    // Leaves a byte for the NUL. What does not fit is read and dropped, so an overlong word does
    // not spill into the next call.
    auto put = [&](int ch) {
        if (n + 1 < size)
            buf[n++] = char(ch);
    };
    auto escaped = [&]() -> bool {
        int c2 = getc(fp);
        if (c2 == EOF)
            return false;
        // An escaped line end becomes part of the word and no other reader will see it, so it is
        // counted here.
        if (c2 == '\n')
            load_lineno++;
        // Only these two keep their backslash, because makename has to tell an escaped dot from a
        // separator. For example, "a\-b" becomes a-b.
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
            // The closing quote ends the word at once, so "a"b is read as two words, a and b.
            if (c == '"')
                break;
            // A string left open ends at the line end, which is pushed back for the caller.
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
        if (is_blank(c)) {
            if (any)
                break;
            continue;
        }
        if (c == '\n') {
            // getword passes no group, so a line end always stops it. With an open group, a line
            // end before a word is counted and skipped.
            if (group && *group && !any) {
                load_lineno++;
                continue;
            }
            ungetc(c, fp);
            break;
        }
        if (c == ';') {
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
            // Pushed back so that the line-end test above handles a line with a comment like one
            // without.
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
        // Without a group argument parentheses are ordinary characters. With one, they end a word
        // that is under way and are pushed back, so "10)" gives 10 and the next call closes the
        // group. Nesting is not counted.
        if (group && (c == '(' || c == ')')) {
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
    // An opening quote sets any, so an empty quoted string is a word and differs from the end of
    // the line.
    return any ? 1 : 0;
}

} // namespace

int getword(char* buf, size_t size, FILE* fp, int preserve)
{
    return read_word(buf, size, fp, preserve, nullptr);
}

int getmlword(char* buf, size_t size, FILE* fp, int preserve, int* group)
{
    return read_word(buf, size, fp, preserve, group);
}

void endline(FILE* fp)
{
    int c;
    // The counter is raised only for a real line end, not when the file ends without one.
    while ((c = getc(fp)) != EOF) {
        if (c == '\n') {
            load_lineno++;
            return;
        }
    }
}

int getnonblank(FILE* fp, const char* src)
{
    int c;
    while ((c = getc(fp)) != EOF) {
        if (is_blank(c))
            continue;
        if (c == '\n') {
            load_lineno++;
            continue;
        }
        if (c == ';') {
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
            if (c == '\n')
                load_lineno++;
            continue;
        }
        return c;
    }
    syslog(LOG_WARNING, "%s: line %d: unexpected EOF", src, load_lineno);
    return EOF;
}

uint32_t getnum(FILE* fp, const char* src, int flags, int* failed)
{
    *failed = 0;
    int c;
    for (;;) {
        c = getc(fp);
        if (c == EOF || !(is_blank(c) || c == '\n' || c == ';'))
            break;
        if (c == '\n') {
            load_lineno++;
        } else if (c == ';') {
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
            if (c == '\n')
                load_lineno++;
        }
    }
    uint64_t before = 0, after = 0;
    int ndigits = 0, nbefore = 0;
    bool point = false, bad = false, big = false;
    // The skipping loop has already read the first character, so a new one is fetched only after
    // each round.
    for (;; c = getc(fp)) {
        if (c >= '0' && c <= '9') {
            uint64_t& v = point ? after : before;
            v = v * 10 + uint64_t(c - '0');
            // Held at the limit so that further digits cannot overflow 64 bits; big makes the
            // whole number fail later.
            if (v > 0xFFFFFFFFull) {
                big = true;
                v = 0xFFFFFFFFull;
            }
            ndigits++;
            if (!point)
                nbefore++;
            continue;
        }
        // A second point, or any point without GETNUM_SERIAL, falls through to the bad-character
        // case.
        if (c == '.' && (flags & GETNUM_SERIAL) && !point) {
            point = true;
            continue;
        }
        if (c == EOF || is_blank(c))
            break;
        if (c == ')' || c == '\n' || c == ';') {
            // These belong to the caller: ")" closes the SOA group, and the line end must still be
            // there for endline.
            ungetc(c, fp);
            break;
        }
        bad = true;
        // Drop the rest of the bad word so that the next number can be read.
        while ((c = getc(fp)) != EOF && !is_blank(c)) {
            if (c == ')' || c == '\n' || c == ';') {
                ungetc(c, fp);
                break;
            }
        }
        break;
    }
    if (bad || ndigits == 0 || big) {
        syslog(LOG_WARNING, "%s:%d: expected a number", src, load_lineno);
        *failed = 1;
        return 0;
    }
    if (!point)
        return uint32_t(before);
    if (after > 9999) {
        syslog(LOG_WARNING, "%s:%d: number after the decimal point exceeds 9999", src, load_lineno);
        *failed = 1;
        return 0;
    }
    // 3.12 gives 3 * 10000 + 12 = 30012, and .5 is taken as 1.5, giving 10005. A whole part above
    // 429496 no longer fits in 32 bits.
    uint64_t value = (nbefore ? before : 1) * 10000 + after;
    if (value > 0xFFFFFFFFull) {
        syslog(LOG_WARNING, "%s:%d: expected a number", src, load_lineno);
        *failed = 1;
        return 0;
    }
    syslog(LOG_INFO, "%s:%d: decimal serial number interpreted as %u", src, load_lineno,
           unsigned(value));
    return uint32_t(value);
}

int makename(char* name, size_t size, const char* origin)
{
    // An origin of "." becomes "", so the root adds nothing to a name.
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
        size_t bs = 0;
        // An even number of backslashes before the final dot are escaped pairs and leave the dot a
        // real end; an odd number escapes it.
        for (size_t i = len - 1; i > 0 && name[i - 1] == '\\'; i--)
            bs++;
        if (bs % 2 == 0) {   // an unescaped final dot: absolute
            name[len - 1] = '\0';
            return 0;
        }
    }
    // Under the root origin a relative name is already complete.
    if (*origin == '\0')
        return 0;
    size_t olen = std::strlen(origin);
    // For www (3) and example.com (11) the buffer must hold 3 + 1 + 11 + 1 = 16 bytes.
    if (len + 1 + olen + 1 > size)
        return -1;
    name[len] = '.';
    std::memcpy(name + len + 1, origin, olen + 1);
    return 0;
}

int makename_ok(char* name, size_t size, const char* origin, int cls, int transport, int context,
                const char* owner, const char* src)
{
    if (makename(name, size, origin) != 0)
        return -1;
    // Runs after makename because the check is meant for the full name. On rejection the caller's
    // message shows that full form.
    if (!ns_nameok(name, cls, transport, context, owner, 0)) {
        syslog(LOG_WARNING, "%s:%d: database naming error\n", src, load_lineno);
        return -1;
    }
    return 0;
}

// ---- db_load -------------------------------------------------------------------

int db_load(const char* filename, const char* origin, zoneinfo* zp, const char* def_owner)
{
    ddt_printf(1, "db_load(%s, %s, %d, %s)\n", filename, origin, int(zp - zones),
               def_owner ? def_owner : "Nil");
    // A null def_owner marks the zone's own file. Only that call resets the counters and judges
    // the zone at the end.
    bool top = def_owner == nullptr;
    if (!top && counts.depth >= LOAD_INCLUDE_DEPTH) {
        syslog(LOG_WARNING, "%s: $INCLUDE nested more than %d deep", filename, LOAD_INCLUDE_DEPTH);
        return -1;
    }
    if (top) {
        // Also sets depth back to 0, which the cycle check and open_chain below rely on.
        counts = zone_counts{};
        counts.clev = db_getclev(zp->z_origin);
        // Marks of an earlier load must go, or an old $INCLUDE or failure would count for this
        // one.
        zp->z_flags &= uint16_t(~(ZONE_INCLUDE | ZONE_DB_BAD));
    }
    file_ptr fp(std::fopen(filename, "r"));
    struct stat st {};
    if (fp && (fstat(fileno(fp.get()), &st) == 0 && !S_ISREG(st.st_mode))) {
        // A device or pipe would never end (or never start) as a zone file.
        fp.reset();
        // The open itself succeeded, so errno is set by hand for the %m in the message below.
        errno = EINVAL;
    }
    if (!fp) {
        syslog(LOG_WARNING, "%s: %m", filename);
        ddt_printf(1, "db_load: error opening file %s\n", filename);
        return -1;
    }
    // One for each file, which is why an included file cannot change the includer's origin, owner
    // or class.
    auto lf = std::make_unique<load_file>();
    lf->fp = fp.get();
    lf->filename = filename;
    lf->zp = zp;
    lf->zone = int(zp - zones);
    std::snprintf(lf->origin, sizeof lf->origin, "%s", origin);
    if (def_owner)
        std::snprintf(lf->owner, sizeof lf->owner, "%s", def_owner);
    lf->cls = zp->z_class;
    lf->transport = (zp->z_type == Z_SECONDARY || zp->z_type == Z_STUB) ? secondary_trans
                                                                        : primary_trans;
    // The cache zone and a stub for the root supply hints: their records carry DB_F_HINT and go to
    // hint_table instead of main_table.
    if (zp->z_type == Z_CACHE || (zp->z_type == Z_STUB && zp->z_origin[0] == '\0')) {
        lf->dataflags = DB_F_HINT;
        lf->hints = true;
        lf->updflags = UPD_NODATA | UPD_NOHINTS;
    }
    if (fstat(fileno(fp.get()), &st) == 0) {
        lf->ftime = st.st_mtime;
        for (int i = 0; i < counts.depth; i++) {
            // Device and inode identify the file itself, so a cycle is found even when it goes
            // through another path or a link. The same file may still be included twice in a row,
            // since the first reading has left the chain by then.
            if (open_chain[i].dev == st.st_dev && open_chain[i].ino == st.st_ino) {
                syslog(LOG_WARNING, "%s: $INCLUDE of a file being read (cycle), skipped", filename);
                return -1;
            }
        }
    } else {
        syslog(LOG_WARNING, "%s: %m", filename);
        lf->ftime = now_secs();
        // A file that cannot be examined gets zeros as its identity in the chain.
        st.st_dev = 0;
        st.st_ino = 0;
    }
    // Messages about the includer must go on with its own line number after the nested file.
    int saved_lineno = load_lineno;
    load_lineno = 1;
    open_chain[counts.depth].dev = st.st_dev;
    open_chain[counts.depth].ino = st.st_ino;
    counts.depth++;
    read_lines(*lf);
    counts.depth--;
    fp.reset();
    load_lineno = saved_lineno;
    // Runs after each file, nested ones too, and starts from scratch each time, so the last run,
    // after the top-level file, sees all records. Its count of bad entries is not added to the
    // zone's errors.
    build_secure_netlist(zp);
    int errs = lf->errs;
    // An included file need not have an SOA or NS of its own; the tests below look at the totals
    // of the whole zone.
    if (!top)
        return errs;

    // The time of the top-level file says nothing about changes in the files it includes, so with
    // $INCLUDE the stored time is 0.
    zp->z_ftime = (zp->z_flags & ZONE_INCLUDE) ? 0 : lf->ftime;
    zp->z_lastupdate = lf->ftime;
    if (zp->z_type != Z_CACHE) {
        const char* why = nullptr;
        // Only the first reason that applies is logged, and it adds one error however many apply.
        if (counts.soa == 0)
            why = "no SOA RR found";
        else if (counts.soa > 1)
            why = "multiple SOA RRs found";
        else if (counts.ns_top == 0)
            why = "no NS RRs found at zone top";
        else if (counts.stored == 0)
            why = "no relevant RRs found";
        if (why) {
            syslog(LOG_WARNING, "Zone \"%s\" (file %s): %s", zp->z_origin, filename, why);
            errs++;
        }
    }
    syslog(errs ? LOG_WARNING : LOG_NOTICE, "%s zone \"%s\" %s (serial %lu)",
           zone_type_text(zp->z_type), zp->z_origin, errs ? "rejected due to errors" : "loaded",
           (unsigned long)zp->z_serial);
    // Records stored before an error are not removed here; the caller learns of the failure from
    // the flag and the count.
    if (errs) {
        zp->z_flags |= ZONE_DB_BAD;
        zp->z_ftime = 0;
    }
    return errs;
}

// ---- service and protocol lists --------------------------------------------------

namespace {

// The node owns both strings, which free_service_lists releases before the node itself.
struct svc_node {
    svc_node* next;
    char* name;
    char* proto;
    int port;   // host order
};
struct proto_node {
    proto_node* next;
    char* name;
    int number;
};
svc_node* services_list;
proto_node* protocols_list;
bool lists_loaded;

} // namespace

void free_service_lists()
{
    while (services_list) {
        // Read before the frees, because the link is part of the node that goes away.
        svc_node* n = services_list->next;
        std::free(services_list->name);
        std::free(services_list->proto);
        std::free(services_list);
        services_list = n;
    }
    while (protocols_list) {
        proto_node* n = protocols_list->next;
        std::free(protocols_list->name);
        std::free(protocols_list);
        protocols_list = n;
    }
    lists_loaded = false;
}

void load_service_lists()
{
    free_service_lists();
    // Marks the attempt and not its success, so empty files are not read again for each WKS
    // record.
    lists_loaded = true;
    // Points at the link to fill next, first the head and then each node's next, so entries keep
    // the order of the file without a search for the end.
    svc_node** stail = &services_list;
    services_open(0);
    while (const svc_entry* e = services_next()) {
        auto* n = static_cast<svc_node*>(std::malloc(sizeof(svc_node)));
        if (!n)
            panic("malloc(services)");
        n->next = nullptr;
        n->name = savestr(e->se_name);
        // An entry without a protocol gets "", since servicenumber hands proto to strcasecmp,
        // which needs a string.
        n->proto = savestr(e->se_proto ? e->se_proto : "");
        n->port = ntohs(uint16_t(e->se_port));
        *stail = n;
        stail = &n->next;
    }
    services_close();
    proto_node** ptail = &protocols_list;
    protocols_open(0);
    while (const proto_entry* e = protocols_next()) {
        auto* n = static_cast<proto_node*>(std::malloc(sizeof(proto_node)));
        if (!n)
            panic("malloc(protocols)");
        n->next = nullptr;
        n->name = savestr(e->pe_name);
        n->number = e->pe_number;
        *ptail = n;
        ptail = &n->next;
    }
    protocols_close();
}

int protocolnumber(const char* name)
{
    if (!lists_loaded)
        load_service_lists();
    proto_node* prev = nullptr;
    for (proto_node* n = protocols_list; n; prev = n, n = n->next) {
        if (strcasecmp(n->name, name) == 0) {
            if (prev) {   // move to the front
                // Closes the gap and puts the entry at the head, so protocols used again and again
                // are found at once. The return right after means that the loop never follows the
                // changed link.
                prev->next = n->next;
                n->next = protocols_list;
                protocols_list = n;
            }
            return n->number;
        }
    }
    return -1;
}

int servicenumber(const char* name, const char* proto)
{
    if (!lists_loaded)
        load_service_lists();
    svc_node* prev = nullptr;
    for (svc_node* n = services_list; n; prev = n, n = n->next) {
        if (strcasecmp(n->name, name) == 0 && strcasecmp(n->proto, proto) == 0) {
            if (prev) {
                prev->next = n->next;
                n->next = services_list;
                services_list = n;
            }
            return n->port;
        }
    }
    // Reached only for an unlisted name. The limit is the largest 32-bit int, so the cast keeps
    // the value; read_wks refuses ports from 1024 up on its own.
    long v = digits_value(name, 0x7FFFFFFF);
    return v > 0 ? int(v) : -1;
}

// The start-up hook of the main loop that reads the lists.
void load_wks_lists()
{
    load_service_lists();
}
