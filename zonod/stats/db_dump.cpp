// The database dump: the zone table and every record of the main tree and
// the hints, in master-file form with comments (credibility, response time
// and source of cached records), so that a zone's part loads back.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clock.h"
#include "compat/debug.h"
#include "compat/own_file.h"
#include "compat/paths.h"
#include "compat/syslog.h"
#include "db.h"
#include "dumps.h"
#include "resolver/print.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"
#include "zone.h"

namespace {

// Reads the internal form of a record, never past its end.
struct data_reader {
    // The next unread byte; end is one past the last. The strings handed out point into the
    // record, so they live as long as it does.
    const uint8_t* p;
    const uint8_t* end;
    // Stays set once a read has failed. Later reads then give empty values, so a caller can read
    // several fields and test it once at the end.
    bool bad = false;

    size_t left() const { return size_t(end - p); }
    const char* name()
    {
        const uint8_t* n = rdata_skip_text(p, end);
        if (bad || n == nullptr) {
            bad = true;
            return "";
        }
        const char* s = reinterpret_cast<const char*>(p);
        p = n;
        return s;
    }
    // Big-endian, at most four bytes: 0x0e 0x10 read as two bytes gives 3600.
    uint32_t number(int bytes)
    {
        if (bad || left() < size_t(bytes)) {
            bad = true;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++)
            v = (v << 8) | *p++;
        return v;
    }
    // A character string: its length byte and bytes.
    bool string(const uint8_t** s, int* len)
    {
        // The order of the tests matters: the length byte may be read only once at least one byte
        // is known to be left.
        if (bad || left() < 1 || left() < size_t(1 + *p)) {
            bad = true;
            return false;
        }
        *len = *p;
        *s = p + 1;
        p += 1 + *p;
        return true;
    }
};

// A character string in double quotes, with the quote, the backslash and
// the newline escaped by a backslash, so that it reads back as it was.
void quoted(FILE* f, const uint8_t* s, int len)
{
    std::fputc('"', f);
    for (int i = 0; i < len; i++) {
        if (s[i] == '"' || s[i] == '\\' || s[i] == '\n')
            std::fputc('\\', f);
        std::fputc(s[i], f);
    }
    std::fputc('"', f);
}

// The next character string of r in quotes (preceded by lead); false when
// the data ends.
bool quoted_string(FILE* f, data_reader& r, const char* lead)
{
    const uint8_t* s = nullptr;
    int len = 0;
    if (!r.string(&s, &len))
        return false;
    std::fputs(lead, f);
    quoted(f, s, len);
    return true;
}

void base64(FILE* f, const uint8_t* p, size_t n)
{
    // One buffer shared by all calls, so its text holds only until the next one. Data too long for
    // it leaves a comment in place of the text.
    static char text[BASE64_PRINT_MAX];
    if (base64_encode(p, n, text, sizeof text) < 0)
        std::fputs("; BAD BASE64", f);
    else
        std::fputs(text, f);
}

// The SOA form (primary, mailbox, five numbers) at r; for a negative entry
// the comment mark before the numbers and the zone name with the response
// code after them.  False when the data is malformed.
bool soa_text(FILE* f, data_reader& r, const datum* dp, bool negative, const char** sep)
{
    const char* primary = r.name();
    const char* mailbox = r.name();
    uint32_t v[5];
    // Nothing is printed until all fields have been read, so malformed data leaves no half-written
    // SOA on the line.
    for (uint32_t& x : v)
        x = r.number(4);
    const char* zone = negative ? r.name() : "";
    if (r.bad)
        return false;
    std::fprintf(f, "%s.", primary);
    std::fprintf(f, " %s. (\n", mailbox);
    // The bracket continues the record on a second line. The mark that dump_record put before the
    // first line does not reach it, so a negative entry needs another one here.
    if (negative)
        std::fputc(';', f);
    std::fprintf(f, "\t\t%lu", (unsigned long)v[0]);
    for (int i = 1; i < 4; i++)
        std::fprintf(f, " %lu", (unsigned long)v[i]);
    std::fprintf(f, " %lu )", (unsigned long)v[4]);
    if (negative)
        std::fprintf(f, ";%s.;%s%s-$", zone, dp->d_rcode == DB_RCODE_NXDOMAIN ? "NXDOMAIN" : "NODATA", *sep);
    return true;
}

// The record data of dp, in master-file form.  *sep is the separator of
// the tags that follow ("\t;" at first); types that print a tag of their
// own change it.  False when the data does not have the form of its type.
bool data_text(FILE* f, const datum* dp, const char** sep)
{
    data_reader r{dp->d_data, dp->d_data + dp->d_size};
    int type = dp->d_type;
    // Types with names in their data are checked as a whole first. The SOA is left out because
    // soa_text finds bad data through its reader.
    if (type != T_SOA && rdata_has_names(type) && rdata_check(type, dp->d_data, dp->d_size) != 0)
        return false;
    char text[NSAP_TEXT_MAX];
    switch (type) {
    case T_A:
        if ((dp->d_class != C_IN && dp->d_class != C_HS) || dp->d_size != 4)
            return false;
        std::fputs(addr_to_text(AF_INET, dp->d_data, text, sizeof text), f);
        // The response time opens the comment part of the line, so the tags after it are separated
        // by a blank: "\t;NT=12 Cr=answer".
        if (dp->d_resp_time != 0) {
            std::fprintf(f, "%sNT=%d", *sep, int(dp->d_resp_time));
            *sep = " ";
        }
        return true;
    case T_SOA:
        return soa_text(f, r, dp, false, sep);
    case T_WKS: {
        if (dp->d_size < 5)
            return false;
        std::fputs(addr_to_text(AF_INET, dp->d_data, text, sizeof text), f);
        std::fprintf(f, " %s ", protocol_name(dp->d_data[4]));
        // The bitmap follows four address bytes and the protocol byte, and the highest bit of a
        // byte is the lowest port. Bit 0x40 of byte 8 gives (8 - 5) * 8 + 1 = 25.
        for (int i = 5; i < dp->d_size; i++)
            for (int bit = 0; bit < 8; bit++)
                if (dp->d_data[i] & (0x80 >> bit))
                    std::fprintf(f, " %s", service_name((i - 5) * 8 + bit));
        return true;
    }
    case T_HINFO:
    case T_ISDN:
        return quoted_string(f, r, "") && quoted_string(f, r, " ");
    case T_TXT: {
        const char* lead = "";
        // A TXT record holds one or more strings; lead puts a blank before each one but the first.
        while (r.left() > 0) {
            if (!quoted_string(f, r, lead))
                return false;
            lead = " ";
        }
        return true;
    }
    case T_X25:
        return quoted_string(f, r, " ");
    case T_NSAP:
        // nsap_to_text is given no buffer size, so the length has to be limited before the call.
        if (dp->d_size > NSAP_BYTES_MAX)
            return false;
        std::fputs(nsap_to_text(dp->d_size, dp->d_data, text), f);
        return true;
    case T_SIG: {
        uint32_t covered = r.number(2);
        uint32_t alg = r.number(1);
        (void)r.number(1);  // labels: the loader counts them from the owner
        uint32_t ottl = r.number(4);
        uint32_t expires = r.number(4);
        uint32_t signed_at = r.number(4);
        uint32_t tag = r.number(2);
        const char* signer = r.name();
        // One test covers the numbers and the name, because the reader remembers a failure. What
        // is left after the signer's name is the signature.
        if (r.bad)
            return false;
        std::fprintf(f, "%s ", type_name(int(covered)));
        std::fprintf(f, "%d ", int(alg));
        std::fprintf(f, "%lu ", (unsigned long)ottl);
        std::fprintf(f, "%s ", secs_to_date(expires));
        std::fprintf(f, "%s ", secs_to_date(signed_at));
        std::fprintf(f, "%lu ", (unsigned long)tag);
        std::fprintf(f, "%s. ", signer);
        base64(f, r.p, r.left());
        return true;
    }
    case T_KEY: {
        // The flags, protocol and algorithm take four bytes; the key follows and may be empty.
        if (dp->d_size < 4)
            return false;
        std::fprintf(f, "0x%04x ", unsigned(get_u16(dp->d_data)));
        std::fprintf(f, "%3u ", unsigned(dp->d_data[2]));
        std::fprintf(f, "%3u ", unsigned(dp->d_data[3]));
        base64(f, dp->d_data + 4, size_t(dp->d_size - 4));
        return true;
    }
    case T_LOC:
        if (dp->d_size != LOC_RDATA_SIZE)
            return false;
        std::fputs(loc_to_text(dp->d_data, text, sizeof text), f);
        return true;
    case T_UINFO: {
        const char* t = r.name();
        if (r.bad)
            return false;
        // The text is stored as a zero-terminated string without a length byte, so its length is
        // measured here.
        quoted(f, reinterpret_cast<const uint8_t*>(t), int(std::strlen(t)));
        return true;
    }
    default: {
        // Every other type from its fields in the table of record types
        // (the generic form for a type the table does not know).
        thread_local std::vector<uint8_t> wire(65536 + 1024);
        // The internal form is turned into wire form first because rdata_text reads that. The
        // large buffer is kept between calls, so it is not allocated anew for each record.
        int n = rdata_to_wire(type, dp->d_data, dp->d_size, wire.data(), int(wire.size()), nullptr,
                              nullptr);
        if (n < 0)
            return false;
        // Room for four characters per wire byte, as an escape such as \255 takes, and 64 more:
        // 100 bytes get 464.
        std::vector<char> shown(size_t(n) * 4 + 64);
        if (rdata_text(type, wire.data(), size_t(n), 0, size_t(n), shown.data(), shown.size()) < 0)
            return false;
        std::fputs(shown.data(), f);
        return true;
    }
    }
}

// What a record's line starts with has been written for this name so far.
enum owner_state {
    NOTHING_WRITTEN,
    ONLY_COMMENTED,
    PLAIN_WRITTEN
};

// Writes one record as a line: owner, TTL, class, type, data, then the tags as a comment. state
// carries over from record to record of the same name and decides whether the owner has to be
// written or a tab is enough.
void dump_record(FILE* f, const namebuf* np, const datum* dp, const char* origin, owner_state* state, time_t now)
{
    bool negative = dp->d_rcode == DB_RCODE_NXDOMAIN || dp->d_rcode == RCODE_NODATA;
    bool zone_data = dp->d_zone != 0;
    bool hint = (dp->d_flags & DB_F_HINT) != 0;
    bool tab = false;

    // Master files have no form for a negative answer, so its line is made a comment that a loader
    // skips.
    if (negative)
        std::fputc(';', f);
    // A loader takes a line without an owner as belonging to the last owner it read, and it does
    // not see commented lines. After a negative entry for www, the first plain record must
    // therefore name www again, while a second negative entry need not.
    if (*state == NOTHING_WRITTEN || (*state == ONLY_COMMENTED && !negative)) {
        if (np->label[0] == '\0') {
            if (origin[0] == '\0')
                std::fputs(".\t", f);
            else
                std::fprintf(f, ".%s.\t", origin);
        } else {
            std::fprintf(f, "%s\t", np->label);
        }
        // A label shorter than eight characters ends before the first tab stop, so a line without
        // a TTL needs one more tab to stay in its column.
        if (std::strlen(np->label) < 8)
            tab = true;
    } else {
        std::fputc('\t', f);
        tab = true;
    }
    // PLAIN_WRITTEN is final for the name: a later negative entry does not take it back.
    if (!negative)
        *state = PLAIN_WRITTEN;
    else if (*state == NOTHING_WRITTEN)
        *state = ONLY_COMMENTED;

    if (zone_data) {
        // Zone data keeps its TTL as a duration. It is left out when it equals the zone's minimum
        // or says to use that; an index beyond the zone table counts as a minimum of 0.
        uint32_t minimum = dp->d_zone < zone_count ? zones[dp->d_zone].z_minimum : 0;
        if (dp->d_ttl != USE_ZONE_MINIMUM && dp->d_ttl != minimum)
            std::fprintf(f, "%u\t", unsigned(dp->d_ttl));
        else if (tab)
            std::fputc('\t', f);
    } else {
        // Cached records and hints keep the time at which they expire, so the remaining seconds
        // are written: 5000 at a clock of 4400 gives 600.
        long left = long(dp->d_ttl) - long(now);
        // Hints are written even after they have run out, and the floor of an hour keeps their TTL
        // from being negative or close to zero.
        if (hint && left < 3600)
            left = 3600;
        std::fprintf(f, "%ld\t", left);
    }
    std::fprintf(f, "%s\t%s\t", class_name(dp->d_class), type_name(dp->d_type));

    // The first tag has to open the comment. Once something has been written with this separator,
    // a blank follows for the next tags.
    const char* sep = "\t;";
    bool with_cred = true;
    // A negative entry without data has no SOA to show, and its credibility is left out as well.
    if (negative && dp->d_size == 0) {
        std::fprintf(f, "%s%s-$", dp->d_rcode == DB_RCODE_NXDOMAIN ? "NXDOMAIN" : "NODATA", sep);
        with_cred = false;
    } else if (negative) {
        data_reader r{dp->d_data, dp->d_data + dp->d_size};
        if (!soa_text(f, r, dp, true, &sep)) {
            // Data that does not fit its type is replaced by a remark behind the comment mark, so
            // the dump goes on with the next record.
            std::fprintf(f, "%s?d_type=%d?", sep, int(dp->d_type));
            sep = " ";
        }
    } else if (!data_text(f, dp, &sep)) {
        std::fprintf(f, "%s?d_type=%d?", sep, int(dp->d_type));
        sep = " ";
    }
    // Zone data shows its level (Cl), the rest its credibility (Cr), with the bare number when
    // there is no word for it.
    if (with_cred) {
        if (zone_data) {
            std::fprintf(f, "%sCl=%d", sep, int(dp->d_clev));
        } else {
            const char* word = db_cred_text(dp->d_cred);
            if (word != nullptr)
                std::fprintf(f, "%sCr=%s", sep, word);
            else
                std::fprintf(f, "%sCr=?%d?", sep, int(dp->d_cred));
        }
        sep = " ";
    }
    if (dp->d_source != 0) {
        char text[ADDR_TEXT_MAX];
        std::fprintf(f, "%s[%s]", sep, addr_to_text(AF_INET, &dp->d_source, text, sizeof text));
    }
    std::fputc('\n', f);
}

// The C library's time text (ending in a newline).
const char* time_text(time_t t, char* buf)
{
    // ctime_r fails for a time it cannot express; the replacement also ends in a newline, because
    // the caller adds none.
    if (ctime_r(&t, buf) == nullptr)
        std::strcpy(buf, "?\n");
    return buf;
}

}  // namespace

// Writes the records of one level of the tree, then calls itself for the children of its names. A
// zone of -1 takes every record; any other number takes only records of that zone. origin is the
// full name of the node above, empty at the top.
int db_dump(const hash_table* htp, FILE* f, int zone, const char* origin)
{
    if (htp == nullptr)
        return 0;
    time_t now = tt.tv_sec;
    bool origin_written = false;
    for (int32_t b = 0; b < htp->size; b++) {
        for (const namebuf* np = htp->buckets[b]; np != nullptr; np = np->next) {
            owner_state state = NOTHING_WRITTEN;
            for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
                if (zone != -1 && dp->d_zone != zone)
                    continue;
                // Zone 0 without the hint flag is the cache, the only data dropped here for its
                // age.
                bool cached = dp->d_zone == 0 && (dp->d_flags & DB_F_HINT) == 0;
                if (cached && dp->d_ttl <= uint32_t(now))
                    continue;  // expired
                // Written with the first record, so a level with nothing to show gets no $ORIGIN
                // line.
                if (!origin_written) {
                    std::fprintf(f, "$ORIGIN %s.\n", origin);
                    origin_written = true;
                }
                dump_record(f, np, dp, origin, &state, now);
            }
        }
    }
    // The stream remembers a write error, so one test per level is enough, and a failed dump does
    // not go deeper.
    if (std::ferror(f))
        return DUMP_WRITE_ERROR;
    // The children come in a second pass because they write their own $ORIGIN. Going down during
    // the first pass would put the remaining labels of this level under the wrong origin.
    for (int32_t b = 0; b < htp->size; b++) {
        for (const namebuf* np = htp->buckets[b]; np != nullptr; np = np->next) {
            if (np->children == nullptr)
                continue;
            char name[DNS_NAME_TEXT_MAX];
            getname(np, name, sizeof name);
            if (db_dump(np->children, f, zone, name) == DUMP_WRITE_ERROR)
                return DUMP_WRITE_ERROR;
        }
    }
    return 0;
}

// Lists the zones as comments, so that a loader skips the whole section.
void dump_zone_table(FILE* f)
{
    std::fprintf(f, ";; ++zone table++\n");
    // Starts at 1 because zone number 0 marks data that belongs to no zone, the cache and the
    // hints. Slots without an origin are passed over.
    for (int i = 1; i < zone_count; i++) {
        const zoneinfo* zp = &zones[i];
        if (zp->z_origin == nullptr)
            continue;
        std::fprintf(f, "; %s (type %d, class %d, source %s)\n", zp->z_origin[0] != '\0' ? zp->z_origin : ".",
                     int(zp->z_type), zp->z_class, zp->z_source != nullptr ? zp->z_source : "Nil");
        std::fprintf(f, ";\ttime=%lu, lastupdate=%lu, serial=%u,\n", (unsigned long)zp->z_time,
                     (unsigned long)zp->z_lastupdate, unsigned(zp->z_serial));
        std::fprintf(f, ";\trefresh=%u, retry=%u, expire=%u, minimum=%u\n", unsigned(zp->z_refresh),
                     unsigned(zp->z_retry), unsigned(zp->z_expire), unsigned(zp->z_minimum));
        // This text stays when the zone has no transfer source address set.
        char xaddr[NA_TEXT_MAX] = "0.0.0.0";
        if (zp->z_xaddr.family != 0)
            na_format(zp->z_xaddr, xaddr, sizeof xaddr);
        std::fprintf(f, ";\tftime=%lu, xaddr=[%s], state=%04x, pid=%d\n", (unsigned long)zp->z_ftime, xaddr,
                     unsigned(zp->z_flags),
                     int(zp->z_pid));
        if (zp->z_addrcnt > 0) {
            for (int m = 0; m < zp->z_addrcnt && m < ZONE_MAX_MASTERS; m++) {
                char lead[32];
                // The first address carries the lead with the count, the others a comma, so two
                // masters give "z_addr[2]: [..], [..]" on one line.
                if (m == 0)
                    std::snprintf(lead, sizeof lead, ";\tz_addr[%d]: ", int(zp->z_addrcnt));
                else
                    std::snprintf(lead, sizeof lead, ", ");
                char a[ADDR_TEXT_MAX];
                std::fprintf(f, "%s[%s]", lead, addr_to_text(AF_INET, &zp->z_addr[m], a, sizeof a));
            }
            std::fputc('\n', f);
        }
        for (int m = 0; m < zp->z_addr6cnt && m < ZONE_MAX_MASTERS; m++) {
            char a[NA_TEXT_MAX];
            if (m == 0)
                std::fprintf(f, ";\tz_addr6[%d]: ", int(zp->z_addr6cnt));
            std::fprintf(f, "%s[%s]", m == 0 ? "" : ", ", na_format(zp->z_addr6[m], a, sizeof a));
        }
        if (zp->z_addr6cnt > 0)
            std::fputc('\n', f);
    }
    std::fprintf(f, ";; --zone table--\n");
}

// Writes the complete dump to f: zone table, main tree, hints. It stops at the first tree that
// reports a write error, and the test at the end catches errors on the last lines.
int dump_database(FILE* f)
{
    char when[64];
    std::fprintf(f, "; Dumped at %s", time_text(tt.tv_sec, when));
    if (zones != nullptr && zone_count > 0)
        dump_zone_table(f);
    std::fprintf(f, "; Note: Cr=(auth,answer,addtnl,cache) tag only shown for non-auth RR's\n");
    std::fprintf(f, "; Note: NT=milliseconds for any A RR which we've used as a nameserver\n");
    std::fprintf(f, "; --- Cache & Data ---\n");
    if (db_dump(main_table, f, -1, "") == DUMP_WRITE_ERROR)
        return DUMP_WRITE_ERROR;
    std::fprintf(f, "; --- Hints ---\n");
    if (db_dump(hint_table, f, -1, "") == DUMP_WRITE_ERROR)
        return DUMP_WRITE_ERROR;
    return std::ferror(f) ? DUMP_WRITE_ERROR : 0;
}

namespace {

// Logs a failure of the dump and gives its text to the caller.
int dump_failed(const char* what, int err, char* why, size_t whysiz)
{
    // err is passed in by the caller because the cleanup before the call may have changed errno.
    syslog(LOG_ERR, "%s dump file \"%s\": %s", what, path_dumpfile, own_file_strerror(err));
    // With a size of 0 the caller wants no text, and why is not touched.
    if (whysiz > 0)
        std::snprintf(why, whysiz, "%s %s: %s", what, path_dumpfile, own_file_strerror(err));
    return -1;
}

}  // namespace

// Returns 0 once the new dump has replaced the old one, or -1 with the reason in why. On a failure
// the old dump stays as it was.
int doadump(char* why, size_t whysiz)
{
    ddt_printf(3, "doadump()\n");
    syslog(LOG_NOTICE, "dumping nameserver data\n");
    // The clock is brought up to date first, since the remaining TTLs and the expiry tests are
    // worked out from tt.
    gettime();
    // Written beside the old dump under a name of this process and renamed
    // over it once complete; created new (O_EXCL), so that nothing placed
    // there beforehand is written through.  The mode is the server's own
    // files' (the dump shows every name the clients asked).
    char tmp[PATH_TEXT_MAX + 32];
    std::snprintf(tmp, sizeof tmp, "%s.%ld.tmp", path_dumpfile, long(getpid()));
    int fd = own_file_open(tmp, O_WRONLY | O_EXCL);
    // One more attempt, and only when the leftover could be removed. If the name is taken again,
    // O_EXCL makes this one fail too.
    if (fd < 0 && errno == EEXIST && unlink(tmp) == 0)  // left by a crash of this pid's namesake
        fd = own_file_open(tmp, O_WRONLY | O_EXCL);
    if (fd < 0)
        return dump_failed("cannot write", errno, why, whysiz);
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        // close and unlink may overwrite errno, so it is saved first. fd still has to be closed by
        // hand here; after a successful fdopen it belongs to f.
        int err = errno;
        close(fd);
        unlink(tmp);
        return dump_failed("cannot write", err, why, whysiz);
    }
    int rc = dump_database(f);
    int err = std::ferror(f) ? EIO : 0;
    // fclose writes out what is still buffered, so a full disk may show up only here. It must run
    // even after a failed dump, hence its place before the test of rc.
    if (std::fclose(f) != 0 || rc != 0) {
        err = err != 0 ? err : errno;
        unlink(tmp);
        // EIO stands in when neither the stream nor errno gives a reason, so the message does not
        // report success.
        return dump_failed("error writing", err != 0 ? err : EIO, why, whysiz);
    }
    // Both names lie in the same directory, so the rename swaps the files in one step and a reader
    // sees either the old dump or the complete new one.
    if (std::rename(tmp, path_dumpfile) != 0) {
        err = errno;
        unlink(tmp);
        return dump_failed("cannot write", err, why, whysiz);
    }
    syslog(LOG_NOTICE, "finished dumping nameserver data\n");
    return 0;
}
