// Root priming: the priming query and the judgement of a priming answer
// once it is cached (sysquery is in pending_query.h).  Main thread only.
#pragma once

// Primes the root name servers: at start, and from the main loop whenever
// prime_needed (findns.h) asks for it; clears prime_needed.
void prime_cache();

// At least this many root NS records must be known after priming.
inline constexpr int MIN_ROOT_SERVERS = 2;

// After a priming answer was cached: 1 when the root's name servers and
// enough of their addresses are known (priming ends), 0 otherwise.
int check_root();

// 1 when enough of the root servers have addresses: all of them when there
// are at most 2, else at least half; address queries are started for the
// others.
int check_ns();
