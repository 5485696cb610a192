// Record selection and the search for name servers: which stored records
// answer a query (wanted), the removal of expired cached sets before a name
// is read (purge_stale, delete_all), the closest known name servers of a
// name or our own authority over it (findns), and the writing of held NS
// records into an authority section (add_ns_records).  Shared by answering
// and the rooms above it (forwarding, response processing, system
// queries).  Main thread only.
#pragma once

#include <atomic>

#include <cstdint>

struct namebuf;
struct datum;
struct comp_table;
struct addinfo_list;

inline constexpr int NSMAX = 16;  // NS array: 15 records + null end

// findns results (the values are those of the response codes they lead to)
enum class findns_result {
    FINDNS_SERVERS = 0,  // NOERROR: nsp holds NS records
    FINDNS_NONE = 2,     // SERVFAIL: no usable servers
    FINDNS_AUTH = 3,     // NXDOMAIN: our zone; nsp holds its SOA
};
using enum findns_result;

// 1 when record dp answers a query of class cls and type type.
[[nodiscard]] int wanted(const datum* dp, int cls, int type);
// Removes the expired cached sets of np.
void purge_stale(namebuf* np);
// Removes np's cached (non-hint) records matching cls and type (ANY = all).
void delete_all(namebuf* np, int cls, int type);

// Searches the closest known name servers of *npp (null = the root) for
// class cls into nsp (NSMAX entries; each listed record gets a reference,
// released with free_nsp) and their count into *countp.  With authonly the
// search for our own zones' SOA is skipped.  Returns FINDNS_SERVERS (*npp
// moved to the records' owner), FINDNS_AUTH (one of our authoritative zones
// covers the name: nsp holds its SOA, *npp the zone top) or FINDNS_NONE.
[[nodiscard]] findns_result findns(namebuf** npp, int cls, datum** nsp, int* countp, int authonly);

// Writes the NS records of nsp (null-ended) owned by zone cut np at cp
// (room bytes), their targets going to add; *countp gets the number
// written.  Returns the bytes written, or the negative of the bytes written
// when a record did not fit (*cut, if given, is then set to 1 - also when
// nothing at all fitted).
[[nodiscard]] int add_ns_records(namebuf* np, datum** nsp, uint8_t* cp, int room,
                                 int* countp, comp_table* comp, addinfo_list& add,
                                 int* cut = nullptr);

// priming: 1 while a root priming query is outstanding (root priming sets
// and clears it).  prime_needed: a request for root priming, set by findns
// when it had to fall back to the hint table for class IN (and by the
// server's own queries when no root server has an address); the main loop
// acts on it with prime_cache, which clears it.  Both 0 at start.  Written
// by the main thread; priming is read by the answering threads too
// (atomic), prime_needed only by the main thread.
extern std::atomic<int> priming;
extern int prime_needed;
// Clears the once-per-class "No root nameservers" memory (tests).
void findns_reset_noroot();
