// The zone table, address lists, the class mask and the per-server
// statistics records.
#include <arpa/inet.h>

#include <cstdlib>

#include "db_test_support.h"
#include "nameser.h"
#include "resolver/wire.h"

namespace {

class Zones : public DbTest {};

TEST_F(Zones, GrowsBy64IntoNewArrayKeepingNumbers)
{
    EXPECT_EQ(zone_count, 1);
    EXPECT_EQ(zones[0].z_type, Z_CACHE);
    char origin[32];
    for (int i = 1; i < 64; i++) {
        snprintf(origin, sizeof origin, "z%d.example", i);
        ASSERT_EQ(add_zone(origin, Z_PRIMARY), i);
        zones[i].z_serial = uint32_t(i);
    }
    zoneinfo* before = zones;
    snprintf(origin, sizeof origin, "z64.example");
    EXPECT_EQ(add_zone(origin, Z_SECONDARY), 64);  // the 65th slot
    EXPECT_NE(zones, before);
    EXPECT_EQ(zone_count, 65);
    for (int i = 1; i < 64; i++) {
        snprintf(origin, sizeof origin, "z%d.example", i);
        EXPECT_STREQ(zones[i].z_origin, origin);
        EXPECT_EQ(zones[i].z_serial, uint32_t(i));
    }
    // The 64 new slots of the 128 start zeroed.
    for (int i = 65; i < 128; i++)
        EXPECT_EQ(zones[i].z_type, 0);
    EXPECT_EQ(zone_find("Z64.EXAMPLE", Z_SECONDARY, C_IN), &zones[64]);
}

TEST_F(Zones, FreedSlotIsReused)
{
    int a = add_zone("a.example", Z_PRIMARY);
    int b = add_zone("b.example", Z_PRIMARY);
    int c = add_zone("c.example", Z_PRIMARY);
    zones[b].z_secure_list = netinfo_new(htonl(0x0A000000), htonl(0xFF000000));
    zone_free_slot(b);
    EXPECT_EQ(zones[b].z_type, Z_NIL);
    EXPECT_EQ(zones[b].z_origin, nullptr);
    EXPECT_EQ(zones[b].z_secure_list, nullptr);
    EXPECT_EQ(zone_find("b.example", Z_PRIMARY, C_IN), nullptr);
    EXPECT_EQ(add_zone("d.example", Z_SECONDARY), b);
    EXPECT_EQ(add_zone("e.example", Z_SECONDARY), c + 1);
    EXPECT_EQ(zone_find("a.example", Z_PRIMARY, C_IN), &zones[a]);
}

TEST_F(Zones, FindNeverReturnsCacheSlot)
{
    EXPECT_EQ(zone_find("", Z_CACHE, C_IN), nullptr);
    int z = add_zone("example.com", Z_PRIMARY);
    EXPECT_EQ(zone_find("EXAMPLE.com", Z_PRIMARY, C_IN), &zones[z]);
    EXPECT_EQ(zone_find("example.com", Z_SECONDARY, C_IN), nullptr);
    EXPECT_EQ(zone_find("example.com", Z_PRIMARY, C_HS), nullptr);
    EXPECT_EQ(zone_find("example.co", Z_PRIMARY, C_IN), nullptr);
}

TEST_F(Zones, RefreshAndRetryTimes)
{
    int z = add_zone("example.com", Z_SECONDARY);
    zoneinfo* zp = &zones[z];
    const time_t base = 5000000;
    srand(1);
    for (int i = 0; i < 200; i++) {
        zp->z_refresh = 0;  // 600 seconds
        zone_set_refresh_time(zp, base);
        EXPECT_GE(zp->z_time, base + 300);
        EXPECT_LE(zp->z_time, base + 599);
        zp->z_refresh = 3600;
        zone_set_refresh_time(zp, base);
        EXPECT_GE(zp->z_time, base + 1800);
        EXPECT_LE(zp->z_time, base + 3599);
    }
    zp->z_refresh = 0xFFFFFFFFu;  // must not divide by zero
    zone_set_refresh_time(zp, base);
    EXPECT_GE(zp->z_time, base + 0x80000000LL);
    EXPECT_LT(zp->z_time, base + 0x80000000LL + 32768);
    zp->z_retry = 900;
    zone_set_retry_time(zp, base);
    EXPECT_EQ(zp->z_time, base + 900);
}

TEST(ZoneTypeText, Words)
{
    EXPECT_STREQ(zone_type_text(Z_PRIMARY), "primary");
    EXPECT_STREQ(zone_type_text(Z_SECONDARY), "secondary");
    EXPECT_STREQ(zone_type_text(Z_CACHE), "cache");
    EXPECT_STREQ(zone_type_text(Z_STUB), "stub");
    EXPECT_STREQ(zone_type_text(9), "(9?)");
    EXPECT_STREQ(db_cred_text(DB_C_ADDITIONAL), "addtnl");
    EXPECT_STREQ(db_cred_text(DB_C_ZONE), "zone");
    EXPECT_EQ(db_cred_text(7), nullptr);
}

uint32_t ip(const char* s)
{
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, s, &a), 1);
    return a.s_addr;
}

TEST(ClassfulMask, Table)
{
    struct {
        const char* addr;
        const char* mask;
    } cases[] = {
        {"10.1.2.3", "255.0.0.0"},       {"127.0.0.1", "255.0.0.0"},
        {"172.16.1.1", "255.255.0.0"},   {"128.0.0.1", "255.255.0.0"},
        {"192.168.1.1", "255.255.255.0"}, {"224.0.0.1", "255.255.255.0"},
        {"255.255.255.255", "255.255.255.0"},
    };
    for (auto& c : cases)
        EXPECT_EQ(classful_mask(ip(c.addr)), ip(c.mask)) << c.addr;
}

TEST(Netlist, MatchAndFree)
{
    netinfo* list = netinfo_new(ip("10.1.2.3"), ip("255.255.0.0"));
    list->next = netinfo_new(ip("192.168.1.7"), ip("255.255.255.255"));
    list->next->next = netinfo_new(ip("10.0.0.0"), ip("255.0.0.0"));
    EXPECT_EQ(list->addr, ip("10.1.0.0"));
    EXPECT_EQ(list->my_addr, ip("10.1.2.3"));
    EXPECT_EQ(netlist_match(ip("10.1.99.1"), list), list);
    EXPECT_EQ(netlist_match(ip("10.2.0.1"), list), list->next->next);
    EXPECT_EQ(netlist_match(ip("192.168.1.7"), list), list->next);
    EXPECT_EQ(netlist_match(ip("192.168.1.8"), list), nullptr);
    EXPECT_EQ(netlist_match(ip("10.1.0.1"), nullptr), nullptr);
    free_netlist(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(Nameser, FindIncrAndOrder)
{
    const uint32_t addrs[] = {ip("192.0.2.9"), ip("10.0.0.1"), ip("192.0.2.1"), ip("172.16.0.1")};
    int before = nameser_count();
    uint32_t g_before = globalStats[nssSentFwdQ];
    EXPECT_EQ(nameserFind(addrs[0], 0), nullptr);
    for (uint32_t a : addrs)
        nameserIncr(a, nssSentFwdQ);
    nameserIncr(addrs[0], nssSentFwdQ);
    nameserIncr(addrs[0], 15);  // ignored
    nameserIncr(addrs[0], -1);  // ignored
    EXPECT_EQ(nameser_count(), before + 4);
    nameser* n0 = nameserFind(addrs[0], 0);
    ASSERT_NE(n0, nullptr);
    EXPECT_EQ(n0->addr, addrs[0]);
    EXPECT_EQ(n0->stats[nssSentFwdQ], 2u);
    EXPECT_EQ(globalStats[nssSentFwdQ], g_before + 5);
    EXPECT_EQ(nameserFind(addrs[0], 1), n0);  // one record per address
    for (int i = 1; i < nameser_count(); i++)
        EXPECT_LT(ntohl(nameser_at(i - 1)->addr), ntohl(nameser_at(i)->addr));
    EXPECT_EQ(nameser_at(nameser_count()), nullptr);
    EXPECT_STREQ(nameser_legend[nssRcvdLDel], "RLame");
    EXPECT_STREQ(nameser_legend[nssSendtoErr], "SErr");

    uint32_t unknown = typeStats[0], a = typeStats[T_A];
    count_query_type(T_A);
    count_query_type(0);
    count_query_type(256);
    EXPECT_EQ(typeStats[T_A], a + 1);
    EXPECT_EQ(typeStats[0], unknown + 2);
}

}  // namespace
