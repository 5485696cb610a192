// Resource records printed as one line of master-file text each, and the
// name printers they use.
#include "resolver/print.h"
#include "resolver/res.h"
#include "resolver/rrtype.h"
#include "resolver/wire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace {

// The printer expands names no further than this many bytes past their
// start (and never past the message end).
constexpr size_t name_bound = DNS_NAME_WIRE_MAX;

// Buffer for a printed name: the longest expansion and a trailing ".".
constexpr int fqname_size = DNS_NAME_TEXT_MAX + 1;

// Position of cursor c as a pointer into its message.
const uint8_t* at(const msg_cursor& c) { return c.message().data() + c.pos(); }

// Expands the name at the cursor with the record printer's bound into buf
// and steps over it.  False (and the cursor's error) on failure.
bool name_at(msg_cursor& c, char* buf, int bufsiz)
{
    const std::span<const uint8_t> m = c.message();
    const size_t bound = std::min(m.size(), c.pos() + name_bound);
    const uint8_t* next = fqname_text(at(c), m.data(), int(bound), buf, bufsiz);
    if (next == nullptr || !c.seek(size_t(next - m.data()))) {
        c.fail();
        return false;
    }
    return true;
}

bool print_name(msg_cursor& c, FILE* out)
{
    char buf[fqname_size];
    if (!name_at(c, buf, sizeof buf))
        return false;
    std::fputs(buf, out);
    return true;
}

// Prints one character-string at the cursor between double quotes: the
// length byte, then at most that many bytes and never past rd_end.  A
// newline, a double quote or a backslash gets a backslash before it.
bool print_quoted(msg_cursor& c, size_t rd_end, FILE* out)
{
    const uint8_t n = c.u8();
    if (c.err())
        return false;
    std::fputc('"', out);
    for (unsigned k = 0; k < n && c.pos() < rd_end; k++) {
        const uint8_t ch = c.u8();
        if (ch == '\n' || ch == '"' || ch == '\\')
            std::fputc('\\', out);
        std::fputc(ch, out);
    }
    std::fputc('"', out);
    return !c.err();
}

// Base64 of the bytes with "\n\t" before every 64-character line, then
// " )", then the failure remark when the text does not fit its buffer.
void print_base64_block(std::span<const uint8_t> data, FILE* out)
{
    static thread_local char text[BASE64_PRINT_MAX];
    const int n = base64_encode(data.data(), data.size(), text, sizeof text);
    if (n >= 0) {
        for (int i = 0; i < n; i += 64)
            std::fprintf(out, "\n\t%.*s", std::min(64, n - i), text + i);
    }
    std::fputs(" )", out);
    if (n < 0)
        std::fputs("\t; BAD BASE64", out);
}

// Whether the resolver state is ready; the printer initialises it first
// like every other resolver routine.
bool resolver_ready() { return (resolver.options & RES_OPT_INIT) != 0 || resolver_init() == 0; }

struct rr_fixed {
    uint16_t type;
    uint16_t cls;
    uint32_t ttl;
    uint16_t dlen;
};

// One record's RDATA being printed.  c starts at the RDATA; rd_end is the
// RDATA end capped at the message end; skip is set when the RDATA is
// stepped over unread.  Each printer below returns false when a field lies
// outside the message or a name cannot be read.
struct rdata_out {
    msg_cursor& c;
    const rr_fixed& rr;
    const char* owner;  // the owner without its final dot
    size_t rd_end;
    FILE* out;
    bool skip = false;
};

// An address (and the old form with protocol and port).
bool rdata_a(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    const size_t dlen = p.rr.dlen;
    const rr_fixed& rr = p.rr;
    if (rr.cls != C_IN && rr.cls != C_HS) {
        p.skip = true;
        return true;
    }
    if (dlen != 4 && dlen != 7)
        return true;
    const auto a = c.bytes(4);
    if (c.err())
        return false;
    char text[ADDR_TEXT_MAX];
    addr_to_text(AF_INET, a.data(), text, sizeof text);
    if (dlen == 4) {
        std::fprintf(out, "\t%s", text);
        return true;
    }
    const unsigned proto = c.u8();
    const unsigned port = c.u16();
    if (c.err())
        return false;
    std::fprintf(out, "\t%s\t; proto %u, port %u", text, proto, port);
    return true;
}

// The SOA fields, one a line.
bool rdata_soa(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    std::fputc('\t', out);
    if (!print_name(c, out))
        return false;
    std::fputc(' ', out);
    if (!print_name(c, out))
        return false;
    std::fputs(" (\n", out);
    const uint32_t serial = c.u32(), refresh = c.u32(), retry = c.u32(), expire = c.u32(),
                   minimum = c.u32();
    if (c.err())
        return false;
    std::fprintf(out, "\t\t\t%lu\t; serial\n", (unsigned long)serial);
    std::fprintf(out, "\t\t\t%lu\t; refresh (%s)\n", (unsigned long)refresh, duration_text(refresh));
    std::fprintf(out, "\t\t\t%lu\t; retry (%s)\n", (unsigned long)retry, duration_text(retry));
    std::fprintf(out, "\t\t\t%lu\t; expire (%s)\n", (unsigned long)expire, duration_text(expire));
    std::fprintf(out, "\t\t\t%lu )\t; minimum (%s)", (unsigned long)minimum, duration_text(minimum));
    return true;
}

// WKS: the address, the protocol and the services of the bitmap.
bool rdata_wks(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    const size_t dlen = p.rr.dlen;
    if (dlen < 5)
        return true;
    const auto a = c.bytes(4);
    const unsigned proto = c.u8();
    const auto bitmap = c.bytes(dlen - 5);
    if (c.err())
        return false;
    char text[ADDR_TEXT_MAX];
    addr_to_text(AF_INET, a.data(), text, sizeof text);
    std::fprintf(out, "\t%s %s ( ", text, protocol_name(int(proto)));
    int names = 0;
    for (size_t i = 0; i < bitmap.size(); i++) {
        for (int bit = 0; bit < 8; bit++) {
            if ((bitmap[i] & (0x80 >> bit)) == 0)
                continue;
            if (names++ % 5 == 0)
                std::fputs("\n\t\t\t", out);
            std::fprintf(out, "%s ", service_name(int(i * 8 + size_t(bit))));
        }
    }
    std::fputc(')', out);
    return true;
}

// HINFO and ISDN: two quoted strings (an ISDN subaddress may be missing).
bool rdata_two_strings(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    const rr_fixed& rr = p.rr;
    const size_t rd_end = p.rd_end;
    std::fputc('\t', out);
    if (!print_quoted(c, rd_end, out))
        return false;
    if (c.pos() < rd_end && *at(c) != 0) {
        std::fputc('\t', out);
        return print_quoted(c, rd_end, out);
    }
    // An empty second string still has its length byte to step over.
    if (c.pos() < rd_end)
        c.u8();
    if (rr.type == T_HINFO)
        std::fputs("\"?\"\n;; *** Warning *** OS-type missing", out);
    return !c.err();
}

// NSAP in its hexadecimal form.
bool rdata_nsap(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    const size_t dlen = p.rr.dlen;
    const auto b = c.bytes(dlen);
    if (c.err())
        return false;
    std::fprintf(out, "\t%s", nsap_to_text(int(b.size()), b.data(), nullptr));
    return true;
}

// SIG: the fixed fields, the signer and the signature in base64.
bool rdata_sig(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    const size_t dlen = p.rr.dlen;
    const rr_fixed& rr = p.rr;
    const char* owner = p.owner;
    const size_t start = c.pos();
    const unsigned covered = c.u16();
    const unsigned alg = c.u8();
    const unsigned labels = c.u8();
    const uint32_t orig_ttl = c.u32();
    const uint32_t expires = c.u32();
    const uint32_t signed_at = c.u32();
    const unsigned footprint = c.u16();
    if (c.err())
        return false;
    std::fprintf(out, " %s\t%u", type_name(int(covered)), alg);
    const int count = label_count(owner);
    if (int(labels) != count)
        std::fprintf(out, "\t; LABELS WRONG (%u should be %d)\n\t", labels, count);
    if (orig_ttl != rr.ttl)
        std::fprintf(out, " %u", orig_ttl);
    std::fprintf(out, " (\n\t%s", secs_to_date(expires));
    std::fprintf(out, " %s", secs_to_date(signed_at));
    std::fprintf(out, " %u ", footprint);
    if (!print_name(c, out))
        return false;
    // The signature is what the RDATA holds after the signer's name.
    const size_t used = c.pos() - start;
    const size_t siglen = used < dlen ? dlen - used : 0;
    const auto sig = c.bytes(siglen);
    if (c.err())
        return false;
    print_base64_block(sig, out);
    return true;
}

// KEY: flags, protocol, algorithm and the key in base64.
bool rdata_key(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    const size_t dlen = p.rr.dlen;
    const unsigned flags = c.u16();
    const unsigned proto = c.u8();
    const unsigned alg = c.u8();
    const auto key = c.bytes(dlen >= 4 ? dlen - 4 : 0);
    if (c.err())
        return false;
    std::fprintf(out, "\t0x%04x %u %u (", flags, proto, alg);
    print_base64_block(key, out);
    return true;
}

// LOC of version 0.
bool rdata_loc(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    // Only version 0 has a known layout; other versions are named as
    // such and stepped over.
    if (c.remaining() == 0)
        return false;
    char text[LOC_TEXT_MAX];
    if (*at(c) != 0) {
        std::fputs("\t; error: unknown LOC RR version", out);
        p.skip = true;
        return true;
    }
    const auto b = c.bytes(LOC_RDATA_SIZE);
    if (c.err())
        return false;
    std::fprintf(out, "\t%s", loc_to_text(b.data(), text, sizeof text));
    return true;
}

// UINFO: its text up to the first zero byte.
bool rdata_uinfo(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    const size_t rd_end = p.rd_end;
    std::fputc('\t', out);
    const uint8_t* t = at(c);
    const uint8_t* end = c.message().data() + rd_end;
    while (t < end && *t != 0)
        std::fputc(*t++, out);
    p.skip = true;
    return true;
}

// Every other type from its fields in the table of record types.
bool rdata_by_layout(rdata_out& p)
{
    msg_cursor& c = p.c;
    FILE* out = p.out;
    const size_t dlen = p.rr.dlen;
    const rr_fixed& rr = p.rr;
    // Every other type from its fields in the table of record types
    // (data without the type's layout is malformed); a type the table
    // has no layout for in the generic form.
    if (c.remaining() < dlen)
        return false;
    const std::span<const uint8_t> m = c.message();
    std::vector<char> text(dlen * 4 + 64);
    const rr_type* rt = rr_type_find(rr.type);
    const bool layout = rt != nullptr && rt->fields != nullptr && (rt->flags & RRT_OWN_TEXT) == 0 &&
                        rt->fields[0].kind != rr_kind::opaque;
    const int n = layout ? rdata_layout_text(rr.type, m.data(), m.size(), c.pos(), dlen, text.data(), text.size())
                         : rdata_generic_text(m.data() + c.pos(), dlen, text.data(), text.size());
    if (n < 0)
        return false;
    std::fprintf(out, "\t%s", text.data());
    p.skip = true;
    return true;
}

// The RDATA by the record's type.
bool print_by_type(rdata_out& p)
{
    switch (p.rr.type) {
    case T_A: return rdata_a(p);
    case T_SOA: return rdata_soa(p);
    case T_WKS: return rdata_wks(p);
    case T_HINFO:
    case T_ISDN: return rdata_two_strings(p);
    case T_NSAP: return rdata_nsap(p);
    case T_SIG: return rdata_sig(p);
    case T_KEY: return rdata_key(p);
    case T_LOC: return rdata_loc(p);
    case T_UINFO: return rdata_uinfo(p);
    default: return rdata_by_layout(p);
    }
}

// Prints the RDATA of one record.  c starts at the RDATA; rd_end is the
// RDATA end capped at the message end.  *skip is set when the RDATA is
// stepped over unread.  False when a field lies outside the message or a
// name cannot be read.
bool print_rdata(msg_cursor& c, const rr_fixed& rr, const char* owner, size_t rd_end, bool* skip,
                 FILE* out)
{
    rdata_out p{c, rr, owner, rd_end, out};
    const bool ok = print_by_type(p);
    *skip = p.skip;
    return ok;
}

}  // namespace

const uint8_t* fqname_text(const uint8_t* cp, const uint8_t* msg, int len, char* buf, int bufsiz)
{
    if (cp == nullptr || msg == nullptr || buf == nullptr || len <= 0 || bufsiz < 2)
        return nullptr;
    const int n = dn_expand(msg, msg + len, cp, buf, bufsiz);
    if (n < 0)
        return nullptr;
    size_t tlen = std::strlen(buf);
    // A final "." that a backslash escapes belongs to the last label, so
    // the name still needs its own.
    bool ends_with_dot = false;
    if (tlen > 0 && buf[tlen - 1] == '.') {
        size_t slashes = 0;
        while (slashes + 1 < tlen && buf[tlen - 2 - slashes] == '\\')
            slashes++;
        ends_with_dot = slashes % 2 == 0;
    }
    if (!ends_with_dot) {
        if (tlen + 2 > size_t(bufsiz))
            return nullptr;
        buf[tlen++] = '.';
        buf[tlen] = '\0';
    }
    return cp + n;
}

const uint8_t* fqname_print(const uint8_t* cp, const uint8_t* msg, int len, FILE* out)
{
    char buf[fqname_size];
    const uint8_t* next = fqname_text(cp, msg, len, buf, sizeof buf);
    if (next != nullptr)
        std::fputs(buf, out);
    return next;
}

const uint8_t* cname_print(const uint8_t* cp, const uint8_t* msg, int len, FILE* out)
{
    char buf[DNS_NAME_TEXT_MAX];
    if (cp == nullptr || msg == nullptr || len <= 0)
        return nullptr;
    const int n = dn_expand(msg, msg + len, cp, buf, sizeof buf);
    if (n < 0)
        return nullptr;
    std::fputs(buf[0] == '\0' ? "." : buf, out);
    return cp + n;
}

const uint8_t* rr_print(const uint8_t* cp, const uint8_t* msg, const uint8_t* eom, FILE* out)
{
    if (!resolver_ready())
        return nullptr;
    if (cp == nullptr || msg == nullptr || eom == nullptr || eom <= msg || cp < msg || cp >= eom)
        return nullptr;
    msg_cursor c(std::span<const uint8_t>(msg, size_t(eom - msg)), size_t(cp - msg));

    // The owner as printed, and without its final dot for the label count.
    char owner[fqname_size];
    const size_t owner_pos = c.pos();
    if (!name_at(c, owner, sizeof owner))
        return nullptr;
    std::fputs(owner, out);
    char bare[DNS_NAME_TEXT_MAX];
    if (dn_expand(msg, eom, msg + owner_pos, bare, sizeof bare) < 0)
        bare[0] = '\0';

    rr_fixed rr;
    rr.type = c.u16();
    rr.cls = c.u16();
    rr.ttl = c.u32();
    rr.dlen = c.u16();
    if (c.err())
        return nullptr;
    std::fprintf(out, "\t%lu\t%s", (unsigned long)rr.ttl, class_name(rr.cls));
    std::fprintf(out, "\t%s", type_name(rr.type));

    const size_t rd_start = c.pos();
    const size_t rd_full_end = rd_start + rr.dlen;
    const size_t rd_end = std::min(rd_full_end, size_t(eom - msg));
    bool skip = false;
    if (!print_rdata(c, rr, bare, rd_end, &skip, out))
        return nullptr;
    std::fputc('\n', out);
    if (skip) {
        // Stepped over unread: the record ends where RDLENGTH says, which
        // must still lie inside the message.
        if (rd_full_end > size_t(eom - msg))
            return nullptr;
        return msg + rd_full_end;
    }
    const size_t used = c.pos() - rd_start;
    if (used != rr.dlen) {
        std::fprintf(out, ";; packet size error (found %d, dlen was %d)\n", int(used), int(rr.dlen));
        return nullptr;
    }
    return msg + c.pos();
}
