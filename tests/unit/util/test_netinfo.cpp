// Address lists, the class mask and address text.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "netinfo.h"

namespace {

// Checks class masks, list matching and address text. Expected addresses come from ip() in network
// byte order, so they compare directly with the words the functions return.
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
        {"10.1.2.3", "255.0.0.0"},
        {"127.0.0.1", "255.0.0.0"},
        {"172.16.1.1", "255.255.0.0"},
        {"128.0.0.1", "255.255.0.0"},
        {"192.168.1.1", "255.255.255.0"},
        {"224.0.0.1", "255.255.255.0"},
        {"255.255.255.255", "255.255.255.0"},
    };
    // 127 still gets the 10 row's mask, 128 starts the next, and 224 and 255 share the mask of
    // 192.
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

TEST(AddressText, ParseAndPrint)
{
    uint32_t a = 0;
    EXPECT_EQ(util_ipv4_from_text("10.1.2.3", &a), 1);
    EXPECT_EQ(a, ip("10.1.2.3"));
    // 258 fills the last three octets: 0.1.2.
    EXPECT_EQ(util_ipv4_from_text("10.258", &a), 1);  // the permissive form: 10.0.1.2
    EXPECT_EQ(a, ip("10.0.1.2"));
    // The 7 shows that a failed parse leaves the output alone.
    a = 7;
    EXPECT_EQ(util_ipv4_from_text("10.1.2.x", &a), 0);
    EXPECT_EQ(a, 7u);
    char buf[16];
    EXPECT_STREQ(util_ipv4_text(ip("192.0.2.255"), buf, sizeof buf), "192.0.2.255");
    char small[4];
    EXPECT_STREQ(util_ipv4_text(ip("192.0.2.255"), small, sizeof small), "?");
}

}  // namespace
