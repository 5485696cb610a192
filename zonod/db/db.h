// The name database: a tree of names, one node per label, each node with a
// hash table of its child labels and a list of resource records.  Records
// enter only through db_update and leave only through rm_datum, free_nsp and
// db_free (and the cleaning walk clean_zone_data).
//
// Threads: the main thread owns the database and is the only writer.  The
// outbound zone transfer threads read the main tree while the main thread
// serves, in bounded steps under the database's read lock (db_lock.h).  The
// writer side is every function here that links, unlinks, reorders or frees
// a node, record or table, or changes a linked record (db_update, rm_datum,
// rm_name, clean_zone_data, nlookup with insert, savehash growth, and the
// answer's rotation and expiry shortening); each marks its DB_WRITE_SECTION
// and holds a db_write_guard there.  The exact-name index (db_index.h)
// changes only inside the write sections of nlookup, rm_name, savehash and
// db_free_hash.  Code elsewhere never changes a linked
// record or a node itself: it goes through these functions or takes a
// db_write_guard.  (Unlinked records, d_rcnt and d_resp_time are not read
// by other threads.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "clock.h"
#include "panic.h"

struct namebuf;
struct datum;

// ---- globals shared with the response path -------------------------------
// The database reads the current time tt.tv_sec (clock.h).
//
// The sender of the response now being processed (network-order IPv4
// address and port), kept by the response path before it stores records;
// db_update names it in traces.  0 when no response is being processed.
// Defined in db_globals.cpp.
extern uint32_t db_sender_addr;  // network order
extern uint16_t db_sender_port;  // network order

// Records of the cache linked into the tree now (d_zone 0, not hints):
// counted by db_update and rm_datum.  Main thread.
extern uint32_t db_cache_count;

// The cache's use clock: a count of the cache records linked so far, which
// stamps d_used.  A count rather than the time, so that records linked or
// handed out within the same second still keep their order for
// db_cache_evict.  Advanced by the main thread only (db_update); read by any
// answering thread (db_touch).  Compared as ages (clock - d_used), so that
// the wrap after 2^32 links does not matter: a record untouched for that
// many links has long been evicted by any bound.
extern std::atomic<uint32_t> db_use_clock;

// Keeps the cache within limit records: when it holds more, the least
// recently used records (d_used) expire until it holds 9/10 of limit, and
// the stale records and empty names of the cache go.  Zone data and hints
// never do.  Returns the records that went.
uint32_t db_cache_evict(uint32_t limit);

// Marks the cache record dp used now (d_used; zone data and hints are left
// alone): an answer handed it out, or a resolution took its servers or
// their addresses.  At most one write a second per record.
void db_touch(datum* dp);

// ---- limits ------------------------------------------------------------
inline constexpr uint32_t MAX_CACHE_TTL = 604800;          // 7 days
inline constexpr uint32_t USE_ZONE_MINIMUM = 0xFFFFFFFFu;  // zone TTL marker
inline constexpr int RCODE_NODATA = 6;                     // d_rcode: no data of type
inline constexpr int DB_RCODE_NXDOMAIN = 3;                // d_rcode: name error

// ---- records -------------------------------------------------------------
// d_flags bits
inline constexpr unsigned DB_F_HINT = 0x01;    // root hint; in hint_table, never expires
inline constexpr unsigned DB_F_ACTIVE = 0x02;  // linked into a name's record list

// d_cred values, in increasing order of credibility
inline constexpr unsigned DB_C_CACHE = 0;
inline constexpr unsigned DB_C_ADDITIONAL = 1;
inline constexpr unsigned DB_C_ANSWER = 2;
inline constexpr unsigned DB_C_AUTH = 3;
inline constexpr unsigned DB_C_ZONE = 4;

// One resource record, one allocation with its data inline (d_data).
// Created by savedata (unlinked, d_rcnt 0); linked by db_update; freed by
// db_free once unlinked and unreferenced.
struct datum {
    datum* d_next;         // next record of the same name; null at the tail
    uint32_t d_source;     // address (network order) of the server that
                           // supplied a cached record; 0 for zone data and
                           // hints.  An address, not the server's statistics
                           // record, because those records may be evicted.
                           // Set by whoever stores the record (the response
                           // path, from its sender); db_update keeps it
    uint32_t d_ttl;        // zone data: TTL in seconds (USE_ZONE_MINIMUM =
                           // the zone's SOA minimum); cache and hints:
                           // absolute expiry, seconds since 1970
    uint32_t d_flags : 7;  // DB_F_*
    uint32_t d_cred : 3;   // DB_C_*
    uint32_t d_clev : 6;   // DB_C_ZONE records: db_getclev of the zone origin
                           // (at most 63: the loader caps deeper origins)
    uint32_t d_rcode : 4;  // 0 data; negative entry: 3 NXDOMAIN or RCODE_NODATA
    uint32_t : 12;
    int16_t d_zone;        // slot in zones[]; 0 = cache (cache, negative, hints)
    uint16_t d_class;      // RR class
    uint16_t d_type;       // RR type
    uint16_t d_size;       // bytes in d_data
    uint32_t d_rcnt;       // 1 for the tree's link + 1 per holder elsewhere
    uint16_t d_resp_time;  // name-server address records: response time, ms
    uint32_t d_used;       // cache records: db_use_clock when last linked or
                           // handed out (db_cache_evict)
    uint8_t d_data[];      // d_size bytes, internal form (see rdata_* below)
};

// ---- names ---------------------------------------------------------------
// One label of the tree, one allocation with the label inline.  Created by
// nlookup with the insert flag (through savename); removed only by the
// cleaning walks through rm_name, once it has no data and no children.
struct namebuf {
    namebuf* next;                // next node in the same bucket chain
    datum* data;                  // head of the record list, null when none (owned)
    namebuf* parent;              // node of the enclosing name; null in a top table
    struct hash_table* children;  // child labels, null until the first (owned)
    uint32_t hash_value;          // label hash (db_label_hash)
    uint8_t label_len;            // bytes in label
    char label[];                 // label_len bytes and a NUL; case of first creation
};

// One hash table of labels, one allocation with the buckets inline.
struct hash_table {
    int32_t size;        // number of buckets
    int32_t count;       // namebuf nodes chained in this table
    namebuf* buckets[];  // size chain heads (nodes owned through them)
};

// The top-level tables: zone and cache data, and the root hints.  Created
// by the boot file reader (savehash(nullptr)); replaced by nlookup when they
// grow, so never keep a copy across an inserting lookup.
extern hash_table* main_table;
extern hash_table* hint_table;

// ---- allocation and release ----------------------------------------------
// New namebuf with the len bytes of label copied and NUL-terminated, all
// links null, hash_value 0 (the caller sets it).  len must be 0..255.
// Out of memory: panic("savename: malloc").
namebuf* savename(const char* label, int len);

// New unlinked datum with the given class, type, TTL and size bytes of data
// copied (data may be null when size is 0); all other fields 0.  size must
// be 0..65535.  The caller owns it until db_update links it; a refused one
// is released with db_free.  Out of memory: panic("savedata: malloc").
datum* savedata(int cls, int type, uint32_t ttl, const uint8_t* data, int size);

// New hash table: 2 buckets without an old table, else the next growth
// size, with every node of the old table moved over and the old table freed
// (the caller stores the result everywhere the old one was referenced).
// Out of memory: logs "savehash: %m" at LOG_ERR and exits with status 1.
hash_table* savehash(hash_table* oldhtp);

// Releases an empty hash table (one from savehash); null is ignored.  Never
// free() a name or a record: they come from the database's own regions
// (db_alloc.h); release them only through rm_name and db_free.
void db_free_hash(hash_table* htp);

// The bucket count that follows size in the growth sequence 2, 11, 113,
// 337, 977, 2053, 4073, 8011, then 2*size+1.
int32_t db_next_table_size(int32_t size);

// Releases an unlinked, unreferenced record (d_rcnt 0, DB_F_ACTIVE clear,
// d_next null; each enforced with panic).  The block is overwritten with
// 0x5E before it is freed.  Null is ignored.
void db_free(datum* dp);

// Unlinks dp from np's list (pdp is its predecessor, null when dp is the
// head), clears d_next and DB_F_ACTIVE and drops the tree's reference; the
// record is freed when no other holder is left.  Returns the record that
// followed dp.  panic("rm_datum: DB_F_ACTIVE not set") if dp was not linked.
datum* rm_datum(datum* dp, namebuf* np, datum* pdp);

// Removes np, which must have no data and no children (else logs and
// panic("rm_name")), from its bucket chain: through pnp->next, or *pp (the
// bucket head) when pnp is null; frees it.  Returns the following node.  The
// caller decrements the table's count.
namebuf* rm_name(namebuf* np, namebuf** pp, namebuf* pnp);

// For each record of the null-terminated array nsp: drops one reference,
// frees the record when that was the last, sets the slot to null.
void free_nsp(datum** nsp);

// panic and savestr: panic.h.

// ---- lookup and naming -----------------------------------------------------
// Finds (or, with insert nonzero, creates) the node of the text name.
// htpp points at the variable holding the top table to search (&main_table,
// &hint_table or a local copy); it is updated when that table grows (and so
// are main_table/hint_table when they were the old table).  *fname receives
// a pointer into name: the start of the suffix the returned node stands
// for; the whole name was found exactly when *fname == name.  Without
// insert the result is the deepest existing node on the way, or an
// authoritative wildcard "*" node, or null when not even the last label
// exists.  With insert it is the node of the whole name.  name must stay
// valid while *fname is used.  htpp must refer to a top table: the nodes an
// insertion into main_table creates go into the exact-name index
// (db_index.h), which answers lookups without insert when it describes the
// table searched.
namebuf* nlookup(const char* name, hash_table** htpp, const char** fname, int insert);

// nlookup without insert of a name whose index hash (db_name_hash,
// db_index.h) the caller has already computed: the same result without
// hashing the name again (a hash of another name costs time, never a
// wrong result).
namebuf* nlookup_hashed(const char* name, uint64_t hash, hash_table** htpp, const char** fname);

// The node of the enclosing name; a top-level node's parent is the root node
// (empty label) of its top table; null for the root (or when there is none).
namebuf* np_parent(const namebuf* np);

// The root node (empty label) of a top-level table, or null.
namebuf* db_table_root(const hash_table* htp);

// 1 when cls is C_ANY or d_class, and type is T_ANY or d_type; else 0.
int match(const datum* dp, int cls, int type);

// Writes the full text name of np into buf (size bytes; callers use 1025):
// labels joined by dots up to the top, no trailing dot, "" for the root.
// When it does not fit, logs "domain name too long: %s...\n" at LOG_INFO and
// writes "Name_Too_Long" (cut to size).
void getname(const namebuf* np, char* buf, int size);

// Number of labels of a zone origin in text form: 0 for "", else 1 + dots.
int db_getclev(const char* origin);

// 1 when name equals domain or lies below it (case-insensitive, unescaped
// trailing dots ignored, the empty domain contains every name); else 0.
int name_in_domain(const char* name, const char* domain);

// True when label is exactly "*".
bool is_wildcard_label(const char* label);

// Hash of a whole text, folded to lower case, mod 919 (complaint keys).
unsigned text_hash(const char* text);

// Label hash: rotate left by 3 and add (byte folded to lower case) & 0x1F,
// over len bytes.  "*" hashes to 10.
uint32_t db_label_hash(const char* label, int len);

// Case-insensitive (A-Z only) comparison of two texts: 0 when equal.
int db_strcasecmp(const char* a, const char* b);

// ---- expiry and cleaning ---------------------------------------------------
// 1 when the record must no longer be used (see the rules per zone type in
// db_lookup.cpp: expired cache data, expired or time-warped secondary zone
// data); 0 otherwise.  May clear ZONE_AUTH and raise need_maint.  A record of
// a free zone slot is a broken invariant: panic("stale: impossible
// condition").
int stale(datum* dp);

// 1 when the secondary zone's copy has expired (older than its SOA expire
// interval since it was last confirmed current) or its clock went back;
// logs that (at most every 600 seconds), clears ZONE_AUTH and raises
// need_maint, as stale does for its records.  0 for a current copy and for
// every other zone type.
int zone_expired(struct zoneinfo* zp);

// Walks htp and its subtrees: removes every record of zone that is stale, or
// every one of them when all is nonzero; frees child tables that became
// empty and names left without data and children.
void clean_zone_data(hash_table* htp, int zone, int all);

// Frees every record and name of htp and its subtrees, the child tables and
// htp itself; nothing for null.  For a whole tree that nothing else refers
// to any more (tests and fuzz harnesses start afresh with it).
void db_free_tree(hash_table* htp);

// The cache-lifetime clamp: for cached data (d_zone 0, no DB_F_HINT) whose
// expiry lies in the future, lowers an expiry beyond now + MAX_CACHE_TTL to
// now + MAX_CACHE_TTL.
void db_clamp_cache_ttl(datum* dp);

// Display word of a credibility: "cache", "addtnl", "answer", "auth",
// "zone"; null for a value out of range.
const char* db_cred_text(unsigned cred);

// ---- update ----------------------------------------------------------------
// db_update flags
inline constexpr int UPD_NODATA = 0x01;     // refuse an identical record (DATAEXISTS)
inline constexpr int UPD_MUSTEXIST = 0x02;  // NOSUCHDATA unless the old record matches
inline constexpr int UPD_DELETE = 0x04;     // delete matching records
inline constexpr int UPD_NOTAUTH = 0x08;    // learned data: our zones are off limits
inline constexpr int UPD_NOHINTS = 0x10;    // make no hint copy
inline constexpr int UPD_PRIMING = 0x20;    // copy root NS and addresses into hint_table

// db_update results (0 = success)
inline constexpr int NOSUCHNAME = -1;
inline constexpr int NOSUCHDATA = -4;
inline constexpr int DATAEXISTS = -5;
inline constexpr int NOTAUTHORIZED = -10;

// Stores newdp at name in the top table htp (main_table or hint_table) and/or
// removes existing records that match odp, by the rules of credibility,
// zone depth, duplicates and negative entries (db_update.cpp).  odp is the
// pattern (may be null), newdp the record to add (may be null; usually the
// same as odp).  Result 0 or a negative code above.  On 0 with newdp given,
// the tree owns newdp; on any nonzero result the caller still owns newdp and
// frees it with db_free.  odp is never taken over.
int db_update(const char* name, datum* odp, datum* newdp, int flags, hash_table* htp);

// 0 when a and b carry the same data (names compared ignoring case), 1
// otherwise.
int db_cmp(const datum* a, const datum* b);

// Zone index that owns np for class cls: the first node upward (np_parent)
// holding data decides: its SOA of the class gives the SOA's zone, an NS of
// the class gives 0 (a delegation); the top gives 0.
int find_my_zone(const namebuf* np, int cls);

// 1 when some NS record of class IN, HS or ANY (not negative) in the whole
// table htp has exactly name (ignoring case) as its data; else 0.
int is_root_server_name(const char* name, const hash_table* htp);

// ---- internal form of record data ------------------------------------------
// Names inside d_data are NUL-terminated dotted text (no trailing dot, root
// ""); every other field keeps its wire bytes (numbers big-endian), in the
// order of the type's fields in the table of record types.  UINFO's text is
// kept NUL-terminated; an ISDN record always has its second string (empty
// when the wire had none).  A type the table does not know keeps its wire
// RDATA byte for byte.
// A negative entry holds nothing, or the SOA form followed by the zone name.

// Field kinds of the descriptor of a type.
enum rdata_field : uint8_t {
    RDF_END = 0,  // end of the list
    RDF_NAME,     // domain name: NUL-terminated text inside, wire name outside
    RDF_U8,       // 1 byte
    RDF_U16,      // 2 bytes
    RDF_U32,      // 4 bytes
    RDF_STR,      // character string: length byte + bytes
    RDF_STRS,     // one or more strings up to the end of the data
    RDF_TEXT,     // NUL-terminated text up to the end of the data (UINFO)
    RDF_REST,     // the remaining bytes, possibly none
};

// Bytes of a number field (RDF_U8, RDF_U16, RDF_U32), the same inside and
// on the wire.
constexpr size_t rdata_number_size(rdata_field f)
{
    return f == RDF_U8 ? 1 : f == RDF_U16 ? 2
                                          : 4;
}

// The field list of a type, ended by RDF_END, made from the type's row of
// the table of record types (resolver/rrtype.h).  Types the table does not
// know give { RDF_REST, RDF_END }.
const rdata_field* rdata_form(int type);

// What the writers of a type need, from one lookup: its fields, whether
// its names may be compressed (rr_compressible) and whether its first name
// gets additional addresses.
struct rdata_desc {
    const rdata_field* fields;
    bool compress;
    bool additional;
};
rdata_desc rdata_describe(int type);

// True when the internal form of type holds names (so it is not the wire
// RDATA verbatim).
bool rdata_has_names(int type);
// The first name of a record's internal form when the type's fields up to
// it have a fixed layout, else null.
const char* rdata_first_name(int type, const uint8_t* data, int size);

// Checks that size bytes at data are a well-formed internal form of type
// (every field present, names and text NUL-terminated inside the data,
// names at most 1024 characters).  0 when well-formed, -1 otherwise.
int rdata_check(int type, const uint8_t* data, int size);

// Converts the wire RDATA of a record of the given type (rdlen bytes at
// offset rdoff of msg; compressed names are followed inside msg) to the
// internal form in out (outsize bytes).  Returns the bytes written, or -1
// when the RDATA is malformed, does not end at rdoff + rdlen, or the result
// does not fit.  ISDN with one string gets an empty second one.
int rdata_from_wire(const uint8_t* msg, size_t msglen, size_t rdoff, int rdlen, int type,
                    uint8_t* out, int outsize);

// Converts the internal form (size bytes at data) to wire RDATA in out
// (outsize bytes).  When dnptrs is given (dn_comp's table), the names of
// the types the table marks compressible (those of the original record
// set: NS, MD, MF, CNAME, SOA, MB, MG, MR, PTR, MINFO, MX) are compressed;
// out must then lie inside the message the table refers to.  Returns the
// bytes written, or -1 when it does not fit or the form is malformed.
int rdata_to_wire(int type, const uint8_t* data, int size, uint8_t* out, int outsize,
                  const uint8_t** dnptrs, const uint8_t** lastdnptr);

// Start of the next field after the NUL-terminated name or text at p (end
// bounds the data); null when no NUL is found before end.
const uint8_t* rdata_skip_text(const uint8_t* p, const uint8_t* end);
