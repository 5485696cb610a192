// The hand-over points of answering to machinery not built yet; see
// ns_later.h for what each does meanwhile.
#include "ns_later.h"

#include <vector>

#include "compat/debug.h"
#include "db.h"
#include "ns_main.h"
#include "ns_query.h"
#include "zone.h"

int later_ns_forw(req_context& rc, namebuf*)
{
    // No query table: the request cannot be sent upstream.
    ddt_printf(1, "req: no forwarding for %s (id %d): SERVFAIL\n", rc.dname, hdr_id(rc.msg));
    return FORW_SERVFAIL;
}

void later_glue_query(const char* name, int cls)
{
    // No system queries: the name's addresses are not fetched.
    ddt_printf(3, "req: no glue query for %s class %d\n", name, cls);
}

int later_startxfr(stream_conn*, namebuf*, const uint8_t*, int, int, const char* dname)
{
    // No outbound transfer: the approved request is refused.
    ddt_printf(1, "req: zone transfer of \"%s\" not available: refused\n", dname);
    return -1;
}

void later_sort_response(uint8_t*, int, const netinfo*, uint8_t*)
{
    // No sort list: the answer keeps the database order.
}

void later_ns_resp(uint8_t* msg, int msglen, stream_conn* qsp)
{
    // No outstanding queries: any response is unexpected and dropped.
    ddt_printf(1, "ns_resp: response id %d (%d bytes) dropped\n", msglen >= 2 ? hdr_id(msg) : 0,
               msglen);
    if (qsp != nullptr)
        stream_resume(qsp);
}

namespace {

struct complaint {
    uintptr_t a, b;
    time_t expires;
};
std::vector<complaint> complaints;

}  // namespace

int later_complained_recently(uintptr_t a, uintptr_t b)
{
    time_t now = tt.tv_sec;
    int count = 0;
    for (size_t i = 0; i < complaints.size();) {
        if (complaints[i].expires < now) {
            complaints.erase(complaints.begin() + long(i));
            continue;
        }
        if (complaints[i].a == a && complaints[i].b == b)
            count++;
        i++;
    }
    if (count != 0)
        return count;
    complaints.push_back({a, b, now + 600});
    return 0;
}

const netinfo* req_client_network(const sockaddr_in* from)
{
    if (from == nullptr)
        return nullptr;
    uint32_t addr = from->sin_addr.s_addr;
    if (netloop.my_addr != 0 && addr == netloop.my_addr)
        return &netloop;
    for (const netinfo* ni = nettab; ni != nullptr; ni = ni->next) {
        if (!nettab_is_interface_net(ni))
            break;
        if ((addr & ni->mask) == ni->addr)
            return ni;
    }
    return nullptr;
}
