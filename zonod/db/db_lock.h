// Reading the name database from threads other than the main thread.
//
// The main thread is the only writer of the tree and reads it without any
// lock.  A thread that sends a zone out reads it in bounded steps:
//
//   - every change of the tree (each DB_WRITE_SECTION in the sources) runs
//     inside a db_write_guard on the main thread;
//   - a reader holds a db_read_guard for one step of its walk only and never
//     waits on anything outside (a socket, another lock) while holding it, so
//     a writer waits at most for one step, never for a slow peer;
//   - between its steps a reader keeps its place in a db_walk, a cursor that
//     the writers keep valid: a name removed under it is stepped over, a
//     child table emptied under it counts as walked, and a table replaced by
//     a larger one (its order is lost) marks the walk as moved;
//   - whether a zone's records changed between two steps is told by the
//     zone's change mark (db_zone_gen), which every link, unlink or change of
//     one of its records renews.
//
// The writer side costs nothing while no walk is registered: the write guard
// then takes no lock, since no other thread can be reading (walks are only
// registered by the main thread).
#pragma once

#include <cstdint>

struct namebuf;
struct hash_table;

// ---- the lock ----------------------------------------------------------------
// Around every change of the tree, on the main thread.  Nests; only the
// outermost guard locks, and only while a walk is registered.  Writers are
// preferred: a reader asking for the lock waits while a writer waits.
class db_write_guard {
public:
    db_write_guard();
    ~db_write_guard();
    db_write_guard(const db_write_guard&) = delete;
    db_write_guard& operator=(const db_write_guard&) = delete;

private:
    bool locked_;
};

// Around one step of a walk, on a reading thread.  Does not nest.
class db_read_guard {
public:
    db_read_guard();
    ~db_read_guard();
    db_read_guard(const db_read_guard&) = delete;
    db_read_guard& operator=(const db_read_guard&) = delete;
};

// ---- walks -------------------------------------------------------------------
// Deepest level of a walk below its top (a name has at most 127 labels).
inline constexpr int DB_WALK_DEPTH = 128;

// One level of a walk: the child table being walked, the bucket, and the next
// node of that bucket's chain.
struct db_walk_frame {
    hash_table* table;   // null once it is used up (or emptied under the walk)
    int32_t bucket;      // bucket of next
    namebuf* next;       // next node to give out; null: the bucket is done
};

// A pre-order walk over the subtree below a node, children in bucket order
// and then chain order.  Owned by its reader; registered with
// db_walk_register while it spans several steps.  The writers change its
// frames (under the write lock) when they remove what it stands on.
struct db_walk {
    db_walk_frame frames[DB_WALK_DEPTH];
    int depth;            // frames in use; 0 when the walk is over
    bool moved;           // a table of the walk was replaced: its order is lost
    db_walk* next_walk;   // on the list of registered walks
};

// Starts a walk over table (the children of the top node; for the root,
// the whole top-level table).  A null table gives an empty walk.
void db_walk_begin(db_walk* w, hash_table* table);

// The next node of the walk, or null when it is over (or moved).  *level is
// its depth below the top: 1 for the nodes of the first table.
namebuf* db_walk_next(db_walk* w, int* level);

// Makes the children of np, which db_walk_next has just given out, come
// next.  Nothing when np has no children or the walk is at its deepest.
void db_walk_descend(db_walk* w, namebuf* np);

// Registers w so that the writers keep it valid; main thread, before the
// reading thread starts.  db_walk_unregister takes it off again; any thread,
// outside a read guard.  While any walk is registered the write guards lock.
void db_walk_register(db_walk* w);
void db_walk_unregister(db_walk* w);

// Number of registered walks.
int db_walk_count();

// ---- what the writers report (inside their write sections) -------------------
// np is about to be freed; next is the node that follows it in its chain.
void db_walk_name_removed(const namebuf* np, namebuf* next);
// htp is about to be freed after its nodes moved to a larger table.
void db_walk_table_replaced(const hash_table* htp);
// htp, left without nodes, is about to be freed.
void db_walk_table_freed(const hash_table* htp);

// ---- zone change marks -----------------------------------------------------------
// Renews the change mark of zone (nothing for the cache slot 0 or a slot not
// in use).  Called, inside a write section, by everything that links,
// unlinks or changes a record of a zone.
void db_zone_changed(int zone);

// The change mark of zone; a mark is never given twice, so an equal mark
// means that no record of the zone changed in between.  0 for a slot not in
// use.  Under a read guard on a reading thread.
uint64_t db_zone_gen(int zone);
