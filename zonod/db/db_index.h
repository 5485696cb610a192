// The exact-name index of the main tree: a flat open-addressing table from
// the whole name of every node of main_table's tree (labels folded to lower
// case, as the tree compares them) to its node, beside the tree's own table
// per label.  An exact lookup costs one probe (one cache line) and a walk up
// the node's ancestors, which many names share and the caches mostly hold,
// instead of a hash probe per label; a batch of lookups can start the memory
// loads of all its probes before it needs the first (db_index_prefetch).
//
// The index describes one top table, main_table.  It is built from the
// tree in one pass by the first lookup into main_table that the thread
// which changes the tree makes (so a zone loaded at start costs no index
// work per record), and from then on the routines that change the tree
// keep it current: nlookup with insert enters every node it creates,
// rm_name takes a node out, savehash carries it over when the top table
// grows and db_free_hash forgets it with the table.  A main_table put in
// place by assignment is indexed anew by the next such lookup.  nlookup
// without insert answers from the index whenever it describes the table
// searched, with the same results as the tree (a wildcard on the way sends
// the lookup to the tree).
//
// Threads: the index changes only on the thread that changes the tree and
// inside write sections (those of the routines above, and of the lookup
// that builds it); nlookup reads it on any thread that may read the tree
// (transfer threads under the read lock).
#pragma once

#include <cstddef>
#include <cstdint>

struct namebuf;
struct hash_table;

// ---- hashes of names -------------------------------------------------------------
// The index's hash of a text name, split into labels as nlookup splits it
// (a backslash takes the next byte into the label, an unescaped dot ends
// it), letters A-Z folded to lower case.
uint64_t db_name_hash(const char* name);

// The hash of the text form that a request's wire name at wire (at most
// end - wire bytes) takes once expanded ("." and backslash escaped, a zero
// byte as "\000"): the same value as db_name_hash of that text.  False when
// the name is compressed, malformed or longer than a name may be.
bool db_wire_name_hash(const uint8_t* wire, const uint8_t* end, uint64_t* h);

// ---- lookups ---------------------------------------------------------------------
// Starts the memory loads of a lookup of the name with hash h, in three
// stages to be run over a whole batch of names, one stage after the other:
// 0 the index's cache line of the name, 1 the nodes that line names (it
// should have arrived by then), 2 their first records.  A hint only: it
// changes nothing and may be skipped.  Main thread.
void db_index_prefetch(uint64_t h, int stage);

// The node of main_table's tree whose whole name is name (ignoring case),
// found through the index (built first when the calling thread changes the
// tree and the index does not describe main_table yet); null when there is
// none or the index does not describe main_table.  No wildcard stands in.
namebuf* db_index_find(const char* name);

// Names in the index, and bytes of its table (the groups in use; the
// mapping is rounded up to whole pages).
size_t db_index_count();
size_t db_index_bytes();

// Checks the index against main_table's tree: every node found under its
// own name, nothing else held.  0 when they agree (or the index describes
// no table), -1 otherwise.  For tests.
int db_index_verify();

// Switches the use of the index by nlookup on (the default) or off; it is
// kept current either way.  For tests and measurements.
void db_index_use(bool on);

// ---- for the database's own routines -----------------------------------------------
// nlookup without insert through the index: true with *result and *fname
// set as nlookup sets them, or false when the tree must answer (the index
// does not describe *htpp, or a wildcard may stand in).
bool db_index_lookup(const char* name, hash_table* const* htpp, const char** fname,
                     namebuf** result);
// The same for a name whose db_name_hash is h.
bool db_index_lookup_hashed(const char* name, uint64_t h, hash_table* const* htpp,
                            const char** fname, namebuf** result);

// Before an inserting nlookup into top (which marks this thread as the one
// that changes the tree): true when the nodes this insertion creates go
// into the index, which then describes top.
bool db_index_follow(const hash_table* top);

// Enters the new node np (linked to its parent) of the tree the index
// describes.
void db_index_insert(namebuf* np);

// The hash of the label of len bytes at label, and the hash of a name made
// of that label followed by the name of hash suffix (db_index_top for a
// label of the top table).
uint64_t db_index_label_hash(const char* label, int len);
uint64_t db_index_extend(uint64_t suffix, uint64_t label_hash);
inline constexpr uint64_t db_index_top = 0x243F6A8885A308D3ull;

// np (of any tree) is about to be freed: taken out if the index holds it.
void db_index_remove(const namebuf* np);

// The top table old was replaced by grown (savehash), or htp is about to be
// freed (db_free_hash).
void db_index_table_replaced(const hash_table* old, const hash_table* grown);
void db_index_table_freed(const hash_table* htp);
