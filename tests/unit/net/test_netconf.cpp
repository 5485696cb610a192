// The interface scan and its rescans, and the master read set, without the
// main loop.  Interfaces come from a registry file (ZONOD_INTERFACES).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "compat/debug.h"
#include "compat/paths.h"
#include "compat/registry.h"
#include "compat/syslog.h"
#include "free_port.h"
#include "iflist.h"
#include "net.h"
#include "nettab.h"
#include "settings.h"

namespace {

// mkdtemp overwrites the XXXXXX in place, hence the writable string. An empty result means
// failure, which SetUp checks.
std::string tmp_root()
{
    std::string t = (std::filesystem::temp_directory_path() / "srv-test-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr)
        return "";
    return t;
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The result stays in network byte order, as in the socket structures and the interface tables it
// is compared with.
uint32_t ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

class Netconf : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = tmp_root();
        ASSERT_FALSE(root_.empty());
        std::filesystem::create_directories(root_ + "/win");
        std::filesystem::create_directories(root_ + "/sys");
        // The environment is set before setup_paths and before any scan, so that paths, log and
        // registry all lie under this test's own directory.
        setenv("windir", (root_ + "/win").c_str(), 1);
        setenv("ZONOD_SYSTEM_DIR", (root_ + "/sys").c_str(), 1);
        setenv("ZONOD_INTERFACES", "registry", 1);
        syslog_close();
        setup_paths();
        reg_set_file((root_ + "/win/REGISTRY.REG").c_str());
    }
    void TearDown() override
    {
        // The log is closed and the registry file let go before the directory that holds them is
        // removed.
        syslog_close();
        reg_set_file(nullptr);
        unsetenv("ZONOD_INTERFACES");
        std::error_code ec;
        // The error_code overload reports a failure there instead of throwing out of TearDown.
        std::filesystem::remove_all(root_, ec);
    }
    // Rewrites the whole registry file, so each call replaces the earlier set of interfaces. The
    // Driver value names the class key that holds the addresses; address and mask lists pair up by
    // position. The stream closes on return, so the data is on file before getnetconf reads it.
    void interfaces(const char* addrs, const char* masks)
    {
        std::ofstream f(root_ + "/win/REGISTRY.REG");
        f << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\ENUM\\Network\\MSTCP\\0000]\n"
             "\"Driver\"=\"NetTrans\\\\0000\"\n\n"
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Class\\NetTrans\\0000]\n"
          << "\"IPAddress\"=\"" << addrs << "\"\n\"IPMask\"=\"" << masks << "\"\n";
    }
    std::string log() { return slurp(root_ + "/sys/zonod95.log"); }
    std::string root_;
};

// Returns a count rather than a yes or no, so that a duplicate entry shows up as 2.
int nets_with(uint32_t my_addr, uint32_t mask)
{
    int n = 0;
    for (netinfo* ni = nettab; ni != nullptr; ni = ni->next)
        if (ni->my_addr == my_addr && ni->mask == mask)
            n++;
    return n;
}

TEST_F(Netconf, ScanAndRescan)
{
    ns_local_port = htons(test_free_port());
    interfaces("127.0.0.1,127.0.0.2,127.0.0.3", "255.0.0.0,255.255.255.0,255.255.255.0");
    getnetconf();

    qdatagram* d2 = find_interface(ip("127.0.0.2"));
    qdatagram* d3 = find_interface(ip("127.0.0.3"));
    qdatagram* any = find_interface(0);
    ASSERT_NE(d2, nullptr);
    ASSERT_NE(d3, nullptr);
    ASSERT_NE(find_interface(ip("127.0.0.1")), nullptr);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(query_socket, any->dq_dfd);
    EXPECT_EQ(find_interface(ip("127.0.0.4")), nullptr);
    // Each address has its own UDP and listening TCP socket on the local
    // port; the query socket is on the any-address and a port of its own.
    for (qdatagram* d : {d2, d3, any}) {
        EXPECT_TRUE(net_readset_has(d->dq_dfd));
        sockaddr_in sin{};
        socklen_t l = sizeof sin;
        ASSERT_EQ(getsockname(d->dq_dfd, reinterpret_cast<sockaddr*>(&sin), &l), 0);
        EXPECT_EQ(sin.sin_addr.s_addr, na_v4(d->dq_addr));
        if (d == any) {
            EXPECT_NE(sin.sin_port, ns_local_port);
            EXPECT_EQ(d->dq_tfd, -1);
            continue;
        }
        EXPECT_EQ(sin.sin_port, ns_local_port);
        ASSERT_GE(d->dq_tfd, 0);
        EXPECT_TRUE(net_readset_has(d->dq_tfd));
        EXPECT_TRUE(net_is_listening_tcp(d->dq_tfd));
        sockaddr_in tin{};
        l = sizeof tin;
        ASSERT_EQ(getsockname(d->dq_tfd, reinterpret_cast<sockaddr*>(&tin), &l), 0);
        EXPECT_EQ(tin.sin_addr.s_addr, na_v4(d->dq_addr));
        EXPECT_EQ(tin.sin_port, ns_local_port);
        int accepting = 0;
        l = sizeof accepting;
        ASSERT_EQ(getsockopt(d->dq_tfd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &l), 0);
        EXPECT_EQ(accepting, 1);
    }
    // Loopback goes to netloop only; the subnets first, then their class
    // network once.
    EXPECT_EQ(netloop.my_addr, ip("127.0.0.1"));
    EXPECT_EQ(netloop.mask, 0xFFFFFFFFu);
    EXPECT_EQ(nets_with(ip("127.0.0.1"), ip("255.0.0.0")), 0);
    ASSERT_NE(nettab, nullptr);
    EXPECT_TRUE(nettab_is_interface_net(nettab));
    EXPECT_EQ(nets_with(ip("127.0.0.2"), ip("255.255.255.0")) +
                  nets_with(ip("127.0.0.3"), ip("255.255.255.0")),
              2);
    int class_nets = 0;
    for (netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
        if (ni->mask == ip("255.0.0.0")) {
            class_nets++;
            EXPECT_EQ(ni->addr, ip("127.0.0.0"));
            EXPECT_FALSE(nettab_is_interface_net(ni));
            EXPECT_EQ(ni->next, nullptr);  // at the end
        } else {
            EXPECT_EQ(ni->addr, ip("127.0.0.0"));
            EXPECT_TRUE(nettab_is_interface_net(ni));
        }
    }
    EXPECT_EQ(class_nets, 1);

    // 127.0.0.3 goes away: its socket is closed and the loss logged; the
    // others keep their sockets; no second any-address socket.
    int fd2 = d2->dq_dfd, fd3 = d3->dq_dfd, tfd3 = d3->dq_tfd, fdany = any->dq_dfd;
    interfaces("127.0.0.1,127.0.0.2", "255.0.0.0,255.255.255.0");
    getnetconf();
    EXPECT_EQ(find_interface(ip("127.0.0.3")), nullptr);
    EXPECT_FALSE(net_readset_has(fd3));
    EXPECT_FALSE(net_readset_has(tfd3));
    EXPECT_FALSE(net_is_listening_tcp(tfd3));
    EXPECT_NE(log().find("interface [127.0.0.3] missing; deleting"), std::string::npos) << log();
    ASSERT_EQ(find_interface(ip("127.0.0.2")), d2);
    EXPECT_EQ(d2->dq_dfd, fd2);
    EXPECT_EQ(query_socket, fdany);
    int anys = 0;
    for (qdatagram* d = datagramq; d != nullptr; d = d->next)
        anys += d->dq_addr == net_addr{};
    EXPECT_EQ(anys, 1);

    // It comes back: a new socket, but no second network entry.
    interfaces("127.0.0.1,127.0.0.2,127.0.0.3", "255.0.0.0,255.255.255.0,255.255.255.0");
    getnetconf();
    ASSERT_NE(find_interface(ip("127.0.0.3")), nullptr);
    EXPECT_TRUE(net_readset_has(find_interface(ip("127.0.0.3"))->dq_dfd));
    EXPECT_EQ(nets_with(ip("127.0.0.3"), ip("255.255.255.0")), 1);
}

// "listen-on" addresses replace the interfaces: only they are bound, an
// IPv6 one with IPV6_V6ONLY; dropping one from the list closes its sockets
// at the next scan.
TEST_F(Netconf, ListenOnAddressesOnly)
{
    ns_local_port = htons(test_free_port());
    interfaces("127.0.0.1,127.0.0.2", "255.0.0.0,255.255.255.0");
    net_endpoint v6, v4;
    ASSERT_EQ(na_parse_endpoint("::1", ntohs(ns_local_port), &v6), 0);
    ASSERT_EQ(na_parse_endpoint("127.0.0.3", ntohs(ns_local_port), &v4), 0);
    listen_wanted = {v6, v4};
    getnetconf();

    EXPECT_EQ(find_interface(ip("127.0.0.1")), nullptr);
    EXPECT_EQ(find_interface(ip("127.0.0.2")), nullptr);
    qdatagram* d6 = find_interface(v6.addr);
    ASSERT_NE(d6, nullptr);
    ASSERT_NE(find_interface(v4.addr), nullptr);
    for (int fd : {d6->dq_dfd, d6->dq_tfd}) {
        sockaddr_in6 sin6{};
        socklen_t l = sizeof sin6;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sin6), &l), 0);
        EXPECT_EQ(sin6.sin6_family, AF_INET6);
        EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&sin6.sin6_addr));
        EXPECT_EQ(sin6.sin6_port, ns_local_port);
        int only = 0;
        l = sizeof only;
        ASSERT_EQ(getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, &l), 0);
        EXPECT_EQ(only, 1);
    }
    // The networks still come from the interfaces.
    EXPECT_EQ(nets_with(ip("127.0.0.2"), ip("255.255.255.0")), 1);

    const int fd6 = d6->dq_dfd;
    listen_wanted = {v4};
    getnetconf();
    EXPECT_EQ(find_interface(v6.addr), nullptr);
    EXPECT_FALSE(net_readset_has(fd6));
    ASSERT_NE(find_interface(v4.addr), nullptr);

    // Without "listen-on" lines the interfaces are listened on again.
    listen_wanted.clear();
    getnetconf();
    EXPECT_EQ(find_interface(v4.addr), nullptr);
    EXPECT_NE(find_interface(ip("127.0.0.2")), nullptr);
}

TEST(ReadSet, ReadSetBounds)
{
    fd_list saved = ns_readset;
    ns_readset.count = 0;
    for (int i = 0; i < NS_READSET_MAX; i++)
        ASSERT_EQ(net_readset_add(10000 + i), 0);
    EXPECT_EQ(net_readset_add(10000), 0);   // already there
    EXPECT_EQ(net_readset_add(20000), -1);  // full: skipped
    EXPECT_FALSE(net_readset_has(20000));
    net_readset_remove(10001);  // later entries shift down
    EXPECT_EQ(ns_readset.count, NS_READSET_MAX - 1);
    EXPECT_EQ(ns_readset.fds[1], 10002);
    EXPECT_EQ(ns_readset.fds[NS_READSET_MAX - 2], 10000 + NS_READSET_MAX - 1);
    ns_readset = saved;
}

}  // namespace
