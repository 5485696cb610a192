// Forwarding client queries upstream (ns_forw), the choice and ordering of
// the addresses to ask (pellor), and the hand-over from answering.
#include "forward.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "answer.h"
#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "complain.h"
#include "db.h"
#include "handoff.h"
#include "iflist.h"
#include "logtext.h"
#include "nameser.h"
#include "qmin.h"
#include "qsock.h"
#include "qtable.h"
#include "resolve.h"
#include "resolver/print.h"
#include "resolver/res.h"
#include "servers.h"
#include "settings.h"
#include "sockets.h"
#include "zone.h"

namespace {

// The complaint texts: one object per kind, since the suppression compares
// identities.
const char c_cname[] = "NS points to CNAME";
const char c_negative[] = "A RR negative cache entry";
const char c_zero[] = "Bogus (0.0.0.0) A RR";
const char c_loopback[] = "Bogus LOOPBACK A RR";
const char c_broadcast[] = "Bogus BROADCAST A RR";
const char c_ours[] = "contains our address";
const char c_loop[] = "forwarding loop";
const char c_no_a[] = "No possible A RRs";
const char c_stale[] = "pellor: stale";
const char not_available[] = "<Not Available>";

// Gives the record's data as text only when a NUL lies within its d_size bytes. Null, empty or
// unterminated data gives "" instead, so callers can print the result or look it up without
// reading past the record.
const char* data_name(const datum* dp)
{
    if (dp == nullptr || dp->d_size == 0 || memchr(dp->d_data, '\0', dp->d_size) == nullptr)
        return "";
    return reinterpret_cast<const char*>(dp->d_data);
}

// The debug line is printed on every call, but the log line needs a tag and a dname and is held
// back if the same complaint was made lately. The suppression key is the hash of dname plus the
// address of the complaint text. nsname is not part of it, so two bad servers for one queried name
// with the same complaint share a single log line.
void pellor_complain(const char* tag, const char* dname, const char* complaint,
                     const char* nsname, const datum* a_rr, const datum* ns_rr)
{
    ddt_printf(2, "NS '%s' %s\n", nsname, complaint);
    if (tag == nullptr || dname == nullptr ||
        complained_recently(text_hash(dname), uintptr_t(complaint)))
        return;
    const char* type_text = type_name(a_rr->d_type);
    if (a_rr->d_rcode == DB_RCODE_NXDOMAIN)
        type_text = "NXDOMAIN";
    else if (a_rr->d_rcode == RCODE_NODATA)
        type_text = "NODATA";
    // Stays empty unless a_rr is a positive A record of 4 bytes, so a CNAME, AAAA or negative
    // entry is logged with nothing before the colon.
    char addr[INET_ADDRSTRLEN] = "";
    if (a_rr->d_type == T_A && a_rr->d_rcode == 0 && a_rr->d_size == 4) {
        uint32_t a;
        memcpy(&a, a_rr->d_data, 4);
        util_ipv4_text(a, addr, sizeof addr);
    }
    char s1[INET_ADDRSTRLEN], s2[INET_ADDRSTRLEN];
    const char* a_src = resolve_learnt_from(a_rr, s1, sizeof s1);
    const char* ns_src = resolve_learnt_from(ns_rr, s2, sizeof s2);
    char line[999];
    if (a_src != nullptr || ns_src != nullptr)
        snprintf(line, sizeof line, "%s: query(%s) %s (%s:%s) learnt (%s=%s:NS=%s)", tag,
                 resolve_net_name(dname), complaint, resolve_net_name(nsname), addr, type_text,
                 a_src != nullptr ? resolve_net_name(a_src) : not_available,
                 ns_src != nullptr ? resolve_net_name(ns_src) : not_available);
    else
        snprintf(line, sizeof line, "%s: query(%s) %s (%s:%s)", tag, resolve_net_name(dname), complaint,
                 resolve_net_name(nsname), addr);
    syslog_remote(LOG_INFO, "%s", line);
}

// Compares pointers, not contents: an equal NS record held in another datum does not count as
// tried. The saved pointers are not dereferenced here.
bool tried(const pending_query* qp, const datum* ns)
{
    for (int i = 0; i < qp->q_ntriedns && i < MAX_NS_ADDRS; i++)
        if (qp->q_triedns[i] == ns)
            return true;
    return false;
}

// Insertion sort: safe with a comparison that is not a strict order.
void sort_slots(server_slot* s, int n)
{
    for (int i = 1; i < n; i++) {
        server_slot x = s[i];
        int j = i - 1;
        // The j >= 0 test bounds the walk whatever qcomp answers, so an inconsistent comparison
        // can give an odd order but cannot leave the array. Slots that compare equal keep their
        // order, because only a result above 0 moves one.
        while (j >= 0 && qcomp(&s[j], &x) > 0) {
            s[j + 1] = s[j];
            j--;
        }
        s[j + 1] = x;
    }
}

bool same_sockaddr(const net_sockaddr& a, const net_sockaddr& b)
{
    return na_sockaddr_equal(a, b);
}

// The bytes from offset 2 on (everything but the id) of two messages, the
// RD bit aside: the query table sets and clears it in its copy as the query
// goes to forwarders or to servers.
bool same_after_id(const uint8_t* a, int alen, const uint8_t* b, int blen)
{
    // The length test comes before a[2] is read and keeps alen - 3 from going negative. Byte 2
    // holds the RD bit together with the opcode and other flags, so it is compared by XOR with RD
    // masked out. For example, 0x01 against 0x00 differs only in RD and still matches. Either
    // pointer may be null, as q_fullquery and q_origquery are when not in use.
    return a != nullptr && b != nullptr && alen == blen && alen >= 3 &&
           ((a[2] ^ b[2]) & ~hdr_bits::RD) == 0 && memcmp(a + 3, b + 3, size_t(alen - 3)) == 0;
}

}  // namespace

// An empty slot list gives false, not true: having no server at all is a different case, which
// ns_forw handles by waiting or by failing with FORW_NOSERVER.
bool resolve_all_down(const pending_query* qp)
{
    if (qp->q_naddr == 0)
        return false;
    for (int i = 0; i < qp->q_naddr; i++)
        if (!srv_down(qp->q_servers[i].addr, tt.tv_sec))
            return false;
    return true;
}

// A null np stands for the root and gives the empty string. buf must hold DNS_NAME_TEXT_MAX bytes.
void resolve_zone_cut_name(const namebuf* np, char* buf)
{
    if (np == nullptr)
        buf[0] = '\0';
    else
        getname(np, buf, DNS_NAME_TEXT_MAX);
}

// Appends the usable addresses of the null-terminated NS list nsp behind the slots qp already has,
// then sorts all slots together. Returns how many were added, possibly 0, or -1 when there is no
// slot, no address being sought and no forwarder. Because of the sort, a slot index taken before
// the call may name another server afterwards. qp->q_client must be set beforehand, since
// addresses are checked against it.
int pellor(datum* const* nsp, pending_query* qp, const char* dname, const char* tag)
{
    int n = qp->q_naddr;
    const int start = n;
    int naddr_less = 0;  // name servers without addresses
    for (; *nsp != nullptr && n < MAX_NS_ADDRS; nsp++) {
        datum* ns = *nsp;
        const char* nsname = data_name(ns);
        ddt_printf(3, "pellor: NS \"%s\" c=%d t=%d (%#lx)\n", nsname, ns->d_class, ns->d_type,
                   (unsigned long)ns->d_flags);
        if (tried(qp, ns)) {
            ddt_printf(2, "skipping used NS w/name %s\n", nsname);
            continue;
        }
        hash_table* htp = (ns->d_flags & DB_F_HINT) ? hint_table : main_table;
        const char* fname = nullptr;
        namebuf* np = nlookup(nsname, &htp, &fname, 1);
        bool found_any = false;
        bool skip_ns = false;
        if (np != nullptr) {
            purge_stale(np);
            // Marks where this name server's slots begin, so that a stale address can take all of
            // them back.
            const int oldn = n;
            int found = 0;
            for (datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
                if (dp->d_type == T_CNAME && dp->d_class == ns->d_class) {
                    if (dp->d_rcode != 0)
                        continue;
                    pellor_complain(tag, dname, c_cname, nsname, dp, ns);
                    skip_ns = true;
                    break;
                }
                // The server's addresses of both families: A and AAAA
                // records (a name without AAAA is no reason to skip it).
                if (dp->d_type == T_AAAA && dp->d_class == ns->d_class) {
                    if (dp->d_rcode != 0 || dp->d_size != 16)
                        continue;
                } else if (dp->d_type != T_A || dp->d_class != ns->d_class) {
                    continue;
                } else if (dp->d_rcode != 0) {
                    // The cache already knows that this name has no A record, so skip_ns also
                    // keeps the code below from asking for one.
                    pellor_complain(tag, dname, c_negative, nsname, dp, ns);
                    skip_ns = true;
                    break;
                } else if (dp->d_size != 4) {
                    continue;
                }
                net_addr addr;
                if (dp->d_type == T_AAAA) {
                    addr = na_unmap(na_from_v6(dp->d_data));
                } else {
                    uint32_t w;
                    // Copied bytewise because d_data need not be aligned for a uint32_t. The value
                    // stays in network order, which is why the checks below compare it with htonl
                    // constants.
                    memcpy(&w, dp->d_data, 4);
                    addr = na_from_v4(w);
                }
                // An address refused by this check or the next two is passed over before found is
                // raised. A server with nothing but such addresses therefore counts as having
                // none, and a new query for its address is started.
                if (na_is_any(addr)) {
                    pellor_complain(tag, dname, c_zero, nsname, dp, ns);
                    continue;
                }
                if ((na_is_v4(addr) ? na_v4(addr) == htonl(INADDR_LOOPBACK) : na_is_loopback(addr)) ||
                    na_is_link_local(addr)) {
                    pellor_complain(tag, dname, c_loopback, nsname, dp, ns);
                    continue;
                }
                if (na_is_v4(addr) && na_v4(addr) == htonl(INADDR_BROADCAST)) {
                    pellor_complain(tag, dname, c_broadcast, nsname, dp, ns);
                    continue;
                }
                // Only cached data can go stale here: records of a zone and hints are exempt.
                // d_ttl is compared with the clock, so it holds the time of expiry, not a
                // remaining lifetime.
                if (dp->d_zone == 0 && !(dp->d_flags & DB_F_HINT) &&
                    time_t(dp->d_ttl) < tt.tv_sec) {
                    if (resolve_log_once(text_hash(nsname), c_stale))
                        syslog_remote(LOG_DEBUG, "pellor: stale '%s'\n", resolve_net_name(nsname));
                    // One expired address discards the server's whole set. If n was 3 on entry and
                    // two addresses had raised it to 5, it returns to 3, and found = 0 makes the
                    // server count as one without an address. No reference needs undoing, since
                    // they are taken only after the loop.
                    n = oldn;
                    found = 0;
                    break;
                }
                // Counted before the duplicate, own-address and client checks: a server dropped by
                // those does have a known address, so asking for it again would gain nothing.
                found++;
                db_touch(dp);
                bool dup = false;
                // Covers the slots from before this call and those of other name servers too, so
                // one address gets one slot even when several NS names lead to it.
                for (int i = 0; i < n; i++)
                    if (na_sockaddr_addr(qp->q_servers[i].addr) == addr)
                        dup = true;
                if (dup)
                    continue;
                // The slot is filled in place, but belongs to the query only once n is raised at
                // the end of the loop body. A continue before that leaves it to be overwritten by
                // the next candidate.
                server_slot& s = qp->q_servers[n];
                s = server_slot{};
                s.addr = na_sockaddr(net_endpoint{addr, ntohs(ns_port)});
                s.ns = ns;
                s.nsdata = dp;
                s.nretry = 0;
                // Untried servers start spread out, so that they all get
                // their turn (srv_rank).
                s.rank = srv_rank(s.addr, tt.tv_sec);
                if (find_interface(addr) != nullptr) {
                    pellor_complain(tag, dname, c_ours, nsname, dp, ns);
                    continue;
                }
                if (same_sockaddr(s.addr, qp->q_client)) {
                    pellor_complain(tag, dname, c_loop, nsname, dp, ns);
                    continue;
                }
                if (boglist != nullptr && netlist_match(addr, boglist) != nullptr) {
                    skip_ns = true;
                    break;
                }
                n++;
                if (n >= MAX_NS_ADDRS)
                    break;
            }
            ddt_printf(8, "pellor: %d ns addrs\n", n);
            found_any = found > 0;
        }
        if (skip_ns || found_any)
            continue;
        // No usable address for this name server: ask for one.
        naddr_less++;
        // Queries of the server's own start no further address lookups, so one lookup cannot set
        // off a chain of others. They also report q_addrasked as 0 below.
        if (!(qp->q_kind & QF_SYSTEM))
            (void)sysquery(nsname, ns->d_class, T_A, nullptr, 0, OP_QUERY);
    }
    ddt_printf(3, "pellor: %d ns addrs total\n", n);
    qp->q_naddr = uint8_t(n);
    qp->q_addrasked = uint8_t(qp->q_kind & QF_SYSTEM ? 0 : naddr_less);
    // n includes the slots from before the call. With a forwarder configured an empty list is no
    // failure, because the query can go there.
    if (n == 0 && naddr_less == 0 && fwdtab == nullptr) {
        if (tag != nullptr && dname != nullptr &&
            !complained_recently(text_hash(dname), uintptr_t(c_no_a)))
            syslog_remote(LOG_INFO, "%s: query(%s) %s", tag, resolve_net_name(dname), c_no_a);
        return -1;
    }
    for (int i = start; i < n; i++) {
        // References are taken once the final set is known, and only for the new slots, as the
        // older ones hold theirs already: with start 2 and n 5, slots 2, 3 and 4. This has to come
        // before the sort, which mixes old and new slots.
        qp->q_servers[i].nsdata->d_rcnt++;
        qp->q_servers[i].ns->d_rcnt++;
    }
    if (n > 1)
        sort_slots(qp->q_servers, n);
    return n - start;
}

// Records the client's query as pending and sends it upstream, or parks it until a server address
// is known. msg is changed on the way: its record counts are cleared and its id becomes the
// upstream one. The record keeps its own copy, so msg may go away after the return. *qpp is
// written only with FORW_OK.
forw_result ns_forw(datum* const* nsp, uint8_t* msg, int msglen, const net_sockaddr* fp, stream_conn* qsp,
                    int dfd, pending_query** qpp, const char* dname, int cls, int type, namebuf* np)
{
    // The same query from the same client is already being resolved.
    uint16_t id;
    memcpy(&id, msg, 2);
    for (pending_query* qp = query_list; qp != nullptr; qp = qp->q_link) {
        if (qp->q_id != id || !na_sockaddr_equal(qp->q_client, *fp))
            continue;
        // Three messages are compared because q_query may no longer be what the client sent: it
        // can ask a minimised name, with the whole question in q_fullquery, or the end of a CNAME
        // chain, with the client's message in q_origquery.
        if (same_after_id(qp->q_query, qp->q_msglen, msg, msglen) ||
            same_after_id(qp->q_fullquery, qp->q_fulllen, msg, msglen) ||
            same_after_id(qp->q_origquery, qp->q_origlen, msg, msglen)) {
            ddt_printf(3, "forw: dropped DUP id=%d\n", ntohs(id));
            return FORW_DUP;
        }
    }
    if (qtable_full("ns_forw"))
        return FORW_SERVFAIL;

    // From here on each failure return has to pass through qfree, which suits a record that was
    // never scheduled.
    pending_query* qp = qnew(dname, cls, type);
    char cut[DNS_NAME_TEXT_MAX];
    resolve_zone_cut_name(np, cut);
    qp->q_zonename = strdup(cut);
    if (qp->q_zonename == nullptr)
        panic("ns_forw: strdup failed");
    // Must be set before pellor runs, which refuses a server address equal to the client's as a
    // forwarding loop.
    qp->q_client = *fp;

    int n = pellor(nsp, qp, dname, "ns_forw");
    // Every server known down: the query fails at once (they are tried
    // again when their time comes).
    if (n < 0 || (fwdtab == nullptr && resolve_all_down(qp))) {
        ddt_printf(2, "forw: pellor reports danger\n");
        qfree(qp);
        return FORW_SERVFAIL;
    }
    // No server has an address yet, but some are being asked for: the
    // query waits for them (QF_WAITING) and is sent when one comes.
    const bool wait = n == 0 && fwdtab == nullptr;
    if (wait && qp->q_addrasked == 0) {
        ddt_printf(2, "forw: no nameservers found\n");
        qfree(qp);
        return FORW_NOSERVER;
    }

    qp->q_tcpstream = qsp;
    qp->q_curaddr = 0;
    qp->q_forwarder = fwdtab;
    qp->q_sock = dfd;
    qp->q_id = id;
    qp->q_deadline = tt.tv_sec + QUERY_LIFETIME;
    // Cleared before the copy below is made, so that q_query carries the zero counts as well.
    hdr_set_count(msg, ANSECT, 0);
    hdr_set_count(msg, NSSECT, 0);
    hdr_set_count(msg, ARSECT, 0);

    qp->q_query = static_cast<uint8_t*>(malloc(size_t(msglen)));
    if (qp->q_query == nullptr) {
        syslog(LOG_NOTICE, "forw: malloc: %m");
        qfree(qp);
        return FORW_SERVFAIL;
    }
    memcpy(qp->q_query, msg, size_t(msglen));
    qp->q_msglen = msglen;
    qid_assign(qp);  // the upstream id, in q_nsid and in q_query
    memcpy(msg, &qp->q_nsid, 2);
    if (wait) {
        ddt_printf(2, "forw: waiting for the address of a name server\n");
        qp->q_kind |= QF_WAITING;
        // Nothing is sent on this path; the query is looked at again after 2 * 1000 ms. q_query
        // still holds the whole question, since qmin_prepare has not run.
        schedretry(qp, WAIT_RETRY * 1000L);
        if (qpp != nullptr)
            *qpp = qp;
        return FORW_OK;
    }

    // The servers of the cut are asked for the name below it first.
    qmin_prepare(qp, cut, false);
    // Servers are asked with RD off, so the client's bit is saved here and put back once the
    // message has been sent.
    const bool client_rd = hdr_rd(qp->q_query);
    if (qp->q_forwarder == nullptr) {
        hdr_set_rd(qp->q_query, false);
        qp->q_servers[0].stime = tt;
    }
    // The wait is forward_only_retry seconds in forward-only mode, 2 * 4 * 1000 = 8000 ms for a
    // forwarder otherwise, and retrytime's choice for servers. The retry is scheduled before the
    // send, whose result is ignored: a query that could not be sent still comes up again.
    schedretry(qp, forward_only                 ? long(forward_only_retry) * 1000
                   : qp->q_forwarder != nullptr ? 2L * RETRY_BASE * 1000
                                                : retrytime(qp));

    const net_sockaddr* to = resolve_upstream_dest(qp);
    if (ddt_on(1)) {
        // With a forwarder the query may have no server slots, so nsdata can be null; -1 is then
        // printed for the response time.
        const datum* nsd = qp->q_servers[0].nsdata;
        ddt_printf(1, "forw: forw -> %s ds=%d nsid=%d id=%d %dms retry %dsec\n", sin_ntoa(to),
                   qsock_fd(qp->q_usock), ntohs(qp->q_nsid), ntohs(qp->q_id),
                   qp->q_forwarder == nullptr && nsd != nullptr ? int(nsd->d_resp_time) : -1,
                   int(qp->q_time - resolve_now_ms()));
        if (ddt_on(10))
            query_print(qp->q_query, qp->q_msglen, ddt);
    }
    (void)resolve_upstream_send(qp, to, "ns_forw");
    // The copy keeps the client's RD (a repeat of the query compares equal).
    hdr_set_rd(qp->q_query, client_rd);
    nameserIncr(na_sockaddr_addr(*to), nssSentFwdQ);

    if (qpp != nullptr)
        *qpp = qp;
    hdr_set_rd(msg, true);
    return FORW_OK;
}

// Hands a request that could not be answered locally to ns_forw and adds what only the request
// knows: the client's OPT record and, after CNAMEs, the partial answer. Results other than FORW_OK
// are passed on with nothing kept.
forw_result resolve_forward_request(req_context& rc, namebuf* np)
{
    if (rc.cname == 0) {
        pending_query* qp = nullptr;
        forw_result r = ns_forw(rc.nsp, rc.msg, rc.msglen, &rc.from, rc.qsp, rc.dfd, &qp, rc.dname,
                                rc.qclass, rc.qtype, np);
        // qp is still null after any other result, FORW_DUP included.
        if (r == FORW_OK)
            qp->q_cedns = rc.edns;
        return r;
    }

    // CNAMEs were followed: the answer so far is kept, and a fresh query for
    // the end of the chain goes upstream; the answer to it completes the
    // chain.  The fresh query carries the client's id and RD, so that a
    // repeat of the client's query is recognised as one.
    uint8_t fresh[DNS_PACKET_MAX];
    int len = res_mkquery(OP_QUERY, rc.dname, rc.qclass, rc.qtype, nullptr, 0, nullptr, fresh,
                          sizeof fresh);
    if (len < 0) {
        syslog_remote(LOG_NOTICE, "res_mkquery(%s) failed", resolve_net_name(rc.dname));
        return FORW_SERVFAIL;
    }
    memcpy(fresh, rc.msg, 2);
    hdr_set_rd(fresh, hdr_rd(rc.msg));
    // Allocated before ns_forw is called, so running out of memory leaves no pending query behind
    // without its partial answer.
    uint8_t* copy = static_cast<uint8_t*>(malloc(size_t(rc.msglen)));
    if (copy == nullptr) {
        syslog(LOG_WARNING, "ns_req: Out Of Memory");
        return FORW_SERVFAIL;
    }
    memcpy(copy, rc.msg, size_t(rc.msglen));
    pending_query* qp = nullptr;
    forw_result r = ns_forw(rc.nsp, fresh, len, &rc.from, rc.qsp, rc.dfd, &qp, rc.dname, rc.qclass,
                            rc.qtype, np);
    if (r != FORW_OK) {
        // No record took the copy over, so it is still ours to free. This covers FORW_DUP as well
        // as the failures.
        free(copy);
        return r;
    }
    qp->q_cname = int16_t(rc.cname);
    qp->q_cedns = rc.edns;
    // Ownership of the copy passes to the pending query here; it must not be freed in this
    // function any more.
    qp->q_origquery = copy;
    qp->q_origlen = rc.msglen;
    memcpy(&qp->q_id, rc.msg, 2);
    return FORW_OK;
}
