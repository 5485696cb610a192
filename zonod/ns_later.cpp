// The hand-over points of answering to machinery not built yet; see
// ns_later.h for what each does meanwhile.
#include "ns_later.h"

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
