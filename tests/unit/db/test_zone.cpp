// The zone table.
#include <arpa/inet.h>

#include <cstdlib>

#include "db_test_support.h"
#include "resolver/wire.h"

namespace {

class Zones : public DbTest {};

// Slot 0 holds the cache zone from the start, so 63 added zones fill slots 1 to 63 and the next
// one forces the table to grow.
TEST_F(Zones, GrowsBy64IntoNewArrayKeepingNumbers)
{
    EXPECT_EQ(zone_count, 1);
    EXPECT_EQ(zones[0].z_type, Z_CACHE);
    char origin[32];
    for (int i = 1; i < 64; i++) {
        snprintf(origin, sizeof origin, "z%d.example", i);
        ASSERT_EQ(add_zone(origin, Z_PRIMARY), i);
        // Marks each slot, to show after the move that the contents came along and not just the
        // names.
        zones[i].z_serial = uint32_t(i);
    }
    zoneinfo* before = zones;
    snprintf(origin, sizeof origin, "z64.example");
    EXPECT_EQ(add_zone(origin, Z_SECONDARY), 64);  // the 65th slot
    // The array moves when it grows, so a pointer into zones taken before add_zone must not be
    // used as the current entry afterwards; a zone number stays good.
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
    // Gives the slot a list, so that the check below shows zone_free_slot clearing it.
    zones[b].z_secure_list = netinfo_new(htonl(0x0A000000), htonl(0xFF000000));
    zone_free_slot(b);
    EXPECT_EQ(zones[b].z_type, Z_NIL);
    EXPECT_EQ(zones[b].z_origin, nullptr);
    EXPECT_EQ(zones[b].z_secure_list, nullptr);
    EXPECT_EQ(zone_find("b.example", Z_PRIMARY, C_IN), nullptr);
    EXPECT_EQ(add_zone("d.example", Z_SECONDARY), b);
    // The slots were 1, 2 and 3. The first new zone fills the gap at 2; with no gap left, the next
    // goes to 4.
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
    // A mere prefix of a zone's name does not match.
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
        // The time falls in the upper half of the interval: 300 to 599 for 600 seconds, 1800 to
        // 3599 for 3600.
        EXPECT_GE(zp->z_time, base + 300);
        EXPECT_LE(zp->z_time, base + 599);
        zp->z_refresh = 3600;
        zone_set_refresh_time(zp, base);
        EXPECT_GE(zp->z_time, base + 1800);
        EXPECT_LE(zp->z_time, base + 3599);
    }
    zp->z_refresh = 0xFFFFFFFFu;  // must not divide by zero
    zone_set_refresh_time(zp, base);
    // Half of the interval is 0x80000000, and at most 32767 is added to it. The sum is too large
    // for a signed 32-bit time.
    EXPECT_GE(zp->z_time, base + 0x80000000LL);
    EXPECT_LT(zp->z_time, base + 0x80000000LL + 32768);
    zp->z_retry = 900;
    zone_set_retry_time(zp, base);
    // The retry time is exact, with no random part.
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
    // An unknown credibility gives null, unlike an unknown zone type, so callers have to test the
    // result before printing it.
    EXPECT_EQ(db_cred_text(7), nullptr);
}

}  // namespace
