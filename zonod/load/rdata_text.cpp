// The record-data parsers of the master-file loader: the text of each type's
// RDATA into the internal form of the name database, with the checks of
// each type (names, numbers, strings, WKS, SIG, KEY, SOA and its timers).
#include <arpa/inet.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "check_names.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "load_file.h"
#include "report.h"
#include "netinfo.h"
#include "resolver/print.h"
#include "resolver/res.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"
#include "settings.h"
#include "wks_lists.h"
#include "zone.h"

namespace {

// Reads a name of the record and makes it absolute and checked.
int rname(load_file& lf, char* buf, int context)
{
    // Names are read with preserve set to 1, while the number and string readers here pass 0.
    if (!load_rword(lf, buf, NAME_MAX_TEXT, 1)) {
        load_set_err(lf, buf);
        return -1;
    }
    // The name is completed in place and the size passed is fixed, so a caller's buf must hold
    // NAME_MAX_TEXT bytes whatever the length of the word read.
    if (makename_ok(buf, NAME_MAX_TEXT, lf.origin, lf.cls, lf.transport, context, lf.owner,
                    lf.filename, lf.tf.lineno) != 0) {
        load_set_bad_name(lf, buf);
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
    if (!load_rword(lf, buf, size, 0)) {
        load_set_err(lf, missing != nullptr ? missing : buf);
        return -1;
    }
    // The upper bound is left to load_digits_value. The one comparison then catches both its
    // negative result for a bad word and a number below min, which works as long as min is not
    // negative: with min 1, the word "0" is refused here.
    long n = load_digits_value(buf, max);
    if (n < min) {
        load_set_err(lf, buf);
        return -1;
    }
    *v = n;
    return 0;
}

// Reads a name of the record (rname) and appends it to rd.
int rname_put(load_file& lf, rdbuf& rd, int context)
{
    char buf[NAME_MAX_TEXT];
    if (rname(lf, buf, context) != 0)
        return -1;
    // The name goes in as text with its NUL, which is what separates it from the next field.
    rd.text(buf);
    return 0;
}

// Character-strings: HINFO (2), ISDN (1 or 2), X25 (1), TXT (1 or more).
int read_strings(load_file& lf, int type, rdbuf& rd)
{
    char* word = lf.field;
    int min = 1, max = 1;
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
    default:  // TXT
        // In effect no limit on the number of strings; the loop ends when the words run out or the
        // LOAD_MAXDATA test fails.
        max = 1 << 30;
        cut = true;
        break;
    }
    int seen = 0;
    // The count is tested before the read, so a word beyond max is not consumed here: a third
    // HINFO word stays in the stream for finish_record to skip, and the record is still stored.
    while (seen < max && load_rword(lf, word, sizeof lf.field, 0)) {
        seen++;
        int len = int(std::strlen(word));
        if (len > 255 && !cut) {
            syslog(LOG_WARNING, "%s: line %d: RDATA field %d too long", lf.filename, lf.tf.lineno,
                   seen);
            load_set_err(lf, "RDATA field too long");
            return -1;
        }
        const char* p = word;
        // The body runs at least once, so an empty string still stores its length byte of 0. A
        // longer TXT or X25 word is split: 600 characters become pieces of 255, 255 and 90, taking
        // 603 bytes with their length bytes.
        do {
            int piece = len > 255 ? 255 : len;
            // The total counts the length bytes too. LOAD_MAXDATA is well below RDATA_MAX, so this
            // test refuses the record before the sticky overflow of rd could come into play.
            if (rd.n + 1 + piece > LOAD_MAXDATA) {
                syslog(LOG_WARNING, "%s: line %d: total RDATA too long", lf.filename, lf.tf.lineno);
                load_set_err(lf, "total RDATA too long");
                return -1;
            }
            rd.str(p, piece);
            p += piece;
            len -= piece;
        } while (len > 0);
    }
    if (seen < min) {
        syslog(LOG_WARNING, "%s: line %d: expected %d RDATA fields, only saw %d", lf.filename,
               lf.tf.lineno, min, seen);
        load_set_err(lf, "too few RDATA fields");
        return -1;
    }
    if (type == T_ISDN && seen == 1)
        rd.str("", 0);  // the stored form always has the subaddress
    return 0;
}

// Stores the address, one protocol byte and a bitmap of ports cut after its last used byte. Only a
// bad or missing address or a missing protocol word fails the record; an unknown protocol or
// service is logged and the rest is kept.
int read_wks(load_file& lf, rdbuf& rd)
{
    char buf[NAME_MAX_TEXT];
    uint32_t addr = 0;
    if (!load_rword(lf, buf, sizeof buf, 0) || !util_ipv4_from_text(buf, &addr)) {
        load_set_err(lf, buf);
        return -1;
    }
    char proto[NAME_MAX_TEXT];
    if (!load_rword(lf, proto, sizeof proto, 0)) {
        load_set_err(lf, proto);
        return -1;
    }
    int pnum = load_protocolnumber(proto);
    if (pnum < 0) {
        syslog(LOG_WARNING, "%s: line %d: unknown protocol: %s.", lf.filename, lf.tf.lineno, proto);
        // The record goes on with 255 as its protocol byte, but the services below are still
        // looked up under the word as written.
        pnum = 255;
    }
    // 128 bytes give one bit for each port from 0 to 1023.
    uint8_t bitmap[128] = {};
    int maxbyte = 0;
    while (load_rword(lf, buf, sizeof buf, 0)) {
        int port = load_servicenumber(buf, proto);
        if (port < 0) {
            syslog(LOG_WARNING, "%s: line %d: Unknown service '%s'", lf.filename, lf.tf.lineno, buf);
            continue;
        }
        // The upper limit keeps port / 8 at 127 or less, inside the bitmap. Port 0 is skipped as
        // well.
        if (port == 0 || port >= 1024) {
            syslog(LOG_WARNING, "%s: line %d: port no. (%d) too big", lf.filename, lf.tf.lineno, port);
            continue;
        }
        // Bit 0 is the high-order bit of a byte: port 25 falls in byte 3 (25 / 8) at bit 1 (25 %
        // 8), which is the mask 0x40.
        bitmap[port / 8] |= uint8_t(0x80 >> (port % 8));
        if (port / 8 > maxbyte)
            maxbyte = port / 8;
    }
    // The words ran out with the group still open. Clearing it lets finish_record go straight to
    // the end of the line instead of reading on for the parenthesis, and the record is still
    // stored.
    if (lf.group) {
        syslog(LOG_WARNING, "%s: line %d: missing close paren", lf.filename, lf.tf.lineno);
        lf.group = 0;
    }
    // Copied with bytes and not u32, so the four bytes keep the order util_ipv4_from_text left
    // them in.
    rd.bytes(&addr, 4);
    rd.u8(unsigned(pnum));
    // With no usable port one zero byte is still stored. With ports 25 and 80 the highest byte is
    // 10, so 11 bytes are.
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
    while (load_rword(lf, word, sizeof word, 0)) {
        size_t len = std::strlen(word);
        // The 2 covers a separating space and the NUL. Testing before anything is written leaves
        // out as a terminated string of the words joined so far, which the LOC reader puts in its
        // error text.
        if (n + len + 2 > size)
            return -1;
        if (n > 0)
            out[n++] = ' ';
        // The NUL is copied along with each word; the next word's space overwrites it.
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
        load_set_err(lf, too_long);
        return -1;
    }
    // No text is not an error here: whether a signature or key may be absent depends on the
    // algorithm and flags, which the callers check against the length 0.
    if (text[0] == '\0')
        return 0;
    int n = base64_decode(text, out, outsize);
    if (n < 0)
        load_set_err(lf, bad);
    return n < 0 ? -1 : n;
}

// A word that is a 14-digit date; 1 with *secs set, 0 not 14 digits, -1 a
// bad date.
int word_date(const char* w, int64_t* secs)
{
    // The result 0 lets read_sig tell an original TTL from a date: TTL_MAX has ten digits, so a
    // TTL written without leading zeros cannot be 14 digits long.
    if (std::strlen(w) != 14 || !load_all_digits(w))
        return 0;
    return date_from_text(w, secs) == 0 ? 1 : -1;
}

// Reads the fields in text order and checks them against each other and the clock, then writes
// them all at the end, so a refused record leaves rd as it was. The label count comes from the
// owner and not from the text. Through ttl and have_ttl it can lower the TTL that store_record
// will use.
int read_sig(load_file& lf, rdbuf& rd, uint32_t* ttl, bool* have_ttl)
{
    char buf[NAME_MAX_TEXT];
    char* text = lf.text;
    uint8_t* sig = lf.bin;
    // 1. type covered
    if (!load_rword(lf, buf, sizeof buf, 0)) {
        load_set_err(lf, "SIG record doesn't specify type");
        return -1;
    }
    int ok = 0;
    int covered = sym_from_text(type_syms, buf, &ok);
    if (!ok) {
        // A covered type without a known name may be given as a plain number up to 65535.
        long n = load_digits_value(buf, 65535);
        if (n < 0) {
            load_set_err(lf, "Unknown RR type in SIG record");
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
    // The count is computed from the owner name and is stored in a single byte, hence the limit of
    // 255.
    if (labels <= 0 || labels > 255) {
        load_set_err(lf, "SIG label count invalid");
        return -1;
    }
    // 4. signed TTL and expiration
    uint32_t rttl = *have_ttl ? *ttl : lf.zp->z_minimum;
    // rttl is the TTL the record would have by itself: its own or the $TTL value, else the zone
    // minimum, which read_soa sets, so a SIG ahead of the SOA sees the value the zone had before.
    // When the text gives no original TTL, ottl keeps this value and the comparison of the two
    // below cannot fail.
    uint32_t ottl = rttl;
    int64_t exptime = 0;
    if (!load_rword(lf, buf, sizeof buf, 0)) {
        load_set_err(lf, "OTTL and expiration time missing");
        return -1;
    }
    // The original TTL may be omitted, so this word is either the expiration date itself or a
    // number such as 86400, in which case the date must be the next word.
    int d = word_date(buf, &exptime);
    if (d < 0) {
        load_set_err(lf, "Invalid expiration time");
        return -1;
    }
    if (d == 0) {
        long n = load_digits_value(buf, TTL_MAX);
        if (n <= 0) {
            load_set_err(lf, buf);
            return -1;
        }
        ottl = uint32_t(n);
        if (!load_rword(lf, buf, sizeof buf, 0)) {
            load_set_err(lf, "Expiration time missing");
            return -1;
        }
        // Here a word that is not 14 digits (0) is as wrong as an impossible date (-1), as the
        // optional TTL has already been taken.
        if (word_date(buf, &exptime) != 1) {
            load_set_err(lf, "Invalid expiration time");
            return -1;
        }
    }
    // 5. inception
    int64_t signtime = 0;
    if (!load_rword(lf, buf, sizeof buf, 0)) {
        load_set_err(lf, "Missing signature time");
        return -1;
    }
    if (word_date(buf, &signtime) != 1) {
        load_set_err(lf, "Invalid signature time");
        return -1;
    }
    // 6. key footprint
    if (!load_rword(lf, buf, sizeof buf, 0)) {
        load_set_err(lf, "Missing key footprint");
        return -1;
    }
    long footprint = load_digits_value(buf, 65534);
    if (footprint < 0) {
        load_set_err(lf, "Invalid key footprint");
        return -1;
    }
    // 7. signer
    char signer[NAME_MAX_TEXT];
    // The same steps as rname, except that a missing name sets a message of its own.
    if (!load_rword(lf, signer, sizeof signer, 1)) {
        load_set_err(lf, "Missing signer's name");
        return -1;
    }
    if (makename_ok(signer, sizeof signer, lf.origin, lf.cls, lf.transport, domain_ctx, lf.owner,
                    lf.filename, lf.tf.lineno) != 0) {
        load_set_bad_name(lf, signer);
        return -1;
    }
    // 8. signature
    int siglen = read_base64_rest(lf, text, sizeof lf.text, sig, sizeof lf.bin, "Signature too long",
                                  "bad base64 signature");
    // A length of 0 passes; the algorithm rules below decide whether that is allowed.
    if (siglen < 0)
        return -1;
    // 9. times
    int64_t now = load_now_secs();
    // Compared before the expiration can shorten the TTL: a record with TTL 7200 and original TTL
    // 3600 is refused even if the signature has only ten minutes left.
    if (ottl < rttl) {
        load_set_err(lf, "TTL is greater than signed original TTL");
        return -1;
    }
    // These two tests depend on the time of the load, so a file that loaded once can fail later
    // without a change. The failure counts as an error of the file, and db_load then rejects the
    // whole zone unless it is the cache zone.
    if (signtime > now) {
        load_set_err(lf, "signature time is in the future");
        return -1;
    }
    if (exptime <= now) {
        load_set_err(lf, "expiration time is in the past");
        return -1;
    }
    // The record must not outlive its signature: with TTL 7200 and 3600 seconds left, the TTL
    // becomes 3600. The test above guarantees at least one second left, and the result is below
    // rttl, so it fits 32 bits. have_ttl is set because store_record would otherwise ignore the
    // value and use the zone minimum. The stored original TTL stays as signed.
    if (int64_t(rttl) > exptime - now) {
        uint32_t shrunk = uint32_t(exptime - now);
        ddt_printf(1, "shrinking expiring %s SIG TTL from %d to %d\n", lf.owner, int(rttl),
                   int(shrunk));
        *ttl = shrunk;
        *have_ttl = true;
    }
    // 10. algorithm rules
    if (alg == 1) {
        // The empty case has to come before the look at sig[0]: lf.bin is shared by the records of
        // the file and may still hold an earlier record's bytes.
        if (siglen == 0) {
            load_set_err(lf, "No key for RSA algorithm");
            return -1;
        }
        if (siglen >= MAX_SIG_LEN) {
            load_set_err(lf, "Signature too long");
            return -1;
        }
        if (sig[0] == 0) {
            load_set_err(lf, "Signature starts with zeroes");
            return -1;
        }
    } else if (alg == 253 && siglen != 0) {
        load_set_err(lf, "Signature supplied to expire-only algorithm");
        return -1;
    } else if (alg == 254 && siglen == 0) {
        load_set_err(lf, "No ObjectID in key");
        return -1;
    }
    // The fixed part is 18 bytes (2+1+1+4+4+4+2), followed by the signer's text with its NUL and
    // the signature up to the end of the record. A signature too long for the space left sets
    // rd.over, which read_record turns into an error.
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

// KEY flags: a decimal number up to 65535, or "0x" and one to four hex
// digits, the form the database dump writes them in.
int key_flags(load_file& lf, char* buf, size_t size, long* v)
{
    if (!load_rword(lf, buf, size, 0)) {
        load_set_err(lf, "No flags field");
        return -1;
    }
    // At most four digits are taken, so the value cannot pass 65535 and needs no range check.
    if ((buf[0] == '0') && (buf[1] == 'x' || buf[1] == 'X')) {
        long n = 0;
        int k = 2;
        for (; buf[k] != '\0' && k < 6; k++) {
            int c = static_cast<unsigned char>(buf[k]);
            if (!std::isxdigit(c))
                break;
            n = n * 16 + (std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        // "0x" alone stops with k at 2, and a fifth digit or any other character is left at
        // buf[k]; both are refused.
        if (k == 2 || buf[k] != '\0') {
            load_set_err(lf, buf);
            return -1;
        }
        *v = n;
        return 0;
    }
    long n = load_digits_value(buf, 65535);
    if (n < 0) {
        load_set_err(lf, buf);
        return -1;
    }
    *v = n;
    return 0;
}

// Reads flags, protocol, algorithm and the base64 key, checks which combinations are allowed, and
// for algorithm 1 also checks the parts inside the key. Nothing is written to rd until all of it
// has passed.
int read_key(load_file& lf, rdbuf& rd)
{
    char buf[64];
    char* text = lf.text;
    uint8_t* key = lf.bin;
    long flags = 0, proto = 0, alg = 0;
    if (key_flags(lf, buf, sizeof buf, &flags) != 0)
        return -1;
    if (flags & 0x1830) {
        load_set_err(lf, "Reserved flag bits are set");
        return -1;
    }
    if (rnumber(lf, buf, sizeof buf, "No protocol field", 0, 255, &proto) != 0 ||
        rnumber(lf, buf, sizeof buf, "No algorithm ID", 1, 254, &alg) != 0)
        return -1;
    int keylen = read_base64_rest(lf, text, sizeof lf.text, key, sizeof lf.bin, "key too long",
                                  "bad base64 key");
    if (keylen < 0)
        return -1;
    // Of the four settings of the top two bits only 0x8000 is refused together with 0x0100: flags
    // 0x8100 fail, while 0x0100, 0x4100 and 0xC100 pass this test.
    if ((flags & 0x0100) && (flags & 0xC000) == 0x8000) {
        load_set_err(lf, "Zonekey needs authentication bit");
        return -1;
    }
    // Protocol 0 is accepted only when at least one of the 0x01C0 bits is set.
    if (proto == 0 && (flags & 0x01C0) == 0) {
        load_set_err(lf, "Alg specified, but no protos");
        return -1;
    }
    // Both top bits set mean that no key may follow; any other setting needs one. Together with
    // the two tests after this, algorithm 253 loads only with both bits set, and algorithm 254
    // only without that.
    if ((flags & 0xC000) == 0xC000) {
        if (keylen != 0) {
            load_set_err(lf, "No-key flags set but key fnd");
            return -1;
        }
    } else if (keylen == 0) {
        load_set_err(lf, "Key type spec'd, but no key");
        return -1;
    }
    if (alg == 253 && keylen != 0) {
        load_set_err(lf, "Key provided for expire-only algorithm");
        return -1;
    }
    if (alg == 254 && keylen == 0) {
        load_set_err(lf, "No ObjectID in key");
        return -1;
    }
    // The key holds the exponent's length, the exponent, then the modulus in all the remaining
    // bytes. With a first byte of 3 in a 68-byte key, the exponent is bytes 1 to 3 and the modulus
    // the last 64, just the minimum.
    if (alg == 1 && keylen != 0) {
        int explen = key[0];
        int start = 1;
        if (explen == 0) {
            // A first byte of 0 means the length is in the next two bytes, high byte first: 1 and
            // 0 give 256, with the exponent starting at byte 3. A key of fewer than three bytes
            // gives 0 and is refused below, without reading past its end.
            explen = keylen >= 3 ? (key[1] << 8) | key[2] : 0;
            start = 3;
        }
        if (explen == 0) {
            load_set_err(lf, "Exponent too short");
            return -1;
        }
        if (explen > MAX_KEY_PART) {
            load_set_err(lf, "Exponent too long");
            return -1;
        }
        // Must come before key[start] is read and modlen computed: it proves the exponent lies
        // inside the key and keeps modlen from going negative. A modulus of no bytes passes here
        // and fails the minimum below.
        if (start + explen > keylen) {
            load_set_err(lf, "Modulus too short");
            return -1;
        }
        if (key[start] == 0) {
            load_set_err(lf, "Exponent starts w/ 0");
            return -1;
        }
        int modlen = keylen - start - explen;
        if (modlen < MIN_MODULUS) {
            load_set_err(lf, "Modulus too short");
            return -1;
        }
        if (modlen > MAX_KEY_PART) {
            load_set_err(lf, "Modulus too long");
            return -1;
        }
        // The minimum length checked above guarantees that this byte belongs to the key.
        if (key[start + explen] == 0) {
            load_set_err(lf, "Modulus starts w/ 0");
            return -1;
        }
    }
    rd.u16(unsigned(flags));
    rd.u8(unsigned(proto));
    rd.u8(unsigned(alg));
    rd.bytes(key, keylen);
    return 0;
}

// One warning about the SOA's timers: logged as "FILE: WARNING text" and
// reported with the record's line.
void soa_warning(const load_file& lf, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Unlike load_count_error this leaves lf.errs alone, so a warning does not cause the zone to be
// rejected.
void soa_warning(const load_file& lf, const char* format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    syslog(LOG_WARNING, "%s: WARNING %s", lf.filename, text);
    report_config_warning(lf.filename, lf.tf.lineno, "%s", text);
}

// Compares the timers read_soa has just stored in the zone, so it must run after they are set. The
// tests are independent and one SOA can draw several warnings: refresh 3600, retry 600 and expire
// 7200 pass the first test (4200) but fail the one with 10 * retry (9600) and the one for 7 days.
void soa_warnings(const load_file& lf)
{
    const zoneinfo* zp = lf.zp;
    unsigned long refresh = zp->z_refresh, retry = zp->z_retry, expire = zp->z_expire;
    // A maintenance interval of zero or less counts as 1, so then only a timer of 0 is below it.
    const unsigned long interval = maint_interval > 0 ? static_cast<unsigned long>(maint_interval) : 1;
    if (expire < refresh + retry)
        soa_warning(lf, "SOA expire value is less then SOA refresh + retry (%lu < %lu + %lu)", expire, refresh,
                    retry);
    if (expire < interval)
        soa_warning(lf, "SOA expire value is less then maintainance interval (%lu < %lu)", expire, interval);
    if (refresh < interval)
        soa_warning(lf, "SOA refresh value is less then maintainance interval (%lu < %lu)", refresh, interval);
    if (retry < interval)
        soa_warning(lf, "SOA retry value is less then maintainance interval (%lu < %lu)", retry, interval);
    if (expire < refresh + 10 * retry)
        soa_warning(lf, "SOA expire value is less then refresh + 10 * retry (%lu < (%lu + 10 * %lu))", expire,
                    refresh, retry);
    if (expire < 604800)
        soa_warning(lf, "SOA expire value is less then 7 days (%lu)", expire);
    // 15811200 seconds are 183 days.
    if (expire > 15811200)
        soa_warning(lf, "SOA expire value is greater then 6 months (%lu)", expire);
    if (refresh < 2 * retry)
        soa_warning(lf, "SOA refresh value is less than 2 * retry (%lu < %lu * 2)", refresh, retry);
}

// Besides filling rd this sets the zone's serial and timers and counts the SOA for the end-of-zone
// checks. A wrong class, owner or number is counted as an error but reading goes on, so further
// faults of the record are reported too; a bad name or an unclosed group ends it with -1.
int read_soa(load_file& lf, rdbuf& rd)
{
    zoneinfo* zp = lf.zp;
    if (lf.cls != zp->z_class) {
        syslog(LOG_WARNING, "%s:%d: %s", lf.filename, lf.tf.lineno, "SOA class not same as zone's");
        load_count_error(lf, "SOA class not same as zone's");
    }
    if (db_strcasecmp(lf.owner, zp->z_origin) != 0) {
        syslog(LOG_ERR, "%s: line %d: SOA for \"%s\" not at zone top \"%s\"", lf.filename,
               lf.tf.lineno, lf.owner, zp->z_origin);
        load_count_error(lf, "SOA for \"%s\" not at zone top \"%s\"", lf.owner, zp->z_origin);
    }
    if (rname_put(lf, rd, hostname_ctx) != 0 || rname_put(lf, rd, mailname_ctx) != 0)
        return -1;
    // getnum reads from the stream and is not given lf.group, so a parenthesis between the names
    // and the serial has to be taken here. If one was opened earlier in the record, load_rword has
    // already set the group.
    if (!lf.group) {
        int c = getnonblank(lf.tf, lf.filename);
        if (c == '(')
            lf.group = 1;
        else if (c != EOF)
            ungetc(c, lf.tf.fp);
    }
    int failed = 0;
    uint32_t serial = getnum(lf.tf, lf.filename, GETNUM_SERIAL, &failed);
    if (failed)
        load_count_error(lf, "bad SOA serial");
    // In the order refresh, retry, expire, minimum, as are timer_names and the numbers in the
    // file. A default replaces a bad number so that the record and the zone get a defined value;
    // the error still counts.
    static const uint32_t defaults[4] = {600, 600, 600, 120};
    static const char* const timer_names[4] = {"refresh", "retry", "expire", "minimum"};
    uint32_t timers[4];
    for (int i = 0; i < 4; i++) {
        timers[i] = getnum(lf.tf, lf.filename, GETNUM_PLAIN, &failed);
        if (failed) {
            load_count_error(lf, "bad SOA %s", timer_names[i]);
            timers[i] = defaults[i];
        }
    }
    rd.u32(serial);
    for (uint32_t t : timers)
        rd.u32(t);
    // Set before the closing parenthesis is looked for, so these values change even when the
    // record is then refused. z_minimum is also what read_sig uses for records without a TTL.
    zp->z_serial = serial;
    zp->z_refresh = timers[0];
    zp->z_retry = timers[1];
    zp->z_expire = timers[2];
    zp->z_minimum = timers[3];
    if (zp->z_type == Z_SECONDARY || zp->z_type == Z_STUB) {
        time_t now = load_now_secs();
        // A file time in the future is replaced by the current time, so the refresh time is not
        // worked out from a moment still to come.
        zone_set_refresh_time(zp, lf.ftime < now ? lf.ftime : now);
    }
    if (lf.group) {
        int c = getnonblank(lf.tf, lf.filename);
        if (c != ')') {
            if (c != EOF && c != '\n')
                ungetc(c, lf.tf.fp);
            load_set_err(lf, "SOA missing )");
            return -1;
        }
        // The group is finished here, so finish_record has only the rest of the line to skip.
        lf.group = 0;
    }
    // Reached only by a SOA read to its end. load_file_top wants exactly one, so a zone whose only
    // SOA failed above is also reported as having none.
    lf.counts->soa++;
    if (zp->z_type == Z_PRIMARY)
        soa_warnings(lf);
    return 0;
}

// The name-check context of a name field of the table.
int field_context(const rr_field& f)
{
    return (f.flags & RRF_HOST) != 0 ? hostname_ctx : (f.flags & RRF_MAIL) != 0 ? mailname_ctx
                                                                                : domain_ctx;
}

// Names the fault of a table-driven field: "<TYPE>: <reason>".
int field_err(load_file& lf, int type, const char* why)
{
    // Returns -1 so that a caller can report and fail in one statement.
    std::snprintf(lf.errtext, sizeof lf.errtext, "%s: %s", type_name(type), why);
    return -1;
}

// Whether the data is in the generic form ("\#" as its first word); when
// it is, "\#" is read, else nothing is.  Streams that cannot go back never
// hold the generic form for the loader.
bool generic_follows(load_file& lf)
{
    FILE* fp = lf.tf.fp;
    // Nearly always the data start right here with a character that
    // cannot begin "\#": one character read and put back decides it,
    // without the position's system calls below.
    int first = getc(fp);
    if (first != EOF)
        ungetc(first, fp);
    // Only a blank, an opening parenthesis, a newline or the backslash itself can stand before or
    // begin the generic form; these go on to the full scan.
    if (first != EOF && first != '\\' && first != '(' && first != '\n' && !load_is_blank(first))
        return false;
    // A stream without a position, such as a pipe, stops here with nothing consumed, as the one
    // character read was put back.
    long pos = std::ftell(fp);
    if (pos < 0)
        return false;
    // The scan below may open a group and count lines, so both are saved with the position and go
    // back together if the form is not found.
    int group = lf.group, lineno = lf.tf.lineno;
    int c = 0;
    for (;;) {
        c = getc(fp);
        if (load_is_blank(c))
            continue;
        if (c == '(' && !lf.group) {
            lf.group = 1;
            continue;
        }
        if (c == '\n' && lf.group) {
            lf.tf.lineno++;
            continue;
        }
        break;
    }
    if (c == '\\' && getc(fp) == '#') {
        int next = getc(fp);
        // "\#" must be a whole word. The character that ends it is put back, so a newline or
        // parenthesis there is still seen by the word reader. On success lf.group stays as the
        // scan left it, since the data may go on inside the group.
        if (next == EOF || load_is_blank(next) || next == '\n' || next == '(' || next == ';') {
            if (next != EOF)
                ungetc(next, fp);
            return true;
        }
    }
    // Besides going back, fseek clears the end-of-file mark the scan may have set, which
    // finish_record tests.
    std::fseek(fp, pos, SEEK_SET);
    lf.group = group;
    lf.tf.lineno = lineno;
    return false;
}

// The generic form's length and hex into rd: byte for byte for a type the
// table does not know; for a known type the bytes must have the type's
// layout and names inside go to their internal form.
int read_generic(load_file& lf, int type, rdbuf& rd)
{
    char* text = lf.text;
    if (read_rest(lf, text, sizeof lf.text) < 0)
        return field_err(lf, type, "generic data too long");
    uint8_t* wire = lf.bin;
    const char* why = nullptr;
    int n = generic_from_text(text, wire, sizeof lf.bin, &why);
    if (n < 0)
        return field_err(lf, type, why);
    const rr_type* rt = rr_type_find(type);
    if (rt == nullptr) {
        rd.bytes(wire, n);
        return 0;
    }
    // The text produced is thrown away: writing the data out by the type's layout serves only to
    // find bytes that do not fit it. The buffer allows four characters for each byte and 64 more,
    // 128 for 16 bytes of data.
    if ((rt->flags & RRT_OWN_TEXT) == 0) {
        std::vector<char> shown(size_t(n) * 4 + 64);
        if (rdata_layout_text(type, wire, size_t(n), 0, size_t(n), shown.data(), shown.size()) < 0)
            return field_err(lf, type, "generic data does not have the type's layout");
    }
    // Written straight behind what rd holds, with the space left as the limit, in place of rdbuf's
    // own check. The length m can differ from n because names change form.
    int m = rdata_from_wire(wire, size_t(n), 0, n, type, rd.b + rd.n, RDATA_MAX - rd.n);
    if (m < 0)
        return field_err(lf, type, "generic data does not have the type's layout");
    rd.n += m;
    return 0;
}

// The rest of the record's words as SVCB parameters: the words joined by
// single spaces, a space or backslash inside a word (a quoted value) kept
// as an escape so the parameter reader sees one word.  -1 when longer than
// size - 1.
int read_params(load_file& lf, char* out, size_t size)
{
    char word[LOAD_WORD_MAX];
    size_t n = 0;
    out[0] = '\0';
    while (load_rword(lf, word, sizeof word, 0)) {
        // When the space no longer fits it is left out, and the next character then fails the size
        // test, so a list that is too long still ends in -1.
        if (n > 0 && n + 1 < size)
            out[n++] = ' ';
        for (const char* p = word; *p != '\0'; p++) {
            // Both escapes are a backslash and three decimal digits, 32 for the space and 92 for
            // the backslash: the quoted value "a b" is passed on as a\032b.
            const char* esc = *p == ' ' ? "\\032" : *p == '\\' ? "\\092"
                                                               : nullptr;
            size_t k = esc != nullptr ? 4 : 1;
            if (n + k + 1 > size)
                return -1;
            if (esc != nullptr)
                std::memcpy(out + n, esc, k);
            else
                out[n] = *p;
            n += k;
        }
        out[n] = '\0';
    }
    return int(n);
}

// The data of a type from its row of the table of record types, field by
// field: names checked and made absolute, every other field converted by
// the resolver's field readers.
int read_fields(load_file& lf, int type, rdbuf& rd)
{
    const rr_type* rt = rr_type_find(type);
    // read_record lets through a type number that has no row in the table; without a row there are
    // no fields to read by, so such data loads only as "\#".
    if (rt == nullptr)
        return field_err(lf, type, "unknown type needs the generic form \\#");
    if (rt->fields[0].kind == rr_kind::opaque) {
        // No text form (NULL, MD, NXT, ...): only the generic form loads.
        load_set_err(lf, type_name(type));
        return -1;
    }
    // The types the loader has always read name the word at fault, as
    // before; the newer ones name the type and the reason.
    const bool word_errors = type <= T_NAPTR || (type >= T_UINFO && type <= T_GID);
    auto fail = [&](const char* why) {
        if (!word_errors)
            return field_err(lf, type, why);
        load_set_err(lf, lf.field);
        return -1;
    };
    // The buffer is kept from record to record; without this, a failure before any word is read
    // could name a word of an earlier record.
    lf.field[0] = '\0';
    for (const rr_field* f = rt->fields; f->kind != rr_kind::end; f++) {
        // Taken anew for each field because rd.n moves. The converters write directly into rd.b
        // and are held to its end by room, not by rdbuf's overflow flag.
        uint8_t* out = rd.b + rd.n;
        size_t room = size_t(RDATA_MAX - rd.n);
        // These values stand when no word is found for the field, and lead to the failure at the
        // end of the loop.
        const char* why = "missing field";
        int n = -1;
        // rname_put appends the name and sets its own error text, so the common steps below are
        // skipped.
        if (f->kind == rr_kind::name) {
            if (rname_put(lf, rd, field_context(*f)) != 0)
                return -1;
            continue;
        }
        // Takes all the words left, each as one string, and needs at least one.
        if (f->kind == rr_kind::strs) {
            int seen = 0;
            while (load_rword(lf, lf.field, sizeof lf.field, 0)) {
                n = rfield_from_text(rr_kind::str, lf.field, rd.b + rd.n, size_t(RDATA_MAX - rd.n), &why);
                if (n < 0)
                    return fail(why);
                rd.n += n;
                seen++;
            }
            if (seen == 0)
                return fail("missing field");
            continue;
        }
        // Tested ahead of the general to-the-end case because read_rest would leave a space inside
        // a quoted value looking like a separator.
        if (f->kind == rr_kind::svc_params) {
            if (read_params(lf, lf.text, sizeof lf.text) < 0)
                return field_err(lf, type, "RDATA too long");
            n = rfield_from_text(f->kind, lf.text, out, room, &why);
        } else if (rr_kind_to_end(f->kind)) {
            if (read_rest(lf, lf.text, sizeof lf.text) < 0)
                return field_err(lf, type, "RDATA too long");
            // An empty rest is handed to the converter for a bitmap or text, which decides on it;
            // for the other kinds it stays a missing field.
            if (lf.text[0] != '\0' || f->kind == rr_kind::bitmap || f->kind == rr_kind::svc_params ||
                f->kind == rr_kind::text)
                n = rfield_from_text(f->kind, lf.text, out, room, &why);
        } else if (load_rword(lf, lf.field, sizeof lf.field, 0)) {
            n = rfield_from_text(f->kind, lf.field, out, room, &why);
        }
        if (n < 0)
            return fail(why);
        rd.n += n;
    }
    // Extra words are refused for the newer types only; for the others finish_record skips them.
    if (!word_errors && load_rword(lf, lf.field, sizeof lf.field, 0))
        return field_err(lf, type, "extra data at the end");
    return 0;
}

}  // namespace

// Reads the RDATA of one record of type into rd.  0, or -1 with errtext.
int load_read_rdata(load_file& lf, int type, uint32_t* ttl, bool* have_ttl, rdbuf& rd)
{
    char buf[NAME_MAX_TEXT];
    // Tested before the switch, so types with a parser of their own accept this form too: an A
    // record may be "\# 4" and eight hex digits.
    if (generic_follows(lf))
        return read_generic(lf, type, rd);
    // The types with rules of their own; every other type is read from its
    // fields in the table of record types.
    switch (type) {
    case T_A: {
        uint32_t addr = 0;
        if (!load_rword(lf, buf, sizeof buf, 0) || !util_ipv4_from_text(buf, &addr)) {
            load_set_err(lf, buf);
            return -1;
        }
        rd.bytes(&addr, 4);
        return 0;
    }
    case T_NS:
        if (rname(lf, buf, hostname_ctx) != 0)
            return -1;
        // Counted only for a name that passed its check. load_file_top rejects a zone, other than
        // the cache zone, that has no NS at its top.
        if (db_strcasecmp(lf.owner, lf.zp->z_origin) == 0)
            lf.counts->ns_top++;
        rd.text(buf);
        return 0;
    case T_PTR:
        return rname_put(lf, rd, ptr_context(lf.owner));
    case T_SOA:
        return read_soa(lf, rd);
    case T_HINFO:
    case T_ISDN:
    case T_X25:
    case T_TXT:
        return read_strings(lf, type, rd);
    case T_WKS:
        return read_wks(lf, rd);
    case T_NSAP: {
        uint8_t nsap[LOAD_MAXDATA];
        char* word = lf.field;
        int n = 0;
        // A result of 0 is refused along with the negative ones, so an empty address does not
        // load.
        if (!load_rword(lf, word, sizeof lf.field, 0) || (n = nsap_from_text(word, nsap, sizeof nsap)) <= 0) {
            load_set_err(lf, word);
            return -1;
        }
        rd.bytes(nsap, n);
        return 0;
    }
    case T_LOC: {
        char* text = lf.text;  // at most LOC_TEXT_IN_MAX characters are read
        uint8_t loc[LOC_RDATA_SIZE];
        // The result 0 of read_rest means no text at all, and -1 too much; both fail before the
        // conversion is tried.
        if (read_rest(lf, text, LOC_TEXT_IN_MAX + 1) <= 0 || loc_from_text(text, loc) != LOC_RDATA_SIZE) {
            load_set_err(lf, text);
            return -1;
        }
        rd.bytes(loc, LOC_RDATA_SIZE);
        return 0;
    }
    case T_SIG:
        return read_sig(lf, rd, ttl, have_ttl);
    case T_KEY:
        return read_key(lf, rd);
    case T_UINFO: {
        char* word = lf.field;
        if (!load_rword(lf, word, sizeof lf.field, 0)) {
            load_set_err(lf, word);
            return -1;
        }
        // "&" stands for the owner's first label.
        char label[NAME_MAX_TEXT];
        const char* dot = std::strchr(lf.owner, '.');
        size_t ll = dot ? size_t(dot - lf.owner) : std::strlen(lf.owner);
        std::memcpy(label, lf.owner, ll);
        label[ll] = '\0';
        // For the owner "host.example" the word "a&b" is stored as "ahostb"; at the root the label
        // is empty and "&" adds nothing. Many "&" can make the result far longer than the word,
        // which sets rd.over and makes read_record refuse the record.
        for (const char* p = word; *p; p++) {
            if (*p == '&')
                rd.bytes(label, int(ll));
            else
                rd.u8(uint8_t(*p));
        }
        rd.u8(0);
        return 0;
    }
    default:
        return read_fields(lf, type, rd);
    }
}
