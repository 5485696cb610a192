// The per-server EDNS memory and the OPT record of upstream queries.
#include "edns_peer.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cstring>

#include "compat/debug.h"
#include "netinfo.h"
#include "panic.h"
#include "resolver/siphash.h"
#include "resolver/wire.h"
#include "settings.h"

namespace {

// An address of either family as the table's key.
struct peer_key {
    uint8_t len = 0;  // 4 or 16
    uint8_t addr[16] = {};
    bool operator==(const peer_key& o) const
    {
        return len == o.len && memcmp(addr, o.addr, len) == 0;
    }
};

peer_key key_of(const net_sockaddr& a)
{
    const net_addr na = na_sockaddr_addr(a);
    peer_key k;
    k.len = uint8_t(na_bits(na) / 8);
    memcpy(k.addr, na.bytes, k.len);
    return k;
}

struct peer_entry {
    peer_key key;
    bool used = false;
    bool works = false;      // answered a query with an OPT record
    time_t plain_until = 0;  // asked without EDNS until then
    time_t last = 0;         // last use, for the choice of the entry to reuse
    uint8_t sclen = 0;       // bytes of its server cookie
    uint8_t sc[COOKIE_SERVER_MAX] = {};
};

peer_entry table[EDNS_PEER_SETS][EDNS_PEER_WAYS];

// The secret of our client cookies, drawn at the first use.
uint8_t client_secret[SIPHASH_KEY_LEN];
bool client_secret_set = false;

uint64_t key_hash(const peer_key& k)
{
    static const uint8_t zero[SIPHASH_KEY_LEN] = {};
    return siphash24(zero, k.addr, k.len);
}

// The entry of k, or null; with create, a new (or the least recently used
// of its set, cleared) when there is none.
peer_entry* find(const peer_key& k, bool create, time_t now)
{
    peer_entry* set = table[key_hash(k) % EDNS_PEER_SETS];
    peer_entry* victim = &set[0];
    for (int i = 0; i < EDNS_PEER_WAYS; i++) {
        if (set[i].used && set[i].key == k) {
            set[i].last = now;
            return &set[i];
        }
        if (!set[i].used || (victim->used && set[i].last < victim->last))
            victim = &set[i];
    }
    if (!create)
        return nullptr;
    *victim = peer_entry{};
    victim->used = true;
    victim->key = k;
    victim->last = now;
    return victim;
}

// Our client cookie for the server k: a hash of its address under our secret.
void client_cookie(const peer_key& k, uint8_t* out)
{
    if (!client_secret_set) {
        if (getrandom(client_secret, sizeof client_secret, 0) != sizeof client_secret)
            panic("getrandom(client cookie secret)");
        client_secret_set = true;
    }
    uint64_t h = siphash24(client_secret, k.addr, k.len);
    for (int i = 0; i < COOKIE_CLIENT_LEN; i++)
        out[i] = uint8_t(h >> (8 * i));
}

}  // namespace

peer_mode edns_peer_mode(const net_sockaddr& to, bool after_timeout, time_t now)
{
    if (netlist_match(na_sockaddr_addr(to), noedns_list) != nullptr)
        return peer_mode::plain;
    peer_entry* p = find(key_of(to), false, now);
    if (p != nullptr && p->plain_until > now)
        return peer_mode::plain;
    if (after_timeout && (p == nullptr || !p->works))
        return peer_mode::plain;
    return peer_mode::edns;
}

int edns_peer_form(const net_sockaddr& to, peer_mode m, const uint8_t* q, int qlen, uint8_t* out,
                   int outsize)
{
    if (qlen > outsize)
        return -1;
    memcpy(out, q, size_t(qlen));
    if (m == peer_mode::plain)
        return qlen;
    uint8_t opts[EDNS_OPTION_HEADER + COOKIE_MAX];
    int optlen = 0;
    if (!no_cookies) {
        peer_key k = key_of(to);
        uint8_t cookie[COOKIE_MAX];
        client_cookie(k, cookie);
        int len = COOKIE_CLIENT_LEN;
        peer_entry* p = find(k, false, 0);
        if (p != nullptr && p->sclen > 0) {
            memcpy(cookie + COOKIE_CLIENT_LEN, p->sc, p->sclen);
            len += p->sclen;
        }
        optlen = edns_put_option(opts, sizeof opts, EDNS_OPT_COOKIE, cookie, len);
    }
    return edns_append(out, qlen, outsize, uint16_t(config_edns_payload()), 0, opts, optlen > 0 ? optlen : 0);
}

peer_verdict edns_peer_answer(const net_sockaddr& from, peer_mode m, const edns_info& e,
                              int rcode, time_t now)
{
    peer_key k = key_of(from);
    if (m == peer_mode::edns && !e.present && (rcode == R_FORMERR || rcode == R_NOTIMP)) {
        peer_entry* p = find(k, true, now);
        p->works = false;
        p->plain_until = now + EDNS_PEER_HOLD;
        if (ddt_on(1)) {
            char a[NA_TEXT_MAX];
            ddt_printf(1, "EDNS: %s answers rcode %d to EDNS, asked without for %d s\n",
                       na_format(na_sockaddr_addr(from), a, sizeof a), rcode, EDNS_PEER_HOLD);
        }
        return peer_verdict::resend_plain;
    }
    if (!e.present) {
        if (m == peer_mode::plain && rcode != R_FORMERR &&
            netlist_match(na_sockaddr_addr(from), noedns_list) == nullptr) {
            // Answered without EDNS after an EDNS query went unanswered
            // (or as configured): kept so for a while.
            peer_entry* p = find(k, true, now);
            if (!p->works && p->plain_until <= now)
                p->plain_until = now + EDNS_PEER_HOLD;
        }
        return peer_verdict::use;
    }
    peer_entry* p = find(k, true, now);
    p->works = true;
    if (e.cookie_len >= COOKIE_CLIENT_LEN && !no_cookies && m == peer_mode::edns) {
        uint8_t mine[COOKIE_CLIENT_LEN];
        client_cookie(k, mine);
        if (memcmp(mine, e.cookie, COOKIE_CLIENT_LEN) != 0)
            return peer_verdict::drop;
        int sclen = e.cookie_len - COOKIE_CLIENT_LEN;
        p->sclen = uint8_t(sclen);
        memcpy(p->sc, e.cookie + COOKIE_CLIENT_LEN, size_t(sclen));
        if (rcode == R_BADCOOKIE)
            return peer_verdict::resend_cookie;
    }
    return peer_verdict::use;
}

void edns_peer_clear()
{
    for (auto& set : table)
        for (auto& p : set)
            p = peer_entry{};
}
