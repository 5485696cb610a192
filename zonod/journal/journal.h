// The journal of a zone: the differences between its successive versions,
// kept so that a secondary holding an older version is sent only what
// changed (incremental transfers).  Each zone the server serves as primary
// or secondary has one in memory, with the records of its current version
// to compute the next difference from, and, when the zone has a file, on
// disk beside it ("<file>.ixfr") so that it survives a restart.
//
// The file (all numbers big-endian):
//   "ZJNL", version 1, a zero byte, the class (2 bytes), the serial of the
//   version the journal leads to (4), the hash of that version's records
//   (rr_set_hash, SOA left out; 8), the zone's name (2-byte length, wire
//   form), the number of differences (4); each difference: the numbers of
//   deleted and added records (4 each), the old SOA, the deleted records,
//   the new SOA, the added records, each record with a 2-byte length before
//   it; and "ZEND".
// A journal is used only when its serial and hash are those of the zone as
// loaded; any other is discarded (logged), never applied.
//
// Threads: the main thread alone (the journal pass after loads, and the
// outbound transfers, which take their differences on the main thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "resolver/rr_wire.h"

inline constexpr uint8_t JOURNAL_VERSION = 1;

// One zone's differences, oldest first: each starts at the serial the one
// before it ends at, the last ends at serial.
struct zone_journal {
    std::string origin;  // the zone's name, wire form
    uint16_t cls = 0;
    uint32_t serial = 0;  // of the version the journal leads to
    uint64_t hash = 0;    // rr_set_hash of that version (SOA left out)
    std::deque<zone_diff> diffs;
    size_t bytes = 0;  // zone_diff_bytes of the differences
};

// The file form of a journal into out.
void journal_encode(const zone_journal& j, std::string& out);

// Reads a journal's file form.  0, or -1 with *why naming the fault (the
// file is then of no use): a wrong head or version, a record that is not
// one uncompressed record, an SOA that is not the zone's, differences that
// do not follow each other or do not end at the serial, bytes after the end.
int journal_decode(std::span<const uint8_t> data, zone_journal& out, const char** why);

// Writes the journal to path through a temporary file beside it, renamed
// over the old one (own_file.h: never through a link).  0, or -1 with errno.
int journal_write_file(const char* path, const zone_journal& j);

// Reads the journal file at path.  0; 1 when there is none; -1 with *why
// when it cannot be read or used.
int journal_read_file(const char* path, zone_journal& out, const char** why);

// The first difference that starts at serial from, or -1 when none does.
int journal_find(const zone_journal& j, uint32_t from);

// Appends a difference that starts at the journal's serial, making the
// journal lead to its end (hash: of the new version), and drops the
// oldest differences while they take more than limit bytes.
void journal_append(zone_journal& j, zone_diff d, uint64_t hash, size_t limit);

// Drops the oldest differences while they take more than limit bytes.
void journal_trim(zone_journal& j, size_t limit);

// ---- the zones' histories (main thread) ----------------------------------------
// What the server keeps of one zone: its current version and its journal.
struct zone_history {
    bool used = false;
    std::string name;              // the zone's name as text, for the log
    int type = 0;                  // zone type (zone.h Z_*) it was kept for
    std::string path;              // the journal file; "" none (no zone file)
    uint64_t gen = 0;              // the zone's change mark at the last look
    wire_record soa;               // the current version's SOA
    std::vector<wire_record> records;  // its other records, rr_set_sort order
    uint64_t hash = 0;             // rr_set_hash(records)
    zone_journal journal;
    bool write_failed = false;  // the last write of the file failed (logged once)
};

// The history of zone slot, or null when none is kept.
zone_history* journal_history(int zone);

// Forgets the history of a slot (a zone no longer served, or without a
// journal); the file stays.
void journal_forget(int zone);

// Takes a new version of the zone in slot zone: its SOA and other records
// (sorted by rr_set_sort), its change mark, type and text name, the
// journal file (null or "" for none) and the bound of the journal in bytes.
// The first version a slot sees is checked against the file: a journal
// that leads to this very version is kept, any other is discarded with a
// log line.  A later version adds the difference from the one before
// (written to the file); one with the same serial and other records, or an
// older serial, empties the journal (logged).
void journal_take_version(int zone, const char* name, int type, const char* path, uint64_t gen,
                          wire_record soa, std::vector<wire_record> records, size_t limit);
