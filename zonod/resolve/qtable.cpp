// The query table: its two lists, upstream ids, scheduling, retransmission
// and giving up, the sends to servers and the replies to clients.
#include "qtable.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "compat/debug.h"
#include "compat/log_safe.h"
#include "compat/syslog.h"
#include "clock.h"
#include "complain.h"
#include "cookie.h"
#include "db.h"
#include "findns.h"
#include "logtext.h"
#include "nameser.h"
#include "nettab.h"
#include "ns_stream.h"
#include "qsock.h"
#include "query_id.h"
#include "records.h"
#include "resolve.h"
#include "response.h"
#include "resolver/edns.h"
#include "resolver/print.h"
#include "settings.h"
#include "servers.h"
#include "sockets.h"
#include "tcp_upstream.h"
#include "watch.h"

// Keeps the pending queries on a doubly linked list, the scheduled ones also on a retry list
// sorted by due time, and maps upstream ids back to their queries. A query is made by qnew, gets
// its id from qid_assign and its due time from schedretry. When it comes due, retry either sends
// it to the next forwarder or server and schedules it again, or gives up and answers the client
// SERVFAIL. Removal goes through qremove, which takes the query off the schedule before qfree
// releases its records, id, socket and memory.
pending_query* query_list = nullptr;
pending_query* retry_list = nullptr;
int query_count = 0;

namespace {

// The pending query holding each upstream id (host order), so that an
// answer is matched in one step and an id is never given twice.
pending_query* by_nsid[65536];

// Complaint tags (compared by identity).
const char sendto_tag[] = "sendto";
const char full_tag[] = "query table full";

// Replies to datagram clients made between reply_batch_begin and
// reply_batch_end (while the main loop hands over the answers of upstream
// servers), sent together at the end, one sendmmsg for each run of replies
// from the same socket, in the order they were made.
constexpr int REPLY_BATCH_MAX = 32;
struct batched_reply {
    int fd;
    int len;
    net_sockaddr to;
    uint8_t msg[EDNS_PAYLOAD_MAX];
};
batched_reply reply_batch[REPLY_BATCH_MAX];
int reply_batch_n = 0;
bool reply_batch_open = false;

void reply_failed(const net_sockaddr& to, int err)
{
    if (!complained_recently(na_hash(na_sockaddr_addr(to)), uintptr_t(sendto_tag))) {
        errno = err;
        syslog_remote(LOG_INFO, "send_msg: sendto(%s): %m", sin_ntoa(&to));
    }
    nameserIncr(na_sockaddr_addr(to), nssSendtoErr);
}

void reply_batch_send()
{
    mmsghdr hdrs[REPLY_BATCH_MAX];
    iovec iovs[REPLY_BATCH_MAX];
    for (int i = 0; i < reply_batch_n;) {
        const int fd = reply_batch[i].fd;
        int k = 0;
        memset(hdrs, 0, sizeof hdrs);
        for (; i + k < reply_batch_n && reply_batch[i + k].fd == fd; k++) {
            batched_reply& b = reply_batch[i + k];
            iovs[k] = {b.msg, size_t(b.len)};
            hdrs[k].msg_hdr.msg_iov = &iovs[k];
            hdrs[k].msg_hdr.msg_iovlen = 1;
            hdrs[k].msg_hdr.msg_name = &b.to;
            hdrs[k].msg_hdr.msg_namelen = na_sockaddr_len(b.to);
        }
        // sendmmsg stops at the first reply it cannot send: that one is
        // reported and skipped, the rest sent.
        for (int done = 0; done < k;) {
            int r = sendmmsg(fd, &hdrs[done], unsigned(k - done), MSG_NOSIGNAL);
            if (r > 0) {
                done += r;
                continue;
            }
            reply_failed(reply_batch[i + done].to, errno);
            done++;
        }
        i += k;
    }
    reply_batch_n = 0;
}

// The slot is cleared only if it still points to qp. A query that never got an id has q_nsid 0
// from calloc, and id 0 may belong to another query.
void nsid_unmap(pending_query* qp)
{
    uint16_t id = ntohs(qp->q_nsid);
    if (by_nsid[id] == qp)
        by_nsid[id] = nullptr;
}

const char* ns_name_text(const datum* dp)
{
    // The data counts as a name only if a NUL lies within d_size, so that printing it cannot run
    // past the record.
    if (dp == nullptr || dp->d_size == 0 || memchr(dp->d_data, '\0', dp->d_size) == nullptr)
        return "";
    return reinterpret_cast<const char*>(dp->d_data);
}

// Drops one reference of a record a slot holds.  The trace tells whether
// that freed it.
void release_ref(datum*& dp, const char* what, const char* tag)
{
    if (dp == nullptr)
        return;
    if (dp->d_rcnt == 0)
        panic("ns_release: d_rcnt == 0");
    dp->d_rcnt--;
    if (ddt_on(1)) {
        char text[DNS_NAME_TEXT_MAX];
        if (dp->d_type == T_A && dp->d_size == 4) {
            uint32_t a;
            memcpy(&a, dp->d_data, 4);
            util_ipv4_text(a, text, sizeof text);
        } else
            snprintf(text, sizeof text, "%s", ns_name_text(dp));
        ddt_printf(1, "%s: %s %s rcnt %u (%s)\n", tag, what, text, dp->d_rcnt,
                   dp->d_rcnt == 0 ? "freed" : "busy");
    }
    if (dp->d_rcnt == 0)
        db_free(dp);
    dp = nullptr;
}

// Position of addr (network order) in nettab: the first entry holding it,
// or the length of the list.
int net_position(const net_addr& addr)
{
    int pos = 0;
    for (const netinfo* ni = nettab; ni != nullptr; ni = ni->next, pos++)
        if (ni->prefix6.addr.family == AF_INET6 ? na_prefix_match(ni->prefix6, addr)
                                                : na_is_v4(addr) && (na_v4(addr) & ni->mask) == ni->addr)
            return pos;
    return pos;
}

void unlink_query_list(pending_query* qp)
{
    // A query without a predecessor that is not the head is not on the list; returning there keeps
    // query_count right.
    if (qp->q_linkprev != nullptr)
        qp->q_linkprev->q_link = qp->q_link;
    else if (query_list == qp)
        query_list = qp->q_link;
    else
        return;  // not on the list
    if (qp->q_link != nullptr)
        qp->q_link->q_linkprev = qp->q_linkprev;
    qp->q_link = qp->q_linkprev = nullptr;
    query_count--;
}

bool on_retry_list(const pending_query* qp)
{
    for (const pending_query* p = retry_list; p != nullptr; p = p->q_next)
        if (p == qp)
            return true;
    return false;
}

// The retry interval after a send of qp, in ms.
long next_interval(const pending_query* qp)
{
    if (forward_only)
        return long(forward_only_retry) * 1000;
    if (qp->q_forwarder != nullptr)
        return 2L * RETRY_BASE * 1000;
    return retrytime(qp);
}

// The oldest query that may give way to a new one (not a priming query),
// or null.
pending_query* oldest_query()
{
    pending_query* old = nullptr;
    for (pending_query* p = query_list; p != nullptr; p = p->q_link)
        if (!(p->q_kind & QF_PRIMING))
            old = p;
    return old;
}

}  // namespace

// ---- records ---------------------------------------------------------------------

pending_query* qnew(const char* name, int cls, int type)
{
    auto* qp = static_cast<pending_query*>(calloc(1, sizeof(pending_query)));
    if (qp == nullptr)
        panic("qnew: calloc failed");
    qp->q_qname = strdup(name);
    if (qp->q_qname == nullptr)
        panic("qnew: strdup failed");
    qp->q_qclass = uint16_t(cls);
    qp->q_qtype = uint16_t(type);
    qp->q_sock = -1;
    static bool reader_set = false;
    if (!reader_set) {
        qsock_set_reader(resolve_upstream_readable);
        qsock_avoid_port(ns_local_port);
        watch_set_pass_hooks(reply_batch_begin, reply_batch_end);
        reader_set = true;
    }
    // The socket comes with the first send (resolve_upstream_send).
    qp->q_usock = -1;
    qp->q_link = query_list;
    if (query_list != nullptr)
        query_list->q_linkprev = qp;
    query_list = qp;
    query_count++;
    return qp;
}

void qfree(pending_query* qp)
{
    ddt_printf(3, "Qfree(x%lx)\n", (unsigned long)qp);
    if (qp->q_time != 0 || on_retry_list(qp)) {
        ddt_printf(1, "WARNING: qfree of linked ptr x%lx\n", (unsigned long)qp);
        unsched(qp);
    }
    free(qp->q_query);
    free(qp->q_origquery);
    free(qp->q_fullquery);
    free(qp->q_minname);
    free(qp->q_zonename);
    free(qp->q_qname);
    ns_release(qp, "qfree");
    tcpq_abandon(qp);
    unlink_query_list(qp);
    nsid_unmap(qp);
    qsock_release(qp->q_usock);
    free(qp);
}

void qremove(pending_query* qp)
{
    ddt_printf(3, "qremove(x%lx)\n", (unsigned long)qp);
    if (qp->q_kind & QF_ZSERIAL)
        qserial_answer(qp, 0, net_addr{});
    unsched(qp);
    qfree(qp);
}

pending_query* qfindid(uint16_t id)
{
    // The id is taken in network order, as it stands in the message; null means that no pending
    // query holds it.
    return by_nsid[ntohs(id)];
}

bool qtable_full(const char* tag)
{
    if (query_count < QUERY_TABLE_MAX)
        return false;
    if (!complained_recently(uintptr_t(full_tag), uintptr_t(tag)))
        syslog_remote(LOG_NOTICE, "%s: query table full (%d queries pending)", tag, query_count);
    // The oldest query gives way: the longer a query has waited, the less
    // likely an answer still comes (a dead zone's queries grow old first).
    pending_query* old = oldest_query();
    if (old == nullptr)
        return true;
    ddt_printf(1, "%s: query table full, x%lx gives way\n", tag, (unsigned long)old);
    resolve_give_up(old);
    return query_count >= QUERY_TABLE_MAX;
}

void qpurge()
{
    ddt_printf(1, "qpurge()\n");
    // qremove unlinks the head on each pass, which is what ends the loop. UDP clients get no
    // reply.
    while (query_list != nullptr) {
        pending_query* qp = query_list;
        // A TCP client of a purged query waits for nothing more.
        if (qp->q_tcpstream != nullptr && stream_exists(qp->q_tcpstream))
            sqrm(qp->q_tcpstream);
        qremove(qp);
    }
    priming = 0;
}

void qid_assign(pending_query* qp)
{
    // The old id is given back first, so an answer that still arrives under it no longer finds
    // this query.
    nsid_unmap(qp);
    // The table holds at most QUERY_TABLE_MAX of the 65536 ids, so a free
    // one is found after very few draws.
    uint16_t id;
    do
        id = forward_id_next();
    while (by_nsid[id] != nullptr);
    by_nsid[id] = qp;
    qp->q_nsid = htons(id);
    // The id must also stand in the message to be sent. If q_query is set only later, the caller
    // has to put q_nsid into it.
    if (qp->q_query != nullptr && qp->q_msglen >= 2)
        memcpy(qp->q_query, &qp->q_nsid, 2);
}

// ---- schedule --------------------------------------------------------------------

int64_t resolve_now_ms()
{
    return int64_t(tt.tv_sec) * 1000 + tt.tv_usec / 1000;
}

void schedretry(pending_query* qp, long ms)
{
    if (ddt_on(4)) {
        ddt_printf(4, "schedretry(%#lx, %ld ms)\n", (unsigned long)qp, ms);
        if (qp->q_time != 0)
            ddt_printf(4, "WARNING: schedretry(%#lx, %ld) q_time already %lld\n",
                       (unsigned long)qp, ms, (long long)qp->q_time);
    }
    // A query on the schedule twice would corrupt it.
    if (qp->q_time != 0 || on_retry_list(qp))
        unsched(qp);
    qp->q_time = resolve_now_ms() + ms;
    pending_query* p = retry_list;
    if (p == nullptr || qp->q_time < p->q_time) {
        qp->q_next = retry_list;
        retry_list = qp;
        return;
    }
    while (p->q_next != nullptr && p->q_next->q_time < qp->q_time)
        p = p->q_next;
    qp->q_next = p->q_next;
    p->q_next = qp;
}

void unsched(pending_query* qp)
{
    // Walking the links themselves lets the head be removed like any other entry. A query that is
    // not on the list only has its fields cleared.
    for (pending_query** pp = &retry_list; *pp != nullptr; pp = &(*pp)->q_next) {
        if (*pp == qp) {
            *pp = qp->q_next;
            break;
        }
    }
    qp->q_next = nullptr;
    qp->q_time = 0;
}

int retry_list_first_time(int64_t* when_ms)
{
    if (retry_list == nullptr)
        return 0;
    *when_ms = retry_list->q_time;
    return 1;
}

void resolve_retry_list_run_first()
{
    if (retry_list != nullptr)
        retry(retry_list);
}

long retrytime(const pending_query* qp)
{
    if (qp->q_curaddr >= qp->q_naddr)
        return SRV_RTO_INITIAL;
    const server_slot& s = qp->q_servers[qp->q_curaddr];
    // The query's own back-off under the server's time-out: each resend to
    // the same address waits at least four times the floor of the one
    // before (50, 200, 800 ms), so that a lone server that is busy for a
    // moment is not given up within three of its short round trips, however
    // often other queries' answers bring its time-out back to the floor.
    long v = srv_rto(s.addr);
    long floor = long(SRV_RTO_MIN) << (2 * (s.nretry < 4 ? s.nretry : 4));
    if (v < floor)
        v = floor < SRV_RTO_MAX ? floor : SRV_RTO_MAX;
    ddt_printf(3, "retrytime: %ld ms\n", v);
    return v;
}

int qcomp(const server_slot* a, const server_slot* b)
{
    long ra = a->rank, rb = b->rank;
    long ba = (ra + 64) & ~127l, bb = (rb + 64) & ~127l;
    int result = 0;
    if (ba == bb) {
        int pos1 = net_position(na_sockaddr_addr(a->addr));
        int pos2 = net_position(na_sockaddr_addr(b->addr));
        if (pos1 != pos2)
            result = pos1 < pos2 ? -1 : 1;
    }
    if (result == 0)
        result = ra < rb ? -1 : ra > rb ? 1
                                        : 0;
    if (ddt_on(10)) {
        char x[NA_TEXT_MAX], y[NA_TEXT_MAX];
        ddt_printf(10, "qcomp(%s, %s) %ld - %ld = %d\n", na_format(na_sockaddr_addr(a->addr), x, sizeof x),
                   na_format(na_sockaddr_addr(b->addr), y, sizeof y), ra, rb, result);
    }
    return result;
}

void ns_release(pending_query* qp, const char* tag)
{
    // The slots are left null but q_naddr stays, so a later call, such as the one in qfree, finds
    // nothing more to drop.
    for (int i = 0; i < qp->q_naddr && i < MAX_NS_ADDRS; i++) {
        release_ref(qp->q_servers[i].ns, "ns", tag);
        release_ref(qp->q_servers[i].nsdata, "nsdata", tag);
    }
}

// ---- sending ---------------------------------------------------------------------

uint8_t* client_message(const pending_query* qp, int* len)
{
    if (qp->q_origquery != nullptr) {
        *len = qp->q_origlen;
        return qp->q_origquery;
    }
    if (qp->q_fullquery != nullptr) {
        *len = qp->q_fulllen;
        return qp->q_fullquery;
    }
    *len = qp->q_msglen;
    return qp->q_query;
}

fwdinfo* resolve_find_forwarder(const net_addr& addr)
{
    for (fwdinfo* fp = fwdtab; fp != nullptr; fp = fp->next)
        if (na_sockaddr_addr(fp->fwdaddr) == addr)
            return fp;
    return nullptr;
}

const net_sockaddr* resolve_upstream_dest(const pending_query* qp)
{
    if (qp->q_forwarder != nullptr)
        return &qp->q_forwarder->fwdaddr;
    return &qp->q_servers[qp->q_curaddr].addr;
}

peer_mode resolve_upstream_sent_mode(const pending_query* qp, const net_addr& addr)
{
    for (int i = 0; i < qp->q_naddr; i++)
        if (na_sockaddr_addr(qp->q_servers[i].addr) == addr)
            return qp->q_servers[i].plain ? peer_mode::plain : peer_mode::edns;
    return qp->q_fwd_plain ? peer_mode::plain : peer_mode::edns;
}

int resolve_upstream_send(pending_query* qp, const net_sockaddr* to, const char* who, bool after_timeout,
                  bool force_plain)
{
    // Every send leaves from a new socket (of the server's family) with a
    // new id: an answer to an earlier send of this query is no longer taken.
    qsock_release(qp->q_usock);
    qp->q_usock = qsock_take(to->sa.sa_family == AF_INET6 ? AF_INET6 : AF_INET);
    qid_assign(qp);
    const net_addr dest = na_sockaddr_addr(*to);
    if (qp->q_usock < 0) {
        nameserIncr(dest, nssSendtoErr);
        errno = EMFILE;
        return -1;
    }
    // The time of this send, for the round trip of its answer.
    if (qp->q_forwarder == nullptr && qp->q_curaddr < qp->q_naddr &&
        to == &qp->q_servers[qp->q_curaddr].addr)
        qp->q_servers[qp->q_curaddr].stime = tt;
    peer_mode m = force_plain ? peer_mode::plain : edns_peer_mode(*to, after_timeout, tt.tv_sec);
    uint8_t plain = m == peer_mode::plain ? 1 : 0;
    bool slot = false;
    for (int i = 0; i < qp->q_naddr; i++)
        if (na_sockaddr_addr(qp->q_servers[i].addr) == dest) {
            qp->q_servers[i].plain = plain;
            slot = true;
        }
    if (!slot)
        qp->q_fwd_plain = plain;
    static uint8_t out[DNS_PACKET_MAX + EDNS_OPT_ROOM];
    int len = edns_peer_form(*to, m, qp->q_query, qp->q_msglen, out, int(sizeof out));
    if (len < 0) {
        len = edns_peer_form(*to, peer_mode::plain, qp->q_query, qp->q_msglen, out,
                             int(sizeof out));
        if (len < 0) {
            errno = EMSGSIZE;
            return -1;
        }
    }
    if (qsock_send(qp->q_usock, out, len, to) == 0)
        return 0;
    int err = errno;
    if (!complained_recently(na_hash(dest), uintptr_t(sendto_tag))) {
        errno = err;
        syslog_remote(LOG_INFO, "%s: sendto(%s): %m", who, sin_ntoa(to));
    }
    nameserIncr(dest, nssSendtoErr);
    errno = err;
    return -1;
}

int resolve_client_reply_room(const pending_query* qp)
{
    const edns_info& e = qp->q_cedns;
    int room = 0;
    if (e.present) {
        room = EDNS_OPT_FIXED;
        if (e.cookie_len > 0 && !no_cookies)
            room += EDNS_OPTION_HEADER + COOKIE_CLIENT_LEN + SERVER_COOKIE_LEN;
    }
    if (qp->q_tcpstream != nullptr)
        return 0xFFFF - room;
    return edns_udp_limit(e, config_edns_payload()) - room;
}

int send_msg(uint8_t* in, int inlen, pending_query* qp)
{
    if (qp->q_kind & QF_SYSTEM)
        return 1;
    // The reply as the client gets it: without the sender's OPT record,
    // cut to its question when too large, with our OPT record.
    static uint8_t out[0xFFFF];
    uint8_t* msg = out;
    int msglen = inlen > int(sizeof out) ? int(sizeof out) : inlen;
    memcpy(out, in, size_t(msglen));
    edns_info theirs;
    if (edns_find(std::span<const uint8_t>(out, size_t(msglen)), &theirs) == edns_scan::ok)
        msglen = edns_strip(out, msglen, theirs);
    if (msglen > resolve_client_reply_room(qp)) {
        msg_cursor cur(std::span<const uint8_t>(out, size_t(msglen)), DNS_HEADER_SIZE);
        if (hdr_count(out, QDSECT) == 1) {
            cur.skip_name();
            cur.skip(DNS_QUESTION_FIXED);
        }
        msglen = cur.err() || hdr_count(out, QDSECT) != 1 ? DNS_HEADER_SIZE : int(cur.pos());
        hdr_set_count(out, QDSECT, msglen > DNS_HEADER_SIZE ? 1 : 0);
        hdr_set_count(out, ANSECT, 0);
        hdr_set_count(out, NSSECT, 0);
        hdr_set_count(out, ARSECT, 0);
        hdr_set_tc(out);
    }
    if (qp->q_cedns.present) {
        uint8_t opts[EDNS_OPTION_HEADER + COOKIE_MAX];
        int optlen = cookie_answer_option(qp->q_cedns, qp->q_client, uint32_t(tt.tv_sec), opts);
        int n = edns_put(out + msglen, int(sizeof out) - msglen, uint16_t(config_edns_payload()),
                         hdr_rcode(out), uint16_t(qp->q_cedns.flags & EDNS_FLAG_DO), opts, optlen);
        if (n > 0) {
            msglen += n;
            hdr_set_count(out, ARSECT, hdr_count(out, ARSECT) + 1);
        }
    }
    stream_conn* sp = qp->q_tcpstream;
    if (ddt_on(1)) {
        ddt_printf(1, "send_msg -> %s (%s %d) id=%d\n", sin_ntoa(&qp->q_client),
                   sp != nullptr ? "TCP" : "UDP", sp != nullptr ? sp->rfd : qp->q_sock,
                   ntohs(qp->q_id));
        if (ddt_on(5))
            for (const pending_query* p = query_list; p != nullptr; p = p->q_link)
                ddt_printf(5, "\tQ: x%lx nsid %d id %d len %d naddr %d\n", (unsigned long)p,
                           ntohs(p->q_nsid), ntohs(p->q_id), p->q_msglen, p->q_naddr);
        if (ddt_on(6))
            query_print(msg, msglen, ddt);
    }
    if (sp != nullptr) {
        // The connection may have been closed while the query was pending.
        if (!stream_exists(sp) || !na_sockaddr_equal(sp->from, qp->q_client))
            return 1;
        // Written or queued without waiting; a failure has closed the
        // connection, and stream_resume then finds it gone.
        if (stream_send(sp, msg, msglen) < 0) {
            ddt_printf(1, "send_msg: write to %s failed\n", sin_ntoa(&qp->q_client));
            return 1;
        }
        stream_resume(sp);
        return 0;
    }
    if (reply_batch_open && msglen <= int(sizeof reply_batch[0].msg)) {
        if (reply_batch_n == REPLY_BATCH_MAX)
            reply_batch_send();
        batched_reply& b = reply_batch[reply_batch_n++];
        b.fd = qp->q_sock;
        b.len = msglen;
        b.to = qp->q_client;
        memcpy(b.msg, msg, size_t(msglen));
        return 0;
    }
    if (sendto(qp->q_sock, msg, size_t(msglen), MSG_NOSIGNAL,
               &qp->q_client.sa, na_sockaddr_len(qp->q_client)) < 0) {
        reply_failed(qp->q_client, errno);
        return 1;
    }
    return 0;
}

void reply_batch_begin()
{
    reply_batch_open = true;
}

void reply_batch_end()
{
    reply_batch_send();
    reply_batch_open = false;
}

// ---- retransmission ----------------------------------------------------------------

void resolve_give_up(pending_query* qp)
{
    int len = 0;
    uint8_t* msg = client_message(qp, &len);
    if (msg == nullptr || len < DNS_HEADER_SIZE) {
        qremove(qp);
        return;
    }
    if (qp->q_kind & QF_PRIMING) {
        // The root servers are never given up: asked again in an hour.
        unsched(qp);
        schedretry(qp, 3600L * 1000);
        // A new lifetime, so that the retry in an hour sends again.
        qp->q_deadline = tt.tv_sec + 3600 + QUERY_LIFETIME;
        hdr_set_rcode(msg, R_NOERROR);
        hdr_set_qr(msg, false);
        hdr_set_aa(msg, false);
        qp->q_forwarder = fwdtab;
        for (int i = 0; i < qp->q_naddr; i++)
            qp->q_servers[i].nretry = 0;
        return;
    }
    ddt_printf(5, "give up\n");
    memcpy(msg, &qp->q_id, 2);
    hdr_set_qr(msg);
    hdr_set_rd(msg);
    if (!no_recursion)
        hdr_set_ra(msg);
    hdr_set_rcode(msg, R_SERVFAIL);
    if (send_msg(msg, len, qp) != 0)
        ddt_printf(1, "gave up retry(x%lx) nsid=%d id=%d\n", (unsigned long)qp,
                   ntohs(qp->q_nsid), ntohs(qp->q_id));
    qremove(qp);
}

// The next slot of qp to send to after slot `from`: one with sends left
// whose server is not down; -1 when none is left.
int next_slot(const pending_query* qp, int from)
{
    int n = from;
    for (int k = 0; k < qp->q_naddr; k++) {
        if (++n >= qp->q_naddr)
            n = 0;
        const server_slot& s = qp->q_servers[n];
        if (s.nretry < MAX_TRIES && !srv_down(s.addr, tt.tv_sec))
            return n;
    }
    return -1;
}

void retry(pending_query* qp)
{
    ddt_printf(3, "retry(x%lx) id=%d\n", (unsigned long)qp, ntohs(qp->q_id));
    if (qp->q_query == nullptr) {
        qremove(qp);
        return;
    }
    if (qp->q_deadline != 0 && qp->q_deadline < tt.tv_sec) {
        ddt_printf(1, "retry(x%lx): expired @ %lu (%d secs before now (%lu))\n",
                   (unsigned long)qp, (unsigned long)qp->q_deadline,
                   int(tt.tv_sec - qp->q_deadline), (unsigned long)tt.tv_sec);
        if (qp->q_tcpstream == nullptr && !(qp->q_kind & QF_PRIMING)) {
            qremove(qp);
            return;
        }
        resolve_give_up(qp);
        return;
    }
    if (qp->q_kind & QF_WAITING) {
        // Waited long enough for a name server's address: look again.
        resolve_resume_waiting(qp);
        return;
    }
    // A TCP connection still at it has had its time.
    tcpq_abandon(qp);
    int n = qp->q_curaddr;
    bool found = false;
    if (qp->q_forwarder != nullptr) {
        qp->q_forwarder = qp->q_forwarder->next;
        found = qp->q_forwarder != nullptr;
        // Out of forwarders: on to the servers themselves.
    } else if (n < qp->q_naddr) {
        server_slot& cur = qp->q_servers[n];
        cur.nretry++;
        // The send to it went unanswered for its whole time-out.
        if (timerisset(&cur.stime))
            srv_timed_out(cur.addr, int64_t(cur.stime.tv_sec) * 1000 + cur.stime.tv_usec / 1000,
                          resolve_now_ms());
    }
    if (!found && !forward_only && qp->q_naddr > 0) {
        int next = next_slot(qp, qp->q_forwarder != nullptr ? qp->q_naddr - 1 : n);
        if (next >= 0) {
            n = next;
            found = true;
        }
    }
    if (!found) {
        resolve_give_up(qp);
        return;
    }
    qp->q_curaddr = uint8_t(n);
    hdr_set_rd(qp->q_query, qp->q_forwarder != nullptr);
    const net_sockaddr* to = resolve_upstream_dest(qp);
    if (ddt_on(1)) {
        ddt_printf(1, "%s(addr=%d n=%d) -> %s nsid=%d id=%d %ldms\n",
                   qp->q_forwarder != nullptr ? "reforw" : "resend", n, qp->q_servers[n].nretry, sin_ntoa(to),
                   ntohs(qp->q_nsid), ntohs(qp->q_id),
                   qp->q_forwarder != nullptr ? 0L : long(srv_rto(*to)));
    }
    // A server asked before (nretry counts the sends that went unanswered)
    // may be one that drops queries with EDNS.
    bool again = qp->q_forwarder == nullptr && qp->q_servers[n].nretry > 0;
    if (resolve_upstream_send(qp, to, "retry", again) != 0)
        ddt_printf(3, "error resending msg errno=%d\n", errno);
    hdr_set_rd(qp->q_query, true);
    nameserIncr(na_sockaddr_addr(*to), nssSentDupQ);
    unsched(qp);
    schedretry(qp, next_interval(qp));
}
