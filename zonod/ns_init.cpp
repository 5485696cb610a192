// The boot file reader: fills the zone table and the settings, loads the
// zones, removes the zones whose lines are gone and puts the enclosing
// zone's data back; the check-names tests and the per-zone access lists.
#include "ns_init.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/syslog.h"
#include "db.h"
#include "file_ptr.h"
#include "load_master.h"
#include "flags.h"
#include "ns_main.h"
#include "resolver/res.h"
#include "resolver/wire.h"
#include "zone.h"

// ---- settings ----------------------------------------------------------------
int no_recursion = 0;
int no_fetch_glue = 0;
int query_log = 0;
// Set to 1 by the "options forward-only" word and incremented by each "slave" line, so it is
// tested as zero or nonzero. ns_init_boot clears it before a boot file is read again.
int forward_only = 0;
int fake_iquery = 0;
int transfers_in_limit = 10;
int transfers_per_ns_limit = 2;
// Recomputed by d_forwarders from the length of the forwarder list; 4 holds until a forwarder has
// been accepted.
int forward_only_retry = 4;
// Indexed by transport: primary, secondary, response. ns_init_boot puts these same values back
// before each read, so a check-names line that has been taken out of the boot file stops having
// effect.
int check_names_severity[num_trans] = {severity_fail, severity_warn, severity_ignore};
fwdinfo* fwdtab = nullptr;
netinfo* xfrnets = nullptr;
netinfo* boglist = nullptr;
// The elements of nettab that came from sortlist lines. nettab owns no separate mark for them, so
// free_sortlist relies on these pointers to tell them from the other entries.
netinfo* sortlist_elems[SORTLIST_MAX];
int sortlist_count = 0;
int reloading = 0;
int ns_init_loads = 0;

namespace {

// Indexed by the transport number, in the parser (d_check_names) as well as in the ns_nameok
// message, so the order must follow the primary_trans, secondary_trans, response_trans values.
const char* const transport_words[num_trans] = {"primary", "secondary", "response"};
// The position of a word is the severity value that d_check_names stores, so the order must match
// severity_ignore, severity_warn, severity_fail.
const char* const severity_words[] = {"ignore", "warn", "fail"};
// Indexed by the context argument of ns_nameok; the order must match the values of domain_ctx,
// owner_ctx, mailname_ctx and hostname_ctx.
const char* const context_words[] = {"domain", "owner", "mail", "host"};

int tmpnum = 0;   // counter of made-up backup file names

// ---- seams to zone maintenance ----------------------------------------------------
// Zone maintenance is not built yet.  These are the three places where the
// boot file reader hands work to it; each does nothing until then.

// Arms the maintenance timer for the earliest due zone (sched_maint).
void maint_schedule()
{
    ddt_printf(3, "maintenance scheduling not built yet\n");
}

// Removes the zone's part of the tree before it is loaded again
// (purge_zone); its own records are already gone through clean_zone_data.
void maint_purge_zone(const char* origin, hash_table* htp, int cls)
{
    (void)htp;
    ddt_printf(3, "purge_zone(%s,%d) not built yet\n", origin, cls);
}

// Prints every zone to the debug file (printzoneinfo).
void maint_print_zones(int level, const char* title)
{
    if (!ddt_on(level))
        return;
    ddt_printf(level, "%s", title);
    for (int i = 0; i < zone_count; i++) {
        const zoneinfo* zp = &zones[i];
        // A Z_NIL slot holds no zone but keeps its index, so the printed zone numbers can have
        // gaps.
        if (zp->z_type == Z_NIL)
            continue;
        ddt_printf(level, "zone %d: \"%s\" %s class %d source %s flags %#x\n", i,
                   zp->z_origin && *zp->z_origin ? zp->z_origin : ".", zone_type_text(zp->z_type),
                   zp->z_class, zp->z_source ? zp->z_source : "(none)", zp->z_flags);
    }
}

// ---- one boot file ------------------------------------------------------------------
struct boot_file {
    FILE* fp;
    const char* path;
    int included;
};

// Files being read (the main boot file and its open includes), to refuse an
// include cycle.
struct open_boot_file {
    dev_t dev;
    ino_t ino;
};
// One entry for the main boot file plus one for each permitted include level. Entries below
// open_depth are in use; read_boot_file pushes and pops them.
open_boot_file open_files[BOOT_INCLUDE_DEPTH + 1];
int open_depth = 0;

// Reads the next word of the current line; 0 means the line has no more. The size is fixed here,
// so buf must have room for BOOT_WORD_MAX characters.
int word(boot_file& bf, char* buf)
{
    return getword(buf, BOOT_WORD_MAX, bf.fp, 0);
}

time_t now_secs()
{
    return std::time(nullptr);
}

int file_mtime(const char* path, time_t* mtime)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return -1;
    *mtime = st.st_mtime;
    return 0;
}

// ---- address lists --------------------------------------------------------------------
enum list_kind { LIST_SORT, LIST_XFRNETS, LIST_BOGUS };

// Parses ADDR or ADDR&MASK and adds it to the list chosen by kind. A bad element is logged and
// dropped without failing the boot file. Addresses and masks are kept in network byte order
// throughout.
void add_list_element(const char* directive, const char* w, list_kind kind)
{
    // The word is split at '&' in a copy, so that w stays whole for the messages.
    char addrtext[BOOT_WORD_MAX];
    std::snprintf(addrtext, sizeof addrtext, "%s", w);
    char* amp = std::strchr(addrtext, '&');
    const char* masktext = nullptr;
    if (amp) {
        *amp = '\0';
        masktext = amp + 1;
    }
    uint32_t addr = 0, mask = 0;
    if (!ipv4_from_text(addrtext, &addr)) {
        syslog(LOG_WARNING, "%s contains bogus element (%s)", directive, w);
        return;
    }
    if (masktext) {
        if (!ipv4_from_text(masktext, &mask)) {
            syslog(LOG_WARNING, "%s element %s has bad mask (%s)", directive, addrtext, masktext);
            return;
        }
    } else {
        // Without a mask, a bogusns element means that single host, while a sortlist or xfrnets
        // element means the whole classful network of the address.
        mask = kind == LIST_BOGUS ? 0xFFFFFFFFu : classful_mask(addr);
    }
    netinfo** head = kind == LIST_SORT ? &nettab : kind == LIST_XFRNETS ? &xfrnets : &boglist;
    // An address that the list already matches is dropped without a message, so the earlier
    // element wins.
    if (netlist_match(addr, *head) != nullptr)
        return;
    if ((addr & mask) != addr) {
        char buf[INET_ADDRSTRLEN];
        syslog(LOG_WARNING, "%s element (%s) mask problem (%s)", directive, addrtext,
               ipv4_text(addr & mask, buf, sizeof buf));
    }
    // Checked before the element is allocated: an element put on nettab without a place in
    // sortlist_elems could not be found again by free_sortlist.
    if (kind == LIST_SORT && sortlist_count >= SORTLIST_MAX) {
        syslog(LOG_WARNING, "%s: more than %d elements, %s ignored", directive, SORTLIST_MAX, w);
        return;
    }
    netinfo* ni = netinfo_new(addr, mask);
    if (ni == nullptr)
        panic("malloc(netinfo)");
    if (kind == LIST_SORT) {
        nettab_append(ni);
        sortlist_elems[sortlist_count++] = ni;
        return;
    }
    // Appended at the tail, so the list keeps the order of the boot file.
    netinfo** pp = head;
    while (*pp)
        pp = &(*pp)->next;
    *pp = ni;
}

// Consumes the rest of the line. The result is 0 whatever the elements look like, because a bad
// one must not stop the server from starting.
int address_list(boot_file& bf, const char* directive, list_kind kind)
{
    char buf[BOOT_WORD_MAX];
    while (word(bf, buf))
        add_list_element(directive, buf, kind);
    return 0;
}

// Unlinks the boot file's sort-list elements from nettab and frees them.
void free_sortlist()
{
    // nettab also carries entries that did not come from the boot file, so it cannot be freed as a
    // whole. Each recorded element is searched for by pointer, unlinked through the pointer that
    // leads to it, and then freed.
    for (int i = 0; i < sortlist_count; i++) {
        netinfo* target = sortlist_elems[i];
        for (netinfo** pp = &nettab; *pp; pp = &(*pp)->next) {
            if (*pp == target) {
                *pp = target->next;
                std::free(target);
                break;
            }
        }
        sortlist_elems[i] = nullptr;
    }
    sortlist_count = 0;
}

void free_forwarders()
{
    while (fwdtab) {
        // The successor is read before the element is freed; fwdtab is null when the loop ends,
        // which d_forwarders needs to start a new list.
        fwdinfo* n = fwdtab->next;
        std::free(fwdtab);
        fwdtab = n;
    }
}

// ---- directives -----------------------------------------------------------------------
// A handler reads the words of its line (the caller skips what is left) and
// returns 0, or -1 after logging a fatal error of the boot file.
using directive_handler = int (*)(boot_file&, const char* word);

// Changes the working directory of the whole process at once, so relative names on later lines,
// includes as well as zone files, are resolved there, while earlier lines used the old directory.
// A missing word is only logged; a directory that cannot be entered is fatal.
int d_directory(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    if (!word(bf, buf)) {
        syslog(LOG_NOTICE, "%s: line %d: missing %s\n", bf.path, load_lineno, "directory");
        return 0;
    }
    // %NAME% is expanded, so that "directory %windir%" names the folder of
    // the boot file wherever the server is started from.
    char expanded[PATH_TEXT_MAX];
    // When the expansion returns 0, the word is used as it was written.
    const char* path = expand_env_strings(buf, expanded, sizeof expanded) != 0 ? expanded : buf;
    if (chdir(path) != 0) {
        syslog(LOG_CRIT, "directory %s: %m\n", path);
        return -1;
    }
    return 0;
}

int d_sortlist(boot_file& bf, const char*)
{
    return address_list(bf, "sortlist", LIST_SORT);
}

int d_bogusns(boot_file& bf, const char*)
{
    return address_list(bf, "bogusns", LIST_BOGUS);
}

int d_xfrnets(boot_file& bf, const char* w)
{
    // Both directives fill xfrnets; the word is looked at again only so that messages name the
    // directive the line used.
    return address_list(bf, strcasecmp(w, "tcplist") == 0 ? "tcplist" : "xfrnets", LIST_XFRNETS);
}

// A number with an optional scale letter k, m or g; -1 when not a number.
long scaled_number(const char* text)
{
    // Requiring a digit first shuts out the leading blanks and signs that strtoull would accept;
    // "-5" would otherwise wrap to a huge value.
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return -1;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // A number too large for strtoull is kept at the maximum, so that the range check below turns
    // it into INT_MAX.
    if (errno == ERANGE)
        v = ULLONG_MAX;
    unsigned long long scale = 1;
    switch (*end) {
    case '\0':
        break;
    case 'k':
    case 'K':
        scale = 1024ull;
        end++;
        break;
    case 'm':
    case 'M':
        scale = 1024ull * 1024;
        end++;
        break;
    case 'g':
    case 'G':
        scale = 1024ull * 1024 * 1024;
        end++;
        break;
    default:
        return -1;
    }
    // Nothing may follow the scale letter: "10k" passes, "10kb" is not a number.
    if (*end != '\0')
        return -1;
    // Dividing the limit avoids overflow in the product. For "3g", INT_MAX / 1073741824 is 1 and 3
    // is greater, so the result is INT_MAX; "10k" passes and gives 10240. Callers can therefore
    // narrow the result to int without loss.
    if (v > (unsigned long long)INT_MAX / scale)
        return INT_MAX;
    return long(v * scale);
}

int d_max_fetch(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    word(bf, buf);
    if (!std::isdigit(static_cast<unsigned char>(buf[0]))) {
        syslog(LOG_NOTICE, "%s: line %d: max-fetch needs a number, not '%s'", bf.path, load_lineno,
               buf);
        return 0;
    }
    // No scale letters here, unlike "limit transfers-in", which sets the same variable; the later
    // of the two lines wins.
    long v = std::strtol(buf, nullptr, 10);
    transfers_in_limit = v > INT_MAX ? INT_MAX : int(v);
    return 0;
}

// An unknown limit name ends the reading of the boot file with an error, whereas a known name with
// a bad number is logged and leaves the old value in place.
int d_limit(boot_file& bf, const char*)
{
    char name[BOOT_WORD_MAX], num[BOOT_WORD_MAX];
    word(bf, name);
    word(bf, num);
    int* target = nullptr;
    if (strcasecmp(name, "transfers-in") == 0) {
        target = &transfers_in_limit;
    } else if (strcasecmp(name, "transfers-per-ns") == 0) {
        target = &transfers_per_ns_limit;
    } else if (strcasecmp(name, "datasize") == 0 || strcasecmp(name, "files") == 0) {
        syslog(LOG_WARNING, "warning: unimplemented limit in bootfile: \"%s\"", name);
        return 0;
    } else {
        syslog(LOG_ERR, "error: unrecognized limit in bootfile: \"%s\"", name);
        return -1;
    }
    long v = scaled_number(num);
    if (v < 0) {
        syslog(LOG_NOTICE, "%s: line %d: limit %s needs a number, not '%s'", bf.path, load_lineno,
               name, num);
        return 0;
    }
    *target = int(v);
    return 0;
}

int d_options(boot_file& bf, const char*)
{
    static const struct {
        const char* name;
        int* setting;
    } options[] = {
        {"no-recursion", &no_recursion}, {"no-fetch-glue", &no_fetch_glue},
        {"query-log", &query_log},       {"forward-only", &forward_only},
        {"fake-iquery", &fake_iquery},
    };
    char buf[BOOT_WORD_MAX];
    // Options are applied as they are met, so those before an unrecognized word are already set
    // when the handler returns the fatal -1.
    while (word(bf, buf)) {
        bool found = false;
        for (const auto& o : options) {
            if (strcasecmp(buf, o.name) == 0) {
                *o.setting = 1;
                found = true;
                break;
            }
        }
        if (!found) {
            syslog(LOG_ERR, "error: unrecognized option in bootfile: \"%s\"", buf);
            return -1;
        }
    }
    return 0;
}

int d_check_names(boot_file& bf, const char*)
{
    char tbuf[BOOT_WORD_MAX], sbuf[BOOT_WORD_MAX];
    word(bf, tbuf);
    int transport = -1;
    // Leaves -1 when nothing matches; otherwise the index found is the transport number itself.
    for (int i = 0; i < num_trans; i++)
        if (strcasecmp(tbuf, transport_words[i]) == 0)
            transport = i;
    if (transport < 0) {
        syslog(LOG_ERR, "error: unrecognized transport type in bootfile: \"%s\"", tbuf);
        return -1;
    }
    word(bf, sbuf);
    int severity = -1;
    for (int i = 0; i < 3; i++)
        if (strcasecmp(sbuf, severity_words[i]) == 0)
            severity = i;
    if (severity < 0) {
        syslog(LOG_ERR, "error: unrecognized severity type in bootfile: \"%s\"", sbuf);
        return -1;
    }
    check_names_severity[transport] = severity;
    syslog(LOG_NOTICE, "check-names %s %s", transport_words[transport], severity_words[severity]);
    return 0;
}

int d_forwarders(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    fwdinfo** tail = &fwdtab;
    // Starts at the end of the existing list, so several forwarders lines add up and the servers
    // keep the order in which they were written.
    while (*tail)
        tail = &(*tail)->next;
    while (word(bf, buf)) {
        uint32_t addr = 0;
        if (!ipv4_from_text(buf, &addr)) {
            syslog(LOG_NOTICE, "'%s' (ignored, NOT dotted quad)", buf);
            continue;
        }
        // Forwarding to one of the server's own addresses would send the query back to itself.
        if (find_interface(addr) != nullptr) {
            syslog(LOG_NOTICE, "Forwarder '%s' ignored, my address", buf);
            continue;
        }
        auto* fp = static_cast<fwdinfo*>(std::calloc(1, sizeof(fwdinfo)));
        if (fp == nullptr)
            panic("malloc(fwdinfo)");
        fp->fwdaddr.sin_family = AF_INET;
        // ns_port is stored without conversion, so it has to be in network byte order already.
        fp->fwdaddr.sin_port = ns_port;
        fp->fwdaddr.sin_addr.s_addr = addr;
        *tail = fp;
        tail = &fp->next;
    }
    // Counts the whole list, not just this line, and shares 60 among the forwarders: 3 give 20, 7
    // give 8. More than 60 would give 0, which is raised to 1.
    int n = 0;
    for (fwdinfo* f = fwdtab; f; f = f->next)
        n++;
    if (n > 0) {
        forward_only_retry = 60 / n;
        if (forward_only_retry < 1)
            forward_only_retry = 1;
    }
    return 0;
}

int d_slave(boot_file&, const char*)
{
    forward_only++;
    return 0;
}

int d_include(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    if (!word(bf, buf)) {
        syslog(LOG_NOTICE, "%s: line %d: missing %s\n", bf.path, load_lineno, "include file");
        return 0;
    }
    // The result is passed on, so a fatal error inside an included file also ends the file that
    // includes it. A missing include file gives 0 and reading goes on.
    return read_boot_file(buf, 1);
}

// ---- zone directives --------------------------------------------------------------------

int class_of_directive(const char* w)
{
    // Takes the class from the part after the slash: "primary/chaos" gives C_CHAOS and "primary/3"
    // gives 3. A number is cut to 16 bits, the width of a DNS class. No slash, or a name that is
    // not known, means C_IN.
    const char* slash = std::strchr(w, '/');
    if (slash == nullptr)
        return C_IN;
    const char* c = slash + 1;
    if (std::isdigit(static_cast<unsigned char>(*c)))
        return int(std::strtol(c, nullptr, 10) & 0xFFFF);
    if (strcasecmp(c, "in") == 0)
        return C_IN;
    if (strcasecmp(c, "chaos") == 0)
        return C_CHAOS;
    if (strcasecmp(c, "hs") == 0)
        return C_HS;
    return C_IN;
}

// Tells whether the data in memory still stands for the file: same name, same modification time as
// recorded in z_ftime. A zone with ZONE_INCLUDE set never passes, and neither does one whose file
// cannot be examined, so both are loaded again.
bool up_to_date(const zoneinfo* zp, const char* file)
{
    time_t mtime = 0;
    return zp->z_source && std::strcmp(zp->z_source, file) == 0 && !(zp->z_flags & ZONE_INCLUDE) &&
           file_mtime(file, &mtime) == 0 && mtime == zp->z_ftime;
}

void primary_line(int zi, const char* file)
{
    zoneinfo* zp = &zones[zi];
    if (up_to_date(zp, file)) {
        ddt_printf(1, "zone is up to date\n");
        return;
    }
    // A zone with a source may have records from an earlier load. They are taken out before the
    // new load, or records deleted from the file would live on; a zone declared for the first time
    // has none and skips this.
    if (zp->z_source) {
        std::free(zp->z_source);
        zp->z_source = nullptr;
        clean_zone_data(main_table, zi, 1);
    }
    zp->z_source = savestr(file);
    // The zone stops being authoritative before the load and becomes so again only if db_load
    // succeeds, so a file with errors leaves ZONE_AUTH clear.
    zp->z_flags &= uint16_t(~ZONE_AUTH);
    maint_purge_zone(zp->z_origin, main_table, zp->z_class);
    if (db_load(zp->z_source, zp->z_origin, zp, nullptr) == 0)
        zp->z_flags |= ZONE_AUTH;
    // With z_refresh at 0, zone_directive sets no refresh time, and with z_time at 0 its final
    // comparison raises need_maint.
    zp->z_refresh = 0;
    zp->z_time = 0;
}

void cache_line(boot_file& bf, const char* file)
{
    char extra[BOOT_WORD_MAX];
    if (word(bf, extra))
        syslog(LOG_NOTICE, "%s: line %d: cache refresh ignored\n", bf.path, load_lineno);
    // Slot 0 is reserved for the root hints. They live in hint_table, apart from main_table where
    // the other zones are loaded, so they are also cleaned from there.
    zoneinfo* zp = &zones[0];
    if (up_to_date(zp, file)) {
        ddt_printf(1, "cache is up to date\n");
        return;
    }
    if (zp->z_source) {
        std::free(zp->z_source);
        zp->z_source = nullptr;
        clean_zone_data(hint_table, 0, 1);
    }
    zp->z_source = savestr(file);
    db_load(zp->z_source, zp->z_origin ? zp->z_origin : "", zp, nullptr);
}

void secondary_line(boot_file& bf, int zi, const char* first)
{
    char buf[BOOT_WORD_MAX];
    std::snprintf(buf, sizeof buf, "%s", first);
    bool have_word = true;
    zoneinfo* zp = &zones[zi];
    uint32_t addr = 0;
    while (have_word && ipv4_from_text(buf, &addr)) {
        // The count stops at ZONE_MAX_MASTERS - 1, so this index stays inside the array. Further
        // addresses overwrite the last slot, which the count does not cover.
        zp->z_addr[zp->z_addrcnt] = addr;
        if (zp->z_addrcnt < ZONE_MAX_MASTERS - 1)
            zp->z_addrcnt++;
        else
            ddt_printf(1, "zone \"%s\": only %d masters used\n", zp->z_origin,
                       ZONE_MAX_MASTERS - 1);
        have_word = word(bf, buf) != 0;
    }
    char newsrc[PATH_TEXT_MAX + BOOT_WORD_MAX];
    if (!have_word) {
        // Without a backup file on the line a name is made up from the process number and a
        // running counter, so it differs from the one made for the same zone on an earlier read.
        std::snprintf(newsrc, sizeof newsrc, "%sNsTmp%ld.%d", path_tmpdir, long(getpid()), tmpnum++);
        zp->z_flags |= ZONE_TMP_FILE;
    } else {
        std::snprintf(newsrc, sizeof newsrc, "%s", buf);
        zp->z_flags &= uint16_t(~ZONE_TMP_FILE);
    }
    if (zp->z_source) {
        time_t mtime = 0;
        // The loaded data is kept when the backup name is unchanged and the file still has the
        // recorded time. Otherwise the serial goes back to 0, so the zone no longer counts as
        // holding a copy; do_reload tests the serial in that sense.
        if (std::strcmp(newsrc, zp->z_source) != 0 || file_mtime(zp->z_source, &mtime) != 0 ||
            mtime != zp->z_ftime) {
            ddt_printf(1, "backup file changed or missing\n");
            std::free(zp->z_source);
            zp->z_source = nullptr;
            zp->z_serial = 0;
            if (zp->z_flags & ZONE_AUTH) {
                zp->z_flags &= uint16_t(~ZONE_AUTH);
                // The zone's own records go first, then do_reload loads the enclosing zone again,
                // so that its data can answer for these names until this zone is loaded.
                clean_zone_data(main_table, zi, 1);
                do_reload(zp->z_origin, zp->z_type, zp->z_class);
                zp = &zones[zi];
            }
        }
    }
    if (zp->z_source == nullptr)
        zp->z_source = savestr(newsrc);
    // A zone without valid data tries its backup file. One that kept its data is made due at once
    // on a reload, unless a serial query or a transfer is already under way for it.
    if (!(zp->z_flags & ZONE_AUTH)) {
        zone_load_backup(zi);
    } else if (reloading && !(zp->z_flags & (ZONE_QSERIAL | ZONE_XFER_RUNNING))) {
        zp->z_time = now_secs();
        need_maint = true;
    }
}

// Common part of the zone directives: finds or creates the table slot, lets the type's own
// function handle the sources, then marks the slot as declared. Its errors are logged and return
// 0, so one bad zone line does not stop the rest. Such a return comes before ZONE_FOUND is set;
// after a reload, ns_init_boot removes a zone that no other line declares.
int zone_directive(boot_file& bf, const char* w, int type)
{
    int cls = class_of_directive(w);
    if (type == Z_CACHE && cls != C_IN) {
        syslog(LOG_NOTICE, "cache directive with non-IN class is not supported (yet)");
        return 0;
    }
    char origin[BOOT_WORD_MAX];
    if (!getword(origin, sizeof origin, bf.fp, 1)) {
        syslog(LOG_NOTICE, "%s: line %d: missing origin\n", bf.path, load_lineno);
        return 0;
    }
    size_t len = std::strlen(origin);
    // The length test keeps the root "." from being reported. The loop below then turns
    // "example.com." into "example.com" and "." into the empty string, the form in which origins
    // are stored and compared.
    if (len > 1 && origin[len - 1] == '.')
        syslog(LOG_NOTICE, "%s: line %d: zone \"%s\" has trailing dot\n", bf.path, load_lineno,
               origin);
    while (len > 0 && origin[len - 1] == '.')
        origin[--len] = '\0';
    char first[BOOT_WORD_MAX];
    if (!word(bf, first)) {
        syslog(LOG_NOTICE, "%s: line %d: missing %s\n", bf.path, load_lineno,
               (type == Z_SECONDARY || type == Z_STUB) ? "host address" : "source file");
        return 0;
    }
    int zi;
    // Type and class are part of the key, so the same origin can have separate slots as, say, a
    // primary and a stub zone.
    zoneinfo* found = zone_find(origin, type, cls);
    if (found) {
        zi = int(found - zones);
    } else if (type == Z_CACHE) {
        zi = 0;
    } else {
        zi = zone_new_slot();
        if (zi < 0) {
            syslog(LOG_NOTICE, "no memory for more zones");
            return 0;
        }
        zones[zi].z_origin = savestr(origin);
        zones[zi].z_type = uint8_t(type);
        zones[zi].z_class = cls;
    }
    // The masters are listed afresh on each line; without this, a reload would append them to the
    // old ones.
    zones[zi].z_addrcnt = 0;
    switch (type) {
    case Z_PRIMARY:
        primary_line(zi, first);
        break;
    case Z_CACHE:
        cache_line(bf, first);
        break;
    default:
        secondary_line(bf, zi, first);
        break;
    }
    zoneinfo* zp = &zones[zi];
    // Slot 0 is left out because ns_init_boot does not clear its ZONE_FOUND before a reload, so
    // the flag says nothing about a second line there.
    if ((zp->z_flags & ZONE_FOUND) && zi != 0)
        syslog(LOG_NOTICE, "Zone \"%s\" declared more than once", zp->z_origin);
    zp->z_flags |= ZONE_FOUND;
    time_t now = now_secs();
    // A zone with a refresh interval but no due time gets one now, before the comparison below,
    // which would take a z_time of 0 as overdue.
    if (zp->z_refresh != 0 && zp->z_time == 0)
        zone_set_refresh_time(zp, now);
    if (now >= zp->z_time)
        need_maint = true;
    return 0;
}

int d_cache(boot_file& bf, const char* w)
{
    return zone_directive(bf, w, Z_CACHE);
}
int d_primary(boot_file& bf, const char* w)
{
    return zone_directive(bf, w, Z_PRIMARY);
}
int d_secondary(boot_file& bf, const char* w)
{
    return zone_directive(bf, w, Z_SECONDARY);
}
int d_stub(boot_file& bf, const char* w)
{
    return zone_directive(bf, w, Z_STUB);
}

// The directives, in the order they are tried.  prefix 0: the whole word
// must match (ignoring case); otherwise its first prefix characters, so
// that a zone directive can carry "/CLASS".
struct boot_directive {
    const char* name;
    int prefix;
    directive_handler handler;
    const char* help;
};

// The first match wins. An entry with a prefix accepts any word that begins with it, so a new
// directive whose name starts with "cache", "primary", "secondary" or "stub" must stand before
// that entry.
const boot_directive directives[] = {
    {"directory", 0, d_directory, "directory PATH - current directory for relative file names"},
    {"sortlist", 0, d_sortlist, "sortlist ADDR[&MASK]... - networks preferred in answers"},
    {"max-fetch", 0, d_max_fetch, "max-fetch N - transfers running at once"},
    {"limit", 0, d_limit, "limit transfers-in|transfers-per-ns|datasize|files N[k|m|g]"},
    {"options", 0, d_options,
     "options no-recursion|no-fetch-glue|query-log|forward-only|fake-iquery..."},
    {"check-names", 0, d_check_names,
     "check-names primary|secondary|response ignore|warn|fail"},
    {"forwarders", 0, d_forwarders, "forwarders ADDR... - servers to forward queries to"},
    {"slave", 0, d_slave, "slave - forward only"},
    {"bogusns", 0, d_bogusns, "bogusns ADDR[&MASK]... - servers never asked"},
    {"tcplist", 0, d_xfrnets, "tcplist ADDR[&MASK]... - same as xfrnets"},
    {"xfrnets", 0, d_xfrnets, "xfrnets ADDR[&MASK]... - networks allowed to transfer zones"},
    {"include", 0, d_include, "include FILE - read FILE as part of the boot file"},
    {"cache", 5, d_cache, "cache . FILE - root hints"},
    {"primary", 7, d_primary, "primary[/CLASS] ORIGIN FILE - a zone loaded from FILE"},
    {"secondary", 9, d_secondary,
     "secondary[/CLASS] ORIGIN ADDR... [BACKUPFILE] - a zone transferred from ADDR"},
    {"stub", 4, d_stub, "stub[/CLASS] ORIGIN ADDR... [BACKUPFILE] - delegation data of a zone"},
};

const boot_directive* find_directive(const char* w)
{
    for (const auto& d : directives) {
        if (d.prefix == 0 ? strcasecmp(w, d.name) == 0 : strncasecmp(w, d.name, size_t(d.prefix)) == 0)
            return &d;
    }
    return nullptr;
}

} // namespace

// ---- reading ---------------------------------------------------------------------------

int read_boot_file(const char* path, int included)
{
    // A main boot file that cannot be opened is fatal, while an include that cannot be opened is
    // logged and passed over.
    file_ptr fp(std::fopen(path, "r"));
    if (!fp) {
        syslog(LOG_ERR, "%s: %m", path);
        return included ? 0 : -1;
    }
    struct stat st {};
    if (fstat(fileno(fp.get()), &st) == 0) {
        for (int i = 0; i < open_depth; i++) {
            // Files are compared by device and inode, so a cycle is found even when it goes
            // through another path or a link. Only files still open are compared; including one
            // file twice in succession is allowed.
            if (open_files[i].dev == st.st_dev && open_files[i].ino == st.st_ino) {
                syslog(LOG_ERR, "%s: included from itself, skipped", path);
                return 0;
            }
        }
    }
    // If fstat failed, st is still all zero, and the file is refused here as well.
    if (!S_ISREG(st.st_mode)) {
        syslog(LOG_ERR, "%s: not a regular file, skipped", path);
        return included ? 0 : -1;
    }
    // open_depth may equal BOOT_INCLUDE_DEPTH, the last index of open_files; one more would write
    // past its end.
    if (open_depth > BOOT_INCLUDE_DEPTH) {
        syslog(LOG_ERR, "%s: include nested more than %d deep, skipped", path, BOOT_INCLUDE_DEPTH);
        return 0;
    }
    open_files[open_depth].dev = st.st_dev;
    open_files[open_depth].ino = st.st_ino;
    open_depth++;

    boot_file bf{fp.get(), path, included};
    // The line counter is global and used in the handlers' messages, so an include starts its own
    // count and the including file's number is put back afterwards.
    int saved_lineno = load_lineno;
    load_lineno = 1;
    int result = 0;
    char buf[BOOT_WORD_MAX];
    for (;;) {
        // No word means an empty line or the end of the file; the stream state tells them apart.
        // An empty line must still be finished with endline, or the loop would not move on.
        if (!word(bf, buf)) {
            if (std::feof(bf.fp) || std::ferror(bf.fp))
                break;
            endline(bf.fp);
            continue;
        }
        const boot_directive* d = find_directive(buf);
        if (d == nullptr) {
            syslog(LOG_NOTICE, "%s: line %d: unknown directive '%s'\n", path, load_lineno, buf);
        } else if (d->handler(bf, buf) < 0) {
            // Leaves by break, not by return, so that load_lineno and open_depth are restored on
            // errors too.
            result = -1;
            break;
        }
        endline(bf.fp);
    }
    load_lineno = saved_lineno;
    open_depth--;
    return result;
}

void ns_init_free_lists()
{
    free_forwarders();
    free_sortlist();
    free_netlist(&xfrnets);
    free_netlist(&boglist);
}

// Reads the boot file for the first time or again. What it declares is marked ZONE_FOUND during
// the read; the zones left unmarked are then removed. Returns the number of completed reads, 1 or
// more, or -1 when the boot file had a fatal error, in which case no zone is removed.
int ns_init_boot(const char* bootfile)
{
    ddt_printf(1, "\nns_init(%s)\n", bootfile);
    gettimeofday(&tt, nullptr);
    check_names_severity[primary_trans] = severity_fail;
    check_names_severity[secondary_trans] = severity_warn;
    check_names_severity[response_trans] = severity_ignore;
    if (zones == nullptr) {
        if (zone_table_init() != 0) {
            syslog(LOG_ERR, "Not enough memory to allocate initial zones array");
            return -1;
        }
    } else {
        // A reload: marks are cleared and the lists emptied, because the handlers append to what
        // is there. Zones and their data stay, so that unchanged files need not be loaded again.
        for (int i = 1; i < zone_count; i++)
            zones[i].z_flags &= uint16_t(~ZONE_FOUND);
        ns_init_free_lists();
        forward_only = 0;
    }
    if (main_table == nullptr)
        main_table = savehash(nullptr);
    if (hint_table == nullptr)
        hint_table = savehash(nullptr);
    maint_print_zones(3, "\n content of zones before loading \n");

    if (read_boot_file(bootfile, 0) < 0)
        return -1;

    for (int i = 1; i < zone_count; i++) {
        zoneinfo* zp = &zones[i];
        if (zp->z_type == Z_NIL || (zp->z_flags & ZONE_FOUND))
            continue;
        // The order matters: the zone's records go first, then the enclosing zone is loaded into
        // the gap, and the slot is released last because its type and class are still read for
        // do_reload.
        clean_zone_data(main_table, i, 1);
        free_netlist(&zp->z_secure_list);
        // A copy, so that the name does not depend on the table slot while do_reload works and the
        // message is written.
        char* origin = savestr(zp->z_origin ? zp->z_origin : "");
        do_reload(origin, zones[i].z_type, zones[i].z_class);
        syslog(LOG_NOTICE, "Zone \"%s\" was removed", origin);
        std::free(origin);
        zone_free_slot(i);
    }
    maint_print_zones(2, "\n content of zones after loading\n");
    if (!need_maint)
        maint_schedule();
    ddt_printf(1, "exit ns_init()%s\n", need_maint ? ", need maintenance immediately" : "");
    return ++ns_init_loads;
}

int ns_init(const char* bootfile)
{
    int n = ns_init_boot(bootfile);
    // A fatal boot file error ends the process here; callers that want to handle it use
    // ns_init_boot.
    if (n < 0)
        std::exit(1);
    return n;
}

// ---- reload of the enclosing zone ----------------------------------------------------

void do_reload(const char* origin, int type, int cls)
{
    // Called when the zone at origin has lost its data. If another zone of the same origin and
    // class can still serve the name, nothing is done; secondary and stub zones count only with a
    // nonzero serial. Otherwise the nearest enclosing zone is cleaned and loaded again.
    ddt_printf(1, "do_reload: %s %d %d\n", *origin ? origin : ".", type, cls);
    zoneinfo* zp;
    if (type != Z_STUB && (zp = zone_find(origin, Z_STUB, cls)) && zp->z_serial)
        return;
    if (type != Z_CACHE && zone_find(origin, Z_CACHE, cls))
        return;
    if (type != Z_PRIMARY && zone_find(origin, Z_PRIMARY, cls))
        return;
    if (type != Z_SECONDARY && (zp = zone_find(origin, Z_SECONDARY, cls)) && zp->z_serial)
        return;

    // When several zones share the enclosing origin, the first type in this order is taken.
    static const int order[] = {Z_STUB, Z_CACHE, Z_PRIMARY, Z_SECONDARY};
    const char* name = origin;
    zp = nullptr;
    // Goes up one label at a time: "a.b.example" tries "b.example", "example", then the empty root
    // name. If the root has no zone either, the next turn sees the empty name and returns.
    while (zp == nullptr) {
        if (*name == '\0')
            return;
        // Drop the first label (its dot may not be escaped).
        const char* p = name;
        while (*p && *p != '.') {
            // A backslash takes the next character with it, so the first label of "a\.b.example"
            // is "a\.b" and the search goes on with "example".
            if (*p == '\\' && p[1])
                p++;
            p++;
        }
        name = *p ? p + 1 : p;
        for (int t : order) {
            if ((zp = zone_find(name, t, cls)) != nullptr)
                break;
        }
    }
    ddt_printf(1, "do_reload: matched %s\n", *zp->z_origin ? zp->z_origin : ".");
    int zi = int(zp - zones);
    // Cleaned before loading, so that records are not entered twice; ZONE_AUTH returns only with a
    // successful load.
    clean_zone_data(main_table, zi, 1);
    zp->z_flags &= uint16_t(~ZONE_AUTH);
    if (zp->z_type == Z_SECONDARY || zp->z_type == Z_STUB) {
        zone_load_backup(zi);
    } else if (zp->z_type == Z_PRIMARY && zp->z_source) {
        if (db_load(zp->z_source, zp->z_origin, zp, nullptr) == 0)
            zp->z_flags |= ZONE_AUTH;
        zp->z_refresh = 0;
    }
}

// Fills a secondary or stub zone from its backup file. On success it becomes authoritative and its
// timers are left alone. If the file is missing or does not load, the zone is made due now, with
// 600 seconds for refresh and retry, so that maintenance can fetch it from a master. A zone
// without a source is left untouched.
void zone_load_backup(int zi)
{
    zoneinfo* zp = &zones[zi];
    if (zp->z_source == nullptr)
        return;
    time_t mtime = 0;
    if (file_mtime(zp->z_source, &mtime) == 0) {
        maint_purge_zone(zp->z_origin, main_table, zp->z_class);
        if (db_load(zp->z_source, zp->z_origin, zp, nullptr) == 0) {
            zp->z_flags |= ZONE_AUTH;
            return;
        }
    }
    zp->z_refresh = 600;
    zp->z_retry = 600;
    // While a serial query or transfer is running the due time is left as it is, so that no second
    // one is asked for.
    if (!(zp->z_flags & (ZONE_QSERIAL | ZONE_XFER_RUNNING))) {
        zp->z_time = now_secs();
        need_maint = true;
    }
}

// ---- name checks ------------------------------------------------------------------------

int ns_nameok(const char* name, int cls, int transport, int context, const char* owner,
              uint32_t source)
{
    // Returns 1 when the name may be used and 0 when it must be rejected. A bad name is logged in
    // either case, but only severity_fail rejects it. A transport out of range, or one set to
    // ignore, passes without the name being looked at.
    if (transport < 0 || transport >= num_trans)
        return 1;
    int severity = check_names_severity[transport];
    if (severity == severity_ignore)
        return 1;
    bool ok;
    switch (context) {
    case domain_ctx:
        // Domain and owner names are restricted in class IN only; the mailbox and host name tests
        // below apply to any class.
        ok = cls != C_IN || name_domain_ok(name);
        break;
    case owner_ctx:
        ok = cls != C_IN || name_owner_ok(name);
        break;
    case mailname_ctx:
        ok = name_mailbox_ok(name) != 0;
        break;
    case hostname_ctx:
        ok = name_hostname_ok(name) != 0;
        break;
    default:
        syslog(LOG_ERR, "impossible condition in ns_nameok()");
        ok = false;
        // Makes the message print "?" instead of indexing context_words with a value outside it.
        context = -1;
        break;
    }
    if (ok)
        return 1;
    char srctext[64];
    if (source != 0) {
        char a[INET_ADDRSTRLEN];
        std::snprintf(srctext, sizeof srctext, "%s from [%s]", transport_words[transport],
                      ipv4_text(source, a, sizeof a));
    } else {
        std::snprintf(srctext, sizeof srctext, "%s", transport_words[transport]);
    }
    char ownertext[DNS_NAME_TEXT_MAX + 16] = "";
    // The owner is added only when it differs from the name being checked, since it would
    // otherwise print the same name twice.
    if (owner && db_strcasecmp(owner, name) != 0)
        std::snprintf(ownertext, sizeof ownertext, " (owner \"%s\")", *owner ? owner : ".");
    syslog(LOG_WARNING, "%s name \"%s\"%s %s (%s) is invalid - %s",
           context >= 0 ? context_words[context] : "?", name, ownertext, class_name(cls), srctext,
           severity == severity_fail ? "rejecting" : "proceeding anyway");
    return severity == severity_fail ? 0 : 1;
}

int ns_ownercontext(int type, int transport)
{
    // Chooses the context in which ns_nameok should check an owner name. Owners of A, WKS and MX
    // records are checked as owner_ctx when they come from zone data and as hostname_ctx in a
    // response; owners of other types just as domain names.
    switch (type) {
    case T_A:
    case T_WKS:
    case T_MX:
        switch (transport) {
        case primary_trans:
        case secondary_trans:
            return owner_ctx;
        case response_trans:
            return hostname_ctx;
        default:
            panic("impossible condition in ns_ownercontext()");
        }
    default:
        return domain_ctx;
    }
}

int ptr_context(const char* owner)
{
    // Under the reverse-mapping trees a PTR record points to a host, so its target is checked as a
    // host name; elsewhere a PTR may point to any domain name.
    if (name_in_domain(owner, "in-addr.arpa") || name_in_domain(owner, "ip6.int"))
        return hostname_ctx;
    return domain_ctx;
}

// ---- access lists ------------------------------------------------------------------------

int build_secure_netlist(zoneinfo* zp)
{
    // Rebuilds the zone's access list from the TXT records at secure_zone.ORIGIN, each holding
    // ADDR, ADDR:MASK or ADDR:h. Returns the number of problems logged. The old list is freed
    // first, so a zone without such records ends with an empty list and 0.
    free_netlist(&zp->z_secure_list);
    if (main_table == nullptr)
        return 0;
    char name[DNS_NAME_TEXT_MAX + 16];
    const char* origin = zp->z_origin ? zp->z_origin : "";
    std::snprintf(name, sizeof name, *origin ? "secure_zone.%s" : "secure_zone", origin);
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(name, &htp, &fname, 0);
    // fname is compared as a pointer: it must point at the start of name, meaning the full name
    // was matched and not just an enclosing domain. The label is checked as well.
    if (np == nullptr || fname != name || strcasecmp(np->label, "secure_zone") != 0) {
        ddt_printf(1, "build_secure_netlist(%s): FAIL on nlookup %s\n", origin, name);
        return 0;
    }
    int errs = 0;
    netinfo** tail = &zp->z_secure_list;
    for (datum* dp = np->data; dp; dp = dp->d_next) {
        if (!match(dp, zp->z_class, T_TXT) || dp->d_size < 1 || dp->d_rcode != 0)
            continue;
        char text[1025];
        // TXT data begins with a length byte, and just this first string is read. The length is
        // limited to the bytes really there: with d_size 5 and a length byte of 9, 4 bytes are
        // copied.
        int len = dp->d_data[0];
        if (len > dp->d_size - 1)
            len = dp->d_size - 1;
        if (len > 1024)
            len = 1024;
        std::memcpy(text, dp->d_data + 1, size_t(len));
        text[len] = '\0';
        ddt_printf(3, "build_secure_netlist(%s): Found secure zone %s\n", origin, text);
        char* colon = std::strchr(text, ':');
        const char* masktext = nullptr;
        if (colon) {
            *colon = '\0';
            masktext = colon + 1;
        }
        uint32_t addr = 0, mask = 0;
        if (!ipv4_from_text(text, &addr)) {
            syslog(LOG_INFO, "build_secure_netlist (%s): Bad address: %s", origin, text);
            errs++;
            continue;
        }
        if (masktext == nullptr || *masktext == '\0') {
            mask = classful_mask(addr);
        } else if (*masktext == 'h' || *masktext == 'H') {
            mask = 0xFFFFFFFFu;
        } else if (!ipv4_from_text(masktext, &mask)) {
            syslog(LOG_INFO, "build_secure_netlist (%s): Bad mask: %s", origin, masktext);
            errs++;
            continue;
        }
        // Counted as a problem, but without a continue: the entry still goes on the list as
        // written, unlike a bad address, a bad mask or a duplicate.
        if ((addr & mask) != addr) {
            syslog(LOG_INFO, "build_secure_netlist (%s): addr (%s) is not in mask (%#lx)", origin,
                   text, (unsigned long)ntohl(mask));
            errs++;
        }
        if (netlist_match(addr, zp->z_secure_list) != nullptr) {
            syslog(LOG_INFO, "build_secure_netlist (%s): duplicate address %s\n", origin, text);
            errs++;
            continue;
        }
        netinfo* ni = netinfo_new(addr, mask);
        if (ni == nullptr)
            panic("malloc(netinfo)");
        *tail = ni;
        tail = &ni->next;
    }
    return errs;
}
