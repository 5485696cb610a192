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
// The writer side costs nothing while no walk is registered and no
// answering thread runs: the write guard then takes no lock, since no other
// thread can be reading (walks and gates are only registered by the main
// thread).
//
// Answering threads (net/workers.h) read the tree without the read lock,
// through gates (below).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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
};

// Around one step of a walk, on a reading thread.  Does not nest.  (An
// answering thread holds its gate instead.)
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
    hash_table* table;  // null once it is used up (or emptied under the walk)
    int32_t bucket;     // bucket of next
    namebuf* next;      // next node to give out; null: the bucket is done
};

// A pre-order walk over the subtree below a node, children in bucket order
// and then chain order.  Owned by its reader; registered with
// db_walk_register while it spans several steps.  The writers change its
// frames (under the write lock) when they remove what it stands on.
struct db_walk {
    db_walk_frame frames[DB_WALK_DEPTH];
    int depth;           // frames in use; 0 when the walk is over
    bool moved;          // a table of the walk was replaced: its order is lost
    db_walk* next_walk;  // on the list of registered walks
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

// ---- answering threads: gates ------------------------------------------------------
// Each answering thread has a gate, a mutex that it holds while it answers
// one receive batch (reading the tree, the zone table, the settings and the
// network list, and writing only its own per-thread state) and at no other
// time: never while it waits for datagrams, so a writer never waits for a
// client.  The main thread's outermost db_write_guard takes every gate
// before the change it guards and gives them back after it; the other
// exclusive sections of the main thread (a reload, the interface scan, the
// reading of the per-thread statistics) take one too.
//
// Why this is safe: a record, node or table that an answering thread reads
// during a batch is changed or freed only inside a write guard, which the
// main thread enters only after locking that thread's gate, that is, after
// the batch is over (the unlock of the gate by the answering thread happens
// before the writer's lock of it, so every read of the batch happens before
// the change); and a batch that starts after the change starts with a lock
// of the gate that the writer's unlock happened before, so it reads the tree
// as the writer left it.  No pointer to the tree is kept from one batch to
// the next (a request either is answered inside its batch or is handed to
// the main thread as its bytes).  The main thread reads without a gate: it
// is the only writer.  The transfer threads keep the read lock, which the
// same write guard takes.  The unit tests of the gates check that no batch
// overlaps a write section and that a batch sees the whole of every write
// before it.
//
// An answering thread never waits for a writer: db_gate_enter fails at once
// while the writer holds or asks for the gate, and the thread then hands its
// batch to the main thread (which answers it after the write) instead of
// waiting.  The cost per batch is one uncontended lock and unlock.
struct db_gate {
    std::mutex m;
    std::atomic<bool> writer_waiting{false};  // the main thread asks for m
};

// Registers g (main thread, before its answering thread starts) and takes
// it off again (main thread, after that thread ended).  At most
// DB_GATES_MAX gates.
inline constexpr int DB_GATES_MAX = 64;
void db_gate_register(db_gate* g);
void db_gate_unregister(db_gate* g);

// Gates registered (any thread).
int db_gate_count();

// Answering thread: true with g held, false at once when the main thread
// holds g or is waiting for it.  db_gate_leave gives it back.
bool db_gate_enter(db_gate* g);
void db_gate_leave(db_gate* g);

// An exclusive section of the main thread: holds every gate (and, like a
// write guard, nests, and takes the read-write lock while walks run).  The
// write guard is one; this is its name where nothing in the tree changes
// but answering threads must be stopped (reading their statistics).
using db_exclusive_guard = db_write_guard;

// ---- answering without writing -------------------------------------------------
// While db_reader_mode is set on a thread (an answering thread, or the main
// thread answering a datagram while answering threads run), the answer path
// writes nothing that other threads share.  Where it would have to (a
// record that expired, a query to send upstream, a zone found stale, a hold
// on a record), it calls db_reader_bail, which sets db_reader_bailed and
// returns true: the caller then skips the write and lets the answer be
// thrown away, and the request is answered again by the main thread with
// db_reader_mode off.
extern thread_local constinit bool db_reader_mode;
extern thread_local constinit bool db_reader_bailed;

inline bool db_reader_bail()
{
    if (!db_reader_mode)
        return false;
    db_reader_bailed = true;
    return true;
}

// True while answering threads run: the answer path then rotates record
// sets through shared counters instead of relinking them (db_rotation).
inline bool db_shared_readers()
{
    return db_gate_count() > 0;
}
