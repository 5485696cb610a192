// The ids of the server's own upstream queries, and the random numbers
// behind them and behind the ports of the upstream query sockets.  Main
// thread.
#pragma once

#include <cstdint>

// The next upstream query id: 16 bits from the system's cryptographic
// random source, so that an answer cannot be forged by counting.  (The
// query table draws again while the id is held by another pending query.)
uint16_t forward_id_next();

// 32 random bits from the same source (ports of the query sockets).  Ends
// the server through panic when the system cannot give random bytes.
uint32_t query_random32();
