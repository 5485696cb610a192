// Host lookup by name on the tool's own resolver: the numeric forms, the
// host alias file, the search list and ndots rule, the answer decoder with
// its name checks and address sorting, and the hosts-file fallback.
#include "internal.h"

#include "compat/paths.h"
#include "compat/syslog.h"
#include "resolver/wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>

using namespace pellor_detail;

// Resolves names to addresses and decodes replies into one shared host_record. host_by_name picks
// the families to try; host_by_name_family settles aliases and numeric texts itself and otherwise
// runs res_search, whose tries go through res_querydomain and res_query, and passes the raw reply
// to host_answer. It turns to the hosts file only when the last send was refused. Lookups reuse
// the same record and buffers, so a returned pointer holds only until the next one. Failures come
// back as null or a count that is not positive, with the reason in host_lookup_error.
int host_lookup_error = HOST_LOOKUP_OK;
// The errno of the last failed send, or 0 once a send has brought a reply. It lets callers tell a
// refused connection from other failures that also end as HOST_TRY_AGAIN_ERR.
int host_send_error = 0;

namespace {

constexpr int HOST_ANSWER_SIZE = PELLOR_ANSWER_MAX;  // reply buffer of one lookup
constexpr int HOSTS_LINE_MAX = 8192;                 // hosts file line, NUL included
constexpr int NETDB_INTERNAL_ERR = -1;               // resolver could not be initialised

// The record and the storage its texts and addresses live in.
host_record host;
// Filled from the front by host_answer, which packs names and addresses one after another; the
// record's pointers lead into it, so nothing in it may move while the record is in use.
char host_buffer[HOST_BUFFER_SIZE];
char hosts_line[HOSTS_LINE_MAX];
// Sixteen bytes per slot even for IPv4, so that map_v4_to_v6 can widen an address without moving
// to other storage.
alignas(8) uint8_t mapped_addrs[HOST_MAXADDRS][16];  // numeric and hosts-file addresses

// Initialises the resolver on first use. On failure it has already set host_lookup_error, so
// callers just return.
bool ready()
{
    if ((resolver.options & RES_OPT_INIT) || resolver_init() == 0)
        return true;
    host_lookup_error = NETDB_INTERNAL_ERR;
    return false;
}

void clear_record()
{
    host = host_record{};
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Turns the IPv4 addresses of the record into IPv4-mapped IPv6 ones,
// rewriting each in place in storage of 16 bytes.
void map_v4_to_v6(uint8_t (*store)[16])
{
    if (host.h_addrtype != AF_INET)
        return;
    // Walks to the null entry, so the address list must be terminated before this is called.
    for (int i = 0; host.h_addr_list[i] != nullptr; ++i) {
        uint8_t v4[4];
        std::memcpy(v4, host.h_addr_list[i], 4);
        uint8_t* out = store[i];
        std::memset(out, 0, 10);
        out[10] = out[11] = 0xFF;
        std::memcpy(out + 12, v4, 4);
        host.h_addr_list[i] = out;
    }
    host.h_addrtype = AF_INET6;
    host.h_length = 16;
}

// The record for a numeric address text.
const host_record* numeric_record(const char* name, int family)
{
    clear_record();
    // The text must suit the family asked for: an IPv4 text looked up as AF_INET6 fails here, and
    // host_by_name then gets it through its AF_INET try.
    if (text_to_addr(family, name, mapped_addrs[0]) != 1) {
        host_lookup_error = HOST_NOT_FOUND_ERR;
        return nullptr;
    }
    // The name is copied because it may be the alias buffer on the stack of host_by_name_family,
    // which is gone when the record is used.
    std::snprintf(host_buffer, DNS_NAME_TEXT_MAX, "%s", name);
    host.h_name = host_buffer;
    host.h_addrtype = family;
    host.h_length = family == AF_INET ? 4 : 16;
    host.h_addr_list[0] = mapped_addrs[0];
    if (resolver.options & RES_OPT_INET6)
        map_v4_to_v6(mapped_addrs);
    host_lookup_error = HOST_LOOKUP_OK;
    return &host;
}

// Only a rough test: digits and dots, starting with a digit and not ending in a dot. "10.1" passes
// and is left to text_to_addr to judge, while "10.1." is looked up as a name.
bool looks_ipv4(const char* name)
{
    if (!is_digit(name[0]))
        return false;
    const char* p = name;
    for (; *p != '\0'; ++p)
        if (!is_digit(*p) && *p != '.')
            return false;
    return p[-1] != '.';
}

bool looks_ipv6(const char* name)
{
    if (!((is_hex(name[0]) && std::strchr(name, ':') != nullptr) || name[0] == ':'))
        return false;
    const char* p = name;
    for (; *p != '\0'; ++p)
        if (!is_hex(*p) && *p != ':' && *p != '.')
            return false;
    return p[-1] != '.';
}

// Stable order of the addresses by the first sort-list entry each matches.
void sort_addresses(int count)
{
    int index[HOST_MAXADDRS];
    for (int i = 0; i < count; ++i) {
        uint32_t a;
        std::memcpy(&a, host.h_addr_list[i], 4);
        int j = 0;
        while (j < resolver.sort_count &&
               resolver.sort_list[j].addr.s_addr != (a & resolver.sort_list[j].mask))
            ++j;
        index[i] = j;
    }
    int order[HOST_MAXADDRS];
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order, order + count, [&](int x, int y) { return index[x] < index[y]; });
    // The pointers are gathered in a second array first; writing straight into h_addr_list would
    // overwrite entries not yet moved.
    const uint8_t* sorted[HOST_MAXADDRS];
    for (int i = 0; i < count; ++i)
        sorted[i] = host.h_addr_list[order[i]];
    for (int i = 0; i < count; ++i)
        host.h_addr_list[i] = sorted[i];
}

}  // namespace

// Walks the answer section once and builds the record in host_buffer. Address queries follow
// CNAMEs by making each target the new h_name; PTR queries take the first name as h_name and later
// ones as aliases. A malformed record ends the walk, but whatever was accepted before it is still
// returned; only a reply with no accepted record fails.
const host_record* host_answer(const uint8_t* answer, int anslen, const char* qname, int qtype)
{
    clear_record();
    // Stays null for a query type other than A, AAAA and PTR, which the check below then refuses.
    int (*name_ok)(const char*) = nullptr;
    if (qtype == T_A || qtype == T_AAAA)
        name_ok = name_hostname_ok;
    else if (qtype == T_PTR)
        name_ok = name_domain_ok;
    dns_header h;
    if (name_ok == nullptr || answer == nullptr || anslen < DNS_HEADER_SIZE ||
        !header_get({answer, size_t(anslen)}, &h) || h.qdcount != 1) {
        host_lookup_error = HOST_NO_RECOVERY_ERR;
        return nullptr;
    }
    const int addr_len = qtype == T_AAAA ? 16 : 4;
    host.h_addrtype = qtype == T_AAAA ? AF_INET6 : AF_INET;
    host.h_length = addr_len;

    // Text decoded at bp is provisional until used moves past it; a skipped record leaves used
    // alone, and the next name overwrites it.
    size_t used = 0;  // bytes of host_buffer in use
    auto left = [&] { return int(sizeof host_buffer - used); };
    msg_cursor c({answer, size_t(anslen)}, DNS_HEADER_SIZE);
    char* bp = host_buffer;
    if (c.name(bp, left()) < 0 || !name_ok(bp) || !c.skip(DNS_QUESTION_FIXED)) {
        host_lookup_error = HOST_NO_RECOVERY_ERR;
        return nullptr;
    }
    const char* asked = qname;
    // The name in the question, not qname, becomes h_name, since the search list may have added a
    // domain. Address records are matched against it until a CNAME changes it.
    if (qtype == T_A || qtype == T_AAAA) {
        const size_t n = std::strlen(bp) + 1;
        if (n >= size_t(HOST_NAME_LIMIT)) {
            host_lookup_error = HOST_NO_RECOVERY_ERR;
            return nullptr;
        }
        host.h_name = bp;
        asked = bp;
        used += n;
    }
    // A CNAME in a PTR reply replaces this with its target, as happens when a reverse zone is
    // delegated through CNAMEs.
    const char* ptr_owner = qname;  // owner later PTR records must carry
    int aliases = 0;
    int addrs = 0;
    int accepted = 0;
    bool had_error = false;
    bool too_many = false;

    for (int i = 0; i < h.ancount && c.remaining() > 0 && !had_error; ++i) {
        bp = host_buffer + used;
        if (c.name(bp, left()) < 0 || !name_ok(bp)) {
            had_error = true;
            continue;
        }
        const int type = c.u16();
        const int cls = c.u16();
        c.skip(4);
        const size_t dlen = c.u16();
        // The end of this record's data, where the cursor is put to skip a record. It is checked
        // against the reply length first, so a false length cannot send the cursor past the end.
        const size_t data_end = c.pos() + dlen;
        if (c.err() || data_end > size_t(anslen)) {
            had_error = true;
            continue;
        }
        if (cls != C_IN) {
            c.seek(data_end);
            continue;
        }
        // The target is decoded apart from host_buffer because bp still holds the owner name,
        // which is to be kept as an alias.
        char target[DNS_NAME_TEXT_MAX];
        if ((qtype == T_A || qtype == T_AAAA) && type == T_CNAME) {
            if (aliases >= HOST_MAXALIASES) {
                c.seek(data_end);
                continue;
            }
            if (c.name(target, sizeof target) < 0 || !name_ok(target)) {
                had_error = true;
                continue;
            }
            size_t n = std::strlen(bp) + 1;
            if (n >= size_t(HOST_NAME_LIMIT)) {
                had_error = true;
                continue;
            }
            host.h_aliases[aliases++] = bp;
            used += n;
            n = std::strlen(target) + 1;
            if (int(n) > left() || n >= size_t(HOST_NAME_LIMIT)) {
                had_error = true;
                continue;
            }
            std::memcpy(host_buffer + used, target, n);
            host.h_name = host_buffer + used;
            used += n;
            continue;
        }
        if (qtype == T_PTR && type == T_CNAME) {
            if (c.name(target, sizeof target) < 0 || !name_domain_ok(target)) {
                had_error = true;
                continue;
            }
            const size_t n = std::strlen(target) + 1;
            if (int(n) > left() || n >= size_t(HOST_NAME_LIMIT)) {
                had_error = true;
                continue;
            }
            // Overwrites the owner text at bp, which is not needed for a PTR query; used was not
            // advanced over it.
            std::memcpy(host_buffer + used, target, n);
            ptr_owner = host_buffer + used;
            used += n;
            continue;
        }
        if (type != qtype) {
            syslog(LOG_NOTICE, "gethostby*.getanswer: asked for \"%s %s %s\", got type \"%s\"", asked, "IN",
                   type_name(qtype), type_name(type));
            c.seek(data_end);
            continue;
        }
        if (type == T_PTR) {
            if (strcasecmp(ptr_owner, bp) != 0) {
                syslog(LOG_NOTICE, "gethostby*.getanswer: asked for \"%s\", got \"%s\"", asked, bp);
                c.seek(data_end);
                continue;
            }
            // Decodes over the owner name, which has just been compared and is no longer needed.
            if (c.name(bp, left()) < 0 || !name_hostname_ok(bp)) {
                had_error = true;
                break;
            }
            bool keep = true;
            if (accepted == 0)
                host.h_name = bp;
            else if (aliases < HOST_MAXALIASES)
                host.h_aliases[aliases++] = bp;
            else
                keep = false;
            // When the alias list is full, used stays put and the next record reuses the space.
            if (keep) {
                const size_t n = std::strlen(bp) + 1;
                if (n >= size_t(HOST_NAME_LIMIT)) {
                    had_error = true;
                    break;
                }
                used += n;
            }
        } else {
            // An address record.
            if (host.h_name == nullptr || strcasecmp(host.h_name, bp) != 0) {
                syslog(LOG_NOTICE, "gethostby*.getanswer: asked for \"%s\", got \"%s\"",
                       host.h_name != nullptr ? host.h_name : asked, bp);
                c.seek(data_end);
                continue;
            }
            if (int(dlen) != addr_len) {
                c.seek(data_end);
                continue;
            }
            // Points h_name at the spelling in the first address record; the comparison above
            // ignored case, so only the case can differ. Later owner names are not kept.
            if (accepted == 0) {
                host.h_name = bp;
                used += std::strlen(bp) + 1;
            }
            // Rounds the offset up to a multiple of 8. With a 16-byte name from the question and
            // its copy from the first record, the first address lies at 32 to 35; the second
            // starts at 40, not 36.
            used = (used + 7) & ~size_t(7);
            if (used + dlen >= sizeof host_buffer) {
                if (debugging())
                    std::printf("size (%d) too big\n", int(dlen));
                had_error = true;
                continue;
            }
            if (addrs >= HOST_MAXADDRS) {
                if (!too_many && debugging())
                    std::printf("Too many addresses (%d)\n", HOST_MAXADDRS + 1);
                too_many = true;
                c.seek(data_end);
                continue;
            }
            const auto data = c.bytes(dlen);
            if (c.err()) {
                had_error = true;
                continue;
            }
            std::memcpy(host_buffer + used, data.data(), dlen);
            host.h_addr_list[addrs++] = reinterpret_cast<const uint8_t*>(host_buffer + used);
            used += dlen;
        }
        if (!had_error)
            ++accepted;
    }
    if (accepted == 0) {
        clear_record();
        host_lookup_error = HOST_NO_RECOVERY_ERR;
        return nullptr;
    }
    host.h_aliases[aliases] = nullptr;
    host.h_addr_list[addrs] = nullptr;
    // Must come before the mapping below, because sort_addresses compares the first four bytes of
    // each address as IPv4.
    if (resolver.sort_count > 0 && qtype == T_A && addrs >= 2)
        sort_addresses(addrs);
    if (host.h_name == nullptr) {
        const size_t n = std::strlen(qname) + 1;
        if (int(n) > left() || n >= size_t(HOST_NAME_LIMIT)) {
            clear_record();
            host_lookup_error = HOST_NO_RECOVERY_ERR;
            return nullptr;
        }
        std::memcpy(host_buffer + used, qname, n);
        host.h_name = host_buffer + used;
        used += n;
    }
    // Does nothing for an AAAA reply, whose family is already AF_INET6.
    if (resolver.options & RES_OPT_INET6)
        map_v4_to_v6(mapped_addrs);
    host_lookup_error = HOST_LOOKUP_OK;
    return &host;
}

// Builds, sends and judges a single query for exactly this name. It returns the reply length only
// when the reply has rcode NOERROR and at least one answer; otherwise host_lookup_error tells why.
int res_query(const char* name, int cls, int type, uint8_t* answer, int anslen)
{
    if (!ready())
        return -1;
    // Clears the rcode of an earlier reply in the same buffer. res_search reads it after a
    // failure, and a leftover SERVFAIL would make a failed send look like a server's reply.
    if (answer != nullptr && anslen >= 4)
        hdr_set_rcode(answer, R_NOERROR);
    if (debugging())
        std::printf(";; res_query(%s, %d, %d)\n", name, cls, type);
    uint8_t query[PELLOR_PACKET_SIZE];
    const int qlen = res_mkquery(OP_QUERY, name, cls, type, nullptr, 0, nullptr, query, sizeof query);
    if (qlen <= 0) {
        if (debugging())
            std::printf(";; res_query: mkquery failed\n");
        host_lookup_error = HOST_NO_RECOVERY_ERR;
        return qlen;
    }
    const int n = res_send(query, qlen, answer, anslen);
    if (n < 0) {
        host_send_error = errno;
        if (debugging())
            std::printf(";; res_query: send error\n");
        host_lookup_error = HOST_TRY_AGAIN_ERR;
        return n;
    }
    host_send_error = 0;
    dns_header h;
    if (header_get({answer, size_t(n)}, &h) && h.rcode == R_NOERROR && h.ancount > 0)
        return n;
    // A reply shorter than a header has no usable rcode in h, so it is counted as a format error
    // and ends as HOST_NO_RECOVERY_ERR.
    const int rcode = n >= DNS_HEADER_SIZE ? h.rcode : R_FORMERR;
    if (debugging())
        std::printf(";; rcode = %d, ancount=%d\n", rcode, n >= DNS_HEADER_SIZE ? int(h.ancount) : 0);
    switch (rcode) {
    // NOERROR gets this far when the answer count is 0: the name was accepted but has no data of
    // this type.
    case R_NOERROR: host_lookup_error = HOST_NO_DATA_ERR; break;
    case R_SERVFAIL: host_lookup_error = HOST_TRY_AGAIN_ERR; break;
    case R_NXDOMAIN: host_lookup_error = HOST_NOT_FOUND_ERR; break;
    default: host_lookup_error = HOST_NO_RECOVERY_ERR; break;
    }
    return -1;
}

int res_querydomain(const char* name, const char* domain, int cls, int type, uint8_t* answer, int anslen)
{
    if (!ready())
        return -1;
    if (debugging())
        std::printf(";; res_querydomain(%s, %s, %d, %d)\n", name, domain != nullptr ? domain : "<Nil>", cls, type);
    char joined[DNS_NAME_TEXT_MAX];
    const size_t nlen = std::strlen(name);
    if (domain != nullptr) {
        if (nlen + 1 + std::strlen(domain) >= size_t(DNS_NAME_TEXT_MAX)) {
            host_lookup_error = HOST_NO_RECOVERY_ERR;
            return -1;
        }
        const int n = std::snprintf(joined, sizeof joined, "%s.%s", name, domain);
        if (n < 0 || size_t(n) >= sizeof joined) {
            host_lookup_error = HOST_NO_RECOVERY_ERR;
            return -1;
        }
    } else {
        if (nlen >= size_t(DNS_NAME_TEXT_MAX)) {
            host_lookup_error = HOST_NO_RECOVERY_ERR;
            return -1;
        }
        std::memcpy(joined, name, nlen + 1);
        if (nlen > 0 && joined[nlen - 1] == '.')
            joined[nlen - 1] = '\0';
    }
    return res_query(joined, cls, type, answer, anslen);
}

int res_search(const char* name, int cls, int type, uint8_t* answer, int anslen)
{
    if (!ready())
        return -1;
    host_lookup_error = HOST_NOT_FOUND_ERR;
    int dots = 0;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '.')
            ++dots;
    const size_t len = std::strlen(name);
    const bool trailing_dot = len > 0 && name[len - 1] == '.';
    char alias[DNS_NAME_TEXT_MAX];
    // An alias stands for the full name, so it is queried once, without the search list.
    if (dots == 0 && HostAlias(name, alias, sizeof alias))
        return res_query(alias, cls, type, answer, anslen);

    int saved_error = -1;  // the error of the unchanged try, if made
    bool tried_as_is = false;
    if (dots >= resolver.ndots) {
        const int n = res_querydomain(name, nullptr, cls, type, answer, anslen);
        if (n > 0)
            return n;
        saved_error = host_lookup_error;
        tried_as_is = true;
    }
    bool got_nodata = false;
    bool got_servfail = false;
    // Names without dots depend on RES_OPT_DEFNAMES, dotted ones on RES_OPT_DNSRCH. A trailing dot
    // marks the name as complete and keeps the domains off.
    if ((dots == 0 && (resolver.options & RES_OPT_DEFNAMES)) ||
        (dots != 0 && !trailing_dot && (resolver.options & RES_OPT_DNSRCH))) {
        for (char** domain = resolver.search_list; *domain != nullptr; ++domain) {
            const int n = res_querydomain(name, *domain, cls, type, answer, anslen);
            if (n > 0)
                return n;
            // With the server refusing connections, further domains would fail the same way.
            // Returning at once also keeps ECONNREFUSED in host_send_error, which
            // host_by_name_family needs to choose the hosts file.
            if (host_send_error == ECONNREFUSED) {
                host_lookup_error = HOST_TRY_AGAIN_ERR;
                return -1;
            }
            bool done = false;
            switch (host_lookup_error) {
            case HOST_NO_DATA_ERR:
                got_nodata = true;
                break;
            case HOST_NOT_FOUND_ERR:
                break;
            case HOST_TRY_AGAIN_ERR:
                // A SERVFAIL reply may concern just this domain, so the search goes on; a
                // try-again error without one, such as a time-out, ends it.
                if (anslen >= 4 && hdr_rcode(answer) == R_SERVFAIL)
                    got_servfail = true;
                else
                    done = true;
                break;
            default:
                done = true;
                break;
            }
            // Without RES_OPT_DNSRCH only the first entry of the list is used, as the default
            // domain.
            if (done || !(resolver.options & RES_OPT_DNSRCH))
                break;
        }
    }
    if (!tried_as_is) {
        const int n = res_querydomain(name, nullptr, cls, type, answer, anslen);
        if (n > 0)
            return n;
    }
    // The error of the unchanged try comes first, as it concerns the name the user typed. Failing
    // that, "no data" outranks SERVFAIL, because some tried name did exist. With neither, the
    // error of the last try stands.
    if (saved_error != -1)
        host_lookup_error = saved_error;
    else if (got_nodata)
        host_lookup_error = HOST_NO_DATA_ERR;
    else if (got_servfail)
        host_lookup_error = HOST_TRY_AGAIN_ERR;
    return -1;
}

// Returns the first line whose family fits and whose name or one of whose aliases matches,
// ignoring case. Addresses for the same name on later lines are not gathered, so the record holds
// one address.
const host_record* hosts_file_lookup(const char* name, int family)
{
    setup_compat_paths();
    FILE* f = std::fopen(path_hosts, "re");
    clear_record();
    if (f == nullptr) {
        host_lookup_error = HOST_NOT_FOUND_ERR;
        return nullptr;
    }
    const host_record* found = nullptr;
    while (found == nullptr && std::fgets(hosts_line, sizeof hosts_line, f) != nullptr) {
        if (hosts_line[0] == '#')
            continue;
        char* cut = std::strpbrk(hosts_line, "#\n");
        if (cut == nullptr)
            continue;
        *cut = '\0';
        // Room for the address, the main name and HOST_MAXALIASES aliases; further words on the
        // line are dropped.
        char* fields[2 + HOST_MAXALIASES];
        int nf = 0;
        for (char* p = std::strtok(hosts_line, " \t"); p != nullptr && nf < 2 + HOST_MAXALIASES;
             p = std::strtok(nullptr, " \t"))
            fields[nf++] = p;
        if (nf < 2)
            continue;
        int af;
        if (text_to_addr(AF_INET6, fields[0], mapped_addrs[0]) == 1)
            af = AF_INET6;
        else if (text_to_addr(AF_INET, fields[0], mapped_addrs[0]) == 1)
            af = AF_INET;
        else
            continue;
        host.h_addrtype = af;
        host.h_length = af == AF_INET ? 4 : 16;
        host.h_addr_list[0] = mapped_addrs[0];
        host.h_addr_list[1] = nullptr;
        if (af == AF_INET && (resolver.options & RES_OPT_INET6))
            map_v4_to_v6(mapped_addrs);
        // Compared after the mapping, so with RES_OPT_INET6 set an IPv4 line answers an AF_INET6
        // request.
        if (host.h_addrtype != family)
            continue;
        bool match = strcasecmp(fields[1], name) == 0;
        for (int i = 2; i < nf; ++i)
            match = match || strcasecmp(fields[i], name) == 0;
        if (!match)
            continue;
        // The names point into hosts_line, so no further line may be read once a match is found;
        // setting found ends the loop before the next fgets.
        host.h_name = fields[1];
        for (int i = 2; i < nf; ++i)
            host.h_aliases[i - 2] = fields[i];
        host.h_aliases[nf - 2] = nullptr;
        found = &host;
    }
    std::fclose(f);
    if (found == nullptr) {
        // Lines that did not match have left their address and family in the record.
        clear_record();
        host_lookup_error = HOST_NOT_FOUND_ERR;
        return nullptr;
    }
    host_lookup_error = HOST_LOOKUP_OK;
    return found;
}

const host_record* host_by_name_family(const char* name, int family)
{
    if (!ready())
        return nullptr;
    // Reset here because some failures never reach a send; an old ECONNREFUSED would then wrongly
    // lead to the hosts file.
    host_send_error = 0;
    int type;
    if (family == AF_INET) {
        type = T_A;
    } else if (family == AF_INET6) {
        type = T_AAAA;
    } else {
        errno = EAFNOSUPPORT;
        host_lookup_error = NETDB_INTERNAL_ERR;
        return nullptr;
    }
    char alias[DNS_NAME_TEXT_MAX];
    // Done before the numeric tests, so an alias may stand for an address text. An alias that
    // itself has no dot gets one more alias lookup in res_search.
    if (std::strchr(name, '.') == nullptr && HostAlias(name, alias, sizeof alias))
        name = alias;
    if (looks_ipv4(name) || looks_ipv6(name))
        return numeric_record(name, family);
    // Can be reused by the next lookup without harm to the record, as host_answer copies names and
    // addresses into host_buffer.
    static uint8_t answer[HOST_ANSWER_SIZE];
    const int n = res_search(name, C_IN, type, answer, sizeof answer);
    if (n < 0) {
        if (debugging())
            std::printf("res_search failed (%d)\n", n);
        // Any other failure is final, including a server's reply that the name does not exist; the
        // hosts file does not override it.
        if (host_send_error == ECONNREFUSED)
            return hosts_file_lookup(name, family);
        return nullptr;
    }
    return host_answer(answer, n, name, type);
}

const host_record* host_by_name(const char* name)
{
    if (!ready())
        return nullptr;
    // If the IPv6 try fails, the IPv4 one below still runs, and with this option set its addresses
    // come back in mapped form.
    if (resolver.options & RES_OPT_INET6) {
        if (const host_record* h = host_by_name_family(name, AF_INET6); h != nullptr)
            return h;
    }
    return host_by_name_family(name, AF_INET);
}
