// The zone listing: a zone transfer from the default server, printed one
// line per record of the wanted types.
#include "internal.h"

#include "resolver/print.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <algorithm>
#include <string>
#include <vector>

using namespace pellor_detail;

namespace {

constexpr int WORD_MAX = 256;  // domain and option words of an "ls" line

// The transfer's receive buffer: kept for the life of the program, grown
// to the largest message seen.
std::vector<uint8_t> receive_buffer;

enum class end_state {
    normal,
    length_read_failed,
    message_read_failed,
    print_failed
};

// A quoted string of the listing.
void put_quoted(FILE* out, std::span<const uint8_t> s)
{
    std::fputc('"', out);
    print_escaped(out, s, false);
    std::fputc('"', out);
}

// A string of the listing printed bare, with lead before it.
void put_plain(FILE* out, const char* lead, std::span<const uint8_t> s)
{
    std::fputs(lead, out);
    print_escaped(out, s, true);
}

struct listed_record {
    msg_cursor& c;
    size_t rd_end;
    FILE* out;
    // The record's fixed fields and the type the listing asked for.
    rr_head rr;
    int wanted_type;

    // The name at the cursor in presentation form into buf (of
    // DNS_NAME_TEXT_MAX * 4 bytes).
    bool name(char* buf)
    {
        char raw[DNS_NAME_TEXT_MAX];
        if (c.name(raw, sizeof raw) < 0)
            return false;
        present_name(raw, buf, size_t(DNS_NAME_TEXT_MAX) * 4);
        return true;
    }
    // Like name, with " ***" and the line's end when it cannot be read.
    bool name_or_stars(char* buf)
    {
        if (name(buf))
            return true;
        std::fputs(" ***\n", out);
        return false;
    }
    std::span<const uint8_t> string()
    {
        const size_t n = c.u8();
        const size_t avail = rd_end > c.pos() ? rd_end - c.pos() : 0;
        return c.bytes(n < avail ? n : avail);
    }
};

// Each printer below prints the data of its types at the cursor, on the
// line of the record.  false when the listing stops at once (no line end
// written); a read past the data that it leaves in the cursor's error ends
// the listing after the line.

bool list_a(listed_record& r)
{
    char buf[INET6_ADDRSTRLEN + 8];
    if (r.rr.cls != C_IN)
        return true;
    if (r.rr.rdlen == 4) {
        std::fprintf(r.out, " %s", addr_to_text(AF_INET, r.c.bytes(4).data(), buf, sizeof buf));
    } else if (r.rr.rdlen == 7) {
        std::fprintf(r.out, " %s", addr_to_text(AF_INET, r.c.bytes(4).data(), buf, sizeof buf));
        const int proto = r.c.u8();
        const int port = r.c.u16();
        std::fprintf(r.out, " (%d, %d)", proto, port);
    } else {
        std::fprintf(r.out, " (dlen = %d?)", int(r.rr.rdlen));
    }
    return true;
}

// NS, PTR and NSAP-PTR: "server = " or "host = " before the name unless
// every type is listed.
bool list_server(listed_record& r)
{
    std::fputc(' ', r.out);
    if (r.wanted_type != T_ANY)
        std::fprintf(r.out, "%s = ", r.rr.type == T_PTR ? "host" : "server");
    char name[DNS_NAME_TEXT_MAX * 4];
    if (!r.name_or_stars(name))
        return false;
    std::fprintf(r.out, "%-30s", name);
    return true;
}

// CNAME, MB, MG and MR: the one name.
bool list_alias(listed_record& r)
{
    char name[DNS_NAME_TEXT_MAX * 4];
    if (!r.name_or_stars(name))
        return false;
    std::fprintf(r.out, " %s", name);
    return true;
}

bool list_soa(listed_record& r)
{
    char mname[DNS_NAME_TEXT_MAX * 4], rname[DNS_NAME_TEXT_MAX * 4];
    if (!r.name(mname) || !r.name(rname)) {
        std::fputs(" ***\n", r.out);
        return false;
    }
    std::fprintf(r.out, " %s", mname);
    std::fprintf(r.out, " %s. (", rname);
    for (int k = 0; k < 5; ++k)
        std::fprintf(r.out, "%s%lu", k == 0 ? "" : " ", (unsigned long)r.c.u32());
    std::fputc(')', r.out);
    return true;
}

// WKS: the protocol and the services of the bitmap.
bool list_wks(listed_record& r)
{
    const size_t dlen = r.rr.rdlen;
    if (r.rr.cls != C_IN || dlen < 5)
        return true;
    r.c.skip(4);
    const int proto = r.c.u8();
    const auto bitmap = r.c.bytes(dlen - 5);
    if (r.c.err())
        return false;
    char pname[64] = "";
    if (protocol_by_number(proto, pname, sizeof pname))
        std::fprintf(r.out, " %-3s ", pname);
    else
        std::fprintf(r.out, " %-3d ", proto);
    for (size_t b = 0; b < bitmap.size(); ++b) {
        for (int bit = 0; bit < 8; ++bit) {
            if ((bitmap[b] & (0x80 >> bit)) == 0)
                continue;
            const int port = int(b * 8) + bit;
            char sname[64];
            if (service_by_port(port, pname, sname, sizeof sname))
                std::fprintf(r.out, " %s", sname);
            else
                std::fprintf(r.out, " %u", unsigned(port));
        }
    }
    return true;
}

// HINFO and ISDN: the first string in a column of ten, then the second.
bool list_two_strings(listed_record& r)
{
    const auto first = r.string();
    if (first.empty())
        std::fputc(' ', r.out);
    else {
        put_plain(r.out, " ", first);
        for (size_t k = first.size(); k < 10; k++)
            std::fputc(' ', r.out);
    }
    if (r.c.pos() < r.rd_end) {
        const auto second = r.string();
        if (!second.empty())
            put_plain(r.out, "  ", second);
    }
    return true;
}

bool list_x25(listed_record& r)
{
    const auto s = r.string();
    if (!s.empty())
        put_plain(r.out, "  ", s);
    return true;
}

// MINFO and RP: two names.
bool list_two_names(listed_record& r)
{
    char name1[DNS_NAME_TEXT_MAX * 4], name2[DNS_NAME_TEXT_MAX * 4];
    if (!r.name(name1) || !r.name(name2)) {
        std::fputs(" ***\n", r.out);
        return false;
    }
    std::fprintf(r.out, " %s  %s", name1, name2);
    return true;
}

// MX, AFSDB and RT: a number and a host.
bool list_mx(listed_record& r)
{
    const int pref = r.c.u16();
    char name[DNS_NAME_TEXT_MAX * 4];
    if (!r.name_or_stars(name))
        return false;
    std::fprintf(r.out, " %-3d ", pref);
    std::fprintf(r.out, " %s", name);
    return true;
}

bool list_txt(listed_record& r)
{
    while (r.c.pos() < r.rd_end && !r.c.err()) {
        std::fputc(' ', r.out);
        put_quoted(r.out, r.string());
    }
    return true;
}

bool list_nsap(listed_record& r)
{
    const auto b = r.c.bytes(r.rr.rdlen);
    std::fprintf(r.out, " %s", nsap_to_text(int(b.size()), b.data(), nullptr));
    return true;
}

// PX: a preference and two mail domains.
bool list_px(listed_record& r)
{
    const int pref = r.c.u16();
    char name1[DNS_NAME_TEXT_MAX * 4], name2[DNS_NAME_TEXT_MAX * 4];
    if (!r.name(name1) || !r.name(name2)) {
        std::fputs(" ***\n", r.out);
        return false;
    }
    std::fprintf(r.out, " %-3d ", pref);
    std::fprintf(r.out, " %s", name1);
    std::fprintf(r.out, " %s", name2);
    return true;
}

bool list_aaaa(listed_record& r)
{
    char buf[INET6_ADDRSTRLEN + 8];
    if (r.rr.rdlen == 16)
        std::fprintf(r.out, " %s", addr_to_text(AF_INET6, r.c.bytes(16).data(), buf, sizeof buf));
    return true;
}

bool list_loc(listed_record& r)
{
    if (r.rr.rdlen == size_t(LOC_RDATA_SIZE)) {
        char text[LOC_TEXT_MAX];
        std::fprintf(r.out, "\t%s", loc_to_text(r.c.bytes(LOC_RDATA_SIZE).data(), text, sizeof text));
    }
    return true;
}

bool list_srv(listed_record& r)
{
    const unsigned prio = r.c.u16(), weight = r.c.u16(), port = r.c.u16();
    char name[DNS_NAME_TEXT_MAX * 4];
    if (!r.name(name))
        return false;
    std::fprintf(r.out, "\t%u %u %u ", prio, weight, port);
    std::fputs(name, r.out);
    return true;
}

bool list_naptr(listed_record& r)
{
    const unsigned order = r.c.u16(), pref = r.c.u16();
    std::fprintf(r.out, "\t%u", order);
    std::fprintf(r.out, " %u", pref);
    for (int k = 0; k < 3; ++k) {
        const auto s = r.string();
        if (!s.empty()) {
            std::fputc(' ', r.out);
            put_quoted(r.out, s);
        }
    }
    char name[DNS_NAME_TEXT_MAX * 4];
    if (!r.name(name))
        return false;
    std::fprintf(r.out, " %s", name);
    return true;
}

// UINFO: text up to its first zero byte.
bool list_uinfo(listed_record& r)
{
    const auto b = r.c.bytes(r.rr.rdlen);
    size_t n = 0;
    while (n < b.size() && b[n] != 0)
        ++n;
    put_plain(r.out, " ", b.first(n));
    return true;
}

bool list_uid(listed_record& r)
{
    if (r.rr.rdlen == 4)
        std::fprintf(r.out, " %lu", (unsigned long)r.c.u32());
    return true;
}

// Every other type in its standard presentation form.
bool list_other(listed_record& r)
{
    const std::span<const uint8_t> m = r.c.message();
    std::vector<char> text(size_t(r.rr.rdlen) * 4 + 64);
    if (rdata_text(r.rr.type, m.data(), m.size(), r.c.pos(), r.rr.rdlen, text.data(), text.size()) < 0)
        return false;
    std::fprintf(r.out, " %s", text.data());
    return true;
}

// The data of the record, by its type.
bool list_data(listed_record& r)
{
    switch (r.rr.type) {
    case T_A: return list_a(r);
    case T_NS:
    case T_PTR:
    case T_NSAP_PTR: return list_server(r);
    case T_CNAME:
    case T_MB:
    case T_MG:
    case T_MR: return list_alias(r);
    case T_SOA: return list_soa(r);
    case T_WKS: return list_wks(r);
    case T_HINFO:
    case T_ISDN: return list_two_strings(r);
    case T_X25: return list_x25(r);
    case T_MINFO:
    case T_RP: return list_two_names(r);
    case T_MX:
    case T_AFSDB:
    case T_RT: return list_mx(r);
    case T_TXT: return list_txt(r);
    case T_NSAP: return list_nsap(r);
    case T_PX: return list_px(r);
    case T_AAAA: return list_aaaa(r);
    case T_LOC: return list_loc(r);
    case T_SRV: return list_srv(r);
    case T_NAPTR: return list_naptr(r);
    case T_UINFO: return list_uinfo(r);
    case T_UID:
    case T_GID: return list_uid(r);
    default: return list_other(r);
    }
}

// Whether a record of this type belongs in a listing of wanted_type (the
// address listing shows the servers and pointers too).
bool listed_type(int type, int wanted_type)
{
    return type == wanted_type || wanted_type == T_ANY || (wanted_type == T_A && (type == T_NS || type == T_PTR));
}

// The owner column (the domain taken off unless debugging; an SOA's owner
// stays whole) and, when every type is listed, the type column.
void list_owner(FILE* out, char* owner, const rr_head& rr, int wanted_type, const char* domain)
{
    if (owner[0] == '\0')
        std::strcpy(owner, "(root)");
    bool stripped = false;
    if (!debugging() && rr.type != T_SOA)
        stripped = StripDomain(owner, domain);
    char shown[DNS_NAME_TEXT_MAX * 4];
    if (std::strcmp(owner, "(root)") == 0)
        std::snprintf(shown, sizeof shown, "%s", owner);
    else
        present_name(owner, shown, sizeof shown);
    if (!stripped)
        std::strcat(shown, ".");
    std::fprintf(out, " %-30s", shown);
    if (wanted_type == T_ANY) {
        if (debugging())
            std::fprintf(out, "\t%lu %-5s", (unsigned long)rr.ttl, class_name(query_class));
        std::fprintf(out, " %-5s", type_name(rr.type));
    }
}

}  // namespace

bool StripDomain(char* name, const char* domain)
{
    const size_t dl = std::strlen(domain);
    const size_t nl = std::strlen(name);
    // This also guards the unsigned subtraction below, which would wrap if name were shorter than
    // a dot plus the domain.
    if (dl == 0 || nl < dl + 1)
        return false;
    char* dot = name + (nl - dl - 1);
    if (*dot != '.' || strcasecmp(dot + 1, domain) != 0)
        return false;
    *dot = '\0';
    return true;
}

int PrintListedRecord(const uint8_t* msg, const uint8_t* eom, int wanted_type, const char* domain)
{
    dns_header h;
    if (msg == nullptr || eom <= msg || !header_get({msg, size_t(eom - msg)}, &h))
        return LOOKUP_ERROR;
    if (h.rcode != R_NOERROR)
        return h.rcode;
    if (h.ancount == 0)
        return LOOKUP_NO_INFO;
    FILE* const out = result_stream;
    msg_cursor c({msg, size_t(eom - msg)}, DNS_HEADER_SIZE);
    for (int i = 0; i < h.qdcount; ++i) {
        c.skip_name();
        c.skip(DNS_QUESTION_FIXED);
    }
    if (c.err())
        return LOOKUP_ERROR;

    for (int i = 0; i < h.ancount; ++i) {
        char owner[DNS_NAME_TEXT_MAX + 8];
        rr_head rr;
        if (c.name(owner, DNS_NAME_TEXT_MAX) < 0 || !c.rr_fixed(&rr))
            return LOOKUP_ERROR;
        const size_t rd_end = c.pos() + rr.rdlen;
        if (rd_end > c.message().size())
            return LOOKUP_ERROR;
        if (!listed_type(rr.type, wanted_type)) {
            // Messages carry many records: pass over this one and go on.
            c.seek(rd_end);
            continue;
        }
        list_owner(out, owner, rr, wanted_type, domain);
        listed_record r{c, rd_end, out, rr, wanted_type};
        if (!list_data(r))
            return LOOKUP_ERROR;
        std::fputc('\n', out);
        if (c.err())
            return LOOKUP_ERROR;
        // Whatever the printed fields left of the data is stepped over.
        if (c.pos() > rd_end)
            return LOOKUP_ERROR;
        c.seek(rd_end);
    }
    return LOOKUP_OK;
}

int TransferZone(int wanted_type, const char* domain)
{
    uint8_t query[DNS_PACKET_MAX];
    const int qlen = res_mkquery(OP_QUERY, domain, query_class, T_AXFR, nullptr, 0, nullptr, query, sizeof query);
    if (qlen < 0) {
        if (debugging())
            std::fputs("*** ls: res_mkquery failed\n", result_stream);
        return LOOKUP_ERROR;
    }
    net_addr server;
    const std::string* server_name = &default_server.name;
    if (!default_server.addresses.empty()) {
        server = default_server.addresses[0];
    } else if (!default_server.servers.empty() && !default_server.servers[0].addresses.empty()) {
        server = default_server.servers[0].addresses[0];
        server_name = &default_server.servers[0].name;
    } else {
        server = startup_server_address;
    }
    const net_sockaddr sin = na_sockaddr(net_endpoint{server, uint16_t(server_port)});

    socket_guard s(tcp_connect(sin));
    if (s.fd < 0) {
        if (errno == ECONNREFUSED)
            return LOOKUP_NO_RESPONSE;
        error_print(errno == EMFILE || errno == ENFILE ? "ls: socket" : "ls: connect");
        return LOOKUP_ERROR;
    }
    uint8_t lenbuf[2];
    put_u16(uint16_t(qlen), lenbuf);
    const iovec iov[2] = {{lenbuf, 2}, {query, size_t(qlen)}};
    if (tcp_gather_write(s.fd, iov, 2) != long(qlen) + 2) {
        error_print("ls: write");
        return LOOKUP_ERROR;
    }
    std::fprintf(result_stream, "[%s]\n", server_name->c_str());

    char first_soa[DNS_NAME_TEXT_MAX] = "";
    bool have_first_soa = false;
    end_state state = end_state::normal;
    int print_result = LOOKUP_OK;
    size_t msglen = 0;
    for (;;) {
        if (tcp_read_exact(s.fd, lenbuf, 2) != 2) {
            state = end_state::length_read_failed;
            break;
        }
        msglen = get_u16(lenbuf);
        if (msglen == 0)
            break;
        if (receive_buffer.size() < msglen)
            receive_buffer.resize(msglen);
        uint8_t* const msg = receive_buffer.data();
        const long got = tcp_read_exact(s.fd, msg, msglen);
        if (got != long(msglen)) {
            msglen = got > 0 ? size_t(got) : 0;
            state = end_state::message_read_failed;
            break;
        }
        const uint8_t* const eom = msg + msglen;
        print_result = PrintListedRecord(msg, eom, wanted_type, domain);
        if (print_result != LOOKUP_OK) {
            state = end_state::print_failed;
            break;
        }
        // The transfer ends at the SOA record that repeats the first one.
        dns_header h;
        (void)header_get({msg, msglen}, &h);
        msg_cursor c({msg, msglen}, DNS_HEADER_SIZE);
        for (int i = 0; i < h.qdcount; ++i) {
            c.skip_name();
            c.skip(DNS_QUESTION_FIXED);
        }
        bool done = false;
        for (int i = 0; i < h.ancount && !c.err() && !done; ++i) {
            char owner[DNS_NAME_TEXT_MAX];
            if (c.name(owner, sizeof owner) < 0) {
                done = true;  // an unreadable owner ends the transfer quietly
                break;
            }
            const int type = c.u16();
            c.skip(6);
            c.skip(c.u16());
            if (type != T_SOA)
                continue;
            if (!have_first_soa) {
                std::snprintf(first_soa, sizeof first_soa, "%s", owner);
                have_first_soa = true;
            } else if (strcasecmp(owner, first_soa) == 0) {
                done = true;
            }
        }
        if (done)
            break;
    }
    s.reset();
    switch (state) {
    case end_state::normal:
        return LOOKUP_OK;
    case end_state::length_read_failed:
        return LOOKUP_ERROR;
    case end_state::print_failed:
        return print_result;
    case end_state::message_read_failed: {
        dns_header h;
        if (!header_get({receive_buffer.data(), msglen}, &h))
            h = dns_header{};
        std::fputs("*** ls: error receiving zone transfer:\n", result_stream);
        std::fprintf(result_stream, "  result: %s, answers = %d, authority = %d, additional = %d\n",
                     rcode_names[h.rcode & 0x0F], int(h.ancount), int(h.nscount), int(h.arcount));
        return LOOKUP_ERROR;
    }
    }
    return LOOKUP_ERROR;
}

namespace {

// The end of both "ls" forms once the option is read: words is what sscanf
// matched (the domain is the last word), type the records wanted.
// An "ls" line split at its "> FILE" or ">> FILE": the command before it,
// and the file (empty without one).
struct ls_line {
    std::string command;
    std::string file;
    bool append = false;
};

ls_line split_output(const char* text)
{
    ls_line l;
    const char* gt = std::strchr(text, '>');
    if (gt == nullptr) {
        l.command = text;
        return l;
    }
    l.command.assign(text, size_t(gt - text));
    const char* p = gt + 1;
    if (*p == '>') {
        l.append = true;
        ++p;
    }
    p = skip_space(p);
    const char* end = p;
    while (*end != '\0' && !is_space(*end))
        ++end;
    l.file.assign(p, size_t(end - p));
    return l;
}

int list_domain(const ls_line& line, int words, const char* first, const char* second, int type)
{
    const char* domain;
    if (words == 2) {
        domain = second;
    } else if (words == 1) {
        domain = first;
    } else {
        std::fprintf(result_stream, "*** ls: invalid request %s\n", line.command.c_str());
        return LOOKUP_ERROR;
    }
    FILE* const shown = result_stream;
    FILE* out = nullptr;
    if (!line.file.empty()) {
        out = std::fopen(line.file.c_str(), line.append ? "ae" : "we");
        if (out == nullptr) {
            std::fprintf(shown, "*** Can't open %s for writing: %s\n", line.file.c_str(), std::strerror(errno));
            return LOOKUP_ERROR;
        }
        result_stream = out;
    }
    const int result = TransferZone(type, domain);
    if (out != nullptr) {
        result_stream = shown;
        if (std::fclose(out) != 0 && result == LOOKUP_OK) {
            std::fprintf(shown, "*** Error writing %s: %s\n", line.file.c_str(), std::strerror(errno));
            return LOOKUP_ERROR;
        }
    }
    if (result != LOOKUP_OK)
        std::fprintf(result_stream, "*** Can't list domain %s: %s\n", domain, ErrorText(result));
    else if (out != nullptr)
        std::fprintf(result_stream, "Listing of %s written to %s\n", domain, line.file.c_str());
    return result;
}

}  // namespace

int ListZone(const char* text)
{
    const ls_line line = split_output(text);
    char first[WORD_MAX], second[WORD_MAX];
    const int n = std::sscanf(line.command.c_str(), " ls %255s %255s", first, second);
    int type = T_A;
    if (n == 2) {
        static const struct {
            const char* option;
            int type;
        } options[] = {{"-a", T_CNAME}, {"-h", T_HINFO}, {"-m", T_MX}, {"-p", T_PX}, {"-s", T_WKS}, {"-d", T_ANY}, {"-n", T_NAPTR}};
        for (const auto& o : options)
            if (std::strcmp(first, o.option) == 0)
                type = o.type;
    }
    return list_domain(line, n, first, second, type);
}

int ListZoneByType(const char* text)
{
    const ls_line line = split_output(text);
    char first[WORD_MAX], second[WORD_MAX];
    const int n = std::sscanf(line.command.c_str(), " ls -t %255s %255s", first, second);
    int type = query_type;
    if (n == 2) {
        type = rr_type_from_text(first);
        if (type < 0) {
            std::fprintf(stderr, "unknown query type: %s\n", first);
            return LOOKUP_ERROR;
        }
    }
    return list_domain(line, n, first, second, type);
}

int ViewFile(const char* text)
{
    const char* p = skip_space(text);
    if (std::strncmp(p, "view", 4) == 0)
        p = skip_space(p + 4);
    const char* end = p;
    while (*end != '\0' && !is_space(*end))
        ++end;
    const std::string name(p, size_t(end - p));
    if (name.empty()) {
        std::fputs("*** view: a file name is needed\n", result_stream);
        return LOOKUP_ERROR;
    }
    FILE* f = std::fopen(name.c_str(), "re");
    if (f == nullptr) {
        std::fprintf(result_stream, "*** Can't open %s: %s\n", name.c_str(), std::strerror(errno));
        return LOOKUP_ERROR;
    }
    // The records of a listing come sorted (by owner); the heading lines
    // (those not indented) keep their place before them.
    std::vector<std::string> heading, rows;
    std::string line;
    int c;
    while ((c = std::getc(f)) != EOF) {
        line.push_back(char(c));
        if (c == '\n') {
            (line[0] == ' ' ? rows : heading).push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        (line[0] == ' ' ? rows : heading).push_back(line + "\n");
    std::fclose(f);
    std::sort(rows.begin(), rows.end());
    std::string all;
    for (const auto& l : heading)
        all += l;
    for (const auto& l : rows)
        all += l;
    std::fputs(all.c_str(), result_stream);
    return LOOKUP_OK;
}
