// Answering one request from the database: the standard query (with its
// CNAME chain, access checks, authority and referral), the version query,
// zone transfer vetting and the fake inverse query.  ns_answer builds the
// answer in the request's own buffer without touching a socket; ns_req
// (ns_req.cpp, room net) sends it.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "answer.h"
#include "clock.h"
#include "cookie.h"
#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db.h"
#include "db_index.h"
#include "db_lock.h"
#include "denial.h"
#include "dnssec.h"
#include "handoff.h"
#include "nameser.h"
#include "nettab.h"
#include "settings.h"
#include "sockets.h"
#include "sortlist.h"
#include "zone.h"

#ifndef ZONOD_VERSION_TEXT
#define ZONOD_VERSION_TEXT "zonod95"
#endif

namespace {

// The question hashes of the batch ns_answer_prefetch saw last, in the
// order of its requests, so that answering each takes its hash instead of
// hashing the name again.  An entry is taken only by the request it was
// made from (the same buffer, length and id, in a batch that the next
// prefetch replaces).  Each answering thread has its own.
struct question_hash {
    const uint8_t* msg;
    int len;
    uint16_t id;
    uint64_t hash;
};
constexpr int max_hinted = 64;
thread_local question_hash hinted[max_hinted];
thread_local int hinted_count = 0;
thread_local int hinted_next = 0;

// The query type a reader's answer counts once it stands (-1: none).
thread_local int reader_qtype = -1;

// The hash ns_answer_prefetch made of the question of msg, if it made one.
int put_answer_opt(req_context& rc);

bool take_question_hash(const uint8_t* msg, int len, uint64_t* h)
{
    for (int i = hinted_next; i < hinted_count; i++) {
        const question_hash& q = hinted[i];
        if (q.msg == msg && q.len == len && q.id == hdr_id(msg)) {
            hinted_next = i + 1;
            *h = q.hash;
            return true;
        }
    }
    return false;
}

// Moves the write position on by n bytes just written.
void advance(req_context& rc, int n)
{
    rc.cp += n;
    rc.buflen -= n;
    rc.msglen += n;
}

// The text of an uncompressed wire name with every zero byte inside a
// label written as "\000" (and "." and backslash escaped as usual): the
// plain text form would end the name at that byte and so stand for another,
// shorter name.  Returns false when it does not fit.
bool name_text_escaped(const uint8_t* wire, char* out, size_t size)
{
    size_t o = 0;
    bool first = true;
    for (const uint8_t* p = wire; *p != 0; p += 1 + *p) {
        if (!first) {
            if (o + 1 >= size)
                return false;
            out[o++] = '.';
        }
        first = false;
        for (int i = 1; i <= *p; i++) {
            uint8_t c = p[i];
            if (o + 5 >= size)
                return false;
            if (c == 0) {
                memcpy(out + o, "\\000", 4);
                o += 4;
                continue;
            }
            if (c == '.' || c == '\\')
                out[o++] = '\\';
            out[o++] = char(c);
        }
    }
    out[o] = '\0';
    return true;
}

req_action formerr(req_context& rc, const char* why)
{
    ddt_printf(1, "%s", why);
    hdr_zero_counts(rc.msg);
    hdr_set_rcode(rc.msg, R_FORMERR);
    // The answer is the bare header.
    rc.cp = rc.msg + DNS_HEADER_SIZE;
    rc.msglen = DNS_HEADER_SIZE;
    rc.buflen = rc.bufsize - DNS_HEADER_SIZE;
    return req_action::Finish;
}

const char* addr_text(const net_sockaddr& sa, char* buf, size_t size)
{
    return na_format(na_sockaddr_addr(sa), buf, size);
}

// A transfer the zone does not give this client: NOTAUTH with the question
// alone.
req_action notauth(req_context& rc)
{
    hdr_set_count(rc.msg, ANSECT, 0);
    hdr_set_count(rc.msg, NSSECT, 0);
    hdr_set_count(rc.msg, ARSECT, 0);
    hdr_set_rcode(rc.msg, R_NOTAUTH);
    return req_action::Finish;
}

// The version query: one TXT record in class CHAOS with the version text.
req_action version_answer(req_context& rc)
{
    static const uint8_t owner[] = {7, 'V', 'E', 'R', 'S', 'I', 'O', 'N',
                                    6, 'D', 'O', 'V', 'R', 'E', 'L', 0};
    const char* text = ZONOD_VERSION_TEXT;
    size_t tlen = strlen(text);
    if (tlen > 255)
        tlen = 255;
    int need = int(sizeof owner) + DNS_RR_FIXED + 1 + int(tlen);
    hdr_set_count(rc.msg, ANSECT, 0);
    hdr_set_count(rc.msg, NSSECT, 0);
    hdr_set_count(rc.msg, ARSECT, 0);
    hdr_set_rcode(rc.msg, R_NOERROR);
    hdr_set_aa(rc.msg);
    if (need > rc.buflen) {
        hdr_set_tc(rc.msg);
        return req_action::Finish;
    }
    uint8_t* p = rc.cp;
    memcpy(p, owner, sizeof owner);
    p += sizeof owner;
    put_u16(T_TXT, p);
    put_u16(C_CHAOS, p + 2);
    put_u32(0, p + 4);
    put_u16(uint16_t(1 + tlen), p + 8);
    p += DNS_RR_FIXED;
    *p++ = uint8_t(tlen);
    memcpy(p, text, tlen);
    advance(rc, need);
    hdr_set_count(rc.msg, ANSECT, 1);
    return req_action::Finish;
}

// True (after logging) when zone has an access list that does not hold
// the sender.
bool zone_refuses(req_context& rc, int zone)
{
    if (zone <= 0 || zone >= zone_count)
        return false;
    netinfo* list = zones[zone].z_secure_list;
    if (list == nullptr || netlist_match(na_sockaddr_addr(rc.from), list) != nullptr)
        return false;
    char nb[LOG_NAME_MAX];
    syslog_remote(LOG_NOTICE, "Unauthorized request %s from %s", log_name(rc.dname, nb, sizeof nb),
                  sin_ntoa(&rc.from));
    ddt_printf(1, "req: refuse %s from %s class %d (%d)\n", rc.dname, sin_ntoa(&rc.from),
               rc.qclass, zone);
    return true;
}

// Whether np is the owner of NSEC3 records: its label is a hash (20 bytes
// in base32hex), it holds nothing but NSEC3 records and their signatures,
// and no names below it.
bool nsec3_only(const namebuf* np)
{
    uint8_t hash[NSEC3_HASH_LEN + 8];
    // 32 characters of base32hex: the cheap test first, as every answer asks.
    if (np->label_len != 32 || np->data == nullptr ||
        (np->children != nullptr && np->children->count != 0) ||
        answer_base32hex_decode(np->label, np->label_len, hash, sizeof hash) != NSEC3_HASH_LEN)
        return false;
    for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next)
        if (dp->d_type != T_NSEC3 &&
            !(dp->d_type == T_RRSIG && dp->d_size >= 2 && get_u16(dp->d_data) == T_NSEC3))
            return false;
    return true;
}

// Keeps a wildcard answer for its proof: when node np that answered owner
// stands for it by a wildcard rather than being its own node.
void note_wildcard(req_context& rc, namebuf* np, const char* owner)
{
    if (rc.nwild > MAXCNAMES)
        return;
    char name[DNS_NAME_TEXT_MAX];
    getname(np, name, sizeof name);
    if (db_strcasecmp(name, owner) == 0)
        return;
    wild_step& w = rc.wild[rc.nwild++];
    memcpy(w.name, owner, strnlen(owner, sizeof w.name - 1) + 1);
    w.star = np;
}

// Whether the zone np lies in (the nearest node at or above it with a
// zone's SOA of the class) is a secondary zone whose copy has expired.
bool in_expired_zone(namebuf* np, int cls)
{
    for (; np != nullptr; np = np_parent(np)) {
        for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (dp->d_type != T_SOA || dp->d_rcode != 0 || dp->d_zone <= 0 ||
                dp->d_zone >= zone_count || (cls != C_ANY && dp->d_class != cls))
                continue;
            return zone_expired(&zones[dp->d_zone]) != 0;
        }
    }
    return false;
}

// Writes the NS records of rc.nsp (owned by np) into the authority section.
void authority_ns(req_context& rc, namebuf* np)
{
    int count = 0;
    int cut = 0;
    int n = add_ns_records(np, rc.nsp, rc.cp, rc.buflen, &count, rc.compp, rc.add, &cut);
    if (n < 0)
        n = -n;
    if (cut)
        hdr_set_tc(rc.msg);
    advance(rc, n);
    hdr_set_count(rc.msg, NSSECT, count);
}

// The NS records of zone apex np in the authority section of a positive
// answer, signed when DO asks for it, and the proofs of its wildcard
// answers.
void authority_apex_ns(req_context& rc, namebuf* np)
{
    authority_ns(rc, np);
    if (!rc.dnssec_ok)
        return;
    char name[DNS_NAME_TEXT_MAX];
    getname(np, name, sizeof name);
    if (dnssec_add_sigs(rc, np, name, T_NS, NSSECT))
        dnssec_prove_wildcards(rc);
}

// A query for DS at the top of a zone is answered from the parent side of
// the cut when the parent is one of our zones too; and at a delegation to
// a zone we do not serve, from our parent zone rather than by a referral.
// Returns the node the name-server search starts from.
namebuf* ds_search_start(req_context& rc, namebuf* np)
{
    if (rc.qtype != T_DS || !rc.lastexact || np == nullptr || np->label_len == 0)
        return np;
    namebuf* parent = np_parent(np);
    datum* probe[NSMAX] = {};
    int count = 0;
    namebuf* cut = parent;
    findns_result r = findns(&cut, rc.qclass, probe, &count, 0);
    free_nsp(probe);
    return r == FINDNS_AUTH ? parent : np;
}

// A standard query past the data of the name: authority, referral, or
// forwarding.
req_action name_servers(req_context& rc, namebuf* np, namebuf* found)
{
    uint8_t* msg = rc.msg;
    for (;;) {
        if (hdr_tc(msg))
            return req_action::Finish;
        free_nsp(rc.nsp);
        rc.count = 0;
        int count = 0;
        namebuf* cut = np;
        findns_result r = findns(&cut, rc.qclass, rc.nsp, &count, 0);
        if (r == FINDNS_AUTH) {
            // A negative answer of a zone with an access list is refused to
            // outsiders like its positive answers are.
            if (zone_refuses(rc, rc.nsp[0]->d_zone))
                return req_action::Refuse;
            if (rc.foundname == 0)
                hdr_set_rcode(msg, R_NXDOMAIN);
            if (ddt_on(3))
                ddt_printf(3, "req: leaving (%s, rcode %d)\n", rc.dname, hdr_rcode(msg));
            if (rc.qclass != C_ANY) {
                hdr_set_aa(msg);
                if (cut != nullptr && (rc.foundname == 0 || rc.founddata == 0)) {
                    int zone = rc.nsp[0]->d_zone;
                    advance(rc, doaddauth(msg, rc.cp, rc.buflen, cut, rc.nsp[0], rc.compp, rc.add));
                    if (rc.dnssec_ok)
                        dnssec_deny(rc, cut, zone);
                } else if (hdr_count(msg, ANSECT) != 0) {
                    free_nsp(rc.nsp);
                    namebuf* zp = cut;
                    // Answers of DS and DNSKEY, which only validators ask
                    // for, go without the zone's NS records: they are large
                    // once signed and tell the asker nothing.
                    if (findns(&zp, rc.qclass, rc.nsp, &count, 1) == FINDNS_SERVERS &&
                        !(rc.qtype == T_NS && zp == found) && rc.qtype != T_DS &&
                        rc.qtype != T_DNSKEY)
                        authority_apex_ns(rc, zp);
                    else if (rc.dnssec_ok)
                        dnssec_prove_wildcards(rc);
                }
            }
            return req_action::Finish;
        }
        if (r == FINDNS_NONE) {
            if (rc.founddata)
                return req_action::Finish;
            if (!(forward_only && fwdtab != nullptr)) {
                hdr_set_rcode(msg, R_SERVFAIL);
                return req_action::Finish;
            }
        } else {
            if (rc.founddata) {
                if (!(rc.qtype == T_NS && cut == found))
                    authority_ns(rc, cut);
                return req_action::Finish;
            }
            if (!hdr_rd(msg) || no_recursion) {
                // A referral.
                authority_ns(rc, cut);
                if (rc.dnssec_ok)
                    dnssec_delegation(rc, cut);
                return req_action::Finish;
            }
        }

        // Recursion wanted and allowed: forward (the main thread's work).
        if (db_reader_bail())
            return req_action::Return;
        switch (resolve_forward_request(rc, cut)) {
        case FORW_OK:
        case FORW_DUP:
            return req_action::Return;
        case FORW_NOSERVER: {
            if (cut == nullptr || cut->label_len == 0) {
                syslog_remote(LOG_NOTICE, "ns_req: no address for root server");
                hdr_set_rcode(msg, R_SERVFAIL);
                return req_action::Finish;
            }
            // A delegation from one of our own zones whose glue is missing.
            bool own = false;
            for (datum* dp = cut->data; dp != nullptr; dp = dp->d_next)
                if (dp->d_type == T_NS && dp->d_class == rc.qclass && dp->d_zone != 0)
                    own = true;
            if (own) {
                if (rc.qsp != nullptr) {
                    hdr_set_rcode(msg, R_SERVFAIL);
                    return req_action::Finish;
                }
                return req_action::Return;
            }
            np = np_parent(cut);
            continue;
        }
        default:
            hdr_set_rcode(msg, R_SERVFAIL);
            return req_action::Finish;
        }
    }
}

// A standard query: the name looked up (following CNAMEs), then its data
// or who serves it.
req_action lookup(req_context& rc)
{
    uint8_t* msg = rc.msg;
    namebuf* np = nullptr;     // the last node reached
    namebuf* found = nullptr;  // the node the answer was found at
    for (;;) {
        // Traces on the answer path test their level before the call: the
        // call and its arguments cost more than the tests.
        if (ddt_on(1))
            ddt_printf(1, "req: nlookup(%s) id %d type=%d class=%d\n", rc.dname, hdr_id(msg),
                       rc.qtype, rc.qclass);
        hash_table* htp = main_table;
        const char* fname = nullptr;
        uint64_t qhash;
        if (rc.cname == 0 && take_question_hash(msg, rc.reqlen, &qhash))
            np = nlookup_hashed(rc.dname, qhash, &htp, &fname);
        else
            np = nlookup(rc.dname, &htp, &fname, 0);
        // An expired copy is no longer answered from, not even without
        // authority: its names get SERVFAIL until a transfer succeeds.
        if (zone_secondaries > 0 && in_expired_zone(np, rc.qclass)) {
            hdr_set_rcode(msg, R_SERVFAIL);
            hdr_set_aa(msg, false);
            return req_action::Finish;
        }
        bool exact = np != nullptr && fname == rc.dname;
        if (exact && rc.qtype != T_AXFR && nsec3_only(np)) {
            // The owner of an NSEC3 record is no name of the zone (RFC 5155
            // §7.2.8): a query for it gets the NXDOMAIN of a missing name.
            np = np_parent(np);
            exact = false;
        }
        rc.lastnode = np;
        rc.lastexact = exact;
        if (ddt_on(1))
            ddt_printf(1, "req: %s '%s' as '%s' (cname=%d)\n", exact ? "found" : "missed",
                       rc.dname, np != nullptr && fname != nullptr && !exact ? fname : rc.dname,
                       rc.cname);
        if (!exact)
            break;

        // The zone's access list, found through the node's first record of
        // the class (class ANY takes the first record of any class, so that
        // it cannot pass by the list).
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (dp->d_class != rc.qclass && rc.qclass != C_ANY)
                continue;
            if (zone_refuses(rc, dp->d_zone))
                return req_action::Refuse;
            break;
        }

        rc.foundname++;
        int count = 0;

        // A cached name error for the class.
        bool nxcached = false;
        for (datum* dp = np->data; dp != nullptr; dp = dp->d_next)
            if (dp->d_class == rc.qclass && dp->d_rcode == DB_RCODE_NXDOMAIN && !stale(dp))
                nxcached = true;
        if (nxcached) {
            int n = finddata(np, rc.qclass, T_SOA, msg, rc.cp, rc.dname, &rc.buflen, &count,
                             rc.compp, rc.add);
            if (count > 0) {
                rc.cp += n;
                rc.msglen += n;
                hdr_set_count(msg, NSSECT, count);
            }
            if (hdr_rcode(msg) == RCODE_NODATA) {
                hdr_set_rcode(msg, R_NOERROR);
                return req_action::Finish;
            }
            hdr_set_rcode(msg, R_NXDOMAIN);
            hdr_set_aa(msg);
            return req_action::Finish;
        }

        // With DO the owner of the records about to be written is kept: the
        // signatures follow them, and a CNAME moves rc.dname on.
        char owner[DNS_NAME_TEXT_MAX];
        bool sign = rc.dnssec_ok && rc.qtype != T_ANY && rc.qtype != T_RRSIG &&
                    rc.qtype != T_AXFR;
        if (sign)
            memcpy(owner, rc.dname, strnlen(rc.dname, sizeof owner - 1) + 1);
        int followed = 0;
        uint8_t* start = rc.cp;
        int n = finddata(np, rc.qclass, rc.qtype, msg, rc.cp, rc.dname, &rc.buflen, &count,
                         rc.compp, rc.add, &followed);
        rc.count = count;
        if (n == 0) {
            if (rc.qtype == T_AXFR) {
                ddt_printf(1, "T_AXFR refused: no data\n");
                return req_action::Refuse;
            }
            break;
        }
        if (hdr_rcode(msg) == RCODE_NODATA) {
            hdr_set_rcode(msg, R_NOERROR);
            if (count > 0) {
                rc.cp += n;
                rc.msglen += n;
                hdr_set_count(msg, NSSECT, count);
            }
            return req_action::Finish;
        }
        if (count > 0) {
            rc.cp += n;
            rc.msglen += n;
        }
        hdr_set_count(msg, ANSECT, hdr_count(msg, ANSECT) + count);
        if (sign && count > 0)
            note_wildcard(rc, np, owner);
        if (followed && rc.qtype != T_CNAME && rc.qtype != T_ANY) {
            if (sign)
                dnssec_add_sigs(rc, np, owner, T_CNAME, ANSECT);
            if (rc.cname == MAXCNAMES) {
                ddt_printf(1, "resp: leaving, MAXCNAMES exceeded\n");
                hdr_set_rcode(msg, R_SERVFAIL);
                return req_action::Finish;
            }
            rc.cname++;
            continue;
        }
        rc.founddata = 1;
        found = np;
        if (ddt_on(3))
            ddt_printf(3, "req: foundname=%d, count=%d, founddata=%d, cname=%d\n", rc.foundname,
                       count, rc.founddata, rc.cname);
        const netinfo* net = client_network(&rc.from);
        if (net != nullptr)
            sort_response(start, count, net, rc.cp);
        if (sign && count > 0)
            dnssec_add_sigs(rc, np, owner, followed ? T_CNAME : rc.qtype, ANSECT);
        if (rc.qtype == T_AXFR) {
            // The SOA answer that opens and closes the transfer carries our
            // OPT record when the request had one.
            const int arcount = hdr_count(msg, ARSECT);
            const int optlen = rc.edns.present ? put_answer_opt(rc) : 0;
            const tsig_key* key = rc.tsig_key >= 0 ? &tsig_keys[rc.tsig_key] : nullptr;
            if (startxfr(rc.qsp, np, msg, int(rc.cp - msg) + optlen, rc.qclass, rc.dname,
                         rc.ixfr_serial, key, rc.tsig_macs) == 0)
                return req_action::Return;
            // Not handed over: the refusal carries the question only.
            hdr_set_count(msg, ARSECT, arcount);
            rc.cp = start;
            rc.msglen = int(start - msg);
            rc.buflen = rc.bufsize - rc.msglen;
            hdr_set_count(msg, ANSECT, 0);
            rc.add.count = 0;
            return req_action::Refuse;
        }
        break;
    }
    req_action act = name_servers(rc, ds_search_start(rc, np), found);
    free_nsp(rc.nsp);
    return act;
}

// The handler of the request's opcode.
req_action dispatch(req_context& rc)
{
    uint8_t* msg = rc.msg;
    switch (hdr_opcode(msg)) {
    case OP_QUERY:
        return query_request(rc);
    case OP_IQUERY:
        return iquery_request(rc);
    case OP_NOTIFY:
        return notify_request(rc);
    default:
        ddt_printf(1, "ns_req: Opcode %d not implemented\n", hdr_opcode(msg));
        hdr_zero_counts(msg);
        hdr_set_rcode(msg, R_NOTIMP);
        rc.cp = msg + DNS_HEADER_SIZE;
        rc.msglen = DNS_HEADER_SIZE;
        rc.buflen = rc.bufsize - DNS_HEADER_SIZE;
        return req_action::Finish;
    }
}

// A request of an EDNS version above 0: BADVERS (its upper bits go into the
// OPT record), with the question when it has one that parses.
req_action bad_version(req_context& rc)
{
    uint8_t* msg = rc.msg;
    int keep = DNS_HEADER_SIZE;
    if (hdr_count(msg, QDSECT) == 1) {
        msg_cursor cur(std::span<const uint8_t>(msg, size_t(rc.msglen)), DNS_HEADER_SIZE);
        cur.skip_name();
        cur.skip(DNS_QUESTION_FIXED);
        if (!cur.err() && cur.pos() <= size_t(rc.bufsize))
            keep = int(cur.pos());
    }
    hdr_zero_counts(msg);
    if (keep > DNS_HEADER_SIZE)
        hdr_set_count(msg, QDSECT, 1);
    hdr_set_rcode(msg, R_BADVERS & 0x0F);
    rc.cp = msg + keep;
    rc.msglen = keep;
    rc.buflen = rc.bufsize - keep;
    return req_action::Finish;
}

// Writes the answer's OPT record at rc.cp, into the room kept for it: our
// payload size, the upper bits of the answer's RCODE (BADVERS), the DO bit
// as the request had it, and a server cookie for a client cookie.  Other
// flags and options of the request are not echoed.  Returns its length.
int put_answer_opt(req_context& rc)
{
    uint8_t opts[EDNS_OPTION_HEADER + COOKIE_MAX];
    int optlen = cookie_answer_option(rc.edns, rc.from, uint32_t(tt.tv_sec), opts);
    int rcode = rc.edns.version != 0 ? R_BADVERS : hdr_rcode(rc.msg);
    int room = rc.bufsize + rc.opt_room - int(rc.cp - rc.msg);
    int n = edns_put(rc.cp, room, uint16_t(config_edns_payload()), rcode,
                     uint16_t(rc.edns.flags & EDNS_FLAG_DO), opts, optlen);
    if (n < 0)
        return 0;
    hdr_set_count(rc.msg, ARSECT, hdr_count(rc.msg, ARSECT) + 1);
    return n;
}

// An IXFR over UDP that got the zone's SOA as its answer: the differences
// from the client's serial in its place when the zone's journal has them
// and they fit the answer (RFC 1995 §4), for a client the transfer rules
// let have them (xfrnets).  The journal is the main thread's: an answering
// thread hands the request over.
void udp_differences(req_context& rc, int question_end, uint32_t from)
{
    uint8_t* msg = rc.msg;
    if (hdr_rcode(msg) != R_NOERROR || !hdr_aa(msg) || hdr_count(msg, ANSECT) != 1 ||
        (xfrnets != nullptr && netlist_match(na_sockaddr_addr(rc.from), xfrnets) == nullptr))
        return;
    if (db_reader_bail())
        return;
    int count = 0;
    const int n = ixfr_udp_answer(rc.dname, rc.qclass, from, msg + question_end,
                                  rc.bufsize - question_end, &count);
    if (n <= 0)
        return;
    hdr_set_count(msg, ANSECT, count);
    hdr_set_count(msg, NSSECT, 0);
    hdr_set_count(msg, ARSECT, 0);
    rc.add.count = 0;
    rc.msglen = question_end + n;
    rc.cp = msg + rc.msglen;
    rc.buflen = rc.bufsize - rc.msglen;
}

}  // namespace

req_action query_request(req_context& rc)
{
    uint8_t* msg = rc.msg;
    // An IXFR request carries the client's SOA in its authority section.
    const int nscount = hdr_count(msg, NSSECT);
    if (hdr_count(msg, QDSECT) != 1 || hdr_count(msg, ANSECT) != 0 || nscount > 1 ||
        hdr_count(msg, ARSECT) != 0)
        return formerr(rc, "FORMERR Query header counts wrong\n");

    msg_cursor cur(std::span<const uint8_t>(msg, size_t(rc.msglen)), DNS_HEADER_SIZE);
    // A question name made of pointers can only point into the header,
    // which the answer rewrites: such a request is malformed.  A zero byte
    // inside a label (any zero before the name's last octet) needs the
    // escaped text form.
    msg_cursor at = cur;
    const std::span<const uint8_t> qname = cur.flat_name();
    bool named;
    if (qname.empty())
        named = false;
    else if (memchr(qname.data(), 0, qname.size() - 1) != nullptr)
        named = name_text_escaped(qname.data(), rc.dname, sizeof rc.dname);
    else
        named = at.name(rc.dname, sizeof rc.dname) >= 0;
    if (!named)
        return formerr(rc, "FORMERR Query expand name failed\n");
    rc.comp.ptrs[1] = qname.data();
    rc.comp.ptrs[2] = nullptr;
    if (cur.remaining() < size_t(DNS_QUESTION_FIXED))
        return formerr(rc, "FORMERR Query message length short\n");
    rc.qtype = cur.u16();
    rc.qclass = cur.u16();
    if (nscount != 0 && rc.qtype != T_IXFR)
        return formerr(rc, "FORMERR Query header counts wrong\n");
    // The serial of the client's SOA (owner, fixed part, two names, serial).
    int64_t client_serial = -1;
    if (nscount == 1) {
        msg_cursor soa = cur;
        soa.skip_name();
        const int type = soa.u16();
        soa.skip(6);
        soa.u16();
        soa.skip_name();
        soa.skip_name();
        const uint32_t serial = soa.u32();
        if (soa.err() || type != T_SOA)
            return formerr(rc, "FORMERR IXFR without the client's SOA\n");
        client_serial = serial;
    }
    if (cur.remaining() != 0) {
        ddt_printf(6, "message length > received message\n");
        rc.msglen = int(cur.pos());
    }
    rc.cp = msg + rc.msglen;
    rc.buflen = rc.bufsize - rc.msglen;

    if (db_reader_mode)
        reader_qtype = rc.qtype;  // counted once the answer stands
    else
        count_query_type(rc.qtype);

    if (rc.qclass == C_CHAOS && rc.qtype == T_TXT && db_strcasecmp(rc.dname, VERSION_NAME) == 0)
        return version_answer(rc);

    bool ixfr = false;
    if (rc.qtype == T_IXFR) {
        // Over TCP the answer is the differences from the client's serial
        // when the zone's journal has them, else the whole zone in the
        // AXFR form, under the rules of AXFR (the transfer thread decides,
        // startxfr); over UDP the zone's SOA, which the differences replace
        // when they fit (udp_differences), else it sends the client to TCP.
        hdr_set_count(msg, NSSECT, 0);
        rc.qtype = rc.qsp != nullptr ? T_AXFR : T_SOA;
        rc.ixfr_serial = rc.qsp != nullptr ? client_serial : -1;
        ixfr = true;
    }
    if (ixfr && rc.qsp == nullptr && !tsig_zone_allows(rc, "IXFR", rc.dname))
        return notauth(rc);
    if (rc.qtype == T_AXFR) {
        char nb[LOG_NAME_MAX];
        const char* what = ixfr ? "IXFR" : "AXFR";
        if (rc.qsp == nullptr) {
            syslog_remote(LOG_INFO, "rejected UDP AXFR from %s for \"%s\"", sin_ntoa(&rc.from),
                          log_name(rc.dname, nb, sizeof nb));
            return req_action::Refuse;
        }
        nameserIncr(na_sockaddr_addr(rc.from), nssRcvdAXFR);
        if (xfrnets != nullptr && netlist_match(na_sockaddr_addr(rc.from), xfrnets) == nullptr) {
            syslog_remote(LOG_WARNING, "unapproved %s from %s for %s", what, sin_ntoa(&rc.from),
                          log_name(rc.dname, nb, sizeof nb));
            return req_action::Refuse;
        }
        if (!tsig_zone_allows(rc, ixfr ? "IXFR" : "AXFR", rc.dname))
            return notauth(rc);
        rc.compp = nullptr;
        hdr_set_rd(msg, false);
        syslog_remote(LOG_NOTICE, "approved %s from %s for \"%s\"", what, sin_ntoa(&rc.from),
                      log_name(rc.dname, nb, sizeof nb));
    }

    if (query_log) {
        // The main thread logs them all, once each.
        if (db_reader_bail())
            return req_action::Return;
        // Every query is logged while the operator asks for it: no rate
        // limit, but the name in its presentation form.
        char abuf[NA_TEXT_MAX];
        char nb[LOG_NAME_MAX];
        syslog(LOG_NOTICE, "XX /%s/%s/%s", addr_text(rc.from, abuf, sizeof abuf),
               log_name(rc.dname, nb, sizeof nb), type_name(rc.qtype));
    }
    const int question_end = rc.msglen;
    req_action act = lookup(rc);
    if (ixfr && rc.qsp == nullptr && client_serial >= 0 && act == req_action::Finish)
        udp_differences(rc, question_end, uint32_t(client_serial));
    return act;
}

req_action iquery_request(req_context& rc)
{
    uint8_t* msg = rc.msg;
    if (hdr_count(msg, ANSECT) != 1 || hdr_count(msg, QDSECT) != 0 ||
        hdr_count(msg, NSSECT) != 0 || hdr_count(msg, ARSECT) != 0)
        return formerr(rc, "FORMERR IQuery header counts wrong\n");

    msg_cursor cur(std::span<const uint8_t>(msg, size_t(rc.msglen)), DNS_HEADER_SIZE);
    if (cur.skip_name() < 0)
        return formerr(rc, "FORMERR IQuery packet name problem\n");
    int type = cur.u16();
    int cls = cur.u16();
    cur.u32();
    int rdlen = cur.u16();
    size_t rdpos = cur.pos();
    cur.skip(size_t(rdlen));
    if (cur.err() || cur.remaining() != 0)
        return formerr(rc, "FORMERR IQuery message length off\n");
    if (type != T_A || !fake_iquery) {
        // Refused with the request echoed whole.
        rc.cp = msg + rc.msglen;
        rc.buflen = rc.bufsize - rc.msglen;
        return req_action::Refuse;
    }
    if (rdlen != 4)
        return formerr(rc, "FORMERR IQuery address length wrong\n");

    ddt_printf(1, "req: IQuery class %d type %d\n", cls, type);
    char abuf[INET_ADDRSTRLEN];
    in_addr ia;
    memcpy(&ia, msg + rdpos, 4);
    inet_ntop(AF_INET, &ia, abuf, sizeof abuf);
    if (query_log) {
        char fbuf[NA_TEXT_MAX];
        syslog(LOG_NOTICE, "XX /%s/%s/-%s", addr_text(rc.from, fbuf, sizeof fbuf), abuf,
               type_name(type));
    }

    // The record moves up behind the new question (memmove copes with the
    // overlap); the question is built aside first.
    int rrlen = rc.msglen - DNS_HEADER_SIZE;
    char qtext[INET_ADDRSTRLEN + 2];
    snprintf(qtext, sizeof qtext, "[%s]", abuf);
    uint8_t question[DNS_NAME_WIRE_MAX + DNS_QUESTION_FIXED];
    int qn = dn_comp(qtext, question, DNS_NAME_WIRE_MAX, nullptr, nullptr);
    uint8_t* body = msg + DNS_HEADER_SIZE;
    int room = rc.bufsize - DNS_HEADER_SIZE;
    hdr_zero_counts(msg);
    if (qn < 0 || qn + DNS_QUESTION_FIXED > room) {
        hdr_set_tc(msg);
        rc.cp = body;
        rc.msglen = DNS_HEADER_SIZE;
        rc.buflen = room;
        return req_action::Finish;
    }
    put_u16(uint16_t(type), question + qn);
    put_u16(uint16_t(cls), question + qn + 2);
    qn += DNS_QUESTION_FIXED;
    bool rr_fits = qn + rrlen <= room;
    if (rr_fits)
        memmove(body + qn, body, size_t(rrlen));
    memcpy(body, question, size_t(qn));
    hdr_set_count(msg, QDSECT, 1);
    ddt_printf(1, "req: IQuery %d records\n", 1);
    int used = qn;
    if (rr_fits) {
        hdr_set_count(msg, ANSECT, 1);
        used += rrlen;
    } else {
        hdr_set_tc(msg);
    }
    rc.cp = body + used;
    rc.msglen = DNS_HEADER_SIZE + used;
    rc.buflen = room - used;
    return req_action::Finish;
}

void ns_answer_prefetch(uint8_t* const* msgs, const int* lens, int n)
{
    hinted_count = 0;
    hinted_next = 0;
    for (int i = 0; i < n && hinted_count < max_hinted; i++) {
        const uint8_t* msg = msgs[i];
        int len = lens[i];
        // A standard query with one question: its name at offset 12.
        if (len < DNS_HEADER_SIZE + 1 + DNS_QUESTION_FIXED || hdr_qr(msg) ||
            hdr_opcode(msg) != OP_QUERY || hdr_count(msg, QDSECT) != 1)
            continue;
        uint64_t h;
        if (!db_wire_name_hash(msg + DNS_HEADER_SIZE, msg + len - DNS_QUESTION_FIXED, &h))
            continue;
        db_index_prefetch(h, 0);
        hinted[hinted_count++] = {msg, len, hdr_id(msg), h};
    }
    for (int stage = 1; stage <= 2; stage++)
        for (int i = 0; i < hinted_count; i++)
            db_index_prefetch(hinted[i].hash, stage);
}

req_action ns_answer(uint8_t* msg, int msglen, int bufsize, stream_conn* qsp,
                     const net_sockaddr* from, int dfd, int* anslen)
{
    *anslen = 0;
    if (msglen < DNS_HEADER_SIZE || bufsize < msglen || hdr_qr(msg))
        return req_action::Return;

    req_context rc;  // the state of this request, passed down its steps
    rc.msg = msg;
    rc.bufsize = bufsize;
    rc.msglen = msglen;
    rc.reqlen = msglen;
    rc.cp = msg + DNS_HEADER_SIZE;
    rc.buflen = bufsize - DNS_HEADER_SIZE;
    comp_reset(&rc.comp, msg);
    rc.compp = &rc.comp;
    rc.dname[0] = '\0';
    rc.qtype = rc.qclass = 0;
    rc.foundname = rc.founddata = rc.cname = rc.count = 0;
    for (auto& p : rc.nsp)
        p = nullptr;
    rc.qsp = qsp;
    memset(&rc.from, 0, sizeof rc.from);
    if (from != nullptr)
        rc.from = *from;
    rc.dfd = dfd;
    rc.opt_room = 0;

    // A signed request's TSIG is checked and taken off first, so that the
    // steps below see the request as unsigned; the answer is signed at the
    // end, in room kept for its record.
    switch (tsig_take_request(rc)) {
    case tsig_take::bail:
        return req_action::Return;
    case tsig_take::answered:
        *anslen = rc.msglen;
        return req_action::Finish;
    case tsig_take::none:
    case tsig_take::verified:
        break;
    }
    msglen = rc.msglen;

    // The request's OPT record is read and taken out of the message, so
    // that the handlers see the request as without EDNS; the answer gets
    // an OPT record of its own at the end, in room kept for it.
    edns_scan es = edns_find(std::span<const uint8_t>(msg, size_t(msglen)), &rc.edns);
    int limit = bufsize;
    if (qsp == nullptr) {
        int agreed = edns_udp_limit(rc.edns, config_edns_payload());
        if (agreed < limit)
            limit = agreed;
    }
    if (rc.edns.present) {
        rc.msglen = edns_strip(msg, msglen, rc.edns);
        rc.opt_room = EDNS_OPT_FIXED;
        if (rc.edns.cookie_len > 0 && !no_cookies)
            rc.opt_room += EDNS_OPTION_HEADER + COOKIE_CLIENT_LEN + SERVER_COOKIE_LEN;
    }
    rc.bufsize = limit - rc.opt_room - rc.tsig_room;
    rc.buflen = rc.bufsize - DNS_HEADER_SIZE;
    rc.dnssec_ok = rc.edns.present && (rc.edns.flags & EDNS_FLAG_DO) != 0;
    rc.lastnode = nullptr;
    rc.lastexact = false;
    rc.nwild = 0;

    // Clear RA, AA and RCODE; Z and CD stay as received.  TC is cleared
    // too: a TC bit sent in a request must not mark the answer as truncated
    // (nor stop its authority and additional sections).  AD is cleared: it
    // would claim data this server never validated.
    hdr_set_ra(msg, false);
    hdr_set_ad(msg, false);
    hdr_set_aa(msg, false);
    hdr_set_tc(msg, false);
    hdr_set_rcode(msg, R_NOERROR);

    req_action act;
    // Only standard queries are answered without the main thread.
    if (hdr_opcode(msg) != OP_QUERY && db_reader_bail())
        return req_action::Return;
    if (es == edns_scan::formerr) {
        // Two OPT records, one out of place or one that does not parse:
        // the answer says so without an OPT record of its own.
        rc.edns.present = false;
        rc.opt_room = 0;
        rc.bufsize = limit - rc.tsig_room;
        act = formerr(rc, "FORMERR bad OPT record\n");
    } else if (rc.edns.present && rc.edns.cookie_malformed) {
        act = formerr(rc, "FORMERR bad COOKIE option\n");
    } else if (rc.edns.present && rc.edns.version != 0) {
        act = bad_version(rc);
    } else {
        act = dispatch(rc);
    }

    switch (act) {
    case req_action::Refuse:
        hdr_set_rcode(msg, R_REFUSED);
        break;
    case req_action::Finish:
        break;
    case req_action::Return:
        free_nsp(rc.nsp);
        return req_action::Return;
    default:
        panic("ns_req: bad action variable");
    }
    free_nsp(rc.nsp);

    hdr_set_qr(msg);
    if (!no_recursion)
        hdr_set_ra(msg);
    if (rc.edns.present)
        hdr_set_count(msg, ARSECT, 0);
    int n = doaddinfo(msg, rc.cp, rc.bufsize - int(rc.cp - msg), rc.add, rc.compp, &rc.from,
                      rc.dnssec_ok);
    rc.cp += n;
    if (rc.edns.present)
        rc.cp += put_answer_opt(rc);
    *anslen = tsig_finish_answer(rc, int(rc.cp - msg), rc.bufsize + rc.opt_room + rc.tsig_room);
    return req_action::Finish;
}

req_action ns_answer_reader(uint8_t* msg, int msglen, int bufsize, const net_sockaddr* from,
                            int dfd, int* anslen, bool* bailed)
{
    *bailed = false;
    *anslen = 0;
    // The request is kept aside for the main thread (a longer one is left
    // to it at once).
    constexpr int copy_max = 4096;
    if (msglen < DNS_HEADER_SIZE || bufsize < msglen || msglen > copy_max) {
        *bailed = true;
        return req_action::Return;
    }
    uint8_t original[copy_max];
    memcpy(original, msg, size_t(msglen));
    db_reader_mode = true;
    db_reader_bailed = false;
    reader_qtype = -1;
    req_action act = ns_answer(msg, msglen, bufsize, nullptr, from, dfd, anslen);
    db_reader_mode = false;
    if (db_reader_bailed) {
        db_reader_bailed = false;
        memcpy(msg, original, size_t(msglen));
        *anslen = 0;
        *bailed = true;
        return req_action::Return;
    }
    if (reader_qtype >= 0)
        count_query_type(reader_qtype);
    return act;
}
