// Queries the server makes on its own behalf (sysquery): addresses of name
// servers, zone serials, and the root priming of prime_cache with its
// judgement (check_root, check_ns).
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "db.h"
#include "findns.h"
#include "forward.h"
#include "handoff.h"
#include "iflist.h"
#include "logtext.h"
#include "nameser.h"
#include "priming.h"
#include "qmin.h"
#include "qsock.h"
#include "qtable.h"
#include "resolver/print.h"
#include "resolver/res.h"
#include "resolver/wire.h"
#include "settings.h"
#include "sockets.h"

namespace {

// Kinds of log lines that every query may repeat (resolve_log_once, by name).
const char k_nlookup[] = "sysquery nlookup";
const char k_findns[] = "sysquery findns";
const char k_danger[] = "sysquery danger";
const char k_noroot[] = "sysquery no root addresses";
const char k_rootcname[] = "Root NS CNAME";

// The word for the log: FINDNS_AUTH reads as NXDOMAIN, and every other result as SERVFAIL.
const char* findns_text(findns_result r)
{
    return r == FINDNS_AUTH ? "NXDOMAIN" : "SERVFAIL";
}

}  // namespace

// Makes a query, finds its servers (or takes those in addrs), schedules its retry and sends it.
// Failures between qnew and the schedule leave through fail, which gives back the record list and
// the query. Null also comes back when the same question is already pending, so a caller cannot
// read null as "nobody is asking".
pending_query* sysquery(const char* dname, int cls, int type, const net_addr* addrs, int naddrs,
                        int op)
{
    ddt_printf(3, "sysquery(%s, %d, %d, %#lx, %d)\n", dname, cls, type, (unsigned long)addrs,
               naddrs);
    if (qtable_full("sysquery"))
        return nullptr;
    // A non-null addrs with a count of zero or less is treated as no list at all, and the servers
    // are then looked up.
    const bool explicit_servers = addrs != nullptr && naddrs > 0;
    datum* nsp[NSMAX];
    // fail hands nsp to free_nsp even when the lookup below stops before findns has filled it, so
    // the list must start out empty.
    nsp[0] = nullptr;
    namebuf* np = nullptr;
    pending_query* qp = qnew(dname, cls, type);
    auto fail = [&]() -> pending_query* {
        free_nsp(nsp);
        qfree(qp);
        return nullptr;
    };

    if (!explicit_servers) {
        // For the root name during priming np stays null and findns starts without a node.
        // prime_cache therefore has to set priming before it calls here.
        if (!(priming && dname[0] == '\0')) {
            hash_table* htp = main_table;
            const char* fname = nullptr;
            np = nlookup(dname, &htp, &fname, 1);
            if (np == nullptr) {
                if (resolve_log_once(text_hash(dname), k_nlookup))
                    syslog_remote(LOG_INFO, "sysquery: nlookup error on %s?", resolve_net_name(dname));
                return fail();
            }
        }
        int count = 0;
        findns_result r = findns(&np, cls, nsp, &count, 0);
        if (r != FINDNS_SERVERS) {
            if (resolve_log_once(text_hash(dname), k_findns))
                syslog_remote(LOG_DEBUG, "sysquery: findns error (%s) on %s?", findns_text(r),
                              resolve_net_name(dname));
            return fail();
        }
    }

    qp->q_sock = query_socket;
    // Servers named by the caller are asked directly; the configured forwarders come in only when
    // the servers are looked up. The RD bit set below follows from this choice.
    qp->q_forwarder = explicit_servers ? nullptr : fwdtab;
    qp->q_deadline = tt.tv_sec + QUERY_LIFETIME;
    qp->q_kind |= QF_SYSTEM;
    char cut[DNS_NAME_TEXT_MAX];
    resolve_zone_cut_name(np, cut);
    qp->q_zonename = strdup(cut);
    if (qp->q_zonename == nullptr)
        panic("ns_resp: strdup failed");

    qp->q_query = static_cast<uint8_t*>(malloc(DNS_PACKET_MAX));
    if (qp->q_query == nullptr) {
        syslog(LOG_NOTICE, "sysquery: malloc failed");
        return fail();
    }
    int len = res_mkquery(op, dname, cls, type, nullptr, 0, nullptr, qp->q_query, DNS_PACKET_MAX);
    if (len < 0) {
        syslog_remote(LOG_INFO, "sysquery: res_mkquery(%s) failed", resolve_net_name(dname));
        return fail();
    }
    qp->q_msglen = len;
    qid_assign(qp);
    // RD is set before the search for duplicates because that search compares the flag bytes too.
    // Recursion is asked of a forwarder, not of the servers found through the tree.
    hdr_set_rd(qp->q_query, qp->q_forwarder != nullptr);

    // The same question is already asked.
    for (pending_query* o = query_list; o != nullptr; o = o->q_link) {
        // (The whole question of one that is minimised.)
        const uint8_t* m = o->q_fullquery != nullptr ? o->q_fullquery : o->q_query;
        // A minimised query holds a shortened question in q_query, so its full form and that
        // form's length have to be taken together.
        const int mlen = o->q_fullquery != nullptr ? o->q_fulllen : o->q_msglen;
        // Besides skipping qp itself, this makes sure both messages have the same length, which
        // the memcmp below relies on.
        if (o == qp || m == nullptr || mlen != qp->q_msglen)
            continue;
        // The first two bytes are the query ID, which differs between queries for the same
        // question. Of a 29-byte message, the 27 bytes from offset 2 on are compared: flags,
        // counts and question.
        if (memcmp(m + 2, qp->q_query + 2, size_t(qp->q_msglen - 2)) == 0) {
            ddt_printf(3, "sysquery: duplicate\n");
            return fail();
        }
    }

    if (explicit_servers) {
        // Addresses beyond MAX_NS_ADDRS are dropped, since q_servers is filled by index.
        int n = naddrs < MAX_NS_ADDRS ? naddrs : MAX_NS_ADDRS;
        for (int i = 0; i < n; i++) {
            server_slot& s = qp->q_servers[i];
            s = server_slot{};
            // ns_port is kept in network order while net_endpoint takes the port in host order,
            // hence the ntohs.
            s.addr = na_sockaddr(net_endpoint{addrs[i], ntohs(ns_port)});
            s.stime = tt;
        }
        qp->q_naddr = uint8_t(n);
    } else {
        // Climbs towards the root until pellor yields an address: above zero ends the search, zero
        // means none at this level, below zero gives the query up. If the servers of a.example
        // have no known address, those found from its parent are tried next, and so on up to the
        // root.
        for (;;) {
            int n = pellor(nsp, qp, dname, "sysquery");
            if (n > 0)
                break;
            if (n < 0) {
                if (resolve_log_once(text_hash(dname), k_danger))
                    syslog_remote(LOG_INFO, "sysquery: pellor reports danger (%s)", resolve_net_name(dname));
                return fail();
            }
            if (np == nullptr)
                return fail();  // priming the root: no hint has an address
            // An empty label is the root: there is no parent left to climb to.
            if (np->label_len == 0) {
                if (resolve_log_once(text_hash(dname), k_noroot))
                    syslog_remote(LOG_WARNING, "sysquery: no addrs found for root NS (%s)",
                                  resolve_net_name(dname));
                // Asks for the root servers to be primed. prime_cache asks in class IN, so other
                // classes do not trigger it, nor does a priming that is already under way.
                if (cls == C_IN && !priming)
                    prime_needed = 1;
                return fail();
            }
            // The list of the level below is released before findns fills the same array again.
            free_nsp(nsp);
            np = np_parent(np);
            int count = 0;
            findns_result r = findns(&np, cls, nsp, &count, 0);
            if (r != FINDNS_SERVERS) {
                if (resolve_log_once(text_hash(dname), k_findns))
                    syslog_remote(LOG_DEBUG, "sysquery: findns error (%d) on %s?", int(r), resolve_net_name(dname));
                return fail();
            }
        }
    }

    // The servers of the cut are asked for the name below it first.
    if (!explicit_servers)
        qmin_prepare(qp, qp->q_zonename, false);
    // The retry is scheduled before the send, whose result is ignored: a query that could not be
    // sent still gets its next turn from the schedule.
    schedretry(qp, retrytime(qp));
    if (qp->q_forwarder == nullptr)
        qp->q_servers[0].stime = tt;
    const net_sockaddr* to = resolve_upstream_dest(qp);
    if (ddt_on(1)) {
        ddt_printf(1, "sysquery: send -> %s dfd=%d nsid=%d id=%d retry=%ld\n", sin_ntoa(to),
                   qsock_fd(qp->q_usock), ntohs(qp->q_nsid), ntohs(qp->q_id),
                   (long)qp->q_time);
        if (ddt_on(10))
            query_print(qp->q_query, qp->q_msglen, ddt);
    }
    (void)resolve_upstream_send(qp, to, "sysquery");
    nameserIncr(na_sockaddr_addr(*to), nssSentSysQ);
    // The records served to fill the address slots and are no longer needed. The query itself
    // stays pending, and the callers here do not free what they get back.
    free_nsp(nsp);
    return qp;
}

// Nobody waits for the result here: a full table, a failed lookup and a question already pending
// all end quietly.
void resolve_glue_query(const char* name, int cls)
{
    (void)sysquery(name, cls, T_A, nullptr, 0, OP_QUERY);
}

// Asks for the NS records of the root, starting from the hints. It does nothing while a priming
// runs, when there are no hint records, or when the server may only forward.
void prime_cache()
{
    ddt_printf(1, "prime_cache: priming = %d\n", priming.load());
    namebuf* root = db_table_root(hint_table);
    if (!priming && root != nullptr && root->data != nullptr && !forward_only) {
        // Set before the call because sysquery skips the tree lookup for the empty name only while
        // priming is set; taken back below when no query came of it.
        priming = 1;
        pending_query* qp = sysquery("", C_IN, T_NS, nullptr, 0, OP_QUERY);
        if (qp != nullptr)
            qp->q_kind |= QF_SYSTEM | QF_PRIMING;
        else
            priming = 0;
    }
    // Cleared even when no query was started; a later sysquery that finds no root address sets it
    // again.
    prime_needed = 0;
}

// Judges the root servers now in the main tree. Returns 1 when check_ns finds enough of them with
// addresses, otherwise 0. In that last case priming is set again, while the two early returns
// leave it at 0.
int check_root()
{
    priming = 0;
    namebuf* np = db_table_root(main_table);
    if (np == nullptr) {
        syslog(LOG_NOTICE, "check_root: Can't find root!\n");
        return 0;
    }
    int count = 0;
    for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next)
        if (dp->d_type == T_NS)
            count++;
    ddt_printf(1, "%d root servers\n", count);
    if (count < MIN_ROOT_SERVERS) {
        syslog(LOG_NOTICE, "check_root: %d root servers after query to root server < min", count);
        return 0;
    }
    datum* pdp = nullptr;
    for (datum* dp = np->data; dp != nullptr;) {
        // Only cached records are removed: zone data has a d_zone other than 0, and hints carry
        // their flag. d_ttl is a point in time here, so a record expiring at this very second
        // stays.
        if (dp->d_type == T_NS && dp->d_zone == 0 && !(dp->d_flags & DB_F_HINT) &&
            time_t(dp->d_ttl) < tt.tv_sec) {
            ddt_printf(1, "deleting old root server '%s'\n",
                       dp->d_size > 0 ? reinterpret_cast<const char*>(dp->d_data) : "");
            // rm_datum needs the predecessor to unlink the record and gives back the next one, so
            // pdp must not move on after a removal.
            dp = rm_datum(dp, np, pdp);
            continue;
        }
        pdp = dp;
        dp = dp->d_next;
    }
    if (check_ns())
        return 1;
    priming = 1;
    return 0;
}

// Counts the root servers with a usable address and sends address queries for those without one.
// The result tells check_root whether enough are known already.
int check_ns()
{
    ddt_printf(2, "check_ns()\n");
    namebuf* root = db_table_root(main_table);
    if (root == nullptr)
        return 0;
    // The servers are listed first: the address queries below may change
    // the root's record list.
    struct server {
        std::string name;
        int cls;
    };
    std::vector<server> servers;
    for (const datum* dp = root->data; dp != nullptr; dp = dp->d_next) {
        // Negative entries and names without a terminating zero are passed over, since the name is
        // copied as a C string below.
        if (dp->d_type != T_NS || dp->d_rcode != 0 || dp->d_size == 0 ||
            memchr(dp->d_data, '\0', dp->d_size) == nullptr)
            continue;
        servers.push_back({reinterpret_cast<const char*>(dp->d_data), dp->d_class});
    }
    int resolved = 0;
    for (const server& s : servers) {
        const char* name = s.name.c_str();
        hash_table* htp = main_table;
        const char* fname = nullptr;
        namebuf* np = nlookup(name, &htp, &fname, 0);
        // A lookup that stops at another name has found just a part of the path, which counts as
        // not found.
        if (np == nullptr || fname != name) {
            ddt_printf(3, "check_ns: %s: not found %s %#lx\n", name,
                       fname != nullptr && np != nullptr ? fname : "", (unsigned long)np);
            (void)sysquery(name, s.cls, T_A, nullptr, 0, OP_QUERY);
            continue;
        }
        purge_stale(np);
        int found = 0;
        const char* cname = nullptr;
        for (const datum* dp = np->data; dp != nullptr; dp = dp->d_next) {
            if (dp->d_rcode != 0)
                continue;
            if (dp->d_type == T_CNAME) {
                cname = dp->d_size > 0 ? reinterpret_cast<const char*>(dp->d_data) : "";
                continue;
            }
            if (dp->d_type != T_A || dp->d_class != s.cls)
                continue;
            // Zone data does not expire. One stale cached address discards the count for this
            // server, so that the whole address set is asked for again.
            if (dp->d_zone != 0 || time_t(dp->d_ttl) >= tt.tv_sec) {
                found++;
            } else {
                ddt_printf(3, "check_ns: stale entry '%s'\n", name);
                found = 0;
                break;
            }
        }
        if (found > 0)
            resolved++;
        else if (cname != nullptr && resolve_log_once(text_hash(name), k_rootcname))
            syslog_remote(LOG_INFO, "Root NS %s -> CNAME %s", resolve_net_name(name), resolve_net_name(cname));
        else
            (void)sysquery(name, s.cls, T_A, nullptr, 0, OP_QUERY);
    }
    int n = int(servers.size());
    ddt_printf(2, "check_ns: %d %d\n", n, resolved);
    // With one or two servers all must have an address.
    if (n <= 2)
        return resolved == n;
    // At least half must have one: of 13 servers 7 are enough (14 >= 13), while 6 are not (12 <
    // 13).
    return 2 * resolved >= n;
}
