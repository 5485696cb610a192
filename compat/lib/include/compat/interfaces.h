// The list of local IPv4 interfaces in the 48-byte entry form the server's
// interface scan consumes.
#pragma once

#include <cstdint>
#include <netinet/in.h>

// One interface: its name, its socket address (family AF_INET, port 0,
// IPv4 address) and its subnet mask as dotted text.
struct if_entry {
    char ifr_name[16];
    sockaddr_in ifr_addr;
    char ifr_mask[16];
};
static_assert(sizeof(if_entry) == 48, "interface entries are 48 bytes");

inline constexpr int IFCONF_BUFFER_SIZE = 32768;

// Fills entries (room for max_entries) with the local interfaces.  By
// default from the platform (getifaddrs); with the interface-source setting
// set to the registry, from the Windows 95 network registry walk.  Returns
// the number of entries, or -1 with errno set.
[[nodiscard]] int get_interface_list(if_entry* entries, int max_entries);
