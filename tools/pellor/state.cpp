// Program-wide state of the lookup tool and its start-up values.
#include "pellor.h"

#include "resolver/edns.h"
#include "resolver/wire.h"

HostEntry default_server;
// Copy of default_server.name that pellor_start() makes at its end, cut to this size if need be.
char default_server_name[PELLOR_NAME_MAX];
net_addr startup_server_address;
HostEntry current_host;
bool current_host_valid = false;
// Null until pellor_state_reset() points it at standard output, so nothing may print through it
// earlier.
FILE* result_stream = nullptr;

// These start values are repeated in pellor_state_reset(); a change to one must be made in both.
int query_type = T_A;
int query_class = C_IN;
uint16_t server_port = DNS_PORT;
bool edns_enabled = true;
int edns_bufsize = EDNS_PAYLOAD_DEFAULT;
char root_server_name[PELLOR_NAME_MAX];

// The public root name servers, in letter order.
const char* const root_server_list[] = {
    "a.root-servers.net",
    "b.root-servers.net",
    "c.root-servers.net",
    "d.root-servers.net",
    "e.root-servers.net",
    "f.root-servers.net",
    "g.root-servers.net",
    "h.root-servers.net",
    "i.root-servers.net",
    "j.root-servers.net",
    "k.root-servers.net",
    "l.root-servers.net",
    "m.root-servers.net",
    nullptr,
};

// Filled by expand_paths(); the reset below leaves both paths alone.
char startup_file_path[PELLOR_PATH_MAX];
char help_file_path[PELLOR_PATH_MAX];

// Gets the complete option text from ListSettings(). The text sits in a buffer that the next
// listing overwrites.
void (*result_list_hook)(const char* text) = nullptr;
void (*server_history_hook)(const char* name) = nullptr;

void FreeHostEntry(HostEntry* entry)
{
    *entry = HostEntry{};
}

// Puts the globals back to their start values. As it clears both hooks, they must be installed
// after pellor_start(), which calls this.
void pellor_state_reset()
{
    FreeHostEntry(&default_server);
    FreeHostEntry(&current_host);
    default_server_name[0] = '\0';
    startup_server_address = net_addr{};
    current_host_valid = false;
    result_stream = stdout;
    query_type = T_A;
    query_class = C_IN;
    server_port = DNS_PORT;
    edns_enabled = true;
    edns_bufsize = EDNS_PAYLOAD_DEFAULT;
    std::snprintf(root_server_name, sizeof root_server_name, "%s", root_server_list[0]);
    result_list_hook = nullptr;
    server_history_hook = nullptr;
}
