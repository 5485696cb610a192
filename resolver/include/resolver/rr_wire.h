// Resource records in their uncompressed wire form, the form zone
// transfers, the journal of zone differences and the transfer agent's copy
// of a zone hold them: owner, TYPE, CLASS, TTL, RDLENGTH, RDATA, with no
// compression pointer anywhere.  Record sets are sorted vectors of them;
// the differences between two versions of a zone are computed and applied
// here, so that the server and the agent agree on what a difference is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One record, uncompressed (the bytes of a std::string, so that sets sort
// and compare cheaply).
using wire_record = std::string;

// ---- one record ------------------------------------------------------------
// Copies the record at the cursor into out with its owner and the names of
// its data (by the type's fields, resolver/rrtype.h) uncompressed, and
// steps over it (msg_cursor::wire_name reads the names).  False, and the
// cursor's error set, when it is malformed, runs past the cursor's end, or
// a name in it does not expand.
class msg_cursor;
bool wire_rr_take(msg_cursor& c, wire_record& out);

// True when rr is one well-formed uncompressed record (owner without
// pointers, the fixed part, RDLENGTH bytes of data and nothing after).
bool wire_rr_valid(std::span<const uint8_t> rr);

// Fields of a record that wire_rr_valid accepts.
size_t wire_rr_owner_len(const wire_record& rr);
uint16_t wire_rr_type(const wire_record& rr);
uint16_t wire_rr_class(const wire_record& rr);
uint32_t wire_rr_ttl(const wire_record& rr);
std::span<const uint8_t> wire_rr_rdata(const wire_record& rr);

// The serial of an SOA record into *serial; false when rr is no SOA or its
// data is too short.
bool wire_soa_serial(const wire_record& rr, uint32_t* serial);

// Whether the owner of rr is the wire name origin (ignoring ASCII case).
bool wire_rr_owner_is(const wire_record& rr, std::span<const uint8_t> origin);

// Order of records: owner ignoring ASCII case, type, class, data, and the
// TTL last when with_ttl (records that differ in their TTL only are the
// same record with a new TTL).  <0, 0, >0.
int wire_rr_compare(const wire_record& a, const wire_record& b, bool with_ttl);

// A record in a file of records (the journal, the agent's copy): its
// 2-byte length, then the record.  wire_rr_read takes one from the file's
// cursor and is false (the cursor's error may be set) when it is none.
void wire_rr_append(std::string& out, const wire_record& rr);
bool wire_rr_read(msg_cursor& c, wire_record& rr);

// ---- record sets -----------------------------------------------------------
// Sorts a set by wire_rr_compare with the TTL and keeps one record of those
// equal without it (the first in that order).
void rr_set_sort(std::vector<wire_record>& set);

// The differences from old to now (both sorted by rr_set_sort): the records
// of old that now lacks (or holds with another TTL) into del, those of now
// that old lacks into add, both sorted.
void rr_set_diff(const std::vector<wire_record>& old, const std::vector<wire_record>& now,
                 std::vector<wire_record>& del, std::vector<wire_record>& add);

// Applies one difference to a sorted set: every record of del must be in it
// (compared without the TTL) and goes; then every record of add goes in (in
// place of one equal without the TTL).  0, or -1 when a deleted record is
// missing (set is left unchanged then).
int rr_set_apply(std::vector<wire_record>& set, const std::vector<wire_record>& del,
                 const std::vector<wire_record>& add);

// A 64-bit hash (FNV-1a) of a sorted set, owners folded to lower case, to
// tell whether two sets are the same.
uint64_t rr_set_hash(const std::vector<wire_record>& set);

// Bytes of the records of a set.
size_t rr_set_bytes(const std::vector<wire_record>& set);

// ---- differences between versions -----------------------------------------
// One step from a version of a zone to the next: the SOA of each, the
// records deleted and the records added (the SOAs not among them).
struct zone_diff {
    wire_record old_soa;
    wire_record new_soa;
    std::vector<wire_record> del;
    std::vector<wire_record> add;
};

// The serials of a difference's SOAs (0 when the SOA is malformed).
uint32_t zone_diff_from(const zone_diff& d);
uint32_t zone_diff_to(const zone_diff& d);

// Bytes of the records of a difference, SOAs included.
size_t zone_diff_bytes(const zone_diff& d);

// a - b as a signed 32-bit number (serial arithmetic): > 0 when a is newer.
inline int32_t serial_compare(uint32_t a, uint32_t b) { return int32_t(a - b); }
