// One transferred record decoded and written to the output file in
// master-file form, and the SOA numbers read from a record.
#include "xfer.h"

#include "compat/debug.h"
#include "compat/syslog.h"
#include "resolver/print.h"
#include "resolver/rrtype.h"

#include <cstring>
#include <span>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A record's data as print_output decodes it.  Names are text (the form
// dn_expand gives); size counts the bytes the record takes decoded, names
// as text with their terminator, which is what the data limit applies to.
struct rr_decoded {
    char name1[DNS_NAME_TEXT_MAX];
    char name2[DNS_NAME_TEXT_MAX];  // SOA: the mailbox
    std::span<const uint8_t> raw;   // types taken as raw bytes; SIG: the 18 fixed bytes
    std::span<const uint8_t> tail;  // SIG: the signature
    zone_values soa;
    size_t size;
    bool generic = false;  // the text is in generic_text
};

// The text of a record written from its type's fields (XFER runs one
// thread).
std::vector<char> generic_text;

// Both texts must end together, so "example" does not match "example.com"; letters are compared
// through ascii_lower.
bool name_equal(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (ascii_lower(uint8_t(*a)) != ascii_lower(uint8_t(*b)))
            return false;
    return *a == *b;
}

// dst must hold DNS_NAME_TEXT_MAX bytes and must not overlap src. A longer text is cut, and the
// result is still terminated.
void copy_name(char* dst, const char* src)
{
    std::snprintf(dst, DNS_NAME_TEXT_MAX, "%s", src);
}

int fail_with(uint8_t* msg, int msglen, int rcode)
{
    if (msglen > 3)
        hdr_set_rcode(msg, rcode);
    return -1;
}

// Reads a name of the record data at the cursor into buf; the name must
// end inside the data.  The cursor refuses a zero byte inside a label: its
// text would end early, so it could not be written.
bool data_name(msg_cursor& c, size_t rd_end, char* buf, rr_decoded& d)
{
    if (c.name(buf, DNS_NAME_TEXT_MAX) < 0 || c.pos() > rd_end)
        return false;
    d.size += std::strlen(buf) + 1;
    return true;
}

enum class decode {
    ok,
    formerr,
    unknown
};

// Decodes the data of a record of this type and class at the cursor (the
// data ends at rd_end).  Fixed-size data of the wrong size is refused: it
// could not be written in a form the loader reads back.
decode decode_rdata(msg_cursor& c, size_t rd_end, int type, int cls, rr_decoded& d)
{
    const size_t dlen = rd_end - c.pos();
    d.size = 0;
    switch (type) {
    case T_A:
        if ((cls == C_IN || cls == C_HS) && dlen != 4)
            return decode::formerr;
        [[fallthrough]];
    case T_WKS:
    case T_HINFO:
    case T_TXT:
    case T_X25:
    case T_ISDN:
    case T_NSAP:
    case T_KEY:
    case T_LOC:
    case T_UINFO:
        if (type == T_LOC && dlen != 16)
            return decode::formerr;
        if ((type == T_WKS && dlen < 5) || (type == T_KEY && dlen < 4))
            return decode::formerr;
        d.raw = c.bytes(dlen);
        d.size = dlen;
        return c.err() ? decode::formerr : decode::ok;
    case T_SOA:
        if (!data_name(c, rd_end, d.name1, d) || !data_name(c, rd_end, d.name2, d))
            return decode::formerr;
        if (rd_end - c.pos() < 20)
            return decode::formerr;
        d.soa.z_serial = c.u32();
        d.soa.z_refresh = c.u32();
        d.soa.z_retry = c.u32();
        d.soa.z_expire = c.u32();
        d.soa.z_minimum = c.u32();
        d.size += 20;
        break;
    case T_SIG:
        if (rd_end - c.pos() < 18)
            return decode::formerr;
        d.raw = c.bytes(18);
        d.size += 18;
        if (!data_name(c, rd_end, d.name1, d))
            return decode::formerr;
        d.tail = c.bytes(rd_end - c.pos());
        d.size += d.tail.size();
        break;
    default: {
        // Every other type from its fields in the table of record types;
        // a type the table does not know in the generic form.  Data of a
        // known type that does not have its layout is refused.
        const rr_type* rt = rr_type_find(type);
        if (rt != nullptr && (rt->flags & RRT_META) != 0)
            return decode::unknown;
        const std::span<const uint8_t> m = c.message();
        generic_text.resize(dlen * 4 + 64);
        int n = rt != nullptr ? rdata_layout_text(type, m.data(), m.size(), c.pos(), dlen,
                                                  generic_text.data(), generic_text.size())
                              : rdata_generic_text(c.here(), dlen, generic_text.data(), generic_text.size());
        if (n < 0)
            return decode::formerr;
        d.generic = true;
        d.size = dlen;
        c.skip(dlen);
        break;
    }
    }
    // The fields must fill the data exactly.
    return !c.err() && c.pos() == rd_end ? decode::ok : decode::formerr;
}

// One character-string of raw data at *p, cut at the data's end; with
// stop_at_nul also at its first zero byte.  *p moves past it.
std::span<const uint8_t> next_string(std::span<const uint8_t> data, size_t* p, bool stop_at_nul)
{
    // At the end of the data the result is empty and *p stays put, which is how HINFO and ISDN see
    // a missing second string.
    if (*p >= data.size())
        return {};
    // A length byte that promises too much is cut to what is there: with the data 05 'a' 'b', n
    // drops from 5 to 2. The length byte itself is consumed in any case, so a loop over the data
    // comes to an end.
    size_t n = data[(*p)++];
    if (n > data.size() - *p)
        n = data.size() - *p;
    std::span<const uint8_t> s = data.subspan(*p, n);
    *p += n;
    // Only the returned span gets shorter here. *p has already moved by the full length, so the
    // next string is still found at its proper place.
    if (stop_at_nul) {
        const void* z = std::memchr(s.data(), 0, s.size());
        if (z != nullptr)
            s = s.first(size_t(static_cast<const uint8_t*>(z) - s.data()));
    }
    return s;
}

// Kept at file scope because write_rdata makes a span of it in place of an empty string.
const uint8_t question_mark[] = {'?'};

// The closing dot makes the name absolute, so the reader does not append the current $ORIGIN. The
// root, whose text is empty, comes out as a lone ".".
void put_abs_name(FILE* out, const char* name, bool commented)
{
    put_name(out, name, false, commented);
    std::fputc('.', out);
}

// Ends the output line itself in both branches, so callers add no newline. The static buffer is
// shared by all calls, which rules out use from two threads at once.
void put_base64(FILE* out, std::span<const uint8_t> data)
{
    static char text[BASE64_PRINT_MAX];
    if (base64_encode(data.data(), data.size(), text, sizeof text) < 0)
        std::fputs("; BAD BASE64\n", out);
    else
        std::fprintf(out, "%s\n", text);
}

// Writes the data of the record (the text after its type).
void write_rdata(FILE* out, int type, int cls, const rr_decoded& d, const char* prefix, bool commented)
{
    if (d.generic) {
        std::fprintf(out, "%s\n", generic_text.data());
        return;
    }
    char text[NSAP_TEXT_MAX];
    switch (type) {
    case T_A:
        if (cls == C_IN || cls == C_HS)
            std::fputs(addr_to_text(AF_INET, d.raw.data(), text, sizeof text), out);
        std::fputc('\n', out);
        break;
    case T_SOA:
        put_abs_name(out, d.name1, commented);
        std::fputc(' ', out);
        put_abs_name(out, d.name2, commented);
        std::fprintf(out, " (\n%s\t\t%lu", prefix, (unsigned long)d.soa.z_serial);
        std::fprintf(out, " %lu %lu %lu %lu )\n", (unsigned long)d.soa.z_refresh, (unsigned long)d.soa.z_retry,
                     (unsigned long)d.soa.z_expire, (unsigned long)d.soa.z_minimum);
        break;
    case T_WKS: {
        std::fputs(addr_to_text(AF_INET, d.raw.data(), text, sizeof text), out);
        char proto[32];
        std::snprintf(proto, sizeof proto, "%s", wks_protocol_name(d.raw[4]));
        std::fprintf(out, " %s ", proto);
        for (size_t i = 5; i < d.raw.size(); i++)
            for (int bit = 0; bit < 8; bit++)
                if (d.raw[i] & (0x80 >> bit))
                    std::fprintf(out, " %s", wks_service_name(int((i - 5) * 8) + bit, proto));
        std::fputc('\n', out);
        break;
    }
    case T_HINFO:
    case T_ISDN: {
        size_t p = 0;
        std::span<const uint8_t> s1 = next_string(d.raw, &p, true);
        std::span<const uint8_t> s2 = next_string(d.raw, &p, true);
        if (s1.empty())
            s1 = question_mark;
        if (s2.empty() && type == T_HINFO)
            s2 = question_mark;
        put_string(out, s1.data(), s1.size(), commented);
        std::fputc(' ', out);
        put_string(out, s2.data(), s2.size(), commented);
        std::fputc('\n', out);
        break;
    }
    case T_TXT:
    case T_X25: {
        size_t p = 0;
        for (bool first = true; p < d.raw.size(); first = false) {
            const std::span<const uint8_t> s = next_string(d.raw, &p, false);
            if (!first)
                std::fputc(' ', out);
            put_string(out, s.data(), s.size(), commented);
        }
        std::fputc('\n', out);
        break;
    }
    case T_NSAP:
        std::fprintf(out, "%s\n", nsap_to_text(int(d.raw.size()), d.raw.data(), text));
        break;
    case T_SIG: {
        // The 18 fixed bytes: type covered, algorithm, labels, original
        // TTL, expiration, inception, key tag.
        msg_cursor f(d.raw);
        const int covered = f.u16();
        const int alg = f.u8();
        f.skip(1);
        const uint32_t orig_ttl = f.u32();
        const uint32_t expires = f.u32();
        const uint32_t signed_at = f.u32();
        const int footprint = f.u16();
        std::fprintf(out, "%s %d %lu", type_name(covered), alg, (unsigned long)orig_ttl);
        std::fprintf(out, " %s", secs_to_date(int64_t(expires)));
        std::fprintf(out, " %s", secs_to_date(int64_t(signed_at)));
        std::fprintf(out, " %d ", footprint);
        put_abs_name(out, d.name1, commented);
        std::fputc(' ', out);
        put_base64(out, d.tail);
        break;
    }
    case T_KEY: {
        // The flags in decimal: the loader reads decimal numbers only.
        msg_cursor k(d.raw);
        const unsigned flags = k.u16();
        const unsigned proto = k.u8();
        const unsigned alg = k.u8();
        std::fprintf(out, "%u  %u %u ", flags, proto, alg);
        put_base64(out, k.bytes(k.remaining()));
        break;
    }
    case T_LOC:
        std::fprintf(out, "%s\n", loc_to_text(d.raw.data(), text, sizeof text));
        break;
    case T_UINFO: {
        const void* z = std::memchr(d.raw.data(), 0, d.raw.size());
        const size_t n = z != nullptr ? size_t(static_cast<const uint8_t*>(z) - d.raw.data()) : d.raw.size();
        put_string(out, d.raw.data(), n, commented);
        std::fputc('\n', out);
        break;
    }
    default:
        break;
    }
}

// Empties the output file for a transfer that starts over.  0 or -1.
int truncate_output(xfer_state& xs)
{
    // Buffered text must go out before the file is cut; flushed later, it would end up in the new
    // contents.
    if (std::fflush(xs.out) != 0)
        return -1;
    // Without this, the next write would continue at the old offset and leave a gap of zero bytes
    // at the start of the emptied file. It also clears the stream's error indicator.
    std::rewind(xs.out);
    return ::ftruncate(fileno(xs.out), 0);
}

}  // namespace

void xfer_reset(xfer_state& xs)
{
    copy_name(xs.zone_top, xs.zone.z_origin);
    copy_name(xs.current_origin, xs.zone.z_origin);
    copy_name(xs.prev_dname, XFER_NO_NAME);
    xs.last_ns_name[0] = '\0';
    xs.soa_count = 0;
    xs.ns_count = 0;
    xs.soa_seen = 0;
    xs.minimum_ttl = 0;
    xs.ignoring = false;
    xs.records.clear();
    xs.records_ok = true;
}

// quiet suppresses the log line but not the -1.
int xfer_output_rewind(xfer_state& xs)
{
    if (truncate_output(xs) != 0) {
        if (!xs.quiet)
            syslog(LOG_ERR, "ftruncate %s: %m\n", xs.out_path);
        return -1;
    }
    return 0;
}

const char* soa_zinfo(zone_values* zv, int zclass, msg_cursor rec)
{
    rr_head h;
    if (!rec.rr_fixed(&h))
        return "zinfo too short";
    const size_t rd_end = rec.pos() + h.rdlen;
    if (h.type != T_SOA || h.cls != zclass)
        return "zinfo wrong typ/cla/ttl";
    if (rec.skip_name() < 0)
        return "zinfo mname";
    if (rec.skip_name() < 0)
        return "zinfo hname";
    if (rec.remaining() < 20)
        return "zinfo dlen";
    zv->z_serial = rec.u32();
    zv->z_refresh = rec.u32();
    zv->z_retry = rec.u32();
    zv->z_expire = rec.u32();
    zv->z_minimum = rec.u32();
    if (rec.pos() != rd_end)
        return "zinfo dlen";
    return nullptr;
}

int xfer_first_record(const uint8_t* msg, int len)
{
    dns_header h;
    const std::span<const uint8_t> m(msg, size_t(len > 0 ? len : 0));
    if (!header_get(m, &h))
        return -1;
    msg_cursor c(m, DNS_HEADER_SIZE);
    for (int i = 0; i < h.qdcount && !c.err(); i++) {
        c.skip_name();
        c.skip(DNS_QUESTION_FIXED);
    }
    const size_t at = c.pos();
    if (c.skip_name() < 0)
        return -1;
    return int(at);
}

int print_output(xfer_state& xs, uint8_t* msg, int msglen, int pos)
{
    const std::span<const uint8_t> m(msg, size_t(msglen > 0 ? msglen : 0));
    msg_cursor c(m, size_t(pos > 0 ? pos : 0));
    char dname[DNS_NAME_TEXT_MAX];
    if (c.name(dname, sizeof dname) < 0)
        return fail_with(msg, msglen, R_FORMERR);
    const char* cdname = name_parent(dname);
    const msg_cursor fixed = c;
    rr_head h;
    if (!c.rr_fixed(&h) || h.rdlen > c.remaining())
        return fail_with(msg, msglen, R_FORMERR);
    const int type = h.type;
    const int cls = h.cls;
    const uint32_t ttl = h.ttl;
    const uint16_t dlen = h.rdlen;
    const size_t rd_start = c.pos();
    const size_t rd_end = rd_start + dlen;
    const int used = int(rd_end) - pos;
    ddt_printf(2, "print_output: dname %s type %d class %d ttl %lu\n", dname, type, cls, (unsigned long)ttl);

    rr_decoded d;
    switch (decode_rdata(c, rd_end, type, cls, d)) {
    case decode::ok:
        break;
    case decode::formerr:
        return fail_with(msg, msglen, R_FORMERR);
    case decode::unknown:
        syslog(LOG_WARNING, "\"%s %s %s\" - unknown type (%d)", dname, class_name(cls), type_name(type), type);
        return fail_with(msg, msglen, R_NOTIMP);
    }
    if (d.size > size_t(XFER_DATA_MAX)) {
        ddt_printf(1, "update type %d: %d bytes is too much data\n", type, int(d.size));
        return fail_with(msg, msglen, R_FORMERR);
    }
    if (type == T_SOA)
        xs.minimum_ttl = d.soa.z_minimum;

    if (type == T_SOA) {
        if (!name_equal(dname, xs.zone_top)) {
            syslog(LOG_WARNING, "wrong zone name in AXFR (wanted \"%s\", got \"%s\")", xs.zone_top, dname);
            return fail_with(msg, msglen, R_FORMERR);
        }
        xs.soa_seen++;
        zone_values& zv = xs.soa_count != 0 ? xs.zone_finish : xs.zone_start;
        if (const char* err = soa_zinfo(&zv, xs.zone.z_class, fixed)) {
            syslog(LOG_WARNING, "malformed SOA for zone %s: %s", xs.zone_top, err);
            return fail_with(msg, msglen, R_FORMERR);
        }
        if (xs.soa_count != 0) {
            ddt_printf(1, "SOA, serial %lu\n", (unsigned long)xs.zone_finish.z_serial);
            if (xs.zone_finish.z_serial == xs.zone_start.z_serial) {
                xs.soa_count++;
                return used;  // the closing SOA is not written
            }
            // The zone changed while it was sent: start the file over and
            // take the transfer again from its beginning.
            ddt_printf(1, "serial changed, restart\n");
            const int seen = xs.soa_seen;
            xfer_reset(xs);
            xs.soa_seen = seen;
            if (xfer_output_rewind(xs) != 0)
                return -1;
            return used;
        }
        if (xs.zone.z_serial != 0 && !serial_newer(xs.zone_start.z_serial, xs.zone.z_serial)) {
            syslog(LOG_WARNING, "serial went backwards after transfer started");
            return fail_with(msg, msglen, R_FORMERR);
        }
        xs.soa_count = 1;
    }

    if (xs.zone.z_type == Z_STUB) {
        if (xs.stub_query_type == T_NS && type == T_NS)
            xs.ns_count++;
        if (xs.stub_query_type == T_SOA && type != T_SOA)
            return used;
    }

    if (xs.soa_count != 1) {
        syslog(LOG_WARNING, "%s in zone %s", xs.soa_count != 0 ? "got RR after second SOA" : "got RR before first SOA",
               xs.zone_top);
        return fail_with(msg, msglen, R_FORMERR);
    }

    FILE* const out = xs.out;
    // Records outside the zone, and anything but the delegation, its
    // address records and the zone's own DS and NSEC records (with their
    // signatures) at a delegation point, are written commented out.
    bool commented = false;
    if (!text_in_domain(dname, xs.zone_top)) {
        std::fputs("; Ignoring info about ", out);
        put_name(out, dname, false, true);
        std::fputs(", not in zone ", out);
        put_name(out, xs.zone_top, false, true);
        std::fputs(".\n", out);
        commented = true;
    } else if (type != T_NS && type != T_A && type != T_AAAA &&
               !rr_parent_side(type, m.data() + rd_start, dlen) && !name_equal(dname, xs.zone_top) &&
               name_equal(dname, xs.last_ns_name)) {
        std::fputs("; Ignoring extra info about ", out);
        put_name(out, dname, false, true);
        std::fputs(", invalid after NS delegation.\n", out);
        commented = true;
    }
    const char* const prefix = commented ? "; " : "";
    if (xs.ignoring && !commented) {
        // The commented lines changed nothing for the reader: write the
        // origin and the owner again.
        copy_name(xs.prev_dname, XFER_NO_NAME);
        copy_name(xs.current_origin, XFER_NO_NAME);
    }
    xs.ignoring = commented;
    if (type == T_NS)
        copy_name(xs.last_ns_name, dname);

    if (!name_equal(cdname, xs.current_origin)) {
        copy_name(xs.current_origin, cdname);
        std::fprintf(out, "%s$ORIGIN ", prefix);
        put_abs_name(out, cdname, commented);
        std::fputc('\n', out);
    }

    bool tab = false;
    if (!name_equal(dname, xs.prev_dname)) {
        copy_name(xs.prev_dname, dname);
        char label[DNS_NAME_TEXT_MAX];
        name_first_label(dname, label, sizeof label);
        std::fputs(prefix, out);
        if (label[0] == '\0')
            std::fputc('.', out);
        else
            put_name(out, label, true, commented);
        std::fputc('\t', out);
        tab = std::strlen(label) < 8;
    } else {
        std::fprintf(out, "%s\t", prefix);
        tab = true;
    }
    if (ttl != xs.minimum_ttl)
        std::fprintf(out, "%lu\t", (unsigned long)ttl);
    else if (tab)
        std::fputc('\t', out);
    std::fprintf(out, "%s\t%s\t", class_name(cls), type_name(type));
    write_rdata(out, type, cls, d, prefix, commented);

    if (std::ferror(out)) {
        syslog(LOG_ERR, "%s: %m", xs.out_path);
        return PRINT_OUTPUT_WRITE_FAILED;
    }
    return used;
}
