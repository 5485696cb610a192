// Negative caching: a name error or an empty answer, stored for a while
// from the SOA of the authority section.
#include <arpa/inet.h>

#include <cstring>
#include <span>

#include "compat/debug.h"
#include "db.h"
#include "nameser.h"
#include "records.h"
#include "response.h"
#include "resolver/wire.h"

namespace {
// Turns a response without answer records into a negative cache entry. The question gives the
// name, class and type; the first authority record, when it is an SOA, gives the lifetime and the
// data; db_update then files the result in main_table. A message that cannot be parsed leaves the
// cache untouched.
constexpr uint32_t NEG_TTL_MAX = 600;  // longest lifetime of a negative entry
}

bool cache_n_resp(uint8_t* msg, int msglen)
{
    nameserIncr(db_sender_addr, nssRcvdNXD);
    msg_cursor cur(std::span<const uint8_t>(msg, size_t(msglen)), DNS_HEADER_SIZE);
    char dname[DNS_NAME_TEXT_MAX];
    cur.name(dname, sizeof dname);
    int type = cur.u16();
    int cls = cur.u16();
    if (cur.err()) {
        ddt_printf(1, "Query expand name failed:cache_n_resp\n");
        hdr_set_rcode(msg, R_FORMERR);
        return false;
    }
    ddt_printf(1, "ncache: dname %s, type %d, class %d\n", dname, type, cls);

    const int rcode = hdr_rcode(msg);
    uint32_t ttl = NEG_TTL_MAX;
    uint8_t data[2 * DNS_NAME_TEXT_MAX + 20 + DNS_NAME_TEXT_MAX];
    int size = 0;
    bool soa_seen = false;
    if (hdr_count(msg, NSSECT) != 0) {
        if (rcode == R_NXDOMAIN)
            type = T_SOA;
        // The answer section is empty: the first record is the authority's.
        msg_cursor owner = cur;
        rr_head h;
        if (cur.skip_name() < 0 || !cur.rr_fixed(&h)) {
            ddt_printf(3, "ncache: form error\n");
            return false;
        }
        if (h.type == T_SOA) {
            // MNAME, RNAME and the five numbers, kept as the database
            // holds them, then the zone's name (the record's owner).
            msg_cursor rd = cur.slice(h.rdlen);
            char m[DNS_NAME_TEXT_MAX], r[DNS_NAME_TEXT_MAX], z[DNS_NAME_TEXT_MAX];
            rd.name(m, sizeof m);
            rd.name(r, sizeof r);
            const std::span<const uint8_t> numbers = rd.bytes(20);
            if (rd.err() || owner.name(z, sizeof z) < 0) {
                ddt_printf(3, "ncache: form error 2\n");
                return false;
            }
            size_t lm = strlen(m) + 1, lr = strlen(r) + 1, lz = strlen(z) + 1;
            memcpy(data, m, lm);
            memcpy(data + lm, r, lr);
            memcpy(data + lm + lr, numbers.data(), 20);
            memcpy(data + lm + lr + 20, z, lz);
            size = int(lm + lr + 20 + lz);
            // The lifetime of a negative answer is the smaller of the SOA
            // record's TTL and its MINIMUM field (RFC 2308, section 5).
            uint32_t minimum = msg_cursor(numbers, 16).u32();
            ttl = h.ttl < minimum ? h.ttl : minimum;
            if (ttl > NEG_TTL_MAX)
                ttl = NEG_TTL_MAX;
            soa_seen = true;
        } else {
            ddt_printf(3, "ncache: type (%d) != T_SOA\n", int(h.type));
        }
    }
    // Without an SOA nothing says how long the answer holds: not cached
    // (RFC 2308, section 5).
    if (!soa_seen)
        return false;

    datum* dp = savedata(cls, type, uint32_t(tt.tv_sec) + ttl, data, size);
    dp->d_rcode = unsigned(rcode == R_NXDOMAIN ? DB_RCODE_NXDOMAIN : RCODE_NODATA);
    dp->d_zone = 0;
    dp->d_cred = hdr_aa(msg) ? DB_C_AUTH : DB_C_ANSWER;
    dp->d_clev = 0;
    dp->d_source = db_sender_addr;
    int flags = rcode == R_NXDOMAIN ? (UPD_NODATA | UPD_NOTAUTH | UPD_NOHINTS)
                                    : (UPD_NOTAUTH | UPD_NOHINTS);
    int r = db_update(dname, dp, dp, flags, main_table);
    if (r != 0) {
        ddt_printf(1, "db_update failed return value:%d, cache_n_resp()\n", r);
        db_free(dp);
        return false;
    }
    ddt_printf(4, "ncache succeeded: [%s %s %s] rcode:%d ttl:%ld\n", dname, type_name(type),
               class_name(cls), int(dp->d_rcode), long(time_t(dp->d_ttl) - tt.tv_sec));
    return true;
}
