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

    // The name at the cursor in presentation form into buf (of
    // DNS_NAME_TEXT_MAX * 4 bytes).
    bool name(char* buf)
    {
        char raw[DNS_NAME_TEXT_MAX];
        if (c.name(raw, sizeof raw) < 0)
            return false;
        present_name(raw, buf, DNS_NAME_TEXT_MAX * 4);
        return true;
    }
    std::span<const uint8_t> string()
    {
        const size_t n = c.u8();
        const size_t avail = rd_end > c.pos() ? rd_end - c.pos() : 0;
        return c.bytes(n < avail ? n : avail);
    }
};

}  // namespace

bool StripDomain(char* name, const char* domain)
{
    const size_t dl = std::strlen(domain);
    const size_t nl = std::strlen(name);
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
        if (c.name(owner, DNS_NAME_TEXT_MAX) < 0)
            return LOOKUP_ERROR;
        const int type = c.u16();
        const int cls = c.u16();
        const uint32_t ttl = c.u32();
        const size_t dlen = c.u16();
        const size_t rd_end = c.pos() + dlen;
        if (c.err() || rd_end > c.message().size())
            return LOOKUP_ERROR;
        const bool wanted = type == wanted_type || wanted_type == T_ANY ||
                            (wanted_type == T_A && (type == T_NS || type == T_PTR));
        if (!wanted) {
            // Messages carry many records: pass over this one and go on.
            c.seek(rd_end);
            continue;
        }
        if (owner[0] == '\0')
            std::strcpy(owner, "(root)");
        bool stripped = false;
        if (!debugging() && type != T_SOA)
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
                std::fprintf(out, "\t%lu %-5s", (unsigned long)ttl, class_name(query_class));
            std::fprintf(out, " %-5s", type_name(type));
        }

        listed_record r{c, rd_end, out};
        char name1[DNS_NAME_TEXT_MAX * 4];
        char name2[DNS_NAME_TEXT_MAX * 4];
        char buf[INET6_ADDRSTRLEN + 8];
        switch (type) {
        case T_A:
            if (cls == C_IN) {
                if (dlen == 4) {
                    std::fprintf(out, " %s", addr_to_text(AF_INET, c.bytes(4).data(), buf, sizeof buf));
                } else if (dlen == 7) {
                    std::fprintf(out, " %s", addr_to_text(AF_INET, c.bytes(4).data(), buf, sizeof buf));
                    const int proto = c.u8();
                    const int port = c.u16();
                    std::fprintf(out, " (%d, %d)", proto, port);
                } else {
                    std::fprintf(out, " (dlen = %d?)", int(dlen));
                }
            }
            break;
        case T_NS:
        case T_PTR:
        case T_NSAP_PTR:
            std::fputc(' ', out);
            if (wanted_type != T_ANY)
                std::fprintf(out, "%s = ", type == T_PTR ? "host" : "server");
            if (!r.name(name1)) {
                std::fputs(" ***\n", out);
                return LOOKUP_ERROR;
            }
            std::fprintf(out, "%-30s", name1);
            break;
        case T_CNAME:
        case T_MB:
        case T_MG:
        case T_MR:
            if (!r.name(name1)) {
                std::fputs(" ***\n", out);
                return LOOKUP_ERROR;
            }
            std::fprintf(out, " %s", name1);
            break;
        case T_SOA: {
            if (!r.name(name1) || !r.name(name2)) {
                std::fputs(" ***\n", out);
                return LOOKUP_ERROR;
            }
            std::fprintf(out, " %s", name1);
            std::fprintf(out, " %s. (", name2);
            for (int k = 0; k < 5; ++k)
                std::fprintf(out, "%s%lu", k == 0 ? "" : " ", (unsigned long)c.u32());
            std::fputc(')', out);
            break;
        }
        case T_WKS: {
            if (cls != C_IN || dlen < 5)
                break;
            c.skip(4);
            const int proto = c.u8();
            const auto bitmap = c.bytes(dlen - 5);
            if (c.err())
                return LOOKUP_ERROR;
            char pname[64] = "";
            if (protocol_by_number(proto, pname, sizeof pname))
                std::fprintf(out, " %-3s ", pname);
            else
                std::fprintf(out, " %-3d ", proto);
            for (size_t b = 0; b < bitmap.size(); ++b) {
                for (int bit = 0; bit < 8; ++bit) {
                    if ((bitmap[b] & (0x80 >> bit)) == 0)
                        continue;
                    const int port = int(b * 8) + bit;
                    char sname[64];
                    if (service_by_port(port, pname, sname, sizeof sname))
                        std::fprintf(out, " %s", sname);
                    else
                        std::fprintf(out, " %u", unsigned(port));
                }
            }
            break;
        }
        case T_HINFO:
        case T_ISDN: {
            const auto first = r.string();
            if (first.empty())
                std::fputc(' ', out);
            else {
                put_plain(out, " ", first);
                for (size_t k = first.size(); k < 10; k++)
                    std::fputc(' ', out);
            }
            if (c.pos() < rd_end) {
                const auto second = r.string();
                if (!second.empty())
                    put_plain(out, "  ", second);
            }
            break;
        }
        case T_X25: {
            const auto s = r.string();
            if (!s.empty())
                put_plain(out, "  ", s);
            break;
        }
        case T_MINFO:
        case T_RP:
            if (!r.name(name1) || !r.name(name2)) {
                std::fputs(" ***\n", out);
                return LOOKUP_ERROR;
            }
            std::fprintf(out, " %s  %s", name1, name2);
            break;
        case T_MX:
        case T_AFSDB:
        case T_RT: {
            const int pref = c.u16();
            if (!r.name(name1)) {
                std::fputs(" ***\n", out);
                return LOOKUP_ERROR;
            }
            std::fprintf(out, " %-3d ", pref);
            std::fprintf(out, " %s", name1);
            break;
        }
        case T_TXT: {
            while (c.pos() < rd_end && !c.err()) {
                std::fputc(' ', out);
                put_quoted(out, r.string());
            }
            break;
        }
        case T_NSAP: {
            const auto b = c.bytes(dlen);
            std::fprintf(out, " %s", nsap_to_text(int(b.size()), b.data(), nullptr));
            break;
        }
        case T_PX: {
            const int pref = c.u16();
            if (!r.name(name1) || !r.name(name2)) {
                std::fputs(" ***\n", out);
                return LOOKUP_ERROR;
            }
            std::fprintf(out, " %-3d ", pref);
            std::fprintf(out, " %s", name1);
            std::fprintf(out, " %s", name2);
            break;
        }
        case T_AAAA:
            if (dlen == 16)
                std::fprintf(out, " %s", addr_to_text(AF_INET6, c.bytes(16).data(), buf, sizeof buf));
            break;
        case T_LOC:
            if (dlen == size_t(LOC_RDATA_SIZE)) {
                char text[LOC_TEXT_MAX];
                std::fprintf(out, "\t%s", loc_to_text(c.bytes(LOC_RDATA_SIZE).data(), text, sizeof text));
            }
            break;
        case T_SRV: {
            const unsigned prio = c.u16(), weight = c.u16(), port = c.u16();
            if (!r.name(name1))
                return LOOKUP_ERROR;
            std::fprintf(out, "\t%u %u %u ", prio, weight, port);
            std::fputs(name1, out);
            break;
        }
        case T_NAPTR: {
            const unsigned order = c.u16(), pref = c.u16();
            std::fprintf(out, "\t%u", order);
            std::fprintf(out, " %u", pref);
            for (int k = 0; k < 3; ++k) {
                const auto s = r.string();
                if (!s.empty()) {
                    std::fputc(' ', out);
                    put_quoted(out, s);
                }
            }
            if (!r.name(name1))
                return LOOKUP_ERROR;
            std::fprintf(out, " %s", name1);
            break;
        }
        case T_UINFO: {
            const auto b = c.bytes(dlen);
            size_t n = 0;
            while (n < b.size() && b[n] != 0)
                ++n;
            put_plain(out, " ", b.first(n));
            break;
        }
        case T_UID:
        case T_GID:
            if (dlen == 4)
                std::fprintf(out, " %lu", (unsigned long)c.u32());
            break;
        default: {
            // Every other type in its standard presentation form.
            std::vector<char> text(dlen * 4 + 64);
            if (rdata_text(type, msg, size_t(eom - msg), c.pos(), dlen, text.data(), text.size()) < 0)
                return LOOKUP_ERROR;
            std::fprintf(out, " %s", text.data());
            break;
        }
        }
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
