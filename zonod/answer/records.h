// Records into messages (the header fields: resolver/wire.h): the name
// compression table of a message, the record writer make_rr (used by every
// room that writes records into messages), the selection of a node's
// records for an answer (finddata), and the additional and authority
// sections.
//
// Threads: make_rr may run on any thread with a compression table of that
// thread's own; everything else is the main thread's.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "resolver/netaddr.h"

#include "resolver/wire.h"

struct namebuf;
struct datum;

inline constexpr int ADDINFO_MAX = 20;  // names kept for the additional section
inline constexpr int DNPTRS_SIZE = 40;  // compression table entries

// ---- name compression ----------------------------------------------------------
// dn_comp's table for one message: ptrs[0] is the message start, the used
// entries are followed by a null one.  A record that does not fit is taken
// back together with the entries its names added (comp_mark/comp_rollback),
// so that no entry ever points at bytes that are later overwritten.
struct comp_table {
    const uint8_t* ptrs[DNPTRS_SIZE];
};
void comp_reset(comp_table* ct, const uint8_t* msg);
int comp_mark(const comp_table* ct);
void comp_rollback(comp_table* ct, int mark);

// ---- the additional-names list ---------------------------------------------------------
// The names for the additional section of one answer, filled while answer
// and authority records are written and consumed by doaddinfo.  Part of the
// state of one request (req_context); starts empty.
struct addinfo {
    char a_dname[DNS_NAME_TEXT_MAX];  // the target name
    char a_rname[DNS_NAME_TEXT_MAX];  // owner of the record that pointed at it
    uint16_t a_rtype;                 // that record's type and class
    uint16_t a_rclass;
};
struct addinfo_list {
    addinfo entries[ADDINFO_MAX];
    int count = 0;
};

// Appends (target, owner, type, class) to the list unless the target is on
// it already (ignoring case) or the list holds ADDINFO_MAX entries.
void add_additional(addinfo_list& list, const char* target, const char* owner, int type,
                    int cls);

// ---- records into messages -----------------------------------------------------------
// Writes record dp with owner name into buf (room bytes, inside the message
// that comp refers to; comp null = no compression).  With add given (the
// add-additional switch) the targets of NS, MB, MX, AFSDB, RT and SRV go to
// that list.  Returns the bytes written, or -1 when the record does not fit
// (nothing of it stays: comp is rolled back, add is unchanged).
[[nodiscard]] int make_rr(const char* name, datum* dp, uint8_t* buf, int room,
                          addinfo_list* add, comp_table* comp);

// Writes every wanted record of node np for (cls, type) at cp (*lenp bytes
// free, lowered by what is written), with dname (1025 bytes) as owner.
// msg is the message start (RCODE, TC and AA are set there).  *countp gets
// the number of records written; their targets go to add.  After a CNAME
// record dname holds the target and *followed (if given) is set to 1.
// Returns the bytes written; 1 with *countp 0 for a negative entry without
// data.
[[nodiscard]] int finddata(namebuf* np, int cls, int type, uint8_t* msg, uint8_t* cp,
                           char* dname, int* lenp, int* countp, comp_table* comp,
                           addinfo_list& add, int* followed = nullptr);

// The order in which finddata writes the records of np for (cls, type) while
// answering threads run, as the next answer takes it (the shared rotation
// count moves on by one); at most max records into out.  Their number, or
// -1 when the list is too long for that (finddata relinks it then).  For
// tests.
int finddata_order_for_tests(namebuf* np, int cls, int type, datum** out, int max);

// Writes the address records of the names on list at cp (room bytes) and
// sets ARCOUNT to their number.  With client given, the records of zones
// whose access list does not hold the client are left out.  With sigs, the
// RRSIGs of those records go with them (a name whose records and
// signatures do not all fit is left out whole).  Returns the bytes written.
int doaddinfo(uint8_t* msg, uint8_t* cp, int room, const addinfo_list& list, comp_table* comp,
              const net_sockaddr* client = nullptr, bool sigs = false);

// Writes the SOA record dp of zone node np into the authority section
// (NSCOUNT + 1; its names go to add); sets TC when it does not fit.
// Returns the bytes written.
int doaddauth(uint8_t* msg, uint8_t* cp, int room, namebuf* np, datum* dp, comp_table* comp,
              addinfo_list& add);
