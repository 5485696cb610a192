// Run: cmake --preset release && cmake --build --preset release --target bench_db && build/release/bench/bench_db
//
// Name database speed and memory: nlookup of existing and of missing names
// in a tree of 1,000,000 names under 2,000 parents, db_update insertion of
// 1,000,000 A records, and the heap each name with one A record costs.
// The *_random lookups touch the whole 100 MB tree in random order and so
// measure mostly memory latency (two to three dependent cache misses per
// lookup through the tree, one or two through the exact-name index);
// *_same_parent and *_hot_set/1000 measure the lookup itself.  The *_tree
// variants switch the index off (db_index_use) to show what it saves.  The
// *_flat benchmarks come last and replace the tree with the shape of
// bench/serve_bench's zone: 1,000,000 names under one parent.
#include <arpa/inet.h>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db.h"
#include "db_alloc.h"
#include "db_index.h"
#include "resolver/wire.h"
#include "zone.h"

namespace {

constexpr int n_parents = 2000;
constexpr int n_children = 500;  // per parent: 1,000,000 names in all
constexpr int n_names = n_parents * n_children;

// Names "h<i>.p<j>.test": three labels, the zone "test" is a primary.
std::vector<std::string> make_names(const char* first)
{
    std::vector<std::string> v;
    v.reserve(n_names);
    char buf[64];
    for (int p = 0; p < n_parents; p++)
        for (int c = 0; c < n_children; c++) {
            snprintf(buf, sizeof buf, "%s%d.p%d.test", first, c, p);
            v.emplace_back(buf);
        }
    return v;
}

int test_zone = -1;

// Anonymous memory backed by huge pages, from /proc/self/smaps_rollup.
long anon_huge_kb()
{
    FILE* f = fopen("/proc/self/smaps_rollup", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "AnonHugePages: %ld kB", &kb) == 1)
            break;
    fclose(f);
    return kb;
}

void ensure_zone()
{
    if (test_zone >= 0)
        return;
    zone_table_init();
    test_zone = zone_new_slot();
    zones[test_zone].z_origin = savestr("test");
    zones[test_zone].z_type = Z_PRIMARY;
    zones[test_zone].z_class = C_IN;
}

// Loads one A record per name into a fresh main_table as the zone loader
// would (zone data, UPD_NODATA).  Returns the number stored.
int build_tree(const std::vector<std::string>& names)
{
    ensure_zone();
    main_table = savehash(nullptr);
    hint_table = savehash(nullptr);
    int stored = 0;
    uint32_t addr = htonl(0x0A000000u);
    const int clev = db_getclev("test");
    for (const std::string& n : names) {
        addr = htonl(ntohl(addr) + 1);
        datum* dp = savedata(C_IN, T_A, 3600, reinterpret_cast<const uint8_t*>(&addr), 4);
        dp->d_zone = int16_t(test_zone);
        dp->d_cred = DB_C_ZONE;
        dp->d_clev = unsigned(clev);
        if (db_update(n.c_str(), dp, dp, UPD_NODATA, main_table) == 0)
            stored++;
        else
            db_free(dp);
    }
    return stored;
}

void drop_tree()
{
    clean_zone_data(main_table, test_zone, 1);
    db_free_hash(main_table);
    db_free_hash(hint_table);
    main_table = nullptr;
    hint_table = nullptr;
}

std::vector<std::string>& hit_names()
{
    static std::vector<std::string> v = make_names("h");
    return v;
}

// 1,000,000 names "h<i>.flat.test" under one parent.
std::vector<std::string>& flat_names()
{
    static std::vector<std::string> v = [] {
        std::vector<std::string> f;
        f.reserve(n_names);
        for (int i = 0; i < n_names; i++)
            f.push_back("h" + std::to_string(i) + ".flat.test");
        return f;
    }();
    return v;
}

// The lookup benchmarks share one tree, built on first use; the flat ones
// replace it.
enum class tree_shape {
    none,
    parents,
    flat
};
tree_shape built_shape = tree_shape::none;

void ensure_tree(tree_shape shape)
{
    if (built_shape == shape)
        return;
    if (built_shape != tree_shape::none)
        drop_tree();
    build_tree(shape == tree_shape::flat ? flat_names() : hit_names());
    built_shape = shape;
}

void ensure_lookup_tree()
{
    ensure_tree(tree_shape::parents);
}

// The names in random order, packed one after another in one buffer (read
// in sequence, as a server reads the name it just took from a message, so
// that the cost measured is the tree's and not the test list's).
struct name_list {
    std::vector<char> text;
    std::vector<uint32_t> start;
};

name_list shuffled(const std::vector<std::string>& names)
{
    std::vector<const std::string*> v;
    v.reserve(names.size());
    for (const std::string& n : names)
        v.push_back(&n);
    std::shuffle(v.begin(), v.end(), std::mt19937(42));
    name_list l;
    for (const std::string* n : v) {
        l.start.push_back(uint32_t(l.text.size()));
        l.text.insert(l.text.end(), n->c_str(), n->c_str() + n->size() + 1);
    }
    return l;
}

// Looks the names of order up in turn for as long as the benchmark runs.
// With want_hit each must be found whole; otherwise only a part of it (its
// existing parent) may be found.
void lookup_loop(benchmark::State& state, const name_list& order, bool want_hit)
{
    size_t i = 0;
    for (auto _ : state) {
        hash_table* htp = main_table;
        const char* fname;
        const char* name = order.text.data() + order.start[i];
        namebuf* np = nlookup(name, &htp, &fname, 0);
        if (np == nullptr || (fname == name) != want_hit) {
            state.SkipWithError(want_hit ? "name not found" : "a missing name was found");
            break;
        }
        benchmark::DoNotOptimize(np);
        if (++i == order.start.size())
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_db_update_insert_1M(benchmark::State& state)
{
    const std::vector<std::string> names = make_names("h");
    size_t label_bytes = 0;
    for (const std::string& n : names)
        label_bytes += n.find('.');
    hash_table* saved_main = main_table;
    hash_table* saved_hint = hint_table;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        size_t before = mallinfo2().uordblks + db_block_in_use();
        state.ResumeTiming();
        int stored = build_tree(names);
        state.PauseTiming();
        size_t after = mallinfo2().uordblks + db_block_in_use();
        // The first lookup builds the exact-name index in one pass.
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(db_index_find(names[0].c_str()));
        state.counters["index_build_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.counters["huge_page_MB"] = double(anon_huge_kb()) / 1024;
        if (stored != n_names)
            state.SkipWithError("not every record was stored");
        // Heap of the tree (hash tables from malloc with its chunk headers,
        // names and records from the database's regions), per name
        // with its one A record; then beyond the label and data bytes.
        double per_name = double(after - before) / n_names;
        state.counters["heap_B_per_name_and_A"] = per_name;
        state.counters["overhead_B_beyond_label_and_data"] =
            per_name - double(label_bytes) / n_names - 4.0;
        // The exact-name index, mapped apart from the heap.
        state.counters["index_B_per_name"] = double(db_index_bytes()) / n_names;
        drop_tree();
        state.ResumeTiming();
    }
    main_table = saved_main;
    hint_table = saved_hint;
    state.SetItemsProcessed(int64_t(state.iterations()) * n_names);
}
BENCHMARK(BM_db_update_insert_1M)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_nlookup_hit_random(benchmark::State& state)
{
    ensure_lookup_tree();
    static const name_list order = shuffled(hit_names());
    lookup_loop(state, order, true);
}
BENCHMARK(BM_nlookup_hit_random);

void BM_nlookup_hit_random_tree(benchmark::State& state)
{
    ensure_lookup_tree();
    static const name_list order = shuffled(hit_names());
    db_index_use(false);
    lookup_loop(state, order, true);
    db_index_use(true);
}
BENCHMARK(BM_nlookup_hit_random_tree);

void BM_nlookup_hit_hot_set(benchmark::State& state)
{
    // Random lookups over a working set of state.range(0) names spread over
    // the whole tree, as a server's popular names are.
    ensure_lookup_tree();
    std::vector<std::string> hot;
    std::mt19937 rng(7);
    for (int64_t i = 0; i < state.range(0); i++)
        hot.push_back(hit_names()[rng() % n_names]);
    const name_list order = shuffled(hot);
    lookup_loop(state, order, true);
}
BENCHMARK(BM_nlookup_hit_hot_set)->Arg(1000)->Arg(10000);

void BM_nlookup_hit_same_parent(benchmark::State& state)
{
    // Consecutive lookups under one parent: the caches hold the path.
    ensure_lookup_tree();
    const std::vector<std::string>& names = hit_names();
    size_t i = 0;
    for (auto _ : state) {
        hash_table* htp = main_table;
        const char* fname;
        const char* name = names[i].c_str();
        namebuf* np = nlookup(name, &htp, &fname, 0);
        benchmark::DoNotOptimize(np);
        if (++i == n_children)
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_nlookup_hit_same_parent);

void BM_nlookup_miss_random(benchmark::State& state)
{
    // Names whose first label does not exist under an existing parent.
    ensure_lookup_tree();
    static const std::vector<std::string> missing = make_names("m");
    static const name_list order = shuffled(missing);
    lookup_loop(state, order, false);
}
BENCHMARK(BM_nlookup_miss_random);

void BM_nlookup_miss_parent(benchmark::State& state)
{
    // Names whose parent does not exist either.
    ensure_lookup_tree();
    static std::vector<std::string> missing = [] {
        std::vector<std::string> v;
        char buf[64];
        for (int i = 0; i < 100000; i++) {
            snprintf(buf, sizeof buf, "h%d.q%d.test", i % n_children, i);
            v.emplace_back(buf);
        }
        return v;
    }();
    size_t i = 0;
    for (auto _ : state) {
        hash_table* htp = main_table;
        const char* fname;
        namebuf* np = nlookup(missing[i].c_str(), &htp, &fname, 0);
        benchmark::DoNotOptimize(np);
        if (++i == missing.size())
            i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_nlookup_miss_parent);

void BM_nlookup_miss_random_tree(benchmark::State& state)
{
    ensure_lookup_tree();
    static const std::vector<std::string> missing = make_names("m");
    static const name_list order = shuffled(missing);
    db_index_use(false);
    lookup_loop(state, order, false);
    db_index_use(true);
}
BENCHMARK(BM_nlookup_miss_random_tree);

// ---- the flat tree -----------------------------------------------------------------

void BM_nlookup_hit_random_flat(benchmark::State& state)
{
    ensure_tree(tree_shape::flat);
    static const name_list order = shuffled(flat_names());
    lookup_loop(state, order, true);
}
BENCHMARK(BM_nlookup_hit_random_flat);

void BM_nlookup_hit_random_flat_tree(benchmark::State& state)
{
    ensure_tree(tree_shape::flat);
    static const name_list order = shuffled(flat_names());
    db_index_use(false);
    lookup_loop(state, order, true);
    db_index_use(true);
}
BENCHMARK(BM_nlookup_hit_random_flat_tree);

}  // namespace

BENCHMARK_MAIN();
