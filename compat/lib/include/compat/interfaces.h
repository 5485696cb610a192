// The list of local IPv4 interfaces in the 48-byte entry form the server's
// interface scan consumes, and the list of local IPv6 addresses.
//
// <net/if.h> defines ifr_name and ifr_addr as macros: a file that needs it
// includes it before this header and #undefs those two names.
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
// default from the platform (getifaddrs): every IPv4 interface that is up,
// loopback included, with its mask.  With the environment variable
// ZONOD_INTERFACES=registry, from the Windows 95 network registry walk
// (enumerate_interfaces below) over the registry file, so a test can list
// e.g. 127.0.0.2 and 127.0.0.3.  Returns the number of entries, or -1 with
// errno set (the registry walk has then logged the failure).
[[nodiscard]] int get_interface_list(if_entry* entries, int max_entries);

// One local IPv6 address: the interface's name and index, the address
// (network order) and its prefix length.
struct if_entry6 {
    char name[16];
    unsigned index;
    uint8_t addr[16];
    int prefix_len;
};

// Fills entries (room for max_entries) with the IPv6 addresses of every
// interface that is up, loopback included (getifaddrs).  With
// ZONOD_INTERFACES=registry there are none: the network registry names
// IPv4 addresses only.  Returns the number of entries, or -1 with errno set.
[[nodiscard]] int get_interface_list6(if_entry6* entries, int max_entries);

// The request of enumerate_interfaces: the buffer and its length in bytes;
// on return ifq_len holds the bytes filled (entries times 48).  Entries
// beyond the buffer's room are left out.
struct if_request {
    int ifq_len;
    char* ifq_buf;
};

inline constexpr int IF_VALUE_SMALL = 50;     // DeviceDesc, CompatibleIDs, Driver, key names
inline constexpr int IF_VALUE_LARGE = 10000;  // IPAddress, IPMask
inline constexpr const char* IF_PLACEHOLDER = "dummy";

// The registry walk: TCP/IP instances under ENUM\Network\MSTCP, the
// dial-up test, the driver key's IPAddress and IPMask.  Returns 0, or -1
// after logging the failure (errno set).
[[nodiscard]] int enumerate_interfaces(if_request* req);

// Finds the root-enumerated adapter (under ENUM\Root\Net) bound to the
// TCP/IP instance.  True with its name in adapter (IF_VALUE_SMALL bytes);
// false with "dummy".
bool find_bound_adapter(const char* instance, char* adapter);

// The dial-up test: true when DeviceDesc is at least 15 characters and in
// upper case begins with "DIAL-UP ADAPTER", or CompatibleIDs is at least 8
// and begins with "*PNP8387".  A text the test looks at is upper-cased in
// place: DeviceDesc when it is long enough, CompatibleIDs when it is long
// enough and DeviceDesc did not match.
bool is_temporary_adapter(char* device_desc, char* compatible_ids);
