// The walk of an outbound zone transfer: the job that startxfr prepares on
// the main thread, the steps that turn the zone's nodes into one-record
// messages under the database's read lock, and the message writers.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "clock.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "xfrout.h"
#include "zone.h"

namespace {

// Bytes of the owner buffer (a wire name of at most 255 bytes is built
// from its right end, one label of at most 64 bytes in front of another).
constexpr int OWNER_SIZE = int(sizeof(xfr_sender::owner));

bool of_class(const xfr_sender* xp, const datum* dp)
{
    return xp->cls == C_ANY || dp->d_class == xp->cls;
}

// Whether a record of a zone may go out: never cached data; data of a zone
// whose slot the job knows and whose data is in use (a secondary or stub
// zone that has expired is not, except a stub's hint records).
bool usable(const xfr_sender* xp, const datum* dp)
{
    int z = dp->d_zone;
    if (z <= 0 || z >= xp->nzones)
        return false;
    return xp->zok[z] != 0 || (xp->zstub[z] != 0 && (dp->d_flags & DB_F_HINT) != 0);
}

// The name a record of type NS holds, or null when its data is not a
// NUL-terminated text.
const char* ns_target(const datum* dp)
{
    if (dp->d_size == 0 || memchr(dp->d_data, '\0', dp->d_size) == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(dp->d_data);
}

bool zone_ns(const xfr_sender* xp, const datum* dp)
{
    return dp->d_type == T_NS && dp->d_rcode == 0 && dp->d_zone > 0 && dp->d_zone < xp->nzones &&
           of_class(xp, dp);
}

// Whether np holds NS records of the class that belong to a zone: a zone
// cut (or the zone's own top).
bool has_zone_ns(const xfr_sender* xp, const namebuf* np)
{
    for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next)
        if (zone_ns(xp, dp))
            return true;
    return false;
}

// The wire form of one stored label (len text bytes; a backslash takes the
// next byte as it is, as dn_comp reads names) into out (64 bytes): the
// length byte and the bytes.  -1 when it is empty or longer than 63 bytes.
int label_wire(const char* label, int len, uint8_t* out)
{
    int n = 0;
    for (int i = 0; i < len; i++) {
        char c = label[i];
        if (c == '\\') {
            if (++i >= len)
                break;
            c = label[i];
        }
        if (n >= DNS_LABEL_MAX)
            return -1;
        out[1 + n++] = uint8_t(c);
    }
    if (n == 0)
        return -1;
    out[0] = uint8_t(n);
    return n + 1;
}

// Room for n more bytes in out.
bool out_reserve(xfr_out& out, size_t n)
{
    if (out.cap - out.used >= n)
        return true;
    size_t cap = out.cap == 0 ? XFR_STEP_BYTES + size_t(2) * 65536 : out.cap;
    while (cap - out.used < n)
        cap *= 2;
    void* p = realloc(out.buf, cap);
    if (p == nullptr)
        return false;
    out.buf = static_cast<uint8_t*>(p);
    out.cap = cap;
    return true;
}

// Glue for the NS record dp of a delegation: when its target lies below the
// top (anywhere, for the root zone) and under a zone cut below the top, the
// target's address records.  0, or -1 when out cannot grow.
int send_glue(xfr_sender* xp, const datum* dp)
{
    const char* target = ns_target(dp);
    if (target == nullptr)
        return 0;
    hash_table* htp = main_table;
    const char* found = nullptr;
    namebuf* tp = nlookup(target, &htp, &found, 0);
    if (tp == nullptr || found != target)
        return 0;
    // A wildcard may have stood in for a label: only the name itself.
    char text[DNS_NAME_TEXT_MAX];
    getname(tp, text, sizeof text);
    if (db_strcasecmp(text, target) != 0)
        return 0;
    bool cut = false;
    const namebuf* p = tp;
    for (; p != nullptr && p != xp->top; p = p->parent)
        if (has_zone_ns(xp, p))
            cut = true;
    if ((p == nullptr && !xp->root) || !cut)
        return 0;
    uint8_t owner[DNS_NAME_WIRE_MAX];
    int olen = dn_comp(target, owner, sizeof owner, nullptr, nullptr);
    if (olen < 0)
        return 0;
    for (const datum* ap = tp->data; ap != nullptr; ap = ap->d_next) {
        if ((ap->d_type != T_A && ap->d_type != T_AAAA) || ap->d_rcode != 0 || !of_class(xp, ap) ||
            !usable(xp, ap))
            continue;
        if (xfr_put_rr(xp, owner, olen, ap) < 0)
            return -1;
    }
    return 0;
}

// Results of send_node.
constexpr int NODE_DESCEND = 0;  // its children belong to the zone
constexpr int NODE_CUT = 1;      // a delegation: nothing below belongs to the zone
constexpr int NODE_NOMEM = -1;

// The records of one node (owner: its wire name, olen bytes; null when the
// name does not encode): NS records first, each with its glue (not at the
// top of a zone other than the root), then, at a delegation, the zone's
// DS and NSEC records there and their signatures, elsewhere every other
// record of the zone but the SOA.
int send_node(xfr_sender* xp, namebuf* np, const uint8_t* owner, int olen, bool is_top)
{
    bool ns_found = false;
    for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
        if (!zone_ns(xp, dp))
            continue;
        ns_found = true;
        if (xfr_put_rr(xp, owner, olen, dp) < 0)
            return NODE_NOMEM;
        if (is_top && !xp->root)
            continue;
        if (send_glue(xp, dp) < 0)
            return NODE_NOMEM;
    }
    if (!is_top && ns_found) {
        // A signed zone's own records at its cut go too: the DS set, the
        // NSEC, and their signatures.
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (dp->d_zone != xp->zone || dp->d_rcode != 0 || !of_class(xp, dp) ||
                !rr_parent_side(dp->d_type, dp->d_data, dp->d_size))
                continue;
            if (xfr_put_rr(xp, owner, olen, dp) < 0)
                return NODE_NOMEM;
        }
        return NODE_CUT;
    }
    for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
        if (dp->d_type == T_SOA || dp->d_type == T_NS || dp->d_rcode != 0 || !of_class(xp, dp) ||
            !usable(xp, dp))
            continue;
        // At the top, the parent's DS and NSEC records (when we serve the
        // parent too) are not the zone's.
        if (is_top && dp->d_zone != xp->zone)
            continue;
        if (xfr_put_rr(xp, owner, olen, dp) < 0)
            return NODE_NOMEM;
    }
    return NODE_DESCEND;
}

// Whether a zone slot's data may be sent now: a primary zone, or a
// secondary or stub zone that has not expired.
bool zone_in_use(const zoneinfo* zp)
{
    gettime();  // this thread's clock
    time_t now = tt.tv_sec;
    switch (zp->z_type) {
    case Z_PRIMARY:
        return true;
    case Z_SECONDARY:
    case Z_STUB:
        return zp->z_lastupdate <= now && time_t(zp->z_expire) >= now - zp->z_lastupdate;
    default:
        return false;
    }
}

}  // namespace

int fwritemsg(xfr_out& out, const uint8_t* msg, int len)
{
    if (len < 0 || len > 0xFFFF || !out_reserve(out, size_t(len) + 2))
        return -1;
    put_u16(uint16_t(len), out.buf + out.used);
    memcpy(out.buf + out.used + 2, msg, size_t(len));
    out.used += size_t(len) + 2;
    return 0;
}

void xfr_end_msg(xfr_sender* xp)
{
    if (xp->msg_off == SIZE_MAX)
        return;
    uint8_t* m = xp->out.buf + xp->msg_off;
    put_u16(uint16_t(xp->out.used - xp->msg_off - 2), m);
    put_u16(uint16_t(xp->msg_count), m + 2 + 6);
    xp->msg_off = SIZE_MAX;
    xp->msg_count = 0;
}

namespace {

// Makes room for a record of at most most bytes: in the message being
// filled while it stays within the packing size, else in a new one (header
// with the request's id, QR and AA).  *started tells which.  False when
// out cannot grow.
bool begin_record(xfr_sender* xp, size_t most, bool* started)
{
    if (!out_reserve(xp->out, 2 + DNS_HEADER_SIZE + most))
        return false;
    if (xp->msg_off != SIZE_MAX && xp->out.used - xp->msg_off - 2 + most > XFR_PACK_MAX)
        xfr_end_msg(xp);
    *started = xp->msg_off == SIZE_MAX;
    if (*started) {
        uint8_t* m = xp->out.buf + xp->out.used + 2;
        memset(m, 0, DNS_HEADER_SIZE);  // opcode QUERY, counts 0
        hdr_set_id(m, xp->id);
        hdr_set_qr(m);
        hdr_set_aa(m);
        xp->msg_off = xp->out.used;
        xp->msg_count = 0;
        xp->out.used += 2 + DNS_HEADER_SIZE;
    }
    return true;
}

}  // namespace

int xfr_put_wire(xfr_sender* xp, const wire_record& rr)
{
    bool started = false;
    if (rr.size() > size_t(XFR_RR_MAX) || !begin_record(xp, rr.size(), &started))
        return -1;
    memcpy(xp->out.buf + xp->out.used, rr.data(), rr.size());
    xp->out.used += rr.size();
    xp->msg_count++;
    if (!xp->packed)
        xfr_end_msg(xp);
    return 0;
}

int xfr_put_rr(xfr_sender* xp, const uint8_t* owner, int olen, const datum* dp)
{
    int z = dp->d_zone;
    if (owner == nullptr || z <= 0 || z >= xp->nzones)
        return 1;
    const size_t most = size_t(olen) + DNS_RR_FIXED + dp->d_size + 8;
    bool started = false;
    if (!begin_record(xp, most, &started))
        return -1;
    uint8_t* p = xp->out.buf + xp->out.used;
    memcpy(p, owner, size_t(olen));
    p += olen;
    uint32_t ttl = dp->d_ttl == USE_ZONE_MINIMUM ? xp->zmin[z] : dp->d_ttl;
    put_u16(dp->d_type, p);
    put_u16(dp->d_class, p + 2);
    put_u32(ttl, p + 4);
    const int used = int(xp->out.used - xp->msg_off - 2);
    int room = 0xFFFF - used - olen - DNS_RR_FIXED;
    if (room > int(dp->d_size) + 8)
        room = int(dp->d_size) + 8;
    int n = rdata_to_wire(dp->d_type, dp->d_data, dp->d_size, p + DNS_RR_FIXED, room, nullptr,
                          nullptr);
    if (n < 0) {
        if (started) {  // nothing of the message was written: it goes again
            xp->out.used = xp->msg_off;
            xp->msg_off = SIZE_MAX;
        }
        return 1;
    }
    put_u16(uint16_t(n), p + 8);
    xp->out.used += size_t(olen) + DNS_RR_FIXED + size_t(n);
    xp->msg_count++;
    if (!xp->packed)
        xfr_end_msg(xp);
    return 0;
}

void xfr_out_free(xfr_out& out)
{
    free(out.buf);
    out.buf = nullptr;
    out.used = out.cap = 0;
}

int xfr_sign_out(xfr_sender* xp, uint64_t now)
{
    xfr_out& in = xp->out;
    xfr_out& out = xp->signed_out;
    out.used = 0;
    const size_t room = tsig_room(xp->key);
    for (size_t pos = 0; pos + 2 <= in.used;) {
        const size_t len = get_u16(in.buf + pos);
        if (pos + 2 + len > in.used || !out_reserve(out, 2 + len + room)) {
            syslog(LOG_ERR, "zone transfer of \"%s\" to %s: out of memory", xp->zname, xp->peer);
            return -1;
        }
        uint8_t* m = out.buf + out.used + 2;
        memcpy(m, in.buf + pos + 2, len);
        size_t signed_len = 0;
        const size_t cap = len + room > 0xFFFF ? 0xFFFF : len + room;
        const int r = tsig_sign(m, len, cap, xp->key, xp->macs, now, &signed_len);
        if (r != 0) {
            syslog(LOG_ERR, "zone transfer of \"%s\" to %s stopped: TSIG: %s", xp->zname, xp->peer,
                   tsig_strerror(r));
            return -1;
        }
        put_u16(uint16_t(signed_len), out.buf + out.used);
        out.used += 2 + signed_len;
        pos += 2 + len;
    }
    // The signed messages go out in place of the unsigned ones.
    std::swap(in, out);
    out.used = 0;
    return 0;
}

xfr_sender* xfr_prepare(namebuf* top, const uint8_t* msg, int msglen, int cls, const char* dname,
                       const char* peer, bool packed)
{
    int zone = 0;
    for (const datum* dp = top->data; dp != nullptr; dp = dp->d_next) {
        if (dp->d_type == T_SOA && dp->d_rcode == 0 && dp->d_zone > 0 &&
            (cls == C_ANY || dp->d_class == cls)) {
            zone = dp->d_zone;
            break;
        }
    }
    if (zone == 0 || zone >= zone_count || msglen < DNS_HEADER_SIZE ||
        !zone_transferable(&zones[zone], tt.tv_sec)) {
        ddt_printf(1, "startxfr: no zone at \"%s\"\n", dname);
        return nullptr;
    }
    auto* xp = new (std::nothrow) xfr_sender;
    if (xp == nullptr) {
        syslog(LOG_ERR, "startxfr: malloc xfr_sender: %m");
        return nullptr;
    }
    xp->nzones = zone_count;
    xp->zmin = static_cast<uint32_t*>(calloc(size_t(xp->nzones), sizeof(uint32_t)));
    xp->zok = static_cast<uint8_t*>(calloc(size_t(xp->nzones), 1));
    xp->zstub = static_cast<uint8_t*>(calloc(size_t(xp->nzones), 1));
    if (xp->zmin == nullptr || xp->zok == nullptr || xp->zstub == nullptr) {
        syslog(LOG_ERR, "startxfr: malloc xfr_sender: %m");
        xfr_release(xp);
        return nullptr;
    }
    xp->xfrbuf = static_cast<uint8_t*>(malloc(size_t(msglen)));
    if (xp->xfrbuf == nullptr) {
        syslog(LOG_ERR, "startxfr: malloc xfrbuf: %m");
        xfr_release(xp);
        return nullptr;
    }
    memcpy(xp->xfrbuf, msg, size_t(msglen));
    xp->xfrlen = msglen;
    // Every message of the transfer is an authoritative answer with the
    // request's id.
    hdr_set_qr(xp->xfrbuf);
    hdr_set_aa(xp->xfrbuf);
    xp->id = hdr_id(msg);
    xp->packed = packed;
    xp->top = top;
    xp->cls = cls;
    xp->root = top->label_len == 0;
    xp->zone = zone;
    xp->gen = db_zone_gen(zone);
    snprintf(xp->zname, sizeof xp->zname, "%s", dname);
    snprintf(xp->peer, sizeof xp->peer, "%s", peer);
    for (int i = 1; i < xp->nzones; i++) {
        xp->zmin[i] = zones[i].z_minimum;
        xp->zok[i] = zone_in_use(&zones[i]) ? 1 : 0;
        xp->zstub[i] = zones[i].z_type == Z_STUB ? 1 : 0;
    }

    // The top's own name, stored case, at the right end of the owner buffer.
    char text[DNS_NAME_TEXT_MAX];
    getname(top, text, sizeof text);
    uint8_t wire[DNS_NAME_WIRE_MAX];
    int n = dn_comp(text, wire, sizeof wire, nullptr, nullptr);
    if (n < 0) {
        ddt_printf(1, "startxfr: zone name \"%s\" does not encode\n", text);
        xfr_release(xp);
        return nullptr;
    }
    xp->off[0] = int16_t(OWNER_SIZE - n);
    memcpy(xp->owner + xp->off[0], wire, size_t(n));

    db_walk_begin(&xp->walk, xp->root ? main_table : top->children);
    db_walk_register(&xp->walk);
    xp->registered = true;
    return xp;
}

void xfr_release(xfr_sender* xp)
{
    if (xp == nullptr)
        return;
    if (xp->registered)
        db_walk_unregister(&xp->walk);
    if (xp->fd >= 0)
        close(xp->fd);
    free(xp->zmin);
    free(xp->zok);
    free(xp->zstub);
    free(xp->xfrbuf);
    xfr_out_free(xp->out);
    xfr_out_free(xp->signed_out);
    tsig_key_wipe(&xp->key);
    delete xp;
}

xfr_step doaxfr(xfr_sender* xp)
{
    if (xp->finished)
        return XFR_DONE;
    db_read_guard g;
    if (xp->walk.moved || db_zone_gen(xp->zone) != xp->gen)
        return XFR_CHANGED;
    if (!xp->started) {
        ddt_printf_shared(1, "doaxfr()\n");
        if (fwritemsg(xp->out, xp->xfrbuf, xp->xfrlen) != 0)
            return XFR_NOMEM;
        int n = OWNER_SIZE - xp->off[0];
        if (send_node(xp, xp->top, xp->owner + xp->off[0], n, true) == NODE_NOMEM)
            return XFR_NOMEM;
        xp->started = true;
    }
    while (xp->out.used < XFR_STEP_BYTES) {
        int level = 0;
        namebuf* np = db_walk_next(&xp->walk, &level);
        if (np == nullptr) {
            xfr_end_msg(xp);
            if (fwritemsg(xp->out, xp->xfrbuf, xp->xfrlen) != 0)
                return XFR_NOMEM;
            xp->finished = true;
            ddt_printf_shared(1, "exit doaxfr()\n");
            return XFR_DONE;
        }
        if (np->label_len == 0)
            continue;  // the root node itself, among the top-level names
        // The node's owner: its label in front of its parent's name.
        int poff = xp->off[level - 1];
        int off = -1;
        uint8_t lab[DNS_LABEL_MAX + 1];
        int ln = poff < 0 ? -1 : label_wire(np->label, np->label_len, lab);
        if (ln > 0 && OWNER_SIZE - (poff - ln) <= DNS_NAME_WIRE_MAX) {
            off = poff - ln;
            memcpy(xp->owner + off, lab, size_t(ln));
        }
        xp->off[level] = int16_t(off);
        const uint8_t* owner = off < 0 ? nullptr : xp->owner + off;
        int r = send_node(xp, np, owner, OWNER_SIZE - off, false);
        if (r == NODE_NOMEM)
            return XFR_NOMEM;
        if (r == NODE_DESCEND)
            db_walk_descend(&xp->walk, np);
    }
    // What the step built goes out whole.
    xfr_end_msg(xp);
    return XFR_MORE;
}
