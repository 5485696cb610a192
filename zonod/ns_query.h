// Query answering: the request context, the record writer make_rr, record
// selection (finddata, wanted, purge_stale, delete_all), the additional and
// authority sections and the search for name servers (findns).
//
// Threads: main thread only.  The per-request state (context, compression
// table, additional-names list, NS array) lives for one request.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "resolver/wire.h"

struct namebuf;
struct datum;
struct hash_table;
struct stream_conn;

// ---- limits ----------------------------------------------------------------
inline constexpr int MAXCNAMES = 8;        // a ninth CNAME in one chain: SERVFAIL
inline constexpr int NSMAX = 16;           // NS array: 15 records + null end
inline constexpr int ADDINFO_MAX = 20;     // names kept for the additional section
inline constexpr int DNPTRS_SIZE = 40;     // compression table entries
inline constexpr const char* VERSION_NAME = "VERSION.DOVREL";

// ---- results of the request handlers ----------------------------------------
enum class req_action {
    Finish,  // send the message as it now stands
    Refuse,  // send it with RCODE REFUSED
    Return,  // send nothing now (forwarded, handed over, or dropped)
};

// findns results
inline constexpr int FINDNS_SERVERS = 0;  // NOERROR: nsp holds NS records
inline constexpr int FINDNS_NONE = 2;     // SERVFAIL: no usable servers
inline constexpr int FINDNS_AUTH = 3;     // NXDOMAIN: our zone; nsp holds its SOA

// ---- header access by byte offset --------------------------------------------
inline int hdr_rcode(const uint8_t* m) { return m[3] & 0x0F; }
inline void hdr_set_rcode(uint8_t* m, int r) { m[3] = uint8_t((m[3] & 0xF0) | (r & 0x0F)); }
inline bool hdr_qr(const uint8_t* m) { return (m[2] & 0x80) != 0; }
inline int hdr_opcode(const uint8_t* m) { return (m[2] >> 3) & 0x0F; }
inline bool hdr_aa(const uint8_t* m) { return (m[2] & 0x04) != 0; }
inline bool hdr_tc(const uint8_t* m) { return (m[2] & 0x02) != 0; }
inline bool hdr_rd(const uint8_t* m) { return (m[2] & 0x01) != 0; }
inline void hdr_set_aa(uint8_t* m) { m[2] |= 0x04; }
inline void hdr_set_tc(uint8_t* m) { m[2] |= 0x02; }
inline uint16_t hdr_id(const uint8_t* m) { return get_u16(m); }
// Counts by section: 0 QDCOUNT, 1 ANCOUNT, 2 NSCOUNT, 3 ARCOUNT.
inline int hdr_count(const uint8_t* m, int sect) { return get_u16(m + 4 + 2 * sect); }
inline void hdr_set_count(uint8_t* m, int sect, int v) { put_u16(uint16_t(v), m + 4 + 2 * sect); }
inline void hdr_zero_counts(uint8_t* m)
{
    for (int i = 0; i < 4; i++)
        hdr_set_count(m, i, 0);
}
inline constexpr int QDSECT = 0, ANSECT = 1, NSSECT = 2, ARSECT = 3;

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

// ---- the request context ---------------------------------------------------------
// Held by ns_answer for one request and passed through its steps.
struct req_context {
    uint8_t* msg;        // the request, rewritten in place into the answer
    int bufsize;         // bytes of the buffer at msg (512 for UDP)
    uint8_t* cp;         // write position
    int buflen;          // bytes free after cp (bufsize - (cp - msg))
    int msglen;          // request length (cut to header + question), then
                         // the length of the answer built so far
    comp_table comp;     // this message's compression table
    comp_table* compp;   // &comp, or null when compression is off (AXFR)
    char dname[DNS_NAME_TEXT_MAX];  // the name being answered; moves along CNAMEs
    int qtype, qclass;   // of the question
    int foundname;       // names found exactly
    int founddata;       // 0/1
    int cname;           // CNAMEs followed
    int count;           // records added by the last step
    datum* nsp[NSMAX];   // held NS (or SOA) records from findns, null-ended
    stream_conn* qsp;    // TCP connection, or null for UDP
    sockaddr_in from;    // the sender
    int dfd;             // datagram socket, or -1
};

// ---- answering -----------------------------------------------------------------------
// Turns the request in msg (msglen bytes received, bufsize bytes of buffer)
// into its answer in place, from the database, without any socket I/O.
// qsp is the TCP connection (null for UDP), from the sender, dfd the
// datagram socket (-1 for TCP; only passed on).  Returns req_action::Finish
// with *anslen the answer length to send, or req_action::Return when
// nothing is to be sent (a response message, or a request handed on).
[[nodiscard]] req_action ns_answer(uint8_t* msg, int msglen, int bufsize, stream_conn* qsp,
                                   const sockaddr_in* from, int dfd, int* anslen);

// The handlers for opcode QUERY and IQUERY (rc prepared by ns_answer).
req_action query_request(req_context& rc);
req_action iquery_request(req_context& rc);

// ---- records into messages -----------------------------------------------------------
// Writes record dp with owner name into buf (room bytes, inside the message
// that comp refers to; comp null = no compression).  With doadd nonzero the
// targets of NS, MB, MX, AFSDB, RT and SRV go to the additional list.
// Returns the bytes written, or -1 when the record does not fit (nothing of
// it stays: comp is rolled back).
[[nodiscard]] int make_rr(const char* name, datum* dp, uint8_t* buf, int room, int doadd,
                          comp_table* comp);

// Writes every wanted record of node np for (cls, type) at cp (*lenp bytes
// free, lowered by what is written), with dname (1025 bytes) as owner.
// msg is the message start (RCODE, TC and AA are set there).  *countp gets
// the number of records written.  After a CNAME record dname holds the
// target and *followed (if given) is set to 1.  Returns the bytes written;
// 1 with *countp 0 for a negative entry without data.
[[nodiscard]] int finddata(namebuf* np, int cls, int type, uint8_t* msg, uint8_t* cp,
                           char* dname, int* lenp, int* countp, comp_table* comp,
                           int* followed = nullptr);

// Appends (target, owner, type, class) to the additional list unless the
// target is on it already or the list holds ADDINFO_MAX entries.
void add_additional(const char* target, const char* owner, int type, int cls);
// Empties the additional list.
void addinfo_reset();
// Number of entries on the additional list (tests).
int addinfo_count();

// Writes the address records of the listed names at cp (room bytes) and
// sets ARCOUNT to their number.  With client given, the records of zones
// whose access list does not hold the client are left out.  Returns the
// bytes written.
int doaddinfo(uint8_t* msg, uint8_t* cp, int room, comp_table* comp,
              const sockaddr_in* client = nullptr);

// Writes the SOA record dp of zone node np into the authority section
// (NSCOUNT + 1); sets TC when it does not fit.  Returns the bytes written.
int doaddauth(uint8_t* msg, uint8_t* cp, int room, namebuf* np, datum* dp, comp_table* comp);

// ---- record selection and name servers -----------------------------------------------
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
[[nodiscard]] int findns(namebuf** npp, int cls, datum** nsp, int* countp, int authonly);

// Writes the NS records of nsp (null-ended) owned by zone cut np at cp
// (room bytes); *countp gets the number written.  Returns the bytes
// written, or the negative of the bytes written when a record did not fit
// (*cut, if given, is then set to 1 - also when nothing at all fitted).
[[nodiscard]] int add_ns_records(namebuf* np, datum** nsp, uint8_t* cp, int room,
                                 int* countp, comp_table* comp, int* cut = nullptr);

// priming: 1 while a root priming query is outstanding (root priming sets
// and clears it).  prime_needed: set by findns when it had to fall back to
// the hint table for class IN; cleared once priming was asked for.  Both 0
// at start; main thread.
extern int priming;
extern int prime_needed;
// Clears the once-per-class "No root nameservers" memory (tests).
void findns_reset_noroot();
