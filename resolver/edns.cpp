// The OPT pseudo-record: finding and checking it in a message, writing it.
#include "resolver/edns.h"

#include <cstring>

#include "resolver/wire.h"

namespace {

// Reads the options of an OPT record (the cookie; the rest are skipped).
// False when an option overruns the record.
bool read_options(std::span<const uint8_t> rdata, edns_info* out)
{
    // The cursor covers just the record's data, so an option length that runs past it shows as a
    // cursor error even when the message has more bytes.
    msg_cursor cur(rdata);
    while (cur.remaining() > 0) {
        if (cur.remaining() < size_t(EDNS_OPTION_HEADER))
            return false;
        uint16_t code = cur.u16();
        uint16_t len = cur.u16();
        std::span<const uint8_t> data = cur.bytes(len);
        if (cur.err())
            return false;
        // The first cookie decides, good or malformed. Later ones are skipped, but their lengths
        // have still been checked above.
        if (code != EDNS_OPT_COOKIE || out->cookie_len != 0 || out->cookie_malformed)
            continue;  // unknown options are ignored; a second cookie too
        // A cookie is either the client part alone or the client part followed by a server part
        // within its bounds. A length between the two, such as one byte past the client part, is
        // malformed. That is only flagged, and the scan goes on.
        bool fits = len == COOKIE_CLIENT_LEN ||
                    (len >= COOKIE_CLIENT_LEN + COOKIE_SERVER_MIN && len <= COOKIE_MAX);
        if (!fits) {
            out->cookie_malformed = true;
            continue;
        }
        memcpy(out->cookie, data.data(), len);
        out->cookie_len = len;
    }
    return true;
}

// The end of the one question of msg when its name has no pointer (the
// usual query); false otherwise (the general walk decides).
bool question_end(std::span<const uint8_t> msg, size_t* end)
{
    const uint8_t* m = msg.data();
    size_t p = DNS_HEADER_SIZE;
    for (;;) {
        // Bounds the walk by the message and by the longest legal name, so a long run of labels is
        // left to the general walk.
        if (p >= msg.size() || p - DNS_HEADER_SIZE >= size_t(DNS_NAME_WIRE_MAX))
            return false;
        uint8_t l = m[p];
        if (l == 0)
            break;
        if ((l & DNS_POINTER_MASK) != 0)
            return false;
        // Steps over the length byte and the label. For "a.b" p goes 12, 14, 16, where the zero
        // byte stands; type and class follow, so the end is 21.
        p += 1 + l;
    }
    *end = p + 1 + DNS_QUESTION_FIXED;
    return *end <= msg.size();
}

}  // namespace

// On formerr, out may already be partly filled, so the result must be checked before the fields
// are used.
edns_scan edns_find(std::span<const uint8_t> msg, edns_info* out)
{
    *out = edns_info{};
    if (msg.size() < size_t(DNS_HEADER_SIZE))
        return edns_scan::none;
    const uint8_t* h = msg.data();
    int counts[4] = {hdr_count(h, QDSECT), hdr_count(h, ANSECT), hdr_count(h, NSSECT),
                     hdr_count(h, ARSECT)};
    if (counts[1] == 0 && counts[2] == 0 && counts[3] == 0)
        return edns_scan::none;  // the common plain query: nothing to walk
    size_t p = 0;
    // A shortcut that gives up quietly: if any test fails, nothing has been written to out and the
    // general walk below starts again from the header.
    if (counts[0] == 1 && counts[1] == 0 && counts[2] == 0 && counts[3] == 1 &&
        question_end(msg, &p) && p + EDNS_OPT_FIXED <= msg.size()) {
        // The usual EDNS query: one question and the OPT record right
        // after it, ending the message.
        msg_cursor opt(msg, p);
        const uint8_t owner = opt.u8();  // the root
        rr_head rr;
        // The record must end exactly at the end of the message; trailing bytes send it to the
        // general walk.
        if (opt.rr_fixed(&rr) && owner == 0 && rr.type == T_OPT && opt.pos() + rr.rdlen == msg.size()) {
            uint32_t ttl = rr.ttl;
            out->present = true;
            out->payload = rr.cls;
            // OPT reuses the TTL: the top byte extends the rcode, the next is the version and the
            // low 16 bits are flags. A TTL of 0x01008000 gives 1, 0 and 0x8000.
            out->ext_rcode = uint8_t(ttl >> 24);
            out->version = uint8_t(ttl >> 16);
            out->flags = uint16_t(ttl);
            out->opt_pos = p;
            out->opt_len = msg.size() - p;
            if (!read_options(msg.subspan(p + EDNS_OPT_FIXED), out))
                return edns_scan::formerr;
            return edns_scan::ok;
        }
    }
    msg_cursor cur(msg, DNS_HEADER_SIZE);
    for (int i = 0; i < counts[0]; i++) {
        cur.skip_name();
        cur.skip(DNS_QUESTION_FIXED);
        if (cur.err())
            return edns_scan::none;
    }
    bool seen = false;
    for (int sect = 1; sect < 4; sect++) {
        for (int i = 0; i < counts[sect]; i++) {
            size_t start = cur.pos();
            const uint8_t* owner = cur.here();
            cur.skip_name();
            uint16_t type = cur.u16();
            uint16_t cls = cur.u16();
            uint32_t ttl = cur.u32();
            uint16_t rdlen = cur.u16();
            std::span<const uint8_t> rdata = cur.bytes(rdlen);
            // One test covers all the reads above, and owner is looked at only after it. A message
            // cut short after a good OPT still counts as ok.
            if (cur.err())
                return seen ? edns_scan::ok : edns_scan::none;
            if (type != T_OPT)
                continue;
            // OPT may appear once, in the additional section, with the root written as a plain
            // zero byte as its owner.
            if (seen || sect != 3 || owner[0] != 0)
                return edns_scan::formerr;
            seen = true;
            out->present = true;
            out->payload = cls;
            out->ext_rcode = uint8_t(ttl >> 24);
            out->version = uint8_t(ttl >> 16);
            out->flags = uint16_t(ttl);
            out->opt_pos = start;
            out->opt_len = cur.pos() - start;
            if (!read_options(rdata, out))
                return edns_scan::formerr;
        }
    }
    return seen ? edns_scan::ok : edns_scan::none;
}

int edns_put(uint8_t* p, int room, uint16_t payload, int rcode, uint16_t flags,
             const uint8_t* opts, int optlen)
{
    // The range of optlen is tested first, so the sum cannot overflow; on -1 nothing has been
    // written.
    if (optlen < 0 || optlen > 0xFFFF || room < EDNS_OPT_FIXED + optlen)
        return -1;
    p[0] = 0;  // the root
    put_u16(T_OPT, p + 1);
    put_u16(payload, p + 3);
    // Only the upper bits of rcode go here; the low four belong in the message header, which the
    // caller sets. Rcode 16 puts 1 in the top byte.
    put_u32((uint32_t((rcode >> 4) & 0xFF) << 24) | flags, p + 5);  // version 0
    put_u16(uint16_t(optlen), p + 9);
    if (optlen > 0)
        memcpy(p + EDNS_OPT_FIXED, opts, size_t(optlen));
    return EDNS_OPT_FIXED + optlen;
}

int edns_put_option(uint8_t* p, int room, uint16_t code, const uint8_t* data, int len)
{
    if (len < 0 || len > 0xFFFF || room < EDNS_OPTION_HEADER + len)
        return -1;
    put_u16(code, p);
    put_u16(uint16_t(len), p + 2);
    if (len > 0)
        memcpy(p + EDNS_OPTION_HEADER, data, size_t(len));
    return EDNS_OPTION_HEADER + len;
}

int edns_append(uint8_t* buf, int len, int bufsize, uint16_t payload, uint16_t flags,
                const uint8_t* opts, int optlen)
{
    // len is the part of buf in use and bufsize its whole room. The count is raised only once the
    // record is written, so a failure leaves the message as it was.
    if (len < DNS_HEADER_SIZE || len > bufsize)
        return -1;
    int n = edns_put(buf + len, bufsize - len, payload, 0, flags, opts, optlen);
    if (n < 0)
        return -1;
    hdr_set_count(buf, ARSECT, hdr_count(buf, ARSECT) + 1);
    return len + n;
}

// The position and length in e must come from edns_find on this same message, unchanged since.
// With len 56, opt_pos 33 and opt_len 11, the last 12 bytes move down and 45 is returned.
int edns_strip(uint8_t* msg, int len, const edns_info& e)
{
    if (!e.present || e.opt_pos + e.opt_len > size_t(len))
        return len;
    size_t tail = size_t(len) - e.opt_pos - e.opt_len;
    // The ranges can overlap, hence memmove.
    if (tail > 0)
        memmove(msg + e.opt_pos, msg + e.opt_pos + e.opt_len, tail);
    const int ar = hdr_count(msg, ARSECT);
    if (ar > 0)
        hdr_set_count(msg, ARSECT, ar - 1);
    return len - int(e.opt_len);
}

int edns_udp_limit(const edns_info& e, int ours)
{
    if (!e.present)
        return DNS_PACKET_MAX;
    // The smaller of the two sizes, but never below EDNS_PAYLOAD_MIN: a peer offering 4096 against
    // our 1232 gets 1232.
    int lim = e.payload < ours ? e.payload : ours;
    return lim < EDNS_PAYLOAD_MIN ? EDNS_PAYLOAD_MIN : lim;
}

int edns_rcode(const uint8_t* msg, const edns_info& e)
{
    int low = hdr_rcode(msg);
    // Joins what edns_put splits: an upper part of 1 and a header rcode of 0 give 16.
    return e.present ? (int(e.ext_rcode) << 4) | low : low;
}
