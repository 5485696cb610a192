// Response processing (ns_resp): an answer from another server to one of
// the server's own upstream queries, from its arrival on an upstream socket
// to the end of that query or its next step.
#include "response.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "answer.h"
#include "check_names.h"
#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "complain.h"
#include "db.h"
#include "findns.h"
#include "forward.h"
#include "handoff.h"
#include "logtext.h"
#include "nameser.h"
#include "net.h"
#include "nettab.h"
#include "ns_stream.h"
#include "priming.h"
#include "qmin.h"
#include "qsock.h"
#include "qtable.h"
#include "records.h"
#include "resolver/edns.h"
#include "resolver/print.h"
#include "resolver/res.h"
#include "rrcache.h"
#include "servers.h"
#include "settings.h"
#include "tcp_upstream.h"
#include "sockets.h"
#include "sortlist.h"
#include "zone.h"

namespace {

// Names whose address records this response may bring (targets of the NS
// and answer records accepted so far); emptied at the start of every call.
char glue_names[GLUE_NAMES_MAX][DNS_NAME_TEXT_MAX];
// Entries of glue_names in use; text beyond this index is left over from earlier responses and
// must not be read.
int glue_count = 0;

// Its address, not its text, is the second key given to complained_recently, so the array has to
// stay one single object.
const char unexpected_tag[] = "unexpected source";
// Kinds of log lines that a response can repeat (resolve_log_once).
const char k_wrong_name[] = "wrong ans. name";
const char k_bad_referral[] = "bad referral";
const char k_auth_type[] = "invalid RR type in authority";
const char k_unrelated[] = "unrelated additional info";
const char k_add_type[] = "invalid RR type in additional";
const char k_dangling[] = "dangling CNAME pointer";
const char k_maxqueries[] = "MAXQUERIES exceeded";
const char not_available[] = "<Not Available>";

// Adds a name once, cut to the entry size and terminated. When the table is full the name is
// silently left out, and its address records in the additional section are then refused by the
// glue_has test in process.
void glue_add(const char* name)
{
    if (name[0] == '\0' && glue_count > 0)
        return;
    for (int i = 0; i < glue_count; i++)
        if (db_strcasecmp(glue_names[i], name) == 0)
            return;
    if (glue_count < GLUE_NAMES_MAX) {
        size_t n = strnlen(name, DNS_NAME_TEXT_MAX - 1);
        memcpy(glue_names[glue_count], name, n);
        glue_names[glue_count][n] = '\0';
        glue_count++;
    }
}

// Uses the same comparison as glue_add, so a name found there as a duplicate is also found here.
bool glue_has(const char* name)
{
    for (int i = 0; i < glue_count; i++)
        if (db_strcasecmp(glue_names[i], name) == 0)
            return true;
    return false;
}

const char* dot(const char* name)
{
    return name[0] != '\0' ? name : ".";
}

// The record's data as a C string, pointing into the record itself, so it lives no longer than dp.
// Null for a missing or negative entry (d_rcode set), for empty data, and for data without a NUL
// inside d_size, which string functions would otherwise read past.
const char* data_name(const datum* dp)
{
    if (dp == nullptr || dp->d_rcode != 0 || dp->d_size == 0 ||
        memchr(dp->d_data, '\0', dp->d_size) == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(dp->d_data);
}

// The tail of the lame-server line: what is known of how the sender came
// to be asked.
const char* learnt_text(const pending_query* qp, const net_addr& sender)
{
    static char text[3 * 4 * DNS_NAME_TEXT_MAX + 64];
    text[0] = '\0';
    const server_slot* s = nullptr;
    for (int i = 0; i < qp->q_naddr; i++)
        if (na_sockaddr_addr(qp->q_servers[i].addr) == sender) {
            s = &qp->q_servers[i];
            break;
        }
    if (s == nullptr)
        return text;
    char b1[INET_ADDRSTRLEN], b2[INET_ADDRSTRLEN];
    const char* ns = data_name(s->ns);
    const char* ns_src = s->ns != nullptr ? resolve_learnt_from(s->ns, b1, sizeof b1) : nullptr;
    const char* a_src = resolve_learnt_from(s->nsdata, b2, sizeof b2);
    if (ns == nullptr && ns_src == nullptr && a_src == nullptr)
        return text;
    auto part = [](const char* t) { return t == nullptr ? not_available : t[0] == '\0' ? "\".\""
                                                                                       : t; };
    snprintf(text, sizeof text, " '%s': learnt (A=%s,NS=%s)", resolve_net_name(part(ns)),
             resolve_net_name(part(a_src)), resolve_net_name(part(ns_src)));
    return text;
}

bool sender_is_current(const pending_query* qp, const net_addr& sender)
{
    return qp->q_curaddr < qp->q_naddr &&
           na_sockaddr_addr(qp->q_servers[qp->q_curaddr].addr) == sender;
}

// The sender is not asked again for this query.
void sender_unusable(pending_query* qp, const net_addr& sender)
{
    if (qp->q_forwarder != nullptr)
        return;
    for (int i = 0; i < qp->q_naddr; i++)
        if (na_sockaddr_addr(qp->q_servers[i].addr) == sender)
            qp->q_servers[i].nretry = MAX_TRIES;
}

void retry_if_ours(pending_query* qp, const net_addr& sender)
{
    if (qp->q_forwarder != nullptr || sender_is_current(qp, sender))
        retry(qp);
}

// Limits before converting, since converting a double outside the range of uint16_t is undefined
// in C++. Fractions are cut off: 84.6 becomes 84.
uint16_t clamp_ms(double v)
{
    if (v >= 65535.0)
        return 65535;
    if (v <= 0.0)
        return 0;
    return uint16_t(v);
}

// How one call ends (see ns_resp).
enum class ending {
    done,
    return_response,
    return_new_answer,
    fail,
    drop,
    malformed
};

// The state of one call.  One at a time (main thread; ns_resp is never
// entered again from below itself).
struct resp_ctx {
    uint8_t* msg;
    int msglen;
    const net_sockaddr* from;
    net_addr sender;  // the address of from
    pending_query* qp;
    char qname[DNS_NAME_TEXT_MAX];
    int qclass, qtype;
    datum* nsp[NSMAX];
    // The message passed on by return_response.
    uint8_t* ret;
    int retlen;
    // The reply built from the cache (at most resolve_client_reply_room bytes of it
    // for a UDP client).
    uint8_t reply[EDNS_PAYLOAD_MAX];
    uint8_t* rcp;
    int rfree;
    comp_table comp;
    addinfo_list add;
    // The reason of a malformed response.
    char reason[2 * DNS_NAME_TEXT_MAX + 64];
    // The response came over TCP (asked again after a truncated one).
    bool over_tcp;
};
// Keeps the values of the previous call, so ns_resp sets the fields again before process runs.
resp_ctx ctx;

// The length of the header and question of message m (len bytes), or -1
// when its one question does not fit.
int question_end(const uint8_t* m, int len)
{
    if (len < DNS_HEADER_SIZE || hdr_count(m, QDSECT) != 1)
        return -1;
    msg_cursor c(std::span<const uint8_t>(m, size_t(len)), DNS_HEADER_SIZE);
    c.skip_name();
    c.skip(DNS_QUESTION_FIXED);
    return c.err() ? -1 : int(c.pos());
}

// The bytes of a reply built from the cache for qp's client.
int reply_limit(const pending_query* qp)
{
    int room = resolve_client_reply_room(qp);
    return room < int(sizeof ctx.reply) ? room : int(sizeof ctx.reply);
}

// A server we asked: one of the query's addresses, or a forwarder.
bool was_asked(const pending_query* qp, const net_addr& sender)
{
    if (resolve_find_forwarder(sender) != nullptr)
        return true;
    for (int i = 0; i < qp->q_naddr; i++)
        if (na_sockaddr_addr(qp->q_servers[i].addr) == sender)
            return true;
    return false;
}

// What the answer's EDNS (its OPT record e, taken out of msg already) means
// for it: a server that does not take EDNS is asked again without at once
// (and remembered), one that wants its new cookie with it; an answer whose
// cookie is not ours is dropped.  Only servers that were asked count.
peer_verdict edns_verdict(pending_query* qp, const net_sockaddr* from, const edns_info& e,
                          const uint8_t* msg)
{
    if (!was_asked(qp, na_sockaddr_addr(*from)))
        return peer_verdict::use;  // check_source reports it
    peer_mode sent = resolve_upstream_sent_mode(qp, na_sockaddr_addr(*from));
    peer_verdict v = edns_peer_answer(*from, sent, e, edns_rcode(msg, e), tt.tv_sec);
    switch (v) {
    case peer_verdict::use:
        break;
    case peer_verdict::resend_plain:
        (void)resolve_upstream_send(qp, from, "ns_resp", false, true);
        break;
    case peer_verdict::resend_cookie:
        // Once per query: a server that keeps refusing our cookie is
        // left to the retries.
        if (qp->q_cookie_resent)
            return peer_verdict::drop;
        qp->q_cookie_resent = 1;
        (void)resolve_upstream_send(qp, from, "ns_resp");
        break;
    case peer_verdict::drop:
        ddt_printf(1, "resp: cookie of %s is not ours, dropped\n", sin_ntoa(from));
        break;
    }
    return v;
}

// Stores the reason and gives the ending back, so that a parse step can leave with a single
// return. The reason is also part of the key that limits the log lines in finish; reasons that
// contain names are written to c.reason directly.
ending malformed(resp_ctx& c, const char* reason)
{
    snprintf(c.reason, sizeof c.reason, "%s", reason);
    return ending::malformed;
}

// The response came from an address that was asked (or from a
// forwarder); the response times of the query's servers are brought up to
// date.  False when the sender was not asked.
bool check_source(resp_ctx& c)
{
    pending_query* qp = c.qp;
    if (resolve_find_forwarder(c.sender) != nullptr)
        return true;
    int r = -1;
    for (int i = 0; i < qp->q_naddr; i++)
        if (na_sockaddr_addr(qp->q_servers[i].addr) == c.sender) {
            r = i;
            break;
        }
    if (r < 0) {
        if (!complained_recently(na_hash(c.sender), uintptr_t(unexpected_tag)))
            syslog_remote(LOG_INFO, "Response from unexpected source (%s)", sin_ntoa(c.from));
        return false;
    }
    int q = r;
    server_slot* slots = qp->q_servers;
    if (slots[r].ns != nullptr && !timerisset(&slots[r].stime)) {
        // An answer from an address not sent to: timed from the send to
        // another address of the same server.
        int i = r - 1;
        for (; i > 0; i--)
            if (slots[i].ns == slots[r].ns && timerisset(&slots[i].stime))
                break;
        q = i > 0 ? i : 0;
        if (ddt_on(1)) {
            char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
            ddt_printf(1, "Response from unused address %s, assuming %s\n",
                       na_format(c.sender, a, sizeof a),
                       na_format(na_sockaddr_addr(slots[q].addr), b, sizeof b));
        }
    }
    long rtt;
    long dsec = long(tt.tv_sec - slots[q].stime.tv_sec);
    if (dsec > 2147482)
        rtt = INT_MAX;
    else
        rtt = dsec * 1000 + (long(tt.tv_usec) - long(slots[q].stime.tv_usec)) / 1000;
    if (rtt > 1000000)
        rtt = 1000000;
    if (rtt < 0)
        rtt = 0;
    ddt_printf(3, "stime %lu/%lu  now %lu/%lu rtt %ld\n", (unsigned long)slots[q].stime.tv_sec,
               (unsigned long)slots[q].stime.tv_usec, (unsigned long)tt.tv_sec,
               (unsigned long)tt.tv_usec, rtt);
    // An answer over TCP took a connection's set-up too: no sample.
    if (!c.over_tcp)
        srv_answered(slots[q].addr, int(rtt));
    datum* qns = slots[q].ns;
    datum* qa = slots[q].nsdata;
    if (qa != nullptr && qa->d_type == T_A && (qns == nullptr || qa->d_class == qns->d_class)) {
        if (qa->d_resp_time == 0)
            qa->d_resp_time = clamp_ms(double(rtt));
        else
            qa->d_resp_time = clamp_ms(0.7 * qa->d_resp_time + 0.3 * double(rtt));
    }
    if (qa != nullptr && qns != nullptr && qp->q_ntriedns < MAX_NS_ADDRS) {
        qp->q_triedns[qp->q_ntriedns++] = qns;
        if (ddt_on(2)) {
            char a[INET_ADDRSTRLEN];
            ddt_printf(2, "NS #%d addr %s used, rtt %d\n", q,
                       na_format(na_sockaddr_addr(slots[q].addr), a, sizeof a),
                       int(qa->d_resp_time));
        }
    }
    for (int i = 0; i < qp->q_naddr; i++) {
        if (i == q || i == r)
            continue;
        datum* a = slots[i].nsdata;
        datum* ns = slots[i].ns;
        if (a == nullptr || ns == nullptr || a->d_type != T_A || a->d_class != ns->d_class)
            continue;
        if (timerisset(&slots[i].stime)) {
            if (a->d_resp_time == 0)
                a->d_resp_time = clamp_ms(1.2 * double(rtt));
            else
                a->d_resp_time = clamp_ms(1.2 * a->d_resp_time + 0.3 * double(rtt));
        } else {
            a->d_resp_time = clamp_ms(0.98 * a->d_resp_time);
        }
        if (ddt_on(2)) {
            char b[INET_ADDRSTRLEN];
            ddt_printf(2, "NS #%d %s rtt now %d\n", i,
                       na_format(na_sockaddr_addr(slots[i].addr), b, sizeof b),
                       int(a->d_resp_time));
        }
    }
    return true;
}

// The answer to a zone serial query.
ending serial_answer(resp_ctx& c, msg_cursor a)
{
    pending_query* qp = c.qp;
    const uint8_t* msg = c.msg;
    if (!hdr_aa(msg) || hdr_count(msg, ANSECT) < 1 || hdr_rcode(msg) != R_NOERROR ||
        c.qtype != T_SOA || (c.qclass != C_IN && c.qclass != C_HS)) {
        retry(qp);
        return ending::done;
    }
    char name[DNS_NAME_TEXT_MAX];
    if (a.name(name, sizeof name) < 0)
        return malformed(c, "dn_expand failed in answer");
    rr_head h;
    if (!a.rr_fixed(&h))
        return malformed(c, "ran out of data in answer");
    const int type = h.type, cls = h.cls;
    if (!ns_nameok(name, cls, response_trans, ns_ownercontext(type, response_trans), name,
                   na_v4(c.sender)))
        return malformed(c, "found an invalid domain name");
    if (db_strcasecmp(name, c.qname) != 0 || type != c.qtype || cls != c.qclass) {
        snprintf(c.reason, sizeof c.reason, "qserial answer mismatch (%s %s %s)",
                 resolve_net_name(name), class_name(cls), type_name(type));
        return ending::malformed;
    }
    if (h.rdlen < 20)
        return malformed(c, "dlen underrun in answer");
    // Only the serial is needed: RDATA cut off by the message's end after
    // it still serves.
    msg_cursor rd = a.slice(std::min(size_t(h.rdlen), a.remaining()));
    if (rd.skip_name() < 0 || rd.skip_name() < 0)
        return malformed(c, "skipname failed in answer");
    uint32_t serial = rd.u32();
    if (rd.err())
        return malformed(c, "dlen underrun in answer");
    qserial_answer(qp, serial, c.sender);
    qp->q_kind = uint8_t(qp->q_kind & ~QF_ZSERIAL);  // reported
    qremove(qp);
    return ending::done;
}

// q_query of qp goes to its current server (from a new socket, with a new
// id).
ending send_again(pending_query* qp)
{
    hdr_set_rd(qp->q_query, qp->q_forwarder != nullptr);
    unsched(qp);
    schedretry(qp, retrytime(qp));
    const net_sockaddr* to = resolve_upstream_dest(qp);
    if (ddt_on(1)) {
        const datum* nsd = qp->q_servers[0].nsdata;
        ddt_printf(1, "resp: forw -> %s ds=%d nsid=%d id=%d %dms\n", sin_ntoa(to),
                   qsock_fd(qp->q_usock), ntohs(qp->q_nsid), ntohs(qp->q_id),
                   nsd != nullptr ? int(nsd->d_resp_time) : -1);
        if (ddt_on(10))
            query_print(qp->q_query, qp->q_msglen, ddt);
    }
    (void)resolve_upstream_send(qp, to, "ns_resp");
    hdr_set_rd(qp->q_query, false);
    nameserIncr(na_sockaddr_addr(qp->q_client), nssRcvdFwdR);
    ddt_printf(3, "resp: Query sent.\n");
    return ending::done;
}

// A server failed a minimised name (an error, a name error, nothing
// usable): relaxed, it is not believed; the server that sent it gets the
// whole question, and so does every server after it for this query.
ending minimised_failed(resp_ctx& c)
{
    pending_query* qp = c.qp;
    ddt_printf(2, "qmin: %s failed (rcode %d), the whole name instead\n",
               qmin_asked_name(qp), hdr_rcode(c.msg));
    if (!sender_is_current(qp, c.sender))
        return ending::done;
    qp->q_minoff = 1;
    qmin_full(qp);
    return send_again(qp);
}

// The walk through the cache that builds a reply.
struct cache_walk {
    char lname[DNS_NAME_TEXT_MAX];  // the name reached: the question's, or a CNAME chain's end
    namebuf* np = nullptr;          // where it is (or the nearest name above it)
    int cnames = 0;                 // CNAMEs followed in the cache
    int foundname = 0;              // names of the walk found
    int founddata = 0;              // data of the type found
};

// Starts the reply with the client's question, counts and code cleared, and
// reads its name into w.lname.  The reply always answers the client's own
// question: after a CNAME was followed upstream, the chain is walked again
// from the client's name, so that it carries every link from there (and
// after a minimised name was answered, the walk is that of the whole
// question).  False when the question cannot be read or its name is bad.
bool start_reply(resp_ctx& c, cache_walk& w)
{
    pending_query* qp = c.qp;
    const uint8_t* src;
    int srclen;
    if (qp->q_origquery != nullptr || qp->q_fullquery != nullptr) {
        ddt_printf(1, "Cname second pass\n");
        src = client_message(qp, &srclen);
    } else {
        src = c.msg;
        srclen = c.msglen;
    }
    const int limit = reply_limit(qp);
    int len = srclen < limit ? srclen : limit;
    memcpy(c.reply, src, size_t(len));
    uint8_t* reply = c.reply;
    hdr_set_count(reply, ANSECT, 0);
    hdr_set_count(reply, NSSECT, 0);
    hdr_set_count(reply, ARSECT, 0);
    hdr_set_rcode(reply, R_NOERROR);
    comp_reset(&c.comp, reply);
    if ((reply[DNS_HEADER_SIZE] & DNS_POINTER_MASK) == 0) {
        c.comp.ptrs[1] = reply + DNS_HEADER_SIZE;
        c.comp.ptrs[2] = nullptr;
    }
    msg_cursor q(std::span<const uint8_t>(reply, size_t(len)), DNS_HEADER_SIZE);
    q.name(w.lname, sizeof w.lname);
    q.skip(DNS_QUESTION_FIXED);
    if (q.err()) {
        ddt_printf(1, "dn_expand failed\n");
        return false;
    }
    if (!name_domain_ok(w.lname)) {
        ddt_printf(1, "bad name (%s)\n", w.lname);
        return false;
    }
    c.rcp = reply + q.pos();
    c.rfree = limit - int(q.pos());
    c.add.count = 0;
    return true;
}

// Walks the name through the cache, adding the data of the type found and
// following CNAMEs.  True when the reply is complete there (a cached name
// error or negative entry, or a chain too long), with *e its ending.
bool walk_cache(resp_ctx& c, cache_walk& w, ending* e)
{
    uint8_t* reply = c.reply;
    char* lname = w.lname;
    for (int guard = 0; guard < 64; guard++) {
        ddt_printf(1, "resp: nlookup(%s) qtype=%d\n", lname, c.qtype);
        hash_table* htp = main_table;
        const char* fname = nullptr;
        w.np = nlookup(lname, &htp, &fname, 0);
        namebuf* np = w.np;
        bool exact = np != nullptr && fname == lname;
        ddt_printf(1, "resp: %s '%s' as '%s' (cname=%d)\n", exact ? "found" : "missed", lname,
                   np != nullptr && !exact && fname != nullptr ? fname : lname, w.cnames);
        if (!exact)
            return false;
        w.foundname++;
        int count = 0, followed = 0;
        // A cached name error: its SOA, as answering gives it.
        bool nxcached = false;
        for (datum* dp = np->data; dp != nullptr && !nxcached; dp = dp->d_next)
            nxcached = dp->d_class == c.qclass && dp->d_rcode == DB_RCODE_NXDOMAIN && !stale(dp);
        if (nxcached) {
            int wr = finddata(np, c.qclass, T_SOA, reply, c.rcp, lname, &c.rfree, &count, &c.comp,
                              c.add);
            if (count > 0) {
                hdr_set_count(reply, NSSECT, count);
                c.rcp += wr;
            }
            hdr_set_rcode(reply, R_NXDOMAIN);
            *e = ending::return_new_answer;
            return true;
        }
        int wr = finddata(np, c.qclass, c.qtype, reply, c.rcp, lname, &c.rfree, &count, &c.comp,
                          c.add, &followed);
        int rc = hdr_rcode(reply);
        if (wr > 0 && rc != R_NOERROR) {
            // A negative entry of the cache.
            if (rc == RCODE_NODATA)
                hdr_set_rcode(reply, R_NOERROR);
            if (count > 0) {
                hdr_set_count(reply, NSSECT, count);
                c.rcp += wr;
            }
            *e = ending::return_new_answer;
            return true;
        }
        if (count == 0)
            return false;
        hdr_set_count(reply, ANSECT, hdr_count(reply, ANSECT) + count);
        c.rcp += wr;
        if (followed && c.qtype != T_CNAME && c.qtype != T_ANY) {
            // A chain longer than any allowed (a loop among cached names
            // ends here too).
            if (++w.cnames > MAXCNAMES) {
                ddt_printf(3, "resp: leaving, MAXCNAMES exceeded in the cache\n");
                *e = ending::fail;
                return true;
            }
            continue;
        }
        w.founddata = 1;
        ddt_printf(3, "resp: foundname=%d, count=%d, founddata=%d, cname=%d\n", w.foundname, count,
                   w.founddata, w.cnames);
        return false;
    }
    return false;
}

// Who serves the name, into c.nsp.  True when the reply ends with that: an
// answer of our own zone, the data found with the NS records of its zone,
// or no server known; false for a referral.
bool answer_with_servers(resp_ctx& c, cache_walk& w, ending* e)
{
    uint8_t* reply = c.reply;
    free_nsp(c.nsp);
    int count = 0;
    findns_result r = findns(&w.np, c.qclass, c.nsp, &count, 0);
    if (r == FINDNS_AUTH) {
        ddt_printf(3, "req: leaving (%s, rcode %d)\n", w.lname, hdr_rcode(reply));
        if (w.foundname == 0)
            hdr_set_rcode(reply, R_NXDOMAIN);
        if (c.qclass != C_ANY) {
            hdr_set_aa(reply);
            if (w.np != nullptr && (w.foundname == 0 || w.founddata == 0)) {
                int wr = doaddauth(reply, c.rcp, c.rfree, w.np, c.nsp[0], &c.comp, c.add);
                c.rcp += wr;
                c.rfree -= wr;
            }
        }
        *e = ending::return_new_answer;
        return true;
    }
    if (r == FINDNS_NONE) {
        // Data found in the cache is answered even when no server of the
        // name is known (forward-only without root hints).
        *e = w.founddata ? ending::return_new_answer : ending::fail;
        return true;
    }
    if (w.founddata) {
        int cnt = 0, cut = 0;
        int wr = add_ns_records(w.np, c.nsp, c.rcp, c.rfree, &cnt, &c.comp, c.add, &cut);
        if (wr < 0 || cut) {
            hdr_set_tc(reply);
            wr = wr < 0 ? -wr : wr;
        }
        c.rcp += wr;
        c.rfree -= wr;
        hdr_set_count(reply, NSSECT, cnt);
        *e = ending::return_new_answer;
        return true;
    }
    return false;
}

// The servers of the zone cut become the query's.  True when the query
// goes no further now (*e): a loop in the referrals, servers that are all
// unusable, or no address known for them yet (it then waits for them).
bool take_referral_servers(resp_ctx& c, cache_walk& w, const char* cut, bool new_target, ending* e)
{
    pending_query* qp = c.qp;
    const char* lname = w.lname;
    if (qp->q_nreferrals++ > MAXQUERIES) {
        ddt_printf(1, "resp: MAXQUERIES exceeded (%s %s %s)\n", lname, class_name(c.qclass),
                   type_name(c.qtype));
        if (resolve_log_once(text_hash(lname), k_maxqueries))
            syslog_remote(LOG_INFO, "MAXQUERIES exceeded, possible data loop in resolving (%s)",
                          resolve_net_name(lname));
        *e = ending::fail;
        return true;
    }
    ns_release(qp, "ns_resp");
    qp->q_naddr = 0;
    qp->q_curaddr = 0;
    qp->q_forwarder = fwdtab;
    free(qp->q_zonename);
    qp->q_zonename = strdup(cut);
    if (qp->q_zonename == nullptr)
        panic("ns_resp: strdup failed");
    if (new_target)
        qp->q_ntriedns = 0;
    int n = pellor(c.nsp, qp, lname, "ns_resp");
    if (n < 0) {
        ddt_printf(3, "resp: pellor reports danger\n");
        *e = w.cnames > 0 ? ending::return_new_answer : ending::fail;
        return true;
    }
    if (n > 0 && qp->q_forwarder == nullptr && resolve_all_down(qp)) {
        ddt_printf(3, "resp: every server of %s is down\n", lname);
        *e = w.cnames > 0 ? ending::return_new_answer : ending::fail;
        return true;
    }
    if (n == 0) {
        ddt_printf(3, "resp: no addrs found for NS's\n");
        if (qp->q_addrasked == 0 || (qp->q_kind & QF_SYSTEM)) {
            *e = ending::drop;
            return true;
        }
        // Their addresses are being asked for: the query waits for them,
        // without a socket, and is resumed when an answer comes.
        qp->q_kind |= QF_WAITING;
        qsock_release(qp->q_usock);
        qp->q_usock = -1;
        unsched(qp);
        schedretry(qp, WAIT_RETRY * 1000L);
        *e = ending::done;
        return true;
    }
    for (int i = 0; i < qp->q_naddr; i++)
        timerclear(&qp->q_servers[i].stime);
    if (qp->q_forwarder == nullptr)
        qp->q_servers[0].stime = tt;
    return false;
}

// A CNAME was followed to a name elsewhere: the query becomes one for its
// target (the client's message kept whole, a new walk down for the
// target).  False when it cannot be built or the chain is too long.
bool ask_for_target(resp_ctx& c, const char* lname)
{
    pending_query* qp = c.qp;
    if (qp->q_cname++ == MAXCNAMES) {
        ddt_printf(3, "resp: leaving, MAXCNAMES exceeded\n");
        return false;
    }
    ddt_printf(1, "q_cname = %d\n", qp->q_cname);
    ddt_printf(3, "resp: building recursive query; pellor\n");
    qmin_full(qp);
    qp->q_minsent = 0;
    if (qp->q_origquery == nullptr) {
        qp->q_origquery = qp->q_query;
        qp->q_origlen = qp->q_msglen;
    } else {
        free(qp->q_query);
    }
    qp->q_query = nullptr;
    qp->q_msglen = 0;
    auto* q = static_cast<uint8_t*>(malloc(DNS_PACKET_MAX));
    if (q == nullptr) {
        syslog(LOG_NOTICE, "resp: malloc error\n");
        return false;
    }
    int qlen = res_mkquery(OP_QUERY, lname, c.qclass, c.qtype, nullptr, 0, nullptr, q,
                           DNS_PACKET_MAX);
    if (qlen < 0) {
        syslog_remote(LOG_INFO, "resp: res_mkquery(%s) failed", resolve_net_name(lname));
        free(q);
        return false;
    }
    qp->q_query = q;
    qp->q_msglen = qlen;
    char* name = strdup(lname);
    if (name == nullptr)
        panic("ns_resp: strdup failed");
    free(qp->q_qname);
    qp->q_qname = name;
    hdr_set_rd(qp->q_query, false);
    return true;
}

// The next query of the resolution, to the servers of the zone cut the
// walk reached.
ending follow_referral(resp_ctx& c, cache_walk& w)
{
    pending_query* qp = c.qp;
    char cut[DNS_NAME_TEXT_MAX];
    resolve_zone_cut_name(w.np, cut);
    // The target of a CNAME is a new question: servers that answered the
    // names before it may well serve it too (a chain that comes back to a
    // zone it passed through).  The walk starts at the client's name, so a
    // chain is new only when it ends elsewhere than the name asked now.
    const bool new_target = w.cnames > 0 && db_strcasecmp(w.lname, qp->q_qname) != 0;

    // A minimised name was answered without a referral: the same servers
    // are asked for the next name down.
    if (qp->q_minname != nullptr && !new_target && qp->q_forwarder == nullptr &&
        qp->q_curaddr < qp->q_naddr && qp->q_zonename != nullptr &&
        db_strcasecmp(cut, qp->q_zonename) == 0) {
        qmin_prepare(qp, cut, true);
        return send_again(qp);
    }

    ending e;
    if (take_referral_servers(c, w, cut, new_target, &e))
        return e;
    if (new_target && !ask_for_target(c, w.lname))
        return ending::fail;
    qmin_prepare(qp, cut, false);
    return send_again(qp);
}

// The answer built from the cache, or the next query of the resolution.
ending from_cache(resp_ctx& c)
{
    cache_walk w;
    if (!start_reply(c, w))
        return ending::fail;
    ending e;
    if (walk_cache(c, w, &e))
        return e;
    // An answer that did not fit goes out truncated as it is.
    if (hdr_tc(c.reply))
        return ending::return_new_answer;
    if (answer_with_servers(c, w, &e))
        return e;
    return follow_referral(c, w);
}

// The section counts of a response.
struct sections {
    int qd, an, ns, ar;
};

// Reads the response's question (when it has one) into c.qname, c.qtype
// and c.qclass and checks it against what was asked; without one the
// question asked stands in.  True when the response is refused (*e).
bool check_question(resp_ctx& c, msg_cursor& cur, const sections& s, ending* e)
{
    pending_query* qp = c.qp;
    if (s.qd != 1) {
        snprintf(c.qname, sizeof c.qname, "%s", qmin_asked_name(qp));
        c.qclass = qp->q_qclass;
        c.qtype = qmin_asked_type(qp);
        return false;
    }
    *e = ending::malformed;
    if (cur.name(c.qname, sizeof c.qname) < 0) {
        *e = malformed(c, "dn_expand failed in query");
        return true;
    }
    c.qtype = cur.u16();
    c.qclass = cur.u16();
    if (cur.err()) {
        *e = malformed(c, "ran out of data in query");
        return true;
    }
    if (!ns_nameok(c.qname, c.qclass, response_trans, ns_ownercontext(c.qtype, response_trans),
                   c.qname, na_v4(c.sender))) {
        *e = malformed(c, "found an invalid domain name");
        return true;
    }
    if (qp->q_query != nullptr &&
        name_in_query(c.qname, c.qtype, c.qclass, qp->q_query, qp->q_query + qp->q_msglen) != 1) {
        snprintf(c.reason, sizeof c.reason, "query section mismatch (%s %s %s)",
                 resolve_net_name(c.qname), class_name(c.qclass), type_name(c.qtype));
        return true;
    }
    if (db_strcasecmp(c.qname, qmin_asked_name(qp)) != 0 || c.qclass != qp->q_qclass ||
        c.qtype != qmin_asked_type(qp)) {
        *e = malformed(c, "answer to wrong question");
        return true;
    }
    return false;
}

// An error answer: a minimised name goes whole to the server, any other
// question to the next server at once.  True when the response was one.
bool error_answer(resp_ctx& c, int rcode, ending* e)
{
    pending_query* qp = c.qp;
    const int opcode = hdr_opcode(c.msg);
    if (qp->q_minname != nullptr && (rcode != R_NOERROR || opcode != OP_QUERY)) {
        *e = minimised_failed(c);
        return true;
    }
    if ((rcode == R_NOERROR || rcode == R_NXDOMAIN) && opcode == OP_QUERY)
        return false;
    ddt_printf(2, "resp: error (ret %d, op %d), dropped\n", rcode, opcode);
    nameserIncr(c.sender, rcode == R_FORMERR    ? nssRcvdFErr
                          : rcode == R_SERVFAIL ? nssRcvdFail
                                                : nssRcvdErr);
    sender_unusable(qp, c.sender);
    retry_if_ours(qp, c.sender);
    *e = ending::done;
    return true;
}

// A lame delegation: a referral to the zone asked or above it, seen in
// the first authority record at cur (looked at only).  True when the
// response ends there (*e): lame, or the record cannot be read.
bool lame_delegation(resp_ctx& c, msg_cursor ns, ending* e)
{
    pending_query* qp = c.qp;
    if (ddt_on(1))
        query_print(c.msg, c.msglen, ddt);
    char owner[DNS_NAME_TEXT_MAX];
    if (ns.name(owner, sizeof owner) < 0) {
        *e = malformed(c, "dn_expand failed in authority");
        return true;
    }
    if (ns.remaining() <= size_t(DNS_QUESTION_FIXED)) {
        *e = malformed(c, "ran out of data in authority");
        return true;
    }
    int type = ns.u16(), cls = ns.u16();
    if (!ns_nameok(owner, cls, response_trans, ns_ownercontext(type, response_trans), owner,
                   na_v4(c.sender))) {
        *e = malformed(c, "found an invalid domain name");
        return true;
    }
    if (type != T_NS || !name_in_domain(qp->q_zonename, owner))
        return false;
    nameserIncr(c.sender, nssRcvdLDel);
    sender_unusable(qp, c.sender);
    if (cls == C_IN && !complained_recently(text_hash(sin_ntoa(c.from)), text_hash(qp->q_zonename)))
        syslog_remote(LOG_DEBUG, "Lame server on '%s' (in '%s'?): %s%s\n", resolve_net_name(c.qname),
                      resolve_net_name(qp->q_zonename), sin_ntoa(c.from), learnt_text(qp, c.sender));
    retry_if_ours(qp, c.sender);
    *e = ending::done;
    return true;
}

// What the records of a response said, for the steps after caching them.
struct records_seen {
    char aname[DNS_NAME_TEXT_MAX];  // the answer's name: the question's, or a CNAME's target
    bool last_was_cname = false;    // the last answer taken was a CNAME
    bool external_cname = false;    // a CNAME led out of the zone asked
    int ns_accepted = 0;            // NS records of the authority section taken
};

// What becomes of one record of a response.
enum class take {
    keep,
    drop,
    stop
};

// An answer record: of the name asked (or the CNAME chain from it), and
// none after a CNAME out of the zone asked.
take judge_answer(resp_ctx& c, records_seen& s, const datum* dp, const char* name,
                  const char* target, unsigned* cred)
{
    if (s.external_cname) {
        ddt_printf(3, "ignoring answer '%s' after external cname\n", name);
        return take::drop;
    }
    if (db_strcasecmp(name, s.aname) != 0) {
        if (resolve_log_once(na_hash(c.sender), k_wrong_name))
            syslog_remote(LOG_DEBUG, "wrong ans. name (%s != %s)", resolve_net_name(name), resolve_net_name(s.aname));
        return take::drop;
    }
    if (dp->d_type == T_CNAME && c.qtype != T_CNAME && c.qtype != T_ANY) {
        snprintf(s.aname, sizeof s.aname, "%s", reinterpret_cast<const char*>(dp->d_data));
        if (!name_in_domain(s.aname, c.qp->q_zonename))
            s.external_cname = true;
        s.last_was_cname = true;
    } else {
        s.last_was_cname = false;
    }
    if (target[0] != '\0')
        glue_add(target);
    *cred = (hdr_aa(c.msg) && db_strcasecmp(name, c.qname) == 0) ? DB_C_AUTH : DB_C_ANSWER;
    return take::keep;
}

// An authority record: the NS or SOA records of a zone above the answer's
// name and inside the zone asked, or signatures.
take judge_authority(resp_ctx& c, records_seen& s, const datum* dp, const char* name,
                     const char* target)
{
    const pending_query* qp = c.qp;
    if (dp->d_type == T_NS || dp->d_type == T_SOA) {
        if (!name_in_domain(s.aname, name)) {
            if (resolve_log_once(na_hash(c.sender), k_bad_referral))
                syslog_remote(LOG_DEBUG, "bad referral (%s !< %s)", resolve_net_name(s.aname), resolve_net_name(dot(name)));
            return take::drop;
        }
        if (!name_in_domain(name, qp->q_zonename)) {
            if (!s.external_cname && resolve_log_once(na_hash(c.sender), k_bad_referral))
                syslog_remote(LOG_DEBUG, "bad referral (%s !< %s)", resolve_net_name(dot(name)),
                              resolve_net_name(dot(qp->q_zonename)));
            return take::drop;
        }
        if (dp->d_type == T_NS) {
            s.ns_accepted++;
            if (target[0] != '\0')
                glue_add(target);
        }
        return take::keep;
    }
    if (dp->d_type != T_SIG && dp->d_type != T_NXT) {
        if (resolve_log_once(na_hash(c.sender), k_auth_type))
            syslog_remote(LOG_DEBUG, "invalid RR type '%s' in authority section (name = '%s') from %s",
                          type_name(dp->d_type), resolve_net_name(name), sin_ntoa(c.from));
        return take::drop;
    }
    return take::keep;
}

// An additional record: an address of a name the answer or authority
// records brought, inside the zone asked, or a key or signature.
take judge_additional(resp_ctx& c, const records_seen& s, const datum* dp, const char* name)
{
    if (dp->d_type == T_A || dp->d_type == T_AAAA) {
        if (s.external_cname || !name_in_domain(name, c.qp->q_zonename)) {
            ddt_printf(3, "ignoring additional info '%s' type %s\n", name, type_name(dp->d_type));
            return take::drop;
        }
        if (!glue_has(name)) {
            if (resolve_log_once(na_hash(c.sender), k_unrelated))
                syslog_remote(LOG_DEBUG, "unrelated additional info '%s' type %s from %s", resolve_net_name(name),
                              type_name(dp->d_type), sin_ntoa(c.from));
            return take::drop;
        }
        return take::keep;
    }
    if (dp->d_type != T_KEY && dp->d_type != T_SIG) {
        if (resolve_log_once(na_hash(c.sender), k_add_type))
            syslog_remote(LOG_DEBUG, "invalid RR type '%s' in additional section (name = '%s') from %s",
                          type_name(dp->d_type), resolve_net_name(name), sin_ntoa(c.from));
        return take::drop;
    }
    return take::keep;
}

// Reads the records at cur (those of a section a truncation cut are left
// out) and stores those that pass the checks in the cache, as whole sets.
// False when a record cannot be read.
bool cache_records(resp_ctx& c, msg_cursor& cur, const sections& sc, records_seen& s)
{
    pending_query* qp = c.qp;
    int toread = sc.an + sc.ns + sc.ar;
    if (hdr_tc(c.msg)) {
        toread -= sc.ar;
        if (sc.ar == 0) {
            toread -= sc.ns;
            if (sc.ns == 0)
                toread -= sc.an;
        }
    }
    snprintf(s.aname, sizeof s.aname, "%s", c.qname);
    static rrset_table table;
    rrset_table_free(table);
    char name[DNS_NAME_TEXT_MAX];
    char target[DNS_NAME_TEXT_MAX];
    const bool is_priming = (qp->q_kind & QF_PRIMING) != 0;
    for (int i = 0; i < toread; i++) {
        datum* dp = nullptr;
        if (rrextract(cur, &dp, name, sizeof name, target) < 0) {
            rrset_table_free(table);
            return false;
        }
        if (dp == nullptr)
            continue;
        unsigned cred = is_priming ? DB_C_ANSWER : DB_C_ADDITIONAL;
        take t;
        if (i < sc.an) {
            t = judge_answer(c, s, dp, name, target, &cred);
        } else if (s.last_was_cname) {
            ddt_printf(3, "last was cname, ignoring auth. and add.\n");
            t = take::stop;
        } else if (i < sc.an + sc.ns) {
            t = judge_authority(c, s, dp, name, target);
        } else {
            t = judge_additional(c, s, dp, name);
        }
        if (t != take::keep) {
            db_free(dp);
            if (t == take::stop)
                break;
            continue;
        }
        dp->d_cred = cred;
        dp->d_source = na_v4(c.sender);  // IPv6 sources are not recorded
        rrsetadd(table, name, dp);
    }
    int flags = UPD_NOTAUTH | UPD_NODATA;
    if (!(qp->q_kind & QF_SYSTEM))
        flags |= UPD_NOHINTS;
    if (is_priming)
        flags |= UPD_PRIMING;
    rrsetupdate(table, flags);
    rrset_table_free(table);
    if (s.last_was_cname && !s.external_cname && resolve_log_once(na_hash(c.sender), k_dangling))
        syslog_remote(LOG_DEBUG, "%s (%s)", "dangling CNAME pointer", resolve_net_name(s.aname));
    return true;
}

// A negative answer.  It is stored in the negative cache when it comes
// from a server that can say so; without a stored entry the client gets
// its question and the code alone.  True when that ends the response.
bool negative_answer(resp_ctx& c, int rcode, const records_seen& s, ending* e)
{
    pending_query* qp = c.qp;
    uint8_t* msg = c.msg;
    const bool can_say = hdr_aa(msg) || resolve_find_forwarder(c.sender) != nullptr;
    if (hdr_count(msg, ANSECT) != 0 || (s.ns_accepted != 0 && rcode != R_NXDOMAIN) ||
        !(can_say || c.qclass == C_ANY))
        return false;
    ddt_printf(3, "resp: leaving auth NO\n");
    if (can_say && (rcode == R_NXDOMAIN || rcode == R_NOERROR) && cache_n_resp(msg, c.msglen))
        return false;
    uint8_t* m = qp->q_origquery != nullptr ? qp->q_origquery : msg;
    int len = qp->q_origquery != nullptr ? qp->q_origlen : c.msglen;
    int qlen = question_end(m, len);
    if (qlen < 0) {
        *e = ending::fail;
        return true;
    }
    hdr_set_count(m, ANSECT, 0);
    hdr_set_count(m, NSSECT, 0);
    hdr_set_count(m, ARSECT, 0);
    hdr_set_rcode(m, rcode);
    c.ret = m;
    c.retlen = qlen;
    *e = ending::return_response;
    return true;
}

// A response to a query of the table: its question and code, its sender,
// a lame delegation, a serial answer, its records into the cache, then the
// answer for the client or what to ask next.
ending process(resp_ctx& c)
{
    pending_query* qp = c.qp;
    uint8_t* msg = c.msg;
    ddt_printf(2, "Response (%s %s %s) nsid=%d id=%d\n",
               (qp->q_kind & QF_SYSTEM) ? "SYSTEM" : "USER",
               (qp->q_kind & QF_PRIMING) ? "PRIMING" : "NORMAL",
               (qp->q_kind & QF_ZSERIAL) ? "ZSERIAL" : "-", ntohs(qp->q_nsid), ntohs(qp->q_id));
    const sections sc{hdr_count(msg, QDSECT), hdr_count(msg, ANSECT), hdr_count(msg, NSSECT),
                      hdr_count(msg, ARSECT)};
    c.add.count = 0;

    ending e;
    msg_cursor cur(std::span<const uint8_t>(msg, size_t(c.msglen)), DNS_HEADER_SIZE);
    if (check_question(c, cur, sc, &e))
        return e;
    const int rcode = hdr_rcode(msg);
    if (error_answer(c, rcode, &e))
        return e;
    if (sc.qd != 1)
        return malformed(c, "not exactly one query");
    if (!check_source(c))
        return ending::done;  // from an address that was not asked

    // A truncated answer: the same server is asked again over TCP (what
    // fitted is not cached, so that a set is never taken in part).
    if (hdr_tc(msg) && !c.over_tcp && tcpq_start(qp, *c.from))
        return ending::done;
    if (rcode == R_NOERROR && !hdr_aa(msg) && sc.an == 0 && sc.ns > 0 && lame_delegation(c, cur, &e))
        return e;
    if (qp->q_kind & QF_ZSERIAL)
        return serial_answer(c, cur);

    // The records into the cache.
    if (!hdr_aa(msg) && rcode == R_NOERROR && sc.an + sc.ns + sc.ar == 0)
        return qp->q_minname != nullptr ? minimised_failed(c) : ending::return_response;
    records_seen s;
    if (!cache_records(c, cur, sc, s))
        return malformed(c, "out of data in final pass");

    // The answer to a minimised name is a step on the way: what it brought
    // is cached (its no-data answer too, so that the name is stepped over
    // next time), and the whole question is looked at again.
    if (qp->q_minname != nullptr) {
        if (sc.an == 0 && s.ns_accepted == 0 && hdr_aa(msg))
            (void)cache_n_resp(msg, c.msglen);
        snprintf(c.qname, sizeof c.qname, "%s", qp->q_qname);
        c.qtype = qp->q_qtype;
        return from_cache(c);
    }

    // A system query ends here.
    if ((qp->q_kind & QF_SYSTEM) && sc.an != 0) {
        if ((qp->q_kind & QF_PRIMING) && !check_root()) {
            sender_unusable(qp, c.sender);
            retry_if_ours(qp, c.sender);
        } else {
            ddt_printf(3, "resp: leaving, SYSQUERY ancount %d\n", sc.an);
            qremove(qp);
        }
        return ending::done;
    }
    if (negative_answer(c, rcode, s, &e))
        return e;

    // The answer to the client is built from the cache, never
    // passed on as it came: the cache holds only the records that passed
    // the checks above (in the zone asked, related to the question or its
    // chain), and the answer always carries the client's own question.
    return from_cache(c);
}

void set_reply_header(uint8_t* m, const pending_query* qp)
{
    hdr_set_qr(m);
    hdr_set_rd(m);
    memcpy(m, &qp->q_id, 2);
    hdr_set_ra(m, !no_recursion);
}

void drop(pending_query* qp)
{
    stream_conn* sp = qp->q_tcpstream;
    if (sp != nullptr && stream_exists(sp) && na_sockaddr_equal(sp->from, qp->q_client))
        sqrm(sp);
    qremove(qp);
}

void finish(resp_ctx& c, ending e)
{
    pending_query* qp = c.qp;
    switch (e) {
    case ending::done:
        break;
    case ending::return_response:
        nameserIncr(c.sender, nssRcvdFwdR);
        set_reply_header(c.ret, qp);
        (void)send_msg(c.ret, c.retlen, qp);
        qremove(qp);
        break;
    case ending::return_new_answer: {
        nameserIncr(na_sockaddr_addr(qp->q_client), nssSentAns);
        int ancount = hdr_count(c.reply, ANSECT);
        int qend = question_end(c.reply, int(c.rcp - c.reply));
        if (ancount > 1 && qend > 0) {
            const netinfo* net = client_network(&qp->q_client);
            if (net != nullptr)
                sort_response(c.reply + qend, ancount, net, c.rcp);
        }
        int room = reply_limit(qp) - int(c.rcp - c.reply);
        c.rcp += doaddinfo(c.reply, c.rcp, room, c.add, &c.comp, &qp->q_client);
        set_reply_header(c.reply, qp);
        (void)send_msg(c.reply, int(c.rcp - c.reply), qp);
        qremove(qp);
        break;
    }
    case ending::fail: {
        int len = 0;
        uint8_t* m = client_message(qp, &len);
        if (m != nullptr && len >= DNS_HEADER_SIZE) {
            hdr_set_rcode(m, R_SERVFAIL);
            set_reply_header(m, qp);
            (void)send_msg(m, len, qp);
        }
        drop(qp);
        break;
    }
    case ending::drop:
        drop(qp);
        break;
    case ending::malformed:
        if (!complained_recently(na_hash(c.sender), text_hash(c.reason)))
            syslog_remote(LOG_INFO, "Malformed response from %s (%s)\n", sin_ntoa(c.from), c.reason);
        break;
    }
}

}  // namespace

namespace {

void set_up(resp_ctx& c, uint8_t* msg, int msglen, const net_sockaddr* from, pending_query* qp)
{
    c.msg = msg;
    c.msglen = msglen;
    c.from = from;
    c.sender = na_sockaddr_addr(*from);
    c.qp = qp;
    c.qname[0] = '\0';
    c.qclass = c.qtype = 0;
    for (datum*& p : c.nsp)
        p = nullptr;
    c.ret = msg;
    c.retlen = msglen;
    c.rcp = c.reply + DNS_HEADER_SIZE;
    c.rfree = 0;
    c.add.count = 0;
    c.reason[0] = '\0';
    c.over_tcp = false;
}

// Every query waiting for the address of a name server looks again.
void wake_waiting()
{
    static std::vector<pending_query*> waiting;
    waiting.clear();
    for (pending_query* qp = query_list; qp != nullptr; qp = qp->q_link)
        if (qp->q_kind & QF_WAITING)
            waiting.push_back(qp);
    // Each resumption ends or sends only its own query.
    for (pending_query* qp : waiting)
        if (qp->q_kind & QF_WAITING)
            resolve_resume_waiting(qp);
}

}  // namespace

void resolve_resume_waiting(pending_query* qp)
{
    qp->q_kind = uint8_t(qp->q_kind & ~QF_WAITING);
    unsched(qp);
    if (qp->q_query == nullptr || qp->q_msglen < DNS_HEADER_SIZE) {
        qremove(qp);
        return;
    }
    static uint8_t question[DNS_PACKET_MAX];
    int len = qp->q_msglen < DNS_PACKET_MAX ? qp->q_msglen : DNS_PACKET_MAX;
    memcpy(question, qp->q_query, size_t(len));
    static net_sockaddr nobody;
    nobody.sin.sin_family = AF_INET;
    resp_ctx& c = ctx;
    set_up(c, question, len, &nobody, qp);
    snprintf(c.qname, sizeof c.qname, "%s", qp->q_qname);
    c.qclass = qp->q_qclass;
    c.qtype = qp->q_qtype;
    // Looking again is not another referral.
    if (qp->q_nreferrals > 0)
        qp->q_nreferrals--;
    ending e = from_cache(c);
    finish(c, e);
    free_nsp(c.nsp);
}

namespace {

// A response msg from `from` comes in: its sender is what the cache names
// as the source of what it stores (db_sender_addr), and it is counted.
// Returns its id.
// The sender of the response being processed, of either family (the
// cache's db_sender_addr holds IPv4 senders only: 0 for an IPv6 one).
net_addr response_sender;

uint16_t begin_response(const uint8_t* msg, const net_sockaddr* from)
{
    response_sender = na_sockaddr_addr(*from);
    db_sender_addr = na_v4(response_sender);
    db_sender_port = from->sin.sin_port;  // the same place in both families
    glue_count = 0;
    nameserIncr(response_sender, nssRcvdR);
    uint16_t id;
    memcpy(&id, msg, 2);
    return id;
}

void end_response()
{
    db_sender_addr = 0;
    db_sender_port = 0;
    response_sender = net_addr{};
}

// The response answers nothing of ours (counted as a duplicate).
void drop_response()
{
    nameserIncr(response_sender, nssRcvdDupR);
    end_response();
}

// Processes the response msg to qp that passed the checks of its way in
// (bad_opt: its OPT record was malformed).
void handle(uint8_t* msg, int msglen, const net_sockaddr* from, pending_query* qp, bool bad_opt,
            bool over_tcp)
{
    resp_ctx& c = ctx;
    set_up(c, msg, msglen, from, qp);
    c.over_tcp = over_tcp;
    const bool system = (qp->q_kind & QF_SYSTEM) != 0;
    ending end = bad_opt ? malformed(c, "bad OPT record") : process(c);
    finish(c, end);
    free_nsp(c.nsp);
    end_response();
    // An answer to a query of the server's own (an address of a name
    // server, most often) may be what waiting queries need.
    if (system)
        wake_waiting();
    // What the answer added may take the cache past its bound.
    if (cache_records_limit > 0 && db_cache_count > uint32_t(cache_records_limit))
        (void)db_cache_evict(uint32_t(cache_records_limit));
}

}  // namespace

void ns_resp(uint8_t* msg, int msglen, const net_sockaddr* from, int usock)
{
    const uint16_t id = begin_response(msg, from);
    pending_query* qp = qfindid(id);
    // Taken only on the socket the query was sent from: a forged answer has
    // to hit that socket's port as well as the id.
    if (qp == nullptr || qp->q_usock != usock) {
        ddt_printf(1, "DUP? dropped (id %d)\n", ntohs(id));
        drop_response();
        return;
    }
    // Taken only from the address and port the query's last send went to.
    const net_sockaddr* dest = resolve_upstream_dest(qp);
    if (!na_sockaddr_equal(*from, *dest)) {
        if (!complained_recently(na_hash(na_sockaddr_addr(*from)), uintptr_t(unexpected_tag)))
            syslog_remote(LOG_INFO, "Response from unexpected source (%s)", sin_ntoa(from));
        drop_response();
        return;
    }
    // The answer's OPT record says what the sender does with EDNS; it is
    // no data, and goes no further (no cache, no reply to a client).
    edns_info e;
    edns_scan es = edns_find(std::span<const uint8_t>(msg, size_t(msglen)), &e);
    if (es == edns_scan::ok)
        msglen = edns_strip(msg, msglen, e);
    if (es != edns_scan::formerr && edns_verdict(qp, from, e, msg) != peer_verdict::use) {
        end_response();
        return;
    }
    handle(msg, msglen, from, qp, es == edns_scan::formerr, false);
}

void ns_resp_tcp(uint8_t* msg, int msglen, const net_sockaddr* from, pending_query* qp)
{
    const uint16_t id = begin_response(msg, from);
    if (id != qp->q_nsid || !hdr_qr(msg)) {
        ddt_printf(1, "tcp answer with id %d dropped\n", ntohs(id));
        drop_response();
        // The query goes on with its next server.
        unsched(qp);
        schedretry(qp, 0);
        return;
    }
    edns_info e;
    edns_scan es = edns_find(std::span<const uint8_t>(msg, size_t(msglen)), &e);
    if (es == edns_scan::ok)
        msglen = edns_strip(msg, msglen, e);
    handle(msg, msglen, from, qp, es == edns_scan::formerr, true);
}

void ns_resp(uint8_t* msg, int msglen, stream_conn* qsp)
{
    // The server's own queries leave from the upstream sockets and their
    // answers come back there; a response on a server socket answers
    // nothing of ours.
    ddt_printf(1, "ns_resp: response id %d (%d bytes) on a server socket dropped\n",
               msglen >= 2 ? hdr_id(msg) : 0, msglen);
    // The connection goes on with its next message although this one was dropped.
    if (qsp != nullptr)
        stream_resume(qsp);
}

void resolve_upstream_readable(int fd)
{
    int slot = qsock_slot_of(fd);
    if (slot < 0)
        return;
    const uint32_t gen = qsock_gen(slot);
    static uint8_t bufs[NS_UDP_BURST][EDNS_PAYLOAD_MAX];
    static net_sockaddr froms[NS_UDP_BURST];
    mmsghdr msgs[NS_UDP_BURST];
    iovec iovs[NS_UDP_BURST];
    net_udp_batch_prepare(msgs, iovs, NS_UDP_BURST, bufs[0], EDNS_PAYLOAD_MAX, froms);
    int got = recvmmsg(fd, msgs, NS_UDP_BURST, MSG_DONTWAIT, nullptr);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            ddt_printf(1, "upstream recvfrom: %d\n", errno);
        return;
    }
    for (int i = 0; i < got; i++) {
        // The socket may have been closed (its last query ended) while
        // the datagrams before this one were processed.
        if (qsock_fd(slot) != fd || qsock_gen(slot) != gen)
            break;
        int len = int(msgs[i].msg_len);
        if (ddt_on(1))
            ddt_printf(1, "\nresponse from %s, fd %d, len %d\n", sin_ntoa(&froms[i]), fd, len);
        if (len < DNS_HEADER_SIZE || (froms[i].sa.sa_family != AF_INET && froms[i].sa.sa_family != AF_INET6))
            continue;
        if (!hdr_qr(bufs[i]))
            continue;  // not an answer: nothing is asked on these sockets
        if (ddt_on(10))
            query_print(bufs[i], len, ddt);
        gettime();
        ns_resp(bufs[i], len, &froms[i], slot);
    }
}
