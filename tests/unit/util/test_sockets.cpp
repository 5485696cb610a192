// Socket-address text.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "sockets.h"

namespace {

// Checks both overloads of sin_ntoa: the address in brackets, a dot, then the port in host order,
// for IPv4 and IPv6 alike.
TEST(SinNtoa, AddressAndPort)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(5353);
    inet_pton(AF_INET, "192.0.2.7", &sin.sin_addr);
    EXPECT_STREQ(sin_ntoa(&sin), "[192.0.2.7].5353");
    // The cast picks the overload, as a bare nullptr would fit either pointer type.
    EXPECT_STREQ(sin_ntoa(static_cast<const sockaddr_in*>(nullptr)), "[sin_ntoa(NULL)]");
    net_endpoint ep;
    ASSERT_EQ(na_parse_endpoint("[2001:db8::7]:5353", 0, &ep), 0);
    const net_sockaddr sa = na_sockaddr(ep);
    EXPECT_STREQ(sin_ntoa(&sa), "[2001:db8::7].5353");
    EXPECT_STREQ(sin_ntoa(static_cast<const net_sockaddr*>(nullptr)), "[sin_ntoa(NULL)]");
}

}  // namespace
