// Fixture and builders of the recursion tests.
#include "resolve_support.h"

#include <arpa/inet.h>

#include <cstring>

#include "compat/log_safe.h"
#include "complain.h"
#include "findns.h"
#include "nettab.h"
#include "qsock.h"
#include "servers.h"
#include "qtable.h"
#include "settings.h"

// Stands in for the network and the clock of the resolver under test. SetUp points qsock_send_hook
// at keep, so each message passed to the hook lands in sent, where a test reads its id, slot and
// destination to build a matching reply with msg_builder. Clock, settings and tables are globals,
// so SetUp puts them back to known values before a test adds records, and TearDown checks that no
// query is left over.
std::vector<sent_msg> sent;

namespace {
int keep(int slot, const uint8_t* msg, int len, const net_sockaddr* to)
{
    sent.push_back({slot, *to, std::vector<uint8_t>(msg, msg + len)});
    return 0;
}
}  // namespace

uint32_t ip(const char* dotted)
{
    in_addr a{};
    // A failed parse is reported but does not stop the test; the result is then the zero address.
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

sockaddr_in sockaddr_of(const char* dotted, uint16_t port)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = ip(dotted);
    s.sin_port = htons(port);
    return s;
}

std::vector<uint8_t> a_data(const char* dotted)
{
    uint32_t a = ip(dotted);
    std::vector<uint8_t> v(4);
    memcpy(v.data(), &a, 4);
    return v;
}

msg_builder::msg_builder(uint16_t id, uint16_t flags) : m(12, 0)
{
    put_u16(id, m.data());
    put_u16(flags, m.data() + 2);
}

std::vector<uint8_t> msg_builder::name(const char* text)
{
    uint8_t buf[DNS_NAME_WIRE_MAX];
    int n = dn_comp(text, buf, sizeof buf, nullptr, nullptr);
    EXPECT_GT(n, 0) << text;
    // A failed dn_comp returns -1, which becomes an empty vector here instead of a negative range.
    return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

msg_builder& msg_builder::question(const char* qname, int type, int cls)
{
    std::vector<uint8_t> n = name(qname);
    m.insert(m.end(), n.begin(), n.end());
    uint8_t f[4];
    put_u16(uint16_t(type), f);
    put_u16(uint16_t(cls), f + 2);
    m.insert(m.end(), f, f + 4);
    put_u16(uint16_t(get_u16(m.data() + 4) + 1), m.data() + 4);
    return *this;
}

msg_builder& msg_builder::rr(int sect, const char* owner, int type, uint32_t ttl,
                             const std::vector<uint8_t>& rdata, int cls)
{
    std::vector<uint8_t> n = name(owner);
    m.insert(m.end(), n.begin(), n.end());
    uint8_t f[10];
    put_u16(uint16_t(type), f);
    put_u16(uint16_t(cls), f + 2);
    put_u32(ttl, f + 4);
    put_u16(uint16_t(rdata.size()), f + 8);
    m.insert(m.end(), f, f + 10);
    m.insert(m.end(), rdata.begin(), rdata.end());
    // Taken after the inserts, which may move the buffer. The counts are two bytes each from
    // offset 4, so sect 1 gives offset 6.
    uint8_t* c = m.data() + 4 + ptrdiff_t(2) * sect;
    put_u16(uint16_t(get_u16(c) + 1), c);
    return *this;
}

void set_time_ms(int64_t ms)
{
    tt.tv_sec = time_t(ms / 1000);
    // The remainder goes from milliseconds to microseconds: 1234567 ms gives 1234 s and 567000 us.
    tt.tv_usec = suseconds_t(ms % 1000) * 1000;
}

bool run_first_retry()
{
    int64_t when = 0;
    if (!retry_list_first_time(&when))
        return false;
    // The clock jumps to the entry's time first, so that it is due when the list runs.
    set_time_ms(when);
    resolve_retry_list_run_first();
    return true;
}

void ResolveTest::SetUp()
{
    qsock_send_hook = keep;
    sent.clear();
    srv_clear();
    ASSERT_EQ(db_tables_new(), 0);
    tt.tv_sec = 1000000000;
    tt.tv_usec = 0;
    no_recursion = 0;
    no_fetch_glue = 1;
    no_qname_minimisation = 0;
    forward_only = 0;
    forward_only_retry = 4;
    ns_port = htons(53);
    priming = 0;
    prime_needed = 0;
    findns_reset_noroot();
    complaints_clear();
    syslog_remote_reset();
    captured_log.clear();
}

void ResolveTest::TearDown()
{
    // Pending queries hold references to records, so they go before the tables are reset.
    qpurge();
    EXPECT_EQ(query_count, 0);
    EXPECT_EQ(query_list, nullptr);
    EXPECT_EQ(retry_list, nullptr);
    db_tables_reset();
    settings_free_lists();
}

int ResolveTest::add_zone(const char* origin, uint8_t type)
{
    int z = zone_slot(origin, type, C_IN);
    zones[z].z_flags = ZONE_AUTH;
    zones[z].z_minimum = 300;
    return z;
}

datum* ResolveTest::cache(const char* name, int type, const std::vector<uint8_t>& data,
                          uint32_t ttl, unsigned cred)
{
    // The stored TTL is an absolute expiry, so set the clock before caching.
    datum* dp = savedata(C_IN, type, uint32_t(tt.tv_sec) + ttl, data.data(), int(data.size()));
    dp->d_cred = cred;
    int r = db_update(name, dp, dp, UPD_NODATA, main_table);
    EXPECT_EQ(r, 0) << name;
    if (r != 0) {
        db_free(dp);
        return nullptr;
    }
    return dp;
}

std::vector<datum*> ResolveTest::ns_list(const char* name)
{
    std::vector<datum*> v;
    for (datum* dp : records_at(name, T_NS)) {
        // Each listed record gets one more reference, which free_nsp gives back.
        dp->d_rcnt++;
        v.push_back(dp);
    }
    v.push_back(nullptr);
    return v;
}
