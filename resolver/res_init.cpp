// Resolver configuration: defaults, LOCALDOMAIN, the configuration file,
// the host-name fallback for the default domain and RES_OPTIONS.
#include "resolver/res.h"

#include "compat/paths.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

resolver_state resolver;

namespace {

constexpr const char* SYSTEM_RESCONF = "/etc/resolv.conf";

// What the configuration reading has found so far.
struct conf_progress {
    bool from_env = false;     // LOCALDOMAIN set: file domain/search ignored
    bool have_search = false;  // the search list has been set
    int nserv = 0;             // nameserver lines taken
    int nsort = 0;             // sort-list entries taken
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The keyword at the start of the line, followed by a space or a tab.
bool keyword(const char* line, const char* word)
{
    const size_t n = std::strlen(word);
    return std::strncmp(line, word, n) == 0 && is_blank(line[n]);
}

const char* skip_blanks(const char* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// Splits default_domain at spaces and tabs into the search list, stopping
// at a newline; the first word is default_domain itself.  The word after
// the last one kept is cut at its first blank or newline.
void split_search(bool stop_at_newline, conf_progress* pr)
{
    char* cp = resolver.default_domain;
    char** pp = resolver.search_list;
    *pp++ = cp;
    bool gap = false;
    for (; *cp != '\0' && pp < resolver.search_list + RES_MAXDNSRCH; ++cp) {
        if (stop_at_newline && *cp == '\n')
            break;
        if (is_blank(*cp)) {
            *cp = '\0';
            gap = true;
        } else if (gap) {
            *pp++ = cp;
            gap = false;
            pr->have_search = true;
        }
    }
    while (*cp != '\0' && !is_blank(*cp) && *cp != '\n')
        ++cp;
    *cp = '\0';
    *pp = nullptr;
}

void copy_domain(const char* src)
{
    std::strncpy(resolver.default_domain, src, RES_DOMAIN_SIZE - 1);
    resolver.default_domain[RES_DOMAIN_SIZE - 1] = '\0';
}

// One "sortlist" line: entries ADDRESS, ADDRESS/MASK or ADDRESS&MASK until
// the end or a ";".  An entry whose address does not parse is skipped
// whole, mask included.
void conf_sortlist(const char* cp, conf_progress* pr)
{
    while (pr->nsort < RES_MAXSORT) {
        cp = skip_blanks(cp);
        if (*cp == '\0' || *cp == '\n' || *cp == ';')
            break;
        char addr_text[RES_CONF_LINE_MAX + 1];
        char mask_text[RES_CONF_LINE_MAX + 1];
        size_t n = 0;
        while (*cp != '\0' && *cp != '/' && *cp != '&' && *cp != ';' && !is_blank(*cp) && *cp != '\n' &&
               *cp != '\r')
            addr_text[n++] = *cp++;
        addr_text[n] = '\0';
        bool have_mask = false;
        n = 0;
        if (*cp == '/' || *cp == '&') {
            have_mask = true;
            ++cp;
            while (*cp != '\0' && *cp != ';' && !is_blank(*cp) && *cp != '\n' && *cp != '\r')
                mask_text[n++] = *cp++;
        }
        mask_text[n] = '\0';
        // Anything else up to the next blank belongs to this entry too.
        while (*cp != '\0' && *cp != ';' && !is_blank(*cp) && *cp != '\n')
            ++cp;
        in_addr a{};
        if (!dotted_to_addr(addr_text, &a))
            continue;
        res_sort_entry& e = resolver.sort_list[pr->nsort++];
        e.addr = a;
        in_addr m{};
        if (have_mask && dotted_to_addr(mask_text, &m))
            e.mask = m.s_addr;
        else
            e.mask = res_net_mask(a);
    }
}

// The value of a "domain" or "search" line (both keywords six letters
// long) copied to the default domain; false when the line is to be ignored
// (the domain came from the environment, or the value is empty).
bool conf_domain_value(const char* buf, const conf_progress* pr)
{
    if (pr->from_env)
        return false;
    const char* cp = skip_blanks(buf + 6);
    if (*cp == '\0' || *cp == '\n')
        return false;
    copy_domain(cp);
    return true;
}

void conf_line(char* buf, conf_progress* pr)
{
    if (buf[0] == ';' || buf[0] == '#')
        return;
    if (keyword(buf, "domain")) {
        if (!conf_domain_value(buf, pr))
            return;
        char* end = std::strpbrk(resolver.default_domain, " \t\n");
        if (end != nullptr)
            *end = '\0';
        pr->have_search = false;
        return;
    }
    if (keyword(buf, "search")) {
        if (!conf_domain_value(buf, pr))
            return;
        char* nl = std::strchr(resolver.default_domain, '\n');
        if (nl != nullptr)
            *nl = '\0';
        split_search(false, pr);
        pr->have_search = true;
        return;
    }
    if (keyword(buf, "nameserver")) {
        if (pr->nserv >= RES_MAXNS)
            return;
        const char* cp = skip_blanks(buf + 10);
        in_addr a{};
        if (*cp != '\0' && *cp != '\n' && dotted_to_addr(cp, &a)) {
            sockaddr_in s{};
            s.sin_family = AF_INET;
            s.sin_port = htons(53);
            s.sin_addr = a;
            resolver.servers[pr->nserv++] = s;
            return;
        }
        // An IPv6 address: the word up to white space.
        char word[NA_TEXT_MAX];
        size_t n = 0;
        while (cp[n] != '\0' && cp[n] != '\n' && cp[n] != ' ' && cp[n] != '\t' && cp[n] != '\r')
            n++;
        net_endpoint ep;
        if (n > 0 && n < sizeof word) {
            std::memcpy(word, cp, n);
            word[n] = '\0';
            if (na_parse(word, &ep.addr) == 0 && na_is_v6(ep.addr)) {
                ep.port = 53;
                resolver.servers[pr->nserv++] = na_sockaddr(ep);
            }
        }
        return;
    }
    if (keyword(buf, "sortlist")) {
        conf_sortlist(buf + 8, pr);
        return;
    }
    if (keyword(buf, "options")) {
        char* nl = std::strchr(buf, '\n');
        if (nl != nullptr)
            *nl = '\0';
        res_setoptions(buf + 7, "conf");
        return;
    }
}

// Reads one line of at most RES_CONF_LINE_MAX characters into buf (which
// holds RES_CONF_LINE_MAX + 2 bytes); the rest of a longer line is
// dropped so it cannot pass for a line of its own.  False at the end.
bool read_line(FILE* f, char* buf)
{
    size_t n = 0;
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            // A CR before the newline (a file written on Windows) is
            // part of the line end, as a text-mode read there sees it.
            if (n > 0 && buf[n - 1] == '\r')
                --n;
            buf[n++] = '\n';
            break;
        }
        if (n < size_t(RES_CONF_LINE_MAX))
            buf[n++] = char(c);
    }
    buf[n] = '\0';
    // A NUL byte inside a line ends it for the parser, as in any C text.
    return any;
}

void read_conf(FILE* f, conf_progress* pr)
{
    char buf[RES_CONF_LINE_MAX + 2];
    while (read_line(f, buf))
        conf_line(buf, pr);
    if (pr->nserv > 1)
        resolver.server_count = pr->nserv;
    resolver.sort_count = pr->nsort;
}

FILE* open_conf()
{
    if (const char* env = std::getenv("ZONOD_RESCONF"); env != nullptr)
        return std::fopen(env, "r");
    setup_compat_paths();
    FILE* f = std::fopen(path_resconf, "r");
    if (f == nullptr)
        f = std::fopen(SYSTEM_RESCONF, "r");
    return f;
}

}  // namespace

void res_setoptions(const char* text, const char* source)
{
    if (text == nullptr)
        return;
    if (source == nullptr)
        source = "";
    if (resolver.options & RES_OPT_DEBUG)
        std::printf(";; res_setoptions(\"%s\", \"%s\")...\n", text, source);
    const char* cp = text;
    while (*cp != '\0') {
        cp = skip_blanks(cp);
        if (std::strncmp(cp, "ndots:", 6) == 0) {
            long v = std::strtol(cp + 6, nullptr, 10);
            if (v > RES_MAXNDOTS)
                resolver.ndots = RES_MAXNDOTS;
            else if (v >= 0)
                resolver.ndots = int(v);
            else
                resolver.ndots = int(static_cast<unsigned long>(v) & 0x0F);
            if (resolver.options & RES_OPT_DEBUG)
                std::printf(";;\tndots=%d\n", resolver.ndots);
        } else if (std::strncmp(cp, "debug", 5) == 0) {
            if (!(resolver.options & RES_OPT_DEBUG)) {
                std::printf(";; res_setoptions(\"%s\", \"%s\")..\n", text, source);
                resolver.options |= RES_OPT_DEBUG;
            }
            std::printf(";;\tdebug\n");
        } else if (std::strncmp(cp, "inet6", 5) == 0) {
            resolver.options |= RES_OPT_INET6;
        }
        while (*cp != '\0' && !is_blank(*cp))
            ++cp;
    }
}

int resolver_init_stream(FILE* conf)
{
    // The socket layer of this platform needs no start-up, so the failure
    // return of resolver_init cannot happen here.
    if (resolver.retrans_time == 0)
        resolver.retrans_time = 5;
    if (resolver.retry_count == 0)
        resolver.retry_count = 4;
    if (!(resolver.options & RES_OPT_INIT))
        resolver.options = RES_OPT_DEFAULT;
    if (resolver.next_id == 0)
        resolver.next_id = resolver_random_id();
    resolver.servers[0] = net_sockaddr{};
    resolver.servers[0].sin.sin_family = AF_INET;
    resolver.servers[0].sin.sin_addr.s_addr = htonl(INADDR_ANY);
    resolver.servers[0].sin.sin_port = htons(53);
    resolver.server_count = 1;
    resolver.ndots = 1;
    resolver.search_list[0] = nullptr;

    conf_progress pr;
    if (const char* env = std::getenv("LOCALDOMAIN"); env != nullptr) {
        copy_domain(env);
        pr.from_env = true;
        split_search(true, &pr);
    }
    if (conf != nullptr)
        read_conf(conf, &pr);

    if (resolver.default_domain[0] == '\0') {
        char host[RES_DOMAIN_SIZE] = {};
        if (gethostname(host, sizeof host - 1) == 0) {
            host[sizeof host - 1] = '\0';
            const char* dot = std::strchr(host, '.');
            if (dot != nullptr)
                copy_domain(dot + 1);
        }
    }
    if (!pr.have_search) {
        resolver.search_list[0] = resolver.default_domain;
        resolver.search_list[1] = nullptr;
    }
    if (const char* env = std::getenv("RES_OPTIONS"); env != nullptr)
        res_setoptions(env, "env");
    resolver.options |= RES_OPT_INIT;
    return 0;
}

int resolver_init_file(const char* conf_path)
{
    FILE* f = conf_path != nullptr ? std::fopen(conf_path, "r") : nullptr;
    const int r = resolver_init_stream(f);
    if (f != nullptr)
        std::fclose(f);
    return r;
}

int resolver_init()
{
    FILE* f = open_conf();
    const int r = resolver_init_stream(f);
    if (f != nullptr)
        std::fclose(f);
    return r;
}

void resolver_reset()
{
    send_close();
    resolver = resolver_state{};
}
