// Fixture, builders and answer parser of the query-answering tests.
#include "query_support.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pending_query.h"
#include "qsock.h"
#include "settings.h"

std::string rr_row::text() const { return name + " " + type_name(type) + " " + data; }

std::vector<std::string> answer::texts(const std::vector<rr_row>& s) const
{
    std::vector<std::string> v;
    for (const rr_row& r : s)
        v.push_back(r.text());
    return v;
}

namespace {

bool parse_rr(msg_cursor& c, rr_row* r, bool question)
{
    const uint8_t* msg = c.message().data();
    const uint8_t* eom = msg + c.message().size();
    char name[DNS_NAME_TEXT_MAX];
    if (dn_expand(msg, eom, c.here(), name, sizeof name) >= 0) {
        c.name(name, sizeof name);
        r->name = name;
    } else if (question && c.skip_name() > 0) {
        r->name.assign(1, '?');  // a name the text form cannot hold (a zero byte in a label)
    } else {
        return false;
    }
    r->type = c.u16();
    r->cls = c.u16();
    if (question)
        return !c.err();
    r->ttl = c.u32();
    int rdlen = c.u16();
    size_t rd = c.pos();
    if (c.err() || c.remaining() < size_t(rdlen))
        return false;
    const uint8_t* p = msg + rd;
    char n1[DNS_NAME_TEXT_MAX], n2[DNS_NAME_TEXT_MAX];
    char buf[2200];
    int k;
    switch (r->type) {
    case T_A:
        if (rdlen != 4)
            return false;
        inet_ntop(AF_INET, p, buf, sizeof buf);
        r->data = buf;
        break;
    case T_NS:
    case T_CNAME:
    case T_PTR:
        if (dn_expand(msg, eom, p, n1, sizeof n1) != rdlen)
            return false;
        r->data = n1;
        break;
    case T_MX:
        if (rdlen < 3 || dn_expand(msg, eom, p + 2, n1, sizeof n1) != rdlen - 2)
            return false;
        r->data = std::to_string(get_u16(p)) + " " + n1;
        break;
    case T_SOA:
        k = dn_expand(msg, eom, p, n1, sizeof n1);
        if (k < 0)
            return false;
        {
            int k2 = dn_expand(msg, eom, p + k, n2, sizeof n2);
            if (k2 < 0 || k + k2 + 20 != rdlen)
                return false;
            r->data = std::string(n1) + " " + n2 + " " + std::to_string(get_u32(p + k + k2));
        }
        break;
    case T_RRSIG:
        // The signature bytes as text (the tests sign with readable texts).
        if (rdlen < 19)
            return false;
        k = dn_expand(msg, eom, p + 18, n1, sizeof n1);
        if (k < 0 || 18 + k > rdlen)
            return false;
        r->data.assign(reinterpret_cast<const char*>(p + 18 + k), size_t(rdlen - 18 - k));
        break;
    case T_NSEC:
        k = dn_expand(msg, eom, p, n1, sizeof n1);
        if (k < 0 || k > rdlen)
            return false;
        r->data = n1;
        break;
    case T_TXT:
        if (rdlen < 1 || p[0] + 1 > rdlen)
            return false;
        r->data.assign(reinterpret_cast<const char*>(p + 1), p[0]);
        break;
    default:
        for (int i = 0; i < rdlen; i++) {
            snprintf(buf, sizeof buf, "%02x", p[i]);
            r->data += buf;
        }
        break;
    }
    c.skip(size_t(rdlen));
    return !c.err();
}

}  // namespace

// On a bad record the answer is returned as it stands, with the header and the records read so
// far, and the final assignment to parsed is not reached. len must not be negative.
answer parse_answer(const uint8_t* msg, int len)
{
    answer a;
    a.len = len;
    if (!header_get(std::span<const uint8_t>(msg, size_t(len)), &a.h))
        return a;
    msg_cursor c(std::span<const uint8_t>(msg, size_t(len)), DNS_HEADER_SIZE);
    std::vector<rr_row>* sects[4] = {&a.qd, &a.an, &a.ns, &a.ar};
    int counts[4] = {a.h.qdcount, a.h.ancount, a.h.nscount, a.h.arcount};
    for (int s = 0; s < 4; s++)
        for (int i = 0; i < counts[s]; i++) {
            // Only section 0 holds questions, which have no TTL or data.
            rr_row r;
            if (!parse_rr(c, &r, s == 0))
                return a;
            sects[s]->push_back(r);
        }
    // Bytes left over after the counted records also make the answer count as not parsed.
    a.parsed = c.remaining() == 0;
    return a;
}

std::vector<uint8_t> make_query(const char* name, int type, int cls, bool rd, int opcode,
                                uint16_t id)
{
    std::vector<uint8_t> q(DNS_HEADER_SIZE + DNS_NAME_WIRE_MAX + 4);
    dns_header h;
    h.id = id;
    h.opcode = uint8_t(opcode);
    h.rd = rd;
    h.qdcount = 1;
    header_put(h, q.data());
    int n = dn_comp(name, q.data() + DNS_HEADER_SIZE, DNS_NAME_WIRE_MAX, nullptr, nullptr);
    EXPECT_GT(n, 0);
    put_u16(uint16_t(type), q.data() + DNS_HEADER_SIZE + n);
    put_u16(uint16_t(cls), q.data() + DNS_HEADER_SIZE + n + 2);
    q.resize(size_t(DNS_HEADER_SIZE) + size_t(n) + 4);
    return q;
}

std::vector<uint8_t> u16_be(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

std::vector<uint8_t> a_form(const char* dotted)
{
    std::vector<uint8_t> v(4);
    EXPECT_EQ(inet_pton(AF_INET, dotted, v.data()), 1);
    return v;
}

// The numbers follow the SOA order: serial, refresh, retry, expire, minimum. Only the first and
// last can be chosen by a test.
std::vector<uint8_t> soa_form(const char* mname, const char* rname, uint32_t serial,
                              uint32_t minimum)
{
    std::vector<uint8_t> v = names_form({mname, rname});
    uint32_t nums[5] = {serial, 3600, 600, 86400, minimum};
    for (uint32_t n : nums) {
        uint8_t b[4];
        put_u32(n, b);
        v.insert(v.end(), b, b + 4);
    }
    return v;
}

std::vector<sent_query> sent_queries;

namespace {
int keep_sent(int, const uint8_t* msg, int len, const net_sockaddr* to)
{
    sent_queries.push_back({to->sin, std::vector<uint8_t>(msg, msg + len)});
    return 0;
}
}  // namespace

void QueryTest::SetUp()
{
    // Nothing the forwarding code sends leaves the process.
    qsock_send_hook = keep_sent;
    sent_queries.clear();
    free_netlist(&xfrnets);
    ASSERT_EQ(db_tables_new(), 0);
    // A fixed clock makes expiry times predictable: crr with a ttl of 300 stores 1000000300.
    tt.tv_sec = 1000000000;
    tt.tv_usec = 0;
    no_recursion = 0;
    no_fetch_glue = 1;
    query_log = 0;
    forward_only = 0;
    fake_iquery = 0;
    priming = 0;
    prime_needed = 0;
    findns_reset_noroot();
    captured_log.clear();
    conn.rfd = -1;
}

void QueryTest::TearDown()
{
    qpurge();
    db_tables_reset();
    free_netlist(&xfrnets);
}

// Returns the zone index that zrr expects. With auth false the zone exists but has no ZONE_AUTH
// flag.
int QueryTest::add_zone(const char* origin, uint8_t type, bool auth)
{
    int z = zone_slot(origin, type, C_IN);
    zones[z].z_minimum = 300;
    zones[z].z_flags = auth ? ZONE_AUTH : 0;
    zones[z].z_lastupdate = tt.tv_sec;
    zones[z].z_expire = 86400;
    return z;
}

void QueryTest::zrr(int zone, const char* name, int type, const std::vector<uint8_t>& data,
                    uint32_t ttl, int cls)
{
    // Zone data keeps its ttl as a plain duration, unlike crr, which adds the current time.
    datum* dp = savedata(cls, type, ttl, data.data(), int(data.size()));
    dp->d_zone = int16_t(zone);
    dp->d_cred = DB_C_ZONE;
    // The level comes from the zone's origin, not from name, so all records of a zone share it.
    dp->d_clev = unsigned(db_getclev(zones[zone].z_origin));
    int r = db_update(name, dp, dp, UPD_NODATA, main_table);
    EXPECT_EQ(r, 0) << name;
    // The datum is freed here only when db_update refused it; after success the table holds it.
    if (r != 0)
        db_free(dp);
}

void QueryTest::crr(const char* name, int type, const std::vector<uint8_t>& data, uint32_t ttl,
                    unsigned cred, int rcode, hash_table** htp)
{
    // Cached data stores the moment it expires, so the ttl counts from the fixed clock.
    datum* dp = savedata(C_IN, type, uint32_t(tt.tv_sec) + ttl, data.data(), int(data.size()));
    dp->d_cred = cred;
    dp->d_rcode = unsigned(rcode);
    // Without htp the record goes into main_table.
    int r = db_update(name, dp, dp, 0, htp != nullptr ? *htp : main_table);
    EXPECT_EQ(r, 0) << name;
    if (r != 0)
        db_free(dp);
}

answer QueryTest::ask(const std::vector<uint8_t>& q, int bufsize, bool tcp, const char* from)
{
    std::vector<uint8_t> buf(size_t(std::max<int>(bufsize, int(q.size()))));
    memcpy(buf.data(), q.data(), q.size());
    // The sender: an IPv4 or IPv6 address, port 5353.
    net_endpoint ep;
    EXPECT_EQ(na_parse(from, &ep.addr), 0) << from;
    ep.port = 5353;
    const net_sockaddr sin = na_sockaddr(ep);
    int anslen = 0;
    last_action = ns_answer(buf.data(), int(q.size()), int(buf.size()), tcp ? &conn : nullptr,
                            &sin, tcp ? -1 : 3, &anslen);
    if (last_action != req_action::Finish)
        return answer{};
    EXPECT_LE(anslen, bufsize);
    return parse_answer(buf.data(), anslen);
}

int QueryTest::add_secure_zone()
{
    int z = add_zone("secure.test");
    zrr(z, "secure.test", T_SOA, soa_form("ns.secure.test", "h.secure.test", 1, 60));
    zrr(z, "secure.test", T_NS, names_form({"ns.secure.test"}));
    zrr(z, "host.secure.test", T_A, a_form("192.0.2.99"));
    return z;
}

// A small zone with one case of each kind: several addresses for one name, a wildcard, an alias, a
// mail exchanger and a delegated subdomain.
int QueryTest::load_example()
{
    int z = add_zone("example.com");
    zrr(z, "example.com", T_SOA, soa_form("ns1.example.com", "hostmaster.example.com", 7, 300));
    zrr(z, "example.com", T_NS, names_form({"ns1.example.com"}));
    zrr(z, "example.com", T_NS, names_form({"ns2.example.com"}));
    zrr(z, "ns1.example.com", T_A, a_form("192.0.2.1"));
    zrr(z, "ns2.example.com", T_A, a_form("192.0.2.2"));
    zrr(z, "www.example.com", T_A, a_form("192.0.2.10"));
    zrr(z, "www.example.com", T_A, a_form("192.0.2.11"));
    zrr(z, "www.example.com", T_A, a_form("192.0.2.12"));
    // The preference comes before the name, the layout parse_rr turns into "10 mx.example.com".
    zrr(z, "mail.example.com", T_MX, cat({u16_be(10), names_form({"mx.example.com"})}));
    zrr(z, "mx.example.com", T_A, a_form("192.0.2.20"));
    zrr(z, "*.wild.example.com", T_A, a_form("192.0.2.30"));
    zrr(z, "alias.example.com", T_CNAME, names_form({"www.example.com"}));
    // The NS record delegates sub.example.com. Its server's name lies inside that subdomain, so
    // the address below is needed as glue to reach it.
    zrr(z, "sub.example.com", T_NS, names_form({"ns.sub.example.com"}));
    zrr(z, "ns.sub.example.com", T_A, a_form("192.0.2.40"));
    return z;
}
