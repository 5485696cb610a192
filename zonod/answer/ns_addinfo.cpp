// The additional section (the list of names met while writing answer and
// authority records, and their address records) and the SOA of the
// authority section.
#include <cstring>

#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "complain.h"
#include "db.h"
#include "db_lock.h"
#include "findns.h"
#include "handoff.h"
#include "records.h"
#include "settings.h"
#include "zone.h"

namespace {

// Cuts src at DNS_NAME_TEXT_MAX - 1 bytes and terminates the copy, so dst must have room for
// DNS_NAME_TEXT_MAX bytes.
void copy_name(char* dst, const char* src)
{
    size_t n = strnlen(src, DNS_NAME_TEXT_MAX - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Writes the RRSIGs of node np covering its A records of zone a_zone and
// its AAAA records of zone aaaa_zone (0: none written) at cp, owned by
// name (records of class cls); *written gets their number.  Returns the bytes written, or -1 when
// they did not all fit (the caller takes the name back whole).  Records of
// the cache (zone 0) and glue are never signed here.
int address_sigs(const char* name, namebuf* np, int cls, int a_zone, int aaaa_zone, uint8_t* cp,
                 int room, comp_table* comp, int* written)
{
    *written = 0;
    int total = 0;
    // Glue: the name lies below a cut, where no zone of ours owns it.
    if (find_my_zone(np, cls) != (a_zone != 0 ? a_zone : aaaa_zone))
        return 0;
    for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
        if (dp->d_type != T_RRSIG || dp->d_rcode != 0 || dp->d_size < 2 || dp->d_zone == 0)
            continue;
        int covered = get_u16(dp->d_data);
        if (!(covered == T_A && dp->d_zone == a_zone) &&
            !(covered == T_AAAA && dp->d_zone == aaaa_zone))
            continue;
        int n = make_rr(name, dp, cp + total, room - total, nullptr, comp);
        if (n < 0)
            return -1;
        total += n;
        ++*written;
    }
    return total;
}

}  // namespace

// make_rr calls this for each record whose data names a host worth an address. A full list drops
// the name silently. A target that is already listed keeps its first owner, type and class, so its
// addresses are looked up once however many records point at it. Both names are copied, because
// the caller's text may change or go away before doaddinfo reads the list.
void add_additional(addinfo_list& list, const char* target, const char* owner, int type,
                    int cls)
{
    if (list.count >= ADDINFO_MAX)
        return;
    for (int i = 0; i < list.count; i++)
        if (db_strcasecmp(list.entries[i].a_dname, target) == 0)
            return;
    addinfo& ap = list.entries[list.count++];
    copy_name(ap.a_dname, target);
    copy_name(ap.a_rname, owner);
    ap.a_rtype = uint16_t(type);
    ap.a_rclass = uint16_t(cls);
}

int doaddinfo(uint8_t* msg, uint8_t* cp, int room, const addinfo_list& list, comp_table* comp,
              const net_sockaddr* client, bool sigs)
{
    if (list.count == 0)
        return 0;
    if (hdr_tc(msg)) {
        ddt_printf(3, "doaddinfo(): tc already set, bailing\n");
        return 0;
    }
    uint8_t* start = cp;
    int count = 0;
    for (int i = 0; i < list.count; i++) {
        const addinfo& ap = list.entries[i];
        // Traces tested first: this loop runs for most answers.
        if (ddt_on(3))
            ddt_printf(3, "do additional \"%s\" (from \"%s\")\n", ap.a_dname, ap.a_rname);
        bool found_a = false;  // an address record was attempted
        bool found_cname = false;
        const char* cname_target = "";
        hash_table* htp = main_table;
        const char* fname = nullptr;
        namebuf* np = nlookup(ap.a_dname, &htp, &fname, 0);
        if (np != nullptr && fname == ap.a_dname) {
            if (ddt_on(3))
                ddt_printf(3, "found it\n");
            purge_stale(np);
            uint8_t* target_start = cp;
            int target_count = 0;
            int a_zone = 0, aaaa_zone = 0;  // zones of the A and AAAA records written
            int mark = comp_mark(comp);
            for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
                if (dp->d_rcode != 0)
                    continue;
                bool cls_ok = dp->d_class == ap.a_rclass || dp->d_class == C_IN;
                if (dp->d_type == T_CNAME && cls_ok) {
                    found_cname = true;
                    cname_target = reinterpret_cast<const char*>(dp->d_data);
                    if (rdata_skip_text(dp->d_data, dp->d_data + dp->d_size) == nullptr)
                        cname_target = "";
                    break;
                }
                if ((dp->d_type == T_A || dp->d_type == T_AAAA) && cls_ok) {
                    found_a = true;
                    // A zone's access list covers its addresses here too.
                    if (client != nullptr && dp->d_zone > 0 && dp->d_zone < zone_count &&
                        zones[dp->d_zone].z_secure_list != nullptr &&
                        netlist_match(na_sockaddr_addr(*client), zones[dp->d_zone].z_secure_list) ==
                            nullptr)
                        continue;
                    int n = make_rr(ap.a_dname, dp, cp, room, nullptr, comp);
                    if (n < 0) {
                        ddt_printf(3, "addinfo: not enough room, remaining msglen = %d\n", room);
                        // Take back every record of this target.
                        room += int(cp - target_start);
                        count -= target_count;
                        cp = target_start;
                        comp_rollback(comp, mark);
                        break;
                    }
                    if (ddt_on(3))
                        ddt_printf(3, "addinfo: adding address data n = %d\n", n);
                    cp += n;
                    room -= n;
                    count++;
                    target_count++;
                    if (dp->d_type == T_A)
                        a_zone = dp->d_zone;
                    else
                        aaaa_zone = dp->d_zone;
                }
            }
            if (sigs && target_count > 0) {
                int sig_count = 0;
                int n = address_sigs(ap.a_dname, np, ap.a_rclass, a_zone, aaaa_zone, cp, room, comp,
                                     &sig_count);
                if (n < 0) {
                    room += int(cp - target_start);
                    count -= target_count;
                    cp = target_start;
                    comp_rollback(comp, mark);
                } else {
                    cp += n;
                    room -= n;
                    count += sig_count;
                }
            }
        }
        if (!found_a && !found_cname && !no_fetch_glue) {
            if (db_reader_bail())
                break;
            resolve_glue_query(ap.a_dname, ap.a_rclass);
        }
        if (found_cname &&
            !complained_recently(text_hash(ap.a_rname), text_hash(ap.a_dname))) {
            char ob[LOG_NAME_MAX], tb[LOG_NAME_MAX];
            syslog_remote(LOG_DEBUG, "\"%s %s %s\" points to a CNAME (%s)",
                          log_name(ap.a_rname, ob, sizeof ob), class_name(ap.a_rclass),
                          type_name(ap.a_rtype), log_name(cname_target, tb, sizeof tb));
        }
    }
    hdr_set_count(msg, ARSECT, count);
    return int(cp - start);
}

// Adds one record of np, in practice the SOA that findns returned, to the authority section.
// Failure returns 0, so the caller can advance by the result without a check.
int doaddauth(uint8_t* msg, uint8_t* cp, int room, namebuf* np, datum* dp, comp_table* comp,
              addinfo_list& add)
{
    char dnbuf[DNS_NAME_TEXT_MAX];
    getname(np, dnbuf, sizeof dnbuf);
    if (stale(dp)) {
        ddt_printf(1, "doaddauth: can't add stale '%s' (%d)\n", dnbuf, room);
        return 0;
    }
    int n = make_rr(dnbuf, dp, cp, room, &add, comp);
    if (n < 0) {
        ddt_printf(1, "doaddauth: can't add oversize '%s' (%d) (n=%d)\n", dnbuf, room, n);
        // Lack of room marks the answer as truncated, whereas a stale record above is left out
        // without TC.
        hdr_set_tc(msg);
        return 0;
    }
    hdr_set_count(msg, NSSECT, hdr_count(msg, NSSECT) + 1);
    return n;
}
