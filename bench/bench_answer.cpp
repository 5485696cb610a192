// Run: cmake --preset release && cmake --build --preset release --target bench_answer && build/release/bench/bench_answer
//
// Answering speed without sockets: the zone and the query mix of
// bench/serve_bench (N address records h<i>.bench.test; 60 % existing
// names, 20 % missing names, 20 % existing names asked for MX), answered in
// receive batches of NS_UDP_BURST requests the way the main loop answers a
// batch (ns_answer_prefetch, then ns_answer for each), each request copied
// into its own receive area first.  BM_answer_mix/N reports the
// time per query for a zone of N records; BM_answer_mix_fixed/N answers 200
// batches, whose instruction counts under callgrind
// (--toggle-collect='*answer_loop*') are repeatable even on a busy machine.
// The _edns variants send the same queries with an OPT record.
// BM_answer_threads/N/T answers the same mix on T threads at once, each as
// an answering thread does (its own receive areas, statistics table and
// gate, each batch inside its gate, every request through
// ns_answer_reader); the time per query on each thread at T = 4 beside T =
// 1 shows whether anything the answer path writes is shared between the
// threads (a shared counter's cache line moving between cores would slow
// every thread down).  Run it on a quiet machine: a thread that waits for a
// core counts its wait.
#include <arpa/inet.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "answer.h"
#include "clock.h"
#include "db.h"
#include "db_index.h"
#include "db_lock.h"
#include "findns.h"
#include "nameser.h"
#include "net.h"
#include "resolver/edns.h"
#include "resolver/wire.h"
#include "settings.h"
#include "zone.h"

namespace {

constexpr const char* origin = "bench.test";

int bench_zone = -1;
int loaded_records = 0;

void store(const char* name, int type, const uint8_t* data, int size)
{
    datum* dp = savedata(C_IN, type, 3600, data, size);
    dp->d_zone = int16_t(bench_zone);
    dp->d_cred = DB_C_ZONE;
    dp->d_clev = unsigned(db_getclev(origin));
    if (db_update(name, dp, dp, UPD_NODATA, main_table) != 0)
        db_free(dp);
}

std::vector<uint8_t> text_form(std::initializer_list<const char*> names)
{
    std::vector<uint8_t> v;
    for (const char* n : names)
        v.insert(v.end(), n, n + strlen(n) + 1);
    return v;
}

// The zone of serve_bench with records address records, replacing any
// other one.
void load_zone(int records)
{
    if (loaded_records == records)
        return;
    if (main_table != nullptr)
        db_free_tree(main_table);
    if (hint_table != nullptr)
        db_free_tree(hint_table);
    zone_table_free();
    zone_table_init();
    main_table = savehash(nullptr);
    hint_table = savehash(nullptr);
    bench_zone = zone_new_slot();
    zoneinfo& z = zones[bench_zone];
    z.z_origin = savestr(origin);
    z.z_type = Z_PRIMARY;
    z.z_class = C_IN;
    z.z_flags = ZONE_AUTH;
    z.z_minimum = 300;
    z.z_expire = 1209600;

    std::vector<uint8_t> soa = text_form({"ns1.bench.test", "hostmaster.bench.test"});
    const uint32_t nums[5] = {1, 3600, 900, 1209600, 300};
    for (uint32_t n : nums) {
        uint8_t b[4];
        put_u32(n, b);
        soa.insert(soa.end(), b, b + 4);
    }
    store(origin, T_SOA, soa.data(), int(soa.size()));
    std::vector<uint8_t> ns = text_form({"ns1.bench.test"});
    store(origin, T_NS, ns.data(), int(ns.size()));
    uint8_t lo[4] = {127, 0, 0, 1};
    store("ns1.bench.test", T_A, lo, 4);
    char name[64];
    for (int i = 0; i < records; i++) {
        snprintf(name, sizeof name, "h%d.%s", i, origin);
        uint8_t a[4] = {10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        store(name, T_A, a, 4);
    }
    loaded_records = records;
    // The server's first lookup builds the exact-name index; so does this.
    db_index_find(origin);
}

struct query {
    uint8_t wire[64];
    int len;
};

// The mix of serve_bench: 60 % existing names, 20 % missing names, 20 %
// existing names with MX.  RD set, as dnsperf sends them; with edns each
// carries an OPT record (payload 4096, as dnsperf -e sends it).
std::vector<query> make_queries(int records, int count, bool edns = false)
{
    std::mt19937 rng(1);
    std::vector<query> v(static_cast<size_t>(count));
    char name[64];
    for (query& q : v) {
        unsigned x = rng() % 10;
        int i = int(rng() % unsigned(records));
        int type = T_A;
        if (x < 6)
            snprintf(name, sizeof name, "h%d.%s", i, origin);
        else if (x < 8)
            snprintf(name, sizeof name, "nx%d.%s", i, origin);
        else {
            snprintf(name, sizeof name, "h%d.%s", i, origin);
            type = T_MX;
        }
        memset(q.wire, 0, DNS_HEADER_SIZE);
        q.wire[0] = uint8_t(rng());
        q.wire[1] = uint8_t(rng());
        q.wire[2] = 0x01;  // RD
        q.wire[5] = 1;     // QDCOUNT
        int n = dn_comp(name, q.wire + DNS_HEADER_SIZE, 64 - DNS_HEADER_SIZE - 4, nullptr,
                        nullptr);
        put_u16(uint16_t(type), q.wire + DNS_HEADER_SIZE + n);
        put_u16(C_IN, q.wire + DNS_HEADER_SIZE + n + 2);
        q.len = DNS_HEADER_SIZE + n + 4;
        if (edns)
            q.len = edns_append(q.wire, q.len, int(sizeof q.wire), 4096, 0, nullptr, 0);
    }
    return v;
}

// Receive areas of one batch, as the main loop has them.
uint8_t bufs[NS_UDP_BURST][NS_UDP_BUFSIZE];

// The client every query comes from.
net_sockaddr bench_client()
{
    net_sockaddr from{};
    from.sin.sin_family = AF_INET;
    from.sin.sin_port = htons(5353);
    from.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return from;
}

// Copies the next NS_UDP_BURST queries of qs (from *next on, round) into
// areas, as a receive batch.
void fill_batch(const std::vector<query>& qs, size_t* next, uint8_t (*areas)[NS_UDP_BUFSIZE],
                uint8_t** msgs, int* lens)
{
    for (int i = 0; i < NS_UDP_BURST; i++) {
        const query& q = qs[*next];
        if (++*next == qs.size())
            *next = 0;
        memcpy(areas[i], q.wire, size_t(q.len));
        msgs[i] = areas[i];
        lens[i] = q.len;
    }
}

// Whether the answer msg (to a query of len bytes) is what the zone says:
// NXDOMAIN for the missing names, one A record or no data for the others.
bool answer_is_right(const uint8_t* msg, int len)
{
    int rcode = msg[3] & 0x0F;
    int an = get_u16(msg + 6);
    int qname = name_skip(msg + DNS_HEADER_SIZE, msg + len);
    int type = get_u16(msg + DNS_HEADER_SIZE + qname);
    bool nx = msg[DNS_HEADER_SIZE + 1] == 'n';
    return nx ? (rcode == R_NXDOMAIN && an == 0) : (rcode == R_NOERROR && an == (type == T_A ? 1 : 0));
}

// Answers the queries in batches; returns the bytes of the answers (so that
// nothing is optimized away) and counts the answers that are not
// what the zone says.
[[gnu::noinline]] long answer_loop(const std::vector<query>& qs, size_t* next, int batches,
                                   long* wrong)
{
    const net_sockaddr from = bench_client();
    long bytes = 0;
    for (int b = 0; b < batches; b++) {
        uint8_t* msgs[NS_UDP_BURST];
        int lens[NS_UDP_BURST];
        fill_batch(qs, next, bufs, msgs, lens);
        ns_answer_prefetch(msgs, lens, NS_UDP_BURST);
        for (int i = 0; i < NS_UDP_BURST; i++) {
            int anslen = 0;
            if (ns_answer(msgs[i], lens[i], NS_UDP_BUFSIZE, nullptr, &from, 3, &anslen) !=
                    req_action::Finish ||
                !answer_is_right(msgs[i], lens[i])) {
                ++*wrong;
                continue;
            }
            bytes += anslen;
        }
    }
    return bytes;
}

void answer_mix(benchmark::State& state, bool edns)
{
    const int records = int(state.range(0));
    load_zone(records);
    no_recursion = 0;
    no_fetch_glue = 1;
    query_log = 0;
    tt.tv_sec = time(nullptr);
    static std::vector<query> qs;
    static int qs_records = 0;
    static bool qs_edns = false;
    if (qs_records != records || qs_edns != edns) {
        qs = make_queries(records, 200000, edns);
        qs_records = records;
        qs_edns = edns;
    }
    size_t next = 0;
    long wrong = 0;
    for (auto _ : state) {
        long bytes = answer_loop(qs, &next, 1, &wrong);
        benchmark::DoNotOptimize(bytes);
    }
    if (wrong != 0)
        state.SkipWithError("an answer was not what the zone says");
    state.SetItemsProcessed(int64_t(state.iterations()) * NS_UDP_BURST);
}
void BM_answer_mix(benchmark::State& state) { answer_mix(state, false); }

// ---- answering threads ------------------------------------------------------------
constexpr int threads_max = 8;
struct alignas(64) thread_gate {
    db_gate gate;
};
thread_gate gates[threads_max];
nameser_table* tables[threads_max];
std::atomic<long> threads_wrong{0};
std::vector<query> thread_qs;

// Main thread, before the threads of a run start: the zone, the queries,
// and a gate and a statistics table per thread, the gates registered (so
// that the answer path takes the road it takes beside answering threads).
void threads_setup(const benchmark::State& state)
{
    const int records = int(state.range(0));
    load_zone(records);
    no_recursion = 0;
    no_fetch_glue = 1;
    query_log = 0;
    thread_qs = make_queries(records, 200000);
    for (int i = 0; i < threads_max; i++) {
        tables[i] = nameser_table_new();
        db_gate_register(&gates[i].gate);
    }
    threads_wrong = 0;
}

void threads_teardown(const benchmark::State&)
{
    for (int i = 0; i < threads_max; i++) {
        db_gate_unregister(&gates[i].gate);
        nameser_table_free(tables[i]);
    }
}

// One batch answered as an answering thread answers it; the answers that are
// not what the zone says (or that were left to the main thread) are counted
// in *wrong.
void reader_batch(uint8_t (*areas)[NS_UDP_BUFSIZE], db_gate* gate, size_t* next, long* wrong)
{
    const net_sockaddr from = bench_client();
    uint8_t* msgs[NS_UDP_BURST];
    int lens[NS_UDP_BURST];
    fill_batch(thread_qs, next, areas, msgs, lens);
    gettime();
    if (!db_gate_enter(gate)) {
        *wrong += NS_UDP_BURST;
        return;
    }
    ns_answer_prefetch(msgs, lens, NS_UDP_BURST);
    for (int i = 0; i < NS_UDP_BURST; i++) {
        int anslen = 0;
        bool bailed = false;
        req_action act = ns_answer_reader(msgs[i], lens[i], NS_UDP_BUFSIZE, &from, 3, &anslen, &bailed);
        if (bailed || act != req_action::Finish || !answer_is_right(msgs[i], lens[i]))
            ++*wrong;
        benchmark::DoNotOptimize(anslen);
    }
    db_gate_leave(gate);
}

void BM_answer_threads(benchmark::State& state)
{
    const int k = state.thread_index();
    thread_local uint8_t areas[NS_UDP_BURST][NS_UDP_BUFSIZE];
    nameser_table_use(tables[k]);
    size_t next = size_t(k) * thread_qs.size() / threads_max;
    long wrong = 0;
    for (auto _ : state)
        reader_batch(areas, &gates[k].gate, &next, &wrong);
    nameser_table_use(nullptr);
    threads_wrong += wrong;
    if (threads_wrong.load() != 0)
        state.SkipWithError("an answer was not what the zone says");
    state.SetItemsProcessed(int64_t(state.iterations()) * NS_UDP_BURST);
}
BENCHMARK(BM_answer_threads)
    ->Arg(100000)
    ->Arg(1000000)
    ->Threads(1)
    ->Threads(4)
    ->Setup(threads_setup)
    ->Teardown(threads_teardown);
// The same queries, each with an OPT record.
void BM_answer_mix_edns(benchmark::State& state) { answer_mix(state, true); }
BENCHMARK(BM_answer_mix)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_answer_mix_edns)->Arg(100000)->Arg(1000000);
// A fixed count of batches, for instruction counts under callgrind.
BENCHMARK(BM_answer_mix)->Name("BM_answer_mix_fixed")->Arg(100000)->Arg(1000000)->Iterations(200);
BENCHMARK(BM_answer_mix_edns)->Name("BM_answer_mix_edns_fixed")->Arg(100000)->Arg(1000000)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
