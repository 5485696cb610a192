// The database's reader/writer lock, the walks that survive changes between
// their steps, and the zone change marks.
#include "db_lock.h"

#include <pthread.h>

#include <atomic>

#include "db.h"
#include "panic.h"
#include "zone.h"

namespace {

// Writer-preferring, so that steady overlapping steps of several readers
// cannot keep the main thread out.
pthread_rwlock_t db_rwlock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

// Nesting of the main thread's write guards, and whether the outermost
// one took the lock.  Main thread only.
int write_depth = 0;

// Whether this thread holds db_rwlock for writing: the main thread from the
// moment a write section takes it (at its start when walks run, or when a
// walk is registered inside it) to the end of the outermost section.
thread_local constinit bool write_locked = false;

// The registered walks.  Changed under the write lock (by the main thread,
// or by a reader taking it to unregister); read by the writers' reports,
// which run under the write lock whenever the list is not empty.
db_walk* walks = nullptr;
std::atomic<int> walk_count{0};

// Source of the zone change marks; main thread, inside write sections.
uint64_t change_seq = 0;

// The registered gates.  Changed by the main thread only (with no write
// guard open); read by the main thread's guards and, through gate_count, by
// any thread.
db_gate* gates[DB_GATES_MAX];
std::atomic<int> gate_count{0};
// Gates the outermost write guard holds (main thread only).
int gates_held = 0;

void lock_gates()
{
    int n = gate_count.load(std::memory_order_relaxed);
    for (int i = 0; i < n; i++)
        gates[i]->writer_waiting.store(true, std::memory_order_release);
    for (int i = 0; i < n; i++)
        gates[i]->m.lock();
    gates_held = n;
}

void unlock_gates()
{
    for (int i = gates_held - 1; i >= 0; i--) {
        gates[i]->writer_waiting.store(false, std::memory_order_release);
        gates[i]->m.unlock();
    }
    gates_held = 0;
}

void lock_write()
{
    if (pthread_rwlock_wrlock(&db_rwlock) != 0)
        panic("db_write_guard: lock");
}

// Takes the write lock for the rest of the main thread's write section.
void lock_section()
{
    if (!write_locked) {
        lock_write();
        write_locked = true;
    }
}

void unlock()
{
    if (pthread_rwlock_unlock(&db_rwlock) != 0)
        panic("db_lock: unlock");
}

}  // namespace

db_write_guard::db_write_guard()
{
    if (write_depth++ != 0)
        return;
    lock_gates();
    if (walk_count.load(std::memory_order_acquire) > 0)
        lock_section();
}

db_write_guard::~db_write_guard()
{
    if (--write_depth != 0)
        return;
    if (write_locked) {
        write_locked = false;
        unlock();
    }
    unlock_gates();
}

// ---- gates -------------------------------------------------------------------

thread_local constinit bool db_reader_mode = false;
thread_local constinit bool db_reader_bailed = false;

void db_gate_register(db_gate* g)
{
    int n = gate_count.load(std::memory_order_relaxed);
    if (write_depth != 0 || n >= DB_GATES_MAX)
        panic("db_gate_register: impossible");
    gates[n] = g;
    gate_count.store(n + 1, std::memory_order_release);
}

void db_gate_unregister(db_gate* g)
{
    int n = gate_count.load(std::memory_order_relaxed);
    if (write_depth != 0)
        panic("db_gate_unregister: inside a write section");
    for (int i = 0; i < n; i++) {
        if (gates[i] != g)
            continue;
        for (int j = i + 1; j < n; j++)
            gates[j - 1] = gates[j];
        gate_count.store(n - 1, std::memory_order_release);
        return;
    }
}

int db_gate_count()
{
    return gate_count.load(std::memory_order_acquire);
}

bool db_gate_enter(db_gate* g)
{
    if (g->writer_waiting.load(std::memory_order_acquire))
        return false;
    return g->m.try_lock();
}

void db_gate_leave(db_gate* g)
{
    g->m.unlock();
}

db_read_guard::db_read_guard()
{
    if (pthread_rwlock_rdlock(&db_rwlock) != 0)
        panic("db_read_guard: lock");
}

db_read_guard::~db_read_guard()
{
    unlock();
}

// ---- walks -------------------------------------------------------------------

void db_walk_begin(db_walk* w, hash_table* table)
{
    w->depth = 0;
    w->moved = false;
    w->next_walk = nullptr;
    if (table == nullptr)
        return;
    w->frames[0] = {table, 0, table->buckets[0]};
    w->depth = 1;
}

namebuf* db_walk_next(db_walk* w, int* level)
{
    if (w->moved)
        return nullptr;
    while (w->depth > 0) {
        db_walk_frame& f = w->frames[w->depth - 1];
        if (f.table == nullptr) {
            w->depth--;
            continue;
        }
        if (f.next == nullptr) {
            if (++f.bucket >= f.table->size) {
                w->depth--;
                continue;
            }
            f.next = f.table->buckets[f.bucket];
            continue;
        }
        namebuf* np = f.next;
        f.next = np->next;
        *level = w->depth;
        return np;
    }
    return nullptr;
}

void db_walk_descend(db_walk* w, namebuf* np)
{
    hash_table* table = np->children;
    if (w->moved || table == nullptr || w->depth >= DB_WALK_DEPTH)
        return;
    w->frames[w->depth++] = {table, 0, table->buckets[0]};
}

void db_walk_register(db_walk* w)
{
    db_write_guard g;
    // Inside a section that began with no walk running the lock is not held
    // yet; the walk's thread may start at once, so the rest of the section
    // must keep it out.
    lock_section();
    w->next_walk = walks;
    walks = w;
    walk_count.fetch_add(1, std::memory_order_release);
}

void db_walk_unregister(db_walk* w)
{
    // The main thread may end a walk inside its own write section.
    const bool held = write_locked;
    if (!held)
        lock_write();
    for (db_walk** pp = &walks; *pp != nullptr; pp = &(*pp)->next_walk) {
        if (*pp == w) {
            *pp = w->next_walk;
            w->next_walk = nullptr;
            walk_count.fetch_sub(1, std::memory_order_release);
            break;
        }
    }
    if (!held)
        unlock();
}

int db_walk_count()
{
    return walk_count.load(std::memory_order_acquire);
}

void db_walk_name_removed(const namebuf* np, namebuf* next)
{
    for (db_walk* w = walks; w != nullptr; w = w->next_walk)
        for (int i = 0; i < w->depth; i++)
            if (w->frames[i].next == np)
                w->frames[i].next = next;
}

void db_walk_table_replaced(const hash_table* htp)
{
    for (db_walk* w = walks; w != nullptr; w = w->next_walk)
        for (int i = 0; i < w->depth; i++)
            if (w->frames[i].table == htp)
                w->moved = true;
}

void db_walk_table_freed(const hash_table* htp)
{
    for (db_walk* w = walks; w != nullptr; w = w->next_walk)
        for (int i = 0; i < w->depth; i++)
            if (w->frames[i].table == htp)
                w->frames[i] = {nullptr, 0, nullptr};
}

// ---- zone change marks -----------------------------------------------------------

void db_zone_changed(int zone)
{
    if (zones != nullptr && zone > 0 && zone < zone_count)
        zones[zone].z_gen = ++change_seq;
}

uint64_t db_zone_gen(int zone)
{
    if (zones == nullptr || zone <= 0 || zone >= zone_count)
        return 0;
    return zones[zone].z_gen;
}
