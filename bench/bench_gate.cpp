// Run: cmake --preset release && cmake --build --preset release --target bench_gate && build/release/bench/bench_gate
//
// What the answering threads' read-side protection costs: each thread takes
// its own gate (db/db_lock.h) around one receive batch, so the price per
// query is one gate enter and leave divided by the batch's datagrams (1 when
// the load is light, up to 42 under load).  Beside it, on as many threads:
//   - one reader-writer lock shared by all readers (every enter and leave
//     writes the one lock word, which moves between the cores);
//   - the read side of an epoch scheme: each reader publishes the global
//     epoch in a slot of its own (a store and a full fence) and clears it
//     on leaving, which is about the least any scheme with a grace period
//     can do where readers do not announce quiescent points for free.
// And the writer's side: one write section with 0, 3 and 15 idle answering
// threads' gates registered (the main thread takes every gate).
#include <pthread.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "db_lock.h"

namespace {

constexpr int gates_max = 16;
// Each on lines of its own, as in the server (one per answering thread's
// record).
struct alignas(64) padded_gate {
    db_gate gate;
};
padded_gate gates[gates_max];

// Registers the first n gates and no others (the write guards take the
// registered ones; entering a gate does not need it registered).
void register_gates(int n)
{
    for (padded_gate& g : gates)
        db_gate_unregister(&g.gate);
    for (int i = 0; i < n; i++)
        db_gate_register(&gates[i].gate);
}

void BM_gate_per_batch(benchmark::State& state)
{
    db_gate* g = &gates[state.thread_index() % gates_max].gate;
    for (auto _ : state) {
        if (!db_gate_enter(g)) {
            state.SkipWithError("gate refused with no writer");
            break;
        }
        benchmark::ClobberMemory();
        db_gate_leave(g);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_gate_per_batch)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

pthread_rwlock_t shared_lock = PTHREAD_RWLOCK_INITIALIZER;

void BM_shared_rwlock_per_batch(benchmark::State& state)
{
    for (auto _ : state) {
        pthread_rwlock_rdlock(&shared_lock);
        benchmark::ClobberMemory();
        pthread_rwlock_unlock(&shared_lock);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_shared_rwlock_per_batch)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

struct alignas(64) epoch_slot {
    std::atomic<uint64_t> epoch{0};  // 0: outside; else the epoch it entered in
};
std::atomic<uint64_t> global_epoch{1};
epoch_slot epoch_slots[gates_max];

void BM_epoch_per_batch(benchmark::State& state)
{
    epoch_slot& mine = epoch_slots[state.thread_index() % gates_max];
    for (auto _ : state) {
        mine.epoch.store(global_epoch.load(std::memory_order_relaxed), std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        benchmark::ClobberMemory();
        mine.epoch.store(0, std::memory_order_release);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_epoch_per_batch)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_write_section(benchmark::State& state)
{
    register_gates(int(state.range(0)));
    for (auto _ : state) {
        db_write_guard g;
        benchmark::ClobberMemory();
    }
    register_gates(0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_write_section)->Arg(0)->Arg(3)->Arg(15);

}  // namespace

BENCHMARK_MAIN();
