// Records of responses from other servers into database records, and their
// storage in the cache as whole RRsets: a new set replaces the cached one
// only when the rules below allow, so the cache holds either the old set
// or the new one, never a mixture.  Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct datum;
class msg_cursor;

inline constexpr int RR_DATA_MAX = 2048;   // largest internal RDATA
inline constexpr int RR_WORK_SIZE = 2070;  // working buffer of one record's RDATA

// Turns the resource record at the cursor c into a new unlinked cache
// record in *dpp (class, type, expiry now + TTL, internal RDATA; d_source
// is left 0 for the caller), its owner name into dname (namelen bytes)
// and, when target is given (DNS_NAME_TEXT_MAX bytes), the target name of
// an NS, MB, MX, AFSDB, RT or SRV record into target ("" for other types).
// Returns the bytes the record occupies, the cursor stepped over them, or
// -1 with the cursor's error when it is malformed (the RDATA must end
// where its RDLENGTH says).  *dpp is null without error for a record that
// is skipped: an unknown type, or a SIG outside its validity.
int rrextract(msg_cursor& c, datum** dpp, char* dname, int namelen, char* target);

// One RRset of a response: the new records of one owner name, type, class
// and credibility, in arrival order.  The table owns the records until they
// are handed to the database.
struct rrset_batch {
    std::string name;
    int type = 0;
    int cls = 0;
    unsigned cred = 0;
    std::vector<datum*> records;
};
using rrset_table = std::vector<rrset_batch>;

// Appends dp (owner name) to the entry of its set, making one at the end
// when none exists.
void rrsetadd(rrset_table& table, const char* name, datum* dp);

// Stores each set of the table with db_update flags, under the rules of
// rrsetcmp and rrset_ttl_check; records not stored are freed; the table's
// lists are emptied.
void rrsetupdate(rrset_table& table, int flags);

// Compares the new records (all of one class and type) with what the cache
// holds at name: -1 nothing of that type cached, 1 the cached set differs,
// 0 the same set is cached.
int rrsetcmp(const char* name, const std::vector<datum*>& records);

// Removes the cached records of the entry's set that a deletion with its
// credibility may remove.
void flushrrset(const rrset_batch& entry);

// 1 when the new set may be stored as far as lifetimes go, 0 when not (the
// cached set is zone data, or the new records' expiries differ while a set
// is cached); with update, the cached set's expiry is moved on to the new
// one.
int rrset_ttl_check(const char* name, const std::vector<datum*>& records, bool update);

// Frees every record still held by the table and empties it.
void rrset_table_free(rrset_table& table);
