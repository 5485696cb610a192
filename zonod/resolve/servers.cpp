// The server table (see servers.h): a hash of endpoints to entries of a
// fixed array, with the entries linked in order of use.
#include "servers.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

struct endpoint_hash {
    size_t operator()(const net_endpoint& e) const
    {
        return na_hash(e.addr) * 31u + e.port;
    }
};

server_info table[SRV_TABLE_MAX];
int used = 0;
int lru_head = -1;  // most recently used
int lru_tail = -1;  // least recently used
std::unordered_map<net_endpoint, int, endpoint_hash> index_of;

net_endpoint endpoint_of(const net_sockaddr& a)
{
    return na_sockaddr_endpoint(a);
}

void unlink_lru(int i)
{
    server_info& s = table[i];
    if (s.lru_prev >= 0)
        table[s.lru_prev].lru_next = s.lru_next;
    else
        lru_head = s.lru_next;
    if (s.lru_next >= 0)
        table[s.lru_next].lru_prev = s.lru_prev;
    else
        lru_tail = s.lru_prev;
    s.lru_prev = s.lru_next = -1;
}

void push_front(int i)
{
    table[i].lru_prev = -1;
    table[i].lru_next = lru_head;
    if (lru_head >= 0)
        table[lru_head].lru_prev = i;
    lru_head = i;
    if (lru_tail < 0)
        lru_tail = i;
}

// The entry of addr, made when missing (the least recently used one gives
// way when the table is full), and moved to the front of the use order.
server_info& touch(const net_sockaddr& addr)
{
    net_endpoint e = endpoint_of(addr);
    auto it = index_of.find(e);
    int i;
    if (it != index_of.end()) {
        i = it->second;
        unlink_lru(i);
    } else {
        if (used < SRV_TABLE_MAX) {
            i = used++;
        } else {
            i = lru_tail;
            unlink_lru(i);
            index_of.erase(table[i].where);
        }
        server_info& s = table[i];
        s.where = e;
        s.srtt_ms = -1;
        s.rttvar_ms = 0;
        s.rto_ms = SRV_RTO_INITIAL;
        s.timeouts = 0;
        s.judged_ms = 0;
        s.down_until = 0;
        index_of.emplace(e, i);
    }
    push_front(i);
    return table[i];
}

int clamp_rto(long v)
{
    return v < SRV_RTO_MIN ? SRV_RTO_MIN : v > SRV_RTO_MAX ? SRV_RTO_MAX
                                                           : int(v);
}

}  // namespace

const server_info* srv_find(const net_sockaddr& addr)
{
    auto it = index_of.find(endpoint_of(addr));
    return it == index_of.end() ? nullptr : &table[it->second];
}

int srv_rto(const net_sockaddr& addr)
{
    const server_info* s = srv_find(addr);
    return s != nullptr ? s->rto_ms : SRV_RTO_INITIAL;
}

void srv_answered(const net_sockaddr& addr, int rtt_ms)
{
    if (rtt_ms < 0)
        rtt_ms = 0;
    if (rtt_ms > SRV_RTO_MAX)
        rtt_ms = SRV_RTO_MAX;
    server_info& s = touch(addr);
    if (s.srtt_ms < 0) {
        s.srtt_ms = rtt_ms;
        s.rttvar_ms = rtt_ms / 2;
    } else {
        int dev = s.srtt_ms > rtt_ms ? s.srtt_ms - rtt_ms : rtt_ms - s.srtt_ms;
        s.rttvar_ms = (3 * s.rttvar_ms + dev) / 4;
        s.srtt_ms = (7 * s.srtt_ms + rtt_ms) / 8;
    }
    s.rto_ms = clamp_rto(long(s.srtt_ms) + 4L * s.rttvar_ms);
    s.timeouts = 0;
    s.down_until = 0;
}

void srv_timed_out(const net_sockaddr& addr, int64_t sent_ms, int64_t resolve_now_ms)
{
    server_info& s = touch(addr);
    if (s.timeouts > 0 && sent_ms < s.judged_ms)
        return;  // in flight when the last time-out was counted
    s.judged_ms = resolve_now_ms;
    s.rto_ms = clamp_rto(2L * s.rto_ms);
    if (++s.timeouts >= SRV_DOWN_TIMEOUTS)
        s.down_until = time_t(resolve_now_ms / 1000) + SRV_DOWN_SECS;
}

bool srv_down(const net_sockaddr& addr, time_t now)
{
    const server_info* s = srv_find(addr);
    return s != nullptr && s->down_until > now;
}

int srv_rank(const net_sockaddr& addr, time_t now)
{
    const server_info* s = srv_find(addr);
    if (s == nullptr)
        return 1 + rand() % 25;  // NOLINT(cert-msc30-c,cert-msc50-cpp): never asked: early, in random order (no secret)
    int r;
    if (s->srtt_ms < 0)
        // Only time-outs so far: behind the servers that answer faster.
        r = 1 + rand() % 25 + s->rto_ms;  // NOLINT(cert-msc30-c,cert-msc50-cpp): a tie-breaker, no secret
    else
        r = s->srtt_ms + s->timeouts * s->rto_ms;
    if (s->down_until > now)
        r += 10 * SRV_RTO_MAX;
    return r;
}

int srv_count()
{
    return used;
}

void srv_clear()
{
    used = 0;
    lru_head = lru_tail = -1;
    index_of.clear();
}
