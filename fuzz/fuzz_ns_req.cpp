// Feeds arbitrary requests to the answer builder (ns_answer) against a
// small database built once at start: a primary zone with the usual record
// kinds, a CNAME chain and loop, a wildcard, a delegation with glue, a zone
// with an access list, two signed zones (NSEC and NSEC3) for requests with
// the DO bit, cached delegations and negative entries, and root
// hints.  Every answer is checked: it fits the buffer, and its records,
// walked by the counts in its header, end exactly at its end, and an
// answer over UDP is no larger than the size agreed with its EDNS record.
// Each request is then signed with one of the server's two TSIG keys (byte
// 1 picks it; example.test requires the first for transfers and NOTIFY)
// and answered again: the answer must be signed with that key over the
// request's MAC, or carry the unsigned BADKEY record of the zone's refusal.
//
// Input: byte 0 selects the transport and switches (bit 0 TCP with a
// 4096-byte buffer, bit 1 fake-iquery, bit 2 no-recursion, bit 3 priming,
// bit 4 query logging, bit 5 debug tracing at level 10 into /dev/null,
// bit 6 no cookies, bit 7 an offered UDP payload of 4096 instead of 1232);
// bytes 1-4 are the sender's IPv4 address, except that one in 240.0.0.0/4
// stands for the IPv6 sender 2001:db8::<bytes 1-4>; the rest
// is the message.  A request that is forwarded upstream goes no further
// than a send hook, and every pending query is purged after each input.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "answer.h"
#include "denial.h"
#include "compat/debug.h"
#include "compat/syslog.h"
#include "db.h"
#include "fuzz_db_records.h"
#include "ns_stream.h"
#include "pending_query.h"
#include "qsock.h"
#include "resolver/edns.h"
#include "resolver/tsig.h"
#include "resolver/wire.h"
#include "settings.h"
#include "zone.h"

using namespace fuzz_records;

namespace {

std::vector<uint8_t> pref(uint16_t p, const char* name)
{
    std::vector<uint8_t> v{uint8_t(p >> 8), uint8_t(p)};
    std::vector<uint8_t> n = names({name});
    v.insert(v.end(), n.begin(), n.end());
    return v;
}

std::vector<uint8_t> soa(const char* m, const char* r)
{
    std::vector<uint8_t> v = names({m, r});
    for (uint32_t x : {1u, 3600u, 600u, 86400u, 300u}) {
        uint8_t b[4];
        put_u32(x, b);
        v.insert(v.end(), b, b + 4);
    }
    return v;
}

// Record data in the internal form from its wire RDATA.
std::vector<uint8_t> from_wire(int type, const std::vector<uint8_t>& rdata)
{
    std::vector<uint8_t> out(rdata.size() + size_t(2) * DNS_NAME_TEXT_MAX);
    int n = rdata_from_wire(rdata.data(), rdata.size(), 0, int(rdata.size()), type, out.data(),
                            int(out.size()));
    if (n < 0)
        abort();
    out.resize(size_t(n));
    return out;
}

std::vector<uint8_t> wire(const char* name)
{
    std::vector<uint8_t> w(DNS_NAME_WIRE_MAX);
    int n = dn_comp(name, w.data(), int(w.size()), nullptr, nullptr);
    if (n < 0)
        abort();
    w.resize(size_t(n));
    return w;
}

// Zone data of zone at name with an RRSIG over it (a short fake signature).
void signed_put(int zone, const char* name, int type, const std::vector<uint8_t>& data)
{
    put(zone, name, type, data);
    std::vector<uint8_t> sig{uint8_t(type >> 8), uint8_t(type), 13, 2, 0, 0, 14, 16,
                             0xff, 0xff, 0xff, 0xff, 0, 0, 0, 1, 0x12, 0x34};
    std::vector<uint8_t> signer = wire(zones[zone].z_origin);
    sig.insert(sig.end(), signer.begin(), signer.end());
    sig.insert(sig.end(), {'s', 'i', 'g'});
    put(zone, name, T_RRSIG, from_wire(T_RRSIG, sig));
}

// The bitmap of window 0 with the given types.
std::vector<uint8_t> bitmap(std::initializer_list<int> types)
{
    std::vector<uint8_t> map(34, 0);
    int top = 0;
    for (int t : types) {
        map[size_t(2) + size_t(t / 8)] |= uint8_t(0x80 >> (t % 8));
        top = std::max(top, t / 8 + 1);
    }
    map[1] = uint8_t(top);
    map.resize(size_t(2) + size_t(top));
    return map;
}

std::string base32hex(const uint8_t* p, int n)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuv";
    std::string s;
    uint32_t bits = 0;
    int nbits = 0;
    for (int i = 0; i < n; i++) {
        bits = (bits << 8) | p[i];
        nbits += 8;
        while (nbits >= 5) {
            s.push_back(digits[(bits >> (nbits - 5)) & 31]);
            nbits -= 5;
        }
    }
    if (nbits > 0)
        s.push_back(digits[(bits << (5 - nbits)) & 31]);
    return s;
}

// Two signed zones for the DO path: nsec.test with an NSEC chain and
// nsec3.test with NSEC3 records (opt-out, one iteration, salt ab) of its
// real hashes, each with a wildcard, an empty non-terminal and
// delegations with and without DS.
void signed_zones()
{
    const char* const nsec_names[] = {"nsec.test", "a.nsec.test", "d.nsec.test", "*.w.nsec.test",
                                      "x.y.nsec.test"};
    int z = new_zone("nsec.test");
    signed_put(z, "nsec.test", T_SOA, soa("ns.nsec.test", "h.nsec.test"));
    signed_put(z, "nsec.test", T_NS, names({"a.nsec.test"}));
    signed_put(z, "nsec.test", T_DNSKEY, {1, 0, 3, 13, 'k'});
    signed_put(z, "a.nsec.test", T_A, addr("192.0.2.1"));
    put(z, "d.nsec.test", T_NS, names({"a.nsec.test"}));
    signed_put(z, "d.nsec.test", T_DS, {0x30, 0x39, 13, 2, 0xde, 0xad});
    signed_put(z, "*.w.nsec.test", T_TXT, {1, 'w'});
    signed_put(z, "x.y.nsec.test", T_A, addr("192.0.2.3"));
    for (size_t i = 0; i < std::size(nsec_names); i++) {
        std::vector<uint8_t> r = wire(nsec_names[(i + 1) % std::size(nsec_names)]);
        std::vector<uint8_t> map = bitmap({T_A, T_NS, T_TXT, T_NSEC, T_RRSIG});
        r.insert(r.end(), map.begin(), map.end());
        signed_put(z, nsec_names[i], T_NSEC, from_wire(T_NSEC, r));
    }

    const char* const nsec3_names[] = {"nsec3.test", "a.nsec3.test", "*.w.nsec3.test",
                                       "w.nsec3.test", "y.nsec3.test", "x.y.nsec3.test",
                                       "s.nsec3.test"};
    int z3 = new_zone("nsec3.test");
    signed_put(z3, "nsec3.test", T_SOA, soa("ns.nsec3.test", "h.nsec3.test"));
    signed_put(z3, "nsec3.test", T_NS, names({"a.nsec3.test"}));
    signed_put(z3, "nsec3.test", T_NSEC3PARAM, {1, 0, 0, 1, 1, 0xab});
    signed_put(z3, "a.nsec3.test", T_A, addr("192.0.2.1"));
    put(z3, "d.nsec3.test", T_NS, names({"a.nsec3.test"}));  // opt-out: no NSEC3
    put(z3, "s.nsec3.test", T_NS, names({"a.nsec3.test"}));
    signed_put(z3, "s.nsec3.test", T_DS, {0x30, 0x39, 13, 2, 0xde, 0xad});
    signed_put(z3, "*.w.nsec3.test", T_TXT, {1, 'w'});
    signed_put(z3, "x.y.nsec3.test", T_A, addr("192.0.2.3"));
    std::vector<std::string> hashes;
    const uint8_t salt = 0xab;
    for (const char* n : nsec3_names) {
        std::vector<uint8_t> w = wire(n);
        uint8_t h[NSEC3_HASH_LEN];
        answer_nsec3_hash(w.data(), int(w.size()), &salt, 1, 1, h);
        hashes.emplace_back(reinterpret_cast<char*>(h), NSEC3_HASH_LEN);
    }
    std::vector<std::string> sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); i++) {
        const std::string& next = sorted[(i + 1) % sorted.size()];
        std::vector<uint8_t> r{1, NSEC3_FLAG_OPTOUT, 0, 1, 1, 0xab, NSEC3_HASH_LEN};
        r.insert(r.end(), next.begin(), next.end());
        std::vector<uint8_t> map = bitmap({T_A, T_NS, T_TXT, T_RRSIG});
        r.insert(r.end(), map.begin(), map.end());
        std::string owner =
            base32hex(reinterpret_cast<const uint8_t*>(sorted[i].data()), NSEC3_HASH_LEN) +
            ".nsec3.test";
        signed_put(z3, owner.c_str(), T_NSEC3, from_wire(T_NSEC3, r));
    }
}

void setup()
{
    // The log file is placed in a directory that does not exist, so log
    // lines go nowhere (and informational ones are dropped early).
    setenv("ZONOD_SYSTEM_DIR", "/nonexistent/fuzz_ns_req/", 1);
    no_log = 1;
    tt.tv_sec = 1000000000;
    main_table = savehash(nullptr);
    hint_table = savehash(nullptr);
    zone_table_init();

    int z = new_zone("example.test");
    put(z, "example.test", T_SOA, soa("ns1.example.test", "h.example.test"));
    put(z, "example.test", T_NS, names({"ns1.example.test"}));
    put(z, "example.test", T_NS, names({"ns2.example.test"}));
    put(z, "example.test", T_MX, pref(10, "mx.example.test"));
    put(z, "ns1.example.test", T_A, addr("192.0.2.1"));
    put(z, "ns2.example.test", T_A, addr("192.0.2.2"));
    put(z, "mx.example.test", T_A, addr("192.0.2.3"));
    put(z, "mx.example.test", T_AAAA, std::vector<uint8_t>(16, 1));
    for (const char* a : {"192.0.2.10", "192.0.2.11", "192.0.2.12"})
        put(z, "www.example.test", T_A, addr(a));
    put(z, "www.example.test", T_TXT, {5, 'h', 'e', 'l', 'l', 'o'});
    put(z, "www.example.test", T_HINFO, {2, 'P', 'C', 3, 'D', 'O', 'S'});
    put(z, "alias.example.test", T_CNAME, names({"www.example.test"}));
    put(z, "out.example.test", T_CNAME, names({"www.other.test"}));
    put(z, "loop.example.test", T_CNAME, names({"loop.example.test"}));
    put(z, "*.wild.example.test", T_A, addr("192.0.2.30"));
    put(z, "*.wild.example.test", T_MX, pref(5, "alias.example.test"));
    put(z, "sub.example.test", T_NS, names({"ns.sub.example.test"}));
    put(z, "sub.example.test", T_NS, names({"ns.far.test"}));
    put(z, "ns.sub.example.test", T_A, addr("192.0.2.40"));
    put(z, "_sip._udp.example.test", T_SRV, {0, 1, 0, 2, 0x13, 0xc4, 's', 0});
    put(z, "rp.example.test", T_RP, names({"me.example.test", "txt.example.test"}));
    put(z, "px.example.test", T_PX, {0, 1, 'a', 0, 'b', 0});
    put(z, "big.example.test", T_TXT, std::vector<uint8_t>(256, 255));
    for (int i = 0; i < 40; i++) {
        char a[32];
        snprintf(a, sizeof a, "198.51.100.%d", i + 1);
        put(z, "many.example.test", T_A, addr(a));
    }

    int s = new_zone("secure.test");
    put(s, "secure.test", T_SOA, soa("ns.secure.test", "h.secure.test"));
    put(s, "secure.test", T_NS, names({"ns.secure.test"}));
    put(s, "host.secure.test", T_A, addr("10.0.0.1"));
    zones[s].z_secure_list = netinfo_new(htonl(0x0A000000), htonl(0xFF000000));

    signed_zones();

    put(0, "other.test", T_NS, names({"ns.other.test"}));
    put(0, "ns.other.test", T_A, addr("198.51.100.200"));
    put(0, "gone.other.test", T_A, {}, R_NXDOMAIN);
    std::vector<uint8_t> proof = soa("ns.other.test", "h.other.test");
    std::vector<uint8_t> zn = names({"other.test"});
    proof.insert(proof.end(), zn.begin(), zn.end());
    put(0, "nod.other.test", T_MX, proof, RCODE_NODATA);

    put(0, "", T_NS, names({"a.root.test"}), 0, hint_table);
    put(0, "a.root.test", T_A, addr("198.51.100.53"), 0, hint_table);

    xfrnets = netinfo_new(htonl(0x0A000000), htonl(0xFF000000));

    // Keys: example.test hands out transfers and takes NOTIFY only signed
    // with the first; the second is known but not the zone's.
    if (tsig_key_make("fuzz.key", "hmac-sha256", "ZnV6eiBrZXkgb2YgdGhlIGhhcm5lc3M=",
                      &tsig_keys[0]) != 0 ||
        tsig_key_make("other.key", "hmac-sha1", "b3RoZXI=", &tsig_keys[1]) != 0)
        abort();
    tsig_key_count = 2;
    static char origin[] = "example.test";
    static zone_keys required{nullptr, origin, {0}, 1};
    required_keys = &required;
}

// The answer to a request the harness signed: signed with the same key
// over the request's MAC (or the unsigned BADKEY record of a zone that
// does not take the key).
bool answer_signed(uint8_t* msg, int len, const tsig_key& key, tsig_chain& chain)
{
    size_t l = size_t(len);
    uint16_t peer_error = 0;
    const int r = tsig_verify(msg, &l, key, chain, uint64_t(time(nullptr)), true, &peer_error);
    return r == 0 || (r == TSIG_E_PEER && peer_error == TSIG_BADKEY);
}

// Walks the answer by its counts; true when every record is whole and the
// last one ends at len.
bool answer_consistent(const uint8_t* msg, int len)
{
    if (len < DNS_HEADER_SIZE)
        return false;
    msg_cursor c(std::span<const uint8_t>(msg, size_t(len)), DNS_HEADER_SIZE);
    int qd = get_u16(msg + 4);
    int rr = get_u16(msg + 6) + get_u16(msg + 8) + get_u16(msg + 10);
    for (int i = 0; i < qd; i++) {
        c.skip_name();
        c.skip(4);
    }
    for (int i = 0; i < rr; i++) {
        c.skip_name();
        c.skip(8);
        c.skip(c.u16());
    }
    return !c.err() && c.remaining() == 0;
}

stream_conn conn;

// Queries forwarded upstream never leave the process.
int drop_send(int, const uint8_t*, int, const net_sockaddr*)
{
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setup();
        qsock_send_hook = drop_send;
        ready = true;
    }
    if (size < 5)
        return 0;
    bool tcp = (data[0] & 1) != 0;
    fake_iquery = (data[0] >> 1) & 1;
    no_recursion = (data[0] >> 2) & 1;
    priming = (data[0] >> 3) & 1;
    query_log = (data[0] >> 4) & 1;
    static FILE* devnull = fopen("/dev/null", "w");
    bool tracing = ((data[0] >> 5) & 1) != 0 && devnull != nullptr;
    ddt = tracing ? devnull : nullptr;
    debug = tracing ? 10 : 0;
    no_cookies = (data[0] >> 6) & 1;
    edns_udp_size = (data[0] & 0x80) != 0 ? 4096 : EDNS_PAYLOAD_DEFAULT;
    prime_needed = 0;
    net_endpoint sender;
    sender.port = 1234;
    if (data[1] >= 0xF0) {
        uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8};
        memcpy(b + 12, data + 1, 4);
        sender.addr = na_from_v6(b);
    } else {
        uint32_t w;
        memcpy(&w, data + 1, 4);
        sender.addr = na_from_v4(w);
    }
    const net_sockaddr from = na_sockaddr(sender);

    const int bufsize = 4096;
    size_t n = size - 5;
    if (n > size_t(bufsize))
        n = size_t(bufsize);
    std::vector<uint8_t> buf(data + 5, data + 5 + n);
    buf.resize(size_t(bufsize));
    edns_info e;
    int limit = bufsize;
    if (!tcp && edns_find(std::span<const uint8_t>(buf.data(), n), &e) != edns_scan::formerr)
        limit = edns_udp_limit(e, config_edns_payload());
    conn.rfd = -1;
    int anslen = 0;
    req_action act = ns_answer(buf.data(), int(n), bufsize, tcp ? &conn : nullptr, &from,
                               tcp ? -1 : 3, &anslen);
    if (act == req_action::Finish) {
        if (anslen < DNS_HEADER_SIZE || anslen > limit)
            abort();
        if (!answer_consistent(buf.data(), anslen))
            abort();
    }
    // Forwarded requests end here (the table would otherwise fill up).
    qpurge();

    // The same request signed (byte 1 picks the key): the TSIG check lets
    // it through, and whatever is answered is signed.
    if (n < DNS_HEADER_SIZE)
        return 0;
    const tsig_key& key = tsig_keys[data[1] & 1];
    std::vector<uint8_t> req(data + 5, data + 5 + n);
    req.resize(size_t(bufsize));
    tsig_chain client;
    size_t signed_len = 0;
    size_t at = 0;
    if (tsig_sign(req.data(), n, size_t(bufsize), key, client, uint64_t(time(nullptr)),
                  &signed_len) != 0 ||
        !tsig_find(req.data(), signed_len, &at) || at != n)
        return 0;
    act = ns_answer(req.data(), int(signed_len), bufsize, tcp ? &conn : nullptr, &from,
                    tcp ? -1 : 3, &anslen);
    if (act == req_action::Finish) {
        if (anslen < DNS_HEADER_SIZE || anslen > bufsize || !answer_consistent(req.data(), anslen))
            abort();
        if (!answer_signed(req.data(), anslen, key, client))
            abort();
    }
    qpurge();
    return 0;
}
