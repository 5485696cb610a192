// Per-remote-server statistics records, kept in address order (host order)
// in a sorted array of pointers; the records themselves never move, so
// cached records may point at them for the whole run.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "compat/syslog.h"
#include "nameser.h"

const char* const nameser_legend[nssLast] = {
    "RR",    "RNXD",  "RFwdR", "RDupR", "RFail", "RFErr", "RErr", "RAXFR",
    "RLame", "ROpts", "SSysQ", "SAns",  "SFwdQ", "SDupQ", "SErr",
};

uint32_t globalStats[nssLast];
uint32_t typeStats[256];

namespace {
nameser** servers;     // sorted by ntohl(addr)
int n_servers;
int servers_room;
time_t last_complaint;  // when the allocation failure was last logged

// Index of the first record whose host-order address is not below key.
int lower_bound(uint32_t key)
{
    int lo = 0, hi = n_servers;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (ntohl(servers[mid]->addr) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void complain()
{
    time_t now = tt.tv_sec;
    if (last_complaint != 0 && now >= last_complaint && now - last_complaint < 600)
        return;
    last_complaint = now;
    syslog(LOG_NOTICE, "nameserFind: malloc failed; %m");
}
}  // namespace

nameser* nameserFind(uint32_t addr, int insert)
{
    uint32_t key = ntohl(addr);
    int i = lower_bound(key);
    if (i < n_servers && servers[i]->addr == addr)
        return servers[i];
    if (!insert)
        return nullptr;
    if (n_servers == servers_room) {
        int room = servers_room == 0 ? 64 : servers_room * 2;
        void* grown = realloc(servers, size_t(room) * sizeof(nameser*));
        if (grown == nullptr) {
            complain();
            return nullptr;
        }
        servers = static_cast<nameser**>(grown);
        servers_room = room;
    }
    nameser* nsp = static_cast<nameser*>(calloc(1, sizeof(nameser)));
    if (nsp == nullptr) {
        complain();
        return nullptr;
    }
    nsp->addr = addr;
    memmove(&servers[i + 1], &servers[i], size_t(n_servers - i) * sizeof(nameser*));
    servers[i] = nsp;
    n_servers++;
    return nsp;
}

void nameserIncr(uint32_t addr, int idx)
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

nameser* nameser_at(int i)
{
    return (i >= 0 && i < n_servers) ? servers[i] : nullptr;
}

void nameser_walk(void (*fn)(const nameser* nsp, void* arg), void* arg)
{
    for (int i = 0; i < n_servers; i++)
        fn(servers[i], arg);
}
