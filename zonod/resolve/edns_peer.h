// What the server knows of the EDNS of the servers it asks: whether a
// server takes queries with an OPT record (one that answered FORMERR or
// NOTIMP to one, or nothing, is asked without for EDNS_PEER_HOLD seconds),
// and the server cookie it gave us.  The upstream queries get their OPT
// record here, as they are sent.  A bounded table keyed by address (either
// family fits the key), the least recently used entry of a full set giving
// way.  Main thread only.
#pragma once

#include "resolver/netaddr.h"
#include <netinet/in.h>

#include <cstdint>
#include <ctime>

#include "resolver/edns.h"

inline constexpr int EDNS_PEER_SETS = 256;  // sets of the table
inline constexpr int EDNS_PEER_WAYS = 4;    // entries per set
inline constexpr int EDNS_PEER_HOLD = 900;  // seconds a failed server is asked without EDNS

// What the next query to a server carries.
enum class peer_mode {
    edns,   // an OPT record (our payload, a client cookie and its server cookie)
    plain,  // none: configured so ("noedns"), or the server failed within EDNS_PEER_HOLD
};

// How to send the next query to `to`: after_timeout is true when a query of
// the same question to it went unanswered (a server not yet seen to answer
// EDNS is then asked once without).
peer_mode edns_peer_mode(const net_sockaddr& to, bool after_timeout, time_t now);

// Writes into out (outsize bytes) the query of qlen bytes at q as it goes
// to `to` in mode m (for edns, q with our OPT record appended).  Returns the
// length, or -1 when it does not fit.
int edns_peer_form(const net_sockaddr& to, peer_mode m, const uint8_t* q, int qlen, uint8_t* out,
                   int outsize);

// What to do with an answer from `from` to a query sent in mode m, whose
// OPT record (stripped already) was e and 12-bit RCODE rcode.
enum class peer_verdict {
    use,            // process the answer
    resend_plain,   // FORMERR or NOTIMP to EDNS: remembered; ask it again without
    resend_cookie,  // BADCOOKIE: its new server cookie is kept; ask again
    drop,           // a cookie that is not the one we sent: not an answer to us
};
peer_verdict edns_peer_answer(const net_sockaddr& from, peer_mode m, const edns_info& e,
                              int rcode, time_t now);

// Forgets every server (tests).
void edns_peer_clear();
