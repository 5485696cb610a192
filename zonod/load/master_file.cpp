// The zone master-file reader: reads a zone's file (and the files it
// includes) line by line, handles the $ directives, and stores each record
// (its data read by rdata_text.cpp) through db_update; at the end of a
// zone, the checks of the whole zone and the summary line.
#include "master_file.h"

#include <sys/stat.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "check_names.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "file_ptr.h"
#include "report.h"
#include "load_file.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"
#include "secure_zone.h"
#include "zone.h"

time_t load_now_secs()
{
    return std::time(nullptr);
}

void load_set_err(load_file& lf, const char* text)
{
    std::snprintf(lf.errtext, sizeof lf.errtext, "%s", text);
}

void load_set_bad_name(load_file& lf, const char* name)
{
    const char* length = load_name_length_problem(name);
    if (length != nullptr)
        std::snprintf(lf.errtext, sizeof lf.errtext, "%s: \"%s\"", length, name);
    else
        std::snprintf(lf.errtext, sizeof lf.errtext, "bad name \"%s\"", name);
}

int load_rword(load_file& lf, char* buf, size_t size, int preserve)
{
    return getmlword(buf, size, lf.tf, preserve, &lf.group);
}

void load_count_error(load_file& lf, const char* format, ...)
{
    char text[LOAD_WORD_MAX + 128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    lf.errs++;
    report_config_error(false, lf.filename, lf.tf.lineno, "%s", text);
}

namespace {

int load_one(const char* filename, const char* origin, zoneinfo* zp, const load_file* from,
             zone_counts& counts);

// A TTL word: decimal digits, at most TTL_MAX (a larger value is cut to it
// with a note).  0, or -1 after logging "bad TTL".
int ttl_value(load_file& lf, const char* word, uint32_t* ttl)
{
    uint64_t v = 0;
    for (const char* p = word; *p; p++) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            syslog(LOG_INFO, "%s: Line %d: bad TTL: %s.\n", lf.filename, lf.tf.lineno, word);
            load_set_err(lf, word);
            return -1;
        }
        if (v <= TTL_MAX)
            v = v * 10 + uint64_t(*p - '0');
    }
    if (v > TTL_MAX) {
        syslog(LOG_INFO, "%s: line %d: number > %lu\n", lf.filename, lf.tf.lineno,
               (unsigned long)TTL_MAX);
        report_config_warning(lf.filename, lf.tf.lineno, "TTL %s cut to %lu", word, (unsigned long)TTL_MAX);
        v = TTL_MAX;
    }
    *ttl = uint32_t(v);
    return 0;
}

// Stores one record read into the database.
void store_record(load_file& lf, int type, uint32_t ttl, bool have_ttl, const rdbuf& rd)
{
    zoneinfo* zp = lf.zp;
    if (zp->z_type != Z_CACHE && !name_in_domain(lf.owner, zp->z_origin)) {
        syslog(LOG_WARNING, "%s:%d: data \"%s\" outside zone \"%s\" (ignored)", lf.filename,
               lf.tf.lineno, lf.owner, zp->z_origin);
        report_config_warning(lf.filename, lf.tf.lineno, "data \"%s\" outside zone \"%s\" (ignored)", lf.owner,
                              zp->z_origin);
        return;
    }
    uint32_t dttl = USE_ZONE_MINIMUM;
    if (have_ttl) {
        dttl = ttl;
        if (zp->z_type == Z_CACHE)
            dttl = uint32_t(lf.ftime + (ttl < MAX_CACHE_TTL ? ttl : MAX_CACHE_TTL));
    }
    datum* dp = savedata(lf.cls, type, dttl, rd.b, rd.n);
    dp->d_zone = int16_t(lf.zone);
    dp->d_cred = DB_C_ZONE;
    dp->d_clev = unsigned(lf.counts->clev > 63 ? 63 : lf.counts->clev);  // a 6-bit field
    dp->d_flags = lf.dataflags;
    if (lf.sink != nullptr) {
        if (lf.sink(lf.sink_arg, lf.owner, dp) != 0)
            load_count_error(lf, "record of \"%s\" not taken", lf.owner);
        else
            lf.counts->stored++;
        return;
    }
    // What the database warns of while it stores the record belongs to
    // this line.
    report_set_record_place(lf.filename, lf.tf.lineno);
    int r = db_update(lf.owner, dp, dp, lf.updflags, lf.hints ? hint_table : main_table);
    report_set_record_place(nullptr, 0);
    if (r != 0) {
        if (r != DATAEXISTS)
            ddt_printf(1, "update failed %s %d\n", lf.owner, type);
        db_free(dp);
        return;
    }
    lf.counts->stored++;
}

// Reads the TTL, class, type and RDATA of a record whose owner is set; the
// first word is in word.  0 stored or skipped, -1 a format error.
int read_record(load_file& lf, char* word, size_t wsize)
{
    uint32_t ttl = 0;
    bool have_ttl = false;
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        if (ttl_value(lf, word, &ttl) != 0)
            return -1;
        have_ttl = true;
        if (!getword(word, wsize, lf.tf, 0)) {
            load_set_err(lf, word);
            return -1;
        }
    } else if (lf.have_default_ttl) {
        ttl = lf.default_ttl;  // $TTL: as if the record gave it
        have_ttl = true;
    }
    int cls = rr_class_from_text(word);
    if (cls >= 0 && cls != C_ANY) {
        lf.cls = cls;
        if (!getword(word, wsize, lf.tf, 0)) {
            load_set_err(lf, word);
            return -1;
        }
    }
    int type = rr_type_from_text(word);
    const rr_type* rt = type >= 0 ? rr_type_find(type) : nullptr;
    if (type < 0 || (rt != nullptr && (rt->flags & RRT_META) != 0)) {
        syslog(LOG_WARNING, "%s: Line %d: Unknown type: %s.\n", lf.filename, lf.tf.lineno, word);
        load_set_err(lf, word);
        return -1;
    }
    if (!ns_nameok(lf.owner, lf.cls, lf.transport, ns_ownercontext(type, lf.transport), lf.owner,
                   0)) {
        syslog(LOG_WARNING, "%s:%d: owner name error\n", lf.filename, lf.tf.lineno);
        load_set_err(lf, lf.owner);
        return -1;
    }
    rdbuf& rd = lf.rd;
    rd.n = 0;
    rd.over = false;
    if (load_read_rdata(lf, type, &ttl, &have_ttl, rd) != 0)
        return -1;
    if (rd.over || rd.n > 65535) {
        load_set_err(lf, "RDATA too long");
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
    if (!getword(word, sizeof word, lf.tf, 0)) {
        load_set_err(lf, "$");
        return -1;
    }
    if (strcasecmp(word, "include") == 0 && lf.sink != nullptr) {
        load_set_err(lf, "$INCLUDE");  // the records of another file would be stored
        return -1;
    }
    if (strcasecmp(word, "include") == 0) {
        char file[LOAD_WORD_MAX];
        if (!getword(file, sizeof file, lf.tf, 0)) {
            load_set_err(lf, "$INCLUDE");
            return -1;
        }
        char neworigin[NAME_MAX_TEXT];
        std::snprintf(neworigin, sizeof neworigin, "%s", lf.origin);
        char oword[NAME_MAX_TEXT];
        if (getword(oword, sizeof oword, lf.tf, 1)) {
            if (makename(oword, sizeof oword, lf.origin) != 0) {
                load_set_bad_name(lf, oword);
                return -1;
            }
            std::snprintf(neworigin, sizeof neworigin, "%s", oword);
        }
        lf.zp->z_flags |= ZONE_INCLUDE;
        int r = load_one(file, neworigin, lf.zp, &lf, *lf.counts);
        if (r < 0)
            load_count_error(lf, "$INCLUDE %s: %s", file, lf.counts->fail);
        else
            lf.errs += r;
        load_endline(lf.tf);
        return 0;
    }
    if (strcasecmp(word, "ttl") == 0) {
        char buf[LOAD_WORD_MAX];
        if (!getword(buf, sizeof buf, lf.tf, 0)) {
            load_set_err(lf, "$TTL");
            return -1;
        }
        uint32_t ttl = 0;
        if (ttl_value(lf, buf, &ttl) != 0)
            return -1;
        lf.default_ttl = ttl;
        lf.have_default_ttl = true;
        load_endline(lf.tf);
        return 0;
    }
    if (strcasecmp(word, "origin") == 0) {
        char buf[NAME_MAX_TEXT];
        if (!getword(buf, sizeof buf, lf.tf, 1)) {
            load_set_err(lf, "$ORIGIN");
            return -1;
        }
        ddt_printf(3, "db_load: origin %s, buf %s\n", lf.origin, buf);
        if (makename(buf, sizeof buf, lf.origin) != 0) {
            load_set_bad_name(lf, buf);
            return -1;
        }
        std::snprintf(lf.origin, sizeof lf.origin, "%s", buf);
        ddt_printf(3, "db_load: origin now %s\n", lf.origin);
        load_endline(lf.tf);
        return 0;
    }
    syslog(LOG_WARNING, "%s: line %d: Unknown $ option: $%s\n", lf.filename, lf.tf.lineno, word);
    std::snprintf(lf.errtext, sizeof lf.errtext, "$%s", word);
    return -1;
}

// Skips what is left of a record: the rest of an open group, then the line.
void finish_record(load_file& lf)
{
    char word[LOAD_WORD_MAX];
    while (lf.group && !std::feof(lf.tf.fp)) {
        if (!getmlword(word, sizeof word, lf.tf, 0, &lf.group))
            break;
    }
    lf.group = 0;
    load_endline(lf.tf);
}

// Reads every line of the open file.
void read_lines(load_file& lf)
{
    char* word = lf.line_word;
    for (;;) {
        int c = getc(lf.tf.fp);
        if (c == EOF)
            break;
        lf.group = 0;
        lf.errtext[0] = '\0';
        bool continuation = false;
        int r = 0;
        if (c == '\n') {
            lf.tf.lineno++;
            continue;
        }
        if (c == ';') {
            load_endline(lf.tf);
            continue;
        }
        if (load_is_blank(c)) {
            continuation = true;
        } else if (c == '$') {
            if (read_directive(lf) != 0) {
                syslog(LOG_WARNING, "%s: line %d: database format error (%s)", lf.filename,
                       lf.tf.lineno, lf.errtext);
                load_count_error(lf, "database format error (%s)", lf.errtext);
                load_endline(lf.tf);
            }
            continue;
        } else if (c == '.') {
            lf.owner[0] = '\0';
        } else if (c == '@') {
            std::snprintf(lf.owner, sizeof lf.owner, "%s", lf.origin);
        } else {
            ungetc(c, lf.tf.fp);
            char name[NAME_MAX_TEXT];
            getword(name, sizeof name, lf.tf, 1);
            if (makename(name, sizeof name, lf.origin) != 0) {
                load_set_bad_name(lf, name);
                r = -1;
            } else {
                // (a copy of its own: this runs for nearly every line)
                size_t n = strnlen(name, sizeof lf.owner - 1);
                std::memcpy(lf.owner, name, n);
                lf.owner[n] = '\0';
            }
        }
        if (r == 0) {
            if (!getword(word, sizeof lf.line_word, lf.tf, 0)) {
                if (continuation) {  // a blank or comment-only line
                    load_endline(lf.tf);
                    continue;
                }
                load_set_err(lf, word);
                r = -1;
            } else {
                r = read_record(lf, word, sizeof lf.line_word);
            }
        }
        if (r != 0) {
            syslog(LOG_WARNING, "%s: line %d: database format error (%s)", lf.filename,
                   lf.tf.lineno, lf.errtext);
            load_count_error(lf, "database format error (%s)", lf.errtext);
            lf.group = 0;
            load_endline(lf.tf);
        } else {
            finish_record(lf);
        }
    }
}

// Notes why a file could not be read (for the report of the caller).
void set_fail(zone_counts& counts, const char* text)
{
    std::snprintf(counts.fail, sizeof counts.fail, "%s", text);
}

// Reads one file, or when given is not null that open stream under the
// name filename (it stays open).  from: the file whose $INCLUDE names this
// one (null for the zone's own file, def_owner of db_load being then the
// owner to start with, or null).
int load_file_top(const char* filename, const char* origin, zoneinfo* zp, const char* def_owner,
                  const load_file* from, zone_counts& counts, FILE* given = nullptr,
                  load_sink sink = nullptr, void* sink_arg = nullptr);

int load_one(const char* filename, const char* origin, zoneinfo* zp, const load_file* from,
             zone_counts& counts)
{
    // from->owner is an array and so never null, which is how load_file_top recognises a nested
    // file. It also lets the included file begin with a record that has no owner of its own.
    return load_file_top(filename, origin, zp, from->owner, from, counts);
}

int load_file_top(const char* filename, const char* origin, zoneinfo* zp, const char* def_owner,
                  const load_file* from, zone_counts& counts, FILE* given, load_sink sink,
                  void* sink_arg)
{
    ddt_printf(1, "db_load(%s, %s, %d, %s)\n", filename, origin, int(zp - zones),
               def_owner ? def_owner : "Nil");
    bool top = def_owner == nullptr;
    if (!top && counts.depth >= LOAD_INCLUDE_DEPTH) {
        syslog(LOG_WARNING, "%s: $INCLUDE nested more than %d deep", filename, LOAD_INCLUDE_DEPTH);
        char why[64];
        std::snprintf(why, sizeof why, "nested more than %d deep", LOAD_INCLUDE_DEPTH);
        set_fail(counts, why);
        return -1;
    }
    if (top) {
        counts.clev = db_getclev(zp->z_origin);
        if (sink == nullptr)
            zp->z_flags &= uint16_t(~(ZONE_INCLUDE | ZONE_DB_BAD));
    }
    file_ptr fp(given != nullptr ? nullptr : std::fopen(filename, "r"));
    struct stat st {};
    if (fp && (fstat(fileno(fp.get()), &st) == 0 && !S_ISREG(st.st_mode))) {
        // A device or pipe would never end (or never start) as a zone file.
        fp.reset();
        errno = EINVAL;
    }
    FILE* in = given != nullptr ? given : fp.get();
    if (in == nullptr) {
        int err = errno;
        ddt_printf(1, "db_load: error opening file %s\n", filename);
        set_fail(counts, err == EINVAL ? "not a regular file" : std::strerror(err));
        if (!top) {
            syslog(LOG_WARNING, "%s: %m", filename);
            return -1;
        }
        if (sink != nullptr)
            return -1;
        // The zone's own file: the line says which zone went without it.
        errno = err;
        syslog(LOG_WARNING, "%s zone \"%s\" not loaded: %s: %m", zone_type_text(zp->z_type),
               zp->z_origin[0] != '\0' ? zp->z_origin : ".", filename);
        report_config_error(false, nullptr, 0, "%s: %s", filename, counts.fail);
        report_zone_loaded(int(zp - zones), 1, 0);
        return -1;
    }
    auto lf = std::make_unique<load_file>();
    lf->tf.fp = in;
    lf->counts = &counts;
    lf->filename = filename;
    lf->zp = zp;
    lf->zone = int(zp - zones);
    std::snprintf(lf->origin, sizeof lf->origin, "%s", origin);
    if (def_owner)
        std::snprintf(lf->owner, sizeof lf->owner, "%s", def_owner);
    if (from != nullptr) {  // an included file starts with the includer's $TTL
        lf->default_ttl = from->default_ttl;
        lf->have_default_ttl = from->have_default_ttl;
    }
    lf->cls = zp->z_class;
    lf->sink = sink;
    lf->sink_arg = sink_arg;
    lf->transport = (zp->z_type == Z_SECONDARY || zp->z_type == Z_STUB) ? secondary_trans
                                                                        : primary_trans;
    if (zp->z_type == Z_CACHE || (zp->z_type == Z_STUB && zp->z_origin[0] == '\0')) {
        lf->dataflags = DB_F_HINT;
        lf->hints = true;
        lf->updflags = UPD_NODATA | UPD_NOHINTS;
    }
    if (given == nullptr && fstat(fileno(in), &st) == 0) {
        lf->ftime = st.st_mtime;
        for (int i = 0; i < counts.depth; i++) {
            if (counts.open_chain[i].dev == st.st_dev && counts.open_chain[i].ino == st.st_ino) {
                syslog(LOG_WARNING, "%s: $INCLUDE of a file being read (cycle), skipped", filename);
                set_fail(counts, "includes itself");
                return -1;
            }
        }
    } else {
        if (given == nullptr)
            syslog(LOG_WARNING, "%s: %m", filename);
        lf->ftime = load_now_secs();
        st.st_dev = 0;
        st.st_ino = 0;
    }
    counts.open_chain[counts.depth].dev = st.st_dev;
    counts.open_chain[counts.depth].ino = st.st_ino;
    counts.depth++;
    read_lines(*lf);
    counts.depth--;
    fp.reset();
    if (sink != nullptr)
        return lf->errs;
    build_secure_netlist(zp);
    int errs = lf->errs;
    if (!top)
        return errs;

    zp->z_ftime = (zp->z_flags & ZONE_INCLUDE) ? 0 : lf->ftime;
    zp->z_lastupdate = lf->ftime;
    if (zp->z_type != Z_CACHE) {
        const char* why = nullptr;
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
            report_config_error(false, nullptr, 0, "Zone \"%s\" (file %s): %s", zp->z_origin,
                                filename, why);
            errs++;
        }
    }
    // A zone read again because a zone below it failed or went says so:
    // its line must not read as the load of the one that failed.
    syslog(errs ? LOG_WARNING : LOG_NOTICE, "%s zone \"%s\" %s (serial %lu)",
           zone_type_text(zp->z_type), zp->z_origin,
           errs ? "rejected due to errors" : report_muted() ? "loaded again"
                                                            : "loaded",
           (unsigned long)zp->z_serial);
    if (errs) {
        zp->z_flags |= ZONE_DB_BAD;
        zp->z_ftime = 0;
        // A rejected zone serves nothing: the records it stored go again
        // (else its names would be answered, without authority and with the
        // TTLs of half a zone).  The hints of the cache zone stay: they are
        // where recursion starts, never an answer of their own.
        if (zp->z_type != Z_CACHE)
            clean_zone_data(lf->hints ? hint_table : main_table, lf->zone, 1);
    }
    report_zone_loaded(lf->zone, errs, counts.stored);
    return errs;
}

}  // namespace

int db_load(const char* filename, const char* origin, zoneinfo* zp, const char* def_owner)
{
    zone_counts counts;
    return load_file_top(filename, origin, zp, def_owner, nullptr, counts);
}

int db_load_records(const char* filename, const char* origin, zoneinfo* zp, load_sink sink,
                    void* arg)
{
    zone_counts counts;
    return load_file_top(filename, origin, zp, nullptr, nullptr, counts, nullptr, sink, arg);
}

// The name serves only for messages, and the stream is left open for the caller. With no owner
// passed, the text is loaded as a whole zone, with all checks at its end.
int db_load_stream(FILE* fp, const char* name, const char* origin, zoneinfo* zp)
{
    zone_counts counts;
    return load_file_top(name, origin, zp, nullptr, nullptr, counts, fp);
}
