// The service and protocol lists the agent reads at start-up, as the server
// does, to write the names of WKS records.
#include "xfer.h"

#include "compat/services.h"

#include <arpa/inet.h>
#include <cstdio>
#include <string>
#include <strings.h>
#include <vector>

namespace {

struct wks_service {
    std::string ws_name;
    std::string ws_proto;
    int ws_port;  // host order
};
struct wks_protocol {
    std::string wp_name;
    int wp_number;
};

// Filled once by wks_lists_load on the main thread; read-only after.
std::vector<wks_service> services;
std::vector<wks_protocol> protocols;

}  // namespace

void wks_lists_load()
{
    services.clear();
    protocols.clear();
    services_open(0);
    while (const svc_entry* e = services_next())
        services.push_back({e->se_name, e->se_proto != nullptr ? e->se_proto : "",
                            int(ntohs(uint16_t(e->se_port)))});
    services_close();
    protocols_open(0);
    while (const proto_entry* e = protocols_next())
        protocols.push_back({e->pe_name, e->pe_number});
    protocols_close();
}

const char* wks_service_name(int port, const char* proto)
{
    for (const wks_service& s : services)
        if (s.ws_port == port && strcasecmp(s.ws_proto.c_str(), proto) == 0)
            return s.ws_name.c_str();
    static char number[16];
    std::snprintf(number, sizeof number, "%d", port);
    return number;
}

const char* wks_protocol_name(int number)
{
    for (const wks_protocol& p : protocols)
        if (p.wp_number == number)
            return p.wp_name.c_str();
    static char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    return text;
}
