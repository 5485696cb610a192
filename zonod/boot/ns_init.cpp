// The boot file reader: fills the zone table and the settings, loads the
// zones, removes the zones whose lines are gone and puts the enclosing
// zone's data back.
#include "ns_init.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot_handoff.h"
#include "check_names.h"
#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/syslog.h"
#include "db.h"
#include "file_ptr.h"
#include "flags.h"
#include "iflist.h"
#include "master_file.h"
#include "netinfo.h"
#include "nettab.h"
#include "report.h"
#include "resolver/edns.h"
#include "resolver/res.h"
#include "resolver/wire.h"
#include "settings.h"
#include "words.h"
#include "zone.h"

// Counts the reads that ran to their end: init_boot raises it in its last step and returns the new
// value, so the first good read gives 1. A read that fails returns earlier and leaves it alone.
int ns_init_loads = 0;

namespace {

char boot_path[PATH_TEXT_MAX];  // see ns_boot_path

// The path is stored with the working directory in front because a "directory" line may move that
// directory later, and a relative name would then lead elsewhere at the next read. Started in
// /etc/zone, "boot" is kept as "/etc/zone/boot". This has to run before the lines are read.
void remember_boot_path(const char* bootfile)
{
    // A caller may hand back the pointer it got from ns_boot_path. The test is on the pointer, not
    // the text, since snprintf must not read from the buffer it writes.
    if (bootfile == boot_path)
        return;
    char cwd[PATH_TEXT_MAX];
    int n;
    if (bootfile[0] == '/' || getcwd(cwd, sizeof cwd) == nullptr)
        n = std::snprintf(boot_path, sizeof boot_path, "%s", bootfile);
    else
        n = std::snprintf(boot_path, sizeof boot_path, "%s/%s", cwd, bootfile);
    // snprintf returns the length the full text needs, so a result of the buffer size or more
    // means the path was cut short.
    if (n < 0 || size_t(n) >= sizeof boot_path)
        std::snprintf(boot_path, sizeof boot_path, "%s", bootfile);  // as given, when too long
}

int tmpnum = 0;  // counter of made-up backup file names

// Prints every zone to the debug file.
void print_zones(int level, const char* title)
{
    if (!ddt_on(level))
        return;
    ddt_printf(level, "%s", title);
    for (int i = 0; i < zone_count; i++) {
        const zoneinfo* zp = &zones[i];
        if (zp->z_type == Z_NIL)
            continue;
        ddt_printf(level, "zone %d: \"%s\" %s class %d source %s flags %#x\n", i,
                   zp->z_origin && *zp->z_origin ? zp->z_origin : ".", zone_type_text(zp->z_type),
                   zp->z_class, zp->z_source ? zp->z_source : "(none)", zp->z_flags);
    }
}

// ---- one boot file ------------------------------------------------------------------
// One read of the boot file (ns_init): the files being read, the main boot
// file and its open includes, to refuse an include cycle.
struct boot_read {
    // Device and inode identify a file, so an include cycle is noticed even when it goes through a
    // link or another spelling of the path. Only the entries below depth are live; the extra place
    // is for the main boot file.
    struct {
        dev_t dev;
        ino_t ino;
    } open_files[BOOT_INCLUDE_DEPTH + 1] = {};
    // Both the number of files open now and the index of the next free entry. read_boot_file
    // raises it once a file has passed its checks and lowers it when that file is done.
    int depth = 0;
    // The read before the sockets are bound (boot_listen_prescan): only the
    // lines that say where to listen, and where to find them, are read, and
    // quietly: the full read that follows reports what is wrong.
    bool listen_only = false;
    // A handler marked can_be_fatal runs in a dry run too, so it must test this before it stores a
    // setting. d_directory still moves the working directory, which ns_boot_check puts back
    // afterwards.
    bool dry = false;  // a check before a reload: read and judge, change nothing, log nothing
};

// One boot file being read.
struct boot_file {
    text_file tf;  // the stream and its line counter
    const char* path;
    int included;
    boot_read* run;
};

// The log of one read: nothing during a dry run (the real read that
// follows logs the same lines; a fatal error is reported by the caller).
bool quiet_read = false;

// The attribute makes the compiler check the arguments against the format as it does for printf; 2
// and 3 are the positions of the format and of its first argument.
void boot_syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void boot_syslog(int priority, const char* format, ...)
{
    if (quiet_read)
        return;
    va_list ap;
    va_start(ap, format);
    // Formats passed here may contain %m, which is expanded from errno, so nothing between the
    // failed call and this line may change errno.
    vsyslog(priority, format, ap);
    va_end(ap);
}

// Gives 0 when the line has no further word, which is what ends the word loops of the handlers.
// buf must have room for BOOT_WORD_MAX bytes.
int word(boot_file& bf, char* buf)
{
    return getword(buf, BOOT_WORD_MAX, bf.tf, 0);
}

// A name as the tables keep it: without trailing dots.
void drop_trailing_dots(char* name)
{
    // "example.com.." becomes "example.com", and "." becomes the empty string, the form in which
    // the zone table keeps the root.
    size_t len = std::strlen(name);
    while (len > 0 && name[len - 1] == '.')
        name[--len] = '\0';
}

// Declared ahead of its body because the two call each other: it runs the handlers, and d_include
// is a handler that reads another file through it.
int read_boot_file(const char* path, int included, boot_read& run, FILE* given = nullptr);

time_t now_secs()
{
    return std::time(nullptr);
}

// On -1 the caller's *mtime is left untouched, so the result has to be tested before the time is
// used.
int file_mtime(const char* path, time_t* mtime)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return -1;
    *mtime = st.st_mtime;
    return 0;
}

// ---- address lists --------------------------------------------------------------------
enum list_kind {
    LIST_SORT,
    LIST_XFRNETS,
    LIST_BOGUS,
    LIST_NOEDNS,
    LIST_NOTIFY,
    LIST_ONE_ANSWER
};

// An IPv6 element of a transfer-network, bogus-server or sort list: a prefix
// ("2001:db8::/32") or an address (that host alone).  True when w was IPv6
// text (taken, or logged as bad).
bool add_list_element6(const char* directive, const char* w, list_kind kind)
{
    net_prefix p;
    // Zero means the word is not IPv6 text and the caller goes on to try IPv4. A negative result
    // is IPv6 text with a bad prefix length: it is reported here and counts as handled, so that
    // the IPv4 code does not complain about it again.
    const int rc = util_prefix6_from_text(w, &p);
    if (rc == 0)
        return false;
    if (rc < 0) {
        syslog(LOG_WARNING, "%s element %s has bad prefix length", directive, w);
        report_config_error(false, nullptr, 0, "%s element %s has bad prefix length", directive, w);
        return true;
    }
    if (kind == LIST_SORT) {
        if (sortlist_count >= SORTLIST_MAX) {
            syslog(LOG_WARNING, "%s: more than %d elements, %s ignored", directive, SORTLIST_MAX, w);
            report_config_error(false, nullptr, 0, "%s: more than %d elements, %s ignored", directive,
                                SORTLIST_MAX, w);
            return true;
        }
        if (netlist_match(p.addr, nettab) != nullptr)
            return true;
        netinfo* ni = netinfo_new6(p);
        if (ni == nullptr)
            panic("malloc(netinfo)");
        // A sort element is entered twice: in nettab, which is searched for matches, and in
        // sortlist_elems, which records the elements that came from sortlist lines. The limit is
        // tested before either is touched, so the count cannot pass SORTLIST_MAX.
        nettab_append(ni);
        sortlist_elems[sortlist_count++] = ni;
        return true;
    }
    (void)netlist_append6(kind == LIST_XFRNETS ? &xfrnets : &boglist, p);
    return true;
}

// Tries the word as IPv6, then as IPv4 with an optional "&MASK". An element that cannot be used is
// reported and dropped, and the caller goes on with the next word of the line.
void add_list_element(const char* directive, const char* w, list_kind kind)
{
    if (add_list_element6(directive, w, kind))
        return;
    char addrtext[BOOT_WORD_MAX];
    std::snprintf(addrtext, sizeof addrtext, "%s", w);
    char* amp = std::strchr(addrtext, '&');
    const char* masktext = nullptr;
    if (amp) {
        *amp = '\0';
        masktext = amp + 1;
    }
    uint32_t addr = 0, mask = 0;
    if (!util_ipv4_from_text(addrtext, &addr)) {
        boot_syslog(LOG_WARNING, "%s contains bogus element (%s)", directive, w);
        report_config_error(false, nullptr, 0, "%s contains bogus element (%s)", directive, w);
        return;
    }
    if (masktext) {
        if (!util_ipv4_from_text(masktext, &mask)) {
            boot_syslog(LOG_WARNING, "%s element %s has bad mask (%s)", directive, addrtext, masktext);
            report_config_error(false, nullptr, 0, "%s element %s has bad mask (%s)", directive,
                                addrtext, masktext);
            return;
        }
    } else {
        // The bogusns and noedns lists name single servers, so a missing mask means all 32 bits.
        // The other lists name networks and take the mask from the class of the address.
        mask = kind == LIST_BOGUS || kind == LIST_NOEDNS ? 0xFFFFFFFFu : classful_mask(addr);
    }
    netinfo** head = kind == LIST_SORT         ? &nettab
                     : kind == LIST_XFRNETS    ? &xfrnets
                     : kind == LIST_NOEDNS     ? &noedns_list
                     : kind == LIST_NOTIFY     ? &notify_nets
                     : kind == LIST_ONE_ANSWER ? &one_answer_nets
                                               : &boglist;
    // An address that the list already matches is dropped without a message, so the order of the
    // elements counts: one that an earlier element covers does not get an entry of its own.
    if (netlist_match(addr, *head) != nullptr)
        return;
    if ((addr & mask) != addr) {
        char buf[INET_ADDRSTRLEN];
        boot_syslog(LOG_WARNING, "%s element (%s) mask problem (%s)", directive, addrtext,
                    util_ipv4_text(addr & mask, buf, sizeof buf));
    }
    // Tested after the match above, so that an address already covered is not reported as one
    // element too many.
    if (kind == LIST_SORT && sortlist_count >= SORTLIST_MAX) {
        boot_syslog(LOG_WARNING, "%s: more than %d elements, %s ignored", directive, SORTLIST_MAX, w);
        report_config_error(false, nullptr, 0, "%s: more than %d elements, %s ignored", directive,
                            SORTLIST_MAX, w);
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
    // Walks to the end so that the elements stay in the order of the boot file.
    netinfo** pp = head;
    while (*pp)
        pp = &(*pp)->next;
    *pp = ni;
}

// The result is 0 whatever the elements were, so a bad address costs only itself and does not end
// the read.
int address_list(boot_file& bf, const char* directive, list_kind kind)
{
    char buf[BOOT_WORD_MAX];
    while (word(bf, buf))
        add_list_element(directive, buf, kind);
    return 0;
}

// ---- directives -----------------------------------------------------------------------
// A handler reads the words of its line (the caller skips what is left) and
// returns 0, or -1 after logging a fatal error of the boot file.
using directive_handler = int (*)(boot_file&, const char* word);

// Moves the working directory of the whole process, so the place of the line matters: relative
// file names after it, includes as well, are taken from the new directory. When the expansion
// gives 0 the text is used as written.
int d_directory(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    if (!word(bf, buf)) {
        boot_syslog(LOG_NOTICE, "%s: line %d: missing %s\n", bf.path, bf.tf.lineno, "directory");
        report_config_error(false, bf.path, bf.tf.lineno, "missing directory");
        return 0;
    }
    // %NAME% is expanded, so that "directory %windir%" names the folder of
    // the boot file wherever the server is started from.
    char expanded[PATH_TEXT_MAX];
    const char* path = expand_env_strings(buf, expanded, sizeof expanded) != 0 ? expanded : buf;
    if (chdir(path) != 0) {
        // Saved at once, because the log call may change errno before strerror needs it.
        int err = errno;
        boot_syslog(LOG_CRIT, "directory %s: %m\n", path);
        report_config_error(true, bf.path, bf.tf.lineno, "directory %s: %s", path, std::strerror(err));
        // Ends the read, since the relative names that follow would otherwise be looked up in the
        // wrong directory.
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

int d_noedns(boot_file& bf, const char*)
{
    return address_list(bf, "noedns", LIST_NOEDNS);
}

// "cookie-secret HEX": the 16-byte secret of the server cookies, in 32 hex
// digits.
int d_cookie_secret(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    word(bf, buf);
    uint8_t secret[COOKIE_SECRET_LEN];
    // The length is settled first, so the loop can take two characters per byte without passing
    // the end of the text, and it stops at the first pair that is not hex.
    bool ok = std::strlen(buf) == size_t(2) * COOKIE_SECRET_LEN;
    for (int i = 0; ok && i < COOKIE_SECRET_LEN; i++) {
        char pair[3] = {buf[ptrdiff_t(2) * i], buf[ptrdiff_t(2) * i + 1], '\0'};
        ok = std::isxdigit(static_cast<unsigned char>(pair[0])) &&
             std::isxdigit(static_cast<unsigned char>(pair[1]));
        // Each pair is one byte, high digit first: "0f" gives 15 and "a0" gives 160.
        secret[i] = uint8_t(std::strtoul(pair, nullptr, 16));
    }
    if (!ok) {
        // The text is a secret: it is not repeated in the log.
        boot_syslog(LOG_NOTICE, "%s: line %d: cookie-secret needs %d hex digits", bf.path, bf.tf.lineno,
                    2 * COOKIE_SECRET_LEN);
        report_config_error(false, bf.path, bf.tf.lineno, "cookie-secret needs %d hex digits",
                            2 * COOKIE_SECRET_LEN);
        return 0;
    }
    // Copied only after all of the digits have proved good. A bad line therefore leaves the
    // earlier secret in force, such as the random one that init_boot makes at the first read.
    std::memcpy(cookie_secret, secret, sizeof secret);
    return 0;
}

int d_xfrnets(boot_file& bf, const char* w)
{
    return address_list(bf, strcasecmp(w, "tcplist") == 0 ? "tcplist" : "xfrnets", LIST_XFRNETS);
}

int d_one_answer(boot_file& bf, const char*)
{
    return address_list(bf, "xfr-one-answer", LIST_ONE_ANSWER);
}

int d_allow_notify(boot_file& bf, const char*)
{
    return address_list(bf, "allow-notify", LIST_NOTIFY);
}

// also-notify ORIGIN ADDRESS[@PORT]...: servers told of the zone's new
// serials besides the hosts of its NS records.
int d_also_notify(boot_file& bf, const char*)
{
    char origin[BOOT_WORD_MAX];
    if (!word(bf, origin)) {
        boot_syslog(LOG_NOTICE, "%s: line %d: missing origin\n", bf.path, bf.tf.lineno);
        report_config_error(false, bf.path, bf.tf.lineno, "missing origin");
        return 0;
    }
    drop_trailing_dots(origin);
    char buf[BOOT_WORD_MAX];
    while (word(bf, buf)) {
        net_endpoint ep;
        int r = na_parse_endpoint(buf, 0, &ep);
        if (r != 0) {
            boot_syslog(LOG_WARNING, "also-notify contains bogus element (%s): %s", buf, na_strerror(r));
            report_config_error(false, nullptr, 0, "also-notify contains bogus element (%s): %s",
                                buf, na_strerror(r));
            continue;
        }
        // The count runs over the targets of all also-notify lines together, not per origin or per
        // line.
        if (also_notify_count >= ALSO_NOTIFY_MAX) {
            boot_syslog(LOG_WARNING, "also-notify: more than %d targets, %s ignored", ALSO_NOTIFY_MAX, buf);
            report_config_error(false, nullptr, 0, "also-notify: more than %d targets, %s ignored",
                                ALSO_NOTIFY_MAX, buf);
            continue;
        }
        // The zeroed memory also gives the new entry a null next pointer, on which the walk to the
        // end of the list depends.
        auto* a = static_cast<also_notify*>(std::calloc(1, sizeof(also_notify)));
        if (a == nullptr)
            panic("malloc(also_notify)");
        a->origin = savestr(origin);
        a->target = ep;
        also_notify** pp = &also_notify_list;
        while (*pp)
            pp = &(*pp)->next;
        *pp = a;
        also_notify_count++;
    }
    return 0;
}

int d_notify(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    if (!word(bf, buf)) {
        // A line without a word is handled as an empty word: it matches none of the three modes,
        // so it is reported below and the mode stays as it was.
        buf[0] = '\0';
    }
    if (strcasecmp(buf, "yes") == 0) {
        notify_mode = NOTIFY_YES;
    } else if (strcasecmp(buf, "explicit") == 0) {
        notify_mode = NOTIFY_EXPLICIT;
    } else if (strcasecmp(buf, "no") == 0) {
        notify_mode = NOTIFY_NO;
    } else {
        boot_syslog(LOG_NOTICE, "%s: line %d: notify wants yes, explicit or no, not '%s'\n", bf.path,
                    bf.tf.lineno, buf);
        report_config_error(false, bf.path, bf.tf.lineno,
                            "notify wants yes, explicit or no, not '%s'", buf);
    }
    return 0;
}

// key NAME ALGORITHM BASE64SECRET: a TSIG key.  The line is the only place
// the secret stands: a boot file that others may read is warned about.
int d_key(boot_file& bf, const char*)
{
    char name[BOOT_WORD_MAX], alg[BOOT_WORD_MAX], secret[BOOT_WORD_MAX];
    if (!word(bf, name) || !word(bf, alg) || !word(bf, secret)) {
        boot_syslog(LOG_NOTICE, "%s: line %d: key wants NAME ALGORITHM SECRET\n", bf.path, bf.tf.lineno);
        report_config_error(false, bf.path, bf.tf.lineno, "key wants NAME ALGORITHM SECRET");
        return 0;
    }
    tsig_key k;
    int r = tsig_key_make(name, alg, secret, &k);
    // The secret's text is wiped as soon as the key has been made from it. explicit_bzero is used
    // because the compiler may drop a plain memset on a buffer that is not read again.
    explicit_bzero(secret, sizeof secret);
    if (r != 0 || tsig_key_count >= TSIG_KEYS_MAX) {
        const char* why = r != 0 ? "unknown algorithm or bad secret" : "too many keys";
        boot_syslog(LOG_WARNING, "%s: line %d: key %s: %s", bf.path, bf.tf.lineno, name, why);
        report_config_error(false, bf.path, bf.tf.lineno, "key %s: %s", name, why);
        return 0;
    }
    struct stat st {};
    // Any permission bit for group or others brings the warning: mode 0640 masked with 0077 leaves
    // 0040, while 0600 leaves 0. The key is taken either way.
    if (stat(bf.path, &st) == 0 && (st.st_mode & 0077) != 0)
        boot_syslog(LOG_WARNING, "%s holds TSIG keys and others may read it (mode %03o): chmod 600",
                    bf.path, unsigned(st.st_mode & 0777));
    tsig_keys[tsig_key_count++] = k;
    // The table now holds its own copy of the key, so the local one is wiped.
    tsig_key_wipe(&k);
    return 0;
}

// The index in tsig_keys of the key named name (trailing dots and case
// ignored), or -1 after reporting "DIRECTIVE: no key NAME".
int key_index(boot_file& bf, const char* directive, char* name)
{
    drop_trailing_dots(name);
    // The other key directives store the index found here, not the name. Entries of tsig_keys must
    // therefore keep their places while transfer_keys, required_keys and notify_keys refer to
    // them, and a key line has to stand before the lines that use it.
    for (int i = 0; i < tsig_key_count; i++)
        if (strcasecmp(tsig_keys[i].name, name) == 0)
            return i;
    boot_syslog(LOG_WARNING, "%s: line %d: %s: no key %s (a key line comes first)", bf.path,
                bf.tf.lineno, directive, name);
    report_config_error(false, bf.path, bf.tf.lineno, "%s: no key %s", directive, name);
    return -1;
}

// Appends a transfer_key to *list (kept in boot-file order).
transfer_key* add_zone_key(transfer_key** list, const char* origin, int key)
{
    auto* t = static_cast<transfer_key*>(std::calloc(1, sizeof(transfer_key)));
    if (t == nullptr)
        panic("malloc(transfer_key)");
    t->origin = savestr(origin);
    t->key = key;
    while (*list)
        list = &(*list)->next;
    *list = t;
    // The entry is already linked into the list; d_transfer_key uses the pointer to add the
    // masters of its line.
    return t;
}

// Reports that directive wants usage (its words); returns false.
bool wants(boot_file& bf, const char* directive, const char* usage)
{
    boot_syslog(LOG_NOTICE, "%s: line %d: %s wants %s\n", bf.path, bf.tf.lineno, directive, usage);
    report_config_error(false, bf.path, bf.tf.lineno, "%s wants %s", directive, usage);
    // The fixed result lets origin_and_key report the mistake and fail in a single return
    // statement.
    return false;
}

// The "ORIGIN KEY" that directive (usage: its words) starts with: the
// origin without trailing dots and the key's index in tsig_keys.  False
// after reporting what is missing or unknown.
bool origin_and_key(boot_file& bf, const char* directive, const char* usage, char* origin, int* key)
{
    char name[BOOT_WORD_MAX];
    if (!word(bf, origin) || !word(bf, name))
        return wants(bf, directive, usage);
    drop_trailing_dots(origin);
    *key = key_index(bf, directive, name);
    return *key >= 0;
}

// transfer-key ORIGIN NAME [MASTER...]: the key the zone's transfer agent
// signs with, for the masters named (none: for every master that no other
// transfer-key line of the zone names).
int d_transfer_key(boot_file& bf, const char*)
{
    char origin[BOOT_WORD_MAX];
    int found = -1;
    if (!origin_and_key(bf, "transfer-key", "ORIGIN KEY [MASTER...]", origin, &found))
        return 0;
    transfer_key* t = add_zone_key(&transfer_keys, origin, found);
    char buf[BOOT_WORD_MAX];
    while (word(bf, buf)) {
        net_addr a;
        // The count is tested first, so the store below stays inside masters. A word that is
        // refused is reported and the next one is tried.
        if (t->nmasters >= TRANSFER_KEY_MASTERS_MAX || na_parse(buf, &a) != 0) {
            boot_syslog(LOG_WARNING, "%s: line %d: transfer-key: bad or one master too many (%s)",
                        bf.path, bf.tf.lineno, buf);
            report_config_error(false, bf.path, bf.tf.lineno,
                                "transfer-key: bad or one master too many (%s)", buf);
            continue;
        }
        t->masters[t->nmasters++] = a;
    }
    return 0;
}

// require-key ORIGIN KEY...: the zone's transfers go out, and NOTIFY for it
// is taken, only when the request is signed with one of the keys.
int d_require_key(boot_file& bf, const char*)
{
    char origin[BOOT_WORD_MAX], name[BOOT_WORD_MAX];
    if (!word(bf, origin) || !word(bf, name)) {
        wants(bf, "require-key", "ORIGIN KEY...");
        return 0;
    }
    drop_trailing_dots(origin);
    zone_keys* z = nullptr;
    // Several require-key lines for one origin share one entry, so a second line adds its keys to
    // those of the first.
    for (zone_keys* e = required_keys; e != nullptr; e = e->next)
        if (strcasecmp(e->origin, origin) == 0)
            z = e;
    if (z == nullptr) {
        z = static_cast<zone_keys*>(std::calloc(1, sizeof(zone_keys)));
        if (z == nullptr)
            panic("malloc(zone_keys)");
        z->origin = savestr(origin);
        z->next = required_keys;
        required_keys = z;
    }
    // The first key was read together with the origin, so the body runs before another word is
    // fetched. The continue for an unknown key jumps to the loop condition, which reads the next
    // word.
    do {
        const int k = key_index(bf, "require-key", name);
        if (k < 0)
            continue;
        if (z->count >= ZONE_KEYS_MAX) {
            boot_syslog(LOG_WARNING, "%s: line %d: require-key: more than %d keys for %s", bf.path,
                        bf.tf.lineno, ZONE_KEYS_MAX, origin);
            report_config_error(false, bf.path, bf.tf.lineno, "require-key: more than %d keys for %s",
                                ZONE_KEYS_MAX, origin);
            break;
        }
        z->keys[z->count++] = k;
    } while (word(bf, name));
    return 0;
}

// notify-key ORIGIN KEY: the NOTIFY messages sent for the zone are signed
// with the key (and their answers must be).
int d_notify_key(boot_file& bf, const char*)
{
    char origin[BOOT_WORD_MAX];
    int found = -1;
    if (origin_and_key(bf, "notify-key", "ORIGIN KEY", origin, &found))
        add_zone_key(&notify_keys, origin, found);
    return 0;
}

// A number with an optional scale letter k, m or g; -1 when not a number.
long scaled_number(const char* text)
{
    // Refuses empty text, blanks and signs before strtoull sees them; strtoull would accept "-5"
    // and wrap it to a huge value.
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return -1;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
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
    // Nothing may follow the scale letter: in "10kb" the b is left over, so the text is not a
    // number.
    if (*end != '\0')
        return -1;
    // Dividing the limit instead of multiplying the value keeps the test itself from overflowing.
    // "64k" gives 65536; for "3g" the quotient is 1, which 3 exceeds, so the result is INT_MAX.
    // The callers can thus store the value in an int.
    if (v > (unsigned long long)INT_MAX / scale)
        return INT_MAX;
    return long(v * scale);
}

int d_max_fetch(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    word(bf, buf);
    if (!std::isdigit(static_cast<unsigned char>(buf[0]))) {
        boot_syslog(LOG_NOTICE, "%s: line %d: max-fetch needs a number, not '%s'", bf.path, bf.tf.lineno,
                    buf);
        report_config_error(false, bf.path, bf.tf.lineno, "max-fetch needs a number, not '%s'", buf);
        return 0;
    }
    // Only the first character was tested and strtol stops at the first one that is not a digit,
    // so no scale letters apply here: "10k" gives 10. Larger values are held at INT_MAX.
    long v = std::strtol(buf, nullptr, 10);
    transfers_in_limit = v > INT_MAX ? INT_MAX : int(v);
    return 0;
}

int d_limit(boot_file& bf, const char*)
{
    char name[BOOT_WORD_MAX], num[BOOT_WORD_MAX];
    word(bf, name);
    word(bf, num);
    // The name only selects which setting is meant; the number is parsed and stored once, further
    // down, for all of them. A new limit needs just another branch here and its name in the help
    // text of the table.
    int* target = nullptr;
    if (strcasecmp(name, "transfers-in") == 0) {
        target = &transfers_in_limit;
    } else if (strcasecmp(name, "transfers-per-ns") == 0) {
        target = &transfers_per_ns_limit;
    } else if (strcasecmp(name, "stats-addresses") == 0) {
        target = &stats_address_limit;
    } else if (strcasecmp(name, "tcp-queue") == 0) {
        target = &tcp_queue_limit;
    } else if (strcasecmp(name, "tcp-write-timeout") == 0) {
        target = &tcp_write_timeout;
    } else if (strcasecmp(name, "maint-interval") == 0) {
        target = &maint_interval;
    } else if (strcasecmp(name, "transfer-time") == 0) {
        target = &xfer_time_limit;
    } else if (strcasecmp(name, "transfer-size") == 0) {
        target = &xfer_size_limit;
    } else if (strcasecmp(name, "ixfr-journal") == 0) {
        target = &ixfr_journal_limit;
    } else if (strcasecmp(name, "edns-udp-size") == 0) {
        target = &edns_udp_size;
    } else if (strcasecmp(name, "cache-records") == 0) {
        target = &cache_records_limit;
    } else if (strcasecmp(name, "answer-threads") == 0) {
        target = &answer_threads;
    } else if (strcasecmp(name, "datasize") == 0 || strcasecmp(name, "files") == 0) {
        // These two names are known but have no effect: they are logged and the read goes on,
        // whereas an unknown name ends it.
        boot_syslog(LOG_WARNING, "warning: unimplemented limit in bootfile: \"%s\"", name);
        return 0;
    } else {
        boot_syslog(LOG_ERR, "error: unrecognized limit in bootfile: \"%s\"", name);
        report_config_error(true, bf.path, bf.tf.lineno, "unrecognized limit \"%s\"", name);
        return -1;
    }
    long v = scaled_number(num);
    if (v < 0) {
        boot_syslog(LOG_NOTICE, "%s: line %d: limit %s needs a number, not '%s'", bf.path, bf.tf.lineno,
                    name, num);
        report_config_error(false, bf.path, bf.tf.lineno, "limit %s needs a number, not '%s'", name,
                            num);
        return 0;
    }
    // In a dry run the name and number have been judged by now, and the running server's setting
    // must stay as it is.
    if (!bf.run->dry)
        *target = int(v);
    if (target == &edns_udp_size && (v < EDNS_PAYLOAD_MIN || v > EDNS_PAYLOAD_MAX)) {
        syslog(LOG_NOTICE, "%s: line %d: limit edns-udp-size %ld out of %d..%d, %d used", bf.path,
               bf.tf.lineno, v, EDNS_PAYLOAD_MIN, EDNS_PAYLOAD_MAX, config_edns_payload());
        report_config_error(false, bf.path, bf.tf.lineno, "limit edns-udp-size %ld out of %d..%d, %d used",
                            v, EDNS_PAYLOAD_MIN, EDNS_PAYLOAD_MAX, config_edns_payload());
    }
    return 0;
}

// Words can only switch a setting on; there is no word that switches one off. For a later read
// init_boot sets forward_only and no_qname_minimisation back to 0 before the lines are read. An
// unknown word ends the read at once, leaving the options before it set unless the run is dry.
int d_options(boot_file& bf, const char*)
{
    static const struct {
        const char* name;
        std::atomic<int>* setting;
    } options[] = {
        {"no-recursion", &no_recursion},
        {"no-fetch-glue", &no_fetch_glue},
        {"query-log", &query_log},
        {"forward-only", &forward_only},
        {"fake-iquery", &fake_iquery},
        {"no-cookies", &no_cookies},
        {"no-qname-minimisation", &no_qname_minimisation},
    };
    char buf[BOOT_WORD_MAX];
    while (word(bf, buf)) {
        bool found = false;
        for (const auto& o : options) {
            if (strcasecmp(buf, o.name) == 0) {
                if (!bf.run->dry)
                    *o.setting = 1;
                found = true;
                break;
            }
        }
        if (!found) {
            boot_syslog(LOG_ERR, "error: unrecognized option in bootfile: \"%s\"", buf);
            report_config_error(true, bf.path, bf.tf.lineno, "unrecognized option \"%s\"", buf);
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
    // The position of the word in transport_words is also the index into check_names_severity, so
    // the two must keep the same order. The severity words below are used in the same way.
    for (int i = 0; i < num_trans; i++)
        if (strcasecmp(tbuf, transport_words[i]) == 0)
            transport = i;
    if (transport < 0) {
        boot_syslog(LOG_ERR, "error: unrecognized transport type in bootfile: \"%s\"", tbuf);
        report_config_error(true, bf.path, bf.tf.lineno, "unrecognized transport type \"%s\"", tbuf);
        return -1;
    }
    word(bf, sbuf);
    int severity = -1;
    for (int i = 0; i < 3; i++)
        if (strcasecmp(sbuf, severity_words[i]) == 0)
            severity = i;
    if (severity < 0) {
        boot_syslog(LOG_ERR, "error: unrecognized severity type in bootfile: \"%s\"", sbuf);
        report_config_error(true, bf.path, bf.tf.lineno, "unrecognized severity type \"%s\"", sbuf);
        return -1;
    }
    // Placed after both words have been judged, so that a check finds the same fatal errors as the
    // real read without changing a severity.
    if (bf.run->dry)
        return 0;
    check_names_severity[transport] = severity;
    boot_syslog(LOG_NOTICE, "check-names %s %s", transport_words[transport], severity_words[severity]);
    return 0;
}

// True for an IPv6 word with a zone index ("fe80::1%eth0") or a link-local
// address, with or without a port: such an address is one only on its
// interface, which the server's tables of addresses do not keep.
bool link_local_word(const char* w)
{
    // Words without a colon are left to the callers' own address parsing.
    if (std::strchr(w, ':') == nullptr)
        return false;
    net_endpoint ep;
    // The port 53 is only a default to satisfy the parser and is not kept. "fe80::1%eth0" is
    // caught by its percent sign and "fe80::1" by its address, while "2001:db8::1" passes as an
    // ordinary address.
    return std::strchr(w, '%') != nullptr || (na_parse_endpoint(w, 53, &ep) == 0 && na_is_link_local(ep.addr));
}

int d_forwarders(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    // Starts from the end of the list as it stands, since several forwarders lines build one list
    // in file order.
    fwdinfo** tail = &fwdtab;
    while (*tail)
        tail = &(*tail)->next;
    while (word(bf, buf)) {
        uint32_t addr4 = 0;
        net_addr addr;
        if (link_local_word(buf)) {
            boot_syslog(LOG_NOTICE, "Forwarder '%s' ignored, link-local", buf);
            report_config_error(false, bf.path, bf.tf.lineno,
                                "forwarder '%s': link-local addresses need their interface, not supported", buf);
            continue;
        }
        if (util_ipv4_from_text(buf, &addr4)) {
            // The IPv4 parser has the first say; only a word with a colon is given to the general
            // parser, so a misspelt IPv4 address ends up in the error branch.
            addr = na_from_v4(addr4);
        } else if (std::strchr(buf, ':') == nullptr || na_parse(buf, &addr) != 0) {
            boot_syslog(LOG_NOTICE, "'%s' (ignored, NOT dotted quad)", buf);
            report_config_error(false, bf.path, bf.tf.lineno, "forwarder '%s' is not a dotted quad",
                                buf);
            continue;
        }
        // A server that forwards to one of its own addresses would send the query back to itself.
        // The test relies on the interface table as it is at the time of the read.
        if (find_interface(addr) != nullptr) {
            boot_syslog(LOG_NOTICE, "Forwarder '%s' ignored, my address", buf);
            continue;
        }
        auto* fp = static_cast<fwdinfo*>(std::calloc(1, sizeof(fwdinfo)));
        if (fp == nullptr)
            panic("malloc(fwdinfo)");
        // ns_port is kept in network byte order, while the endpoint takes the port in host order.
        // All forwarders get the server's configured port, as the line has no way to name another.
        fp->fwdaddr = na_sockaddr(net_endpoint{na_unmap(addr), ntohs(ns_port)});
        *tail = fp;
        tail = &fp->next;
    }
    int n = 0;
    for (fwdinfo* f = fwdtab; f; f = f->next)
        n++;
    if (n > 0) {
        // The count covers the whole list, not only this line, so it is worked out again after
        // each forwarders line. Three forwarders give 20; more than 60 would give 0, which the
        // next test raises to 1.
        forward_only_retry = 60 / n;
        if (forward_only_retry < 1)
            forward_only_retry = 1;
    }
    return 0;
}

int d_listen_on(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    while (word(bf, buf)) {
        // A word the server cannot listen on stops the read before any
        // socket is bound (the first read of a start; the check before a
        // reload): skipped, it could leave the line without an address and
        // the server on every address of the machine.  A link-local
        // address is one only together with its interface, which the
        // listening table does not keep: bound without it, the socket would
        // not be the one the line asks for.
        if (link_local_word(buf)) {
            boot_syslog(LOG_ERR, "listen-on %s: link-local addresses and interface names cannot be listened on",
                        buf);
            report_config_error(true, bf.path, bf.tf.lineno,
                                "listen-on: %s: link-local addresses and interface names (%%zone) cannot be "
                                "listened on; name a global or unique-local address",
                                buf);
            return -1;
        }
        net_endpoint ep;
        // An element without a port of its own gets the local port, converted to host order for
        // the parser.
        const int rc = na_parse_endpoint(buf, ntohs(ns_local_port), &ep);
        if (rc != 0) {
            boot_syslog(LOG_ERR, "listen-on contains bogus element (%s): %s", buf, na_strerror(rc));
            report_config_error(true, bf.path, bf.tf.lineno, "listen-on: %s: %s", buf, na_strerror(rc));
            return -1;
        }
        if (bf.run->dry)
            continue;  // a check changes nothing
        // An endpoint named twice is kept once, so that whoever binds the list does not try the
        // same address and port again.
        bool dup = false;
        for (const net_endpoint& e : listen_wanted)
            dup = dup || e == ep;
        if (!dup)
            listen_wanted.push_back(ep);
    }
    return 0;
}

int d_slave(boot_file&, const char*)
{
    // Counts up instead of storing 1, but any value above zero means on; init_boot clears it
    // before a later read, so the count does not grow from one read to the next.
    forward_only++;
    return 0;
}

int d_include(boot_file& bf, const char*)
{
    char buf[BOOT_WORD_MAX];
    if (!word(bf, buf)) {
        boot_syslog(LOG_NOTICE, "%s: line %d: missing %s\n", bf.path, bf.tf.lineno, "include file");
        report_config_error(false, bf.path, bf.tf.lineno, "missing include file");
        return 0;
    }
    // The include shares the run of its parent, so the nesting depth, the dry mode and the
    // listen-only mode hold inside it as well. A fatal error in the included file comes back as -1
    // and ends the outer file too.
    return read_boot_file(buf, 1, *bf.run);
}

// ---- zone directives --------------------------------------------------------------------

int class_of_directive(const char* w)
{
    // The class stands after the slash, as a number or a word: "primary/3" gives 3 and
    // "primary/hs" gives C_HS. Numbers are cut to 16 bits, so 65537 gives 1. Without a slash, or
    // with a word not listed here, the class is C_IN.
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

bool up_to_date(const zoneinfo* zp, const char* file)
{
    time_t mtime = 0;
    // The times must be equal, not just no newer, so a file replaced by an older copy is loaded
    // again. A zone flagged ZONE_INCLUDE does not count as up to date, because the time of its
    // main file is all that is compared here.
    return zp->z_source && std::strcmp(zp->z_source, file) == 0 && !(zp->z_flags & ZONE_INCLUDE) &&
           file_mtime(file, &mtime) == 0 && mtime == zp->z_ftime;
}

// After a zone failed to load (rejected, or its file unreadable) it serves
// nothing: the zone that encloses it gets its data back at the names the
// failed zone took (as when a zone is removed).  Its errors were reported
// already; the enclosing zone's were when it was read.
void put_back_enclosing(int zi)
{
    zoneinfo* zp = &zones[zi];
    char* origin = savestr(zp->z_origin ? zp->z_origin : "");
    int type = zp->z_type;
    int cls = zp->z_class;
    report_mute(true);
    // This can come back here: do_reload loads the enclosing zone, and if that fails too, its own
    // enclosing zone is next. The chain ends because do_reload drops at least one label each time
    // and stops at the root.
    do_reload(origin, type, cls);
    report_mute(false);
    std::free(origin);
}

// Loads a primary zone from its source; ZONE_AUTH when it loaded.
void load_primary(int zi)
{
    zoneinfo* zp = &zones[zi];
    if (db_load(zp->z_source, zp->z_origin, zp, nullptr) == 0) {
        // The flag is set only after the whole load succeeded. On failure it stays clear and the
        // data of the enclosing zone is brought back instead.
        zones[zi].z_flags |= ZONE_AUTH;
        return;
    }
    put_back_enclosing(zi);
}

// An unchanged file leaves the zone and its data as they are. Otherwise the old records go first,
// then what else lies below the origin, and only then is the file loaded, so that nothing of the
// former contents is mixed with the new.
void primary_line(int zi, const char* file)
{
    zoneinfo* zp = &zones[zi];
    if (up_to_date(zp, file)) {
        ddt_printf(1, "zone is up to date\n");
        return;
    }
    if (zp->z_source) {
        std::free(zp->z_source);
        zp->z_source = nullptr;
        clean_zone_data(main_table, zi, 1);
    }
    zp->z_source = savestr(file);
    // Cleared before the load, because load_primary sets the flag only on success; a failed reload
    // must not leave it standing from the earlier contents.
    zp->z_flags &= uint16_t(~ZONE_AUTH);
    purge_zone(zp->z_origin, main_table, zp->z_class);
    load_primary(zi);
    zp = &zones[zi];
    // With a refresh of 0, zone_directive does not work out a refresh time for the zone. Both
    // fields are reset after the load so that its outcome cannot leave other values in them.
    zp->z_refresh = 0;
    zp->z_time = 0;
}

void cache_line(boot_file& bf, const char* file)
{
    char extra[BOOT_WORD_MAX];
    if (word(bf, extra))
        boot_syslog(LOG_NOTICE, "%s: line %d: cache refresh ignored\n", bf.path, bf.tf.lineno);
    // The root hints belong to slot 0 and are kept in hint_table, apart from main_table, where the
    // records of the other zones go. That is why the clean-up below names a different table than
    // primary_line does.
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
    net_addr addr6;
    // Starts with the word the caller has already read and takes addresses until one fails to
    // parse; that word is the backup file. have_word remains true in this case and becomes false
    // only when the line ran out after the addresses.
    for (; have_word; have_word = word(bf, buf) != 0) {
        // IPv4 masters in z_addr, IPv6 ones in z_addr6, each list in order.
        uint8_t* count;
        if (link_local_word(buf)) {
            boot_syslog(LOG_NOTICE, "%s: line %d: master %s skipped, link-local", bf.path, bf.tf.lineno, buf);
            report_config_error(false, bf.path, bf.tf.lineno,
                                "master %s: link-local addresses need their interface, not supported", buf);
            continue;
        }
        if (util_ipv4_from_text(buf, &addr)) {
            // The address is stored first and counted later. Once the count stands at
            // ZONE_MAX_MASTERS - 1 it no longer rises, so further masters overwrite that one
            // uncounted place and the index goes no higher.
            zp->z_addr[zp->z_addrcnt] = addr;
            count = &zp->z_addrcnt;
        } else if (std::strchr(buf, ':') != nullptr && na_parse(buf, &addr6) == 0 && na_is_v6(addr6)) {
            zp->z_addr6[zp->z_addr6cnt] = addr6;
            count = &zp->z_addr6cnt;
        } else {
            break;
        }
        if (*count < ZONE_MAX_MASTERS - 1)
            ++*count;
        else
            ddt_printf(1, "zone \"%s\": only %d masters used\n", zp->z_origin,
                       ZONE_MAX_MASTERS - 1);
    }
    char newsrc[PATH_TEXT_MAX + BOOT_WORD_MAX];
    if (!have_word) {
        // Without a backup file on the line a name is made from the process id and a counter:
        // process 812 gets NsTmp812.0 first, then NsTmp812.1. The counter keeps the zones of one
        // process from sharing a file.
        std::snprintf(newsrc, sizeof newsrc, "%sNsTmp%ld.%d", path_tmpdir, long(getpid()), tmpnum++);
        zp->z_flags |= ZONE_TMP_FILE;
    } else {
        std::snprintf(newsrc, sizeof newsrc, "%s", buf);
        zp->z_flags &= uint16_t(~ZONE_TMP_FILE);
    }
    if (zp->z_source) {
        time_t mtime = 0;
        // The loaded data can stay only if the line names the same file and that file still has
        // the time noted at its load. Otherwise the source and the serial are forgotten and the
        // zone starts afresh.
        if (std::strcmp(newsrc, zp->z_source) != 0 || file_mtime(zp->z_source, &mtime) != 0 ||
            mtime != zp->z_ftime) {
            ddt_printf(1, "backup file changed or missing\n");
            std::free(zp->z_source);
            zp->z_source = nullptr;
            zp->z_serial = 0;
            if (zp->z_flags & ZONE_AUTH) {
                zp->z_flags &= uint16_t(~ZONE_AUTH);
                clean_zone_data(main_table, zi, 1);
                // With its records gone the zone answers nothing for now, so the enclosing zone
                // gets its data back at these names until a load succeeds. The zone pointer is
                // taken from the index again afterwards.
                do_reload(zp->z_origin, zp->z_type, zp->z_class);
                zp = &zones[zi];
            }
        }
    }
    if (zp->z_source == nullptr)
        zp->z_source = savestr(newsrc);
    // True for a new zone, for one whose backup file changed, and for one whose earlier load
    // failed.
    if (!(zp->z_flags & ZONE_AUTH)) {
        zone_load_backup(zi);
    } else if (reloading && !(zp->z_flags & (ZONE_QSERIAL | ZONE_XFER_RUNNING))) {
        // A zone that is loaded and unchanged is made due at once on a reload, so the maintenance
        // pass looks at it without waiting for its normal time. With either flag set the time is
        // left alone.
        zp->z_time = now_secs();
        need_maint = true;
    }
}

int zone_directive(boot_file& bf, const char* w, int type)
{
    int cls = class_of_directive(w);
    if (type == Z_CACHE && cls != C_IN) {
        boot_syslog(LOG_NOTICE, "cache directive with non-IN class is not supported (yet)");
        report_config_error(false, bf.path, bf.tf.lineno,
                            "cache directive with non-IN class is not supported");
        return 0;
    }
    char origin[BOOT_WORD_MAX];
    if (!getword(origin, sizeof origin, bf.tf, 1)) {
        boot_syslog(LOG_NOTICE, "%s: line %d: missing origin\n", bf.path, bf.tf.lineno);
        report_config_error(false, bf.path, bf.tf.lineno, "missing origin");
        return 0;
    }
    size_t len = std::strlen(origin);
    // A lone "." is the normal way to write the root, so only longer names draw the remark. The
    // loop below takes the dots off in both cases, and "." becomes the empty string.
    if (len > 1 && origin[len - 1] == '.')
        boot_syslog(LOG_NOTICE, "%s: line %d: zone \"%s\" has trailing dot\n", bf.path, bf.tf.lineno,
                    origin);
    while (len > 0 && origin[len - 1] == '.')
        origin[--len] = '\0';
    char first[BOOT_WORD_MAX];
    if (!word(bf, first)) {
        const char* what = (type == Z_SECONDARY || type == Z_STUB) ? "host address" : "source file";
        boot_syslog(LOG_NOTICE, "%s: line %d: missing %s\n", bf.path, bf.tf.lineno, what);
        report_config_error(false, bf.path, bf.tf.lineno, "missing %s", what);
        return 0;
    }
    int zi;
    // The type is part of the search, so a zone whose line changed from primary to secondary gets
    // a new slot. Its old slot is not marked as found and is removed at the end of init_boot.
    zoneinfo* found = zone_find(origin, type, cls);
    if (found) {
        zi = int(found - zones);
    } else if (type == Z_CACHE) {
        // The hints have the fixed slot 0, so no slot is allocated for them.
        zi = 0;
    } else {
        zi = zone_new_slot();
        if (zi < 0) {
            boot_syslog(LOG_NOTICE, "no memory for more zones");
            report_config_error(false, bf.path, bf.tf.lineno, "no memory for more zones");
            return 0;
        }
        zones[zi].z_origin = savestr(origin);
        zones[zi].z_type = uint8_t(type);
        zones[zi].z_class = cls;
    }
    // The masters of an earlier read are forgotten here; secondary_line fills the lists again from
    // the present line, so an address taken off the line disappears.
    zones[zi].z_addrcnt = 0;
    zones[zi].z_addr6cnt = 0;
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
    // The flag was cleared before the read, so finding it set means an earlier line of this same
    // read named the zone. Slot 0 is left out because init_boot clears the flags from slot 1 on.
    // The later line has already been applied by now, so this only reports it.
    if ((zp->z_flags & ZONE_FOUND) && zi != 0) {
        boot_syslog(LOG_NOTICE, "Zone \"%s\" declared more than once", zp->z_origin);
        report_config_error(false, bf.path, bf.tf.lineno, "Zone \"%s\" declared more than once",
                            zp->z_origin);
    }
    zp->z_flags |= ZONE_FOUND;
    time_t now = now_secs();
    // A zone that has a refresh interval but no time yet gets one now, before the test below,
    // which treats a time of 0 as long past.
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
    // Must be true for a handler that can return -1; otherwise the check before a reload skips the
    // directive and the real read is the first to fail on it. Such a handler also has to leave the
    // settings alone when bf.run->dry is set.
    bool can_be_fatal;  // run in a dry run too: the handler may return -1
};

const boot_directive directives[] = {
    {"directory", 0, d_directory, "directory PATH - current directory for relative file names", true},
    {"sortlist", 0, d_sortlist, "sortlist ADDR[&MASK]... - networks preferred in answers", false},
    {"max-fetch", 0, d_max_fetch, "max-fetch N - transfers running at once", false},
    {"limit", 0, d_limit,
     "limit transfers-in|transfers-per-ns|stats-addresses|tcp-queue|tcp-write-timeout|maint-interval|"
     "transfer-time|transfer-size|edns-udp-size|cache-records|answer-threads|datasize|files "
     "N[k|m|g]",
     true},
    {"options", 0, d_options,
     "options no-recursion|no-fetch-glue|query-log|forward-only|fake-iquery|no-cookies|"
     "no-qname-minimisation...",
     true},
    {"check-names", 0, d_check_names,
     "check-names primary|secondary|response ignore|warn|fail", true},
    {"forwarders", 0, d_forwarders, "forwarders ADDR... - servers to forward queries to", false},
    {"slave", 0, d_slave, "slave - forward only", false},
    {"listen-on", 0, d_listen_on,
     "listen-on ADDR[@PORT]... - addresses to listen on (IPv4 or IPv6; [ADDR]:PORT also)", true},
    {"bogusns", 0, d_bogusns, "bogusns ADDR[&MASK]... - servers never asked", false},
    {"noedns", 0, d_noedns, "noedns ADDR[&MASK]... - servers asked without EDNS", false},
    {"cookie-secret", 0, d_cookie_secret, "cookie-secret HEX - secret of the server cookies", false},
    {"tcplist", 0, d_xfrnets, "tcplist ADDR[&MASK]... - same as xfrnets", false},
    {"xfrnets", 0, d_xfrnets, "xfrnets ADDR[&MASK]... - networks allowed to transfer zones", false},
    {"xfr-one-answer", 0, d_one_answer,
     "xfr-one-answer ADDR[&MASK]... - receivers sent one record per transfer message", false},
    {"allow-notify", 0, d_allow_notify,
     "allow-notify ADDR[&MASK]... - senders of NOTIFY taken besides a zone's masters", false},
    {"also-notify", 0, d_also_notify,
     "also-notify ORIGIN ADDR[@PORT]... - servers told of the zone's new serials", false},
    {"key", 0, d_key, "key NAME ALGORITHM BASE64SECRET - a TSIG key (hmac-sha1|sha256|sha512)",
     false},
    {"transfer-key", 0, d_transfer_key,
     "transfer-key ORIGIN KEY [MASTER...] - the key a secondary or stub zone's transfers are signed with",
     false},
    {"require-key", 0, d_require_key,
     "require-key ORIGIN KEY... - transfers out and NOTIFY in for the zone only signed with one of the keys",
     false},
    {"notify-key", 0, d_notify_key, "notify-key ORIGIN KEY - the key the zone's NOTIFY messages are signed with",
     false},
    {"notify", 0, d_notify,
     "notify yes|explicit|no - announce new serials to NS hosts and also-notify, only also-notify, nobody", false},
    {"include", 0, d_include, "include FILE - read FILE as part of the boot file", true},
    {"cache", 5, d_cache, "cache . FILE - root hints", false},
    {"primary", 7, d_primary, "primary[/CLASS] ORIGIN FILE - a zone loaded from FILE", false},
    {"secondary", 9, d_secondary,
     "secondary[/CLASS] ORIGIN ADDR... [BACKUPFILE] - a zone transferred from ADDR", false},
    {"stub", 4, d_stub, "stub[/CLASS] ORIGIN ADDR... [BACKUPFILE] - delegation data of a zone", false},
};

const boot_directive* find_directive(const char* w)
{
    for (const auto& d : directives) {
        // With prefix 7, "primary", "PRIMARY/hs" and "primary/3" all find the same entry, and the
        // handler gets the whole word to read the class from. Names such as "notify" and
        // "notify-key" do not clash, because prefix 0 compares the whole word.
        if (d.prefix == 0 ? strcasecmp(w, d.name) == 0 : strncasecmp(w, d.name, size_t(d.prefix)) == 0)
            return &d;
    }
    return nullptr;
}

// ---- reading ---------------------------------------------------------------------------

// Reads the boot file path, or when given is not null that open stream
// under the name path (it stays open; it is no file, so no include can be
// the same file).
int read_boot_file(const char* path, int included, boot_read& run, FILE* given)
{
    // An include's failure belongs to its "include" line (the current
    // place); the main boot file's to the file itself.
    const char* rfile = included ? nullptr : path;
    // Owns only a stream opened here and closes it on every return path. For a given stream it
    // stays empty, so the caller's stream is not closed.
    file_ptr fp(given != nullptr ? nullptr : std::fopen(path, "r"));
    if (!fp && given == nullptr) {
        int err = errno;
        boot_syslog(LOG_ERR, "%s: %m", path);
        if (included)
            report_config_error(false, nullptr, 0, "%s: %s", path, std::strerror(err));
        else
            report_config_error(true, path, 0, "%s", std::strerror(err));
        // A missing include is reported and passed over, while a missing main boot file ends the
        // read.
        return included ? 0 : -1;
    }
    FILE* in = given != nullptr ? given : fp.get();
    struct stat st {};
    if (given != nullptr) {
        // A given stream is not examined with fstat; it is marked as a regular file so that it
        // passes the test below.
        st.st_mode = S_IFREG;
    } else if (fstat(fileno(in), &st) == 0) {
        // Compares only with the files open at this moment, that is, with the chain of includes
        // leading here. Two includes of one file, one after the other, are therefore allowed; only
        // a file that includes itself, directly or through others, is refused.
        for (int i = 0; i < run.depth; i++) {
            if (run.open_files[i].dev == st.st_dev && run.open_files[i].ino == st.st_ino) {
                boot_syslog(LOG_ERR, "%s: included from itself, skipped", path);
                report_config_error(false, rfile, 0, "%s: included from itself", path);
                return 0;
            }
        }
    }
    if (!S_ISREG(st.st_mode)) {
        boot_syslog(LOG_ERR, "%s: not a regular file, skipped", path);
        report_config_error(!included, rfile, 0, "%s: not a regular file", path);
        return included ? 0 : -1;
    }
    // Depth equal to BOOT_INCLUDE_DEPTH is still allowed, as it is the last index of open_files.
    // The test must come before the entry is written.
    if (run.depth > BOOT_INCLUDE_DEPTH) {
        boot_syslog(LOG_ERR, "%s: include nested more than %d deep, skipped", path, BOOT_INCLUDE_DEPTH);
        report_config_error(false, rfile, 0, "%s: include nested more than %d deep", path,
                            BOOT_INCLUDE_DEPTH);
        return 0;
    }
    run.open_files[run.depth].dev = st.st_dev;
    run.open_files[run.depth].ino = st.st_ino;
    run.depth++;

    // The line counter starts at 1, and the handlers reach the shared state of the read through
    // the pointer to run.
    boot_file bf{{in, 1}, path, included, &run};
    int result = 0;
    char buf[BOOT_WORD_MAX];
    for (;;) {
        if (!word(bf, buf)) {
            // No word can mean an empty line as well as the end of the file. Only the end or a
            // read error stops the loop; for an empty line the rest is skipped and reading goes
            // on.
            if (std::feof(bf.tf.fp) || std::ferror(bf.tf.fp))
                break;
            load_endline(bf.tf);
            continue;
        }
        const boot_directive* d = find_directive(buf);
        // Set again for each directive, because an include moves the place to the other file.
        // Errors reported without a path are put down to the place set here.
        report_set_place(path, bf.tf.lineno);
        if (run.listen_only) {
            if (d != nullptr && d->handler == d_limit) {
                // The answering threads' number too: their sockets are
                // bound with the others.
                char name[BOOT_WORD_MAX], num[BOOT_WORD_MAX];
                word(bf, name);
                word(bf, num);
                long v = scaled_number(num);
                // Only this limit is taken from the line; a bad number or any other limit is
                // passed over, as the full read judges it.
                if (strcasecmp(name, "answer-threads") == 0 && v >= 0)
                    answer_threads = int(v);
            } else if (d != nullptr && (d->handler == d_listen_on || d->handler == d_include || d->handler == d_directory) &&
                       d->handler(bf, buf) < 0) {
                result = -1;
                break;
            }
        } else if (d == nullptr) {
            boot_syslog(LOG_NOTICE, "%s: line %d: unknown directive '%s'\n", path, bf.tf.lineno, buf);
            report_config_error(false, path, bf.tf.lineno, "unknown directive '%s'", buf);
        } else if (run.dry && !d->can_be_fatal) {
            // a dry run judges only what can end the read
        } else if (d->handler(bf, buf) < 0) {
            result = -1;
            break;
        }
        // Handlers need not use up their line, so the remaining words are dropped here. Without
        // this step the next word of the same line would be taken for a directive.
        load_endline(bf.tf);
    }
    // Fatal errors leave the loop by break and not by return, so that this line runs and the
    // file's entry is given up in both cases.
    run.depth--;
    return result;
}

}  // namespace

namespace {

// One full read: the settings and lists are put back to their starting state, the lines are
// carried out, then the zones that no line named are removed and the maintenance timer is seen to.
// Returns the number of reads completed so far, or -1. ns_init_boot and ns_init_boot_stream differ
// only in the stream they pass.
int init_boot(const char* bootfile, FILE* given)
{
    ddt_printf(1, "\nns_init(%s)\n", bootfile);
    listen_wanted.clear();
    remember_boot_path(bootfile);
    gettimeofday(&tt, nullptr);
    check_names_defaults();
    if (zones == nullptr) {
        // The first read: the server cookies get a random secret, which
        // a cookie-secret line may replace.
        if (getrandom(cookie_secret, sizeof cookie_secret, 0) != sizeof cookie_secret)
            panic("getrandom(cookie secret)");
        if (zone_table_init() != 0) {
            boot_syslog(LOG_ERR, "Not enough memory to allocate initial zones array");
            report_config_error(true, bootfile, 0, "not enough memory for the zone table");
            return -1;
        }
    } else {
        // Each zone line sets the flag again for its zone, so after the read a clear flag means
        // that the line is gone. Slot 0, the hints, takes no part in this.
        for (int i = 1; i < zone_count; i++)
            zones[i].z_flags &= uint16_t(~ZONE_FOUND);
        // The handlers append to these lists, so without emptying them first a later read would
        // add its entries behind those of the previous one.
        settings_free_lists();
        forward_only = 0;
        no_qname_minimisation = 0;
    }
    if (main_table == nullptr)
        main_table = savehash(nullptr);
    if (hint_table == nullptr)
        hint_table = savehash(nullptr);
    print_zones(3, "\n content of zones before loading \n");

    boot_read run;
    // A read that broke off has not seen all the zone lines. Returning here keeps the loop below
    // from removing zones whose lines were simply not reached.
    if (read_boot_file(bootfile, 0, run, given) < 0)
        return -1;

    for (int i = 1; i < zone_count; i++) {
        zoneinfo* zp = &zones[i];
        if (zp->z_type == Z_NIL || (zp->z_flags & ZONE_FOUND))
            continue;
        // The zone's records go first, then do_reload gives the names back to the enclosing zone,
        // and the slot is freed last. The origin is copied because the name is still needed for
        // the message and must not depend on the slot.
        clean_zone_data(main_table, i, 1);
        free_netlist(&zp->z_secure_list);
        char* origin = savestr(zp->z_origin ? zp->z_origin : "");
        do_reload(origin, zones[i].z_type, zones[i].z_class);
        boot_syslog(LOG_NOTICE, "Zone \"%s\" was removed", origin);
        std::free(origin);
        zone_free_slot(i);
    }
    zone_secondaries = 0;
    for (int i = 1; i < zone_count; i++)
        if (zones[i].z_type == Z_SECONDARY)
            zone_secondaries++;
    print_zones(2, "\n content of zones after loading\n");
    // The timer is only set when nothing is due yet; with need_maint set, a maintenance pass
    // follows at once.
    if (!need_maint)
        sched_maint();
    ddt_printf(1, "exit ns_init()%s\n", need_maint ? ", need maintenance immediately" : "");
    return ++ns_init_loads;
}

}  // namespace

// Runs ahead of the full read to learn which sockets to bind: it fills listen_wanted and may set
// answer_threads. Returns -1 only when one of the lines it carries out is fatal, and 0 also when
// the boot file cannot be opened.
int boot_listen_prescan(const char* bootfile)
{
    // The full read empties the list again and rebuilds it, so the endpoints found here do not
    // appear twice.
    listen_wanted.clear();
    {
        file_ptr probe(std::fopen(bootfile, "r"));
        if (!probe)
            return 0;  // the full read reports it
    }
    // "directory" lines move the working directory as they will again in
    // the full read, which must start from where this one started.
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    boot_read run;
    run.listen_only = true;
    const int rc = read_boot_file(bootfile, 0, run);
    // Going back through the open descriptor works even if the path of the old directory has
    // changed in the meantime. It is done whether or not the read failed.
    if (here >= 0) {
        if (fchdir(here) != 0)
            syslog(LOG_ERR, "boot_listen_prescan: fchdir: %m");
        close(here);
    }
    return rc < 0 ? -1 : 0;
}

const char* ns_boot_path()
{
    return boot_path;
}

int ns_init_boot(const char* bootfile)
{
    return init_boot(bootfile, nullptr);
}

// Lets a reload be refused before anything has been given up: the file is read in a dry run, in
// which only directives that can end the read are carried out, and -1 says that the real read
// would fail.
int ns_boot_check(const char* bootfile)
{
    // The directory lines move the working directory, which the files
    // named after them are relative to: the real read starts where this
    // one did.
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    boot_read run;
    run.dry = true;
    // Set only around this one read and cleared right after it, whatever the result, so that later
    // reads log again.
    quiet_read = true;
    int rc = read_boot_file(bootfile, 0, run);
    quiet_read = false;
    if (here >= 0) {
        if (fchdir(here) != 0)
            syslog(LOG_ERR, "reload: cannot return to the working directory: %m");
        close(here);
    }
    return rc < 0 ? -1 : 0;
}

int ns_init_boot_stream(FILE* fp, const char* name)
{
    return init_boot(name, fp);
}

// For callers that cannot go on without a configuration: a fatal boot file error ends the process
// with status 1, so a value that is returned is a positive read count.
int ns_init(const char* bootfile)
{
    int n = ns_init_boot(bootfile);
    if (n < 0)
        std::exit(1);
    return n;
}

// ---- reload of the enclosing zone ----------------------------------------------------

void do_reload(const char* origin, int type, int cls)
{
    ddt_printf(1, "do_reload: %s %d %d\n", *origin ? origin : ".", type, cls);
    zoneinfo* zp;
    // These four tests ask whether another zone of a different type holds the same origin. If so,
    // that zone serves the names and nothing above needs reloading. Stub and secondary zones count
    // only with a serial, that is, once they have data.
    if (type != Z_STUB && (zp = zone_find(origin, Z_STUB, cls)) && zp->z_serial)
        return;
    if (type != Z_CACHE && zone_find(origin, Z_CACHE, cls))
        return;
    if (type != Z_PRIMARY && zone_find(origin, Z_PRIMARY, cls))
        return;
    if (type != Z_SECONDARY && (zp = zone_find(origin, Z_SECONDARY, cls)) && zp->z_serial)
        return;

    static const int order[] = {Z_STUB, Z_CACHE, Z_PRIMARY, Z_SECONDARY};
    const char* name = origin;
    zp = nullptr;
    while (zp == nullptr) {
        // The root has nothing above it, so the search ends here without a match.
        if (*name == '\0')
            return;
        // Drop the first label (its dot may not be escaped).
        const char* p = name;
        while (*p && *p != '.') {
            // A backslash takes the next character with it, so an escaped dot does not end the
            // label: the parent of "a\.b.example" is "example", not "b.example".
            if (*p == '\\' && p[1])
                p++;
            p++;
        }
        name = *p ? p + 1 : p;
        // From "a.b.example" the search tries "b.example", then "example", then the root, each
        // with all four types in this order, and stops at the nearest zone of the class.
        for (int t : order) {
            if ((zp = zone_find(name, t, cls)) != nullptr)
                break;
        }
    }
    ddt_printf(1, "do_reload: matched %s\n", *zp->z_origin ? zp->z_origin : ".");
    int zi = int(zp - zones);
    // The whole enclosing zone is emptied and read again, since its records at the freed names
    // were not kept when the inner zone took them over. A zone of type Z_CACHE found here is only
    // cleaned, not loaded.
    clean_zone_data(main_table, zi, 1);
    zp->z_flags &= uint16_t(~ZONE_AUTH);
    if (zp->z_type == Z_SECONDARY || zp->z_type == Z_STUB) {
        zone_load_backup(zi);
    } else if (zp->z_type == Z_PRIMARY && zp->z_source) {
        load_primary(zi);
        zones[zi].z_refresh = 0;
    }
}

// Loads a secondary or stub zone from its backup file. If the file is missing or rejected, the
// zone stays without the ZONE_AUTH flag and is made due at once, so that the maintenance pass can
// see to it.
void zone_load_backup(int zi)
{
    zoneinfo* zp = &zones[zi];
    if (zp->z_source == nullptr)
        return;
    time_t mtime = 0;
    if (file_mtime(zp->z_source, &mtime) == 0) {
        // Done only once the file is known to exist, and before the load, so that leftovers below
        // the origin do not mix with the records read from it.
        purge_zone(zp->z_origin, main_table, zp->z_class);
        if (db_load(zp->z_source, zp->z_origin, zp, nullptr) == 0) {
            zp->z_flags |= ZONE_AUTH;
            return;
        }
        put_back_enclosing(zi);
        zp = &zones[zi];
    }
    // Both intervals get 600 seconds, so the zone has usable values although no file supplied any.
    zp->z_refresh = 600;
    zp->z_retry = 600;
    // While either flag is set, work on the zone is already under way, so its time is left as it
    // is.
    if (!(zp->z_flags & (ZONE_QSERIAL | ZONE_XFER_RUNNING))) {
        zp->z_time = now_secs();
        need_maint = true;
    }
}
