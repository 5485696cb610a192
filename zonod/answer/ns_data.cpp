// Stored records into wire form (make_rr), the selection of a node's
// records for an answer (finddata) and the compression table helpers.
#include <atomic>
#include <cstring>

#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_lock.h"
#include "findns.h"
#include "records.h"
#include "zone.h"

// ---- compression table ---------------------------------------------------------

void comp_reset(comp_table* ct, const uint8_t* msg)
{
    // Slot 0 holds the message start, from which dn_comp measures pointer offsets; the first null
    // slot ends the list of names.
    for (auto& p : ct->ptrs)
        p = nullptr;
    ct->ptrs[0] = msg;
}

// Returns the index of the first free slot, to be handed to comp_rollback later. A full table
// gives DNPTRS_SIZE, for which the rollback clears nothing.
int comp_mark(const comp_table* ct)
{
    if (ct == nullptr)
        return 0;
    int i = 0;
    while (i < DNPTRS_SIZE && ct->ptrs[i] != nullptr)
        i++;
    return i;
}

// Forgets the names entered since comp_mark. With a mark of 3, slots 0 to 2 stay and the rest
// become null. Needed whenever written bytes are given up, because a later name could otherwise be
// compressed to a pointer into them.
void comp_rollback(comp_table* ct, int mark)
{
    if (ct == nullptr)
        return;
    for (int i = mark; i < DNPTRS_SIZE; i++)
        ct->ptrs[i] = nullptr;
}

namespace {

// Cached records hold their expiry as an absolute 32-bit time in d_ttl, so the clock is brought to
// the same width.
uint32_t now32() { return uint32_t(tt.tv_sec); }

// Bounded writer of one record's RDATA.  fail is sticky.
struct rr_out {
    uint8_t* cp;
    uint8_t* end;
    comp_table* comp;
    bool fail = false;

    // cp must not pass end: a negative result would become a huge size_t in bytes() and defeat its
    // check.
    int room() const { return int(end - cp); }
    void bytes(const uint8_t* src, size_t n)
    {
        if (fail || n > size_t(room())) {
            fail = true;
            return;
        }
        // An empty source may be a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n != 0)
            memcpy(cp, src, n);
        cp += n;
    }
    // Writes a text name as a wire name, compressed when compress and a
    // table is present.
    void name(const char* text, bool compress)
    {
        if (fail)
            return;
        int n;
        if (compress && comp != nullptr)
            n = dn_comp(text, cp, room(), comp->ptrs, comp->ptrs + DNPTRS_SIZE);
        else
            n = dn_comp(text, cp, room(), nullptr, nullptr);
        if (n < 0) {
            fail = true;
            return;
        }
        cp += n;
    }
};

// Bounded reader of one record's internal data.  fail is sticky.
struct rd_in {
    const uint8_t* p;
    const uint8_t* end;
    bool fail = false;

    // The NUL-terminated text at p; null (and fail) when unterminated.
    const char* text()
    {
        if (fail)
            return nullptr;
        const uint8_t* next = rdata_skip_text(p, end);
        if (next == nullptr) {
            fail = true;
            return nullptr;
        }
        const char* t = reinterpret_cast<const char*>(p);
        p = next;
        return t;
    }
    const uint8_t* fixed(size_t n)
    {
        if (fail || size_t(end - p) < n) {
            fail = true;
            return nullptr;
        }
        const uint8_t* r = p;
        p += n;
        return r;
    }
};

// True when the text name holds an unescaped "\000": a zero byte inside a
// label (only the question of a request can bring one).
bool has_zero_escape(const char* name)
{
    for (const char* p = name; *p != '\0'; p++) {
        if (*p != '\\')
            continue;
        if (p[1] == '0' && p[2] == '0' && p[3] == '0')
            return true;
        // A lone backslash at the end stops here; the extra step below would jump over the
        // terminator.
        if (p[1] == '\0')
            return false;
        // Skips the escaped character, so that an escaped backslash followed by the digits 000 is
        // not taken for a zero byte.
        p++;
    }
    return false;
}

// Writes such a name in wire form, uncompressed: "\000" is the zero byte,
// a backslash before any other character takes it literally.  Returns the
// bytes written, or -1 when it does not fit in room (or 255) bytes.
int zero_escaped_name(const char* name, uint8_t* out, int room)
{
    int lim = room < DNS_NAME_WIRE_MAX ? room : DNS_NAME_WIRE_MAX;
    int len = 0;
    const char* p = name;
    while (*p != '\0') {
        // Reserves the length byte, which is filled in once the label's end is known. For a\000b.c
        // the output is 3, a, 0, b, 1, c, 0: seven bytes.
        int lenbyte = len++;
        while (*p != '\0' && *p != '.') {
            uint8_t c = uint8_t(*p++);
            if (c == '\\') {
                if (p[0] == '0' && p[1] == '0' && p[2] == '0') {
                    c = 0;
                    p += 3;
                } else if (*p != '\0') {
                    c = uint8_t(*p++);
                }
            }
            if (len >= lim)
                return -1;
            out[len++] = c;
        }
        int l = len - lenbyte - 1;
        if (l == 0 || l > DNS_LABEL_MAX)
            return -1;
        // Within bounds, because l > 0 means a later byte has already passed the limit check.
        out[lenbyte] = uint8_t(l);
        if (*p == '.')
            p++;
    }
    if (len >= lim)
        return -1;
    out[len++] = 0;
    return len;
}

}  // namespace

int make_rr(const char* name, datum* dp, uint8_t* buf, int room, addinfo_list* add,
            comp_table* comp)
{
    if (dp->d_rcode != 0 && dp->d_size == 0)
        panic("make_rr: impossible d_rcode value");

    uint32_t ttl;
    if (dp->d_zone == 0) {
        if (dp->d_flags & DB_F_HINT)
            ttl = 0;
        else
            ttl = dp->d_ttl > now32() ? dp->d_ttl - now32() : 0;
    } else if (dp->d_ttl == USE_ZONE_MINIMUM && dp->d_zone < zone_count) {
        ttl = zones[dp->d_zone].z_minimum;
    } else {
        ttl = dp->d_ttl;
    }

    int type = dp->d_type;
    const char* owner = name;
    rd_in in{dp->d_data, dp->d_data + dp->d_size};
    if (dp->d_rcode != 0) {
        // A negative entry with its SOA proof goes out as that SOA, owned by
        // the zone name stored after the SOA data.
        rd_in z = in;
        z.text();
        z.text();
        z.fixed(20);
        const char* zname = z.text();
        if (z.fail)
            return -1;
        owner = zname;
        type = T_SOA;
        in.end = reinterpret_cast<const uint8_t*>(zname);
    }

    if (room < DNS_RR_FIXED)
        return -1;
    int mark = comp_mark(comp);
    rr_out out{buf, buf + room - DNS_RR_FIXED, comp};
    if (has_zero_escape(owner)) {
        int n = zero_escaped_name(owner, out.cp, out.room());
        if (n < 0)
            out.fail = true;
        else
            out.cp += n;
    } else {
        out.name(owner, true);
    }
    if (out.fail) {
        comp_rollback(comp, mark);
        return -1;
    }
    out.end = buf + room;
    uint8_t fixed[DNS_RR_FIXED];
    put_u16(uint16_t(type), fixed);
    put_u16(dp->d_class, fixed + 2);
    put_u32(ttl, fixed + 4);
    put_u16(0, fixed + 8);
    uint8_t* rdlenp = out.cp + 8;
    out.bytes(fixed, sizeof fixed);
    uint8_t* rdata = out.cp;

    // The data from the type's fields; names compressed only where the
    // table of record types allows it.
    const char* target = nullptr;  // name for the additional section
    if (!out.fail) {
        const uint8_t** ptrs = comp != nullptr ? comp->ptrs : nullptr;
        int n = rdata_to_wire(type, in.p, int(in.end - in.p), out.cp, out.room(), ptrs,
                              ptrs != nullptr ? ptrs + DNPTRS_SIZE : nullptr);
        if (n < 0)
            out.fail = true;
        else
            out.cp += n;
        if (rdata_describe(type).additional)
            target = rdata_first_name(type, in.p, int(in.end - in.p));
    }

    if (in.fail || out.fail) {
        comp_rollback(comp, mark);
        return -1;
    }
    put_u16(uint16_t(out.cp - rdata), rdlenp);
    int n = int(out.cp - buf);
    if (add != nullptr && target != nullptr)
        add_additional(*add, target, owner, dp->d_type, dp->d_class);
    // Tested first: make_rr runs for every record written.
    if (ddt_on(5))
        ddt_printf(5, "make_rr(%s, %lx, %lx, %d, %d) %d zone %d ttl %lu\n", name,
                   (unsigned long)(uintptr_t)dp, (unsigned long)(uintptr_t)buf, room,
                   add != nullptr ? 1 : 0, n,
                   dp->d_zone, (unsigned long)ttl);
    return n;
}

namespace {

// Moves the first record wanted for (cls, type) that is not the last one
// of the list to the end, so successive answers start with another record.
void rotate(namebuf* np, int cls, int type)
{
    // DB_WRITE_SECTION: relinks a record inside a name's list.
    db_write_guard g;
    datum* pdp = nullptr;
    for (datum* dp = np->data; dp != nullptr; pdp = dp, dp = dp->d_next) {
        // A wanted record in last place is already where it would be moved, so there is nothing to
        // do. With addresses 1, 2, 3 the list becomes 2, 3, 1, and the next call makes it 3, 1, 2.
        if (dp->d_next == nullptr)
            return;
        if (!wanted(dp, cls, type))
            continue;
        if (pdp == nullptr)
            np->data = dp->d_next;
        else
            pdp->d_next = dp->d_next;
        // dp->d_next is not null here, as the test at the top of the loop has returned for the
        // last record.
        datum* last = dp->d_next;
        while (last->d_next != nullptr)
            last = last->d_next;
        last->d_next = dp;
        dp->d_next = nullptr;
        return;
    }
}

// ---- rotation while answering threads run --------------------------------------
// The threads cannot relink a list that the others read, so each (node,
// class, type) has a shared count of its rotations instead, and an answer
// writes the wanted records in the order that many relinkings by rotate
// would have left them in: the wanted records of the list cyclically
// shifted by the count, the others in their places.  Successive answers for
// a set, from any thread, so start with successive records, as with rotate.
//
// The counts: one word per slot, the upper half a tag of the key and the
// lower half the count; a key that finds another's tag takes the slot over
// (its count starts again).  Any thread; lock-free.
constexpr size_t rotation_slots = 4096;
std::atomic<uint64_t> rotation_counts[rotation_slots];

// Records of one list an answer orders itself (longer lists: rotate).
constexpr int rotation_list_max = 64;

uint32_t next_rotation(const namebuf* np, int cls, int type)
{
    uint64_t key = (uint64_t(reinterpret_cast<uintptr_t>(np)) * 0x9E3779B97F4A7C15ull) ^
                   (uint64_t(uint16_t(cls)) << 16 | uint16_t(type)) * 0xC2B2AE3D27D4EB4Full;
    uint64_t tag = (key >> 32) | 1;
    std::atomic<uint64_t>& slot = rotation_counts[(key >> 8) % rotation_slots];
    uint64_t v = slot.load(std::memory_order_relaxed);
    for (;;) {
        uint32_t count = (v >> 32) == tag ? uint32_t(v) + 1 : 1;
        if (slot.compare_exchange_weak(v, tag << 32 | count, std::memory_order_relaxed))
            return count;
    }
}

// The order of the records an answer goes through: the list itself, or
// (list false) the n records of order.
struct record_order {
    bool list = true;
    int n = 0;
    datum* order[rotation_list_max];
};

// Fills o for the next rotation of the wanted records of np.  False when
// the list is too long to order here.
bool shared_rotation(namebuf* np, int cls, int type, record_order& o)
{
    int total = 0;
    int wanted_count = 0;
    int pos[rotation_list_max];
    datum* w[rotation_list_max];
    for (datum* dp = np->data; dp != nullptr; dp = dp->d_next, total++) {
        bool want = wanted(dp, cls, type);
        if (total < rotation_list_max) {
            if (want) {
                pos[wanted_count] = total;
                w[wanted_count] = dp;
            }
            o.order[total] = dp;
        }
        if (want)
            wanted_count++;
    }
    if (wanted_count < 2)
        return true;  // one or none: the answer is the same in any order
    if (total > rotation_list_max)
        return false;
    uint32_t shift = next_rotation(np, cls, type) % uint32_t(wanted_count);
    for (int j = 0; j < wanted_count; j++)
        o.order[pos[j]] = w[(uint32_t(j) + shift) % uint32_t(wanted_count)];
    o.list = false;
    o.n = total;
    return true;
}

}  // namespace

int finddata_order_for_tests(namebuf* np, int cls, int type, datum** out, int max)
{
    record_order o;
    if (!shared_rotation(np, cls, type, o))
        return -1;
    int n = 0;
    if (o.list) {
        for (datum* dp = np->data; dp != nullptr && n < max; dp = dp->d_next)
            out[n++] = dp;
        return n;
    }
    for (int i = 0; i < o.n && n < max; i++)
        out[n++] = o.order[i];
    return n;
}

namespace {

}  // namespace

int finddata(namebuf* np, int cls, int type, uint8_t* msg, uint8_t* cp, char* dname, int* lenp,
             int* countp, comp_table* comp, addinfo_list& add, int* followed)
{
    purge_stale(np);
    record_order order;
    if (type != T_ANY && type != T_PTR) {
        if (!db_shared_readers() || !shared_rotation(np, cls, type, order)) {
            if (db_reader_bail())
                return 0;
            rotate(np, cls, type);
        }
    }
    if (*lenp > DNS_PACKET_MAX && ddt_on(1))
        ddt_printf(1, "finddata(): buflen=%d\n", *lenp);

    uint8_t* start = cp;
    int count = 0;
    int at = 0;
    for (datum* dp = order.list ? np->data : order.order[0]; dp != nullptr;
         dp = order.list ? dp->d_next : (++at < order.n ? order.order[at] : nullptr)) {
        if (!wanted(dp, cls, type))
            continue;
        db_touch(dp);
        if (dp->d_cred == DB_C_ADDITIONAL && dp->d_zone == 0 && !(dp->d_flags & DB_F_HINT) &&
            dp->d_ttl > now32()) {
            if (db_reader_bail())
                return 0;
            // Data learned from additional sections is trusted less each time
            // it is handed out: 95 % of the remaining lifetime, truncated.
            // DB_WRITE_SECTION: changes a cached record's expiry.
            db_write_guard g;
            uint64_t left = dp->d_ttl - now32();
            dp->d_ttl = now32() + uint32_t(left * 95 / 100);
        }
        if (dp->d_rcode == RCODE_NODATA) {
            if (count != 0) {
                char nb[LOG_NAME_MAX];
                syslog_remote(LOG_INFO, "NODATA & data for \"%s\" type %d class %d",
                              log_name(dname, nb, sizeof nb), type, cls);
                continue;
            }
            if (type == T_ANY)
                continue;
            hdr_set_rcode(msg, RCODE_NODATA);
            if (dp->d_size == 0) {
                *countp = 0;
                return 1;
            }
        } else if (dp->d_rcode == DB_RCODE_NXDOMAIN) {
            if (count != 0) {
                char nb[LOG_NAME_MAX];
                syslog_remote(LOG_INFO, "NXDOMAIN & data for \"%s\" type %d class %d",
                              log_name(dname, nb, sizeof nb), type, cls);
                continue;
            }
            hdr_set_rcode(msg, R_NXDOMAIN);
            if (dp->d_size == 0) {
                *countp = 0;
                return 1;
            }
        }
        if ((type == T_SIG || type == T_KEY) && dp->d_type != T_SIG && dp->d_type != T_KEY)
            continue;
        int n = make_rr(dname, dp, cp, *lenp, &add, comp);
        if (n < 0) {
            hdr_set_tc(msg);
            *countp = count;
            return int(cp - start);
        }
        cp += n;
        *lenp -= n;
        count++;
        if (dp->d_type == T_CNAME && dp->d_rcode == 0 && type != T_SIG && type != T_KEY &&
            type != T_NXT && type != T_ANY) {
            const uint8_t* end = dp->d_data + dp->d_size;
            const uint8_t* next = rdata_skip_text(dp->d_data, end);
            size_t len = next != nullptr ? size_t(next - dp->d_data) : 0;
            if (len > 0 && len <= size_t(DNS_NAME_TEXT_MAX)) {
                memmove(dname, dp->d_data, len);
                if (dp->d_zone != 0 && dp->d_zone < zone_count &&
                    (zones[dp->d_zone].z_flags & ZONE_AUTH) && cls != C_ANY)
                    hdr_set_aa(msg);
                if (followed != nullptr)
                    *followed = 1;
            }
            break;
        }
    }
    if (ddt_on(3))
        ddt_printf(3, "finddata: added %d class %d type %d RRs\n", count, cls, type);
    *countp = count;
    return int(cp - start);
}
