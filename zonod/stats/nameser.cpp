// Per-remote-server statistics records: a hash table by address for finding
// them in constant time, and a list from the most to the least recently
// seen, whose tail makes room when the limit is reached.  The report's
// address order is made only when the records are walked.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clock.h"
#include "compat/syslog.h"
#include "nameser.h"
#include "settings.h"

const char* const nameser_legend[nssLast] = {
    "RR",    "RNXD",  "RFwdR", "RDupR", "RFail", "RFErr", "RErr", "RAXFR",
    "RLame", "ROpts", "SSysQ", "SAns",  "SFwdQ", "SDupQ", "SErr",
};

uint32_t globalStats[nssLast];
uint32_t typeStats[256];

namespace {

// One record with its links; rec comes first, so a nameser* handed out is
// also the node's address.
struct ns_node {
    nameser rec;
    ns_node* h_next;     // next in the hash bucket
    ns_node* newer;      // towards the most recently seen (null at the head)
    ns_node* older;      // towards the least recently seen (null at the tail)
};

ns_node** buckets;       // bucket_count chains
size_t bucket_count;     // a power of two, or 0 before the first record
int n_servers;
unsigned long evictions;
ns_node* newest;         // head of the seen order
ns_node* oldest;         // tail of the seen order
time_t last_complaint;   // when the allocation failure was last logged

void complain()
{
    time_t now = tt.tv_sec;
    if (last_complaint != 0 && now >= last_complaint && now - last_complaint < 600)
        return;
    last_complaint = now;
    syslog(LOG_NOTICE, "nameserFind: malloc failed; %m");
}

size_t bucket_of(const net_addr& addr, size_t count)
{
    // Fibonacci hashing spreads neighbouring addresses over the buckets.
    return size_t((uint64_t(na_hash(addr)) * 0x9E3779B97F4A7C15ull) >> 32) & (count - 1);
}

void unlink_seen(ns_node* n)
{
    (n->newer != nullptr ? n->newer->older : newest) = n->older;
    (n->older != nullptr ? n->older->newer : oldest) = n->newer;
    n->newer = n->older = nullptr;
}

void push_newest(ns_node* n)
{
    n->newer = nullptr;
    n->older = newest;
    if (newest != nullptr)
        newest->newer = n;
    newest = n;
    if (oldest == nullptr)
        oldest = n;
}

void unlink_bucket(ns_node* n)
{
    for (ns_node** pp = &buckets[bucket_of(n->rec.addr, bucket_count)]; *pp != nullptr;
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
    size_t count = bucket_count == 0 ? 256 : bucket_count * 2;
    auto* fresh = static_cast<ns_node**>(std::calloc(count, sizeof(ns_node*)));
    if (fresh == nullptr)
        return bucket_count != 0;
    for (size_t i = 0; i < bucket_count; i++) {
        for (ns_node* n = buckets[i]; n != nullptr;) {
            ns_node* next = n->h_next;
            size_t b = bucket_of(n->rec.addr, count);
            n->h_next = fresh[b];
            fresh[b] = n;
            n = next;
        }
    }
    std::free(buckets);
    buckets = fresh;
    bucket_count = count;
    return true;
}

// The least recently seen record that may go (no transfers running from
// it), or null.
ns_node* eviction_candidate()
{
    for (ns_node* n = oldest; n != nullptr; n = n->newer)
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
    if (bucket_count != 0) {
        for (ns_node* n = buckets[bucket_of(addr, bucket_count)]; n != nullptr; n = n->h_next) {
            if (n->rec.addr != addr)
                continue;
            if (n != newest) {
                unlink_seen(n);
                push_newest(n);
            }
            return &n->rec;
        }
    }
    if (!insert)
        return nullptr;

    int limit = stats_address_limit > 0 ? stats_address_limit : 1;
    ns_node* n = nullptr;
    while (n_servers >= limit && (n = eviction_candidate()) != nullptr) {
        unlink_bucket(n);
        unlink_seen(n);
        n_servers--;
        evictions++;
        // Down to the limit (it may have been lowered), keeping the last
        // record taken out for the new address.
        if (n_servers < limit)
            break;
        std::free(n);
        n = nullptr;
    }
    if (n == nullptr) {
        if ((size_t(n_servers) >= bucket_count && !grow_buckets()) ||
            (n = static_cast<ns_node*>(std::malloc(sizeof(ns_node)))) == nullptr) {
            complain();
            return nullptr;
        }
    }
    *n = ns_node{};
    n->rec.addr = addr;
    size_t b = bucket_of(addr, bucket_count);
    n->h_next = buckets[b];
    buckets[b] = n;
    push_newest(n);
    n_servers++;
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
    globalStats[idx]++;
    nameser* nsp = nameserFind(addr, 1);
    if (nsp != nullptr)
        nsp->stats[idx]++;
}

void count_query_type(int type)
{
    typeStats[(type >= 1 && type <= 255) ? type : 0]++;
}

int nameser_count()
{
    return n_servers;
}

unsigned long nameser_evictions()
{
    return evictions;
}

void nameser_walk(void (*fn)(const nameser* nsp, void* arg), void* arg)
{
    std::vector<const nameser*> order;
    order.reserve(size_t(n_servers));
    for (ns_node* n = newest; n != nullptr; n = n->older)
        order.push_back(&n->rec);
    std::sort(order.begin(), order.end(),
              [](const nameser* a, const nameser* b) { return a->addr < b->addr; });
    for (const nameser* nsp : order)
        fn(nsp, arg);
}

void nameser_clear()
{
    for (ns_node* n = newest; n != nullptr;) {
        ns_node* next = n->older;
        std::free(n);
        n = next;
    }
    std::free(buckets);
    buckets = nullptr;
    bucket_count = 0;
    n_servers = 0;
    newest = oldest = nullptr;
}
