// Socket-address text.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "sockets.h"

namespace {

// Checks that a socket address prints as a bracketed address and host-order port, and that null
// gives fixed text.
TEST(SinNtoa, AddressAndPort)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(5353);
    inet_pton(AF_INET, "192.0.2.7", &sin.sin_addr);
    EXPECT_STREQ(sin_ntoa(&sin), "[192.0.2.7].5353");
    EXPECT_STREQ(sin_ntoa(nullptr), "[sin_ntoa(NULL)]");
}

} // namespace
