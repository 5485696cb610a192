// Per-remote-server statistics records: a hash table by address for finding
// them in constant time, and a list from the most to the least recently
// seen, whose tail makes room when the limit is reached.  The report's
// address order is made only when the records are walked.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clock.h"
#include "compat/syslog.h"
#include "nameser.h"
#include "settings.h"

const char* const nameser_legend[nssLast] = {
    "RR",
    "RNXD",
    "RFwdR",
    "RDupR",
    "RFail",
    "RFErr",
    "RErr",
    "RAXFR",
    "RLame",
    "ROpts",
    "SSysQ",
    "SAns",
    "SFwdQ",
    "SDupQ",
    "SErr",
};

uint32_t globalStats[nssLast];
uint32_t typeStats[256];

namespace {
struct ns_node;
}

// One thread's records and counters (see nameser.h).
struct nameser_table {
    uint32_t* global;  // globalStats for the main thread's table
    uint32_t* types;   // typeStats for the main thread's table
    uint32_t own_global[nssLast];
    uint32_t own_types[256];
    ns_node** buckets;    // bucket_count chains
    size_t bucket_count;  // a power of two, or 0 before the first record
    int n_servers;
    unsigned long evictions;
    ns_node* newest;            // head of the seen order
    ns_node* oldest;            // tail of the seen order
    nameser_table* next_table;  // on the list of the answering threads' tables
};

namespace {

// One record with its links; rec comes first, so a nameser* handed out is
// also the node's address.
struct ns_node {
    nameser rec;
    ns_node* h_next;  // next in the hash bucket
    ns_node* newer;   // towards the most recently seen (null at the head)
    ns_node* older;   // towards the least recently seen (null at the tail)
};

nameser_table main_tables{globalStats, typeStats, {}, {}, nullptr, 0, 0, 0, nullptr, nullptr, nullptr};
// The table this thread counts in.
thread_local nameser_table* cur = &main_tables;
// The answering threads' tables (main thread only), and the number of
// tables in all (any thread: the limit of records is shared out).
nameser_table* other_tables = nullptr;
std::atomic<int> table_count{1};

std::atomic<time_t> last_complaint{0};  // when the allocation failure was last logged

void complain()
{
    time_t now = tt.tv_sec;
    time_t last = last_complaint.load(std::memory_order_relaxed);
    if (last != 0 && now >= last && now - last < 600)
        return;
    last_complaint.store(now, std::memory_order_relaxed);
    syslog(LOG_NOTICE, "nameserFind: malloc failed; %m");
}

size_t bucket_of(const net_addr& addr, size_t count)
{
    // Fibonacci hashing spreads neighbouring addresses over the buckets.
    return size_t((uint64_t(na_hash(addr)) * 0x9E3779B97F4A7C15ull) >> 32) & (count - 1);
}

void unlink_seen(ns_node* n)
{
    (n->newer != nullptr ? n->newer->older : cur->newest) = n->older;
    (n->older != nullptr ? n->older->newer : cur->oldest) = n->newer;
    n->newer = n->older = nullptr;
}

void push_newest(ns_node* n)
{
    n->newer = nullptr;
    n->older = cur->newest;
    if (cur->newest != nullptr)
        cur->newest->newer = n;
    cur->newest = n;
    if (cur->oldest == nullptr)
        cur->oldest = n;
}

void unlink_bucket(ns_node* n)
{
    for (ns_node** pp = &cur->buckets[bucket_of(n->rec.addr, cur->bucket_count)]; *pp != nullptr;
         pp = &(*pp)->h_next) {
        if (*pp == n) {
            *pp = n->h_next;
            return;
        }
    }
}

// Doubles the table once the records outnumber the buckets; false when the
// memory cannot be had (the old table then stays, only slower).
bool grow_buckets()
{
    size_t count = cur->bucket_count == 0 ? 256 : cur->bucket_count * 2;
    auto* fresh = static_cast<ns_node**>(std::calloc(count, sizeof(ns_node*)));  // NOLINT(bugprone-sizeof-expression): an array of pointers
    if (fresh == nullptr)
        return cur->bucket_count != 0;
    for (size_t i = 0; i < cur->bucket_count; i++) {
        for (ns_node* n = cur->buckets[i]; n != nullptr;) {
            ns_node* next = n->h_next;
            size_t b = bucket_of(n->rec.addr, count);
            n->h_next = fresh[b];
            fresh[b] = n;
            n = next;
        }
    }
    std::free(cur->buckets);
    cur->buckets = fresh;
    cur->bucket_count = count;
    return true;
}

// The least recently seen record that may go (no transfers running from
// it), or null.
ns_node* eviction_candidate()
{
    for (ns_node* n = cur->oldest; n != nullptr; n = n->newer)
        if (n->rec.xfers == 0)
            return n;
    return nullptr;
}

}  // namespace

nameser* nameserFind(uint32_t addr, int insert)
{
    return nameserFind(na_from_v4(addr), insert);
}

nameser* nameserFind(const net_addr& addr, int insert)
{
    if (cur->bucket_count != 0) {
        for (ns_node* n = cur->buckets[bucket_of(addr, cur->bucket_count)]; n != nullptr; n = n->h_next) {
            if (n->rec.addr != addr)
                continue;
            if (n != cur->newest) {
                unlink_seen(n);
                push_newest(n);
            }
            return &n->rec;
        }
    }
    if (!insert)
        return nullptr;

    // The limit holds for all tables together.
    int limit = stats_address_limit / table_count.load(std::memory_order_relaxed);
    if (limit < 1)
        limit = 1;
    ns_node* n = nullptr;
    while (cur->n_servers >= limit && (n = eviction_candidate()) != nullptr) {
        unlink_bucket(n);
        unlink_seen(n);
        cur->n_servers--;
        cur->evictions++;
        // Down to the limit (it may have been lowered), keeping the last
        // record taken out for the new address.
        if (cur->n_servers < limit)
            break;
        std::free(n);
        n = nullptr;
    }
    if (n == nullptr) {
        if ((size_t(cur->n_servers) >= cur->bucket_count && !grow_buckets()) ||
            (n = static_cast<ns_node*>(std::malloc(sizeof(ns_node)))) == nullptr) {
            complain();
            return nullptr;
        }
    }
    *n = ns_node{};
    n->rec.addr = addr;
    size_t b = bucket_of(addr, cur->bucket_count);
    n->h_next = cur->buckets[b];
    cur->buckets[b] = n;
    push_newest(n);
    cur->n_servers++;
    return &n->rec;
}

void nameserIncr(uint32_t addr, int idx)
{
    nameserIncr(na_from_v4(addr), idx);
}

void nameserIncr(const net_addr& addr, int idx)
{
    if (idx < 0 || idx >= nssLast)
        return;
    cur->global[idx]++;
    nameser* nsp = nameserFind(addr, 1);
    if (nsp != nullptr)
        nsp->stats[idx]++;
}

void count_query_type(int type)
{
    cur->types[(type >= 1 && type <= 255) ? type : 0]++;
}

int nameser_count()
{
    return cur->n_servers;
}

unsigned long nameser_evictions()
{
    unsigned long total = main_tables.evictions;
    for (nameser_table* t = other_tables; t != nullptr; t = t->next_table)
        total += t->evictions;
    return total;
}

void nameser_walk(void (*fn)(const nameser* nsp, void* arg), void* arg)
{
    if (other_tables == nullptr) {
        std::vector<const nameser*> order;
        order.reserve(size_t(main_tables.n_servers));
        for (ns_node* n = main_tables.newest; n != nullptr; n = n->older)
            order.push_back(&n->rec);
        std::sort(order.begin(), order.end(), [](const nameser* a, const nameser* b) { return a->addr < b->addr; });
        for (const nameser* nsp : order)
            fn(nsp, arg);
        return;
    }
    // The records of one address in several tables count as one.
    std::map<net_addr, nameser> merged;
    for (nameser_table* t = &main_tables; t != nullptr;
         t = t == &main_tables ? other_tables : t->next_table) {
        for (ns_node* n = t->newest; n != nullptr; n = n->older) {
            auto [it, fresh] = merged.try_emplace(n->rec.addr, n->rec);
            if (fresh)
                continue;
            for (int i = 0; i < nssLast; i++)
                it->second.stats[i] += n->rec.stats[i];
            it->second.xfers = uint8_t(it->second.xfers + n->rec.xfers);
        }
    }
    for (const auto& [addr, rec] : merged)
        fn(&rec, arg);
}

void nameser_sum(uint32_t* global, uint32_t* types)
{
    std::memcpy(global, globalStats, sizeof globalStats);
    std::memcpy(types, typeStats, sizeof typeStats);
    for (nameser_table* t = other_tables; t != nullptr; t = t->next_table) {
        for (int i = 0; i < nssLast; i++)
            global[i] += t->global[i];
        for (int i = 0; i < 256; i++)
            types[i] += t->types[i];
    }
}

nameser_table* nameser_table_new()
{
    auto* t = new nameser_table{};
    t->global = t->own_global;
    t->types = t->own_types;
    t->next_table = other_tables;
    other_tables = t;
    table_count.fetch_add(1);
    return t;
}

void nameser_table_use(nameser_table* t)
{
    cur = t != nullptr ? t : &main_tables;
}

void nameser_table_free(nameser_table* t)
{
    for (nameser_table** pp = &other_tables; *pp != nullptr; pp = &(*pp)->next_table) {
        if (*pp != t)
            continue;
        *pp = t->next_table;
        table_count.fetch_sub(1);
        nameser_table* was = cur;
        cur = t;
        nameser_clear();
        cur = was;
        delete t;
        return;
    }
}

void nameser_clear()
{
    for (ns_node* n = cur->newest; n != nullptr;) {
        ns_node* next = n->older;
        std::free(n);
        n = next;
    }
    std::free(cur->buckets);
    cur->buckets = nullptr;
    cur->bucket_count = 0;
    cur->n_servers = 0;
    cur->newest = cur->oldest = nullptr;
}
