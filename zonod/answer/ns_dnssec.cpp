// Signed answers (dnssec.h): RRSIGs beside the RRsets, NSEC and NSEC3
// denial, and DS records or their absence at delegations.
#include "dnssec.h"

#include <cstring>

#include "answer.h"
#include "db.h"
#include "denial.h"
#include "records.h"
#include "zone.h"

namespace {

// A wire name (uncompressed) with its length.
struct wire_name {
    uint8_t b[DNS_NAME_WIRE_MAX];
    int len = 0;
};

bool to_wire(const char* text, wire_name* w)
{
    w->len = dn_comp(text, w->b, sizeof w->b, nullptr, nullptr);
    return w->len > 0;
}

int label_count(const wire_name& w)
{
    int n = 0;
    for (int i = 0; i < w.len && w.b[i] != 0; i += 1 + w.b[i])
        n++;
    return n;
}

// The suffix of w with keep labels (keep at most the labels of w).
wire_name suffix(const wire_name& w, int keep)
{
    int drop = label_count(w) - keep;
    int i = 0;
    for (; drop > 0 && i < w.len && w.b[i] != 0; drop--)
        i += 1 + w.b[i];
    wire_name s;
    s.len = w.len - i;
    memcpy(s.b, w.b + i, size_t(s.len));
    return s;
}

// "*." in front of w; false when that would be too long.
bool wildcard_of(const wire_name& w, wire_name* out)
{
    if (w.len + 2 > DNS_NAME_WIRE_MAX)
        return false;
    out->b[0] = 1;
    out->b[1] = '*';
    memcpy(out->b + 2, w.b, size_t(w.len));
    out->len = w.len + 2;
    return true;
}

void advance(req_context& rc, int n)
{
    rc.cp += n;
    rc.buflen -= n;
    rc.msglen += n;
}

bool covers(const datum* sig, int type)
{
    return sig->d_type == T_RRSIG && sig->d_rcode == 0 && sig->d_size >= 2 &&
           get_u16(sig->d_data) == type;
}

// The zone of np's records of type in class cls; -1 when it has none.
int zone_of(const namebuf* np, int cls, int type)
{
    for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next)
        if (dp->d_type == type && dp->d_class == cls && dp->d_rcode == 0)
            return dp->d_zone;
    return -1;
}

// Writes into section sect the records of np of zone and class cls whose
// type is type (data) or that are RRSIGs covering type (sigs), owned by
// owner; all of them or none.  Returns the number written, or -1 (TC set)
// when they did not fit.
int put_set(req_context& rc, namebuf* np, const char* owner, int zone, int type, int sect,
            bool data, bool sigs)
{
    uint8_t* start = rc.cp;
    int room = rc.buflen;
    int mark = comp_mark(rc.compp);
    int count = 0;
    for (int pass = 0; pass < 2; pass++) {
        if ((pass == 0 && !data) || (pass == 1 && !sigs))
            continue;
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (dp->d_zone != zone || dp->d_class != rc.qclass || dp->d_rcode != 0)
                continue;
            if (pass == 0 ? dp->d_type != type : !covers(dp, type))
                continue;
            int n = make_rr(owner, dp, rc.cp, rc.buflen, nullptr, rc.compp);
            if (n < 0) {
                comp_rollback(rc.compp, mark);
                rc.msglen -= int(rc.cp - start);
                rc.cp = start;
                rc.buflen = room;
                hdr_set_tc(rc.msg);
                return -1;
            }
            advance(rc, n);
            count++;
        }
    }
    hdr_set_count(rc.msg, sect, hdr_count(rc.msg, sect) + count);
    return count;
}

// The node of a text name when it exists exactly.
namebuf* node_of(const char* name)
{
    hash_table* htp = main_table;
    const char* fname = nullptr;
    namebuf* np = nlookup(name, &htp, &fname, 0);
    return np != nullptr && fname == name ? np : nullptr;
}

// One proof in the making: the index of the zone and the denial records
// written so far (each goes out once even when it proves two things).
struct proof {
    req_context& rc;
    const denial_index& ix;
    int zone;
    int type;  // T_NSEC or T_NSEC3
    const denial_entry* done[4] = {};
    int ndone = 0;

    // Writes the record of entry e (null: nothing to write) with its RRSIGs.
    bool put(const denial_entry* e)
    {
        if (e == nullptr || hdr_tc(rc.msg))
            return false;
        for (int i = 0; i < ndone; i++)
            if (done[i] == e)
                return true;
        namebuf* np = node_of(e->owner.c_str());
        if (np == nullptr)
            return false;
        if (put_set(rc, np, e->owner.c_str(), zone, type, NSSECT, true, true) < 0)
            return false;
        if (ndone < 4)
            done[ndone++] = e;
        return true;
    }
    std::string nsec3_key(const wire_name& w) const { return ix.hash(w.b, w.len); }
    void nsec_cover(const wire_name& w) { put(ix.nsec_cover(answer_canonical_key(w.b, w.len))); }
    void nsec_match(const wire_name& w) { put(ix.nsec_match(answer_canonical_key(w.b, w.len))); }
    void nsec3_cover(const wire_name& w) { put(ix.nsec3_cover(nsec3_key(w))); }
    bool nsec3_match(const wire_name& w)
    {
        const denial_entry* e = ix.nsec3_match(nsec3_key(w));
        return e != nullptr && put(e);
    }

    // The closest encloser proof (RFC 5155 §7.2.1) for name: the NSEC3
    // matching its closest provable encloser, tried from hint (a known
    // ancestor of name, or name itself) up to the apex of apex_labels
    // labels, and the one covering the next closer name.  Sets *ce to that
    // encloser.  False when no encloser has an NSEC3.
    bool closest_encloser(const wire_name& name, const wire_name& hint, int apex_labels,
                          wire_name* ce)
    {
        int total = label_count(name);
        for (int k = label_count(hint); k >= apex_labels; k--) {
            wire_name cand = suffix(name, k);
            const denial_entry* e = ix.nsec3_match(nsec3_key(cand));
            if (e == nullptr)
                continue;
            *ce = cand;
            put(e);
            if (k < total)
                nsec3_cover(suffix(name, k + 1));
            return true;
        }
        return false;
    }
};

bool node_name_wire(const namebuf* np, wire_name* w)
{
    char name[DNS_NAME_TEXT_MAX];
    getname(np, name, sizeof name);
    return to_wire(name, w);
}

}  // namespace

bool dnssec_add_sigs(req_context& rc, namebuf* np, const char* owner, int type, int sect)
{
    if (np == nullptr || hdr_tc(rc.msg))
        return false;
    int zone = zone_of(np, rc.qclass, type);
    if (zone <= 0)
        return true;  // cached or no such records: nothing signed to add
    return put_set(rc, np, owner, zone, type, sect, false, true) >= 0;
}

void dnssec_deny(req_context& rc, namebuf* apex, int zone)
{
    if (apex == nullptr || hdr_tc(rc.msg))
        return;
    char apex_name[DNS_NAME_TEXT_MAX];
    getname(apex, apex_name, sizeof apex_name);
    if (!dnssec_add_sigs(rc, apex, apex_name, T_SOA, NSSECT))
        return;
    auto ix = denial_index_get(zone, apex);
    wire_name q, ap;
    if (!to_wire(rc.dname, &q) || !to_wire(apex_name, &ap))
        return;
    int apex_labels = label_count(ap);

    // The node reached: the name's own node, the wildcard standing for it,
    // or (name absent) its closest existing ancestor.
    wire_name reached = ap;
    if (rc.lastnode != nullptr)
        node_name_wire(rc.lastnode, &reached);
    bool wildcard = rc.lastexact && rc.lastnode != nullptr &&
                    !(reached.len == q.len && answer_canonical_key(reached.b, reached.len) ==
                                                  answer_canonical_key(q.b, q.len));
    if (label_count(reached) < apex_labels)
        reached = ap;

    if (!ix->nsec.empty()) {
        proof p{rc, *ix, zone, T_NSEC};
        if (!rc.lastexact) {
            // NXDOMAIN: the name is covered, and so is the wildcard at its
            // closest encloser.
            p.nsec_cover(q);
            wire_name star;
            if (wildcard_of(reached, &star))
                p.nsec_cover(star);
        } else if (wildcard) {
            // No such type at the wildcard that stands for the name, and no
            // closer name.
            p.nsec_match(reached);
            p.nsec_cover(q);
        } else if (ix->nsec_match(answer_canonical_key(q.b, q.len)) != nullptr) {
            p.nsec_match(q);
        } else {
            // An empty non-terminal: the NSEC that covers it.
            p.nsec_cover(q);
        }
        return;
    }
    if (ix->nsec3.empty())
        return;
    proof p{rc, *ix, zone, T_NSEC3};
    if (!rc.lastexact) {
        wire_name ce;
        if (p.closest_encloser(q, reached, apex_labels, &ce)) {
            wire_name star;
            if (wildcard_of(ce, &star))
                p.nsec3_cover(star);
        }
    } else if (wildcard) {
        // reached is "*.CE": the encloser, the next closer name and the
        // wildcard without the type.
        wire_name ce = suffix(reached, label_count(reached) - 1);
        wire_name found;
        p.closest_encloser(q, ce, apex_labels, &found);
        p.nsec3_match(reached);
    } else if (!p.nsec3_match(q)) {
        // No NSEC3 of its own (a DS query at an insecure delegation of an
        // opt-out span): the closest encloser proof.
        wire_name ce;
        p.closest_encloser(q, q, apex_labels, &ce);
    }
}

void dnssec_prove_wildcards(req_context& rc)
{
    for (int i = 0; i < rc.nwild && !hdr_tc(rc.msg); i++) {
        const wild_step& w = rc.wild[i];
        int zone = -1;
        for (const datum* dp = w.star->data; dp != nullptr && zone < 0; dp = dp->d_next)
            if (dp->d_zone > 0 && dp->d_rcode == 0)
                zone = dp->d_zone;
        if (zone <= 0 || zone >= zone_count)
            continue;
        namebuf* apex = node_of(zones[zone].z_origin);
        if (apex == nullptr)
            continue;
        auto ix = denial_index_get(zone, apex);
        wire_name q, star;
        if (!to_wire(w.name, &q) || !node_name_wire(w.star, &star))
            continue;
        if (!ix->nsec.empty()) {
            proof p{rc, *ix, zone, T_NSEC};
            p.nsec_cover(q);
        } else if (!ix->nsec3.empty()) {
            // The next closer name (one label below the wildcard's
            // encloser, towards the name) is covered.
            int ce_labels = label_count(star) - 1;
            if (label_count(q) > ce_labels) {
                proof p{rc, *ix, zone, T_NSEC3};
                p.nsec3_cover(suffix(q, ce_labels + 1));
            }
        }
    }
}

void dnssec_delegation(req_context& rc, namebuf* cut)
{
    if (cut == nullptr || hdr_tc(rc.msg))
        return;
    int zone = zone_of(cut, rc.qclass, T_NS);
    if (zone <= 0 || zone >= zone_count)
        return;
    char name[DNS_NAME_TEXT_MAX];
    getname(cut, name, sizeof name);
    if (zone_of(cut, rc.qclass, T_DS) == zone) {
        put_set(rc, cut, name, zone, T_DS, NSSECT, true, true);
        return;
    }
    namebuf* apex = node_of(zones[zone].z_origin);
    if (apex == nullptr)
        return;
    auto ix = denial_index_get(zone, apex);
    wire_name c;
    if (!to_wire(name, &c))
        return;
    if (!ix->nsec.empty()) {
        proof p{rc, *ix, zone, T_NSEC};
        p.nsec_match(c);
    } else if (!ix->nsec3.empty()) {
        proof p{rc, *ix, zone, T_NSEC3};
        if (!p.nsec3_match(c)) {
            // An opt-out span: its encloser and the NSEC3 covering the cut
            // (or the name below it that leads there).
            wire_name ap, ce;
            if (to_wire(zones[zone].z_origin, &ap))
                p.closest_encloser(c, c, label_count(ap), &ce);
        }
    }
}
