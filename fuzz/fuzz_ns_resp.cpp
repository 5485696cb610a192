// Feeds arbitrary responses to ns_resp for a pending query.  For every
// input a small database is built afresh (cached servers of z.test, a zone
// of our own, root hints) and one query is made pending; the rest of the
// input becomes its answer, with the query's upstream id, from the address
// it was sent to (or, by a switch, from another), on its own socket.
// Everything the code would send goes to a hook that drops it.  After the
// answer every query is purged and the database freed: nothing may stay
// referenced, and the query table must be empty.
//
// Input: byte 0 selects the query (bits 0-1: a client's query, a client's
// query of a CNAME chain, a system query, or root priming; bit 2: a zone
// serial query to an explicit master instead; bit 3: forward-only through a
// forwarder; bit 4: the answer comes from an address not asked; bit 5:
// debug tracing at level 10 into /dev/null); byte 1 the question type (A,
// NS, MX, SOA, ANY, CNAME, TXT, PTR by its low 3 bits); the rest is the
// answer, whose first two bytes are replaced by the query's id and whose
// QR bit is set.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "answer.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "findns.h"
#include "forward.h"
#include "fuzz_db_records.h"
#include "handoff.h"
#include "pending_query.h"
#include "qsock.h"
#include "qtable.h"
#include "response.h"
#include "resolver/res.h"
#include "resolver/wire.h"
#include "priming.h"
#include "settings.h"
#include "zone.h"

using namespace fuzz_records;

namespace {

struct sent_to {
    net_sockaddr to;
    int slot;
};
std::vector<sent_to> sends;

int keep_send(int slot, const uint8_t*, int, const net_sockaddr* to)
{
    sends.push_back({*to, slot});
    return 0;
}

void build_database()
{
    tt.tv_sec = 1000000000;
    tt.tv_usec = 0;
    main_table = savehash(nullptr);
    hint_table = savehash(nullptr);
    zone_table_init();
    int z = new_zone("own.test");
    std::vector<uint8_t> soa = names({"ns.own.test", "h.own.test"});
    soa.resize(soa.size() + 20, 1);
    put(z, "own.test", T_SOA, soa);
    put(z, "own.test", T_NS, names({"ns.own.test"}));
    put(z, "ns.own.test", T_A, addr("192.0.2.50"));

    put(0, "z.test", T_NS, names({"ns1.z.test"}));
    put(0, "z.test", T_NS, names({"ns2.z.test"}));
    put(0, "ns1.z.test", T_A, addr("192.0.2.1"));
    put(0, "ns2.z.test", T_A, addr("192.0.2.2"));
    put(0, "test", T_NS, names({"ns.test"}));
    put(0, "ns.test", T_A, addr("192.0.2.3"));
    put(0, "", T_NS, names({"a.root.test"}), 0, hint_table);
    put(0, "", T_NS, names({"b.root.test"}), 0, hint_table);
    put(0, "a.root.test", T_A, addr("192.0.2.101"), 0, hint_table);
    put(0, "b.root.test", T_A, addr("192.0.2.102"), 0, hint_table);
}

void free_database()
{
    db_free_tree(main_table);
    db_free_tree(hint_table);
    main_table = nullptr;
    hint_table = nullptr;
    zone_table_free();
}

fwdinfo forwarder;

// Makes the pending query the input asks for; null when none was made.
pending_query* make_query(uint8_t kind, int qtype)
{
    const char* qname = "www.z.test";
    if (kind & 0x04) {
        const net_addr master = na_from_v4(htonl(0xC0000263));  // 192.0.2.99
        pending_query* qp = sysquery("own.test", C_IN, T_SOA, &master, 1, OP_QUERY);
        if (qp != nullptr) {
            qp->q_kind |= QF_ZSERIAL;
            qp->q_serialzone = 1;
        }
        return qp;
    }
    switch (kind & 0x03) {
    case 0:
    case 1: {
        std::vector<uint8_t> q(DNS_PACKET_MAX);
        int n = res_mkquery(OP_QUERY, qname, C_IN, qtype, nullptr, 0, nullptr, q.data(),
                            int(q.size()));
        if (n < 0)
            return nullptr;
        q[2] |= 0x01;  // RD
        const int len = n;
        hash_table* htp = main_table;
        const char* fname = nullptr;
        namebuf* np = nlookup("z.test", &htp, &fname, 0);
        datum* nsp[NSMAX] = {};
        int count = 0;
        if (findns(&np, C_IN, nsp, &count, 0) != FINDNS_SERVERS) {
            free_nsp(nsp);
            return nullptr;
        }
        net_sockaddr client{};
        client.sin.sin_family = AF_INET;
        client.sin.sin_addr.s_addr = htonl(0x7F000001);
        client.sin.sin_port = htons(5353);
        pending_query* qp = nullptr;
        forw_result r = ns_forw(nsp, q.data(), len, &client, nullptr, -1, &qp, qname, C_IN, qtype, np);
        free_nsp(nsp);
        if (r != FORW_OK || qp == nullptr)
            return nullptr;
        if ((kind & 0x03) == 1) {
            // A chain followed so far: the client's message with a CNAME.
            std::vector<uint8_t> orig(q.begin(), q.begin() + len);
            std::vector<uint8_t> rr = {0xC0, 0x0C, 0, 5, 0, 1, 0, 0, 0, 60, 0, 2, 0xC0, 0x0C};
            orig.insert(orig.end(), rr.begin(), rr.end());
            orig[7] = 1;
            qp->q_origquery = static_cast<uint8_t*>(malloc(orig.size()));
            memcpy(qp->q_origquery, orig.data(), orig.size());
            qp->q_origlen = int(orig.size());
            qp->q_cname = 1;
        }
        return qp;
    }
    case 2:
        return sysquery("ns9.z.test", C_IN, T_A, nullptr, 0, OP_QUERY);
    default: {
        prime_cache();
        return query_list;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    static FILE* devnull = nullptr;
    if (!ready) {
        setenv("ZONOD_SYSTEM_DIR", "/nonexistent/fuzz_ns_resp/", 1);
        no_log = 1;
        ns_port = htons(53);
        no_fetch_glue = 0;
        qsock_send_hook = keep_send;
        devnull = fopen("/dev/null", "w");
        forwarder.fwdaddr.sin.sin_family = AF_INET;
        forwarder.fwdaddr.sin.sin_port = htons(53);
        forwarder.fwdaddr.sin.sin_addr.s_addr = htonl(0xC00002C8);  // 192.0.2.200
        ready = true;
    }
    if (size < 2 + DNS_HEADER_SIZE)
        return 0;
    static const int types[] = {T_A, T_NS, T_MX, T_SOA, T_ANY, T_CNAME, T_TXT, T_PTR};
    const uint8_t kind = data[0];
    const int qtype = types[data[1] & 7];
    bool tracing = (kind & 0x20) != 0 && devnull != nullptr;
    ddt = tracing ? devnull : nullptr;
    debug = tracing ? 10 : 0;
    if (kind & 0x08) {
        fwdtab = &forwarder;
        forward_only = 1;
    } else {
        fwdtab = nullptr;
        forward_only = 0;
    }
    priming = 0;
    prime_needed = 0;
    sends.clear();
    build_database();

    pending_query* qp = make_query(kind, qtype);
    if (qp != nullptr && !sends.empty()) {
        std::vector<uint8_t> msg(data + 2, data + size);
        if (msg.size() > DNS_PACKET_MAX)
            msg.resize(DNS_PACKET_MAX);
        memcpy(msg.data(), &qp->q_nsid, 2);
        msg[2] |= 0x80;
        net_sockaddr from = sends.back().to;
        if (kind & 0x10)
            from.sin.sin_addr.s_addr ^= htonl(0x00000100);
        ns_resp(msg.data(), int(msg.size()), &from, sends.back().slot);
    }

    qpurge();
    if (query_count != 0 || query_list != nullptr || retry_list != nullptr)
        abort();
    fwdtab = nullptr;
    free_database();
    return 0;
}
