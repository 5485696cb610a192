// Lookups: a name through the host alias file, ndots and the search list;
// one query in one domain; the reverse lookup of an address; and the
// decoder that turns a reply into a host entry or prints its records.
#include "internal.h"

#include "resolver/wire.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

using namespace pellor_detail;

namespace {

constexpr int ALIAS_LINE_MAX = 1024;                        // host alias file line, NUL included
constexpr int JOINED_NAME_MAX = 2 * DNS_NAME_TEXT_MAX + 2;  // name, dot, domain, NUL

// One line of at most max - 1 characters, read a byte at a time so the
// file position never runs ahead of what was used.  False at the end.
bool read_line_unbuffered(int fd, char* line, size_t max)
{
    // Bytes past max - 1 are read and dropped, so an overlong line is shortened but the next call
    // still starts on a fresh line. With max 1024, n stops at 1023, which leaves room for the NUL.
    size_t n = 0;
    bool any = false;
    char c;
    while (::read(fd, &c, 1) == 1) {
        any = true;
        if (c == '\n')
            break;
        if (n + 1 < max)
            line[n++] = c;
    }
    line[n] = '\0';
    // An empty line returns true with an empty string, and so does a last line that lacks its
    // newline. False means that not one byte could be read, whether at the end of the file or on a
    // read error.
    return any;
}

// What one decode collects before it is copied into the entry.
struct decode_state {
    // Each owner name in the answer section is decoded at scratch + used. Unless used is then
    // advanced, the next record's name overwrites it.
    char scratch[PELLOR_SCRATCH_SIZE];
    size_t used = 0;  // bytes of scratch holding kept names and addresses
    size_t left() const { return sizeof scratch - used; }
};

// Skips the data of one record and fails when it runs past the message.
bool skip_data(msg_cursor& c, size_t dlen) { return c.skip(dlen); }

}  // namespace

// Looks for name, ignoring case, as the first word of a line in the file that HOSTALIASES names,
// and copies the second word to out. The file is opened anew on each call and the first match
// wins. False means no alias, and an unset variable or unopenable file counts as that too.
bool HostAlias(const char* name, char* out, size_t outsize)
{
    if (resolver.options & RES_OPT_NOALIASES)
        return false;
    const char* file = std::getenv("HOSTALIASES");
    if (file == nullptr)
        return false;
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    socket_guard guard(fd);
    char line[ALIAS_LINE_MAX];
    while (read_line_unbuffered(fd, line, sizeof line)) {
        char* p = line;
        while (*p != '\0' && !is_space(*p))
            ++p;
        // The newline has already been stripped, so a blank line also lands here and the lines
        // below it are not looked at.
        if (*p == '\0')
            return false;  // a line without white space ends the file
        *p++ = '\0';
        if (strcasecmp(line, name) != 0)
            continue;
        // The name matched but nothing follows it. The search ends here rather than trying later
        // lines for the same name.
        if (*skip_space(p) == '\0')
            return false;
        first_word(p, out, outsize);
        return true;
    }
    return false;
}

// Turns a typed name into one or more QueryInDomain calls and picks which result to report. An
// address literal and a host alias are settled first; after them come the name as typed, the
// search list, and the name as typed if it was not yet tried. The first LOOKUP_OK ends the work.
int QueryByName(const net_addr& server, int cls, int type, const char* name, HostEntry* entry, bool as_server)
{
    net_addr a;
    if (type == T_A && IsAddressLiteral(name, &a)) {
        FreeHostEntry(entry);
        entry->name = std::string("[") + name + "]";
        entry->address_family = a.family;
        entry->address_length = na_bits(a) / 8;
        entry->addresses.push_back(a);
        return LOOKUP_OK;
    }
    int dots = 0;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '.')
            ++dots;
    const size_t len = std::strlen(name);
    char alias[ALIAS_LINE_MAX];
    // Only a name without dots can be an alias. The alias is asked for exactly as written, without
    // the search list, and its result is final whatever it is.
    if (dots == 0 && HostAlias(name, alias, sizeof alias)) {
        std::fprintf(result_stream, "Aliased to \"%s\"\n\n", alias);
        return QueryInDomain(server, cls, type, alias, nullptr, entry, as_server);
    }
    int result = R_NXDOMAIN;
    int got_nodata = 0;
    bool tried_as_is = false;
    // The first try that learnt something about the name other than that
    // it does not exist (a referral, a name without such records, a failed
    // server) gives the result when no later try succeeds, rather than
    // the "no such name" of a search domain tried after it.
    int found = R_NXDOMAIN;
    HostEntry found_entry;
    // The entry is copied along with the code because the next query empties *entry.
    // LOOKUP_NO_INFO is left out since got_nodata already records it.
    auto note = [&](int r) {
        if (found == R_NXDOMAIN && r != R_NXDOMAIN && r != LOOKUP_NO_INFO) {
            found = r;
            found_entry = *entry;
        }
    };
    if (dots >= resolver.ndots) {
        result = QueryInDomain(server, cls, type, name, nullptr, entry, as_server);
        if (result == LOOKUP_OK)
            return result;
        if (result == LOOKUP_NO_INFO)
            ++got_nodata;
        note(result);
        tried_as_is = true;
    }
    const bool search = (resolver.options & RES_OPT_DNSRCH) != 0;
    // RES_OPT_DEFNAMES governs names without dots and RES_OPT_DNSRCH those with them. A trailing
    // dot marks a name as complete, so "host." is never joined to a search domain.
    if ((dots == 0 && (resolver.options & RES_OPT_DEFNAMES)) ||
        (dots != 0 && (len == 0 || name[len - 1] != '.') && search)) {
        for (char** domain = resolver.search_list; *domain != nullptr; ++domain) {
            result = QueryInDomain(server, cls, type, name, *domain, entry, as_server);
            // Silence from the server ends the whole lookup, as every further domain would be
            // asked of that same server.
            if (result == LOOKUP_OK || result == LOOKUP_NO_RESPONSE)
                return result;
            if (result == LOOKUP_NO_INFO)
                ++got_nodata;
            note(result);
            // Only "no such name" and "no such records" let the search move on to the next domain.
            // Without RES_OPT_DNSRCH the loop stops after the first domain, which then acts as the
            // default one.
            if ((result != R_NXDOMAIN && result != LOOKUP_NO_INFO) || !search)
                break;
        }
    }
    if (!tried_as_is) {
        result = QueryInDomain(server, cls, type, name, nullptr, entry, as_server);
        if (result == LOOKUP_OK)
            return result;
    }
    // A name that exists without the wanted records outranks both a noted failure and a later "no
    // such name". If the first domain gives LOOKUP_NO_INFO and the second R_NXDOMAIN, the caller
    // gets LOOKUP_NO_INFO.
    if (got_nodata != 0)
        return LOOKUP_NO_INFO;
    if (found != R_NXDOMAIN) {
        *entry = std::move(found_entry);
        return found;
    }
    return result;
}

int QueryInDomain(const net_addr& server, int cls, int type, const char* name, const char* domain, HostEntry* entry,
                  bool as_server)
{
    char joined[JOINED_NAME_MAX];
    const int part = DNS_NAME_TEXT_MAX;
    if (domain != nullptr) {
        // The precision caps each half at DNS_NAME_TEXT_MAX characters, so both halves, the dot
        // and the NUL always fit in joined.
        std::snprintf(joined, sizeof joined, "%.*s.%.*s", part, name, part, domain);
    } else {
        std::snprintf(joined, sizeof joined, "%s", name);
        const size_t n = std::strlen(joined);
        if (n > 0 && joined[n - 1] == '.')
            joined[n - 1] = '\0';
    }
    uint8_t query[PELLOR_PACKET_SIZE];
    const int qlen = res_mkquery(OP_QUERY, joined, cls, type, nullptr, 0, nullptr, query, sizeof query);
    if (qlen < 0) {
        if (debugging())
            std::printf("Res_mkquery failed\n");
        return LOOKUP_ERROR;
    }
    const int result = SendAndParse(server, type, query, qlen, false, entry, as_server);
    // A referral carries no address record to take a name from, so the entry gets the full name
    // that was asked, search domain included.
    if (result == LOOKUP_NONAUTH && entry->name.empty())
        entry->name = joined;
    return result;
}

int QueryByAddress(const net_addr& server, const net_addr& address, HostEntry* entry)
{
    // 4.3.2.1.in-addr.arpa, or the nibbles of an IPv6 address in ip6.arpa.
    char name[NA_REVERSE_NAME_MAX];
    if (na_reverse_name(address, name, sizeof name) == nullptr)
        return LOOKUP_ERROR;
    uint8_t query[PELLOR_PACKET_SIZE];
    const int qlen = res_mkquery(OP_QUERY, name, C_IN, T_PTR, nullptr, 0, nullptr, query, sizeof query);
    if (qlen < 0) {
        if (debugging())
            std::printf("res_mkquery() failed\n");
        return LOOKUP_ERROR;
    }
    // Passing true for as_server keeps the "Non-authoritative answer" line from being printed. The
    // reverse flag makes ParseAnswer collect the PTR target into entry->name instead of printing
    // the records.
    const int result = SendAndParse(server, T_PTR, query, qlen, true, entry, true);
    if (result != LOOKUP_OK)
        return result;
    // The decoder fills in only the name for a reverse lookup; the address is the one the caller
    // asked about.
    entry->address_family = address.family;
    entry->address_length = na_bits(address) / 8;
    entry->addresses.assign(1, address);
    return LOOKUP_OK;
}

int SendAndParse(const net_addr& server, int type, const uint8_t* query, int qlen, bool reverse, HostEntry* entry,
                 bool as_server)
{
    // Emptied before sending, so a failed request can't leave the data of an earlier lookup in the
    // entry.
    FreeHostEntry(entry);
    std::vector<uint8_t> answer(PELLOR_ANSWER_MAX);
    int anslen = 0;
    const int r = SendRequest(server, query, qlen, answer.data(), int(answer.size()), &anslen);
    if (r != LOOKUP_OK) {
        if (debugging2())
            std::printf("SendRequest failed\n");
        return r;
    }
    return ParseAnswer(answer.data(), anslen, type, reverse, entry, as_server);
}

// Decodes a reply in one of two ways. Address queries and reverse PTR lookups are collected into
// the entry; other queries have their records printed to result_stream. When collecting yields
// nothing, the authority and additional sections are read for servers to ask instead.
int ParseAnswer(const uint8_t* answer, int len, int type, bool reverse, HostEntry* entry, bool as_server)
{
    FreeHostEntry(entry);
    dns_header h;
    if (answer == nullptr || len < DNS_HEADER_SIZE || !header_get({answer, size_t(len)}, &h))
        return LOOKUP_ERROR;
    // The server's response code is passed on unchanged, which is why callers compare one result
    // with both R_ and LOOKUP_ values.
    if (h.rcode != R_NOERROR)
        return h.rcode;
    if (h.ancount == 0 && h.nscount == 0 && h.arcount == 0)
        return LOOKUP_NO_INFO;
    const uint8_t* const msg = answer;
    const uint8_t* const eom = answer + len;
    msg_cursor c({answer, size_t(len)}, DNS_HEADER_SIZE);
    for (int i = 0; i < h.qdcount; ++i) {
        c.skip_name();
        c.skip(DNS_QUESTION_FIXED);
    }
    // One check after the loop is enough because a failed read leaves the cursor in error.
    if (c.err())
        return LOOKUP_ERROR;

    decode_state ds;
    std::vector<std::string> aliases;
    std::vector<net_addr> addrs;
    bool have_answer = false;
    bool printed = false;
    int first_class = 0;
    size_t first_len = 0;
    // A PTR query that is not a reverse lookup is printed like any other type.
    const bool collecting = type == T_A || (reverse && type == T_PTR);

    if (h.ancount != 0) {
        if (!as_server && !h.aa)
            std::fputs("Non-authoritative answer:\n", result_stream);
        if (collecting) {
            for (int i = 0; i < h.ancount && c.remaining() > 0; ++i) {
                char* bp = ds.scratch + ds.used;
                if (c.name(bp, int(ds.left())) < 0)
                    return LOOKUP_ERROR;
                const int rtype = c.u16();
                const int rclass = c.u16();
                c.skip(4);
                const size_t dlen = c.u16();
                if (c.err())
                    return LOOKUP_ERROR;
                if (rtype == T_CNAME) {
                    if (aliases.size() < size_t(PELLOR_MAXALIASES)) {
                        aliases.emplace_back(bp);
                        ds.used += std::strlen(bp) + 1;
                    }
                    if (!skip_data(c, dlen))
                        return LOOKUP_ERROR;
                    continue;
                }
                if (rtype == T_PTR) {
                    // Taken before the target is read, since a failed read would lose the place
                    // where the next record starts.
                    const size_t data_end = c.pos() + dlen;
                    char target[DNS_NAME_TEXT_MAX];
                    if (c.name(target, sizeof target) < 0) {
                        // An unreadable target is passed over.
                        msg_cursor again({answer, size_t(len)});
                        // A new cursor is used because the old one carries the error of the failed
                        // read.
                        if (!again.seek(data_end))
                            return LOOKUP_ERROR;
                        c = again;
                        continue;
                    }
                    entry->name = target;
                    have_answer = true;
                    // The first readable target settles a reverse lookup; later PTR records are
                    // not looked at.
                    break;
                }
                if (rtype != T_A || dlen < 4) {
                    if (!skip_data(c, dlen))
                        return LOOKUP_ERROR;
                    continue;
                }
                // The first address fixes the class and length, and records that differ from it
                // are skipped.
                if (have_answer) {
                    if (dlen != first_len || rclass != first_class) {
                        if (!skip_data(c, dlen))
                            return LOOKUP_ERROR;
                        continue;
                    }
                } else {
                    first_len = dlen;
                    first_class = rclass;
                    entry->address_length = int(dlen);
                    entry->address_family = rclass == C_IN ? AF_INET : 0;
                    entry->name = bp;
                }
                if (ds.used + dlen >= sizeof ds.scratch) {
                    if (debugging())
                        std::printf("Size (%d) too big\n", int(dlen));
                    break;
                }
                if (addrs.size() >= size_t(PELLOR_MAXADDRS)) {
                    std::fputs("MAXADDRS exceeded: skipping address\n", result_stream);
                    if (!skip_data(c, dlen))
                        return LOOKUP_ERROR;
                    continue;
                }
                const auto data = c.bytes(dlen);
                if (c.err())
                    return LOOKUP_ERROR;
                uint32_t a;
                // Copied with memcpy because record data may start at any offset, and its bytes
                // stay in the order the message has them.
                std::memcpy(&a, data.data(), 4);
                addrs.push_back(na_from_v4(a));
                ds.used += dlen;
                have_answer = true;
            }
        } else {
            const uint8_t* cp = msg + c.pos();
            for (int i = 0; i < h.ancount && cp < eom; ++i) {
                cp = PrintRecord(cp, msg, eom, result_stream);
                if (cp == nullptr)
                    return LOOKUP_ERROR;
                printed = true;
            }
        }
    }

    if (collecting && have_answer) {
        entry->aliases = std::move(aliases);
        entry->addresses = std::move(addrs);
        entry->servers.clear();
        return LOOKUP_OK;
    }

    if (!h.aa && type != T_A && (h.nscount != 0 || h.arcount != 0)) {
        if (printed)
            std::fputc('\n', result_stream);
        std::fputs("Authoritative answers can be found from:\n", result_stream);
    }

    std::vector<ServerEntry> servers;
    // The authority section is located afresh from the start of the message, as the answer loop
    // may have stopped early or, when there were no answers, never run.
    const uint8_t* cp = SkipSections(msg, 2, eom);
    if (cp == nullptr)
        return LOOKUP_ERROR;
    if (type == T_A) {
        msg_cursor a({answer, size_t(len)}, size_t(cp - msg));
        for (int i = 0; i < h.nscount && a.remaining() > 0; ++i) {
            char domain[DNS_NAME_TEXT_MAX];
            if (a.name(domain, sizeof domain) < 0)
                return LOOKUP_ERROR;
            const int rtype = a.u16();
            a.skip(6);
            const size_t dlen = a.u16();
            if (a.err())
                return LOOKUP_ERROR;
            if (rtype != T_NS) {
                if (!a.skip(dlen))
                    return LOOKUP_ERROR;
                continue;
            }
            char server[DNS_NAME_TEXT_MAX];
            if (a.name(server, sizeof server) < 0)
                return LOOKUP_ERROR;
            // Each server is listed once. If one name serves several domains, the later ones are
            // added to its entry, up to PELLOR_MAXDOMAINS.
            ServerEntry* known = nullptr;
            for (ServerEntry& s : servers)
                if (s.name == server)
                    known = &s;
            if (known != nullptr) {
                if (known->domains.size() < size_t(PELLOR_MAXDOMAINS))
                    known->domains.emplace_back(domain);
                continue;
            }
            if (servers.size() >= size_t(PELLOR_MAXSERVERS))
                break;
            servers.push_back(ServerEntry{server, {domain}, {}});
        }
    } else {
        for (int i = 0; i < h.nscount && cp < eom; ++i) {
            cp = PrintRecord(cp, msg, eom, result_stream);
            if (cp == nullptr)
                return LOOKUP_ERROR;
        }
    }

    cp = SkipSections(msg, 3, eom);
    if (cp == nullptr)
        return LOOKUP_ERROR;
    if (type == T_A) {
        msg_cursor a({answer, size_t(len)}, size_t(cp - msg));
        for (int i = 0; i < h.arcount && a.remaining() > 0; ++i) {
            char owner[DNS_NAME_TEXT_MAX];
            // Damage here ends the loop instead of failing the decode: the addresses are extras,
            // and the servers found so far are still worth returning.
            if (a.name(owner, sizeof owner) < 0)
                break;
            const int rtype = a.u16();
            a.skip(6);
            const size_t dlen = a.u16();
            // The data is consumed before the type is tested, so the continue below already stands
            // at the next record.
            const auto data = a.bytes(dlen);
            if (a.err())
                break;
            if (rtype != T_A || dlen < 4)
                continue;
            for (ServerEntry& s : servers) {
                if (s.name != owner)
                    continue;
                if (s.addresses.size() < size_t(PELLOR_MAXSERVADDRS)) {
                    uint32_t ad;
                    std::memcpy(&ad, data.data(), 4);
                    s.addresses.push_back(na_from_v4(ad));
                }
                break;
            }
        }
    } else {
        for (int i = 0; i < h.arcount && cp < eom; ++i) {
            cp = PrintRecord(cp, msg, eom, result_stream);
            if (cp == nullptr)
                return LOOKUP_ERROR;
        }
    }
    entry->servers = std::move(servers);
    // Reaching this point with T_A means no address was collected, so the caller gets servers,
    // possibly none, instead of an answer. A reverse lookup without a name reports LOOKUP_NO_INFO,
    // and for other types printing the records was the result.
    if (type == T_A)
        return LOOKUP_NONAUTH;
    if (type == T_PTR && reverse)
        return LOOKUP_NO_INFO;
    return LOOKUP_OK;
}
