// NOT BUILT YET: the query table, forwarding and response processing.
// Until they are, no query is ever sent upstream: a request that needs
// recursion is answered SERVFAIL, every response is unexpected and
// dropped, and the retry schedule is always empty.  Whoever builds the
// query table replaces this file with the real functions.
#include "answer.h"
#include "compat/debug.h"
#include "handoff.h"
#include "ns_stream.h"
#include "resolve.h"

int forward_request(req_context& rc, namebuf*)
{
    ddt_printf(1, "req: no forwarding for %s (id %d): SERVFAIL\n", rc.dname, hdr_id(rc.msg));
    return FORW_SERVFAIL;
}

void ns_resp(uint8_t* msg, int msglen, stream_conn* qsp)
{
    ddt_printf(1, "ns_resp: response id %d (%d bytes) dropped\n", msglen >= 2 ? hdr_id(msg) : 0,
               msglen);
    if (qsp != nullptr)
        stream_resume(qsp);
}

int retry_list_first_time(time_t*)
{
    return 0;
}

void retry_list_run_first()
{
}
